/*
 * A local folder is handed to the Markdown importer, and what came of it is turned into a readable
 * list. The place to import below is fixed when the window is made, so each click imports under
 * the same parent. ImportButtonClick runs the import behind a progress window, then lists the
 * items made before the failures and sums both up in the status text. The window stays open
 * afterwards, and imported_ gathers the outcome of all its runs for the caller.
 */
#include "app/maintenance/import_form.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "app/core/md_import.h"
#include "app/core/session.h"
#include "app/ui/dialog_parts.h"
#include "app/ui/progress.h"
#include "app/ui/qtext.h"

namespace arkivo {

// parentName serves only the label; the import itself goes by parent_code_, the copy kept here.
TImportForm::TImportForm(TSession& session, const std::string& parentCode,
                         const std::string& parentName, QWidget* parent)
    : QDialog(parent), session_(session), parent_code_(parentCode) {
  setObjectName(QStringLiteral("ImportForm"));
  setWindowTitle(QStringLiteral("导入Markdown文件夹"));
  // Both texts go into one arg() call, which fills the markers in a single pass. With two chained
  // calls, an item name containing "%2" would be taken for the second marker.
  PlaceLabel = new QLabel(parentCode.empty()
                              ? QStringLiteral("导入到顶层。")
                              : QStringLiteral("导入到“%1”（%2）之下。").arg(Q(parentName), Q(parentCode)),
                          this);
  PlaceLabel->setObjectName(QStringLiteral("PlaceLabel"));
  FolderEdit = new QLineEdit(this);
  FolderEdit->setObjectName(QStringLiteral("FolderEdit"));
  BrowseButton = new QPushButton(QStringLiteral("浏览…"), this);
  BrowseButton->setObjectName(QStringLiteral("BrowseButton"));
  StatusLabel = new QLabel(QStringLiteral("文件夹成为带子条目的条目（index.md 或 README.md 是它的正文），"
                                          "每个 .md 文件成为一个条目。"),
                           this);
  StatusLabel->setObjectName(QStringLiteral("StatusLabel"));
  StatusLabel->setWordWrap(true);
  ResultList = new QListWidget(this);
  ResultList->setObjectName(QStringLiteral("ResultList"));
  ResultList->setAccessibleName(QStringLiteral("导入结果"));
  ResultList->hide();
  ImportButton = new QPushButton(QStringLiteral("导入"), this);
  ImportButton->setObjectName(QStringLiteral("ImportButton"));
  ImportButton->setDefault(true);
  CloseButton = new QPushButton(QStringLiteral("关闭"), this);
  CloseButton->setObjectName(QStringLiteral("CloseButton"));

  auto* grid = new QGridLayout;
  grid->addWidget(PlaceLabel, 0, 0, 1, 3);
  grid->addWidget(LabelFor(QStringLiteral("文件夹(&F)："), FolderEdit, this), 1, 0);
  grid->addWidget(FolderEdit, 1, 1);
  grid->addWidget(BrowseButton, 1, 2);
  grid->addWidget(StatusLabel, 2, 0, 1, 3);
  grid->addWidget(ResultList, 3, 0, 1, 3);
  grid->setColumnStretch(1, 1);
  DialogLayout(this, grid, ImportButton, CloseButton);
  resize(560, 220);

  connect(BrowseButton, &QPushButton::clicked, this, [this] {
    const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("选择文件夹"),
                                                             FolderEdit->text());
    // A canceled chooser returns an empty string, and the folder already typed is kept.
    if (!folder.isEmpty()) FolderEdit->setText(folder);
  });
  connect(ImportButton, &QPushButton::clicked, this, &TImportForm::ImportButtonClick);
  connect(CloseButton, &QPushButton::clicked, this, &QDialog::reject);
}

void TImportForm::ImportButtonClick() {
  // Cleared before the checks, so a message about a missing folder does not stand above the
  // results of an earlier import.
  ResultList->clear();
  ResultList->hide();
  const std::string folder = S(FolderEdit->text().trimmed());
  if (folder.empty()) {
    StatusLabel->setText(QStringLiteral("请选择要导入的文件夹。"));
    FolderEdit->setFocus();
    return;
  }
  TProgressDialog progress(this, QStringLiteral("导入Markdown文件夹"));
  progress.show();
  ImportOptions options;
  options.Progress = [&](int done, int total) {
    progress.SetRange(total);
    progress.SetPosition(done);
    // The text changes at the halfway point of the count. With a total of 10, done = 4 gives 8 <
    // 10 and the text about making items; done = 5 gives 10 < 10, which is false, and the text
    // about saving bodies and pictures.
    progress.SetText(done * 2 < total ? QStringLiteral("正在建立条目…")
                                      : QStringLiteral("正在保存正文和图片…"));
    return !progress.Step();
  };
  ImportResult result;
  std::string error;
  const bool ran = ImportMarkdownFolder(session_, folder, parent_code_, options, result, error);
  progress.hide();
  if (!ran) {
    StatusLabel->setText(QStringLiteral("无法导入：") + Q(error));
    return;
  }
  // Once true it stays true: a later run in the same window that makes nothing must not hide that
  // an earlier one changed the catalogue. A canceled run counts too if it made items.
  imported_ = imported_ || !result.Imported.empty();
  int cut = 0;
  for (const ImportEntry& entry : result.Imported) {
    // A shortened name is marked in its own row and also counted, for the total in the status
    // text.
    cut += entry.Cut ? 1 : 0;
    ResultList->addItem(Q(entry.Code) + QStringLiteral("  ") + Q(entry.Name) +
                        (entry.Cut ? QStringLiteral("（名称已截短）") : QString()) +
                        QStringLiteral("  ← ") + Q(entry.Path));
  }
  for (const auto& [what, why] : result.Failures)
    ResultList->addItem(QStringLiteral("失败：") + Q(what) + QStringLiteral("：") + Q(why));
  QString text = result.Canceled ? QStringLiteral("导入已取消，已导入的条目保留：")
                                 : QStringLiteral("导入完成：");
  // The parts about cuts and failures appear only when there are some. Five items, one cut name
  // and two failures read "5 个条目，1 个名称已截短，2 处失败。" after the opening words.
  text += QStringLiteral("%1 个条目").arg(result.Imported.size());
  if (cut > 0) text += QStringLiteral("，%1 个名称已截短").arg(cut);
  if (!result.Failures.empty()) text += QStringLiteral("，%1 处失败").arg(result.Failures.size());
  StatusLabel->setText(text + QStringLiteral("。"));
  // Items and failures share the list, so it shows when there is either and stays hidden when the
  // folder gave nothing.
  ResultList->setVisible(ResultList->count() > 0);
}

}  // namespace arkivo
