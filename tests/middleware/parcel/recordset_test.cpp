/*
 * Checks the record set image from both ends: rows go from a memory dataset into a TMBRecordSet,
 * travel as an image, stream, file or parcel goods, and are exported into fresh datasets for
 * comparison. Other tests assemble images by hand or with RecordSetWriter, which reaches layouts
 * and damage that loading a dataset does not produce. The lengths in front of the definitions and
 * of all rows leave themselves out, while the length of a single definition, row or value counts
 * its own header. The last tests cover TMBTable, which reads a different stream of fixed-size
 * rows.
 */
#include "middleware/parcel/recordset.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "data/memdataset.h"
#include "middleware/parcel/parcel.h"
#include "middleware/parcel/synlz.h"
#include "middleware/parcel/table.h"
#include "tests/test_util.h"

using namespace arkivo;
using testutil::Bytes;

namespace {

// Writes the lowest byte first, whatever the byte order of the machine: 303 becomes 2F 01 00 00.
// Negative numbers cast to uint32_t by the caller come out in two's complement, so -1 is four FF
// bytes.
std::string Le32(uint32_t v) {
  std::string s;
  for (int k = 0; k < 4; ++k) s.push_back(static_cast<char>(v >> (8 * k)));
  return s;
}

// Every type the record set carries, one row full of values and one row of nulls.
void FillAllTypes(TMBMemDataset& ds) {
  ds.FieldDefs().Add("Str", ftString, 20);
  ds.FieldDefs().Add("Small", ftSmallint);
  ds.FieldDefs().Add("Int", ftInteger);
  ds.FieldDefs().Add("Word", ftWord);
  ds.FieldDefs().Add("Bool", ftBoolean);
  ds.FieldDefs().Add("Float", ftFloat);
  ds.FieldDefs().Add("Money", ftCurrency);
  ds.FieldDefs().Add("Day", ftDate);
  ds.FieldDefs().Add("Stamp", ftDateTime);
  ds.FieldDefs().Add("Auto", ftAutoInc);
  ds.FieldDefs().Add("Big", ftLargeint);
  ds.FieldDefs().Add("Memo", ftMemo);
  ds.FieldDefs().Add("Blob", ftBlob);
  ds.FieldDefs().Add("Wide", ftWideString, 10);
  ds.FieldDefs().Add("WideMemo", ftWideMemo);
  ds.FieldDefs().Add("Fixed", ftFixedChar, 4);
  ds.Open();
  ds.Append();
  // The leading blank and the trailing tab are there to be stripped on loading;
  // ExportRestoresEveryType expects the text without them, while the blank inside stays.
  ds.FieldByName("Str").SetAsString(" \xE7\x9B\xAE\xE5\xBD\x95 item\t");
  ds.FieldByName("Small").SetAsInteger(-300);
  ds.FieldByName("Int").SetAsInteger(123456789);
  // Above 32767, so reading the two bytes as signed would show up as -536.
  ds.FieldByName("Word").SetAsInteger(65000);
  ds.FieldByName("Bool").SetAsBoolean(true);
  ds.FieldByName("Float").SetAsFloat(3.25);
  ds.FieldByName("Money").SetAsFloat(19.99);
  ds.FieldByName("Day").SetAsDateTime(46371);
  ds.FieldByName("Stamp").SetAsDateTime(46371.75);
  ds.FieldByName("Auto").SetAsInteger(7);
  // Needs more than 32 bits, so a path that narrows the value to an integer would lose it.
  ds.FieldByName("Big").SetAsLargeInt(-(int64_t{1} << 50));
  // Longer than the 65532 bytes that marker 2 can describe, so this value takes the marker 4 form.
  // It also makes the image more than 70000 bytes long, which DamagedImagesAreRefused relies on
  // when it cuts a 600-byte prefix.
  ds.FieldByName("Memo").SetAsString(std::string(70000, 'm'));
  // The explicit length keeps the leading zero byte, which would otherwise end the literal at
  // once.
  ds.FieldByName("Blob").SetAsBytes(std::string("\0\1\2\xFF", 4));
  ds.FieldByName("Wide").SetAsString(
      "\xE4\xB8\xAD"
      "wide");
  ds.FieldByName("WideMemo").SetAsString("long \xE6\x96\x87 text");
  ds.FieldByName("Fixed").SetAsString("AB");
  ds.Post();
  // Posting without setting a field gives the row of nulls.
  ds.Append();
  ds.Post();
}

// Returns a copy, so a saved image can still be compared after the same record set has been loaded
// again or given other bytes.
std::string Image(TMBRecordSet& rs) {
  return std::string(rs.Image());
}

}  // namespace

TEST(RecordSetTest, ImageBytesByHand) {
  TMBMemDataset ds;
  ds.FieldDefs().Add("Name", ftString, 10);
  ds.FieldDefs().Add("N", ftInteger);
  ds.Open();
  ds.Append();
  ds.FieldByName("Name").SetAsString("  ab ");
  ds.FieldByName("N").SetAsInteger(7);
  ds.Post();
  ds.Append();
  ds.FieldByName("N").SetAsInteger(-1);
  ds.Post();
  TMBRecordSet rs;
  ASSERT_TRUE(rs.LoadFromDataset(ds));
  // The definitions take 9 + 6 = 15 bytes: each has five header bytes (length, type, declared
  // size) and then its name. The rows take 14 + 12 = 26. Row one is 4 bytes of row length, 4 for
  // "ab" (marker 1, length 4, two characters) and 6 for the integer. In row two the null name is
  // just marker 0 and length 2, giving 4 + 2 + 6 = 12.
  const std::string expected =
      std::string("QRS\x01", 4) + Bytes({15, 0}) + Bytes({9, 0, 1, 10, 0}) + "Name" +
      Bytes({6, 0, 3, 0, 0}) + "N" + Le32(26) + Le32(14) + Bytes({1, 4}) + "ab" +
      Bytes({1, 6, 7, 0, 0, 0}) + Le32(12) + Bytes({0, 2}) + Bytes({1, 6, 0xFF, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(Image(rs), expected);
}

TEST(RecordSetTest, MarkerThresholds) {
  TMBMemDataset ds;
  ds.FieldDefs().Add("Text", ftMemo);
  ds.FieldDefs().Add("Wide", ftWideString, 200);
  ds.Open();
  // Each row sits on one side of a limit. Marker 1 has a one-byte length that counts two header
  // bytes, so 253 bytes fit (255) and 254 do not. Marker 2 has a two-byte length and three header
  // bytes, so 65532 is its longest value (65535). Wide text counts two bytes a unit: 126 units
  // make 254 with the header and fit, 127 make 256 and move to marker 2.
  struct Row {
    std::string text;
    size_t wide_units;
  } rows[] = {{"   ", 126},
              {std::string(253, 'a'), 127},
              {std::string(254, 'b'), 0},
              {std::string(300, 'c'), 1},
              {std::string(65532, 'd'), 1},
              {std::string(65533, 'e'), 1}};
  for (const Row& r : rows) {
    ds.Append();
    if (!r.text.empty()) ds.FieldByName("Text").SetAsString(r.text);
    ds.FieldByName("Wide").SetAsWideString(std::u16string(r.wide_units, u'w'));
    ds.Post();
  }
  TMBRecordSet rs;
  ASSERT_TRUE(rs.LoadFromDataset(ds));
  RecordSetReader reader;
  std::string error;
  ASSERT_TRUE(reader.Open(rs.Image(), error));
  std::vector<RecordSetReader::Value> v;
  // Same order as the rows above. The first text is three blanks, which are trimmed to length 0,
  // and the third wide value has no units yet still carries marker 1 rather than the null marker.
  struct Expect {
    int text_marker;
    size_t text_len;
    int wide_marker;
  } expect[] = {{1, 0, 1}, {1, 253, 2}, {2, 254, 1}, {2, 300, 1}, {2, 65532, 1}, {4, 65533, 1}};
  for (const Expect& e : expect) {
    ASSERT_TRUE(reader.NextRow(v, error)) << error;
    EXPECT_FALSE(v[0].Null);  // all blanks is an empty value, not null
    EXPECT_EQ(v[0].Marker, e.text_marker);
    EXPECT_EQ(v[0].Bytes.size(), e.text_len);
    EXPECT_EQ(v[1].Marker, e.wide_marker);
  }
  // A 300-byte text is marker 2 with the length 303.
  const std::string image = Image(rs);
  const std::string c300 = std::string(300, 'c');
  size_t at = image.find(c300);
  ASSERT_NE(at, std::string::npos);
  // 303 is 0x012F, stored low byte first after the marker.
  EXPECT_EQ(image.substr(at - 3, 3), Bytes({2, 0x2F, 0x01}));
}

TEST(RecordSetTest, FieldsOutsideTheFormatAreLeftOut) {
  TMBMemDataset ds;
  ds.FieldDefs().Add("A", ftInteger);
  ds.FieldDefs().Add("Raw", ftBytes, 4);
  ds.FieldDefs().Add("B", ftString, 5);
  ds.Open();
  ds.Append();
  ds.FieldByName("A").SetAsInteger(1);
  ds.FieldByName("Raw").SetAsBytes("wxyz");
  ds.FieldByName("B").SetAsString("b");
  ds.Post();
  TMBRecordSet rs;
  ASSERT_TRUE(rs.LoadFromDataset(ds));
  RecordSetReader reader;
  std::string error;
  ASSERT_TRUE(reader.Open(rs.Image(), error));
  // The column has to vanish from the definitions and from the rows alike, since values carry no
  // name and are matched to definitions by position.
  ASSERT_EQ(reader.Fields().size(), 2u);
  EXPECT_EQ(reader.Fields()[0].Name, "A");
  EXPECT_EQ(reader.Fields()[1].Name, "B");
  EXPECT_EQ(Image(rs).find("wxyz"), std::string::npos);
}

TEST(RecordSetTest, MaxRows) {
  TMBMemDataset ds;
  ds.FieldDefs().Add("N", ftInteger);
  ds.Open();
  for (int i = 0; i < 5; ++i) {
    ds.Append();
    ds.FieldByName("N").SetAsInteger(i);
    ds.Post();
  }
  TMBRecordSet rs;
  // The cursor stands on the second row here, so a limit of 0 is seen to give no rows even when
  // there are rows left to read.
  ds.First();
  ds.Next();
  ASSERT_TRUE(rs.LoadFromDataset(ds, 0));
  RecordSetReader reader;
  std::string error;
  std::vector<RecordSetReader::Value> v;
  ASSERT_TRUE(reader.Open(rs.Image(), error));
  EXPECT_FALSE(reader.NextRow(v, error));
  // With no rows the image still ends in the rows length, which is 0.
  EXPECT_EQ(Image(rs).substr(Image(rs).size() - 4), Le32(0));

  // Dataset record numbers start at 1, so record 2 holds N = 1 and the two rows loaded are N = 1
  // and N = 2.
  ds.SetRecNo(2);
  ASSERT_TRUE(rs.LoadFromDataset(ds, 2));  // two rows from the current one
  TMBMemDataset out;
  ASSERT_TRUE(rs.ExportToMBMemDataset(&out));
  ASSERT_EQ(out.RecordCount(), 2);
  EXPECT_EQ(out.FieldByName("N").AsInteger(), 1);
  ASSERT_TRUE(rs.LoadFromDataset(ds, -1));  // all, from the first
  ASSERT_TRUE(rs.ExportToMBMemDataset(&out));
  EXPECT_EQ(out.RecordCount(), 5);

  TMBMemDataset closed;
  EXPECT_FALSE(rs.LoadFromDataset(closed));
  EXPECT_EQ(rs.LastError, "Dataset is closed.");
}

TEST(RecordSetTest, ExportRestoresEveryType) {
  TMBMemDataset ds;
  FillAllTypes(ds);
  TMBRecordSet rs;
  ASSERT_TRUE(rs.LoadFromDataset(ds));
  TBufDataset buf;
  ASSERT_TRUE(rs.ExportToBufDataset(&buf)) << rs.LastError;
  TMemDataset mem;
  ASSERT_TRUE(rs.ExportToMemDataset(&mem));
  TMBMemDataset out;
  // Without the replacement, this extra column would make FieldCount differ from the source below.
  out.FieldDefs().Add("Stale", ftInteger);  // the target's own definitions are replaced
  ASSERT_TRUE(rs.ExportToMBMemDataset(&out));
  for (TMBMemDataset* t :
       {static_cast<TMBMemDataset*>(&buf), static_cast<TMBMemDataset*>(&mem), &out}) {
    ASSERT_EQ(t->RecordCount(), 2);
    ASSERT_EQ(t->FieldCount(), ds.FieldCount());
    EXPECT_EQ(t->RecNo(), 1);
    // The source cursor is shared by all three targets and is past the end after each pass, so it
    // must go back before it can step in line with the next one.
    ds.First();
    for (int row = 0; row < 2; ++row, ds.Next(), t->Next()) {
      for (int i = 0; i < ds.FieldCount(); ++i) {
        const TField& want = ds.Fields(i);
        const TField& got = t->Fields(i);
        EXPECT_EQ(got.FieldName(), want.FieldName());
        EXPECT_EQ(got.IsNull(), want.IsNull()) << want.FieldName();
        std::string expected = want.AsString();
        if (want.DataType() == ftString && !want.IsNull())
          expected = "\xE7\x9B\xAE\xE5\xBD\x95 item";  // trimmed
        EXPECT_EQ(got.AsString(), expected) << want.FieldName();
      }
    }
  }
  out.First();
  EXPECT_EQ(out.FieldByName("Big").AsLargeInt(), -(int64_t{1} << 50));
}

// A memory dataset is read from and filled into its store directly unless something must see
// each row; either road gives the same bytes.
TEST(RecordSetTest, BulkRoadsMatchTheFieldRoads) {
  TMBMemDataset ds;
  FillAllTypes(ds);
  ds.Append();  // damaged UTF-16 (a lone surrogate, an odd byte) and an empty memo
  ds.FieldByName("WideMemo").SetAsBytes(std::string("\x00\xD8\x41\x00\x42", 5));
  ds.FieldByName("Memo").SetAsString("");
  ds.FieldByName("Str").SetAsString("third");
  ds.Post();

  TMBRecordSet bulk, cursor;
  ASSERT_TRUE(bulk.LoadFromDataset(ds)) << bulk.LastError;
  // Both ways of loading must leave the source in the same place: at the end, with the last row
  // still current.
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(ds.FieldByName("Str").AsString(), "third");
  ds.AfterScroll = [](TDataSet&) {};  // the cursor's walk must run it
  ASSERT_TRUE(cursor.LoadFromDataset(ds)) << cursor.LastError;
  EXPECT_EQ(Image(bulk), Image(cursor));
  EXPECT_TRUE(ds.Eof());
  ds.AfterScroll = nullptr;

  // A filter leaves rows out, so the rows are read through the cursor.
  ds.OnFilterRecord = [](TDataSet& d, bool& accept) {
    accept = d.FieldByName("Str").AsString() != "third";
  };
  ds.SetFiltered(true);
  TMBRecordSet filtered;
  ASSERT_TRUE(filtered.LoadFromDataset(ds));
  TMBMemDataset back;
  ASSERT_TRUE(filtered.ExportToMBMemDataset(&back));
  EXPECT_EQ(back.RecordCount(), 2);

  // Decoding, with the columns the encoder never writes: a text longer than declared, a value
  // of the wrong width, a time stamp, a decimal, a 16-bit word and an automatic number.
  RecordSetWriter writer;
  writer.AddField("Short", ftString, 2);
  writer.AddField("Word", ftWord, 0);
  writer.AddField("Stamp", ftTimeStamp, 0);
  writer.AddField("Dec", ftFMTBcd, 0);
  writer.AddField("Wide", ftWideString, 1);
  writer.AddField("WideMemo", ftWideMemo, 0);
  ASSERT_TRUE(writer.EndFields());
  const double dec = 12.5;
  const int64_t stamp = 1234567890123;
  writer.BeginRow();
  writer.Value("longer than two characters");
  // Low byte first, giving 0x1234 in the check at the end.
  writer.Value(std::string("\x34\x12", 2));
  writer.Value(std::string_view(reinterpret_cast<const char*>(&stamp), 8));
  writer.Value(std::string_view(reinterpret_cast<const char*>(&dec), 8));
  // Two whole UTF-16 units and half of a third. The stray byte is dropped and "ab" is kept,
  // although the column is declared one character wide.
  writer.Value(std::string("a\0b\0c", 5));
  writer.Value(std::string("\x00\xD8\x41\x00", 4));  // mended as the field mends it
  writer.EndRow();
  writer.BeginRow();
  writer.Null();
  writer.Value("x");  // the wrong width: stays null
  writer.Value("");
  writer.Null();
  writer.Value("");
  writer.Value("");
  writer.EndRow();
  ASSERT_TRUE(writer.Finish());
  TMBRecordSet made;
  made.SetImage(writer.Take().View());

  for (TMBRecordSet* rs : {&bulk, &made}) {
    // Only the target's handler decides the road: fast has none and is filled directly, while slow
    // has AfterPost and must be posted row by row.
    TMBMemDataset fast, slow;
    int posted = 0;
    slow.AfterPost = [&posted](TDataSet&) { ++posted; };  // each row through the fields
    ASSERT_TRUE(rs->ExportToMBMemDataset(&fast)) << rs->LastError;
    ASSERT_TRUE(rs->ExportToMBMemDataset(&slow)) << rs->LastError;
    // Comparing the saved streams covers the contents of the whole dataset at once, instead of the
    // values one field at a time.
    MemoryStream a, b;
    fast.SaveToStream(a);
    slow.SaveToStream(b);
    EXPECT_EQ(a.ToString(), b.ToString());
    EXPECT_EQ(fast.RecNo(), 1);
    EXPECT_EQ(fast.RecordCount(), slow.RecordCount());
    // One event per row shows that slow really did take the road through Post; otherwise the
    // comparison would set the direct fill against itself.
    EXPECT_EQ(posted, slow.RecordCount());
  }
  TMBMemDataset out;
  ASSERT_TRUE(made.ExportToMBMemDataset(&out));
  EXPECT_EQ(out.FieldByName("Short").AsString(), "longer than two characters");
  EXPECT_EQ(out.FieldByName("Word").AsInteger(), 0x1234);
  EXPECT_EQ(out.FieldByName("Stamp").AsLargeInt(), stamp);
  EXPECT_EQ(out.FieldByName("Dec").AsFloat(), dec);
  EXPECT_EQ(out.FieldByName("Wide").AsString(), "ab");
  out.Next();
  EXPECT_TRUE(out.FieldByName("Word").IsNull());
}

TEST(RecordSetTest, LongTextIsNotCutToTheDeclaredSize) {
  // The server need not enforce declared lengths: a value longer than its column survives.
  const std::string text(50, 'x');
  // One definition: 5 header bytes and 4 for the name make 9, with a declared size of 5
  // characters.
  std::string image = std::string("QRS\x01", 4) + Bytes({9, 0}) + Bytes({9, 0, 1, 5, 0}) + "Name";
  std::string row = Bytes({1, static_cast<int>(text.size() + 2)}) + text;
  // The value is 50 + 2 = 52 bytes and the row 56 with its own length. The rows length is also 56,
  // because there is a single row and this length does not count itself.
  image += Le32(static_cast<uint32_t>(row.size() + 4)) +
           Le32(static_cast<uint32_t>(row.size() + 4)) + row;
  TMBRecordSet rs;
  rs.SetImage(image);
  TMBMemDataset out;
  ASSERT_TRUE(rs.ExportToMBMemDataset(&out)) << rs.LastError;
  EXPECT_EQ(out.FieldByName("Name").AsString(), text);
}

TEST(RecordSetTest, MemoryFollowsTheValuesNotTheDeclaredSizes) {
  // One text column declared 16 000 characters wide and 10 000 rows of nulls: a few hundred
  // bytes on the wire, which would take a gigabyte as fixed-size rows.
  std::string image = std::string("QRS\x01", 4) + Bytes({9, 0}) + Bytes({9, 0, 1, 0x80, 0x3E}) +
                      "Body";
  std::string rows;
  for (int i = 0; i < 10000; ++i) {
    std::string row;
    // A null takes two bytes, so each row is 6 bytes with its length and all 10,000 come to 60,000
    // before compression.
    AppendRecordSetNull(row);
    rows += Le32(static_cast<uint32_t>(row.size() + 4)) + row;
  }
  image += Le32(static_cast<uint32_t>(rows.size())) + rows;
  MemoryStream plain(image), packed;
  ASSERT_TRUE(CompressStream(plain, packed));
  EXPECT_LT(packed.Size(), 2000u);
  TMBRecordSet rs;
  ASSERT_TRUE(rs.LoadFromStream(packed));
  TMBMemDataset out;
  ASSERT_TRUE(rs.ExportToMBMemDataset(&out)) << rs.LastError;
  EXPECT_EQ(out.RecordCount(), 10000);
  // RecordSize still reflects the declared width, while RowBytes must stay below 1,048,576 after
  // 10,000 rows, which leaves little more than 100 bytes for each.
  EXPECT_GT(out.RecordSize(), 64000u);
  EXPECT_LT(out.RowBytes(), size_t{1} << 20);
  out.Last();
  EXPECT_TRUE(out.FieldByName("Body").IsNull());
}

TEST(RecordSetTest, UnknownTypesAndOddWidthsAreSkipped) {
  std::string defs =
      Bytes({6, 0, 60, 0, 0}) + "X" + Bytes({6, 0, 3, 0, 0}) + "N" + Bytes({6, 0, 2, 0, 0}) + "S";
  // The value of the unknown type must still be stepped over by its length, 5, or the following
  // columns would be read from the wrong place. N has a known type but 2 bytes where 4 are needed,
  // so it keeps its column and becomes null.
  std::string row = Bytes({1, 5, 'a', 'b', 'c'}) + Bytes({1, 4, 9, 9}) + Bytes({1, 4, 5, 0});
  std::string image = std::string("QRS\x01", 4) + Bytes({static_cast<int>(defs.size()), 0}) + defs +
                      Le32(static_cast<uint32_t>(row.size() + 4)) +
                      Le32(static_cast<uint32_t>(row.size() + 4)) + row;
  TMBRecordSet rs;
  rs.SetImage(image);
  TMBMemDataset out;
  ASSERT_TRUE(rs.ExportToMBMemDataset(&out)) << rs.LastError;
  ASSERT_EQ(out.FieldCount(), 2);              // type 60 is left out
  EXPECT_TRUE(out.FieldByName("N").IsNull());  // 2 bytes for a 4-byte integer
  EXPECT_EQ(out.FieldByName("S").AsInteger(), 5);
}

TEST(RecordSetTest, DamagedImagesAreRefused) {
  TMBMemDataset ds;
  FillAllTypes(ds);
  TMBRecordSet rs;
  ASSERT_TRUE(rs.LoadFromDataset(ds));
  const std::string image = Image(rs);
  TMBRecordSet damaged;
  TMBMemDataset out;
  // Starts after the signature and the definitions length, as a bare signature gets a different
  // message, checked below. The first 400 bytes, which hold the definitions and the short values,
  // are cut at each position; the rest, mostly the long memo, is sampled every 997 bytes.
  for (size_t cut = 6; cut < image.size(); cut += (cut < 400 ? 1 : 997)) {
    damaged.SetImage(image.substr(0, cut));
    EXPECT_FALSE(damaged.ExportToMBMemDataset(&out)) << cut;
    // rfind with position 0 matches only at the start, so the message may go on with details.
    EXPECT_EQ(damaged.LastError.rfind("Damaged record set image", 0), 0u) << damaged.LastError;
  }
  // The fixed seed repeats the same damage on each run, so a failure can be reproduced. The index
  // starts at 4 to spare the signature, letting the damage reach the parsing of lengths and types.
  std::mt19937 rng(3);
  for (int round = 0; round < 200; ++round) {
    std::string bad = image.substr(0, 600);
    bad[4 + rng() % (bad.size() - 4)] = static_cast<char>(rng());
    damaged.SetImage(bad);
    damaged.ExportToMBMemDataset(&out);  // any answer, but no read outside the image
  }
  // The literal ends at its zero byte, so only the four signature bytes arrive. That is reported
  // as nothing to export, not as damage.
  damaged.SetImage("QRS\x01\0");
  EXPECT_FALSE(damaged.ExportToMBMemDataset(&out));
  EXPECT_EQ(damaged.LastError, "Object not ready to export.");
  // rs holds a good image here, so the refusal comes from the null target alone.
  EXPECT_FALSE(rs.ExportToMBMemDataset(nullptr));
  EXPECT_EQ(rs.LastError, "Object not ready to export.");
}

TEST(RecordSetStreamTest, CompressionFollowsTheStream) {
  TMBMemDataset ds;
  FillAllTypes(ds);
  TMBRecordSet rs;
  ASSERT_TRUE(rs.LoadFromDataset(ds));
  EXPECT_TRUE(rs.AutoCompress);
  MemoryStream packed;
  ASSERT_TRUE(rs.SaveToStream(packed));
  MemoryStream plain;
  ASSERT_TRUE(DecompressStream(packed, plain));
  EXPECT_EQ(plain.View(), rs.Image());

  TMBRecordSet from_plain;
  // Loading also sets AutoCompress to the form that was found, so saving again writes the same
  // form: plain stays plain, packed stays packed.
  ASSERT_TRUE(from_plain.LoadFromStream(plain));  // "QRS": taken as it is
  EXPECT_FALSE(from_plain.AutoCompress);
  MemoryStream again;
  ASSERT_TRUE(from_plain.SaveToStream(again));
  EXPECT_EQ(again.View(), plain.View());

  TMBRecordSet from_packed;
  ASSERT_TRUE(from_packed.LoadFromStream(packed));
  EXPECT_TRUE(from_packed.AutoCompress);
  EXPECT_EQ(from_packed.Image(), rs.Image());

  TMBRecordSet bad;
  // Anything that does not begin with "QRS" is taken as compressed, which is why the message
  // speaks of decompression.
  MemoryStream junk("not a record set");
  EXPECT_FALSE(bad.LoadFromStream(junk));
  EXPECT_EQ(bad.LastError, "Decompress stream fails.");

  testutil::ScratchDir dir;
  ASSERT_TRUE(rs.SaveToFile(dir.File("documents.dat")));
  TMBRecordSet file;
  ASSERT_TRUE(file.LoadFromFile(dir.File("documents.dat")));
  EXPECT_EQ(file.Image(), rs.Image());
  EXPECT_FALSE(file.LoadFromFile(dir.File("missing.dat")));
}

// A record set loaded again reuses its image's memory, also when the bytes come from it.
TEST(RecordSetStreamTest, LoadsAgainOverItsOwnImage) {
  TMBMemDataset ds;
  FillAllTypes(ds);
  TMBRecordSet rs;
  ASSERT_TRUE(rs.LoadFromDataset(ds));
  const std::string image = Image(rs);
  MemoryStream packed;
  ASSERT_TRUE(rs.SaveToStream(packed));
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(rs.LoadFromStream(packed));
    EXPECT_EQ(Image(rs), image);
  }
  // The argument points into the very buffer being replaced, so clearing or reallocating that
  // buffer before the bytes are taken would lose them.
  rs.SetImage(rs.Image());
  EXPECT_EQ(Image(rs), image);
  ASSERT_TRUE(rs.LoadFromBytes(rs.Image()));
  EXPECT_EQ(Image(rs), image);
  // Source and destination overlap, shifted by four bytes. The result has lost its signature and
  // is stored all the same: SetImage does not check the format, which is left to the export.
  rs.SetImage(rs.Image().substr(4));
  EXPECT_EQ(Image(rs), image.substr(4));
  // A failed load empties the image instead of keeping the previous one, unlike TMBTable, which
  // keeps its rows when it refuses a stream.
  EXPECT_FALSE(rs.LoadFromBytes("damaged"));
  EXPECT_TRUE(rs.Image().empty());
}

TEST(RecordSetTest, TravelsAsParcelGoods) {
  TMBMemDataset ds;
  FillAllTypes(ds);
  TMBRecordSet rs;
  ASSERT_TRUE(rs.LoadFromDataset(ds));
  TMBParcel parcel;
  ASSERT_TRUE(parcel.PutRecordSetGoods("RecordSet", rs));
  // This overload creates the record set and hands over ownership; the one used below fills an
  // object of the caller.
  std::unique_ptr<TMBRecordSet> created;
  ASSERT_TRUE(parcel.GetRecordSetGoods("RecordSet", created));
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->Image(), rs.Image());
  parcel.PutStringGoods("Junk", "junk");
  TMBRecordSet into;
  // The record set's own error text must come through in the parcel's LastError. Goods of length
  // zero are refused with a different message.
  EXPECT_FALSE(parcel.GetRecordSetGoods("Junk", into));
  EXPECT_EQ(parcel.LastError, "Decompress stream fails.");
  parcel.PutStringGoods("Empty", "");
  EXPECT_FALSE(parcel.GetRecordSetGoods("Empty", into));
  EXPECT_EQ(parcel.LastError, "Invalid goods length.");
}

namespace {

// A table stream: fields given in order (the stream lists them last first).
std::string TableStream(const std::vector<std::pair<std::string, std::pair<int, int>>>& fields,
                        int recordSize, const std::vector<std::string>& rows) {
  std::string s = Le32(static_cast<uint32_t>(fields.size())) +
                  Le32(static_cast<uint32_t>(rows.size())) +
                  Le32(static_cast<uint32_t>(recordSize));
  for (auto it = fields.rbegin(); it != fields.rend(); ++it) {
    std::string d = it->first;
    d.resize(55, '\0');
    d += Le32(static_cast<uint32_t>(it->second.first)) +
         Le32(static_cast<uint32_t>(it->second.second));
    d.push_back('\0');
    s += d;
  }
  for (const std::string& r : rows) s += r;
  return s;
}

}  // namespace

TEST(TableTest, ReadsRowsByFieldName) {
  // NodeId fills bytes 0 to 7 and Port bytes 8 to 11, making 12. Text is padded with zeros, and
  // the blanks around "tw" are expected to be trimmed on reading.
  const std::string s = TableStream(
      {{"NodeId", {8, 0}}, {"Port", {4, 8}}}, 12,
      {std::string("china\0\0\0", 8) + Le32(5881), std::string(" tw \0\0\0\0", 8) + Le32(80)});
  TMBTable t;
  int opened = 0, closed = 0;
  t.OnTableOpened = [&](TMBTable&) { ++opened; };
  t.OnTableClosed = [&](TMBTable&) { ++closed; };
  ASSERT_TRUE(t.LoadFromStream(MemoryStream(s)));
  EXPECT_TRUE(t.Active());
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(t.FieldName(0), "NodeId");
  EXPECT_EQ(t.FindField("PORT"), 1);
  EXPECT_EQ(t.FindField("none"), -1);
  std::string seen;
  for (t.First(); !t.Eof(); t.Next())
    seen += t.FieldAsString("nodeid") + "=" + std::to_string(t.FieldAsInteger("Port")) + " ";
  EXPECT_EQ(seen, "china=5881 tw=80 ");
  // The loop leaves the cursor at 2, one past the last row, where reading gives an empty string or
  // 0 instead of failing.
  EXPECT_EQ(t.FieldAsString("NodeId"), "");  // past the last row
  // Rows count from 0 here, unlike in the datasets, and positions are held between -1, before the
  // first row, and RecordCount, so -5 becomes -1 and 99 becomes 2.
  t.SetRecNo(-5);
  EXPECT_EQ(t.RecNo(), -1);
  EXPECT_EQ(t.FieldAsInteger("Port"), 0);
  t.SetRecNo(99);
  EXPECT_EQ(t.RecNo(), 2);
  t.SetActive(false);
  EXPECT_EQ(closed, 1);
  EXPECT_TRUE(t.Eof());
  EXPECT_EQ(t.RecNo(), -1);

  TMBParcel parcel;
  parcel.PutGoods("NodeList", gtBinary, s.data(), s.size());
  // The table was closed above; loading from the goods fills it again.
  ASSERT_TRUE(parcel.GetTableGoods("NodeList", t));
  EXPECT_EQ(t.RecordCount(), 2);
}

TEST(TableTest, StreamsThatDoNotAddUpAreRefused) {
  const std::string good = TableStream({{"A", {4, 0}}}, 4, {Le32(1)});
  TMBTable t;
  EXPECT_TRUE(t.LoadFromStream(MemoryStream(good)));
  // The good stream is exactly 12 + 64 + 4 = 80 bytes, and the size must match to the byte. In the
  // third case a 4-byte value at offset 2 ends at 6 in a row of 4. The last is shorter than the
  // 12-byte header.
  const std::string bad[] = {
      good + "x",                                           // one byte too long
      good.substr(0, good.size() - 1),                      // one short
      TableStream({{"A", {4, 2}}}, 4, {Le32(1)}),           // value reaches past the row
      TableStream({{"A", {-1, 0}}}, 4, {Le32(1)}),          // negative size
      TableStream({}, 4, {}),                               // no fields
      Le32(1) + Le32(0) + Le32(0) + std::string(64, '\0'),  // record size 0
      std::string("\1\0\0", 3),
  };
  for (const std::string& s : bad) EXPECT_FALSE(t.LoadFromStream(MemoryStream(s)));
  EXPECT_EQ(t.RecordCount(), 1);  // a refused stream leaves the table as it was
}
