// TMBTable: the server's fixed-width table format for simple lists.
//   FieldCount i32 (>= 1) | RecordCount i32 (>= 0) | RecordSize i32 (>= 1)
//   FieldCount descriptors of 64 bytes, last field first: name[55] (zero-ended),
//     value size i32, value offset in the row i32, one unused byte
//   RecordCount rows of RecordSize bytes
// A stream must be exactly that long. Not thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/memstream.h"

namespace arkivo {

class TMBTable {
 public:
  bool Active() const { return active_; }
  // True opens a loaded table; false closes and empties it.
  void SetActive(bool active);
  int RecNo() const { return rec_no_; }
  // Negative gives -1 (no current row); otherwise at most RecordCount.
  void SetRecNo(int recNo);

  std::function<void(TMBTable&)> OnTableOpened;
  std::function<void(TMBTable&)> OnTableClosed;
  std::function<int(TMBTable&, int, int)> OnCompareRecord;  // declared for users; unused here

  // Loads a table stream; false, table untouched, when the counts, the descriptors or the
  // stream's length do not agree.
  bool LoadFromStream(const MemoryStream& stream);
  void Close() { SetActive(false); }

  void First();
  void Next();
  bool Eof() const;

  int FieldCount() const { return static_cast<int>(fields_.size()); }
  int RecordCount() const { return record_count_; }
  const std::string& FieldName(int index) const { return fields_[static_cast<size_t>(index)].name; }
  // Index of a field, names compared without regard to case; -1 when absent.
  int FindField(std::string_view name) const;
  // The value's bytes with leading and trailing characters below 33 removed; "" when the field
  // is missing or there is no current row.
  std::string FieldAsString(std::string_view name) const;
  // A 4-byte value as an integer (shorter values are zero-extended); 0 when missing.
  int32_t FieldAsInteger(std::string_view name) const;

 private:
  struct Field {
    std::string name;
    int32_t size;
    int32_t offset;
  };
  std::string_view Value(std::string_view name) const;

  bool active_ = false;
  int rec_no_ = -1;
  int record_count_ = 0;
  int record_size_ = 0;
  std::vector<Field> fields_;  // in field order (the stream lists them last first)
  std::string rows_;
};

}  // namespace arkivo
