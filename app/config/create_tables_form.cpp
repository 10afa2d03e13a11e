/*
 * Sets up a site in one run: checks the input, creates the three tables, then has DeploySite
 * create the folders and publish the scripts. Button1Click guards the run with running_ and leaves
 * the work to Run, which reports each failure itself and returns false, so the window stays open
 * for a correction and another try. The transfer's progress callback processes events during the
 * upload, which is why closing and a second start are blocked meanwhile. On success the results
 * are in UrlPath, DocFolder and ImageFolder, with Saved set.
 */
#include "app/config/create_tables_form.h"

#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/core/session.h"
#include "app/core/site.h"
#include "app/ui/boxes.h"
#include "app/ui/qtext.h"
#include "app/ui/dialog_parts.h"
#include "catalogue/sql.h"
#include "middleware/files/transfer.h"
#include "platform/text.h"

namespace arkivo {

TCreateTablesForm::TCreateTablesForm(TSession& session, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      FTP(std::make_unique<TMBFileTransfer>()),
      session_(session) {
  setObjectName(QStringLiteral("TCreateTablesForm"));
  setWindowTitle(QStringLiteral("建表并初始化"));
  setFixedSize(864, 439);
  setModal(true);
  Memo1 = new QPlainTextEdit(this);
  Memo1->setObjectName(QStringLiteral("Memo1"));
  Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
  QString text;
  const std::vector<std::string>& lines = DefaultTableStatements();
  // The line break goes before each line but the first, so the memo doesn't end in an empty line.
  for (size_t i = 0; i < lines.size(); ++i) text += (i > 0 ? "\n" : "") + Q(lines[i]);
  Memo1->setPlainText(text);
  Edit1 = new QLineEdit(this);
  Edit1->setObjectName(QStringLiteral("Edit1"));
  Edit1->setText(Q(session.Net.DocUrlPath));
  Button1 = new QPushButton(QStringLiteral("建表并初始化"), this);
  Button2 = new QPushButton(QStringLiteral("取消"), this);
  for (QPushButton* b : {Button1, Button2}) b->setFixedSize(113, 31);
  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
  ProgressBar1->setFixedHeight(22);
  ProgressBar1->setTextVisible(false);
  ProgressBar1->setValue(0);

  auto* grid = new QGridLayout;
  grid->addWidget(LabelFor(QStringLiteral("建资料表SQL语句："), Memo1, this), 0, 0, 1, 2);
  grid->addWidget(Memo1, 1, 1);
  grid->addWidget(LabelFor(QStringLiteral("资料相对URL"), Edit1, this), 2, 0);
  grid->addWidget(Edit1, 2, 1);
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  auto* notes = new QVBoxLayout;
  notes->addWidget(new QLabel(
      QStringLiteral("说明：默认建表语句是对SQL Server的，其他数据库类型请自行修改语句，"), this));
  notes->addWidget(
      new QLabel(QStringLiteral("      但请注意表名、字段名、字段类型要与默认的兼容。"), this));
  auto* bottom = new QHBoxLayout;
  bottom->addLayout(notes);
  bottom->addStretch();
  bottom->addWidget(Button1);
  bottom->addWidget(Button2);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid, 1);
  layout->addWidget(line);
  layout->addLayout(bottom);
  layout->addWidget(ProgressBar1);
  connect(Button1, &QPushButton::clicked, this, &TCreateTablesForm::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &QDialog::reject);

  FTP->SetTaskTimeout(30);
  FTP->SetThreadCount(4);
  FTP->BlockSize = 65536;
  FTP->InThread = false;
  // With all 12 and ok 3 the bar is a quarter full. Processing events lets it repaint, but also
  // lets clicks and key presses in while Run is still on the stack.
  FTP->OnFolderTransferProgress = [this](TMBFileTransfer*, int32_t all, int32_t ok) {
    ProgressBar1->setMaximum(all);
    ProgressBar1->setValue(ok);
    QCoreApplication::processEvents();
  };
}

// Defined here because the header only forward-declares TMBFileTransfer, and the unique_ptr needs
// the complete type to delete it.
TCreateTablesForm::~TCreateTablesForm() = default;

// Greying Button2 isn't enough, as Escape also arrives here; during a run the request is dropped,
// not remembered.
void TCreateTablesForm::reject() {
  if (!running_) QDialog::reject();
}

void TCreateTablesForm::Button1Click() {
  if (running_) return;
  // The window stays until the run is over: the upload works with its transfer component.
  running_ = true;
  Button1->setEnabled(false);
  Button2->setEnabled(false);
  const bool ok = Run();
  running_ = false;
  Button1->setEnabled(true);
  Button2->setEnabled(true);
  if (!ok) return;
  Saved = true;
  accept();
}

// The checks on the input come before the first change on the server, so a mistake in a field
// costs nothing but a message. The order from there on is tables, then folders and scripts.
bool TCreateTablesForm::Run() {
  const QString error = QStringLiteral("错误");
  const std::string memo = S(Memo1->toPlainText());
  // Trimmed for this check only; the statements are split from the memo's text as typed.
  if (TrimBelow33(memo).empty()) {
    ErrorBox(QStringLiteral("建表语句不能为空，请先指定！"), QStringLiteral("错误信息"));
    return false;
  }
  const std::string url(TrimBelow33(S(Edit1->text())));
  if (url.empty()) {
    ErrorBox(QStringLiteral("资料相对URL不能为空，请先指定！"), QStringLiteral("错误信息"));
    return false;
  }
  // The path becomes server folders: it may only name folders below the web root.
  if (!ValidUrlPath(url)) {
    ErrorBox(QStringLiteral("资料相对URL只能由“/”分隔的目录名组成，不能含有“..”或特殊字符，请重新指定！"),
             QStringLiteral("错误信息"));
    return false;
  }
  // The id is written into the page scripts as it is.
  if (!ValidDatabaseId(session_.Net.DatabaseId)) {
    ErrorBox(QStringLiteral("数据库标识“%1”含有不允许的字符，无法写入查询脚本！")
                 .arg(Q(session_.Net.DatabaseId)),
             error);
    return false;
  }
  const std::vector<std::string> statements = SplitStatements(TextLines(memo));
  // The count is checked before anything is executed, so two statements or four are refused
  // without one of them having run.
  if (statements.size() != 3) {
    ErrorBox(QStringLiteral("资料表有三个，必须有3个SQL语句，请重新填写！"), error);
    return false;
  }
  // A set-up whose upload failed left the tables: it may be finished without them.
  const bool skip =
      AllTablesExist(session_.MBA) &&
      QuestionBox(QStringLiteral("三个资料表已经存在，是否跳过建表，只创建目录并发布资料查询系统文件？"),
                  QStringLiteral("操作确认"));
  // The question appears only if all three tables exist. Yes goes straight to publishing; no, or a
  // missing table, executes the statements. So after a failed upload the user can press the button
  // again, answer yes and finish the rest.
  if (!skip && !session_.MBA.ExecBatchSQL(statements, false)) {
    ErrorBox(QStringLiteral("建表处理失败，错误=") + Q(session_.MBA.GetLastError()), error);
    return false;
  }
  // Set before publishing, so it is filled even when that fails; DocFolder and ImageFolder are
  // filled on success only. Saved tells whether the three belong to a finished run.
  UrlPath = NormalUrlPath(url);
  ProgressBar1->setValue(0);
  SiteFolders folders;
  DeployError failure;
  if (!DeploySite(session_, *FTP, UrlPath, session_.ScriptsFolder, folders, failure)) {
    // The web root and script failures carry details worth showing; the rest share one general
    // message. Tables created above stay in place in each case.
    switch (failure.At) {
      case DeployError::WebRoot:
        ErrorBox(QStringLiteral("读取服务器Web根目录失败，无法确定资料目录！Error=") + Q(failure.Text),
                 error);
        break;
      case DeployError::Script:
        ErrorBox(QStringLiteral("写入查询脚本%1失败！Error=%2").arg(Q(failure.Name), Q(failure.Text)),
                 error);
        break;
      default:
        ErrorBox(QStringLiteral("发布资料查询系统文件到远程目录失败，请稍后再试！"), error);
        break;
    }
    return false;
  }
  DocFolder = folders.DocFolder;
  ImageFolder = folders.ImageFolder;
  InformationBox(QStringLiteral("建表并初始化处理成功！"), QStringLiteral("提示"));
  return true;
}

}  // namespace arkivo
