// Two editors on one site, each with a session of its own on one stand-in: a save never lands on
// another item, a change by the other editor is never overwritten unseen, two editors adding at
// once get two codes and two image numbers, and the journal keeps what a write replaces.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/core/body.h"
#include "app/core/images.h"
#include "app/core/items.h"
#include "app/core/site.h"
#include "catalogue/renumber.h"
#include "tests/app/core_fixture.h"

using namespace arkivo;
using testutil::Server;

namespace {

// The first editor is the server's own session; the second signs in beside it.
struct TwoEditors : Server {
  TSession other;
  testutil::ScratchDir journals;

  explicit TwoEditors(const std::vector<std::string>& rows = {}) {
    EXPECT_EQ(testutil::StartSession(other, s), "");
    for (const std::string& sql : rows) EXPECT_TRUE(side.Exec(sql)) << side.error;
    session.Journal = std::make_unique<TJournal>(journals.File("a.journal"));
  }
  std::string Body(const std::string& code) {
    const auto v = Column("SELECT ItemContent FROM Documents WHERE " + ItemCondition(code));
    return v.empty() ? "<no row>" : v[0];
  }
  std::vector<std::string> Codes() {
    return Column("SELECT ItemId FROM Documents ORDER BY ItemId");
  }
  BodyBase Read(TSession& who, const std::string& code) {
    auto row = ReadItem(who, code);
    EXPECT_TRUE(row) << code;
    return row ? BodyBase{code, row->ItemName(), row->ItemContent()} : BodyBase{};
  }
  std::vector<std::string> Kept(const std::string& subject) {
    std::vector<std::string> out;
    for (const JournalVersion& v : session.Journal->Versions(subject)) {
      JournalVersion full;
      session.Journal->ReadVersion(v.Id, full);
      out.push_back(std::string(VersionKindText(v.Kind)) + ":" + full.Text);
    }
    return out;
  }
};

std::string Row(const std::string& code, const std::string& name, const std::string& body) {
  return "INSERT INTO Documents(ItemId, ItemName, Children, ItemContent) VALUES (" +
         SqlQuote(code) + ", " + SqlQuote(name) + ", 0, " + SqlQuote(body) + ")";
}

}  // namespace

// The other editor inserts before the item this editor has open: its code now names the new
// item, and the save must write into neither.
TEST(TwoEditorsTest, ASaveNeverLandsOnAnotherItem) {
  TwoEditors t({Row("01", "parent", ""), Row("0101", "first", "first body"),
                Row("0102", "second", "second body")});
  const BodyBase base = t.Read(t.session, "0101");
  ItemChangeError error;
  EXPECT_EQ(SaveNewItem(t.other, {"01", "parent", "0101", "first"}, "inserted", error), "0101")
      << error.Text;
  const BodySaveResult r = SaveBody(t.session, base, "my edit");
  EXPECT_EQ(r.How, BodySaveResult::Moved);
  EXPECT_EQ(r.ServerName, "inserted");
  EXPECT_EQ(t.Body("0101"), "");
  EXPECT_EQ(t.Body("0102"), "first body");
  EXPECT_EQ(t.Body("0103"), "second body");

  // Deleted under it: no row at all.
  EXPECT_TRUE(t.side.Exec("DELETE FROM Documents WHERE ItemId='0103'"));
  const BodySaveResult gone = SaveBody(t.session, t.Read(t.session, "0102"), "x");
  EXPECT_EQ(gone.How, BodySaveResult::Saved);  // still its own item: written
  EXPECT_EQ(SaveBody(t.session, {"0103", "second", "second body"}, "y").How, BodySaveResult::Moved);
  EXPECT_EQ(t.Codes(), (std::vector<std::string>{"01", "0101", "0102"}));
}

TEST(TwoEditorsTest, AnotherEditorsSaveIsShownNotOverwritten) {
  TwoEditors t({Row("01", "item", "original")});
  const BodyBase mine = t.Read(t.session, "01");
  const BodyBase theirs = t.Read(t.other, "01");
  ASSERT_EQ(SaveBody(t.other, theirs, "their text").How, BodySaveResult::Saved);

  BodySaveResult r = SaveBody(t.session, mine, "my text");
  ASSERT_EQ(r.How, BodySaveResult::Conflict);
  EXPECT_EQ(r.ServerText, "their text");
  EXPECT_EQ(t.Body("01"), "their text");  // nothing written
  // A save over what was shown goes through.
  BodyBase shown = mine;
  shown.Text = r.ServerText;
  EXPECT_EQ(SaveBody(t.session, shown, "my text").How, BodySaveResult::Saved);
  EXPECT_EQ(t.Body("01"), "my text");
  // Only the body and the date were written: the other's rename in between stays.
  EXPECT_TRUE(t.side.Exec("UPDATE Documents SET ItemName='renamed' WHERE ItemId='01'"));
  EXPECT_EQ(SaveBody(t.session, {"01", "item", "my text"}, "again").How, BodySaveResult::Moved);
  EXPECT_EQ(SaveBody(t.session, {"01", "renamed", "my text"}, "again").How, BodySaveResult::Saved);
  EXPECT_EQ(t.Column("SELECT ItemName FROM Documents"), std::vector<std::string>{"renamed"});
  // The journal kept every text the writes replaced and wrote, each once.
  t.session.Journal->Flush();
  EXPECT_EQ(t.Kept("01"), (std::vector<std::string>{"已保存:again", "已保存:my text",
                                                    "被替换的服务器版本:their text"}));
  // A text the server holds already is no conflict, whatever the editor was based on.
  EXPECT_EQ(SaveBody(t.session, {"01", "renamed", "stale"}, "again\r\n").How,
            BodySaveResult::Saved);
}

TEST(TwoEditorsTest, RenameAndDeleteCheckTheItemFirst) {
  TwoEditors t({Row("01", "parent", ""), Row("0101", "child", "body")});
  auto asRead = ReadItem(t.session, "0101");
  ASSERT_TRUE(asRead);
  auto theirs = ReadItem(t.other, "0101");
  ItemChangeError error;
  ASSERT_TRUE(RenameItem(t.other, *theirs, "their name", error)) << error.Text;
  EXPECT_FALSE(RenameItem(t.session, *asRead, "my name", error));
  EXPECT_EQ(error.At, ItemChangeError::Changed);
  EXPECT_EQ(error.Text, "their name");
  // A rename writes the name and the date alone: a body saved in between stays.
  auto fresh = ReadItem(t.session, "0101");
  EXPECT_TRUE(
      t.side.Exec("UPDATE Documents SET ItemContent='saved meanwhile' WHERE ItemId='0101'"));
  ASSERT_TRUE(RenameItem(t.session, *fresh, "my name", error)) << error.Text;
  EXPECT_EQ(t.Body("0101"), "saved meanwhile");

  // Delete: the item the tree shows must still be there, by code and name, without children.
  std::vector<std::string> files;
  EXPECT_FALSE(DeleteItem(t.session, "0101", "their name", "01", error, files));
  EXPECT_EQ(error.At, ItemChangeError::Changed);
  EXPECT_EQ(SaveNewItem(t.other, {"0101", "my name", "", ""}, "grandchild", error), "010101");
  EXPECT_FALSE(DeleteItem(t.session, "0101", "my name", "01", error, files));
  EXPECT_EQ(error.At, ItemChangeError::HasChildren);
  EXPECT_EQ(t.Codes(), (std::vector<std::string>{"01", "0101", "010101"}));
  ASSERT_TRUE(DeleteItem(t.session, "010101", "grandchild", "0101", error, files)) << error.Text;
  ASSERT_TRUE(DeleteItem(t.session, "0101", "my name", "01", error, files)) << error.Text;
  EXPECT_EQ(t.Codes(), std::vector<std::string>{"01"});
  t.session.Journal->Flush();
  EXPECT_EQ(t.Kept("0101"), std::vector<std::string>{"删除前的正文:saved meanwhile"});
}

// Both editors are given the same code by the key allocation; the second one's batch finds it
// taken and asks again.
TEST(TwoEditorsTest, TwoAddingAtOnceGetTwoCodes) {
  TwoEditors t({Row("01", "parent", "")});
  ItemChangeError error;
  std::vector<std::string> given;
  std::string theirs;
  const std::string mine =
      SaveNewItem(t.session, {"01", "parent", "", ""}, "mine", error, [&](const std::string& code) {
        given.push_back(code);
        if (given.size() == 1) {  // the other editor stores its item right now
          ItemChangeError e;
          theirs = SaveNewItem(t.other, {"01", "parent", "", ""}, "theirs", e);
        }
      });
  EXPECT_EQ(theirs, "0101");
  EXPECT_EQ(given, (std::vector<std::string>{"0101", "0102"}));
  EXPECT_EQ(mine, "0102") << error.Text;
  EXPECT_EQ(t.Codes(), (std::vector<std::string>{"01", "0101", "0102"}));
  EXPECT_EQ(t.Column("SELECT Children FROM Documents WHERE ItemId='01'"),
            std::vector<std::string>{"2"});

  // A code that stays taken whatever is asked: a bounded number of tries, then the reason.
  EXPECT_TRUE(t.side.Exec(
      "CREATE TRIGGER always_taken BEFORE INSERT ON Documents BEGIN SELECT RAISE(ABORT, '" +
      std::string(kCodeTakenMessage) + "'); END"));
  given.clear();
  EXPECT_EQ(SaveNewItem(t.session, {"01", "parent", "", ""}, "never", error,
                        [&](const std::string& code) { given.push_back(code); }),
            "");
  EXPECT_EQ(given.size(), static_cast<size_t>(kNewCodeTries));
  EXPECT_NE(error.Text.find(kCodeTakenMessage), std::string::npos);
  // A parent that is no longer the one the window shows takes no child.
  EXPECT_TRUE(t.side.Exec("DROP TRIGGER always_taken"));
  EXPECT_EQ(SaveNewItem(t.session, {"01", "another name", "", ""}, "x", error), "");
  EXPECT_EQ(error.At, ItemChangeError::Changed);
  EXPECT_EQ(t.Codes().size(), 3u);
}

TEST(TwoEditorsTest, TwoImagesAddedAtOnceGetTwoNumbers) {
  TwoEditors t({Row("01", "item", "")});
  int asked = 0;
  auto clock = [&asked](TDateTime& now) {
    now = EncodeDateTime({2024, 1, 2, 3, 4, 5, 100 + asked++});
    return true;
  };
  TDocImages mine, theirs;
  ImageSaveError error;
  std::vector<int32_t> numbers;
  NewImage picture{"01", MemoryStream(std::string_view("png bytes")), ".png", 9, "mine"};
  ASSERT_TRUE(AddImage(t.session, picture, clock, mine, error, 3, [&](int32_t id) {
    numbers.push_back(id);
    if (numbers.size() == 1) {  // the other editor adds its picture right now, numbered alike
      ImageSaveError e;
      NewImage other{"01", MemoryStream(std::string_view("other")), ".png", 5, "theirs"};
      ASSERT_TRUE(AddImage(t.other, other, clock, theirs, e)) << e.Text;
    }
  })) << error.Text;
  EXPECT_EQ(numbers, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(theirs.ImageId(), 1);
  EXPECT_EQ(mine.ImageId(), 2);
  EXPECT_EQ(t.Rows(), (std::vector<int>{1, 2}));
  // Each row has its own file, and the file of the refused first attempt is gone.
  std::vector<std::string> files;
  for (const auto& f : std::filesystem::directory_iterator(t.folder))
    files.push_back(f.path().filename().string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{theirs.ImageFilename() + ".png",
                                             mine.ImageFilename() + ".png"}));
}

TEST(TwoEditorsTest, ImageRowsChangedMeanwhileAreNotWrittenOver) {
  TwoEditors t({"INSERT INTO DocImages VALUES ('01', 1, 'f1', '.png', 7, 'as read')"});
  auto list = ReadImages(t.session, "01");
  ASSERT_TRUE(list && list->Count() == 1);
  const TDocImages asRead = list->Items(0);
  TDocImages changed = asRead;
  changed.SetImageDesc("my description");
  EXPECT_TRUE(t.side.Exec("UPDATE DocImages SET ImageDesc='their description'"));
  ImageSaveError error;
  EXPECT_FALSE(ChangeImage(t.session, asRead, changed, nullptr, error));
  EXPECT_EQ(error.At, ImageSaveError::Changed);
  EXPECT_FALSE(DeleteImage(t.session, asRead, error));
  EXPECT_EQ(error.At, ImageSaveError::Changed);
  EXPECT_EQ(t.Column("SELECT ImageDesc FROM DocImages"),
            std::vector<std::string>{"their description"});
  // Read again, the change goes through.
  list = ReadImages(t.session, "01");
  changed = list->Items(0);
  changed.SetImageDesc("my description");
  ASSERT_TRUE(ChangeImage(t.session, list->Items(0), changed, nullptr, error)) << error.Text;
  EXPECT_EQ(t.Column("SELECT ImageDesc FROM DocImages"),
            std::vector<std::string>{"my description"});
}

TEST(TwoEditorsTest, SiteSettingsChangedMeanwhileAreShown) {
  TwoEditors t;
  const std::vector<std::string> columns = {"DocTemplate"};
  SiteColumnsRead mine, theirs;
  std::string error;
  mine.Read = ReadSiteColumns(t.session.MBA, columns, mine.Values, error);
  theirs.Read = ReadSiteColumns(t.other.MBA, columns, theirs.Values, error);
  ASSERT_EQ(mine.Read, SiteRead::NoRow);
  // Both found no row: the second save must not add a second one.
  ASSERT_EQ(SaveSiteColumnsChecked(t.other, columns, theirs, {"their template"}).How,
            SiteSaveResult::Saved);
  SiteSaveResult r = SaveSiteColumnsChecked(t.session, columns, mine, {"my template"});
  ASSERT_EQ(r.How, SiteSaveResult::Conflict);
  EXPECT_EQ(r.Now.Values, std::vector<std::string>{"their template"});
  r = SaveSiteColumnsChecked(t.session, columns, r.Now, {"my template"});
  EXPECT_EQ(r.How, SiteSaveResult::Saved);
  EXPECT_EQ(t.Column("SELECT DocTemplate FROM DocConfig"), std::vector<std::string>{"my template"});
  t.session.Journal->Flush();
  EXPECT_EQ(t.Kept(SettingsSubject("DocTemplate")),
            (std::vector<std::string>{"已保存:my template", "被替换的服务器版本:their template"}));
}

// The other editor adds an item while this one renumbers from the list it read: the renumbering
// stops rather than give two items one code.
TEST(TwoEditorsTest, RenumberingStopsWhenTheCatalogueChangedMeanwhile) {
  TwoEditors t({Row("01", "a", ""), Row("03", "b", ""), Row("05", "c", "")});
  auto list = TDocPropList::Load(t.session.MBA, CatalogueSql());
  ASSERT_TRUE(list);
  const RenumberPlan plan = PlanRenumbering(*list, t.session.Net.CodeMask);
  ItemChangeError error;
  EXPECT_EQ(SaveNewItem(t.other, {"", "", "", ""}, "new", error), "06");
  EXPECT_TRUE(t.side.Exec("UPDATE Documents SET ItemId='02' WHERE ItemId='06'"));
  EXPECT_EQ(RunRenumbering(t.session, *list, plan, nullptr, error), 1);
  EXPECT_EQ(error.At, ItemChangeError::Changed);
  EXPECT_EQ(t.Codes(), (std::vector<std::string>{"01", "02", "03", "05"}));
}
