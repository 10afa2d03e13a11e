// TEditScriptForm: edits one of the published scripts directly on the server: a remote file is
// picked with the remote open dialog, its text read into the box, and "保存" writes it back.
#pragma once

#include <QDialog>
#include <string>

#include "app/ui/remote_open_dialog.h"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace arkivo {

class TSession;

class TEditScriptForm : public QDialog {
  Q_OBJECT

 public:
  TEditScriptForm(TSession& session, QWidget* parent);

  QLineEdit* Edit1;  // the full remote path of the file
  QPushButton* Button3;
  QPlainTextEdit* Memo1;
  QPushButton *Button1, *Button2;
  TRemoteOpenDialog RemoteOpenDialog1;

  void Button3Click();
  void Button1Click();

 private:
  TSession& session_;
  std::string loaded_;  // the file whose text Memo1 holds; empty before the first
};

// The box's text as the file's bytes: every line ended by CR LF.
std::string ScriptFileText(const QString& boxText);
// A file's bytes as the box shows them: its lines, without the last line break.
QString ScriptBoxText(const std::string& fileText);

}  // namespace arkivo
