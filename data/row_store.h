// The rows of a memory dataset, kept packed. A record image is fixed-size, sized for the longest
// value each field may hold; most values are far shorter. Each field buffer of kPackedFrom bytes
// or more is stored only up to its last non-zero byte, the rest of the image as it is, so that
// memory follows what the rows hold rather than what their fields declare. Get gives back the
// exact image. Rows live in blocks that never move: appending copies no earlier row.
// Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace arkivo {

class RowStore {
 public:
  static constexpr size_t kPackedFrom = 24;

  // Describes the record image (field offsets and sizes, whole size); drops every row.
  void SetLayout(const std::vector<int>& offsets, const std::vector<int>& sizes, size_t recordSize);
  size_t RecordSize() const { return record_size_; }
  size_t Count() const { return rows_.size(); }
  // Bytes the rows take, blocks included (for tests and measurements).
  size_t BytesHeld() const { return bytes_held_; }

  void Clear();
  void Reserve(size_t rows) { rows_.reserve(rows); }
  // With written (per field, the bytes put into its buffer, the rest of the record zero), the
  // packed length is known without looking for each buffer's last non-zero byte.
  void Append(const uint8_t* record, const uint16_t* written = nullptr);
  void Put(size_t row, const uint8_t* record);
  void Erase(size_t row);
  // Writes row's whole image to record (RecordSize bytes).
  void Get(size_t row, uint8_t* record) const;

 private:
  struct Segment {
    uint32_t offset, size;
    bool packed;
    uint32_t field;  // of a packed segment
  };
  struct Row {
    uint8_t* data;
    uint32_t length, capacity;
  };

  // The packed length of a record; notes each packed segment's used bytes for Pack.
  size_t Measure(const uint8_t* record, const uint16_t* written);
  void Pack(const uint8_t* record, uint8_t* out) const;
  uint8_t* Allocate(size_t length);
  void Compact();

  std::vector<Segment> segments_;
  std::vector<uint16_t> used_;  // per segment, from the last Measure
  size_t record_size_ = 0;
  std::vector<Row> rows_;
  std::vector<std::unique_ptr<uint8_t[]>> blocks_;
  size_t block_used_ = 0, block_size_ = 0;
  size_t bytes_held_ = 0, live_ = 0, dead_ = 0;
};

}  // namespace arkivo
