/*
 * Converts a parcel between its binary image and a JSON goods list, in both directions. One table
 * of type names serves both: dumping looks a type up by its code, building looks it up by its
 * name. Goods that do not fit their named type are dumped as a numeric type code with hex text,
 * and the builder accepts that form for a known code too. Input that cannot be converted ends in
 * Failure, which carries the position of the goods once the list itself has been accepted.
 */
#include "tools/parcel_json.h"

#include <cstring>
#include <limits>

#include "data/json.h"
#include "middleware/parcel/parcel.h"
#include "tools/tool_io.h"

namespace arkivo::tool {

namespace {

// Ties a goods type code to its JSON name and to the byte count a value must have to be written in
// readable form.
struct TypeName {
  uint8_t code;
  const char* name;
  size_t width;  // 0: any length
};
constexpr TypeName kTypes[] = {
    {gtInteger, "integer", 4}, {gtInt64, "int64", 8},   {gtBoolean, "boolean", 1},
    {gtString, "string", 0},   {gtBinary, "binary", 0},
};

// Gives null for a code without a name, which sends the goods to the numeric form.
const TypeName* ByCode(uint8_t code) {
  for (const auto& t : kTypes)
    if (t.code == code) return &t;
  return nullptr;
}

// Expects 4 or 8 bytes. Four bytes are sign-extended: FE FF FF FF gives 0xFFFFFFFE, which becomes
// -2.
int64_t LittleEndian(std::string_view v) {
  uint64_t x = 0;
  // Starting from the last byte leaves the first one lowest. The cast to unsigned char keeps a
  // byte of 0x80 or more from spreading sign bits over the others.
  for (size_t k = v.size(); k-- > 0;) x = x << 8 | static_cast<unsigned char>(v[k]);
  if (v.size() == 4) return static_cast<int32_t>(static_cast<uint32_t>(x));
  return static_cast<int64_t>(x);
}

}  // namespace

std::string ParcelImageToJson(std::string_view image) {
  TMBParcel parcel;
  if (!parcel.LoadFromBuffer(image.data(), image.size()))
    throw Failure("not a parcel image: " + parcel.LastError);
  std::string out = "[";
  for (int i = 0; i < parcel.GoodsCount(); ++i) {
    TMBJson goods;
    goods.PutString("name", parcel.GoodsName(i));
    const uint8_t code = parcel.GoodsTypeAt(i);
    const std::string_view value = parcel.GoodsValueAt(i);
    const TypeName* type = ByCode(code);
    // A value of an unexpected width (or a boolean byte other than 0 and 1) is kept exactly by
    // writing it in the raw form.
    if (type != nullptr && type->width != 0 && value.size() != type->width) type = nullptr;
    // The width check has already turned away an empty boolean, so there is a first byte to read.
    if (type != nullptr && code == gtBoolean && static_cast<unsigned char>(value[0]) > 1)
      type = nullptr;
    if (type == nullptr) {
      goods.PutInteger("type", code);
      goods.PutString("value", ToHex(value));
    } else {
      goods.PutString("type", type->name);
      switch (code) {
        case gtInteger:
          goods.PutInteger("value", static_cast<int32_t>(LittleEndian(value)));
          break;
        case gtInt64:
          goods.PutInt64("value", LittleEndian(value));
          break;
        case gtBoolean:
          goods.PutBoolean("value", value[0] != 0);
          break;
        case gtString:
          goods.PutString("value", std::string(value));
          break;
        default:
          goods.PutString("value", ToHex(value));
          break;
      }
    }
    // Left out for 1 because JsonToParcelImage assumes 1 when the key is missing.
    if (parcel.GoodsFlagAt(i) != 1) goods.PutInteger("flag", parcel.GoodsFlagAt(i));
    out += i == 0 ? "\n  " : ",\n  ";
    out += goods.ToText();
  }
  out += parcel.GoodsCount() > 0 ? "\n]\n" : "]\n";
  return out;
}

std::string JsonToParcelImage(std::string_view json, int codePage) {
  std::unique_ptr<TMBJsonArray> list;
  try {
    list = TMBJsonArray::CreateFromText(json);
  } catch (const Exception& e) {
    throw Failure(std::string("bad JSON: ") + e.what());
  }
  if (list->Count() > TMBParcel::kMaxGoods)
    throw Failure("more than 128 goods (" + std::to_string(list->Count()) + ")");
  TMBParcel parcel;
  for (int i = 0; i < list->Count(); ++i) {
    const std::string where = "goods " + std::to_string(i);
    // A dynamic_cast of a null pointer gives null, so a missing entry and one of the wrong kind
    // end in the same error. The name cast below relies on this too.
    auto* goods = dynamic_cast<TMBJson*>(list->Get(i));
    if (goods == nullptr) throw Failure(where + ": an object expected");
    auto* name = dynamic_cast<_String*>(goods->Opt("name"));
    if (name == nullptr) throw Failure(where + ": \"name\" must be a string");
    const std::string label = where + " (" + name->Value() + ")";
    TMBJsonAbstractObject* type = goods->Opt("type");
    TMBJsonAbstractObject* value = goods->Opt("value");
    if (type == nullptr || value == nullptr)
      throw Failure(label + ": \"type\" and \"value\" needed");
    int flag = 1;
    if (TMBJsonAbstractObject* f = goods->Opt("flag")) {
      auto* n = dynamic_cast<_Integer*>(f);
      if (n == nullptr || n->AsInteger() < 0 || n->AsInteger() > 255)
        throw Failure(label + ": \"flag\" must be a number from 0 to 255");
      flag = n->AsInteger();
    }
    std::string bytes;
    uint8_t code;
    // A numeric type takes its bytes straight from hex, with no check of width against the code.
    // That lets an integer goods of 3 bytes, dumped as its code and hex, be built again.
    if (auto* number = dynamic_cast<_Integer*>(type)) {
      if (number->AsInteger() < 0 || number->AsInteger() > 255)
        throw Failure(label + ": type code must be 0 to 255");
      code = static_cast<uint8_t>(number->AsInteger());
      auto* hex = dynamic_cast<_String*>(value);
      if (hex == nullptr) throw Failure(label + ": value must be hex text");
      bytes = FromHex(hex->Value(), label);
    } else {
      const std::string type_name = type->AsText();
      const TypeName* t = nullptr;
      for (const auto& k : kTypes)
        if (type_name == k.name) t = &k;
      if (t == nullptr) throw Failure(label + ": unknown type \"" + type_name + "\"");
      code = t->code;
      auto* number_value = dynamic_cast<_Number*>(value);
      // A _Double is refused for the integer types even when its value is whole.
      bool integral = number_value != nullptr && dynamic_cast<_Double*>(value) == nullptr;
      switch (code) {
        case gtInteger: {
          // The 64-bit value is compared before it is narrowed: 3000000000 exceeds 2147483647 and
          // is refused instead of wrapping to a negative number.
          if (!integral || number_value->AsInt64() < std::numeric_limits<int32_t>::min() ||
              number_value->AsInt64() > std::numeric_limits<int32_t>::max())
            throw Failure(label + ": a 32-bit integer value expected");
          uint32_t v = static_cast<uint32_t>(number_value->AsInteger());
          // Shifting writes the lowest byte first whatever the machine's byte order: -2 is
          // 0xFFFFFFFE and gives FE FF FF FF, the order LittleEndian reads.
          for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<char>(v >> (8 * k)));
          break;
        }
        case gtInt64: {
          if (!integral) throw Failure(label + ": a 64-bit integer value expected");
          uint64_t v = static_cast<uint64_t>(number_value->AsInt64());
          for (int k = 0; k < 8; ++k) bytes.push_back(static_cast<char>(v >> (8 * k)));
          break;
        }
        case gtBoolean: {
          auto* b = dynamic_cast<_Boolean*>(value);
          if (b == nullptr) throw Failure(label + ": true or false expected");
          bytes.push_back(b->Value() ? 1 : 0);
          break;
        }
        case gtString: {
          auto* s = dynamic_cast<_String*>(value);
          if (s == nullptr) throw Failure(label + ": a string value expected");
          bytes = s->Value();
          break;
        }
        default: {
          auto* s = dynamic_cast<_String*>(value);
          if (s == nullptr) throw Failure(label + ": value must be hex text");
          bytes = FromHex(s->Value(), label);
        }
      }
    }
    parcel.AppendGoods(name->Value(), code, bytes.data(), bytes.size(), static_cast<uint8_t>(flag));
  }
  MemoryStream stream;
  parcel.SaveToStream(stream);
  std::string image = stream.ToString();
  // The header's code page is the one thing the goods list does not carry.
  image[2] = static_cast<char>(codePage & 0xFF);
  // The code page is stored low byte first and keeps 16 bits: 1252 is 0x04E4, so byte 2 becomes E4
  // and byte 3 becomes 04.
  image[3] = static_cast<char>((codePage >> 8) & 0xFF);
  return image;
}

}  // namespace arkivo::tool
