/*
 * Lists the drafts handed in by the caller and lets the user restore, export or discard them one
 * at a time. Fill builds the rows from drafts_ in order, so a row number is also an index into
 * drafts_, and the handlers of the three action buttons get it through Selected. Restoring and
 * exporting go through the caller's callbacks. A successful restore drops the draft and closes the
 * dialog, while discarding drops it and refills the list for the next choice.
 */
#include "app/body/recover_form.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/body/history_form.h"
#include "app/ui/boxes.h"
#include "app/ui/qtext.h"

namespace arkivo {

TRecoverForm::TRecoverForm(TJournal& journal, std::vector<JournalDraft> drafts,
                           std::function<bool(const JournalDraft&)> restore,
                           std::function<bool(const std::string&)> exportText, QWidget* parent)
    : QDialog(parent),
      journal_(journal),
      drafts_(std::move(drafts)),
      restore_(std::move(restore)),
      export_(std::move(exportText)) {
  setWindowTitle(QStringLiteral("恢复未保存的正文"));
  setModal(true);
  resize(640, 360);
  auto* note = new QLabel(
      QStringLiteral("程序上次没有正常退出，以下条目的正文修改还没有保存到服务器："), this);
  note->setWordWrap(true);
  ListView1 = new QTreeWidget(this);
  ListView1->setObjectName(QStringLiteral("ListView1"));
  ListView1->setAccessibleName(QStringLiteral("未保存的正文"));
  ListView1->setRootIsDecorated(false);
  ListView1->setHeaderLabels(
      {QStringLiteral("条目"), QStringLiteral("时间"), QStringLiteral("大小")});
  ListView1->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  Button1 = new QPushButton(QStringLiteral("恢复"), this);
  Button2 = new QPushButton(QStringLiteral("导出到文件"), this);
  Button3 = new QPushButton(QStringLiteral("放弃"), this);
  Button4 = new QPushButton(QStringLiteral("关闭"), this);
  auto* buttons = new QHBoxLayout;
  int n = 1;
  for (QPushButton* b : {Button1, Button2, Button3}) {
    b->setObjectName(QStringLiteral("Button%1").arg(n++));
    buttons->addWidget(b);
  }
  Button4->setObjectName(QStringLiteral("Button4"));
  buttons->addStretch();
  buttons->addWidget(Button4);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(note);
  layout->addWidget(ListView1, 1);
  layout->addLayout(buttons);
  connect(Button1, &QPushButton::clicked, this, &TRecoverForm::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TRecoverForm::Button2Click);
  connect(Button3, &QPushButton::clicked, this, &TRecoverForm::Button3Click);
  connect(Button4, &QPushButton::clicked, this, &QDialog::reject);
  Fill();
}

void TRecoverForm::Fill() {
  ListView1->clear();
  for (const JournalDraft& d : drafts_) {
    auto* row = new QTreeWidgetItem({Q(d.Code + "-" + d.Name), JournalTimeText(d.Time),
                                     QStringLiteral("%1 字节").arg(d.Text.size())});
    row->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    ListView1->addTopLevelItem(row);
  }
  // Selects a row again after each refill, so several drafts can be discarded one after another;
  // with none left, the three action buttons go grey and only closing remains.
  if (!drafts_.empty()) ListView1->setCurrentItem(ListView1->topLevelItem(0));
  for (QPushButton* b : {Button1, Button2, Button3}) b->setEnabled(!drafts_.empty());
}

// With no current item the index is -1: the user is told to select one, and the callers stop on
// the -1 returned. Any other result is a valid index into drafts_.
int TRecoverForm::Selected() const {
  const int row = ListView1->indexOfTopLevelItem(ListView1->currentItem());
  if (row < 0 || row >= static_cast<int>(drafts_.size())) {
    InformationBox(QStringLiteral("请先选中一个条目！"), QStringLiteral("提示"));
    return -1;
  }
  return row;
}

void TRecoverForm::Button1Click() {
  const int row = Selected();
  if (row < 0 || !restore_) return;
  const JournalDraft draft = drafts_[static_cast<size_t>(row)];
  // On false nothing has changed yet: the draft stays in the journal and in the list, and the
  // dialog stays open.
  if (!restore_(draft)) return;
  // The editor holds it now, and keeps its own draft of it from here on.
  journal_.DropDraftOf(draft.Owner, draft.Code);
  // No Fill is needed, as the dialog closes next; Drafts() then returns the entries that are left.
  drafts_.erase(drafts_.begin() + row);
  accept();
}

void TRecoverForm::Button2Click() {
  const int row = Selected();
  if (row >= 0 && export_) export_(drafts_[static_cast<size_t>(row)].Text);
}

void TRecoverForm::Button3Click() {
  const int row = Selected();
  if (row < 0) return;
  const JournalDraft& draft = drafts_[static_cast<size_t>(row)];
  if (!QuestionBox(
          QStringLiteral("放弃条目“%1”未保存的正文？放弃后仍可在该条目的“历史版本”中找到。")
              .arg(Q(draft.Code + "-" + draft.Name)),
          QStringLiteral("放弃确认")))
    return;
  // The text goes to the versions before the draft is dropped, in keeping with the question's
  // promise. The erase must come last, because draft refers to the very element it removes.
  journal_.AddVersion(draft.Code, draft.Name, VersionKind::Draft, draft.Text);
  journal_.DropDraftOf(draft.Owner, draft.Code);
  drafts_.erase(drafts_.begin() + row);
  Fill();
}

}  // namespace arkivo
