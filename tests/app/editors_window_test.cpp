// Two editors on one site through the real windows: the main window of this editor and a side
// connection playing the other one. The unsaved-changes question before this editor's own moves
// of codes, the conflict windows and their buttons, the refused save and its export, the rename,
// image and template checks, and the versions of a body.
#include <Qsci/qsciscintilla.h>

#include <QPlainTextEdit>
#include <QTreeWidget>

#include "app/body/history_form.h"
#include "app/config/template_form.h"
#include "app/core/body.h"
#include "app/images/edit_image_form.h"
#include "app/items/renumber_form.h"
#include "app/ui/conflict_form.h"
#include "tests/app/app_fixture.h"

using namespace arkivo;
using namespace arkivo::testutil;

namespace {

using Codes = std::vector<std::string>;

QsciScintilla* EditorOf(Catalogue& c) {
  return c.w.form.findChild<QsciScintilla*>("Editor");
}

std::string Body(Catalogue& c, const std::string& code) {
  const auto rows = c.Column("SELECT ItemContent FROM Documents WHERE " + ItemCondition(code));
  return rows.empty() ? "<no row>" : rows[0];
}

void SetBody(Catalogue& c, const std::string& code, const std::string& body) {
  c.side.Run("UPDATE Documents SET ItemContent=" + SqlQuote(body) + " WHERE " +
             ItemCondition(code));
}

// The texts of the journal's versions of a subject, newest first, each as "kind:text".
std::vector<std::string> Kept(Catalogue& c, const std::string& subject) {
  TJournal& journal = *c.w.session.Journal;
  std::vector<std::string> out;
  for (const JournalVersion& v : journal.Versions(subject)) {
    JournalVersion full;
    journal.ReadVersion(v.Id, full);
    out.push_back(std::string(VersionKindText(v.Kind)) + ":" + full.Text);
  }
  return out;
}

}  // namespace

// "全工程重新编码" asks about the unsaved body first, while 03 still names the item it was read
// from; the former 04 keeps its own body under its new code.
TEST(EditorsWindowTest, OwnRenumberingAsksFirstAndTheBodyGoesToItsItem) {
  Catalogue c({{"01", 0}, {"03", 0}, {"04", 0}});
  SetBody(c, "04", "body of the fourth");
  c.Select("03");
  EditorOf(c)->setText(QStringLiteral("edited third"));
  c.boxes.choice = 0;  // save
  bool askedFirst = false;
  c.d.On<TAutoCodingForm>([&](TAutoCodingForm* f) {
    askedFirst = c.boxes.shown.size() >= 1 && c.boxes.shown[0].kind == ShownBox::Choice;
    ClickSoon(f->Button1);
  });
  c.w.form.Action("MenuItem24")->trigger();
  EXPECT_TRUE(askedFirst);
  EXPECT_EQ(c.Items(), (Codes{"01", "02", "03"}));
  EXPECT_EQ(c.Column("SELECT ItemContent FROM Documents WHERE ItemName='item 03'"),
            Codes{"edited third"});
  EXPECT_EQ(c.Column("SELECT ItemContent FROM Documents WHERE ItemName='item 04'"),
            Codes{"body of the fourth"});
}

// The other editor inserts before the item open here: the save writes nothing, says so, and
// the text can go to a file.
TEST(EditorsWindowTest, AStaleCodeSavesNothingAndOffersExport) {
  Catalogue c({{"01", 1}, {"0101", 0}});
  SetBody(c, "0101", "theirs");
  c.Select("0101");
  EditorOf(c)->setText(QStringLiteral("mine"));
  c.side.Run(ShiftCodesSql("01", "0101"));
  c.side.Run("INSERT INTO Documents(ItemId, ItemName, Children) VALUES ('0101', 'inserted', 0)");
  Chooser chooser;
  ScratchDir dir;
  chooser.answer = QString::fromStdString(dir.File("kept.kri"));
  c.boxes.choice = 0;  // "导出到文件"
  c.w.form.Action("MenuItem12")->trigger();
  ASSERT_GE(c.boxes.shown.size(), 1u);
  EXPECT_EQ(c.boxes.shown[0].text, QString::fromUtf8(kBodyMovedText));
  EXPECT_EQ(FileText(dir.File("kept.kri")), "mine");
  EXPECT_EQ(Body(c, "0101"), "");
  EXPECT_EQ(Body(c, "0102"), "theirs");
  EXPECT_TRUE(EditorOf(c)->isModified());  // still there to be kept
  c.w.session.Journal->Flush();
  EXPECT_EQ(Kept(c, "0101"), Codes{"未保存的编辑:mine"});
  c.boxes.choice = 1;  // give up, so that the window may close
}

// Each button of the conflict window does what it says.
TEST(EditorsWindowTest, TheConflictWindowAndItsButtons) {
  Catalogue c({{"01", 0}});
  SetBody(c, "01", "as read");
  c.Select("01");
  QsciScintilla* e = EditorOf(c);
  struct Case {
    ConflictChoice press;
    std::string server, editor;
    bool modified;
    Codes kept;  // what the journal gained, newest first
  } cases[] = {
      {ConflictChoice::Cancel, "theirs 1", "mine 1", true, {}},
      {ConflictChoice::TakeServer, "theirs 2", "theirs 2", false, {"未保存的编辑:mine 2"}},
      {ConflictChoice::KeepMine,
       "mine 3",
       "mine 3",
       false,
       {"已保存:mine 3", "被替换的服务器版本:theirs 3"}},
  };
  int round = 0;
  for (const Case& k : cases) {
    ++round;
    SCOPED_TRACE(round);
    const size_t before = Kept(c, "01").size();
    e->setText(QString::fromStdString("mine " + std::to_string(round)));
    SetBody(c, "01", "theirs " + std::to_string(round));
    bool shown = false;
    c.d.On<TConflictForm>([&](TConflictForm* f) {
      shown = f->windowTitle() == QStringLiteral("正文冲突");
      QPushButton* button = k.press == ConflictChoice::KeepMine     ? f->Button1
                            : k.press == ConflictChoice::TakeServer ? f->Button2
                                                                    : f->Button3;
      ClickSoon(button);
    });
    c.w.form.Action("MenuItem12")->trigger();
    EXPECT_TRUE(shown);
    EXPECT_EQ(Body(c, "01"), k.server);
    EXPECT_EQ(e->text().toStdString(), k.editor);
    EXPECT_EQ(e->isModified(), k.modified);
    c.w.session.Journal->Flush();
    const Codes all = Kept(c, "01");
    EXPECT_EQ(Codes(all.begin(), all.begin() + static_cast<long>(all.size() - before)), k.kept);
  }
}

TEST(EditorsWindowTest, RenameImageAndTemplateChangedMeanwhile) {
  Catalogue c({{"01", 0}});
  // A rename window opened before the other editor renamed the item saves nothing.
  c.Select("01");
  c.d.On<TEditItemForm>([&](TEditItemForm* f) {
    c.side.Run("UPDATE Documents SET ItemName='their name' WHERE ItemId='01'");
    f->Edit2->setText(QStringLiteral("my name"));
    ClickSoon(f->Button1);
  });
  c.w.form.Action("MenuItem30")->trigger();
  EXPECT_EQ(c.Column("SELECT ItemName FROM Documents"), Codes{"their name"});
  ASSERT_FALSE(c.boxes.shown.empty());
  EXPECT_TRUE(c.boxes.shown.back().text.contains(QStringLiteral("their name")));
  EXPECT_EQ(Text(c.Node("01")), "their name");  // read again

  // An image changed by the other editor while its window was open.
  c.Select("01");
  c.w.Images()->setCurrentItem(c.w.Images()->topLevelItem(0));
  c.d.On<TEditImageForm>([&](TEditImageForm* f) {
    c.side.Run("UPDATE DocImages SET ImageDesc='their description'");
    f->Edit6->setText(QStringLiteral("my description"));
    ClickSoon(f->Button2);
  });
  c.w.form.Action("MenuItem45")->trigger();
  EXPECT_EQ(c.Column("SELECT ImageDesc FROM DocImages"), Codes{"their description"});
  EXPECT_EQ(c.w.Images()->topLevelItem(0)->text(2), QStringLiteral("their description"));

  // A template saved by the other editor meanwhile: shown, then written over on request.
  c.d.On<TTemplateForm>([&](TTemplateForm* f) {
    c.side.Run("INSERT INTO DocConfig(DocTemplate) VALUES ('their template')");
    f->Memo1->setPlainText(QStringLiteral("my template"));
    ClickSoon(f->Button1);
  });
  bool shown = false;
  c.d.On<TConflictForm>([&](TConflictForm* f) {
    shown = f->windowTitle() == QStringLiteral("配置冲突");
    ClickSoon(f->Button1);
  });
  c.w.form.Action("MenuItem64")->trigger();
  EXPECT_TRUE(shown);
  EXPECT_EQ(c.Column("SELECT DocTemplate FROM DocConfig"), Codes{"my template"});  // one row
}

TEST(EditorsWindowTest, VersionsListedAndRestored) {
  Catalogue c({{"01", 0}});
  c.Select("01");
  QsciScintilla* e = EditorOf(c);
  for (const char* text : {"first", "second"}) {
    e->setText(QString::fromLatin1(text));
    c.w.form.Action("MenuItem12")->trigger();
  }
  e->setText(QStringLiteral("unsaved"));
  c.d.On<THistoryForm>([](THistoryForm* f) {
    EXPECT_EQ(f->ListView1->topLevelItemCount(), 2);  // the empty body replaced is not kept
    f->ListView1->setCurrentItem(f->ListView1->topLevelItem(1));
    ClickSoon(f->Button1);
  });
  c.w.form.Action("BodyHistory")->trigger();
  EXPECT_EQ(e->text(), QStringLiteral("first"));
  EXPECT_TRUE(e->isModified());
  EXPECT_EQ(Body(c, "01"), "second");
  e->undo();  // the restored version is an edit like any other
  EXPECT_EQ(e->text(), QStringLiteral("unsaved"));
  c.boxes.choice = 1;
}
