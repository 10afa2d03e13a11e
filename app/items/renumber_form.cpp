/*
 * Renumbers the whole catalogue from a modal window that first shows the item count and the first
 * and last codes. Starting makes a complete plan before anything is written, so an invalid
 * structure or unsuitable codes end the attempt with the catalogue as it was. The plan is then
 * carried out with a callback that moves the progress bar and keeps the window painted. Once a run
 * has ended, complete or not, Saved tells the caller to read the catalogue again.
 */
#include "app/items/renumber_form.h"

#include <QCoreApplication>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/core/items.h"
#include "app/core/session.h"
#include "app/ui/boxes.h"
#include "app/ui/qtext.h"
#include "catalogue/renumber.h"

namespace arkivo {

namespace {

// The first lines of a long list of codes, and how many more there are.
QString Listing(const std::vector<std::string>& lines) {
  // With 25 lines, the first 20 are listed and the closing line gives 25, the whole count rather
  // than the remaining 5.
  constexpr size_t kShown = 20;
  QString text;
  for (size_t i = 0; i < lines.size() && i < kShown; ++i) text += Q(lines[i]) + '\n';
  if (lines.size() > kShown) text += QStringLiteral("……（共 %1 项）").arg(lines.size());
  return text.trimmed();
}

}  // namespace

TAutoCodingForm::TAutoCodingForm(TSession& session, const TDocPropList& list,
                                 const std::string& current, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      session_(session),
      list_(list) {
  setWindowTitle(QStringLiteral("目录结构自动重编"));
  setFixedSize(556, 246);
  setModal(true);
  auto* form = new QFormLayout;
  QLineEdit** boxes[] = {&Edit1, &Edit2, &Edit3, &Edit4};
  const char* labels[] = {"条目总数", "最小编号", "最大编号", "当前条目"};
  for (int i = 0; i < 4; ++i) {
    *boxes[i] = new QLineEdit(this);
    (*boxes[i])->setObjectName(QStringLiteral("Edit%1").arg(i + 1));
    (*boxes[i])->setReadOnly(true);
    (*boxes[i])->setStyleSheet(QStringLiteral("color: maroon"));
    form->addRow(QString::fromUtf8(labels[i]), *boxes[i]);
  }
  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
  ProgressBar1->setTextVisible(false);
  form->addRow(QStringLiteral("处理进度"), ProgressBar1);
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  Button1 = new QPushButton(QStringLiteral("开始重编"), this);
  Button2 = new QPushButton(QStringLiteral("取消"), this);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(Button1);
  buttons->addWidget(Button2);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(line);
  layout->addLayout(buttons);
  connect(Button1, &QPushButton::clicked, this, &TAutoCodingForm::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &QDialog::reject);

  Edit1->setText(QString::number(list.Count()));
  // An empty catalogue has no first or last item to read, so both boxes stay empty.
  if (list.Count() > 0) {
    Edit2->setText(Q(list.Items(0).ItemId()));
    Edit3->setText(Q(list.Items(list.Count() - 1).ItemId()));
  }
  Edit4->setText(Q(current));
}

void TAutoCodingForm::reject() {
  // A run stopped half way leaves the catalogue partly renumbered and the window unable to say
  // so: it is not hidden until the run has ended.
  if (running_) return;
  QDialog::reject();
}

void TAutoCodingForm::Button1Click() {
  RenumberPlan plan;
  try {
    plan = PlanRenumbering(list_, session_.Net.CodeMask);
  } catch (const std::exception& e) {
    ErrorBox(QStringLiteral("目录结构无效，无法重新编码！Error=") + Q(e.what()),
             QStringLiteral("错误"));
    return;
  }
  // Recoding such items one after another could give one code to two of them: nothing is
  // written.
  if (!plan.Problems.empty()) {
    ErrorBox(QStringLiteral("以下条目的编号不符合重新编码的条件，没有修改任何条目：\n") +
                 Listing(plan.Problems),
             QStringLiteral("错误"));
    return;
  }
  // The progress callback handles pending events, so a second click could otherwise start another
  // run inside this one.
  Button1->setEnabled(false);
  Button2->setEnabled(false);
  const int n = list_.Count();
  ProgressBar1->setRange(0, n);
  ProgressBar1->setValue(0);
  ItemChangeError error;
  // Set before the first callback, because Escape can arrive while events are handled; reject
  // looks at this flag.
  running_ = true;
  const int done = RunRenumbering(
      session_, list_, plan,
      [&](int index) {
        // The callback accepts an index equal to n: there is no item to name then, but the bar
        // still has to reach its end.
        if (index < n) {
          const TDocProp& item = list_.Items(index);
          Edit4->setText(Q(item.ItemId() + "-" + item.ItemName()));
        }
        ProgressBar1->setValue(index);
        // The run occupies the UI thread, so without this the bar and the current item would not
        // be repainted until it was over.
        QCoreApplication::processEvents();
      },
      error);
  running_ = false;
  // A count below n means the run stopped early. With 40 of 100 items done, the second message
  // reports 40 / 100 and that a new run can go on.
  if (done < n) {
    ErrorBox(QStringLiteral("更新数据库时发生错误，自动编码中断！Error=") + Q(error.Text),
             QStringLiteral("错误"));
    InformationBox(QStringLiteral("已处理 %1 / %2 个条目，再次运行可以继续。").arg(done).arg(n),
                   QStringLiteral("处理中断"));
  } else {
    InformationBox(QStringLiteral("自动编码处理完成！"), QStringLiteral("处理完成"));
    if (!plan.Unreached.empty())
      InformationBox(QStringLiteral("以下条目的上级条目不存在，没有重新编码，保持原编号：\n") +
                         Listing(plan.Unreached),
                     QStringLiteral("提示"));
  }
  // Reached after an interrupted run too, because the codes changed before the error already
  // differ from the caller's list.
  Saved = true;
  accept();
}

}  // namespace arkivo
