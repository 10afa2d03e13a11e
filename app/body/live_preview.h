// TLivePreview: "实时预览", the editor's text shown as a page beside the editor, drawn by a
// browser engine. The text is shown again once typing has paused for a moment; the page's base
// address is the item's published address, so that its pictures come from the server; the
// scroll position stays where the reader left it. Where the browser engine cannot run, the panel
// says so in one line and nothing else is affected.
#pragma once

#include <QString>
#include <QTimer>
#include <QUrl>
#include <QWidget>

class QLabel;
class QWebEngineView;

namespace arkivo {

// Why the browser engine cannot start in this process, in one line for the user; empty when it
// can.
QString BrowserEngineRefusal();

class TLivePreview : public QWidget {
  Q_OBJECT

 public:
  explicit TLivePreview(QWidget* parent);
  ~TLivePreview() override;

  // How long typing must pause before the page is drawn again.
  static constexpr int kPauseMs = 300;

  // The text to show and the address it is shown at; shown once typing pauses.
  void SetText(const QString& html, const QUrl& base);
  // Shows what was set at once (when the panel opens).
  void ShowNow();

  // The page's view; none where the engine cannot start.
  QWebEngineView* View() const { return view_; }
  // The line that says why there is no page; hidden while the page shows.
  QLabel* Notice() const { return notice_; }
  // How many times the page has been drawn anew (for tests).
  int Shown() const { return shown_; }

 private:
  void Show();
  void Fail(const QString& why);

  QWebEngineView* view_ = nullptr;
  QLabel* notice_ = nullptr;
  QTimer pause_;
  QString html_;
  QUrl base_;
  double scroll_ = 0;
  int shown_ = 0;
};

}  // namespace arkivo
