// The desktop application on the offscreen platform against a real stand-in server: sign-in,
// start-up, the catalogue tree, the main window's commands. Dialogs are driven the way a user
// would, from a timer while they run modally; message boxes are answered through the box hook.
#include <Qsci/qsciscintilla.h>

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>
#include <map>
#include <memory>

#include "app/ui/boxes.h"
#include "tests/app/app_fixture.h"

using namespace arkivo;
using namespace arkivo::testutil;

// First start without a settings file: "设置" points the run at the server; after the sign-in
// the settings are written and the window shows the server in its status bar.
TEST(StartupTest, FirstStartThroughTheSignInWindow) {
  Standin s;
  Home home;
  Boxes boxes;
  Driver d;
  d.On<TLoginForm>([](TLoginForm* login) {
     EXPECT_EQ(login->Edit1->text(), QStringLiteral("admin"));
     EXPECT_TRUE(login->Edit2->text().isEmpty());
     ClickSoon(login->Button4);
   }).On<TConfigForm>([&](TConfigForm* config) {
    EXPECT_EQ(config->Edit2->text(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(config->Edit6->text(), QStringLiteral("1880"));
    config->Edit5->setText(QString::number(s.TaskPort()));
    config->Edit6->setText(QString::number(s.WebPort()));
    ClickSoon(config->Button1);
  });
  SignIn(d);
  Window w;
  ASSERT_TRUE(w.form.FormCreate());
  EXPECT_TRUE(d.Done());
  TNetSettings written;
  std::string why;
  ASSERT_EQ(LoadNetSettings(home.Settings(), written, why), SettingsRead::Loaded) << why;
  EXPECT_EQ(written.WebPort, s.WebPort());
  // No tables in the database yet: an empty tree, the status bar filled.
  EXPECT_FALSE(w.session.TablesExist);
  EXPECT_EQ(w.Tree()->topLevelItemCount(), 0);
  EXPECT_EQ(w.View()->CurrentNode(), nullptr);
  EXPECT_EQ(w.Panel(0)->text(), QStringLiteral(" 服务器：china（127.0.0.1:%1）").arg(s.WebPort()));
  EXPECT_EQ(w.Panel(1)->text(), QStringLiteral("资料数据库：docdb"));
  EXPECT_EQ(w.Panel(2)->text().toStdString(), "资料目录：" + w.session.DocFolder);
  EXPECT_TRUE(boxes.shown.empty());
}

// Four refused sign-ins keep the window open with both boxes emptied; the fifth ends the run
// and nothing is written.
TEST(StartupTest, FiveFailedSignInsEndTheRun) {
  Standin s;
  Home home;
  home.Write(s);
  std::string before;
  LoadFileToString(home.Settings(), before);
  Boxes boxes;
  Driver d;
  std::vector<std::pair<QString, QString>> left;
  for (int i = 0; i < 5; ++i) {
    d.On<TLoginForm>([&, i](TLoginForm* login) {
      if (i > 0) left.emplace_back(login->Edit1->text(), login->Edit2->text());
      login->Edit1->setText(QStringLiteral("tester"));
      login->Edit2->setText(QStringLiteral("wrong"));
      ClickSoon(login->Button2);
    });
  }
  Window w;
  EXPECT_FALSE(w.form.FormCreate());
  ASSERT_EQ(boxes.shown.size(), 5u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(boxes.shown[static_cast<size_t>(i)].kind, ShownBox::Information);
    EXPECT_EQ(boxes.shown[static_cast<size_t>(i)].text,
              QStringLiteral("连接服务器失败，请重新设置联网参数，再试！"));
  }
  EXPECT_EQ(boxes.shown[4].kind, ShownBox::Error);
  EXPECT_EQ(boxes.shown[4].text, QStringLiteral("尝试了多次无法登录，安全起见，不允许再试！"));
  for (const auto& [account, password] : left) {
    EXPECT_TRUE(account.isEmpty());
    EXPECT_TRUE(password.isEmpty());
  }
  std::string after;
  LoadFileToString(home.Settings(), after);
  EXPECT_EQ(after, before);
}

// The catalogue as the tree shows it, node images from the stored child counts, item codes with
// a quote read as values, and refreshes after other editors changed the rows.
TEST(CatalogueTest, TreeFromTheServerRows) {
  Standin s;
  Side side(s);
  side.Run(JoinStatementLines(DefaultTableStatements()));
  side.Run(
      "INSERT INTO Documents(ItemId, ItemName, Children, ItemContent) VALUES "
      "('01', 'One', 2, '  <p>first</p>  '), ('0101', 'One.One', 0, NULL), "
      "('0102', 'One.Two', 0, NULL), ('0''', 'Two''s', 0, 'quoted'), "
      "('0301', 'Orphan', 1, NULL), ('0', 'Short', 0, 'not this one')");
  side.Run(
      "INSERT INTO DocImages(ItemId, ImageId, ImageFilename, ImageExt, ImageSize) VALUES "
      "('01', 1, 'a', '.png', 10), ('01', 2, 'b', '.jpg', 20), ('0''', 1, 'q', '.png', 5)");
  Home home;
  home.Write(s);
  Boxes boxes;
  Driver d;
  SignIn(d);
  Window w;
  ASSERT_TRUE(w.form.FormCreate());
  EXPECT_TRUE(w.session.TablesExist);
  QTreeWidget* tree = w.Tree();
  TCatalogueView* view = w.View();
  ASSERT_EQ(tree->topLevelItemCount(), 4);
  EXPECT_EQ(Text(tree->topLevelItem(0)), "Short");
  EXPECT_EQ(Text(tree->topLevelItem(1)), "Two's");
  EXPECT_EQ(Text(tree->topLevelItem(2)), "One");
  EXPECT_EQ(Text(tree->topLevelItem(3)), "Orphan");  // no row 03: top level, after the others
  QTreeWidgetItem* one = tree->topLevelItem(2);
  ASSERT_EQ(one->childCount(), 2);
  EXPECT_EQ(Text(one->child(0)), "One.One");
  EXPECT_EQ(Text(one->child(1)), "One.Two");
  // The image follows the stored counter: "Orphan" says 1 child and has none shown.
  auto image = [](const QTreeWidgetItem* n) { return n->data(0, Qt::UserRole + 1).toInt(); };
  EXPECT_EQ(image(one), 0);
  EXPECT_EQ(image(tree->topLevelItem(1)), 1);
  EXPECT_EQ(image(tree->topLevelItem(3)), 0);
  EXPECT_EQ(view->FindParentNode("0102"), one);
  EXPECT_EQ(view->FindParentNode("01"), nullptr);
  EXPECT_EQ(view->NextSectionLen("0102"), 2);

  tree->setCurrentItem(one);
  EXPECT_EQ(view->Edit1->text(), QStringLiteral("01"));
  EXPECT_EQ(view->Edit3->text(), QStringLiteral("2"));
  EXPECT_EQ(view->Edit4->text(), QStringLiteral("2"));
  EXPECT_EQ(w.Images()->topLevelItemCount(), 2);
  // The code 0' is matched as that value: its body and its one image, not those of 0.
  tree->setCurrentItem(tree->topLevelItem(1));
  EXPECT_EQ(view->Edit1->text(), QStringLiteral("0'"));
  EXPECT_EQ(w.form.findChild<QsciScintilla*>("Editor")->text(), QStringLiteral("quoted"));
  EXPECT_EQ(view->Edit4->text(), QStringLiteral("1"));

  // Another editor deletes the selected item: the refresh selects the first node.
  tree->setCurrentItem(one->child(1));
  side.Run("DELETE FROM Documents WHERE ItemId='0102'");
  w.Button("SpeedButton6")->click();
  ASSERT_NE(view->CurrentNode(), nullptr);
  EXPECT_EQ(view->Edit1->text(), QStringLiteral("0"));
  EXPECT_EQ(tree->topLevelItem(2)->childCount(), 1);
  // ... and a refresh keeps an item that is still there.
  tree->setCurrentItem(tree->topLevelItem(3));
  w.Button("SpeedButton6")->click();
  EXPECT_EQ(view->Edit1->text(), QStringLiteral("0301"));

  // Every row gone: nothing of the previous item may stay on screen.
  side.Run("DELETE FROM Documents");
  w.Button("SpeedButton6")->click();
  EXPECT_EQ(tree->topLevelItemCount(), 0);
  EXPECT_EQ(view->CurrentNode(), nullptr);
  for (QLineEdit* box : {view->Edit1, view->Edit2, view->Edit3, view->Edit4})
    EXPECT_TRUE(box->text().isEmpty());
  EXPECT_TRUE(w.form.findChild<QsciScintilla*>("Editor")->text().isEmpty());
  EXPECT_EQ(w.Images()->topLevelItemCount(), 0);
  EXPECT_TRUE(boxes.shown.empty());
  // A failed read is reported and leaves the same empty window.
  side.Run("INSERT INTO Documents(ItemId, ItemName, Children) VALUES ('01', 'Back', 0)");
  w.Button("SpeedButton6")->click();
  EXPECT_EQ(view->Edit1->text(), QStringLiteral("01"));
  side.Run("DROP TABLE Documents");
  w.Button("SpeedButton6")->click();
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_TRUE(boxes.shown[0].text.startsWith(QStringLiteral("从服务器读取资料列表失败！Error=")));
  EXPECT_TRUE(view->Edit1->text().isEmpty());
  EXPECT_EQ(tree->topLevelItemCount(), 0);
}

// A refresh waits for a slow server while the window goes on painting and taking clicks: the
// nodes on screen must still have the items they show (run under AddressSanitizer).
TEST(CatalogueTest, RefreshDuringASlowAnswer) {
  Standin s;
  testutil::CuttingProxy proxy(s.WebPort());
  Side side(s);
  side.Run(JoinStatementLines(DefaultTableStatements()));
  std::string rows;
  for (int i = 1; i <= 60; ++i) {
    char code[8];
    std::snprintf(code, sizeof code, "%02d", i);
    rows += std::string(rows.empty() ? "" : ", ") + "('" + code + "', 'item " + code +
            " with a name long enough to be read', 0)";
  }
  side.Run("INSERT INTO Documents(ItemId, ItemName, Children) VALUES " + rows);
  Home home;
  TNetSettings n;
  n.WebPort = proxy.Port();
  n.TaskPort = s.TaskPort();
  ASSERT_TRUE(SaveNetConfig(n, home.Settings()));
  Boxes boxes;
  Driver d;
  SignIn(d);
  Window w;
  ASSERT_TRUE(w.form.FormCreate());
  w.form.setWindowState(Qt::WindowNoState);
  w.form.resize(1180, 650);
  w.form.show();
  QTreeWidget* tree = w.Tree();
  ASSERT_EQ(tree->topLevelItemCount(), 60);

  side.Run("DELETE FROM Documents WHERE ItemId > '30'");
  proxy.DelayAnswers(150);
  int painted = 0;
  QTimer during;
  during.setInterval(20);
  QObject::connect(&during, &QTimer::timeout, [&] {
    // What a user does while waiting: the window repaints, a node is clicked.
    tree->viewport()->repaint();
    for (int row = 0; row < 5; ++row) {
      const QModelIndex index = tree->model()->index(row, 0);
      QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(index).center());
    }
    ++painted;
  });
  during.start();
  w.Button("SpeedButton6")->click();
  during.stop();
  proxy.DelayAnswers(0);
  EXPECT_GT(painted, 0);
  EXPECT_EQ(tree->topLevelItemCount(), 30);
  tree->viewport()->repaint();
}

// A settings file that cannot be used is said so; the run goes on with the defaults (all of
// them for a damaged file, only the mask for an unusable mask) and the file is kept as it was
// while no sign-in succeeded.
TEST(StartupTest, UnusableSettingsAreReported) {
  Standin s;
  Home home;
  SaveStringToFile("{\"TransferKey\": \"not cipher text\", \"NodeId\": ", home.Settings());
  {
    Boxes boxes;
    Driver d;
    d.On<TLoginForm>([](TLoginForm* login) { ClickSoon(login->Button3); });
    Window w;
    EXPECT_FALSE(w.form.FormCreate());
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].kind, ShownBox::Error);
    EXPECT_EQ(w.session.Net.NodeAddress, "127.0.0.1");
    std::string kept;
    LoadFileToString(home.Settings(), kept);
    EXPECT_EQ(kept, "{\"TransferKey\": \"not cipher text\", \"NodeId\": ");
  }
  // A mask with a letter is reported and the default mask used: the run reaches its window.
  TNetSettings n;
  n.WebPort = s.WebPort();
  n.TaskPort = s.TaskPort();
  n.CodeMask = "22a33";
  ASSERT_TRUE(SaveNetConfig(n, home.Settings()));
  Side side(s);
  side.Run(JoinStatementLines(DefaultTableStatements()));
  side.Run(
      "INSERT INTO Documents(ItemId, ItemName, Children) VALUES ('01', 'A', 1), "
      "('0101', 'A.1', 0)");
  Boxes boxes;
  Driver d;
  SignIn(d);
  Window w;
  ASSERT_TRUE(w.form.FormCreate());
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].kind, ShownBox::Error);
  EXPECT_TRUE(boxes.shown[0].text.contains(QStringLiteral("22a33")));
  EXPECT_EQ(w.session.Net.CodeMask, "22233");
  EXPECT_EQ(w.session.Net.WebPort, s.WebPort());
  ASSERT_EQ(w.Tree()->topLevelItemCount(), 1);
  EXPECT_EQ(w.Tree()->topLevelItem(0)->childCount(), 1);
}

// The connection settings window refuses what it must, with the messages in order.
TEST(ConfigFormTest, Checks) {
  struct Case {
    int box;  // 4, 5, 6: a port; 9: the mask; 1: blanks in the node
    const char* text;
    const char* refusal;  // nullptr: accepted
  } cases[] = {{4, "0", "无效的消息端口号！请重新输入！"},
               {5, "65536", "无效的任务端口号！请重新输入！"},
               {6, "80x", "无效的Web端口号！请重新输入！"},
               {4, "1", nullptr},
               {6, "65535", nullptr},
               {9, "222333", nullptr},
               {9, "2223333", "无效的资料目录结构，总长度不能超15字符！"},
               {9, "22a33", "无效的资料目录结构，总长度不能超15字符！"},
               {9, "22033", "无效的资料目录结构，每层宽度必须是1到9！"},
               {1, "   ", "参数填写不完整，请重新输入！"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    Boxes boxes;
    TConfigForm form{TNetSettings()};
    QLineEdit* box = k.box == 1   ? form.Edit1
                     : k.box == 4 ? form.Edit4
                     : k.box == 5 ? form.Edit5
                     : k.box == 6 ? form.Edit6
                                  : form.Edit9;
    box->setText(QString::fromUtf8(k.text));
    form.Button1Click();
    EXPECT_EQ(form.Saved, k.refusal == nullptr);
    if (k.refusal != nullptr) {
      ASSERT_EQ(boxes.shown.size(), 1u);
      EXPECT_EQ(boxes.shown[0].text, QString::fromUtf8(k.refusal));
      EXPECT_EQ(boxes.shown[0].caption, QStringLiteral("错误"));
    }
  }
}

// "配置系统参数" writes the file, or says which file it could not write; never both.
TEST(ConfigFormTest, SavedOnlyWhenWritten) {
  Home home;
  for (const bool writable : {true, false}) {
    SCOPED_TRACE(writable);
    if (!writable) {
      std::filesystem::remove(home.Settings());
      std::filesystem::create_directory(home.Settings());
    }
    Boxes boxes;
    Driver d;
    d.On<TConfigForm>([](TConfigForm* config) {
      config->Edit2->setText(QStringLiteral("10.9.8.7"));
      ClickSoon(config->Button1);
    });
    Window w;
    w.session.AppDir = SettingsFolder();
    w.form.Action("MenuItem60")->trigger();
    ASSERT_EQ(boxes.shown.size(), 1u);
    if (writable) {
      EXPECT_EQ(boxes.shown[0].text, QStringLiteral("参数已经顺利保存，将在下次运行程序时启用！"));
      TNetSettings back;
      std::string why;
      ASSERT_EQ(LoadNetSettings(home.Settings(), back, why), SettingsRead::Loaded);
      EXPECT_EQ(back.NodeAddress, "10.9.8.7");
    } else {
      EXPECT_EQ(boxes.shown[0].kind, ShownBox::Error);
      EXPECT_TRUE(boxes.shown[0].text.contains(QString::fromStdString(home.Settings())));
    }
  }
}

// Closing asks first; the resize rule sizes the status panels; a button runs its command.
TEST(MainWindowTest, CloseQuestionResizeAndCommands) {
  Boxes boxes;
  Window w;
  w.form.show();
  boxes.answer = false;
  w.form.close();
  EXPECT_TRUE(w.form.isVisible());
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, QStringLiteral("是否确认退出Arkivo工具？"));
  EXPECT_EQ(boxes.shown[0].caption, QStringLiteral("退出确认"));
  w.form.resize(1140, 700);
  QApplication::processEvents();
  w.form.FormResize();
  EXPECT_EQ(w.Panel(0)->width(), 300);
  EXPECT_EQ(w.Panel(1)->width(), 200);
  EXPECT_EQ(w.Panel(2)->width(), 360);
  w.Button("SpeedButton16")->click();  // "隐藏"
  EXPECT_FALSE(w.form.isVisible());
  w.form.show();
  EXPECT_EQ(w.form.findChild<QSystemTrayIcon*>(), nullptr);  // no tray offscreen
  boxes.answer = true;
  w.form.close();
  EXPECT_FALSE(w.form.isVisible());
}

namespace {

// A menu's entries in order, by object name, "-" for a separator; submenus left out.
std::vector<std::string> Entries(const QMenu* menu) {
  std::vector<std::string> entries;
  for (const QAction* a : menu->actions())
    if (a->menu() == nullptr)
      entries.push_back(a->isSeparator() ? "-" : a->objectName().toStdString());
  return entries;
}

// The menu of a command table path: "正文" on the menu bar, "正文/插入" inside it.
QMenu* MenuAt(TMainForm& form, const std::string& path) {
  QList<QAction*> level = form.menuBar()->actions();
  QMenu* menu = nullptr;
  for (const QString& title : QString::fromStdString(path).split(QLatin1Char('/'))) {
    const auto it = std::find_if(level.begin(), level.end(), [&title](const QAction* a) {
      return a->menu() != nullptr && a->text() == title;
    });
    if (it == level.end()) return nullptr;
    menu = (*it)->menu();
    level = menu->actions();
  }
  return menu;
}

}  // namespace

// Every row of the command table is a live command, on a signed-in catalogue with an item and
// its picture selected: its action carries the row's caption and shortcut, stands in the row's
// menu at the row's place and is enabled; its button and its entry in the insert pop-up follow
// it. No command waits for a selection to become enabled: one run without what it needs says
// what is missing ("请先选中需要修改的图片记录！").
TEST(MainWindowTest, EveryCommandIsLive) {
  Catalogue c({{"01", 1}, {"0101", 0}});
  c.Select("0101");
  ASSERT_EQ(c.w.Images()->topLevelItemCount(), 1);
  c.w.Images()->setCurrentItem(c.w.Images()->topLevelItem(0));
  // The tray's menu is made only where the desktop has a tray, and offscreen there is none: its
  // rows then have no action, and that is what is checked of them.
  QSystemTrayIcon* tray = c.w.form.findChild<QSystemTrayIcon*>();
  EXPECT_EQ(tray != nullptr, QSystemTrayIcon::isSystemTrayAvailable());

  std::vector<std::string> bar;                             // the menu bar's menus, in order
  std::map<std::string, std::vector<std::string>> entries;  // by menu path, as Entries lists them
  std::vector<std::string> popup;                           // the insert pop-up's entries
  for (const TMainForm::Command& command : TMainForm::Commands()) {
    const std::string path = command.menu;
    const std::string top = path.substr(0, path.find('/'));
    if (path != "tray" && std::find(bar.begin(), bar.end(), top) == bar.end()) bar.push_back(top);
    entries[path].push_back(command.name != nullptr ? command.name : "-");
    // The pop-up repeats the submenu "插入", its separators included.
    if (path == "正文/插入") popup.push_back(command.popup != nullptr ? command.popup : "-");
    if (command.name == nullptr) continue;

    SCOPED_TRACE(command.name);
    QAction* action = c.w.form.Action(command.name);
    if (path == "tray" && tray == nullptr) {
      EXPECT_EQ(action, nullptr);
      continue;
    }
    ASSERT_NE(action, nullptr);
    std::vector<QAction*> shown = {action};
    if (command.popup != nullptr) {
      ASSERT_EQ(path, "正文/插入");
      ASSERT_NE(c.w.form.Action(command.popup), nullptr) << command.popup;
      shown.push_back(c.w.form.Action(command.popup));
    }
    const std::string shortcut =
        QKeySequence(QString::fromLatin1(command.shortcut != nullptr ? command.shortcut : ""))
            .toString()
            .toStdString();
    for (const QAction* a : shown) {
      EXPECT_EQ(a->text().toStdString(), command.caption);
      EXPECT_EQ(a->shortcut().toString().toStdString(), shortcut);
      EXPECT_TRUE(a->isEnabled());
    }
    if (command.button != nullptr) {
      QAbstractButton* button = c.w.Button(command.button);
      ASSERT_NE(button, nullptr) << command.button;
      EXPECT_TRUE(button->isEnabled());
      action->setEnabled(false);
      EXPECT_FALSE(button->isEnabled());
      action->setEnabled(true);
      EXPECT_TRUE(button->isEnabled());
    }
  }

  std::vector<std::string> menus;
  for (const QAction* a : c.w.form.menuBar()->actions()) menus.push_back(a->text().toStdString());
  EXPECT_EQ(menus, bar);
  for (const auto& [path, listed] : entries) {
    SCOPED_TRACE(path);
    if (path == "tray") {
      if (tray != nullptr) {
        EXPECT_EQ(Entries(tray->contextMenu()), listed);
      }
      continue;
    }
    const QMenu* menu = MenuAt(c.w.form, path);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(Entries(menu), listed);
  }
  const auto* pop = c.w.form.findChild<QMenu*>(QStringLiteral("PopupMenu1"));
  ASSERT_NE(pop, nullptr);
  EXPECT_EQ(Entries(pop), popup);
}

// Qt's own texts speak Chinese whatever the locale (ctest runs this also with LANG=C): the close
// question's buttons and a file chooser's accept button.
TEST(QtTextsTest, StandardButtonsAndFileChoosersSpeakChinese) {
  if (qgetenv("LC_ALL") == "C") {
    EXPECT_EQ(QLocale::system().name(), QStringLiteral("C"));
  }
  std::unique_ptr<QMessageBox> box(NewMessageBox(
      {ShownBox::Question, QStringLiteral("是否确认退出Arkivo工具？"), QStringLiteral("退出确认"), {}},
      nullptr));
  ASSERT_NE(box->button(QMessageBox::Yes), nullptr);
  EXPECT_TRUE(box->button(QMessageBox::Yes)->text().startsWith(QStringLiteral("是")))
      << box->button(QMessageBox::Yes)->text().toStdString();
  EXPECT_TRUE(box->button(QMessageBox::No)->text().startsWith(QStringLiteral("否")))
      << box->button(QMessageBox::No)->text().toStdString();
  QFileDialog chooser;
  chooser.setOption(QFileDialog::DontUseNativeDialog);
  chooser.setAcceptMode(QFileDialog::AcceptOpen);
  auto* buttons = chooser.findChild<QDialogButtonBox*>();
  ASSERT_NE(buttons, nullptr);
  ASSERT_NE(buttons->button(QDialogButtonBox::Open), nullptr);
  EXPECT_TRUE(buttons->button(QDialogButtonBox::Open)->text().startsWith(QStringLiteral("打开")))
      << buttons->button(QDialogButtonBox::Open)->text().toStdString();
  // The context menus of a text box and of the body editor.
  QLineEdit line;
  std::unique_ptr<QMenu> lineMenu(line.createStandardContextMenu());
  QsciScintilla editor;
  std::unique_ptr<QMenu> editorMenu(editor.createStandardContextMenu());
  for (QMenu* menu : {lineMenu.get(), editorMenu.get()}) {
    QStringList texts;  // without the shortcut a text box's menu shows after a tab
    for (QAction* action : menu->actions())
      if (!action->isSeparator()) texts << action->text().section(QLatin1Char('\t'), 0, 0);
    EXPECT_TRUE(texts.contains(QStringLiteral("撤消(&U)")) && texts.contains(QStringLiteral("粘贴(&P)")))
        << texts.join(QLatin1Char('|')).toStdString();
  }
}

// "语法高亮": the editor's HTML highlighting switched on and off, kept in the settings file.
TEST(HighlightingTest, SwitchesAndIsKept) {
  Catalogue c({{"01", 0}});
  QAction* action = c.w.form.Action("Highlighting");
  ASSERT_NE(action, nullptr);
  auto* editor = c.w.form.findChild<QsciScintilla*>("Editor");
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(action->isCheckable());
  EXPECT_FALSE(action->isChecked());
  EXPECT_EQ(editor->lexer(), nullptr);
  for (const bool on : {true, false}) {
    action->trigger();
    EXPECT_EQ(action->isChecked(), on);
    EXPECT_EQ(editor->lexer() != nullptr, on);
    TNetSettings kept;
    std::string error;
    ASSERT_EQ(LoadNetSettings(c.w.session.SettingsFile(), kept, error), SettingsRead::Loaded) << error;
    EXPECT_EQ(kept.Highlighting, on);
  }
}
