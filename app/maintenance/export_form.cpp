/*
 * One click gathers the item codes, saves the site as local files and, if asked, prints it to a
 * PDF. The steps run in that order and share the same codes, paths and folder; the PDF step is
 * skipped when the export failed or was canceled. The export reports through a callback on the
 * progress window, while printing gets a thread of its own and the GUI thread polls for its end.
 * The outcome is then put together as one status text and a list of failures.
 */
#include "app/maintenance/export_form.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/core/offline.h"
#include "app/core/session.h"
#include "app/ui/dialog_parts.h"
#include "app/ui/progress.h"
#include "app/ui/qtext.h"
#include "catalogue/records.h"
#include "catalogue/sql.h"

namespace arkivo {

TExportForm::TExportForm(TSession& session, QWidget* parent)
    : QDialog(parent), session_(session) {
  setObjectName(QStringLiteral("ExportForm"));
  setWindowTitle(QStringLiteral("导出离线网站"));
  FolderEdit = new QLineEdit(this);
  FolderEdit->setObjectName(QStringLiteral("FolderEdit"));
  BrowseButton = new QPushButton(QStringLiteral("浏览…"), this);
  BrowseButton->setObjectName(QStringLiteral("BrowseButton"));
  ConnectionsBox = new QSpinBox(this);
  ConnectionsBox->setObjectName(QStringLiteral("ConnectionsBox"));
  // The spin box keeps its value within 1 to 16, so the export is never asked for zero
  // connections.
  ConnectionsBox->setRange(1, 16);
  ConnectionsBox->setValue(4);
  PdfBox = new QCheckBox(QStringLiteral("同时生成PDF文件 site.pdf(&P)"), this);
  PdfBox->setObjectName(QStringLiteral("PdfBox"));
  StatusLabel = new QLabel(QStringLiteral("离线网站可以不经服务器直接用浏览器打开（index.html）。"),
                           this);
  StatusLabel->setObjectName(QStringLiteral("StatusLabel"));
  StatusLabel->setWordWrap(true);
  FailureList = new QListWidget(this);
  FailureList->setObjectName(QStringLiteral("FailureList"));
  FailureList->setAccessibleName(QStringLiteral("未能导出的文件"));
  FailureList->hide();
  ExportButton = new QPushButton(QStringLiteral("导出"), this);
  ExportButton->setObjectName(QStringLiteral("ExportButton"));
  ExportButton->setDefault(true);
  CloseButton = new QPushButton(QStringLiteral("关闭"), this);
  CloseButton->setObjectName(QStringLiteral("CloseButton"));

  auto* grid = new QGridLayout;
  grid->addWidget(LabelFor(QStringLiteral("保存到文件夹(&F)："), FolderEdit, this), 0, 0);
  grid->addWidget(FolderEdit, 0, 1);
  grid->addWidget(BrowseButton, 0, 2);
  grid->addWidget(LabelFor(QStringLiteral("同时连接数(&N)："), ConnectionsBox, this), 1, 0);
  grid->addWidget(ConnectionsBox, 1, 1, Qt::AlignLeft);
  grid->addWidget(PdfBox, 2, 1, 1, 2);
  grid->addWidget(StatusLabel, 3, 0, 1, 3);
  grid->addWidget(FailureList, 4, 0, 1, 3);
  grid->setColumnStretch(1, 1);
  DialogLayout(this, grid, ExportButton, CloseButton);
  resize(560, 220);

  connect(BrowseButton, &QPushButton::clicked, this, [this] {
    const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("选择文件夹"),
                                                             FolderEdit->text());
    if (!folder.isEmpty()) FolderEdit->setText(folder);
  });
  connect(ExportButton, &QPushButton::clicked, this, &TExportForm::ExportButtonClick);
  connect(CloseButton, &QPushButton::clicked, this, &QDialog::reject);
}

void TExportForm::ExportButtonClick() {
  // The old failures go first, so that an early return below does not leave the previous run's
  // list beside a new message.
  FailureList->clear();
  FailureList->hide();
  const std::string folder = S(FolderEdit->text().trimmed());
  if (folder.empty()) {
    StatusLabel->setText(QStringLiteral("请选择保存离线网站的文件夹。"));
    FolderEdit->setFocus();
    return;
  }
  // A null list means the read failed, and the reason is then taken from MBA. A list with no items
  // is not an error here: the export gets an empty list of codes.
  const std::unique_ptr<TDocPropList> catalogue = TDocPropList::Load(session_.MBA, ItemCodesSql());
  if (!catalogue) {
    StatusLabel->setText(QStringLiteral("目录读取失败：") + Q(session_.MBA.GetLastError()));
    return;
  }
  std::vector<std::string> codes;
  for (int i = 0; i < catalogue->Count(); ++i) codes.push_back(catalogue->Items(i).ItemId());

  OfflineSite site;
  site.Host = session_.Net.NodeAddress;
  site.Port = session_.Net.WebPort;
  site.Paths = {session_.Net.DocUrlPath, session_.ImageUrlPath};
  OfflineOptions options;
  options.Connections = ConnectionsBox->value();
  TProgressDialog progress(this, QStringLiteral("导出离线网站"));
  progress.show();
  // Captures the progress window by reference, so the callback is usable only while this function
  // runs.
  options.Progress = [&](int done, int total) {
    progress.SetRange(total);
    progress.SetPosition(done);
    progress.SetText(QStringLiteral("已保存 %1 / %2 个文件").arg(done).arg(total));
    return !progress.Step();
  };
  OfflineResult result;
  std::string error;
  const bool ran = ExportOffline(site, codes, folder, options, result, error);
  // The document is printed by a browser of its own, which takes a while on a large site: the
  // window stays painted meanwhile.
  std::string printed;
  if (ran && !result.Canceled && PdfBox->isChecked()) {
    progress.SetText(QStringLiteral("正在生成PDF文件…"));
    progress.CancelButton->setEnabled(false);
    // The title falls back to a fixed word both when there is no configuration record and when its
    // project name is empty.
    const std::string title = session_.DocConfigRec && !session_.DocConfigRec->PrjName().empty()
                                  ? session_.DocConfigRec->PrjName()
                                  : "文档";
    std::vector<PrintItem> items;
    // Set by the printer thread and read by this one, hence atomic. The strings error and printed
    // need no lock, because this thread leaves them alone until the join.
    std::atomic<bool> done{false};
    std::thread printer;
    // The database is read here, before the thread starts, so the printer thread works from items
    // and does not use the session. If the read fails, done is set at once, no thread is made and
    // the loop below ends without a pass.
    if (!ReadPrintItems(session_.MBA, codes, items, printed)) {
      done = true;
    } else {
      printer = std::thread([&] {
        if (!PrintSite(items, title, site.Paths, folder, folder + "/site.pdf", error))
          printed = error;
        done = true;
      });
    }
    // Waking about every 30 ms keeps the window alive without spinning. The result of Step() is
    // ignored, since printing cannot be canceled from here.
    while (!done) {
      progress.Step();
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    // The thread uses items, title and done by reference, and they end with this block, so it must
    // be joined first. Destroying a joinable std::thread would also end the program. After a
    // failed read there is nothing to join.
    if (printer.joinable()) printer.join();
  }
  progress.hide();
  if (!ran) {
    StatusLabel->setText(QStringLiteral("无法导出：") + Q(error));
    return;
  }
  QString text = result.Canceled ? QStringLiteral("导出已取消，已保存的文件保留：")
                                 : QStringLiteral("导出完成：");
  // The folder goes in last: each arg() fills the lowest marker left, so a folder name containing
  // "%1" would be altered by a later call.
  text += QStringLiteral("%1 个页面和 %2 张图片已保存到 %3")
              .arg(result.Pages)
              .arg(result.Pictures)
              .arg(FolderEdit->text().trimmed());
  if (!result.Failures.empty())
    text += QStringLiteral("；%1 个文件未能导出，见下表。").arg(result.Failures.size());
  // An empty printed stands for success, because it is filled only when reading the items or
  // printing them failed.
  if (PdfBox->isChecked() && !result.Canceled)
    text += printed.empty() ? QStringLiteral("PDF文件已生成：site.pdf。")
                            : QStringLiteral("PDF文件未能生成：") + Q(printed);
  StatusLabel->setText(text);
  for (const auto& [what, why] : result.Failures)
    FailureList->addItem(Q(what) + QStringLiteral("：") + Q(why));
  FailureList->setVisible(!result.Failures.empty());
}

}  // namespace arkivo
