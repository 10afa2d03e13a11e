// Every window laid out as shown, at the scale factor the run was started with (ctest runs this
// at 1 and at 2): no control's text is cut, and no two visible controls cover each other.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QToolButton>
#include <QScreen>
#include <QSplitterHandle>
#include <QStackedWidget>
#include <QTabBar>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "app/ui/strip.h"
#include "tests/app/app_fixture.h"
#include "tests/app/window_table.h"

using namespace arkivo;
using testutil::AllWindows;
using testutil::WindowWorld;

namespace {

std::string Name(const QWidget* w) {
  std::string what = w->metaObject()->className();
  if (!w->objectName().isEmpty()) what += " " + w->objectName().toStdString();
  if (auto* b = qobject_cast<const QAbstractButton*>(w)) what += " \"" + b->text().toStdString() + "\"";
  if (auto* l = qobject_cast<const QLabel*>(w)) what += " \"" + l->text().toStdString() + "\"";
  return what;
}

// Widgets whose text must be shown whole: buttons and one-line labels.
bool CarriesText(const QWidget* w) {
  if (auto* l = qobject_cast<const QLabel*>(w))
    return !l->wordWrap() && !l->text().isEmpty() && l->pixmap().isNull() &&
           l->textFormat() != Qt::RichText && !l->text().contains(QLatin1Char('<'));
  if (auto* b = qobject_cast<const QAbstractButton*>(w)) return !b->text().isEmpty();
  return false;
}

// The room a widget's text takes with what stands beside it (an icon, a check mark), without
// the minimum widths styles give buttons for looks.
QSize TextNeeds(QWidget* w) {
  if (qobject_cast<QLabel*>(w)) return w->sizeHint();
  auto* b = qobject_cast<QAbstractButton*>(w);
  const QFontMetrics fm = b->fontMetrics();
  QString text = b->text();
  text.remove(QLatin1Char('&'));
  int width = fm.horizontalAdvance(text);
  int height = fm.height();
  QStyle* style = b->style();
  const QSize icon = b->icon().isNull() ? QSize() : b->iconSize();
  if (auto* tool = qobject_cast<QToolButton*>(b);
      tool != nullptr && tool->toolButtonStyle() == Qt::ToolButtonTextUnderIcon) {
    width = std::max(width, icon.width());
    height += icon.height();
  } else if (qobject_cast<QCheckBox*>(b) != nullptr) {
    width += style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, b) +
             style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, b);
  } else if (qobject_cast<QRadioButton*>(b) != nullptr) {
    width += style->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, b) +
             style->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, b);
  } else {
    width += icon.width() + (icon.isValid() ? 4 : 0) +
             2 * style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, b);
  }
  return {width, height};
}

// The parts a scroll area, a tab bar or a stacked page lays over its own children.
bool LaysOver(const QWidget* parent) {
  return qobject_cast<const QAbstractScrollArea*>(parent) != nullptr ||
         qobject_cast<const QStackedWidget*>(parent) != nullptr ||
         qobject_cast<const QTabBar*>(parent) != nullptr ||
         qobject_cast<const QComboBox*>(parent) != nullptr ||
         qobject_cast<const QLineEdit*>(parent) != nullptr ||
         qobject_cast<const QProgressBar*>(parent) != nullptr;
}

void Check(const char* window, QWidget* parent, std::vector<std::string>& faults) {
  std::vector<QWidget*> shown;
  for (QObject* o : parent->children()) {
    auto* w = qobject_cast<QWidget*>(o);
    if (w == nullptr || w->isWindow() || !w->isVisible()) continue;
    shown.push_back(w);
    if (CarriesText(w)) {
      const QSize need = TextNeeds(w);
      if (w->width() < need.width() || w->height() < need.height())
        faults.push_back(std::string(window) + ": " + Name(w) + " is " +
                         std::to_string(w->width()) + "x" + std::to_string(w->height()) +
                         ", its text needs " + std::to_string(need.width()) + "x" +
                         std::to_string(need.height()));
    }
    Check(window, w, faults);
  }
  if (LaysOver(parent)) return;
  for (size_t i = 0; i < shown.size(); ++i)
    for (size_t j = i + 1; j < shown.size(); ++j) {
      const QRect overlap = shown[i]->geometry().intersected(shown[j]->geometry());
      if (overlap.width() > 0 && overlap.height() > 0)
        faults.push_back(std::string(window) + ": " + Name(shown[i]) + " and " + Name(shown[j]) +
                         " overlap");
    }
}

}  // namespace

TEST(LayoutTest, NoTextIsCutAndNoControlsOverlap) {
  testutil::Boxes boxes;
  for (const auto& row : AllWindows()) {
    WindowWorld world;
    QWidget* window = testutil::Open(row, world);
    QApplication::processEvents();  // pending layout requests
    std::vector<std::string> faults;
    Check(row.name, window, faults);
    for (const std::string& f : faults) ADD_FAILURE() << f;
  }
}

TEST(LayoutTest, EditorTextIsReadable) {
  // The editor's text size is its own (a style size in points), not the widget's font.
  testutil::Boxes boxes;
  for (const auto& row : AllWindows()) {
    WindowWorld world;
    QWidget* window = testutil::Open(row, world);
    for (QsciScintilla* editor : window->findChildren<QsciScintilla*>())
      EXPECT_GE(editor->SendScintilla(QsciScintillaBase::SCI_STYLEGETSIZE,
                                      static_cast<unsigned long>(QsciScintillaBase::STYLE_DEFAULT)),
                8)
          << row.name << ": " << editor->objectName().toStdString();
  }
}

TEST(LayoutTest, RunsAtTheScaleFactorAsked) {
  // The twin run at 2 must really draw at 2, or it checks nothing new.
  const QByteArray asked = qgetenv("QT_SCALE_FACTOR");
  const double factor = asked.isEmpty() ? 1.0 : asked.toDouble();
  EXPECT_DOUBLE_EQ(QApplication::primaryScreen()->devicePixelRatio(), factor);
}

// The three strips show one set of icons: every button has one of the set, a strip's icons
// share one size (the tool strips', and the smaller one of the image strip's 33-high buttons),
// and each is drawn at the screen's own pixels and fills its box, so it is as sharp at 200 % as
// at 100 % and no glyph is a speck in a large button.
TEST(LayoutTest, StripIconsAreOneSetOfOneSize) {
  testutil::Boxes boxes;
  WindowWorld world;
  const auto& rows = AllWindows();
  const auto main = std::find_if(rows.begin(), rows.end(), [](const testutil::WindowRow& r) {
    return std::string(r.name) == "main window";
  });
  ASSERT_NE(main, rows.end());
  QWidget* window = testutil::Open(*main, world);
  QApplication::processEvents();
  const qreal ratio = window->devicePixelRatioF();

  const QRegularExpression stripButton(QStringLiteral("^(SpeedButton\\d+|BitBtn\\d+|PictureUsersButton)$"));
  std::map<QWidget*, std::vector<QAbstractButton*>> strips;
  for (QAbstractButton* b : window->findChildren<QAbstractButton*>(stripButton))
    strips[b->parentWidget()].push_back(b);
  ASSERT_EQ(strips.size(), 3u);
  for (const auto& [strip, buttons] : strips) {
    const bool tools = qobject_cast<QToolButton*>(buttons.front()) != nullptr;
    const int side = tools ? kStripIconSide : kBarIconSide;
    for (QAbstractButton* b : buttons) {
      const std::string what = b->objectName().toStdString() + " \"" + b->text().toStdString() + "\"";
      ASSERT_FALSE(b->icon().isNull()) << what;
      EXPECT_TRUE(b->icon().name().startsWith(QStringLiteral("arkivo-"))) << what;
      EXPECT_EQ(b->iconSize(), QSize(side, side)) << what;
      const QImage drawn =
          b->icon().pixmap(b->iconSize(), ratio, QIcon::Normal).toImage();
      EXPECT_EQ(drawn.size(), b->iconSize() * ratio) << what;
      QRect ink;
      for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
          if (qAlpha(drawn.pixel(x, y)) > 128) ink |= QRect(x, y, 1, 1);
      EXPECT_GE(std::max(ink.width(), ink.height()), drawn.width() * 3 / 4) << what;
    }
  }
}

// Every drawing of the set is on one grid with one stroke, so icons drawn later keep the weight.
TEST(LayoutTest, StripIconDrawingsShareGridAndStroke) {
  const QStringList files = QDir(QStringLiteral(":/icons")).entryList({QStringLiteral("*.svg")});
  ASSERT_FALSE(files.isEmpty());
  const QRegularExpression stroke(QStringLiteral("stroke-width=\"([^\"]*)\""));
  for (const QString& name : files) {
    QFile file(QStringLiteral(":/icons/") + name);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    const QString svg = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(svg.contains(QStringLiteral("viewBox=\"0 0 24 24\""))) << name.toStdString();
    auto widths = stroke.globalMatch(svg);
    int seen = 0;
    while (widths.hasNext()) {
      EXPECT_EQ(widths.next().captured(1), QStringLiteral("2")) << name.toStdString();
      ++seen;
    }
    EXPECT_EQ(seen, 1) << name.toStdString() << ": one stroke width, on the drawing as a whole";
  }
}
