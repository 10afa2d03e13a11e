// TSiteSearchForm: "全站搜索". Searches every item's name and body on a connection of its own
// and lists the items with matches as they are found: code, name, how many matches, and below
// each item its matching lines with the matches marked. A double click takes the user to the
// item and selects the match in the editor. Not modal, and several can stay open; Esc or "停止"
// stops a search, which closing the window does too.
#pragma once

#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "app/core/search.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace arkivo {

class TSession;

class TSiteSearchForm : public QWidget {
  Q_OBJECT

 public:
  struct Callbacks {
    // Selects the item of the code in the catalogue, as a click would; false when it is not
    // selected (the item is gone, or the user stayed with an unsaved body).
    std::function<bool(const std::string& code)> SelectItem;
    // Selects bytes [begin, end) of the body editor's line (1 for the first).
    std::function<void(int line, size_t begin, size_t end)> SelectInLine;
  };

  TSiteSearchForm(TSession& session, Callbacks callbacks, QWidget* parent);
  ~TSiteSearchForm() override;

  // "搜索": starts a search with what the window says (a running one stops first).
  void SearchButtonClick();
  // "停止".
  void StopButtonClick();
  bool Running() const { return search_ != nullptr; }
  // A double click on a row: an item's first match, or the line's.
  void ShowMatch(QTreeWidgetItem* row);

  QLineEdit* TextEdit;
  QCheckBox *CaseBox, *WordBox, *RegexBox;
  QComboBox* WhereBox;  // names and bodies, names, bodies
  QPushButton *SearchButton, *StopButton;
  QTreeWidget* ResultList;
  QLabel* StatusLabel;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // Moves what the search found since the last look into the list.
  void Collect();
  void Finish(const std::string& error);

  TSession& session_;
  Callbacks callbacks_;
  std::unique_ptr<TSiteSearch> search_;
  QTimer poll_;
  int items_ = 0, matches_ = 0;
};

}  // namespace arkivo
