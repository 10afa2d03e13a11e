// SynLZ block compression, variant 1: the packing of every request and answer on the wire and of
// compressed record sets. The format is shared with the server, so the compressor's output is
// fixed to the byte; the decompressor checks every bound and refuses a damaged block.
// All functions are reentrant (their tables live on the call's stack).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/memstream.h"

namespace arkivo {

// Largest input the block header can describe.
constexpr size_t kSynLZMaxLength = 0x7FFFFFFF;

// Bytes a compressed block of len input bytes may take at most.
constexpr size_t SynLZCompressBound(size_t len) {
  return len + len / 8 + 16;
}

// Compresses len bytes (len <= kSynLZMaxLength) into dst, which holds at least
// SynLZCompressBound(len) bytes; answers the block size.
size_t SynLZCompress(const uint8_t* src, size_t len, uint8_t* dst);

// The uncompressed length a block announces, or -1 when its header is cut short.
int64_t SynLZDecompressedLength(const uint8_t* src, size_t srcLen);

// The announced length when a block may be unpacked: its header is whole, it announces at most
// maxLength bytes and no more than its tokens can make. -1 otherwise.
int64_t SynLZAcceptedLength(const uint8_t* src, size_t srcLen, size_t maxLength);

// Decompresses a whole block into dst, which holds exactly the announced length. False for a
// damaged block: a token that points outside the output, input that ends too early or too late.
bool SynLZDecompress(const uint8_t* src, size_t srcLen, uint8_t* dst, size_t dstLen);

// The stream forms. The target is emptied and left holding exactly the result, position 0.
// They never raise: any failure (a damaged block, memory) answers false. A block that announces
// more than maxLength bytes is refused before anything is allocated for it.
bool CompressBuffer(const void* data, size_t len, MemoryStream& target);
bool CompressStream(const MemoryStream& source, MemoryStream& target);
bool DecompressBuffer(const void* data, size_t len, MemoryStream& target,
                      size_t maxLength = kSynLZMaxLength);
bool DecompressStream(const MemoryStream& source, MemoryStream& target,
                      size_t maxLength = kSynLZMaxLength);

}  // namespace arkivo
