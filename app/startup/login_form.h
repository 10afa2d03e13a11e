// TLoginForm: the account and password for the middleware, at most five failed tries.
#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace arkivo {

class TSession;

class TLoginForm : public QDialog {
  Q_OBJECT

 public:
  // "设置" changes the session's settings for the run that starts.
  explicit TLoginForm(TSession& session, QWidget* parent = nullptr);

  bool LoginOk = false;
  int RetryCount = 0;

  QLineEdit *Edit1, *Edit2;
  QPushButton *Button2, *Button3, *Button4;

  void Button2Click();
  void Button3Click();
  void Button4Click();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TSession& session_;
};

}  // namespace arkivo
