/*
 * Packs and unpacks deflate data with zlib, handing over each whole buffer in one call. GZipString
 * and TryUnGZip handle a complete gzip member, with its header, checksum and length. CompressMem
 * and UnCompressMem work between buffers the caller supplies, with or without a zlib header.
 * TryUnGZip answers false for bad input, whereas the buffer functions throw through RaiseZlib.
 */
#include "net/gzip.h"

#include <zlib.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <exception>

namespace arkivo {

namespace {

uint32_t Crc32(const void* data, size_t len) {
  uLong crc = crc32(0L, Z_NULL, 0);
  const Bytef* p = static_cast<const Bytef*>(data);
  while (len > 0) {
    // zlib takes the length as a uInt, so longer data goes in pieces, with the checksum carried
    // from one to the next.
    uInt chunk = len > UINT_MAX ? UINT_MAX : static_cast<uInt>(len);
    crc = crc32(crc, p, chunk);
    p += chunk;
    len -= chunk;
  }
  return static_cast<uint32_t>(crc);
}

uint32_t Le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

[[noreturn]] void RaiseZlib(int code, const char* operation) {
  if (code == Z_MEM_ERROR) throw EOutOfMemory("Out of memory");
  char text[96];
  std::snprintf(text, sizeof text, "Error %d during %s process", code, operation);
  throw ECompressError(text);
}

}  // namespace

// A bad member and a member with empty content both give an empty string; use TryUnGZip to tell
// them apart.
std::string UnGZipString(std::string_view member) {
  std::string content;
  TryUnGZip(member, content);
  return content;
}

// content is filled only on success and is empty otherwise. It is cleared first, so member must
// not be a view of it.
bool TryUnGZip(std::string_view member, std::string& content) {
  content.clear();
  const auto* s = reinterpret_cast<const unsigned char*>(member.data());
  const size_t n = member.size();
  // Ten header bytes, at least one data byte and eight trailer bytes make 19.
  if (n < 19 || s[0] != 0x1F || s[1] != 0x8B || s[2] != 0x08) return false;
  const unsigned flags = s[3];
  if (flags & 0xE0) return false;  // reserved bits: a member of a format we do not know
  // The optional fields follow the ten fixed bytes in a set order: extra field, name, comment,
  // header checksum. The steps below have to keep it.
  size_t pos = 10;
  if (flags & 4) {
    if (pos + 2 > n) return false;
    // Length bytes 05 00 move pos from 10 to 17. The length is not checked here; a pos beyond the
    // end is caught by the tests that follow.
    pos += 2 + (static_cast<size_t>(s[pos]) | static_cast<size_t>(s[pos + 1]) << 8);
  }
  for (unsigned text_flag : {8u, 16u}) {
    if (!(flags & text_flag)) continue;
    while (pos < n && s[pos] != 0) ++pos;
    // Without a terminator pos ends at n + 1 or beyond, which the trailer test refuses.
    ++pos;  // the terminator
  }
  if (flags & 2) {
    if (pos + 2 > n) return false;
    // The header checksum is the low 16 bits of the CRC over all the bytes before it.
    uint32_t crc = Crc32(s, pos);
    if ((crc & 0xFFFF) != (static_cast<uint32_t>(s[pos]) | static_cast<uint32_t>(s[pos + 1]) << 8))
      return false;
    pos += 2;
  }
  // Must precede the subtraction below, which would wrap if the trailer did not fit.
  if (pos + 8 > n) return false;
  const size_t data_len = n - 8 - pos;
  const uint32_t stored_crc = Le32(s + n - 8);
  // For 100 bytes of deflate data a stored length of up to 103,264 is believed.
  const uint32_t stored_len = Le32(s + n - 4);
  // Deflate expands at most about 1032:1; a larger claim is a lie, not worth the allocation.
  if (static_cast<uint64_t>(stored_len) > static_cast<uint64_t>(data_len) * 1032 + 64) return false;
  if (data_len > UINT_MAX) return false;
  std::string out;
  try {
    // One spare byte: a stream that would give more than the trailer says shows it there.
    out.assign(static_cast<size_t>(stored_len) + 1, '\0');
    z_stream zs{};
    // Negative window bits mean raw deflate: the gzip header has been read above, and the trailer
    // is checked below.
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return false;
    zs.next_in = const_cast<Bytef*>(s + pos);
    zs.avail_in = static_cast<uInt>(data_len);
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&zs, Z_FINISH);
    const size_t produced = zs.total_out;
    const size_t consumed = zs.total_in;
    inflateEnd(&zs);
    // The deflate stream must be whole (its final block seen) and end right at the trailer.
    if (rc != Z_STREAM_END || consumed != data_len || produced != stored_len) return false;
    out.resize(produced);
    // The right length does not prove the right content; the checksum covers that.
    if (Crc32(out.data(), out.size()) != stored_crc) return false;
  } catch (const std::exception&) {
    return false;
  }
  content = std::move(out);
  return true;
}

size_t CompressMem(const void* source, void* target, size_t sourceLen, size_t targetCapacity,
                   int level, bool zlibHeader) {
  // zlib counts in uInt: a larger size would be cut silently by the casts below.
  if (sourceLen > UINT_MAX || targetCapacity > UINT_MAX) RaiseZlib(Z_BUF_ERROR, "CompressMem");
  z_stream zs{};
  int rc = deflateInit2(&zs, level, Z_DEFLATED, zlibHeader ? MAX_WBITS : -MAX_WBITS, 8,
                        Z_DEFAULT_STRATEGY);
  if (rc != Z_OK) RaiseZlib(rc, "CompressMem");
  zs.next_in = static_cast<Bytef*>(const_cast<void*>(source));
  zs.avail_in = static_cast<uInt>(sourceLen);
  zs.next_out = static_cast<Bytef*>(target);
  zs.avail_out = static_cast<uInt>(targetCapacity);
  rc = deflate(&zs, Z_FINISH);
  size_t written = zs.total_out;
  // Released before the checks below, which may throw.
  deflateEnd(&zs);
  // Z_OK after finish means the target was too small: the output is cut short.
  if (rc == Z_OK) rc = Z_BUF_ERROR;
  if (rc != Z_STREAM_END) RaiseZlib(rc, "CompressMem");
  return written;
}

size_t UnCompressMem(const void* source, void* target, size_t sourceLen, size_t targetCapacity,
                     bool zlibHeader) {
  if (sourceLen > UINT_MAX || targetCapacity > UINT_MAX) RaiseZlib(Z_BUF_ERROR, "UnCompressMem");
  z_stream zs{};
  int rc = inflateInit2(&zs, zlibHeader ? MAX_WBITS : -MAX_WBITS);
  if (rc != Z_OK) RaiseZlib(rc, "UnCompressMem");
  zs.next_in = static_cast<Bytef*>(const_cast<void*>(source));
  zs.avail_in = static_cast<uInt>(sourceLen);
  zs.next_out = static_cast<Bytef*>(target);
  zs.avail_out = static_cast<uInt>(targetCapacity);
  rc = inflate(&zs, Z_FINISH);
  size_t written = zs.total_out;
  inflateEnd(&zs);
  // Z_OK here means the stream did not reach its end within the given buffers, so it is turned
  // into an error.
  if (rc == Z_OK) rc = Z_BUF_ERROR;
  if (rc != Z_STREAM_END) RaiseZlib(rc, "UnCompressMem");
  return written;
}

std::string GZipString(std::string_view data) {
  static const unsigned char header[10] = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 0};
  std::string out(reinterpret_cast<const char*>(header), sizeof header);
  // Data that does not compress comes out slightly larger than it went in, so the buffer allows
  // for that.
  size_t bound = compressBound(static_cast<uLong>(data.size())) + 16;
  std::string body(bound, '\0');
  size_t n = CompressMem(data.data(), body.data(), data.size(), bound, 1, false);
  out.append(body.data(), n);
  uint32_t crc = Crc32(data.data(), data.size());
  // The format stores the length modulo 2^32.
  uint32_t len = static_cast<uint32_t>(data.size());
  // Checksum first, then length, each with its lowest byte first, as Le32 reads them: a length of
  // 300 becomes 2C 01 00 00.
  for (uint32_t v : {crc, len})
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>(v >> (8 * k)));
  return out;
}

}  // namespace arkivo
