// Loaded into the installed program (LD_PRELOAD) by package_test: signs in the way a screen
// reader user would, finding the sign-in window's boxes and button by their accessible names.
// The account and password come from ARK_DRIVE_USER and ARK_DRIVE_PASSWORD.
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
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

void Tick() {
  static QPointer<QWidget> answered;
  QWidget* modal = QApplication::activeModalWidget();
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
