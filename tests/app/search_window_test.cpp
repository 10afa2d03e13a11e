// "全站搜索" through the main window on a stand-in: the results as they are listed, a double
// click that takes the user to the match in the editor, several windows at once, Esc.
#include <Qsci/qsciscintilla.h>

#include <QCheckBox>
#include <QComboBox>
#include <QPointer>
#include <QTreeWidget>

#include "app/maintenance/site_search_form.h"
#include "tests/app/app_fixture.h"

using namespace arkivo;
using namespace arkivo::testutil;

namespace {

TSiteSearchForm* OpenSearch(Catalogue& c) {
  const int before = static_cast<int>(c.w.form.findChildren<TSiteSearchForm*>().size());
  c.w.form.Action("SiteSearch")->trigger();
  const QList<TSiteSearchForm*> forms = c.w.form.findChildren<TSiteSearchForm*>();
  EXPECT_EQ(forms.size(), before + 1);
  return forms.isEmpty() ? nullptr : forms.back();
}

}  // namespace

TEST(SiteSearchWindowTest, ListsMatchesAndShowsThemInTheEditor) {
  Catalogue c({{"01", 0}, {"02", 0}, {"03", 0}});
  c.side.Run("UPDATE Documents SET ItemContent='<p>first</p>\r\n<p>找到 这里 找到</p>' WHERE "
             "ItemId='02'");
  c.side.Run("UPDATE Documents SET ItemName='找到的名称' WHERE ItemId='03'");
  c.w.form.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&c.w.form));
  EXPECT_EQ(c.w.form.Action("SiteSearch")->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+F")));
  c.Select("01");
  TSiteSearchForm* f = OpenSearch(c);
  ASSERT_NE(f, nullptr);
  f->TextEdit->setText(QStringLiteral("找到"));
  f->SearchButton->click();
  QTRY_VERIFY_WITH_TIMEOUT(!f->Running(), 20000);
  EXPECT_EQ(f->StatusLabel->text(), QStringLiteral("搜索完成：2 个条目中找到 3 处"));
  ASSERT_EQ(f->ResultList->topLevelItemCount(), 2);
  QTreeWidgetItem* body = f->ResultList->topLevelItem(0);
  EXPECT_EQ(body->text(0), QStringLiteral("02"));
  EXPECT_EQ(body->text(2), QStringLiteral("2"));
  ASSERT_EQ(body->childCount(), 1);
  EXPECT_EQ(body->child(0)->text(1), QStringLiteral("第 2 行"));
  EXPECT_EQ(body->child(0)->text(2), QStringLiteral("2"));
  EXPECT_EQ(body->child(0)->text(3), QStringLiteral("<p>找到 这里 找到</p>"));
  EXPECT_EQ(f->ResultList->topLevelItem(1)->child(0)->text(1), QStringLiteral("名称"));

  // A double click on the line selects the item and the match in the editor.
  f->ShowMatch(body->child(0));
  EXPECT_EQ(c.Selected(), "02");
  auto* editor = c.w.form.findChild<QsciScintilla*>();
  EXPECT_EQ(editor->selectedText(), QStringLiteral("找到"));
  int lineFrom = -1, indexFrom = -1, lineTo = -1, indexTo = -1;
  editor->getSelection(&lineFrom, &indexFrom, &lineTo, &indexTo);
  EXPECT_EQ(lineFrom, 1);
  // A name's match selects the item alone.
  f->ShowMatch(f->ResultList->topLevelItem(1));
  EXPECT_EQ(c.Selected(), "03");

  // A second search beside the first; the first keeps its list.
  TSiteSearchForm* g = OpenSearch(c);
  ASSERT_NE(g, nullptr);
  g->TextEdit->setText(QStringLiteral("[invalid"));
  g->RegexBox->setChecked(true);
  g->SearchButton->click();
  EXPECT_FALSE(g->Running());
  EXPECT_TRUE(g->StatusLabel->text().startsWith(QStringLiteral("正则表达式无效"))) << g->StatusLabel->text().toStdString();
  g->RegexBox->setChecked(false);
  g->WhereBox->setCurrentIndex(2);  // bodies only
  g->SearchButton->click();
  QTRY_VERIFY_WITH_TIMEOUT(!g->Running(), 20000);
  EXPECT_EQ(g->ResultList->topLevelItemCount(), 0);
  EXPECT_EQ(f->ResultList->topLevelItemCount(), 2);
  // Esc closes a window whose search has ended.
  QPointer<TSiteSearchForm> gone(g);
  QTest::keyClick(g, Qt::Key_Escape);
  QTRY_VERIFY_WITH_TIMEOUT(gone.isNull(), 5000);
  f->close();
}
