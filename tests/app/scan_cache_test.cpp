// The kept scans: what comes back is what a parse finds, a changed text is parsed again, and a
// damaged cache file costs time, never a wrong answer.
#include "app/core/scan_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/test_util.h"

namespace arkivo {
namespace {

// Checks that a scan kept as bytes or in a cache file equals a fresh ScanBody of the same text.
// Shown flattens a scan to one string, so a single comparison covers links, pictures and
// placeholders in order. One test round-trips the encoding in memory; the other opens several
// caches in turn on one path, so what they share passes through the file. The Hits and Misses
// counts show whether an answer was kept or parsed, which the scans alone cannot tell.
const LinkPaths kPaths{"/documents/", "/documents/images/"};

std::string Shown(const BodyRefs& refs) {
  std::string out;
  for (const ItemLink& l : refs.Links)
    out += "L" + l.Code + "@" + std::to_string(l.Offset) + "+" + std::to_string(l.Length) + ":" +
           std::to_string(l.Line) + " ";
  for (const PictureRef& p : refs.Pictures) out += "P" + p.File + ":" + std::to_string(p.Line) + " ";
  for (int line : refs.Placeholders) out += "H" + std::to_string(line) + " ";
  return out;
}

TEST(ScanCacheTest, ScansReadBackAsWritten) {
  BodyRefs full;
  full.Links = {{"0103", 17, 4, 2}, {"&#48;1", 40, 0, 1 << 30}};
  full.Pictures = {{"图片 1.png", 3}, {"", 0}};
  full.Placeholders = {5, 7};
  for (const BodyRefs& refs : {BodyRefs(), full}) {
    BodyRefs back;
    ASSERT_TRUE(DecodeBodyRefs(EncodeBodyRefs(refs), back));
    EXPECT_EQ(Shown(back), Shown(refs));
  }
  const std::string bytes = EncodeBodyRefs(full);
  BodyRefs back;
  // Damage at either end counts: the decoder must refuse input that stops short and also a byte
  // left over after a complete scan.
  for (const std::string& bad : {std::string(), std::string("\x02") + bytes.substr(1),
                                 bytes.substr(0, bytes.size() - 1), bytes + "x",
                                 std::string("\x01\xff\xff\xff\xff\xff\xff\xff\xff\xff\x7f", 11)})
    EXPECT_FALSE(DecodeBodyRefs(bad, back)) << testing::PrintToString(bad);
}

TEST(ScanCacheTest, KeptScansAreTheParsersAndFollowTheText) {
  testutil::ScratchDir dir;
  const std::string file = dir.File("site/site-a.scans");
  const std::string a = "<p>x</p>\n<a href=showitem.kri?item=0101>a</a><img src=images/p.png>";
  // b begins with the whole of a, so a cache that compared only the start of a text would confuse
  // them.
  const std::string b = a + "\n<a href=showitem.kri?item=0102>b</a>";
  {
    TScanCache cache(file);
    EXPECT_EQ(Shown(cache.Scan(a, kPaths)), Shown(ScanBody(a, kPaths)));
    EXPECT_EQ(Shown(cache.Scan(a, kPaths)), Shown(ScanBody(a, kPaths)));
    EXPECT_EQ(Shown(cache.Scan(b, kPaths)), Shown(ScanBody(b, kPaths)));
    // Other paths read the same text otherwise.
    const LinkPaths other{"/docs/", "/docs/pictures/"};
    EXPECT_EQ(Shown(cache.Scan(a, other)), Shown(ScanBody(a, other)));
    // Only the second scan of a hits; the first scans of a and b and the scan with other paths
    // miss.
    EXPECT_EQ(cache.Taken().Hits, 1u);
    EXPECT_EQ(cache.Taken().Misses, 3u);
    EXPECT_TRUE(cache.Save());
  }
  {
    TScanCache cache(file);  // from the file
    EXPECT_EQ(Shown(cache.Scan(b, kPaths)), Shown(ScanBody(b, kPaths)));
    EXPECT_EQ(cache.Taken().Hits, 1u);
  }
  // A damaged file: parsed again, and the file made anew.
  ASSERT_TRUE(SaveStringToFile(std::string(5000, 'x'), file));
  {
    TScanCache cache(file);
    EXPECT_EQ(Shown(cache.Scan(b, kPaths)), Shown(ScanBody(b, kPaths)));
    EXPECT_EQ(cache.Taken().Misses, 1u);
    EXPECT_TRUE(cache.Save());
  }
  // This object has parsed nothing yet, so the hit below can only come from the file saved over
  // the damaged one.
  TScanCache cache(file);
  EXPECT_EQ(Shown(cache.Scan(b, kPaths)), Shown(ScanBody(b, kPaths)));
  EXPECT_EQ(cache.Taken().Hits, 1u);
}

}  // namespace
}  // namespace arkivo
