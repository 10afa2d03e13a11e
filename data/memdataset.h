// TMBMemDataset: an in-memory table. Rows are fixed-size record images:
//   presence bitmap ((N + 7) / 8 bytes) | each field's buffer | row index (i32), bookmark flag
//   (i32)
// held packed (RowStore), so that a row costs what its values take, not what its fields declare.
// Blob values live outside the rows in blocks the dataset owns; a record holds a reference (block
// number and length), and a block, once a row refers to it, is never written again (a blob
// stream that writes starts a new block), so Cancel and the change log keep their values.
// It can persist itself to FileName and log changed rows in a second dataset.
// Not thread-safe.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/dataset.h"
#include "platform/memstream.h"

namespace arkivo {

class MDSError : public Exception {
 public:
  explicit MDSError(const std::string& message) : Exception("MDSError", message) {}
};

class TMDSBlobStream;
class RowStore;

class TMBMemDataset : public TDataSet {
 public:
  explicit TMBMemDataset(std::string name = "");
  ~TMBMemDataset() override;

  // A file to read the table from when opening and to save to when closing after changes.
  std::string FileName;
  bool LogChanges() const { return log_changes_; }
  void SetLogChanges(bool on);
  // The rows logged since LogChanges went on: "_Record_State" (0 before an edit, 1 after an
  // edited row is posted, 2 after an inserted row is posted, 3 before a delete), then a copy of
  // every field. Null while changes are not logged.
  TMBMemDataset* ChangeLog() const { return change_log_.get(); }

  // Computes the record layout from FieldDefs and empties the data; the dataset must be closed.
  void CreateTable();
  // Frees blobs and rows; with clearDefs also closes and forgets the field definitions.
  void Clear(bool clearDefs = true);
  void SaveToFile(const std::string& fileName, bool saveData = true);
  void SaveToStream(MemoryStream& stream, bool saveData = true);
  // Replaces definitions and data by a stream in the file format (the dataset must be closed).
  void LoadFromStream(MemoryStream& stream);

  int RecordCount() const override { return record_count_; }
  int RecNo() const override;
  void SetRecNo(int recNo) override;
  bool BookmarkValid(const TBookmark& bookmark) const override;
  bool Locate(std::string_view keyFields, const std::vector<Variant>& keyValues,
              TLocateOptions options) override;
  using TDataSet::Locate;
  std::vector<Variant> Lookup(std::string_view keyFields, const std::vector<Variant>& keyValues,
                              std::string_view resultFields) override;
  std::unique_ptr<TBlobStream> CreateBlobStream(TField& field, TBlobStreamMode mode) override;

  size_t RecordSize() const { return static_cast<size_t>(record_size_); }
  // Bytes the rows take in memory (blobs apart).
  size_t RowBytes() const;
  bool FileModified() const { return file_modified_; }
  bool TableCreated() const { return table_created_; }

  size_t FieldDataSize(const TField& field) const override;
  bool GetFieldData(const TField& field, void* buffer) const override;
  void SetFieldData(TField& field, const void* buffer) override;
  bool GetFieldView(const TField& field, std::string_view& bytes) const override;
  void SetFieldText(TField& field, std::string_view text) override;

  // Bulk access for a codec of another format (record sets), past the cursor, the events and
  // the field objects; fields are named by their definition's index.
  // Reading: the whole image of a row (0-based, every row whatever the filter) in a buffer
  // that the next call reuses, and a field's bytes in such an image as GetFieldView gives them.
  const uint8_t* RowImage(int row);
  // How a field's buffer holds its value.
  enum Form : uint8_t { kFixed, kText, kWideText, kVarBytes, kBlob };
  bool FieldView(const uint8_t* record, int def, std::string_view& bytes) const {
    const auto d = static_cast<size_t>(def);
    if (def < 0 || d >= forms_.size() || ((record[d >> 3] >> (d & 7)) & 1) == 0) return false;
    const char* p = reinterpret_cast<const char*>(record + offsets_[d]);
    const auto size = static_cast<size_t>(sizes_[d]);
    if (forms_[d] == kFixed) {
      bytes = std::string_view(p, size);
    } else if (forms_[d] == kText) {
      bytes = std::string_view(p, strnlen(p, size));
    } else {
      return OtherFieldView(record, d, bytes);
    }
    return true;
  }
  // Writing: rows built one at a time and appended at the end, only while nothing would have
  // to see each row (CanAppendRecords: open and browsing, no event of appending, posting or
  // scrolling, no field handler, no change log). Every field starts null; PutBytes copies a
  // value into its buffer (text and wide text keep their end, longer values are cut, so the
  // caller checks FieldCapacity first), PutValue a value of N bytes into a field that holds at
  // least N, PutBlob keeps a blob (empty stays null).
  bool CanAppendRecords() const;
  size_t FieldCapacity(int def) const { return capacities_[static_cast<size_t>(def)]; }
  void BeginRecord();
  void PutBytes(int def, const void* bytes, size_t n) {
    const auto d = static_cast<size_t>(def);
    n = std::min(n, capacities_[d]);
    std::memcpy(Building(d), bytes, n);
    written_[d] = static_cast<uint16_t>(n);
  }
  template <size_t N>
  void PutValue(int def, const void* bytes) {
    const auto d = static_cast<size_t>(def);
    if (capacities_[d] < N) return;
    std::memcpy(Building(d), bytes, N);
    written_[d] = N;
  }
  void PutBlob(int def, std::string_view bytes);
  void AppendRecord();

 protected:
  void InternalOpen() override;
  void InternalClose() override;
  size_t RecordBufferSize() const override { return static_cast<size_t>(record_size_); }
  TGetResult GetRecord(uint8_t* buffer, TGetMode mode) override;
  void InternalFirst() override { current_index_ = -1; }
  void InternalLast() override { current_index_ = record_count_; }
  void InternalInitRecord(uint8_t* buffer) override;
  void InternalPost() override;
  void InternalDelete() override;
  void InternalGotoBookmark(int32_t bookmark) override;
  TBookmark BookmarkOfActive() const override;
  void InternalEdit() override;

 private:
  friend class TMDSBlobStream;
  bool OtherFieldView(const uint8_t* record, size_t d, std::string_view& bytes) const;
  struct BlobRef {
    uint64_t block;  // 1-based block number, 0: none
    uint64_t length;
  };

  void ComputeLayout();
  void FreeData();
  int DefIndex(const TField& field) const;
  bool Present(const uint8_t* record, int def) const;
  void SetPresent(uint8_t* record, int def, bool present) const;
  BlobRef GetBlobRef(const uint8_t* record, int def) const;
  std::string_view BlobBytes(const BlobRef& ref) const;
  uint64_t NewBlock(std::string bytes);
  bool RowMatches(const uint8_t* record, const std::vector<TField*>& fields,
                  const std::vector<Variant>& values, TLocateOptions options);
  int FindRow(std::string_view keyFields, const std::vector<Variant>& keyValues,
              TLocateOptions options);
  void LogRow(int16_t state, const uint8_t* record);
  void DropChangeLog();
  void StartChangeLog();
  void ReadStream(MemoryStream& stream);
  void SanitizeRow(int row, uint8_t* record) const;

  std::unique_ptr<RowStore> rows_;
  std::vector<uint8_t> scratch_;
  std::vector<uint8_t> building_;  // the record AppendRecord adds
  std::vector<uint16_t> written_;  // per field: bytes of the value put into building_
  std::vector<size_t> capacities_;  // per field: FieldCapacity
  // The buffer of field d in the record being built, which is marked present.
  uint8_t* Building(size_t d) {
    building_[d >> 3] = static_cast<uint8_t>(building_[d >> 3] | 1u << (d & 7));
    return building_.data() + offsets_[d];
  }
  int record_count_ = 0;
  int current_index_ = -1;
  std::vector<int> offsets_, sizes_;
  std::vector<uint8_t> forms_;  // per field: how its buffer holds a value (FieldView)
  int bitmap_size_ = 0;
  int rec_info_offset_ = 0;
  int record_size_ = 0;
  std::vector<std::string> blobs_;
  bool file_modified_ = false;
  bool table_created_ = false;
  bool log_changes_ = false;
  std::unique_ptr<TMBMemDataset> change_log_;
};

// The accessor's buffered and memory datasets: the same table under other names.
class TBufDataset : public TMBMemDataset {
 public:
  using TMBMemDataset::TMBMemDataset;
};
class TMemDataset : public TMBMemDataset {
 public:
  using TMBMemDataset::TMBMemDataset;
};

// Buffer bytes of a field of the given type and declared size in a record image; 0 for a type
// the memory dataset does not hold.
int MemFieldBufferSize(TFieldType type, int size);

}  // namespace arkivo
