#include "middleware/parcel/cipher.h"

#include <mutex>
#include <random>

#include "platform/exception.h"

namespace arkivo {

namespace {

std::mutex g_key_lock;
std::string g_fallback_key = "Qvmtrak";

std::string EffectiveKey(std::string_view key) {
  if (!key.empty()) return std::string(key);
  std::lock_guard<std::mutex> lock(g_key_lock);
  return g_fallback_key;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

uint8_t HexPair(std::string_view hex, size_t at) {
  int hi = HexValue(hex[at]), lo = HexValue(hex[at + 1]);
  if (hi < 0 || lo < 0)
    throw EConvertError("'$" + std::string(hex.substr(at, 2)) + "' is not a valid integer value");
  return static_cast<uint8_t>(hi << 4 | lo);
}

uint8_t RandomSeed() {
  // Seeded once per thread; two calls in the same clock tick still get different seeds.
  thread_local std::mt19937 gen{std::random_device{}()};
  return static_cast<uint8_t>(gen() & 0xFF);
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

void SetCipherFallbackKey(std::string key) {
  if (key.empty()) return;
  std::lock_guard<std::mutex> lock(g_key_lock);
  g_fallback_key = std::move(key);
}

std::string CipherFallbackKey() {
  std::lock_guard<std::mutex> lock(g_key_lock);
  return g_fallback_key;
}

namespace {

std::string EncryptWithSeed(std::string_view plain, const std::string& k, uint8_t seed) {
  std::string out;
  out.reserve(2 + 2 * plain.size());
  uint32_t prev = seed;
  out.push_back(kHexDigits[prev >> 4]);
  out.push_back(kHexDigits[prev & 15]);
  size_t index = 0;
  for (unsigned char b : plain) {
    uint32_t x = (b + prev) % 255;
    uint32_t c = (x ^ static_cast<unsigned char>(k[index])) & 0xFF;
    if (++index == k.size()) index = 0;
    out.push_back(kHexDigits[c >> 4]);
    out.push_back(kHexDigits[c & 15]);
    prev = c;
  }
  return out;
}

}  // namespace

std::string EncryptString(std::string_view plain, std::string_view key) {
  if (plain.empty()) return {};
  const std::string k = EffectiveKey(key);
  const uint8_t seed = RandomSeed();
  std::string out = EncryptWithSeed(plain, k, seed);
  // The sums are taken modulo 255, so a byte 0xFF after a cipher byte 0xFF reads back as 0x00.
  // Another seed gives other cipher bytes, and the reader takes any seed: the first one of a
  // few under which the text reads back is used. Each seed fails with a chance of about one
  // in 256 per byte 0xFF, so a few suffice for any text of a sensible length. (A byte 0x00
  // reads back only after a cipher byte 0xFF; text never holds one.)
  constexpr int kSeedsTried = 16;
  if (plain.find('\xFF') != std::string_view::npos) {
    for (int i = 1; i < kSeedsTried && DecryptString(out, k) != plain; ++i)
      out = EncryptWithSeed(plain, k, static_cast<uint8_t>(seed + i));
  }
  return out;
}

std::string DecryptString(std::string_view hex, std::string_view key) {
  if (hex.size() < 2) return {};
  const std::string k = EffectiveKey(key);
  uint32_t prev = HexPair(hex, 0);
  std::string out;
  out.reserve(hex.size() / 2);
  size_t index = 0;
  for (size_t at = 2; at + 1 < hex.size(); at += 2) {
    uint32_t c = HexPair(hex, at);
    uint32_t x = c ^ static_cast<unsigned char>(k[index]);
    if (++index == k.size()) index = 0;
    uint32_t plain = prev < x ? x - prev : x + 255 - prev;
    out.push_back(static_cast<char>(plain & 0xFF));
    prev = c;
  }
  return out;
}

}  // namespace arkivo
