// mbtool as its users run it: a separate process, stdin and stdout, exit status.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "middleware/parcel/cipher.h"
#include "middleware/parcel/parcel.h"
#include "middleware/parcel/synlz.h"
#include "tests/test_util.h"

using namespace arkivo;


namespace {

testutil::RunResult Sh(const std::string& line, const std::string& input = "") {
  return testutil::Run(line, input);
}

// The test binary lives in the build's tests folder, mbtool in its tools folder.
std::string Tool() { return AppDir() + "../tools/mbtool"; }

std::string Image(TMBParcel& p) {
  MemoryStream s;
  p.SaveToStream(s);
  return s.ToString();
}

void ExpectOneLineError(const testutil::RunResult& r) {
  EXPECT_EQ(r.status, 2);
  ASSERT_FALSE(r.err.empty());
  EXPECT_EQ(r.err.rfind("mbtool: ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
}

}  // namespace

TEST(MbtoolTest, SynLZThroughFilesAndPipes) {
  testutil::ScratchDir dir;
  std::string data;
  for (int i = 0; i < 3000; ++i) data += "<p>item " + std::to_string(i % 50) + "</p>\n";
  ASSERT_TRUE(SaveStringToFile(data, dir.File("plain")));
  auto packed = Sh(Tool() + " synlz compress " + dir.File("plain") + " " + dir.File("block"));
  ASSERT_EQ(packed.status, 0) << packed.err;
  std::string block;
  ASSERT_TRUE(LoadFileToString(dir.File("block"), block));
  MemoryStream expected;
  CompressBuffer(data.data(), data.size(), expected);
  EXPECT_EQ(block, expected.ToString());
  auto back = Sh(Tool() + " synlz decompress", block);
  ASSERT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(back.out, data);

  ExpectOneLineError(Sh(Tool() + " synlz decompress", block.substr(0, block.size() / 2)));
  ExpectOneLineError(Sh(Tool() + " synlz decompress " + dir.File("missing")));
}

TEST(MbtoolTest, Cipher) {
  testutil::ScratchDir dir;
  auto enc = Sh(Tool() + " cipher encrypt --key 'p3dq#4mv'", "admin\n");
  ASSERT_EQ(enc.status, 0) << enc.err;
  EXPECT_EQ(enc.out.size(), 2 + 2 * 6u);  // the line break is part of the text; none added
  EXPECT_EQ(DecryptString(enc.out, "p3dq#4mv"), "admin\n");
  ASSERT_TRUE(SaveStringToFile("p3dq#4mv\n", dir.File("key")));
  auto dec = Sh(Tool() + " cipher decrypt --key-file " + dir.File("key"), enc.out + "\n");
  ASSERT_EQ(dec.status, 0) << dec.err;
  EXPECT_EQ(dec.out, "admin\n");

  ExpectOneLineError(Sh(Tool() + " cipher decrypt --key k", "10ZZ"));
  ExpectOneLineError(Sh(Tool() + " cipher decrypt", "1010"));
  ExpectOneLineError(Sh(Tool() + " cipher rot13 --key k", "x"));
}

TEST(MbtoolTest, ParcelBuildGivesTheImage) {
  auto r = Sh(Tool() + " parcel build", R"([{"name": "TaskId", "type": "integer", "value": 1}])");
  ASSERT_EQ(r.status, 0) << r.err;
  TMBParcel p;
  p.PutIntegerGoods("TaskId", 1);
  EXPECT_EQ(r.out, Image(p));
  EXPECT_EQ(r.out.size(), 52u);
}

TEST(MbtoolTest, ParcelDumpThenBuildIsIdentity) {
  TMBParcel p;
  p.PutStringGoods("SystemFlag", "Mobile_Request");
  p.PutIntegerGoods("TaskId", -7);
  p.PutInt64Goods("Big", -1234567890123LL);
  p.PutBooleanGoods("Yes", true);
  p.PutStringGoods("Text", "\xE4\xB8\xAD \"quoted\" </tag>\r\n\t");
  p.PutGoods("Blob", gtBinary, "\0\1\2\xFF", 4);
  p.PutGoods("Real", 5, "\0\0\0\0\0\0\xF8\x3F", 8);      // a type code of its own
  p.PutGoods("OddBool", gtBoolean, "\2", 1);             // kept exactly
  p.PutGoods("ShortInt", gtInteger, "\1\2", 2);          // kept exactly
  p.AppendGoods("TaskId", gtString, "dup", 3, 0);        // a repeated name, flag 0
  const std::string image = Image(p);

  auto dump = Sh(Tool() + " parcel dump", image);
  ASSERT_EQ(dump.status, 0) << dump.err;
  EXPECT_NE(dump.out.find(R"({"name":"TaskId","type":"integer","value":-7})"), std::string::npos)
      << dump.out;
  EXPECT_NE(dump.out.find(R"({"name":"Real","type":5,"value":"000000000000f83f"})"),
            std::string::npos);
  EXPECT_NE(dump.out.find(R"("flag":0)"), std::string::npos);
  auto build = Sh(Tool() + " parcel build", dump.out);
  ASSERT_EQ(build.status, 0) << build.err;
  EXPECT_EQ(build.out, image);

  MemoryStream packed;
  CompressBuffer(image.data(), image.size(), packed);
  auto compressed = Sh(Tool() + " parcel dump --compressed", packed.ToString());
  ASSERT_EQ(compressed.status, 0) << compressed.err;
  EXPECT_EQ(compressed.out, dump.out);

  auto empty = Sh(Tool() + " parcel dump", std::string("\0\0\xE9\xFD\0\0\0\0", 8));
  EXPECT_EQ(empty.out, "[]\n");
}

TEST(MbtoolTest, BadInputEndsWithOneLine) {
  const char* bad_lists[] = {
      "[{\"name\": \"A\", \"type\": \"integer\", \"value\": \"1\"}]",
      "[{\"name\": \"A\", \"type\": \"integer\", \"value\": 4294967296}]",
      "[{\"name\": \"A\", \"type\": \"binary\", \"value\": \"abc\"}]",
      "[{\"name\": \"A\", \"type\": \"float\", \"value\": 1}]",
      "[{\"type\": \"string\", \"value\": \"x\"}]",
      "[{\"name\": \"A\", \"type\": 300, \"value\": \"\"}]",
      "[1]",
      "{not a list}",
      "[{\"name\": \"A\", \"type\": \"string\"",
  };
  for (const char* list : bad_lists) ExpectOneLineError(Sh(Tool() + " parcel build", list));
  std::string many = "[";
  for (int i = 0; i < 129; ++i)
    many += (i ? "," : "") + std::string("{\"name\":\"G") + std::to_string(i) +
            "\",\"type\":\"integer\",\"value\":1}";
  ExpectOneLineError(Sh(Tool() + " parcel build", many + "]"));
  ExpectOneLineError(Sh(Tool() + " parcel dump", "short"));
  ExpectOneLineError(Sh(Tool() + " parcel dump --compressed", "not synlz"));
  ExpectOneLineError(Sh(Tool() + " frobnicate now"));
  ExpectOneLineError(Sh(Tool()));
  auto help = Sh(Tool() + " --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("parcel dump"), std::string::npos);
}
