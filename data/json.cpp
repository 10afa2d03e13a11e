/*
 * Reads JSON text into a tree of value objects and writes the tree back, compact or indented.
 * CreateFromText hands the text to a tokener, whose ReadObject and ReadArray call NextValue for
 * what they contain, and NextValue calls them again for nested braces and brackets. All of them
 * share one cursor and look ahead by reading a character and stepping back. The reader takes more
 * than strict JSON: comments, unquoted words, single quotes, "=" or "=>" after a key and ";"
 * between elements. Typed getters convert on demand, so a number held as text still answers as a
 * number.
 */
#include "data/json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/files.h"
#include "platform/text.h"

namespace arkivo {

namespace {

// These end an unquoted word in NextValue, as do control characters. A blank is not among them, so
// a word may hold blanks inside.
constexpr std::string_view kStopChars = ",:]}/\\\"[{;=#";

// A negative width gives no blanks; cast to size_t unchecked it would ask for an enormous string.
std::string Blanks(int n) {
  return std::string(n > 0 ? static_cast<size_t>(n) : 0, ' ');
}

int HexDigit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The whole of s must be a decimal number within 64 bits. from_chars takes no plus sign, hence its
// removal first.
bool ParseInt64(std::string_view s, int64_t& out) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// strtod needs a terminated string, so the view is copied. Trailing characters fail, and so does
// an overflow such as 1e999, which comes back infinite.
bool ParseDouble(std::string_view s, double& out) {
  if (s.empty()) return false;
  std::string copy(s);
  char* end = nullptr;
  out = std::strtod(copy.c_str(), &end);
  return end == copy.c_str() + copy.size() && std::isfinite(out);
}

// A number word as the reader types it; nullptr when it is not a number after all.
JsonPtr NumberFromWord(std::string_view s) {
  // Sixteen hex digits after "0x" fill 64 bits, so a word longer than 18 characters is not taken
  // as hex.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    uint64_t v = 0;
    bool hex = s.size() <= 18;
    for (size_t i = 2; hex && i < s.size(); ++i) {
      int d = HexDigit(static_cast<unsigned char>(s[i]));
      if (d < 0) hex = false;
      v = v << 4 | static_cast<uint64_t>(d);
    }
    if (hex) {
      // Up to 32 bits the pattern is kept as a signed integer: 0xFFFFFFFF becomes -1, while
      // 0x1FFFFFFFF needs the 64-bit type and becomes 8589934591.
      if (v <= 0xFFFFFFFFu)
        return JsonPtr(new _Integer(static_cast<int32_t>(static_cast<uint32_t>(v))));
      return JsonPtr(new _Int64(static_cast<int64_t>(v)));
    }
  }
  // Tested before the leading zero, so that 0.5 is a double and not refused as octal.
  if (s.find('.') != std::string_view::npos) {
    double d;
    if (ParseDouble(s, d)) return JsonPtr(new _Double(d));
    return nullptr;
  }
  // A lone 0 passes, but 007 raises instead of being read as 7. This holds for unquoted keys too,
  // since they are read as values.
  if (s.size() > 1 && s[0] == '0') throw NotImplmentedFeature("Octal numbers are not supported.");
  int64_t i;
  if (ParseInt64(s, i)) {
    if (i >= std::numeric_limits<int32_t>::min() && i <= std::numeric_limits<int32_t>::max())
      return JsonPtr(new _Integer(static_cast<int32_t>(i)));
    return JsonPtr(new _Int64(i));
  }
  // Reached by exponents without a point, such as 1e5, and by integers beyond 64 bits, which lose
  // precision as doubles.
  double d;
  if (ParseDouble(s, d)) return JsonPtr(new _Double(d));
  return nullptr;
}

// Text of any value, including an empty array element.
std::string ValueIndented(const TMBJsonAbstractObject* v, int factor, int indent) {
  return v == nullptr ? std::string("null") : v->ToIndentedText(factor, indent);
}
std::string ValueCompact(const TMBJsonAbstractObject* v) {
  return v == nullptr ? std::string("null") : v->ToText();
}

// Blanks and control characters around the number are dropped first, so " 12 " gives 12.
bool TextToNumber(const std::string& text, double& out) {
  std::string_view t = TrimBelow33(text);
  int64_t i;
  if (ParseInt64(t, i)) {
    out = static_cast<double>(i);
    return true;
  }
  return ParseDouble(t, out);
}

}  // namespace

// ---- writing -------------------------------------------------------------------------------

std::string JsonQuote(std::string_view text) {
  if (text.empty()) return "\"\"";
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  unsigned char prev = 0;
  for (unsigned char c : text) {
    switch (c) {
      case '"':
      case '\\':
        out.push_back('\\');
        out.push_back(static_cast<char>(c));
        break;
      case '/':
        // "</" is written as "<\/", so that a text placed in an HTML script element cannot close
        // it. The reader turns "\/" back into a slash.
        if (prev == '<') out.push_back('\\');
        out.push_back('/');
        break;
      // The reader drops raw line breaks inside strings, so they are escaped to survive.
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      // These stay raw, and NextString takes them raw as well.
      case '\b':
      case '\t':
      case '\f':
        out.push_back(static_cast<char>(c));
        break;
      default:
        if (c < 32) {
          static const char digits[] = "0123456789ABCDEF";
          out += "\\u00";
          out.push_back(digits[c >> 4]);
          out.push_back(digits[c & 15]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    prev = c;
  }
  out.push_back('"');
  return out;
}

std::string TMBJsonAbstractObject::ToIndentedText(int, int) const {
  return ToText();
}

std::string _Double::ToText() const {
  char buf[64];
  // Without a format to_chars writes the shortest text that reads back as the same double, which
  // fits easily in the buffer.
  auto r = std::to_chars(buf, buf + sizeof buf, value_);
  std::string text(buf, r.ptr);
  // A whole number needs its point to read back as a double ("-0" would come back as 0).
  if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
  return text;
}

// Halves round away from zero, 2.5 to 3 and -2.5 to -3. The value is clamped before the cast
// because converting a double outside the target's range is undefined; NaN gives 0.
int32_t _Double::AsInteger() const {
  if (std::isnan(value_)) return 0;
  double r = std::round(value_);
  if (r <= std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  if (r >= std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(r);
}

int64_t _Double::AsInt64() const {
  if (std::isnan(value_)) return 0;
  double r = std::round(value_);
  // The bounds are -2^63 and 2^63 as doubles. The largest int64, 2^63-1, has no double of its own,
  // so the upper test must already catch 2^63.
  if (r <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  if (r >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(r);
}

// The reader and PutBoolean share this static object among the values they make, so releasing a
// JsonPtr must not delete it.
_Boolean* _Boolean::True() {
  static _Boolean instance(true);
  return &instance;
}

_Boolean* _Boolean::False() {
  static _Boolean instance(false);
  return &instance;
}

// Being the one null object, it can be recognised by its address, as IsNull does.
__NULL* __NULL::Instance() {
  static __NULL instance;
  return &instance;
}

// ---- TMBJson -------------------------------------------------------------------------------

std::unique_ptr<TMBJson> TMBJson::CreateFromText(std::string_view text) {
  auto json = std::make_unique<TMBJson>();
  TMBJsonTokener tokener(text);
  tokener.ReadObject(*json);
  return json;
}

// A missing file gives an empty object unless failIfMissing is set. A file that exists but is
// empty raises, as it has no opening brace.
std::unique_ptr<TMBJson> TMBJson::CreateFromFile(const std::string& path, bool failIfMissing) {
  if (GetFileSize(path) < 0) {
    if (failIfMissing) throw Exception("File not found!");
    return std::make_unique<TMBJson>();
  }
  std::string text;
  if (!LoadFileToString(path, text)) throw Exception("Cannot read file " + path + ".");
  std::string_view view(text);
  // The UTF-8 byte order mark would otherwise be taken for the first character, where "{" must
  // stand.
  if (view.substr(0, 3) == "\xEF\xBB\xBF") view.remove_prefix(3);
  return CreateFromText(view);
}

int TMBJson::Find(const std::string& key) const {
  for (size_t i = 0; i < pairs_.size(); ++i)
    if (pairs_[i].first == key) return static_cast<int>(i);
  return -1;
}

// Appends without looking for the key, and the reader uses it, so {"a":1,"a":2} keeps both pairs.
// Find, and with it the getters and Put, sees the first.
void TMBJson::AddPair(std::string key, JsonPtr value) {
  pairs_.emplace_back(std::move(key), std::move(value));
}

// A null value removes the pair; an existing key keeps its place and gets the new value, so the
// order of writing stays stable. To store a JSON null, pass the null object instead.
void TMBJson::Put(const std::string& key, JsonPtr value) {
  if (key.empty()) throw NullPointerException("Null key.");
  int i = Find(key);
  if (!value) {
    if (i >= 0) pairs_.erase(pairs_.begin() + i);
    return;
  }
  if (i >= 0) {
    pairs_[static_cast<size_t>(i)].second = std::move(value);
  } else {
    pairs_.emplace_back(key, std::move(value));
  }
}

void TMBJson::PutString(const std::string& key, std::string value) {
  Put(key, JsonPtr(new _String(std::move(value))));
}
void TMBJson::PutInteger(const std::string& key, int32_t value) {
  Put(key, JsonPtr(new _Integer(value)));
}
void TMBJson::PutInt64(const std::string& key, int64_t value) {
  Put(key, JsonPtr(new _Int64(value)));
}
void TMBJson::PutDouble(const std::string& key, double value) {
  Put(key, JsonPtr(new _Double(value)));
}
void TMBJson::PutBoolean(const std::string& key, bool value) {
  Put(key, JsonPtr(_Boolean::Of(value)));
}

// The object keeps ownership: the pointer is good until the pair is replaced or removed. An absent
// key gives nullptr, an empty one raises.
TMBJsonAbstractObject* TMBJson::Opt(const std::string& key) const {
  if (key.empty()) throw NullPointerException("Null key");
  int i = Find(key);
  return i < 0 ? nullptr : pairs_[static_cast<size_t>(i)].second.get();
}

TMBJsonAbstractObject& TMBJson::GetValue(const std::string& key) const {
  TMBJsonAbstractObject* v = Opt(key);
  if (v == nullptr) throw NoSuchElementException("TMBJson[" + JsonQuote(key) + "] not found.");
  return *v;
}

std::string TMBJson::GetString(const std::string& key) const {
  return GetValue(key).AsText();
}

double TMBJson::GetDouble(const std::string& key) const {
  TMBJsonAbstractObject& v = GetValue(key);
  if (auto* n = dynamic_cast<_Number*>(&v)) return n->AsDouble();
  double d;
  if (!TextToNumber(v.AsText(), d))
    throw NumberFormatException("TMBJson[" + JsonQuote(key) + "] is not a number.");
  return d;
}

int32_t TMBJson::GetInteger(const std::string& key) const {
  TMBJsonAbstractObject& v = GetValue(key);
  if (auto* n = dynamic_cast<_Number*>(&v)) return n->AsInteger();
  // Text goes through a double and is rounded and clamped like one: "2.6" gives 3.
  return _Double(GetDouble(key)).AsInteger();
}

int64_t TMBJson::GetInt64(const std::string& key) const {
  TMBJsonAbstractObject& v = GetValue(key);
  if (auto* n = dynamic_cast<_Number*>(&v)) return n->AsInt64();
  int64_t i;
  // Tried as an integer first because a double holds 53 bits exactly: "9007199254740993" would
  // otherwise end in 2.
  if (ParseInt64(TrimBelow33(v.AsText()), i)) return i;
  return _Double(GetDouble(key)).AsInt64();
}

// True for an absent key as well as for a stored null.
bool TMBJson::IsNull(const std::string& key) const {
  TMBJsonAbstractObject* v = Opt(key);
  return v == nullptr || v == __NULL::Instance();
}

std::string TMBJson::ToText() const {
  std::string out = "{";
  for (size_t i = 0; i < pairs_.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += JsonQuote(pairs_[i].first);
    out.push_back(':');
    out += ValueCompact(pairs_[i].second.get());
  }
  out.push_back('}');
  return out;
}

std::string TMBJson::ToIndentedText(int factor, int indent) const {
  // An empty object writes "{}": an empty text would not read back, in a file or nested.
  if (pairs_.empty()) return "{}";
  // A single pair stays on the line of its brace and passes indent on unchanged. With factor 2 and
  // indent 0, a two-pair object inside it puts its pairs at column 2 and its closing brace at
  // column 0.
  if (pairs_.size() == 1) {
    return "{" + JsonQuote(pairs_[0].first) + ": " +
           ValueIndented(pairs_[0].second.get(), factor, indent) + "}";
  }
  std::string out = "{";
  for (size_t i = 0; i < pairs_.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += "\r\n" + Blanks(indent + factor) + JsonQuote(pairs_[i].first) + ": " +
           ValueIndented(pairs_[i].second.get(), factor, indent + factor);
  }
  out += "\r\n" + Blanks(indent) + "}";
  return out;
}

bool TMBJson::SaveToFile(const std::string& path, int indentFactor) const {
  return SaveStringToFile(ToIndentedText(indentFactor), path);
}

// ---- TMBJsonArray --------------------------------------------------------------------------

std::unique_ptr<TMBJsonArray> TMBJsonArray::CreateFromText(std::string_view text) {
  auto array = std::make_unique<TMBJsonArray>();
  TMBJsonTokener tokener(text);
  tokener.ReadArray(*array);
  return array;
}

// nullptr means either an index out of range or an element left empty; Count tells them apart.
TMBJsonAbstractObject* TMBJsonArray::Get(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return items_[static_cast<size_t>(index)].get();
}

std::string TMBJsonArray::ToText() const {
  std::string out = "[";
  for (size_t i = 0; i < items_.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += ValueCompact(items_[i].get());
  }
  out.push_back(']');
  return out;
}

std::string TMBJsonArray::ToIndentedText(int factor, int indent) const {
  if (items_.empty()) return "[]";
  if (items_.size() == 1) return "[" + ValueIndented(items_[0].get(), factor, indent) + "]";
  std::string out = "[";
  for (size_t i = 0; i < items_.size(); ++i) {
    if (i > 0) out.push_back(',');
    out +=
        "\r\n" + Blanks(indent + factor) + ValueIndented(items_[i].get(), factor, indent + factor);
  }
  out += "\r\n" + Blanks(indent) + "]";
  return out;
}

// ---- reading -------------------------------------------------------------------------------

void TMBJsonTokener::Back() {
  if (index_ > 0) --index_;
}

// Answers 0 at the end, which callers take as the end mark; a zero byte within the text reads the
// same.
unsigned char TMBJsonTokener::Next() {
  // Past the end the cursor still moves, so that Back() returns to where it was.
  unsigned char c = index_ < text_.size() ? static_cast<unsigned char>(text_[index_]) : 0;
  ++index_;
  return c;
}

unsigned char TMBJsonTokener::NextClean() {
  for (;;) {
    unsigned char c = Next();
    if (c == '/') {
      unsigned char d = Next();
      if (d == '/') {
        do c = Next();
        while (c != '\n' && c != '\r' && c != 0);
        if (c == 0) return 0;
      } else if (d == '*') {
        for (;;) {
          c = Next();
          if (c == 0) throw SyntaxError("Unclosed comment.");
          if (c == '*') {
            if (Next() == '/') break;
            Back();
          }
        }
      } else {
        Back();
        return '/';
      }
    } else if (c == '#') {
      do c = Next();
      while (c != '\n' && c != '\r' && c != 0);
      if (c == 0) return 0;
    } else if (c == 0 || c > ' ') {
      return c;
    }
  }
}

// Starts after the opening quote and ends at the same kind of quote, so the other kind may stand
// inside unescaped.
std::string TMBJsonTokener::NextString(unsigned char quote) {
  std::string out;
  for (;;) {
    unsigned char c = Next();
    switch (c) {
      case 0:
        throw SyntaxError("Invalid json syntax.");
      case '\r':
      case '\n':
        break;
      case '\\': {
        c = Next();
        switch (c) {
          case 0:
            throw SyntaxError("Invalid json syntax.");
          case 'f':
            out.push_back('\f');
            break;
          case 'n':
            out.push_back('\n');
            break;
          case 'r':
            out.push_back('\r');
            break;
          case 't':
            out.push_back('\t');
            break;
          case 'u': {
            uint32_t cp = 0;
            for (int k = 0; k < 4; ++k) {
              int d = HexDigit(Next());
              if (d < 0) throw SyntaxError("Invalid json syntax.");
              cp = cp << 4 | static_cast<uint32_t>(d);
            }
            // A surrogate pair is one character; a lone half cannot be written in UTF-8.
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              size_t mark = index_;
              uint32_t low = 0;
              bool paired = Next() == '\\' && Next() == 'u';
              for (int k = 0; paired && k < 4; ++k) {
                int d = HexDigit(Next());
                if (d < 0) paired = false;
                low = low << 4 | static_cast<uint32_t>(d);
              }
              if (paired && low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
              } else {
                // Back to just after the first half, so that what followed it is read as ordinary
                // text and not lost with the failed pair.
                index_ = mark;
                cp = 0xFFFD;
              }
            } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
              cp = 0xFFFD;
            }
            AppendUtf8(out, cp);
            break;
          }
          default:
            // Quotes, backslashes and slashes come out as themselves.
            out.push_back(static_cast<char>(c));
        }
        break;
      }
      default:
        if (c == quote) return out;
        out.push_back(static_cast<char>(c));
    }
  }
}

JsonPtr TMBJsonTokener::NextValue() {
  unsigned char c = NextClean();
  switch (c) {
    case '"':
    case '\'':
      return JsonPtr(new _String(NextString(c)));
    case '{': {
      // ReadObject checks the opening brace itself, so the brace is given back; ReadArray
      // likewise.
      Back();
      auto object = std::make_unique<TMBJson>();
      ReadObject(*object);
      return JsonPtr(object.release());
    }
    case '[': {
      Back();
      auto array = std::make_unique<TMBJsonArray>();
      ReadArray(*array);
      return JsonPtr(array.release());
    }
    default:
      break;
  }
  std::string word;
  while (c >= ' ' && kStopChars.find(static_cast<char>(c)) == std::string_view::npos) {
    word.push_back(static_cast<char>(c));
    c = Next();
  }
  // The character that ended the word belongs to the caller, which expects a separator or a
  // closing bracket next.
  Back();
  std::string_view s = TrimBelow33(word);
  if (s.empty()) throw SyntaxError("Missing value.");
  if (SameTextAscii(s, "true")) return JsonPtr(_Boolean::True());
  if (SameTextAscii(s, "false")) return JsonPtr(_Boolean::False());
  if (SameTextAscii(s, "null")) return JsonPtr(__NULL::Instance());
  char first = s.front();
  // A word that only starts like a number, such as 1.2.3 or "12 apples" unquoted, falls through
  // and becomes a string.
  if ((first >= '0' && first <= '9') || first == '.' || first == '-' || first == '+') {
    if (JsonPtr number = NumberFromWord(s)) return number;
  }
  return JsonPtr(new _String(std::string(s)));
}

std::string TMBJsonTokener::Description() const {
  return " at character " + std::to_string(Position()) + " of " + std::string(text_);
}

ParseException TMBJsonTokener::SyntaxError(const std::string& reason) const {
  std::string where = Description();
  size_t from = Position() - 1;  // the position counted from 1, as a character of the text
  std::string excerpt = from < where.size() ? where.substr(from, 10) : std::string();
  return ParseException(reason + where + " syntax error : " + excerpt + std::to_string(Position()));
}

TMBJsonTokener::Level::Level(TMBJsonTokener& tokener) : t(tokener) {
  if (++t.depth_ > kMaxDepth) {
    // A constructor that throws gets no destructor call, so the count is taken back here. The
    // limit bounds the recursion between NextValue and the two readers, and so the stack.
    --t.depth_;
    throw t.SyntaxError("Nesting deeper than " + std::to_string(kMaxDepth) + " levels.");
  }
}

void TMBJsonTokener::ReadObject(TMBJson& into) {
  Level level(*this);
  if (NextClean() != '{') throw SyntaxError("A TMBJson must begin with \"{\"");
  for (;;) {
    unsigned char c = NextClean();
    if (c == 0) throw SyntaxError("A TMBJson must end with \"}\"");
    if (c == '}') return;
    Back();
    // Keys are read like values, which allows unquoted and single-quoted ones; their text becomes
    // the key.
    JsonPtr key_value = NextValue();
    std::string key = key_value->AsText();
    c = NextClean();
    if (c == '=') {
      if (Next() != '>') Back();
    } else if (c != ':') {
      throw SyntaxError("Expected a \":\" after a key");
    }
    into.AddPair(std::move(key), NextValue());
    c = NextClean();
    if (c == ',' || c == ';') {
      // One separator before the closing brace is accepted, as in {"a":1,}; a second one raises
      // for a missing value.
      if (NextClean() == '}') return;
      Back();
    } else if (c == '}') {
      return;
    } else {
      throw SyntaxError("Expected a \",\" or \"}\"");
    }
  }
}

void TMBJsonTokener::ReadArray(TMBJsonArray& into) {
  Level level(*this);
  if (NextClean() != '[') throw SyntaxError("A TMBJsonArray must start with \"[\"");
  if (NextClean() == ']') return;
  Back();
  for (;;) {
    // A comma where a value should stand marks an empty element, and is given back to serve as the
    // separator below: [1,,2] has three elements, but [1,] has one, since "]" after a separator
    // ends the array.
    if (NextClean() == ',') {
      Back();
      into.Put(nullptr);
    } else {
      Back();
      into.Put(NextValue());
    }
    unsigned char c = NextClean();
    if (c == ',' || c == ';') {
      if (NextClean() == ']') return;
      Back();
    } else if (c == ']') {
      return;
    } else {
      throw SyntaxError("Expected a \",\" or \"]\"");
    }
  }
}

}  // namespace arkivo
