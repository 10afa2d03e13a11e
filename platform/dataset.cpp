/*
 * Turns typed field reads and writes into operations on one active record buffer and moves that
 * buffer through the browse, edit and insert states. TField picks the native form from the field
 * type, goes through the dataset's field storage calls or a blob stream, and converts through text
 * where no direct form fits. TDataSet puts its states and events around the Internal* and
 * GetRecord members of a concrete dataset. These steps share state_, active_ and the eof_, bof_
 * and empty_ flags, which Resync brings back in line with the cursor. Moving the cursor first
 * posts a pending edit or insert.
 */
#include "platform/dataset.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/bytes.h"
#include "platform/text.h"

namespace arkivo {

namespace {

// Takes the whole text or nothing: blanks at both ends are dropped, but "12x" fails because
// parsing stops before the end. A number outside 64 bits fails too, through r.ec.
bool ParseLargeInt(std::string_view s, int64_t& out) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  // std::from_chars accepts a minus sign but no plus sign, so the plus is removed here.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool ParseFloat(std::string_view s, double& out) {
  // strtod needs a terminating NUL, which a string_view does not promise, hence the copy.
  std::string copy(s);
  char* end = nullptr;
  const char* begin = copy.c_str();
  while (*begin == ' ') ++begin;
  // Without this check blank text would pass as 0: strtod would convert nothing and leave end on
  // the terminator, which the last test takes for success.
  if (*begin == 0) return false;
  out = std::strtod(begin, &end);
  while (end != nullptr && *end == ' ') ++end;
  return end != nullptr && *end == 0;
}

// Gives the shortest text that reads back as the same double, such as "0.1" for 0.1. to_chars
// writes no NUL, so the length comes from r.ptr.
std::string FloatText(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Dates print as 2024-03-05, times as 07:08:09, and other types as both with a blank between.
// Nothing below a second is printed.
std::string DateTimeText(TFieldType type, double v) {
  DateTimeParts p = DecodeDateTime(v);
  char buf[64];
  if (type == ftDate) {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", p.year, p.month, p.day);
  } else if (type == ftTime) {
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", p.hour, p.minute, p.second);
  } else {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour,
                  p.minute, p.second);
  }
  return buf;
}

// ftTimeStamp counts as an integer because it is held as a plain 64-bit value. ftBoolean is left
// out, so callers that want it test for it separately.
bool IsIntegerType(TFieldType t) {
  return t == ftSmallint || t == ftInteger || t == ftWord || t == ftAutoInc || t == ftLargeint ||
         t == ftTimeStamp;
}

bool IsFloatType(TFieldType t) {
  // The range relies on the enum order: ordinals 6 to 11 run from ftFloat through ftCurrency,
  // ftBCD, ftDate and ftTime to ftDateTime. ftFMTBcd lies far outside it and is named on its own.
  return (t >= ftFloat && t <= ftDateTime) || t == ftFMTBcd;
}

// Being noreturn lets callers such as AsBoolean end on this call without a return value.
[[noreturn]] void ConvertFailure(std::string_view text, const char* what) {
  throw EConvertError("'" + std::string(text) + "' is not a valid " + what);
}

// Cuts UTF-8 text to at most max bytes without splitting a character.
std::string_view CutUtf8(std::string_view text, size_t max) {
  if (text.size() <= max) return text;
  // text[n] is the first byte to be dropped. While it is a continuation byte the cut would fall
  // inside a character, so n moves back to the lead byte. With the bytes 61 C3 A9 and max 2,
  // text[2] is A9, n becomes 1, and only 61 is kept.
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

}  // namespace

// Decides the route a field value takes in TField: types listed here go through CreateBlobStream,
// the others through the record's field data calls.
bool IsBlobType(TFieldType t) {
  switch (t) {
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob:
    case ftOraClob:
    case ftWideMemo:
      return true;
    default:
      return false;
  }
}

bool IsTextType(TFieldType t) {
  return t == ftString || t == ftFixedChar || t == ftGuid;
}
bool IsWideTextType(TFieldType t) {
  return t == ftWideString || t == ftFixedWideChar;
}

// Compares by kind: two texts byte for byte, two integers exactly, and other mixes as doubles. The
// text "1.50" equals the number 1.5, yet the texts "1.50" and "1.5" differ. Text that does not
// parse as a number equals no number, so "True" does not equal the boolean true, which counts as
// 1.
bool VarEquals(const Variant& a, const Variant& b) {
  if (VarIsNull(a) || VarIsNull(b)) return VarIsNull(a) && VarIsNull(b);
  auto number = [](const Variant& v, double& out) {
    if (auto* i = std::get_if<int64_t>(&v)) return out = static_cast<double>(*i), true;
    if (auto* d = std::get_if<double>(&v)) return out = *d, true;
    if (auto* b = std::get_if<bool>(&v)) return out = *b ? 1.0 : 0.0, true;
    return false;
  };
  auto* sa = std::get_if<std::string>(&a);
  auto* sb = std::get_if<std::string>(&b);
  if (sa && sb) return *sa == *sb;
  // Integers are compared before the double route because doubles cannot tell neighbouring values
  // apart above 2^53: 9007199254740993 would equal 9007199254740992.
  if (auto* ia = std::get_if<int64_t>(&a))
    if (auto* ib = std::get_if<int64_t>(&b)) return *ia == *ib;
  double x, y;
  if (sa && number(b, y)) return ParseFloat(*sa, x) && x == y;
  if (sb && number(a, x)) return ParseFloat(*sb, y) && x == y;
  return number(a, x) && number(b, y) && x == y;
}

// ---- UTF-8 / UTF-16 ------------------------------------------------------------------------

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  // Enough for any input: sequences of one to three bytes give one unit, and four bytes give two.
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The replacement character with a length of one byte is the starting assumption, so a stray
    // continuation byte or a sequence cut off by the end of the text needs no branch of its own.
    uint32_t cp = 0xFFFD;
    size_t n = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c >> 5) == 6 && i + 1 < s.size()) {
      cp = (c & 0x1F) << 6 | (s[i + 1] & 0x3F);
      n = 2;
      // A value below 0x80 here is an overlong form and is refused. On failure only the lead byte
      // is consumed, so the next byte is decoded afresh: C3 28 gives U+FFFD followed by "(".
      if (cp < 0x80 || (s[i + 1] & 0xC0) != 0x80) cp = 0xFFFD, n = 1;
    } else if ((c >> 4) == 14 && i + 2 < s.size()) {
      cp = (c & 0x0F) << 12 | (s[i + 1] & 0x3F) << 6 | (s[i + 2] & 0x3F);
      n = 3;
      // Refuses overlong forms, wrong continuation bytes and the surrogate range, which UTF-8 must
      // not encode.
      if (cp < 0x800 || (s[i + 1] & 0xC0) != 0x80 || (s[i + 2] & 0xC0) != 0x80 ||
          (cp >= 0xD800 && cp <= 0xDFFF))
        cp = 0xFFFD, n = 1;
    } else if ((c >> 3) == 30 && i + 3 < s.size()) {
      cp = (c & 0x07) << 18 | (s[i + 1] & 0x3F) << 12 | (s[i + 2] & 0x3F) << 6 | (s[i + 3] & 0x3F);
      n = 4;
      // Four bytes can express values past U+10FFFF, the last code point, so both ends of the
      // range are checked.
      if (cp < 0x10000 || cp > 0x10FFFF || (s[i + 1] & 0xC0) != 0x80 || (s[i + 2] & 0xC0) != 0x80 ||
          (s[i + 3] & 0xC0) != 0x80)
        cp = 0xFFFD, n = 1;
    }
    if (cp >= 0x10000) {
      // Values above the 16-bit range become a surrogate pair. U+1F600 less 0x10000 is 0xF600; its
      // upper ten bits are 0x3D and its lower ten 0x200, which gives D83D DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += n;
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  // Three bytes per unit is the upper bound: a surrogate pair takes four bytes for two units.
  out.reserve(s.size() * 3);
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t cp = s[i];
    // A high surrogate counts only with a low one right after it; the pair is joined and the extra
    // ++i skips its second half. Any surrogate left alone falls to the next branch and becomes
    // U+FFFD.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

// ---- TFieldDefs, TBlobStream ----------------------------------------------------------------

TFieldDef& TFieldDefs::Add(std::string name, TFieldType type, int size, bool required) {
  TFieldDef def;
  def.Name = std::move(name);
  def.DataType = type;
  def.Size = size;
  def.Required = required;
  // Field numbers start at 1, one above the position in the list.
  def.FieldNo = Count() + 1;
  items_.push_back(std::move(def));
  return items_.back();
}

int TFieldDefs::IndexOf(std::string_view name) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (SameTextAscii(items_[i].Name, name)) return static_cast<int>(i);
  return -1;
}

std::string TBlobStream::ReadAll() {
  // The stream may have been read or written before, so it is rewound first.
  Seek(0, SeekOrigin::Begin);
  std::string out(static_cast<size_t>(Size()), '\0');
  // Read may deliver fewer bytes than Size announced; the text shrinks to what arrived.
  out.resize(Read(out.data(), out.size()));
  return out;
}

// ---- TField --------------------------------------------------------------------------------

TField::TField(TDataSet& dataSet, const TFieldDef& def, int index)
    : Required(def.Required),
      dataset_(&dataSet),
      name_(def.Name),
      type_(def.DataType),
      size_(def.Size),
      field_no_(def.FieldNo),
      index_(index) {}

bool TField::IsNull() const {
  // A null buffer asks just for the null state and copies nothing. In SetFieldData a null pointer
  // means something else: it stores null.
  return !dataset_->GetFieldData(*this, nullptr);
}

// A null field gives empty text, so callers that must tell null from empty text use IsNull. The
// numeric getters fall back on this method for other types, while it calls them just for types
// they read directly, so the calls do not circle.
std::string TField::AsString() const {
  if (IsBlob()) {
    if (IsNull()) return {};
    std::string bytes =
        dataset_->CreateBlobStream(const_cast<TField&>(*this), TBlobStreamMode::bmRead)->ReadAll();
    if (type_ == ftWideMemo) {
      // The bytes are copied into a UTF-16 string rather than cast, since a byte buffer need not
      // be aligned for char16_t. An odd last byte is dropped by the division.
      std::u16string wide(bytes.size() / 2, u'\0');
      CopyBytes(wide.data(), bytes.data(), wide.size() * 2);
      return Utf16ToUtf8(wide);
    }
    return bytes;
  }
  std::string_view view;
  if (!dataset_->GetFieldView(*this, view)) return {};
  if (IsTextType(type_) || type_ == ftBytes || type_ == ftVarBytes) return std::string(view);
  if (IsWideTextType(type_)) return Utf16ToUtf8(AsWideString());
  if (type_ == ftBoolean) return AsBoolean() ? "True" : "False";
  if (IsIntegerType(type_)) return std::to_string(AsLargeInt());
  if (type_ == ftDate || type_ == ftTime || type_ == ftDateTime)
    return DateTimeText(type_, AsFloat());
  if (IsFloatType(type_)) return FloatText(AsFloat());
  // Types without a conversion of their own give their raw bytes.
  return std::string(view);
}

// Throws instead of wrapping: a stored 3000000000 is refused, not turned negative.
int32_t TField::AsInteger() const {
  int64_t v = AsLargeInt();
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    throw EConvertError(std::to_string(v) + " is not a valid 32-bit integer");
  return static_cast<int32_t>(v);
}

// Null reads as 0. The local variable in each case must have the width of the native form, because
// GetFieldData writes through an untyped pointer: 16 bits for smallint and boolean, 32 for
// integer, word and autoinc, 64 for the rest.
int64_t TField::AsLargeInt() const {
  switch (type_) {
    case ftSmallint:
    case ftBoolean: {
      int16_t v = 0;
      if (!dataset_->GetFieldData(*this, &v)) return 0;
      return type_ == ftBoolean ? (v != 0) : v;
    }
    case ftInteger:
    case ftWord:
    case ftAutoInc: {
      int32_t v = 0;
      if (!dataset_->GetFieldData(*this, &v)) return 0;
      return v;
    }
    case ftLargeint:
    case ftTimeStamp: {
      int64_t v = 0;
      if (!dataset_->GetFieldData(*this, &v)) return 0;
      return v;
    }
    default:
      break;
  }
  // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
  if (IsFloatType(type_)) return std::llround(AsFloat());
  if (IsNull()) return 0;
  std::string text = AsString();
  int64_t v;
  if (!ParseLargeInt(text, v)) ConvertFailure(text, "integer value");
  return v;
}

double TField::AsFloat() const {
  if (type_ == ftFMTBcd) {  // the value sits at the start of a larger buffer
    // GetFieldData gets room for the whole field, as a lone double would be too small for it; the
    // value is then copied out of the front.
    std::string buffer(dataset_->FieldDataSize(*this), '\0');
    if (!dataset_->GetFieldData(*this, buffer.data())) return 0;
    double v;
    std::memcpy(&v, buffer.data(), sizeof v);
    return v;
  }
  if (IsFloatType(type_)) {
    double v = 0;
    if (!dataset_->GetFieldData(*this, &v)) return 0;
    return v;
  }
  // Integers beyond 2^53 may lose their last digits in a double.
  if (IsIntegerType(type_) || type_ == ftBoolean) return static_cast<double>(AsLargeInt());
  if (IsNull()) return 0;
  std::string text = AsString();
  double v;
  if (!ParseFloat(text, v)) ConvertFailure(text, "floating point value");
  return v;
}

// Any nonzero number is true. Text must be "true", "false", "1" or "0", the words in any letter
// case; other text throws, including empty text that is not null.
bool TField::AsBoolean() const {
  if (type_ == ftBoolean || IsIntegerType(type_)) return AsLargeInt() != 0;
  if (IsFloatType(type_)) return AsFloat() != 0;
  if (IsNull()) return false;
  std::string text = AsString();
  if (SameTextAscii(text, "true") || text == "1") return true;
  if (SameTextAscii(text, "false") || text == "0") return false;
  ConvertFailure(text, "boolean value");
}

std::u16string TField::AsWideString() const {
  if (IsWideTextType(type_)) {
    std::string_view view;
    if (!dataset_->GetFieldView(*this, view)) return {};
    std::u16string out(view.size() / 2, u'\0');
    CopyBytes(out.data(), view.data(), out.size() * 2);
    return out;
  }
  return Utf8ToUtf16(AsString());
}

// Does no conversion: a wide text field gives its UTF-16 bytes, unlike AsString.
std::string TField::AsBytes() const {
  if (IsBlob()) {
    if (IsNull()) return {};
    return dataset_->CreateBlobStream(const_cast<TField&>(*this), TBlobStreamMode::bmRead)
        ->ReadAll();
  }
  std::string_view view;
  if (!dataset_->GetFieldView(*this, view)) return {};
  return std::string(view);
}

Variant TField::Value() const {
  // Tested first because the typed getters turn null into 0, false or empty text. Date-times come
  // out as doubles, and blobs as text.
  if (IsNull()) return std::monostate{};
  if (type_ == ftBoolean) return AsBoolean();
  if (IsIntegerType(type_)) return AsLargeInt();
  if (IsFloatType(type_)) return AsFloat();
  return AsString();
}

// Refuses writes while browsing and while a filter handler runs. Calculated fields may be filled
// even when marked read-only, as they are not user edits.
void TField::CheckWritable() const {
  const TDataSetState s = dataset_->State();
  if (s != TDataSetState::dsEdit && s != TDataSetState::dsInsert &&
      s != TDataSetState::dsCalcFields && s != TDataSetState::dsNewValue)
    throw EDatabaseError("Operation not allowed, dataset \"" + dataset_->Name() +
                         "\" is not in an edit or insert state.");
  if (ReadOnly && s != TDataSetState::dsCalcFields)
    throw EDatabaseError("Field " + name_ + " cannot be modified, it is read-only.");
}

void TField::SetNative(const void* data) {
  CheckWritable();
  // Validation comes before the store, so an exception from the handler leaves the old value in
  // the record.
  if (OnValidate && dataset_->State() != TDataSetState::dsCalcFields) OnValidate(*this);
  dataset_->SetFieldData(*this, data);
  dataset_->NotifyFieldChange(*this);
}

void TField::Clear() {
  SetNative(nullptr);
}

void TField::SetAsBytes(std::string_view value) {
  if (IsBlob()) {
    auto stream = dataset_->CreateBlobStream(*this, TBlobStreamMode::bmWrite);
    stream->Write(value.data(), value.size());
    stream.reset();  // stores the blob back into the record
    // Sent after the stream is gone, so that an OnChange handler reads the new blob.
    dataset_->NotifyFieldChange(*this);
    return;
  }
  if (type_ == ftBytes) {
    // Shorter values are padded with zero bytes to the full field size, longer ones are cut.
    std::string buffer(dataset_->FieldDataSize(*this), '\0');
    CopyBytes(buffer.data(), value.data(), std::min(value.size(), buffer.size()));
    SetNative(buffer.data());
    return;
  }
  if (type_ == ftVarBytes) {
    std::string buffer(dataset_->FieldDataSize(*this), '\0');
    // The first two bytes of the buffer hold the length in machine order, so the data gets the
    // size less 2: with a 10-byte buffer, a 20-byte value keeps 8 bytes.
    size_t n = std::min(value.size(), buffer.size() - 2);
    uint16_t len = static_cast<uint16_t>(n);
    std::memcpy(buffer.data(), &len, 2);
    CopyBytes(buffer.data() + 2, value.data(), n);
    SetNative(buffer.data());
    return;
  }
  SetAsString(value);
}

void TField::SetAsString(std::string_view value) {
  if (IsBlob()) {
    if (type_ == ftWideMemo) {
      std::u16string wide = Utf8ToUtf16(value);
      // The view counts bytes, hence two for each UTF-16 unit.
      SetAsBytes(std::string_view(reinterpret_cast<const char*>(wide.data()), wide.size() * 2));
    } else {
      SetAsBytes(value);
    }
    return;
  }
  if (IsTextType(type_)) {
    // The platform keeps the declared length: longer text is cut at a character boundary.
    CheckWritable();
    // Repeats the steps of SetNative because the text goes through SetFieldText, which a dataset
    // can override to avoid the temporary buffer.
    if (OnValidate && dataset_->State() != TDataSetState::dsCalcFields) OnValidate(*this);
    // FieldDataSize counts the terminating NUL: a size of 11 leaves 10 bytes of text.
    dataset_->SetFieldText(*this, CutUtf8(value, dataset_->FieldDataSize(*this) - 1));
    dataset_->NotifyFieldChange(*this);
    return;
  }
  if (IsWideTextType(type_)) {
    SetAsWideString(Utf8ToUtf16(value));
    return;
  }
  if (type_ == ftBytes || type_ == ftVarBytes) {
    SetAsBytes(value);
    return;
  }
  // Reached by types that are neither text, bytes nor blob; for them empty text means null instead
  // of a conversion error.
  if (value.empty()) {
    Clear();
    return;
  }
  if (type_ == ftBoolean) {
    if (SameTextAscii(value, "true") || value == "1") return SetAsBoolean(true);
    if (SameTextAscii(value, "false") || value == "0") return SetAsBoolean(false);
    ConvertFailure(value, "boolean value");
  }
  if (IsIntegerType(type_)) {
    int64_t v;
    if (!ParseLargeInt(value, v)) ConvertFailure(value, "integer value");
    return SetAsLargeInt(v);
  }
  double v;
  if (!ParseFloat(value, v)) ConvertFailure(value, "floating point value");
  SetAsFloat(v);
}

void TField::SetAsLargeInt(int64_t value) {
  // Must run before the value is narrowed, since afterwards an overflow could no longer be seen.
  // Storing 40000 in a smallint field throws.
  auto check = [&](int64_t lo, int64_t hi) {
    if (value < lo || value > hi)
      throw EDatabaseError(std::to_string(value) + " is not a valid value for field '" + name_ +
                           "'. The allowed range is " + std::to_string(lo) + " to " +
                           std::to_string(hi));
  };
  switch (type_) {
    case ftSmallint: {
      check(-32768, 32767);
      int16_t v = static_cast<int16_t>(value);
      return SetNative(&v);
    }
    case ftBoolean: {
      // Any nonzero value is stored as 1.
      int16_t v = value != 0;
      return SetNative(&v);
    }
    case ftWord: {
      // The range is that of an unsigned 16-bit number although the native form is 32 bits wide.
      check(0, 65535);
      int32_t v = static_cast<int32_t>(value);
      return SetNative(&v);
    }
    case ftInteger:
    case ftAutoInc: {
      check(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
      int32_t v = static_cast<int32_t>(value);
      return SetNative(&v);
    }
    case ftLargeint:
    case ftTimeStamp:
      return SetNative(&value);
    default:
      break;
  }
  if (IsFloatType(type_)) return SetAsFloat(static_cast<double>(value));
  SetAsString(std::to_string(value));
}

void TField::SetAsFloat(double value) {
  if (IsFloatType(type_)) {
    if (type_ == ftFMTBcd) {
      // The buffer has the full field size with the double at its front, the layout AsFloat reads
      // back.
      std::string buffer(dataset_->FieldDataSize(*this), '\0');
      std::memcpy(buffer.data(), &value, sizeof value);
      return SetNative(buffer.data());
    }
    return SetNative(&value);
  }
  if (IsIntegerType(type_) || type_ == ftBoolean) {
    // llround has no defined result for infinity or NaN, so they are refused first.
    if (!std::isfinite(value)) ConvertFailure(FloatText(value), "integer value");
    return SetAsLargeInt(std::llround(value));
  }
  SetAsString(FloatText(value));
}

void TField::SetAsBoolean(bool value) {
  if (type_ == ftBoolean || IsIntegerType(type_)) return SetAsLargeInt(value ? 1 : 0);
  SetAsString(value ? "True" : "False");
}

void TField::SetAsWideString(std::u16string_view value) {
  if (IsWideTextType(type_)) {
    // Sizes here are in UTF-16 units, half the byte size. One unit stays zero as the terminator.
    std::u16string buffer(dataset_->FieldDataSize(*this) / 2, u'\0');
    size_t n = std::min(value.size(), buffer.size() - 1);
    CopyBytes(buffer.data(), value.data(), n * 2);
    SetNative(buffer.data());
    return;
  }
  SetAsString(Utf16ToUtf8(value));
}

void TField::SetValue(const Variant& value) {
  // Null is handled first, so the last line can take the one alternative left, text, without a
  // test.
  if (VarIsNull(value)) return Clear();
  if (auto* b = std::get_if<bool>(&value)) return SetAsBoolean(*b);
  if (auto* i = std::get_if<int64_t>(&value)) return SetAsLargeInt(*i);
  if (auto* d = std::get_if<double>(&value)) return SetAsFloat(*d);
  SetAsString(std::get<std::string>(value));
}

// ---- TDataSet ------------------------------------------------------------------------------

TDataSet::TDataSet(std::string name) : name_(std::move(name)) {}
// Does not close the dataset: by this point the derived part that implements InternalClose has
// already been destroyed.
TDataSet::~TDataSet() = default;

TField* TDataSet::FindField(std::string_view name) const {
  for (const auto& f : fields_)
    if (SameTextAscii(f->FieldName(), name)) return f.get();
  return nullptr;
}

// For fields that must exist; FindField returns nullptr instead of throwing.
TField& TDataSet::FieldByName(std::string_view name) const {
  TField* f = FindField(name);
  if (f == nullptr) throw EDatabaseError("Field not found : \"" + std::string(name) + "\"");
  return *f;
}

// Builds one field per definition in the same order, so a field's index is also its position in
// both lists. Earlier field objects are destroyed, and references to them with them.
void TDataSet::CreateFields() {
  fields_.clear();
  for (int i = 0; i < field_defs_.Count(); ++i)
    fields_.push_back(std::make_unique<TField>(*this, field_defs_[i], i));
  default_fields_ = true;
}

void TDataSet::DestroyFields() {
  fields_.clear();
  default_fields_ = false;
}

void TDataSet::CheckActive() const {
  if (!Active()) throw EDatabaseError("Operation cannot be performed on an inactive dataset");
}

// Leaves a pending edit or insert by posting it, not by dropping it. Errors from Post therefore
// reach the caller before the cursor moves.
void TDataSet::CheckBrowseMode() {
  CheckActive();
  if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) Post();
}

uint8_t* TDataSet::CurrentRecord() {
  // temp_record_ is kept as a pointer to const because filtering just reads; the cast serves
  // callers that need a writable record.
  return temp_record_ != nullptr ? const_cast<uint8_t*>(temp_record_) : active_.data();
}

const uint8_t* TDataSet::CurrentRecord() const {
  return temp_record_ != nullptr ? temp_record_ : active_.data();
}

// Points the fields at the given row by way of temp_record_ while the handler runs. The state
// dsFilter makes SetNative refuse writes. State and pointer are put back on both exits, as an
// exception would otherwise leave the dataset in filter state, reading someone else's buffer.
bool TDataSet::FilterAccepts(const uint8_t* record) {
  if (!filtered_ || !OnFilterRecord) return true;
  const TDataSetState saved = state_;
  const uint8_t* saved_temp = temp_record_;
  state_ = TDataSetState::dsFilter;
  temp_record_ = record;
  bool accept = true;
  try {
    OnFilterRecord(*this, accept);
  } catch (...) {
    state_ = saved;
    temp_record_ = saved_temp;
    throw;
  }
  state_ = saved;
  temp_record_ = saved_temp;
  return accept;
}

// Stays silent while calculating, filtering or preparing new values, where changes are not made by
// the user.
void TDataSet::NotifyFieldChange(TField& field) {
  if (state_ == TDataSetState::dsCalcFields || state_ == TDataSetState::dsFilter ||
      state_ == TDataSetState::dsNewValue)
    return;
  if (field.OnChange) field.OnChange(field);
}

// Opening or closing twice does nothing. Closing drops a pending edit through InternalCancel and
// does not post it.
void TDataSet::SetActive(bool active) {
  if (active == Active()) return;
  if (active) {
    if (BeforeOpen) BeforeOpen(*this);
    InternalOpen();
    // Done after InternalOpen, which may still change the field definitions. The buffer is sized
    // next because the first read writes straight into it.
    if (fields_.empty()) CreateFields();
    active_.assign(RecordBufferSize(), 0);
    state_ = TDataSetState::dsBrowse;
    InternalFirst();
    ReadActive(TGetMode::gmNext);
    // A successful read clears both flags, so the start of the data is marked afterwards.
    bof_ = true;
    if (AfterOpen) AfterOpen(*this);
  } else {
    if (BeforeClose) BeforeClose(*this);
    if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) {
      InternalCancel();
    }
    state_ = TDataSetState::dsInactive;
    InternalClose();
    // Fields made on opening go away with the close, so pointers to them must not be kept.
    if (default_fields_) DestroyFields();
    active_.clear();
    eof_ = bof_ = empty_ = true;
    if (AfterClose) AfterClose(*this);
  }
}

void TDataSet::ReadActive(TGetMode mode) {
  TGetResult r = GetRecord(active_.data(), mode);
  if (r == TGetResult::grOK) {
    empty_ = false;
    eof_ = bof_ = false;
    return;
  }
  if (mode == TGetMode::gmNext) eof_ = true;
  if (mode == TGetMode::gmPrior) bof_ = true;
  // Zeroing the buffer and setting both end flags stops loops on Eof or Bof right away.
  if (r == TGetResult::grError || RecordCount() == 0) {
    // No current row: the fields read as null.
    std::fill(active_.begin(), active_.end(), 0);
    empty_ = true;
    eof_ = bof_ = true;
  }
}

void TDataSet::First() {
  CheckBrowseMode();
  if (BeforeScroll) BeforeScroll(*this);
  // InternalFirst has to leave the cursor before the first row, because the read that follows asks
  // for the next one. Last mirrors this with InternalLast and gmPrior.
  InternalFirst();
  ReadActive(TGetMode::gmNext);
  bof_ = true;
  if (AfterScroll) AfterScroll(*this);
}

void TDataSet::Last() {
  CheckBrowseMode();
  if (BeforeScroll) BeforeScroll(*this);
  InternalLast();
  ReadActive(TGetMode::gmPrior);
  eof_ = true;
  if (AfterScroll) AfterScroll(*this);
}

void TDataSet::Next() {
  CheckBrowseMode();
  // Checked after CheckBrowseMode, since posting a pending edit resyncs and can change the flag.
  if (eof_) return;
  if (BeforeScroll) BeforeScroll(*this);
  TGetResult r = GetRecord(active_.data(), TGetMode::gmNext);
  if (r == TGetResult::grOK) {
    bof_ = false;
  } else {
    eof_ = true;
    // The failed read may have left no valid row in the buffer, so it is loaded again and the last
    // row stays visible at the end. Resync clears eof_ when it finds a row, which is why the flag
    // is set once more.
    Resync();
    eof_ = true;
  }
  if (AfterScroll) AfterScroll(*this);
}

void TDataSet::Prior() {
  CheckBrowseMode();
  if (bof_) return;
  if (BeforeScroll) BeforeScroll(*this);
  TGetResult r = GetRecord(active_.data(), TGetMode::gmPrior);
  if (r == TGetResult::grOK) {
    eof_ = false;
  } else {
    bof_ = true;
    Resync();
    bof_ = true;
  }
  if (AfterScroll) AfterScroll(*this);
}

// Tries the current row, then the next, then the previous. After deleting the last of three rows,
// for example, the first two reads fail and the second row is shown.
void TDataSet::Resync() {
  TGetResult r = GetRecord(active_.data(), TGetMode::gmCurrent);
  if (r == TGetResult::grOK) {
    empty_ = false;
    eof_ = bof_ = false;
    return;
  }
  // The current row is gone or filtered out: take a neighbour, or show no row.
  if (GetRecord(active_.data(), TGetMode::gmNext) == TGetResult::grOK ||
      GetRecord(active_.data(), TGetMode::gmPrior) == TGetResult::grOK) {
    empty_ = false;
    eof_ = bof_ = false;
    return;
  }
  std::fill(active_.begin(), active_.end(), 0);
  empty_ = eof_ = bof_ = true;
}

// Runs the action until it succeeds or the handler decides otherwise; without a handler the
// exception goes on to the caller. Retries end at the 101st failure, so a handler that keeps
// asking cannot loop forever. daAbort returns normally, so callers must check for themselves
// whether the action finished.
void TDataSet::RunWithErrorEvent(const ErrorEvent& handler, const std::function<void()>& action) {
  for (int attempt = 0;; ++attempt) {
    try {
      action();
      return;
    } catch (const std::exception& e) {
      TDataAction what = TDataAction::daFail;
      if (handler) handler(*this, e, what);
      if (what == TDataAction::daFail || (what == TDataAction::daRetry && attempt >= 100)) throw;
      if (what == TDataAction::daAbort) return;
    }
  }
}

void TDataSet::Append() {
  Insert();
}

void TDataSet::Insert() {
  CheckBrowseMode();
  if (BeforeInsert) BeforeInsert(*this);
  // Remembers the row to return to on Cancel, before the buffer is overwritten. On an empty
  // dataset there is none.
  insert_from_ = empty_ ? TBookmark() : BookmarkOfActive();
  saved_ = active_;
  InternalInitRecord(active_.data());
  state_ = TDataSetState::dsInsert;
  if (OnNewRecord) OnNewRecord(*this);
  if (AfterInsert) AfterInsert(*this);
}

void TDataSet::Edit() {
  CheckActive();
  if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) return;
  // With no row to edit, a new one is started, so the caller ends up in insert state.
  if (empty_) {
    Append();
    return;
  }
  RunWithErrorEvent(OnEditError, [&] {
    if (BeforeEdit) BeforeEdit(*this);
    // Saved before InternalEdit and any field write, so Cancel can restore it.
    saved_ = active_;
    InternalEdit();
    state_ = TDataSetState::dsEdit;
  });
  // The state shows whether the edit began; after daAbort it is still unchanged.
  if (state_ == TDataSetState::dsEdit && AfterEdit) AfterEdit(*this);
}

void TDataSet::Post() {
  CheckActive();
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert) return;
  // Tells success from an abort. After an abort the dataset stays in edit or insert state, with
  // the values kept.
  bool posted = false;
  RunWithErrorEvent(OnPostError, [&] {
    if (BeforePost) BeforePost(*this);
    // Inside the action, so a missing value goes through OnPostError like a storage error. It
    // follows BeforePost, whose handler can still fill in fields.
    for (const auto& f : fields_)
      if (f->Required && !f->ReadOnly && f->IsNull())
        throw EDatabaseError("Field " + f->FieldName() + " is required, but not supplied.");
    InternalPost();
    posted = true;
  });
  if (!posted) return;
  state_ = TDataSetState::dsBrowse;
  Resync();
  if (AfterPost) AfterPost(*this);
}

void TDataSet::Cancel() {
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert) return;
  if (BeforeCancel) BeforeCancel(*this);
  InternalCancel();
  // Read before state_ is reset, since afterwards an insert could not be told from an edit.
  const bool was_insert = state_ == TDataSetState::dsInsert;
  state_ = TDataSetState::dsBrowse;
  active_ = saved_;
  if (was_insert && insert_from_) InternalGotoBookmark(*insert_from_);
  Resync();
  if (AfterCancel) AfterCancel(*this);
}

void TDataSet::Delete() {
  CheckActive();
  // A new row has not been stored yet, so deleting it just means cancelling the insert.
  if (state_ == TDataSetState::dsInsert) {
    Cancel();
    return;
  }
  if (empty_) throw EDatabaseError("Cannot perform this operation on an empty dataset.");
  if (state_ == TDataSetState::dsEdit) Cancel();
  RunWithErrorEvent(OnDeleteError, [&] {
    if (BeforeDelete) BeforeDelete(*this);
    InternalDelete();
    Resync();
    if (AfterDelete) AfterDelete(*this);
  });
}

// The buffer starts as zeros and the copy stops one byte short, so the text is always terminated.
void TDataSet::SetFieldText(TField& field, std::string_view text) {
  std::string buffer(FieldDataSize(field), '\0');
  CopyBytes(buffer.data(), text.data(), std::min(text.size(), buffer.size() - 1));
  SetFieldData(field, buffer.data());
}

TBookmark TDataSet::GetBookmark() const {
  if (!Active() || empty_) return {};
  return BookmarkOfActive();
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  CheckBrowseMode();
  // An empty bookmark leaves the cursor alone, but a pending edit has been posted by then.
  if (!bookmark) return;
  if (BeforeScroll) BeforeScroll(*this);
  InternalGotoBookmark(*bookmark);
  Resync();
  if (AfterScroll) AfterScroll(*this);
}

// Negative, zero or positive by position; an empty bookmark sorts after a set one.
int TDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) const {
  if (!a && !b) return 0;
  if (!a) return 1;
  if (!b) return -1;
  return *a - *b;
}

void TDataSet::SetFiltered(bool filtered) {
  if (filtered == filtered_) return;
  filtered_ = filtered;
  // The current row may not pass the new filter, so the dataset starts again from the first row.
  if (Active()) First();
}

}  // namespace arkivo
