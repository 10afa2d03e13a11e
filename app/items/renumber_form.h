// TAutoCodingForm: renumbers the whole catalogue into gap-free codes, showing the item being
// processed and how far the run got.
#pragma once

#include <QDialog>
#include <string>

class QLineEdit;
class QProgressBar;
class QPushButton;

namespace arkivo {

class TDocPropList;
class TSession;

class TAutoCodingForm : public QDialog {
  Q_OBJECT

 public:
  // list: the catalogue as the tree shows it; current: the selected item's text, or empty.
  TAutoCodingForm(TSession& session, const TDocPropList& list, const std::string& current,
                  QWidget* parent);

  bool Saved = false;  // the run has ended: the catalogue must be read again

  QLineEdit *Edit1, *Edit2, *Edit3, *Edit4;  // count, first code, last code, current item
  QProgressBar* ProgressBar1;
  QPushButton *Button1, *Button2;

  void Button1Click();
  // Escape and closing the window: what "取消" does, which is nothing while the run goes on.
  void reject() override;

 private:
  TSession& session_;
  const TDocPropList& list_;
  bool running_ = false;
};

}  // namespace arkivo
