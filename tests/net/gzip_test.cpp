/*
 * Feeds gzip members to the decoder, whole and damaged. They come from the gzip program, from
 * GZipString, or from pieces joined by hand: Raw supplies the deflate stream and Le32 the trailer
 * fields, so a test can spoil one piece at a time. UnGZipString turns a refused member into an
 * empty string, and TryUnGZip tells that apart from a valid member without content. The last test
 * drives CompressMem and UnCompressMem alone, which report errors by ECompressError.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <string>

#include "net/gzip.h"
#include "platform/files.h"
#include "tests/test_util.h"

using namespace arkivo;

namespace {

// The 64 spare bytes leave room for data that does not shrink: 23 bytes get a buffer of 87, then
// cut to the size CompressMem returns.
std::string Raw(const std::string& data) {
  std::string out(data.size() + 64, '\0');
  out.resize(CompressMem(data.data(), out.data(), data.size(), out.size(), 6, false));
  return out;
}

// Lowest byte first, as the gzip trailer stores numbers: 23 gives 17 00 00 00 in hex.
std::string Le32(uint32_t v) {
  std::string s;
  for (int k = 0; k < 4; ++k) s.push_back(static_cast<char>(v >> (8 * k)));
  return s;
}

}  // namespace

TEST(GZipTest, ReadsMembersOfTheGzipProgram) {
  std::string data;
  for (int i = 0; i < 2000; ++i) data += "line " + std::to_string(i) + " of the body\n";
  testutil::ScratchDir dir;
  const std::string path = dir.File("body.txt");
  ASSERT_TRUE(SaveStringToFile(data, path));
  // gzip stores the file name (flag 8) and its time stamp.
  std::FILE* p = popen(("gzip -c -9 " + path).c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string member;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) member.append(buf, n);
  // popen succeeds even if the shell cannot find gzip; only the exit status tells.
  ASSERT_EQ(pclose(p), 0);
  ASSERT_EQ(member[3] & 8, 8);
  EXPECT_EQ(UnGZipString(member), data);
}

TEST(GZipTest, OptionalHeaderFields) {
  const std::string data = "payload payload payload";
  // The flags add up to 30, and the format fixes the order of the fields they announce: extra
  // field, name, comment, header CRC.
  std::string header =
      std::string("\x1F\x8B\x08", 3) + char(2 | 4 | 8 | 16) + Le32(0) + '\0' + '\3';
  header += std::string("\x03\x00xyz", 5);  // extra field of 3 bytes
  header += std::string("name\0", 5) + std::string("comment\0", 8);
  // The header CRC is the low half of a CRC-32 over all header bytes before it, so it is taken
  // before its own two bytes are appended.
  uint32_t hcrc = crc32(0, reinterpret_cast<const Bytef*>(header.data()), header.size());
  header.push_back(static_cast<char>(hcrc & 0xFF));
  header.push_back(static_cast<char>((hcrc >> 8) & 0xFF));
  const uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(data.data()), data.size());
  const std::string member = header + Raw(data) + Le32(crc) + Le32(data.size());
  EXPECT_EQ(UnGZipString(member), data);

  std::string bad_hcrc = member;
  // Changes only the stored header CRC; stream and trailer stay good, so no other check can cause
  // the refusal.
  bad_hcrc[header.size() - 1] ^= 1;
  EXPECT_EQ(UnGZipString(bad_hcrc), "");
}

TEST(GZipTest, BadMembersGiveEmptyText) {
  const std::string data(5000, 'q');
  const std::string member = GZipString(data);
  ASSERT_EQ(member.substr(0, 10), std::string("\x1F\x8B\x08\0\0\0\0\0\0\0", 10));
  ASSERT_EQ(UnGZipString(member), data);

  std::string wrong_len = member;
  // The last eight bytes are the CRC and then the length, so this turns the length 5000 into 5001.
  wrong_len[wrong_len.size() - 4] ^= 1;
  std::string wrong_crc = member;
  wrong_crc[wrong_crc.size() - 8] ^= 1;
  std::string huge_len = member.substr(0, member.size() - 4) + Le32(0xFFFFFFF0u);
  // The 18-byte cut holds ten header bytes and eight more, which leaves no room for a stream in
  // front of a trailer.
  const std::string cases[] = {wrong_len,
                               wrong_crc,
                               huge_len,
                               member.substr(0, 18),
                               member.substr(0, member.size() - 1),
                               "not gzip at all, really",
                               std::string("\x1F\x8B\x07") + member.substr(3)};
  for (const auto& c : cases) EXPECT_EQ(UnGZipString(c), "");
  std::string empty = "junk";
  EXPECT_TRUE(TryUnGZip(GZipString(""), empty));  // valid, and empty
  EXPECT_EQ(empty, "");
}

TEST(GZipTest, OnlyAWholeStreamRightBeforeItsTrailerCounts) {
  const std::string data = "a body that a damaged member must not deliver";
  const std::string header("\x1F\x8B\x08\0\0\0\0\0\0\0", 10);
  const std::string trailer =
      Le32(crc32(0, reinterpret_cast<const Bytef*>(data.data()), data.size())) +
      Le32(data.size());
  // The same data flushed but never finished: every byte is there, the final block is not.
  std::string unfinished(data.size() + 64, '\0');
  z_stream zs{};
  ASSERT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(unfinished.data());
  zs.avail_out = static_cast<uInt>(unfinished.size());
  // CRC and length in the trailer match this output, so only the missing end of the stream can
  // give it away.
  ASSERT_EQ(deflate(&zs, Z_SYNC_FLUSH), Z_OK);
  unfinished.resize(zs.total_out);
  deflateEnd(&zs);

  std::string reserved = header + Raw(data) + trailer;
  reserved[3] = '\x20';
  struct Case {
    const char* what;
    std::string member;
  } cases[] = {{"no final block", header + unfinished + trailer},
               {"bytes between the stream and the trailer", header + Raw(data) + "xy" + trailer},
               {"a reserved flag bit", reserved}};
  // The undamaged assembly must decode, or the refusals below would prove nothing.
  ASSERT_EQ(UnGZipString(header + Raw(data) + trailer), data);
  for (const Case& c : cases) {
    std::string out = "junk";
    EXPECT_FALSE(TryUnGZip(c.member, out)) << c.what;
    EXPECT_EQ(out, "") << c.what;
  }
}

TEST(DeflateTest, RoundTripsAndErrors) {
  const std::string data(10000, 'r');
  for (bool zlib_header : {false, true}) {
    std::string packed(256, '\0');
    size_t n = CompressMem(data.data(), packed.data(), data.size(), packed.size(), 9, zlib_header);
    std::string back(data.size(), '\0');
    EXPECT_EQ(UnCompressMem(packed.data(), back.data(), n, back.size(), zlib_header), data.size());
    EXPECT_EQ(back, data);
  }
  // A target too small must not pass for a complete result.
  char tiny[4];
  try {
    CompressMem(data.data(), tiny, data.size(), sizeof tiny, 1, false);
    FAIL() << "no error raised";
  } catch (const ECompressError& e) {
    // -5 is zlib's Z_BUF_ERROR; -3 below is Z_DATA_ERROR.
    EXPECT_STREQ(e.what(), "Error -5 during CompressMem process");
  }
  char out[64];
  try {
    // A zlib header read as a 16-bit number must be a multiple of 31; 0xFFFF leaves a remainder of
    // 1.
    UnCompressMem("\xFF\xFF\xFF\xFF", out, 4, sizeof out, true);
    FAIL() << "no error raised";
  } catch (const ECompressError& e) {
    EXPECT_STREQ(e.what(), "Error -3 during UnCompressMem process");
  }
}
