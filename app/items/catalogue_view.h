// The catalogue panel: the tree of items and the four boxes that describe the selected one.
// Nodes read their text and image from the list they show. The panel holds that list itself,
// so that reading a new one, which lets the user interface run while it waits, never leaves a
// node pointing at a freed item.
#pragma once

#include <QIcon>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

class QLineEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace arkivo {

class TDocProp;
class TDocPropList;
class TSession;
struct ItemMove;

class TCatalogueView : public QWidget {
  Q_OBJECT

 public:
  // selected: the item that became selected, or nullptr when the selection went away (the
  // body and the images of the previous item must go too). mayLeave: asked before the selection
  // moves to another item or the catalogue is read again; false keeps things as they are.
  TCatalogueView(TSession& session, std::function<void(const TDocProp*)> selected,
                 std::function<bool()> mayLeave, QWidget* parent);
  ~TCatalogueView() override;

  // Reads the catalogue anew (an error box when that fails, and an empty tree) and shows it.
  void Reload(const std::string& selectCode);
  // Rebuilds the tree from the session's list and selects the item of selectCode, else the
  // first one.
  void ShowDocList(const std::string& selectCode);
  // Forgets the tree, the selection and the boxes.
  void Clear();

  // Selects the item of code as a click on its node would (asking first when unsaved text
  // would be left); false when the tree has no such item.
  bool SelectItem(const std::string& code);
  QTreeWidgetItem* FindParentNode(const std::string& code) const;
  int NextSectionLen(const std::string& code) const;
  QTreeWidgetItem* CurrentNode() const { return current_; }
  // The selected item, and the item of its node's parent; nullptr when there is none.
  const TDocProp* CurrentItem() const { return NodeItem(current_); }
  const TDocProp* ParentItem() const;
  // The selected item's code, empty when none is selected.
  std::string CurrentCode() const;
  // Whether the selected node has nodes below it.
  bool CurrentHasChildren() const;
  // A rename shown in place: the item's name in the list, its node and its box.
  void SetCurrentName(const std::string& name);
  // "关联图片数".
  void SetImageCount(int count);
  static const TDocProp* NodeItem(const QTreeWidgetItem* node);
  // An item dragged to another place in the tree: dropped on an item it would become its last
  // child, between two rows it would go before the lower one. Called once the drag has ended;
  // the tree itself stays as it is.
  void OnDrop(std::function<void(const ItemMove&)> dropped);

  QTreeWidget* DocTreeView;
  QLineEdit *Edit1, *Edit2, *Edit3, *Edit4;

 private:
  void SelectionChanged();
  void ClearBoxes();

  TSession& session_;
  std::function<void(const TDocProp*)> selected_;
  std::function<bool()> may_leave_;
  std::shared_ptr<TDocPropList> shown_;
  QTreeWidgetItem* current_ = nullptr;
  QIcon node_icons_[2];
};

}  // namespace arkivo
