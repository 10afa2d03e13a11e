// TRecoverForm "恢复未保存的正文": the drafts that an earlier run of the program left in the
// journal when it was killed or crashed (item, time, size). "恢复" puts one into the editor
// through the caller, unsaved; "导出到文件" writes one to a file; "放弃" drops one from the
// drafts (it stays among the item's versions); "关闭" keeps them for later.
#pragma once

#include <QDialog>
#include <functional>
#include <string>
#include <vector>

#include "app/core/journal.h"

class QPushButton;
class QTreeWidget;

namespace arkivo {

class TRecoverForm : public QDialog {
  Q_OBJECT

 public:
  // restore: puts the draft into the editor; false when it could not (the draft then stays).
  // exportText: writes a text to a file the user chooses; false when nothing was written.
  TRecoverForm(TJournal& journal, std::vector<JournalDraft> drafts,
               std::function<bool(const JournalDraft&)> restore,
               std::function<bool(const std::string&)> exportText, QWidget* parent);

  QTreeWidget* ListView1;  // item, time, size
  QPushButton* Button1;    // 恢复
  QPushButton* Button2;    // 导出到文件
  QPushButton* Button3;    // 放弃
  QPushButton* Button4;    // 关闭

  void Button1Click();
  void Button2Click();
  void Button3Click();

  // The drafts still listed.
  const std::vector<JournalDraft>& Drafts() const { return drafts_; }

 private:
  int Selected() const;
  void Fill();

  TJournal& journal_;
  std::vector<JournalDraft> drafts_;
  std::function<bool(const JournalDraft&)> restore_;
  std::function<bool(const std::string&)> export_;
};

}  // namespace arkivo
