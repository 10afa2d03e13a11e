// Backup and restore of a whole site without a window, against real stand-ins: the demo site
// into a folder and onto an empty server, byte for byte; the manifest of a backup; the checks
// before anything is sent; a table that keeps its rows when refilling it fails; what a stopped
// or failed run says it did; and the two mbtool commands.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/core/backup.h"
#include "app/core/session.h"
#include "catalogue/sql.h"
#include "data/memdataset.h"
#include "middleware/parcel/recordset.h"
#include "platform/files.h"
#include "tests/session_fixture.h"

using namespace arkivo;
using testutil::Standin;

namespace {

namespace fs = std::filesystem;

// A session signed in to a stand-in, as after the start-up; an empty one gets the tables.
struct Server {
  Standin s;
  testutil::SignedIn side{s};
  TSession session;

  explicit Server(bool demo) : s(demo) {
    EXPECT_EQ(side.error, "");
    if (!demo) {
      EXPECT_TRUE(side.Exec(JoinStatementLines(DefaultTableStatements()))) << side.error;
    }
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
  std::string DocFolder() const { return s.WebRoot() + "/documents"; }
  // The table as the backup reads it: the uncompressed record-set image.
  std::string Table(const BackupQuery& q) {
    TMBRecordSet rs;
    EXPECT_TRUE(side.accessor.ReadRecordSet(q.Sql, &rs)) << side.accessor.LastError;
    return std::string(rs.Image());
  }
  int Rows(const std::string& table) {
    TMBMemDataset rows;
    EXPECT_TRUE(side.accessor.ReadDataset("SELECT * FROM " + table, &rows));
    return rows.RecordCount();
  }
};

// The files below a folder, by relative name ("<dir>" for a folder).
std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(root, ec)) {
    const std::string name = fs::relative(e.path(), root).generic_string();
    out[name] = e.is_directory() ? "<dir>" : testutil::FileText(e.path().string());
  }
  return out;
}

std::map<std::string, std::string> DataFiles(const std::string& folder) {
  std::map<std::string, std::string> out;
  for (const char* name : kBackupDataFiles) out[name] = testutil::FileText(folder + "/" + name);
  return out;
}

// What a run told, in order.
struct Log {
  std::vector<std::string> lines;
  SiteRunEvents events;
  int stop_after_task = -1;  // the run is asked to stop once this task is done
  Log() {
    events.TaskStarted = [this](int task, const std::string& text) {
      lines.push_back(std::to_string(task) + " " + text);
    };
    events.TaskDone = [this](int task) { lines.push_back(std::to_string(task) + " done"); };
    events.Canceled = [this] {
      return stop_after_task >= 0 && !lines.empty() &&
             lines.back() == std::to_string(stop_after_task) + " done";
    };
  }
};

// A record-set file of text columns, every value "x".
void WriteRecordSet(const std::string& file, const std::vector<std::string>& columns, int rows) {
  TMBMemDataset ds;
  for (const std::string& c : columns) ds.FieldDefs().Add(c, ftString, 20);
  ds.Open();
  for (int r = 0; r < rows; ++r) {
    ds.Append();
    for (const std::string& c : columns) ds.FieldByName(c).SetAsString("x");
    ds.Post();
  }
  TMBRecordSet rs;
  ASSERT_TRUE(rs.LoadFromDataset(ds));
  ASSERT_TRUE(rs.SaveToFile(file));
}

// Starts a program with its stderr going into a file; 0 when it cannot start.
pid_t Spawn(const std::vector<std::string>& args, const std::string& errFile) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : 0;
}

// The program's exit status; -1 when it did not exit within the seconds (it is then killed).
int WaitFor(pid_t pid, int seconds) {
  for (int i = 0; i < seconds * 20; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

BackupManifest ManifestOf(const std::string& folder) {
  BackupManifest m;
  std::string error;
  EXPECT_TRUE(ReadBackupManifest(testutil::FileText(folder + "/" + kBackupManifestFile), m, error))
      << error;
  return m;
}

}  // namespace

TEST(BackupCoreTest, FolderNames) {
  const struct {
    const char* typed;
    const char* folder;
  } cases[] = {{"/a/b", "/a/b"},     {"/a/b/", "/a/b"}, {"/a/b\\", "/a/b"}, {" /a/b// ", "/a/b"},
               {"/", "/"},           {"", ""},          {"rel", "rel"}};
  for (const auto& k : cases) EXPECT_EQ(BackupFolderName(k.typed), k.folder) << k.typed;
  for (const char* name : {"docconfig.dat", "DOCUMENTS.DAT", "DocImages.dat"})
    EXPECT_TRUE(IsBackupDataFile(name)) << name;
  for (const char* name : {"images/docconfig.dat", "docconfig.dat.part", "docconfig", "x.dat",
                           "images/arkivo-backup.json"})
    EXPECT_FALSE(IsBackupDataFile(name)) << name;
  EXPECT_TRUE(IsBackupDataFile(kBackupManifestFile));
  for (const char* name : {"docconfig.dat.part", "images/a.png.part", ".part"})
    EXPECT_TRUE(IsPartialTransferFile(name)) << name;
  for (const char* name : {"a.partial", "part", "images.part/a.png"})
    EXPECT_FALSE(IsPartialTransferFile(name)) << name;
}

// The demo site goes into a folder and onto an empty server, where every row and every file is
// the source's; a backup of the restored site gives the same data files again.
TEST(BackupCoreTest, DemoSiteThereAndBackByteForByte) {
  Server source(true);
  testutil::ScratchDir local;
  const std::string folder = local.File("docbackup");
  fs::create_directory(folder);
  Log log;
  SiteRunResult r = BackupSite(source.session, folder, log.events);
  ASSERT_TRUE(r.Ok) << r.Message << r.Reason;
  EXPECT_EQ(log.lines,
            (std::vector<std::string>{"0 开始备份DocConfig表", "0 done", "1 开始备份Documents表",
                                      "1 done", "2 开始备份DocImages表", "2 done",
                                      "3 开始备份资料系统目录", "3 done"}));
  // The folder holds the documentation folder's copy beside the three data files.
  std::map<std::string, std::string> copy = Tree(folder);
  for (const char* name : kBackupDataFiles) EXPECT_EQ(copy.erase(name), 1u) << name;
  EXPECT_EQ(copy.erase(kBackupManifestFile), 1u);
  EXPECT_EQ(copy, Tree(source.DocFolder()));
  EXPECT_TRUE(copy.contains("images"));

  // Files left by interrupted downloads are no part of the site.
  ASSERT_TRUE(SaveStringToFile("half", folder + "/images/picture.png.part"));
  ASSERT_TRUE(SaveStringToFile("half", folder + "/showitem.kri.part"));
  Server target(false);
  Log restore;
  r = RestoreSite(target.session, folder, restore.events);
  ASSERT_TRUE(r.Ok) << r.Message;
  EXPECT_EQ(restore.lines,
            (std::vector<std::string>{"0 开始还原资料系统目录", "0 done", "1 开始还原DocImages表",
                                      "1 done", "2 开始还原Documents表", "2 done",
                                      "3 开始还原DocConfig表", "3 done"}));
  for (const BackupQuery& q : BackupQueries()) {
    EXPECT_EQ(target.Table(q), source.Table(q)) << q.Table;
    EXPECT_GT(target.Rows(q.Table), 0) << q.Table;
  }
  // The data files, the manifest and partial files are no web content: they stay out of the
  // documentation folder.
  EXPECT_EQ(Tree(target.DocFolder()), Tree(source.DocFolder()));

  const std::string again = local.File("again");
  fs::create_directory(again);
  ASSERT_TRUE(BackupSite(target.session, again, {}).Ok);
  EXPECT_EQ(DataFiles(again), DataFiles(folder));
}

// A reused folder is written over; stale data files lying in the documentation folder (left
// there by an earlier restore) never replace the fresh ones; an empty table still gives its file.
TEST(BackupCoreTest, FreshDataFilesWinInAReusedFolder) {
  Server site(false);
  ASSERT_TRUE(site.side.Exec("INSERT INTO DocConfig (PrjName) VALUES ('fresh')"));
  fs::create_directories(site.DocFolder() + "/images");
  ASSERT_TRUE(SaveStringToFile("stale", site.DocFolder() + "/docconfig.dat"));
  ASSERT_TRUE(SaveStringToFile("page", site.DocFolder() + "/showitem.kri"));
  testutil::ScratchDir local;
  for (const char* name : kBackupDataFiles) SaveStringToFile("old", local.File(name));
  SaveStringToFile("old", local.File("showitem.kri"));

  const SiteRunResult r = BackupSite(site.session, local.Path(), {});
  ASSERT_TRUE(r.Ok) << r.Message;
  EXPECT_EQ(testutil::FileText(local.File("showitem.kri")), "page");
  for (const char* name : kBackupDataFiles) {
    TMBRecordSet rs;
    ASSERT_TRUE(rs.LoadFromFile(local.File(name))) << name;
    TMBMemDataset rows;
    ASSERT_TRUE(rs.ExportToMBMemDataset(&rows)) << name;
    EXPECT_EQ(rows.RecordCount(), std::string(name) == "docconfig.dat" ? 1 : 0) << name;
    EXPECT_FALSE(fs::exists(local.File(std::string(name) + ".part"))) << name;
  }
}

// A stopped run says which tasks it did and which not, the folder's objects included.
TEST(BackupCoreTest, StopAskedBetweenTasks) {
  Server site(true);
  testutil::ScratchDir local;
  Log log;
  log.stop_after_task = 0;
  const SiteRunResult r = BackupSite(site.session, local.Path(), log.events);
  EXPECT_FALSE(r.Ok);
  EXPECT_TRUE(r.Canceled);
  EXPECT_EQ(r.TasksDone, 1);
  EXPECT_EQ(r.Summary,
            "备份已取消。已完成：备份DocConfig数据表；未完成：备份Documents表、"
            "备份DocImages表、备份资料目录" +
                site.session.DocFolder + "。");
  EXPECT_TRUE(fs::exists(local.File("docconfig.dat")));
  EXPECT_FALSE(fs::exists(local.File("documents.dat")));
  EXPECT_FALSE(fs::exists(local.File(kBackupManifestFile)));

  // A stop asked in the middle of the upload ends it there: no table is touched.
  ASSERT_TRUE(BackupSite(site.session, local.Path(), {}).Ok);
  Server target(false);
  ASSERT_TRUE(target.side.Exec("INSERT INTO DocConfig (PrjName) VALUES ('kept')"));
  int objects = 0;
  SiteRunEvents events;
  events.Progress = [&](int, int) { ++objects; };
  events.Canceled = [&] { return objects >= 2; };
  const SiteRunResult stopped = RestoreSite(target.session, local.Path(), events);
  EXPECT_TRUE(stopped.Canceled);
  EXPECT_FALSE(stopped.Ok);
  EXPECT_EQ(objects, 2);
  EXPECT_EQ(target.Rows("DocConfig"), 1);
  EXPECT_EQ(target.Rows("Documents"), 0);
  EXPECT_TRUE(stopped.ServerChanged);
  EXPECT_EQ(stopped.TasksDone, 0);
  ASSERT_GT(stopped.ObjectsAll, 2);
  EXPECT_EQ(stopped.Summary, "还原已取消。已完成：无；未完成：还原资料目录" +
                                 target.session.DocFolder + "（已传送 2 / " +
                                 std::to_string(stopped.ObjectsAll) +
                                 " 个对象）、还原DocImages数据表、还原Documents数据表、"
                                 "还原DocConfig数据表。服务器上的资料已经部分改变。");

  // Stopped before anything was sent: nothing changed.
  events.Canceled = [] { return true; };
  const SiteRunResult early = RestoreSite(target.session, local.Path(), events);
  EXPECT_TRUE(early.Canceled);
  EXPECT_FALSE(early.ServerChanged);
  EXPECT_EQ(early.Summary, "还原已取消。已完成：无；未完成：还原资料目录" +
                               target.session.DocFolder +
                               "、还原DocImages数据表、还原Documents数据表、还原DocConfig数据表。");
}

// The manifest, written last, tells each data file's size and rows. A stopped backup into the
// folder of an older one leaves that one's manifest, which its new data files then contradict:
// the restore refuses the mix.
TEST(BackupCoreTest, ManifestVouchesForTheDataFiles) {
  Server site(true);
  testutil::ScratchDir local;
  ASSERT_TRUE(BackupSite(site.session, local.Path(), {}).Ok);
  const BackupManifest m = ManifestOf(local.Path());
  EXPECT_TRUE(std::regex_match(m.Time, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << m.Time;
  ASSERT_EQ(m.Files.size(), 3u);
  for (const BackupQuery& q : BackupQueries()) {
    const auto f = std::find_if(m.Files.begin(), m.Files.end(),
                                [&](const BackupFileFacts& x) { return x.Name == q.File; });
    ASSERT_NE(f, m.Files.end()) << q.File;
    EXPECT_EQ(f->Size, static_cast<int64_t>(fs::file_size(local.File(q.File)))) << q.File;
    EXPECT_EQ(f->Rows, site.Rows(q.Table)) << q.File;
  }
  EXPECT_EQ(CheckBackupFolder(local.Path(), true), "");

  ASSERT_TRUE(site.side.Exec("INSERT INTO DocConfig (PrjName) VALUES ('second')"));
  Log log;
  log.stop_after_task = 0;
  ASSERT_TRUE(BackupSite(site.session, local.Path(), log.events).Canceled);
  EXPECT_EQ(ManifestOf(local.Path()).Time, m.Time);  // the old one, untouched
  const std::string config = local.File("docconfig.dat");
  EXPECT_EQ(CheckBackupFolder(local.Path(), true),
            "备份数据文件docconfig.dat与备份清单arkivo-backup.json不符（清单记载 1 行、" +
                std::to_string(m.Files[0].Size) + " 字节，文件为 2 行、" +
                std::to_string(fs::file_size(config)) +
                " 字节），目录中的数据文件不是同一次备份的结果，无法进行还原！");
  Server target(false);
  const SiteRunResult refused = RestoreSite(target.session, local.Path(), {});
  EXPECT_EQ(refused.FailedTask, -1);
  EXPECT_FALSE(fs::exists(target.DocFolder()));

  // A whole run makes the folder one backup again.
  ASSERT_TRUE(BackupSite(site.session, local.Path(), {}).Ok);
  EXPECT_EQ(ManifestOf(local.Path()).Files[0].Rows, 2);
  EXPECT_EQ(CheckBackupFolder(local.Path(), true), "");
}

// The checks come in order and nothing is sent before all pass, a damaged data file included.
TEST(BackupCoreTest, RestoreChecksBeforeSendingAnything) {
  Server source(true);
  testutil::ScratchDir local;
  ASSERT_TRUE(BackupSite(source.session, local.Path(), {}).Ok);
  const std::string whole = local.Path();

  Server target(false);
  // A settings file of the next backup, one row more than the manifest knows of.
  testutil::ScratchDir spare;
  WriteRecordSet(spare.File("docconfig.dat"), TableColumns("DocConfig"), 2);
  const std::string manifest = std::string("/") + kBackupManifestFile;
  struct Case {
    const char* what;
    std::function<void(const std::string& folder)> harm;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"docimages.dat missing", [](const std::string& f) { fs::remove(f + "/docimages.dat"); },
       "指定的来源目录下不存在docimages.dat数据文件，无法进行还原！"},
      {"documents.dat missing", [](const std::string& f) { fs::remove(f + "/documents.dat"); },
       "指定的来源目录下不存在documents数据文件，无法进行还原！"},
      {"docconfig.dat missing", [](const std::string& f) { fs::remove(f + "/docconfig.dat"); },
       "指定的来源目录下不存在docconfig数据文件，无法进行还原！"},
      {"all missing: the first check speaks",
       [](const std::string& f) {
         for (const char* name : kBackupDataFiles) fs::remove(f + "/" + name);
       },
       "指定的来源目录下不存在docimages.dat数据文件，无法进行还原！"},
      {"images missing", [](const std::string& f) { fs::remove_all(f + "/images"); },
       "指定的来源目录下不存在images子目录，无法进行还原！"},
      {"documents.dat torn",
       [](const std::string& f) {
         const std::string file = f + "/documents.dat";
         fs::resize_file(file, fs::file_size(file) / 2);
       },
       "备份数据文件documents.dat已损坏，无法进行还原！"},
      {"docconfig.dat not a record set",
       [](const std::string& f) { SaveStringToFile("QRS but not really", f + "/docconfig.dat"); },
       "备份数据文件docconfig.dat已损坏，无法进行还原！"},
      {"documents.dat holds the settings table",
       [](const std::string& f) {
         fs::copy_file(f + "/docconfig.dat", f + "/documents.dat",
                       fs::copy_options::overwrite_existing);
       },
       "备份数据文件documents.dat不是Documents表的数据（缺少列：ItemId、ItemName、Children、"
       "ItemContent、CreateDate、UpdateDate、Author、InternalId；多余或重复的列：PrjName、"
       "DocTemplate、PageHeader、FirstPage、TypeTemplate、TailTemplate），无法进行还原！"},
      {"docimages.dat has a column more and one twice",
       [](const std::string& f) {
         std::vector<std::string> columns = TableColumns("DocImages");
         columns.push_back("Note");
         columns.push_back("imageid");
         WriteRecordSet(f + "/docimages.dat", columns, 1);
       },
       "备份数据文件docimages.dat不是DocImages表的数据（多余或重复的列：ImageId、Note），"
       "无法进行还原！"},
      {"docconfig.dat from a later backup",
       [&spare](const std::string& f) {
         fs::copy_file(spare.File("docconfig.dat"), f + "/docconfig.dat",
                       fs::copy_options::overwrite_existing);
       },
       "备份数据文件docconfig.dat与备份清单arkivo-backup.json不符（清单记载 1 行、" +
           std::to_string(fs::file_size(whole + "/docconfig.dat")) + " 字节，文件为 2 行、" +
           std::to_string(fs::file_size(spare.File("docconfig.dat"))) +
           " 字节），目录中的数据文件不是同一次备份的结果，无法进行还原！"},
      {"manifest cut short",
       [manifest](const std::string& f) { SaveStringToFile("{\"Time\": ", f + manifest); },
       "备份清单文件arkivo-backup.json已损坏（不是有效的JSON文本），无法进行还原！"},
      {"manifest without documents.dat",
       [manifest](const std::string& f) {
         SaveStringToFile(R"({"Time": "t", "docconfig.dat": {"Size": 1, "Rows": 1}})",
                          f + manifest);
       },
       "备份清单文件arkivo-backup.json已损坏（没有documents.dat的大小和行数），无法进行还原！"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    testutil::ScratchDir copy;
    fs::copy(whole, copy.Path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    k.harm(copy.Path());
    EXPECT_EQ(CheckBackupFolder(copy.Path(), true), k.message);
    Log log;
    const SiteRunResult r = RestoreSite(target.session, copy.Path(), log.events);
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.Message, k.message);
    EXPECT_EQ(r.FailedTask, -1);
    EXPECT_TRUE(log.lines.empty());
  }
  EXPECT_FALSE(fs::exists(target.DocFolder()));
  for (const BackupQuery& q : BackupQueries()) EXPECT_EQ(target.Rows(q.Table), 0) << q.Table;
  EXPECT_EQ(CheckBackupFolder(whole, true), "");

  // A folder from before manifests is taken as it is; columns match whatever their letter case
  // and order.
  fs::remove(whole + manifest);
  std::vector<std::string> columns = TableColumns("Documents");
  std::reverse(columns.begin(), columns.end());
  columns[0] = "INTERNALID";
  WriteRecordSet(whole + "/documents.dat", columns, 3);
  EXPECT_EQ(CheckBackupFolder(whole, true), "");
}

// Refilling Documents fails at its last row: the folder is uploaded and DocImages refilled, but
// Documents keeps the rows it had, whole.
TEST(BackupCoreTest, FailedRefillKeepsTheTable) {
  Server source(true);
  testutil::ScratchDir local;
  ASSERT_TRUE(BackupSite(source.session, local.Path(), {}).Ok);
  // The last row repeats the first one's code, which the target's unique index refuses.
  {
    TMBRecordSet rs;
    ASSERT_TRUE(rs.LoadFromFile(local.File("documents.dat")));
    TMBMemDataset rows;
    ASSERT_TRUE(rs.ExportToMBMemDataset(&rows));
    rows.First();
    const std::string first = rows.FieldByName("ItemId").AsString();
    rows.Append();
    rows.FieldByName("ItemId").SetAsString(first);
    rows.Post();
    TMBRecordSet bad;
    ASSERT_TRUE(bad.LoadFromDataset(rows));
    ASSERT_TRUE(bad.SaveToFile(local.File("documents.dat")));
    // As from before manifests: the changed file would not match one.
    fs::remove(local.File(kBackupManifestFile));
  }
  Server target(false);
  ASSERT_TRUE(target.side.Exec(
      {"CREATE UNIQUE INDEX DocumentsCode ON Documents(ItemId)",
       "INSERT INTO Documents (ItemId, ItemName) VALUES ('77', 'kept')",
       "INSERT INTO Documents (ItemId, ItemName) VALUES ('78', 'kept too')"}))
      << target.side.error;
  const SiteRunResult r = RestoreSite(target.session, local.Path(), {});
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(r.FailedTask, 2);
  EXPECT_TRUE(r.Message.starts_with("还原Documents表的内容失败，请稍后再试！\r\n")) << r.Message;
  EXPECT_GT(r.Message.size(), std::string("还原Documents表的内容失败，请稍后再试！\r\n").size());
  EXPECT_EQ(target.Rows("Documents"), 2);
  EXPECT_EQ(target.Table(BackupQueries()[2]), source.Table(BackupQueries()[2]));  // DocImages
  EXPECT_EQ(target.Rows("DocConfig"), 0);
  EXPECT_TRUE(fs::exists(target.DocFolder() + "/images"));
  EXPECT_TRUE(r.ServerChanged);
  EXPECT_EQ(r.Summary, "还原未完成。已完成：还原资料目录" + target.session.DocFolder +
                           "、还原DocImages数据表；未完成：还原Documents数据表、"
                           "还原DocConfig数据表。服务器上的资料已经部分改变。");
}

// The two commands of a scheduled job: the same runs, progress and reasons on stderr.
TEST(BackupCoreTest, MbtoolBackupAndRestore) {
  Server source(true);
  Server target(false);
  testutil::ScratchDir local;
  SaveStringToFile(testutil::kPassword, local.File("password"));
  auto tool = [&](const std::string& verb, const Server& at, const std::string& folder,
                  const std::string& more = "") {
    return testutil::Run(AppDir() + "../tools/mbtool " + verb + " " + folder + more +
                         " --host 127.0.0.1 --port " + std::to_string(at.s.WebPort()) +
                         " --task-port " + std::to_string(at.s.TaskPort()) +
                         " --user tester --password-file " + local.File("password"));
  };
  const std::string folder = local.File("site");
  testutil::RunResult r = tool("backup", source, folder + "/");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("开始备份Documents表"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(kBackupDoneText), std::string::npos) << r.err;
  r = tool("restore", target, folder);
  ASSERT_EQ(r.status, 0) << r.err;
  for (const BackupQuery& q : BackupQueries())
    EXPECT_EQ(target.Table(q), source.Table(q)) << q.Table;

  const struct {
    const char* what;
    std::string verb, folder, more;
    int status;
    std::string says;
  } failures[] = {
      {"a folder that cannot be made", "backup", local.File("no/such"), "", 1,
       "cannot make the folder"},
      {"a backup without images", "restore", local.File("password"), "", 1,
       "不存在docimages.dat"},
      {"a path that leaves the web root", "backup", folder, " --doc-path /../", 2, "--doc-path"},
      {"an unknown database", "backup", folder, " --db nosuch", 1, "DocConfig"},
  };
  for (const auto& k : failures) {
    SCOPED_TRACE(k.what);
    r = tool(k.verb, source, k.folder, k.more);
    EXPECT_EQ(r.status, k.status) << r.err;
    EXPECT_NE(r.err.find(k.says), std::string::npos) << r.err;
  }
}

// Ctrl-C stops a run of mbtool, and a failure ends one; either way the tool says which tasks it
// did and which not. The server is held still (SIGSTOP) while the tool signs in, so that the
// Ctrl-C surely comes before the first task.
TEST(BackupCoreTest, MbtoolSaysWhatAStoppedOrFailedRunDid) {
  Server source(true);
  testutil::ScratchDir local;
  SaveStringToFile(testutil::kPassword, local.File("password"));
  const std::string folder = local.File("site"), err = local.File("err");
  auto tool = [&](const std::string& verb, const Server& at) {
    return Spawn({AppDir() + "../tools/mbtool", verb, folder, "--host", "127.0.0.1", "--port",
                  std::to_string(at.s.WebPort()), "--task-port", std::to_string(at.s.TaskPort()),
                  "--user", testutil::kUser, "--password-file", local.File("password")},
                 err);
  };
  ASSERT_EQ(kill(source.s.Pid(), SIGSTOP), 0);
  const pid_t backup = tool("backup", source);
  ASSERT_NE(backup, 0);
  bool signing_in = false;
  for (int i = 0; i < 400 && !signing_in; ++i) {
    signing_in = testutil::FileText(err).find("signing in") != std::string::npos;
    if (!signing_in) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(backup, SIGINT);
  kill(source.s.Pid(), SIGCONT);
  EXPECT_TRUE(signing_in);
  EXPECT_EQ(WaitFor(backup, 60), 1);
  std::string said = testutil::FileText(err);
  EXPECT_NE(
      said.find("mbtool: 备份已取消。已完成：无；未完成：备份DocConfig数据表、备份Documents表、"
                "备份DocImages表、备份资料目录"),
      std::string::npos)
      << said;
  EXPECT_FALSE(fs::exists(folder + "/docconfig.dat"));

  // A restore onto a server without DocImages: the folder goes up, the table fails.
  ASSERT_TRUE(BackupSite(source.session, folder, {}).Ok);
  Server target(false);
  ASSERT_TRUE(target.side.Exec("DROP TABLE DocImages")) << target.side.error;
  EXPECT_EQ(WaitFor(tool("restore", target), 60), 1);
  said = testutil::FileText(err);
  EXPECT_NE(said.find("mbtool: 还原DocImages表的内容失败"), std::string::npos) << said;
  EXPECT_NE(said.find("mbtool: 还原未完成。已完成：还原资料目录"), std::string::npos) << said;
  EXPECT_NE(said.find("；未完成：还原DocImages数据表、还原Documents数据表、还原DocConfig数据表。"
                      "服务器上的资料已经部分改变。"),
            std::string::npos)
      << said;
}
