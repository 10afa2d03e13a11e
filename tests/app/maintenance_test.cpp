// The backup and restore windows, the publishing-script editor and the remote open dialog on the
// offscreen platform against real stand-ins: the questions and messages of each step, the marks
// of the tasks, folder navigation in both path modes, and the script written back.
#include <QComboBox>
#include <QPlainTextEdit>
#include <algorithm>
#include <filesystem>

#include "app/core/backup.h"
#include "app/maintenance/backup_forms.h"
#include "app/maintenance/edit_script_form.h"
#include "app/ui/qtext.h"
#include "app/ui/remote_open_dialog.h"
#include "tests/app/app_fixture.h"

using namespace arkivo;
using namespace arkivo::testutil;

namespace {

namespace fs = std::filesystem;

// A session signed in to a stand-in, as after the start-up, its settings folder private.
struct Site {
  Standin s;
  Side side{s};
  TSession session;
  testutil::ScratchDir app;

  explicit Site(bool demo, const std::string& extra = "") : s(demo, extra) {
    if (!demo) side.Run(JoinStatementLines(DefaultTableStatements()));
    session.AppDir = app.Path() + "/";
    session.Net.WebPort = s.WebPort();
    session.Net.TaskPort = s.TaskPort();
    session.ConfigureConnection();
    session.MBConn.UserId = testutil::kUser;
    session.MBConn.UserPassword = testutil::kPassword;
    session.MBConn.HeartbeatInterval = 3600;
    EXPECT_TRUE(session.MBConn.Connect()) << session.MBConn.LastError;
    session.AdoptSignIn();
    session.LocateServerFolders();
    session.TargetDatabase();
  }
  std::string Docs() const { return s.WebRoot() + "/documents"; }
};

QStringList Marks(const TSiteTaskForm& f) {
  QStringList out;
  for (int i = 0; i < f.ListView1->topLevelItemCount(); ++i)
    out << f.ListView1->topLevelItem(i)->text(2);
  return out;
}

std::vector<std::string> Texts(const Boxes& b) {
  std::vector<std::string> out;
  for (const ShownBox& box : b.shown) out.push_back(S(box.text) + " | " + S(box.caption));
  return out;
}

const QStringList kNoMarks = {"", "", "", ""};
const QStringList kAllMarks = {"√", "√", "√", "√"};

}  // namespace

TEST(BackupFormTest, QuestionsAndFolders) {
  Site site(true);
  Chooser chooser;
  TBackupForm f(site.session, nullptr);
  EXPECT_EQ(f.windowTitle(), "备份远程资料到本地");
  EXPECT_EQ(f.Edit2->text(), Q(site.session.AppDir + "docbackup"));
  EXPECT_EQ(f.ListView1->topLevelItem(3)->text(1), Q("备份资料目录" + site.session.DocFolder));
  chooser.answer = Q(site.app.File("chosen"));
  f.Button3Click();
  EXPECT_EQ(chooser.asked.caption, "选择本地文件夹");
  EXPECT_EQ(chooser.asked.folder, Q(site.session.AppDir + "docbackup"));
  EXPECT_EQ(f.Edit2->text(), chooser.answer);

  const struct {
    const char* what;
    std::string folder;
    std::vector<bool> answers;  // to the questions, in order
    std::vector<std::string> shown;
  } cases[] = {
      {"no folder", "  ", {}, {"请先指定存储备份资料的本地文件夹！ | 提示"}},
      {"not made", site.app.File("new"), {false}, {"指定的备份目录不存在，是否创建？ | 确认"}},
      {"parent missing", site.app.File("no/such"), {true},
       {"指定的备份目录不存在，是否创建？ | 确认",
        "创建本地备份目录失败，请换一个目录名再试！ | 错误"}},
      {"made, then not confirmed", site.app.File("made"), {true, false},
       {"指定的备份目录不存在，是否创建？ | 确认",
        "资料库备份操作需要消耗一定的时间，是否确认将远程资料备份到本地？ | 操作确认"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Boxes boxes;
    size_t asked = 0;
    SetBoxHandler([&](const ShownBox& b) {
      boxes.shown.push_back(b);
      return b.kind == ShownBox::Question && asked < k.answers.size() && k.answers[asked++];
    });
    f.Edit2->setText(Q(k.folder));
    f.Button1Click();
    EXPECT_EQ(Texts(boxes), k.shown);
    EXPECT_EQ(Marks(f), kNoMarks);
  }
  EXPECT_FALSE(fs::exists(site.app.File("new")));
  EXPECT_TRUE(fs::is_directory(site.app.File("made")));
  EXPECT_FALSE(fs::exists(site.app.File("made/docconfig.dat")));

  // A trailing separator changes nothing; the folder is made on the way.
  Boxes boxes;
  f.Edit2->setText(Q(site.app.File("docbackup") + "/"));
  f.Button1Click();
  EXPECT_EQ(Texts(boxes), (std::vector<std::string>{
                              "指定的备份目录不存在，是否创建？ | 确认",
                              "资料库备份操作需要消耗一定的时间，是否确认将远程资料备份到本地？ | "
                              "操作确认",
                              "远程备份资料到本地成功！ | 提示"}));
  EXPECT_EQ(Marks(f), kAllMarks);
  EXPECT_EQ(f.result(), QDialog::Accepted);
  for (const char* name : kBackupDataFiles)
    EXPECT_TRUE(fs::is_regular_file(site.app.File("docbackup/") + name)) << name;
  EXPECT_TRUE(fs::is_directory(site.app.File("docbackup/images")));
}

// "取消" during a run stops it after the current task, says what was done and what was not, and
// keeps the window; then it closes it.
TEST(BackupFormTest, CancelDuringARun) {
  Site site(true);
  Boxes boxes;
  TBackupForm f(site.session, nullptr);
  f.Edit2->setText(Q(site.app.Path()));
  // Pressed once the second task has started.
  QObject::connect(f.Edit1, &QLineEdit::textChanged, [&f](const QString& text) {
    if (text == "开始备份Documents表") f.Button2->click();
  });
  f.Button1Click();
  EXPECT_EQ(Marks(f), (QStringList{"√", "√", "", ""}));
  EXPECT_NE(f.result(), QDialog::Accepted);
  EXPECT_TRUE(fs::exists(site.app.File("documents.dat")));
  EXPECT_FALSE(fs::exists(site.app.File("docimages.dat")));
  ASSERT_EQ(boxes.shown.size(), 2u);  // the confirmation, then what the run did
  EXPECT_EQ(Texts(boxes)[1],
            "备份已取消。已完成：备份DocConfig数据表、备份Documents表；未完成："
            "备份DocImages表、备份资料目录" +
                site.session.DocFolder + "。 | 提示");
  f.Button2->click();
  EXPECT_EQ(f.result(), QDialog::Rejected);
}

TEST(RestoreFormTest, ChecksQuestionsAndRun) {
  Site source(true);
  testutil::ScratchDir local;
  ASSERT_TRUE(BackupSite(source.session, local.Path(), {}).Ok);
  testutil::ScratchDir no_images;
  for (const char* name : kBackupDataFiles)
    fs::copy_file(local.File(name), no_images.File(name));

  Site target(false);
  TRestoreForm f(target.session, nullptr);
  EXPECT_EQ(f.windowTitle(), "本地备份还原到远程平台");
  EXPECT_EQ(f.ListView1->topLevelItem(0)->text(1), Q("还原资料目录" + target.session.DocFolder));
  EXPECT_FALSE(f.Saved);
  const struct {
    const char* what;
    std::string folder;
    std::vector<bool> answers;
    std::vector<std::string> shown;
  } cases[] = {
      {"no folder", "", {}, {"请先指定存储备份资料的本地文件夹！ | 提示"}},
      {"missing folder", local.File("nothing"), {},
       {"存储备份资料的本地文件夹不存在，请重新选择！ | 提示"}},
      {"no images", no_images.Path(), {},
       {"指定的来源目录下不存在images子目录，无法进行还原！ | 错误"}},
      {"no to the first question", local.Path() + "/", {false},
       {"还原操作需要花一定的事件，是否确认将本地备份还原到远程平台？ | 操作确认"}},
      {"no to the second question", local.Path(), {true, false},
       {"还原操作需要花一定的事件，是否确认将本地备份还原到远程平台？ | 操作确认",
        "警告：此功能比较危险，是否确认将本地备份还原到远程平台？ | 再次确认"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Boxes boxes;
    size_t asked = 0;
    SetBoxHandler([&](const ShownBox& b) {
      boxes.shown.push_back(b);
      return b.kind == ShownBox::Question && asked < k.answers.size() && k.answers[asked++];
    });
    f.Edit2->setText(Q(k.folder));
    f.Button1Click();
    EXPECT_EQ(Texts(boxes), k.shown);
    EXPECT_EQ(Marks(f), kNoMarks);
    EXPECT_FALSE(f.Saved);
  }
  // Nothing was sent.
  EXPECT_FALSE(fs::exists(target.Docs()));

  Boxes boxes;
  f.Edit2->setText(Q(local.Path()));
  f.Button1Click();
  ASSERT_EQ(boxes.shown.size(), 3u);
  EXPECT_EQ(boxes.shown[2].text, Q(kRestoreDoneText));
  EXPECT_EQ(boxes.shown[2].kind, ShownBox::Information);
  EXPECT_EQ(Marks(f), kAllMarks);
  EXPECT_TRUE(f.Saved);
  EXPECT_TRUE(fs::is_directory(target.Docs() + "/images"));
  EXPECT_FALSE(fs::exists(target.Docs() + "/documents.dat"));
}

// The main window runs the three commands and reads everything again after a restore.
TEST(MaintenanceCommandsTest, MenuEntriesAreLive) {
  Catalogue c({{"01", 0}});
  for (const char* name : {"MenuItem20", "MenuItem35", "MenuItem66"})
    EXPECT_TRUE(c.w.form.Action(name)->isEnabled()) << name;
  c.d.On<TBackupForm>([](TBackupForm* f) { ClickSoon(f->Button2); });
  c.w.form.Action("MenuItem20")->trigger();
  c.d.On<TEditScriptForm>([](TEditScriptForm* f) { ClickSoon(f->Button2); });
  c.w.form.Action("MenuItem66")->trigger();
  EXPECT_TRUE(c.d.Done());

  // A restore of the demo site: the tree then shows the restored catalogue.
  Site demo(true);
  testutil::ScratchDir local;
  ASSERT_TRUE(BackupSite(demo.session, local.Path(), {}).Ok);
  const std::string folder = local.Path();
  c.d.On<TRestoreForm>([folder](TRestoreForm* f) {
    f->Edit2->setText(Q(folder));
    ClickSoon(f->Button1);
  });
  c.w.form.Action("MenuItem35")->trigger();
  EXPECT_TRUE(c.d.Done());
  ASSERT_FALSE(c.boxes.shown.empty());
  EXPECT_EQ(c.boxes.shown.back().text, Q(kRestoreDoneText));
  TMBMemDataset rows;
  ASSERT_TRUE(demo.side.accessor.ReadDataset("SELECT ItemId FROM Documents ORDER BY ItemId", &rows));
  std::vector<std::string> codes;
  for (rows.First(); !rows.Eof(); rows.Next()) codes.push_back(rows.Fields(0).AsString());
  EXPECT_EQ(c.Items(), codes);
  int nodes = 0;
  for (QTreeWidgetItemIterator it(c.w.Tree()); *it != nullptr; ++it) ++nodes;
  EXPECT_EQ(nodes, static_cast<int>(codes.size()));
}

// The restore replaces every body: unsaved text is asked about first, and staying with it opens
// nothing. A restore stopped half way has changed the server all the same: the main window reads
// it again.
TEST(MaintenanceCommandsTest, RestoreAsksAboutTheBodyAndReloadsAfterAStop) {
  Catalogue c({{"01", 0}});
  Site demo(true);
  testutil::ScratchDir local;
  ASSERT_TRUE(BackupSite(demo.session, local.Path(), {}).Ok);
  c.Select("01");
  c.w.form.findChild<QsciScintilla*>()->insert(QStringLiteral("typed"));
  int opened = 0;
  bool changed = false;
  const std::string folder = local.Path();
  c.d.On<TRestoreForm>([&opened, &changed, folder](TRestoreForm* f) {
    ++opened;
    // "取消" once Documents is being refilled: DocConfig is left as it was.
    QObject::connect(f->Edit1, &QLineEdit::textChanged, f, [f](const QString& text) {
      if (text == QStringLiteral("开始还原Documents表")) f->Button2->click();
    });
    f->Edit2->setText(Q(folder));
    f->Button1Click();
    changed = f->ServerChanged && !f->Saved;
    ClickSoon(f->Button2);
  });
  c.boxes.choice = 2;  // stay with the text
  c.w.form.Action("MenuItem35")->trigger();
  EXPECT_EQ(opened, 0);
  ASSERT_EQ(c.boxes.shown.size(), 1u);
  EXPECT_EQ(c.boxes.shown[0].text, QStringLiteral("当前条目的正文已经修改，是否保存？"));

  c.boxes.choice = 1;  // give it up
  c.w.form.Action("MenuItem35")->trigger();
  EXPECT_TRUE(c.d.Done());
  EXPECT_EQ(opened, 1);
  EXPECT_TRUE(changed);
  EXPECT_EQ(c.boxes.shown.back().text,
            Q("还原已取消。已完成：还原资料目录" + c.w.session.DocFolder +
              "、还原DocImages数据表、还原Documents数据表；未完成：还原DocConfig数据表。"
              "服务器上的资料已经部分改变。"));
  EXPECT_EQ(c.boxes.shown.back().kind, ShownBox::Information);
  EXPECT_TRUE(c.Column("SELECT PrjName FROM DocConfig").empty());
  // The tree shows the restored catalogue.
  const std::vector<std::string> codes = c.Items();
  ASSERT_GT(codes.size(), 1u);
  int nodes = 0;
  for (QTreeWidgetItemIterator it(c.w.Tree()); *it != nullptr; ++it) ++nodes;
  EXPECT_EQ(nodes, static_cast<int>(codes.size()));
}

namespace {

// The stand-in's web root seen as a server of the other kind: "C:\" (or "/") is the web root.
// The listing itself is the stand-in's; a drive-mode server also lists "." and "..".
struct MappedFiles : TRemoteFileSource {
  TMBFilesSource real;
  std::string root;
  bool drive;
  std::vector<std::string> listed;
  MappedFiles(TMBFiles& files, std::string webRoot, bool driveMode)
      : real(files), root(std::move(webRoot)), drive(driveMode) {}
  bool DriveMode() override { return drive; }
  bool GetDiskList(std::string& list) override {
    list = "C:\\\r\nD:\\\r\n";
    return drive;
  }
  bool StartFolder(std::string& path) override {
    path = drive ? "C:\\" : "/";
    return true;
  }
  bool GetFileList(const std::string& path, const std::string& mask,
                   std::vector<Entry>& entries) override {
    listed.push_back(path + " " + mask);
    std::string rest = path;
    if (drive) {
      if (!rest.starts_with("C:\\")) return false;
      rest = rest.substr(2);
      std::replace(rest.begin(), rest.end(), '\\', '/');
    }
    if (!real.GetFileList(root + rest, "*", entries)) return false;
    if (drive) entries.insert(entries.begin(), {{".", 0}, {"..", 0}});
    return true;
  }
};

struct Browse {
  Site site;
  Boxes boxes;
  MappedFiles files;
  TRemoteOpenFile_Form f;
  explicit Browse(bool drive, const std::string& start)
      : site(false), files(site.session.Files, site.s.WebRoot(), drive), f(files, nullptr) {
    const std::string docs = site.s.WebRoot() + "/docs";
    fs::create_directories(docs + "/sub");
    for (const char* name : {"a.kri", "b.html", "c.txt", "d.kri.bak", "e.KRI", "noext"})
      SaveStringToFile("x", docs + "/" + name);
    f.Filters = SplitFilter("脚本文件(*.kri)|*.kri|html文件(*.html)|*.html|全部文件(*)|*");
    f.DefaultExt = ".kri";
    f.Title = "打开脚本文件";
    f.CurrentDir = start;
    f.Prepare();
  }
  void Open(const QString& caption) {
    const auto found = f.ListView1->findItems(caption, Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << S(caption);
    f.EntryDoubleClicked(found[0]);
  }
};

}  // namespace

TEST(RemoteOpenDialogTest, FilterPairs) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(SplitFilter("a|*.x|b|*"), (Pairs{{"a", "*.x"}, {"b", "*"}}));
  EXPECT_EQ(SplitFilter("a|*.x|b"), (Pairs{{"a", "*.x"}}));
  EXPECT_EQ(SplitFilter(""), Pairs{});
}

TEST(RemoteOpenDialogTest, SlashMode) {
  Browse b(false, "/docs/");
  EXPECT_FALSE(b.f.ComboBox2->isVisibleTo(&b.f));
  EXPECT_EQ(b.f.windowTitle(), "打开脚本文件");
  EXPECT_EQ(b.f.ComboBox1->currentText(), "脚本文件(*.kri) - *.kri");
  // Folders whatever the type; files only of exactly that extension.
  EXPECT_EQ(b.f.Captions(), (QStringList{"..", "sub", "a.kri"}));
  EXPECT_EQ(b.files.listed.back(), "/docs *");
  b.f.ComboBox1->setCurrentIndex(1);
  EXPECT_EQ(b.f.Captions(), (QStringList{"..", "sub", "b.html"}));
  b.f.ComboBox1->setCurrentIndex(2);
  EXPECT_EQ(b.f.Captions(),
            (QStringList{"..", "sub", "a.kri", "b.html", "c.txt", "d.kri.bak", "e.KRI", "noext"}));
  // "确定" needs a file; a folder's name does not count.
  b.f.EntryClicked(b.f.ListView1->findItems("sub", Qt::MatchExactly)[0]);
  b.f.Button1Click();
  EXPECT_EQ(Texts(b.boxes), std::vector<std::string>{"请先选定文件名！ | 提示"});
  b.Open("sub");
  EXPECT_EQ(b.f.Edit1->text(), "/docs/sub");
  b.Open("..");
  b.Open("..");
  EXPECT_EQ(b.f.CurrentDir, "/");
  EXPECT_FALSE(b.f.Captions().contains(".."));
  b.Open("docs");
  EXPECT_EQ(b.f.CurrentDir, "/docs");
  b.f.EntryClicked(b.f.ListView1->findItems("c.txt", Qt::MatchExactly)[0]);
  b.f.Button1Click();
  EXPECT_TRUE(b.f.Confirmed);
  EXPECT_EQ(b.f.FileName, "/docs/c.txt");
}

TEST(RemoteOpenDialogTest, DriveMode) {
  Browse b(true, "C:\\docs");
  EXPECT_TRUE(b.f.ComboBox2->isVisibleTo(&b.f));
  ASSERT_EQ(b.f.ComboBox2->count(), 2);
  EXPECT_EQ(b.f.ComboBox2->currentText(), "C:\\");
  EXPECT_EQ(b.files.listed.back(), "C:\\docs *.*");
  EXPECT_EQ(b.f.Captions(), (QStringList{".", "..", "sub", "a.kri"}));
  b.Open(".");
  EXPECT_EQ(b.f.CurrentDir, "C:\\docs");
  b.Open("sub");
  EXPECT_EQ(b.f.CurrentDir, "C:\\docs\\sub");
  b.Open("..");
  b.Open("..");
  EXPECT_EQ(b.f.CurrentDir, "C:\\");
  EXPECT_TRUE(b.boxes.shown.empty());
  b.Open("..");
  EXPECT_EQ(Texts(b.boxes), std::vector<std::string>{"已经到最顶层目录！ | 提示"});
  EXPECT_EQ(b.f.CurrentDir, "C:\\");
  b.Open("docs");
  b.f.EntryClicked(b.f.ListView1->findItems("a.kri", Qt::MatchExactly)[0]);
  b.f.Button1Click();
  EXPECT_EQ(b.f.FileName, "C:\\docs\\a.kri");
  // A disk that cannot be listed says so and leaves the list empty.
  emit b.f.ComboBox2->activated(1);
  EXPECT_EQ(b.f.CurrentDir, "D:\\");
  EXPECT_EQ(b.boxes.shown.back().text, "获取远程目录列表失败！");
  EXPECT_TRUE(b.f.Captions().isEmpty());
}

// The real file component decides the mode from the server's type.
TEST(RemoteOpenDialogTest, ServerTypeDecidesTheMode) {
  for (const auto& [extra, drive] :
       std::vector<std::pair<std::string, bool>>{{"", false}, {", \"ServerType\": 1", true}}) {
    Site site(false, extra);
    TMBFilesSource files(site.session.Files);
    EXPECT_EQ(files.DriveMode(), drive) << extra;
  }
}

namespace {

// The editor on a stand-in whose documentation folder holds two scripts.
struct Editor {
  Site site;
  Boxes boxes;
  Driver d;
  TEditScriptForm f;
  Editor() : site(false), f(site.session, nullptr) {
    fs::create_directories(site.Docs());
    SaveStringToFile("<p>one\nlast line without break", site.Docs() + "/showitem.kri");
    SaveStringToFile("tree\r\n", site.Docs() + "/getdoctree.kri");
  }
  // Picks a file in the dialog; before: what happens just before "确定".
  void Pick(const char* name, std::function<void()> before = {}) {
    d.On<TRemoteOpenFile_Form>([name, before](TRemoteOpenFile_Form* r) {
      const auto found = r->ListView1->findItems(QString::fromUtf8(name), Qt::MatchExactly);
      ASSERT_EQ(found.size(), 1) << name;
      r->EntryClicked(found[0]);
      if (before) before();
      ClickSoon(r->Button1);
    });
    f.Button3Click();
    EXPECT_TRUE(d.Done());
  }
};

}  // namespace

TEST(EditScriptFormTest, SaveNeedsAFileAndEndsEveryLine) {
  Editor e;
  e.f.Button1Click();
  EXPECT_EQ(Texts(e.boxes), std::vector<std::string>{"请先选定要编辑的发布脚本文件！ | 提示"});
  e.Pick("showitem.kri");
  EXPECT_EQ(e.f.Edit1->text(), Q(e.site.Docs() + "/showitem.kri"));
  EXPECT_EQ(e.f.Memo1->toPlainText(), "<p>one\nlast line without break");
  e.boxes.answer = false;
  e.f.Button1Click();
  EXPECT_EQ(e.boxes.shown.back().text, "确认编辑的内容正确无误，进行提交？");
  EXPECT_EQ(FileText(e.site.Docs() + "/showitem.kri"), "<p>one\nlast line without break");
  e.boxes.answer = true;
  e.f.Button1Click();
  EXPECT_EQ(e.boxes.shown.back().text, "保存文件内容到服务器成功！");
  EXPECT_EQ(FileText(e.site.Docs() + "/showitem.kri"),
            "<p>one\r\nlast line without break\r\n");
  EXPECT_EQ(e.f.result(), QDialog::Accepted);
}

// A file that cannot be read leaves the name of the file whose text the box holds.
TEST(EditScriptFormTest, FailedReadKeepsNameAndTextTogether) {
  Editor e;
  e.Pick("getdoctree.kri");
  const std::string gone = e.site.Docs() + "/showitem.kri";
  e.Pick("showitem.kri", [gone] { fs::remove(gone); });
  EXPECT_EQ(e.boxes.shown.back().text, "从服务器读取脚本模块失败，请稍后再试！");
  EXPECT_EQ(e.boxes.shown.back().caption, "错误信息");
  EXPECT_EQ(e.f.Edit1->text(), Q(e.site.Docs() + "/getdoctree.kri"));
  EXPECT_EQ(e.f.Memo1->toPlainText(), "tree");
  e.f.Button1Click();
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_EQ(FileText(e.site.Docs() + "/getdoctree.kri"), "tree\r\n");

  // With no file read before, both are empty and "保存" sends nothing.
  Editor fresh;
  fresh.Pick("showitem.kri", [&fresh] { fs::remove(fresh.site.Docs() + "/showitem.kri"); });
  EXPECT_EQ(fresh.f.Edit1->text(), "");
  fresh.f.Button1Click();
  EXPECT_EQ(fresh.boxes.shown.back().text, "请先选定要编辑的发布脚本文件！");
}

// A file that is not UTF-8 is refused: shown, its bytes would be written back changed. The name
// and the text of the file read before stay together.
TEST(EditScriptFormTest, FileNotInUtf8IsRefused) {
  Editor e;
  const std::string gbk = "<p>\xC4\xFA\xBA\xC3</p>\r\n";
  SaveStringToFile(gbk, e.site.Docs() + "/gbk.kri");
  e.Pick("getdoctree.kri");
  e.Pick("gbk.kri");
  EXPECT_EQ(Texts(e.boxes),
            std::vector<std::string>{"脚本文件不是UTF-8编码的文本，不能在这里编辑！ | 错误信息"});
  EXPECT_EQ(e.boxes.shown.back().kind, ShownBox::Error);
  EXPECT_EQ(e.f.Edit1->text(), Q(e.site.Docs() + "/getdoctree.kri"));
  EXPECT_EQ(e.f.Memo1->toPlainText(), "tree");
  e.f.Button1Click();
  EXPECT_EQ(e.boxes.shown.back().text, "保存文件内容到服务器成功！");
  EXPECT_EQ(FileText(e.site.Docs() + "/gbk.kri"), gbk);
  EXPECT_EQ(FileText(e.site.Docs() + "/getdoctree.kri"), "tree\r\n");
}
