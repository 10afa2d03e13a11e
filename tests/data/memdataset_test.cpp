/*
 * Tests an in-memory table from its record layout up to its file format, and then the row store on
 * its own. Most dataset tests define fields, open, and change rows through the cycle of Append,
 * Insert or Edit, field assignment, and Post or Cancel; reads go through the current row, so the
 * cursor position matters at each step. The file tests write a table out and load it into a fresh
 * one, or damage the image first. The row store is checked against a plain vector of images that
 * undergoes the same random operations.
 */
#include "data/memdataset.h"
#include "data/row_store.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/test_util.h"

using namespace arkivo;

namespace {

// Items of a small catalogue: code, name, children, a date, a body blob.
void DefineItems(TMBMemDataset& ds) {
  ds.FieldDefs().Add("ItemId", ftString, 12);
  ds.FieldDefs().Add("ItemName", ftString, 40);
  ds.FieldDefs().Add("Children", ftSmallint);
  ds.FieldDefs().Add("Updated", ftDateTime);
  ds.FieldDefs().Add("Body", ftMemo);
}

// Updated and Body are left null. Post makes the new row the current one, and the change log test
// relies on that when it calls Edit straight after this.
void AddItem(TMBMemDataset& ds, const char* id, const char* name, int children) {
  ds.Append();
  ds.FieldByName("ItemId").SetAsString(id);
  ds.FieldByName("ItemName").SetAsString(name);
  ds.FieldByName("Children").SetAsInteger(children);
  ds.Post();
}

// Walks the table with the shared cursor and leaves it at the end, so callers must position again
// before they use the current row.
std::string Ids(TMBMemDataset& ds) {
  std::string out;
  for (ds.First(); !ds.Eof(); ds.Next()) out += ds.FieldByName("ItemId").AsString() + " ";
  return out;
}

std::string MdsMessage(const std::function<void()>& f) {
  try {
    f();
  } catch (const MDSError& e) {
    return e.what();
  }
  return "(no MDSError)";
}

}  // namespace

TEST(MemDatasetLayoutTest, BitmapAndBuffers) {
  TMBMemDataset eight, nine;
  for (int i = 0; i < 8; ++i) eight.FieldDefs().Add("F" + std::to_string(i), ftInteger);
  for (int i = 0; i < 9; ++i) nine.FieldDefs().Add("F" + std::to_string(i), ftInteger);
  eight.CreateTable();
  nine.CreateTable();
  // The null bitmap takes one bit per field, rounded up to whole bytes, and eight bytes are added
  // at the end. Eight integers give 1 + 32 + 8 = 41; the ninth starts a second bitmap byte, 2 + 36
  // + 8 = 46.
  EXPECT_EQ(eight.RecordSize(), 1u + 8 * 4 + 8);
  EXPECT_EQ(nine.RecordSize(), 2u + 9 * 4 + 8);

  TMBMemDataset odd;
  odd.FieldDefs().Add("Cursor", ftCursor);
  EXPECT_EQ(MdsMessage([&] { odd.CreateTable(); }), "Fieldtype of Field \"Cursor\" not supported.");
  TMBMemDataset huge;
  huge.FieldDefs().Add("Text", ftString, 20000);
  // The declared 20000 is below the limit, but it counts characters, and their buffer takes
  // several bytes for each one.
  EXPECT_NE(MdsMessage([&] { huge.CreateTable(); }).find("Record size exceeds 65535"),
            std::string::npos);
}

TEST(MemDatasetTest, NewRowsAreNullUntilSet) {
  TMBMemDataset ds;
  DefineItems(ds);
  ds.Open();
  ds.Append();
  for (int i = 0; i < ds.FieldCount(); ++i) EXPECT_TRUE(ds.Fields(i).IsNull());
  ds.FieldByName("Children").SetAsInteger(3);
  EXPECT_FALSE(ds.FieldByName("Children").IsNull());
  ds.FieldByName("Children").Clear();
  EXPECT_TRUE(ds.FieldByName("Children").IsNull());
  ds.FieldByName("ItemId").SetAsString("01");
  ds.Post();
  EXPECT_EQ(ds.RecordCount(), 1);
  EXPECT_TRUE(ds.FieldByName("Children").IsNull());
  EXPECT_EQ(ds.FieldByName("ItemId").AsString(), "01");
  EXPECT_EQ(ds.FieldByName("Children").AsString(), "");
}

TEST(MemDatasetTest, InsertAppendsAndDeleteMovesTheCursor) {
  TMBMemDataset ds;
  DefineItems(ds);
  ds.Open();
  AddItem(ds, "01", "A", 0);
  AddItem(ds, "02", "B", 0);
  ds.First();
  ds.Insert();  // on the first row, still goes to the end
  ds.FieldByName("ItemId").SetAsString("03");
  // A row being inserted has no number yet; it gets one, here 3 as the last of three, when it is
  // posted.
  EXPECT_EQ(ds.RecNo(), 0);
  ds.Post();
  EXPECT_EQ(ds.RecNo(), 3);
  EXPECT_EQ(Ids(ds), "01 02 03 ");

  ds.Last();
  ds.Delete();  // the last of several: the new last row is current
  EXPECT_EQ(ds.FieldByName("ItemId").AsString(), "02");
  EXPECT_EQ(ds.RecNo(), 2);
  ds.First();
  ds.Delete();
  EXPECT_EQ(ds.FieldByName("ItemId").AsString(), "02");
  ds.Delete();  // the only row
  EXPECT_EQ(ds.RecordCount(), 0);
  EXPECT_EQ(ds.RecNo(), 0);
  EXPECT_TRUE(ds.Eof());
  EXPECT_TRUE(ds.FieldByName("ItemId").IsNull());
  EXPECT_THROW(ds.Delete(), EDatabaseError);
}

TEST(MemDatasetTest, EditCancelAndStates) {
  TMBMemDataset ds("Docs");
  DefineItems(ds);
  ds.Open();
  AddItem(ds, "01", "Old", 0);
  try {
    ds.FieldByName("ItemName").SetAsString("x");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(),
                 "Operation not allowed, dataset \"Docs\" is not in an edit or insert state.");
  }
  ds.Edit();
  ds.FieldByName("ItemName").SetAsString("New");
  // Cancel drops the edited copy of the row, so the posted values show again. Post is what makes
  // an edit last.
  ds.Cancel();
  EXPECT_EQ(ds.FieldByName("ItemName").AsString(), "Old");
  ds.Edit();
  ds.FieldByName("ItemName").SetAsString("New");
  ds.Post();
  EXPECT_EQ(ds.FieldByName("ItemName").AsString(), "New");
  ds.FieldByName("ItemName").ReadOnly = true;
  ds.Edit();
  // Edit itself is allowed with a read-only field present; the refusal comes at the assignment and
  // leaves the row in edit state, hence the Cancel after it.
  EXPECT_THROW(ds.FieldByName("ItemName").SetAsString("y"), EDatabaseError);
  ds.Cancel();
}

TEST(MemDatasetTest, FieldConversions) {
  TMBMemDataset ds;
  ds.FieldDefs().Add("S", ftString, 3);
  ds.FieldDefs().Add("N", ftSmallint);
  ds.FieldDefs().Add("B", ftBoolean);
  ds.FieldDefs().Add("F", ftFloat);
  ds.FieldDefs().Add("W", ftWideString, 4);
  ds.FieldDefs().Add("L", ftLargeint);
  ds.Open();
  ds.Append();
  // Three characters of Chinese take nine bytes: they fit; a fourth is cut at its boundary.
  ds.FieldByName("S").SetAsString("\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97\xE5\x8F\xB7xx");
  // The input is four characters of three bytes, 12 in all, and then xx. The field declared with
  // size 3 keeps the 12 bytes and drops the rest, so the cut falls between characters.
  EXPECT_EQ(ds.FieldByName("S").AsString(), "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97\xE5\x8F\xB7");
  ds.FieldByName("N").SetAsString("-12");
  EXPECT_EQ(ds.FieldByName("N").AsInteger(), -12);
  // A smallint ends at 32767. A number out of range and a text that is no number raise different
  // exception types.
  EXPECT_THROW(ds.FieldByName("N").SetAsInteger(40000), EDatabaseError);
  EXPECT_THROW(ds.FieldByName("N").SetAsString("twelve"), EConvertError);
  ds.FieldByName("B").SetAsString("true");
  EXPECT_EQ(ds.FieldByName("B").AsString(), "True");
  ds.FieldByName("F").SetAsFloat(2.5);
  EXPECT_EQ(ds.FieldByName("F").AsString(), "2.5");
  EXPECT_EQ(ds.FieldByName("F").AsInteger(), 3);
  // The literal is split because a hex escape takes in every hex digit that follows: \xAD directly
  // before abc would be read as one escape.
  ds.FieldByName("W").SetAsString(
      "\xE4\xB8\xAD"
      "abc");
  EXPECT_EQ(ds.FieldByName("W").AsWideString(), u"\u4E2Dabc");
  ds.FieldByName("L").SetValue(Variant(int64_t{1} << 40));
  EXPECT_EQ(std::get<int64_t>(ds.FieldByName("L").Value()), int64_t{1} << 40);
  ds.FieldByName("N").SetAsString("");  // empty text makes a number null
  EXPECT_TRUE(ds.FieldByName("N").IsNull());
  ds.Post();
}

TEST(MemDatasetTest, LocateLookupAndFilter) {
  TMBMemDataset ds;
  DefineItems(ds);
  ds.Open();
  AddItem(ds, "0101", "ABCdef", 2);
  AddItem(ds, "0102", "Straße", 0);
  AddItem(ds, "0103", "abc", 5);
  AddItem(ds, "0104", "\xC3\x89t\xC3\xA9", 1);  // Été

  EXPECT_TRUE(ds.Locate("ItemName", Variant(std::string("ab")), loCaseInsensitive | loPartialKey));
  EXPECT_EQ(ds.FieldByName("ItemId").AsString(), "0101");
  // Without case folding ABCdef does not match, and the row abc is shorter than the key, so no row
  // starts with it.
  EXPECT_FALSE(ds.Locate("ItemName", Variant(std::string("abcd")), loPartialKey));
  EXPECT_TRUE(ds.Locate("ItemName", Variant(std::string("abc")), 0));
  EXPECT_EQ(ds.FieldByName("ItemId").AsString(), "0103");
  EXPECT_TRUE(ds.Locate("ItemName", Variant(std::string("\xC3\xA9T\xC3\x89")), loCaseInsensitive));
  EXPECT_EQ(ds.FieldByName("ItemId").AsString(), "0104");
  EXPECT_TRUE(ds.Locate("Children", Variant(int64_t{5}), 0));
  EXPECT_TRUE(ds.Locate("Children", Variant(std::string("2")), 0));  // text equal to the number
  // Key fields are separated by semicolons and take one value each, in order. A list of the wrong
  // length makes Locate return false; it does not throw.
  EXPECT_TRUE(ds.Locate("ItemId;Children", {Variant(std::string("0102")), Variant(int64_t{0})}, 0));
  EXPECT_EQ(ds.RecNo(), 2);
  EXPECT_FALSE(ds.Locate("ItemId;Children", {Variant(std::string("0102"))}, 0));  // wrong shape
  EXPECT_FALSE(ds.Locate("ItemId", Variant(std::string("9999")), 0));
  EXPECT_EQ(ds.RecNo(), 2);  // a miss leaves the cursor

  // The results come in the order of the requested fields, integers widened to int64_t. A miss
  // gives an empty vector, so the size must be checked before indexing.
  auto values = ds.Lookup("ItemId", {Variant(std::string("0103"))}, "ItemName;Children");
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(std::get<std::string>(values[0]), "abc");
  EXPECT_EQ(std::get<int64_t>(values[1]), 5);
  EXPECT_EQ(ds.RecNo(), 2);  // Lookup does not move
  EXPECT_TRUE(ds.Lookup("ItemId", {Variant(std::string("x"))}, "ItemName").empty());

  ds.OnFilterRecord = [](TDataSet& d, bool& accept) {
    accept = d.FieldByName("Children").AsInteger() > 0;
  };
  ds.SetFiltered(true);
  EXPECT_EQ(Ids(ds), "0101 0103 0104 ");
  // Row 0102 has no children, so the filter hides it from Locate as well as from First and Next.
  EXPECT_FALSE(ds.Locate("ItemId", Variant(std::string("0102")), 0));
  ds.SetFiltered(false);
  EXPECT_EQ(Ids(ds), "0101 0102 0103 0104 ");
}

TEST(MemDatasetTest, Bookmarks) {
  TMBMemDataset ds;
  DefineItems(ds);
  ds.Open();
  AddItem(ds, "01", "A", 0);
  AddItem(ds, "02", "B", 0);
  ds.First();
  TBookmark first = ds.GetBookmark();
  ds.Last();
  TBookmark last = ds.GetBookmark();
  EXPECT_LT(ds.CompareBookmarks(first, last), 0);
  EXPECT_GT(ds.CompareBookmarks(TBookmark(), last), 0);  // an absent bookmark orders after
  EXPECT_EQ(ds.CompareBookmarks(TBookmark(), TBookmark()), 0);
  ds.GotoBookmark(first);
  EXPECT_EQ(ds.FieldByName("ItemId").AsString(), "01");
  EXPECT_TRUE(ds.BookmarkValid(last));
  // Bookmark values are not record numbers: with two rows the bookmark 2 is invalid, while
  // SetRecNo(2) below reaches the last row. A bad bookmark makes GotoBookmark throw; a bad record
  // number changes nothing.
  EXPECT_FALSE(ds.BookmarkValid(TBookmark(2)));
  EXPECT_EQ(MdsMessage([&] { ds.GotoBookmark(TBookmark(5)); }), "Bookmark 5 not found.");
  ds.SetRecNo(2);
  EXPECT_EQ(ds.FieldByName("ItemId").AsString(), "02");
  ds.SetRecNo(9);  // ignored
  EXPECT_EQ(ds.RecNo(), 2);
}

TEST(MemDatasetBlobTest, StreamsRoundTripAndEmptyIsNull) {
  TMBMemDataset ds("Docs");
  DefineItems(ds);
  ds.Open();
  ds.Append();
  TField& body = ds.FieldByName("Body");
  {
    auto s = ds.CreateBlobStream(body, TBlobStreamMode::bmWrite);
    s->Write("<p>hello", 8);
    // Eight bytes are written, so five back from the end is position 3. The next eleven bytes
    // replace hello and extend the stream to 3 + 11 = 14 bytes.
    s->Seek(-5, SeekOrigin::End);
    s->Write("HELLO world", 11);
  }
  EXPECT_EQ(body.AsString(), "<p>HELLO world");
  body.SetAsString("");
  EXPECT_TRUE(body.IsNull());
  body.SetAsString("body text");
  ds.Post();
  auto r = ds.CreateBlobStream(body, TBlobStreamMode::bmRead);
  char buf[4];
  r->Seek(5, SeekOrigin::Begin);
  EXPECT_EQ(r->Read(buf, 4), 4u);
  EXPECT_EQ(std::string(buf, 4), "text");
  EXPECT_EQ(r->Read(buf, 4), 0u);
  r.reset();
  try {
    // After Post the dataset is only browsing. A read stream could be opened in that state, a
    // write stream is refused.
    ds.CreateBlobStream(body, TBlobStreamMode::bmWrite);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(),
                 "Operation not allowed, dataset \"Docs\" is not in an edit or insert state.");
  }
  // An edit that is cancelled leaves the posted blob as it was.
  ds.Edit();
  body.SetAsString("changed");
  ds.Cancel();
  EXPECT_EQ(body.AsString(), "body text");
  body.ReadOnly = true;
  ds.Edit();
  try {
    ds.CreateBlobStream(body, TBlobStreamMode::bmWrite);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Field Body cannot be modified, it is read-only.");
  }
  ds.Cancel();
}

TEST(MemDatasetTest, ChangeLogRecordsEachChange) {
  TMBMemDataset ds;
  DefineItems(ds);
  ds.Open();
  AddItem(ds, "01", "A", 0);
  // Logging starts after row 01 was posted, so the log holds no insertion for it, only its later
  // deletion.
  ds.SetLogChanges(true);
  ASSERT_NE(ds.ChangeLog(), nullptr);
  AddItem(ds, "02", "B", 1);
  ds.Edit();
  ds.FieldByName("ItemName").SetAsString("B2");
  ds.FieldByName("Body").SetAsString("blob");
  ds.Post();
  ds.First();
  ds.Delete();
  TMBMemDataset& log = *ds.ChangeLog();
  EXPECT_EQ(log.Fields(0).FieldName(), "_Record_State");
  std::string seen;
  for (log.First(); !log.Eof(); log.Next())
    seen += log.Fields(0).AsString() + ":" + log.FieldByName("ItemName").AsString() + ":" +
            log.FieldByName("Body").AsString() + " ";
  // The state numbers follow from the steps: 2 is an inserted row, 0 and 1 are an edited row
  // before and after the change, 3 is a deleted row. One edit thus adds two log rows, and a null
  // body prints as nothing.
  EXPECT_EQ(seen, "2:B: 0:B: 1:B2:blob 3:A: ");
  ds.SetLogChanges(false);
  EXPECT_EQ(ds.ChangeLog(), nullptr);
}

TEST(MemDatasetFileTest, SaveAndOpenByFileName) {
  testutil::ScratchDir dir;
  const std::string path = dir.File("items.mds");
  {
    TMBMemDataset ds;
    DefineItems(ds);
    ds.FieldDefs().Add("Flag", ftBoolean, 0, true);
    ds.Open();
    ds.Append();
    ds.FieldByName("ItemId").SetAsString("0101");
    ds.FieldByName("ItemName").SetAsString("\xE7\x9B\xAE\xE5\xBD\x95");
    ds.FieldByName("Updated").SetAsDateTime(46371.5);
    ds.FieldByName("Body").SetAsString("<h1>first</h1>");
    ds.FieldByName("Flag").SetAsBoolean(true);
    ds.Post();
    ds.Append();
    ds.FieldByName("ItemId").SetAsString("0102");
    ds.FieldByName("Children").SetAsInteger(4);
    // A refused Post keeps the row in insert state with its values, so setting the flag and
    // posting again completes the same row.
    EXPECT_THROW(ds.Post(), EDatabaseError);  // the required flag is missing
    ds.FieldByName("Flag").SetAsBoolean(false);
    ds.Post();
    EXPECT_EQ(MdsMessage([&] { ds.SaveToFile(""); }), "Filename must not be empty.");
    // The name is set only now, so the one save that can produce the file is the one made when ds
    // is destroyed.
    ds.FileName = path;
  }  // closing with changes saves
  TMBMemDataset back;
  back.FileName = path;
  back.Open();
  // The new table was given no definitions; the five from DefineItems and Flag all come from the
  // file.
  ASSERT_EQ(back.FieldDefs().Count(), 6);
  EXPECT_TRUE(back.FieldDefs()[5].Required);
  ASSERT_EQ(back.RecordCount(), 2);
  EXPECT_EQ(back.FieldByName("ItemName").AsString(), "\xE7\x9B\xAE\xE5\xBD\x95");
  EXPECT_DOUBLE_EQ(back.FieldByName("Updated").AsDateTime(), 46371.5);
  EXPECT_EQ(back.FieldByName("Body").AsString(), "<h1>first</h1>");
  back.Next();
  EXPECT_EQ(back.FieldByName("Children").AsInteger(), 4);
  EXPECT_TRUE(back.FieldByName("Body").IsNull());
  EXPECT_FALSE(back.FileModified());
}

TEST(MemDatasetFileTest, DamagedFilesAreRefused) {
  TMBMemDataset ds;
  DefineItems(ds);
  ds.Open();
  AddItem(ds, "01", "A", 0);
  ds.Edit();
  ds.FieldByName("Body").SetAsString("blob");
  ds.Post();
  MemoryStream whole;
  ds.SaveToStream(whole);
  MemoryStream defs_only;
  ds.SaveToStream(defs_only, false);
  const std::string image = whole.ToString();
  // The image without data is four bytes longer than the definitions. In the whole image the data
  // marker stands at that same offset.
  const size_t defs_end = defs_only.Size() - 4;  // where the data marker starts

  auto load = [](const std::string& bytes) {
    MemoryStream s(bytes);
    TMBMemDataset target;
    return MdsMessage([&] { target.LoadFromStream(s); });
  };
  EXPECT_EQ(load(image.substr(0, defs_end)),
            "Error in data stream at position " + std::to_string(defs_end));
  std::string wrong = image;
  // Changing only the first byte turns the marker from 1 into 7, since its lowest byte is stored
  // first.
  wrong[0] = 7;
  EXPECT_EQ(load(wrong), "Wrong data stream marker at position 0. Got 7, expected 1");
  std::string wrong_data = image;
  wrong_data[defs_end] = 9;
  EXPECT_EQ(load(wrong_data), "Wrong data stream marker at position " + std::to_string(defs_end) +
                                  ". Got 9, expected 2");
  // Each proper prefix, from no bytes up to all but the last, must raise MDSError; another
  // exception type would escape load and fail the test.
  for (size_t cut = 0; cut < image.size(); ++cut) {
    EXPECT_NE(load(image.substr(0, cut)), "(no MDSError)") << cut;
  }
  // A blob reference that names no block of the file.
  std::string bad_ref = image;
  // Finds the reference in the only row. The record starts 8 bytes after the data marker's offset;
  // adding RecordSize gives its end, and stepping back over the closing 8 bytes and the 16 bytes
  // of Body, the last field, gives the start of the reference.
  const size_t body_ref = defs_end + 8 + ds.RecordSize() - 8 - 16;
  bad_ref[body_ref] = 5;
  EXPECT_NE(load(bad_ref).find("Damaged blob reference"), std::string::npos);
  EXPECT_EQ(load(defs_only.ToString()), "(no MDSError)");  // definitions alone are a table
}

TEST(RowStoreTest, ImagesComeBackExactlyThroughAppendsEditsAndDeletes) {
  // Small raw fields around packed ones, values that fill their buffers, end early or leave
  // bytes after their terminator; edits that grow rows push them to new space and deletes leave
  // holes, until the store compacts.
  const std::vector<int> offsets = {1, 3, 67, 75, 4175};
  const std::vector<int> sizes = {2, 64, 8, 4100, 30};
  // The fields lie without gaps: the last begins at 4175 and is 30 long, so it ends at 4205. Byte
  // 0 and the eight bytes after 4205 belong to no field, yet the store must return them too.
  const size_t record = 4205 + 8;
  RowStore store;
  store.SetLayout(offsets, sizes, record);
  std::vector<std::vector<uint8_t>> model;
  std::mt19937 rng(5);
  auto random_image = [&] {
    std::vector<uint8_t> image(record, 0);
    for (size_t f = 0; f < offsets.size(); ++f) {
      // About a third of the fields stay empty; the others get 0 to sizes[f] bytes, so a field can
      // be full with no zero at its end. A quarter of those bytes are zero, which puts zeros
      // inside the text and at its tail.
      const size_t used = rng() % 3 == 0 ? 0 : rng() % (sizes[f] + 1);
      for (size_t k = 0; k < used; ++k)
        image[offsets[f] + k] = static_cast<uint8_t>(rng() % 4 == 0 ? 0 : rng());
    }
    image[0] = static_cast<uint8_t>(rng());
    image[record - 1] = static_cast<uint8_t>(rng());
    return image;
  };
  std::vector<uint8_t> back(record);
  for (int step = 0; step < 4000; ++step) {
    // An empty model forces an append, as rng() % model.size() would otherwise divide by zero. Of
    // the four equal outcomes two append, one replaces and one erases, so the store grows over the
    // run. The fixed seed repeats the same steps each time.
    const unsigned action = model.empty() ? 0 : rng() % 4;
    if (action <= 1) {
      model.push_back(random_image());
      store.Append(model.back().data());
    } else if (action == 2) {
      const size_t row = rng() % model.size();
      model[row] = random_image();
      store.Put(row, model[row].data());
    } else {
      const size_t row = rng() % model.size();
      model.erase(model.begin() + static_cast<ptrdiff_t>(row));
      store.Erase(row);
    }
    // Comparing all rows is costly, so it happens every 97 steps. Step 3999 is named because it is
    // no multiple of 97 and the final state would go unchecked.
    if (step % 97 == 0 || step == 3999) {
      ASSERT_EQ(store.Count(), model.size());
      for (size_t row = 0; row < model.size(); ++row) {
        store.Get(row, back.data());
        ASSERT_EQ(back, model[row]) << "step " << step << " row " << row;
      }
    }
  }
  // Held space stays near what the rows take: compaction reclaims what edits left behind.
  size_t packed = 0;
  for (const auto& image : model) {
    packed += record;
    for (size_t f = 0; f < offsets.size(); ++f) {
      if (sizes[f] < static_cast<int>(RowStore::kPackedFrom)) continue;
      size_t used = static_cast<size_t>(sizes[f]);
      while (used > 0 && image[offsets[f] + used - 1] == 0) --used;
      // A packed field costs its used bytes plus two: with 100 of 4100 used, 4100 - 100 - 2 = 3998
      // bytes are saved and 102 remain. For a full field the unsigned result wraps round from -2,
      // and subtracting it correctly adds the two bytes.
      packed -= sizes[f] - used - 2;
    }
  }
  EXPECT_LT(store.BytesHeld(), 2 * packed + (size_t{2} << 20));
}
