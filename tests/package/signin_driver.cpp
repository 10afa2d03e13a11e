// Loaded into the program (LD_PRELOAD) by the tests that run it whole: signs in the way a screen
// reader user would, finding the sign-in window's boxes and button by their accessible names.
// The account and password come from ARK_DRIVE_USER and ARK_DRIVE_PASSWORD. Then, when asked:
//   ARK_DRIVE_TYPE=text   types text into the body editor once it shows a body ("driver: typed");
//   ARK_DRIVE_RECOVER=1   lists the rows of the window "恢复未保存的正文" ("driver: offered ..."),
//                         presses "恢复", and tells the editor's text afterwards
//                         ("driver: editor modified=0|1 text=...").
#include <Qsci/qsciscintilla.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>

namespace {

QAccessibleInterface* Find(QAccessibleInterface* iface, QAccessible::Role role,
                           const QString& name, int depth = 0) {
  if (iface == nullptr || depth > 30) return nullptr;
  if (iface->role() == role && iface->text(QAccessible::Name) == name) return iface;
  for (int i = 0; i < iface->childCount(); ++i)
    if (QAccessibleInterface* found = Find(iface->child(i), role, name, depth + 1)) return found;
  return nullptr;
}

bool Fill(QAccessibleInterface* window, const QString& name, const QByteArray& value) {
  QAccessibleInterface* box = Find(window, QAccessible::EditableText, name);
  auto* edit = box != nullptr ? qobject_cast<QLineEdit*>(box->object()) : nullptr;
  if (edit == nullptr) return false;
  edit->setText(QString::fromUtf8(value));
  return true;
}

void Say(const QString& line) {
  std::fputs(("driver: " + line + "\n").toUtf8().constData(), stdout);
  std::fflush(stdout);
}

QsciScintilla* BodyEditor() {
  for (QWidget* w : QApplication::allWidgets())
    if (auto* editor = qobject_cast<QsciScintilla*>(w);
        editor != nullptr && editor->objectName() == QStringLiteral("Editor"))
      return editor;
  return nullptr;
}

// After the sign-in: the body editor and the recovery window, as the environment asks.
void AfterSignIn(QWidget* modal) {
  static bool typed = false, recovered = false, told = false;
  const QByteArray type = qgetenv("ARK_DRIVE_TYPE");
  const bool recover = !qgetenv("ARK_DRIVE_RECOVER").isEmpty();
  if (modal != nullptr && recover && !recovered &&
      modal->windowTitle() == QString::fromUtf8("恢复未保存的正文")) {
    if (auto* list = modal->findChild<QTreeWidget*>(QStringLiteral("ListView1")))
      for (int i = 0; i < list->topLevelItemCount(); ++i)
        Say("offered " + list->topLevelItem(i)->text(0));
    for (QPushButton* b : modal->findChildren<QPushButton*>())
      if (b->text() == QString::fromUtf8("恢复")) {
        recovered = true;
        QTimer::singleShot(0, b, [b] { b->click(); });
      }
    return;
  }
  if (modal != nullptr) return;
  QsciScintilla* editor = BodyEditor();
  if (editor == nullptr || !editor->isVisible()) return;
  if (!type.isEmpty() && !typed && !editor->text().isEmpty()) {
    typed = true;
    editor->setFocus();
    QInputMethodEvent input;
    input.setCommitString(QString::fromUtf8(type));
    QApplication::sendEvent(editor, &input);
    Say(QStringLiteral("typed"));
  }
  if (recover && recovered && !told) {
    told = true;
    Say(QStringLiteral("editor modified=%1 text=%2")
            .arg(editor->isModified() ? 1 : 0)
            .arg(editor->text()));
  }
}

void Tick() {
  static QPointer<QWidget> answered;
  static bool signedIn = false;
  QWidget* modal = QApplication::activeModalWidget();
  if (signedIn) return AfterSignIn(modal);
  if (modal == nullptr || modal == answered) return;
  QAccessibleInterface* window = QAccessible::queryAccessibleInterface(modal);
  QAccessibleInterface* button =
      Find(window, QAccessible::PushButton, QString::fromUtf8("登录"));
  if (button == nullptr || button->actionInterface() == nullptr) return;
  if (!Fill(window, QString::fromUtf8("账号"), qgetenv("ARK_DRIVE_USER")) ||
      !Fill(window, QString::fromUtf8("密码"), qgetenv("ARK_DRIVE_PASSWORD"))) {
    std::fputs("driver: the sign-in boxes have no names\n", stdout);
    std::fflush(stdout);
    answered = modal;
    return;
  }
  answered = modal;
  signedIn = true;
  std::fputs("driver: signing in\n", stdout);
  std::fflush(stdout);
  QAccessibleActionInterface* action = button->actionInterface();
  QTimer::singleShot(0, modal, [action] { action->doAction(QAccessibleActionInterface::pressAction()); });
}

void Start() {
  auto* timer = new QTimer(QCoreApplication::instance());
  timer->setInterval(50);
  QObject::connect(timer, &QTimer::timeout, Tick);
  timer->start();
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(Start)
