// TViewImageForm: one picture of the server's image folder at its natural size, and a copy of
// it saved to a local file.
#pragma once

#include <QDialog>
#include <string>

#include "platform/memstream.h"

class QLabel;
class QPushButton;
class QScrollArea;

namespace arkivo {

class TSession;

class TViewImageForm : public QDialog {
  Q_OBJECT

 public:
  TViewImageForm(TSession& session, QWidget* parent);
  ~TViewImageForm() override;

  std::string RemoteFileName;  // the picture on the server
  MemoryStream ImageStream;    // its bytes, once read

  QScrollArea* ScrollBox1;
  QLabel* Image1;
  QPushButton *Button1, *Button2;  // "另存为", "关闭"

  void Button1Click();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TSession& session_;
  bool read_ = false;    // the picture is read on the first show only
  bool loaded_ = false;  // and "另存为" has bytes to write only once that read succeeded
};

}  // namespace arkivo
