// What a screen reader finds in every window: each control it can land on has a name, and no
// two controls of one window share a name. Walks Qt's accessibility tree, as an assistive
// technology does, on the offscreen platform.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QLineEdit>
#include <QMessageBox>
#include <map>
#include <string>
#include <vector>

#include "tests/app/app_fixture.h"
#include "tests/app/window_table.h"

using namespace arkivo;
using testutil::AllWindows;
using testutil::WindowWorld;

namespace {

// The roles a user operates; the walk does not go into their own parts (rows, cells).
bool IsControl(QAccessible::Role role) {
  switch (role) {
    case QAccessible::EditableText:
    case QAccessible::PushButton:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::SpinBox:
    case QAccessible::Tree:
    case QAccessible::List:
    case QAccessible::Table:
    case QAccessible::Slider:
      return true;
    default:
      return false;
  }
}

struct Found {
  std::vector<std::string> unnamed;          // descriptions of controls without a name
  std::map<std::string, int> names;          // name -> how many controls carry it
};

std::string Describe(QAccessibleInterface* iface) {
  QObject* o = iface->object();
  std::string what = o != nullptr ? o->metaObject()->className() : "?";
  if (o != nullptr && !o->objectName().isEmpty()) what += " " + o->objectName().toStdString();
  return what;
}

void Walk(QAccessibleInterface* iface, Found& found, int depth) {
  if (iface == nullptr || depth > 40) return;
  if (IsControl(iface->role())) {
    const QString name = iface->text(QAccessible::Name).trimmed();
    if (name.isEmpty()) {
      found.unnamed.push_back(Describe(iface));
    } else {
      ++found.names[name.toStdString()];
    }
    return;
  }
  const int count = std::min(iface->childCount(), 500);
  for (int i = 0; i < count; ++i) Walk(iface->child(i), found, depth + 1);
}

}  // namespace

TEST(AccessibilityTest, EveryControlHasItsOwnName) {
  testutil::Boxes boxes;  // a window that reports a failure while opening answers it here
  for (const auto& row : AllWindows()) {
    WindowWorld world;
    QWidget* window = testutil::Open(row, world);
    Found found;
    Walk(QAccessible::queryAccessibleInterface(window), found, 0);
    EXPECT_FALSE(found.names.empty()) << row.name << ": no control found";
    for (const std::string& what : found.unnamed)
      ADD_FAILURE() << row.name << ": " << what << " has no accessible name";
    for (const auto& [name, count] : found.names)
      if (count > 1) ADD_FAILURE() << row.name << ": " << count << " controls are named " << name;
  }
}

TEST(AccessibilityTest, MessageBoxesReadOutTheirText) {
  for (ShownBox::Kind kind :
       {ShownBox::Question, ShownBox::Information, ShownBox::Error, ShownBox::Choice}) {
    std::unique_ptr<QMessageBox> box(testutil::Box(kind));
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(box.get());
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("提示")) << kind;
    EXPECT_EQ(iface->text(QAccessible::Description), box->text()) << kind;
  }
}

TEST(AccessibilityTest, TextBoxesAreNamedByTheirLabels) {
  // A text box's name comes from the label that points at it, so that what is read out is
  // what is shown beside the box.
  testutil::Boxes boxes;
  for (const auto& row : AllWindows()) {
    WindowWorld world;
    QWidget* window = testutil::Open(row, world);
    for (QLineEdit* edit : window->findChildren<QLineEdit*>()) {
      if (edit->parent() != nullptr && qobject_cast<QAbstractSpinBox*>(edit->parent())) continue;
      if (!edit->accessibleName().isEmpty()) continue;  // named outright (no label shown)
      bool labelled = false;
      for (QLabel* label : window->findChildren<QLabel*>())
        labelled = labelled || label->buddy() == edit;
      EXPECT_TRUE(labelled) << row.name << ": " << edit->objectName().toStdString();
    }
  }
}
