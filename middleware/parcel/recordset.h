// Record sets: the binary form of query results and backup files, shared with the server.
//   "QRS" 01 | DefsSize u16 | defs: DefLength u16, Type u8, Size u16, name | DataSize i32 | rows
//   row: RowLength i32 (itself included), then one value entry per field:
//     0 02 null | 1 L(u8 = n+2) bytes | 2 L(u16 = n+3) bytes | 4 L(i32 = n+5) bytes
// A stream holds the image as it is or SynLZ-compressed; "QRS" at the start tells which.
// Not thread-safe.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bytes.h"
#include "platform/dataset.h"
#include "platform/memstream.h"

namespace arkivo {

class TMBMemDataset;
class TBufDataset;
class TMemDataset;

// Whether a field type travels in record sets (the others are left out entirely).
bool RecordSetCarriesType(TFieldType type);
// How the image holds a value of a type code: text (UTF-8), wide text (UTF-16LE), a fixed width
// (RecordSetValueWidth bytes), or raw bytes for everything else.
bool RecordSetIsText(uint8_t type);
bool RecordSetIsWide(uint8_t type);
size_t RecordSetValueWidth(uint8_t type);  // 0 for the variable-length types
// The longest value of a type that takes the one-byte length marker (any fixed-width value).
size_t RecordSetShortLimit(uint8_t type);
// Appends a null value entry to a row being put together by hand.
void AppendRecordSetNull(std::string& image);

// Writes a record-set image: the field definitions, then the rows, then Finish. It owns the
// header's layout and fills in DefsSize, each RowLength and DataSize once they are known. Each
// value takes the smallest length marker that fits its type class.
class RecordSetWriter {
 public:
  RecordSetWriter() : RecordSetWriter(MemoryStream()) {}
  // Writes into buffer's memory (its content dropped), which Take hands back.
  explicit RecordSetWriter(MemoryStream&& buffer);

  // One field definition; false (and nothing added) when its name is too long to carry.
  bool AddField(std::string_view name, uint8_t type, uint16_t size);
  // Closes the definitions; false when together they are too long for a record set.
  bool EndFields();
  size_t FieldCount() const { return types_.size(); }
  uint8_t FieldType(size_t index) const { return types_[index]; }

  // A row takes one Value or Null per field, in field order, between BeginRow and EndRow.
  void BeginRow() {
    row_at_ = used_;
    column_ = 0;
    Room(4);
    used_ += 4;
  }
  void Value(std::string_view bytes) {
    // The common case inline: a value short enough for the one-byte length.
    const size_t n = bytes.size();
    if (n > short_limits_[column_]) {
      LongValue(bytes);
      return;
    }
    ++column_;
    uint8_t* p = Room(n + 2);
    p[0] = 1;
    p[1] = static_cast<uint8_t>(n + 2);
    if (n != 0) std::memcpy(p + 2, bytes.data(), n);
    used_ += n + 2;
  }
  // A value of exactly N bytes, N short enough for the one-byte length.
  template <size_t N>
  void Value(const void* bytes) {
    static_assert(N <= 253);
    uint8_t* p = Room(N + 2);
    p[0] = 1;
    p[1] = static_cast<uint8_t>(N + 2);
    std::memcpy(p + 2, bytes, N);
    used_ += N + 2;
    ++column_;
  }
  void Null() {
    uint8_t* p = Room(2);
    p[0] = 0;
    p[1] = 2;
    used_ += 2;
    ++column_;
  }
  void EndRow();

  // Room for this many more bytes, to spare regrowing a large image. Pages of it that are never
  // written are never touched.
  void Reserve(size_t bytes);
  // Ends the rows; false when they are too large for one record set.
  bool Finish();
  // The finished image, position 0 (the writer is spent).
  MemoryStream Take();

 private:
  uint8_t* Room(size_t n) {
    if (capacity_ - used_ < n) Grow(n);
    return data_ + used_;
  }
  void Grow(size_t n);
  void Put(const void* bytes, size_t n);
  void LongValue(std::string_view bytes);

  MemoryStream image_;  // its size is the room taken; used_ of it is written
  uint8_t* data_ = nullptr;
  size_t used_ = 0, capacity_ = 0;
  std::vector<uint8_t> types_;
  std::vector<size_t> short_limits_;  // per field: the longest value with a one-byte length
  size_t data_at_ = 0;
  size_t row_at_ = 0;
  size_t column_ = 0;
};

// A checked view over an uncompressed record-set image.
class RecordSetReader {
 public:
  struct Field {
    std::string Name;
    uint8_t Type = 0;
    uint16_t Size = 0;
  };
  struct Value {
    bool Null = true;
    uint8_t Marker = 0;
    std::string_view Bytes;
  };

  // Reads the definitions; false with a reason when the image is cut short or damaged.
  bool Open(std::string_view image, std::string& error);
  const std::vector<Field>& Fields() const { return fields_; }
  // The next row's values, one per field; false at the end of the data or, with a reason in
  // error, for a damaged row (the reader then stays at the end).
  bool NextRow(std::vector<Value>& values, std::string& error);
  // Walks every remaining row, checked as NextRow checks it, and raises longest[i] (one per
  // field) to the length of field i's longest value; false with a reason for a damaged row.
  bool MeasureRows(std::vector<size_t>& longest, std::string& error);
  // The next row's values, checked as NextRow checks them, handed one by one to
  // visit(field index, marker, const char* bytes, size_t length); a null has no bytes.
  template <typename Visit>
  bool WalkRow(Visit&& visit, std::string& error) {
    if (pos_ >= data_end_) return false;
    auto fail = [&](const char* what) {
      error = std::string("Damaged record set image: ") + what;
      pos_ = data_end_;
      return false;
    };
    if (data_end_ - pos_ < 4) return fail("a row length is cut short.");
    const int32_t row_length = static_cast<int32_t>(LoadLE32(image_.data() + pos_));
    if (row_length < 4 || static_cast<size_t>(row_length) > data_end_ - pos_)
      return fail("a row has a wrong length.");
    const size_t row_end = pos_ + static_cast<size_t>(row_length);
    size_t at = pos_ + 4;
    const size_t count = fields_.size();
    for (size_t i = 0; i < count; ++i) {
      if (row_end - at < 2) return fail("a row is shorter than its values.");
      const uint8_t marker = static_cast<uint8_t>(image_[at]);
      size_t length, head;
      switch (marker) {
        case 0:
          head = 2;
          length = 2;
          break;
        case 1:
          head = 2;
          length = static_cast<uint8_t>(image_[at + 1]);
          break;
        case 2:
          head = 3;
          if (row_end - at < 3) return fail("a value is cut short.");
          length = LoadLE16(image_.data() + at + 1);
          break;
        case 4:
          head = 5;
          if (row_end - at < 5) return fail("a value is cut short.");
          length = LoadLE32(image_.data() + at + 1);
          break;
        default:
          return fail("unknown value marker.");
      }
      if (length < head || length > row_end - at) return fail("a value has a wrong length.");
      visit(i, marker, image_.data() + at + head, length - head);
      at += length;
    }
    pos_ = row_end;
    return true;
  }

 private:

  std::string_view image_;
  std::vector<Field> fields_;
  size_t pos_ = 0;
  size_t data_end_ = 0;
};

class TMBRecordSet {
 public:
  TMBRecordSet() = default;
  TMBRecordSet(const TMBRecordSet&) = delete;
  TMBRecordSet& operator=(const TMBRecordSet&) = delete;

  // When set, SaveToStream compresses; LoadFromStream sets it to whether the stream was.
  bool AutoCompress = true;
  std::string LastError;

  // Builds the image from an open dataset: all rows from the first (maxRows -1) or up to
  // maxRows rows from the current one.
  bool LoadFromDataset(TDataSet& dataSet, int maxRows = -1);
  // Rebuilds the target's fields from the image and fills it; the cursor ends on the first row.
  bool ExportToBufDataset(TBufDataset* target);
  bool ExportToMemDataset(TMemDataset* target);
  bool ExportToMBMemDataset(TMBMemDataset* target);

  bool LoadFromStream(const MemoryStream& stream) { return LoadFromBytes(stream.View()); }
  bool LoadFromBytes(std::string_view bytes);
  bool SaveToStream(MemoryStream& stream) const;
  bool LoadFromFile(const std::string& fileName);
  bool SaveToFile(const std::string& fileName) const;

  // The uncompressed image.
  std::string_view Image() const { return image_.View(); }
  void SetImage(std::string_view image);

 private:
  bool Export(TMBMemDataset* target);
  bool InOwnImage(std::string_view bytes) const;
  MemoryStream image_;
};

}  // namespace arkivo
