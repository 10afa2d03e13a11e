/*
 * Runs a text replacement over the bodies of all items while keeping its window responsive.
 * Button1Click checks the input, asks for confirmation and calls ReplaceInAllBodies in the same
 * thread; the progress callback updates the window and processes events, which is how a click on
 * cancel gets through during the run. Such a click lands in reject, which only sets cancel_, and
 * the callback's next return value passes that on. ReplaceInEveryBody wraps the dialog with the
 * steps before and after it: settling unsaved text and reloading the catalogue.
 */
#include "app/body/replace_all_form.h"

#include <QCoreApplication>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/core/session.h"
#include "app/core/site.h"
#include "app/ui/boxes.h"
#include "app/ui/qtext.h"

namespace arkivo {

// These window flags give a title without a close button; Button2 and Escape both end in reject,
// so one override covers them.
TReplaceAllForm::TReplaceAllForm(TSession& session, const TDocPropList* list,
                                 const std::string& current, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      session_(session) {
  setObjectName(QStringLiteral("TReplaceAllForm"));
  setWindowTitle(QStringLiteral("全工程字符串替换"));
  setFixedSize(559, 311);
  setModal(true);
  auto* form = new QFormLayout;
  // Addresses of the members, so that one loop can create the boxes and assign them. Indexes 0 to
  // 3 are read-only information; 4 and 5 take the user's input.
  QLineEdit** boxes[] = {&Edit1, &Edit2, &Edit3, &Edit4, &Edit5, &Edit6};
  const char* labels[] = {"条目总数", "最小编号", "最大编号", "当前条目", "原字符串", "替 换 为"};
  for (int i = 0; i < 6; ++i) {
    *boxes[i] = new QLineEdit(this);
    (*boxes[i])->setObjectName(QStringLiteral("Edit%1").arg(i + 1));
    if (i < 4) {
      (*boxes[i])->setReadOnly(true);
      (*boxes[i])->setStyleSheet(QStringLiteral("color: maroon"));
    }
    form->addRow(QString::fromUtf8(labels[i]), *boxes[i]);
  }
  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
  ProgressBar1->setTextVisible(false);
  form->addRow(QStringLiteral("处理进度"), ProgressBar1);
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  auto* warning = new QLabel(QStringLiteral("*注意：本功能比较危险，请慎重操作！"), this);
  warning->setStyleSheet(QStringLiteral("color: red"));
  Button1 = new QPushButton(QStringLiteral("开始替换"), this);
  Button2 = new QPushButton(QStringLiteral("取消"), this);
  for (QPushButton* b : {Button1, Button2}) b->setFixedSize(100, 31);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(warning);
  buttons->addStretch();
  buttons->addWidget(Button1);
  buttons->addWidget(Button2);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(line);
  layout->addLayout(buttons);
  connect(Button1, &QPushButton::clicked, this, &TReplaceAllForm::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TReplaceAllForm::reject);

  const int n = list != nullptr ? list->Count() : 0;
  Edit1->setText(QString::number(n));
  if (n > 0) {
    Edit2->setText(Q(list->Items(0).ItemId()));
    // Takes the ends of the list as they stand, so they are the lowest and highest codes only if
    // the list is sorted by code.
    Edit3->setText(Q(list->Items(n - 1).ItemId()));
  }
  Edit4->setText(Q(current));
}

// Closing in the middle of a run would destroy the dialog that the callback still uses, so the
// request is only noted and the button greyed to show that it was taken.
void TReplaceAllForm::reject() {
  if (running_) {
    cancel_ = true;
    Button2->setEnabled(false);
    return;
  }
  QDialog::reject();
}

void TReplaceAllForm::Button1Click() {
  if (running_) return;
  const std::string from = S(Edit5->text());
  const std::string to = S(Edit6->text());
  // Trimming serves this check only: a text of nothing but blanks is refused, but " a " is
  // searched for with its blanks.
  if (Edit5->text().trimmed().isEmpty()) {
    InformationBox(QStringLiteral("请先输入要替换的原字符串！"), QStringLiteral("提示"));
    return;
  }
  if (!QuestionBox(QStringLiteral("警告：本功能将自动对全部条目的正文中的内容进行自动替换，"
                                  "比较危险，是否确认进行替换？"),
                   QStringLiteral("操作确认")))
    return;
  running_ = true;
  cancel_ = false;
  Button1->setEnabled(false);
  Edit5->setReadOnly(true);
  Edit6->setReadOnly(true);
  ProgressBar1->setValue(0);
  const ReplaceResult result = ReplaceInAllBodies(
      session_.MBA, from, to,
      [&](int done, int total, const TDocProp* next) {
        // With done 3 and total 10 the bar stands at 30%. When next is null, Edit4 keeps the last
        // item shown.
        ProgressBar1->setRange(0, total);
        ProgressBar1->setValue(done);
        if (next != nullptr) Edit4->setText(Q(next->ItemId() + "-" + next->ItemName()));
        QCoreApplication::processEvents();
        return !cancel_;
      },
      session_.Journal.get());
  running_ = false;
  // reject may have disabled it during the run, and after ListFailed the window stays open and
  // needs it.
  Button2->setEnabled(true);
  // Only ListFailed returns early, with the inputs unlocked for another try. The other outcomes,
  // cancelling and failures midway included, go on to set Saved, since some bodies may have
  // changed by then.
  switch (result.How) {
    case ReplaceResult::ListFailed:
      Button1->setEnabled(true);
      Edit5->setReadOnly(false);
      Edit6->setReadOnly(false);
      ErrorBox(QStringLiteral("从服务器读取条目列表失败！替换处理失败！Error=") + Q(result.Error),
               QStringLiteral("错误"));
      return;
    case ReplaceResult::ReadFailed:
      // Done counts the finished items, so the failing one is the next: with Done 4 the message
      // names item 5.
      ErrorBox(QStringLiteral("读取第%1个待处理条目失败，批量替换处理中断！").arg(result.Done + 1),
               QStringLiteral("错误"));
      break;
    case ReplaceResult::WriteFailed:
      ErrorBox(QStringLiteral("更新第%1个条目的正文失败，批量替换处理中断！").arg(result.Done + 1),
               QStringLiteral("错误"));
      break;
    case ReplaceResult::Canceled:
      InformationBox(QStringLiteral("替换处理已取消，已处理 %1 / %2 个条目。")
                         .arg(result.Done)
                         .arg(result.Total),
                     QStringLiteral("处理中断"));
      break;
    case ReplaceResult::Finished:
      InformationBox(QStringLiteral("全部条目的正文进行了替换处理！"), QStringLiteral("处理完成"));
      break;
  }
  Saved = true;
  accept();
}

void ReplaceInEveryBody(TSession& session, QWidget* window, const std::function<bool()>& mayLeave,
                        const std::function<const TDocProp*()>& selected,
                        const std::function<void(const std::string& code)>& reload) {
  if (mayLeave && !mayLeave()) return;
  const TDocProp* item = selected ? selected() : nullptr;
  // Code and caption are copied as strings before the dialog runs, so nothing depends on the item
  // pointer once events are processed and the list may be replaced.
  const std::string code = item != nullptr ? item->ItemId() : "";
  const std::string current = item != nullptr ? item->ItemId() + "-" + item->ItemName() : "";
  // The window shows the list the tree shows; the session's may be replaced meanwhile.
  const std::shared_ptr<TDocPropList> list = session.DocList;
  TReplaceAllForm form(session, list.get(), current, window);
  form.exec();
  if (form.Saved && reload) reload(code);
}

}  // namespace arkivo
