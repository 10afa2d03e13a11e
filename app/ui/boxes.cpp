#include "app/ui/boxes.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

namespace arkivo {

namespace {

std::function<bool(const ShownBox&)>& Handler() {
  static std::function<bool(const ShownBox&)> handler;
  return handler;
}

QWidget* Parent() {
  QWidget* w = QApplication::activeModalWidget();
  return w != nullptr ? w : QApplication::activeWindow();
}

class DialogChooser final : public TFileChooser {
 public:
  QString OpenFile(QWidget* parent, const QString& caption, const QString& filter,
                   const QString& folder) override {
    return QFileDialog::getOpenFileName(parent, caption, folder, filter);
  }
  QString SaveFile(QWidget* parent, const QString& caption, const QString& filter,
                   const QString& folder, const QString& defaultExt) override {
    QFileDialog dialog(parent, caption, folder, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(defaultExt.startsWith('.') ? defaultExt.mid(1) : defaultExt);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().constFirst();
  }
  QString ChooseFolder(QWidget* parent, const QString& caption) override {
    return QFileDialog::getExistingDirectory(parent, caption);
  }
};

TFileChooser* g_chooser = nullptr;

}  // namespace

void SetBoxHandler(std::function<bool(const ShownBox&)> handler) {
  Handler() = std::move(handler);
}

bool QuestionBox(const QString& text, const QString& caption) {
  if (Handler()) return Handler()({ShownBox::Question, text, caption});
  return QMessageBox::question(Parent(), caption, text, QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

void InformationBox(const QString& text, const QString& caption) {
  if (Handler()) {
    Handler()({ShownBox::Information, text, caption});
    return;
  }
  QMessageBox::information(Parent(), caption, text);
}

void ErrorBox(const QString& text, const QString& caption) {
  if (Handler()) {
    Handler()({ShownBox::Error, text, caption});
    return;
  }
  QMessageBox::critical(Parent(), caption, text);
}

TFileChooser& FileChooser() {
  static DialogChooser dialogs;
  return g_chooser != nullptr ? *g_chooser : dialogs;
}

void SetFileChooser(TFileChooser* chooser) {
  g_chooser = chooser;
}

}  // namespace arkivo
