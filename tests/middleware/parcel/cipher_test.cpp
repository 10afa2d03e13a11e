#include <gtest/gtest.h>

#include <set>
#include <string>

#include "middleware/parcel/cipher.h"
#include "platform/exception.h"

using namespace arkivo;

TEST(CipherTest, FormatAndRoundTrip) {
  const std::string texts[] = {"a",
                               "admin",
                               "p@ss word!",
                               "\xE4\xB8\xAD\xE6\x96\x87",
                               std::string(300, 'z'),
                               "\x01\x7F\x80\xFF"};
  const std::string keys[] = {"p3dq#4mv-t7e0hr22x&=ub", "K", ""};
  for (const auto& key : keys) {
    for (const auto& text : texts) {
      const std::string cipher = EncryptString(text, key);
      ASSERT_EQ(cipher.size(), 2 + 2 * text.size());
      for (char c : cipher) EXPECT_TRUE(isdigit(c) || (c >= 'A' && c <= 'F')) << cipher;
      EXPECT_EQ(DecryptString(cipher, key), text);
    }
  }
  EXPECT_EQ(EncryptString("", "key"), "");
  EXPECT_EQ(DecryptString("", "key"), "");
}

// Sums are taken modulo 255: a byte 0xFF after the cipher byte 0xFF would read back as 0x00
// under an unlucky seed (about one call in twenty for the texts below).
TEST(CipherTest, BytesFFReadBackUnderEverySeed) {
  const std::string texts[] = {"\xFF", "\x01\x7F\x80\xFF", std::string(40, '\xFF')};
  for (const char* key : {"p3dq#4mv-t7e0hr22x&=ub", "K", "\xFF"})
    for (const auto& text : texts)
      for (int i = 0; i < 300; ++i) ASSERT_EQ(DecryptString(EncryptString(text, key), key), text);
}

TEST(CipherTest, WorkedByHand) {
  // Seed 0x10, key "K" (0x4B), plain "A" (0x41): x = (0x41 + 0x10) mod 255 = 0x51, 0x51 xor 0x4B.
  EXPECT_EQ(DecryptString("101A", "K"), "A");
  EXPECT_EQ(DecryptString("101a", "K"), "A");
  // The key wraps: "AB" under "K": second byte x = (0x42 + 0x1A) mod 255 = 0x5C, xor 0x4B = 0x17.
  EXPECT_EQ(DecryptString("101A17", "K"), "AB");
}

TEST(CipherTest, SeedVariesBetweenCalls) {
  std::set<std::string> seen;
  for (int i = 0; i < 20 && seen.size() < 2; ++i) seen.insert(EncryptString("same text", "k"));
  EXPECT_GE(seen.size(), 2u);
}

TEST(CipherTest, EmptyKeyMeansTheFallbackKey) {
  const std::string cipher = EncryptString("hidden", "");
  EXPECT_EQ(DecryptString(cipher, CipherFallbackKey()), "hidden");
  EXPECT_EQ(CipherFallbackKey().size(), 7u);
}

TEST(CipherTest, EdgesOfDecryption) {
  EXPECT_EQ(DecryptString(EncryptString(std::string(1, '\0'), "k"), "k"), "\xFF");
  EXPECT_EQ(DecryptString("1", "K"), "");       // shorter than the seed
  EXPECT_EQ(DecryptString("10", "K"), "");      // only the seed
  EXPECT_EQ(DecryptString("101A1", "K"), "A");  // a lone trailing digit is ignored
  EXPECT_THROW(DecryptString("10ZZ", "K"), EConvertError);
  EXPECT_THROW(DecryptString("G0", "K"), EConvertError);
}
