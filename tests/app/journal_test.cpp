// The local journal on a real SQLite file: versions kept and bounded, drafts kept until saved or
// given up and found again after the process that wrote them is gone, and a journal that cannot
// be written telling so once.
#include "app/core/journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/test_util.h"

using namespace arkivo;

namespace {

std::vector<std::string> Texts(TJournal& journal, const std::string& subject) {
  std::vector<std::string> out;
  for (const JournalVersion& v : journal.Versions(subject)) {
    JournalVersion full;
    EXPECT_TRUE(journal.ReadVersion(v.Id, full));
    EXPECT_EQ(full.Size, static_cast<int64_t>(full.Text.size()));
    out.push_back(full.Text);
  }
  return out;
}

TEST(JournalTest, VersionsNewestFirstWithoutRepeatsAndAcrossReopening) {
  testutil::ScratchDir dir;
  const std::string file = dir.File("deep/folder/site.journal");  // the folder is made
  {
    TJournal journal(file);
    journal.AddVersion("0101", "条目一", VersionKind::Replaced, "old body");
    journal.AddVersion("0101", "条目一", VersionKind::Saved, "new body");
    journal.AddVersion("0101", "条目一", VersionKind::Replaced, "new body");  // the same again
    journal.AddVersion("0102", "条目二", VersionKind::Deleted, std::string("a\0b", 3));
    EXPECT_EQ(Texts(journal, "0101"), (std::vector<std::string>{"new body", "old body"}));
    const std::vector<JournalVersion> listed = journal.Versions("0101");
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].Kind, VersionKind::Saved);
    EXPECT_EQ(listed[0].Name, "条目一");
    EXPECT_TRUE(listed[0].Text.empty());  // listings carry no texts
    EXPECT_EQ(journal.TakeError(), "");
  }
  TJournal again(file);
  EXPECT_EQ(Texts(again, "0102"), (std::vector<std::string>{std::string("a\0b", 3)}));
  EXPECT_EQ(Texts(again, "0101").size(), 2u);
  EXPECT_TRUE(again.Versions("0103").empty());
}

TEST(JournalTest, OldestVersionsGoFirstPerSubjectAndOverall) {
  testutil::ScratchDir dir;
  TJournal journal(dir.File("j"), JournalOptions{3, 100, {}});
  for (int i = 1; i <= 5; ++i)
    journal.AddVersion("01", "", VersionKind::Saved, "v" + std::to_string(i));
  EXPECT_EQ(Texts(journal, "01"), (std::vector<std::string>{"v5", "v4", "v3"}));
  // 40 + 40 bytes fit under 100 beside the 6 of "01"; the third 40 pushes the oldest out,
  // whatever its subject.
  journal.AddVersion("02", "", VersionKind::Saved, std::string(40, 'a'));
  journal.AddVersion("03", "", VersionKind::Saved, std::string(40, 'b'));
  EXPECT_EQ(Texts(journal, "01").size(), 3u);
  journal.AddVersion("04", "", VersionKind::Saved, std::string(40, 'c'));
  EXPECT_TRUE(Texts(journal, "01").empty());
  EXPECT_TRUE(Texts(journal, "02").empty());
  EXPECT_EQ(Texts(journal, "03").size(), 1u);
  EXPECT_EQ(Texts(journal, "04").size(), 1u);
  // A text larger than the whole limit is still kept, alone.
  journal.AddVersion("05", "", VersionKind::Saved, std::string(150, 'd'));
  EXPECT_EQ(Texts(journal, "05").size(), 1u);
  EXPECT_TRUE(Texts(journal, "04").empty());
}

TEST(JournalTest, DraftsOfLiveProcessesAreTheirsAndThoseOfEndedOnesAreOffered) {
  testutil::ScratchDir dir;
  const std::string file = dir.File("site.journal");
  TJournal journal(file);
  journal.PutDraft("0101", "条目一", "base", "typed");
  journal.PutDraft("0101", "条目一", "base", "typed more");  // replaces the first
  journal.PutDraft("0102", "条目二", "b2", "given up");
  journal.DropDraft("0102");
  journal.Flush();
  EXPECT_TRUE(journal.OrphanDrafts().empty());  // this process still holds its own

  // A process that writes a draft and ends without saving it, as a killed program does.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    {
      TJournal other(file);
      other.PutDraft("0201", "条目三", "server text", "unsaved text");
      other.Flush();
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::vector<JournalDraft> orphans = journal.OrphanDrafts();
  ASSERT_EQ(orphans.size(), 1u);
  EXPECT_EQ(orphans[0].Code, "0201");
  EXPECT_EQ(orphans[0].Name, "条目三");
  EXPECT_EQ(orphans[0].Base, "server text");
  EXPECT_EQ(orphans[0].Text, "unsaved text");
  EXPECT_NE(orphans[0].Owner, OwnProcessTag());
  EXPECT_FALSE(ProcessRunning(orphans[0].Owner));
  journal.DropDraftOf(orphans[0].Owner, orphans[0].Code);
  EXPECT_TRUE(journal.OrphanDrafts().empty());
}

TEST(JournalTest, ProcessTagsTellARunningProcessFromAnEndedOne) {
  EXPECT_TRUE(ProcessRunning(OwnProcessTag()));
  EXPECT_EQ(OwnProcessTag().rfind(std::to_string(getpid()) + ":", 0), 0u);
  // The same id with another start time is another process.
  EXPECT_FALSE(ProcessRunning(std::to_string(getpid()) + ":1"));
  for (const char* bad : {"", ":", "abc:1", "-1:5", "0:0", "99999999999999:1"})
    EXPECT_FALSE(ProcessRunning(bad)) << bad;
}

TEST(JournalTest, AJournalThatCannotBeWrittenSaysSoOnceAndGoesOn) {
  testutil::ScratchDir dir;
  // A folder where the file should be: SQLite cannot open it.
  ASSERT_EQ(mkdir(dir.File("taken").c_str(), 0700), 0);
  TJournal journal(dir.File("taken"));
  journal.AddVersion("01", "", VersionKind::Saved, "text");
  journal.PutDraft("01", "", "", "text");
  EXPECT_TRUE(journal.Versions("01").empty());
  EXPECT_TRUE(journal.OrphanDrafts().empty());
  EXPECT_NE(journal.TakeError(), "");
  EXPECT_EQ(journal.TakeError(), "");  // told once
}

TEST(JournalTest, TheFolderAndTheFileOfASite) {
  EXPECT_EQ(ChooseJournalFolder({"/h/a", "/x/data", "/home/u"}), "/h/a/");
  EXPECT_EQ(ChooseJournalFolder({"", "/x/data", "/home/u"}), "/x/data/arkivo/");
  EXPECT_EQ(ChooseJournalFolder({"", "relative", "/home/u/"}), "/home/u/.local/share/arkivo/");
  EXPECT_EQ(ChooseJournalFolder({"", "", ""}), "");
  const std::string a = JournalFile("/j", "127.0.0.1", 1880, "docdb");
  EXPECT_EQ(a.rfind("/j/site-127.0.0.1-1880-docdb-", 0), 0u) << a;
  // Another port, another database, or names that only look alike once made readable: another
  // file; a name that could climb out of the folder stays inside it.
  EXPECT_NE(a, JournalFile("/j", "127.0.0.1", 1881, "docdb"));
  EXPECT_NE(a, JournalFile("/j", "127.0.0.1", 1880, "docdb2"));
  EXPECT_NE(JournalFile("/j", "a b", 1, "d"), JournalFile("/j", "a_b", 1, "d"));
  const std::string odd = JournalFile("/j", "../../etc", 1, "x/y");
  EXPECT_EQ(odd.find('/', 3), std::string::npos) << odd;
}

}  // namespace
