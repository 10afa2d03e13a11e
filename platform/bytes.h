// Byte helpers: memcpy that accepts an empty source, and little-endian integers put and read
// byte by byte, so that an image is the same on every host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace arkivo {

// A default string_view has no address, and memcpy of a null pointer is undefined even for zero
// bytes.
inline void CopyBytes(void* target, const void* source, size_t count) {
  if (count != 0) std::memcpy(target, source, count);
}

inline void StoreLE16(void* at, uint32_t v) {
  unsigned char* p = static_cast<unsigned char*>(at);
  p[0] = static_cast<unsigned char>(v & 0xFF);
  p[1] = static_cast<unsigned char>(v >> 8 & 0xFF);
}
inline void StoreLE32(void* at, uint32_t v) {
  unsigned char* p = static_cast<unsigned char*>(at);
  for (int k = 0; k < 4; ++k) p[k] = static_cast<unsigned char>(v >> (8 * k) & 0xFF);
}
inline uint32_t LoadLE16(const void* at) {
  const unsigned char* p = static_cast<const unsigned char*>(at);
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8;
}
inline uint32_t LoadLE32(const void* at) {
  const unsigned char* p = static_cast<const unsigned char*>(at);
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline void AppendLE16(std::string& s, uint32_t v) {
  char b[2];
  StoreLE16(b, v);
  s.append(b, 2);
}
inline void AppendLE32(std::string& s, uint32_t v) {
  char b[4];
  StoreLE32(b, v);
  s.append(b, 4);
}

}  // namespace arkivo
