/*
 * Asks for an item's name and saves it as a new item or as a rename, depending on EditMode. The
 * caller fills the public fields before showing the dialog, because showEvent derives the boxes
 * and InsertBefore from them. The save button hands the name to SaveNewItem or RenameItem; success
 * closes the dialog with Saved set, and Refused handles a failure. The caller reads Saved, Changed
 * and ItemId once the dialog has closed.
 */
#include "app/items/edit_item_form.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/core/items.h"
#include "app/ui/boxes.h"
#include "app/ui/qtext.h"

namespace arkivo {

// The window hints leave a title bar without a close button.
TEditItemForm::TEditItemForm(TSession& session, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      session_(session) {
  setWindowTitle(QStringLiteral("编辑资料条目"));
  setFixedSize(627, 169);
  setModal(true);
  Edit1 = new QLineEdit(this);
  Edit1->setObjectName(QStringLiteral("Edit1"));
  Edit1->setReadOnly(true);
  Edit1->setStyleSheet(QStringLiteral("color: red"));
  Edit2 = new QLineEdit(this);
  Edit2->setObjectName(QStringLiteral("Edit2"));
  Edit2->setMaxLength(50);
  auto* grid = new QGridLayout;
  // Each box is named by its label, for screen readers.
  auto* parentLabel = new QLabel(QStringLiteral("所属父条目"), this);
  parentLabel->setBuddy(Edit1);
  auto* nameLabel = new QLabel(QStringLiteral("本条目名称"), this);
  nameLabel->setBuddy(Edit2);
  grid->addWidget(parentLabel, 0, 0);
  grid->addWidget(Edit1, 0, 1);
  grid->addWidget(nameLabel, 1, 0);
  grid->addWidget(Edit2, 1, 1);
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  Button1 = new QPushButton(QStringLiteral("保存"), this);
  Button2 = new QPushButton(QStringLiteral("取消"), this);
  Button1->setDefault(true);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(Button1);
  buttons->addWidget(Button2);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addWidget(line);
  layout->addLayout(buttons);
  connect(Button1, &QPushButton::clicked, this, &TEditItemForm::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
}

TEditItemForm::~TEditItemForm() = default;

void TEditItemForm::showEvent(QShowEvent* event) {
  // A parent 01 named Maps shows as "01-Maps"; an empty ParentId means the top level.
  Edit1->setText(ParentId.empty() ? QStringLiteral("无") : Q(ParentId + "-" + ParentName));
  if (EditMode == 1) {
    DocRecord.reset();
    Edit2->clear();
    // A filled ItemId is what makes a new item an insertion, so a caller that wants to append must
    // leave it empty.
    InsertBefore = !ItemId.empty();
  } else {
    Edit2->setText(DocRecord ? Q(DocRecord->ItemName()) : QString());
    InsertBefore = false;
  }
  // Cleared at each showing, so a result from an earlier use is not taken for this one.
  Saved = false;
  Edit2->setFocus();
  QDialog::showEvent(event);
}

void TEditItemForm::Button1Click() {
  // Trimmed before the test, so a name of blanks counts as empty.
  const std::string name = S(Edit2->text().trimmed());
  if (name.empty())
    return ErrorBox(QStringLiteral("条目名称不能为空，请重新输入！"), QStringLiteral("错误"));
  ItemChangeError error;
  if (EditMode == 1) {
    // For an appended item the last two fields are empty, which tells SaveNewItem that nothing
    // follows the new one.
    NewItemPlace place{ParentId, ParentName, InsertBefore ? ItemId : std::string(),
                       InsertBefore ? BeforeName : std::string()};
    // An empty code signals failure; error.At then tells whether allocating the code or sending
    // the data went wrong.
    const std::string code = SaveNewItem(session_, place, name, error);
    if (code.empty())
      return Refused(error, error.At == ItemChangeError::Allocate
                                ? "分配新条目编号失败！Error="
                                : "将数据提交到服务器失败！Error=");
    // Overwritten only after success: until then it names the item to insert before, which a
    // second try after a refusal still needs.
    ItemId = code;
  } else if (!DocRecord || !RenameItem(session_, *DocRecord, name, error)) {
    return Refused(error, "将数据提交到服务器失败！Error=");
  }
  ItemName = name;
  Saved = true;
  accept();
}

// Changed closes the dialog. The other refusals show a message and leave it open with the typed
// name, so the user can try again. The failed text introduces errors that have no message of their
// own.
void TEditItemForm::Refused(const ItemChangeError& error, const char* failed) {
  if (error.At == ItemChangeError::Changed) {
    // Another editor's item under this code must not receive this name: the window closes so
    // that the catalogue can be read again.
    ErrorBox(Q(ChangedItemMessage(error.Text)), QStringLiteral("错误"));
    Changed = true;
    reject();
    return;
  }
  if (error.At == ItemChangeError::SectionFull)
    return ErrorBox(Q(SectionFullMessage(error.Text)), QStringLiteral("错误"));
  if (error.At == ItemChangeError::LinksChanged)
    return ErrorBox(QString::fromUtf8(kLinksChangedText), QStringLiteral("错误"));
  ErrorBox(QString::fromUtf8(failed) + Q(error.Text), QStringLiteral("错误"));
}

}  // namespace arkivo
