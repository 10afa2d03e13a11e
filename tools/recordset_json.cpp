/*
 * Converts record sets between their binary stream and a JSON document of field definitions and
 * rows. Dumping loads the stream, opens a reader on its image and turns each value into JSON
 * according to its field's type. Building feeds a writer in a fixed order: the fields, the end of
 * the fields, then the rows value by value, and last the finish that precedes taking the image.
 * ValueToJson and JsonToValue are the two halves of the value mapping and must change together, or
 * a dumped record set will not build back to the same bytes.
 */
#include "tools/recordset_json.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "data/json.h"
#include "middleware/parcel/recordset.h"
#include "platform/bytes.h"
#include "platform/dataset.h"
#include "tools/tool_io.h"

namespace arkivo::tool {

namespace {

// Needs at least sizeof(T) bytes; callers compare the width first. Copying avoids reading through
// a pointer that may not be aligned for T. The bytes are taken in the machine's own order, as
// ToBytes writes them.
template <typename T>
T FromBytes(std::string_view bytes) {
  T v;
  std::memcpy(&v, bytes.data(), sizeof v);
  return v;
}

template <typename T>
std::string ToBytes(T v) {
  return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

// Builds the {"hex": ...} object that JsonToValue recognises for a field of any type.
JsonPtr Hex(std::string_view bytes) {
  auto o = std::make_unique<TMBJson>();
  o->PutString("hex", ToHex(bytes));
  return JsonPtr(o.release());
}

bool IsFloatCode(uint8_t t) {
  return (t >= ftFloat && t <= ftDateTime) || t == ftFMTBcd;
}

bool IsInt64Code(uint8_t t) {
  return t == ftAutoInc || t == ftLargeint || t == ftTimeStamp;
}

// UTF-16LE bytes as UTF-8 when they convert both ways without loss.
bool WideToText(std::string_view bytes, std::string& text) {
  // An odd byte count cannot be whole UTF-16 units, so 3 bytes go to hex.
  if (bytes.size() % 2 != 0) return false;
  std::u16string wide(bytes.size() / 2, u'\0');
  CopyBytes(wide.data(), bytes.data(), bytes.size());
  text = Utf16ToUtf8(wide);
  // Converting back and comparing shows whether the text stands for exactly these units; if not,
  // the caller keeps the bytes as hex.
  return Utf8ToUtf16(text) == wide;
}

// The order of the tests matters: null first, then the text types, then the width check that the
// fixed-size reads below depend on.
JsonPtr ValueToJson(uint8_t type, const RecordSetReader::Value& v) {
  if (v.Null) return JsonPtr(__NULL::Instance());
  if (RecordSetIsText(type)) return JsonPtr(new _String(std::string(v.Bytes)));
  if (RecordSetIsWide(type)) {
    std::string text;
    if (WideToText(v.Bytes, text)) return JsonPtr(new _String(text));
    return Hex(v.Bytes);
  }
  const size_t width = RecordSetValueWidth(type);
  // Width 0 means the type has no fixed width. A fixed-width value of another length also goes to
  // hex, so FromBytes gets the size it reads.
  if (width == 0 || v.Bytes.size() != width) return Hex(v.Bytes);
  switch (type) {
    case ftSmallint:
      return JsonPtr(new _Integer(FromBytes<int16_t>(v.Bytes)));
    case ftWord:
      return JsonPtr(new _Integer(FromBytes<uint16_t>(v.Bytes)));
    case ftInteger:
      return JsonPtr(new _Integer(FromBytes<int32_t>(v.Bytes)));
    case ftBoolean:
      // A byte such as 2 would come back as 1 if written as true, so it stays hex.
      if (static_cast<uint8_t>(v.Bytes[0]) > 1) return Hex(v.Bytes);
      return JsonPtr(_Boolean::Of(v.Bytes[0] != 0));
    default:
      break;
  }
  if (IsInt64Code(type)) return JsonPtr(new _Int64(FromBytes<int64_t>(v.Bytes)));
  const double d = FromBytes<double>(v.Bytes);
  // Numbers that JSON cannot carry exactly (infinities, NaN, negative zero) stay bytes.
  if (!std::isfinite(d) || (d == 0 && std::signbit(d))) return Hex(v.Bytes);
  return JsonPtr(new _Double(d));
}

std::string Where(size_t row, size_t column) {
  return "row " + std::to_string(row) + ", column " + std::to_string(column);
}

// Gives the raw bytes to store for one non-null value, or raises Failure starting with where.
std::string JsonToValue(uint8_t type, TMBJsonAbstractObject* value, const std::string& where) {
  // Comes before the type tests, so hex is accepted for every type and its length is not compared
  // with the field's width. A second key beside "hex" is refused.
  if (auto* o = dynamic_cast<TMBJson*>(value)) {
    auto* hex = o->Count() == 1 ? dynamic_cast<_String*>(o->Opt("hex")) : nullptr;
    if (hex == nullptr) throw Failure(where + ": an object value must be {\"hex\": \"...\"}");
    return FromHex(hex->Value(), where);
  }
  auto* text = dynamic_cast<_String*>(value);
  if (RecordSetIsText(type)) {
    if (text == nullptr) throw Failure(where + ": a string expected");
    return text->Value();
  }
  if (RecordSetIsWide(type)) {
    if (text == nullptr) throw Failure(where + ": a string expected");
    std::u16string wide = Utf8ToUtf16(text->Value());
    // The length is given in bytes, two per unit, so zero bytes inside the text do not cut it
    // short: "A" gives two bytes.
    return std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
  }
  // A plain string is taken here as the bytes themselves, although ValueToJson writes such values
  // as hex.
  if (RecordSetValueWidth(type) == 0) {
    if (text == nullptr) throw Failure(where + ": a string or {\"hex\": ...} expected");
    return text->Value();
  }
  if (type == ftBoolean) {
    auto* b = dynamic_cast<_Boolean*>(value);
    if (b == nullptr) throw Failure(where + ": true or false expected");
    return std::string(1, b->Value() ? '\1' : '\0');
  }
  auto* number = dynamic_cast<_Number*>(value);
  if (number == nullptr) throw Failure(where + ": a number expected");
  const bool integral = dynamic_cast<_Double*>(value) == nullptr;
  // Float fields return before the integer test, so both 2 and 2.5 are accepted for them.
  if (IsFloatCode(type)) return ToBytes(number->AsDouble());
  if (!integral) throw Failure(where + ": an integer expected");
  const int64_t v = number->AsInt64();
  // Must run before the narrowing casts below: 40000 in an ftSmallint field is above 32767 and
  // raises Failure instead of wrapping to -25536.
  auto check = [&](int64_t lo, int64_t hi) {
    if (v < lo || v > hi) throw Failure(where + ": " + std::to_string(v) + " is out of range");
  };
  switch (type) {
    case ftSmallint:
      check(-32768, 32767);
      return ToBytes(static_cast<int16_t>(v));
    case ftWord:
      check(0, 65535);
      return ToBytes(static_cast<uint16_t>(v));
    case ftInteger:
      check(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
      return ToBytes(static_cast<int32_t>(v));
    default:
      return ToBytes(v);
  }
}

}  // namespace

std::string RecordSetToJson(std::string_view stream) {
  TMBRecordSet rs;
  if (!rs.LoadFromStream(MemoryStream(stream))) throw Failure("not a record set: " + rs.LastError);
  RecordSetReader reader;
  std::string error;
  if (!reader.Open(rs.Image(), error)) throw Failure(error);
  std::string out = "{\n  \"fields\": [";
  const auto& fields = reader.Fields();
  for (size_t i = 0; i < fields.size(); ++i) {
    TMBJson f;
    f.PutString("name", fields[i].Name);
    f.PutInteger("type", fields[i].Type);
    f.PutInteger("size", fields[i].Size);
    out += (i == 0 ? "\n    " : ",\n    ") + f.ToText();
  }
  out += fields.empty() ? "],\n  \"rows\": [" : "\n  ],\n  \"rows\": [";
  std::vector<RecordSetReader::Value> values;
  size_t rows = 0;
  // NextRow returns false at the end of the rows and also on a failure. The error text tells the
  // two apart, so it has to be looked at after the loop.
  while (reader.NextRow(values, error)) {
    TMBJsonArray row;
    for (size_t i = 0; i < values.size(); ++i) row.Put(ValueToJson(fields[i].Type, values[i]));
    out += (rows++ == 0 ? "\n    " : ",\n    ") + row.ToText();
  }
  if (!error.empty()) throw Failure(error);
  out += rows == 0 ? "]\n}\n" : "\n  ]\n}\n";
  return out;
}

std::string JsonToRecordSetImage(std::string_view json) {
  std::unique_ptr<TMBJson> doc;
  try {
    doc = TMBJson::CreateFromText(json);
  } catch (const Exception& e) {
    throw Failure(std::string("bad JSON: ") + e.what());
  }
  auto* fields = dynamic_cast<TMBJsonArray*>(doc->Opt("fields"));
  auto* rows = dynamic_cast<TMBJsonArray*>(doc->Opt("rows"));
  if (fields == nullptr || rows == nullptr) throw Failure("\"fields\" and \"rows\" lists needed");

  RecordSetWriter writer;
  for (int i = 0; i < fields->Count(); ++i) {
    const std::string where = "field " + std::to_string(i);
    auto* f = dynamic_cast<TMBJson*>(fields->Get(i));
    if (f == nullptr) throw Failure(where + ": an object expected");
    auto* name = dynamic_cast<_String*>(f->Opt("name"));
    auto* type = dynamic_cast<_Integer*>(f->Opt("type"));
    auto* size = dynamic_cast<_Integer*>(f->Opt("size"));
    if (name == nullptr || type == nullptr || size == nullptr)
      throw Failure(where + ": \"name\", \"type\" and \"size\" needed");
    // The range tests stand before AddField so that the casts to 8 and 16 bits lose nothing: a
    // type of 256 would otherwise become 0. AddField can still refuse the definition itself.
    if (type->AsInteger() < 0 || type->AsInteger() > 255 || size->AsInteger() < 0 ||
        size->AsInteger() > 65535 || name->Value().size() > 65530 ||
        !writer.AddField(name->Value(), static_cast<uint8_t>(type->AsInteger()),
                         static_cast<uint16_t>(size->AsInteger())))
      throw Failure(where + ": type, size or name out of range");
  }
  if (!writer.EndFields()) throw Failure("field definitions too long for a record set");

  const size_t columns = writer.FieldCount();
  for (int r = 0; r < rows->Count(); ++r) {
    auto* row = dynamic_cast<TMBJsonArray*>(rows->Get(r));
    // Each row must have exactly one entry per field, since values are matched to fields by
    // position alone.
    if (row == nullptr || row->Count() != static_cast<int>(columns))
      throw Failure("row " + std::to_string(r) + ": a list of " + std::to_string(columns) +
                    " values expected");
    writer.BeginRow();
    for (size_t c = 0; c < columns; ++c) {
      TMBJsonAbstractObject* value = row->Get(static_cast<int>(c));
      // Both a null pointer and the shared JSON null object count as null, so JsonToValue is not
      // called for either.
      if (value == nullptr || value == __NULL::Instance()) {
        writer.Null();
      } else {
        writer.Value(JsonToValue(writer.FieldType(c), value, Where(r, c)));
      }
    }
    writer.EndRow();
  }
  if (!writer.Finish()) throw Failure("rows too large for a record set");
  return writer.Take().ToString();
}

}  // namespace arkivo::tool
