// Backup and restore of a whole site without a window, against real stand-ins: the demo site
// into a folder and onto an empty server, byte for byte; the checks before anything is sent; a
// table that keeps its rows when refilling it fails; and the two mbtool commands.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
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
  for (const char* name : {"images/docconfig.dat", "docconfig.dat.part", "docconfig", "x.dat"})
    EXPECT_FALSE(IsBackupDataFile(name)) << name;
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
  EXPECT_EQ(copy, Tree(source.DocFolder()));
  EXPECT_TRUE(copy.contains("images"));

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
  // The data files are no web content: they stay out of the documentation folder.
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

TEST(BackupCoreTest, StopAskedBetweenTasks) {
  Server site(true);
  testutil::ScratchDir local;
  Log log;
  log.stop_after_task = 0;
  const SiteRunResult r = BackupSite(site.session, local.Path(), log.events);
  EXPECT_FALSE(r.Ok);
  EXPECT_TRUE(r.Canceled);
  EXPECT_TRUE(fs::exists(local.File("docconfig.dat")));
  EXPECT_FALSE(fs::exists(local.File("documents.dat")));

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
}

// The checks come in order and nothing is sent before all pass, a damaged data file included.
TEST(BackupCoreTest, RestoreChecksBeforeSendingAnything) {
  Server source(true);
  testutil::ScratchDir local;
  ASSERT_TRUE(BackupSite(source.session, local.Path(), {}).Ok);
  const std::string whole = local.Path();

  Server target(false);
  struct Case {
    const char* what;
    std::function<void(const std::string& folder)> harm;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"docimages.dat missing",
       [](const std::string& f) { fs::remove(f + "/docimages.dat"); },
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
