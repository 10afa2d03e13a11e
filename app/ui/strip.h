// The strips of buttons above the tree, the editor and the image list. A button that twins a
// menu entry runs that entry's command and follows its enabled state.
#pragma once

class QAbstractButton;
class QAction;
class QFrame;
class QPushButton;
class QToolButton;
class QWidget;

namespace arkivo {

// The icon size of the two tool strips and of the image strip's buttons (33 high), in
// logical pixels.
inline constexpr int kStripIconSide = 32;
inline constexpr int kBarIconSide = 16;

// A flat button with the strip icon called icon above its caption, 70 high.
QToolButton* StripButton(QWidget* parent, const char* name, const char* caption, const char* icon,
                         int width = 68);
// A button of the image strip, its strip icon beside the caption.
QPushButton* BarButton(QWidget* parent, const char* name, const char* caption, const char* icon,
                       int width);
// A thin raised line between groups of a strip.
QFrame* StripSeparator(QWidget* parent);
// Clicking button triggers action; the button is enabled exactly when the action is.
void FollowAction(QAbstractButton* button, QAction* action);

}  // namespace arkivo
