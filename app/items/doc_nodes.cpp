/*
 * Builds the nodes of a catalogue tree from an item list and gets the item, code or name back from
 * a node. A node stores just pointers to its list element and the icons, and answers the widget's
 * questions from them, so a changed item shows at the next repaint. The item travels through
 * Qt::UserRole, which is how NodeItem reads it without knowing the node's class.
 */
#include "app/items/doc_nodes.h"

#include <QIcon>
#include <QTreeWidgetItem>

#include "catalogue/records.h"
#include "catalogue/tree.h"

namespace arkivo {

namespace {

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
  int ImageIndex() const { return item_->Children() >= 1 ? 0 : 1; }
  const TDocProp* item_;
  const QIcon* icons_;
};

}  // namespace

std::vector<QTreeWidgetItem*> CatalogueNodes(const TDocPropList& list, const std::string& codeMask,
                                             const QIcon* icons, QList<QTreeWidgetItem*>& top) {
  const std::vector<int> parents = BuildCatalogueTree(list, codeMask);
  std::vector<QTreeWidgetItem*> nodes(parents.size(), nullptr);
  // Each parent must precede its children in the list, since its node has to exist when they are
  // added. Parents {-1, 0, 0} give one top-level node with two children.
  for (size_t i = 0; i < parents.size(); ++i) {
    auto* node = new TDocNode(&list.Items(static_cast<int>(i)), icons);
    if (parents[i] < 0)
      top.append(node);
    else
      nodes[static_cast<size_t>(parents[i])]->addChild(node);
    nodes[i] = node;
  }
  return nodes;
}

// A node that stores nothing under Qt::UserRole yields an invalid QVariant, which converts to a
// null pointer.
const TDocProp* NodeItem(const QTreeWidgetItem* node) {
  return node == nullptr ? nullptr
                         : static_cast<const TDocProp*>(node->data(0, Qt::UserRole).value<void*>());
}

std::string NodeCode(const QTreeWidgetItem* node) {
  const TDocProp* item = NodeItem(node);
  return item != nullptr ? item->ItemId() : std::string();
}

std::string NodeName(const QTreeWidgetItem* node) {
  const TDocProp* item = NodeItem(node);
  return item != nullptr ? item->ItemName() : std::string();
}

}  // namespace arkivo
