/*
 * Shows the items that use one picture in a modal list and hands the code of the chosen one to a
 * callback. The constructor fills one row for each entry of users_, and the row number is the only
 * link back to the code. Double click, activation and the select button all end in SelectCurrent,
 * which closes the window and runs the callback at most once.
 */
#include "app/images/picture_users_form.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/ui/dialog_parts.h"
#include "app/ui/qtext.h"

namespace arkivo {

TPictureUsersForm::TPictureUsersForm(const std::string& file, std::vector<PictureUser> users,
                                     std::function<void(const std::string&)> select,
                                     QWidget* parent)
    : QDialog(parent), users_(std::move(users)), select_(std::move(select)) {
  setWindowTitle(QStringLiteral("引用位置"));
  setModal(true);
  resize(560, 360);
  UsersListView = new QTreeWidget(this);
  UsersListView->setObjectName(QStringLiteral("UsersListView"));
  UsersListView->setAccessibleName(QStringLiteral("引用此图片的条目"));
  UsersListView->setRootIsDecorated(false);
  UsersListView->setSelectionBehavior(QAbstractItemView::SelectRows);
  UsersListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  UsersListView->setHeaderLabels(
      {QStringLiteral("条目编码"), QStringLiteral("条目名称"), QStringLiteral("所在行")});
  UsersListView->setColumnWidth(0, 120);
  UsersListView->setColumnWidth(1, 280);
  for (const PictureUser& user : users_) {
    QStringList lines;
    for (int line : user.Lines) lines.append(QString::number(line));
    UsersListView->addTopLevelItem(new QTreeWidgetItem(
        QStringList{Q(user.Code), Q(user.Name), lines.join(QStringLiteral("、"))}));
  }
  // A current row from the start lets the select button work before any click. With no users this
  // passes null and no row is current.
  UsersListView->setCurrentItem(UsersListView->topLevelItem(0));
  auto* label =
      LabelFor(QStringLiteral("以下条目的正文引用了图片 %1，双击条目可选中它：").arg(Q(file)),
               UsersListView, this);
  label->setWordWrap(true);
  SelectButton = new QPushButton(QStringLiteral("选中"), this);
  SelectButton->setObjectName(QStringLiteral("SelectButton"));
  CloseButton = new QPushButton(QStringLiteral("关闭"), this);
  CloseButton->setObjectName(QStringLiteral("CloseButton"));
  auto* body = new QVBoxLayout;
  body->addWidget(label);
  body->addWidget(UsersListView, 1);
  DialogLayout(this, body, SelectButton, CloseButton);
  connect(UsersListView, &QTreeWidget::itemDoubleClicked, this, &TPictureUsersForm::SelectCurrent);
  connect(UsersListView, &QTreeWidget::itemActivated, this, &TPictureUsersForm::SelectCurrent);
  connect(SelectButton, &QPushButton::clicked, this, &TPictureUsersForm::SelectCurrent);
  connect(CloseButton, &QPushButton::clicked, this, &QDialog::reject);
}

void TPictureUsersForm::SelectCurrent() {
  // A double click is also an activation: one selection.
  if (chosen_) return;
  // The index is -1 when no row is current, and the window then stays open.
  const int row = UsersListView->indexOfTopLevelItem(UsersListView->currentItem());
  if (row < 0 || row >= static_cast<int>(users_.size())) return;
  const std::string code = users_[static_cast<size_t>(row)].Code;
  // Set before accept and the callback, so a signal arriving while they run stops at the check
  // above.
  chosen_ = true;
  accept();
  if (select_) select_(code);
}

}  // namespace arkivo
