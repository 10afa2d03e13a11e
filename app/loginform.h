// TLoginForm: the account and password for the middleware, at most five failed tries.
#pragma once

#include <QDialog>

#include "app/settings.h"

class QLineEdit;
class QPushButton;

namespace arkivo {

class TMBConnection;

class TLoginForm : public QDialog {
  Q_OBJECT

 public:
  // settings: the main window's values; "设置" changes them for the run that starts.
  TLoginForm(TMBConnection& connection, TNetSettings& settings, QWidget* parent = nullptr);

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
  TMBConnection& connection_;
  TNetSettings& settings_;
};

// The banner pictures of the sign-in and about windows, drawn rather than shipped.
QPixmap BannerPixmap(int width, int height, const QString& subtitle);

}  // namespace arkivo
