/*
 * Holds one item's body in a Scintilla editor and moves it between the database, the editor and
 * the session's journal. base_ records the item's code, name and body as read: ShowDocContent
 * fills it, Save hands it to SaveBody with the editor's bytes, and the draft methods use its code
 * as their key. Loaded puts a body in without undo steps or a modified mark, while PutText and
 * InsertAtCaret make ordinary edits. Such edits raise textChanged, which starts the timer leading
 * to KeepDraft. ForgetDraft has to run before base_ gets another code, because it drops the draft
 * under the code base_ holds.
 */
#include "app/body/body_view.h"

#include <Qsci/qscilexerhtml.h>
#include <Qsci/qsciscintilla.h>

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QImage>
#include <QKeyEvent>
#include <QMimeData>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "app/body/history_form.h"
#include "app/core/session.h"
#include "app/ui/boxes.h"
#include "app/ui/conflict_form.h"
#include "app/ui/fonts.h"
#include "app/ui/journal_notice.h"
#include "app/ui/picture_data.h"
#include "app/ui/qtext.h"
#include "platform/files.h"
#include "platform/text.h"

namespace arkivo {

namespace {

// The hints are UTF-8 bytes, so NoItem turns them into a QString with fromUtf8 before showing
// them.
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
  // Loaded, TextBytes and InsertAtCaret exchange raw UTF-8 bytes with the editor, so its buffer
  // has to be in UTF-8 mode.
  Editor->setUtf8(true);
  // This decides what the Enter key inserts (CR LF); line ends already in a loaded body are not
  // converted by it.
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
    // The callback is optional, and calling an empty std::function would throw.
    if (modified_) modified_(m);
  });
  draft_timer_ = new QTimer(this);
  // One shot per start: after a timeout the timer rests until TextChanged starts it again.
  draft_timer_->setSingleShot(true);
  draft_timer_->setInterval(kDraftDelayMs);
  connect(draft_timer_, &QTimer::timeout, this, &TBodyView::KeepDraft);
  connect(Editor, &QsciScintilla::textChanged, this, &TBodyView::TextChanged);
  // Ctrl+V with a picture, picture files dropped: the editor itself would paste nothing or
  // the files' names.
  Editor->installEventFilter(this);
  // Key presses reach the editor widget and drops usually its viewport, so both are watched;
  // eventFilter tells them apart by the watched object.
  Editor->viewport()->installEventFilter(this);
}

void TBodyView::Loaded(const std::string& text, bool readable) {
  readable_ = readable;
  // The bytes as they came: a body is UTF-8 already. The change notices are held back while a
  // whole body goes in, each of which would turn all of it into a QString once more.
  // The previous item's text and edits are not this item's to undo: nothing is recorded.
  const long mask = Editor->SendScintilla(QsciScintillaBase::SCI_GETMODEVENTMASK);
  // With the mask at 0 no textChanged is raised either, so loading a body does not start the draft
  // timer. The old mask is read first and put back at the end, otherwise later typing would go
  // unnoticed.
  Editor->SendScintilla(QsciScintillaBase::SCI_SETMODEVENTMASK, 0UL);
  Editor->SendScintilla(QsciScintillaBase::SCI_SETUNDOCOLLECTION, 0UL);
  Editor->SendScintilla(QsciScintillaBase::SCI_SETTEXT, 0UL, text.c_str());
  // Emptied while collection is still off: older undo steps refer to positions in the previous
  // text and would not fit the new one.
  Editor->SendScintilla(QsciScintillaBase::SCI_EMPTYUNDOBUFFER);
  Editor->SendScintilla(QsciScintillaBase::SCI_SETUNDOCOLLECTION, 1UL);
  Editor->SendScintilla(QsciScintillaBase::SCI_SETMODEVENTMASK, static_cast<unsigned long>(mask));
  // Sets the save point at the loaded text, so that Modified() is false now and becomes false
  // again when edits are undone back to here.
  Editor->setModified(false);
}

void TBodyView::ShowDocContent(const std::string& code) {
  // Comes before base_ is replaced, because the draft to drop belongs to the item being left.
  ForgetDraft();
  // The code is recorded even if the load below fails; Save then refuses because of readable_, not
  // because of a differing code.
  base_ = {code, {}, {}};
  auto doc = TDocuments::Load(session_.MBA, ItemCondition(code));
  if (doc) {
    base_.Name = doc->ItemName();
    base_.Text = doc->ItemContent();
    return Loaded(base_.Text, true);
  }
  // Taken before anything else is called. An empty message means the query itself reported no
  // error, so the item is reported as not existing.
  const std::string why = session_.MBA.GetLastError();
  // The editor is emptied before the box opens, so the previous item's text does not stand behind
  // the message as if it were this item's.
  Loaded(std::string(), false);
  ErrorBox(QStringLiteral("读取条目 %1 的正文失败，正文不能编辑保存！Error=%2")
               .arg(Q(code), why.empty() ? QStringLiteral("条目不存在") : Q(why)),
           QStringLiteral("错误"));
}

void TBodyView::Clear() {
  ForgetDraft();
  base_ = {};
  Loaded(std::string(), false);
}

bool TBodyView::Modified() const {
  return Editor->isModified();
}

// Save returns nothing, so its outcome is read from the modified mark. A save that failed, or a
// conflict left unanswered, keeps the mark and the caller is told to stay; taking the server's
// text in a conflict clears it and the caller may go on.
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
      ForgetDraft();
      return true;
    default:
      return false;
  }
}

// Only the name in the basis changes. The text and its modified mark stay as they are, and a
// rename of another item is ignored.
void TBodyView::ItemRenamed(const std::string& code, const std::string& name) {
  if (base_.Code == code) base_.Name = name;
}

void TBodyView::PutText(const std::string& text) {
  // Clearing and adding form one undo action, so a single undo brings the former text back instead
  // of an empty editor.
  Editor->beginUndoAction();
  Editor->SendScintilla(QsciScintillaBase::SCI_CLEARALL);
  // SCI_ADDTEXT takes a length, so the text goes in by its size and not up to a terminator.
  Editor->SendScintilla(QsciScintillaBase::SCI_ADDTEXT, static_cast<unsigned long>(text.size()),
                        text.data());
  Editor->endUndoAction();
  Editor->setModified(true);
}

void TBodyView::Rebase(const BodyBase& base) {
  // Drops the draft of the old basis while base_ still names it. The editor's text is not touched
  // here; a caller brings the new text in separately, for instance with PutText.
  ForgetDraft();
  base_ = base;
  // The new basis brings its own body text, so saving and drafts are allowed even if the last read
  // had failed.
  readable_ = true;
}

std::string TBodyView::TextBytes() const {
  // The editor's own buffer, contiguous: no conversion to UTF-16 and back.
  const auto* bytes = reinterpret_cast<const char*>(
      Editor->SendScintilla(QsciScintillaBase::SCI_GETCHARACTERPOINTER));
  // The bytes are copied at once, because the pointer into the editor's buffer is valid only until
  // the next change of the text.
  const long size = Editor->SendScintilla(QsciScintillaBase::SCI_GETLENGTH);
  return bytes != nullptr && size > 0 ? std::string(bytes, static_cast<size_t>(size))
                                      : std::string();
}

// ---- pictures pasted and dropped --------------------------------------------------------------

void TBodyView::SetPictureAdders(std::function<QString(const QImage&)> paste,
                                 std::function<QString(const QStringList&)> files) {
  paste_picture_ = std::move(paste);
  add_files_ = std::move(files);
}

bool TBodyView::eventFilter(QObject* watched, QEvent* event) {
  if (watched != Editor && watched != Editor->viewport()) return false;
  switch (event->type()) {
    case QEvent::KeyPress: {
      const QMimeData* data = QApplication::clipboard()->mimeData();
      // Anything but a paste key with a picture on the clipboard goes on to the editor, so plain
      // text is pasted in the usual way.
      if (!static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste) || !paste_picture_ ||
          data == nullptr || !HoldsPastedPicture(*data))
        return false;
      const QString references = paste_picture_(qvariant_cast<QImage>(data->imageData()));
      if (!references.isEmpty()) InsertAtCaret(references);
      // The key is consumed even when no references came back; the editor does not try its own
      // paste after the picture was handled.
      return true;
    }
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* drag = static_cast<QDragMoveEvent*>(event);
      if (!add_files_ || DroppedFiles(*drag).isEmpty()) return false;
      // Qt delivers the drop only where the drag was accepted, so the enter and move events have
      // to be answered with the same conditions as the drop.
      drag->acceptProposedAction();
      return true;
    }
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      const QStringList files = DroppedFiles(*drop);
      if (!add_files_ || files.isEmpty()) return false;
      QPoint at = drop->position().toPoint();
      // SCI_POSITIONFROMPOINT counts from the viewport's corner, so a point reported relative to
      // the editor is translated first.
      if (watched == Editor) at = Editor->viewport()->mapFrom(Editor, at);
      const long position =
          Editor->SendScintilla(QsciScintillaBase::SCI_POSITIONFROMPOINT,
                                static_cast<unsigned long>(at.x()), static_cast<long>(at.y()));
      // The byte position is worked out above, while the mouse point still matches the scrolled
      // text; the lambda receives copies of it and of the file list. With this as the timer's
      // context, the lambda is not run once the view is gone.
      drop->acceptProposedAction();
      // Not inside the drop: the source of the drag waits until it is over.
      QTimer::singleShot(0, this, [this, files, position] {
        const QString references = add_files_(files);
        if (references.isEmpty()) return;
        Editor->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, static_cast<unsigned long>(position));
        InsertAtCaret(references);
      });
      return true;
    }
    default:
      return false;
  }
}

// ---- drafts --------------------------------------------------------------------------------

void TBodyView::SetDraftsKept(bool kept) {
  drafts_kept_ = kept;
  // Stops a draft that is still waiting; one already in the journal stays there until ForgetDraft
  // drops it.
  if (!kept) draft_timer_->stop();
}

void TBodyView::SetDraftDelay(int ms) {
  draft_timer_->setInterval(ms);
}

// A running timer is not restarted. With a delay of 2000 ms, a change at 0 ms starts it, changes
// at 500 and 1900 ms leave it alone, and the draft at 2000 ms holds all three. Restarting would
// let steady typing postpone the draft indefinitely.
void TBodyView::TextChanged() {
  // Not on every keystroke: the first change starts the clock and the draft follows at most
  // kDraftDelayMs later with everything typed until then.
  if (drafts_kept_ && readable_ && session_.Journal && !draft_timer_->isActive())
    draft_timer_->start();
}

void TBodyView::KeepDraft() {
  TJournal* journal = session_.Journal.get();
  if (journal == nullptr || !readable_) return;
  if (Modified()) {
    // The body as read is stored beside the edited text, so that a recovered draft can bring its
    // basis back through Rebase.
    journal->PutDraft(base_.Code, base_.Name, base_.Text, TextBytes());
    draft_in_journal_ = true;
  } else {
    ForgetDraft();  // undone back to what was read
  }
  TellJournalTrouble(session_);
}

void TBodyView::ForgetDraft() {
  draft_timer_->stop();
  // Only a draft this view has put there is dropped. The flag spares the journal a call when no
  // draft was written, and is cleared in either case.
  if (draft_in_journal_ && session_.Journal) session_.Journal->DropDraft(base_.Code);
  draft_in_journal_ = false;
}

// Commands call this first and return when it answers true; past that check current_item_() can be
// dereferenced.
bool TBodyView::NoItem(const char* hint) const {
  if (current_item_ && current_item_() != nullptr) return false;
  InformationBox(QString::fromUtf8(hint), QStringLiteral("提示"));
  return true;
}

void TBodyView::SetHighlighting(bool on) {
  if (on == Highlighting()) return;
  if (on) {
    // A lexer carries fonts of its own that replace the editor's, so the body font is given to its
    // default and, with -1, to all its styles.
    SynHTMLSyn1->setDefaultFont(BodyFont());
    SynHTMLSyn1->setFont(BodyFont(), -1);
    Editor->setLexer(SynHTMLSyn1);
  } else {
    Editor->setLexer(nullptr);
    // The editor's plain font is set again after the lexer is detached, since the lexer had set
    // the styles in use.
    Editor->setFont(BodyFont());
  }
}

bool TBodyView::Highlighting() const {
  return Editor->lexer() == SynHTMLSyn1;
}

void TBodyView::InsertAtCaret(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  // Positions are bytes, not characters: "正文" is 2 characters but 6 bytes, so with the caret at 10
  // it goes to 16. Inserting at the caret leaves the caret in front of the new text, hence the
  // explicit move. Selected text is not replaced, only deselected.
  const long at = Editor->SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS);
  Editor->SendScintilla(QsciScintillaBase::SCI_INSERTTEXT, static_cast<unsigned long>(at),
                        bytes.constData());
  Editor->SendScintilla(QsciScintillaBase::SCI_GOTOPOS,
                        static_cast<unsigned long>(at + bytes.size()));
  Editor->setFocus();
}

void TBodyView::GoToLine(int line) {
  const int last = std::max(0, Editor->lines() - 1);
  const int at = std::clamp(line - 1, 0, last);
  Editor->setCursorPosition(at, 0);
  Editor->ensureLineVisible(at);
  Editor->setFocus();
}

void TBodyView::SelectInLine(int line, size_t begin, size_t end) {
  const int at = std::clamp(line - 1, 0, std::max(0, Editor->lines() - 1));
  const long start = Editor->SendScintilla(QsciScintillaBase::SCI_POSITIONFROMLINE,
                                           static_cast<unsigned long>(at));
  // The end position lies before the line break, so the selection cannot run into the next line.
  const long last = Editor->SendScintilla(QsciScintillaBase::SCI_GETLINEENDPOSITION,
                                          static_cast<unsigned long>(at));
  // Offsets are relative to the line. For a line from byte 100 to 120, begin 5 and end 50 become
  // 105 and 120.
  const auto clamp = [&](size_t offset) {
    return static_cast<long>(std::min<size_t>(offset, static_cast<size_t>(last - start))) + start;
  };
  Editor->SendScintilla(QsciScintillaBase::SCI_SETSEL, static_cast<unsigned long>(clamp(begin)),
                        clamp(end));
  Editor->ensureLineVisible(at);
  Editor->setFocus();
}

// ---- commands ------------------------------------------------------------------------------

void TBodyView::ClearText() {
  if (!Editor->text().isEmpty() &&
      !QuestionBox(QStringLiteral("是否确认清除当前条目的正文内容？"), QStringLiteral("操作确认")))
    return;
  // An ordinary edit: the body in the database stays until Save, and undo brings the text back.
  Editor->SendScintilla(QsciScintillaBase::SCI_CLEARALL);
}

void TBodyView::Save() {
  if (NoItem("请先选定资料条目，再进行保存！")) return;
  // An editor emptied by a failed read must not overwrite the body it never showed.
  if (current_item_()->ItemId() != base_.Code || !readable_)
    return ErrorBox(QStringLiteral("所选条目的正文没有读取成功，不能保存！请重新选择该条目。"),
                    QStringLiteral("错误"));
  // Read once before the loop: each round tries to save the same bytes, whatever happens in the
  // dialogs in between.
  const std::string text = TextBytes();
  // Each round answers one conflict; a body that changes under every answer is not chased
  // without end.
  for (int round = 0; round < 10; ++round) {
    const BodySaveResult r = SaveBody(session_, base_, text);
    switch (r.How) {
      case BodySaveResult::Saved:
        // The basis becomes the text without its trimmed ends, while the editor goes on showing it
        // untrimmed.
        base_.Text = std::string(TrimBelow33(text));
        Editor->setModified(false);
        // The draft and the mark are settled before the message box opens, because the box runs an
        // event loop in which a waiting draft timer could still fire.
        ForgetDraft();
        TellJournalTrouble(session_);
        InformationBox(QStringLiteral("编辑的资料已经顺利保存！"), QStringLiteral("提示"));
        return;
      case BodySaveResult::Moved:
        return SetAside(text);
      case BodySaveResult::Conflict: {
        TConflictForm form(
            QStringLiteral("正文冲突"),
            QStringLiteral("条目“%1-%2”的正文在你读取之后已被其他人修改并保存。左边是服务器上现在的"
                           "正文，右边是你编辑的正文。")
                .arg(Q(base_.Code), Q(base_.Name)),
            r.ServerText, text, this);
        form.exec();
        if (form.Choice == ConflictChoice::KeepMine) {
          // Say the basis was A and the server holds B: the basis becomes B and the next round may
          // replace B. If the server holds C by then, that round ends in a conflict again, showing
          // C.
          base_.Text = r.ServerText;  // overwrite what was shown, and nothing newer
          continue;
        }
        if (form.Choice == ConflictChoice::TakeServer) {
          // The user's text goes to the journal before Loaded replaces it, as Loaded also empties
          // the undo history.
          if (session_.Journal)
            session_.Journal->AddVersion(base_.Code, base_.Name, VersionKind::SetAside, text);
          ForgetDraft();
          base_.Text = r.ServerText;
          Loaded(r.ServerText, true);
          TellJournalTrouble(session_);
        }
        // Any other way out of the form leaves the text, the basis and the modified mark
        // unchanged.
        return;
      }
      case BodySaveResult::ReadFailed:
        return ErrorBox(QStringLiteral("访问数据库时出现错误，无法保存！Error=") + Q(r.Error),
                        QStringLiteral("错误"));
      case BodySaveResult::WriteFailed:
        return ErrorBox(QStringLiteral("更新数据库时出现错误，保存失败！Error=") + Q(r.Error),
                        QStringLiteral("错误"));
    }
  }
  ErrorBox(QStringLiteral("服务器上的正文一直在被其他人修改，没有保存，请稍后再试。"),
           QStringLiteral("错误"));
}

void TBodyView::SetAside(const std::string& text) {
  // Recorded before the question, so the text is in the journal whichever button is chosen.
  // Without a journal the export is the way offered to keep a copy; the editor itself still holds
  // its text as modified.
  if (session_.Journal)
    session_.Journal->AddVersion(base_.Code, base_.Name, VersionKind::SetAside, text);
  TellJournalTrouble(session_);
  if (ChoiceBox(QString::fromUtf8(kBodyMovedText), QStringLiteral("保存失败"),
                {QStringLiteral("导出到文件"), QStringLiteral("关闭")}) == 0)
    ExportText(text);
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
      // Reached only once the file has been read as UTF-8, so a failed read leaves the old body in
      // place. The result counts as an unsaved edit.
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
  // Exports the editor's present bytes, unsaved edits included and blank ends not trimmed.
  ExportText(TextBytes());
}

bool TBodyView::ExportText(const std::string& text) {
  const QString file = FileChooser().SaveFile(
      this, {QStringLiteral("导出正文到文件"),
             QStringLiteral("kri脚本文件(*.kri);;html文件(*.html);;文本文件(*.txt);;全部文件(*.*)"),
             Q(session_.AppDir), QStringLiteral("kri")});
  if (file.isEmpty()) return false;
  if (!SaveStringToFile(text, S(file))) {
    ErrorBox(QStringLiteral("导出正文到指定文件失败！"), QStringLiteral("错误"));
    return false;
  }
  InformationBox(QStringLiteral("当前条目的正文已顺利导出到指定文件！"),
                 QStringLiteral("导出成功"));
  return true;
}

void TBodyView::Preview() {
  if (NoItem(kUseHint)) return;
  if (Editor->text().trimmed().isEmpty())
    return InformationBox(QStringLiteral("资料正文为空，不需要预览！"), QStringLiteral("提示"));
  // The address is built from the item's id alone; the editor's text is not passed along.
  OpenUrl(Q(PreviewAddress(session_.Net, current_item_()->ItemId())));
}

void TBodyView::OpenFind() {
  // Not modal and deleted on closing, so no pointer is kept. The window holds references to the
  // editor and to last_search_, and writes its searches into the latter for FindNext.
  auto* find = new TFindForm(*Editor, last_search_, window());
  find->show();
}

void TBodyView::OpenReplace() {
  auto* replace = new TReplaceForm(*Editor, window());
  replace->show();
}

void TBodyView::History() {
  if (NoItem(kUseHint)) return;
  if (!session_.Journal)
    return InformationBox(QStringLiteral("本机的编辑日志没有打开，没有历史版本。"),
                          QStringLiteral("提示"));
  THistoryForm form(*session_.Journal, base_.Code, base_.Code + "-" + base_.Name, TextBytes(),
                    window());
  form.exec();
  // A restored version enters as an unsaved edit: it can be undone, and reaches the database only
  // through Save.
  if (form.Restored) PutText(form.Text);
  TellJournalTrouble(session_);
}

void TBodyView::FindNext() {
  if (last_search_.Text.isEmpty()) return OpenFind();
  // With first false the search starts beyond the selected match, in the direction of the last
  // search. It ends at the text's edge and does not wrap round.
  if (!FindInEditor(*Editor, last_search_, false))
    InformationBox(QStringLiteral("找不到指定的内容！"), QStringLiteral("提示"));
}

}  // namespace arkivo
