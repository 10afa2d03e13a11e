/*
 * Signs in to the middleware with an account and a password. Showing the window copies the network
 * settings into the connection; the settings button later changes the connection's values
 * directly, and the next try connects with whatever it then holds. The dialog closes on success,
 * on cancel or at the fifth failure, and LoginOk tells the caller which it was. The banner painter
 * stands apart and needs only a size and a subtitle.
 */
#include "app/loginform.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/boxes.h"
#include "app/configform.h"
#include "middleware/services/connection.h"

namespace arkivo {

// Text sizes follow the height: at 245 the title is 245 / 4 = 61 pixels and the subtitle 245 / 12
// = 20. A height below 12 would ask for a font of 0 pixels, which Qt does not accept.
QPixmap BannerPixmap(int width, int height, const QString& subtitle) {
  QPixmap pixmap(width, height);
  QPainter p(&pixmap);
  QLinearGradient sky(0, 0, width, height);
  sky.setColorAt(0, QColor(0x1f, 0x4e, 0x79));
  sky.setColorAt(1, QColor(0x2e, 0x86, 0x8c));
  p.fillRect(pixmap.rect(), sky);
  p.setPen(Qt::white);
  QFont big = p.font();
  big.setPixelSize(height / 4);
  big.setBold(true);
  p.setFont(big);
  p.drawText(QRect(0, 0, width, height * 2 / 3), Qt::AlignCenter, QStringLiteral("Arkivo"));
  QFont small = p.font();
  small.setPixelSize(height / 12);
  small.setBold(false);
  p.setFont(small);
  p.drawText(QRect(0, height / 2, width, height / 2), Qt::AlignCenter, subtitle);
  return pixmap;
}

TLoginForm::TLoginForm(TMBConnection& connection, TNetSettings& settings, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      connection_(connection),
      settings_(settings) {
  setWindowTitle(QStringLiteral("管理员登录"));
  setFixedSize(580, 312);
  setModal(true);
  auto* banner = new QLabel(this);
  banner->setPixmap(BannerPixmap(580, 245, QStringLiteral("资料联机发布")));
  banner->setFixedHeight(245);
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  Edit1 = new QLineEdit(QStringLiteral("admin"), this);
  Edit2 = new QLineEdit(this);
  Edit2->setEchoMode(QLineEdit::Password);
  Button2 = new QPushButton(QStringLiteral("登录"), this);
  Button4 = new QPushButton(QStringLiteral("设置"), this);
  Button3 = new QPushButton(QStringLiteral("取消"), this);
  // Enter in either box then presses the login button.
  Button2->setDefault(true);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(QStringLiteral("账号"), this));
  row->addWidget(Edit1);
  row->addWidget(new QLabel(QStringLiteral("密码"), this));
  row->addWidget(Edit2);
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
  // Copied at each showing rather than in the constructor, so the connection starts from what
  // settings_ holds at that moment. The count of tries starts afresh with it.
  connection_.TransferKey = settings_.TransferKey;
  connection_.Host = settings_.NodeAddress;
  connection_.ThisNodeId = settings_.NodeId;
  connection_.MessagePort = settings_.MsgPort;
  connection_.TaskPort = settings_.TaskPort;
  connection_.Port = settings_.WebPort;
  RetryCount = 0;
  Edit2->clear();
  QDialog::showEvent(event);
}

void TLoginForm::Button2Click() {
  connection_.UserId = Edit1->text().trimmed().toStdString();
  connection_.UserPassword = Edit2->text().trimmed().toStdString();
  if (connection_.Connect()) {
    LoginOk = true;
    accept();
    return;
  }
  // Failures 1 to 4 clear both boxes and leave the window open. The fifth makes RetryCount 5, the
  // test fails and the dialog ends.
  ++RetryCount;
  if (RetryCount < 5) {
    InformationBox(QStringLiteral("连接服务器失败，请重新设置联网参数，再试！"),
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
  TNetSettings shown = settings_;
  // The network values are taken from the connection, because an earlier change made here went
  // there and not to settings_. The other values still come from settings_.
  shown.TransferKey = connection_.TransferKey;
  shown.NodeAddress = connection_.Host;
  shown.NodeId = connection_.ThisNodeId;
  shown.MsgPort = connection_.MessagePort;
  shown.TaskPort = connection_.TaskPort;
  shown.WebPort = connection_.Port;
  TConfigForm config(shown, this);
  config.exec();
  if (!config.Saved) return;
  const TNetSettings& v = config.Values;
  // The network values go to the connection, where the next try to sign in uses them. The
  // database, the document path and the code mask have no place there and go straight to the
  // shared settings.
  connection_.TransferKey = v.TransferKey;
  connection_.Host = v.NodeAddress;
  connection_.ThisNodeId = v.NodeId;
  connection_.MessagePort = v.MsgPort;
  connection_.TaskPort = v.TaskPort;
  connection_.Port = v.WebPort;
  settings_.DatabaseId = v.DatabaseId;
  settings_.DocUrlPath = v.DocUrlPath;
  settings_.CodeMask = v.CodeMask;
}

}  // namespace arkivo
