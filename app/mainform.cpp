#include "app/mainform.h"

#include <Qsci/qscilexerhtml.h>
#include <Qsci/qsciscintilla.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>

#include "app/boxes.h"
#include "app/configform.h"
#include "app/helpforms.h"
#include "app/loginform.h"
#include "catalogue/codes.h"
#include "catalogue/tree.h"

namespace arkivo {

namespace {

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

QToolButton* StripButton(QWidget* parent, const char* name, const char* caption,
                         QStyle::StandardPixmap glyph, int width = 68) {
  auto* b = new QToolButton(parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setText(QString::fromUtf8(caption));
  b->setIcon(parent->style()->standardIcon(glyph));
  b->setIconSize(QSize(32, 32));
  b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  b->setAutoRaise(true);
  b->setFixedSize(width, 70);
  return b;
}

QFrame* Separator(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::VLine);
  line->setFrameShadow(QFrame::Raised);
  return line;
}

// A catalogue node reads its text, image and item from the list element when the view asks,
// so that building 100 000 nodes costs little more than allocating them.
class TDocNode final : public QTreeWidgetItem {
 public:
  TDocNode(const TDocProp* item, const QIcon* icons) : item_(item), icons_(icons) {}
  QVariant data(int column, int role) const override {
    if (column != 0) return QTreeWidgetItem::data(column, role);
    switch (role) {
      case Qt::DisplayRole:
      case Qt::ToolTipRole:
        return QString::fromStdString(item_->ItemName());
      case Qt::DecorationRole:
        return icons_[ImageIndex()];
      case Qt::UserRole:
        return QVariant::fromValue<void*>(const_cast<TDocProp*>(item_));
      case Qt::UserRole + 1:
        return ImageIndex();
      default:
        return QTreeWidgetItem::data(column, role);
    }
  }

 private:
  // Image 0 for an item that says it has children, 1 otherwise.
  int ImageIndex() const { return item_->Children() >= 1 ? 0 : 1; }
  const TDocProp* item_;
  const QIcon* icons_;
};

}  // namespace

QString ServerPanelText(const TNetSettings& n) {
  return QStringLiteral(" 服务器：%1（%2:%3）")
      .arg(QString::fromStdString(n.NodeId), QString::fromStdString(n.NodeAddress))
      .arg(n.WebPort);
}

std::string SqlText(const std::string& value) {
  std::string out;
  for (char c : value) {
    out.push_back(c);
    if (c == '\'') out.push_back('\'');
  }
  return out;
}

TMainForm::TMainForm() {
  setWindowTitle(QStringLiteral("Arkivo - 资料发布工具"));
  QFont face(QStringLiteral("WenQuanYi Zen Hei"));
  face.setPointSize(10);
  setFont(face);
  resize(1180, 650);
  MBConn.HeartbeatInterval = 90;
  MBA.SetConnection(&MBConn);
  MBA.SetTaskTimeout(20);
  MBA.TargetNodeId = "china";
  MBA.TargetDatabaseId = "testdb";
  MBA.DBServerCodePage = 936;
  Files.SetConnection(&MBConn);
  Files.TaskTimeout = 20;
  Finder.SetConnection(&MBConn);
  Finder.TaskTimeout = 30;
  BuildLayout();
  BuildMenus();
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

  // Left: tree strip, tree, information boxes.
  auto* left = new QWidget(split);
  left->setMinimumWidth(200);
  auto* leftLayout = new QVBoxLayout(left);
  leftLayout->setContentsMargins(0, 0, 0, 0);
  auto* treeStrip = new QWidget(left);
  treeStrip->setFixedHeight(72);
  auto* ts = new QHBoxLayout(treeStrip);
  ts->setContentsMargins(2, 1, 2, 1);
  ts->setSpacing(0);
  const struct {
    const char* name;
    const char* caption;
    QStyle::StandardPixmap glyph;
    const char* action;
  } treeButtons[] = {{"SpeedButton1", "本层加", QStyle::SP_FileDialogNewFolder, "MenuItem5"},
                     {"SpeedButton3", "下层加", QStyle::SP_FileDialogDetailedView, "MenuItem6"},
                     {"SpeedButton15", "插入", QStyle::SP_ArrowRight, "MenuItem42"},
                     {"SpeedButton5", "修改", QStyle::SP_FileDialogContentsView, "MenuItem30"},
                     {"SpeedButton4", "删除", QStyle::SP_TrashIcon, "MenuItem7"}};
  std::vector<std::pair<QToolButton*, const char*>> twins;
  for (const auto& b : treeButtons) {
    auto* button = StripButton(treeStrip, b.name, b.caption, b.glyph);
    ts->addWidget(button);
    twins.emplace_back(button, b.action);
  }
  ts->addStretch();
  auto* refresh = StripButton(treeStrip, "SpeedButton6", "刷新", QStyle::SP_BrowserReload);
  ts->addWidget(refresh);
  connect(refresh, &QToolButton::clicked, this, &TMainForm::SpeedButton6Click);
  leftLayout->addWidget(treeStrip);

  DocTreeView = new QTreeWidget(left);
  DocTreeView->setObjectName(QStringLiteral("DocTreeView"));
  DocTreeView->setHeaderHidden(true);
  DocTreeView->setRootIsDecorated(true);
  DocTreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  DocTreeView->setUniformRowHeights(true);
  connect(DocTreeView, &QTreeWidget::itemSelectionChanged, this,
          &TMainForm::DocTreeViewSelectionChanged);
  leftLayout->addWidget(DocTreeView, 1);

  auto* info = new QGroupBox(QStringLiteral("当前所选条目"), left);
  info->setFixedHeight(153);
  auto* grid = new QGridLayout(info);
  QLineEdit** boxes[] = {&Edit1, &Edit2, &Edit3, &Edit4};
  const char* labels[] = {"条目编号", "条目名称", "子条目数", "关联图片数"};
  for (int i = 0; i < 4; ++i) {
    *boxes[i] = new QLineEdit(info);
    (*boxes[i])->setObjectName(QStringLiteral("Edit%1").arg(i + 1));
    (*boxes[i])->setReadOnly(true);
    (*boxes[i])->setStyleSheet(QStringLiteral("color: teal"));
    grid->addWidget(new QLabel(QString::fromUtf8(labels[i]), info), i, 0);
    grid->addWidget(*boxes[i], i, 1);
  }
  leftLayout->addWidget(info);

  // Right: editor strip, editor, image panel.
  auto* right = new QSplitter(Qt::Vertical, split);
  right->setHandleWidth(6);
  auto* top = new QWidget(right);
  auto* topLayout = new QVBoxLayout(top);
  topLayout->setContentsMargins(0, 0, 0, 0);
  auto* editStrip = new QWidget(top);
  editStrip->setFixedHeight(72);
  auto* es = new QHBoxLayout(editStrip);
  es->setContentsMargins(2, 1, 2, 1);
  es->setSpacing(0);
  const struct {
    const char* name;
    const char* caption;
    QStyle::StandardPixmap glyph;
    const char* action;
    bool separatorAfter;
  } editButtons[] = {
      {"SpeedButton2", "清空", QStyle::SP_DialogResetButton, "MenuItem11", false},
      {"SpeedButton8", "保存", QStyle::SP_DialogSaveButton, "MenuItem12", true},
      {"SpeedButton10", "插入", QStyle::SP_FileDialogStart, nullptr, true},
      {"SpeedButton14", "撤销", QStyle::SP_ArrowBack, "MenuItem13", false},
      {"SpeedButton9", "重做", QStyle::SP_ArrowForward, "MenuItem14", true},
      {"SpeedButton11", "查找", QStyle::SP_FileDialogContentsView, "MenuItem17", false},
      {"SpeedButton12", "替换", QStyle::SP_FileDialogListView, "MenuItem18", true},
      {"SpeedButton13", "预览", QStyle::SP_ComputerIcon, "MenuItem23", false}};
  QToolButton* insert = nullptr;
  for (const auto& b : editButtons) {
    auto* button = StripButton(editStrip, b.name, b.caption, b.glyph,
                               std::string_view(b.name) == "SpeedButton10" ? 72 : 68);
    es->addWidget(button);
    if (b.action != nullptr) twins.emplace_back(button, b.action);
    if (b.action == nullptr) insert = button;
    if (b.separatorAfter) es->addWidget(Separator(editStrip));
  }
  es->addStretch();
  auto* hide = StripButton(editStrip, "SpeedButton16", "隐藏", QStyle::SP_TitleBarMinButton);
  auto* quit = StripButton(editStrip, "SpeedButton7", "退出", QStyle::SP_DialogCloseButton);
  es->addWidget(hide);
  es->addWidget(quit);
  twins.emplace_back(hide, "MenuItem29");
  twins.emplace_back(quit, "MenuItem10");
  topLayout->addWidget(editStrip);

  Editor = new QsciScintilla(top);
  Editor->setObjectName(QStringLiteral("Editor"));
  auto* lexer = new QsciLexerHTML(Editor);
  QFont mono(QStringLiteral("Monospace"));
  mono.setStyleHint(QFont::TypeWriter);
  mono.setPointSize(10);
  lexer->setDefaultFont(mono);
  Editor->setLexer(lexer);
  Editor->setUtf8(true);
  Editor->setEdgeMode(QsciScintilla::EdgeLine);
  Editor->setEdgeColumn(120);
  Editor->setMarginWidth(0, QStringLiteral("00000"));
  Editor->setMarginLineNumbers(0, true);
  topLayout->addWidget(Editor, 1);

  auto* imagePanel = new QWidget(right);
  imagePanel->setObjectName(QStringLiteral("ImageListPanel"));
  auto* ip = new QVBoxLayout(imagePanel);
  ip->setContentsMargins(0, 0, 0, 0);
  ip->setSpacing(0);
  auto* imageStrip = new QWidget(imagePanel);
  imageStrip->setFixedHeight(33);
  auto* is = new QHBoxLayout(imageStrip);
  is->setContentsMargins(2, 1, 2, 1);
  auto bitBtn = [&](const char* name, const char* caption, int width, const char* action) {
    auto* b = new QPushButton(QString::fromUtf8(caption), imageStrip);
    b->setObjectName(QString::fromLatin1(name));
    b->setFixedWidth(width);
    Twin(b, action);
    return b;
  };
  // Twins need their actions; the menus are built after the layout, so the buttons are wired
  // at the end of BuildMenus.
  is->addWidget(bitBtn("BitBtn1", "添加", 79, nullptr));
  is->addWidget(bitBtn("BitBtn2", "修改", 79, nullptr));
  is->addWidget(bitBtn("BitBtn3", "删除", 79, nullptr));
  is->addStretch();
  is->addWidget(bitBtn("BitBtn6", "查看图片", 96, nullptr));
  is->addWidget(bitBtn("BitBtn5", "引用图片", 117, nullptr));
  is->addWidget(bitBtn("BitBtn4", "刷新", 79, nullptr));
  ip->addWidget(imageStrip);
  ImageListView = new QTreeWidget(imagePanel);
  ImageListView->setObjectName(QStringLiteral("ImageListView"));
  ImageListView->setRootIsDecorated(false);
  ImageListView->setSelectionBehavior(QAbstractItemView::SelectRows);
  ImageListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ImageListView->setHeaderLabels({QStringLiteral("序号"), QStringLiteral("图片文件名"),
                                  QStringLiteral("图片说明"), QStringLiteral("图片类型"),
                                  QStringLiteral("图片大小")});
  const int widths[] = {60, 180, 200, 100, 100};
  for (int i = 0; i < 5; ++i) ImageListView->setColumnWidth(i, widths[i]);
  ImageListView->headerItem()->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
  ImageListView->headerItem()->setTextAlignment(4, Qt::AlignRight | Qt::AlignVCenter);
  ip->addWidget(ImageListView, 1);
  right->setStretchFactor(0, 1);
  right->setSizes({650 - 154, 154});
  split->setSizes({420, 1180 - 420 - 6});
  split->setStretchFactor(1, 1);

  // Status bar: four panels.
  statusBar()->setFixedHeight(26);
  for (int i = 0; i < 4; ++i) {
    StatusPanels[i] = new QLabel(this);
    StatusPanels[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
    StatusPanels[i]->setFrameShape(QFrame::StyledPanel);
    statusBar()->addWidget(StatusPanels[i]);
  }
  StatusPanels[1]->setAlignment(Qt::AlignCenter);
  StatusPanels[2]->setAlignment(Qt::AlignCenter);
  StatusPanels[3]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  StatusPanels[3]->setText(QStringLiteral("就绪"));
  const int panelWidths[] = {300, 200, 360, 50};
  for (int i = 0; i < 4; ++i) StatusPanels[i]->setFixedWidth(panelWidths[i]);

  PopupMenu1 = new QMenu(this);
  connect(insert, &QToolButton::clicked, this,
          [this, insert] { PopupMenu1->popup(insert->mapToGlobal(QPoint(0, insert->height()))); });
  for (auto& [button, action] : twins) button->setProperty("twin", QString::fromLatin1(action));
}

void TMainForm::Twin(QAbstractButton* button, const char* actionName) {
  QAction* action = actionName == nullptr ? nullptr : Action(actionName);
  if (action == nullptr) return;
  button->setEnabled(action->isEnabled());
  connect(button, &QAbstractButton::clicked, action, &QAction::trigger);
  connect(action, &QAction::changed, button,
          [button, action] { button->setEnabled(action->isEnabled()); });
}

// ---- menus -----------------------------------------------------------------------------------

QAction* TMainForm::AddEntry(QMenu* menu, const char* name, const char* caption,
                             void (TMainForm::*handler)()) {
  auto* action = menu->addAction(QString::fromUtf8(caption));
  action->setObjectName(QString::fromLatin1(name));
  // Commands that come with later work are present and disabled, never pretending to work.
  if (handler != nullptr)
    connect(action, &QAction::triggered, this, handler);
  else
    action->setEnabled(false);
  actions_.emplace(name, action);
  return action;
}

void TMainForm::BuildMenus() {
  QMenuBar* bar = menuBar();
  QMenu* catalogue = bar->addMenu(QStringLiteral("目录"));
  AddEntry(catalogue, "MenuItem5", "本层加条目");
  AddEntry(catalogue, "MenuItem6", "下层加条目");
  AddEntry(catalogue, "MenuItem42", "当前位置插入条目");
  catalogue->addSeparator();
  AddEntry(catalogue, "MenuItem30", "修改所选条目");
  AddEntry(catalogue, "MenuItem7", "删除所选条目");
  catalogue->addSeparator();
  AddEntry(catalogue, "MenuItem10", "退出本工具", &TMainForm::MenuItem10Click);

  QMenu* body = bar->addMenu(QStringLiteral("正文"));
  AddEntry(body, "MenuItem11", "清空");
  AddEntry(body, "MenuItem12", "保存")->setShortcut(QKeySequence::Save);
  body->addSeparator();
  QMenu* insert = body->addMenu(QStringLiteral("插入"));
  insert->menuAction()->setObjectName(QStringLiteral("MenuItem36"));
  const char* inserts[][3] = {{"MenuItem32", "MenuItem21", "分类页面模板"},
                              {"MenuItem51", "MenuItem50", "内容页面模板"},
                              {"MenuItem9", "MenuItem8", "特制页面模板"},
                              {nullptr, nullptr, nullptr},
                              {"MenuItem41", "MenuItem38", "普通段落标记"},
                              {"MenuItem58", "MenuItem57", "源码段落标记"},
                              {nullptr, nullptr, nullptr},
                              {"MenuItem37", "MenuItem31", "kri脚本标记"},
                              {"MenuItem39", "MenuItem33", "HTML图片标记"},
                              {"MenuItem40", "MenuItem34", "HTML表格标记"},
                              {nullptr, nullptr, nullptr},
                              {"MenuItem53", "MenuItem52", "文本文件内容"}};
  for (const auto& entry : inserts) {
    if (entry[0] == nullptr) {
      insert->addSeparator();
      PopupMenu1->addSeparator();
      continue;
    }
    AddEntry(insert, entry[0], entry[2]);
    AddEntry(PopupMenu1, entry[1], entry[2]);
  }
  body->addSeparator();
  AddEntry(body, "MenuItem13", "撤销")->setShortcut(QKeySequence::Undo);
  AddEntry(body, "MenuItem14", "重做")->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Y));
  body->addSeparator();
  AddEntry(body, "MenuItem17", "查找")->setShortcut(QKeySequence::Find);
  AddEntry(body, "MenuItem18", "替换")->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));

  QMenu* images = bar->addMenu(QStringLiteral("图片"));
  AddEntry(images, "MenuItem44", "添加图片");
  AddEntry(images, "MenuItem45", "修改所选图片");
  AddEntry(images, "MenuItem46", "删除所选图片");
  images->addSeparator();
  AddEntry(images, "MenuItem48", "查看所选图片");
  AddEntry(images, "MenuItem47", "引用所选图片");
  images->addSeparator();
  AddEntry(images, "MenuItem49", "刷新图片列表");

  QMenu* tools = bar->addMenu(QStringLiteral("工具"));
  AddEntry(tools, "MenuItem15", "从文件导入正文");
  AddEntry(tools, "MenuItem16", "导出正文到文件");
  tools->addSeparator();
  AddEntry(tools, "MenuItem22", "全工程字串替换");
  AddEntry(tools, "MenuItem24", "全工程重新编码");
  tools->addSeparator();
  AddEntry(tools, "MenuItem23", "当前页Web预览");
  tools->addSeparator();
  AddEntry(tools, "MenuItem20", "备份资料数据库");
  AddEntry(tools, "MenuItem35", "还原资料数据库");
  tools->addSeparator();
  AddEntry(tools, "MenuItem66", "编辑Web发布模块");

  QMenu* config = bar->addMenu(QStringLiteral("配置"));
  AddEntry(config, "MenuItem60", "配置系统参数", &TMainForm::MenuItem60Click);
  AddEntry(config, "MenuItem19", "建表并初始化");
  config->addSeparator();
  AddEntry(config, "MenuItem61", "配置资料封面");
  AddEntry(config, "MenuItem62", "配置主页面标题");
  config->addSeparator();
  AddEntry(config, "MenuItem63", "配置分类页模板");
  AddEntry(config, "MenuItem64", "配置内容页模板");
  config->addSeparator();
  AddEntry(config, "MenuItem65", "配置特制页模板");

  QMenu* help = bar->addMenu(QStringLiteral("帮助"));
  AddEntry(help, "MenuItem25", "关于本工具", &TMainForm::MenuItem25Click);
  AddEntry(help, "MenuItem26", "帮助信息", &TMainForm::MenuItem26Click);
  help->addSeparator();
  AddEntry(help, "MenuItem27", "打开搜索引擎", &TMainForm::MenuItem27Click);
  AddEntry(help, "MenuItem28", "打开产品网站", &TMainForm::MenuItem28Click);
  help->addSeparator();
  AddEntry(help, "MenuItem29", "隐藏主窗口", &TMainForm::MenuItem29Click);

  // The refresh of the tree is a button only; F5 reaches it too.
  auto* refresh = new QAction(this);
  refresh->setShortcut(QKeySequence::Refresh);
  connect(refresh, &QAction::triggered, this, &TMainForm::SpeedButton6Click);
  addAction(refresh);

  // Wire the button twins now that the actions exist.
  for (QToolButton* b : findChildren<QToolButton*>()) {
    const QString twin = b->property("twin").toString();
    if (!twin.isEmpty()) Twin(b, twin.toLatin1().constData());
  }
  const char* imageTwins[][2] = {{"BitBtn1", "MenuItem44"}, {"BitBtn2", "MenuItem45"},
                                 {"BitBtn3", "MenuItem46"}, {"BitBtn6", "MenuItem48"},
                                 {"BitBtn5", "MenuItem47"}, {"BitBtn4", "MenuItem49"}};
  for (const auto& [button, action] : imageTwins)
    Twin(findChild<QPushButton*>(QString::fromLatin1(button)), action);
  findChild<QToolButton*>(QStringLiteral("SpeedButton10"))->setEnabled(false);
}

void TMainForm::BuildTray() {
  if (TrayIcon1 != nullptr || !QSystemTrayIcon::isSystemTrayAvailable()) return;
  TrayIcon1 = new QSystemTrayIcon(style()->standardIcon(QStyle::SP_ComputerIcon), this);
  TrayIcon1->setToolTip(QStringLiteral("Arkivo-资料联机发布"));
  PopupMenu2 = new QMenu(this);
  AddEntry(PopupMenu2, "MenuItem54", "隐藏主窗口", &TMainForm::MenuItem29Click);
  AddEntry(PopupMenu2, "MenuItem55", "打开主窗口", &TMainForm::MenuItem55Click);
  PopupMenu2->addSeparator();
  AddEntry(PopupMenu2, "MenuItem56", "退出本工具", &TMainForm::MenuItem10Click);
  TrayIcon1->setContextMenu(PopupMenu2);
  connect(TrayIcon1, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason r) {
            if (r == QSystemTrayIcon::DoubleClick) ToggleVisible();
          });
  TrayIcon1->setVisible(true);
}

void TMainForm::ToggleVisible() {
  setVisible(!isVisible());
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
  if (QuestionBox(QStringLiteral("是否确认退出Arkivo工具？"), QStringLiteral("退出确认")))
    event->accept();
  else
    event->ignore();
}

void TMainForm::MenuItem60Click() {
  TConfigForm config(Net, this);
  config.exec();
  if (!config.Saved) return;
  arkivo::SaveNetConfig(config.Values, AppDir + "arkivo.sys");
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
  QDesktopServices::openUrl(
      QUrl(QStringLiteral("http://%1:%2%3").arg(Q(Net.NodeAddress)).arg(Net.WebPort).arg(Q(path))));
}

// The project's own pages on the configured server: the searchable catalogue and the home.
void TMainForm::MenuItem27Click() {
  OpenPage(Net.DocUrlPath + "getdoctree.kri");
}

void TMainForm::MenuItem28Click() {
  OpenPage(Net.DocUrlPath);
}

void TMainForm::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  FormResize();
}

void TMainForm::FormResize() {
  const double w = width();
  StatusPanels[0]->setFixedWidth(static_cast<int>(std::lround(w * 300 / 1140)));
  StatusPanels[1]->setFixedWidth(static_cast<int>(std::lround(w * 200 / 1140)));
  StatusPanels[2]->setFixedWidth(static_cast<int>(std::lround(w * 360 / 1140)));
  const double c = ImageListView->viewport()->width();
  ImageListView->setColumnWidth(1, static_cast<int>(std::lround((c - 285) * 7 / 19)));
  ImageListView->setColumnWidth(2, static_cast<int>(std::lround((c - 285) * 12 / 19)));
}

// ---- settings and start-up -------------------------------------------------------------------

void TMainForm::SaveNetConfig() {
  arkivo::SaveNetConfig(Net, AppDir + "arkivo.sys");
}

bool TMainForm::FormCreate() {
  AppDir = SettingsFolder();
  std::string why;
  if (LoadNetSettings(AppDir + "arkivo.sys", Net, why) == SettingsRead::Damaged) {
    SettingsDamaged = true;
    ErrorBox(
        QStringLiteral("设置文件 arkivo.sys 已损坏（%1），本次使用默认设置；登录成功后将重新保存。")
            .arg(Q(why)),
        QStringLiteral("错误"));
  }
  ImageUrlPath = Net.DocUrlPath + "images/";

  // 1. The connection.
  MBConn.Host = Net.NodeAddress;
  MBConn.ThisNodeId = Net.NodeId;
  MBConn.MessagePort = Net.MsgPort;
  MBConn.TaskPort = Net.TaskPort;
  MBConn.Port = Net.WebPort;
  MBConn.ConnectTimeout = 4;
  MBConn.ResponseTimeout = 20;
  // 2. Sign-in.
  {
    TLoginForm login(MBConn, Net, this);
    login.exec();
    if (!login.LoginOk) return false;
  }
  // 3. What the sign-in used.
  Net.TransferKey = MBConn.TransferKey;
  Net.NodeId = MBConn.ThisNodeId;
  Net.NodeAddress = MBConn.Host;
  Net.MsgPort = MBConn.MessagePort;
  Net.TaskPort = MBConn.TaskPort;
  Net.WebPort = MBConn.Port;
  UserId = MBConn.UserId;
  UserPassword = MBConn.UserPassword;
  ImageUrlPath = Net.DocUrlPath + "images/";
  // 4 - 6. Server folders.
  ServerPathDelim = MBConn.ServerType() == 1 ? "\\" : "/";
  Files.SetTargetNodeId(Net.NodeId);
  std::string root;
  Files.GetPath(28, root);
  if (!root.empty() && root.back() == ServerPathDelim[0]) root.pop_back();
  DocFolder = Net.DocUrlPath;
  if (ServerPathDelim == "\\") std::replace(DocFolder.begin(), DocFolder.end(), '/', '\\');
  DocFolder = root + DocFolder;
  ImageFolder = DocFolder + "images" + ServerPathDelim;
  // 7.
  SaveNetConfig();
  SettingsDamaged = false;
  // 8 - 12.
  MBA.TargetNodeId = Net.NodeId;
  MBA.TargetDatabaseId = Net.DatabaseId;
  Finder.SetTargetNodeId(Net.NodeId);
  DocList.reset();
  ImgList.reset();
  CurrentNode = nullptr;
  ClearSelectionBoxes();
  DatabaseReady =
      MBA.GetDatabaseInfo(Net.DatabaseId, Provider, ConnectString, OptionString, InitCommands);
  bool exists = false;
  TablesExist = DatabaseReady && MBA.TableExists("DocConfig", exists) && exists;
  if (TablesExist) {
    DocConfigRec = TDocConfig::Load(MBA, "");
    LoadDocList();
    ShowDocList("");
  } else {
    DocConfigRec.reset();
  }
  // 13 - 15.
  BuildTray();
  StatusPanels[0]->setText(ServerPanelText(Net));
  StatusPanels[1]->setText(QStringLiteral("资料数据库：") + Q(Net.DatabaseId));
  StatusPanels[2]->setText(QStringLiteral("资料目录：") + Q(DocFolder));
  setWindowState(windowState() | Qt::WindowMaximized);
  return true;
}

void TMainForm::ClearSelectionBoxes() {
  for (QLineEdit* box : {Edit1, Edit2, Edit3, Edit4}) box->clear();
}

// ---- the catalogue ---------------------------------------------------------------------------

int TMainForm::NextSectionLen(const std::string& code) const {
  return arkivo::NextSectionLen(Net.CodeMask, code);
}

QTreeWidgetItem* TMainForm::FindParentNode(const std::string& code) const {
  const std::string prefix = ParentCode(Net.CodeMask, code);
  if (prefix.empty()) return nullptr;
  for (QTreeWidgetItemIterator it(DocTreeView); *it != nullptr; ++it) {
    const TDocProp* item = NodeItem(*it);
    if (item != nullptr && item->ItemId() == prefix) return *it;
  }
  return nullptr;
}

const TDocProp* TMainForm::NodeItem(const QTreeWidgetItem* node) {
  return node == nullptr ? nullptr
                         : static_cast<const TDocProp*>(node->data(0, Qt::UserRole).value<void*>());
}

void TMainForm::LoadDocList() {
  DocList.reset();
  DocList = TDocPropList::Load(
      MBA,
      "select itemid,itemname,Children,CreateDate,UpdateDate,Author,InternalId from Documents "
      "order by ItemId");
  if (!DocList)
    ErrorBox(QStringLiteral("从服务器读取资料列表失败！Error=") + Q(MBA.GetLastError()),
             QStringLiteral("错误"));
}

void TMainForm::ShowDocList(const std::string& selectCode) {
  DocTreeView->setUpdatesEnabled(false);
  {
    const QSignalBlocker quiet(DocTreeView);
    DocTreeView->clear();
  }
  if (node_icons_[0].isNull()) {
    node_icons_[0] = style()->standardIcon(QStyle::SP_DirIcon);
    node_icons_[1] = style()->standardIcon(QStyle::SP_FileIcon);
  }
  QTreeWidgetItem* remembered = nullptr;
  if (DocList) {
    const std::vector<int> parents = BuildCatalogueTree(*DocList, Net.CodeMask);
    std::vector<QTreeWidgetItem*> nodes(parents.size(), nullptr);
    QList<QTreeWidgetItem*> top;
    const QSignalBlocker quiet(DocTreeView);
    for (size_t i = 0; i < parents.size(); ++i) {
      const TDocProp& item = DocList->Items(static_cast<int>(i));
      auto* node = new TDocNode(&item, node_icons_);
      if (parents[i] < 0)
        top.append(node);
      else
        nodes[static_cast<size_t>(parents[i])]->addChild(node);
      nodes[i] = node;
      if (!selectCode.empty() && item.ItemId() == selectCode) remembered = node;
    }
    DocTreeView->addTopLevelItems(top);
  }
  DocTreeView->setUpdatesEnabled(true);
  if (remembered == nullptr) {
    if (DocTreeView->topLevelItemCount() == 0) {
      CurrentNode = nullptr;
      return;
    }
    remembered = DocTreeView->topLevelItem(0);
  }
  CurrentNode = remembered;
  DocTreeView->setCurrentItem(remembered);
  remembered->setSelected(true);
  remembered->setExpanded(true);
}

void TMainForm::DocTreeViewSelectionChanged() {
  const QList<QTreeWidgetItem*> selected = DocTreeView->selectedItems();
  if (selected.isEmpty()) {
    Editor->clear();
    ImageListView->clear();
    ClearSelectionBoxes();
    return;
  }
  CurrentNode = selected.first();
  const TDocProp* item = NodeItem(CurrentNode);
  if (item == nullptr) return;
  Edit1->setText(Q(item->ItemId()));
  Edit2->setText(Q(item->ItemName()));
  Edit3->setText(QString::number(item->Children()));
  Edit4->setText(QStringLiteral("0"));
  ShowDocContent(item->ItemId());
  ShowImgList(item->ItemId());
}

void TMainForm::SpeedButton6Click() {
  const TDocProp* item = NodeItem(CurrentNode);
  const std::string code = item != nullptr ? item->ItemId() : std::string();
  CurrentNode = nullptr;
  LoadDocList();
  ShowDocList(code);
}

void TMainForm::ShowDocContent(const std::string& code) {
  auto doc = TDocuments::Load(MBA, "ItemId='" + SqlText(code) + "'");
  Editor->setText(doc ? Q(doc->ItemContent()) : QString());
}

void TMainForm::ShowImgList(const std::string& code) {
  ImgList.reset();
  ImgList = TDocImagesList::Load(MBA, "ItemId='" + SqlText(code) + "'", "ImageId", "");
  ImageListView->setUpdatesEnabled(false);
  ImageListView->clear();
  const int count = ImgList ? ImgList->Count() : 0;
  for (int i = 0; i < count; ++i) {
    const TDocImages& image = ImgList->Items(i);
    auto* row = new QTreeWidgetItem(
        QStringList{QString::number(image.ImageId()), Q(image.ImageFilename()),
                    Q(image.ImageDesc()), Q(image.ImageExt()), QString::number(image.ImageSize())});
    row->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
    row->setTextAlignment(4, Qt::AlignRight | Qt::AlignVCenter);
    ImageListView->addTopLevelItem(row);
  }
  ImageListView->setUpdatesEnabled(true);
  Edit4->setText(QString::number(count));
}

}  // namespace arkivo
