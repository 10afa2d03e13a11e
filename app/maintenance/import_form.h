// TImportForm: "导入Markdown文件夹". Brings a folder tree of Markdown files in below the item
// the catalogue has selected (or at the top level), behind a progress window with "取消"; the
// items made, the names that were cut and what failed are listed afterwards.
#pragma once

#include <QDialog>
#include <string>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace arkivo {

class TSession;

class TImportForm : public QDialog {
  Q_OBJECT

 public:
  // parentCode and parentName: the item to import below; empty for the top level.
  TImportForm(TSession& session, const std::string& parentCode, const std::string& parentName,
              QWidget* parent);

  // "导入": imports the folder the window names.
  void ImportButtonClick();
  // Whether an import made any item (the catalogue then needs reading again).
  bool Imported() const { return imported_; }

  QLabel* PlaceLabel;
  QLineEdit* FolderEdit;
  QPushButton* BrowseButton;
  QPushButton *ImportButton, *CloseButton;
  QLabel* StatusLabel;
  QListWidget* ResultList;

 private:
  TSession& session_;
  std::string parent_code_;
  bool imported_ = false;
};

}  // namespace arkivo
