#include "app/ui/boxes.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

namespace arkivo {

namespace {

std::function<int(const ShownBox&)>& Handler() {
  static std::function<int(const ShownBox&)> handler;
  return handler;
}

std::function<void(const QString&)>& Opener() {
  static std::function<void(const QString&)> opener;
  return opener;
}

QWidget* Parent() {
  QWidget* w = QApplication::activeModalWidget();
  return w != nullptr ? w : QApplication::activeWindow();
}

QString Chosen(QFileDialog& dialog) {
  return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()
             ? dialog.selectedFiles().first()
             : QString();
}

class DialogChooser final : public TFileChooser {
 public:
  QString OpenFile(QWidget* parent, const ChooserSpec& spec) override {
    QFileDialog dialog(parent, spec.caption, spec.folder, spec.filter);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(spec.defaultSuffix);
    return Chosen(dialog);
  }
  QString SaveFile(QWidget* parent, const ChooserSpec& spec) override {
    QFileDialog dialog(parent, spec.caption, spec.folder, spec.filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(spec.defaultSuffix);
    return Chosen(dialog);
  }
  QString ChooseFolder(QWidget* parent, const ChooserSpec& spec) override {
    return QFileDialog::getExistingDirectory(parent, spec.caption, spec.folder);
  }
};

TFileChooser* g_chooser = nullptr;

}  // namespace

void SetBoxHandler(std::function<int(const ShownBox&)> handler) {
  Handler() = std::move(handler);
}

bool QuestionBox(const QString& text, const QString& caption) {
  if (Handler()) return Handler()({ShownBox::Question, text, caption, {}}) != 0;
  return QMessageBox::question(Parent(), caption, text, QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

void InformationBox(const QString& text, const QString& caption) {
  if (Handler()) {
    Handler()({ShownBox::Information, text, caption, {}});
    return;
  }
  QMessageBox::information(Parent(), caption, text);
}

void ErrorBox(const QString& text, const QString& caption) {
  if (Handler()) {
    Handler()({ShownBox::Error, text, caption, {}});
    return;
  }
  QMessageBox::critical(Parent(), caption, text);
}

int ChoiceBox(const QString& text, const QString& caption, const QStringList& buttons) {
  if (Handler()) return Handler()({ShownBox::Choice, text, caption, buttons});
  QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::NoButton, Parent());
  std::vector<QAbstractButton*> added;
  for (const QString& b : buttons) added.push_back(box.addButton(b, QMessageBox::ActionRole));
  if (!added.empty()) box.setEscapeButton(added.back());
  box.exec();
  for (size_t i = 0; i < added.size(); ++i)
    if (box.clickedButton() == added[i]) return static_cast<int>(i);
  return buttons.size() - 1;
}

TFileChooser& FileChooser() {
  static DialogChooser dialogs;
  return g_chooser != nullptr ? *g_chooser : dialogs;
}

void SetFileChooser(TFileChooser* chooser) {
  g_chooser = chooser;
}

void OpenUrl(const QString& url) {
  if (Opener()) return Opener()(url);
  QDesktopServices::openUrl(QUrl(url));
}

void SetUrlOpener(std::function<void(const QString&)> opener) {
  Opener() = std::move(opener);
}

}  // namespace arkivo
