// Every window laid out as shown, at the scale factor the run was started with (ctest runs this
// at 1 and at 2): no control's text is cut, and no two visible controls cover each other.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QToolButton>
#include <QScreen>
#include <QSplitterHandle>
#include <QStackedWidget>
#include <QTabBar>
#include <algorithm>
#include <string>
#include <vector>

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
