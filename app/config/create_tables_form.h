// TCreateTablesForm: sets up a documentation site on the server: creates the three tables with
// statements the editor may adapt, creates the documentation and image folders, uploads the
// page scripts and writes the two entry scripts with the database id.
#pragma once

#include <QDialog>
#include <memory>
#include <string>

class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace arkivo {

class TMBFileTransfer;
class TSession;

class TCreateTablesForm : public QDialog {
  Q_OBJECT

 public:
  TCreateTablesForm(TSession& session, QWidget* parent);
  ~TCreateTablesForm() override;

  bool Saved = false;       // the whole run succeeded
  std::string UrlPath;      // the URL path of the run, "/" name ... "/"
  std::string DocFolder;    // server paths of the folders, without a trailing separator
  std::string ImageFolder;

  QPlainTextEdit* Memo1;  // the statements
  QLineEdit* Edit1;       // the URL path
  QPushButton *Button1, *Button2;
  QProgressBar* ProgressBar1;
  std::unique_ptr<TMBFileTransfer> FTP;

  void Button1Click();

 protected:
  void reject() override;  // not while a run is under way

 private:
  bool Run();
  TSession& session_;
  bool running_ = false;
};

}  // namespace arkivo
