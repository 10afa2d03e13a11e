// The nodes of a catalogue tree widget, shared by the main tree and the windows that choose a
// place in it. A node reads its text, image and item from the list element when the widget asks,
// so that building 100 000 nodes costs little more than allocating them.
#pragma once

#include <QList>
#include <string>
#include <vector>

class QIcon;
class QTreeWidgetItem;

namespace arkivo {

class TDocProp;
class TDocPropList;

// A node for every element of list, index-aligned, placed as BuildCatalogueTree places them;
// top receives the top-level nodes in order. icons: two images, [0] for an item that says it
// has children, [1] otherwise. The nodes point into list and icons, which must outlive them.
// Raises ECodeError for a bad mask.
std::vector<QTreeWidgetItem*> CatalogueNodes(const TDocPropList& list, const std::string& codeMask,
                                             const QIcon* icons, QList<QTreeWidgetItem*>& top);

// The item a node shows; nullptr for none or a node of another kind.
const TDocProp* NodeItem(const QTreeWidgetItem* node);
// The code and the name of the item a node shows; empty for none (the top level).
std::string NodeCode(const QTreeWidgetItem* node);
std::string NodeName(const QTreeWidgetItem* node);

}  // namespace arkivo
