// The string cipher: keyed, salted scrambling of text into upper-case hexadecimal. Used for the
// credentials of every request, encrypted-string goods and the settings file. It hides text from
// a casual look; it is not encryption in the cryptographic sense.
#pragma once

#include <string>
#include <string_view>

namespace arkivo {

// Cipher text of plain under key: a random seed byte, then one byte per plain byte, each as two
// upper-case hex digits. An empty key means the fallback key. Empty plain gives empty text.
std::string EncryptString(std::string_view plain, std::string_view key);

// The plain text of hex under key. Either digit case is accepted; a pair that is not hexadecimal
// raises EConvertError. Text of fewer than four digits has no content and gives an empty result;
// a lone trailing digit (odd length) is ignored. A plain byte 0 comes back as 255 (the format
// cannot tell them apart).
std::string DecryptString(std::string_view hex, std::string_view key);

// The key used when a caller passes an empty one; process-wide, seven letters by default.
void SetCipherFallbackKey(std::string key);
std::string CipherFallbackKey();

}  // namespace arkivo
