// TUnusedPicturesForm: "清理未用图片". Lists the picture files and rows that no body references
// (nor mentions in any form), each with its size, what there is of it (a file, a row or both)
// and a preview; only what the user ticks and confirms is deleted, each checked once more just
// before it goes.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "app/core/sitecheck.h"

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace arkivo {

class TSession;

class TUnusedPicturesForm : public QDialog {
  Q_OBJECT

 public:
  TUnusedPicturesForm(TSession& session, QWidget* parent);

  // Shows the window, lists what is unused, and runs until it is closed.
  int Run();
  // Reads the site with its bodies and lists the unused pictures, none ticked; false when the
  // reading failed or was stopped (the list is then empty).
  bool Reload();
  // "删除所选": asks, deletes the ticked pictures, tells what stayed and why, lists again.
  void Button1Click();
  // The preview of the selected row's file; empty when there is no file or it cannot be read.
  void ShowPreview();

  const std::vector<UnusedPicture>& Offered() const { return unused_; }
  int Deleted() const { return deleted_; }  // in all, since the window opened

  QTreeWidget* PictureList;
  QLabel* Preview;
  QLabel* SummaryLabel;
  QPushButton *SelectAllButton, *SelectNoneButton;
  QPushButton *Button1, *Button2;

 private:
  std::vector<UnusedPicture> Ticked() const;
  void TickAll(bool ticked);
  void Ticks();  // the delete button follows the ticks

  TSession& session_;
  SiteSnapshot site_;  // the rows the list points into
  std::vector<UnusedPicture> unused_;
  int deleted_ = 0;
  bool busy_ = false;       // a read or a deletion is under way
  std::string previewing_;  // the file being read for the preview
  std::string wanted_;      // the file the selection asks to preview
};

}  // namespace arkivo
