// A small JSON document model with a lenient reader (comments, unquoted words, "=" and "=>"
// separators, ";" between entries) and two writers: compact, and indented with CR LF breaks.
// Text is UTF-8 held in 8-bit strings. Objects keep pairs in insertion order; keys compare
// exactly. Not thread-safe; the shared null/true/false instances are immutable.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/exception.h"

namespace arkivo {

class ParseException : public Exception {
 public:
  explicit ParseException(const std::string& m) : Exception("ParseException", m) {}
};
class NoSuchElementException : public Exception {
 public:
  explicit NoSuchElementException(const std::string& m) : Exception("NoSuchElementException", m) {}
};
class NumberFormatException : public Exception {
 public:
  explicit NumberFormatException(const std::string& m) : Exception("NumberFormatException", m) {}
};
class NullPointerException : public Exception {
 public:
  explicit NullPointerException(const std::string& m) : Exception("NullPointerException", m) {}
};
class NotImplmentedFeature : public Exception {
 public:
  explicit NotImplmentedFeature(const std::string& m) : Exception("NotImplmentedFeature", m) {}
};

class TMBJsonAbstractObject {
 public:
  virtual ~TMBJsonAbstractObject() = default;
  // Compact text.
  virtual std::string ToText() const = 0;
  // Indented text at the given indent, each level factor blanks deeper.
  virtual std::string ToIndentedText(int factor, int indent = 0) const;
  // The value as plain text: strings without quotes, everything else as ToText.
  virtual std::string AsText() const { return ToText(); }
  // The null, true and false instances are shared and never freed.
  virtual bool IsShared() const { return false; }
};

struct JsonDeleter {
  void operator()(TMBJsonAbstractObject* o) const {
    if (o != nullptr && !o->IsShared()) delete o;
  }
};
using JsonPtr = std::unique_ptr<TMBJsonAbstractObject, JsonDeleter>;

// JSON quoting of an 8-bit string, quotes included.
std::string JsonQuote(std::string_view text);

class _Number : public TMBJsonAbstractObject {
 public:
  virtual int32_t AsInteger() const = 0;
  virtual int64_t AsInt64() const = 0;
  virtual double AsDouble() const = 0;
};

class _Integer final : public _Number {
 public:
  explicit _Integer(int32_t v) : value_(v) {}
  std::string ToText() const override { return std::to_string(value_); }
  int32_t AsInteger() const override { return value_; }
  int64_t AsInt64() const override { return value_; }
  double AsDouble() const override { return value_; }

 private:
  int32_t value_;
};

class _Int64 final : public _Number {
 public:
  explicit _Int64(int64_t v) : value_(v) {}
  std::string ToText() const override { return std::to_string(value_); }
  int32_t AsInteger() const override { return static_cast<int32_t>(value_); }
  int64_t AsInt64() const override { return value_; }
  double AsDouble() const override { return static_cast<double>(value_); }

 private:
  int64_t value_;
};

class _Double final : public _Number {
 public:
  explicit _Double(double v) : value_(v) {}
  std::string ToText() const override;  // shortest text that reads back to the same value
  int32_t AsInteger() const override;   // rounded, clamped to the 32-bit range
  int64_t AsInt64() const override;
  double AsDouble() const override { return value_; }

 private:
  double value_;
};

class _String final : public TMBJsonAbstractObject {
 public:
  explicit _String(std::string v) : value_(std::move(v)) {}
  std::string ToText() const override { return JsonQuote(value_); }
  std::string AsText() const override { return value_; }
  const std::string& Value() const { return value_; }

 private:
  std::string value_;
};

class _Boolean final : public TMBJsonAbstractObject {
 public:
  static _Boolean* True();
  static _Boolean* False();
  static _Boolean* Of(bool v) { return v ? True() : False(); }
  std::string ToText() const override { return value_ ? "true" : "false"; }
  bool IsShared() const override { return true; }
  bool Value() const { return value_; }

 private:
  explicit _Boolean(bool v) : value_(v) {}
  bool value_;
};

class __NULL final : public TMBJsonAbstractObject {
 public:
  static __NULL* Instance();
  std::string ToText() const override { return "null"; }
  bool IsShared() const override { return true; }

 private:
  __NULL() = default;
};

class TMBJson final : public TMBJsonAbstractObject {
 public:
  TMBJson() = default;
  TMBJson(const TMBJson&) = delete;
  TMBJson& operator=(const TMBJson&) = delete;

  static std::unique_ptr<TMBJson> Create() { return std::make_unique<TMBJson>(); }
  // Parses one object; raises ParseException (or NotImplmentedFeature for octal numbers).
  static std::unique_ptr<TMBJson> CreateFromText(std::string_view text);
  // Parses the file's text. A missing file raises "File not found!" when failIfMissing is set,
  // else gives an empty object. A leading UTF-8 byte-order mark is skipped.
  static std::unique_ptr<TMBJson> CreateFromFile(const std::string& path, bool failIfMissing);

  // Absent key: appends. Present key: replaces the value in place. No value: removes the pair.
  // An empty key raises NullPointerException "Null key.".
  void Put(const std::string& key, JsonPtr value);
  void PutString(const std::string& key, std::string value);
  void PutInteger(const std::string& key, int32_t value);
  void PutInt64(const std::string& key, int64_t value);
  void PutDouble(const std::string& key, double value);
  void PutBoolean(const std::string& key, bool value);

  // The value or nullptr; an empty key raises NullPointerException "Null key".
  TMBJsonAbstractObject* Opt(const std::string& key) const;
  // The value; an absent key raises NoSuchElementException.
  TMBJsonAbstractObject& GetValue(const std::string& key) const;
  std::string GetString(const std::string& key) const;
  // A number's value, or a text converted and rounded; else NumberFormatException.
  int32_t GetInteger(const std::string& key) const;
  int64_t GetInt64(const std::string& key) const;
  double GetDouble(const std::string& key) const;
  bool IsNull(const std::string& key) const;
  bool Has(const std::string& key) const { return Find(key) >= 0; }

  int Count() const { return static_cast<int>(pairs_.size()); }
  const std::string& KeyAt(int index) const { return pairs_[static_cast<size_t>(index)].first; }
  TMBJsonAbstractObject* ValueAt(int index) const {
    return pairs_[static_cast<size_t>(index)].second.get();
  }

  std::string ToText() const override;
  std::string ToIndentedText(int factor, int indent = 0) const override;
  bool SaveToFile(const std::string& path, int indentFactor) const;

  // Used by the reader: appends even when the key is already present.
  void AddPair(std::string key, JsonPtr value);

 private:
  int Find(const std::string& key) const;
  std::vector<std::pair<std::string, JsonPtr>> pairs_;
};

class TMBJsonArray final : public TMBJsonAbstractObject {
 public:
  TMBJsonArray() = default;
  TMBJsonArray(const TMBJsonArray&) = delete;
  TMBJsonArray& operator=(const TMBJsonArray&) = delete;

  static std::unique_ptr<TMBJsonArray> Create() { return std::make_unique<TMBJsonArray>(); }
  static std::unique_ptr<TMBJsonArray> CreateFromText(std::string_view text);

  int Count() const { return static_cast<int>(items_.size()); }
  // The element, or nullptr for an empty element or an index out of range.
  TMBJsonAbstractObject* Get(int index) const;
  void Put(JsonPtr value) { items_.push_back(std::move(value)); }

  std::string ToText() const override;
  std::string ToIndentedText(int factor, int indent = 0) const override;

 private:
  std::vector<JsonPtr> items_;
};

// The reader's cursor over the input text.
class TMBJsonTokener {
 public:
  explicit TMBJsonTokener(std::string_view text) : text_(text) {}

  // Where the cursor stands, counted from 1.
  size_t Position() const { return index_ + 1; }
  void Back();
  // The next character, or 0 at the end of the text.
  unsigned char Next();
  // The next character that is no blank and not inside a comment.
  unsigned char NextClean();
  JsonPtr NextValue();
  std::string NextString(unsigned char quote);
  // " at character <position> of <text>"
  std::string Description() const;
  ParseException SyntaxError(const std::string& reason) const;

  // Objects and arrays nest at most kMaxDepth levels; deeper text raises ParseException
  // instead of exhausting the stack.
  static constexpr int kMaxDepth = 512;
  void ReadObject(TMBJson& into);
  void ReadArray(TMBJsonArray& into);

 private:
  // Counts one level of nesting for as long as it lives.
  struct Level {
    explicit Level(TMBJsonTokener& t);
    ~Level() { --t.depth_; }
    TMBJsonTokener& t;
  };
  std::string_view text_;
  size_t index_ = 0;
  int depth_ = 0;
};

}  // namespace arkivo
