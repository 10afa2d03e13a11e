/*
 * Lets the user edit a private copy of the connection settings and hands it back only after every
 * check has passed. The constructor fills the boxes from Values; Button1Click tests for empty
 * boxes, then the ports, then the level widths, and the first failure shows its message and leaves
 * the dialog open. Only a full pass sets Saved and ends the dialog, so a caller runs exec() and
 * looks at Saved before it reads Values.
 */
#include "app/startup/config_form.h"

#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ui/boxes.h"
#include "app/ui/qtext.h"

namespace arkivo {

namespace {

std::string Trimmed(const QLineEdit* box) {
  return box->text().trimmed().toStdString();
}

}  // namespace

// When the conversion fails, toInt returns 0, so value is 0 and the answer false. The range is
// left to the caller: "70000" gives 70000 and true.
bool EditToInt(const QLineEdit* box, int32_t& value) {
  const QString text = box->text().trimmed();
  if (text.isEmpty()) {
    value = 0;
    return true;
  }
  bool ok = false;
  value = text.toInt(&ok, 10);
  return ok;
}

TConfigForm::TConfigForm(const TNetSettings& values, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), Values(values) {
  setWindowTitle(QStringLiteral("设置系统参数"));
  setFixedSize(491, 379);
  setModal(true);
  auto* form = new QFormLayout;
  // The form lays rows out as they are added, so the order of the calls below is the order on
  // screen.
  auto add = [&](const char* label, const QString& text, bool editable) {
    auto* box = new QLineEdit(text, this);
    box->setReadOnly(!editable);
    form->addRow(QString::fromUtf8(label), box);
    return box;
  };
  Edit1 = add("节点代码", Q(values.NodeId), true);
  Edit2 = add("节点地址", Q(values.NodeAddress), true);
  Edit3 = add("通信密钥", Q(values.TransferKey), false);
  Edit3->setEchoMode(QLineEdit::Password);
  Edit4 = add("消息端口", QString::number(values.MsgPort), true);
  Edit5 = add("任务端口", QString::number(values.TaskPort), true);
  Edit6 = add("Web端口", QString::number(values.WebPort), true);
  Edit7 = add("数据库Id", Q(values.DatabaseId), false);
  Edit8 = add("URL路径", Q(values.DocUrlPath), false);
  Edit9 = add("目录结构", Q(values.CodeMask), false);
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  Button1 = new QPushButton(QStringLiteral("保存"), this);
  Button2 = new QPushButton(QStringLiteral("取消"), this);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(Button1);
  buttons->addWidget(Button2);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(line);
  layout->addLayout(buttons);
  connect(Button1, &QPushButton::clicked, this, &TConfigForm::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TConfigForm::Button2Click);
}

void TConfigForm::Button1Click() {
  auto refuse = [](const char* text) { ErrorBox(QString::fromUtf8(text), QStringLiteral("错误")); };
  for (const QLineEdit* box : {Edit1, Edit2, Edit3, Edit4, Edit5, Edit6, Edit7, Edit8, Edit9}) {
    // This has to come before the port checks, since EditToInt takes an empty box for a valid 0.
    if (box->text().trimmed().isEmpty()) return refuse("参数填写不完整，请重新输入！");
  }
  // A port that is not a number is refused with that port's own message.
  const struct {
    QLineEdit* box;
    int32_t* value;
    const char* message;
  } ports[] = {{Edit4, &Values.MsgPort, "无效的消息端口号！请重新输入！"},
               {Edit5, &Values.TaskPort, "无效的任务端口号！请重新输入！"},
               {Edit6, &Values.WebPort, "无效的Web端口号！请重新输入！"}};
  for (const auto& port : ports) {
    int32_t v = 0;
    // 0 and 65536 parse but fall outside the range. A port that passes is stored at once, so
    // Values can change while Saved is still false.
    if (!EditToInt(port.box, v) || v < 1 || v > 65535) return refuse(port.message);
    *port.value = v;
  }
  // Each digit is the width of one level: "2333" adds up to 11 and passes, "4444" to 16 and is
  // refused. Any other character sets the sum to 99999, and later digits only raise it.
  int sum = 0;
  for (QChar c : Edit9->text().trimmed()) {
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
      sum += c.unicode() - '0';
    else
      sum = 99999;
  }
  if (sum > 15) return refuse("无效的资料目录结构，总长度不能超15字符！");
  // A level of width 0 never lengthens a code: no item below it could be told from its parent.
  if (Edit9->text().contains(QLatin1Char('0')))
    return refuse("无效的资料目录结构，每层宽度必须是1到9！");
  Values.NodeId = Trimmed(Edit1);
  Values.NodeAddress = Trimmed(Edit2);
  Values.TransferKey = Trimmed(Edit3);
  Values.DatabaseId = Trimmed(Edit7);
  Values.DocUrlPath = Trimmed(Edit8);
  Values.CodeMask = Trimmed(Edit9);
  // Set before accept(), which ends the caller's exec().
  Saved = true;
  accept();
}

void TConfigForm::Button2Click() {
  Saved = false;
  reject();
}

}  // namespace arkivo
