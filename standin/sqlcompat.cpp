#include "standin/sqlcompat.h"

#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include "platform/text.h"

namespace arkivo {
namespace {

// ---------------------------------------------------------------------------------------------
// SQL functions

constexpr int kFunctionFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;

void Fail(sqlite3_context* ctx, const std::string& message) {
  sqlite3_result_error(ctx, message.c_str(), -1);
}

bool AnyNull(int argc, sqlite3_value** argv) {
  for (int i = 0; i < argc; ++i) {
    if (sqlite3_value_type(argv[i]) == SQLITE_NULL) return true;
  }
  return false;
}

std::string_view TextOf(sqlite3_value* v) {
  const unsigned char* p = sqlite3_value_text(v);  // before _bytes: it may convert the value
  int n = sqlite3_value_bytes(v);
  if (p == nullptr) return {};
  return {reinterpret_cast<const char*>(p), static_cast<size_t>(n)};
}

std::string_view BlobOf(sqlite3_value* v) {
  const void* p = sqlite3_value_blob(v);
  int n = sqlite3_value_bytes(v);
  if (p == nullptr) return {};
  return {static_cast<const char*>(p), static_cast<size_t>(n)};
}

bool IsContinuationByte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

int64_t CountChars(std::string_view s) {
  return std::count_if(s.begin(), s.end(), [](char c) { return !IsContinuationByte(c); });
}

// Byte offset of the character with zero-based index `index`, or the size when there is none.
size_t CharOffset(std::string_view s, int64_t index) {
  int64_t seen = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (IsContinuationByte(s[i])) continue;
    if (seen == index) return i;
    ++seen;
  }
  return s.size();
}

// A value quoted for an error message, cut short at a character boundary.
std::string Shown(std::string_view s) {
  constexpr size_t kMax = 40;
  if (s.size() <= kMax) return "'" + std::string(s) + "'";
  size_t cut = kMax;
  while (cut > 0 && IsContinuationByte(s[cut])) --cut;
  return "'" + std::string(s.substr(0, cut)) + "...'";
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// SQL Server ignores blanks around a number in text (tabs and line breaks are not blanks).
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Text to integer as CAST(text AS bigint) does: optional sign and digits only; blank text is 0.
bool ParseInteger(std::string_view s, int64_t* out) {
  s = TrimBlanks(s);
  if (s.empty()) {
    *out = 0;
    return true;
  }
  size_t digits_at = s.front() == '+' || s.front() == '-' ? 1 : 0;
  if (s.size() == digits_at || !std::all_of(s.begin() + digits_at, s.end(), IsDigit)) return false;
  if (s.front() == '+') s.remove_prefix(1);  // from_chars knows only '-'
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && end == s.data() + s.size();
}

// Text to double as CAST(text AS float) does: decimal notation with an optional exponent, no
// hexadecimal, infinities or NaN; blank text is 0.
bool ParseReal(std::string_view s, double* out) {
  s = TrimBlanks(s);
  if (s.empty()) {
    *out = 0;
    return true;
  }
  size_t i = s.front() == '+' || s.front() == '-' ? 1 : 0;
  size_t digits = 0;
  for (; i < s.size() && IsDigit(s[i]); ++i) ++digits;
  if (i < s.size() && s[i] == '.') {
    for (++i; i < s.size() && IsDigit(s[i]); ++i) ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exponent_digits = 0;
    for (; i < s.size() && IsDigit(s[i]); ++i) ++exponent_digits;
    if (exponent_digits == 0) return false;
  }
  if (i != s.size()) return false;
  if (s.front() == '+') s.remove_prefix(1);
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && end == s.data() + s.size();  // out of range: too large
}

// Whole-number arguments (positions, lengths): integers, integral reals and integer text.
// Fractional values are refused rather than truncated.
bool WholeNumberArg(sqlite3_value* v, int64_t* out) {
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
      *out = sqlite3_value_int64(v);
      return true;
    case SQLITE_FLOAT: {
      double d = sqlite3_value_double(v);
      if (d != std::trunc(d) || !(std::fabs(d) < 9.2e18)) return false;
      *out = static_cast<int64_t>(d);
      return true;
    }
    case SQLITE_TEXT:
      return ParseInteger(TextOf(v), out);
    default:
      return false;
  }
}

void LenFunction(sqlite3_context* ctx, int /*argc*/, sqlite3_value** argv) {
  switch (sqlite3_value_type(argv[0])) {
    case SQLITE_NULL:
      return;
    case SQLITE_BLOB:
      sqlite3_result_int64(ctx, sqlite3_value_bytes(argv[0]));
      return;
    default:
      break;
  }
  std::string_view s = TextOf(argv[0]);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  sqlite3_result_int64(ctx, CountChars(s));
}

// DATALENGTH: the bytes a value takes in SQL Server, text counted as UTF-16 (nvarchar, ntext).
void DatalengthFunction(sqlite3_context* ctx, int /*argc*/, sqlite3_value** argv) {
  switch (sqlite3_value_type(argv[0])) {
    case SQLITE_NULL:
      return;
    case SQLITE_BLOB:
      sqlite3_result_int64(ctx, sqlite3_value_bytes(argv[0]));
      return;
    case SQLITE_TEXT:
      sqlite3_result_int64(ctx, sqlite3_value_bytes16(argv[0]));
      return;
    default:
      sqlite3_result_int64(ctx, 8);
  }
}

// HASHBYTES('SHA2_256', value): text is hashed as UTF-16LE, as SQL Server hashes nvarchar.
void HashbytesFunction(sqlite3_context* ctx, int /*argc*/, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL)
    return;
  if (!SameTextAscii(TextOf(argv[0]), "SHA2_256"))
    return sqlite3_result_error(ctx, "HASHBYTES supports the algorithm SHA2_256 only", -1);
  const bool text = sqlite3_value_type(argv[1]) == SQLITE_TEXT;
  const void* data = text ? sqlite3_value_text16le(argv[1]) : sqlite3_value_blob(argv[1]);
  const int size = text ? sqlite3_value_bytes16(argv[1]) : sqlite3_value_bytes(argv[1]);
  if (data == nullptr && size > 0) return sqlite3_result_error_nomem(ctx);
  unsigned char hash[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(hash, static_cast<const unsigned char*>(data),
                     static_cast<unsigned long long>(size));
  sqlite3_result_blob(ctx, hash, sizeof hash, SQLITE_TRANSIENT);
}

bool IsAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A culture tag such as "en-US" or "de-de"; it only matters to the minus sign of some cultures,
// which is written as '-' regardless.
bool IsCultureName(std::string_view s) {
  if (s.empty()) return true;  // the invariant culture
  size_t start = 0;
  for (bool first = true; start <= s.size(); first = false) {
    size_t end = std::min(s.find('-', start), s.size());
    std::string_view piece = s.substr(start, end - start);
    bool ok = first ? piece.size() >= 2 && piece.size() <= 3 &&
                          std::all_of(piece.begin(), piece.end(), IsAsciiLetter)
                    : !piece.empty() && piece.size() <= 8 &&
                          std::all_of(piece.begin(), piece.end(),
                                      [](char c) { return IsAsciiLetter(c) || IsDigit(c); });
    if (!ok) return false;
    start = end + 1;
  }
  return true;
}

// SQL Server formats through .NET custom numeric patterns. Only patterns of digit placeholders are
// supported: every digit from the leftmost '0' on is written, so "0#" pads to two digits and "#"
// writes nothing for zero. Anything the result could silently differ for is refused.
void FormatFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (argc != 2 && argc != 3) {
    return Fail(ctx, "format: expects a value, a pattern and optionally a culture");
  }
  if (AnyNull(argc, argv)) return;
  if (sqlite3_value_type(argv[1]) != SQLITE_TEXT) {
    return Fail(ctx, "format: the pattern must be text");
  }
  std::string_view pattern = TextOf(argv[1]);
  if (pattern.empty() || pattern.find_first_not_of("0#") != std::string_view::npos) {
    return Fail(ctx, "format: unsupported pattern " + Shown(pattern) +
                         " (only patterns of the digits 0 and # are supported)");
  }
  if (argc == 3 &&
      (sqlite3_value_type(argv[2]) != SQLITE_TEXT || !IsCultureName(TextOf(argv[2])))) {
    return Fail(ctx, "format: invalid culture " + Shown(TextOf(argv[2])));
  }

  int64_t value = 0;
  switch (sqlite3_value_type(argv[0])) {
    case SQLITE_INTEGER:
      value = sqlite3_value_int64(argv[0]);
      break;
    case SQLITE_FLOAT: {
      // Above 10^15 .NET prints a double with 15 significant digits, not the exact number.
      double d = sqlite3_value_double(argv[0]);
      if (d != std::trunc(d) || !(std::fabs(d) < 1e15)) {
        return Fail(ctx, "format: only whole numbers below 10^15 are supported, got " +
                             std::string(TextOf(argv[0])));
      }
      value = static_cast<int64_t>(d);
      break;
    }
    default:
      return Fail(ctx, "format: the value must be a number, got " + Shown(TextOf(argv[0])));
  }

  size_t first_zero = pattern.find('0');
  size_t min_digits = first_zero == std::string_view::npos ? 0 : pattern.size() - first_zero;
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::string digits = magnitude == 0 ? "" : std::to_string(magnitude);
  if (digits.size() < min_digits) digits.insert(0, min_digits - digits.size(), '0');
  if (value < 0) digits.insert(0, 1, '-');
  sqlite3_result_text64(ctx, digits.data(), digits.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// SUBSTRING(s, start, length) covers positions start .. start+length-1 of which only those from 1
// on exist, so a start below 1 shortens the result.
void SubstringFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (argc != 3) return Fail(ctx, "substring: expects text, a start and a length");
  if (AnyNull(argc, argv)) return;
  int type = sqlite3_value_type(argv[0]);
  if (type != SQLITE_TEXT && type != SQLITE_BLOB) {
    return Fail(ctx, "substring: the first argument must be text or binary, not a number");
  }
  int64_t start = 0;
  int64_t length = 0;
  if (!WholeNumberArg(argv[1], &start)) {
    return Fail(ctx, "substring: the start must be a whole number");
  }
  if (!WholeNumberArg(argv[2], &length)) {
    return Fail(ctx, "substring: the length must be a whole number");
  }
  if (length < 0) return Fail(ctx, "substring: invalid length " + std::to_string(length));

  int64_t first = std::max<int64_t>(start, 1);
  int64_t end = start > std::numeric_limits<int64_t>::max() - length
                    ? std::numeric_limits<int64_t>::max()
                    : start + length;  // exclusive
  if (type == SQLITE_BLOB) {
    std::string_view b = BlobOf(argv[0]);
    auto clamp = [&](int64_t pos) {
      return static_cast<size_t>(std::min<int64_t>(pos - 1, b.size()));
    };
    size_t from = clamp(first);
    size_t to = end > first ? clamp(end) : from;
    sqlite3_result_blob64(ctx, b.data() + from, to - from, SQLITE_TRANSIENT);
    return;
  }
  std::string_view s = TextOf(argv[0]);
  size_t from = CharOffset(s, first - 1);
  size_t to = end > first ? CharOffset(s, end - 1) : from;
  sqlite3_result_text64(ctx, s.data() + from, to - from, SQLITE_TRANSIENT, SQLITE_UTF8);
}

// The binary + of T-SQL: text + text concatenates, binary + binary joins, and everything else adds
// numbers, converting text the way SQL Server does (to the integer or float type of the other
// operand) and failing where it fails instead of reading a non-number as 0.
void AddFunction(sqlite3_context* ctx, int /*argc*/, sqlite3_value** argv) {
  if (AnyNull(2, argv)) return;
  int ta = sqlite3_value_type(argv[0]);
  int tb = sqlite3_value_type(argv[1]);
  if (ta == SQLITE_TEXT && tb == SQLITE_TEXT) {
    std::string joined(TextOf(argv[0]));
    joined += TextOf(argv[1]);
    sqlite3_result_text64(ctx, joined.data(), joined.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    return;
  }
  if (ta == SQLITE_BLOB || tb == SQLITE_BLOB) {
    if (ta != tb) return Fail(ctx, "tsql_add: cannot add binary data and a non-binary value");
    std::string joined(BlobOf(argv[0]));
    joined += BlobOf(argv[1]);
    sqlite3_result_blob64(ctx, joined.data(), joined.size(), SQLITE_TRANSIENT);
    return;
  }
  if (ta == SQLITE_FLOAT || tb == SQLITE_FLOAT) {
    double x[2];
    for (int i = 0; i < 2; ++i) {
      if (sqlite3_value_type(argv[i]) != SQLITE_TEXT) {
        x[i] = sqlite3_value_double(argv[i]);
      } else if (!ParseReal(TextOf(argv[i]), &x[i])) {
        return Fail(ctx,
                    "tsql_add: cannot convert the text " + Shown(TextOf(argv[i])) + " to a number");
      }
    }
    double sum = x[0] + x[1];
    if (!std::isfinite(sum)) return Fail(ctx, "tsql_add: arithmetic overflow");
    sqlite3_result_double(ctx, sum);
    return;
  }
  int64_t x[2];
  for (int i = 0; i < 2; ++i) {
    if (sqlite3_value_type(argv[i]) != SQLITE_TEXT) {
      x[i] = sqlite3_value_int64(argv[i]);
    } else if (!ParseInteger(TextOf(argv[i]), &x[i])) {
      return Fail(ctx,
                  "tsql_add: cannot convert the text " + Shown(TextOf(argv[i])) + " to an integer");
    }
  }
  int64_t sum = 0;
  if (__builtin_add_overflow(x[0], x[1], &sum)) return Fail(ctx, "tsql_add: arithmetic overflow");
  sqlite3_result_int64(ctx, sum);
}

// RAISERROR at run time: fails the statement with exactly the message, which the rewrite has
// already turned from RAISERROR's format into plain text. Not deterministic, so SQLite never
// evaluates it ahead of the CASE that guards it.
void RaiserrorFunction(sqlite3_context* ctx, int /*argc*/, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    return Fail(ctx, "tsql_raiserror: the message is NULL");
  }
  std::string_view message = TextOf(argv[0]);
  sqlite3_result_error(ctx, message.data(), static_cast<int>(message.size()));
}

// ---------------------------------------------------------------------------------------------
// Tokenizer

enum class Kind { kSpace, kComment, kString, kNString, kQuotedName, kNumber, kWord, kParam, kOp };

struct Token {
  Kind kind;
  std::string_view text;
};

[[noreturn]] void Reject(const std::string& what, size_t offset) {
  throw std::invalid_argument("T-SQL statement: " + what + " at offset " + std::to_string(offset));
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

bool IsIdentStart(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_' || u == '@' || u == '#' ||
         u >= 0x80;
}

bool IsIdentChar(char c) {
  return IsIdentStart(c) || IsDigit(c) || c == '$';
}

bool IsHexDigit(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// End of a quoted run opened at `open`; the closing character doubled stands for itself.
size_t SkipQuoted(std::string_view s, size_t open, char close, const char* what) {
  size_t i = open + 1;
  while (true) {
    i = s.find(close, i);
    if (i == std::string_view::npos) Reject(std::string("unterminated ") + what, open);
    if (i + 1 < s.size() && s[i + 1] == close) {
      i += 2;
      continue;
    }
    return i + 1;
  }
}

size_t SkipNumber(std::string_view s, size_t i) {
  auto at = [&](size_t k) { return k < s.size() ? s[k] : '\0'; };
  if (s[i] == '0' && (at(i + 1) == 'x' || at(i + 1) == 'X')) {
    for (i += 2; IsHexDigit(at(i));) ++i;
    return i;
  }
  while (IsDigit(at(i))) ++i;
  if (at(i) == '.') {
    for (++i; IsDigit(at(i));) ++i;
  }
  if (at(i) == 'e' || at(i) == 'E') {
    // The sign of an exponent belongs to the number: 1e+5 is no addition.
    size_t j = i + 1;
    if (at(j) == '+' || at(j) == '-') ++j;
    if (IsDigit(at(j))) {
      for (i = j; IsDigit(at(i));) ++i;
    }
  }
  return i;
}

size_t OperatorLength(std::string_view s, size_t i) {
  // Compound assignments (+= ...) stay whole so their + is not taken for an addition.
  static constexpr std::string_view kTwoChar[] = {
      "||", "<=", ">=", "<>", "!=", "!<", "!>", "==", "<<",
      ">>", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^="};
  std::string_view two = s.substr(i, 2);
  for (std::string_view op : kTwoChar) {
    if (two == op) return 2;
  }
  return 1;
}

std::vector<Token> Tokenize(std::string_view s) {
  // SQLite reads a statement only up to a NUL, so the rest would silently vanish.
  if (size_t nul = s.find('\0'); nul != std::string_view::npos) Reject("NUL byte", nul);
  std::vector<Token> tokens;
  size_t i = 0;
  auto at = [&](size_t k) { return k < s.size() ? s[k] : '\0'; };
  while (i < s.size()) {
    size_t begin = i;
    char c = s[i];
    Kind kind;
    if (IsSpace(c)) {
      while (IsSpace(at(i))) ++i;
      kind = Kind::kSpace;
    } else if (c == '-' && at(i + 1) == '-') {
      i = std::min(s.find_first_of("\r\n", i), s.size());
      kind = Kind::kComment;
    } else if (c == '/' && at(i + 1) == '*') {
      size_t close = s.find("*/", i + 2);
      if (close == std::string_view::npos) Reject("unterminated comment", i);
      i = close + 2;
      kind = Kind::kComment;
    } else if (c == '\'') {
      i = SkipQuoted(s, i, '\'', "string");
      kind = Kind::kString;
    } else if ((c == 'N' || c == 'n') && at(i + 1) == '\'') {
      i = SkipQuoted(s, i + 1, '\'', "string");
      kind = Kind::kNString;
    } else if (c == '[') {
      i = SkipQuoted(s, i, ']', "bracketed name");
      kind = Kind::kQuotedName;
    } else if (c == '"') {
      i = SkipQuoted(s, i, '"', "quoted name");
      kind = Kind::kQuotedName;
    } else if (IsDigit(c) || (c == '.' && IsDigit(at(i + 1)))) {
      i = SkipNumber(s, i);
      kind = Kind::kNumber;
    } else if (IsIdentStart(c)) {
      while (IsIdentChar(at(i))) ++i;
      kind = Kind::kWord;
    } else if (c == '?') {
      for (++i; IsDigit(at(i));) ++i;
      kind = Kind::kParam;
    } else if ((c == ':' || c == '$') && IsIdentChar(at(i + 1))) {
      for (++i; IsIdentChar(at(i));) ++i;
      kind = Kind::kParam;
    } else {
      i += OperatorLength(s, i);
      kind = Kind::kOp;
    }
    tokens.push_back({kind, s.substr(begin, i - begin)});
  }
  return tokens;
}

// ---------------------------------------------------------------------------------------------
// Rewriter

// Words that never stand for a value, so a sign after them is unary (SELECT -1, THEN +2).
// Function-like words (LEFT, RIGHT, CONVERT, COALESCE, NULL, USER, ...) are not among them.
bool IsClauseKeyword(std::string_view word) {
  static const std::unordered_set<std::string> kKeywords = {
      "ADD",      "ALL",        "ALTER",     "AND",         "ANY",      "AS",        "ASC",
      "BEGIN",    "BETWEEN",    "BREAK",     "BY",          "CHECK",    "COLLATE",   "COLUMN",
      "COMMIT",   "CONSTRAINT", "CONTINUE",  "CREATE",      "CROSS",    "DECLARE",   "DEFAULT",
      "DELETE",   "DESC",       "DISTINCT",  "DROP",        "ELSE",     "END",       "ESCAPE",
      "EXCEPT",   "EXEC",       "EXECUTE",   "EXISTS",      "FETCH",    "FOR",       "FOREIGN",
      "FROM",     "FULL",       "GLOB",      "GOTO",        "GRANT",    "GROUP",     "HAVING",
      "IF",       "IN",         "INDEX",     "INNER",       "INSERT",   "INTERSECT", "INTO",
      "IS",       "ISNULL",     "JOIN",      "KEY",         "LIKE",     "LIMIT",     "MATCH",
      "MERGE",    "NOT",        "NOTNULL",   "OF",          "OFFSET",   "ON",        "OR",
      "ORDER",    "OUTER",      "OVER",      "PERCENT",     "PIVOT",    "PRIMARY",   "PRINT",
      "PROC",     "PROCEDURE",  "RAISERROR", "REFERENCES",  "REGEXP",   "RETURN",    "REVOKE",
      "ROLLBACK", "ROWS",       "SELECT",    "SET",         "SOME",     "TABLE",     "THEN",
      "TO",       "TOP",        "TRAN",      "TRANSACTION", "TRUNCATE", "UNION",     "UNIQUE",
      "UNPIVOT",  "UPDATE",     "USE",       "VALUES",      "VIEW",     "WAITFOR",   "WHEN",
      "WHERE",    "WHILE",      "WITH"};
  if (word.size() > 16) return false;
  return kKeywords.count(ToUpperAscii(word)) != 0;
}

// SQLite limits expressions to 1000 levels anyway; this keeps the recursion off the stack's end.
constexpr int kMaxDepth = 200;

class Rewriter {
 public:
  explicit Rewriter(std::string_view statement) : size_(statement.size()) {
    std::string_view pending;  // blanks and comments before the next token
    for (const Token& t : Tokenize(statement)) {
      if (t.kind == Kind::kSpace || t.kind == Kind::kComment) {
        pending =
            pending.empty()
                ? t.text
                : std::string_view(pending.data(), t.text.data() + t.text.size() - pending.data());
      } else {
        tokens_.push_back(
            {t.kind, t.text, pending, static_cast<size_t>(t.text.data() - statement.data())});
        pending = {};
      }
    }
    trailing_ = pending;
    // "nvarchar(max)" (what T-SQL needs to compare or join an ntext column) is plain text to
    // SQLite, whose type names take numbers only.
    for (size_t k = 0; k + 3 < tokens_.size(); ++k)
      if ((IsWord(k, "nvarchar") || IsWord(k, "varchar") || IsWord(k, "varbinary")) &&
          IsOp(k + 1, "(") && IsWord(k + 2, "max") && IsOp(k + 3, ")"))
        tokens_.erase(tokens_.begin() + static_cast<std::ptrdiff_t>(k + 1),
                      tokens_.begin() + static_cast<std::ptrdiff_t>(k + 4));
  }

  std::string Run() {
    std::string out = Sequence(Stop::kNone, 0);
    out += trailing_;
    return out;
  }

 private:
  struct Sig {
    Kind kind;
    std::string_view text;
    std::string_view lead;  // blanks and comments before the token
    size_t offset;
  };
  enum class Stop { kNone, kParen, kEnd };

  bool IsOp(size_t k, std::string_view op) const {
    return k < tokens_.size() && tokens_[k].kind == Kind::kOp && tokens_[k].text == op;
  }
  bool IsWord(size_t k, std::string_view word) const {
    return k < tokens_.size() && tokens_[k].kind == Kind::kWord &&
           SameTextAscii(tokens_[k].text, word);
  }
  bool IsSign(size_t k) const { return IsOp(k, "+") || IsOp(k, "-") || IsOp(k, "~"); }
  bool IsName(size_t k) const {
    return k < tokens_.size() &&
           (tokens_[k].kind == Kind::kQuotedName ||
            (tokens_[k].kind == Kind::kWord && !IsClauseKeyword(tokens_[k].text)));
  }

  bool StartsOperand(size_t k) const {
    while (IsSign(k)) ++k;
    if (k >= tokens_.size()) return false;
    switch (tokens_[k].kind) {
      case Kind::kString:
      case Kind::kNString:
      case Kind::kQuotedName:
      case Kind::kNumber:
      case Kind::kParam:
        return true;
      case Kind::kWord:
        return !IsClauseKeyword(tokens_[k].text);  // CASE is not among them
      default:
        return IsOp(k, "(");
    }
  }

  // The token as SQLite gets it; only N'...' changes.
  std::string_view Emit(const Sig& t) const {
    return t.kind == Kind::kNString ? t.text.substr(1) : t.text;
  }

  // Appends the token at pos_ with the blanks before it and moves on.
  void Take(std::string& out) {
    out += tokens_[pos_].lead;
    out += Emit(tokens_[pos_]);
    ++pos_;
  }

  // Tokens up to the closing ')' or END of the enclosing construct (not consumed), with every
  // expression in them rewritten. The output includes the blanks before each token.
  std::string Sequence(Stop stop, int depth, size_t opened_at = 0) {
    std::string out;
    while (pos_ < tokens_.size()) {
      if (IsOp(pos_, ")")) {
        if (stop == Stop::kParen) return out;
        if (stop == Stop::kEnd) Reject("CASE without END", opened_at);
        Reject("')' without '('", tokens_[pos_].offset);
      }
      if (stop == Stop::kEnd && IsWord(pos_, "END")) return out;
      if (IsWord(pos_, "IF") && !IsDdlIf(pos_)) {
        if (stop != Stop::kNone) Reject("IF inside an expression", tokens_[pos_].offset);
        out += Guard(depth);
        continue;
      }
      if (IsWord(pos_, "RAISERROR")) {
        Reject("RAISERROR is supported only as IF [NOT] EXISTS (subquery) RAISERROR (...)",
               tokens_[pos_].offset);
      }
      if (StartsOperand(pos_)) {
        out += tokens_[pos_].lead;
        out += Chain(depth);
      } else if (IsSign(pos_)) {
        Reject("operand expected after '" + std::string(tokens_[pos_].text) + "'",
               tokens_[pos_].offset);
      } else {
        Take(out);
      }
    }
    if (stop == Stop::kParen) Reject("'(' without ')'", opened_at);
    if (stop == Stop::kEnd) Reject("CASE without END", opened_at);
    return out;
  }

  // Where the token at k starts, or the end of the statement when there is none.
  size_t OffsetAt(size_t k) const { return k < tokens_.size() ? tokens_[k].offset : size_; }

  // SQLite's own IF [NOT] EXISTS of CREATE and DROP (CREATE TABLE IF NOT EXISTS t, DROP INDEX
  // IF EXISTS i, also with TEMP, UNIQUE or VIRTUAL before the object kind) passes through.
  bool IsDdlIf(size_t k) const {
    return k > 0 && (IsWord(k - 1, "TABLE") || IsWord(k - 1, "INDEX") || IsWord(k - 1, "VIEW") ||
                     IsWord(k - 1, "TRIGGER"));
  }

  // A whole number for RAISERROR's severity or state, within [low, high]; why not otherwise.
  int RaiserrorNumber(const char* what, int low, int high, const char* range_note) {
    if (pos_ >= tokens_.size() || tokens_[pos_].kind != Kind::kNumber ||
        !std::all_of(tokens_[pos_].text.begin(), tokens_[pos_].text.end(), IsDigit)) {
      Reject(std::string("RAISERROR ") + what + " must be a whole number", OffsetAt(pos_));
    }
    const Sig& t = tokens_[pos_++];
    int value = 0;
    auto [end, ec] = std::from_chars(t.text.data(), t.text.data() + t.text.size(), value);
    if (ec != std::errc() || value < low || value > high) {
      Reject(std::string("RAISERROR ") + what + " " + std::string(t.text.substr(0, 20)) +
                 " is not supported (" + range_note + ")",
             t.offset);
    }
    return value;
  }

  // RAISERROR's message: the text of a '...' or N'...' literal read as its format, in which only
  // %% (a percent sign) is supported. SQL Server cuts a message of more than 2047 characters.
  static std::string RaiserrorMessage(const Sig& t) {
    const size_t skip = t.kind == Kind::kNString ? 2 : 1;
    const std::string_view body = t.text.substr(skip, t.text.size() - skip - 1);
    std::string message;
    size_t utf16_units = 0;
    for (size_t i = 0; i < body.size(); ++i) {
      const char c = body[i];
      if (c == '\'') {
        ++i;  // a doubled quote: the tokenizer leaves no single one inside
      } else if (c == '%') {
        if (i + 1 >= body.size() || body[i + 1] != '%') {
          // The directive's letter when there is one (not half of a character).
          const size_t shown =
              i + 1 < body.size() && static_cast<unsigned char>(body[i + 1]) < 0x80 ? 2 : 1;
          Reject("RAISERROR message: only %% is supported, not '" +
                     std::string(body.substr(i, shown)) + "'",
                 t.offset + skip + i);
        }
        ++i;
      }
      message += c;
      if (!IsContinuationByte(c)) utf16_units += static_cast<unsigned char>(c) >= 0xF0 ? 2 : 1;
    }
    if (utf16_units > 2047) {
      Reject("RAISERROR message: longer than 2047 characters (SQL Server would cut it)", t.offset);
    }
    return message;
  }

  // IF [NOT] EXISTS ( subquery ) RAISERROR ( message , severity , state ) starting at pos_, a
  // statement of its own, becomes
  //   SELECT CASE WHEN [NOT] EXISTS ( subquery ) THEN tsql_raiserror('message') END
  // with the subquery rewritten like any other text. Blanks and comments between the guard's own
  // tokens are not kept.
  std::string Guard(int depth) {
    const Sig& start = tokens_[pos_];
    if (pos_ > 0 && !IsOp(pos_ - 1, ";")) {
      Reject("IF must begin a statement (end the one before it with ';')", start.offset);
    }
    std::string out(start.lead);
    out += "SELECT CASE WHEN ";
    ++pos_;
    if (IsWord(pos_, "NOT")) {
      out += "NOT ";
      ++pos_;
    }
    if (!IsWord(pos_, "EXISTS") || !IsOp(pos_ + 1, "(")) {
      Reject("IF is supported only as IF [NOT] EXISTS (subquery) RAISERROR (...)", start.offset);
    }
    ++pos_;
    if (!IsWord(pos_ + 1, "SELECT") && !IsWord(pos_ + 1, "WITH") && !IsOp(pos_ + 1, "(")) {
      Reject("EXISTS expects a subquery", OffsetAt(pos_ + 1));
    }
    out += "EXISTS ";
    out += Group(depth);

    if (!IsWord(pos_, "RAISERROR")) {
      Reject("RAISERROR expected after IF [NOT] EXISTS (...)", OffsetAt(pos_));
    }
    if (!IsOp(pos_ + 1, "(")) Reject("'(' expected after RAISERROR", OffsetAt(pos_ + 1));
    pos_ += 2;
    if (pos_ >= tokens_.size() ||
        (tokens_[pos_].kind != Kind::kString && tokens_[pos_].kind != Kind::kNString)) {
      Reject("RAISERROR expects its message as a quoted literal (no message number or variable)",
             OffsetAt(pos_));
    }
    const std::string message = RaiserrorMessage(tokens_[pos_++]);
    if (!IsOp(pos_, ",")) {
      Reject("RAISERROR expects a message, a severity and a state", OffsetAt(pos_));
    }
    ++pos_;
    RaiserrorNumber("severity", 11, 18,
                    "11 to 18 fail the statement; below 11 SQL Server only informs, above 18 it "
                    "needs WITH LOG");
    if (!IsOp(pos_, ",")) {
      Reject("RAISERROR expects a message, a severity and a state", OffsetAt(pos_));
    }
    ++pos_;
    RaiserrorNumber("state", 0, 255, "0 to 255");
    if (IsOp(pos_, ",")) {
      Reject("RAISERROR arguments for the message are not supported", OffsetAt(pos_));
    }
    if (!IsOp(pos_, ")")) Reject("')' expected after RAISERROR's state", OffsetAt(pos_));
    ++pos_;
    if (pos_ < tokens_.size() && !IsOp(pos_, ";")) {
      if (IsWord(pos_, "ELSE")) Reject("IF ... ELSE is not supported", OffsetAt(pos_));
      if (IsWord(pos_, "WITH")) {
        Reject("RAISERROR options (WITH ...) are not supported", OffsetAt(pos_));
      }
      Reject("';' expected after RAISERROR (...): the guard is a statement of its own",
             OffsetAt(pos_));
    }

    out += " THEN tsql_raiserror('";
    for (char c : message) {
      out += c;
      if (c == '\'') out += c;
    }
    out += "') END";
    return out;
  }

  // Blanks around a rewritten + give way to the separator; comments must survive, and a line
  // comment keeps the line break that ends it.
  static std::string_view KeepComments(std::string_view lead, std::string_view otherwise) {
    return std::all_of(lead.begin(), lead.end(), IsSpace) ? otherwise : lead;
  }

  bool IsAddLevelOp(size_t k) const {
    return IsOp(k, "+") || IsOp(k, "-") || IsOp(k, "&") || IsOp(k, "^") || IsOp(k, "|");
  }

  // term (op term)* with + - & ^ | on one level, left to right, as in T-SQL. Every wrapping
  // encloses all that came before, so its opener is a prefix; collecting the openers apart keeps
  // long chains linear.
  std::string Chain(int depth) {
    std::vector<std::string_view> openers;
    std::string acc = Term(depth);
    bool ends_in_bitwise = false;
    while (IsAddLevelOp(pos_) && StartsOperand(pos_ + 1)) {
      const Sig& op = tokens_[pos_++];
      std::string_view rhs_lead = tokens_[pos_].lead;
      std::string rhs = Term(depth);
      if (op.text == "+") {
        openers.push_back("tsql_add(");
        acc += KeepComments(op.lead, "");
        acc += ",";
        acc += KeepComments(rhs_lead, " ");
        acc += rhs;
        acc += ")";
        ends_in_bitwise = false;
        continue;
      }
      // SQLite binds - tighter than & and |, T-SQL does not: (a & b) - c.
      if (op.text == "-" && ends_in_bitwise) {
        openers.push_back("(");
        acc += ")";
      }
      acc += op.lead;
      acc += op.text;
      acc += rhs_lead;
      acc += rhs;
      ends_in_bitwise = op.text != "-";
    }
    if (openers.empty()) return acc;
    std::string out;
    for (auto it = openers.rbegin(); it != openers.rend(); ++it) out += *it;
    return out + acc;
  }

  std::string Term(int depth) {
    std::string acc = Operand(depth);
    while ((IsOp(pos_, "*") || IsOp(pos_, "/") || IsOp(pos_, "%")) && StartsOperand(pos_ + 1)) {
      Take(acc);
      acc += tokens_[pos_].lead;
      acc += Operand(depth);
    }
    return acc;
  }

  // A body's fingerprint, DATALENGTH(ItemContent) or HASHBYTES('SHA2_256', ItemContent) (the
  // column maybe cast to nvarchar(max)), comes from the table the database keeps beside Documents,
  // so that the fingerprints of a whole site are read without reading a body. Answers the column
  // there (Bytes or Hash) and moves past the call, or answers empty and moves nowhere.
  std::string_view BodyPrintAt(size_t k) {
    const auto body = [&](size_t& at) {
      if (IsWord(at, "ItemContent")) return ++at, true;
      if (IsWord(at, "CAST") && IsOp(at + 1, "(") && IsWord(at + 2, "ItemContent") &&
          IsWord(at + 3, "AS") && IsWord(at + 4, "nvarchar") && IsOp(at + 5, ")"))
        return at += 6, true;
      return false;
    };
    size_t at = k + 2;
    std::string_view column;
    if (IsWord(k, "DATALENGTH") && IsOp(k + 1, "(") && body(at) && IsOp(at, ")")) {
      column = "Bytes";
    } else if (IsWord(k, "HASHBYTES") && IsOp(k + 1, "(") && k + 2 < tokens_.size() &&
               (tokens_[k + 2].kind == Kind::kString || tokens_[k + 2].kind == Kind::kNString) &&
               SameTextAscii(Emit(tokens_[k + 2]), "'SHA2_256'") && IsOp(k + 3, ",") &&
               (at = k + 4, body(at)) && IsOp(at, ")")) {
      column = "Hash";
    } else {
      return {};
    }
    pos_ = at + 1;
    return column;
  }

  // "(" sequence ")" starting at pos_, without the blanks before "(".
  std::string Group(int depth) {
    size_t opened_at = tokens_[pos_].offset;
    std::string out(tokens_[pos_++].text);
    out += Sequence(Stop::kParen, depth + 1, opened_at);
    Take(out);
    return out;
  }

  // Unary signs, then a literal, parameter, group, CASE ... END or name (dotted, maybe called),
  // then COLLATE or OVER (...). Starts at pos_, without the blanks before it.
  std::string Operand(int depth) {
    if (depth > kMaxDepth) Reject("expression nested too deeply", tokens_[pos_].offset);
    std::string out;
    while (IsSign(pos_)) {
      out += tokens_[pos_++].text;
      out += tokens_[pos_].lead;
    }
    if (IsOp(pos_, "(")) {
      out += Group(depth);
    } else if (IsWord(pos_, "CASE")) {
      size_t opened_at = tokens_[pos_].offset;
      out += tokens_[pos_++].text;
      out += Sequence(Stop::kEnd, depth + 1, opened_at);
      Take(out);
    } else if (const std::string_view print = BodyPrintAt(pos_); !print.empty()) {
      out += "(SELECT ";
      out += print;
      out += " FROM tsql_body_prints WHERE Row = Documents.rowid)";
    } else if (IsName(pos_)) {
      out += tokens_[pos_++].text;
      while (IsOp(pos_, ".") && (IsName(pos_ + 1) || IsOp(pos_ + 1, "*"))) {
        Take(out);
        Take(out);
      }
      if (IsOp(pos_, "(")) {
        out += tokens_[pos_].lead;
        out += Group(depth);
      }
    } else {
      out += Emit(tokens_[pos_++]);
    }
    while (true) {
      if (IsWord(pos_, "COLLATE") && IsName(pos_ + 1)) {
        Take(out);
        Take(out);
      } else if (IsWord(pos_, "OVER") && IsOp(pos_ + 1, "(")) {
        Take(out);
        out += tokens_[pos_].lead;
        out += Group(depth);
      } else {
        return out;
      }
    }
  }

  std::vector<Sig> tokens_;
  std::string_view trailing_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace

int RegisterTsqlFunctions(sqlite3* db) {
  struct Definition {
    const char* name;
    int args;  // -1: every count comes here, so none falls through to SQLite's own function
    void (*function)(sqlite3_context*, int, sqlite3_value**);
    int flags;
  };
  static constexpr Definition kDefinitions[] = {
      {"len", 1, LenFunction, kFunctionFlags},
      {"format", -1, FormatFunction, kFunctionFlags},
      {"substring", -1, SubstringFunction, kFunctionFlags},
      {"datalength", 1, DatalengthFunction, kFunctionFlags},
      {"hashbytes", 2, HashbytesFunction, kFunctionFlags},
      {"tsql_add", 2, AddFunction, kFunctionFlags},
      {"tsql_raiserror", 1, RaiserrorFunction, SQLITE_UTF8}};
  for (const Definition& d : kDefinitions) {
    int rc = sqlite3_create_function_v2(db, d.name, d.args, d.flags, nullptr, d.function, nullptr,
                                        nullptr, nullptr);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

std::string RewriteTsql(std::string_view statement) {
  return Rewriter(statement).Run();
}

std::vector<std::string> SplitBatch(std::string_view batch) {
  std::vector<std::string> statements;
  size_t start = 0;
  bool has_content = false;
  auto finish = [&](size_t end, size_t next) {
    if (has_content) statements.emplace_back(batch.substr(start, end - start));
    start = next;
    has_content = false;
  };
  for (const Token& t : Tokenize(batch)) {
    if (t.kind != Kind::kSpace) {
      if (t.kind != Kind::kComment) has_content = true;
      continue;
    }
    size_t offset = static_cast<size_t>(t.text.data() - batch.data());
    for (size_t k = 0; k < t.text.size(); ++k) {
      if (t.text[k] == '\r' || t.text[k] == '\n') finish(offset + k, offset + k + 1);
    }
  }
  finish(batch.size(), batch.size());
  return statements;
}

}  // namespace arkivo
