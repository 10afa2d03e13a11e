// TConflictForm: shown when a save finds that someone else changed the text since this editor
// read it. The server's text stands on the left and the editor's on the right with their
// differences marked; the user keeps their own text, takes the server's, or cancels the save.
#pragma once

#include <QDialog>
#include <string>

class QLabel;
class QPushButton;

namespace arkivo {

class TDiffView;

enum class ConflictChoice { Cancel, KeepMine, TakeServer };

class TConflictForm : public QDialog {
  Q_OBJECT

 public:
  // caption: the window's title ("正文冲突" for a body); explanation: the line above the texts.
  TConflictForm(const QString& caption, const QString& explanation, const std::string& serverText,
                const std::string& myText, QWidget* parent);

  // After exec(): the button pressed. Cancel also for Escape and for closing the window.
  ConflictChoice Choice = ConflictChoice::Cancel;

  QLabel* Label1;  // the explanation
  TDiffView* DiffView1;
  QPushButton *Button1, *Button2, *Button3;  // "用我的版本覆盖", "采用服务器版本", "取消"

  void reject() override;

 private:
  void Choose(ConflictChoice choice);
};

}  // namespace arkivo
