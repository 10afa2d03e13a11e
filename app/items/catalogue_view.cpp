/*
 * Shows the catalogue as a tree with four read-only boxes for the selected item, and hands
 * selections and drops to callbacks. A reload asks for leave, lets the session read its list, then
 * builds new nodes over that list, which shown_ keeps alive for as long as nodes point into it.
 * Selecting a node runs SelectionChanged, which may put the old selection back, or else fills the
 * boxes and passes the item on. A drag carries an item's code; the drop works out a parent and a
 * following item from the row under the pointer and queues the move.
 */
#include "app/items/catalogue_view.h"

#include <QDropEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QStyle>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include "app/core/items.h"
#include "app/core/session.h"
#include "app/items/doc_nodes.h"
#include "app/ui/boxes.h"
#include "app/ui/qtext.h"
#include "catalogue/codes.h"

namespace arkivo {

namespace {

// The tree lets an item be dragged to another place. It never moves a node itself: a drop is
// turned into a move of the catalogue, which the catalogue is read again after.
class TCatalogueTree final : public QTreeWidget {
 public:
  using QTreeWidget::QTreeWidget;
  // Empty until OnDrop fills it; drops are ignored while it is empty.
  std::function<void(const ItemMove&)> dropped;

 protected:
  // The view accepts drags of the types listed here, so text or files dragged in from elsewhere
  // are turned away.
  QStringList mimeTypes() const override { return {QString::fromLatin1(kItemMime)}; }
  // The drag carries the item's code and not a node pointer, so a tree rebuilt during the drag
  // leaves nothing dangling. With no data returned, no drag starts.
  QMimeData* mimeData(const QList<QTreeWidgetItem*>& items) const override {
    const TDocProp* item = items.isEmpty() ? nullptr : NodeItem(items.first());
    if (item == nullptr) return nullptr;
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(kItemMime), QByteArray::fromStdString(item->ItemId()));
    return data;
  }
  void dropEvent(QDropEvent* event) override {
    // Nothing may take the node away when the drag ends, whatever happens here.
    event->setDropAction(Qt::IgnoreAction);
    event->accept();
    // What the base class's drop would end with: the view leaves its dragging state.
    stopAutoScroll();
    setState(NoState);
    viewport()->update();
    const QTreeWidgetItem* node = Find(event->mimeData()->data(QString::fromLatin1(kItemMime)));
    if (node == nullptr || !dropped) return;
    QTreeWidgetItem* target = itemAt(event->position().toPoint());
    const QTreeWidgetItem* parent = nullptr;
    // Left null, the two mean the top level with nothing to go before, which is what a drop on
    // empty space asks for.
    const QTreeWidgetItem* before = nullptr;
    if (target != nullptr) {
      switch (dropIndicatorPosition()) {
        case OnItem:  // its last child
          parent = target;
          break;
        case AboveItem:  // between two rows: before the lower one
          parent = target->parent();
          before = target;
          break;
        case BelowItem:
          // itemBelow gives the next visible row, whatever its level. Below an open node A whose
          // first child is A1, the result is parent A, before A1. Below the last child of A, when
          // B follows A, it is B's parent, before B.
          if ((before = itemBelow(target)) != nullptr)
            parent = before->parent();
          else
            parent = target->parent();  // below the last row: last at its level
          break;
        case OnViewport:
          break;
      }
    }
    // Codes and names are copied here as strings, because the nodes may be gone by the time the
    // queued call runs. A null parent or before becomes an empty code and name.
    const ItemMove move{NodeCode(node),   NodeName(node),   NodeCode(parent),
                        NodeName(parent), NodeCode(before), NodeName(before)};
    // The move asks and waits for the server: it runs once the drag has ended.
    QMetaObject::invokeMethod(
        this, [this, move] { if (dropped) dropped(move); }, Qt::QueuedConnection);
  }

 private:
  static constexpr const char* kItemMime = "application/x-arkivo-item";
  // Walks the whole tree for the dragged code. An empty code is refused first, since NodeCode also
  // gives an empty string for a node without an item.
  const QTreeWidgetItem* Find(const QByteArray& code) const {
    if (code.isEmpty()) return nullptr;
    const std::string wanted = code.toStdString();
    for (QTreeWidgetItemIterator it(const_cast<TCatalogueTree*>(this)); *it != nullptr; ++it)
      if (NodeCode(*it) == wanted) return *it;
    return nullptr;
  }
};

}  // namespace

TCatalogueView::TCatalogueView(TSession& session, std::function<void(const TDocProp*)> selected,
                               std::function<bool()> mayLeave, QWidget* parent)
    : QWidget(parent),
      session_(session),
      selected_(std::move(selected)),
      may_leave_(std::move(mayLeave)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // OnDrop casts DocTreeView back to this class, so no other kind of tree may be put here.
  DocTreeView = new TCatalogueTree(this);
  DocTreeView->setObjectName(QStringLiteral("DocTreeView"));
  DocTreeView->setAccessibleName(QStringLiteral("资料目录"));
  DocTreeView->setHeaderHidden(true);
  DocTreeView->setRootIsDecorated(true);
  DocTreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  DocTreeView->setUniformRowHeights(true);
  DocTreeView->setDragEnabled(true);
  DocTreeView->setAcceptDrops(true);
  DocTreeView->viewport()->setAcceptDrops(true);
  DocTreeView->setDropIndicatorShown(true);
  DocTreeView->setDragDropMode(QAbstractItemView::DragDrop);
  DocTreeView->setDefaultDropAction(Qt::MoveAction);
  // A drag held over a closed node for 700 ms opens it, so that its children can be reached as
  // drop places.
  DocTreeView->setAutoExpandDelay(700);
  connect(DocTreeView, &QTreeWidget::itemSelectionChanged, this, &TCatalogueView::SelectionChanged);
  layout->addWidget(DocTreeView, 1);

  auto* info = new QGroupBox(QStringLiteral("当前所选条目"), this);
  info->setFixedHeight(153);
  auto* grid = new QGridLayout(info);
  // Addresses of the members, so that one loop can create the boxes: entry i belongs to label i,
  // and i = 0 makes Edit1.
  QLineEdit** boxes[] = {&Edit1, &Edit2, &Edit3, &Edit4};
  const char* labels[] = {"条目编号", "条目名称", "子条目数", "关联图片数"};
  for (int i = 0; i < 4; ++i) {
    *boxes[i] = new QLineEdit(info);
    (*boxes[i])->setObjectName(QStringLiteral("Edit%1").arg(i + 1));
    (*boxes[i])->setReadOnly(true);
    (*boxes[i])->setStyleSheet(QStringLiteral("color: teal"));
    auto* label = new QLabel(QString::fromUtf8(labels[i]), info);
    label->setBuddy(*boxes[i]);  // names the box for screen readers
    grid->addWidget(label, i, 0);
    grid->addWidget(*boxes[i], i, 1);
  }
  layout->addWidget(info);
  // The order is the one CatalogueNodes expects: [0] for an item with children, [1] for one
  // without. The nodes keep a pointer to this array, not copies of the icons.
  node_icons_[0] = style()->standardIcon(QStyle::SP_DirIcon);
  node_icons_[1] = style()->standardIcon(QStyle::SP_FileIcon);
}

// The nodes go before the list they point into.
TCatalogueView::~TCatalogueView() {
  // Silenced, because clearing changes the selection and would call back into an owner that may
  // itself be closing.
  const QSignalBlocker quiet(DocTreeView);
  DocTreeView->clear();
}

void TCatalogueView::Reload(const std::string& selectCode) {
  // A refusal stops here, before the list or the tree is touched.
  if (may_leave_ && !may_leave_()) return;
  // With no current item, the selection changes that follow do not ask for leave a second time.
  current_ = nullptr;
  // A failed read is reported but does not end the reload: the tree is rebuilt from whatever list
  // the session then holds.
  if (!session_.LoadDocList())
    ErrorBox(QStringLiteral("从服务器读取资料列表失败！Error=") + Q(session_.MBA.GetLastError()),
             QStringLiteral("错误"));
  ShowDocList(selectCode);
}

void TCatalogueView::ShowDocList(const std::string& selectCode) {
  DocTreeView->setUpdatesEnabled(false);
  {
    const QSignalBlocker quiet(DocTreeView);
    DocTreeView->clear();
  }
  // This may free the previous list, so it has to follow the clearing of the nodes that pointed
  // into it.
  shown_ = session_.DocList;
  QTreeWidgetItem* remembered = nullptr;
  if (shown_) {
    QList<QTreeWidgetItem*> top;
    const std::vector<QTreeWidgetItem*> nodes =
        CatalogueNodes(*shown_, session_.Net.CodeMask, node_icons_, top);
    // nodes and the list share their indexes, so the item's position in the list finds its node
    // directly.
    if (!selectCode.empty())
      for (size_t i = 0; i < nodes.size() && remembered == nullptr; ++i)
        if (shown_->Items(static_cast<int>(i)).ItemId() == selectCode) remembered = nodes[i];
    const QSignalBlocker quiet(DocTreeView);
    DocTreeView->addTopLevelItems(top);
  }
  DocTreeView->setUpdatesEnabled(true);
  // An empty or unknown selectCode falls back to the first top-level node; if that is missing too,
  // the tree is empty.
  if (remembered == nullptr) remembered = DocTreeView->topLevelItem(0);
  if (remembered == nullptr) {
    // The clearing above was silent: what showed the previous item must be emptied here.
    current_ = nullptr;
    ClearBoxes();
    if (selected_) selected_(nullptr);
    return;
  }
  // Set before the selection moves: SelectionChanged then finds the new node equal to current_ and
  // does not ask for leave.
  current_ = remembered;
  // Signals are on again here, so this selection fills the boxes and reaches selected_.
  DocTreeView->setCurrentItem(remembered);
  remembered->setSelected(true);
  remembered->setExpanded(true);
}

// Does not ask may_leave_. As in ShowDocList, the nodes go before the list is released.
void TCatalogueView::Clear() {
  {
    const QSignalBlocker quiet(DocTreeView);
    DocTreeView->clear();
  }
  shown_.reset();
  current_ = nullptr;
  ClearBoxes();
  if (selected_) selected_(nullptr);
}

// True means that the item was found. If may_leave_ refuses, the result is still true although the
// previous item stays selected.
bool TCatalogueView::SelectItem(const std::string& code) {
  for (QTreeWidgetItemIterator it(DocTreeView); *it != nullptr; ++it) {
    const TDocProp* item = NodeItem(*it);
    if (item == nullptr || item->ItemId() != code) continue;
    DocTreeView->setCurrentItem(*it);
    DocTreeView->scrollToItem(*it);
    return true;
  }
  return false;
}

// ParentCode derives the parent's code from the mask; when it gives an empty one there is nothing
// to look for and the result is nullptr.
QTreeWidgetItem* TCatalogueView::FindParentNode(const std::string& code) const {
  const std::string prefix = ParentCode(session_.Net.CodeMask, code);
  if (prefix.empty()) return nullptr;
  for (QTreeWidgetItemIterator it(DocTreeView); *it != nullptr; ++it) {
    const TDocProp* item = NodeItem(*it);
    if (item != nullptr && item->ItemId() == prefix) return *it;
  }
  return nullptr;
}

int TCatalogueView::NextSectionLen(const std::string& code) const {
  return arkivo::NextSectionLen(session_.Net.CodeMask, code);
}

std::string TCatalogueView::CurrentCode() const {
  const TDocProp* item = NodeItem(current_);
  return item != nullptr ? item->ItemId() : std::string();
}

const TDocProp* TCatalogueView::ParentItem() const {
  return current_ != nullptr ? NodeItem(current_->parent()) : nullptr;
}

// Counts the nodes in the tree, not the child counter that the item carries.
bool TCatalogueView::CurrentHasChildren() const {
  return current_ != nullptr && current_->childCount() > 0;
}

void TCatalogueView::SetCurrentName(const std::string& name) {
  // The node points into shown_, which this view holds as a list it may change.
  auto* item = const_cast<TDocProp*>(CurrentItem());
  if (item == nullptr) return;
  item->SetItemName(name);
  // The node fetches its text from the item whenever it is painted, so a repaint shows the new
  // name without a rebuild.
  DocTreeView->viewport()->update();
  Edit2->setText(Q(name));
}

void TCatalogueView::SetImageCount(int count) {
  Edit4->setText(QString::number(count));
}

const TDocProp* TCatalogueView::NodeItem(const QTreeWidgetItem* node) {
  return arkivo::NodeItem(node);
}

void TCatalogueView::OnDrop(std::function<void(const ItemMove&)> dropped) {
  static_cast<TCatalogueTree*>(DocTreeView)->dropped = std::move(dropped);
}

void TCatalogueView::SelectionChanged() {
  const QList<QTreeWidgetItem*> selected = DocTreeView->selectedItems();
  const QTreeWidgetItem* next = selected.isEmpty() ? nullptr : selected.first();
  // Asked only when a current item is really being left, so the first selection after a reload
  // passes without a question.
  if (next != current_ && current_ != nullptr && may_leave_ && !may_leave_()) {
    // Stay on the item whose text is being kept.
    const QSignalBlocker quiet(DocTreeView);
    DocTreeView->setCurrentItem(current_);
    current_->setSelected(true);
    return;
  }
  if (selected.isEmpty()) {
    ClearBoxes();
    if (selected_) selected_(nullptr);
    return;
  }
  current_ = selected.first();
  const TDocProp* item = NodeItem(current_);
  if (item == nullptr) return;
  Edit1->setText(Q(item->ItemId()));
  Edit2->setText(Q(item->ItemName()));
  Edit3->setText(QString::number(item->Children()));
  // The item does not supply this number; it reads 0 until SetImageCount is called.
  Edit4->setText(QStringLiteral("0"));
  if (selected_) selected_(item);
}

void TCatalogueView::ClearBoxes() {
  for (QLineEdit* box : {Edit1, Edit2, Edit3, Edit4}) box->clear();
}

}  // namespace arkivo
