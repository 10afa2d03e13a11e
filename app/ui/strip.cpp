/*
 * Builds the buttons and separators of the strips and ties buttons to actions. Each builder
 * creates its widget as a child of the parent passed in, so Qt deletes it with that parent.
 * FollowAction works on any finished button and links it both ways: clicks go to the action,
 * enabled changes come back.
 */
#include "app/ui/strip.h"

#include <QAction>
#include <QFrame>
#include <QPushButton>
#include <QToolButton>

#include "app/ui/icons.h"

namespace arkivo {

QToolButton* StripButton(QWidget* parent, const char* name, const char* caption, const char* icon,
                         int width) {
  auto* b = new QToolButton(parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setText(QString::fromUtf8(caption));
  b->setIcon(StripIcon(icon));
  b->setIconSize(QSize(kStripIconSide, kStripIconSide));
  b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  b->setAutoRaise(true);
  b->setFixedSize(width, 70);
  return b;
}

QPushButton* BarButton(QWidget* parent, const char* name, const char* caption, const char* icon,
                       int width) {
  auto* b = new QPushButton(StripIcon(icon), QString::fromUtf8(caption), parent);
  b->setIconSize(QSize(kBarIconSide, kBarIconSide));
  b->setObjectName(QString::fromLatin1(name));
  b->setFixedWidth(width);
  return b;
}

QFrame* StripSeparator(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::VLine);
  line->setFrameShadow(QFrame::Raised);
  return line;
}

void FollowAction(QAbstractButton* button, QAction* action) {
  button->setEnabled(action->isEnabled());
  QObject::connect(button, &QAbstractButton::clicked, action, &QAction::trigger);
  // The signal reports later changes only, hence the first copy above. Naming button as context
  // ends the connection when it is destroyed.
  QObject::connect(action, &QAction::changed, button,
                   [button, action] { button->setEnabled(action->isEnabled()); });
}

}  // namespace arkivo
