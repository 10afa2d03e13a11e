// The find and replace windows: small tool windows on top of the others that search the body
// editor and replace in it. Several may be open at once; each works on the editor's own text,
// caret and selection.
#pragma once

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QsciScintilla;

namespace arkivo {

// A search as the windows ask for it; the last one is kept for "find next" (F3).
struct TSearch {
  QString Text;
  bool MatchCase = false;
  bool WholeWord = false;
  bool Backwards = false;
};

// Selects the next match of search in editor: from the selection itself when first (a selected
// match is found again), else behind it. False when there is none.
bool FindInEditor(QsciScintilla& editor, const TSearch& search, bool first);
// Replaces the next match from the caret forwards; false when there is none.
bool ReplaceNextInEditor(QsciScintilla& editor, const TSearch& search, const QString& by);
// Replaces every match from the caret to the end in one pass and one undo step: text that a
// replacement brings is not searched again. Answers the number replaced.
int ReplaceAllInEditor(QsciScintilla& editor, const TSearch& search, const QString& by);

class TFindForm : public QDialog {
  Q_OBJECT

 public:
  // last: where the window keeps its search for "find next".
  TFindForm(QsciScintilla& editor, TSearch& last, QWidget* parent);

  QLineEdit* Edit1;
  QCheckBox *CheckBox1, *CheckBox2;
  QRadioButton *RadioButton1, *RadioButton2;
  QPushButton *Button1, *Button2;
  QString FindText;
  bool FirstSearch = true;

  void Button1Click();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QsciScintilla& editor_;
  TSearch& last_;
};

class TReplaceForm : public QDialog {
  Q_OBJECT

 public:
  TReplaceForm(QsciScintilla& editor, QWidget* parent);

  QLineEdit *Edit1, *Edit2;
  QCheckBox *CheckBox1, *CheckBox2;
  QPushButton *Button2, *Button3, *Button4;

  void Button2Click();  // replace the next
  void Button3Click();  // replace all

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  bool Search(TSearch& search);
  QsciScintilla& editor_;
};

// Where the windows stand: 30 pixels from the screen's right edge, 3 pixels below the top of
// the editor's text.
void PlaceBesideEditor(QWidget& window, const QsciScintilla& editor);

}  // namespace arkivo
