// The application's start-up without any window, against a real stand-in: the settings file,
// the connection fields, the server folders, the database checks and the catalogue read.
#include "app/core/session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "data/json.h"
#include "middleware/parcel/cipher.h"
#include "middleware/parcel/tasks.h"
#include "platform/files.h"
#include "tests/session_fixture.h"

using namespace arkivo;
using testutil::Standin;

namespace {

// A private settings folder for one test.
struct Home {
  testutil::ScratchDir dir;
  Home() { setenv("ARKIVO_HOME", dir.Path().c_str(), 1); }
  ~Home() { unsetenv("ARKIVO_HOME"); }
  std::string Settings() const { return dir.File("arkivo.sys"); }
};

// The steps of a start-up whose sign-in succeeds, as the main window runs them.
void StartUp(TSession& session, const Standin& s) {
  session.ReadSettings();
  session.Net.WebPort = s.WebPort();
  session.Net.TaskPort = s.TaskPort();
  session.ConfigureConnection();
  session.MBConn.UserId = testutil::kUser;
  session.MBConn.UserPassword = testutil::kPassword;
  session.MBConn.HeartbeatInterval = 3600;
  ASSERT_TRUE(session.MBConn.Connect()) << session.MBConn.LastError;
  session.AdoptSignIn();
  session.LocateServerFolders();
  ASSERT_TRUE(session.SaveSettings());
  session.TargetDatabase();
  session.CheckDatabase();
}

std::string WebRoot(TSession& session) {
  std::string root;
  EXPECT_TRUE(session.Files.GetPath(kPathWebRoot, root)) << session.Files.LastError;
  return root;
}

}  // namespace

TEST(SessionStartupTest, FirstStartWritesTheTenKeysAndFindsNoTables) {
  Standin s;
  Home home;
  TSession session;
  StartUp(session, s);
  EXPECT_EQ(session.UserId, testutil::kUser);
  EXPECT_EQ(session.ImageUrlPath, "/documents/images/");
  std::string text;
  ASSERT_TRUE(LoadFileToString(home.Settings(), text));
  auto json = TMBJson::CreateFromText(text);
  std::vector<std::string> keys;
  for (int i = 0; i < json->Count(); ++i) keys.push_back(json->KeyAt(i));
  EXPECT_EQ(keys,
            (std::vector<std::string>{"TransferKey", "NodeId", "NodeAddress", "MsgPort", "TaskPort",
                                      "WebPort", "DatabaseId", "DocUrlPath", "CodeMask",
                                      "Highlighting"}));
  EXPECT_EQ(DecryptString(json->GetString("TransferKey"), SettingsKey()), "p3dq#4mv-t7e0hr22x&=ub");
  EXPECT_EQ(json->GetInteger("WebPort"), s.WebPort());
  EXPECT_NE(text.find("\r\n  \"NodeId\": \"china\""), std::string::npos);
  EXPECT_TRUE(session.DatabaseReady);
  EXPECT_FALSE(session.TablesExist);
  EXPECT_EQ(session.MBA.TargetDatabaseId, "docdb");

  // With the tables, the catalogue reads in code order; a failed read leaves no list.
  testutil::SignedIn side(s);
  ASSERT_TRUE(side.Exec(JoinStatementLines(DefaultTableStatements()))) << side.error;
  ASSERT_TRUE(
      side.Exec("INSERT INTO Documents(ItemId, ItemName, Children) VALUES "
                "('02', 'B', 0), ('01', 'A', 1), ('0101', 'A.1', 0)"));
  session.CheckDatabase();
  EXPECT_TRUE(session.TablesExist);
  ASSERT_TRUE(session.LoadDocList()) << session.MBA.LastError;
  ASSERT_EQ(session.DocList->Count(), 3);
  EXPECT_EQ(session.DocList->Items(1).ItemId(), "0101");
  ASSERT_TRUE(side.Exec("DROP TABLE Documents"));
  EXPECT_FALSE(session.LoadDocList());
  EXPECT_EQ(session.DocList, nullptr);
  EXPECT_NE(session.MBA.LastError, "");
}

TEST(SessionStartupTest, ServerFoldersForBothSeparators) {
  for (const bool backslash : {false, true}) {
    SCOPED_TRACE(backslash);
    Standin s(false, backslash ? ", \"ServerType\": 1" : "");
    Home home;
    TSession session;
    StartUp(session, s);
    std::string root = WebRoot(session);
    const char delim = backslash ? '\\' : '/';
    EXPECT_EQ(session.ServerPathDelim, std::string(1, delim));
    if (!root.empty() && root.back() == delim) root.pop_back();
    const std::string docs = backslash ? "\\documents\\" : "/documents/";
    EXPECT_EQ(session.DocFolder, root + docs);
    EXPECT_EQ(session.ImageFolder, root + docs + "images" + delim);
  }
}

TEST(SessionSettingsTest, ConnectionFieldsGoBothWays) {
  TNetSettings n;
  n.TransferKey = "k";
  n.NodeId = "node";
  n.NodeAddress = "10.0.0.9";
  n.MsgPort = 1;
  n.TaskPort = 2;
  n.WebPort = 3;
  TMBConnection c;
  CopyConnectionFields(n, c, CopyTo::Connection);
  EXPECT_EQ(c.TransferKey, "k");
  EXPECT_EQ(c.ThisNodeId, "node");
  EXPECT_EQ(c.Host, "10.0.0.9");
  EXPECT_EQ(c.MessagePort, 1);
  EXPECT_EQ(c.TaskPort, 2);
  EXPECT_EQ(c.Port, 3);
  c.Host = "10.0.0.8";
  c.Port = 4;
  TNetSettings back;
  CopyConnectionFields(back, c, CopyTo::Settings);
  EXPECT_EQ(back.NodeAddress, "10.0.0.8");
  EXPECT_EQ(back.WebPort, 4);
  EXPECT_EQ(back.TaskPort, 2);
  EXPECT_EQ(back.DatabaseId, "docdb");  // not a connection field
}

// What a settings file may hold, and what the run then uses.
TEST(SessionSettingsTest, FilesThatCannotBeUsedWhole) {
  Home home;
  TNetSettings n;
  n.NodeAddress = "10.1.2.3";
  n.WebPort = 80;
  n.CodeMask = "2223";
  n.Highlighting = true;
  ASSERT_TRUE(SaveNetConfig(n, home.Settings()));
  std::string first;
  LoadFileToString(home.Settings(), first);
  TSession read;
  TSession::SettingsReport report = read.ReadSettings();
  EXPECT_EQ(report.Read, SettingsRead::Loaded) << report.Why;
  EXPECT_EQ(read.Net.NodeAddress, "10.1.2.3");
  EXPECT_EQ(read.Net.CodeMask, "2223");
  EXPECT_TRUE(read.Net.Highlighting);
  EXPECT_EQ(read.SettingsFile(), home.Settings());
  // A new seed each time; the seed is one byte, so two saves agree once in 256: a few saves
  // must not all agree.
  std::string second = first;
  for (int i = 0; i < 8 && second == first; ++i) {
    ASSERT_TRUE(SaveNetConfig(n, home.Settings()));
    LoadFileToString(home.Settings(), second);
  }
  EXPECT_NE(first, second);

  // Without CodeMask: the default mask.
  const size_t mask = second.find(",\r\n  \"CodeMask\"");
  ASSERT_NE(mask, std::string::npos);
  SaveStringToFile(second.substr(0, mask) + "\r\n}", home.Settings());
  report = read.ReadSettings();
  EXPECT_EQ(report.Read, SettingsRead::Loaded);
  EXPECT_EQ(read.Net.CodeMask, "22233");
  EXPECT_FALSE(read.Net.Highlighting);  // nor the highlighting, which came after it
  EXPECT_EQ(report.RejectedMask, "");

  // A mask no code function can use: the default for this run, the other values kept.
  for (const char* bad : {"22a33", "22033", " "}) {
    n.CodeMask = bad;
    ASSERT_TRUE(SaveNetConfig(n, home.Settings()));
    report = read.ReadSettings();
    EXPECT_EQ(report.Read, SettingsRead::Loaded);
    EXPECT_EQ(report.RejectedMask, bad);
    EXPECT_EQ(read.Net.CodeMask, "22233");
    EXPECT_EQ(read.Net.NodeAddress, "10.1.2.3");
  }

  // A damaged file: every value from the defaults, and the reason.
  SaveStringToFile("{\"TransferKey\": \"not cipher text\", \"NodeId\": ", home.Settings());
  report = read.ReadSettings();
  EXPECT_EQ(report.Read, SettingsRead::Damaged);
  EXPECT_NE(report.Why, "");
  EXPECT_EQ(read.Net.NodeAddress, "127.0.0.1");

  // A file that cannot be written says so.
  std::filesystem::remove(home.Settings());
  std::filesystem::create_directory(home.Settings());
  EXPECT_FALSE(read.SaveSettings());
}

TEST(SettingsFolderTest, InstalledCopiesUseTheConfigurationFolder) {
  struct Case {
    const char* what;
    SettingsPlaces places;
    const char* folder;
  } cases[] = {
      {"override wins over a writable program", {"/srv/ark", "/x", "/home/u", "/opt/a/", true},
       "/srv/ark/"},
      {"override wins over a read-only program", {"/srv/ark/", "/x", "/home/u", "/usr/bin/", false},
       "/srv/ark/"},
      {"a writable program keeps its own file", {"", "/x", "/home/u", "/opt/a/", true}, "/opt/a/"},
      {"read-only program, XDG folder", {"", "/home/u/cfg", "/home/u", "/usr/bin/", false},
       "/home/u/cfg/arkivo/"},
      {"read-only program, XDG folder with separator", {"", "/c/", "/home/u", "/usr/bin/", false},
       "/c/arkivo/"},
      {"read-only program, no XDG folder", {"", "", "/home/u", "/usr/bin/", false},
       "/home/u/.config/arkivo/"},
      {"a relative XDG folder is ignored", {"", "cfg", "/home/u/", "/usr/bin/", false},
       "/home/u/.config/arkivo/"},
      {"no home at all", {"", "", "", "/usr/bin/", false}, "/usr/bin/"},
  };
  for (const Case& c : cases) EXPECT_EQ(ChooseSettingsFolder(c.places), c.folder) << c.what;
}

TEST(SettingsFolderTest, SavingCreatesTheMissingFolder) {
  testutil::ScratchDir dir;
  TSession session;
  session.AppDir = dir.Path() + "/config/arkivo/";
  ASSERT_TRUE(session.SaveSettings());
  EXPECT_GT(GetFileSize(session.SettingsFile()), 0);
  // A folder that cannot be made is a failed save, not a crash.
  SaveStringToFile("x", dir.File("blocked"));
  session.AppDir = dir.File("blocked") + "/arkivo/";
  EXPECT_FALSE(session.SaveSettings());
  // No folder at all: the file goes to the current folder.
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path());
  session.AppDir.clear();
  EXPECT_TRUE(session.SaveSettings());
  std::filesystem::current_path(before);
  EXPECT_GT(GetFileSize(dir.File("arkivo.sys")), 0);
}
