/*
 * Two modal windows copy a site in one direction or the other, and each runs the copy on the GUI
 * thread. The shared base dialog builds the widgets and keeps the run's state, while the derived
 * ones add their texts, folder checks and start handler. A click passes the checks and questions
 * and reaches RunTask, which calls the engine with the callbacks from Events(). Two of those
 * process pending events, so clicks arrive during a run, and running_ and stop_asked_ decide what
 * they may do.
 */
#include "app/maintenance/backup_forms.h"

#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <filesystem>

#include "app/core/backup.h"
#include "app/core/session.h"
#include "app/ui/boxes.h"
#include "app/ui/qtext.h"
#include "app/ui/dialog_parts.h"

namespace arkivo {

namespace fs = std::filesystem;

namespace {

const QString kNoFolder = QStringLiteral("请先指定存储备份资料的本地文件夹！");

}  // namespace

// Leaves Button1 unconnected, because each derived constructor ties it to its own handler. The
// order of tasks matters: a finished task finds its row by position.
TSiteTaskForm::TSiteTaskForm(TSession& session, QWidget* parent, const QString& caption,
                             const QString& folderLabel, const QString& runCaption,
                             const QString& taskColumn, const std::vector<std::string>& tasks)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      session_(session) {
  setWindowTitle(caption);
  setFixedSize(662, 392);
  setModal(true);
  ListView1 = new QTreeWidget(this);
  ListView1->setObjectName(QStringLiteral("ListView1"));
  ListView1->setRootIsDecorated(false);
  ListView1->setAccessibleName(QStringLiteral("任务列表"));
  ListView1->setFixedHeight(203);
  ListView1->setHeaderLabels({QStringLiteral("序号"), taskColumn, QStringLiteral("状态")});
  ListView1->setColumnWidth(1, 480);
  ListView1->setColumnWidth(2, 100);
  ListView1->headerItem()->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
  ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
  // The number shown is one more than the row's index: tasks[0] appears as 1, and TaskDone(0)
  // marks that row.
  for (size_t i = 0; i < tasks.size(); ++i) {
    auto* row = new QTreeWidgetItem(ListView1, {QString::number(i + 1), Q(tasks[i]), QString()});
    row->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
  }
  Edit2 = new QLineEdit(this);
  Edit2->setObjectName(QStringLiteral("Edit2"));
  Button3 = new QPushButton(QStringLiteral("..."), this);
  Button3->setObjectName(QStringLiteral("Button3"));
  Button3->setFixedSize(40, 22);
  Edit1 = new QLineEdit(this);
  Edit1->setObjectName(QStringLiteral("Edit1"));
  Edit1->setReadOnly(true);
  Edit1->setStyleSheet(QStringLiteral("background-color: #ECECEC"));  // 15527148
  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
  ProgressBar1->setTextVisible(false);
  auto* grid = new QGridLayout;
  grid->addWidget(LabelFor(folderLabel, Edit2, this), 0, 0);
  grid->addWidget(Edit2, 0, 1);
  grid->addWidget(Button3, 0, 2);
  grid->addWidget(LabelFor(QStringLiteral("当前任务"), Edit1, this), 1, 0);
  grid->addWidget(Edit1, 1, 1, 1, 2);
  grid->addWidget(new QLabel(QStringLiteral("任务进度"), this), 2, 0);
  grid->addWidget(ProgressBar1, 2, 1, 1, 2);
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  Button1 = new QPushButton(runCaption, this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setFixedSize(121, 28);
  Button2 = new QPushButton(QStringLiteral("取消"), this);
  Button2->setObjectName(QStringLiteral("Button2"));
  Button2->setFixedSize(102, 28);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(Button1);
  buttons->addStretch();
  buttons->addWidget(Button2);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(ListView1);
  layout->addLayout(grid);
  layout->addStretch();
  layout->addWidget(line);
  layout->addLayout(buttons);
  connect(Button3, &QPushButton::clicked, this, &TSiteTaskForm::Button3Click);
  connect(Button2, &QPushButton::clicked, this, &TSiteTaskForm::reject);

  Edit1->clear();
  // Plain concatenation: AppDir has to end with its separator for docbackup to lie inside it.
  Edit2->setText(Q(session_.AppDir + "docbackup"));
}

void TSiteTaskForm::Button3Click() {
  const QString chosen = FileChooser().ChooseFolder(
      this, {QStringLiteral("选择本地文件夹"), QString(), Q(session_.AppDir + "docbackup"), {}});
  if (!chosen.isEmpty()) Edit2->setText(chosen);
}

// During a run the engine is still on the call stack and its callbacks use these widgets, so the
// window stays open and only stop_asked_ is set, for the Canceled callback to report.
void TSiteTaskForm::reject() {
  if (running_) {
    stop_asked_ = true;  // taken between two units of the run
    return;
  }
  QDialog::reject();
}

SiteRunEvents TSiteTaskForm::Events() {
  SiteRunEvents events;
  events.TaskStarted = [this](int, const std::string& text) {
    Edit1->setText(Q(text));
    QCoreApplication::processEvents();
  };
  events.TaskDone = [this](int task) {
    if (QTreeWidgetItem* row = ListView1->topLevelItem(task)) row->setText(2, QStringLiteral("√"));
  };
  events.Progress = [this](int all, int done) {
    ProgressBar1->setMaximum(all);
    ProgressBar1->setValue(done);
  };
  events.Canceled = [this] {
    // Events come first so that a click still waiting in the queue sets stop_asked_ before it is
    // read; in the other order it would count only at the next call.
    QCoreApplication::processEvents();
    return stop_asked_;
  };
  return events;
}

// ---- backup -------------------------------------------------------------------------------------

TBackupForm::TBackupForm(TSession& session, QWidget* parent)
    : TSiteTaskForm(session, parent, QStringLiteral("备份远程资料到本地"),
                    QStringLiteral("备 份 到"), QStringLiteral("开始备份"),
                    QStringLiteral("备份任务"), BackupTaskNames(session.DocFolder)) {
  connect(Button1, &QPushButton::clicked, this, &TBackupForm::Button1Click);
}

void TBackupForm::Button1Click() {
  // Button1 stays enabled during a run and its click can arrive through processEvents, so this
  // keeps a second run from starting inside the first.
  if (running_) return;
  const std::string folder = BackupFolderName(S(Edit2->text()));
  if (folder.empty()) {
    InformationBox(kNoFolder, QStringLiteral("提示"));
    return;
  }
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    if (!QuestionBox(QStringLiteral("指定的备份目录不存在，是否创建？"), QStringLiteral("确认")))
      return;
    // The is_directory call that follows decides the outcome, not ec. With /data missing,
    // /data/site is not created and the user is told to try another name.
    fs::create_directory(folder, ec);  // one level, as asked
    if (!fs::is_directory(folder, ec)) {
      ErrorBox(QStringLiteral("创建本地备份目录失败，请换一个目录名再试！"), QStringLiteral("错误"));
      return;
    }
  }
  if (!QuestionBox(QStringLiteral("资料库备份操作需要消耗一定的时间，是否确认将远程资料备份到本地？"),
                   QStringLiteral("操作确认")))
    return;
  if (RunTask(BackupSite, folder, kBackupDoneText).Ok) accept();
}

// ---- restore ------------------------------------------------------------------------------------

TRestoreForm::TRestoreForm(TSession& session, QWidget* parent)
    : TSiteTaskForm(session, parent, QStringLiteral("本地备份还原到远程平台"),
                    QStringLiteral("备份来源"), QStringLiteral("开始还原"),
                    QStringLiteral("还原任务"), RestoreTaskNames(session.DocFolder)) {
  connect(Button1, &QPushButton::clicked, this, &TRestoreForm::Button1Click);
}

void TRestoreForm::Button1Click() {
  if (running_) return;
  const std::string typed(S(Edit2->text().trimmed()));
  if (typed.empty()) {
    InformationBox(kNoFolder, QStringLiteral("提示"));
    return;
  }
  const std::string folder = BackupFolderName(typed);
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    InformationBox(QStringLiteral("存储备份资料的本地文件夹不存在，请重新选择！"),
                   QStringLiteral("提示"));
    return;
  }
  const std::string missing = CheckBackupFolder(folder, false);
  if (!missing.empty()) {
    ErrorBox(Q(missing), QStringLiteral("错误"));
    return;
  }
  // A No to the first question ends the || at once, so the second warning appears only after a
  // Yes, and the run needs both.
  if (!QuestionBox(QStringLiteral("还原操作需要花一定的事件，是否确认将本地备份还原到远程平台？"),
                   QStringLiteral("操作确认")) ||
      !QuestionBox(QStringLiteral("警告：此功能比较危险，是否确认将本地备份还原到远程平台？"),
                   QStringLiteral("再次确认")))
    return;
  const SiteRunResult r = RunTask(RestoreSite, folder, kRestoreDoneText);
  // Taken before the Ok test, since a run that failed may have written too. The OR keeps an
  // earlier true: a first run that wrote and failed, then a second that wrote nothing, still
  // leaves it true.
  ServerChanged = ServerChanged || r.ServerChanged;
  if (!r.Ok) return;
  Saved = true;
  accept();
}

// Only reports the outcome; the caller gets the result and decides whether to close. The engine is
// called directly, so the callbacks, which capture this, are used while the window exists.
SiteRunResult TSiteTaskForm::RunTask(SiteRunResult (*run)(TSession&, const std::string&,
                                                          const SiteRunEvents&),
                                     const std::string& folder, const char* doneText) {
  running_ = true;
  // Cleared for each run, or a stop asked in the previous one would end this one at its first
  // Canceled call.
  stop_asked_ = false;
  const SiteRunResult r = run(session_, folder, Events());
  running_ = false;
  // Tested before Ok, so a stopped run shows its summary and not an error.
  if (r.Canceled) {
    Edit1->clear();
    InformationBox(Q(r.Summary), QStringLiteral("提示"));
  } else if (!r.Ok) {
    ErrorBox(Q(r.Message), QStringLiteral("错误"));
  } else {
    InformationBox(Q(doneText), QStringLiteral("提示"));
  }
  return r;
}

}  // namespace arkivo
