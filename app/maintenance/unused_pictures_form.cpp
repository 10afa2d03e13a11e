/*
 * Finds the pictures no body uses, lets the user tick some and deletes those. Reload reads the
 * site into site_, derives unused_ from it and makes one row per entry, which Ticked and
 * ShowPreview trace back by the stored index; a deletion ends with another Reload. Events are
 * handled while the server is waited for, so busy_ (reading or deleting) and previewing_ (a
 * preview being read) keep these jobs from starting inside one another. The entries of unused_
 * point into site_, so the two must be replaced together.
 */
#include "app/maintenance/unused_pictures_form.h"

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/core/session.h"
#include "app/ui/boxes.h"
#include "app/maintenance/site_reading.h"
#include "app/ui/progress.h"
#include "app/ui/qtext.h"
#include "platform/memstream.h"

namespace arkivo {

namespace {

constexpr int kPictureRole = Qt::UserRole;  // the row's index in the offered list
constexpr size_t kFailuresShown = 20;

// Row is tested first: null means only a file was found. With a row, HasFile decides between the
// other two cases.
QString WhatThereIs(const UnusedPicture& u) {
  if (u.Row == nullptr) return QStringLiteral("仅文件（无记录）");
  if (!u.HasFile) return QStringLiteral("仅记录（无文件）");
  return QStringLiteral("文件和记录");
}

}  // namespace

TUnusedPicturesForm::TUnusedPicturesForm(TSession& session, QWidget* parent)
    : QDialog(parent), session_(session) {
  setWindowTitle(QStringLiteral("清理未用图片"));
  setModal(true);
  resize(900, 500);
  PictureList = new QTreeWidget(this);
  PictureList->setObjectName(QStringLiteral("PictureList"));
  PictureList->setAccessibleName(QStringLiteral("未用图片"));
  PictureList->setRootIsDecorated(false);
  PictureList->setUniformRowHeights(true);
  PictureList->setHeaderLabels({QStringLiteral("文件名"), QStringLiteral("大小（字节）"),
                                QStringLiteral("类别"), QStringLiteral("所属条目")});
  PictureList->setColumnWidth(0, 250);
  PictureList->setColumnWidth(1, 100);
  PictureList->setColumnWidth(2, 130);
  PictureList->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
  PictureList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Preview = new QLabel(this);
  Preview->setObjectName(QStringLiteral("Preview"));
  Preview->setAccessibleName(QStringLiteral("图片预览"));
  Preview->setFixedSize(260, 260);
  Preview->setAlignment(Qt::AlignCenter);
  Preview->setFrameShape(QFrame::StyledPanel);
  SummaryLabel = new QLabel(this);
  SummaryLabel->setObjectName(QStringLiteral("SummaryLabel"));
  SelectAllButton = new QPushButton(QStringLiteral("全选"), this);
  SelectAllButton->setObjectName(QStringLiteral("SelectAllButton"));
  SelectNoneButton = new QPushButton(QStringLiteral("全不选"), this);
  SelectNoneButton->setObjectName(QStringLiteral("SelectNoneButton"));
  Button1 = new QPushButton(QStringLiteral("删除所选"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setEnabled(false);  // nothing is ticked at first
  Button2 = new QPushButton(QStringLiteral("关闭"), this);
  Button2->setObjectName(QStringLiteral("Button2"));
  // Enter in the list is for its rows: no button takes it as well.
  for (QPushButton* b : findChildren<QPushButton*>()) b->setAutoDefault(false);
  auto* body = new QHBoxLayout;
  body->addWidget(PictureList, 1);
  body->addWidget(Preview, 0, Qt::AlignTop);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(SelectAllButton);
  buttons->addWidget(SelectNoneButton);
  buttons->addStretch();
  buttons->addWidget(Button1);
  buttons->addWidget(Button2);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(body, 1);
  layout->addWidget(SummaryLabel);
  layout->addLayout(buttons);
  connect(PictureList, &QTreeWidget::currentItemChanged, this, [this] { ShowPreview(); });
  // itemChanged comes for every change to a row's data, not just its tick, which is why code that
  // changes many rows blocks the list's signals and calls Ticks once itself.
  connect(PictureList, &QTreeWidget::itemChanged, this, [this] { Ticks(); });
  connect(SelectAllButton, &QPushButton::clicked, this, [this] { TickAll(true); });
  connect(SelectNoneButton, &QPushButton::clicked, this, [this] { TickAll(false); });
  connect(Button1, &QPushButton::clicked, this, &TUnusedPicturesForm::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
}

int TUnusedPicturesForm::Run() {
  show();  // modal already: the reading's progress stands on it
  // The result is not needed: after a failed or stopped reading the window stays open with an
  // empty list and says so in SummaryLabel.
  Reload();
  return exec();
}

bool TUnusedPicturesForm::Reload() {
  // Clearing unused_ in the middle of a deletion or a preview would upset the job that is waiting,
  // so the call is refused.
  if (busy_ || !previewing_.empty()) return false;
  busy_ = true;
  {
    // Keeps the emptying from calling ShowPreview and Ticks while unused_ still holds the old
    // entries.
    const QSignalBlocker quiet(PictureList);
    PictureList->clear();
  }
  unused_.clear();
  wanted_.clear();
  Preview->clear();
  // With no rows and busy_ set, this disables all three buttons for the time of the reading.
  Ticks();
  SummaryLabel->setText(QStringLiteral("正在查找未被引用的图片……"));
  SiteSnapshot site;
  std::string error;
  bool ok = false;
  // With the bodies: a file name mentioned anywhere in one keeps the file.
  ok = ReadSiteWithProgress(this, session_, QStringLiteral("清理未用图片"),
                            QStringLiteral("ReadProgress"), true, site, error);
  busy_ = false;
  if (!ok) {
    // unused_ is already empty, so nothing points into the old snapshot when it is dropped.
    site_ = {};
    const bool stopped = error == kSiteReadStopped;
    SummaryLabel->setText(stopped ? QStringLiteral("已停止。")
                                  : QStringLiteral("读取失败：") + Q(error));
    // A stop was the user's own wish and needs no error box.
    if (!stopped)
      ErrorBox(QStringLiteral("读取站点失败！Error=") + Q(error), QStringLiteral("错误"));
    return false;
  }
  // The move comes before UnusedPictures so that the Row pointers lead into the member, which
  // stays, and not into the local snapshot.
  site_ = std::move(site);
  unused_ = UnusedPictures(site_);
  {
    const QSignalBlocker quiet(PictureList);
    for (size_t i = 0; i < unused_.size(); ++i) {
      const UnusedPicture& u = unused_[i];
      // An entry has a file, a row or both, so Row can be followed when there is no file.
      const int64_t size = u.HasFile ? u.Size : u.Row->Size;
      auto* row =
          new QTreeWidgetItem(PictureList, {Q(u.File), QString::number(size), WhatThereIs(u),
                                            u.Row != nullptr ? Q(u.Row->ItemId) : QString()});
      // Ties the row to its entry whatever its position in the list.
      row->setData(0, kPictureRole, static_cast<int>(i));
      row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
      row->setCheckState(0, Qt::Unchecked);
      row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    }
  }
  SummaryLabel->setText(
      unused_.empty()
          ? QStringLiteral("没有未被引用的图片。")
          : QStringLiteral("共有 %1 个图片没有被任何正文引用，勾选要删除的图片后点击“删除所选”。")
                .arg(unused_.size()));
  Ticks();
  return true;
}

// The copies still hold Row pointers into site_, so they must be used before the next Reload.
std::vector<UnusedPicture> TUnusedPicturesForm::Ticked() const {
  std::vector<UnusedPicture> out;
  for (int i = 0; i < PictureList->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* row = PictureList->topLevelItem(i);
    if (row->checkState(0) == Qt::Checked)
      out.push_back(unused_[static_cast<size_t>(row->data(0, kPictureRole).toInt())]);
  }
  return out;
}

void TUnusedPicturesForm::TickAll(bool ticked) {
  {
    // Without the blocker, ticking 300 rows would run Ticks 300 times, each time over the list
    // again.
    const QSignalBlocker quiet(PictureList);
    for (int i = 0; i < PictureList->topLevelItemCount(); ++i)
      PictureList->topLevelItem(i)->setCheckState(0, ticked ? Qt::Checked : Qt::Unchecked);
  }
  Ticks();
}

// Looks only for the first tick, as one is enough for deleting or unticking; "全选" just needs rows.
void TUnusedPicturesForm::Ticks() {
  bool any = false;
  for (int i = 0; i < PictureList->topLevelItemCount() && !any; ++i)
    any = PictureList->topLevelItem(i)->checkState(0) == Qt::Checked;
  Button1->setEnabled(any && !busy_);
  SelectAllButton->setEnabled(PictureList->topLevelItemCount() > 0);
  SelectNoneButton->setEnabled(any);
}

void TUnusedPicturesForm::Button1Click() {
  if (busy_ || !previewing_.empty()) return;  // one request at a time
  // Fixed before the question, so the number confirmed is the number worked through.
  const std::vector<UnusedPicture> chosen = Ticked();
  if (chosen.empty()) return;
  if (!QuestionBox(
          QStringLiteral("是否确认删除所选的 %1 个图片？删除后不能恢复。").arg(chosen.size()),
          QStringLiteral("删除确认")))
    return;
  busy_ = true;
  Button1->setEnabled(false);
  std::vector<std::string> failures;
  int deleted = 0;
  size_t tried = 0;
  {
    // One at a time: progress shown, and a stop taken between two pictures.
    TProgressDialog progress(this, QStringLiteral("清理未用图片"));
    progress.setObjectName(QStringLiteral("DeleteProgress"));
    progress.SetRange(static_cast<int>(chosen.size()));
    progress.show();
    for (const UnusedPicture& picture : chosen) {
      // Asked before each picture, so one that has been started is finished and counted in tried.
      if (progress.Step()) break;
      progress.SetText(QStringLiteral("正在删除 %1……").arg(Q(picture.File)));
      // The list of one gives back what was deleted for this picture, while failures gathers the
      // reasons over the whole run.
      deleted += DeleteUnusedPictures(session_, {picture}, failures);
      progress.SetPosition(static_cast<int>(++tried));
    }
  }
  // Must be off before the Reload at the end, which would otherwise refuse. The progress window is
  // gone by now, closed with its block.
  busy_ = false;
  deleted_ += deleted;
  QString text = QStringLiteral("已删除 %1 个图片。").arg(deleted);
  // tried also counts pictures that failed: with 5 chosen and a stop before the third, it is 2 and
  // the message speaks of 3 not handled.
  if (tried < chosen.size())
    text += QStringLiteral("\n已停止，另有 %1 个所选图片没有处理。").arg(chosen.size() - tried);
  if (!failures.empty()) {
    text += QStringLiteral("\n以下图片没有删除：");
    // Keeps the box to a readable size: 23 failures give 20 lines and a last one with the total of
    // 23.
    for (size_t i = 0; i < failures.size() && i < kFailuresShown; ++i)
      text += QStringLiteral("\n") + Q(failures[i]);
    if (failures.size() > kFailuresShown)
      text += QStringLiteral("\n……等共 %1 个").arg(failures.size());
    ErrorBox(text, QStringLiteral("删除未完成"));
  } else {
    InformationBox(text, QStringLiteral("提示"));
  }
  // What was read before is out of date now: the list is made anew.
  Reload();
}

void TUnusedPicturesForm::ShowPreview() {
  const QTreeWidgetItem* row = PictureList->currentItem();
  // No current row gives -1, which the range check below turns into "no picture".
  const int index = row != nullptr ? row->data(0, kPictureRole).toInt() : -1;
  const UnusedPicture* u = index >= 0 && index < static_cast<int>(unused_.size())
                               ? &unused_[static_cast<size_t>(index)]
                               : nullptr;
  wanted_ = u != nullptr && u->HasFile ? u->File : std::string();
  // A read under way for an earlier row takes the wanted file up when it is done.
  if (!previewing_.empty()) return;
  Preview->clear();
  if (busy_) return;
  QPixmap picture;
  // Each read waits for the server and lets the selection move on: the latest one counts.
  for (int round = 0; round < 100 && !wanted_.empty() && wanted_ != previewing_; ++round) {
    previewing_ = wanted_;
    // Emptied each round, so that a failed read cannot leave the previous file's picture to be
    // shown.
    picture = QPixmap();
    MemoryStream stream;
    if (session_.Files.ReadFile(session_.ImageFolder + previewing_, stream))
      picture.loadFromData(QByteArray::fromRawData(reinterpret_cast<const char*>(stream.Memory()),
                                                   static_cast<qsizetype>(stream.Size())));
  }
  // The loop also ends when the selection moved to a row without a file or the rounds ran out;
  // what was read last is then not shown.
  const bool current = !wanted_.empty() && wanted_ == previewing_;
  // Cleared before any return, or later previews, deletions and reloads would be turned away.
  previewing_.clear();
  if (!current || picture.isNull()) return;
  const QSize room = Preview->contentsRect().size();
  // Only shrinks, keeping the proportions: in a room of 250 by 250, 1000 by 500 becomes 250 by
  // 125, and a small icon keeps its size.
  if (picture.width() > room.width() || picture.height() > room.height())
    picture = picture.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  Preview->setPixmap(picture);
}

}  // namespace arkivo
