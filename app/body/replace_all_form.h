// TReplaceAllForm: replaces a text in the body of every item of the documentation, item after
// item, showing the item being processed; "取消" stops the run after the current item.
#pragma once

#include <QDialog>
#include <functional>
#include <string>

class QLineEdit;
class QProgressBar;
class QPushButton;

namespace arkivo {

class TDocProp;
class TDocPropList;
class TSession;

class TReplaceAllForm : public QDialog {
  Q_OBJECT

 public:
  // list: the catalogue as the tree shows it (may be none); current: the selected item's text.
  TReplaceAllForm(TSession& session, const TDocPropList* list, const std::string& current,
                  QWidget* parent);

  bool Saved = false;  // the run got past reading the list: the catalogue must be read again

  QLineEdit *Edit1, *Edit2, *Edit3, *Edit4;  // count, first code, last code, current item
  QLineEdit *Edit5, *Edit6;                  // the text to replace, the replacement
  QProgressBar* ProgressBar1;
  QPushButton *Button1, *Button2;

  void Button1Click();
  bool Running() const { return running_; }

 protected:
  void reject() override;  // while running: stop after the current item

 private:
  TSession& session_;
  bool running_ = false;
  bool cancel_ = false;
};

// "全工程字串替换" as the main window runs it: mayLeave first settles the editor's unsaved text
// (bodies change on the server); the window then runs on the catalogue the tree shows, with
// selected() (may be none) as its current item, over window. After a run that got to the bodies,
// reload(code) reads the catalogue again and selects that item again.
void ReplaceInEveryBody(TSession& session, QWidget* window, const std::function<bool()>& mayLeave,
                        const std::function<const TDocProp*()>& selected,
                        const std::function<void(const std::string& code)>& reload);

}  // namespace arkivo
