/*
 * Routes the program's message boxes, file choosers and browser calls through replaceable hooks.
 * Each box function describes itself as a ShownBox and gives that to the installed handler; with
 * no handler it builds the real Qt dialog and runs it modally over the current window. Choosers
 * and addresses follow the same pattern with g_chooser and Opener(). The hooks are process-wide
 * state, so a replacement stays in force until it is reset.
 */
#include "app/ui/boxes.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>
#include <memory>

namespace arkivo {

namespace {

// The function-local static exists from the first call on, so a handler can be set or tested at
// any time, even during static initialisation. An empty function means that the real boxes are
// used.
std::function<int(const ShownBox&)>& Handler() {
  static std::function<int(const ShownBox&)> handler;
  return handler;
}

std::function<void(const QString&)>& Opener() {
  static std::function<void(const QString&)> opener;
  return opener;
}

QWidget* Parent() {
  // The modal dialog comes first, so that a box raised from it opens above it. With no active
  // window the result is nullptr and the box has no parent.
  QWidget* w = QApplication::activeModalWidget();
  return w != nullptr ? w : QApplication::activeWindow();
}

QString Chosen(QFileDialog& dialog) {
  // Cancelling gives an empty QString, which callers take as no choice.
  return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()
             ? dialog.selectedFiles().first()
             : QString();
}

class DialogChooser final : public TFileChooser {
 public:
  QString OpenFile(QWidget* parent, const ChooserRequest& chooser) override {
    QFileDialog dialog(parent, chooser.caption, chooser.folder, chooser.filter);
    // Only the name of a file that exists is accepted here; SaveFile leaves the mode alone, so
    // that a new name can be typed.
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(chooser.defaultSuffix);
    return Chosen(dialog);
  }
  QString SaveFile(QWidget* parent, const ChooserRequest& chooser) override {
    QFileDialog dialog(parent, chooser.caption, chooser.folder, chooser.filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(chooser.defaultSuffix);
    return Chosen(dialog);
  }
  QString ChooseFolder(QWidget* parent, const ChooserRequest& chooser) override {
    return QFileDialog::getExistingDirectory(parent, chooser.caption, chooser.folder);
  }
};

// Not owned: whoever installs a chooser keeps it alive until another one or nullptr replaces it.
TFileChooser* g_chooser = nullptr;

}  // namespace

void SetBoxHandler(std::function<int(const ShownBox&)> handler) {
  Handler() = std::move(handler);
}

QMessageBox* NewMessageBox(const ShownBox& shown, QWidget* parent) {
  QMessageBox::Icon icon = QMessageBox::Question;
  QMessageBox::StandardButtons buttons = QMessageBox::NoButton;
  switch (shown.kind) {
    case ShownBox::Question:
      buttons = QMessageBox::Yes | QMessageBox::No;
      break;
    case ShownBox::Information:
      icon = QMessageBox::Information;
      buttons = QMessageBox::Ok;
      break;
    case ShownBox::Error:
      icon = QMessageBox::Critical;
      buttons = QMessageBox::Ok;
      break;
    case ShownBox::Choice:
    case ShownBox::Input:  // NewInputBox's
      break;
  }
  auto* box = new QMessageBox(icon, shown.caption, shown.text, buttons, parent);
  // The callers here hold the box in a unique_ptr and read the clicked button after exec(), so
  // closing must not delete it.
  box->setAttribute(Qt::WA_DeleteOnClose, false);
  // Enter on a question answers No, so agreeing takes a deliberate step.
  if (shown.kind == ShownBox::Question) box->setDefaultButton(QMessageBox::No);
  for (const QString& b : shown.buttons) box->addButton(b, QMessageBox::ActionRole);
  box->setAccessibleName(shown.caption);
  box->setAccessibleDescription(shown.text);
  return box;
}

namespace {

// Shows the box modally; the button pressed, or nullptr.
QAbstractButton* Run(const ShownBox& shown) {
  std::unique_ptr<QMessageBox> box(NewMessageBox(shown, Parent()));
  box->exec();
  return box->clickedButton();
}

}  // namespace

bool QuestionBox(const QString& text, const QString& caption) {
  const ShownBox shown{ShownBox::Question, text, caption, {}};
  if (Handler()) return Handler()(shown) != 0;
  std::unique_ptr<QMessageBox> box(NewMessageBox(shown, Parent()));
  box->exec();
  // Both buttons belong to the box, so they are compared while it still exists.
  return box->clickedButton() == box->button(QMessageBox::Yes);
}

void InformationBox(const QString& text, const QString& caption) {
  const ShownBox shown{ShownBox::Information, text, caption, {}};
  if (Handler()) {
    Handler()(shown);
    return;
  }
  Run(shown);
}

void ErrorBox(const QString& text, const QString& caption) {
  const ShownBox shown{ShownBox::Error, text, caption, {}};
  if (Handler()) {
    Handler()(shown);
    return;
  }
  Run(shown);
}

int ChoiceBox(const QString& text, const QString& caption, const QStringList& buttons) {
  const ShownBox shown{ShownBox::Choice, text, caption, buttons};
  if (Handler()) return Handler()(shown);
  std::unique_ptr<QMessageBox> box(NewMessageBox(shown, Parent()));
  const QList<QAbstractButton*> added = box->buttons();
  // Escape and the window's close button count as the last caption. Custom buttons have no
  // standard role from which Qt could choose one.
  if (!added.empty()) box->setEscapeButton(added.back());
  box->exec();
  const int chosen = added.indexOf(box->clickedButton());
  // added holds the buttons in caption order, so the position is the answer: with three captions
  // the middle one gives 1. A button that is not found gives the last index.
  return chosen >= 0 ? chosen : buttons.size() - 1;
}

QInputDialog* NewInputBox(const ShownBox& shown, int maxLength, QWidget* parent) {
  auto* box = new QInputDialog(parent);
  box->setInputMode(QInputDialog::TextInput);
  box->setWindowTitle(shown.caption);
  box->setLabelText(shown.text);
  box->setTextValue(shown.value);
  box->setOkButtonText(QStringLiteral("确定"));
  box->setCancelButtonText(QStringLiteral("取消"));
  box->setAccessibleName(shown.caption);
  box->setAccessibleDescription(shown.text);
  // QInputDialog has no length limit of its own, so the limit goes on the line edit inside it,
  // which exists once the text mode is set.
  if (auto* line = box->findChild<QLineEdit*>()) {
    line->setMaxLength(maxLength);
    line->setAccessibleName(shown.text);
  }
  return box;
}

bool InputBox(const QString& text, const QString& caption, QString& value, int maxLength) {
  // The offered text is cut first: with maxLength 4, "abcdef" is offered as "abcd". A handler
  // leaves this cut text in value whatever it answers, while cancelling the real dialog leaves
  // value as it was.
  const ShownBox shown{ShownBox::Input, text, caption, {}, value.left(maxLength)};
  if (Handler()) {
    value = shown.value;
    return Handler()(shown) != 0;
  }
  std::unique_ptr<QInputDialog> box(NewInputBox(shown, maxLength, Parent()));
  if (box->exec() != QDialog::Accepted) return false;
  value = box->textValue();
  return true;
}

TFileChooser& FileChooser() {
  // Built on the first call and kept for the rest of the run, so the returned reference stays
  // valid.
  static DialogChooser dialogs;
  return g_chooser != nullptr ? *g_chooser : dialogs;
}

void SetFileChooser(TFileChooser* chooser) {
  g_chooser = chooser;
}

void OpenUrl(const QString& url) {
  // An installed opener gets the text as passed, before QUrl parses it.
  if (Opener()) return Opener()(url);
  QDesktopServices::openUrl(QUrl(url));
}

void SetUrlOpener(std::function<void(const QString&)> opener) {
  Opener() = std::move(opener);
}

}  // namespace arkivo
