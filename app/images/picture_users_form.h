// "引用位置": the items whose bodies reference one picture, with the lines of the references; a
// double click (or "选中") selects the item in the catalogue and closes the window.
#pragma once

#include <QDialog>
#include <functional>
#include <string>
#include <vector>

#include "app/core/sitecheck.h"

class QPushButton;
class QTreeWidget;

namespace arkivo {

class TPictureUsersForm : public QDialog {
  Q_OBJECT

 public:
  // select: selects the item of a code in the catalogue.
  TPictureUsersForm(const std::string& file, std::vector<PictureUser> users,
                    std::function<void(const std::string& code)> select, QWidget* parent);

  QTreeWidget* UsersListView;
  QPushButton *SelectButton, *CloseButton;

 private:
  void SelectCurrent();

  std::vector<PictureUser> users_;
  std::function<void(const std::string&)> select_;
  bool chosen_ = false;
};

}  // namespace arkivo
