/*
 * Lets the user pick a new parent for one item and a place among that parent's children, and shows
 * what the move would do to the codes. A new current node in the tree refills the place box, and a
 * refill or a new place makes the plan again from the codes read at construction. The plan's
 * outcome sets the new code, the reason line and the state of the confirm button, while Move holds
 * the choice for the caller. Codes and nodes share the index order of the list, which is how a
 * code finds its node.
 */
#include "app/items/move_item_form.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>

#include "app/items/doc_nodes.h"
#include "app/ui/dialog_parts.h"
#include "app/ui/qtext.h"
#include "catalogue/codes.h"
#include "catalogue/move.h"
#include "catalogue/records.h"

namespace arkivo {

namespace {

// The item's own branch cannot take it: its nodes are shown but cannot be chosen.
void Disable(QTreeWidgetItem* node) {
  // The flags are cleared down the whole branch, since a descendant as the new parent would put
  // the item below itself. ChooseParent tests the same selectable flag, so a choice made in code
  // is held to the same rule as a click.
  node->setFlags(node->flags() & ~(Qt::ItemIsEnabled | Qt::ItemIsSelectable));
  for (int i = 0; i < node->childCount(); ++i) Disable(node->child(i));
}

}  // namespace

TMoveItemForm::TMoveItemForm(const TDocPropList& list, const std::string& codeMask,
                             const std::string& code, QWidget* parent)
    : QDialog(parent), list_(list), mask_(codeMask), code_(code) {
  setWindowTitle(QStringLiteral("移动条目"));
  setModal(true);
  resize(520, 580);
  Edit1 = new QLineEdit(this);
  Edit2 = new QLineEdit(this);
  Edit3 = new QLineEdit(this);
  for (auto [box, name] : {std::pair{Edit1, "Edit1"}, {Edit2, "Edit2"}, {Edit3, "Edit3"}}) {
    box->setObjectName(QString::fromLatin1(name));
    box->setReadOnly(true);
  }
  Edit3->setStyleSheet(QStringLiteral("color: maroon"));
  ParentTree = new QTreeWidget(this);
  ParentTree->setObjectName(QStringLiteral("ParentTree"));
  ParentTree->setHeaderHidden(true);
  ParentTree->setUniformRowHeights(true);
  ParentTree->setAccessibleName(QStringLiteral("新的上级条目"));
  PlaceBox = new QComboBox(this);
  PlaceBox->setObjectName(QStringLiteral("PlaceBox"));
  Reason = new QLabel(this);
  Reason->setObjectName(QStringLiteral("Reason"));
  Reason->setWordWrap(true);
  Button1 = new QPushButton(QStringLiteral("确定"), this);
  Button2 = new QPushButton(QStringLiteral("取消"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button2->setObjectName(QStringLiteral("Button2"));
  auto* form = new QFormLayout;
  form->addRow(LabelFor(QStringLiteral("条目"), Edit1, this), Edit1);
  form->addRow(LabelFor(QStringLiteral("现编号"), Edit2, this), Edit2);
  form->addRow(LabelFor(QStringLiteral("新的上级条目"), ParentTree, this), ParentTree);
  form->addRow(LabelFor(QStringLiteral("位置"), PlaceBox, this), PlaceBox);
  form->addRow(LabelFor(QStringLiteral("新编号"), Edit3, this), Edit3);
  form->addRow(Reason);
  DialogLayout(this, form, Button1, Button2);
  connect(Button1, &QPushButton::clicked, this, &TMoveItemForm::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &QDialog::reject);

  icons_[0] = style()->standardIcon(QStyle::SP_DirIcon);
  icons_[1] = style()->standardIcon(QStyle::SP_FileIcon);
  // Read in list order, so that codes_[i] belongs to nodes_[i]; both searches by code rely on it.
  codes_.reserve(static_cast<size_t>(list.Count()));
  for (int i = 0; i < list.Count(); ++i) codes_.push_back(list.Items(i).ItemId());
  QList<QTreeWidgetItem*> top;
  try {
    nodes_ = CatalogueNodes(list, mask_, icons_, top);
  } catch (const ECodeError&) {
    // With nodes_ empty the searches below are not entered and own_ stays null, so each later use
    // of own_ has to allow for that.
    nodes_.clear();  // the plan below says what is wrong
  }
  top_ = new QTreeWidgetItem(QStringList{QStringLiteral("（顶层）")});
  // The catalogue hangs below one extra node, so that the top level can be chosen like any other
  // parent.
  top_->addChildren(top);
  ParentTree->addTopLevelItem(top_);
  top_->setExpanded(true);
  for (size_t i = 0; i < nodes_.size() && own_ == nullptr; ++i)
    if (codes_[i] == code_) own_ = nodes_[i];
  if (own_ != nullptr) {
    name_ = NodeName(own_);
    Disable(own_);
  }
  Edit1->setText(Q(name_));
  Edit2->setText(Q(code_));

  // Connected only after the tree is filled and own_ and name_ are known; earlier signals would
  // plan a move with an empty name.
  connect(ParentTree, &QTreeWidget::currentItemChanged, this, [this] { FillPlaces(); });
  connect(PlaceBox, &QComboBox::currentIndexChanged, this, [this] { Replan(); });
  // It opens where the item is now: its parent, before the sibling that follows it.
  QTreeWidgetItem* parentNode = own_ != nullptr && own_->parent() != nullptr ? own_->parent() : top_;
  // Making the node current runs FillPlaces, so the place box already holds this parent's children
  // when ChoosePlace searches it.
  ParentTree->setCurrentItem(parentNode);
  ParentTree->scrollToItem(own_ != nullptr ? own_ : top_);
  if (own_ != nullptr) {
    const int at = parentNode->indexOfChild(own_);
    // For the second of three children, at is 1 and the third child is chosen. For the last one 2
    // + 1 is not below 3, and the empty code picks the last place.
    ChoosePlace(at + 1 < parentNode->childCount() ? NodeCode(parentNode->child(at + 1)) : "");
  }
  Replan();
}

TMoveItemForm::~TMoveItemForm() {
  // The nodes point into the list: they go first.
  ParentTree->clear();
}

bool TMoveItemForm::ChooseParent(const std::string& parent) {
  QTreeWidgetItem* node = parent.empty() ? top_ : nullptr;
  for (size_t i = 0; i < nodes_.size() && node == nullptr; ++i)
    if (codes_[i] == parent) node = nodes_[i];
  // An unknown code or a node of the item's own branch leaves the selection as it was.
  if (node == nullptr || !(node->flags() & Qt::ItemIsSelectable)) return false;
  ParentTree->setCurrentItem(node);
  return true;
}

bool TMoveItemForm::ChoosePlace(const std::string& before) {
  // The search goes by the code stored with each entry, not by its caption. Only children of the
  // current parent are listed, so the parent has to be chosen first.
  const int at = PlaceBox->findData(Q(before));
  if (at < 0) return false;
  PlaceBox->setCurrentIndex(at);
  return true;
}

void TMoveItemForm::FillPlaces() {
  const QTreeWidgetItem* parent = ParentTree->currentItem();
  {
    // Clearing and filling move the current index several times. With the signals held back, the
    // plan is made once, after the box is complete.
    const QSignalBlocker quiet(PlaceBox);
    PlaceBox->clear();
    for (int i = 0; parent != nullptr && i < parent->childCount(); ++i) {
      const QTreeWidgetItem* child = parent->child(i);
      if (child == own_) continue;
      PlaceBox->addItem(QStringLiteral("在“%1”之前").arg(Q(NodeName(child))), Q(NodeCode(child)));
    }
    PlaceBox->addItem(QStringLiteral("最后"), QString());
    PlaceBox->setCurrentIndex(PlaceBox->count() - 1);
  }
  Replan();
}

void TMoveItemForm::Replan() {
  const QTreeWidgetItem* parent = ParentTree->currentItem();
  Move = ItemMove{code_,
                  name_,
                  NodeCode(parent),
                  NodeName(parent),
                  S(PlaceBox->currentData().toString()),
                  ""};
  for (int i = 0; parent != nullptr && i < parent->childCount(); ++i)
    if (NodeCode(parent->child(i)) == Move.BeforeId) Move.BeforeName = NodeName(parent->child(i));
  MovePlan plan;
  try {
    plan = PlanMove(codes_, mask_, MoveRequest{Move.Code, Move.ParentId, Move.BeforeId});
  } catch (const ECodeError& e) {
    plan.Refusal = e.what();
  }
  // An item left where it is gives no refusal and no changed codes. The button then stays enabled,
  // but can_move_ is false, so confirming closes the window with Chosen false.
  can_move_ = plan.Refusal.empty() && !plan.Recodes.empty();
  Edit3->setText(plan.Refusal.empty() ? Q(plan.NewCode) : QString());
  if (!plan.Refusal.empty())
    Reason->setText(Q(plan.Refusal));
  else if (plan.Recodes.empty())
    Reason->setText(QStringLiteral("条目仍在原位置，编号不变。"));
  else
    Reason->setText(QStringLiteral("共有 %1 个条目的编号将改变。").arg(plan.Recodes.size()));
  Reason->setStyleSheet(plan.Refusal.empty() ? QString() : QStringLiteral("color: red"));
  Button1->setEnabled(plan.Refusal.empty());
}

void TMoveItemForm::Button1Click() {
  if (!Button1->isEnabled()) return;
  Chosen = can_move_;
  accept();
}

}  // namespace arkivo
