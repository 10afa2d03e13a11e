/*
 * Lets the user compare earlier versions of one item's body with the editor's text and pick one to
 * take back. The constructor reads the version list once and adds one row per version in the same
 * order, so a row number doubles as an index into versions_. Selecting a row runs Show, which
 * loads that version into shown_ and the diff; Button1Click then copies its text to Text and sets
 * Restored. The editor isn't touched here: whoever opened the dialog acts on those two fields.
 */
#include "app/body/history_form.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/ui/diff_view.h"
#include "app/ui/qtext.h"

namespace arkivo {

QString JournalTimeText(int64_t ms) {
  return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

THistoryForm::THistoryForm(TJournal& journal, const std::string& subject, const std::string& label,
                           std::string current, QWidget* parent)
    : QDialog(parent), journal_(journal), current_(std::move(current)) {
  setWindowTitle(QStringLiteral("历史版本"));
  setModal(true);
  resize(1040, 660);
  versions_ = journal_.Versions(subject);

  auto* caption = new QLabel(QStringLiteral("条目：") + Q(label), this);
  ListView1 = new QTreeWidget(this);
  ListView1->setObjectName(QStringLiteral("ListView1"));
  ListView1->setAccessibleName(QStringLiteral("历史版本列表"));
  ListView1->setRootIsDecorated(false);
  ListView1->setHeaderLabels(
      {QStringLiteral("时间"), QStringLiteral("类型"), QStringLiteral("大小")});
  ListView1->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  for (const JournalVersion& v : versions_) {
    auto* row =
        new QTreeWidgetItem({JournalTimeText(v.Time), QString::fromUtf8(VersionKindText(v.Kind)),
                             QStringLiteral("%1 字节").arg(v.Size)});
    row->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    ListView1->addTopLevelItem(row);
  }
  Diff = new TDiffView(this);
  auto* split = new QSplitter(Qt::Horizontal, this);
  split->addWidget(ListView1);
  split->addWidget(Diff);
  split->setStretchFactor(1, 1);
  split->setSizes({300, 740});

  Button1 = new QPushButton(QStringLiteral("恢复此版本"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button2 = new QPushButton(QStringLiteral("关闭"), this);
  Button2->setObjectName(QStringLiteral("Button2"));
  Button1->setEnabled(false);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(Button1);
  buttons->addStretch();
  buttons->addWidget(Button2);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(caption);
  if (versions_.empty())
    layout->addWidget(new QLabel(QStringLiteral("本机的编辑日志中没有这个条目的历史版本。"), this));
  layout->addWidget(split, 1);
  layout->addLayout(buttons);
  connect(Button1, &QPushButton::clicked, this, &THistoryForm::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
  connect(ListView1, &QTreeWidget::currentItemChanged, this,
          [this] { Show(ListView1->indexOfTopLevelItem(ListView1->currentItem())); });
  // Must follow the connect above, since this selection is what triggers Show for row 0; made
  // earlier, it would leave the diff empty and the restore button disabled.
  if (!versions_.empty()) ListView1->setCurrentItem(ListView1->topLevelItem(0));
}

void THistoryForm::Show(int row) {
  // Cleared before the checks, so that row -1 (nothing selected) or a failed read leaves no former
  // version that could still be restored.
  shown_ = {};
  Button1->setEnabled(false);
  if (row < 0 || row >= static_cast<int>(versions_.size())) return;
  if (!journal_.ReadVersion(versions_[static_cast<size_t>(row)].Id, shown_)) return;
  Diff->SetTexts(QStringLiteral("历史版本（%1）").arg(JournalTimeText(shown_.Time)), shown_.Text,
                 QStringLiteral("编辑器中的正文"), current_);
  Button1->setEnabled(true);
}

void THistoryForm::Button1Click() {
  // Id 0 stands for no version loaded; the method is public, so it can be called without the
  // button's enabled state guarding it.
  if (shown_.Id == 0) return;
  Text = shown_.Text;
  Restored = true;
  accept();
}

}  // namespace arkivo
