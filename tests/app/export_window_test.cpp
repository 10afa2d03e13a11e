// "导出离线网站" on the demo site: the copy made through the window, and what it says when the
// folder is missing or a picture fails; "导入Markdown文件夹" below an item.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <filesystem>

#include "app/core/offline.h"
#include "app/maintenance/export_form.h"
#include "app/maintenance/import_form.h"
#include "tests/app/app_fixture.h"

using namespace arkivo;
using namespace arkivo::testutil;

// Drives the export and import forms by filling their edit fields and clicking their buttons, then
// reads the outcome from the status label, the result lists, the disk and the catalogue. Each test
// first clicks with no folder chosen, then reuses the same form with a folder set, so a refused
// attempt must leave the form usable. The export test plants one broken picture before signing in,
// to have a failure to list.
TEST(ExportWindowTest, SavesTheCopyAndListsWhatFailed) {
  Standin s(true);
  Side side(s);
  // Gives item 0204 a body whose one picture is missing, which accounts for the single failure
  // expected below.
  side.Run("UPDATE Documents SET ItemContent='<img src=\"images/missing.png\">' WHERE ItemId='0204'");
  Home home;
  home.Write(s);
  Boxes boxes;
  Driver d;
  SignIn(d);
  Window w;
  ASSERT_TRUE(w.form.FormCreate());
  ASSERT_NE(w.form.Action("ExportOffline"), nullptr);

  TExportForm f(w.session, &w.form);
  f.ExportButton->click();
  EXPECT_EQ(f.StatusLabel->text(), QStringLiteral("请选择保存离线网站的文件夹。"));

  ScratchDir out;
  // The subfolder does not exist yet; the export has to create it.
  f.FolderEdit->setText(QString::fromStdString(out.File("copy")));
  f.ExportButton->click();
  // The page count is fixed, but the number of other files is left open by checking the start and
  // end of the text separately.
  EXPECT_TRUE(f.StatusLabel->text().startsWith(QStringLiteral("导出完成：21 个页面和 ")))
      << f.StatusLabel->text().toStdString();
  EXPECT_TRUE(f.StatusLabel->text().endsWith(QStringLiteral("；1 个文件未能导出，见下表。")))
      << f.StatusLabel->text().toStdString();
  ASSERT_EQ(f.FailureList->count(), 1);
  EXPECT_TRUE(f.FailureList->item(0)->text().startsWith(QStringLiteral("missing.png：")));
  EXPECT_TRUE(std::filesystem::exists(out.File("copy/index.html")));
  EXPECT_TRUE(std::filesystem::exists(out.File("copy/item-0103.html")));
  EXPECT_TRUE(boxes.shown.empty());

  // With the PDF: printed beside the copy.
  if (PrintingBrowser().empty()) GTEST_SKIP() << "no Chromium to print with";
  // The folder field still holds the first copy, so this second export runs over existing files.
  f.PdfBox->setChecked(true);
  f.ExportButton->click();
  EXPECT_TRUE(f.StatusLabel->text().endsWith(QStringLiteral("PDF文件已生成：site.pdf。")))
      << f.StatusLabel->text().toStdString();
  EXPECT_GT(std::filesystem::file_size(out.File("copy/site.pdf")), 1000u);
}

// "导入Markdown文件夹": a small folder brought in below the selected item, the names listed.
TEST(ImportWindowTest, ImportsBelowTheItemAndListsWhatItMade) {
  Catalogue c({{"01", 0}});
  ASSERT_NE(c.w.form.Action("ImportMarkdown"), nullptr);
  ScratchDir dir;
  std::filesystem::create_directories(dir.File("docs"));
  ASSERT_TRUE(SaveStringToFile("# 第一篇\n\n正文", dir.File("docs/a.md")));
  TImportForm f(c.w.session, "01", "item 01", &c.w.form);
  EXPECT_EQ(f.PlaceLabel->text(), QStringLiteral("导入到“item 01”（01）之下。"));
  f.ImportButton->click();
  EXPECT_EQ(f.StatusLabel->text(), QStringLiteral("请选择要导入的文件夹。"));
  f.FolderEdit->setText(QString::fromStdString(dir.File("docs")));
  f.ImportButton->click();
  EXPECT_EQ(f.StatusLabel->text(), QStringLiteral("导入完成：1 个条目。"));
  ASSERT_EQ(f.ResultList->count(), 1);
  // The new code is the parent's 01 followed by 01 for its first child; the name comes from the
  // heading, not from a.md.
  EXPECT_EQ(f.ResultList->item(0)->text(), QStringLiteral("0101  第一篇  ← a.md"));
  EXPECT_TRUE(f.Imported());
  EXPECT_EQ(c.Items(), (std::vector<std::string>{"01", "0101"}));
}
