// The plain SynLZ encoder and decoder the tuned ones are checked against, shared by the unit
// tests and the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace arkivo::testutil {

// The compressor exactly as the format describes it, one byte and one token at a time, with
// plain tables: the library's tuned compressor must give the same bytes.
inline std::string ReferencePack(const std::string& text) {
  const auto* src = reinterpret_cast<const uint8_t*>(text.data());
  const size_t size = text.size();
  std::string out;
  auto put16 = [&](uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8 & 0xFF));
  };
  if (size < 32768) {
    put16(static_cast<uint32_t>(size));
  } else {
    put16(32768 + size % 32768);
    put16(static_cast<uint32_t>(size / 32768));
  }
  if (size == 0) return out;
  std::vector<int64_t> offsets(4096, -1);
  std::vector<uint32_t> cache(4096, 0);
  size_t control = out.size();
  out.append(4, '\0');
  uint32_t cw = 0;
  int count = 0;
  auto token_done = [&] {
    if (count < 31) {
      ++count;
      return;
    }
    for (int k = 0; k < 4; ++k) out[control + k] = static_cast<char>(cw >> (8 * k));
    control = out.size();
    out.append(4, '\0');
    cw = 0;
    count = 0;
  };
  size_t p = 0;
  const int64_t limit = static_cast<int64_t>(size) - 11;
  while (static_cast<int64_t>(p) <= limit) {
    uint32_t v =
        src[p] | src[p + 1] << 8 | src[p + 2] << 16 | static_cast<uint32_t>(src[p + 3]) << 24;
    uint32_t h = ((v >> 12) ^ v) & 4095;
    int64_t o = offsets[h];
    offsets[h] = static_cast<int64_t>(p);
    uint32_t seen = cache[h];
    cache[h] = v;
    if (((v ^ seen) & 0xFFFFFF) == 0 && o >= 0 && static_cast<int64_t>(p) - o > 2) {
      cw |= 1u << count;
      p += 2;
      o += 2;
      size_t tmax = size - p - 1;
      if (tmax > 271) tmax = 271;
      size_t t = 1;
      while (t < tmax && src[o + t] == src[p + t]) ++t;
      p += t;
      if (t <= 15) {
        put16(static_cast<uint32_t>(t + 16 * h));
      } else {
        put16(16 * h);
        out.push_back(static_cast<char>(t - 16));
      }
    } else {
      out.push_back(static_cast<char>(src[p++]));
    }
    token_done();
  }
  while (p < size) {
    out.push_back(static_cast<char>(src[p++]));
    token_done();
  }
  for (int k = 0; k < 4; ++k) out[control + k] = static_cast<char>(cw >> (8 * k));
  return out;
}

// The decompressor exactly as the format describes it, one token at a time with a plain
// table, checking every bound: the library's fast decoder must agree with it on any block,
// refusing the same ones and giving the same bytes for the rest.
inline bool ReferenceUnpack(const std::string& block, std::string& out) {
  out.clear();
  const auto* in = reinterpret_cast<const uint8_t*>(block.data());
  const size_t n = block.size();
  if (n < 2) return false;
  size_t pos = 2;
  uint64_t length = in[0] | in[1] << 8;
  if (length >= 32768) {
    if (n < 4) return false;
    length = (length - 32768) + static_cast<uint64_t>(in[2] | in[3] << 8) * 32768;
    pos = 4;
  }
  if (length > n * 300) return false;
  std::vector<int64_t> table(4096, -1);
  auto slot = [&](size_t at) {
    const auto* p = reinterpret_cast<const uint8_t*>(out.data()) + at;
    const uint32_t v = p[0] | p[1] << 8 | static_cast<uint32_t>(p[2]) << 16;
    return ((v >> 12) ^ v) & 4095;
  };
  int64_t last = -1;
  while (pos < n) {
    if (n - pos < 4) return false;
    uint32_t cw =
        in[pos] | in[pos + 1] << 8 | in[pos + 2] << 16 | static_cast<uint32_t>(in[pos + 3]) << 24;
    pos += 4;
    for (int k = 0; k < 32; ++k, cw >>= 1) {
      if (pos == n) return out.size() == length;
      if ((cw & 1) == 0) {
        if (out.size() == length) return false;
        out.push_back(static_cast<char>(in[pos++]));
        if (last < static_cast<int64_t>(out.size()) - 3) {
          ++last;
          table[slot(static_cast<size_t>(last))] = last;
        }
        continue;
      }
      if (n - pos < 2) return false;
      const uint32_t w = in[pos] | in[pos + 1] << 8;
      pos += 2;
      size_t len = w & 15;
      if (len == 0) {
        if (pos == n) return false;
        len = in[pos++] + 18u;
      } else {
        len += 2;
      }
      const int64_t from = table[w >> 4];
      if (from < 0 || out.size() + len > length) return false;
      const size_t start = out.size();
      for (size_t j = 0; j < len; ++j) out.push_back(out[static_cast<size_t>(from) + j]);
      for (int64_t q = last + 1; q <= static_cast<int64_t>(start); ++q)
        table[slot(static_cast<size_t>(q))] = q;
      last = static_cast<int64_t>(out.size()) - 1;
    }
  }
  return out.size() == length;
}

}  // namespace arkivo::testutil
