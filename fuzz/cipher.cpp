// The string cipher: any text under any key deciphers or raises the documented conversion
// error; enciphering then deciphering gives the text back (but for the bytes 0 and 255).
#include "middleware/parcel/cipher.h"

#include <string>

#include "fuzz/fuzz_util.h"

using namespace arkivo;
using fuzz::Require;

namespace {

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// The format cannot tell the bytes 0 and 255 apart: either comes back as 255, or as 0 right
// after a cipher byte FF. Every other byte comes back as it was.
bool SameAsPlain(std::string_view back, std::string_view plain) {
  if (back.size() != plain.size()) return false;
  for (size_t i = 0; i < plain.size(); ++i) {
    const auto p = static_cast<uint8_t>(plain[i]), b = static_cast<uint8_t>(back[i]);
    const bool either = p == 0 || p == 255;
    if (either ? (b != 0 && b != 255) : b != p) return false;
  }
  return true;
}

}  // namespace

// Input: a key length byte (0: the fallback key), the key, then the text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const std::string key(in.Take(in.Byte() % 64));
  const std::string text(in.Rest());

  bool all_hex = true;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    all_hex = all_hex && IsHex(text[i]) && IsHex(text[i + 1]);
  try {
    const std::string plain = DecryptString(text, key);
    const size_t pairs = text.size() / 2;
    Require(plain.size() == (pairs > 0 ? pairs - 1 : 0), "the plain text has the wrong length");
  } catch (const EConvertError&) {
    Require(!all_hex, "hexadecimal text raises a conversion error");
  }

  const std::string cipher = EncryptString(text, key);
  Require(cipher.size() == (text.empty() ? 0 : 2 * text.size() + 2),
          "the cipher text has the wrong length");
  for (char c : cipher)
    Require(IsHex(c) && !(c >= 'a' && c <= 'f'), "the cipher text is not upper-case hex");
  Require(SameAsPlain(DecryptString(cipher, key), text), "the text does not come back");
  std::string lower = cipher;
  for (char& c : lower)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c + 32);
  Require(SameAsPlain(DecryptString(lower, key), text), "lower-case cipher text reads differently");
  return 0;
}
