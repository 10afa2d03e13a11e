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
  BuildLayout();
  BuildMenus();
  // The tree's menu also offers the move window.
  catalogue_->DocTreeView->addAction(actions_["MoveItem"]);
}

TMainForm::~TMainForm() = default;

QAction* TMainForm::Action(const char* name) const {
  auto it = actions_.find(name);
  return it == actions_.end() ? nullptr : it->second;
}

// ---- layout ----------------------------------------------------------------------------------

void TMainForm::BuildLayout() {
  auto* split = new QSplitter(Qt::Horizontal, this);
  split->setHandleWidth(6);
  setCentralWidget(split);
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
    QStyle::StandardPixmap glyph;
    int width;
    bool separatorAfter;
  };
  // Both strips have an "插入" and the tree's shares "修改", "删除", "刷新" with the image
  // strip: a button's accessible name says whose it is.
  auto fill = [this](QWidget* w, QHBoxLayout* row, const QString& strip,
                     std::initializer_list<Button> buttons) {
    for (const Button& b : buttons) {
      if (b.name == nullptr) {  // what follows is aligned right
        row->addStretch();
        continue;
      }
      QToolButton* button = StripButton(w, b.name, b.caption, b.glyph, b.width);
      button->setAccessibleName(strip + QString::fromUtf8(b.caption));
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
       {{"SpeedButton1", "本层加", QStyle::SP_FileDialogNewFolder, 68, false},
        {"SpeedButton3", "下层加", QStyle::SP_FileDialogDetailedView, 68, false},
        {"SpeedButton15", "插入", QStyle::SP_ArrowRight, 68, false},
        {"SpeedButton5", "修改", QStyle::SP_FileDialogContentsView, 68, false},
        {"SpeedButton4", "删除", QStyle::SP_TrashIcon, 68, false},
        {nullptr, nullptr, QStyle::SP_CustomBase, 0, false},
        {"SpeedButton6", "刷新", QStyle::SP_BrowserReload, 68, false}});
  connect(buttons_["SpeedButton6"], &QAbstractButton::clicked, this, &TMainForm::SpeedButton6Click);
  leftLayout->addWidget(treeStrip);
  catalogue_ = new TCatalogueView(
      session_, [this](const TDocProp* item) { ItemSelected(item); },
      [this] { return body_->ConfirmLeave(); }, left);
  leftLayout->addWidget(catalogue_, 1);
  items_ = std::make_unique<TItemCommands>(
      session_, *catalogue_, this, [this] { return body_->ConfirmLeave(); },
      [this](const std::string& code, const std::string& name) { body_->ItemRenamed(code, name); });
  // The tree's own menu: the selected item changes places with its neighbour.
  for (auto [name, caption, key, down] :
       {std::tuple{"MoveUp", "上移", Qt::Key_Up, false}, {"MoveDown", "下移", Qt::Key_Down, true}}) {
    auto* action = new QAction(QString::fromUtf8(caption), catalogue_->DocTreeView);
    action->setObjectName(QString::fromLatin1(name));
    action->setShortcut(QKeySequence(Qt::ALT | key));
    action->setShortcutContext(Qt::WidgetShortcut);
    connect(action, &QAction::triggered, this,
            [this, down] { down ? items_->MoveDown() : items_->MoveUp(); });
    catalogue_->DocTreeView->addAction(action);
    actions_[name] = action;
  }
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
       {{"SpeedButton2", "清空", QStyle::SP_DialogResetButton, 68, false},
        {"SpeedButton8", "保存", QStyle::SP_DialogSaveButton, 68, true},
        {"SpeedButton10", "插入", QStyle::SP_FileDialogStart, 72, true},
        {"SpeedButton14", "撤销", QStyle::SP_ArrowBack, 68, false},
        {"SpeedButton9", "重做", QStyle::SP_ArrowForward, 68, true},
        {"SpeedButton11", "查找", QStyle::SP_FileDialogContentsView, 68, false},
        {"SpeedButton12", "替换", QStyle::SP_FileDialogListView, 68, true},
        {"SpeedButton13", "预览", QStyle::SP_ComputerIcon, 68, false},
        {nullptr, nullptr, QStyle::SP_CustomBase, 0, false},
        {"SpeedButton16", "隐藏", QStyle::SP_TitleBarMinButton, 68, false},
        {"SpeedButton7", "退出", QStyle::SP_DialogCloseButton, 68, false}});
  topLayout->addWidget(editStrip);
  // The editor, and beside it the live preview once it is asked for.
  edit_area_ = new QSplitter(Qt::Horizontal, top);
  edit_area_->setObjectName(QStringLiteral("EditArea"));
  edit_area_->setHandleWidth(6);
  body_ = new TBodyView(
      session_, [this] { return catalogue_->CurrentItem(); },
      [this](bool modified) {
        status_[3]->setText(modified ? QStringLiteral("已修改") : QStringLiteral("就绪"));
      },
      edit_area_);
  edit_area_->addWidget(body_);
  topLayout->addWidget(edit_area_, 1);
  connect(body_->Editor, &QsciScintilla::textChanged, this, [this] {
    if (preview_ != nullptr && preview_->isVisible()) preview_->SetText(body_->Editor->text(), PreviewBase());
  });
  images_ = new TImageView(
      session_, [this](int n) { catalogue_->SetImageCount(n); }, right);
  for (QAbstractButton* b : images_->Buttons()) buttons_[S(b->objectName())] = b;
  site_ = std::make_unique<TSiteCommands>(
      session_, *catalogue_, this, [this] { return body_->ConfirmLeave(); },
      [this] { status_[2]->setText(QStringLiteral("资料目录：") + Q(session_.DocFolder)); });
  images_->Wire([this] { return catalogue_->CurrentItem(); },
                [this](const QString& text) { body_->InsertAtCaret(text); },
                [this](const std::string& code) { SelectCode(code); });
  body_->SetPictureAdders(
      [this](const QImage& image) { return images_->PastePicture(image); },
      [this](const QStringList& files) { return images_->AddPictureFiles(files); });
  right->setStretchFactor(0, 1);
  right->setSizes({650 - 154, 154});
  split->setSizes({420, 1180 - 420 - 6});
  split->setStretchFactor(1, 1);

  statusBar()->setFixedHeight(26);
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
    popup_insert_->popup(insert->mapToGlobal(QPoint(0, insert->height())));
  });
}

// ---- menus -----------------------------------------------------------------------------------

QAction* TMainForm::AddEntry(QMenu* menu, const Command& c, const char* name) {
  if (name == nullptr) {
    menu->addSeparator();
    return nullptr;
  }
  auto* action = menu->addAction(QString::fromUtf8(c.caption));
  action->setObjectName(QString::fromLatin1(name));
  if (c.shortcut != nullptr) action->setShortcut(QKeySequence(QString::fromLatin1(c.shortcut)));
  if (c.handler != nullptr)
    connect(action, &QAction::triggered, this, [this, handler = c.handler] { handler(*this); });
  else
    action->setEnabled(false);
  actions_.emplace(name, action);
  return action;
}

namespace {

// Each submenu's own object name; "插入" has its designer name.
QString SubmenuName(const std::string& path) {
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
    if (path == "tray") continue;
    QMenu*& menu = menus[path];
    if (menu == nullptr) {
      const size_t slash = path.find('/');
      if (slash == std::string::npos) {
        menu = menuBar()->addMenu(Q(path));
      } else {
        menu = menus[path.substr(0, slash)]->addMenu(Q(path.substr(slash + 1)));
        menu->menuAction()->setObjectName(SubmenuName(path));
      }
    }
    QAction* action = AddEntry(menu, c, c.name);
    if (c.popup != nullptr || (c.name == nullptr && path == "正文/插入"))
      AddEntry(popup_insert_, c, c.popup);
    if (action != nullptr && c.twin != nullptr) FollowAction(buttons_.at(c.twin), action);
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
    if (r == QSystemTrayIcon::DoubleClick) ToggleVisible();
  });
  tray_->setVisible(true);
}

void TMainForm::ToggleVisible() {
  setVisible(!isVisible());
}

// ---- start-up --------------------------------------------------------------------------------

bool TMainForm::FormCreate() {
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
    TLoginForm login(session_, this);
    login.exec();
    if (!login.LoginOk) return false;
  }
  FinishStartup();
  return true;
}

void TMainForm::ToggleHighlighting() {
  session_.Net.Highlighting = !session_.Net.Highlighting;
  ShowHighlighting();
  if (!session_.SaveSettings()) ReportSettingsNotSaved(session_.SettingsFile());
}

void TMainForm::ShowHighlighting() {
  body_->SetHighlighting(session_.Net.Highlighting);
  QAction* action = Action("Highlighting");
  action->setCheckable(true);
  action->setChecked(session_.Net.Highlighting);
}

void TMainForm::FinishStartup() {
  session_.AdoptSignIn();
  ShowHighlighting();
  session_.LocateServerFolders();
  if (!session_.SaveSettings()) ReportSettingsNotSaved(session_.SettingsFile());
  session_.TargetDatabase();
  catalogue_->Clear();
  session_.CheckDatabase();
  if (session_.TablesExist) {
    session_.LoadSiteSettings();
    catalogue_->Reload("");
  } else {
    session_.DocConfigRec.reset();
  }
  session_.OpenJournal();
  TellJournalTrouble(session_);
  BuildTray();
  status_[0]->setText(ServerPanelText(session_.Net));
  status_[1]->setText(QStringLiteral("资料数据库：") + Q(session_.Net.DatabaseId));
  status_[2]->setText(QStringLiteral("资料目录：") + Q(session_.DocFolder));
  setWindowState(windowState() | Qt::WindowMaximized);
  if (session_.TablesExist) RecoverDrafts(true);
}

void TMainForm::RecoverDrafts(bool quiet) {
  if (!session_.Journal) return;
  std::vector<JournalDraft> drafts = session_.Journal->OrphanDrafts();
  TellJournalTrouble(session_);
  if (drafts.empty()) {
    if (!quiet)
      InformationBox(QStringLiteral("没有需要恢复的未保存正文。"), QStringLiteral("提示"));
    return;
  }
  TRecoverForm form(
      *session_.Journal, std::move(drafts),
      [this](const JournalDraft& d) { return RestoreDraft(d); },
      [this](const std::string& text) { return body_->ExportText(text); }, this);
  form.exec();
}

bool TMainForm::RestoreDraft(const JournalDraft& draft) {
  if (!body_->ConfirmLeave()) return false;
  catalogue_->Reload(draft.Code);
  // The code may name another item by now: the draft is not put over that item's body.
  if (catalogue_->CurrentCode() != draft.Code || body_->Base().Code != draft.Code ||
      body_->Base().Name != draft.Name) {
    if (ChoiceBox(QString::fromUtf8(kBodyMovedText), QStringLiteral("恢复失败"),
                  {QStringLiteral("导出到文件"), QStringLiteral("关闭")}) == 0)
      body_->ExportText(draft.Text);
    return false;
  }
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
  if (item == nullptr) {
    body_->Clear();
    images_->Clear();
    return;
  }
  body_->ShowDocContent(item->ItemId());
  images_->ShowImgList(item->ItemId());
}

void TMainForm::SpeedButton6Click() {
  catalogue_->Reload(catalogue_->CurrentCode());
}

void TMainForm::ReloadAfterRestore() {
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
  check_->show();
  check_->raise();
  check_->Check();
}

QUrl TMainForm::PreviewBase() const {
  const TDocProp* item = catalogue_->CurrentItem();
  return item != nullptr ? QUrl(Q(PreviewAddress(session_.Net, item->ItemId())))
                         : QUrl(Q(PreviewAddress(session_.Net, "")));
}

void TMainForm::LivePreview() {
  // The browser engine starts only when the preview is first asked for.
  if (preview_ == nullptr) {
    preview_ = new TLivePreview(edit_area_);
    edit_area_->addWidget(preview_);
    edit_area_->setSizes({edit_area_->width() / 2, edit_area_->width() / 2});
  } else if (preview_->isVisible()) {
    preview_->hide();
    return;
  }
  preview_->show();
  preview_->SetText(body_->Editor->text(), PreviewBase());
  preview_->ShowNow();
}

void TMainForm::SiteSearch() {
  auto* form = new TSiteSearchForm(session_,
                                   {[this](const std::string& code) { return SelectCode(code); },
                                    [this](int line, size_t begin, size_t end) {
                                      activateWindow();
                                      body_->SelectInLine(line, begin, end);
                                    }},
                                   this);
  form->setAttribute(Qt::WA_DeleteOnClose);
  form->show();
}

void TMainForm::CleanPictures() {
  TUnusedPicturesForm form(session_, this);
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
  OpenUrl(QStringLiteral("http://%1:%2%3")
              .arg(Q(session_.Net.NodeAddress))
              .arg(session_.Net.WebPort)
              .arg(Q(path)));
}

// The project's own pages on the configured server: the searchable catalogue and the home.
void TMainForm::MenuItem27Click() {
  OpenPage(session_.Net.DocUrlPath + "getdoctree.kri");
}

void TMainForm::MenuItem28Click() {
  OpenPage(session_.Net.DocUrlPath);
}

void TMainForm::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  FormResize();
}

void TMainForm::FormResize() {
  const double w = width();
  status_[0]->setFixedWidth(static_cast<int>(std::lround(w * 300 / 1140)));
  status_[1]->setFixedWidth(static_cast<int>(std::lround(w * 200 / 1140)));
  status_[2]->setFixedWidth(static_cast<int>(std::lround(w * 360 / 1140)));
  images_->FitColumns();
}

// The one command table: the menus, their separators, the shortcuts, the button twins and the
// handlers come from here alone.
const std::vector<TMainForm::Command>& TMainForm::Commands() {
  static const std::vector<Command> commands = {
      {"目录", "MenuItem5", "本层加条目", nullptr, [](TMainForm& f) { f.items_->AddAtLevel(); },
       "SpeedButton1", nullptr},
      {"目录", "MenuItem6", "下层加条目", nullptr, [](TMainForm& f) { f.items_->AddBelow(); },
       "SpeedButton3", nullptr},
      {"目录", "MenuItem42", "当前位置插入条目", nullptr, [](TMainForm& f) { f.items_->Insert(); },
       "SpeedButton15", nullptr},
      {"目录", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
      {"目录", "MenuItem30", "修改所选条目", nullptr, [](TMainForm& f) { f.items_->Rename(); },
       "SpeedButton5", nullptr},
      {"目录", "MenuItem7", "删除所选条目", nullptr, [](TMainForm& f) { f.items_->Delete(); },
       "SpeedButton4", nullptr},
      {"目录", "MoveItem", "移动条目…", nullptr, [](TMainForm& f) { f.items_->MoveTo(); }, nullptr,
       nullptr},
      {"目录", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
      {"目录", "MenuItem10", "退出本工具", nullptr, [](TMainForm& f) { f.MenuItem10Click(); },
       "SpeedButton7", nullptr},
      {"正文", "MenuItem11", "清空", nullptr, [](TMainForm& f) { f.body_->ClearText(); },
       "SpeedButton2", nullptr},
      {"正文", "MenuItem12", "保存", "Ctrl+S", [](TMainForm& f) { f.body_->Save(); },
       "SpeedButton8", nullptr},
      {"正文", "Highlighting", "语法高亮", nullptr, [](TMainForm& f) { f.ToggleHighlighting(); },
       nullptr, nullptr},
      {"正文", "LivePreview", "实时预览", "F12", [](TMainForm& f) { f.LivePreview(); }, nullptr,
       nullptr},
      {"正文", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
      {"正文/插入", "MenuItem32", "分类页面模板", nullptr,
       [](TMainForm& f) { f.body_->InsertTemplate(PageTemplate::Category); }, nullptr,
       "MenuItem21"},
      {"正文/插入", "MenuItem51", "内容页面模板", nullptr,
       [](TMainForm& f) { f.body_->InsertTemplate(PageTemplate::Content); }, nullptr, "MenuItem50"},
      {"正文/插入", "MenuItem9", "特制页面模板", nullptr,
       [](TMainForm& f) { f.body_->InsertTemplate(PageTemplate::Special); }, nullptr, "MenuItem8"},
      {"正文/插入", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
      {"正文/插入", "MenuItem41", "普通段落标记", nullptr,
       [](TMainForm& f) { f.body_->InsertMarker(Marker::Paragraph); }, nullptr, "MenuItem38"},
      {"正文/插入", "MenuItem58", "源码段落标记", nullptr,
       [](TMainForm& f) { f.body_->InsertMarker(Marker::Source); }, nullptr, "MenuItem57"},
      {"正文/插入", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
      {"正文/插入", "MenuItem37", "kri脚本标记", nullptr,
       [](TMainForm& f) { f.body_->InsertMarker(Marker::Script); }, nullptr, "MenuItem31"},
      {"正文/插入", "MenuItem39", "HTML图片标记", nullptr,
       [](TMainForm& f) { f.body_->InsertMarker(Marker::Image); }, nullptr, "MenuItem33"},
      {"正文/插入", "MenuItem40", "HTML表格标记", nullptr,
       [](TMainForm& f) { f.body_->InsertMarker(Marker::Table); }, nullptr, "MenuItem34"},
      {"正文/插入", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
      {"正文/插入", "MenuItem53", "文本文件内容", nullptr,
       [](TMainForm& f) { f.body_->InsertTextFile(); }, nullptr, "MenuItem52"},
      {"正文", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
      {"正文", "MenuItem13", "撤销", "Ctrl+Z", [](TMainForm& f) { f.body_->Undo(); },
       "SpeedButton14", nullptr},
      {"正文", "MenuItem14", "重做", "Ctrl+Y", [](TMainForm& f) { f.body_->Redo(); },
       "SpeedButton9", nullptr},
      {"正文", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
      {"正文", "BodyHistory", "历史版本…", nullptr, [](TMainForm& f) { f.body_->History(); },
       nullptr, nullptr},
      {"正文", "RecoverDrafts", "恢复未保存的正文…", nullptr,
       [](TMainForm& f) { f.RecoverDrafts(false); }, nullptr, nullptr},
      {"正文", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
      {"正文", "MenuItem17", "查找", "Ctrl+F", [](TMainForm& f) { f.body_->OpenFind(); },
       "SpeedButton11", nullptr},
      {"正文", "MenuItem18", "替换", "Ctrl+H", [](TMainForm& f) { f.body_->OpenReplace(); },
       "SpeedButton12", nullptr},
      {"图片", "MenuItem44", "添加图片", nullptr, [](TMainForm& f) { f.images_->Add(); }, "BitBtn1",
       nullptr},
      {"图片", "MenuItem45", "修改所选图片", nullptr, [](TMainForm& f) { f.images_->Change(); },
       "BitBtn2", nullptr},
      {"图片", "MenuItem46", "删除所选图片", nullptr, [](TMainForm& f) { f.images_->Delete(); },
       "BitBtn3", nullptr},
      {"图片", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
      {"图片", "MenuItem48", "查看所选图片", nullptr, [](TMainForm& f) { f.images_->View(); },
       "BitBtn6", nullptr},
      {"图片", "MenuItem47", "引用所选图片", nullptr, [](TMainForm& f) { f.images_->Reference(); },
       "BitBtn5", nullptr},
      {"图片", "PictureUsers", "引用位置", nullptr, [](TMainForm& f) { f.images_->Users(); },
       "PictureUsersButton", nullptr},
      {"图片", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
      {"图片", "MenuItem49", "刷新图片列表", nullptr, [](TMainForm& f) { f.images_->Refresh(); },
       "BitBtn4", nullptr},
      {"工具", "MenuItem15", "从文件导入正文", nullptr, [](TMainForm& f) { f.body_->Import(); },
       nullptr, nullptr},
      {"工具", "MenuItem16", "导出正文到文件", nullptr, [](TMainForm& f) { f.body_->Export(); },
       nullptr, nullptr},
      {"工具", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
      {"工具", "MenuItem22", "全工程字串替换", nullptr,
       [](TMainForm& f) {
         ReplaceInEveryBody(
             f.session_, &f, [&f] { return f.body_->ConfirmLeave(); },
             [&f] { return f.catalogue_->CurrentItem(); },
             [&f](const std::string& code) { f.catalogue_->Reload(code); });
       },
       nullptr, nullptr},
      {"工具", "MenuItem24", "全工程重新编码", nullptr, [](TMainForm& f) { f.items_->Renumber(); },
       nullptr, nullptr},
      {"工具", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
      {"工具", "MenuItem23", "当前页Web预览", nullptr, [](TMainForm& f) { f.body_->Preview(); },
       "SpeedButton13", nullptr},
      {"工具", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
      {"工具", "MenuItem20", "备份资料数据库", nullptr,
       [](TMainForm& f) {
         TBackupForm form(f.session_, &f);
         form.exec();
       },
       nullptr, nullptr},
      {"工具", "MenuItem35", "还原资料数据库", nullptr,
       [](TMainForm& f) {
         // Every body is replaced: the editor's unsaved text is asked about first.
         if (!f.body_->ConfirmLeave()) return;
         TRestoreForm form(f.session_, &f);
         form.exec();
         if (form.Saved || form.ServerChanged) f.ReloadAfterRestore();
       },
       nullptr, nullptr},
      {"工具", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
      {"工具", "MenuItem66", "编辑Web发布模块", nullptr,
       [](TMainForm& f) {
         TEditScriptForm form(f.session_, &f);
         form.exec();
       },
       nullptr, nullptr},
      {"工具", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
      {"工具", "SiteCheck", "站点检查", nullptr, [](TMainForm& f) { f.SiteCheck(); }, nullptr,
       nullptr},
      {"工具", "SiteSearch", "全站搜索", "Ctrl+Shift+F", [](TMainForm& f) { f.SiteSearch(); },
       nullptr, nullptr},
      {"工具", "CleanPictures", "清理未用图片", nullptr, [](TMainForm& f) { f.CleanPictures(); },
       nullptr, nullptr},
      {"工具", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
      {"工具", "ExportOffline", "导出离线网站", nullptr,
       [](TMainForm& f) {
         TExportForm form(f.session_, &f);
         form.exec();
       },
       nullptr, nullptr},
      {"工具", "ImportMarkdown", "导入Markdown文件夹", nullptr,
       [](TMainForm& f) {
         if (!f.body_->ConfirmLeave()) return;
         const TDocProp* item = f.catalogue_->CurrentItem();
         TImportForm form(f.session_, item ? item->ItemId() : "", item ? item->ItemName() : "", &f);
         form.exec();
         if (form.Imported()) f.catalogue_->Reload(item ? item->ItemId() : "");
       },
       nullptr, nullptr},
      {"配置", "MenuItem60", "配置系统参数", nullptr, [](TMainForm& f) { f.MenuItem60Click(); },
       nullptr, nullptr},
      {"配置", "MenuItem19", "建表并初始化", nullptr, [](TMainForm& f) { f.site_->CreateTables(); },
       nullptr, nullptr},
      {"配置", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
      {"配置", "MenuItem61", "配置资料封面", nullptr,
       [](TMainForm& f) { f.site_->EditTemplate(SiteTemplate::FirstPage); }, nullptr, nullptr},
      {"配置", "MenuItem62", "配置主页面标题", nullptr,
       [](TMainForm& f) { f.site_->EditTemplate(SiteTemplate::PageHeader); }, nullptr, nullptr},
      {"配置", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
      {"配置", "MenuItem63", "配置分类页模板", nullptr,
       [](TMainForm& f) { f.site_->EditTemplate(SiteTemplate::TypeTemplate); }, nullptr, nullptr},
      {"配置", "MenuItem64", "配置内容页模板", nullptr,
       [](TMainForm& f) { f.site_->EditTemplate(SiteTemplate::DocTemplate); }, nullptr, nullptr},
      {"配置", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
      {"配置", "MenuItem65", "配置特制页模板", nullptr,
       [](TMainForm& f) { f.site_->EditTemplate(SiteTemplate::TailTemplate); }, nullptr, nullptr},
      {"帮助", "MenuItem25", "关于本工具", nullptr, [](TMainForm& f) { f.MenuItem25Click(); },
       nullptr, nullptr},
      {"帮助", "MenuItem26", "帮助信息", nullptr, [](TMainForm& f) { f.MenuItem26Click(); },
       nullptr, nullptr},
      {"帮助", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
      {"帮助", "MenuItem27", "打开搜索引擎", nullptr, [](TMainForm& f) { f.MenuItem27Click(); },
       nullptr, nullptr},
      {"帮助", "MenuItem28", "打开产品网站", nullptr, [](TMainForm& f) { f.MenuItem28Click(); },
       nullptr, nullptr},
      {"帮助", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
      {"帮助", "MenuItem29", "隐藏主窗口", nullptr, [](TMainForm& f) { f.MenuItem29Click(); },
       "SpeedButton16", nullptr},
      {"tray", "MenuItem54", "隐藏主窗口", nullptr, [](TMainForm& f) { f.MenuItem29Click(); },
       nullptr, nullptr},
      {"tray", "MenuItem55", "打开主窗口", nullptr, [](TMainForm& f) { f.MenuItem55Click(); },
       nullptr, nullptr},
      {"tray", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
      {"tray", "MenuItem56", "退出本工具", nullptr, [](TMainForm& f) { f.MenuItem10Click(); },
       nullptr, nullptr},
  };
  return commands;
}

}  // namespace arkivo
