// The body editor through the real window against a stand-in: loading and saving, the texts it
// inserts, files in and out, preview, unsaved changes, and the find and replace windows.
#include "app/core/body.h"

#include <Qsci/qsciscintilla.h>

#include <QCheckBox>
#include <QRadioButton>
#include <vector>

#include "app/body/find_forms.h"
#include "tests/app/app_fixture.h"

using namespace arkivo;
using namespace arkivo::testutil;

namespace {

QsciScintilla* EditorOf(Catalogue& c) {
  return c.w.form.findChild<QsciScintilla*>("Editor");
}

// The caret as a byte offset.
long Caret(QsciScintilla* e) {
  return e->SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS);
}

std::string Body(Catalogue& c, const std::string& code) {
  const auto rows = c.Column("SELECT ItemContent FROM Documents WHERE " + ItemCondition(code));
  return rows.empty() ? "<no row>" : rows[0];
}

}  // namespace

TEST(BodyCoreTest, PreviewAddressesAndTexts) {
  TNetSettings n;
  n.NodeAddress = "127.0.0.1";
  n.DocUrlPath = "/documents/";
  n.WebPort = 80;
  EXPECT_EQ(PreviewAddress(n, "0102"), "http://127.0.0.1/documents/showitem.kri?item=0102");
  n.WebPort = 1880;
  EXPECT_EQ(PreviewAddress(n, "0102"), "http://127.0.0.1:1880/documents/showitem.kri?item=0102");
  EXPECT_EQ(PreviewAddress(n, "0 1&x"),
            "http://127.0.0.1:1880/documents/showitem.kri?item=0%201%26x");
  EXPECT_EQ(std::string(MarkerText(Marker::Image)),
            "<br><center><img src=图片文件URL border=0></center><br>\r\n");
  EXPECT_EQ(TemplateText(nullptr, PageTemplate::Content, "名称"),
            "<html>\r\n<head>\r\n<meta http-equiv=Content-Type content=\"text/html;charset=utf-8\">"
            "\r\n<title>名称</title>\r\n</head>\r\n<body>\r\n\r\n\r\n</body>\r\n</html>");

  // Text files: a byte-order mark goes, other encodings are refused.
  testutil::ScratchDir dir;
  struct Case {
    std::string bytes;
    TextFileRead result;
    std::string text;
  } cases[] = {{"\xEF\xBB\xBF<p>ok</p>", TextFileRead::Read, "<p>ok</p>"},
               {"plain \xE6\xAD\xA3\xE6\x96\x87", TextFileRead::Read, "plain 正文"},
               {"\xC4\xE3\xBA\xC3 GBK", TextFileRead::NotUtf8, ""},
               {"\xC0\xAF overlong", TextFileRead::NotUtf8, ""}};
  for (const Case& k : cases) {
    SaveStringToFile(k.bytes, dir.File("t.txt"));
    std::string text;
    EXPECT_EQ(ReadTextFile(dir.File("t.txt"), text), k.result) << k.bytes;
    EXPECT_EQ(text, k.text);
  }
  std::string text;
  EXPECT_EQ(ReadTextFile(dir.File("missing.txt"), text), TextFileRead::Unreadable);
}

TEST(BodyEditTest, LoadEditSaveAndTheTextsItInserts) {
  Catalogue c({{"01", 0}, {"02", 0}});
  c.side.Run("UPDATE Documents SET ItemContent='\r\n\r\n  <p>one</p>\r\n' WHERE ItemId='01'");
  c.Select("02");
  c.Select("01");
  QsciScintilla* e = EditorOf(c);
  EXPECT_EQ(e->text(), QStringLiteral("<p>one</p>"));  // read without the blank lines

  // Markers go in at the caret, and the caret ends behind them.
  e->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, 3);
  c.w.form.Action("MenuItem41")->trigger();
  EXPECT_EQ(e->text(), QStringLiteral("<p><p></p>one</p>"));
  EXPECT_EQ(Caret(e), 10);
  e->SendScintilla(QsciScintillaBase::SCI_DOCUMENTEND);
  c.w.form.Action("MenuItem33")->trigger();  // the pop-up menu's twin
  EXPECT_TRUE(e->text().endsWith(
      QStringLiteral("<br><center><img src=图片文件URL border=0></center><br>\r\n")));
  EXPECT_EQ(Caret(e), e->SendScintilla(QsciScintillaBase::SCI_GETLENGTH));
  // No settings row: the skeleton titled with the item's name.
  c.w.form.Action("MenuItem51")->trigger();
  EXPECT_TRUE(e->text().contains(QStringLiteral("<title>item 01</title>")));

  // Saving sends the whole text (the record set carries texts trimmed); the next selection
  // shows no leading blank lines.
  e->setText(QStringLiteral("\r\n\r\n<p>saved</p>  "));
  c.w.form.Action("MenuItem12")->trigger();
  ASSERT_EQ(c.boxes.shown.size(), 1u);
  EXPECT_EQ(c.boxes.shown[0].text, QStringLiteral("编辑的资料已经顺利保存！"));
  EXPECT_EQ(Body(c, "01"), "<p>saved</p>");
  EXPECT_EQ(c.Column("SELECT UpdateDate FROM Documents WHERE ItemId='01'")[0], TodayText());
  c.Select("02");
  c.Select("01");
  EXPECT_EQ(e->text(), QStringLiteral("<p>saved</p>"));

  // With a settings row, the template comes from it; an empty one inserts nothing.
  c.side.Run("INSERT INTO DocConfig(PrjName, TypeTemplate, DocTemplate) VALUES ('p', 'T<b>', '')");
  c.w.session.LoadSiteSettings();
  e->setText(QString());
  c.w.form.Action("MenuItem32")->trigger();
  c.w.form.Action("MenuItem51")->trigger();
  EXPECT_EQ(e->text(), QStringLiteral("T<b>"));
}

TEST(BodyEditTest, SaveFailuresAndUnreadableBodies) {
  Catalogue c({{"01", 0}, {"02", 0}});
  QsciScintilla* e = EditorOf(c);
  c.Select("01");
  // The update refused: the text stays for another try.
  c.side.Run(
      "CREATE TRIGGER refuse BEFORE UPDATE ON Documents BEGIN SELECT RAISE(ABORT, 'no'); END");
  e->setText(QStringLiteral("<p>kept</p>"));
  c.w.form.Action("MenuItem12")->trigger();
  ASSERT_EQ(c.boxes.shown.size(), 1u);
  EXPECT_TRUE(
      c.boxes.shown[0].text.startsWith(QStringLiteral("更新数据库时出现错误，保存失败！Error=")));
  EXPECT_EQ(e->text(), QStringLiteral("<p>kept</p>"));
  // The row gone since it was read: nothing is written anywhere, the text stays.
  c.side.Run("DROP TRIGGER refuse");
  c.side.Run("DELETE FROM Documents WHERE ItemId='01'");
  c.boxes.choice = 1;  // "关闭", no export
  c.w.form.Action("MenuItem12")->trigger();
  ASSERT_EQ(c.boxes.shown.size(), 2u);
  EXPECT_EQ(c.boxes.shown[1].text, QString::fromUtf8(kBodyMovedText));
  EXPECT_EQ(e->text(), QStringLiteral("<p>kept</p>"));
  EXPECT_EQ(c.Items(), std::vector<std::string>{"02"});

  // A body that cannot be read empties the editor, says so, and cannot be saved over.
  c.boxes.choice = 1;  // give up the text above
  c.Select("02");
  c.side.Run(
      "INSERT INTO Documents(ItemId, ItemName, Children, ItemContent) VALUES "
      "('01', 'item 01', 0, '<p>one</p>')");
  c.side.Run("ALTER TABLE Documents RENAME TO Gone");
  c.Select("01");
  EXPECT_TRUE(e->text().isEmpty());
  EXPECT_TRUE(c.boxes.shown.back().text.startsWith(QStringLiteral("读取条目 01 的正文失败")));
  c.side.Run("ALTER TABLE Gone RENAME TO Documents");
  e->setText(QStringLiteral("typed into a body never shown"));
  const size_t before = c.boxes.shown.size();
  c.w.form.Action("MenuItem12")->trigger();
  ASSERT_EQ(c.boxes.shown.size(), before + 1);
  EXPECT_EQ(c.boxes.shown.back().kind, ShownBox::Error);
  EXPECT_EQ(Body(c, "01"), "<p>one</p>");
  // Once a read succeeds the item can be saved again.
  c.Select("02");
  c.Select("01");
  EXPECT_EQ(e->text(), QStringLiteral("<p>one</p>"));
  e->setText(QStringLiteral("<p>one, edited</p>"));
  c.w.form.Action("MenuItem12")->trigger();
  EXPECT_EQ(Body(c, "01"), "<p>one, edited</p>");
}

// Unsaved changes are asked about before a selection, a refresh or the end of the program
// replaces them: save, give up, or stay where they are.
TEST(BodyEditTest, UnsavedChangesAreNotLostSilently) {
  Catalogue c({{"01", 0}, {"02", 0}});
  QsciScintilla* e = EditorOf(c);
  QLabel* state = c.w.Panel(3);
  c.Select("01");
  EXPECT_EQ(state->text(), QStringLiteral("就绪"));
  e->insert(QStringLiteral("typed"));
  EXPECT_EQ(state->text(), QStringLiteral("已修改"));

  c.boxes.choice = 2;  // stay
  c.Select("02");
  ASSERT_EQ(c.boxes.shown.size(), 1u);
  EXPECT_EQ(c.boxes.shown[0].kind, ShownBox::Choice);
  EXPECT_EQ(c.boxes.shown[0].buttons,
            (QStringList{QStringLiteral("保存"), QStringLiteral("放弃"), QStringLiteral("取消")}));
  EXPECT_EQ(c.Selected(), "01");
  EXPECT_EQ(e->text(), QStringLiteral("typed"));
  c.w.Button("SpeedButton6")->click();
  EXPECT_EQ(e->text(), QStringLiteral("typed"));
  c.w.form.show();
  c.w.form.close();
  EXPECT_TRUE(c.w.form.isVisible());

  c.boxes.choice = 0;  // save
  c.Select("02");
  EXPECT_EQ(c.Selected(), "02");
  EXPECT_EQ(Body(c, "01"), "typed");
  EXPECT_EQ(state->text(), QStringLiteral("就绪"));

  c.boxes.choice = 1;  // give up
  e->insert(QStringLiteral("lost"));
  c.w.Button("SpeedButton6")->click();
  EXPECT_TRUE(e->text().isEmpty());
  EXPECT_EQ(Body(c, "02"), "");
  const size_t asked = c.boxes.shown.size();
  c.Select("01");  // nothing changed since: nothing asked
  EXPECT_EQ(c.boxes.shown.size(), asked);
  c.boxes.answer = true;
  c.w.form.close();
  EXPECT_FALSE(c.w.form.isVisible());
}

TEST(BodyEditTest, ClearImportExportPreview) {
  Catalogue c({{"01", 0}});
  QsciScintilla* e = EditorOf(c);
  Chooser files;
  std::vector<QString> opened;
  SetUrlOpener([&](const QString& url) { opened.push_back(url); });
  c.Select("01");
  // Clearing an empty editor asks nothing; one with text asks first.
  c.w.form.Action("MenuItem11")->trigger();
  EXPECT_TRUE(c.boxes.shown.empty());
  e->setText(QStringLiteral("x"));
  c.boxes.answer = false;
  c.w.form.Action("MenuItem11")->trigger();
  EXPECT_EQ(c.boxes.shown.back().text, QStringLiteral("是否确认清除当前条目的正文内容？"));
  EXPECT_EQ(e->text(), QStringLiteral("x"));
  c.boxes.answer = true;
  c.w.form.Action("MenuItem11")->trigger();
  EXPECT_TRUE(e->text().isEmpty());

  testutil::ScratchDir dir;
  SaveStringToFile("\xEF\xBB\xBF<p>imported</p>", dir.File("in.kri"));
  SaveStringToFile("\xC4\xE3\xBA\xC3", dir.File("gbk.txt"));
  // Importing over blank lines asks nothing; the mark at the start of the file is dropped.
  e->setText(QStringLiteral("\r\n  \r\n"));
  c.boxes.shown.clear();
  files.answer = QString::fromStdString(dir.File("in.kri"));
  c.w.form.Action("MenuItem15")->trigger();
  EXPECT_TRUE(c.boxes.shown.empty());
  EXPECT_EQ(e->text(), QStringLiteral("<p>imported</p>"));
  EXPECT_EQ(files.asked.caption, QStringLiteral("指定导入的文件"));
  EXPECT_EQ(files.asked.folder.toStdString(), c.w.session.AppDir);
  // A file that is not UTF-8 changes nothing.
  files.answer = QString::fromStdString(dir.File("gbk.txt"));
  c.w.form.Action("MenuItem15")->trigger();
  c.w.form.Action("MenuItem53")->trigger();
  EXPECT_EQ(e->text(), QStringLiteral("<p>imported</p>"));
  ASSERT_GE(c.boxes.shown.size(), 2u);
  EXPECT_EQ(c.boxes.shown.back().text, QStringLiteral("指定的文件不是UTF-8编码的文本，无法插入！"));
  // Export writes the text as it is, without a byte-order mark.
  files.answer = QString::fromStdString(dir.File("out.kri"));
  c.w.form.Action("MenuItem16")->trigger();
  std::string out;
  ASSERT_TRUE(LoadFileToString(dir.File("out.kri"), out));
  EXPECT_EQ(out, "<p>imported</p>");
  EXPECT_EQ(c.boxes.shown.back().text, QStringLiteral("当前条目的正文已顺利导出到指定文件！"));
  // Preview opens the published page of the item.
  c.w.form.Action("MenuItem23")->trigger();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].toStdString(), PreviewAddress(c.w.session.Net, "01"));
  e->setText(QString());
  c.w.form.Action("MenuItem23")->trigger();
  EXPECT_EQ(c.boxes.shown.back().text, QStringLiteral("资料正文为空，不需要预览！"));
  EXPECT_EQ(opened.size(), 1u);
  SetUrlOpener(nullptr);
}

TEST(FindReplaceTest, WindowsOnTheEditor) {
  Catalogue c({{"01", 0}});
  QsciScintilla* e = EditorOf(c);
  c.Select("01");
  e->setText(QStringLiteral("one Two one two twofold"));
  e->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, 0);
  c.w.form.Action("MenuItem17")->trigger();
  auto* find = c.w.form.findChild<TFindForm*>();
  ASSERT_NE(find, nullptr);
  EXPECT_TRUE(find->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(find->isModal());
  // Blanks only count as nothing to find.
  find->Edit1->setText(QStringLiteral("   "));
  find->Button1Click();
  EXPECT_EQ(c.boxes.shown.back().text, QStringLiteral("先输入要查找的内容！"));
  find->Edit1->setText(QStringLiteral(" two "));
  find->Button1Click();
  EXPECT_EQ(e->selectedText(), QStringLiteral("Two"));
  find->Button1Click();
  EXPECT_EQ(e->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONSTART), 12);
  find->CheckBox2->setChecked(true);  // whole words: "twofold" no longer matches
  find->Button1Click();
  EXPECT_EQ(c.boxes.shown.back().text, QStringLiteral("找不到指定的内容！"));
  // Backwards after forwards continues from the selection.
  find->CheckBox2->setChecked(false);
  find->RadioButton1->setChecked(true);
  e->SendScintilla(QsciScintillaBase::SCI_SETSEL, 12, 15);
  find->Button1Click();
  EXPECT_EQ(e->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONSTART), 4);
  // F3: the last search once more.
  find->RadioButton2->setChecked(true);
  find->Button1Click();
  const long at = e->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONSTART);
  c.w.form.show();
  c.w.form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&c.w.form));
  QTest::keyClick(e, Qt::Key_F3);
  EXPECT_GT(e->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONSTART), at);

  c.w.form.Action("MenuItem18")->trigger();
  c.w.form.Action("MenuItem18")->trigger();  // several may be open at once
  const auto replaces = c.w.form.findChildren<TReplaceForm*>();
  ASSERT_EQ(replaces.size(), 2);
  TReplaceForm* r = replaces[0];
  struct Case {
    QString text, find, by;
    bool matchCase;
    QString after;
  } cases[] = {
      {"one two one", "one", " 1 ", false, "1 two 1"},  // blanks around the replacement go
      {"a-a-a", "a", "", false, "--"},                  // an empty replacement deletes
      {"ab ab", "ab", "abab", false, "abab abab"},      // one pass, not again over the result
      {"Ab ab", "ab", "x", true, "Ab x"},
  };
  for (const Case& k : cases) {
    e->setText(k.text);
    e->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, 0);
    r->Edit1->setText(k.find);
    r->Edit2->setText(k.by);
    r->CheckBox1->setChecked(k.matchCase);
    r->Button3Click();
    EXPECT_EQ(e->text(), k.after) << k.text.toStdString();
    e->undo();  // the whole replacement is one step
    EXPECT_EQ(e->text(), k.text);
  }
  e->setText(QStringLiteral("x x x"));
  e->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, 1);
  r->Edit1->setText(QStringLiteral("x"));
  r->Edit2->setText(QStringLiteral("y"));
  r->Button2Click();
  EXPECT_EQ(e->text(), QStringLiteral("x y x"));
}

// The keys run the same commands as the menu entries.
TEST(BodyEditTest, Keyboard) {
  Catalogue c({{"01", 0}});
  c.Select("01");
  QsciScintilla* e = EditorOf(c);
  e->setText(QStringLiteral("by key"));
  c.w.form.show();
  c.w.form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&c.w.form));
  QTest::keyClick(e, Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(Body(c, "01"), "by key");
  QTest::keyClick(e, Qt::Key_F, Qt::ControlModifier);
  EXPECT_NE(c.w.form.findChild<TFindForm*>(), nullptr);
  QTest::keyClick(e, Qt::Key_H, Qt::ControlModifier);
  EXPECT_NE(c.w.form.findChild<TReplaceForm*>(), nullptr);
}
