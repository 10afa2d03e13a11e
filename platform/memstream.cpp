/*
 * Keeps a byte stream in one realloc-managed block that the stream owns. Content length, allocated
 * capacity and position are separate: size never exceeds capacity, while the position may lie past
 * the end until a write fills the gap. Write grows through Reserve with room to spare, whereas
 * SetSizeForOverwrite allocates exactly and also serves SetSize and LoadFromFile.
 */
#include "platform/memstream.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "platform/files.h"
#include "platform/memory.h"

namespace arkivo {

MemoryStream::MemoryStream(const MemoryStream& other) {
  Write(other.data_, other.size_);
  pos_ = other.pos_;
}

MemoryStream& MemoryStream::operator=(const MemoryStream& other) {
  if (this != &other) {
    // Only the length is reset, so the existing block is reused when it is large enough.
    size_ = 0;
    pos_ = 0;
    Write(other.data_, other.size_);
    pos_ = other.pos_;
  }
  return *this;
}

MemoryStream::MemoryStream(MemoryStream&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      pos_(std::exchange(other.pos_, 0)) {}

MemoryStream& MemoryStream::operator=(MemoryStream&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    pos_ = std::exchange(other.pos_, 0);
  }
  return *this;
}

MemoryStream::~MemoryStream() {
  std::free(data_);
}

void MemoryStream::Reserve(size_t capacity) {
  if (capacity <= capacity_) return;
  // Grow geometrically so that many small writes stay linear.
  size_t grown = capacity_ + capacity_ / 2;
  if (grown < capacity) grown = capacity;
  if (grown < 256) grown = 256;
  void* p = std::realloc(data_, grown);
  if (p == nullptr) throw std::bad_alloc();
  data_ = static_cast<uint8_t*>(p);
  capacity_ = grown;
  AdviseLargeBlock(data_, capacity_);
}

void MemoryStream::SetSizeForOverwrite(size_t size) {
  if (size > capacity_) {
    // An exact request is usually final (a buffer sized before it is filled): take it as is.
    void* p = std::realloc(data_, size);
    // A failed realloc leaves the old block valid, so the members change only after this check and
    // the stream survives the exception.
    if (p == nullptr) throw std::bad_alloc();
    data_ = static_cast<uint8_t*>(p);
    capacity_ = size;
    AdviseLargeBlock(data_, capacity_);
  }
  // Shrinking keeps the block and its capacity; Clear is what frees it.
  size_ = size;
  if (pos_ > size_) pos_ = size_;
}

void MemoryStream::SetSize(size_t size) {
  const size_t old = size_;
  SetSizeForOverwrite(size);
  if (size > old) std::memset(data_ + old, 0, size - old);
}

size_t MemoryStream::Seek(int64_t offset, SeekOrigin origin) {
  int64_t base = 0;
  if (origin == SeekOrigin::Current) base = static_cast<int64_t>(pos_);
  if (origin == SeekOrigin::End) base = static_cast<int64_t>(size_);
  int64_t target = base + offset;
  // A target before the start is clamped to 0, but one past the end is kept.
  pos_ = target < 0 ? 0 : static_cast<size_t>(target);
  return pos_;
}

size_t MemoryStream::Read(void* buffer, size_t count) {
  if (pos_ >= size_ || count == 0) return 0;
  size_t n = size_ - pos_;
  if (n > count) n = count;
  std::memcpy(buffer, data_ + pos_, n);
  pos_ += n;
  return n;
}

// The buffer must not point into this stream's own block, because growing may move that block
// before the copy.
size_t MemoryStream::Write(const void* buffer, size_t count) {
  if (count == 0) return 0;
  size_t end = pos_ + count;
  if (end > capacity_) Reserve(end);
  // With size 10 and position 15, writing 5 bytes zeroes bytes 10 to 14 and leaves a size of 20.
  if (pos_ > size_) std::memset(data_ + size_, 0, pos_ - size_);
  std::memcpy(data_ + pos_, buffer, count);
  pos_ = end;
  if (end > size_) size_ = end;
  return count;
}

void MemoryStream::Clear() {
  std::free(data_);
  data_ = nullptr;
  size_ = capacity_ = pos_ = 0;
}

bool MemoryStream::LoadFromFile(const std::string& fileName) {
  // Read straight into the storage: a large file is neither zero-filled nor copied once more.
  MemoryStream loaded;
  if (!ReadWholeFile(fileName, [&loaded](size_t n) {
        loaded.SetSizeForOverwrite(n);
        return reinterpret_cast<char*>(loaded.Memory());
      }))
    return false;
  *this = std::move(loaded);
  return true;
}

bool MemoryStream::SaveToFile(const std::string& fileName) const {
  return SaveStringToFile(View(), fileName);
}

}  // namespace arkivo
