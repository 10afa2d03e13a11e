// The three message boxes and the file and folder choosers every window goes through, so that
// tests can answer them and see what was shown.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace arkivo {

struct ShownBox {
  enum Kind { Question, Information, Error };
  Kind kind;
  QString text;
  QString caption;
};

// Yes and No buttons, question icon; true for Yes.
bool QuestionBox(const QString& text, const QString& caption);
// OK button, information icon.
void InformationBox(const QString& text, const QString& caption);
// OK button, error icon.
void ErrorBox(const QString& text, const QString& caption);

// Replaces the real boxes (nullptr restores them); the answer counts for questions only.
void SetBoxHandler(std::function<bool(const ShownBox&)> handler);

class TFileChooser {
 public:
  virtual ~TFileChooser() = default;
  // An empty text when the user cancelled. folder: where the chooser opens (empty: where the
  // platform likes); defaultExt (".png"): added to a name typed without an extension.
  virtual QString OpenFile(QWidget* parent, const QString& caption, const QString& filter,
                           const QString& folder = QString()) = 0;
  virtual QString SaveFile(QWidget* parent, const QString& caption, const QString& filter,
                           const QString& folder = QString(),
                           const QString& defaultExt = QString()) = 0;
  virtual QString ChooseFolder(QWidget* parent, const QString& caption) = 0;
};

// The chooser in use; tests install their own (nullptr restores the real dialogs).
TFileChooser& FileChooser();
void SetFileChooser(TFileChooser* chooser);

}  // namespace arkivo
