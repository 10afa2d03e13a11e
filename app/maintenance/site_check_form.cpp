/*
 * A snapshot of the site is read from the server, checked for inconsistencies and shown as a tree
 * grouped by kind. Check() fills site_ and findings_ together, and the rows refer to findings by
 * index, so the three must always change as one. Activating a row leads to the item through the
 * callbacks; the fix button hands the snapshot and findings to the counter repair and then checks
 * again. running_ keeps these actions from overlapping.
 */
#include "app/maintenance/site_check_form.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/ui/boxes.h"
#include "app/maintenance/site_reading.h"
#include "app/ui/qtext.h"

namespace arkivo {

namespace {

constexpr int kFindingRole = Qt::UserRole;  // a finding's index in the list; -1 on a kind's row

}  // namespace

// Starts no check by itself: the list stays empty, and the fix button disabled, until Check() is
// called.
TSiteCheckForm::TSiteCheckForm(TSession& session, Callbacks callbacks, QWidget* parent)
    : QDialog(parent), session_(session), callbacks_(std::move(callbacks)) {
  setWindowTitle(QStringLiteral("站点检查"));
  resize(820, 500);
  FindingList = new QTreeWidget(this);
  FindingList->setObjectName(QStringLiteral("FindingList"));
  FindingList->setAccessibleName(QStringLiteral("检查结果"));
  FindingList->setHeaderLabels({QStringLiteral("编码"), QStringLiteral("名称"),
                                QStringLiteral("行"), QStringLiteral("说明")});
  FindingList->setColumnWidth(0, 200);
  FindingList->setColumnWidth(1, 160);
  FindingList->setColumnWidth(2, 50);
  FindingList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FindingList->setSelectionBehavior(QAbstractItemView::SelectRows);
  FindingList->setUniformRowHeights(true);
  SummaryLabel = new QLabel(this);
  SummaryLabel->setObjectName(QStringLiteral("SummaryLabel"));
  CheckButton = new QPushButton(QStringLiteral("重新检查"), this);
  CheckButton->setObjectName(QStringLiteral("CheckButton"));
  FixButton = new QPushButton(QStringLiteral("修复计数"), this);
  FixButton->setObjectName(QStringLiteral("FixButton"));
  FixButton->setEnabled(false);
  CloseButton = new QPushButton(QStringLiteral("关闭"), this);
  CloseButton->setObjectName(QStringLiteral("CloseButton"));
  // Enter in the list is for its rows: no button takes it as well.
  for (QPushButton* b : findChildren<QPushButton*>()) b->setAutoDefault(false);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(CheckButton);
  buttons->addWidget(FixButton);
  buttons->addStretch();
  buttons->addWidget(CloseButton);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(FindingList, 1);
  layout->addWidget(SummaryLabel);
  layout->addLayout(buttons);
  connect(CheckButton, &QPushButton::clicked, this, [this] { Check(); });
  connect(FixButton, &QPushButton::clicked, this, &TSiteCheckForm::FixButtonClick);
  connect(CloseButton, &QPushButton::clicked, this, &QDialog::reject);
  // Activation is a double click, or Enter from the keyboard.
  connect(FindingList, &QTreeWidget::itemActivated, this,
          [this](QTreeWidgetItem* row) { ShowFinding(row); });
}

// Returns true when the site was read and checked, even if problems were found; false means a
// failed or stopped read, or a check or repair already under way.
bool TSiteCheckForm::Check() {
  if (running_) return false;
  running_ = true;
  CheckButton->setEnabled(false);
  FixButton->setEnabled(false);
  SummaryLabel->setText(QStringLiteral("正在检查……"));
  // Read into a local, so site_ still matches the rows on show until the read has ended.
  SiteSnapshot site;
  std::string error;
  bool ok = false;
  // Modal: nothing else may talk to the server while the site is read.
  ok = ReadSiteWithProgress(this, session_, QStringLiteral("站点检查"),
                            QStringLiteral("CheckProgress"), false, site, error);
  // Cleared before ShowFindings, which leaves the fix button disabled while running_ is set.
  running_ = false;
  CheckButton->setEnabled(true);
  if (!ok) {
    site_ = {};
    // Has to come before the label is set: with an empty list ShowFindings writes that no problem
    // was found, and the text below replaces it.
    ShowFindings({});
    const bool stopped = error == kSiteReadStopped;
    SummaryLabel->setText(stopped ? QStringLiteral("检查已停止。")
                                  : QStringLiteral("检查没有完成：") + Q(error));
    if (!stopped)
      ErrorBox(QStringLiteral("站点检查失败！Error=") + Q(error), QStringLiteral("错误"));
    return false;
  }
  // Stored before the check, so that a later repair works from the same snapshot the findings came
  // from.
  site_ = std::move(site);
  ShowFindings(CheckSite(site_));
  return true;
}

void TSiteCheckForm::ShowFindings(std::vector<SiteFinding> findings) {
  findings_ = std::move(findings);
  FindingList->clear();
  QTreeWidgetItem* group = nullptr;
  SiteFinding::Kind kind{};
  int inGroup = 0;
  // A group's count is known only once its last row is in, so its caption is written when the next
  // kind begins and once more after the loop. Kinds A, A, B give "A（2）" and "B（1）".
  const auto caption = [&] {
    if (group != nullptr)
      group->setText(
          0,
          QStringLiteral("%1（%2）").arg(QString::fromUtf8(FindingKindCaption(kind))).arg(inGroup));
  };
  bool counters = false;
  // The findings come grouped by kind.
  for (size_t i = 0; i < findings_.size(); ++i) {
    const SiteFinding& f = findings_[i];
    // The null test is needed for the first finding, whose kind may equal the initial value of
    // kind; without it there would be no group to hang the row on.
    if (group == nullptr || f.What != kind) {
      caption();
      group = new QTreeWidgetItem(FindingList);
      group->setData(0, kFindingRole, -1);
      // Spanning and expanding take effect only on an item already in the tree, which is why it is
      // created with FindingList as its parent.
      group->setFirstColumnSpanned(true);
      group->setExpanded(true);
      kind = f.What;
      inGroup = 0;
    }
    ++inGroup;
    auto* row = new QTreeWidgetItem(
        group, {Q(f.Code), Q(f.Name), f.Line > 0 ? QString::number(f.Line) : QString(), Q(f.Text)});
    row->setData(0, kFindingRole, static_cast<int>(i));
    row->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    // One finding of this kind is enough to enable the repair, the only kind the button looks for.
    counters = counters || f.What == SiteFinding::Kind::ChildrenCount;
  }
  caption();
  FixButton->setEnabled(counters && !running_);
  SummaryLabel->setText(findings_.empty()
                            ? QStringLiteral("检查完毕，没有发现问题。")
                            : QStringLiteral("检查完毕，共发现 %1 个问题。").arg(findings_.size()));
}

void TSiteCheckForm::ShowFinding(QTreeWidgetItem* row) {
  if (row == nullptr || running_) return;
  const int index = row->data(0, kFindingRole).toInt();
  // Rows that head a kind carry -1 and end here; the upper bound keeps an index from reading past
  // findings_.
  if (index < 0 || index >= static_cast<int>(findings_.size())) return;
  // A copy: selecting the item waits for the server, and a new check may come meanwhile.
  const SiteFinding f = findings_[static_cast<size_t>(index)];
  // A file without a row has no item, and a row without an item names one that is not there.
  if (f.Code.empty() || f.What == SiteFinding::Kind::RowWithoutItem) return;
  // The item must be selected before the jump, since the line number belongs to its text. An unset
  // callback or a refused selection ends the matter.
  if (!callbacks_.SelectItem || !callbacks_.SelectItem(f.Code)) return;
  if (f.Line > 0 && callbacks_.GoToLine) callbacks_.GoToLine(f.Line);
}

void TSiteCheckForm::FixButtonClick() {
  if (running_) return;
  running_ = true;
  CheckButton->setEnabled(false);
  FixButton->setEnabled(false);
  std::string error;
  const bool ok = FixChildCounters(session_, site_, findings_, error);
  // Check() returns at once while running_ is set, so it is cleared before the new check below.
  running_ = false;
  CheckButton->setEnabled(true);
  if (!ok) {
    // The findings are unchanged after a failure, so the repair can be tried again. On success the
    // button stays disabled until ShowFindings decides.
    FixButton->setEnabled(true);
    ErrorBox(QStringLiteral("修复计数失败！Error=") + Q(error), QStringLiteral("错误"));
    return;
  }
  if (callbacks_.CountersChanged) callbacks_.CountersChanged();
  Check();
}

}  // namespace arkivo
