// A growable in-memory byte stream with a read/write position.
// Not thread-safe: one thread at a time, like every kit object.
//
// Semantics the codecs rely on: Size() is the content length; SetSize() keeps the content up to
// the new size (new bytes are zero) and pulls the position back when it would lie beyond the end;
// Write() at the position overwrites and extends; Read() stops at the end; Seek() may move past
// the end (a later Write() fills the gap with zeros).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace arkivo {

enum class SeekOrigin { Begin, Current, End };

class MemoryStream {
 public:
  MemoryStream() = default;
  explicit MemoryStream(std::string_view bytes) {
    Write(bytes.data(), bytes.size());
    Rewind();
  }
  MemoryStream(const MemoryStream& other);
  MemoryStream& operator=(const MemoryStream& other);
  MemoryStream(MemoryStream&& other) noexcept;
  MemoryStream& operator=(MemoryStream&& other) noexcept;
  ~MemoryStream();

  uint8_t* Memory() { return data_; }
  const uint8_t* Memory() const { return data_; }
  size_t Size() const { return size_; }
  // Bytes of memory the stream holds, its content included.
  size_t Capacity() const { return capacity_; }
  bool Empty() const { return size_ == 0; }
  void SetSize(size_t size);
  // As SetSize, but bytes beyond the old size are left as they are, for a caller that writes
  // every one of them before reading any (a codec's output buffer): no zero-fill, and pages
  // it never writes are never touched.
  void SetSizeForOverwrite(size_t size);
  size_t Position() const { return pos_; }
  void SetPosition(size_t pos) { pos_ = pos; }
  size_t Seek(int64_t offset, SeekOrigin origin);
  void Rewind() { pos_ = 0; }

  // Reads up to count bytes from the position; answers how many were read.
  size_t Read(void* buffer, size_t count);
  // Writes count bytes at the position, growing the stream as needed.
  size_t Write(const void* buffer, size_t count);
  void Write(std::string_view bytes) { Write(bytes.data(), bytes.size()); }
  // Empties the stream and releases its memory.
  void Clear();

  std::string_view View() const { return {reinterpret_cast<const char*>(data_), size_}; }
  std::string ToString() const { return std::string(View()); }
  bool LoadFromFile(const std::string& fileName);
  bool SaveToFile(const std::string& fileName) const;

 private:
  void Reserve(size_t capacity);

  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  size_t pos_ = 0;
};

}  // namespace arkivo
