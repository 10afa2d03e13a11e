// TBackupForm and TRestoreForm: a whole documentation site into a local folder and back, as a
// list of four tasks with their marks, the folder, the current task and its progress. The
// engines of app/core/backup.h do the work; these windows ask the questions and show the answers.
#pragma once

#include <QDialog>
#include <QString>
#include <string>
#include <vector>

class QLineEdit;
class QProgressBar;
class QPushButton;
class QTreeWidget;

namespace arkivo {

class TSession;
struct SiteRunEvents;
struct SiteRunResult;

// What the two windows share: the layout and the run's display.
class TSiteTaskForm : public QDialog {
  Q_OBJECT

 public:
  QTreeWidget* ListView1;
  QLineEdit* Edit2;  // the backup folder
  QPushButton* Button3;
  QLineEdit* Edit1;  // the current task
  QProgressBar* ProgressBar1;
  QPushButton *Button1, *Button2;

  bool Running() const { return running_; }
  // "...": the folder chooser starts in the default folder.
  void Button3Click();

 protected:
  TSiteTaskForm(TSession& session, QWidget* parent, const QString& caption,
                const QString& folderLabel, const QString& runCaption, const QString& taskColumn,
                const std::vector<std::string>& tasks);
  // The events that show a run in this window; "取消" during a run asks it to stop.
  SiteRunEvents Events();
  // Runs one backup or restore with this window's marks and progress and shows how it ended:
  // its message on success, the failure, or for a stopped run what was done and what was not.
  SiteRunResult RunTask(SiteRunResult (*run)(TSession&, const std::string&, const SiteRunEvents&),
                        const std::string& folder, const char* doneText);
  void reject() override;  // Escape and "取消": close, or ask a running run to stop

  TSession& session_;
  bool running_ = false;
  bool stop_asked_ = false;
};

class TBackupForm : public TSiteTaskForm {
  Q_OBJECT

 public:
  TBackupForm(TSession& session, QWidget* parent);
  void Button1Click();
};

class TRestoreForm : public TSiteTaskForm {
  Q_OBJECT

 public:
  TRestoreForm(TSession& session, QWidget* parent);
  bool Saved = false;  // the run succeeded: the main window reads everything again
  // The run wrote to the server, even if it then failed or was stopped: the main window reads
  // everything again all the same.
  bool ServerChanged = false;
  void Button1Click();
};

}  // namespace arkivo
