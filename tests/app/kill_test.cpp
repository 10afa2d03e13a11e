// The real program, killed while its body editor holds unsaved text: at the next start the text
// is offered back and, restored, stands in the editor unsaved. A driver loaded into the program
// signs in, types and answers for the user; the test only starts, waits and kills.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/core/journal.h"
#include "app/core/settings.h"
#include "catalogue/sql.h"
#include "data/memdataset.h"
#include "tests/session_fixture.h"
#include "tests/test_util.h"

using namespace arkivo;

namespace {

// How many drafts holding text the journal file has (any process's).
int DraftsWith(const std::string& file, const std::string& text) {
  sqlite3* db = nullptr;
  int count = 0;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 1000);
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM drafts WHERE instr(text, ?1) > 0", -1, &s,
                           nullptr) == SQLITE_OK) {
      sqlite3_bind_text(s, 1, text.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(s) == SQLITE_ROW) count = sqlite3_column_int(s, 0);
    }
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return count;
}

struct Program {
  testutil::ScratchDir& home;
  std::vector<std::string> extra;

  std::unique_ptr<testutil::Process> Start() const {
    // The sanitizers' runtime must come first among the libraries; the driver comes before it
    // here, which is harmless for what the driver does.
    std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0";
    if (const char* given = std::getenv("ASAN_OPTIONS")) asan += std::string(":") + given;
    std::vector<std::string> args = {"env",
                                     "ARKIVO_HOME=" + home.Path(),
                                     "HOME=" + home.Path(),
                                     "XDG_RUNTIME_DIR=" + home.Path(),
                                     "QT_QPA_PLATFORM=offscreen",
                                     asan,
                                     std::string("LD_PRELOAD=") + ARK_DRIVER,
                                     std::string("ARK_DRIVE_USER=") + testutil::kUser,
                                     std::string("ARK_DRIVE_PASSWORD=") + testutil::kPassword};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(ARK_PROGRAM);
    return std::make_unique<testutil::Process>(args);
  }
};

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

TEST(KillTest, UnsavedTextSurvivesAKillAndIsOfferedAtTheNextStart) {
  testutil::Standin server;
  testutil::SignedIn side(server);
  ASSERT_EQ(side.error, "");
  ASSERT_TRUE(side.Exec(JoinStatementLines(DefaultTableStatements()))) << side.error;
  ASSERT_TRUE(
      side.Exec("INSERT INTO Documents(ItemId, ItemName, Children, ItemContent) VALUES "
                "('01', '条目一', 0, 'server body')"))
      << side.error;
  testutil::ScratchDir home;
  TNetSettings settings;
  settings.WebPort = server.WebPort();
  settings.TaskPort = server.TaskPort();
  ASSERT_TRUE(SaveNetConfig(settings, home.File("arkivo.sys")));
  const std::string journal =
      JournalFile(home.Path(), settings.NodeAddress, settings.WebPort, settings.DatabaseId);
  const std::string typed = "typed before the kill ";

  {
    auto first = Program{home, {"ARK_DRIVE_TYPE=" + typed}}.Start();
    first->ReadUntil([](const std::string& out) { return Has(out, "driver: typed"); }, 60);
    ASSERT_TRUE(Has(first->Output(), "driver: typed")) << first->Output();
    // The draft reaches the journal a few seconds after the change, without a save.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (DraftsWith(journal, typed) == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(DraftsWith(journal, typed), 1) << first->Output();
    first->Kill();  // SIGKILL: no question, no clean-up
  }
  // Nothing reached the server.
  TMBMemDataset rows;
  ASSERT_TRUE(side.accessor.ReadDataset("SELECT ItemContent FROM Documents", &rows));
  EXPECT_EQ(rows.Fields(0).AsString(), "server body");

  auto second = Program{home, {"ARK_DRIVE_RECOVER=1"}}.Start();
  second->ReadUntil([](const std::string& out) { return Has(out, "driver: editor "); }, 60);
  const std::string& said = second->Output();
  EXPECT_TRUE(Has(said, "driver: offered 01-条目一")) << said;
  EXPECT_TRUE(Has(said, "driver: editor modified=1 text=" + typed + "server body")) << said;
}
