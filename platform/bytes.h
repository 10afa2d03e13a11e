// memcpy that accepts an empty source (a default string_view has no address, and memcpy of a
// null pointer is undefined even for zero bytes).
#pragma once

#include <cstddef>
#include <cstring>

namespace arkivo {

inline void CopyBytes(void* target, const void* source, size_t count) {
  if (count != 0) std::memcpy(target, source, count);
}

}  // namespace arkivo
