/*
 * Edits one or two text columns of the site's settings row in a modal window whose texts, columns
 * and buttons come from one entry of a static table. The first time the window is shown it reads
 * the columns into as_read_, and that copy goes along with each save, so a change made by someone
 * else in the meantime comes back as a conflict. Text is passed through ToLf on its way into the
 * editor and through ToCrLf on its way to the server or a file. Import and export touch only the
 * editor and a local file; the server is written by the save button alone.
 */
#include "app/config/template_form.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <stdexcept>

#include "app/core/body.h"
#include "app/core/session.h"
#include "app/core/site.h"
#include "app/ui/boxes.h"
#include "app/ui/conflict_form.h"
#include "app/ui/dialog_parts.h"
#include "app/ui/journal_notice.h"
#include "app/ui/qtext.h"
#include "platform/files.h"

namespace arkivo {

namespace {

constexpr const char* kTemplateEmpty = "模板内容未填写，请重新输入！";
constexpr const char* kTemplateSaveFail = "保存模板信息到数据库失败！error=";

// An entry with a name column gets the two-field layout, and there fileButtons is not looked at.
// The two numbers are a fixed window size, or only the starting size when the last field is true.
const TemplateVariant kVariants[] = {
    {SiteTemplate::PageHeader, "TEditPageHeaderForm", "配置页面标题", "PrjName", "PageHeader",
     "两项内容都必须填写，请重新输入！", "保存配置信息到数据库失败！error=", false, 777, 501, false},
    {SiteTemplate::DocTemplate, "TEditDocTemplateForm", "编辑内容页面模板", nullptr, "DocTemplate",
     kTemplateEmpty, kTemplateSaveFail, true, 837, 509, false},
    {SiteTemplate::FirstPage, "TEditFirstPageForm", "编辑资料系统首页", nullptr, "FirstPage",
     kTemplateEmpty, "保存资料首页信息到数据库失败！error=", false, 837, 509, false},
    {SiteTemplate::TypeTemplate, "TEditTypeTemplateForm", "编辑分类页面模板", nullptr,
     "TypeTemplate", kTemplateEmpty, kTemplateSaveFail, true, 837, 509, false},
    {SiteTemplate::TailTemplate, "TEditTailTemplateForm", "编辑特制页模板", nullptr, "TailTemplate",
     kTemplateEmpty, kTemplateSaveFail, true, 860, 518, true},
};

// Shared by export and import, so both offer the same file types and differ only in the caption.
ChooserRequest FileRequest(const TSession& session, const char* caption) {
  return {QString::fromUtf8(caption),
          QStringLiteral("kri脚本文件(*.kri);;文本文件(*.txt);;html文件(*.html);;全部文件(*.*)"),
          Q(session.AppDir), QStringLiteral("kri")};
}

QPushButton* NewButton(QWidget* parent, const char* name, const char* caption, int width,
                       int height) {
  auto* b = new QPushButton(QString::fromUtf8(caption), parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setFixedSize(width, height);
  return b;
}

}  // namespace

// The reference points into the static table, so a window may keep it for its whole life. A value
// without an entry throws, which for a window happens before any widget is made.
const TemplateVariant& VariantOf(SiteTemplate which) {
  for (const TemplateVariant& v : kVariants)
    if (v.which == which) return v;
  throw std::logic_error("no such template window");
}

// The flags need the entry before variant_ exists, because the QDialog base is built ahead of the
// members. That is why VariantOf is called a second time here instead of using variant_.
TTemplateForm::TTemplateForm(TSession& session, SiteTemplate which, QWidget* parent)
    : QDialog(parent, VariantOf(which).sizeable
                          ? Qt::Window
                          : Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      session_(session),
      variant_(VariantOf(which)) {
  setObjectName(QString::fromLatin1(variant_.formName));
  setWindowTitle(QString::fromUtf8(variant_.caption));
  setModal(true);
  if (variant_.sizeable)
    resize(variant_.width, variant_.height);
  else
    setFixedSize(variant_.width, variant_.height);
  Memo1 = new QPlainTextEdit(this);
  Memo1->setObjectName(QStringLiteral("Memo1"));
  // Long script lines scroll sideways, so each line on screen is one line of the stored text.
  Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
  // Without the name column the text box stands alone, unlabelled: the window names it.
  if (variant_.nameColumn == nullptr) Memo1->setAccessibleName(QString::fromUtf8(variant_.caption));
  auto* layout = new QVBoxLayout(this);
  auto* buttons = new QHBoxLayout;
  // Edit1 exists exactly when there is a name column. Columns tests the column while ShowValues,
  // Joined and Button1Click test Edit1, so the two conditions must stay in step.
  if (variant_.nameColumn != nullptr) {
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    // Qt counts characters here, not bytes: 50 Chinese characters fit, though they take 150 bytes
    // in UTF-8.
    Edit1->setMaxLength(50);
    auto* grid = new QGridLayout;
    grid->addWidget(LabelFor(QStringLiteral("页面标题"), Edit1, this), 0, 0);
    grid->addWidget(Edit1, 0, 1);
    grid->addWidget(LabelFor(QStringLiteral("页头HTML"), Memo1, this), 1, 0, Qt::AlignTop);
    grid->addWidget(Memo1, 1, 1);
    layout->addLayout(grid, 1);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    layout->addWidget(line);
    Button1 = NewButton(this, "Button1", "保存", 114, 30);
    Button2 = NewButton(this, "Button2", "取消", 114, 30);
    buttons->addWidget(Button1);
  } else {
    layout->addWidget(Memo1, 1);
    Button1 = NewButton(this, "Button1", "保存", 103, 28);
    Button2 = NewButton(this, "Button2", "取消", 103, 28);
    buttons->addWidget(Button1);
    if (variant_.fileButtons) {
      Button3 = NewButton(this, "Button3", "另存文件", 103, 28);
      Button4 = NewButton(this, "Button4", "从文件导入", 103, 28);
      buttons->addWidget(Button3);
      buttons->addWidget(Button4);
      connect(Button3, &QPushButton::clicked, this, &TTemplateForm::Button3Click);
      connect(Button4, &QPushButton::clicked, this, &TTemplateForm::Button4Click);
    }
  }
  buttons->addStretch();
  buttons->addWidget(Button2);
  layout->addLayout(buttons);
  // The save button closes the window only after a successful save; the cancel button closes it at
  // once and writes nothing.
  connect(Button1, &QPushButton::clicked, this, &TTemplateForm::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
}

// Qt sends a show event again when a window comes back, for instance after being minimized.
// Without shown_ that would read the row anew and overwrite what the user has typed.
void TTemplateForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (shown_) return;
  shown_ = true;
  FormShow();
}

// The name comes first and the long text last, and every list of values follows this order. The
// page header gives PrjName, PageHeader; the home page gives FirstPage alone, where front() and
// back() are the same element.
std::vector<std::string> TTemplateForm::Columns() const {
  std::vector<std::string> columns;
  if (variant_.nameColumn != nullptr) columns.emplace_back(variant_.nameColumn);
  columns.emplace_back(variant_.column);
  return columns;
}

void TTemplateForm::FormShow() {
  std::string error;
  as_read_.Read = ReadSiteColumns(session_.MBA, Columns(), as_read_.Values, error);
  // This is also true after a failed read, so IsNew alone does not prove that the table is empty.
  IsNew = as_read_.Read != SiteRead::Row;
  ShowValues(as_read_.Values);
  if (as_read_.Read == SiteRead::Failed) {
    // Taken for an empty table, a save would add a second row: nothing is saved in this run.
    Button1->setEnabled(false);
    ErrorBox(QStringLiteral("从服务器读取配置信息失败，本次不能保存！Error=") + Q(error),
             QStringLiteral("错误"));
  }
}

// Needs at least one value, in the order of Columns, since it takes the first and the last.
void TTemplateForm::ShowValues(const std::vector<std::string>& values) {
  if (Edit1 != nullptr) Edit1->setText(Q(values.front()));
  Memo1->setPlainText(Q(ToLf(values.back())));
}

// The columns as one text, for the comparison window: the project name on a line of its own.
std::string TTemplateForm::Joined(const std::vector<std::string>& values) const {
  if (Edit1 == nullptr) return values.back();
  return "页面标题：" + values.front() + "\r\n\r\n" + values.back();
}

// Checks the fields, then saves against as_read_. Suppose the window read A, the server now holds
// B and the user typed C: the first round reports a conflict with B. Keeping C makes B the new
// as_read_, and the second round saves C unless the row has changed yet again, which asks the user
// once more. Ten such rounds end the method with the window still open.
void TTemplateForm::Button1Click() {
  // A disabled button sends no clicks, but this method is public and can be called directly after
  // a failed read.
  if (!Button1->isEnabled()) return;
  const QString empty = QString::fromUtf8(variant_.emptyText);
  std::vector<std::string> values;
  if (Edit1 != nullptr) {
    const QString name = Edit1->text().trimmed();
    if (name.isEmpty()) return InformationBox(empty, QStringLiteral("提示"));
    values.push_back(S(name));
  }
  const QString text = Memo1->toPlainText();
  // Blanks alone count as empty, but only the test uses the trimmed copy: the text is saved with
  // its outer spaces and lines, unlike the name, which is saved trimmed.
  if (text.trimmed().isEmpty()) return InformationBox(empty, QStringLiteral("提示"));
  values.push_back(ToCrLf(S(text)));
  // Each round answers one change by someone else; the save is never chased without end.
  for (int round = 0; round < 10; ++round) {
    const SiteSaveResult r = SaveSiteColumnsChecked(session_, Columns(), as_read_, values);
    switch (r.How) {
      case SiteSaveResult::Saved:
        TellJournalTrouble(session_);
        // The session keeps its own copy of the settings, so it is loaded again before the window
        // closes and the caller goes on.
        session_.DocConfigRec = TDocConfig::Load(session_.MBA, "");
        accept();
        return;
      case SiteSaveResult::Conflict: {
        TConflictForm form(
            QStringLiteral("配置冲突"),
            QStringLiteral("“%1”的内容在打开本窗口之后已被其他人修改。左边是服务器上现在的内容，"
                           "右边是你编辑的内容。")
                .arg(QString::fromUtf8(variant_.caption)),
            Joined(r.Now.Values), Joined(values), this);
        form.exec();
        // The continue belongs to the for loop, not the switch, and starts the next save round.
        if (form.Choice == ConflictChoice::KeepMine) {
          as_read_ = r.Now;  // overwrite what was shown, and nothing newer
          continue;
        }
        // The server's text replaces the user's in the editor and the window stays open. Any other
        // choice leaves both the text and as_read_ alone, so the next save compares with the same
        // old row.
        if (form.Choice == ConflictChoice::TakeServer) {
          as_read_ = r.Now;
          IsNew = as_read_.Read != SiteRead::Row;
          ShowValues(as_read_.Values);
        }
        return;
      }
      // The window stays open with the text in place, so the user can try again.
      case SiteSaveResult::ReadFailed:
      case SiteSaveResult::WriteFailed:
        ErrorBox(QString::fromUtf8(variant_.saveFailText) + Q(r.Error), QStringLiteral("错误"));
        return;
    }
  }
}

// Exports what the editor holds now, saved or not. An empty file name means that nothing was
// chosen.
void TTemplateForm::Button3Click() {
  const QString file = FileChooser().SaveFile(this, FileRequest(session_, "导出到本地文件"));
  if (file.isEmpty()) return;
  if (!SaveStringToFile(ToCrLf(S(Memo1->toPlainText())), S(file))) {
    ErrorBox(QStringLiteral("写入指定的文件失败，模板没有导出！"), QStringLiteral("错误"));
    return;
  }
  InformationBox(QStringLiteral("导出模板文件到指定的文件成功！"), QStringLiteral("提示"));
}

// The editor changes only when the file reads as text; both failures leave it as it was.
void TTemplateForm::Button4Click() {
  const QString file = FileChooser().OpenFile(this, FileRequest(session_, "导入本地文件"));
  if (file.isEmpty()) return;
  std::string text;
  switch (ReadTextFile(S(file), text)) {
    case TextFileRead::Read:
      // Setting the text this way also clears the editor's undo history, so the user cannot undo
      // an import.
      Memo1->setPlainText(Q(ToLf(text)));
      return;
    case TextFileRead::Unreadable:
      return ErrorBox(QStringLiteral("无法读取指定文件的内容，导入失败！"), QStringLiteral("错误"));
    case TextFileRead::NotUtf8:
      return ErrorBox(QStringLiteral("指定的文件不是UTF-8编码的文本，导入失败！"),
                      QStringLiteral("错误"));
  }
}

}  // namespace arkivo
