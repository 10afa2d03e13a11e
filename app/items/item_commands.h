// The catalogue commands of the main window: add at the selected item's level or below it,
// insert before it, rename it, delete it, renumber the whole catalogue, move it up or down.
#pragma once

#include <functional>
#include <string>

class QTreeWidgetItem;
class QWidget;

namespace arkivo {

class TCatalogueView;
class TSession;
struct ItemMove;

class TItemCommands {
 public:
  // mayLeave: whether the body being edited may go (asked before this window moves codes, while
  // the code still names the item); renamed: an item was renamed here (its code, its new name).
  TItemCommands(TSession& session, TCatalogueView& view, QWidget* window,
                std::function<bool()> mayLeave,
                std::function<void(const std::string&, const std::string&)> renamed)
      : session_(session),
        view_(view),
        window_(window),
        may_leave_(std::move(mayLeave)),
        renamed_(std::move(renamed)) {}

  void AddAtLevel();  // "本层加"
  void AddBelow();    // "下层加"
  void Insert();      // "插入"
  void Rename();      // "修改"
  void Delete();      // "删除"
  void Renumber();    // "全工程重新编码"
  void MoveUp();      // "上移": the item and the sibling before it change places
  void MoveDown();    // "下移": the item and the sibling after it change places
  void MoveTo();      // "移动条目…": the item and its branch go where the move window says
  // An item dragged in the tree: asks, showing from where to where, then moves it.
  void Dropped(const ItemMove& move);

 private:
  // Runs the item window for a new item; on success the catalogue is read again and the new
  // item selected.
  void NewItem(const std::string& parentId, const std::string& parentName,
               const std::string& before, const std::string& beforeName);
  bool MayLeave() { return !may_leave_ || may_leave_(); }
  // Moves the item of node before the sibling before; answers the code the item of `follow`
  // has afterwards (empty when the move failed, which was said).
  std::string MoveBefore(const QTreeWidgetItem* node, const QTreeWidgetItem* before,
                         const std::string& follow);
  // Makes the move, saying why when it fails; answers the code the item of `follow` has
  // afterwards (empty when the move failed, which was said and the tree read again).
  std::string RunMove(const ItemMove& move, const std::string& follow);
  // Lists the items whose bodies link to code and asks whether to delete all the same.
  bool LinksAllowDeleting(const std::string& code);

  TSession& session_;
  TCatalogueView& view_;
  QWidget* window_;
  std::function<bool()> may_leave_;
  std::function<void(const std::string&, const std::string&)> renamed_;
};

}  // namespace arkivo
