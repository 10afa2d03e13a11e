// The site check's windows through the main window on a stand-in: "站点检查" on a site with each
// kind of finding planted (groups and counts, a finding shown in the catalogue and the editor,
// the counters' repair), and "清理未用图片" (what it offers, and that it deletes exactly what is
// ticked and still unused).
#include <Qsci/qsciscintilla.h>

#include <QBuffer>
#include <QImage>
#include <QTreeWidget>
#include <tuple>

#include "app/core/sitecheck.h"
#include "app/maintenance/site_check_form.h"
#include "app/maintenance/unused_pictures_form.h"
#include "platform/files.h"
#include "tests/app/app_fixture.h"
#include "tests/app/planted_site.h"

using namespace arkivo;
using namespace arkivo::testutil;

namespace {

using Texts = std::vector<std::string>;

std::filesystem::path ImageFolder(const Standin& s) {
  return std::filesystem::path(s.WebRoot()) / "documents" / "images";
}

void Place(const Standin& s, const std::string& file, const std::string& content = "picture") {
  std::filesystem::create_directories(ImageFolder(s));
  ASSERT_TRUE(SaveStringToFile(content, (ImageFolder(s) / file).string()));
}

std::string Png() {
  QImage image(40, 30, QImage::Format_RGB32);
  image.fill(Qt::darkGreen);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

// Everything the check reads, so that a run can be shown to have changed nothing.
Texts SiteState(Catalogue& c) {
  Texts state = c.Column(
      "SELECT ItemId || '|' || ItemName || '|' || Children || '|' || ItemContent FROM Documents "
      "ORDER BY ItemId, ItemName");
  for (const std::string& row :
       c.Column("SELECT ItemId || '|' || ImageId || '|' || ImageFilename FROM DocImages ORDER BY "
                "ItemId, ImageId, ImageFilename"))
    state.push_back(row);
  for (const auto& entry : std::filesystem::directory_iterator(ImageFolder(c.s)))
    state.push_back(entry.path().filename().string());
  return state;
}

// As a real double click arrives: a click, then the double click.
void DoubleClick(QTreeWidget* tree, QTreeWidgetItem* row) {
  ASSERT_NE(row, nullptr);
  tree->scrollToItem(row);
  const QPoint at = tree->visualItemRect(row).center();
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
}

// The row of a finding of kind under its group, by the finding's code.
QTreeWidgetItem* FindingRow(TSiteCheckForm* f, SiteFinding::Kind kind, const std::string& code) {
  const QString caption = QString::fromUtf8(FindingKindCaption(kind));
  for (int g = 0; g < f->FindingList->topLevelItemCount(); ++g) {
    QTreeWidgetItem* group = f->FindingList->topLevelItem(g);
    if (!group->text(0).startsWith(caption)) continue;
    for (int i = 0; i < group->childCount(); ++i)
      if (group->child(i)->text(0) == QString::fromStdString(code)) return group->child(i);
  }
  return nullptr;
}

Texts ImageNames(Catalogue& c) {
  Texts out;
  for (int i = 0; i < c.w.Images()->topLevelItemCount(); ++i)
    out.push_back(c.w.Images()->topLevelItem(i)->text(0).toStdString());
  return out;
}

}  // namespace

TEST(SiteCheckWindowTest, GroupsByKindShowsAFindingAndMendsTheCounters) {
  Catalogue c({});
  c.side.Run(PlantedRows());
  for (const std::string& file : PlantedFiles()) Place(c.s, file);
  c.w.Button("SpeedButton6")->click();
  ASSERT_EQ(c.Selected(), "01");
  const Texts before = SiteState(c);

  c.w.form.Action("SiteCheck")->trigger();
  auto* f = c.w.form.findChild<TSiteCheckForm*>();
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->isVisible());
  EXPECT_EQ(SiteState(c), before);  // the check changes nothing
  using Kind = SiteFinding::Kind;
  Texts groups;
  for (int g = 0; g < f->FindingList->topLevelItemCount(); ++g)
    groups.push_back(f->FindingList->topLevelItem(g)->text(0).toStdString() + " " +
                     std::to_string(f->FindingList->topLevelItem(g)->childCount()));
  Texts expected;
  for (int k = 0; k < kSiteFindingKinds; ++k) {
    const int n = static_cast<Kind>(k) == Kind::CodeOffMask ? 2 : 1;
    expected.push_back(std::string(FindingKindCaption(static_cast<Kind>(k))) + "（" +
                       std::to_string(n) + "） " + std::to_string(n));
  }
  EXPECT_EQ(groups, expected);
  EXPECT_EQ(f->SummaryLabel->text(), QStringLiteral("检查完毕，共发现 11 个问题。"));
  QTreeWidgetItem* broken = FindingRow(f, Kind::BrokenLink, "0101");
  ASSERT_NE(broken, nullptr);
  EXPECT_EQ(broken->text(2), QStringLiteral("2"));
  EXPECT_EQ(broken->text(3), QStringLiteral("showitem.kri?item=0199"));

  // A double click selects the item as a click in the tree would, and puts the caret on the
  // finding's line; a second finding in the same body, taken with Enter, moves only the caret
  // (and Enter runs no button of the window: the list is not made anew).
  auto* editor = c.w.form.findChild<QsciScintilla*>("Editor");
  ASSERT_TRUE(ImageNames(c).empty());
  for (const auto& [kind, line, enter] : std::vector<std::tuple<Kind, int, bool>>{
           {Kind::BrokenLink, 2, false}, {Kind::Placeholder, 5, true}}) {
    QTreeWidgetItem* row = FindingRow(f, kind, "0101");
    if (enter) {
      f->FindingList->setCurrentItem(row);
      QTest::keyClick(f->FindingList, Qt::Key_Return);
      EXPECT_EQ(FindingRow(f, kind, "0101"), row);
    } else {
      DoubleClick(f->FindingList, row);
    }
    EXPECT_EQ(c.Selected(), "0101");
    EXPECT_NE(editor->text().indexOf(QStringLiteral("item=0199")), -1);
    int caretLine = -1, index = -1;
    editor->getCursorPosition(&caretLine, &index);
    EXPECT_EQ(caretLine + 1, line);
    EXPECT_EQ(index, 0);
  }
  EXPECT_EQ(ImageNames(c), (Texts{"1", "2"}));  // the images follow the selection
  // A row whose item does not exist has nothing to select.
  DoubleClick(f->FindingList, FindingRow(f, Kind::RowWithoutItem, "0999"));
  EXPECT_EQ(c.Selected(), "0101");
  EXPECT_TRUE(c.boxes.shown.empty());

  // The repair: the counter finding goes, and the tree shows the new counter.
  ASSERT_TRUE(f->FixButton->isEnabled());
  f->FixButton->click();
  EXPECT_EQ(c.Children("0102"), 0);
  EXPECT_EQ(c.Children("01"), 2);
  EXPECT_EQ(FindingRow(f, Kind::ChildrenCount, "0102"), nullptr);
  EXPECT_EQ(f->Findings().size(), 10u);
  EXPECT_FALSE(f->FixButton->isEnabled());
  ASSERT_NE(c.Node("0102"), nullptr);
  EXPECT_EQ(TCatalogueView::NodeItem(c.Node("0102"))->Children(), 0);
  EXPECT_TRUE(c.boxes.shown.empty());
}

TEST(SiteCheckWindowTest, CleanUpOffersOnlyUnreferencedPicturesAndDeletesTheTickedOnes) {
  Catalogue c({});
  // 01's second picture is referenced only from 0101's body, in upper case, with a query.
  c.side.Run(std::vector<std::string>{
      DocumentRow("01", "one", 1, "<img src=/documents/images/20260101000000000001.jpg>"),
      DocumentRow("0101", "two", 0, "<img src=\"/DOCUMENTS/IMAGES/20260101000000000002.JPG?v=2\">"),
      DocumentRow("02", "three", 0), ImageRow("01", 1, "20260101000000000001"),
      ImageRow("01", 2, "20260101000000000002"), ImageRow("02", 1, "20260101000000000003"),
      ImageRow("02", 2, "20260101000000000004")});
  for (const char* file :
       {"20260101000000000001.jpg", "20260101000000000002.jpg", "20260101000000000005.jpg"})
    Place(c.s, file);
  Place(c.s, "20260101000000000003.jpg", Png());
  c.w.Button("SpeedButton6")->click();

  bool ran = false;
  c.d.On<TUnusedPicturesForm>([&](TUnusedPicturesForm* f) {
    ran = true;
    QTreeWidget* list = f->PictureList;
    Texts offered;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
      QTreeWidgetItem* row = list->topLevelItem(i);
      offered.push_back((row->text(0) + " " + row->text(2) + " " + row->text(3)).toStdString());
      EXPECT_EQ(row->checkState(0), Qt::Unchecked);
    }
    EXPECT_EQ(offered, (Texts{"20260101000000000003.jpg 文件和记录 02",
                              "20260101000000000004.jpg 仅记录（无文件） 02",
                              "20260101000000000005.jpg 仅文件（无记录） "}));
    EXPECT_FALSE(f->Button1->isEnabled());
    if (offered.size() != 3) return ClickSoon(f->Button2);

    // The preview: a picture that can be read, a row without its file, a file that is no picture.
    for (const auto& [i, shown] :
         std::vector<std::pair<int, bool>>{{0, true}, {1, false}, {2, false}}) {
      list->setCurrentItem(list->topLevelItem(i));
      EXPECT_EQ(f->Preview->pixmap().width(), shown ? 40 : 0) << i;
    }

    // 005 is ticked, then another editor's body takes it up: it stays, and says why.
    list->topLevelItem(0)->setCheckState(0, Qt::Checked);
    list->topLevelItem(2)->setCheckState(0, Qt::Checked);
    EXPECT_TRUE(f->Button1->isEnabled());
    c.side.Run(
        "UPDATE Documents SET ItemContent='<img src=images/20260101000000000005.jpg>' "
        "WHERE ItemId='02'");
    f->Button1->click();
    ASSERT_EQ(c.boxes.shown.size(), 2u);
    EXPECT_EQ(c.boxes.shown[0].kind, ShownBox::Question);
    EXPECT_TRUE(c.boxes.shown[0].text.contains(QStringLiteral(" 2 个图片")));
    EXPECT_EQ(c.boxes.shown[1].kind, ShownBox::Error);
    EXPECT_TRUE(c.boxes.shown[1].text.contains(QStringLiteral("已删除 1 个图片")));
    EXPECT_TRUE(c.boxes.shown[1].text.contains(QStringLiteral("20260101000000000005.jpg")));
    // Listed again: only the row nobody ticked is left to offer.
    ASSERT_EQ(list->topLevelItemCount(), 1);
    EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("20260101000000000004.jpg"));
    ClickSoon(f->Button2);
  });
  c.w.form.Action("CleanPictures")->trigger();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(c.d.Done());
  EXPECT_EQ(c.Column("SELECT ItemId || ImageId FROM DocImages ORDER BY ItemId, ImageId"),
            (Texts{"011", "012", "022"}));
  for (const char* kept :
       {"20260101000000000001.jpg", "20260101000000000002.jpg", "20260101000000000005.jpg"})
    EXPECT_TRUE(std::filesystem::exists(ImageFolder(c.s) / kept)) << kept;
  EXPECT_FALSE(std::filesystem::exists(ImageFolder(c.s) / "20260101000000000003.jpg"));
}
