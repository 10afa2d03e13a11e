// gzip and raw deflate on zlib: the socket clients decode gzip-coded HTTP bodies with
// UnGZipString; the deflate helpers and the writer complete the set.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/exception.h"

namespace arkivo {

// Raised by CompressMem/UnCompressMem for a zlib failure other than lack of memory.
class ECompressError : public Exception {
 public:
  explicit ECompressError(const std::string& message) : Exception("ECompressError", message) {}
};

// The content of one gzip member, or an empty string when the input is not a valid member
// (bad header, cut short, wrong length or CRC-32). Never raises.
std::string UnGZipString(std::string_view member);
// The same, telling a valid empty member from an invalid one.
bool TryUnGZip(std::string_view member, std::string& content);

// One deflate call with finish: raw deflate, or the zlib format when zlibHeader is set; memory
// level 8, default strategy. Answers the bytes written. Raises EOutOfMemory, or ECompressError
// "Error <code> during CompressMem process" (also when target is too small: code -5).
size_t CompressMem(const void* source, void* target, size_t sourceLen, size_t targetCapacity,
                   int level, bool zlibHeader);
// One inflate call with finish, framing as above; raises like CompressMem ("UnCompressMem").
size_t UnCompressMem(const void* source, void* target, size_t sourceLen, size_t targetCapacity,
                     bool zlibHeader);

// A gzip member of data: fixed 10-byte header, raw deflate at level 1, CRC-32 and length.
std::string GZipString(std::string_view data);

}  // namespace arkivo
