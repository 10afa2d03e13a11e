/*
 * Exercises TMBParcel, a container of named, typed values, by comparing its binary image byte for
 * byte with one built independently and by reading values back. Image and BufferImage take the
 * image along the two saving paths, stream and buffer, and ReferenceImage rebuilds it from a list
 * of Goods kept in step with the edits. The load tests go the other way: they feed whole, cut,
 * patched and packed images to a parcel and check the result, LastError and what the parcel holds
 * afterwards. The remaining tests cover lookup by name, nested parcels, streams, encrypted
 * strings, files and the process-wide default key.
 */
#include "middleware/parcel/parcel.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "middleware/parcel/cipher.h"
#include "middleware/parcel/synlz.h"
#include "tests/test_util.h"

using namespace arkivo;
using testutil::Bytes;

namespace {

std::string Image(const TMBParcel& p) {
  MemoryStream s;
  EXPECT_TRUE(p.SaveToStream(s));
  return s.ToString();
}

// The size is read after SaveToBuffer because the image is laid out by that call. A parcel without
// storage yields a null pointer, which becomes an empty string here, unlike Image, which yields a
// bare 8-byte header for a new parcel.
std::string BufferImage(TMBParcel& p) {
  const uint8_t* image = p.SaveToBuffer();
  if (image == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(image), static_cast<size_t>(p.ImageSize()));
}

// The image written straight from the format's description, as an independent reference.
struct Goods {
  std::string name;
  uint8_t type;
  std::string value;
};
// Layout: an 8-byte header (goods count in 2 bytes, code page 65001 in 2, data size in 4, low byte
// first), then one 40-byte entry per goods, then the values. An entry is 30 bytes of name, a byte
// 1, the type, and 4 bytes each for offset and length.
std::string ReferenceImage(const std::vector<Goods>& goods) {
  auto le = [](uint32_t v, int n) {
    std::string s;
    for (int k = 0; k < n; ++k) s.push_back(static_cast<char>(v >> (8 * k)));
    return s;
  };
  std::string data;
  std::vector<std::string> entries;
  for (const auto& g : goods) {
    // Cutting at 29 and padding to 30 leaves at least one zero byte behind the name, however long
    // it was.
    std::string e = g.name.substr(0, 29);
    e.resize(30, '\0');
    e += '\1';
    e += static_cast<char>(g.type);
    // The offset is taken before the value is appended, so values lie end to end: "12", "bbb" and
    // a 4-byte integer get offsets 0, 2 and 5.
    e += le(static_cast<uint32_t>(data.size()), 4) + le(static_cast<uint32_t>(g.value.size()), 4);
    entries.push_back(e);
    data += g.value;
  }
  std::string image = le(static_cast<uint32_t>(goods.size()), 2) + le(65001, 2) +
                      le(static_cast<uint32_t>(data.size()), 4);
  // Entries stand in reverse order, last goods first, while the values behind them keep the order
  // of insertion.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) image += *it;
  return image + data;
}

}  // namespace

TEST(ParcelTest, WorkedExampleImage) {
  TMBParcel p;
  ASSERT_TRUE(p.PutIntegerGoods("TaskId", 1));
  // Count 1, code page 0xFDE9 (65001) and data size 4 form the header. The name takes 6 + 24 = 30
  // bytes, then come the byte 1, type 6, offset 0, length 4 and the value 1: 8 + 40 + 4 = 52
  // bytes.
  const std::string expected = Bytes({0x01, 0x00, 0xE9, 0xFD, 0x04, 0x00, 0x00, 0x00}) + "TaskId" +
                               std::string(24, '\0') +
                               Bytes({0x01, 0x06, 0, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0});
  ASSERT_EQ(expected.size(), 52u);
  EXPECT_EQ(Image(p), expected);
  EXPECT_EQ(BufferImage(p), expected);
  EXPECT_EQ(p.ImageSize(), 52);
}

TEST(ParcelTest, NewParcelHasNoImageButAHeaderStream) {
  TMBParcel p;
  EXPECT_EQ(p.SaveToBuffer(), nullptr);
  EXPECT_EQ(p.ImageSize(), 0);
  EXPECT_EQ(Image(p), Bytes({0, 0, 0xE9, 0xFD, 0, 0, 0, 0}));
  EXPECT_EQ(p.Tag(), -1);
  EXPECT_EQ(p.CodePage(), 65001);
}

TEST(ParcelTest, NamesFoldAsciiLettersOnly) {
  TMBParcel p;
  ASSERT_TRUE(p.PutIntegerGoods("TaskId", 1));
  ASSERT_TRUE(p.PutIntegerGoods("taskid", 2));  // same goods, replaced
  EXPECT_EQ(p.GoodsCount(), 1);
  EXPECT_EQ(p.GoodsName(0), "TaskId");  // keeps the spelling first stored
  EXPECT_EQ(p.GetIntegerGoods("TASKID"), 2);
  EXPECT_FALSE(p.GoodsExists("TaskI"));  // a prefix is not the name
  EXPECT_FALSE(p.GoodsExists("TaskIdX"));
  // Non-letters must match exactly: "[" is not "{" folded.
  ASSERT_TRUE(p.PutIntegerGoods("a[", 3));
  // "[" is 0x5B and "{" is 0x7B, so they differ by 0x20 just as the two cases of a letter do.
  // Folding by that bit without checking for a letter would match them.
  EXPECT_FALSE(p.GoodsExists("A{"));
  EXPECT_TRUE(p.GoodsExists("A["));
}

TEST(ParcelTest, TypeMismatchChangesNothing) {
  TMBParcel p;
  ASSERT_TRUE(p.PutIntegerGoods("N", 42));
  const std::string before = Image(p);
  // A put under an existing name must keep the stored type. The image comparison shows that the
  // refusal leaves no partial edit behind.
  EXPECT_FALSE(p.PutStringGoods("N", "text"));
  EXPECT_EQ(Image(p), before);
  EXPECT_EQ(p.GetIntegerGoods("N"), 42);
}

TEST(ParcelTest, ReplacingMovesLaterValues) {
  TMBParcel p;
  p.PutStringGoods("A", "12");
  p.PutStringGoods("B", "bbb");
  p.PutIntegerGoods("C", 7);
  std::vector<Goods> model = {
      {"A", gtString, "12"}, {"B", gtString, "bbb"}, {"C", gtInteger, Bytes({7, 0, 0, 0})}};
  // The values grow, shrink, vanish and grow again, so later values move in both directions. With
  // 25 bytes in A, B starts at 25 and C at 28; with A empty, A and B both start at 0.
  for (const char* v : {"a much longer first value", "x", "", "back again"}) {
    ASSERT_TRUE(p.PutStringGoods("A", v));
    model[0].value = v;
    EXPECT_EQ(Image(p), ReferenceImage(model)) << v;
    EXPECT_EQ(BufferImage(p), ReferenceImage(model)) << v;
    EXPECT_EQ(p.GetStringGoods("B"), "bbb");
    EXPECT_EQ(p.GetIntegerGoods("C"), 7);
  }
}

TEST(ParcelTest, RandomEditsMatchTheReferenceImage) {
  // The fixed seed makes each run replay the same edits, so a failure can be reproduced.
  std::mt19937 rng(5);
  const char* names[] = {"TaskId", "SQL", "Data", "Node", "Flag", "RecordSet", "X", "Long"};
  for (int round = 0; round < 40; ++round) {
    TMBParcel p;
    std::vector<Goods> model;
    for (int step = 0; step < 60; ++step) {
      std::string name = names[rng() % 8];
      // About a third of the values may reach 19999 bytes and the rest stay below 40, which mixes
      // large moves of the later data with small ones.
      std::string value(rng() % 3 == 0 ? rng() % 20000 : rng() % 40, '\0');
      for (auto& c : value) c = static_cast<char>(rng());
      auto it = std::find_if(model.begin(), model.end(), [&](const Goods& g) {
        return strcasecmp(g.name.c_str(), name.c_str()) == 0;
      });
      if (it == model.end()) {
        model.push_back({name, gtBinary, value});
      } else {
        // A replaced goods keeps its place in the order, so the model changes the value and does
        // not move the entry to the end.
        it->value = value;
      }
      ASSERT_TRUE(p.PutGoods(name, gtBinary, value.data(), value.size()));
    }
    const std::string image = BufferImage(p);
    ASSERT_EQ(image, ReferenceImage(model));
    TMBParcel back;
    ASSERT_TRUE(back.LoadFromBuffer(image.data(), image.size()));
    EXPECT_EQ(BufferImage(back), image);  // a loaded parcel saves again without rearranging
  }
}

TEST(ParcelTest, LongNamesAreCutAndNeverFound) {
  TMBParcel p;
  const std::string name30(30, 'n');
  // The name is cut when stored, but the lookup compares all 30 letters and so misses the 29
  // stored ones. The second put therefore adds another entry with the same stored name instead of
  // replacing the first.
  ASSERT_TRUE(p.PutIntegerGoods(name30, 1));
  EXPECT_EQ(p.GoodsName(0), std::string(29, 'n'));
  EXPECT_FALSE(p.GoodsExists(name30));
  ASSERT_TRUE(p.PutIntegerGoods(name30, 2));
  EXPECT_EQ(p.GoodsCount(), 2);
  EXPECT_TRUE(p.GoodsExists(std::string(29, 'n')));
}

TEST(ParcelTest, GettersIgnoreTypeAndPadShortValues) {
  TMBParcel p;
  p.PutInt64Goods("Big", 0x1122334455667788LL);
  p.PutIntegerGoods("Int", 0x64636261);
  p.PutStringGoods("Empty", "");
  p.PutStringGoods("Short", "\x05");
  p.PutBooleanGoods("Yes", true);
  // Values are stored low byte first, so a narrower getter sees the low end: the first four bytes
  // of Big are 88 77 66 55, read as 0x55667788, and the first alone is 0x88. A wider getter fills
  // the missing high bytes with zero.
  EXPECT_EQ(p.GetIntegerGoods("Big"), 0x55667788);
  EXPECT_EQ(p.GetStringGoods("Int"), "abcd");
  EXPECT_EQ(p.GetInt64Goods("Int"), 0x64636261);
  EXPECT_EQ(p.GetIntegerGoods("Short"), 5);
  EXPECT_EQ(p.GetIntegerGoods("Empty"), 0);
  EXPECT_EQ(p.GetStringGoods("Empty"), "");
  EXPECT_TRUE(p.GetBooleanGoods("Yes"));
  EXPECT_EQ(p.GetByteGoods("Big"), 0x88);
  EXPECT_EQ(p.GetGoodsType("Empty"), gtString);
  const uint8_t* value;
  int32_t length = -1;
  // An empty value is still found, with length 0. Only the return value tells it from missing
  // goods.
  ASSERT_TRUE(p.GetGoodsPointer("Empty", value, length));
  EXPECT_EQ(length, 0);
  // Missing goods give neutral values.
  EXPECT_EQ(p.GetGoodsType("None"), 255);
  EXPECT_EQ(p.GetIntegerGoods("None"), 0);
  EXPECT_EQ(p.GetStringGoods("None"), "");
  EXPECT_TRUE(p.GetBytesGoods("None").empty());
  EXPECT_FALSE(p.GetGoodsPointer("None", value, length));
  double d = 2.5;
  p.PutGoods("Real", 5, &d, 8);
  EXPECT_DOUBLE_EQ(p.GetDoubleGoods("Real"), 2.5);
}

TEST(ParcelTest, GoodsLimit) {
  TMBParcel p;
  for (int i = 0; i < 128; ++i) ASSERT_TRUE(p.PutIntegerGoods("G" + std::to_string(i), i));
  ASSERT_TRUE(p.PutIntegerGoods("G5", 55));  // replacing is still fine
  try {
    // G0 to G127 already fill the parcel, so this new name would be the 129th. Unlike a type
    // mismatch, which returns false, the limit raises an exception.
    p.PutIntegerGoods("G128", 128);
    FAIL() << "no error raised";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Goods count out of limit(128).");
  }
  EXPECT_EQ(p.GoodsCount(), 128);
  TMBParcel back;
  const std::string image = BufferImage(p);
  // An image with exactly 128 goods must still load; the loader refuses from 129 on.
  ASSERT_TRUE(back.LoadFromBuffer(image.data(), image.size()));
  EXPECT_EQ(back.GetIntegerGoods("G127"), 127);
  EXPECT_EQ(back.GetIntegerGoods("G5"), 55);
}

TEST(ParcelLoadTest, HeaderChecks) {
  TMBParcel p;
  const std::string empty = Bytes({0, 0, 0xE9, 0xFD, 0, 0, 0, 0});
  EXPECT_TRUE(p.LoadFromBuffer(empty.data(), empty.size()));
  EXPECT_EQ(p.GoodsCount(), 0);
  // In order: data without any goods, one goods too many, a data size that is -1 as a signed
  // number, and a cut header. The second image carries all 129 * 40 entry bytes, so its length
  // cannot be the reason for the refusal.
  struct Case {
    std::string image;
    const char* error;
  } cases[] = {
      {Bytes({0, 0, 0xE9, 0xFD, 10, 0, 0, 0}) + std::string(10, 'x'),
       "Invalid GoodsCount or ParcelSize."},
      {Bytes({129, 0, 0xE9, 0xFD, 0, 0, 0, 0}) + std::string(129 * 40, '\0'),
       "Invalid GoodsCount or ParcelSize."},
      {Bytes({1, 0, 0xE9, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF}) + std::string(40, '\0'),
       "Invalid GoodsCount or ParcelSize."},
      {Bytes({1, 0, 0xE9}), "Invalid data length."},
  };
  for (const auto& c : cases) {
    // Filled again before each load, so that the count of 0 afterwards proves the failed load
    // emptied the parcel.
    p.PutIntegerGoods("Old", 1);
    EXPECT_FALSE(p.LoadFromBuffer(c.image.data(), c.image.size()));
    EXPECT_EQ(p.LastError, c.error);
    EXPECT_EQ(p.GoodsCount(), 0);  // emptied
  }
  // One byte short of the 8-byte header.
  MemoryStream seven(std::string(7, '\0'));
  EXPECT_FALSE(p.LoadFromStream(seven));
  EXPECT_EQ(p.LastError, "Invalid data length.");
}

TEST(ParcelLoadTest, TruncatedOrInconsistentImagesAreRefused) {
  TMBParcel p;
  p.PutStringGoods("SystemFlag", "Mobile_Request");
  p.PutIntegerGoods("TaskId", 55);
  p.PutStringGoods("SQL", "select * from Documents");
  const std::string image = BufferImage(p);
  TMBParcel q;
  // Starts at 8, where the header is complete, so each cut loses part of the directory or of the
  // data that the header promises.
  for (size_t cut = 8; cut < image.size(); ++cut) {
    ASSERT_FALSE(q.LoadFromBuffer(image.data(), cut)) << cut;
    EXPECT_EQ(q.LastError, "Invalid data length.");
  }
  // An entry pointing past the data, a negative length, entries out of order.
  const size_t entry_of_goods0 = 8 + 2 * 40;
  auto patched = [&](size_t at, uint32_t v) {
    std::string s = image;
    for (int k = 0; k < 4; ++k) s[at + k] = static_cast<char>(v >> (8 * k));
    return s;
  };
  // The data is 14 + 4 + 23 = 41 bytes, so a length of 1000 runs past it. Moving goods 0 to offset
  // 4 stays inside, ending at 18, and is refused only because its value no longer starts at 0.
  for (const std::string& bad :
       {patched(entry_of_goods0 + 36, 1000), patched(entry_of_goods0 + 36, 0xFFFFFFFF),
        patched(entry_of_goods0 + 32, 4)}) {
    EXPECT_FALSE(q.LoadFromBuffer(bad.data(), bad.size()));
    EXPECT_EQ(q.LastError, "Invalid goods entry.");
  }
  // Trailing bytes beyond the image are not part of it.
  const std::string longer = image + "tail";
  ASSERT_TRUE(q.LoadFromBuffer(longer.data(), longer.size()));
  EXPECT_EQ(q.GetStringGoods("sql"), "select * from Documents");
  EXPECT_EQ(BufferImage(q), image);
}

// Loading a packed image in place gives what unpacking and loading give, for every directory
// size (past 64 goods the directory's old and new places overlap), and tells a damaged block
// from an image that does not load.
TEST(ParcelLoadTest, PackedImagesLoadInPlace) {
  auto packed = [](const std::string& image) {
    MemoryStream s;
    EXPECT_TRUE(CompressBuffer(image.data(), image.size(), s));
    return s.ToString();
  };
  for (int count : {1, 5, 64, 65, 128}) {
    TMBParcel p;
    // Lengths cycle through 0, 300 and so on up to 1800, so empty values lie between filled ones.
    for (int i = 0; i < count; ++i)
      p.PutStringGoods("G" + std::to_string(i),
                       std::string(static_cast<size_t>(i % 7) * 300, 'a' + i % 26));
    p.PutStringGoods("G0", std::string(200000, 'z') + "end");  // data larger than the directory
    const std::string image = BufferImage(p);
    const std::string block = packed(image);
    TMBParcel q;
    q.PutIntegerGoods("Old", 1);
    // Starts out as true, so the check below proves that a successful load clears the flag.
    bool damaged = true;
    ASSERT_TRUE(q.LoadFromPacked(block.data(), block.size(), kSynLZMaxLength, damaged)) << count;
    EXPECT_FALSE(damaged);
    EXPECT_EQ(BufferImage(q), image) << count;
    EXPECT_EQ(q.GetStringGoods("G" + std::to_string(count - 1)),
              p.GetStringGoods("G" + std::to_string(count - 1)));
    EXPECT_FALSE(q.GoodsExists("Old"));
    // Its own storage may hold the block.
    ASSERT_TRUE(q.PutStringGoods("G0", block));
    const uint8_t* value = nullptr;
    int32_t length = 0;
    // The pointer leads into q's own storage, so the next load overwrites the memory it is
    // unpacking from. The loader has to cope with that overlap.
    ASSERT_TRUE(q.GetGoodsPointer("G0", value, length));
    ASSERT_TRUE(q.LoadFromPacked(value, static_cast<size_t>(length), kSynLZMaxLength, damaged));
    EXPECT_EQ(BufferImage(q), image);
  }

  TMBParcel q;
  bool damaged = false;
  const std::string empty = Bytes({0, 0, 0xE9, 0xFD, 0, 0, 0, 0});
  const std::string empty_block = packed(empty);
  ASSERT_TRUE(q.LoadFromPacked(empty_block.data(), empty_block.size(), kSynLZMaxLength, damaged));
  EXPECT_EQ(q.GoodsCount(), 0);
  // In the first three cases the block unpacks but the image is bad: an entry whose offset lies
  // far beyond 0 bytes of data, an image of 8 bytes where 8 + 40 + 5 are needed, and one shorter
  // than a header. In the others the block itself counts as damaged, including 1000 bytes against
  // a limit of 999.
  struct Case {
    std::string block;
    size_t max;
    bool damaged;
    const char* error;  // when the block unpacks
  } cases[] = {
      {packed(Bytes({1, 0, 0xE9, 0xFD, 0, 0, 0, 0}) + std::string(40, 'x')), kSynLZMaxLength, false,
       "Invalid goods entry."},
      {packed(Bytes({1, 0, 0xE9, 0xFD, 5, 0, 0, 0})), kSynLZMaxLength, false,
       "Invalid data length."},
      {packed(std::string(7, '\0')), kSynLZMaxLength, false, "Invalid data length."},
      {packed(empty + std::string(100, 'y')).substr(0, 20), kSynLZMaxLength, true, ""},
      {packed(std::string(1000, '\0')), 999, true, ""},
      {std::string(1, '\x10'), kSynLZMaxLength, true, ""},
  };
  for (const auto& c : cases) {
    q.LastError.clear();
    EXPECT_FALSE(q.LoadFromPacked(c.block.data(), c.block.size(), c.max, damaged));
    EXPECT_EQ(damaged, c.damaged) << c.error;
    if (!c.damaged) {
      EXPECT_EQ(q.LastError, c.error);
    }
  }
}

TEST(ParcelTest, NestedParcels) {
  TMBParcel inner;
  inner.PutStringGoods("SQL", "select 1");
  TMBParcel outer;
  ASSERT_TRUE(outer.PutIntegerGoods("TaskId", 128));
  ASSERT_TRUE(outer.PutParcelGoods("Parameters", inner));
  TMBParcel back;
  ASSERT_TRUE(outer.GetParcelGoods("Parameters", back));
  EXPECT_EQ(back.GetStringGoods("SQL"), "select 1");
  EXPECT_EQ(back.ImageSize(), inner.ImageSize());

  EXPECT_FALSE(outer.GetParcelGoods("Missing", back));
  EXPECT_EQ(outer.LastError, "Goods not found!");
  // A parcel that never held goods has no buffer image, so it is stored as an empty value. The put
  // raises no objection; the error shows only when the value is read as a parcel.
  TMBParcel never_used;
  outer.PutParcelGoods("Empty", never_used);
  EXPECT_FALSE(outer.GetParcelGoods("Empty", back));
  EXPECT_EQ(outer.LastError, "Invalid goods length.");
  // Eight bytes are enough for a header, so this passes the length check. The first two, 0x31 and
  // 0x32, then read as a count of 12849, far above 128.
  outer.PutStringGoods("Junk", "12345678");
  EXPECT_FALSE(outer.GetParcelGoods("Junk", back));
  EXPECT_EQ(outer.LastError, "Invalid GoodsCount or ParcelSize.");

  // A parcel may carry its own image.
  ASSERT_TRUE(outer.PutParcelGoods("Self", outer));
  TMBParcel self;
  ASSERT_TRUE(outer.GetParcelGoods("Self", self));
  EXPECT_EQ(self.GetIntegerGoods("TaskId"), 128);
  // Source and target are the same parcel: the nested image must survive while the contents around
  // it are replaced.
  ASSERT_TRUE(self.GetParcelGoods("Parameters", self));  // and load from its own storage
  EXPECT_EQ(self.GetStringGoods("SQL"), "select 1");
}

TEST(ParcelTest, StreamsAndEncryptedStrings) {
  TMBParcel p;
  // The length is given because the text begins with a zero byte; without it the string would end
  // there and be empty.
  MemoryStream stream(std::string("\0\1\2binary", 9));
  ASSERT_TRUE(p.PutMemoryStreamGoods("Blob", &stream));
  // A null stream is accepted and stored as an empty value, so reading it back succeeds and
  // empties the target.
  ASSERT_TRUE(p.PutMemoryStreamGoods("None", nullptr));
  // The old content shows that reading replaces what the stream held instead of appending to it.
  MemoryStream out("old");
  ASSERT_TRUE(p.GetStreamGoods("Blob", out));
  EXPECT_EQ(out.ToString(), stream.ToString());
  ASSERT_TRUE(p.GetStreamGoods("None", out));
  EXPECT_EQ(out.Size(), 0u);
  EXPECT_FALSE(p.GetStreamGoods("Missing", out));

  p.SetEncryptKey("transfer-key");
  ASSERT_TRUE(p.PutEncryptedStringGoods("Password", "secret"));
  EXPECT_NE(p.GetStringGoods("Password"), "secret");
  // The stored value is plain EncryptString output, so code that knows the key can decrypt it
  // without the parcel.
  EXPECT_EQ(DecryptString(p.GetStringGoods("Password"), "transfer-key"), "secret");
  EXPECT_EQ(p.GetEncryptedStringGoods("Password"), "secret");
  // DecryptString throws on text that is not hexadecimal. The parcel's getter turns that into an
  // empty result and a message in LastError.
  p.PutStringGoods("Plain", "not hex!");
  EXPECT_EQ(p.GetEncryptedStringGoods("Plain"), "");
  EXPECT_EQ(p.LastError, "Invalid encrypted goods.");

  p.SetEncryptKey(std::string(57, 'k'));  // too long: ignored
  EXPECT_EQ(p.EncryptKey(), "transfer-key");
  p.SetEncryptKey("");
  EXPECT_EQ(p.EncryptKey(), "transfer-key");
}

TEST(ParcelTest, DefaultKeyIsASetting) {
  const std::string original = TMBParcel::DefaultEncryptKey();
  EXPECT_EQ(original, "f8)u3-pd^6&;m!xvq]5+ye4c");
  TMBParcel::SetDefaultEncryptKey("site-key");
  TMBParcel p;
  EXPECT_EQ(p.EncryptKey(), "site-key");
  // The default is static and would outlast this test, so it is put back for parcels made later in
  // the same process.
  TMBParcel::SetDefaultEncryptKey(original);
  TMBParcel q;
  EXPECT_EQ(q.EncryptKey(), original);
}

TEST(ParcelTest, FileGoods) {
  testutil::ScratchDir dir;
  const std::string content = "0123456789abcdef";
  ASSERT_TRUE(SaveStringToFile(content, dir.File("src")));
  int fd = open(dir.File("src").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // Reading starts at the descriptor's current position: 6 bytes from 4 give "456789" and leave it
  // at 10, with "abcdef" still to come.
  lseek(fd, 4, SEEK_SET);
  TMBParcel p;
  EXPECT_TRUE(p.PutFileGoods("Block", fd, 6));
  EXPECT_EQ(p.GetStringGoods("Block"), "456789");
  // A short read reports failure but still stores what it got. A caller must check the result,
  // since the goods exist either way, as they do after a negative size.
  EXPECT_FALSE(p.PutFileGoods("Tail", fd, 100));  // only 6 bytes remain
  EXPECT_EQ(p.GetStringGoods("Tail"), "abcdef");
  EXPECT_TRUE(p.PutFileGoods("Zero", fd, 0));
  EXPECT_FALSE(p.PutFileGoods("Negative", fd, -1));
  EXPECT_TRUE(p.GoodsExists("Negative"));
  close(fd);

  int out = open(dir.File("dst").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(out, 0);
  // Writes continue at the descriptor's position. The empty goods succeed and add nothing, and the
  // missing ones fail and add nothing, so the file ends up as Block alone.
  EXPECT_TRUE(p.CopyGoodsToFile("Block", out));
  EXPECT_TRUE(p.CopyGoodsToFile("Zero", out));
  EXPECT_FALSE(p.CopyGoodsToFile("Missing", out));
  close(out);
  std::string written;
  ASSERT_TRUE(LoadFileToString(dir.File("dst"), written));
  EXPECT_EQ(written, "456789");
  EXPECT_FALSE(p.CopyGoodsToFile("Block", -1));
}

TEST(ParcelTest, ClearAndReset) {
  TMBParcel p;
  p.PutStringGoods("A", "x");
  // Reset drops the goods but keeps the storage, while Clear gives up both and returns the parcel
  // to the state of a new one, without a buffer image.
  p.Reset();
  EXPECT_EQ(p.GoodsCount(), 0);
  ASSERT_NE(p.SaveToBuffer(), nullptr);  // storage kept: an 8-byte empty image
  EXPECT_EQ(p.ImageSize(), 8);
  p.Clear();
  EXPECT_EQ(p.SaveToBuffer(), nullptr);
  EXPECT_EQ(p.ImageSize(), 0);
}
