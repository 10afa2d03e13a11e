// The desktop application on the offscreen platform against a real stand-in server: settings
// file, sign-in, start-up, the catalogue tree. Dialogs are driven the way a user would, from a
// timer while they run modally; message boxes are answered through the box hook.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QTreeWidget>
#include <cstdlib>
#include <deque>
#include <functional>

#include "app/boxes.h"
#include "app/configform.h"
#include "app/loginform.h"
#include "app/mainform.h"
#include "catalogue/records.h"
#include "data/json.h"
#include "middleware/parcel/cipher.h"
#include "platform/uihooks.h"
#include "tests/standin/standin_fixture.h"

using namespace arkivo;
using testutil::Standin;

namespace {

// Steps run in order, each when a modal window of its kind is on top; bounded by a deadline.
class Driver {
 public:
  using Step = std::function<bool(QWidget* modal)>;  // true when done with this window
  Driver() {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
    timer_.start();
  }
  ~Driver() { timer_.stop(); }
  // Runs action on the next modal window of type T.
  template <class T>
  Driver& On(std::function<void(T*)> action) {
    steps_.push_back([action](QWidget* modal) {
      auto* w = qobject_cast<T*>(modal);
      if (w == nullptr) return false;
      action(w);
      return true;
    });
    return *this;
  }
  bool Done() const { return steps_.empty(); }

 private:
  void Tick() {
    if (busy_ || steps_.empty() || ++ticks_ > 1500) return;  // 30 s at most
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr) return;
    busy_ = true;
    Step step = steps_.front();
    if (step(modal)) steps_.pop_front();
    busy_ = false;
  }
  QTimer timer_;
  std::deque<Step> steps_;
  bool busy_ = false;
  int ticks_ = 0;
};

// Clicks later, so that the click's own modal loop does not block the driver.
void ClickSoon(QPushButton* button) {
  QTimer::singleShot(0, button, [button] { button->click(); });
}

// Boxes shown, answered "yes" unless told otherwise.
struct Boxes {
  std::vector<ShownBox> shown;
  bool answer = true;
  Boxes() {
    SetBoxHandler([this](const ShownBox& b) {
      shown.push_back(b);
      return answer;
    });
  }
  ~Boxes() { SetBoxHandler(nullptr); }
};

// A private settings folder for one test.
struct Home {
  testutil::ScratchDir dir;
  Home() { setenv("ARKIVO_HOME", dir.Path().c_str(), 1); }
  ~Home() { unsetenv("ARKIVO_HOME"); }
  std::string Settings() const { return dir.File("arkivo.sys"); }
  void Write(const Standin& s) const {
    TNetSettings n;
    n.WebPort = s.WebPort();
    n.TaskPort = s.TaskPort();
    ASSERT_TRUE(SaveNetConfig(n, Settings()));
  }
};

void SignIn(Driver& d, const std::string& password = testutil::kPassword) {
  d.On<TLoginForm>([password](TLoginForm* login) {
    login->Edit1->setText(QString::fromLatin1(testutil::kUser));
    login->Edit2->setText(QString::fromStdString(password));
    ClickSoon(login->Button2);
  });
}

// An accessor of its own on the stand-in's "docdb", for setting up and changing rows.
struct Side {
  TMBConnection connection;
  TMBAccessor accessor;
  explicit Side(const Standin& s) {
    connection.Host = "127.0.0.1";
    connection.Port = s.WebPort();
    connection.UserId = testutil::kUser;
    connection.UserPassword = testutil::kPassword;
    connection.HeartbeatInterval = 3600;
    EXPECT_TRUE(connection.Connect());
    accessor.SetConnection(&connection);
    accessor.TargetDatabaseId = "docdb";
  }
  void Exec(const std::vector<std::string>& statements) {
    EXPECT_TRUE(accessor.ExecBatchSQL(statements, false)) << accessor.LastError;
  }
  void Exec(const std::string& sql) { Exec(std::vector<std::string>{sql}); }
};

std::string Text(const QTreeWidgetItem* node) {
  return node->text(0).toStdString();
}

}  // namespace

// First start without a settings file: the defaults, "设置" pointing the run at the server, and
// after the sign-in the nine keys written in order with the key enciphered.
TEST(StartupTest, FirstStartWritesTheSettings) {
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
  TMainForm window;
  ASSERT_TRUE(window.FormCreate());
  EXPECT_TRUE(d.Done());
  std::string text;
  ASSERT_TRUE(LoadFileToString(home.Settings(), text));
  auto json = TMBJson::CreateFromText(text);
  std::vector<std::string> keys;
  for (int i = 0; i < json->Count(); ++i) keys.push_back(json->KeyAt(i));
  EXPECT_EQ(keys,
            (std::vector<std::string>{"TransferKey", "NodeId", "NodeAddress", "MsgPort", "TaskPort",
                                      "WebPort", "DatabaseId", "DocUrlPath", "CodeMask"}));
  EXPECT_EQ(DecryptString(json->GetString("TransferKey"), SettingsKey()), "p3dq#4mv-t7e0hr22x&=ub");
  EXPECT_EQ(json->GetInteger("WebPort"), s.WebPort());
  EXPECT_NE(text.find("\r\n  \"NodeId\": \"china\""), std::string::npos);
  // No tables in the database yet: an empty tree, the status bar filled.
  EXPECT_FALSE(window.TablesExist);
  EXPECT_EQ(window.DocTreeView->topLevelItemCount(), 0);
  EXPECT_EQ(window.CurrentNode, nullptr);
  EXPECT_EQ(window.StatusPanels[0]->text(),
            QStringLiteral(" 服务器：china（127.0.0.1:%1）").arg(s.WebPort()));
  EXPECT_EQ(window.StatusPanels[1]->text(), QStringLiteral("资料数据库：docdb"));
  EXPECT_EQ(window.StatusPanels[2]->text().toStdString(), "资料目录：" + window.DocFolder);
  EXPECT_EQ(window.DocFolder, window.ImageFolder.substr(0, window.DocFolder.size()));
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
  TMainForm window;
  EXPECT_FALSE(window.FormCreate());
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

// The catalogue as the tree shows it, node images from the stored child counts, a refresh after
// the selected item went away, the server folders, and the settings values in the window.
TEST(CatalogueTest, TreeFromTheServerRows) {
  Standin s;
  Side side(s);
  side.Exec(JoinStatementLines(DefaultTableStatements()));
  side.Exec(
      "INSERT INTO Documents(ItemId, ItemName, Children, ItemContent) VALUES "
      "('01', 'One', 2, '  <p>first</p>  '), ('0101', 'One.One', 0, NULL), "
      "('0102', 'One.Two', 0, NULL), ('02', 'Two''s', 0, NULL), ('0301', 'Orphan', 1, NULL)");
  side.Exec(
      "INSERT INTO DocImages(ItemId, ImageId, ImageFilename, ImageExt, ImageSize) VALUES "
      "('01', 1, 'a', '.png', 10), ('01', 2, 'b', '.jpg', 20)");
  Home home;
  home.Write(s);
  Boxes boxes;
  Driver d;
  SignIn(d);
  TMainForm window;
  ASSERT_TRUE(window.FormCreate());
  EXPECT_TRUE(window.TablesExist);
  QTreeWidget* tree = window.DocTreeView;
  ASSERT_EQ(tree->topLevelItemCount(), 3);
  EXPECT_EQ(Text(tree->topLevelItem(0)), "One");
  EXPECT_EQ(Text(tree->topLevelItem(1)), "Two's");
  EXPECT_EQ(Text(tree->topLevelItem(2)), "Orphan");  // no row 03: top level, after 02
  ASSERT_EQ(tree->topLevelItem(0)->childCount(), 2);
  EXPECT_EQ(Text(tree->topLevelItem(0)->child(0)), "One.One");
  EXPECT_EQ(Text(tree->topLevelItem(0)->child(1)), "One.Two");
  // The image follows the stored counter: "Orphan" says 1 child and has none shown.
  auto image = [](const QTreeWidgetItem* n) { return n->data(0, Qt::UserRole + 1).toInt(); };
  EXPECT_EQ(image(tree->topLevelItem(0)), 0);
  EXPECT_EQ(image(tree->topLevelItem(1)), 1);
  EXPECT_EQ(image(tree->topLevelItem(2)), 0);
  // The first node is selected and shown.
  ASSERT_EQ(window.CurrentNode, tree->topLevelItem(0));
  EXPECT_TRUE(tree->topLevelItem(0)->isExpanded());
  EXPECT_EQ(window.Edit1->text(), QStringLiteral("01"));
  EXPECT_EQ(window.Edit3->text(), QStringLiteral("2"));
  EXPECT_EQ(window.Edit4->text(), QStringLiteral("2"));
  EXPECT_EQ(window.ImageListView->topLevelItemCount(), 2);
  EXPECT_EQ(window.FindParentNode("0102"), tree->topLevelItem(0));
  EXPECT_EQ(window.FindParentNode("01"), nullptr);
  EXPECT_EQ(window.NextSectionLen("0102"), 2);

  // Selecting an item whose name holds a quote reads it through a safe condition.
  tree->setCurrentItem(tree->topLevelItem(1));
  EXPECT_EQ(window.Edit1->text(), QStringLiteral("02"));
  EXPECT_EQ(window.Edit4->text(), QStringLiteral("0"));

  // Another editor deletes the selected item: the refresh selects the first node.
  tree->setCurrentItem(tree->topLevelItem(0)->child(1));
  side.Exec("DELETE FROM Documents WHERE ItemId='0102'");
  window.SpeedButton6Click();
  ASSERT_NE(window.CurrentNode, nullptr);
  EXPECT_EQ(window.Edit1->text(), QStringLiteral("01"));
  EXPECT_EQ(tree->topLevelItem(0)->childCount(), 1);
  // ... and a refresh keeps an item that is still there.
  tree->setCurrentItem(tree->topLevelItem(2));
  window.SpeedButton6Click();
  EXPECT_EQ(window.Edit1->text(), QStringLiteral("0301"));

  // Server folders for a server with "/" paths.
  std::string root;
  window.Files.GetPath(28, root);
  if (!root.empty() && root.back() == '/') root.pop_back();
  EXPECT_EQ(window.DocFolder, root + "/documents/");
  EXPECT_EQ(window.ImageFolder, root + "/documents/images/");
  EXPECT_TRUE(boxes.shown.empty());
}

// A server whose paths use backslashes.
TEST(StartupTest, FoldersOfABackslashServer) {
  Standin s(false, ", \"ServerType\": 1");
  Home home;
  home.Write(s);
  Boxes boxes;
  Driver d;
  SignIn(d);
  TMainForm window;
  ASSERT_TRUE(window.FormCreate());
  EXPECT_EQ(window.ServerPathDelim, "\\");
  std::string root;
  window.Files.GetPath(28, root);
  if (!root.empty() && root.back() == '\\') root.pop_back();
  EXPECT_EQ(window.DocFolder, root + "\\documents\\");
  EXPECT_EQ(window.ImageFolder, root + "\\documents\\images\\");
}

// A damaged settings file is reported, the defaults are used, and the file is kept as it was
// when the sign-in does not succeed.
TEST(StartupTest, DamagedSettingsAreReportedAndKept) {
  Home home;
  SaveStringToFile("{\"TransferKey\": \"not cipher text\", \"NodeId\": ", home.Settings());
  Boxes boxes;
  Driver d;
  d.On<TLoginForm>([](TLoginForm* login) { ClickSoon(login->Button3); });
  TMainForm window;
  EXPECT_FALSE(window.FormCreate());
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].kind, ShownBox::Error);
  EXPECT_EQ(window.Net.NodeAddress, "127.0.0.1");
  std::string kept;
  LoadFileToString(home.Settings(), kept);
  EXPECT_EQ(kept, "{\"TransferKey\": \"not cipher text\", \"NodeId\": ");

  // A file without CodeMask reads as 22233; one written and read back gives the same values.
  TNetSettings n;
  n.NodeAddress = "10.1.2.3";
  n.WebPort = 80;
  n.CodeMask = "2223";
  ASSERT_TRUE(SaveNetConfig(n, home.Settings()));
  std::string first, why;
  LoadFileToString(home.Settings(), first);
  TNetSettings back;
  ASSERT_EQ(LoadNetSettings(home.Settings(), back, why), SettingsRead::Loaded) << why;
  EXPECT_EQ(back.NodeAddress, "10.1.2.3");
  EXPECT_EQ(back.CodeMask, "2223");
  ASSERT_TRUE(SaveNetConfig(n, home.Settings()));
  std::string second;
  LoadFileToString(home.Settings(), second);
  EXPECT_NE(first, second);  // a new salt each time
  EXPECT_EQ(ServerPanelText(back), QStringLiteral(" 服务器：china（10.1.2.3:80）"));
  // The same file without its last key.
  const size_t mask = second.find(",\r\n  \"CodeMask\"");
  ASSERT_NE(mask, std::string::npos);
  SaveStringToFile(second.substr(0, mask) + "\r\n}", home.Settings());
  ASSERT_EQ(LoadNetSettings(home.Settings(), back, why), SettingsRead::Loaded) << why;
  EXPECT_EQ(back.CodeMask, "22233");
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

// Closing asks first; the resize rule sizes the status panels and the image columns.
TEST(MainWindowTest, CloseQuestionAndResize) {
  Boxes boxes;
  TMainForm window;
  window.show();
  boxes.answer = false;
  window.close();
  EXPECT_TRUE(window.isVisible());
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, QStringLiteral("是否确认退出Arkivo工具？"));
  EXPECT_EQ(boxes.shown[0].caption, QStringLiteral("退出确认"));
  window.resize(1140, 700);
  QApplication::processEvents();
  window.FormResize();
  EXPECT_EQ(window.StatusPanels[0]->width(), 300);
  EXPECT_EQ(window.StatusPanels[1]->width(), 200);
  EXPECT_EQ(window.StatusPanels[2]->width(), 360);
  // Later commands are there, disabled; this window's own are live.
  EXPECT_FALSE(window.Action("MenuItem5")->isEnabled());
  EXPECT_TRUE(window.Action("MenuItem60")->isEnabled());
  EXPECT_EQ(window.TrayIcon1, nullptr);  // no tray offscreen
  boxes.answer = true;
  window.close();
  EXPECT_FALSE(window.isVisible());
}

// The picture in the README: the window on the demo documentation (ARK_SCREENSHOT=file.png).
TEST(MainWindowTest, Screenshot) {
  const char* file = std::getenv("ARK_SCREENSHOT");
  if (file == nullptr) GTEST_SKIP() << "set ARK_SCREENSHOT to a PNG file name to take it";
  Standin s(true);
  Home home;
  home.Write(s);
  Boxes boxes;
  Driver d;
  SignIn(d);
  TMainForm window;
  ASSERT_TRUE(window.FormCreate());
  window.setWindowState(Qt::WindowNoState);
  window.resize(1280, 760);
  window.show();
  QTreeWidget* tree = window.DocTreeView;
  tree->expandAll();
  if (tree->topLevelItem(0) != nullptr && tree->topLevelItem(0)->childCount() > 0)
    tree->setCurrentItem(tree->topLevelItem(0)->child(0));
  QApplication::processEvents();
  EXPECT_TRUE(window.grab().save(QString::fromLocal8Bit(file)));
}

int main(int argc, char** argv) {
  // No display is needed: the windows draw offscreen.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (std::getenv("XDG_RUNTIME_DIR") == nullptr) {
    static testutil::ScratchDir runtime;
    setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
  }
  testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  MarkUiThread();
  return RUN_ALL_TESTS();
}
