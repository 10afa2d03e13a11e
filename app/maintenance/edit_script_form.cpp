/*
 * A remote text file goes through an edit box and back, with its line breaks and encoding checked
 * or converted on the way. Button3Click reads the file and fills the box; Button1Click turns the
 * box into bytes and writes them under the name shown. The two meet in one rule: outside a load,
 * Edit1 and loaded_ name the file whose text Memo1 holds.
 */
#include "app/maintenance/edit_script_form.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/core/session.h"
#include "app/ui/boxes.h"
#include "app/ui/qtext.h"
#include "app/ui/dialog_parts.h"
#include "platform/memstream.h"
#include "platform/text.h"

namespace arkivo {

// The split yields one piece per line, and each gets its own ending: "a\nb" becomes "a\r\nb\r\n".
// An empty box is handled first, because splitting it gives one empty piece and would write a lone
// line break.
std::string ScriptFileText(const QString& boxText) {
  if (boxText.isEmpty()) return "";
  std::string out;
  for (const QString& line : boxText.split('\n')) out += S(line) + "\r\n";
  return out;
}

QString ScriptBoxText(const std::string& fileText) {
  QString text = Q(fileText);
  // The pairs go first: replacing '\r' first would turn "a\r\nb" into "a\n\nb", one line too many.
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace('\r', '\n');
  // Drops one break only, the one ScriptFileText adds back. "a\r\n\r\n" is shown as "a\n" and
  // saved as "a\r\n\r\n" again.
  if (text.endsWith('\n')) text.chop(1);
  return text;
}

TEditScriptForm::TEditScriptForm(TSession& session, QWidget* parent)
    : QDialog(parent), session_(session) {
  setWindowTitle(QStringLiteral("编辑后台Web发布模块"));
  resize(783, 517);
  setModal(true);
  Edit1 = new QLineEdit(this);
  Edit1->setObjectName(QStringLiteral("Edit1"));
  Edit1->setReadOnly(true);
  Edit1->setStyleSheet(QStringLiteral("color: teal"));
  Button3 = new QPushButton(QStringLiteral("..."), this);
  Button3->setObjectName(QStringLiteral("Button3"));
  Button3->setFixedSize(45, 23);
  Memo1 = new QPlainTextEdit(this);
  Memo1->setObjectName(QStringLiteral("Memo1"));
  Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
  Button1 = new QPushButton(QStringLiteral("保存"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button2 = new QPushButton(QStringLiteral("取消"), this);
  Button2->setObjectName(QStringLiteral("Button2"));
  for (QPushButton* b : {Button1, Button2}) b->setFixedSize(111, 30);
  auto* grid = new QGridLayout;
  grid->addWidget(LabelFor(QStringLiteral("发布脚本文件"), Edit1, this), 0, 0);
  grid->addWidget(Edit1, 0, 1);
  grid->addWidget(Button3, 0, 2);
  grid->addWidget(LabelFor(QStringLiteral("脚本文件内容"), Memo1, this), 1, 0, Qt::AlignTop);
  grid->addWidget(Memo1, 1, 1, 1, 2);
  DialogLayout(this, grid, Button1, Button2);
  connect(Button3, &QPushButton::clicked, this, &TEditScriptForm::Button3Click);
  connect(Button1, &QPushButton::clicked, this, &TEditScriptForm::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &QDialog::reject);

  // The filter is a run of caption|pattern pairs, three here. The dialog is a member, so these
  // settings serve every click.
  RemoteOpenDialog1.Title = "打开脚本文件";
  RemoteOpenDialog1.DefaultExt = ".kri";
  RemoteOpenDialog1.Filter = "脚本文件(*.kri)|*.kri|html文件(*.html)|*.html|全部文件(*)|*";
  Edit1->clear();
  Memo1->clear();
}

void TEditScriptForm::Button3Click() {
  RemoteOpenDialog1.InitialDir = session_.DocFolder;
  if (!RemoteOpenDialog1.Execute(session_.Files, this)) return;
  Edit1->setText(Q(RemoteOpenDialog1.FileName));
  MemoryStream stream;
  // A failure puts the name back to the file whose text the box holds: "保存" must never write
  // one file's text under another's name.
  if (!session_.Files.ReadFile(RemoteOpenDialog1.FileName, stream)) {
    Edit1->setText(Q(loaded_));
    ErrorBox(QStringLiteral("从服务器读取脚本模块失败，请稍后再试！"), QStringLiteral("错误信息"));
    return;
  }
  // Shown, its undecodable bytes would become replacement characters, which "保存" would write.
  if (!ValidUtf8(stream.View())) {
    Edit1->setText(Q(loaded_));
    ErrorBox(QStringLiteral("脚本文件不是UTF-8编码的文本，不能在这里编辑！"),
             QStringLiteral("错误信息"));
    return;
  }
  Memo1->setPlainText(ScriptBoxText(std::string(stream.View())));
  // Set last, once the box holds the new text, so the failure branches above still find the
  // previous name here.
  loaded_ = RemoteOpenDialog1.FileName;
}

void TEditScriptForm::Button1Click() {
  // Edit1 is read-only for the user, so the name comes from Button3Click and is empty until a file
  // has been loaded.
  const std::string file = S(Edit1->text().trimmed());
  if (file.empty()) {
    InformationBox(QStringLiteral("请先选定要编辑的发布脚本文件！"), QStringLiteral("提示"));
    return;
  }
  if (!QuestionBox(QStringLiteral("确认编辑的内容正确无误，进行提交？"), QStringLiteral("操作确认")))
    return;
  MemoryStream stream;
  stream.Write(ScriptFileText(Memo1->toPlainText()));
  stream.Rewind();
  // A failed write leaves the window open with the text still in the box, so saving can be tried
  // again.
  if (!session_.Files.WriteFile(stream, file)) {
    ErrorBox(QStringLiteral("保存文件内容到服务器失败，请稍后再试！"), QStringLiteral("错误"));
    return;
  }
  InformationBox(QStringLiteral("保存文件内容到服务器成功！"), QStringLiteral("提示"));
  accept();
}

}  // namespace arkivo
