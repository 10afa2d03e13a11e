// TSiteCheckForm: "站点检查". Reads the whole site (with progress and a way to stop), shows the
// findings grouped by kind with their counts, takes the user to a finding's item and line in the
// main window, and offers the one safe repair, the child counters. The check changes nothing.
// The window is not modal, so that the user can mend the bodies while the list stays open.
#pragma once

#include <QDialog>
#include <functional>
#include <string>
#include <vector>

#include "app/core/sitecheck.h"

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace arkivo {

class TSession;

class TSiteCheckForm : public QDialog {
  Q_OBJECT

 public:
  // What the window asks of the main window.
  struct Callbacks {
    // Selects the item of the code in the catalogue, as a click would; false when it is not
    // selected (the item is gone, or the user stayed with an unsaved body).
    std::function<bool(const std::string& code)> SelectItem;
    // Puts the body editor's caret on the line (1 for the first).
    std::function<void(int line)> GoToLine;
    // The repair changed child counters on the server: the catalogue is read again.
    std::function<void()> CountersChanged;
  };

  TSiteCheckForm(TSession& session, Callbacks callbacks, QWidget* parent);

  // Reads the site and shows what it finds; false when the reading failed or was stopped.
  bool Check();
  // Shows findings as the list (what Check does once the site is read).
  void ShowFindings(std::vector<SiteFinding> findings);
  // "修复计数": the child counters set to the children there are, then the site checked again.
  void FixButtonClick();
  // A double click on a finding.
  void ShowFinding(QTreeWidgetItem* row);

  const std::vector<SiteFinding>& Findings() const { return findings_; }

  QTreeWidget* FindingList;
  QLabel* SummaryLabel;
  QPushButton *CheckButton, *FixButton, *CloseButton;

 private:
  TSession& session_;
  Callbacks callbacks_;
  SiteSnapshot site_;  // as last read: the repair works from what the findings came from
  std::vector<SiteFinding> findings_;
  bool running_ = false;
};

}  // namespace arkivo
