/*
 * Carries out the user's commands on catalogue items: add, insert, rename, delete, renumber and
 * move. A command takes the selection from view_, asks or opens a dialog where needed, and lets
 * the session's item functions change the server. Where codes may change or an item goes, MayLeave
 * settles unsaved text first; as that may rebuild the tree, item and node pointers are fetched
 * again afterwards. Most changes end in a reload that selects the item under its new code, while a
 * rename is shown in place.
 */
#include "app/items/item_commands.h"

#include "app/core/items.h"
#include "app/core/session.h"
#include "app/items/catalogue_view.h"
#include "app/items/edit_item_form.h"
#include "app/items/move_item_form.h"
#include "app/items/renumber_form.h"
#include "app/ui/boxes.h"
#include "app/ui/qtext.h"
#include "catalogue/move.h"

#include <QTreeWidget>

namespace arkivo {

namespace {

// True means that nothing is selected, the user has been told so, and the command must stop.
bool Hint(const TDocProp* selected, const char* text) {
  if (selected != nullptr) return false;
  InformationBox(QString::fromUtf8(text), QStringLiteral("提示"));
  return true;
}

// A null item stands for the top level, which is written as an empty code.
std::string CodeOf(const TDocProp* item) {
  return item != nullptr ? item->ItemId() : std::string();
}

std::string NameOf(const TDocProp* item) {
  return item != nullptr ? item->ItemName() : std::string();
}

}  // namespace

void TItemCommands::NewItem(const std::string& parentId, const std::string& parentName,
                            const std::string& before, const std::string& beforeName) {
  TEditItemForm form(session_, window_);
  form.EditMode = 1;
  form.ParentId = parentId;
  form.ParentName = parentName;
  form.ItemId = before;
  form.BeforeName = beforeName;
  form.exec();
  // Saved and Changed are not both set, and a cancelled dialog sets neither, so at most one reload
  // runs. After a save, ItemId holds the new item's code.
  if (form.Saved) view_.Reload(form.ItemId);
  if (form.Changed) view_.Reload(view_.CurrentCode());
}

// Needs no selection: without one, or with a top-level item selected, the parent is empty and the
// item is added at the top level. This is how an empty catalogue gets its first item.
void TItemCommands::AddAtLevel() {
  const TDocProp* parent = view_.ParentItem();
  NewItem(CodeOf(parent), NameOf(parent), "", "");
}

void TItemCommands::AddBelow() {
  const TDocProp* selected = view_.CurrentItem();
  if (Hint(selected, "请先选定需要添加下层条目的条目！")) return;
  NewItem(selected->ItemId(), selected->ItemName(), "", "");
}

void TItemCommands::Insert() {
  const TDocProp* selected = view_.CurrentItem();
  if (Hint(selected, "请先选定需要在其之前插入条目的条目！")) return;
  // An insertion moves the selected item's code: its unsaved body is settled while the code
  // still names it.
  if (!MayLeave()) return;
  // Settling the text may have reloaded the catalogue and freed the old item, so the selection is
  // read again.
  selected = view_.CurrentItem();
  if (selected == nullptr) return;
  const TDocProp* parent = view_.ParentItem();
  NewItem(CodeOf(parent), NameOf(parent), selected->ItemId(), selected->ItemName());
}

void TItemCommands::Rename() {
  const TDocProp* selected = view_.CurrentItem();
  if (Hint(selected, "请先选中需要修改的条目！")) return;
  // A row another editor deleted is not renamed into a blank one, nor is another item that
  // took this code meanwhile.
  auto record = ReadItem(session_, selected->ItemId());
  if (!record) {
    // An empty error text means that the read itself worked but found no row.
    const std::string why = session_.MBA.GetLastError();
    ErrorBox(why.empty() ? QStringLiteral("所选条目在服务器上已不存在，请刷新目录！")
                         : QStringLiteral("读取所选条目失败！Error=") + Q(why),
             QStringLiteral("错误"));
    return;
  }
  // A different name under the same code shows that the item was renamed or replaced since the
  // tree was read.
  if (record->ItemName() != selected->ItemName()) {
    ErrorBox(Q(ChangedItemMessage(record->ItemName())), QStringLiteral("错误"));
    return view_.Reload(selected->ItemId());
  }
  const TDocProp* parent = view_.ParentItem();
  TEditItemForm form(session_, window_);
  form.EditMode = 2;
  form.ParentId = CodeOf(parent);
  form.ParentName = NameOf(parent);
  form.ItemId = selected->ItemId();
  // The dialog takes ownership of the row and fills its name box from it.
  form.DocRecord = std::move(record);
  form.exec();
  if (form.Saved) {
    // A rename leaves every code as it is, so the tree need not be read again.
    view_.SetCurrentName(form.ItemName);
    if (renamed_) renamed_(form.ItemId, form.ItemName);
  }
  if (form.Changed) view_.Reload(view_.CurrentCode());
}

void TItemCommands::Delete() {
  const TDocProp* selected = view_.CurrentItem();
  if (Hint(selected, "请先选中需要修改的条目！")) return;
  // A quick check against the tree shown. DeleteItem can still report HasChildren if the server
  // has gained children since.
  if (view_.CurrentHasChildren())
    return ErrorBox(QStringLiteral("不能删除一个非空的条目！"), QStringLiteral("错误"));
  if (!QuestionBox(QStringLiteral("是否确认删除当前选中的条目？"), QStringLiteral("删除确认")))
    return;
  if (!LinksAllowDeleting(selected->ItemId())) return;
  // The body goes with the item: an unsaved text is settled (or given up) first.
  if (!MayLeave()) return;
  selected = view_.CurrentItem();
  if (selected == nullptr) return;
  // Copied as strings, since they are needed for the reload, which replaces the list that the item
  // lives in.
  const std::string code = selected->ItemId();
  const std::string name = selected->ItemName();
  const std::string parent = CodeOf(view_.ParentItem());
  ItemChangeError error;
  std::vector<std::string> files;
  if (!DeleteItem(session_, code, name, parent, error, files)) {
    switch (error.At) {
      case ItemChangeError::HasChildren:
        ErrorBox(QStringLiteral("不能删除一个非空的条目！"), QStringLiteral("错误"));
        return view_.Reload(code);
      case ItemChangeError::Changed:
        ErrorBox(Q(ChangedItemMessage(error.Text)), QStringLiteral("错误"));
        return view_.Reload(code);
      default:
        ErrorBox(QStringLiteral("删除选中的条目失败！Error=") + Q(error.Text),
                 QStringLiteral("错误"));
        return;
    }
  }
  // The item is already gone at this point: files holds the pictures that could not be removed,
  // and they do not undo the deletion.
  if (!files.empty()) {
    QString list;
    for (const std::string& f : files) list += '\n' + Q(f);
    ErrorBox(QStringLiteral("条目已删除，但以下图片文件未能从服务器删除：") + list,
             QStringLiteral("错误"));
  }
  // The deleted code can no longer be selected, so its parent is. For a top-level item that is an
  // empty code, which selects the first item.
  view_.Reload(parent);
}

// True means go on with the deletion. A failed check does not block it but leaves the decision to
// the user.
bool TItemCommands::LinksAllowDeleting(const std::string& code) {
  std::vector<std::pair<std::string, std::string>> linking;
  std::string error;
  if (!ItemsLinkingTo(session_, code, linking, error))
    return QuestionBox(QStringLiteral("无法检查其他条目的正文是否链接到此条目。Error=") + Q(error) +
                           QStringLiteral("\n是否仍然删除？"),
                       QStringLiteral("删除确认"));
  if (linking.empty()) return true;
  // The links stay as they are; the site check lists them afterwards.
  constexpr size_t kShown = 20;
  QString list;
  // At most 20 items are listed, to keep the box readable. With 25 linking items, 20 lines are
  // followed by one giving the total of 25.
  for (size_t i = 0; i < linking.size() && i < kShown; ++i)
    list += '\n' + Q(linking[i].first + " " + linking[i].second);
  if (linking.size() > kShown)
    list += QStringLiteral("\n……共 %1 个条目").arg(static_cast<int>(linking.size()));
  return QuestionBox(QStringLiteral("以下条目的正文链接到此条目：") + list +
                         QStringLiteral("\n删除后这些链接将失效。是否仍然删除？"),
                     QStringLiteral("删除确认"));
}

void TItemCommands::Renumber() {
  if (!session_.DocList || session_.DocList->Count() == 0) {
    InformationBox(QStringLiteral("当前不存在任何条目，不需要重新编码！"), QStringLiteral("提示"));
    return;
  }
  // Codes move: an unsaved body is settled while its code still names its item.
  if (!MayLeave()) return;
  const TDocProp* selected = view_.CurrentItem();
  const std::string current =
      selected != nullptr ? selected->ItemId() + "-" + selected->ItemName() : std::string();
  // The window works on the list the tree shows; the session's may be replaced meanwhile.
  const std::shared_ptr<TDocPropList> list = session_.DocList;
  // The form receives the list by reference, so the shared pointer above must live until exec
  // returns.
  TAutoCodingForm form(session_, *list, current, window_);
  form.exec();
  // The old codes may now name other items, so none is passed on and the first item is selected.
  if (form.Saved) view_.Reload("");
}

// Puts node before another node under node's own parent, so both must be siblings. follow is the
// code whose new value the caller wants back, which need not be that of the moved node.
std::string TItemCommands::MoveBefore(const QTreeWidgetItem* node, const QTreeWidgetItem* before,
                                      const std::string& follow) {
  const TDocProp* item = TCatalogueView::NodeItem(node);
  const TDocProp* place = TCatalogueView::NodeItem(before);
  const TDocProp* parent = TCatalogueView::NodeItem(node->parent());
  if (item == nullptr || place == nullptr) return {};
  return RunMove({item->ItemId(), item->ItemName(), CodeOf(parent), NameOf(parent),
                  place->ItemId(), place->ItemName()},
                 follow);
}

// Returns the code that follow has after the move, or an empty string when the move failed.
std::string TItemCommands::RunMove(const ItemMove& move, const std::string& follow) {
  MovePlan plan;
  ItemChangeError error;
  if (!MoveItem(session_, move, plan, error)) {
    QString text = Q(error.Text);
    if (error.At == ItemChangeError::Changed) text = Q(ChangedItemMessage(""));
    if (error.At == ItemChangeError::Read || error.At == ItemChangeError::Commit)
      text = QStringLiteral("移动条目失败！Error=") + text;
    ErrorBox(text, QStringLiteral("错误"));
    // The plan may have failed because the tree is out of date, so the catalogue is read again
    // before the user retries.
    view_.Reload(view_.CurrentCode());
    return {};
  }
  // Recodes pairs old codes with new ones. If follow is 03 and the plan holds 03 to 02, the result
  // is 02; a code that is not listed has not changed.
  for (const auto& [old, now] : plan.Recodes)
    if (old == follow) return now;
  return follow;
}

void TItemCommands::MoveTo() {
  const TDocProp* selected = view_.CurrentItem();
  if (Hint(selected, "请先选中需要移动的条目！")) return;
  // Codes move: an unsaved body is settled while its code still names its item.
  if (!MayLeave() || (selected = view_.CurrentItem()) == nullptr) return;
  // Copied, because the reload at the end frees the item.
  const std::string code = selected->ItemId();
  const std::shared_ptr<TDocPropList> list = session_.DocList;
  if (!list) return;
  TMoveItemForm form(*list, session_.Net.CodeMask, code, window_);
  form.exec();
  if (!form.Chosen) return;
  const std::string now = RunMove(form.Move, code);
  if (!now.empty()) view_.Reload(now);
}

// Plans the move on the session's list first, so that a refusal or a drop without effect is
// settled before the user is asked. RunMove then does the real move from the same codes and names.
void TItemCommands::Dropped(const ItemMove& move) {
  const std::shared_ptr<TDocPropList> list = session_.DocList;
  if (!list) return;
  std::vector<std::string> codes;
  codes.reserve(static_cast<size_t>(list->Count()));
  for (int i = 0; i < list->Count(); ++i) codes.push_back(list->Items(i).ItemId());
  MovePlan plan;
  // An exception from planning is turned into a refusal, so it reaches the user as a message
  // instead of escaping into the event loop.
  try {
    plan = PlanMove(codes, session_.Net.CodeMask, {move.Code, move.ParentId, move.BeforeId});
  } catch (const std::exception& e) {
    plan.Refusal = e.what();
  }
  // Dropped back where it was: nothing to ask.
  if (plan.Refusal.empty() && plan.Recodes.empty()) return;
  if (!plan.Refusal.empty()) return ErrorBox(Q(plan.Refusal), QStringLiteral("错误"));
  QString text = QStringLiteral("是否将条目“%1”从 %2 移动到 %3？")
                     .arg(Q(move.Name), Q(move.Code), Q(plan.NewCode));
  // The dragged item is one of the recodes, so the extra line appears only when other items change
  // too.
  if (plan.Recodes.size() > 1)
    text += QStringLiteral("\n共有 %1 个条目的编号将改变。").arg(plan.Recodes.size());
  if (!QuestionBox(text, QStringLiteral("移动确认"))) return;
  // move holds strings and no nodes, so it stays usable if this rebuilds the tree.
  if (!MayLeave()) return;
  const std::string now = RunMove(move, move.Code);
  if (!now.empty()) view_.Reload(now);
}

namespace {

// The node's sibling offset places away (-1: the one before), or nullptr when there is none.
const QTreeWidgetItem* Sibling(const QTreeWidgetItem* node, int offset) {
  auto* self = const_cast<QTreeWidgetItem*>(node);
  QTreeWidgetItem* parent = node->parent();
  QTreeWidget* tree = node->treeWidget();
  // A top-level node has no parent item; its position and its siblings come from the tree widget
  // instead.
  const int at = parent != nullptr ? parent->indexOfChild(self) : tree->indexOfTopLevelItem(self);
  const int count = parent != nullptr ? parent->childCount() : tree->topLevelItemCount();
  const int there = at + offset;
  // In a group of three, position 0 with offset -1 gives -1, and position 2 with offset 1 gives 3;
  // both lie outside and yield nullptr.
  if (at < 0 || there < 0 || there >= count) return nullptr;
  return parent != nullptr ? parent->child(there) : tree->topLevelItem(there);
}

}  // namespace

void TItemCommands::MoveUp() {
  const QTreeWidgetItem* node = view_.CurrentNode();
  if (Hint(TCatalogueView::NodeItem(node), "请先选中需要移动的条目！")) return;
  if (Sibling(node, -1) == nullptr) return;  // already the first
  // The codes of both move: an unsaved body is settled while its code still names it (which
  // may read the tree again).
  if (!MayLeave() || (node = view_.CurrentNode()) == nullptr) return;
  // Looked up again, since a rebuilt tree has other nodes and the item may have become the first.
  const QTreeWidgetItem* previous = Sibling(node, -1);
  if (previous == nullptr) return;
  const std::string now = MoveBefore(node, previous, TCatalogueView::NodeItem(node)->ItemId());
  // An empty result means that the move failed and RunMove has already reloaded the tree.
  if (!now.empty()) view_.Reload(now);
}

void TItemCommands::MoveDown() {
  const QTreeWidgetItem* node = view_.CurrentNode();
  if (Hint(TCatalogueView::NodeItem(node), "请先选中需要移动的条目！")) return;
  if (Sibling(node, 1) == nullptr) return;  // already the last
  // As in MoveUp, the node and its sibling are fetched afresh once unsaved text is settled.
  if (!MayLeave() || (node = view_.CurrentNode()) == nullptr) return;
  const QTreeWidgetItem* next = Sibling(node, 1);
  if (next == nullptr) return;
  // The sibling after it moves before it: the two change places and nothing else moves.
  const std::string now = MoveBefore(next, node, TCatalogueView::NodeItem(node)->ItemId());
  // now is the new code of the item the user moved down, not of the sibling that was actually
  // moved, so the selection stays with the user's item.
  if (!now.empty()) view_.Reload(now);
}

}  // namespace arkivo
