// What the window tests share: a driver that answers modal windows the way a user would, the
// message boxes answered through their hook, a private settings folder, and the main window on
// a session of its own.
#pragma once

#include <Qsci/qsciscintilla.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>

#include "app/core/session.h"
#include "app/items/catalogue_view.h"
#include "app/items/edit_item_form.h"
#include "app/mainform.h"
#include "app/startup/config_form.h"
#include "app/startup/login_form.h"
#include "app/ui/boxes.h"
#include "catalogue/records.h"
#include "data/json.h"
#include "middleware/parcel/cipher.h"
#include "middleware/parcel/tasks.h"
#include "platform/uihooks.h"
#include "tests/net/cutting_proxy.h"
#include "tests/session_fixture.h"

namespace arkivo::testutil {

// Events processed while a request waits for its answer; the driver's steps wait for the
// request instead of acting in the middle of it, as a user's next step would.
inline int g_request_waits = 0;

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
    if (busy_ || g_request_waits > 0 || steps_.empty() || ++ticks_ > 1500) return;  // 30 s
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
inline void ClickSoon(QPushButton* button) {
  QTimer::singleShot(0, button, [button] { button->click(); });
}

// Boxes shown: questions answered from answers first, then "yes" unless told otherwise; choices
// with the button choice.
struct Boxes {
  std::vector<ShownBox> shown;
  bool answer = true;
  std::deque<bool> answers;
  int choice = 0;
  Boxes() {
    SetBoxHandler([this](const ShownBox& b) {
      shown.push_back(b);
      if (b.kind == ShownBox::Choice) return choice;
      if (b.kind == ShownBox::Question && !answers.empty()) {
        const bool next = answers.front();
        answers.pop_front();
        return next ? 1 : 0;
      }
      return answer ? 1 : 0;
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

inline void SignIn(Driver& d, const std::string& password = testutil::kPassword) {
  d.On<TLoginForm>([password](TLoginForm* login) {
    login->Edit1->setText(QString::fromLatin1(testutil::kUser));
    login->Edit2->setText(QString::fromStdString(password));
    ClickSoon(login->Button2);
  });
}

// A session of its own on the stand-in's "docdb", for setting up and changing rows.
struct Side : testutil::SignedIn {
  explicit Side(const Standin& s) : SignedIn(s) { EXPECT_EQ(error, ""); }
  void Run(const std::vector<std::string>& statements) { EXPECT_TRUE(Exec(statements)) << error; }
  void Run(const std::string& sql) { Run(std::vector<std::string>{sql}); }
};

// The main window and the session it shows, its parts found by their object names.
struct Window {
  TSession session;
  TMainForm form{session};
  TCatalogueView* View() const { return form.findChild<TCatalogueView*>(); }
  QTreeWidget* Tree() const { return View()->DocTreeView; }
  QLabel* Panel(int i) const {
    return form.findChild<QLabel*>(QStringLiteral("StatusPanel%1").arg(i));
  }
  QAbstractButton* Button(const char* name) const {
    return form.findChild<QAbstractButton*>(QString::fromLatin1(name));
  }
  QTreeWidget* Images() const { return form.findChild<QTreeWidget*>("ImageListView"); }
};

inline std::string Text(const QTreeWidgetItem* node) {
  return node->text(0).toStdString();
}

// A file chooser that answers with the names it is given, and remembers what it was asked.
struct Chooser : TFileChooser {
  QString answer;
  ChooserRequest asked;
  Chooser() { SetFileChooser(this); }
  ~Chooser() override { SetFileChooser(nullptr); }
  QString OpenFile(QWidget*, const ChooserRequest& request) override { return Answer(request); }
  QString SaveFile(QWidget*, const ChooserRequest& request) override { return Answer(request); }
  QString ChooseFolder(QWidget*, const ChooserRequest& request) override { return Answer(request); }
  QString Answer(const ChooserRequest& request) {
    asked = request;
    return answer;
  }
};

// A signed-in window on a catalogue that holds the given rows (code, children counter); every
// row also has one image row.
struct Catalogue {
  Standin s;
  Side side{s};
  Home home;
  Boxes boxes;
  Driver d;
  Window w;

  explicit Catalogue(const std::vector<std::pair<std::string, int>>& rows) {
    side.Run(JoinStatementLines(DefaultTableStatements()));
    for (const auto& [code, children] : rows) Add(code, children);
    home.Write(s);
    SignIn(d);
    EXPECT_TRUE(w.form.FormCreate());
  }
  void Add(const std::string& code, int children = 0) {
    side.Run("INSERT INTO Documents(ItemId, ItemName, Children) VALUES (" + SqlQuote(code) + ", " +
             SqlQuote("item " + code) + ", " + std::to_string(children) + ")");
    side.Run("INSERT INTO DocImages(ItemId, ImageId, ImageFilename, ImageExt) VALUES (" +
             SqlQuote(code) + ", 1, " + SqlQuote("img" + code) + ", '.png')");
  }
  // One column of a query's rows.
  std::vector<std::string> Column(const std::string& sql) {
    std::vector<std::string> rows = side.Column(sql);
    EXPECT_EQ(side.error, "");
    return rows;
  }
  std::vector<std::string> Items() { return Column("SELECT ItemId FROM Documents ORDER BY ItemId"); }
  std::vector<std::string> Images() { return Column("SELECT ItemId FROM DocImages ORDER BY ItemId"); }
  int Children(const std::string& code) {
    const std::vector<std::string> c = Column("SELECT Children FROM Documents WHERE " + ItemCondition(code));
    return c.empty() ? -1 : std::stoi(c[0]);
  }
  QTreeWidgetItem* Node(const std::string& code) {
    for (QTreeWidgetItemIterator it(w.Tree()); *it != nullptr; ++it)
      if (TCatalogueView::NodeItem(*it)->ItemId() == code) return *it;
    return nullptr;
  }
  void Select(const std::string& code) {
    QTreeWidgetItem* node = Node(code);
    ASSERT_NE(node, nullptr) << code;
    w.Tree()->setCurrentItem(node);
  }
  std::string Selected() { return w.View()->CurrentCode(); }
  // Runs a command whose item window is answered with name.
  void Run(const char* command, const std::string& name) {
    d.On<TEditItemForm>([name](TEditItemForm* f) {
      f->Edit2->setText(QString::fromStdString(name));
      ClickSoon(f->Button1);
    });
    w.form.Action(command)->trigger();
    EXPECT_TRUE(d.Done());
  }
};

}  // namespace arkivo::testutil
