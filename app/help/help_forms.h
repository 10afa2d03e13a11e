// The about and read-me windows.
#pragma once

#include <QDialog>
#include <functional>

namespace arkivo {

class TAboutForm : public QDialog {
  Q_OBJECT

 public:
  // contact: opens the project's contact page ("联系我们").
  TAboutForm(QWidget* parent, std::function<void()> contact);
};

class TReadmeForm : public QDialog {
  Q_OBJECT

 public:
  TReadmeForm(QWidget* parent, std::function<void()> contact);
};

// The guide the read-me window shows.
QString ReadmeText();

}  // namespace arkivo
