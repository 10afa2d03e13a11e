// TRemoteOpenDialog: picks a file on the middleware server's disk the way a local open dialog
// picks a local one, through the window TRemoteOpenFile_Form: disks (on servers that use
// drive letters), folders, and files filtered by type.
#pragma once

#include <QDialog>
#include <QString>
#include <string>
#include <utility>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace arkivo {

class TMBFiles;

// What the dialog asks of the server's file system; TMBFilesSource asks a TMBFiles.
class TRemoteFileSource {
 public:
  struct Entry {
    std::string FileName;
    int SortOrder = 0;  // 0: a folder
  };
  virtual ~TRemoteFileSource() = default;
  // True for a server whose paths start with a drive ("C:\").
  virtual bool DriveMode() = 0;
  virtual bool GetDiskList(std::string& diskList) = 0;
  // Where the dialog starts when it is given no folder.
  virtual bool StartFolder(std::string& path) = 0;
  virtual bool GetFileList(const std::string& path, const std::string& mask,
                           std::vector<Entry>& entries) = 0;
};

class TMBFilesSource : public TRemoteFileSource {
 public:
  explicit TMBFilesSource(TMBFiles& files) : files_(files) {}
  bool DriveMode() override;
  bool GetDiskList(std::string& diskList) override;
  bool StartFolder(std::string& path) override;
  bool GetFileList(const std::string& path, const std::string& mask,
                   std::vector<Entry>& entries) override;

 private:
  TMBFiles& files_;
};

// The pairs of a filter text "description|pattern|...": a description without a pattern is
// dropped.
std::vector<std::pair<std::string, std::string>> SplitFilter(const std::string& filter);

class TRemoteOpenFile_Form : public QDialog {
  Q_OBJECT

 public:
  TRemoteOpenFile_Form(TRemoteFileSource& files, QWidget* parent);

  QComboBox* ComboBox1;  // file types
  QLabel* Label5;
  QComboBox* ComboBox2;  // disks
  QLabel* Label1;
  QTreeWidget* ListView1;
  QLineEdit* Edit1;  // the current folder
  QLineEdit* Edit2;  // the chosen file
  QPushButton *Button1, *Button2;

  // Handed over before the window is shown.
  std::vector<std::pair<std::string, std::string>> Filters;
  std::string Title, DefaultExt;
  std::string CurrentDir, FileName;
  bool Confirmed = false;
  bool DriveMode = false;
  std::string PathDelim = "/";

  // On show; the tests call it themselves when they build the window without Execute.
  void Prepare();
  void ShowFileList();
  void EntryClicked(QTreeWidgetItem* item);
  void EntryDoubleClicked(QTreeWidgetItem* item);
  void Button1Click();
  // The entries listed, in order.
  QStringList Captions() const;

 private:
  void DiskChosen(int index);
  TRemoteFileSource& files_;
  bool prepared_ = false;

 protected:
  void showEvent(QShowEvent* event) override;
};

class TRemoteOpenDialog {
 public:
  std::string Filter = "文本文件(*.txt)|*.txt|全部文件(*)|*";
  std::string InitialDir;
  std::string Title = "打开远程文件";
  std::string DefaultExt = ".txt";
  std::string FileName;

  // Shows the window modally; true when the user confirmed a file, whose full remote path is
  // then in FileName.
  bool Execute(TMBFiles& files, QWidget* parent = nullptr);
  bool Execute(TRemoteFileSource& files, QWidget* parent = nullptr);
};

}  // namespace arkivo
