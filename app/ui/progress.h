// One window for long work: what is being done, how far it got, and a button to stop it. The
// work runs on the caller's thread and calls Step between its units, which keeps the window
// painted and answers the button; a stop is taken after the current unit.
#pragma once

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;

namespace arkivo {

class TProgressDialog : public QDialog {
  Q_OBJECT

 public:
  TProgressDialog(QWidget* parent, const QString& caption);

  void SetText(const QString& text);
  void SetRange(int maximum);
  void SetPosition(int position);
  // Processes pending user-interface events; true once the user asked to stop.
  bool Step();
  bool Canceled() const { return canceled_; }

  QLabel* Text;
  QProgressBar* Bar;
  QPushButton* CancelButton;

 protected:
  void reject() override;  // Escape and the title bar ask to stop, like the button

 private:
  bool canceled_ = false;
};

}  // namespace arkivo
