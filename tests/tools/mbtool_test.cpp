// mbtool as its users run it: a separate process, stdin and stdout, exit status.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "data/memdataset.h"
#include "middleware/parcel/cipher.h"
#include "middleware/parcel/parcel.h"
#include "middleware/parcel/recordset.h"
#include "middleware/parcel/synlz.h"
#include "tests/test_util.h"

using namespace arkivo;

namespace {

// Runs the built mbtool binary as a child process and checks its stdout, stderr and exit status.
// Expected bytes are made in the test process with the same parcel, cipher, SynLZ and record-set
// code, so a difference points to the tool's own handling of options, files and JSON. Round trips
// feed one verb's output to its opposite and compare the final bytes with the first image. Bad
// input goes through ExpectOneLineError, which holds the tool to exit status 2 and a single line
// on stderr.
testutil::RunResult Sh(const std::string& line, const std::string& input = "") {
  return testutil::Run(line, input);
}

// The test binary lives in the build's tests folder, mbtool in its tools folder.
std::string Tool() {
  return AppDir() + "../tools/mbtool";
}

// The bytes SaveToStream writes, which is what parcel dump reads and parcel build must reproduce.
std::string Image(TMBParcel& p) {
  MemoryStream s;
  p.SaveToStream(s);
  return s.ToString();
}

// rfind with position 0 can match at the start alone, so it is a prefix test. The first line break
// must also be the last character, which proves there is exactly one line. The emptiness check
// comes first because size() - 1 would wrap around on an empty text.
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
  // Only 50 different lines among 3000, so the text repeats heavily and gives the packer long
  // matches to work with.
  for (int i = 0; i < 3000; ++i) data += "<p>item " + std::to_string(i % 50) + "</p>\n";
  ASSERT_TRUE(SaveStringToFile(data, dir.File("plain")));
  auto packed = Sh(Tool() + " synlz compress " + dir.File("plain") + " " + dir.File("block"));
  ASSERT_EQ(packed.status, 0) << packed.err;
  std::string block;
  ASSERT_TRUE(LoadFileToString(dir.File("block"), block));
  // The block packed in this process must equal the tool's byte for byte, not merely unpack to the
  // same text.
  MemoryStream expected;
  CompressBuffer(data.data(), data.size(), expected);
  EXPECT_EQ(block, expected.ToString());
  // No file names this time, so the block arrives on stdin and the text leaves on stdout.
  auto back = Sh(Tool() + " synlz decompress", block);
  ASSERT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(back.out, data);

  // Half a block has to be refused with an error line rather than answered with half of the text.
  ExpectOneLineError(Sh(Tool() + " synlz decompress", block.substr(0, block.size() / 2)));
  ExpectOneLineError(Sh(Tool() + " synlz decompress " + dir.File("missing")));
}

TEST(MbtoolTest, Cipher) {
  testutil::ScratchDir dir;
  auto enc = Sh(Tool() + " cipher encrypt --key 'p3dq#4mv'", "admin\n");
  ASSERT_EQ(enc.status, 0) << enc.err;
  // Six bytes of text give 14 characters: two hex digits for each byte and two more characters.
  EXPECT_EQ(enc.out.size(), 2 + 2 * 6u);  // the line break is part of the text; none added
  EXPECT_EQ(DecryptString(enc.out, "p3dq#4mv"), "admin\n");
  // Both the key file and the cipher text end in a line break here. The tool must drop both, or
  // the key would differ and the hex text would have a stray character.
  ASSERT_TRUE(SaveStringToFile("p3dq#4mv\n", dir.File("key")));
  auto dec = Sh(Tool() + " cipher decrypt --key-file " + dir.File("key"), enc.out + "\n");
  ASSERT_EQ(dec.status, 0) << dec.err;
  EXPECT_EQ(dec.out, "admin\n");

  // Three ways to fail: characters that are not hex digits, no key option at all, and an unknown
  // action.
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
  // The length is passed because the bytes begin with a zero, where a C string would end.
  p.PutGoods("Blob", gtBinary, "\0\1\2\xFF", 4);
  p.PutGoods("Real", 5, "\0\0\0\0\0\0\xF8\x3F", 8);  // a type code of its own
  p.PutGoods("OddBool", gtBoolean, "\2", 1);         // kept exactly
  p.PutGoods("ShortInt", gtInteger, "\1\2", 2);      // kept exactly
  // Two goods now share the name TaskId, so the JSON has to be a list of goods; an object keyed by
  // name would lose one of them.
  p.AppendGoods("TaskId", gtString, "dup", 3, 0);    // a repeated name, flag 0
  const std::string image = Image(p);

  auto dump = Sh(Tool() + " parcel dump", image);
  ASSERT_EQ(dump.status, 0) << dump.err;
  EXPECT_NE(dump.out.find(R"({"name":"TaskId","type":"integer","value":-7})"), std::string::npos)
      << dump.out;
  EXPECT_NE(dump.out.find(R"({"name":"Real","type":5,"value":"000000000000f83f"})"),
            std::string::npos);
  EXPECT_NE(dump.out.find(R"("flag":0)"), std::string::npos);
  // The dump is fed back unchanged. An equal image shows that names, order, type codes, flags and
  // odd-sized values all came through the JSON.
  auto build = Sh(Tool() + " parcel build", dump.out);
  ASSERT_EQ(build.status, 0) << build.err;
  EXPECT_EQ(build.out, image);

  MemoryStream packed;
  CompressBuffer(image.data(), image.size(), packed);
  auto compressed = Sh(Tool() + " parcel dump --compressed", packed.ToString());
  ASSERT_EQ(compressed.status, 0) << compressed.err;
  EXPECT_EQ(compressed.out, dump.out);

  // An image without goods dumps as an empty list. The explicit length of 8 keeps the zero bytes
  // in the string.
  auto empty = Sh(Tool() + " parcel dump", std::string("\0\0\xE9\xFD\0\0\0\0", 8));
  EXPECT_EQ(empty.out, "[]\n");
}

TEST(MbtoolTest, BadInputEndsWithOneLine) {
  // Each entry breaks one rule, such as text for an integer, 4294967296 (one more than 32 bits
  // hold), three hex digits, an unknown type name, a missing name, or JSON that ends early.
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
  // Builds 129 well-formed goods, G0 to G128, so the number of goods is the one thing that can be
  // refused.
  for (int i = 0; i < 129; ++i)
    many += (i ? "," : "") + std::string("{\"name\":\"G") + std::to_string(i) +
            "\",\"type\":\"integer\",\"value\":1}";
  ExpectOneLineError(Sh(Tool() + " parcel build", many + "]"));
  // 50000 nested lists must end in an error line and not in a crash from deep recursion.
  ExpectOneLineError(Sh(Tool() + " parcel build", std::string(50000, '[')));
  ExpectOneLineError(Sh(Tool() + " parcel dump", "short"));
  ExpectOneLineError(Sh(Tool() + " parcel dump --compressed", "not synlz"));
  ExpectOneLineError(Sh(Tool() + " frobnicate now"));
  ExpectOneLineError(Sh(Tool()));
  auto help = Sh(Tool() + " --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("parcel dump"), std::string::npos);
}

TEST(MbtoolRecordSetTest, DumpThenBuildIsIdentity) {
  TMBMemDataset ds;
  ds.FieldDefs().Add("ItemId", ftString, 12);
  ds.FieldDefs().Add("ItemName", ftWideString, 20);
  ds.FieldDefs().Add("Children", ftSmallint);
  ds.FieldDefs().Add("Size", ftInteger);
  ds.FieldDefs().Add("Shown", ftBoolean);
  ds.FieldDefs().Add("Updated", ftDateTime);
  ds.FieldDefs().Add("Key", ftLargeint);
  ds.FieldDefs().Add("Body", ftMemo);
  ds.FieldDefs().Add("Picture", ftBlob);
  ds.Open();
  ds.Append();
  ds.FieldByName("ItemId").SetAsString("0101");
  ds.FieldByName("ItemName").SetAsString("\xE7\x9B\xAE\xE5\xBD\x95 \"one\"");
  ds.FieldByName("Children").SetAsInteger(-2);
  ds.FieldByName("Size").SetAsInteger(70000);
  ds.FieldByName("Shown").SetAsBoolean(true);
  ds.FieldByName("Updated").SetAsDateTime(46371.123456789);
  ds.FieldByName("Key").SetAsLargeInt(int64_t{1} << 60);
  ds.FieldByName("Body").SetAsString("<p>line\r\nnext</p>\t" + std::string(400, 'x'));
  ds.FieldByName("Picture").SetAsBytes(std::string("\x89PNG\0\1", 6));
  ds.Post();
  // A second record with no field set, so unset values make the round trip too.
  ds.Append();
  ds.Post();
  TMBRecordSet rs;
  ASSERT_TRUE(rs.LoadFromDataset(ds));
  // The dump gets no option telling it whether the stream is packed, so it has to find out by
  // itself, while build packs when --compress asks for it.
  for (bool compress : {true, false}) {
    rs.AutoCompress = compress;
    MemoryStream stream;
    rs.SaveToStream(stream);
    auto dump = Sh(Tool() + " recordset dump", stream.ToString());
    ASSERT_EQ(dump.status, 0) << dump.err;
    EXPECT_NE(dump.out.find("{\"name\":\"ItemId\",\"type\":1,\"size\":12}"), std::string::npos);
    EXPECT_NE(dump.out.find("[\"0101\",\"\xE7\x9B\xAE\xE5\xBD\x95 \\\"one\\\"\",-2,70000,true,"),
              std::string::npos)
        << dump.out;
    auto build = Sh(Tool() + " recordset build" + (compress ? " --compress" : ""), dump.out);
    ASSERT_EQ(build.status, 0) << build.err;
    EXPECT_EQ(build.out, stream.ToString());
  }
}

TEST(MbtoolRecordSetTest, ValuesJsonCannotCarryStayBytes) {
  // Negative zero, a boolean byte of 2 and a 2-byte integer come back exactly.
  const char* json = R"({"fields": [{"name": "F", "type": 6, "size": 0},
    {"name": "B", "type": 5, "size": 0}, {"name": "I", "type": 3, "size": 0}],
    "rows": [[{"hex": "0000000000000080"}, {"hex": "02"}, {"hex": "0100"}]]})";
  auto build = Sh(Tool() + " recordset build", json);
  ASSERT_EQ(build.status, 0) << build.err;
  auto dump = Sh(Tool() + " recordset dump", build.out);
  ASSERT_EQ(dump.status, 0) << dump.err;
  EXPECT_NE(dump.out.find(R"([{"hex":"0000000000000080"},{"hex":"02"},{"hex":"0100"}])"),
            std::string::npos)
      << dump.out;
  // Building from the dump must give the first image again, which shows that the hex form loses
  // nothing.
  EXPECT_EQ(Sh(Tool() + " recordset build", dump.out).out, build.out);
}

TEST(MbtoolRecordSetTest, BadInputEndsWithOneLine) {
  // Stops right after the rows key, so a case adds its rows and the closing brace. The field takes
  // 16-bit integers, which is why 40000, above 32767, is refused below.
  const std::string head = R"({"fields": [{"name": "N", "type": 2, "size": 0}], "rows": )";
  const std::string bad[] = {
      head + "[[1, 2]]}",               // too many values
      head + "[[\"one\"]]}",            // text for a number
      head + "[[40000]]}",              // out of range
      head + "[[{\"hex\": \"zz\"}]]}",  // not hex
      head + "[[1.5]]}",                // not an integer
      R"({"rows": []})",
      R"({"fields": [{"name": "N", "type": 300, "size": 0}], "rows": []})",
      "[]",
  };
  for (const std::string& json : bad) ExpectOneLineError(Sh(Tool() + " recordset build", json));
  ExpectOneLineError(Sh(Tool() + " recordset dump", "garbage that is no record set"));
  // The length of 6 keeps the final zero byte, which a conversion from a plain C string would
  // drop.
  ExpectOneLineError(Sh(Tool() + " recordset dump", std::string("QRS\x01\x09\x00", 6)));
}
