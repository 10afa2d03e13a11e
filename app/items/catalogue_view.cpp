#include "app/items/catalogue_view.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include "app/core/session.h"
#include "app/ui/boxes.h"
#include "app/ui/qtext.h"
#include "catalogue/codes.h"
#include "catalogue/tree.h"

namespace arkivo {

namespace {

// A node reads its text, image and item from the list element when the view asks, so that
// building 100 000 nodes costs little more than allocating them.
class TDocNode final : public QTreeWidgetItem {
 public:
  TDocNode(const TDocProp* item, const QIcon* icons) : item_(item), icons_(icons) {}
  QVariant data(int column, int role) const override {
    if (column != 0) return QTreeWidgetItem::data(column, role);
    switch (role) {
      case Qt::DisplayRole:
      case Qt::ToolTipRole:
        return QString::fromStdString(item_->ItemName());
      case Qt::DecorationRole:
        return icons_[ImageIndex()];
      case Qt::UserRole:
        return QVariant::fromValue<void*>(const_cast<TDocProp*>(item_));
      case Qt::UserRole + 1:
        return ImageIndex();
      default:
        return QTreeWidgetItem::data(column, role);
    }
  }

 private:
  // Image 0 for an item that says it has children, 1 otherwise.
  int ImageIndex() const { return item_->Children() >= 1 ? 0 : 1; }
  const TDocProp* item_;
  const QIcon* icons_;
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
  DocTreeView = new QTreeWidget(this);
  DocTreeView->setObjectName(QStringLiteral("DocTreeView"));
  DocTreeView->setAccessibleName(QStringLiteral("资料目录"));
  DocTreeView->setHeaderHidden(true);
  DocTreeView->setRootIsDecorated(true);
  DocTreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  DocTreeView->setUniformRowHeights(true);
  connect(DocTreeView, &QTreeWidget::itemSelectionChanged, this, &TCatalogueView::SelectionChanged);
  layout->addWidget(DocTreeView, 1);

  auto* info = new QGroupBox(QStringLiteral("当前所选条目"), this);
  info->setFixedHeight(153);
  auto* grid = new QGridLayout(info);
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
  node_icons_[0] = style()->standardIcon(QStyle::SP_DirIcon);
  node_icons_[1] = style()->standardIcon(QStyle::SP_FileIcon);
}

// The nodes go before the list they point into.
TCatalogueView::~TCatalogueView() {
  const QSignalBlocker quiet(DocTreeView);
  DocTreeView->clear();
}

void TCatalogueView::Reload(const std::string& selectCode) {
  if (may_leave_ && !may_leave_()) return;
  current_ = nullptr;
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
  shown_ = session_.DocList;
  QTreeWidgetItem* remembered = nullptr;
  if (shown_) {
    const std::vector<int> parents = BuildCatalogueTree(*shown_, session_.Net.CodeMask);
    std::vector<QTreeWidgetItem*> nodes(parents.size(), nullptr);
    QList<QTreeWidgetItem*> top;
    const QSignalBlocker quiet(DocTreeView);
    for (size_t i = 0; i < parents.size(); ++i) {
      const TDocProp& item = shown_->Items(static_cast<int>(i));
      auto* node = new TDocNode(&item, node_icons_);
      if (parents[i] < 0)
        top.append(node);
      else
        nodes[static_cast<size_t>(parents[i])]->addChild(node);
      nodes[i] = node;
      if (!selectCode.empty() && item.ItemId() == selectCode) remembered = node;
    }
    DocTreeView->addTopLevelItems(top);
  }
  DocTreeView->setUpdatesEnabled(true);
  if (remembered == nullptr) remembered = DocTreeView->topLevelItem(0);
  if (remembered == nullptr) {
    // The clearing above was silent: what showed the previous item must be emptied here.
    current_ = nullptr;
    ClearBoxes();
    if (selected_) selected_(nullptr);
    return;
  }
  current_ = remembered;
  DocTreeView->setCurrentItem(remembered);
  remembered->setSelected(true);
  remembered->setExpanded(true);
}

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

bool TCatalogueView::CurrentHasChildren() const {
  return current_ != nullptr && current_->childCount() > 0;
}

void TCatalogueView::SetCurrentName(const std::string& name) {
  // The node points into shown_, which this view holds as a list it may change.
  auto* item = const_cast<TDocProp*>(CurrentItem());
  if (item == nullptr) return;
  item->SetItemName(name);
  DocTreeView->viewport()->update();
  Edit2->setText(Q(name));
}

void TCatalogueView::SetImageCount(int count) {
  Edit4->setText(QString::number(count));
}

const TDocProp* TCatalogueView::NodeItem(const QTreeWidgetItem* node) {
  return node == nullptr ? nullptr
                         : static_cast<const TDocProp*>(node->data(0, Qt::UserRole).value<void*>());
}

void TCatalogueView::SelectionChanged() {
  const QList<QTreeWidgetItem*> selected = DocTreeView->selectedItems();
  const QTreeWidgetItem* next = selected.isEmpty() ? nullptr : selected.first();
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
  Edit4->setText(QStringLiteral("0"));
  if (selected_) selected_(item);
}

void TCatalogueView::ClearBoxes() {
  for (QLineEdit* box : {Edit1, Edit2, Edit3, Edit4}) box->clear();
}

}  // namespace arkivo
