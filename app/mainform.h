// TMainForm: the main window and the state every other window reads: the middleware
// components, the settings in use, the server folders, the site settings record, the catalogue
// and the selected item. Its creation reads the settings and runs the start-up sequence.
#pragma once

#include <QIcon>
#include <QMainWindow>
#include <map>
#include <memory>
#include <string>

#include "app/settings.h"
#include "catalogue/records.h"
#include "middleware/files/files.h"
#include "middleware/files/finder.h"
#include "middleware/services/accessor.h"
#include "middleware/services/connection.h"

class QAbstractButton;
class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSystemTrayIcon;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QsciScintilla;

namespace arkivo {

class TMainForm : public QMainWindow {
  Q_OBJECT

 public:
  TMainForm();
  ~TMainForm() override;

  // Reads the settings and runs the start-up sequence; false when the sign-in did not succeed,
  // and the program then ends without showing the window.
  bool FormCreate();

  // Settings and state.
  std::string AppDir;  // where arkivo.sys lies
  TNetSettings Net;    // TransferKey, NodeId, NodeAddress, ports, DatabaseId, DocUrlPath, CodeMask
  std::string UserId, UserPassword;
  std::string ServerPathDelim = "/";
  std::string DocFolder, ImageFolder, ImageUrlPath;
  bool DatabaseReady = false;
  bool TablesExist = false;
  std::string Provider, ConnectString, OptionString, InitCommands;
  std::unique_ptr<TDocConfig> DocConfigRec;
  std::unique_ptr<TDocPropList> DocList;
  std::unique_ptr<TDocImagesList> ImgList;
  QTreeWidgetItem* CurrentNode = nullptr;
  // A settings file that could not be read is not overwritten before a sign-in succeeds.
  bool SettingsDamaged = false;

  TMBConnection MBConn;
  TMBAccessor MBA;
  TMBFiles Files;
  TMBFinder Finder;

  // Widgets, named as designed.
  QTreeWidget* DocTreeView;
  QLineEdit *Edit1, *Edit2, *Edit3, *Edit4;
  QsciScintilla* Editor;
  QTreeWidget* ImageListView;
  QLabel* StatusPanels[4];
  QSystemTrayIcon* TrayIcon1 = nullptr;  // only where the desktop has a tray
  QMenu* PopupMenu1;
  QMenu* PopupMenu2;
  // The command behind a menu entry, by its designed name ("MenuItem5").
  QAction* Action(const char* name) const;

  void SaveNetConfig();
  int NextSectionLen(const std::string& code) const;
  QTreeWidgetItem* FindParentNode(const std::string& code) const;
  void LoadDocList();
  void ShowDocList(const std::string& selectCode);
  void DocTreeViewSelectionChanged();
  void SpeedButton6Click();
  void ShowDocContent(const std::string& code);
  void ShowImgList(const std::string& code);
  void FormResize();
  // The item of a tree node (not owned).
  static const TDocProp* NodeItem(const QTreeWidgetItem* node);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void BuildLayout();
  void BuildMenus();
  void BuildTray();
  QAction* AddEntry(QMenu* menu, const char* name, const char* caption,
                    void (TMainForm::*handler)() = nullptr);
  // A button that runs a menu entry's command and follows its enabled state.
  void Twin(QAbstractButton* button, const char* actionName);
  void ConfigureConnection();
  void ClearSelectionBoxes();
  void ToggleVisible();
  void OpenPage(const std::string& path);

  // Menu handlers of this window.
  void MenuItem10Click();  // close
  void MenuItem29Click();  // hide
  void MenuItem55Click();  // show
  void MenuItem60Click();  // connection settings
  void MenuItem25Click();  // about
  void MenuItem26Click();  // read-me
  void MenuItem27Click();  // the documentation's tree page
  void MenuItem28Click();  // the documentation's home page

  std::map<std::string, QAction*> actions_;
  QIcon node_icons_[2];  // the images of catalogue nodes
};

// The first status panel: " 服务器：" node "（" address ":" port "）".
QString ServerPanelText(const TNetSettings& settings);

// A value placed between single quotes in SQL text, its quotes doubled.
std::string SqlText(const std::string& value);

}  // namespace arkivo
