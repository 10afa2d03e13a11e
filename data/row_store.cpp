/*
 * Splits a record image into segments, copied raw or stored as a 16-bit count and that many bytes,
 * and lays the packed rows one after another in blocks. SetLayout must run first, since Measure,
 * Pack and Get walk its segment list in the same order. A write goes through Measure, which leaves
 * its counts in used_, then Allocate if new room is needed, then Pack, which reads those counts.
 * live_ and dead_ add up row capacities in use and given up; Put and Erase compare them to decide
 * on Compact.
 */
#include "data/row_store.h"

#include <algorithm>
#include <cstring>

namespace arkivo {

namespace {

constexpr size_t kFirstBlock = 4096;
constexpr size_t kLargestBlock = size_t{1} << 20;
// Space left behind by edits and deletes is taken back once it outweighs the rows themselves.
constexpr size_t kCompactAfter = 65536;

// Bytes up to and including the last non-zero one.
size_t Used(const uint8_t* p, size_t size) {
  size_t n = size;
  // Wide steps skip the zero tail quickly, and memcpy allows the unaligned reads. A 40-byte buffer
  // holding "abc" drops to 8 after one 32-byte step, stops there on a non-zero word, and ends at
  // 3.
  while (n >= 32) {
    uint64_t w[4];
    std::memcpy(w, p + n - 32, 32);
    if ((w[0] | w[1] | w[2] | w[3]) != 0) break;
    n -= 32;
  }
  while (n >= 8) {
    uint64_t word;
    std::memcpy(&word, p + n - 8, 8);
    if (word != 0) break;
    n -= 8;
  }
  while (n > 0 && p[n - 1] == 0) --n;
  return n;
}

}  // namespace

void RowStore::SetLayout(const std::vector<int>& offsets, const std::vector<int>& sizes,
                         size_t recordSize) {
  Clear();
  segments_.clear();
  record_size_ = recordSize;
  size_t raw_from = 0;
  auto raw_up_to = [&](size_t end) {
    if (end > raw_from)
      segments_.push_back(
          {static_cast<uint32_t>(raw_from), static_cast<uint32_t>(end - raw_from), false, 0});
  };
  for (size_t i = 0; i < offsets.size() && i < sizes.size(); ++i) {
    const size_t at = static_cast<size_t>(offsets[i]), size = static_cast<size_t>(sizes[i]);
    // A skipped field gets no segment of its own; its bytes fall to the segments around it, so
    // each image byte is stored once. Offsets 1 and 5, sizes 4 and 40 and a 53-byte record give
    // raw 0-4, packed 5-44, raw 45-52.
    if (size < kPackedFrom || at < raw_from || at + size > recordSize) continue;
    raw_up_to(at);
    segments_.push_back(
        {static_cast<uint32_t>(at), static_cast<uint32_t>(size), true, static_cast<uint32_t>(i)});
    raw_from = at + size;
  }
  raw_up_to(recordSize);
  used_.assign(segments_.size(), 0);
}

void RowStore::Clear() {
  rows_.clear();
  blocks_.clear();
  block_used_ = block_size_ = 0;
  bytes_held_ = live_ = dead_ = 0;
}

size_t RowStore::Measure(const uint8_t* record, const uint16_t* written) {
  size_t n = 0;
  for (size_t k = 0; k < segments_.size(); ++k) {
    const Segment& s = segments_[k];
    if (!s.packed) {
      n += s.size;
      continue;
    }
    used_[k] = static_cast<uint16_t>(written != nullptr
                                         ? std::min<size_t>(written[s.field], s.size)
                                         : Used(record + s.offset, s.size));
    n += 2 + used_[k];
  }
  return n;
}

void RowStore::Pack(const uint8_t* record, uint8_t* out) const {
  for (size_t k = 0; k < segments_.size(); ++k) {
    const Segment& s = segments_[k];
    const uint8_t* from = record + s.offset;
    if (!s.packed) {
      std::memcpy(out, from, s.size);
      out += s.size;
      continue;
    }
    // Field buffers are below 64 KiB: the count fits 16 bits.
    const uint16_t n = used_[k];
    std::memcpy(out, &n, 2);
    std::memcpy(out + 2, from, n);
    out += 2 + n;
  }
}

void RowStore::Get(size_t row, uint8_t* record) const {
  const uint8_t* in = rows_[row].data;
  for (const Segment& s : segments_) {
    uint8_t* to = record + s.offset;
    if (!s.packed) {
      std::memcpy(to, in, s.size);
      in += s.size;
      continue;
    }
    uint16_t n;
    std::memcpy(&n, in, 2);
    std::memcpy(to, in + 2, n);
    // The caller's buffer may still hold another row, so the dropped tail must be zeroed.
    std::memset(to + n, 0, s.size - n);
    in += 2 + n;
  }
}

uint8_t* RowStore::Allocate(size_t length) {
  // Without the empty check, a zero-length row could reach back() with no block. The unused tail
  // of a replaced block counts in neither live_ nor dead_.
  if (block_size_ - block_used_ < length || blocks_.empty()) {
    size_t size = std::clamp(block_size_ * 2, kFirstBlock, kLargestBlock);
    size = std::max(size, length);
    blocks_.emplace_back(new uint8_t[size]);  // not zeroed: every byte handed out is written
    block_size_ = size;
    block_used_ = 0;
    bytes_held_ += size;
  }
  uint8_t* at = blocks_.back().get() + block_used_;
  block_used_ += length;
  live_ += length;
  return at;
}

void RowStore::Append(const uint8_t* record, const uint16_t* written) {
  const size_t n = Measure(record, written);
  Row row{Allocate(n), static_cast<uint32_t>(n), static_cast<uint32_t>(n)};
  Pack(record, row.data);
  rows_.push_back(row);
}

void RowStore::Put(size_t index, const uint8_t* record) {
  Row& row = rows_[index];
  const size_t n = Measure(record, nullptr);
  // A row that still fits is rewritten in place and keeps its capacity, so it can grow back
  // without moving.
  if (n > row.capacity) {
    live_ -= row.capacity;
    dead_ += row.capacity;
    row.data = Allocate(n);
    row.capacity = static_cast<uint32_t>(n);
  }
  row.length = static_cast<uint32_t>(n);
  Pack(record, row.data);
  if (dead_ > kCompactAfter && dead_ > live_) Compact();
}

void RowStore::Erase(size_t index) {
  live_ -= rows_[index].capacity;
  dead_ += rows_[index].capacity;
  rows_.erase(rows_.begin() + static_cast<ptrdiff_t>(index));
  if (dead_ > kCompactAfter && dead_ > live_) Compact();
}

void RowStore::Compact() {
  // Keeps the old blocks alive until return, because each row.data points into them while it is
  // copied.
  std::vector<std::unique_ptr<uint8_t[]>> old;
  old.swap(blocks_);
  block_used_ = block_size_ = 0;
  bytes_held_ = live_ = dead_ = 0;
  for (Row& row : rows_) {
    uint8_t* at = Allocate(row.length);
    std::memcpy(at, row.data, row.length);
    row = Row{at, row.length, row.length};
  }
}

}  // namespace arkivo
