// "导出离线网站" on the demo site: the copy made through the window, and what it says when the
// folder is missing or a picture fails.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <filesystem>

#include "app/core/offline.h"
#include "app/maintenance/export_form.h"
#include "tests/app/app_fixture.h"

using namespace arkivo;
using namespace arkivo::testutil;

TEST(ExportWindowTest, SavesTheCopyAndListsWhatFailed) {
  Standin s(true);
  Side side(s);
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
  f.FolderEdit->setText(QString::fromStdString(out.File("copy")));
  f.ExportButton->click();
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
  f.PdfBox->setChecked(true);
  f.ExportButton->click();
  EXPECT_TRUE(f.StatusLabel->text().endsWith(QStringLiteral("PDF文件已生成：site.pdf。")))
      << f.StatusLabel->text().toStdString();
  EXPECT_GT(std::filesystem::file_size(out.File("copy/site.pdf")), 1000u);
}
