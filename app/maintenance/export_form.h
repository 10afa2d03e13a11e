// TExportForm: "导出离线网站". Saves a copy of the published site into a local folder that opens
// with no server (index.html the tree, a page per item, the pictures), behind a progress window
// with "取消"; what failed is listed in the window afterwards, and the rest is kept. When asked,
// the whole site is also printed into one PDF beside the copy.
#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;

namespace arkivo {

class TSession;

class TExportForm : public QDialog {
  Q_OBJECT

 public:
  TExportForm(TSession& session, QWidget* parent);

  // "导出": runs the export into the folder the window names.
  void ExportButtonClick();

  QLineEdit* FolderEdit;
  QPushButton* BrowseButton;
  QSpinBox* ConnectionsBox;
  QCheckBox* PdfBox;  // also print the whole site into site.pdf in the folder
  QPushButton *ExportButton, *CloseButton;
  QLabel* StatusLabel;
  QListWidget* FailureList;

 private:
  TSession& session_;
};

}  // namespace arkivo
