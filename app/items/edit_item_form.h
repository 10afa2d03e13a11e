// TEditItemForm: the name of a new item, or a new name for an item, saved to the server in one
// batch with everything the change brings (code allocation, the shift of an insertion, the
// parent's child counter).
#pragma once

#include <QDialog>
#include <memory>
#include <string>

class QLineEdit;
class QPushButton;

namespace arkivo {

class TDocuments;
class TSession;
struct ItemChangeError;

class TEditItemForm : public QDialog {
  Q_OBJECT

 public:
  TEditItemForm(TSession& session, QWidget* parent);
  ~TEditItemForm() override;

  // Set when a save found the item changed by someone else: the caller reads the catalogue again.
  bool Changed = false;
  // 1: a new item (added, or inserted before ItemId); 2: a rename of DocRecord.
  int EditMode = 1;
  std::string ParentId, ParentName;
  std::string ItemId;    // in: the item to insert before or to rename; out: the saved item
  std::string BeforeName;  // in: the name of the item to insert before, as the tree shows it
  std::string ItemName;  // out
  std::unique_ptr<TDocuments> DocRecord;  // the row being renamed, read by the caller
  bool InsertBefore = false;
  bool Saved = false;

  QLineEdit *Edit1, *Edit2;  // the parent, the name
  QPushButton *Button1, *Button2;

  void Button1Click();

 protected:
  void Refused(const ItemChangeError& error, const char* failed);
  void showEvent(QShowEvent* event) override;

 private:
  TSession& session_;
};

}  // namespace arkivo
