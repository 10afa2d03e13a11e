// TMainForm: the main window. It lays out the catalogue, the body editor and the image panel,
// builds its menus and the button twins from one table of commands, and dispatches them; what it
// shows lives in the session it is given.
#pragma once

#include <QMainWindow>
#include <QUrl>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QAbstractButton;
class QAction;
class QLabel;
class QMenu;
class QSplitter;
class QSystemTrayIcon;

namespace arkivo {

class TBodyView;
class TCatalogueView;
class TDocProp;
class TImageView;
class TLivePreview;
class TItemCommands;
class TSiteCheckForm;
class TSiteCommands;
class TSession;
struct JournalDraft;
struct TNetSettings;

class TMainForm : public QMainWindow {
  Q_OBJECT

 public:
  explicit TMainForm(TSession& session);
  ~TMainForm() override;

  // Reads the settings and runs the start-up sequence; false when the sign-in did not succeed,
  // and the program then ends without showing the window.
  bool FormCreate();
  // The start-up from the moment the connection has signed in.
  void FinishStartup();

  // The command behind a menu entry, by its object name ("MenuItem5").
  QAction* Action(const char* name) const;
  void FormResize();

  // One row per menu entry, in menu order. A row without a name is a separator; a row without
  // run is shown disabled, never pretending to work.
  struct Command {
    const char* menu = nullptr;  // "正文/插入": the submenu; "tray": the tray icon's menu
    const char* name = nullptr;  // the action's object name
    const char* caption = nullptr;
    const char* shortcut = nullptr;  // as QKeySequence reads it: "Ctrl+S"
    void (*run)(TMainForm& window) = nullptr;
    const char* button = nullptr;  // the strip button that runs the same command
    const char* popup = nullptr;   // the same command's entry in the insert pop-up menu
  };
  // The menus, the tray's menu, the insert pop-up and the buttons' commands are built from this
  // table alone.
  static const std::vector<Command>& Commands();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void BuildLayout();
  void BuildMenus();
  void BuildTray();
  QAction* AddEntry(QMenu* menu, const Command& command, const char* name);
  void ItemSelected(const TDocProp* item);
  void ToggleVisible();
  void OpenPage(const std::string& path);
  void ReportSettingsNotSaved(const std::string& fileName);

  // Commands of this window.
  void MenuItem10Click();    // close
  void MenuItem29Click();    // hide
  void MenuItem55Click();    // show
  void MenuItem60Click();    // connection settings
  void MenuItem25Click();    // about
  void MenuItem26Click();    // read-me
  void MenuItem27Click();    // the documentation's tree page
  void MenuItem28Click();    // the documentation's home page
  void SpeedButton6Click();  // reload the catalogue
  // Everything the window shows comes from the server again (after a restore).
  void ReloadAfterRestore();
  // "语法高亮": the editor's HTML highlighting on or off, kept in the settings.
  void ToggleHighlighting();
  void ShowHighlighting();
  // "恢复未保存的正文": the drafts a killed or crashed run left; quiet tells nothing when there
  // are none (at start-up).
  void RecoverDrafts(bool quiet);
  bool RestoreDraft(const JournalDraft& draft);
  // "站点检查": its window stays open beside this one; the command checks again.
  void SiteCheck();
  // "全站搜索": a new window each time, so that several searches can stay open.
  void SiteSearch();
  // "实时预览": the preview beside the editor, shown or hidden.
  void LivePreview();
  // The published address of the selected item, where the preview's page stands.
  QUrl PreviewBase() const;
  // "清理未用图片".
  void CleanPictures();
  // Selects the item of code as a click on its node would (the body and the images follow);
  // false when it is not selected.
  bool SelectCode(const std::string& code);

  TSession& session_;
  TCatalogueView* catalogue_ = nullptr;
  TBodyView* body_ = nullptr;
  QSplitter* edit_area_ = nullptr;
  TLivePreview* preview_ = nullptr;  // made when first asked for
  TImageView* images_ = nullptr;
  std::unique_ptr<TItemCommands> items_;
  std::unique_ptr<TSiteCommands> site_;
  TSiteCheckForm* check_ = nullptr;  // a child of this window, made when first asked for
  QLabel* status_[4] = {};
  QMenu* popup_insert_ = nullptr;    // PopupMenu1
  QSystemTrayIcon* tray_ = nullptr;  // only where the desktop has a tray
  std::map<std::string, QAction*> actions_;
  std::map<std::string, QAbstractButton*> buttons_;  // the twins, by object name
};

// The first status panel: " 服务器：" node "（" address ":" port "）".
QString ServerPanelText(const TNetSettings& settings);

}  // namespace arkivo
