#include "app/body/body_view.h"

#include <Qsci/qscilexerhtml.h>
#include <Qsci/qsciscintilla.h>

#include <QVBoxLayout>

#include "app/core/session.h"
#include "app/ui/boxes.h"
#include "app/ui/fonts.h"
#include "app/ui/qtext.h"
#include "platform/files.h"

namespace arkivo {

namespace {

const char kEditHint[] = "请先选中资料条目，再进行编辑操作！";
const char kUseHint[] = "请先选中资料条目，再进行本操作！";

ChooserRequest OpenRequest(const TSession& session, const char* caption) {
  return {QString::fromUtf8(caption),
          QStringLiteral("文本文件(*.txt);;HTML文件(*.html);;kri脚本文件(*.kri);;全部文件(*.*)"),
          Q(session.AppDir), QStringLiteral("txt")};
}

}  // namespace

TBodyView::TBodyView(TSession& session, std::function<const TDocProp*()> currentItem,
                     std::function<void(bool)> modified, QWidget* parent)
    : QWidget(parent),
      session_(session),
      current_item_(std::move(currentItem)),
      modified_(std::move(modified)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  Editor = new QsciScintilla(this);
  Editor->setObjectName(QStringLiteral("Editor"));
  Editor->setAccessibleName(QStringLiteral("正文"));
  Editor->setUtf8(true);
  Editor->setEolMode(QsciScintilla::EolWindows);
  Editor->setFont(BodyFont());
  // No gutter: neither line numbers nor marks nor folding.
  for (int margin = 0; margin < 3; ++margin) Editor->setMarginWidth(margin, 0);
  Editor->setMarginLineNumbers(0, false);
  Editor->setFolding(QsciScintilla::NoFoldStyle);
  Editor->setEdgeMode(QsciScintilla::EdgeLine);
  Editor->setEdgeColumn(240);
  Editor->setEdgeColor(QColor(0x87, 0xCE, 0xEB));
  // The highlighter is there for the editor's owner to switch on; it starts switched off.
  SynHTMLSyn1 = new QsciLexerHTML(Editor);
  SynHTMLSyn1->setObjectName(QStringLiteral("SynHTMLSyn1"));
  layout->addWidget(Editor);
  connect(Editor, &QsciScintilla::modificationChanged, this, [this](bool m) {
    if (modified_) modified_(m);
  });
}

void TBodyView::Loaded(const std::string& text, bool readable) {
  readable_ = readable;
  // The bytes as they came: a body is UTF-8 already. The change notices are held back while a
  // whole body goes in, each of which would turn all of it into a QString once more.
  // The previous item's text and edits are not this item's to undo: nothing is recorded.
  const long mask = Editor->SendScintilla(QsciScintillaBase::SCI_GETMODEVENTMASK);
  Editor->SendScintilla(QsciScintillaBase::SCI_SETMODEVENTMASK, 0UL);
  Editor->SendScintilla(QsciScintillaBase::SCI_SETUNDOCOLLECTION, 0UL);
  Editor->SendScintilla(QsciScintillaBase::SCI_SETTEXT, 0UL, text.c_str());
  Editor->SendScintilla(QsciScintillaBase::SCI_EMPTYUNDOBUFFER);
  Editor->SendScintilla(QsciScintillaBase::SCI_SETUNDOCOLLECTION, 1UL);
  Editor->SendScintilla(QsciScintillaBase::SCI_SETMODEVENTMASK, static_cast<unsigned long>(mask));
  Editor->setModified(false);
}

void TBodyView::ShowDocContent(const std::string& code) {
  code_ = code;
  auto doc = TDocuments::Load(session_.MBA, ItemCondition(code));
  if (doc) return Loaded(doc->ItemContent(), true);
  const std::string why = session_.MBA.GetLastError();
  Loaded(std::string(), false);
  ErrorBox(QStringLiteral("读取条目 %1 的正文失败，正文不能编辑保存！Error=%2")
               .arg(Q(code), why.empty() ? QStringLiteral("条目不存在") : Q(why)),
           QStringLiteral("错误"));
}

void TBodyView::Clear() {
  code_.clear();
  Loaded(std::string(), false);
}

bool TBodyView::Modified() const {
  return Editor->isModified();
}

bool TBodyView::ConfirmLeave() {
  if (!Modified()) return true;
  switch (ChoiceBox(QStringLiteral("当前条目的正文已经修改，是否保存？"),
                    QStringLiteral("保存确认"),
                    {QStringLiteral("保存"), QStringLiteral("放弃"), QStringLiteral("取消")})) {
    case 0:
      Save();
      return !Modified();
    case 1:
      Editor->setModified(false);  // given up: not asked again before the text goes
      return true;
    default:
      return false;
  }
}

bool TBodyView::NoItem(const char* hint) const {
  if (current_item_ && current_item_() != nullptr) return false;
  InformationBox(QString::fromUtf8(hint), QStringLiteral("提示"));
  return true;
}

void TBodyView::InsertAtCaret(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  const long at = Editor->SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS);
  Editor->SendScintilla(QsciScintillaBase::SCI_INSERTTEXT, static_cast<unsigned long>(at),
                        bytes.constData());
  Editor->SendScintilla(QsciScintillaBase::SCI_GOTOPOS,
                        static_cast<unsigned long>(at + bytes.size()));
  Editor->setFocus();
}

// ---- commands ------------------------------------------------------------------------------

void TBodyView::ClearText() {
  if (!Editor->text().isEmpty() &&
      !QuestionBox(QStringLiteral("是否确认清除当前条目的正文内容？"), QStringLiteral("操作确认")))
    return;
  Editor->SendScintilla(QsciScintillaBase::SCI_CLEARALL);
}

void TBodyView::Save() {
  if (NoItem("请先选定资料条目，再进行保存！")) return;
  const std::string code = current_item_()->ItemId();
  // An editor emptied by a failed read must not overwrite the body it never showed.
  if (code != code_ || !readable_)
    return ErrorBox(QStringLiteral("所选条目的正文没有读取成功，不能保存！请重新选择该条目。"),
                    QStringLiteral("错误"));
  ItemChangeError error;
  if (!SaveBody(session_, code, S(Editor->text()), error)) {
    ErrorBox((error.At == ItemChangeError::Read
                  ? QStringLiteral("访问数据库时出现错误，无法保存！Error=")
                  : QStringLiteral("更新数据库时出现错误，保存失败！Error=")) +
                 Q(error.Text),
             QStringLiteral("错误"));
    return;
  }
  Editor->setModified(false);
  InformationBox(QStringLiteral("编辑的资料已经顺利保存！"), QStringLiteral("提示"));
}

void TBodyView::InsertTemplate(PageTemplate which) {
  if (NoItem(kEditHint)) return;
  InsertAtCaret(Q(TemplateText(session_.DocConfigRec.get(), which, current_item_()->ItemName())));
}

void TBodyView::InsertMarker(Marker marker) {
  if (NoItem(kEditHint)) return;
  InsertAtCaret(QString::fromUtf8(MarkerText(marker)));
}

void TBodyView::InsertTextFile() {
  if (NoItem(kEditHint)) return;
  const QString file = FileChooser().OpenFile(this, OpenRequest(session_, "指定插入的文件"));
  if (file.isEmpty()) return;
  std::string text;
  switch (ReadTextFile(S(file), text)) {
    case TextFileRead::Read:
      return InsertAtCaret(Q(text));
    case TextFileRead::Unreadable:
      return ErrorBox(QStringLiteral("读取指定的文件内容失败，无法插入！"), QStringLiteral("错误"));
    case TextFileRead::NotUtf8:
      return ErrorBox(QStringLiteral("指定的文件不是UTF-8编码的文本，无法插入！"),
                      QStringLiteral("错误"));
  }
}

void TBodyView::Undo() {
  Editor->undo();
}

void TBodyView::Redo() {
  Editor->redo();
}

void TBodyView::Import() {
  if (NoItem(kUseHint)) return;
  const QString file = FileChooser().OpenFile(this, OpenRequest(session_, "指定导入的文件"));
  if (file.isEmpty()) return;
  if (!Editor->text().trimmed().isEmpty() &&
      !QuestionBox(QStringLiteral("本条目原有正文将被覆盖，是否确认导入？"),
                   QStringLiteral("导入确认")))
    return;
  std::string text;
  switch (ReadTextFile(S(file), text)) {
    case TextFileRead::Read:
      Editor->selectAll();
      Editor->removeSelectedText();
      return InsertAtCaret(Q(text));
    case TextFileRead::Unreadable:
      return ErrorBox(QStringLiteral("无法读取指定文件的内容，导入失败！"), QStringLiteral("错误"));
    case TextFileRead::NotUtf8:
      return ErrorBox(QStringLiteral("指定的文件不是UTF-8编码的文本，导入失败！"),
                      QStringLiteral("错误"));
  }
}

void TBodyView::Export() {
  if (NoItem(kUseHint)) return;
  if (Editor->text().trimmed().isEmpty())
    return InformationBox(QStringLiteral("正文为空，操作无效！"), QStringLiteral("提示"));
  const QString file = FileChooser().SaveFile(
      this, {QStringLiteral("导出正文到文件"),
             QStringLiteral("kri脚本文件(*.kri);;html文件(*.html);;文本文件(*.txt);;全部文件(*.*)"),
             Q(session_.AppDir), QStringLiteral("kri")});
  if (file.isEmpty()) return;
  if (SaveStringToFile(S(Editor->text()), S(file)))
    InformationBox(QStringLiteral("当前条目的正文已顺利导出到指定文件！"),
                   QStringLiteral("导出成功"));
  else
    ErrorBox(QStringLiteral("导出正文到指定文件失败！"), QStringLiteral("错误"));
}

void TBodyView::Preview() {
  if (NoItem(kUseHint)) return;
  if (Editor->text().trimmed().isEmpty())
    return InformationBox(QStringLiteral("资料正文为空，不需要预览！"), QStringLiteral("提示"));
  OpenUrl(Q(PreviewAddress(session_.Net, current_item_()->ItemId())));
}

void TBodyView::OpenFind() {
  auto* find = new TFindForm(*Editor, last_search_, window());
  find->show();
}

void TBodyView::OpenReplace() {
  auto* replace = new TReplaceForm(*Editor, window());
  replace->show();
}

void TBodyView::FindNext() {
  if (last_search_.Text.isEmpty()) return OpenFind();
  if (!FindInEditor(*Editor, last_search_, false))
    InformationBox(QStringLiteral("找不到指定的内容！"), QStringLiteral("提示"));
}

}  // namespace arkivo
