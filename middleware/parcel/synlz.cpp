#include "middleware/parcel/synlz.h"

#include <cstring>
#include <exception>

namespace arkivo {

namespace {

inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline uint16_t Load16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline void Store16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Store32(uint8_t* p, uint32_t v) {
  std::memcpy(p, &v, 4);
}

// Only the first three bytes of a position decide its slot.
inline uint32_t Slot(uint32_t v) {
  return ((v >> 12) ^ v) & 4095;
}
inline uint32_t Slot3(const uint8_t* p) {
  return Slot(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
              static_cast<uint32_t>(p[2]) << 16);
}

constexpr uint32_t kNoPosition = 0xFFFFFFFFu;

}  // namespace

size_t SynLZCompress(const uint8_t* src, size_t size, uint8_t* dst) {
  uint8_t* out = dst;
  if (size < 32768) {
    Store16(out, static_cast<uint32_t>(size));
    out += 2;
  } else {
    Store16(out, 32768 + static_cast<uint32_t>(size % 32768));
    Store16(out + 2, static_cast<uint32_t>(size / 32768));
    out += 4;
  }
  if (size == 0) return static_cast<size_t>(out - dst);

  // Per slot the last position examined and the bytes seen there. With the bytes at hand the
  // choice between literal and match needs no load from earlier input, which is often out of
  // the cache; a literal, the common token, then costs no wait for memory. An empty slot reads
  // as position 0; position 0 itself is only ever stored in the slot of the first three bytes.
  struct Entry {
    uint32_t at, seen;
  };
  Entry table[4096];
  std::memset(table, 0, sizeof table);
  const uint32_t first_slot = size >= 4 ? Slot(Load32(src)) : 4096;

  uint8_t* control = out;
  out += 4;
  uint32_t cw = 0;
  uint32_t bit = 1;
  size_t i = 0;

  if (size >= 11) {
    const size_t limit = size - 11;
    while (i <= limit) {
      const uint32_t v = Load32(src + i);
      const uint32_t h = Slot(v);
      const Entry e = table[h];
      table[h] = Entry{static_cast<uint32_t>(i), v};
      const uint32_t o = e.at;
      if ((((v ^ e.seen) & 0xFFFFFF) != 0) | (i - o <= 2) | ((o == 0) & (h != first_slot))) {
        *out++ = src[i++];
      } else {
        // Most matches end within 8 bytes; longer ones, and those close to the end, are counted
        // exactly below (11 bytes remain after i, so the 8-byte reads stay inside).
        const uint64_t x = Load64(src + o + 3) ^ Load64(src + i + 3);
        size_t t = 1 + (static_cast<size_t>(__builtin_ctzll(x | (1ull << 63))) >> 3);
        if (x == 0 || t >= size - i - 3) [[unlikely]] {
          const size_t from = o + 2, at = i + 2;
          size_t tmax = size - at - 1;
          if (tmax > 271) tmax = 271;
          t = 1;
          for (;;) {
            if (t + 8 > tmax) {
              while (t < tmax && src[from + t] == src[at + t]) ++t;
              break;
            }
            const uint64_t y = Load64(src + from + t) ^ Load64(src + at + t);
            if (y != 0) {
              t += static_cast<size_t>(__builtin_ctzll(y)) >> 3;
              break;
            }
            t += 8;
          }
        }
        // Short form: word t + 16h. Long form: word 16h and the byte t - 16 (written always,
        // overwritten by what follows when the form is short).
        const uint32_t is_long = t > 15;
        Store16(out, (is_long ? 0 : static_cast<uint32_t>(t)) | h << 4);
        out[2] = static_cast<uint8_t>(t - 16);
        out += 2 + is_long;
        i += 2 + t;
        cw |= bit;
      }
      if (bit != 0x80000000u) {
        bit <<= 1;
      } else {
        Store32(control, cw);
        control = out;
        out += 4;
        cw = 0;
        bit = 1;
      }
    }
  }
  while (i < size) {
    *out++ = src[i++];
    if (bit != 0x80000000u) {
      bit <<= 1;
    } else {
      Store32(control, cw);
      control = out;
      out += 4;
      cw = 0;
      bit = 1;
    }
  }
  Store32(control, cw);
  return static_cast<size_t>(out - dst);
}

int64_t SynLZDecompressedLength(const uint8_t* src, size_t srcLen) {
  if (srcLen < 2) return -1;
  uint32_t first = Load16(src);
  if (first < 32768) return first;
  if (srcLen < 4) return -1;
  return static_cast<int64_t>(first - 32768) + static_cast<int64_t>(Load16(src + 2)) * 32768;
}

int64_t SynLZAcceptedLength(const uint8_t* src, size_t srcLen, size_t maxLength) {
  const int64_t announced = SynLZDecompressedLength(src, srcLen);
  if (announced < 0 || static_cast<uint64_t>(announced) > maxLength) return -1;
  // A match token of three bytes yields at most 273 bytes: a larger claim is a damaged header,
  // and refusing it early avoids a huge allocation for a tiny block.
  if (static_cast<uint64_t>(announced) > static_cast<uint64_t>(srcLen) * 91 + 64) return -1;
  return announced;
}

bool SynLZDecompress(const uint8_t* src, size_t srcLen, uint8_t* dst, size_t dstLen) {
  const int64_t announced = SynLZDecompressedLength(src, srcLen);
  if (announced < 0 || static_cast<uint64_t>(announced) != dstLen) return false;
  const uint8_t* in = src + (Load16(src) < 32768 ? 2 : 4);
  const uint8_t* const in_end = src + srcLen;
  // An empty block is its header, possibly with the control word a writer reserved before
  // knowing that no token would follow; anything more ends too late.
  if (dstLen == 0) return in == in_end || in_end - in == 4;

  // One spare slot takes the entries a branch-free step decides not to make.
  constexpr uint32_t kDiscard = 4096;
  uint32_t table[4097];
  std::memset(table, 0xFF, sizeof table);
  uint8_t* op = dst;
  uint8_t* const op_end = dst + dstLen;
  // The next position to enter in the table. A slot needs the three bytes that start at its
  // position, so entries lag behind the output; they only have to be complete when a match
  // looks one up. Inside a match none are entered, as the compressor skipped those positions.
  uint8_t* pending = dst;
  auto enter = [&](uint8_t* at) { table[Slot(Load32(at))] = static_cast<uint32_t>(at - dst); };

  // Fast zone: whole groups of 32 tokens far enough from both ends that no token needs a bound
  // check and copies may run up to 32 bytes past what they produce.
  constexpr ptrdiff_t kInSlack = 4 + 32 * 3 + 32 + 4;
  constexpr ptrdiff_t kOutSlack = 32 * 273 + 48;
  while (in_end - in >= kInSlack && op_end - op >= kOutSlack) {
    uint64_t cw = Load32(in);
    in += 4;
    int k = 0;
    for (;;) {
      // A run of literals up to the next match bit, possibly empty.
      const int run = __builtin_ctzll(cw | 1ull << (32 - k));
      const bool carried = pending < op;  // entries still due from before this run
      const uint8_t* const lit = in;
      uint8_t* const run_start = op;
      std::memcpy(op, in, 16);
      if (run > 16) [[unlikely]]
        std::memcpy(op + 16, in + 16, 16);
      op += run;
      in += run;
      k += run;
      if (k >= 32) break;
      cw >>= run;

      // Positions up to three before the match can be entered before its look-up. Within the
      // run their bytes are read from the input, which holds the same literals and is not
      // being written (a load across recent stores stalls); leftovers from before the run,
      // only ever at a group's start, are read from the output.
      if (carried) [[unlikely]] {
        while (pending + 3 <= op) enter(pending++);
      } else {
        for (; pending + 3 <= op; ++pending)
          table[Slot(Load32(lit + (pending - run_start)))] = static_cast<uint32_t>(pending - dst);
      }
      // The two bytes before the match, needed only when they are literals still to enter.
      const uint32_t before = carried ? Load16(op - 2) : Load16(in - 2);
      const uint32_t w = Load16(in);
      const size_t n = w & 15;
      const size_t len = n != 0 ? n + 2 : static_cast<size_t>(in[2]) + 18;
      in += n != 0 ? 2 : 3;
      const uint32_t from = table[w >> 4];
      if (from == kNoPosition) return false;
      const uint8_t* s = dst + from;
      const size_t distance = static_cast<size_t>(op - s);
      // The slots of the two positions before the match span its first bytes. They are worked
      // out from the bytes before it and the source's first two (equal to the match's when the
      // distance is at least 2), so that no load waits for the copy's stores.
      const uint32_t head = Load16(s);
      if (distance >= 16) [[likely]] {
        std::memcpy(op, s, 16);
        std::memcpy(op + 16, s + 16, 16);
        for (size_t j = 32; j < len; j += 16) std::memcpy(op + j, s + j, 16);
      } else if (distance >= len) {
        uint8_t chunk[16];  // read all before writing: the chunk may reach into the output
        std::memcpy(chunk, s, 16);
        std::memcpy(op, chunk, 16);
      } else {
        for (size_t j = 0; j < len; ++j) op[j] = s[j];
      }
      uint8_t* const a = op - 2;
      uint8_t* const b = op - 1;
      if (distance >= 2) [[likely]] {
        const uint32_t slot_a = Slot(before | head << 16);
        const uint32_t slot_b = Slot(before >> 8 | head << 8);
        // Whether there were literals right before the match is a coin toss: no branch.
        table[a >= pending ? slot_a : kDiscard] = static_cast<uint32_t>(a - dst);
        table[b >= pending ? slot_b : kDiscard] = static_cast<uint32_t>(b - dst);
        // The match's first three bytes are its source's, whose slot the token named.
        table[w >> 4] = static_cast<uint32_t>(op - dst);
      } else {
        if (a >= pending) enter(a);
        if (b >= pending) enter(b);
        enter(op);
      }
      op += len;
      pending = op;
      if (++k >= 32) break;
      cw >>= 1;
    }
  }

  // Careful path for the rest: every read and write checked. A group of the fast path that
  // ended in literals left their positions unentered; a match may come first and need them.
  size_t out = static_cast<size_t>(op - dst);
  size_t next = static_cast<size_t>(pending - dst);
  for (; next + 3 <= out; ++next) table[Slot3(dst + next)] = static_cast<uint32_t>(next);
  while (in != in_end) {
    if (in_end - in < 4) return false;
    uint32_t cw = Load32(in);
    in += 4;
    for (int k = 0; k < 32; ++k, cw >>= 1) {
      if ((cw & 1) == 0) {
        // A run of literals, as long as the control word and the input allow.
        size_t run = cw == 0 ? static_cast<size_t>(32 - k) : static_cast<size_t>(__builtin_ctz(cw));
        size_t avail = static_cast<size_t>(in_end - in);
        bool input_ends = avail <= run;
        if (input_ends) run = avail;
        if (run > dstLen - out) return false;
        std::memcpy(dst + out, in, run);
        in += run;
        out += run;
        for (; next + 3 <= out; ++next) table[Slot3(dst + next)] = static_cast<uint32_t>(next);
        if (input_ends) return out == dstLen;
        k += static_cast<int>(run) - 1;
        cw >>= run - 1;
        continue;
      }
      if (in == in_end) return out == dstLen;
      if (in_end - in < 2) return false;
      const uint32_t w = Load16(in);
      in += 2;
      size_t len = w & 15;
      if (len == 0) {
        if (in == in_end) return false;
        len = static_cast<size_t>(*in++) + 18;
      } else {
        len += 2;
      }
      const uint32_t from = table[w >> 4];
      if (from == kNoPosition || len > dstLen - out) return false;
      for (size_t j = 0; j < len; ++j) dst[out + j] = dst[from + j];
      for (; next <= out; ++next) table[Slot3(dst + next)] = static_cast<uint32_t>(next);
      out += len;
      next = out;
    }
  }
  return out == dstLen;
}

namespace {

bool DecompressInto(const uint8_t* data, size_t len, MemoryStream& target, size_t maxLength) {
  try {
    target.SetSize(0);  // its memory is kept for the block
    const int64_t announced = SynLZAcceptedLength(data, len, maxLength);
    if (announced < 0) return false;
    // The decoder writes every byte it reports, and only reports success when it wrote all.
    target.SetSizeForOverwrite(static_cast<size_t>(announced));
    if (!SynLZDecompress(data, len, target.Memory(), target.Size())) {
      target.Clear();
      return false;
    }
    target.Rewind();
    return true;
  } catch (const std::exception&) {
    target.Clear();
    return false;
  }
}

}  // namespace

bool CompressBuffer(const void* data, size_t len, MemoryStream& target) {
  try {
    if (len > kSynLZMaxLength || (data == nullptr && len != 0)) return false;
    target.SetSize(0);
    target.SetSizeForOverwrite(SynLZCompressBound(len));
    size_t n = SynLZCompress(static_cast<const uint8_t*>(data), len, target.Memory());
    target.SetSize(n);
    target.Rewind();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool CompressStream(const MemoryStream& source, MemoryStream& target) {
  if (&source == &target) {
    MemoryStream copy(source);
    return CompressBuffer(copy.Memory(), copy.Size(), target);
  }
  return CompressBuffer(source.Memory(), source.Size(), target);
}

bool DecompressBuffer(const void* data, size_t len, MemoryStream& target, size_t maxLength) {
  if (data == nullptr) return false;
  return DecompressInto(static_cast<const uint8_t*>(data), len, target, maxLength);
}

bool DecompressStream(const MemoryStream& source, MemoryStream& target, size_t maxLength) {
  if (&source == &target) {
    MemoryStream copy(source);
    return DecompressInto(copy.Memory(), copy.Size(), target, maxLength);
  }
  return DecompressInto(source.Memory(), source.Size(), target, maxLength);
}

}  // namespace arkivo
