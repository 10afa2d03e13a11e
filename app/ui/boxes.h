// The message boxes, the file and folder choosers and the browser every window goes through, so
// that tests can answer them and see what was shown.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class QInputDialog;
class QMessageBox;
class QWidget;

namespace arkivo {

struct ShownBox {
  enum Kind { Question, Information, Error, Choice, Input };
  Kind kind;
  QString text;
  QString caption;
  QStringList buttons;  // a choice's buttons, in order
  QString value = {};   // the text an input box offers
};

// Yes and No buttons, question icon; true for Yes.
bool QuestionBox(const QString& text, const QString& caption);
// OK button, information icon.
void InformationBox(const QString& text, const QString& caption);
// OK button, error icon.
void ErrorBox(const QString& text, const QString& caption);
// One button per caption, question icon; the index of the one pressed (the last when the box
// is closed otherwise, so that the last should be the harmless one).
int ChoiceBox(const QString& text, const QString& caption, const QStringList& buttons);

// One line of text asked for, value offered and then the text entered (at most maxLength
// characters); false when the user cancelled. A box handler sees it as kind Input and answers
// non-zero for OK with the value offered.
bool InputBox(const QString& text, const QString& caption, QString& value, int maxLength);

// The box every one of the above shows, not yet shown: its buttons and icon by kind, and the
// caption and text as its accessible name and description, so that a screen reader reads the
// message out when the box appears.
QMessageBox* NewMessageBox(const ShownBox& box, QWidget* parent);
// The input box likewise.
QInputDialog* NewInputBox(const ShownBox& box, int maxLength, QWidget* parent);

// Replaces the real boxes (nullptr restores them). The answer is a question's (non-zero: Yes)
// or a choice's button index; it counts for nothing else.
void SetBoxHandler(std::function<int(const ShownBox&)> handler);

// What a chooser shows: its title, the filters ("Text files (*.txt);;All files (*)"), the folder
// it opens in, and the extension added to a name typed without one.
struct ChooserRequest {
  QString caption;
  QString filter;
  QString folder;
  QString defaultSuffix;
};

class TFileChooser {
 public:
  virtual ~TFileChooser() = default;
  // An empty text when the user cancelled.
  virtual QString OpenFile(QWidget* parent, const ChooserRequest& request) = 0;
  virtual QString SaveFile(QWidget* parent, const ChooserRequest& request) = 0;
  virtual QString ChooseFolder(QWidget* parent, const ChooserRequest& request) = 0;
};

// The chooser in use; tests install their own (nullptr restores the real dialogs).
TFileChooser& FileChooser();
void SetFileChooser(TFileChooser* chooser);

// Opens an address in the default browser; tests install their own opener (nullptr restores).
void OpenUrl(const QString& url);
void SetUrlOpener(std::function<void(const QString&)> opener);

}  // namespace arkivo
