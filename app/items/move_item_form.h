// TMoveItemForm: chooses where an item goes with its whole branch, a new parent (or the top
// level) and the sibling it goes before there (or last), showing the code the item has now and
// the one it would have. It writes nothing: the caller moves what was chosen.
#pragma once

#include <QDialog>
#include <QIcon>
#include <string>
#include <vector>

#include "app/core/items.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace arkivo {

class TDocPropList;

class TMoveItemForm : public QDialog {
  Q_OBJECT

 public:
  // list: the catalogue as the tree shows it, which must outlive the window; code: the item
  // to move.
  TMoveItemForm(const TDocPropList& list, const std::string& codeMask, const std::string& code,
                QWidget* parent);
  ~TMoveItemForm() override;

  bool Chosen = false;  // "确定" on a move that changes codes
  ItemMove Move;        // what was chosen

  QLineEdit* Edit1;  // the item
  QLineEdit* Edit2;  // its code now
  QLineEdit* Edit3;  // its code after the move
  QTreeWidget* ParentTree;  // "（顶层）" and below it the catalogue
  QComboBox* PlaceBox;      // before which child of the parent, or "最后"
  QLabel* Reason;           // why the move cannot be made, or what else it changes
  QPushButton *Button1, *Button2;

  // Selects the node of parent (empty: the top level) as a click would; false when there is none
  // or it cannot be chosen.
  bool ChooseParent(const std::string& parent);
  // Selects the place before the child before (empty: last); false when there is none.
  bool ChoosePlace(const std::string& before);
  void Button1Click();

 private:
  void FillPlaces();
  void Replan();

  const TDocPropList& list_;
  std::string mask_;
  std::string code_, name_;
  std::vector<std::string> codes_;
  std::vector<QTreeWidgetItem*> nodes_;
  QTreeWidgetItem* top_ = nullptr;
  QTreeWidgetItem* own_ = nullptr;  // the item's node
  QIcon icons_[2];
  bool can_move_ = false;
};

}  // namespace arkivo
