// The dataset framework the memory dataset and the record sets plug into: field definitions,
// field objects with typed access and null state, the browse/edit/insert states with
// append/edit/post/cancel/delete, navigation, bookmarks, blob streams, filtering and the
// before/after events. A concrete dataset supplies the record-buffer interface (the protected
// Internal* and GetRecord members); everything users call is here.
//
// One active record buffer is kept (no window of visible rows). Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/datetime.h"
#include "platform/exception.h"
#include "platform/memstream.h"

namespace arkivo {

// Field types; the ordinals are what files and the wire store.
enum TFieldType : uint8_t {
  ftUnknown = 0,
  ftString = 1,
  ftSmallint = 2,
  ftInteger = 3,
  ftWord = 4,
  ftBoolean = 5,
  ftFloat = 6,
  ftCurrency = 7,
  ftBCD = 8,
  ftDate = 9,
  ftTime = 10,
  ftDateTime = 11,
  ftBytes = 12,
  ftVarBytes = 13,
  ftAutoInc = 14,
  ftBlob = 15,
  ftMemo = 16,
  ftGraphic = 17,
  ftFmtMemo = 18,
  ftParadoxOle = 19,
  ftDBaseOle = 20,
  ftTypedBinary = 21,
  ftCursor = 22,
  ftFixedChar = 23,
  ftWideString = 24,
  ftLargeint = 25,
  ftADT = 26,
  ftArray = 27,
  ftReference = 28,
  ftDataSet = 29,
  ftOraBlob = 30,
  ftOraClob = 31,
  ftVariant = 32,
  ftInterface = 33,
  ftIDispatch = 34,
  ftGuid = 35,
  ftTimeStamp = 36,
  ftFMTBcd = 37,
  ftFixedWideChar = 38,
  ftWideMemo = 39,
};

// Blob-like types: values of any length kept outside the record.
bool IsBlobType(TFieldType type);
// Text types read and written as 8-bit (UTF-8) strings.
bool IsTextType(TFieldType type);
bool IsWideTextType(TFieldType type);

// A field value: null, boolean, integer, float (also date-times) or text.
using Variant = std::variant<std::monostate, bool, int64_t, double, std::string>;
inline bool VarIsNull(const Variant& v) {
  return std::holds_alternative<std::monostate>(v);
}
// Variant equality as lookups need it: numbers compare by value across kinds, a numeric text
// equals its number, null equals only null.
bool VarEquals(const Variant& a, const Variant& b);

class EDatabaseError : public Exception {
 public:
  explicit EDatabaseError(const std::string& message) : Exception("EDatabaseError", message) {}
};

enum class TDataSetState {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsCalcFields,
  dsFilter,
  dsNewValue
};
enum class TGetMode { gmCurrent, gmNext, gmPrior };
enum class TGetResult { grOK, grBOF, grEOF, grError };
enum class TBlobStreamMode { bmRead, bmWrite, bmReadWrite };
enum class TDataAction { daFail, daAbort, daRetry };
enum TLocateOption : unsigned { loCaseInsensitive = 1, loPartialKey = 2 };
using TLocateOptions = unsigned;
using TBookmark = std::optional<int32_t>;

struct TFieldDef {
  std::string Name;
  TFieldType DataType = ftUnknown;
  int Size = 0;
  bool Required = false;
  int FieldNo = 0;
};

class TFieldDefs {
 public:
  TFieldDef& Add(std::string name, TFieldType type, int size = 0, bool required = false);
  void Clear() { items_.clear(); }
  int Count() const { return static_cast<int>(items_.size()); }
  TFieldDef& operator[](int i) { return items_[static_cast<size_t>(i)]; }
  const TFieldDef& operator[](int i) const { return items_[static_cast<size_t>(i)]; }
  int IndexOf(std::string_view name) const;  // case-insensitive, -1 when absent

 private:
  std::vector<TFieldDef> items_;
};

// A stream over one blob value.
class TBlobStream {
 public:
  virtual ~TBlobStream() = default;
  virtual size_t Read(void* buffer, size_t count) = 0;
  virtual size_t Write(const void* buffer, size_t count) = 0;
  virtual int64_t Seek(int64_t offset, SeekOrigin origin) = 0;
  virtual int64_t Size() const = 0;
  virtual void Truncate() = 0;
  std::string ReadAll();
};

class TDataSet;

class TField {
 public:
  TField(TDataSet& dataSet, const TFieldDef& def, int index);

  TDataSet& DataSet() const { return *dataset_; }
  const std::string& FieldName() const { return name_; }
  TFieldType DataType() const { return type_; }
  int Size() const { return size_; }
  int FieldNo() const { return field_no_; }
  int Index() const { return index_; }
  bool IsBlob() const { return IsBlobType(type_); }

  bool ReadOnly = false;
  bool Required = false;
  std::function<void(TField&)> OnValidate;
  std::function<void(TField&)> OnChange;

  bool IsNull() const;
  std::string AsString() const;
  int32_t AsInteger() const;
  int64_t AsLargeInt() const;
  double AsFloat() const;
  TDateTime AsDateTime() const { return AsFloat(); }
  bool AsBoolean() const;
  std::u16string AsWideString() const;
  // Raw content: a blob's bytes, a byte field's bytes, or the text of a text field.
  std::string AsBytes() const;
  Variant Value() const;

  void SetAsString(std::string_view value);
  void SetAsInteger(int32_t value) { SetAsLargeInt(value); }
  void SetAsLargeInt(int64_t value);
  void SetAsFloat(double value);
  void SetAsDateTime(TDateTime value) { SetAsFloat(value); }
  void SetAsBoolean(bool value);
  void SetAsWideString(std::u16string_view value);
  void SetAsBytes(std::string_view value);
  void SetValue(const Variant& value);
  void Clear();

 private:
  void CheckWritable() const;
  void SetNative(const void* data);  // nullptr clears
  TDataSet* dataset_;
  std::string name_;
  TFieldType type_;
  int size_;
  int field_no_;
  int index_;
};

class TDataSet {
 public:
  explicit TDataSet(std::string name = "");
  TDataSet(const TDataSet&) = delete;
  TDataSet& operator=(const TDataSet&) = delete;
  virtual ~TDataSet();

  const std::string& Name() const { return name_; }
  TFieldDefs& FieldDefs() { return field_defs_; }
  const TFieldDefs& FieldDefs() const { return field_defs_; }
  int FieldCount() const { return static_cast<int>(fields_.size()); }
  TField& Fields(int index) { return *fields_[static_cast<size_t>(index)]; }
  const TField& Fields(int index) const { return *fields_[static_cast<size_t>(index)]; }
  TField* FindField(std::string_view name) const;
  TField& FieldByName(std::string_view name) const;

  bool Active() const { return state_ != TDataSetState::dsInactive; }
  void SetActive(bool active);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  TDataSetState State() const { return state_; }

  bool Eof() const { return eof_; }
  bool Bof() const { return bof_; }
  bool IsEmpty() const { return empty_; }
  void First();
  void Last();
  void Next();
  void Prior();

  void Append();
  void Insert();
  void Edit();
  void Post();
  void Cancel();
  void Delete();

  virtual int RecordCount() const = 0;
  virtual int RecNo() const { return -1; }
  virtual void SetRecNo(int) {}
  TBookmark GetBookmark() const;
  void GotoBookmark(const TBookmark& bookmark);
  virtual bool BookmarkValid(const TBookmark& bookmark) const = 0;
  virtual int CompareBookmarks(const TBookmark& a, const TBookmark& b) const;

  bool Filtered() const { return filtered_; }
  void SetFiltered(bool filtered);

  // KeyFields names one field or several separated by ";". With one field keyValue is its
  // value; with several, keyValues holds exactly one value per field.
  virtual bool Locate(std::string_view keyFields, const std::vector<Variant>& keyValues,
                      TLocateOptions options) = 0;
  bool Locate(std::string_view keyField, const Variant& keyValue, TLocateOptions options) {
    return Locate(keyField, std::vector<Variant>{keyValue}, options);
  }
  // The result fields' values of the first matching row, or an empty list when none matches.
  virtual std::vector<Variant> Lookup(std::string_view keyFields,
                                      const std::vector<Variant>& keyValues,
                                      std::string_view resultFields) = 0;

  virtual std::unique_ptr<TBlobStream> CreateBlobStream(TField& field, TBlobStreamMode mode) = 0;

  using Event = std::function<void(TDataSet&)>;
  Event BeforeOpen, AfterOpen, BeforeClose, AfterClose, BeforeInsert, AfterInsert, BeforeEdit,
      AfterEdit, BeforePost, AfterPost, BeforeCancel, AfterCancel, BeforeDelete, AfterDelete,
      BeforeScroll, AfterScroll, OnNewRecord;
  using ErrorEvent = std::function<void(TDataSet&, const std::exception&, TDataAction&)>;
  ErrorEvent OnDeleteError, OnEditError, OnPostError;
  std::function<void(TDataSet&, bool& accept)> OnFilterRecord;

  // Field storage, used by TField. The native form: text NUL-terminated, integers and floats
  // in their machine form, wide text UTF-16 NUL-terminated, byte arrays as stored.
  virtual size_t FieldDataSize(const TField& field) const = 0;
  virtual bool GetFieldData(const TField& field, void* buffer) const = 0;  // false when null
  virtual void SetFieldData(TField& field, const void* buffer) = 0;        // nullptr: null
  // The field's bytes in the active buffer without copying (text up to its end); false when
  // null. Blob fields are read through CreateBlobStream instead.
  virtual bool GetFieldView(const TField& field, std::string_view& bytes) const = 0;
  // Stores text into a text field (already cut to fit). The default builds the native buffer.
  virtual void SetFieldText(TField& field, std::string_view text);

 protected:
  // The record-buffer interface of a concrete dataset.
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual size_t RecordBufferSize() const = 0;
  virtual TGetResult GetRecord(uint8_t* buffer, TGetMode mode) = 0;
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalInitRecord(uint8_t* buffer) = 0;
  virtual void InternalPost() = 0;  // edit: over the current row; insert: a new row
  virtual void InternalDelete() = 0;
  virtual void InternalGotoBookmark(int32_t bookmark) = 0;
  virtual TBookmark BookmarkOfActive() const = 0;
  virtual void InternalCancel() {}
  virtual void InternalEdit() {}  // the row is about to change (its old values are active)

  void CreateFields();
  void DestroyFields();
  void CheckActive() const;
  void CheckBrowseMode();
  // Runs OnFilterRecord on a row image; true when the row is accepted.
  bool FilterAccepts(const uint8_t* record);
  // Re-reads the current row after the data changed under the cursor.
  void Resync();
  // The record the fields read and write: the active buffer, or the row being filtered.
  uint8_t* CurrentRecord();
  const uint8_t* CurrentRecord() const;
  void SetTempRecord(const uint8_t* record) { temp_record_ = record; }
  friend class TField;
  void NotifyFieldChange(TField& field);

 private:
  void RunWithErrorEvent(const ErrorEvent& handler, const std::function<void()>& action);
  void ReadActive(TGetMode mode);

  std::string name_;
  TFieldDefs field_defs_;
  std::vector<std::unique_ptr<TField>> fields_;
  bool default_fields_ = false;
  TDataSetState state_ = TDataSetState::dsInactive;
  std::vector<uint8_t> active_;
  std::vector<uint8_t> saved_;  // the row as it was before Edit, for Cancel
  const uint8_t* temp_record_ = nullptr;
  TBookmark insert_from_;
  bool eof_ = true, bof_ = true, empty_ = true;
  bool filtered_ = false;
};

// UTF-8 <-> UTF-16 for the wide text types. Invalid input becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace arkivo
