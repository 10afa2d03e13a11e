// The body editor of the selected item: loading and saving the body, the texts it inserts, its
// import, export and preview, and the find and replace windows that work on it. It knows when
// its text differs from what was loaded or saved, and asks before such a text would be lost.
#pragma once

#include <QWidget>
#include <functional>
#include <string>

#include "app/body/find_forms.h"
#include "app/core/body.h"

class QsciLexerHTML;
class QsciScintilla;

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

  QsciScintilla* Editor;
  QsciLexerHTML* SynHTMLSyn1;  // attached, not enabled

 private:
  // True (and a hint shown) when no item is selected.
  bool NoItem(const char* hint) const;
  void Loaded(const std::string& text, bool readable);

  TSession& session_;
  std::function<const TDocProp*()> current_item_;
  std::function<void(bool)> modified_;
  std::string code_;       // the item whose body the editor holds
  bool readable_ = false;  // that body was read: saving it cannot overwrite one never shown
  TSearch last_search_;
};

}  // namespace arkivo
