/*
 * Signs in to the server through the session's connection and lets the user adjust the settings
 * first. Showing the window loads the connection from session_.Net; the login button then adds the
 * account and password and tries to connect, while the settings button writes its changes into the
 * same connection for the next try. The dialog ends as accepted only after a successful Connect(),
 * and LoginOk carries the same answer.
 */
#include "app/startup/login_form.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/core/session.h"
#include "app/startup/config_form.h"
#include "app/ui/banner.h"
#include "app/ui/boxes.h"

namespace arkivo {

TLoginForm::TLoginForm(TSession& session, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      session_(session) {
  setWindowTitle(QStringLiteral("管理员登录"));
  setFixedSize(580, 312);
  setModal(true);
  auto* banner = new QLabel(this);
  banner->setPixmap(BannerPixmap(580, 245, QStringLiteral("资料联机发布")));
  banner->setFixedHeight(245);
  banner->setAccessibleName(QStringLiteral("资料联机发布"));
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  Edit1 = new QLineEdit(QStringLiteral("admin"), this);
  Edit2 = new QLineEdit(this);
  Edit2->setEchoMode(QLineEdit::Password);
  Button2 = new QPushButton(QStringLiteral("登录"), this);
  Button4 = new QPushButton(QStringLiteral("设置"), this);
  Button3 = new QPushButton(QStringLiteral("取消"), this);
  // Enter in either box presses the login button.
  Button2->setDefault(true);
  auto* row = new QHBoxLayout;
  // Each box is named by its label, for screen readers.
  for (auto [caption, edit] : {std::pair{"账号", Edit1}, std::pair{"密码", Edit2}}) {
    auto* label = new QLabel(QString::fromUtf8(caption), this);
    label->setBuddy(edit);
    row->addWidget(label);
    row->addWidget(edit);
  }
  row->addWidget(Button2);
  row->addWidget(Button4);
  row->addWidget(Button3);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 8);
  layout->addWidget(banner);
  layout->addWidget(line);
  layout->addLayout(row);
  connect(Button2, &QPushButton::clicked, this, &TLoginForm::Button2Click);
  connect(Button3, &QPushButton::clicked, this, &TLoginForm::Button3Click);
  connect(Button4, &QPushButton::clicked, this, &TLoginForm::Button4Click);
}

void TLoginForm::showEvent(QShowEvent* event) {
  // Every showing starts again from the stored settings, with the count of tries at zero and no
  // password left from the last time.
  CopyConnectionFields(session_.Net, session_.MBConn, CopyTo::Connection);
  RetryCount = 0;
  Edit2->clear();
  QDialog::showEvent(event);
}

void TLoginForm::Button2Click() {
  // Both texts are trimmed, so spaces around a password are not sent. They must be in MBConn
  // before Connect() is called.
  session_.MBConn.UserId = Edit1->text().trimmed().toStdString();
  session_.MBConn.UserPassword = Edit2->text().trimmed().toStdString();
  if (session_.MBConn.Connect()) {
    LoginOk = true;
    accept();
    return;
  }
  ++RetryCount;
  // Failures 1 to 4 explain, clear both boxes and let the user try again; the fifth makes
  // RetryCount 5, skips this branch and closes the window.
  if (RetryCount < 5) {
    // A refused TLS handshake says which check failed; other failures keep the plain text.
    const std::string why = TlsRefusal(session_.MBConn.LastError);
    InformationBox(QStringLiteral("连接服务器失败，请重新设置联网参数，再试！") +
                       (why.empty() ? QString() : QStringLiteral("\n") + QString::fromStdString(why)),
                   QStringLiteral("错误"));
    Edit1->clear();
    Edit2->clear();
    Edit1->setFocus();
    return;
  }
  ErrorBox(QStringLiteral("尝试了多次无法登录，安全起见，不允许再试！"),
           QStringLiteral("错误信息"));
  LoginOk = false;
  reject();
}

void TLoginForm::Button3Click() {
  LoginOk = false;
  reject();
}

void TLoginForm::Button4Click() {
  // The window shows what this run would use, earlier changes included.
  TNetSettings shown = session_.Net;
  // shown starts as a copy of session_.Net, so whatever this call does not overwrite keeps the
  // session's value.
  CopyConnectionFields(shown, session_.MBConn, CopyTo::Settings);
  TConfigForm config(shown, this);
  config.exec();
  // exec() returns for saving and cancelling alike; without Saved neither the connection nor the
  // session is touched.
  if (!config.Saved) return;
  // The connection's values go straight to MBConn for the next login try, and the three assigned
  // below go to session_.Net.
  CopyConnectionFields(config.Values, session_.MBConn, CopyTo::Connection);
  session_.Net.DatabaseId = config.Values.DatabaseId;
  session_.Net.DocUrlPath = config.Values.DocUrlPath;
  session_.Net.CodeMask = config.Values.CodeMask;
}

}  // namespace arkivo
