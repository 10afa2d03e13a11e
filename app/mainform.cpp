/*
 * Builds the main window around one session and joins the catalogue tree, the body editor, the
 * image panel and the status bar. A selection in the tree loads the editor and the images, and the
 * parts reach one another through callbacks set up here. Menus and tray entries are made from one
 * command table, which names the strip buttons, so the layout has to exist before the menus.
 * Start-up reads the settings, signs in, then prepares the folders, the database, the journal and
 * the drafts in that order. Commands that could replace the open body ask ConfirmLeave first.
 */
#include "app/mainform.h"

#include <Qsci/qsciscintilla.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>
#include <cmath>
#include <tuple>

#include "app/body/body_view.h"
#include "app/body/live_preview.h"
#include "app/body/recover_form.h"
#include "app/body/replace_all_form.h"
#include "app/config/site_commands.h"
#include "app/core/body.h"
#include "app/core/items.h"
#include "app/core/session.h"
#include "app/help/help_forms.h"
#include "app/images/image_view.h"
#include "app/items/catalogue_view.h"
#include "app/items/item_commands.h"
#include "app/maintenance/backup_forms.h"
#include "app/maintenance/edit_script_form.h"
#include "app/maintenance/export_form.h"
#include "app/maintenance/import_form.h"
#include "app/maintenance/site_check_form.h"
#include "app/maintenance/site_search_form.h"
#include "app/maintenance/unused_pictures_form.h"
#include "app/startup/config_form.h"
#include "app/startup/login_form.h"
#include "app/ui/boxes.h"
#include "app/ui/journal_notice.h"
#include "app/ui/qtext.h"
#include "app/ui/strip.h"

namespace arkivo {

QString ServerPanelText(const TNetSettings& n) {
  return QStringLiteral(" 服务器：%1（%2:%3）").arg(Q(n.NodeId), Q(n.NodeAddress)).arg(n.WebPort);
}

TMainForm::TMainForm(TSession& session) : session_(session) {
  setWindowTitle(QStringLiteral("Arkivo - 资料发布工具"));
  QFont face(QStringLiteral("WenQuanYi Zen Hei"));
  face.setPointSize(10);
  setFont(face);
  resize(1180, 650);
  // The order matters: BuildMenus looks buttons up by name and connects to body_, and the move
  // action used below exists only once the menus are built.
  BuildLayout();
  BuildMenus();
  // The tree's menu also offers the move window.
  catalogue_->DocTreeView->addAction(actions_["MoveItem"]);
}

// Defined here, where the types held by the unique_ptr members are complete; their deleters need
// that.
TMainForm::~TMainForm() = default;

// Gives null for an unknown name. ShowHighlighting uses the result without a test, so the command
// table has to keep its "Highlighting" entry.
QAction* TMainForm::Action(const char* name) const {
  auto it = actions_.find(name);
  return it == actions_.end() ? nullptr : it->second;
}

// ---- layout ----------------------------------------------------------------------------------

void TMainForm::BuildLayout() {
  auto* split = new QSplitter(Qt::Horizontal, this);
  split->setHandleWidth(6);
  setCentralWidget(split);
  // Makes an empty strip of fixed height and returns it with its row, which fill then loads with
  // buttons.
  auto strip = [](QWidget* parent) {
    auto* w = new QWidget(parent);
    w->setFixedHeight(72);
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(2, 1, 2, 1);
    row->setSpacing(0);
    return std::make_pair(w, row);
  };
  struct Button {
    const char* name;
    const char* caption;
    const char* icon;
    int width;
    bool separatorAfter;
  };
  // Both strips have an "插入" and the tree's shares "修改", "删除", "刷新" with the image
  // strip: a button's accessible name says whose it is.
  auto fill = [this](QWidget* w, QHBoxLayout* row, const QString& strip,
                     std::initializer_list<Button> buttons) {
    for (const Button& b : buttons) {
      // An entry without a name is a stretch and not a button. In the tree's strip it pushes the
      // refresh button to the right edge.
      if (b.name == nullptr) {  // what follows is aligned right
        row->addStretch();
        continue;
      }
      QToolButton* button = StripButton(w, b.name, b.caption, b.icon, b.width);
      button->setAccessibleName(strip + QString::fromUtf8(b.caption));
      // The name is the key by which BuildMenus later ties the button to its command.
      buttons_[b.name] = button;
      row->addWidget(button);
      if (b.separatorAfter) row->addWidget(StripSeparator(w));
    }
  };

  // Left: the tree's strip, the tree and the boxes of the selected item.
  auto* left = new QWidget(split);
  left->setMinimumWidth(200);
  auto* leftLayout = new QVBoxLayout(left);
  leftLayout->setContentsMargins(0, 0, 0, 0);
  auto [treeStrip, ts] = strip(left);
  fill(treeStrip, ts, QStringLiteral("目录："),
       {{"SpeedButton1", "本层加", "add-sibling", 68, false},
        {"SpeedButton3", "下层加", "add-child", 68, false},
        {"SpeedButton15", "插入", "insert-item", 68, false},
        {"SpeedButton5", "修改", "edit", 68, false},
        {"SpeedButton4", "删除", "delete", 68, false},
        {nullptr, nullptr, nullptr, 0, false},
        {"SpeedButton6", "刷新", "refresh", 68, false}});
  // Refresh has no entry in the command table, so its button is connected by hand; BuildMenus does
  // the same for its key.
  connect(buttons_["SpeedButton6"], &QAbstractButton::clicked, this, &TMainForm::SpeedButton6Click);
  leftLayout->addWidget(treeStrip);
  // The callbacks read body_ when they run, not when they are made. The editor is created further
  // down, so they must not be called before then.
  catalogue_ = new TCatalogueView(
      session_, [this](const TDocProp* item) { ItemSelected(item); },
      [this] { return body_->ConfirmLeave(); }, left);
  leftLayout->addWidget(catalogue_, 1);
  // The item commands receive the same leave question as the tree, and a way to tell the editor
  // that an item got another name.
  items_ = std::make_unique<TItemCommands>(
      session_, *catalogue_, this, [this] { return body_->ConfirmLeave(); },
      [this](const std::string& code, const std::string& name) { body_->ItemRenamed(code, name); });
  // The tree's own menu: the selected item changes places with its neighbour.
  for (auto [name, caption, key, down] :
       {std::tuple{"MoveUp", "上移", Qt::Key_Up, false}, {"MoveDown", "下移", Qt::Key_Down, true}}) {
    auto* action = new QAction(QString::fromUtf8(caption), catalogue_->DocTreeView);
    action->setObjectName(QString::fromLatin1(name));
    action->setShortcut(QKeySequence(Qt::ALT | key));
    // Alt+Up and Alt+Down act only while the tree itself has the focus, so the same keys in the
    // editor do not move catalogue items.
    action->setShortcutContext(Qt::WidgetShortcut);
    connect(action, &QAction::triggered, this,
            [this, down] { down ? items_->MoveDown() : items_->MoveUp(); });
    catalogue_->DocTreeView->addAction(action);
    // Kept in the same map as the menu actions, so Action finds these two by name as well.
    actions_[name] = action;
  }
  // The context menu is simply the list of actions added to the tree: up, down, and then the move
  // entry that the constructor adds after the menus are built.
  catalogue_->DocTreeView->setContextMenuPolicy(Qt::ActionsContextMenu);
  catalogue_->OnDrop([this](const ItemMove& move) { items_->Dropped(move); });

  // Right: the editor's strip and the editor above the image panel.
  auto* right = new QSplitter(Qt::Vertical, split);
  right->setHandleWidth(6);
  auto* top = new QWidget(right);
  auto* topLayout = new QVBoxLayout(top);
  topLayout->setContentsMargins(0, 0, 0, 0);
  auto [editStrip, es] = strip(top);
  fill(editStrip, es, QStringLiteral("正文："),
       {{"SpeedButton2", "清空", "clear", 68, false},
        {"SpeedButton8", "保存", "save", 68, true},
        {"SpeedButton10", "插入", "insert-markup", 72, true},
        {"SpeedButton14", "撤销", "undo", 68, false},
        {"SpeedButton9", "重做", "redo", 68, true},
        {"SpeedButton11", "查找", "find", 68, false},
        {"SpeedButton12", "替换", "replace", 68, true},
        {"SpeedButton13", "预览", "preview", 68, false},
        {nullptr, nullptr, nullptr, 0, false},
        {"SpeedButton16", "隐藏", "hide", 68, false},
        {"SpeedButton7", "退出", "exit", 68, false}});
  topLayout->addWidget(editStrip);
  // The editor, and beside it the live preview once it is asked for.
  edit_area_ = new QSplitter(Qt::Horizontal, top);
  edit_area_->setObjectName(QStringLiteral("EditArea"));
  edit_area_->setHandleWidth(6);
  // The editor asks the tree for the current item when it needs it and reports its modified state
  // to the last status panel. That label is created later in this function, so the report must not
  // come before the layout is finished.
  body_ = new TBodyView(
      session_, [this] { return catalogue_->CurrentItem(); },
      [this](bool modified) {
        status_[3]->setText(modified ? QStringLiteral("已修改") : QStringLiteral("就绪"));
      },
      edit_area_);
  edit_area_->addWidget(body_);
  topLayout->addWidget(edit_area_, 1);
  // The preview does not exist until it is first asked for, and a hidden one is left alone.
  // LivePreview hands it the current text when it is shown again.
  connect(body_->Editor, &QsciScintilla::textChanged, this, [this] {
    if (preview_ != nullptr && preview_->isVisible()) preview_->SetText(body_->Editor->text(), PreviewBase());
  });
  images_ = new TImageView(
      session_, [this](int n) { catalogue_->SetImageCount(n); }, right);
  // The image panel makes its own buttons; adding them under their object names lets the command
  // table refer to them just like the strip buttons.
  for (QAbstractButton* b : images_->Buttons()) buttons_[S(b->objectName())] = b;
  site_ = std::make_unique<TSiteCommands>(
      session_, *catalogue_, this, [this] { return body_->ConfirmLeave(); },
      [this] { status_[2]->setText(QStringLiteral("资料目录：") + Q(session_.DocFolder)); });
  // Gives the panel its three ways out: the selected item, the editor's caret for inserting text,
  // and the selection of an item by code.
  images_->Wire([this] { return catalogue_->CurrentItem(); },
                [this](const QString& text) { body_->InsertAtCaret(text); },
                [this](const std::string& code) { SelectCode(code); });
  // A picture or picture files given to the editor are passed to the image panel to be added, and
  // the panel's answer goes back to the editor.
  body_->SetPictureAdders(
      [this](const QImage& image) { return images_->PastePicture(image); },
      [this](const QStringList& files) { return images_->AddPictureFiles(files); });
  right->setStretchFactor(0, 1);
  // The heights are 650 - 154 = 496 for the editor and 154 for the images. The stretch factor
  // gives height gained later to the editor.
  right->setSizes({650 - 154, 154});
  // The right side starts with what the window's 1180 leaves after 420 for the tree and 6 for the
  // handle: 754. Extra width goes to the right side too.
  split->setSizes({420, 1180 - 420 - 6});
  split->setStretchFactor(1, 1);

  statusBar()->setFixedHeight(26);
  // Starting widths only: FormResize scales the first three with the window, and the last stays at
  // 50.
  const int panelWidths[] = {300, 200, 360, 50};
  for (int i = 0; i < 4; ++i) {
    status_[i] = new QLabel(this);
    status_[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
    status_[i]->setFrameShape(QFrame::StyledPanel);
    status_[i]->setFixedWidth(panelWidths[i]);
    statusBar()->addWidget(status_[i]);
  }
  status_[1]->setAlignment(Qt::AlignCenter);
  status_[2]->setAlignment(Qt::AlignCenter);
  status_[3]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  status_[3]->setText(QStringLiteral("就绪"));

  popup_insert_ = new QMenu(this);
  popup_insert_->setObjectName(QStringLiteral("PopupMenu1"));
  QAbstractButton* insert = buttons_["SpeedButton10"];
  connect(insert, &QAbstractButton::clicked, this, [this, insert] {
    // The point (0, height) is the button's lower left corner, so the menu opens directly below
    // it.
    popup_insert_->popup(insert->mapToGlobal(QPoint(0, insert->height())));
  });
}

// ---- menus -----------------------------------------------------------------------------------

QAction* TMainForm::AddEntry(QMenu* menu, const Command& c, const char* name) {
  // The name comes separately from the command because one command can be entered twice, in the
  // menu under its name and in the popup under its popup name. A null name makes a separator, and
  // there is no action to return.
  if (name == nullptr) {
    menu->addSeparator();
    return nullptr;
  }
  auto* action = menu->addAction(QString::fromUtf8(c.caption));
  action->setObjectName(QString::fromLatin1(name));
  // A command entered in two menus must not have a shortcut: Qt would find two actions for the
  // same keys and trigger neither. The commands with a popup name have none.
  if (c.shortcut != nullptr) action->setShortcut(QKeySequence(QString::fromLatin1(c.shortcut)));
  // The handler is copied into the connection, so the action does not depend on the reference c. A
  // command without a handler is shown but greyed out.
  if (c.run != nullptr)
    connect(action, &QAction::triggered, this, [this, run = c.run] { run(*this); });
  else
    action->setEnabled(false);
  // emplace keeps the first action under a name, so names have to differ across the menus, the
  // popup and the tray for Action to find the right one.
  actions_.emplace(name, action);
  return action;
}

namespace {

// Each submenu's own object name; "插入" has its designer name.
QString SubmenuName(const std::string& path) {
  // Other submenus are named after the hex digits of their path in UTF-8, which keeps the object
  // name plain ASCII and different for each path. A path "a/b" would give "Submenu_612f62".
  static const std::map<std::string, const char*> kNames = {{"正文/插入", "MenuItem36"}};
  const auto it = kNames.find(path);
  return it != kNames.end() ? QString::fromLatin1(it->second)
                            : QStringLiteral("Submenu_") + QString::fromUtf8(QByteArray::fromStdString(path).toHex());
}

}  // namespace

void TMainForm::BuildMenus() {
  std::map<std::string, QMenu*> menus;
  for (const Command& c : Commands()) {
    const std::string path = c.menu;
    // The tray has its own menu, which BuildTray makes from the same table once start-up has got
    // that far.
    if (path == "tray") continue;
    // The first command with a new path finds a null slot and creates the menu through this
    // reference. Menus therefore appear in the order in which the table first mentions them, and
    // adding other keys to a std::map leaves the reference valid.
    QMenu*& menu = menus[path];
    if (menu == nullptr) {
      const size_t slash = path.find('/');
      if (slash == std::string::npos) {
        menu = menuBar()->addMenu(Q(path));
      } else {
        // The parent menu is expected to be there already, so a table entry of the parent has to
        // come before the first one of its submenu. "正文" precedes "正文/插入" in this way.
        menu = menus[path.substr(0, slash)]->addMenu(Q(path.substr(slash + 1)));
        menu->menuAction()->setObjectName(SubmenuName(path));
      }
    }
    QAction* action = AddEntry(menu, c, c.name);
    // The popup of the insert button repeats the insert submenu. Commands enter it under their
    // popup name, and the submenu's separators, which have no name at all, are let through by the
    // second half of the test.
    if (c.popup != nullptr || (c.name == nullptr && path == "正文/插入"))
      AddEntry(popup_insert_, c, c.popup);
    // The button is tied to the menu's action, so both run one handler. at() throws when the table
    // names a button that the layout did not make.
    if (action != nullptr && c.button != nullptr) FollowAction(buttons_.at(c.button), action);
  }
  // Keys without a menu entry: the tree's refresh (a button only), the last search again.
  auto* refresh = new QAction(this);
  refresh->setShortcut(QKeySequence::Refresh);
  connect(refresh, &QAction::triggered, this, &TMainForm::SpeedButton6Click);
  addAction(refresh);
  auto* findNext = new QAction(this);
  findNext->setShortcut(QKeySequence(Qt::Key_F3));
  connect(findNext, &QAction::triggered, body_, &TBodyView::FindNext);
  addAction(findNext);
}

void TMainForm::BuildTray() {
  // A second call does nothing, and on a desktop without a system tray tray_ simply stays null.
  if (tray_ != nullptr || !QSystemTrayIcon::isSystemTrayAvailable()) return;
  tray_ = new QSystemTrayIcon(style()->standardIcon(QStyle::SP_ComputerIcon), this);
  tray_->setObjectName(QStringLiteral("TrayIcon1"));
  tray_->setToolTip(QStringLiteral("Arkivo-资料联机发布"));
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("PopupMenu2"));
  for (const Command& c : Commands())
    if (std::string_view(c.menu) == "tray") AddEntry(menu, c, c.name);
  tray_->setContextMenu(menu);
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
    // Only a double click shows or hides the window. Other activations are passed over, among them
    // the right click that opens the menu.
    if (r == QSystemTrayIcon::DoubleClick) ToggleVisible();
  });
  tray_->setVisible(true);
}

void TMainForm::ToggleVisible() {
  setVisible(!isVisible());
}

// ---- start-up --------------------------------------------------------------------------------

bool TMainForm::FormCreate() {
  // Neither a damaged file nor a rejected code mask stops the start: the user is told which
  // defaults are in use, and the run goes on with them.
  const TSession::SettingsReport report = session_.ReadSettings();
  if (report.Read == SettingsRead::Damaged)
    ErrorBox(
        QStringLiteral("设置文件 arkivo.sys 已损坏（%1），本次使用默认设置；登录成功后将重新保存。")
            .arg(Q(report.Why)),
        QStringLiteral("错误"));
  if (!report.RejectedMask.empty())
    ErrorBox(QStringLiteral("设置文件 arkivo.sys 中的目录结构“%1”无效，本次使用默认结构“%2”。")
                 .arg(Q(report.RejectedMask), Q(session_.Net.CodeMask)),
             QStringLiteral("错误"));
  session_.ConfigureConnection();
  {
    // The inner block destroys the login window before the rest of start-up runs. When the sign-in
    // failed, the caller gets false and the main window is not shown.
    TLoginForm login(session_, this);
    login.exec();
    if (!login.LoginOk) return false;
  }
  FinishStartup();
  return true;
}

void TMainForm::ToggleHighlighting() {
  // The new state is shown before it is saved, so it holds for this run even when the settings
  // cannot be written.
  session_.Net.Highlighting = !session_.Net.Highlighting;
  ShowHighlighting();
  if (!session_.SaveSettings()) ReportSettingsNotSaved(session_.SettingsFile());
}

void TMainForm::ShowHighlighting() {
  body_->SetHighlighting(session_.Net.Highlighting);
  QAction* action = Action("Highlighting");
  // Qt ignores setChecked on an action that is not checkable, and AddEntry makes plain actions, so
  // this has to come first.
  action->setCheckable(true);
  action->setChecked(session_.Net.Highlighting);
}

void TMainForm::FinishStartup() {
  session_.AdoptSignIn();
  ShowHighlighting();
  session_.LocateServerFolders();
  // The settings are written only here, past a successful sign-in, because FormCreate returns
  // earlier when the sign-in fails. A failed write is reported but does not stop the start.
  if (!session_.SaveSettings()) ReportSettingsNotSaved(session_.SettingsFile());
  session_.TargetDatabase();
  catalogue_->Clear();
  // TablesExist is read right after this check. Without tables there is no catalogue or site
  // record to load, so the tree stays empty and the record is dropped.
  session_.CheckDatabase();
  if (session_.TablesExist) {
    session_.LoadSiteSettings();
    catalogue_->Reload("");
  } else {
    session_.DocConfigRec.reset();
  }
  session_.OpenJournal();
  // Told right after opening, so that trouble with the journal is known before any editing starts.
  TellJournalTrouble(session_);
  BuildTray();
  status_[0]->setText(ServerPanelText(session_.Net));
  status_[1]->setText(QStringLiteral("资料数据库：") + Q(session_.Net.DatabaseId));
  status_[2]->setText(QStringLiteral("资料目录：") + Q(session_.DocFolder));
  // Adds the maximized bit to the present state and keeps the others; the window is shown later,
  // by the caller of FormCreate.
  setWindowState(windowState() | Qt::WindowMaximized);
  // Drafts can go back only into items of the catalogue, so nothing is offered while the tables
  // are missing. The quiet call says nothing when there are no drafts, while the menu entry passes
  // false and always gets an answer about an empty list.
  if (session_.TablesExist) RecoverDrafts(true);
}

void TMainForm::RecoverDrafts(bool quiet) {
  if (!session_.Journal) return;
  std::vector<JournalDraft> drafts = session_.Journal->OrphanDrafts();
  // Reading the drafts can itself run into trouble, so this is told before an empty list is taken
  // to mean that nothing needs recovering.
  TellJournalTrouble(session_);
  if (drafts.empty()) {
    if (!quiet)
      InformationBox(QStringLiteral("没有需要恢复的未保存正文。"), QStringLiteral("提示"));
    return;
  }
  // The form takes the list over by move, so drafts must not be used after this. Restoring and
  // exporting come back to this window through the two callbacks.
  TRecoverForm form(
      *session_.Journal, std::move(drafts),
      [this](const JournalDraft& d) { return RestoreDraft(d); },
      [this](const std::string& text) { return body_->ExportText(text); }, this);
  form.exec();
}

bool TMainForm::RestoreDraft(const JournalDraft& draft) {
  // The editor may hold unsaved text, which the draft would replace; a refusal leaves everything
  // as it is.
  if (!body_->ConfirmLeave()) return false;
  // The tree is read again and the item selected, which loads its body. The test below then
  // compares the draft with the present code and name and not with what an older tree showed.
  catalogue_->Reload(draft.Code);
  // The code may name another item by now: the draft is not put over that item's body.
  if (catalogue_->CurrentCode() != draft.Code || body_->Base().Code != draft.Code ||
      body_->Base().Name != draft.Name) {
    // Answer 0 is the first choice, the export, so the draft's text can still be kept in a file.
    // The result is false either way, since the draft did not go into the editor.
    if (ChoiceBox(QString::fromUtf8(kBodyMovedText), QStringLiteral("恢复失败"),
                  {QStringLiteral("导出到文件"), QStringLiteral("关闭")}) == 0)
      body_->ExportText(draft.Text);
    return false;
  }
  // The editor takes over the draft's own base before its text. With the text alone, the draft
  // would be tied to the body just loaded and not to the one its editing began from.
  body_->Rebase({draft.Code, draft.Name, draft.Base});
  body_->PutText(draft.Text);
  return true;
}

void TMainForm::ReportSettingsNotSaved(const std::string& fileName) {
  ErrorBox(QStringLiteral("无法写入设置文件 %1，参数没有保存！").arg(Q(fileName)),
           QStringLiteral("错误"));
}

// ---- the selected item -----------------------------------------------------------------------

void TMainForm::ItemSelected(const TDocProp* item) {
  // No selection empties both panels, so that no text or pictures of the former item remain in
  // view.
  if (item == nullptr) {
    body_->Clear();
    images_->Clear();
    return;
  }
  body_->ShowDocContent(item->ItemId());
  images_->ShowImgList(item->ItemId());
}

void TMainForm::SpeedButton6Click() {
  // The present code is passed along so that the same item is selected again after the tree is
  // read.
  catalogue_->Reload(catalogue_->CurrentCode());
}

void TMainForm::ReloadAfterRestore() {
  // Emptied before the check, because a database without tables gets no reload, and the old items
  // would otherwise stay in view.
  catalogue_->Clear();
  session_.CheckDatabase();
  if (session_.TablesExist) {
    session_.LoadSiteSettings();
    catalogue_->Reload("");
  } else {
    session_.DocConfigRec.reset();
  }
}

bool TMainForm::SelectCode(const std::string& code) {
  // The unsaved body is asked about on the way.
  if (catalogue_->SelectItem(code)) return catalogue_->CurrentCode() == code;
  // The item may have come since the tree was read.
  if (!body_->ConfirmLeave()) return false;
  // Reached only when the tree did not know the code and the editor's text may go. An item found
  // at once gives true only if it really became current, and a user who keeps the unsaved text
  // gets false without the message below.
  catalogue_->Reload(code);
  if (catalogue_->CurrentCode() == code) return true;
  InformationBox(QStringLiteral("编码为 %1 的条目不存在。").arg(Q(code)), QStringLiteral("提示"));
  return false;
}

void TMainForm::SiteCheck() {
  if (check_ == nullptr)
    check_ = new TSiteCheckForm(session_,
                                {[this](const std::string& code) { return SelectCode(code); },
                                 [this](int line) {
                                   activateWindow();  // the caret is for typing at
                                   body_->GoToLine(line);
                                 },
                                 [this] { SpeedButton6Click(); }},
                                this);
  // One check window is made on first use and kept. Asking again brings it to the front and runs
  // the check anew, so its results are not those of the last opening.
  check_->show();
  check_->raise();
  check_->Check();
}

QUrl TMainForm::PreviewBase() const {
  // The address is that of the selected item's page, or the one for an empty code when nothing is
  // selected. The preview receives it along with the text as the base of the page.
  const TDocProp* item = catalogue_->CurrentItem();
  return item != nullptr ? QUrl(Q(PreviewAddress(session_.Net, item->ItemId())))
                         : QUrl(Q(PreviewAddress(session_.Net, "")));
}

void TMainForm::LivePreview() {
  // The browser engine starts only when the preview is first asked for.
  if (preview_ == nullptr) {
    preview_ = new TLivePreview(edit_area_);
    edit_area_->addWidget(preview_);
    // The first showing gives the editor and the preview half the width each. Later showings do
    // not set the sizes again, so a divider moved by the user is not reset here.
    edit_area_->setSizes({edit_area_->width() / 2, edit_area_->width() / 2});
  } else if (preview_->isVisible()) {
    // The command is a switch: asking for it while the preview is visible only hides it, and the
    // same preview is used again next time.
    preview_->hide();
    return;
  }
  preview_->show();
  // Edits made while the preview was hidden were not passed on, so the whole text is set again
  // before it is drawn.
  preview_->SetText(body_->Editor->text(), PreviewBase());
  preview_->ShowNow();
}

void TMainForm::SiteSearch() {
  auto* form = new TSiteSearchForm(session_,
                                   {[this](const std::string& code) { return SelectCode(code); },
                                    [this](int line, size_t begin, size_t end) {
                                      // This window is activated before the match is selected,
                                      // since the search window has the focus when a result is
                                      // chosen.
                                      activateWindow();
                                      body_->SelectInLine(line, begin, end);
                                    }},
                                   this);
  // Each call opens a new search window that deletes itself on closing, so several searches can
  // stand side by side. The check window, in contrast, is kept in a member.
  form->setAttribute(Qt::WA_DeleteOnClose);
  form->show();
}

void TMainForm::CleanPictures() {
  TUnusedPicturesForm form(session_, this);
  // Deleted is asked only after Run has returned, when the number of removed pictures is known.
  form.Run();
  // A row of the selected item may be among those deleted.
  if (form.Deleted() > 0) images_->Refresh();
}

// ---- commands of this window -----------------------------------------------------------------

void TMainForm::MenuItem10Click() {
  if (!isVisible()) show();  // the question needs a window to stand on
  close();
}

void TMainForm::MenuItem29Click() {
  hide();
}

void TMainForm::MenuItem55Click() {
  show();
}

void TMainForm::closeEvent(QCloseEvent* event) {
  // The unsaved body is asked about first, and keeping it ends the matter without the second
  // question. The exit commands of the menu and the tray arrive here as well, through close().
  if (!body_->ConfirmLeave()) return event->ignore();
  if (QuestionBox(QStringLiteral("是否确认退出Arkivo工具？"), QStringLiteral("退出确认")))
    event->accept();
  else
    event->ignore();
}

void TMainForm::MenuItem60Click() {
  TConfigForm config(session_.Net, this);
  config.exec();
  if (!config.Saved) return;
  // The values go to the settings file only; session_.Net keeps what this run was started with,
  // which is why the message speaks of the next start.
  if (!SaveNetConfig(config.Values, session_.SettingsFile()))
    return ReportSettingsNotSaved(session_.SettingsFile());
  InformationBox(QStringLiteral("参数已经顺利保存，将在下次运行程序时启用！"),
                 QStringLiteral("保存成功"));
}

void TMainForm::MenuItem25Click() {
  TAboutForm about(this, [this] { MenuItem28Click(); });
  about.exec();
}

void TMainForm::MenuItem26Click() {
  TReadmeForm readme(this, [this] { MenuItem28Click(); });
  readme.exec();
}

void TMainForm::OpenPage(const std::string& path) {
  // The path follows the port with nothing between them, so it has to begin with a slash.
  OpenUrl(QStringLiteral("http://%1:%2%3")
              .arg(Q(session_.Net.NodeAddress))
              .arg(session_.Net.WebPort)
              .arg(Q(path)));
}

// The project's own pages on the configured server: the searchable catalogue and the home.
void TMainForm::MenuItem27Click() {
  // The page name is joined on directly, so DocUrlPath has to end in a slash. With port 80 and
  // "/docs/" the address ends in ":80/docs/getdoctree.kri".
  OpenPage(session_.Net.DocUrlPath + "getdoctree.kri");
}

void TMainForm::MenuItem28Click() {
  OpenPage(session_.Net.DocUrlPath);
}

void TMainForm::resizeEvent(QResizeEvent* event) {
  // The constructor resizes the window before the panels exist. Qt holds the event of a hidden
  // window back until it is shown, and by then FormResize finds its labels and the image panel.
  QMainWindow::resizeEvent(event);
  FormResize();
}

void TMainForm::FormResize() {
  // The widths were laid out for a window of 1140. At 1180 the panels get 310.5, 207.02 and 372.6,
  // rounded to 311, 207 and 373.
  const double w = width();
  status_[0]->setFixedWidth(static_cast<int>(std::lround(w * 300 / 1140)));
  status_[1]->setFixedWidth(static_cast<int>(std::lround(w * 200 / 1140)));
  status_[2]->setFixedWidth(static_cast<int>(std::lround(w * 360 / 1140)));
  images_->FitColumns();
}

// The one command table: the menus, their separators, the shortcuts, the button twins and the
// handlers come from here alone.
const std::vector<TMainForm::Command>& TMainForm::Commands() {
  // Built once and then constant, so the references handed out stay valid. Order in the table is
  // order in the menus, and an entry with nothing but a menu is a separator. Handlers receive the
  // form as a parameter and capture nothing, which lets a static table serve them.
  static const std::vector<Command> commands = {
      {.menu = "目录",
       .name = "MenuItem5",
       .caption = "本层加条目",
       .run = [](TMainForm& f) { f.items_->AddAtLevel(); },
       .button = "SpeedButton1"},
      {.menu = "目录",
       .name = "MenuItem6",
       .caption = "下层加条目",
       .run = [](TMainForm& f) { f.items_->AddBelow(); },
       .button = "SpeedButton3"},
      {.menu = "目录",
       .name = "MenuItem42",
       .caption = "当前位置插入条目",
       .run = [](TMainForm& f) { f.items_->Insert(); },
       .button = "SpeedButton15"},
      {.menu = "目录"},
      {.menu = "目录",
       .name = "MenuItem30",
       .caption = "修改所选条目",
       .run = [](TMainForm& f) { f.items_->Rename(); },
       .button = "SpeedButton5"},
      {.menu = "目录",
       .name = "MenuItem7",
       .caption = "删除所选条目",
       .run = [](TMainForm& f) { f.items_->Delete(); },
       .button = "SpeedButton4"},
      {.menu = "目录",
       .name = "MoveItem",
       .caption = "移动条目…",
       .run = [](TMainForm& f) { f.items_->MoveTo(); }},
      {.menu = "目录"},
      {.menu = "目录",
       .name = "MenuItem10",
       .caption = "退出本工具",
       .run = [](TMainForm& f) { f.MenuItem10Click(); },
       .button = "SpeedButton7"},
      {.menu = "正文",
       .name = "MenuItem11",
       .caption = "清空",
       .run = [](TMainForm& f) { f.body_->ClearText(); },
       .button = "SpeedButton2"},
      {.menu = "正文",
       .name = "MenuItem12",
       .caption = "保存",
       .shortcut = "Ctrl+S",
       .run = [](TMainForm& f) { f.body_->Save(); },
       .button = "SpeedButton8"},
      {.menu = "正文",
       .name = "Highlighting",
       .caption = "语法高亮",
       .run = [](TMainForm& f) { f.ToggleHighlighting(); }},
      {.menu = "正文",
       .name = "LivePreview",
       .caption = "实时预览",
       .shortcut = "F12",
       .run = [](TMainForm& f) { f.LivePreview(); }},
      {.menu = "正文"},
      {.menu = "正文/插入",
       .name = "MenuItem32",
       .caption = "分类页面模板",
       .run = [](TMainForm& f) { f.body_->InsertTemplate(PageTemplate::Category); },
       .popup = "MenuItem21"},
      {.menu = "正文/插入",
       .name = "MenuItem51",
       .caption = "内容页面模板",
       .run = [](TMainForm& f) { f.body_->InsertTemplate(PageTemplate::Content); },
       .popup = "MenuItem50"},
      {.menu = "正文/插入",
       .name = "MenuItem9",
       .caption = "特制页面模板",
       .run = [](TMainForm& f) { f.body_->InsertTemplate(PageTemplate::Special); },
       .popup = "MenuItem8"},
      {.menu = "正文/插入"},
      {.menu = "正文/插入",
       .name = "MenuItem41",
       .caption = "普通段落标记",
       .run = [](TMainForm& f) { f.body_->InsertMarker(Marker::Paragraph); },
       .popup = "MenuItem38"},
      {.menu = "正文/插入",
       .name = "MenuItem58",
       .caption = "源码段落标记",
       .run = [](TMainForm& f) { f.body_->InsertMarker(Marker::Source); },
       .popup = "MenuItem57"},
      {.menu = "正文/插入"},
      {.menu = "正文/插入",
       .name = "MenuItem37",
       .caption = "kri脚本标记",
       .run = [](TMainForm& f) { f.body_->InsertMarker(Marker::Script); },
       .popup = "MenuItem31"},
      {.menu = "正文/插入",
       .name = "MenuItem39",
       .caption = "HTML图片标记",
       .run = [](TMainForm& f) { f.body_->InsertMarker(Marker::Image); },
       .popup = "MenuItem33"},
      {.menu = "正文/插入",
       .name = "MenuItem40",
       .caption = "HTML表格标记",
       .run = [](TMainForm& f) { f.body_->InsertMarker(Marker::Table); },
       .popup = "MenuItem34"},
      {.menu = "正文/插入"},
      {.menu = "正文/插入",
       .name = "MenuItem53",
       .caption = "文本文件内容",
       .run = [](TMainForm& f) { f.body_->InsertTextFile(); },
       .popup = "MenuItem52"},
      {.menu = "正文"},
      {.menu = "正文",
       .name = "MenuItem13",
       .caption = "撤销",
       .shortcut = "Ctrl+Z",
       .run = [](TMainForm& f) { f.body_->Undo(); },
       .button = "SpeedButton14"},
      {.menu = "正文",
       .name = "MenuItem14",
       .caption = "重做",
       .shortcut = "Ctrl+Y",
       .run = [](TMainForm& f) { f.body_->Redo(); },
       .button = "SpeedButton9"},
      {.menu = "正文"},
      {.menu = "正文",
       .name = "BodyHistory",
       .caption = "历史版本…",
       .run = [](TMainForm& f) { f.body_->History(); }},
      {.menu = "正文",
       .name = "RecoverDrafts",
       .caption = "恢复未保存的正文…",
       .run = [](TMainForm& f) { f.RecoverDrafts(false); }},
      {.menu = "正文"},
      {.menu = "正文",
       .name = "MenuItem17",
       .caption = "查找",
       .shortcut = "Ctrl+F",
       .run = [](TMainForm& f) { f.body_->OpenFind(); },
       .button = "SpeedButton11"},
      {.menu = "正文",
       .name = "MenuItem18",
       .caption = "替换",
       .shortcut = "Ctrl+H",
       .run = [](TMainForm& f) { f.body_->OpenReplace(); },
       .button = "SpeedButton12"},
      {.menu = "图片",
       .name = "MenuItem44",
       .caption = "添加图片",
       .run = [](TMainForm& f) { f.images_->Add(); },
       .button = "BitBtn1"},
      {.menu = "图片",
       .name = "MenuItem45",
       .caption = "修改所选图片",
       .run = [](TMainForm& f) { f.images_->Change(); },
       .button = "BitBtn2"},
      {.menu = "图片",
       .name = "MenuItem46",
       .caption = "删除所选图片",
       .run = [](TMainForm& f) { f.images_->Delete(); },
       .button = "BitBtn3"},
      {.menu = "图片"},
      {.menu = "图片",
       .name = "MenuItem48",
       .caption = "查看所选图片",
       .run = [](TMainForm& f) { f.images_->View(); },
       .button = "BitBtn6"},
      {.menu = "图片",
       .name = "MenuItem47",
       .caption = "引用所选图片",
       .run = [](TMainForm& f) { f.images_->Reference(); },
       .button = "BitBtn5"},
      {.menu = "图片",
       .name = "PictureUsers",
       .caption = "引用位置",
       .run = [](TMainForm& f) { f.images_->Users(); },
       .button = "PictureUsersButton"},
      {.menu = "图片"},
      {.menu = "图片",
       .name = "MenuItem49",
       .caption = "刷新图片列表",
       .run = [](TMainForm& f) { f.images_->Refresh(); },
       .button = "BitBtn4"},
      {.menu = "工具",
       .name = "MenuItem15",
       .caption = "从文件导入正文",
       .run = [](TMainForm& f) { f.body_->Import(); }},
      {.menu = "工具",
       .name = "MenuItem16",
       .caption = "导出正文到文件",
       .run = [](TMainForm& f) { f.body_->Export(); }},
      {.menu = "工具"},
      {.menu = "工具",
       .name = "MenuItem22",
       .caption = "全工程字串替换",
       .run =
           [](TMainForm& f) {
             // The replacement gets its link to this window as callbacks: the question about
             // unsaved text, the selected item at the time of asking, and the reload that selects
             // a given code.
             ReplaceInEveryBody(
                 f.session_, &f, [&f] { return f.body_->ConfirmLeave(); },
                 [&f] { return f.catalogue_->CurrentItem(); },
                 [&f](const std::string& code) { f.catalogue_->Reload(code); });
           }},
      {.menu = "工具",
       .name = "MenuItem24",
       .caption = "全工程重新编码",
       .run = [](TMainForm& f) { f.items_->Renumber(); }},
      {.menu = "工具"},
      {.menu = "工具",
       .name = "MenuItem23",
       .caption = "当前页Web预览",
       .run = [](TMainForm& f) { f.body_->Preview(); },
       .button = "SpeedButton13"},
      {.menu = "工具"},
      {.menu = "工具",
       .name = "MenuItem20",
       .caption = "备份资料数据库",
       .run =
           [](TMainForm& f) {
             TBackupForm form(f.session_, &f);
             form.exec();
           }},
      {.menu = "工具",
       .name = "MenuItem35",
       .caption = "还原资料数据库",
       .run =
           [](TMainForm& f) {
             // Every body is replaced: the editor's unsaved text is asked about first.
             if (!f.body_->ConfirmLeave()) return;
             TRestoreForm form(f.session_, &f);
             form.exec();
             // Either flag is enough: when the server was changed without the restore being marked
             // as saved, the tree in view may no longer match the database.
             if (form.Saved || form.ServerChanged) f.ReloadAfterRestore();
           }},
      {.menu = "工具"},
      {.menu = "工具",
       .name = "MenuItem66",
       .caption = "编辑Web发布模块",
       .run =
           [](TMainForm& f) {
             TEditScriptForm form(f.session_, &f);
             form.exec();
           }},
      {.menu = "工具"},
      {.menu = "工具",
       .name = "SiteCheck",
       .caption = "站点检查",
       .run = [](TMainForm& f) { f.SiteCheck(); }},
      {.menu = "工具",
       .name = "SiteSearch",
       .caption = "全站搜索",
       .shortcut = "Ctrl+Shift+F",
       .run = [](TMainForm& f) { f.SiteSearch(); }},
      {.menu = "工具",
       .name = "CleanPictures",
       .caption = "清理未用图片",
       .run = [](TMainForm& f) { f.CleanPictures(); }},
      {.menu = "工具"},
      {.menu = "工具",
       .name = "ExportOffline",
       .caption = "导出离线网站",
       .run =
           [](TMainForm& f) {
             TExportForm form(f.session_, &f);
             form.exec();
           }},
      {.menu = "工具",
       .name = "ImportMarkdown",
       .caption = "导入Markdown文件夹",
       .run =
           [](TMainForm& f) {
             // A finished import reloads the tree and with it the editor, so the unsaved text is
             // asked about before the import window opens.
             if (!f.body_->ConfirmLeave()) return;
             const TDocProp* item = f.catalogue_->CurrentItem();
             // With no item selected, both the code and the name are passed as empty texts.
             TImportForm form(f.session_, item ? item->ItemId() : "", item ? item->ItemName() : "",
                              &f);
             form.exec();
             if (form.Imported()) f.catalogue_->Reload(item ? item->ItemId() : "");
           }},
      {.menu = "配置",
       .name = "MenuItem60",
       .caption = "配置系统参数",
       .run = [](TMainForm& f) { f.MenuItem60Click(); }},
      {.menu = "配置",
       .name = "MenuItem19",
       .caption = "建表并初始化",
       .run = [](TMainForm& f) { f.site_->CreateTables(); }},
      {.menu = "配置"},
      {.menu = "配置",
       .name = "MenuItem61",
       .caption = "配置资料封面",
       .run = [](TMainForm& f) { f.site_->EditTemplate(SiteTemplate::FirstPage); }},
      {.menu = "配置",
       .name = "MenuItem62",
       .caption = "配置主页面标题",
       .run = [](TMainForm& f) { f.site_->EditTemplate(SiteTemplate::PageHeader); }},
      {.menu = "配置"},
      {.menu = "配置",
       .name = "MenuItem63",
       .caption = "配置分类页模板",
       .run = [](TMainForm& f) { f.site_->EditTemplate(SiteTemplate::TypeTemplate); }},
      {.menu = "配置",
       .name = "MenuItem64",
       .caption = "配置内容页模板",
       .run = [](TMainForm& f) { f.site_->EditTemplate(SiteTemplate::DocTemplate); }},
      {.menu = "配置"},
      {.menu = "配置",
       .name = "MenuItem65",
       .caption = "配置特制页模板",
       .run = [](TMainForm& f) { f.site_->EditTemplate(SiteTemplate::TailTemplate); }},
      {.menu = "帮助",
       .name = "MenuItem25",
       .caption = "关于本工具",
       .run = [](TMainForm& f) { f.MenuItem25Click(); }},
      {.menu = "帮助",
       .name = "MenuItem26",
       .caption = "帮助信息",
       .run = [](TMainForm& f) { f.MenuItem26Click(); }},
      {.menu = "帮助"},
      {.menu = "帮助",
       .name = "MenuItem27",
       .caption = "打开搜索引擎",
       .run = [](TMainForm& f) { f.MenuItem27Click(); }},
      {.menu = "帮助",
       .name = "MenuItem28",
       .caption = "打开产品网站",
       .run = [](TMainForm& f) { f.MenuItem28Click(); }},
      {.menu = "帮助"},
      {.menu = "帮助",
       .name = "MenuItem29",
       .caption = "隐藏主窗口",
       .run = [](TMainForm& f) { f.MenuItem29Click(); },
       .button = "SpeedButton16"},
      {.menu = "tray",
       .name = "MenuItem54",
       .caption = "隐藏主窗口",
       .run = [](TMainForm& f) { f.MenuItem29Click(); }},
      {.menu = "tray",
       .name = "MenuItem55",
       .caption = "打开主窗口",
       .run = [](TMainForm& f) { f.MenuItem55Click(); }},
      {.menu = "tray"},
      {.menu = "tray",
       .name = "MenuItem56",
       .caption = "退出本工具",
       .run = [](TMainForm& f) { f.MenuItem10Click(); }},
  };
  return commands;
}

}  // namespace arkivo
