// The strips of buttons above the tree, the editor and the image list. A button that twins a
// menu entry runs that entry's command and follows its enabled state.
#pragma once

#include <QStyle>

class QAbstractButton;
class QAction;
class QFrame;
class QPushButton;
class QToolButton;
class QWidget;

namespace arkivo {

// A flat button with a glyph above its caption, 70 high.
QToolButton* StripButton(QWidget* parent, const char* name, const char* caption,
                         QStyle::StandardPixmap glyph, int width = 68);
// A text button of the image strip.
QPushButton* BarButton(QWidget* parent, const char* name, const char* caption, int width);
// A thin raised line between groups of a strip.
QFrame* StripSeparator(QWidget* parent);
// Clicking button triggers action; the button is enabled exactly when the action is.
void FollowAction(QAbstractButton* button, QAction* action);

}  // namespace arkivo
