// THistoryForm "历史版本": the versions of one item's body kept in the local journal (the texts
// saved, replaced and set aside), newest first; the chosen one shown against the editor's text
// with the differences marked, and "恢复此版本" to take it back into the editor.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "app/core/journal.h"

class QLabel;
class QPushButton;
class QTreeWidget;

namespace arkivo {

class TDiffView;

class THistoryForm : public QDialog {
  Q_OBJECT

 public:
  // subject: the item's code in the journal; label: how the window names the item; current:
  // the editor's text, which every version is compared with.
  THistoryForm(TJournal& journal, const std::string& subject, const std::string& label,
               std::string current, QWidget* parent);

  bool Restored = false;  // "恢复此版本" was pressed
  std::string Text;       // then: the version's text

  QTreeWidget* ListView1;  // time, kind, size
  TDiffView* Diff;
  QPushButton* Button1;  // 恢复此版本
  QPushButton* Button2;  // 关闭

  void Button1Click();

 private:
  void Show(int row);

  TJournal& journal_;
  std::vector<JournalVersion> versions_;
  std::string current_;
  JournalVersion shown_;
};

// A journal time (milliseconds since 1970) as the windows show it, in local time.
QString JournalTimeText(int64_t ms);

}  // namespace arkivo
