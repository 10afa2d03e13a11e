// The body editor of the selected item: loading and saving the body, the texts it inserts, its
// import, export and preview, and the find and replace windows that work on it. It knows when
// its text differs from what was loaded or saved, and asks before such a text would be lost.
// It remembers what its text is based on (the item's code and name and its body as read): a
// save never lands on another item, and never overwrites a body another editor saved meanwhile
// without showing it. Unsaved text goes to the session's journal as a draft a few seconds after
// it changes. A picture pasted or picture files dropped become pictures of the item, their
// references put into the text.
#pragma once

#include <QStringList>
#include <QWidget>
#include <functional>
#include <string>

#include "app/body/find_forms.h"
#include "app/core/body.h"

class QImage;
class QsciLexerHTML;
class QsciScintilla;
class QTimer;

namespace arkivo {

class TDocProp;
class TSession;

class TBodyView : public QWidget {
  Q_OBJECT

 public:
  // currentItem: the selected item (nullptr: none). modified: told whenever the text starts or
  // stops differing from what was loaded or saved.
  TBodyView(TSession& session, std::function<const TDocProp*()> currentItem,
            std::function<void(bool)> modified, QWidget* parent);

  // Loads the item's body. When it cannot be read the editor is emptied, the reason shown, and
  // the body cannot be saved until a read succeeds.
  void ShowDocContent(const std::string& code);
  // No item: an empty editor with nothing to save.
  void Clear();
  bool Modified() const;
  // Unsaved changes: asks whether to save them, give them up or stay. True when the caller may
  // go on (saved, given up, or nothing to lose).
  bool ConfirmLeave();
  // Inserts text at the caret and puts the caret behind it.
  void InsertAtCaret(const QString& text);
  // Switches the HTML highlighting on or off (the lexer stays attached either way).
  void SetHighlighting(bool on);
  bool Highlighting() const;
  // Puts the caret at the start of line (1 for the first; clamped to the text) and shows it.
  void GoToLine(int line);
  // Selects bytes [begin, end) of line (1 for the first; both clamped to the text) and shows them.
  void SelectInLine(int line, size_t begin, size_t end);
  // This program renamed the item code: a later save must not take it for another item.
  void ItemRenamed(const std::string& code, const std::string& name);
  // The editor's whole text becomes text, as an edit that is not saved (and can be undone).
  void PutText(const std::string& text);
  // What the text is based on, and a new basis (a draft recovered after a crash brings its own).
  const BodyBase& Base() const { return base_; }
  void Rebase(const BodyBase& base);
  // The editor's text as UTF-8, without going through a QString.
  std::string TextBytes() const;
  // Writes text to a file the user chooses; false when nothing was written.
  bool ExportText(const std::string& text);
  // How a pasted picture and dropped files become pictures of the item; each answers the
  // references to put into the text (empty when nothing was added).
  void SetPictureAdders(std::function<QString(const QImage&)> paste,
                        std::function<QString(const QStringList&)> files);
  // Drafts are kept in the journal (the default) or not (a benchmark compares the two).
  void SetDraftsKept(bool kept);
  // How long after a change its draft is kept at the latest.
  static constexpr int kDraftDelayMs = 2000;
  void SetDraftDelay(int ms);

  // Commands.
  void ClearText();
  void Save();
  void InsertTemplate(PageTemplate which);
  void InsertMarker(Marker marker);
  void InsertTextFile();
  void Undo();
  void Redo();
  void Import();
  void Export();
  void Preview();
  void OpenFind();
  void OpenReplace();
  void FindNext();  // the last search once more
  void History();   // "历史版本…"

  QsciScintilla* Editor;
  QsciLexerHTML* SynHTMLSyn1;  // attached, not enabled

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // True (and a hint shown) when no item is selected.
  bool NoItem(const char* hint) const;
  void Loaded(const std::string& text, bool readable);
  // The text could not be saved where it belongs: it is kept in the journal and may go to a file.
  void SetAside(const std::string& text);
  void TextChanged();
  void KeepDraft();
  void ForgetDraft();

  TSession& session_;
  std::function<const TDocProp*()> current_item_;
  std::function<void(bool)> modified_;
  BodyBase base_;          // the item whose body the editor holds, and that body as read
  bool readable_ = false;  // that body was read: saving it cannot overwrite one never shown
  TSearch last_search_;
  QTimer* draft_timer_;
  bool drafts_kept_ = true;
  bool draft_in_journal_ = false;  // a draft of base_.Code is in the journal
  std::function<QString(const QImage&)> paste_picture_;
  std::function<QString(const QStringList&)> add_files_;
};

}  // namespace arkivo
