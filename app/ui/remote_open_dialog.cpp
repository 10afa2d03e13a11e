/*
 * Lets the user browse a server's folders and pick one file. Execute copies its settings into the
 * form, runs it modally and takes the chosen path back only when it was confirmed. The first show
 * runs Prepare, which settles the separator and fills the disk and type lists. From then on
 * CurrentDir is the shared state: choosing a disk or double-clicking a folder changes it, and
 * ShowFileList reads that folder again. The form reaches the server through TRemoteFileSource
 * alone, so another source can take the place of TMBFiles.
 */
#include "app/ui/remote_open_dialog.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "app/ui/boxes.h"
#include "app/ui/qtext.h"
#include "app/ui/dialog_parts.h"
#include "data/memdataset.h"
#include "middleware/files/files.h"
#include "middleware/parcel/tasks.h"
#include "platform/text.h"

namespace arkivo {

// ---- the server's files -------------------------------------------------------------------------

bool TMBFilesSource::DriveMode() {
  TMBConnection* c = files_.Connection();
  // Without a connection the dialog works with "/" paths and shows no disks.
  if (c == nullptr) return false;
  const std::string node = files_.TargetNodeId().empty() ? c->ThisNodeId : files_.TargetNodeId();
  return c->GetNodeServerType(node) < 2;
}

bool TMBFilesSource::GetDiskList(std::string& diskList) {
  return files_.GetDiskList(diskList);
}

bool TMBFilesSource::StartFolder(std::string& path) {
  return files_.GetPath(kPathDialogStart, path);
}

bool TMBFilesSource::GetFileList(const std::string& path, const std::string& mask,
                                 std::vector<Entry>& entries) {
  TMBMemDataset cds;
  if (!files_.GetFileList(path, 511, mask, &cds)) return false;
  // Cleared only once the list has arrived, so a failed request leaves the caller's entries as
  // they were.
  entries.clear();
  TField* name = cds.FindField("FileName");
  TField* order = cds.FindField("SortOrder");
  if (name == nullptr || order == nullptr) return false;
  for (cds.First(); !cds.Eof(); cds.Next())
    entries.push_back({name->AsString(), static_cast<int>(order->AsInteger())});
  cds.Close();
  return true;
}

std::vector<std::pair<std::string, std::string>> SplitFilter(const std::string& filter) {
  std::vector<std::pair<std::string, std::string>> pairs;
  // The added bar closes the last part. "A|*.a|B" yields the pair "A" and "*.a"; "B" is left
  // waiting in description and goes no further.
  const std::string text = filter + "|";
  std::string part, description;
  bool have_description = false;
  for (char c : text) {
    if (c != '|') {
      part += c;
      continue;
    }
    if (!have_description) {
      description = part;
      have_description = true;
    } else {
      pairs.emplace_back(description, part);
      have_description = false;
    }
    part.clear();
  }
  return pairs;
}

// ---- the window ---------------------------------------------------------------------------------

namespace {

// The extension of a name: from its last dot, empty when there is none.
std::string ExtensionOf(const std::string& name) {
  // The dot is kept, so "a.tar.gz" gives ".gz", which compares directly with the pattern "*.gz"
  // less its first character.
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::string line;
  // The added line break ends the last line; dropping '\r' makes CRLF lists read like LF ones.
  for (char c : text + "\n") {
    if (c == '\r') continue;
    if (c != '\n') {
      line += c;
      continue;
    }
    if (!TrimBelow33(line).empty()) out.emplace_back(TrimBelow33(line));
    line.clear();
  }
  return out;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return !end.empty() && text.size() >= end.size() &&
         text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

// The window hints ask for a title bar without a close button.
TRemoteOpenFile_Form::TRemoteOpenFile_Form(TRemoteFileSource& files, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), files_(files) {
  setFixedSize(575, 583);
  setModal(true);
  ComboBox1 = new QComboBox(this);
  ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
  Label5 = new QLabel(QStringLiteral("远程磁盘"), this);
  ComboBox2 = new QComboBox(this);
  ComboBox2->setObjectName(QStringLiteral("ComboBox2"));
  Label1 = new QLabel(QStringLiteral("远程目录"), this);
  ListView1 = new QTreeWidget(this);
  ListView1->setObjectName(QStringLiteral("ListView1"));
  ListView1->setRootIsDecorated(false);
  Label5->setBuddy(ComboBox2);
  Label1->setBuddy(ListView1);
  ListView1->setAccessibleName(QStringLiteral("远程目录"));
  ListView1->setHeaderLabels({QStringLiteral("对象名称")});
  ListView1->setColumnWidth(0, 440);
  ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Edit1 = new QLineEdit(this);
  Edit1->setObjectName(QStringLiteral("Edit1"));
  Edit2 = new QLineEdit(this);
  Edit2->setObjectName(QStringLiteral("Edit2"));
  for (QLineEdit* e : {Edit1, Edit2}) {
    e->setReadOnly(true);
    e->setStyleSheet(QStringLiteral("color: maroon"));
  }
  Button1 = new QPushButton(QStringLiteral("确定"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button2 = new QPushButton(QStringLiteral("取消"), this);
  Button2->setObjectName(QStringLiteral("Button2"));
  for (QPushButton* b : {Button1, Button2}) b->setFixedSize(120, 31);
  auto* grid = new QGridLayout;
  grid->addWidget(LabelFor(QStringLiteral("文件类型"), ComboBox1, this), 0, 0);
  grid->addWidget(ComboBox1, 0, 1);
  grid->addWidget(Label5, 1, 0);
  grid->addWidget(ComboBox2, 1, 1);
  grid->addWidget(Label1, 2, 0, Qt::AlignTop);
  grid->addWidget(ListView1, 2, 1);
  grid->addWidget(LabelFor(QStringLiteral("选中目录"), Edit1, this), 3, 0);
  grid->addWidget(Edit1, 3, 1);
  grid->addWidget(LabelFor(QStringLiteral("选中文件"), Edit2, this), 4, 0);
  grid->addWidget(Edit2, 4, 1);
  DialogLayout(this, grid, Button1, Button2);
  connect(Button1, &QPushButton::clicked, this, &TRemoteOpenFile_Form::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
  connect(ListView1, &QTreeWidget::itemClicked, this,
          [this](QTreeWidgetItem* item) { EntryClicked(item); });
  // Follows the keyboard too, where no click is sent; itemClicked still covers a click on the item
  // that is already current.
  connect(ListView1, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* item) { EntryClicked(item); });
  // Prepare fills both lists with their signals blocked.
  connect(ComboBox1, &QComboBox::currentIndexChanged, this, [this] { ShowFileList(); });
  // activated comes only from the user, and also when the same disk is chosen again, which leads
  // back to that disk's own entry.
  connect(ComboBox2, &QComboBox::activated, this, &TRemoteOpenFile_Form::DiskChosen);
  connect(ListView1, &QTreeWidget::itemDoubleClicked, this,
          [this](QTreeWidgetItem* item) { EntryDoubleClicked(item); });
}

void TRemoteOpenFile_Form::showEvent(QShowEvent* event) {
  // A form prepared by hand before it is shown, or shown a second time, keeps its folder and
  // choice.
  if (!prepared_) Prepare();
  QDialog::showEvent(event);
}

void TRemoteOpenFile_Form::Prepare() {
  prepared_ = true;
  Confirmed = false;
  DriveMode = files_.DriveMode();
  // Otherwise filling ComboBox1 would already run ShowFileList, asking the server before the type
  // is settled and again at the end.
  ComboBox2->blockSignals(true);
  ComboBox1->blockSignals(true);
  ComboBox2->clear();
  if (DriveMode) {
    PathDelim = "\\";
    // "C:\Data" gives "C:\", the text looked up among the disks, or the one entry offered when the
    // server gives no disk list.
    const std::string drive = CurrentDir.substr(0, 3);
    std::string disks;
    if (files_.GetDiskList(disks)) {
      for (const std::string& d : Lines(disks)) ComboBox2->addItem(Q(d));
      const int at = ComboBox2->findText(Q(drive));
      ComboBox2->setCurrentIndex(at >= 0 ? at : 0);
    } else {
      ComboBox2->addItem(Q(drive));
      ComboBox2->setCurrentIndex(0);
    }
  } else {
    PathDelim = "/";
  }
  // A start folder given with a closing separator (the documentation folder is) is no root:
  // ".." must still lead up from it.
  const size_t root = DriveMode ? 3 : 1;
  while (CurrentDir.size() > root && EndsWith(CurrentDir, PathDelim)) CurrentDir.pop_back();
  Label5->setVisible(DriveMode);
  ComboBox2->setVisible(DriveMode);
  setWindowTitle(Q(Title));
  ComboBox1->clear();
  int selected = 0;
  for (size_t i = 0; i < Filters.size(); ++i) {
    ComboBox1->addItem(Q(Filters[i].first + " - " + Filters[i].second));
    // "*.txt" less its first character is ".txt", the form DefaultExt has. The last match wins;
    // without a match the first type is selected.
    if (!Filters[i].second.empty() && Filters[i].second.substr(1) == DefaultExt)
      selected = static_cast<int>(i);
  }
  if (ComboBox1->count() > 0) ComboBox1->setCurrentIndex(selected);
  ComboBox1->blockSignals(false);
  ComboBox2->blockSignals(false);
  Edit1->setText(Q(CurrentDir));
  Edit2->setText(Q(FileName));
  ShowFileList();
}

void TRemoteOpenFile_Form::DiskChosen(int index) {
  CurrentDir = S(ComboBox2->itemText(index));
  ShowFileList();
}

void TRemoteOpenFile_Form::ShowFileList() {
  const int type = ComboBox1->currentIndex();
  // Empty and ".*" both let every file through: they come from the patterns "*" and "*.*". Without
  // filters the index is -1 and this stays empty.
  std::string ext;
  if (type >= 0 && static_cast<size_t>(type) < Filters.size() && !Filters[type].second.empty())
    ext = Filters[type].second.substr(1);
  ListView1->clear();
  Edit1->setText(Q(CurrentDir));
  std::vector<TRemoteFileSource::Entry> entries;
  // The mask asks for all names; the type is applied further down, where folders are spared. On
  // failure the list stays empty, and CurrentDir keeps the folder asked for.
  if (!files_.GetFileList(CurrentDir, DriveMode ? "*.*" : "*", entries)) {
    ErrorBox(QStringLiteral("获取远程目录列表失败！"), QStringLiteral("错误"));
    return;
  }
  for (auto& e : entries) e.FileName = std::string(TrimBelow33(e.FileName));
  // A server that lists no ".." still lets the user go up, unless this is a root.
  const bool has_up = std::any_of(entries.begin(), entries.end(), [](const auto& e) {
    return e.SortOrder == 0 && e.FileName == "..";
  });
  // A closing separator tells a root such as "C:\" or "/"; Prepare strips it from a deeper start
  // folder.
  if (!has_up && !EndsWith(CurrentDir, PathDelim)) entries.push_back({"..", 0});
  // SortOrder 0 puts folders ahead of entries with a greater one. Names compare by byte, so "Z"
  // stands before "a".
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.SortOrder != b.SortOrder ? a.SortOrder < b.SortOrder : a.FileName < b.FileName;
  });
  const QIcon folder_icon = style()->standardIcon(QStyle::SP_DirIcon);
  const QIcon file_icon = style()->standardIcon(QStyle::SP_FileIcon);
  for (const auto& e : entries) {
    if (e.SortOrder != 0 && !ext.empty() && ext != ".*" && ExtensionOf(e.FileName) != ext)
      continue;
    auto* item = new QTreeWidgetItem(ListView1, {Q(e.FileName)});
    // The click handlers read this back to tell a folder (0) from a file.
    item->setData(0, Qt::UserRole, e.SortOrder);
    item->setIcon(0, e.SortOrder == 0 ? folder_icon : file_icon);
  }
}

QStringList TRemoteOpenFile_Form::Captions() const {
  QStringList out;
  for (int i = 0; i < ListView1->topLevelItemCount(); ++i)
    out << ListView1->topLevelItem(i)->text(0);
  return out;
}

void TRemoteOpenFile_Form::EntryClicked(QTreeWidgetItem* item) {
  // The item may be null when nothing is current. A folder leaves the chosen file as it is.
  if (item != nullptr && item->data(0, Qt::UserRole).toInt() != 0) Edit2->setText(item->text(0));
}

void TRemoteOpenFile_Form::EntryDoubleClicked(QTreeWidgetItem* item) {
  if (item == nullptr || item->data(0, Qt::UserRole).toInt() != 0) return;
  // Copied out, because ShowFileList clears the list and deletes item with it.
  const std::string caption = S(item->text(0));
  if (caption == ".") return;
  if (caption == "..") {
    if (EndsWith(CurrentDir, PathDelim)) {
      InformationBox(QStringLiteral("已经到最顶层目录！"), QStringLiteral("提示"));
      return;
    }
    // "/home/me" is cut to "/home". "/home" is cut to nothing and becomes "/", and "C:\Data" is
    // cut to "C:", which gets its separator back to name the root.
    const size_t at = CurrentDir.rfind(PathDelim);
    std::string up = at == std::string::npos ? std::string() : CurrentDir.substr(0, at);
    if (DriveMode && up.size() == 2) up += "\\";
    if (up.empty()) up = "/";
    CurrentDir = up;
  } else {
    // A root already ends in the separator: "/" and "srv" make "/srv", then "log" makes
    // "/srv/log".
    CurrentDir += (EndsWith(CurrentDir, PathDelim) ? "" : PathDelim) + caption;
  }
  // The chosen name belonged to the folder just left, and Button1Click would join it to the new
  // one.
  Edit2->clear();
  ShowFileList();
}

void TRemoteOpenFile_Form::Button1Click() {
  const std::string file(TrimBelow33(S(Edit2->text())));
  if (file.empty()) {
    InformationBox(QStringLiteral("请先选定文件名！"), QStringLiteral("提示"));
    return;
  }
  const std::string dir = S(Edit1->text());
  FileName = dir + (EndsWith(dir, PathDelim) ? "" : PathDelim) + file;
  // Execute goes by this flag, not by the result of exec; cancelling leaves it false.
  Confirmed = true;
  accept();
}

// ---- the component ------------------------------------------------------------------------------

bool TRemoteOpenDialog::Execute(TMBFiles& files, QWidget* parent) {
  // May live on the stack: the call below returns only after the window has closed, and the form
  // keeps just a reference.
  TMBFilesSource source(files);
  return Execute(source, parent);
}

bool TRemoteOpenDialog::Execute(TRemoteFileSource& files, QWidget* parent) {
  TRemoteOpenFile_Form form(files, parent);
  form.Title = Title;
  form.Filters = SplitFilter(Filter);
  form.DefaultExt = DefaultExt;
  // A copy, so that a folder supplied by the server does not stay in InitialDir for the next call.
  std::string start = InitialDir;
  if (start.empty()) files.StartFolder(start);
  form.CurrentDir = start;
  form.FileName = FileName;
  form.exec();
  // After a cancel FileName keeps what the caller had put there.
  if (form.Confirmed) FileName = form.FileName;
  return form.Confirmed;
}

}  // namespace arkivo
