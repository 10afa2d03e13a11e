// The side-by-side view of two texts and the conflict window on the offscreen platform: the
// marks as painted on each row, rows level in both panes, the count line, moving between the
// differences and scrolling together, and the choice each way out of the conflict window leaves.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <functional>
#include <string>

#include "app/ui/conflict_form.h"
#include "app/ui/diff_view.h"
#include "tests/test_util.h"

using namespace arkivo;

namespace {

QRect RowCaret(TDiffPane* pane, int row, int column = 0) {
  QTextCursor at(pane->document()->findBlockByNumber(row));
  at.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, column);
  return pane->cursorRect(at);
}

// The pane as drawn, in the viewport's own coordinates.
QImage Painted(TDiffPane* pane) {
  QImage image = pane->viewport()->grab().toImage();
  return image.scaled(pane->viewport()->size());
}

// The colour at the far right of a row, where no text is drawn.
QColor RowColour(TDiffPane* pane, const QImage& image, int row) {
  return image.pixelColor(image.width() - 3, RowCaret(pane, row).center().y());
}

// The share of the pixels between two columns of a row that have colour.
double Share(TDiffPane* pane, const QImage& image, int row, int from, int to, QColor colour) {
  const QRect a = RowCaret(pane, row, from), b = RowCaret(pane, row, to);
  int hits = 0, all = 0;
  for (int x = a.left() + 1; x < b.left() - 1; ++x)
    for (int y = a.top(); y <= a.bottom(); ++y, ++all) hits += image.pixelColor(x, y) == colour;
  return all == 0 ? 0.0 : static_cast<double>(hits) / all;
}

const std::string kServer =
    "<p>一</p>\r\n<p>今天天气很好。</p>\r\n<p>三</p>\r\n<p>旧的一段</p>\r\n<p>五</p>\r\n";
const std::string kMine =
    "<p>一</p>\n<p>今天天气不好。</p>\n<p>三</p>\n<p>五</p>\n<p>新的一段</p>\n";

}  // namespace

TEST(DiffViewTest, MarksTheRowsOfAKnownPair) {
  TDiffView view(nullptr);
  view.resize(900, 400);
  view.SetTexts(QStringLiteral("服务器上的版本"), kServer, QStringLiteral("我的版本"), kMine);
  view.show();
  QApplication::processEvents();
  EXPECT_EQ(view.LeftCaption->text(), QStringLiteral("服务器上的版本"));
  EXPECT_EQ(view.RightPane->accessibleName(), QStringLiteral("我的版本"));
  // Rows: same, changed, same, removed, same, added.
  ASSERT_EQ(view.LeftPane->document()->blockCount(), 6);
  ASSERT_EQ(view.RightPane->document()->blockCount(), 6);
  EXPECT_EQ(view.LeftPane->document()->findBlockByNumber(3).text(),
            QStringLiteral("<p>旧的一段</p>"));
  EXPECT_EQ(view.RightPane->document()->findBlockByNumber(3).text(), QString());  // filler
  EXPECT_EQ(view.RightPane->document()->findBlockByNumber(5).text(),
            QStringLiteral("<p>新的一段</p>"));

  using M = TDiffPane::Mark;
  const QColor white(Qt::white);
  const QColor left[] = {white, TDiffPane::Background(M::Changed),
                         white, TDiffPane::Background(M::Removed),
                         white, TDiffPane::Background(M::Filler)};
  const QColor right[] = {white, TDiffPane::Background(M::Changed),
                          white, TDiffPane::Background(M::Filler),
                          white, TDiffPane::Background(M::Added)};
  const QImage left_image = Painted(view.LeftPane), right_image = Painted(view.RightPane);
  for (int row = 0; row < 6; ++row) {
    SCOPED_TRACE("row " + std::to_string(row));
    EXPECT_EQ(RowColour(view.LeftPane, left_image, row), left[row]);
    EXPECT_EQ(RowColour(view.RightPane, right_image, row), right[row]);
    // A Chinese line beside a filler or an English one: the rows stay level.
    EXPECT_EQ(RowCaret(view.LeftPane, row).top(), RowCaret(view.RightPane, row).top());
  }
  // In the changed row only the changed character ("很", "不": column 7) is marked strongly.
  for (auto [pane, image] :
       {std::pair{view.LeftPane, &left_image}, std::pair{view.RightPane, &right_image}}) {
    EXPECT_GT(Share(pane, *image, 1, 7, 8, TDiffPane::ChangedCharacters()), 0.3);
    EXPECT_EQ(Share(pane, *image, 1, 3, 7, TDiffPane::ChangedCharacters()), 0.0);
    EXPECT_EQ(Share(pane, *image, 1, 8, 12, TDiffPane::ChangedCharacters()), 0.0);
  }
}

TEST(DiffViewTest, CountLine) {
  const struct Case {
    const char* what;
    std::string left, right;
    const char* line;
    int differences;
  } cases[] = {
      {"the known pair", kServer, kMine, "共 3 处不同", 3},
      {"only the line ends differ", "a\r\nb\r\n", "a\nb", "两个版本相同", 0},
      {"both empty", "", "", "两个版本相同", 0},
      {"one side empty", "", "a\nb\n", "共 1 处不同", 1},
  };
  TDiffView view(nullptr);
  view.show();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    view.SetTexts(QStringLiteral("甲"), k.left, QStringLiteral("乙"), k.right);
    EXPECT_EQ(view.CountLabel->text(), QString::fromUtf8(k.line));
    EXPECT_EQ(view.Differences(), k.differences);
    EXPECT_EQ(view.Current(), k.differences > 0 ? 0 : -1);
    EXPECT_EQ(view.NextButton->isEnabled(), k.differences > 1);
    EXPECT_FALSE(view.PreviousButton->isEnabled());
  }
}

TEST(DiffViewTest, NextAndPreviousMoveBothPanes) {
  // 200 rows, differences at rows 20, 100 and 180; lines long enough to scroll sideways.
  std::string left, right;
  for (int i = 0; i < 200; ++i) {
    const std::string line = "<p>第 " + std::to_string(i) + " 行" + std::string(300, '.') + "</p>";
    left += line + "\r\n";
    right += (i == 20 || i == 100 || i == 180 ? line + "改" : line) + "\n";
  }
  TDiffView view(nullptr);
  view.resize(800, 400);
  view.show();
  view.SetTexts(QStringLiteral("甲"), left, QStringLiteral("乙"), right);
  QApplication::processEvents();
  ASSERT_EQ(view.Differences(), 3);

  auto expect_at = [&](int index) {
    SCOPED_TRACE("difference " + std::to_string(index));
    const int row = view.DifferenceRow(index);
    EXPECT_EQ(view.Current(), index);
    for (TDiffPane* pane : {view.LeftPane, view.RightPane}) {
      EXPECT_EQ(pane->textCursor().blockNumber(), row);
      EXPECT_EQ(pane->verticalScrollBar()->value(), row - 3);  // a few rows of context above
    }
  };
  expect_at(0);
  EXPECT_FALSE(view.PreviousButton->isEnabled());
  QTest::mouseClick(view.NextButton, Qt::LeftButton);
  expect_at(1);
  QTest::mouseClick(view.NextButton, Qt::LeftButton);
  expect_at(2);
  EXPECT_FALSE(view.NextButton->isEnabled());
  QTest::mouseClick(view.PreviousButton, Qt::LeftButton);
  expect_at(1);

  // Scrolled by hand, either pane takes the other along, both ways and sideways too.
  view.RightPane->verticalScrollBar()->setValue(view.RightPane->verticalScrollBar()->maximum());
  EXPECT_EQ(view.LeftPane->verticalScrollBar()->value(),
            view.RightPane->verticalScrollBar()->value());
  view.LeftPane->horizontalScrollBar()->setValue(120);
  EXPECT_EQ(view.RightPane->horizontalScrollBar()->value(), 120);
  // Below the last difference: "上一处" goes to the nearest one above what is shown.
  ASSERT_GT(view.LeftPane->verticalScrollBar()->value(), 180);
  EXPECT_FALSE(view.NextButton->isEnabled());
  QTest::mouseClick(view.PreviousButton, Qt::LeftButton);
  expect_at(2);
  EXPECT_EQ(view.LeftPane->horizontalScrollBar()->value(), 0);
  // Back at the top: "下一处" goes to the first.
  view.LeftPane->verticalScrollBar()->setValue(0);
  QTest::mouseClick(view.NextButton, Qt::LeftButton);
  expect_at(0);
  // The keys, from the text where the reader is.
  view.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&view, 2000));
  view.RightPane->setFocus();
  // A button's key clicks it a moment later, as if animated.
  QTest::keyClick(view.RightPane, Qt::Key_Down, Qt::AltModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return view.Current() == 1; }, 2000));
  expect_at(1);
  QTest::keyClick(view.RightPane, Qt::Key_Up, Qt::AltModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return view.Current() == 0; }, 2000));
  expect_at(0);
}

TEST(DiffViewTest, AFewMegabytesOpenQuickly) {
  // A body of 4 MB (100 000 rows) against a copy edited in three places.
  std::string left;
  while (left.size() < 4'000'000)
    left += "<p>正文的一行，第 " + std::to_string(left.size()) + " 字节</p>\r\n";
  std::string right = left;
  for (size_t at : {size_t(1000), right.size() / 2, right.size() - 500}) right.insert(at, "新");
  TDiffView view(nullptr);
  view.resize(800, 400);
  view.show();
  const long long start = testutil::ThreadCpuMilliseconds();
  view.SetTexts(QStringLiteral("甲"), left, QStringLiteral("乙"), right);
  QApplication::processEvents();
  EXPECT_LT(testutil::ThreadCpuMilliseconds() - start, testutil::kSanitized ? 8000 : 2500);
  EXPECT_EQ(view.Differences(), 3);
  EXPECT_EQ(view.LeftPane->document()->blockCount(), view.RightPane->document()->blockCount());
}

TEST(ConflictTest, EachWayOutLeavesItsChoice) {
  QWidget owner;
  owner.show();
  TConflictForm form(QStringLiteral("正文冲突"), QStringLiteral("正文已被他人修改。"), kServer,
                     kMine, &owner);
  EXPECT_EQ(form.windowTitle(), QStringLiteral("正文冲突"));
  EXPECT_TRUE(form.isModal());
  EXPECT_EQ(form.Label1->text(), QStringLiteral("正文已被他人修改。"));
  EXPECT_EQ(form.DiffView1->LeftCaption->text(), QStringLiteral("服务器上的版本"));
  EXPECT_EQ(form.DiffView1->RightCaption->text(), QStringLiteral("我的版本"));
  EXPECT_EQ(form.DiffView1->LeftPane->document()->findBlockByNumber(3).text(),
            QStringLiteral("<p>旧的一段</p>"));
  EXPECT_EQ(form.DiffView1->Differences(), 3);

  // One window through every way out in turn, so that a choice left from before would show.
  const struct Case {
    const char* what;
    std::function<void()> act;
    ConflictChoice choice;
    int result;
  } cases[] = {
      {"用我的版本覆盖", [&] { form.Button1->click(); }, ConflictChoice::KeepMine,
       QDialog::Accepted},
      {"Escape", [&] { QTest::keyClick(&form, Qt::Key_Escape); }, ConflictChoice::Cancel,
       QDialog::Rejected},
      {"采用服务器版本", [&] { form.Button2->click(); }, ConflictChoice::TakeServer,
       QDialog::Accepted},
      {"closing the window", [&] { form.close(); }, ConflictChoice::Cancel, QDialog::Rejected},
      {"用我的版本覆盖 again", [&] { form.Button1->click(); }, ConflictChoice::KeepMine,
       QDialog::Accepted},
      {"取消", [&] { form.Button3->click(); }, ConflictChoice::Cancel, QDialog::Rejected},
      {"Enter: the default button is 取消", [&] { QTest::keyClick(&form, Qt::Key_Return); },
       ConflictChoice::Cancel, QDialog::Rejected},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    QSize shown_size;
    QTimer::singleShot(0, &form, [&] {
      shown_size = form.size();
      k.act();
    });
    // A way out that fails must not leave the test waiting.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &form, [&] { form.done(99); });
    guard.start(10000);
    const int result = form.exec();
    guard.stop();
    EXPECT_EQ(result, k.result);
    EXPECT_EQ(form.Choice, k.choice);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(shown_size, QSize(1000, 640));
  }
}
