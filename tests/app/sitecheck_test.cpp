// The site check on a real stand-in: a site with each kind of finding planted once beside a
// clean case of the same kind, the demo site and a site made through the engines the windows
// use (no finding), the counters' repair, and the clean-up of unused pictures.
#include "app/core/sitecheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "app/core/images.h"
#include "app/core/items.h"
#include "app/core/scan_cache.h"
#include "tests/app/core_fixture.h"
#include "tests/app/planted_site.h"

using namespace arkivo;
using testutil::DocumentRow;
using testutil::ImageRow;
using testutil::Server;

namespace {

std::set<std::string> Lines(const std::vector<SiteFinding>& findings) {
  std::set<std::string> out;
  for (const SiteFinding& f : findings)
    out.insert(std::string(FindingKindName(f.What)) + " " + f.Code + " " + std::to_string(f.Line) +
               " " + f.Text);
  return out;
}

SiteSnapshot Read(TSession& session, bool bodies = false) {
  SiteSnapshot site;
  std::string error;
  SiteReadOptions options;
  options.KeepBodies = bodies;
  options.BodiesPerRead = 3;  // several reads, scanned while the next one comes
  EXPECT_TRUE(ReadSite(session, site, error, options)) << error;
  return site;
}

// Every kind of finding once, beside a clean case of the same kind.
struct Planted : Server {
  Planted() {
    EXPECT_TRUE(side.Exec(testutil::PlantedRows())) << side.error;
    for (const std::string& f : testutil::PlantedFiles()) Place(f);
    std::filesystem::create_directories(folder / "a-folder");
  }
};

}  // namespace

TEST(SiteCheckTest, EachPlantedFindingAndNoOther) {
  Planted t;
  const SiteSnapshot site = Read(t.session);
  ASSERT_EQ(site.Items.size(), 7u);
  EXPECT_EQ(Lines(CheckSite(site)),
            (std::set<std::string>{
                "BROKEN_LINK 0101 2 showitem.kri?item=0199",
                "MISSING_PICTURE 0101 4 20260101000000000009.jpg",
                "PLACEHOLDER 0101 5 图片文件URL",
                "ROW_WITHOUT_FILE 0101 0 图片 2：20260101000000000002.jpg",
                "FILE_WITHOUT_ROW  0 20260101000000000007.jpg",
                "ROW_WITHOUT_ITEM 0999 0 图片 1：20260101000000000003.jpg",
                "DUPLICATE_ROW 0102 0 图片 1 有 2 行",
                "DUPLICATE_CODE 02 0 2 个条目：twin a、twin b",
                "CODE_OFF_MASK 011 0 编码的最后一段长度不符合编码掩码 22233",
                "CODE_OFF_MASK 0301 0 上级条目 03 不存在",
                "CHILDREN_COUNT 0102 0 计数 1，实有 0 个下级条目",
            }));
  // The same from scans kept by an earlier reading.
  TScanCache cache;
  for (int round = 0; round < 2; ++round) {
    SiteSnapshot again;
    std::string error;
    SiteReadOptions options;
    options.Cache = &cache;
    ASSERT_TRUE(ReadSite(t.session, again, error, options)) << error;
    EXPECT_EQ(Lines(CheckSite(again)), Lines(CheckSite(site)));
  }
  EXPECT_GT(cache.Taken().Hits, 0u);
  // Grouped by kind in the order of the kinds.
  const std::vector<SiteFinding> findings = CheckSite(site);
  EXPECT_TRUE(
      std::is_sorted(findings.begin(), findings.end(),
                     [](const SiteFinding& a, const SiteFinding& b) { return a.What < b.What; }));
}

TEST(SiteCheckTest, TheCountersAreSetToTheChildrenThereAre) {
  Planted t;
  SiteSnapshot site = Read(t.session);
  std::string error;
  // Another editor adds a child meanwhile: the repair counts what is there when it runs.
  EXPECT_TRUE(t.side.Exec(DocumentRow("010201", "late child", 0)));
  ASSERT_TRUE(FixChildCounters(t.session, site, CheckSite(site), error)) << error;
  EXPECT_EQ(t.Column("SELECT Children FROM Documents WHERE ItemId='0102'"),
            std::vector<std::string>{"1"});
  EXPECT_EQ(t.Column("SELECT Children FROM Documents WHERE ItemId='01'"),
            std::vector<std::string>{"2"});
  site = Read(t.session);
  for (const SiteFinding& f : CheckSite(site)) EXPECT_NE(f.What, SiteFinding::Kind::ChildrenCount);
}

TEST(SiteCheckTest, NoFindingOnTheDemoNorOnASiteMadeByTheProgram) {
  {
    testutil::Standin demo(true);
    TSession session;
    ASSERT_EQ(testutil::StartSession(session, demo), "");
    const std::vector<SiteFinding> findings = CheckSite(Read(session));
    EXPECT_EQ(Lines(findings), std::set<std::string>{});
  }
  Server t;
  ItemChangeError error;
  ASSERT_EQ(SaveNewItem(t.session, {"", "", "", ""}, "top", error), "01") << error.Text;
  ASSERT_EQ(SaveNewItem(t.session, {"01", "top", "", ""}, "child", error), "0101") << error.Text;
  ASSERT_EQ(SaveNewItem(t.session, {"01", "top", "0101", "child"}, "before", error), "0101");
  NewImage image;
  image.ItemId = "0101";
  image.Picture.Write("png!", 4);
  image.Ext = ".png";
  image.Size = 4;
  image.Desc = "p";
  TDocImages stored;
  ImageSaveError imageError;
  ASSERT_TRUE(AddImage(t.session, image, SessionClock(t.session), stored, imageError))
      << imageError.Text;
  EXPECT_EQ(Lines(CheckSite(Read(t.session))), std::set<std::string>{});
}

TEST(SiteCheckTest, CleanUpOffersOnlyWhatNoBodyMentions) {
  Server t;
  const std::string upper = "<img src=\"/DOCUMENTS/IMAGES/20260101000000000002.JPG?v=2\">";
  EXPECT_TRUE(t.side.Exec(std::vector<std::string>{
      DocumentRow("01", "one", 1, "<img src=/documents/images/20260101000000000001.jpg>"),
      DocumentRow("0101", "two", 0, upper),
      DocumentRow("02", "three", 0, "名字 20260101000000000006.jpg 在文字里"),
      ImageRow("01", 1, "20260101000000000001"), ImageRow("01", 2, "20260101000000000002"),
      ImageRow("02", 1, "20260101000000000003"), ImageRow("02", 2, "20260101000000000004")}));
  for (const char* f :
       {"20260101000000000001.jpg", "20260101000000000002.jpg", "20260101000000000003.jpg",
        "20260101000000000005.jpg", "20260101000000000006.jpg"})
    t.Place(f);
  const SiteSnapshot site = Read(t.session, true);
  const std::vector<UnusedPicture> unused = UnusedPictures(site);
  std::vector<std::string> offered;
  for (const UnusedPicture& u : unused)
    offered.push_back(u.File + (u.Row != nullptr ? " row" : "") + (u.HasFile ? " file" : ""));
  EXPECT_EQ(offered, (std::vector<std::string>{"20260101000000000003.jpg row file",
                                               "20260101000000000004.jpg row",
                                               "20260101000000000005.jpg file"}));
  std::vector<PictureUser> users;
  std::string error;
  ASSERT_TRUE(PictureReferences(t.session, "20260101000000000002.jpg", users, error)) << error;
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].Code, "0101");

  // A body saved after the list was made references one of them: it stays.
  EXPECT_TRUE(
      t.side.Exec("UPDATE Documents SET ItemContent='<img src=images/20260101000000000005.jpg>' "
                  "WHERE ItemId='02'"));
  std::vector<std::string> failures;
  EXPECT_EQ(DeleteUnusedPictures(t.session, unused, failures), 2);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("20260101000000000005.jpg"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(t.folder / "20260101000000000005.jpg"));
  EXPECT_FALSE(std::filesystem::exists(t.folder / "20260101000000000003.jpg"));
  EXPECT_EQ(t.Column("SELECT ImageId FROM DocImages WHERE ItemId='02'"),
            std::vector<std::string>{});
  for (const char* kept :
       {"20260101000000000001.jpg", "20260101000000000002.jpg", "20260101000000000006.jpg"})
    EXPECT_TRUE(std::filesystem::exists(t.folder / kept)) << kept;
}

// The same check from the command line: a line per finding and the exit status a script needs.
TEST(SiteCheckTest, MbtoolCheck) {
  Planted t;
  testutil::ScratchDir local;
  SaveStringToFile(testutil::kPassword, local.File("password"));
  const auto tool = [&](const std::string& more, int port) {
    // Its scan cache goes where the journals go: the scratch folder, not the user's home.
    return testutil::Run("ARKIVO_HOME=" + local.Path() + " " + AppDir() +
                         "../tools/mbtool check --host 127.0.0.1 --port " +
                         std::to_string(port) + " --user tester --password-file " +
                         local.File("password") + more);
  };
  testutil::RunResult r = tool("", t.s.WebPort());
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.out.find("BROKEN_LINK 0101 2 showitem.kri?item=0199\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("FILE_WITHOUT_ROW - 0 20260101000000000007.jpg\n"), std::string::npos);
  EXPECT_NE(r.out.find("summary: 11 findings in 7 items\n"), std::string::npos) << r.out;
  // Run again, every body's scan comes from the cache: the same findings.
  std::vector<std::filesystem::path> kept;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(local.Path()))
    if (entry.path().extension() == ".scans") kept.push_back(entry.path());
  EXPECT_EQ(kept.size(), 1u);
  r = tool(" --json", t.s.WebPort());
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.out.find("\"count\": 11"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("{\"kind\": \"PLACEHOLDER\", \"code\": \"0101\", \"name\": \"first\", "
                       "\"line\": 5, \"text\": \"图片文件URL\"}"),
            std::string::npos)
      << r.out;

  Server clean;
  EXPECT_EQ(tool("", clean.s.WebPort()).status, 0);
  // No server there: the check could not run.
  r = tool("", 1);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("sign-in failed"), std::string::npos) << r.err;
}
