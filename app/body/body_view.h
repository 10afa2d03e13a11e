// The body editor of the selected item.
#pragma once

#include <QWidget>
#include <string>

class QsciScintilla;

namespace arkivo {

class TSession;

class TBodyView : public QWidget {
  Q_OBJECT

 public:
  TBodyView(TSession& session, QWidget* parent);

  // Loads the body of the item into the editor (empty when it cannot be read).
  void ShowDocContent(const std::string& code);
  void Clear();

  QsciScintilla* Editor;

 private:
  TSession& session_;
};

}  // namespace arkivo
