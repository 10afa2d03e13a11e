// Moving an item with its branch against a real stand-in: the codes, the image rows, both
// parents' counters and the links to moved codes change together in one batch, or nothing does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/items.h"
#include "catalogue/codes.h"
#include "catalogue/renumber.h"
#include "catalogue/sql.h"
#include "platform/files.h"
#include "tests/app/core_fixture.h"

using namespace arkivo;
using testutil::Server;

namespace {

// The name repeats the code the row is inserted with, so after a move the name still tells where
// the row came from: "0202 item 0102 0" is the old 0102. The caller gives children by hand, and it
// must match the rows inserted below the code, because the expected counters start from it.
std::string Row(const std::string& code, int children, const std::string& body = "") {
  return "INSERT INTO Documents(ItemId, ItemName, Children, ItemContent) VALUES (" +
         SqlQuote(code) + ", " + SqlQuote("item " + code) + ", " + std::to_string(children) +
         ", " + SqlQuote(body) + ")";
}

// ImageId is fixed at 1, so this serves for one picture per item.
std::string Picture(const std::string& code) {
  return "INSERT INTO DocImages(ItemId, ImageId, ImageFilename, ImageExt, ImageSize, ImageDesc) "
         "VALUES (" + SqlQuote(code) + ", 1, 'p', '.png', 7, 'p')";
}

// 01 (0101 (010101, 010102), 0102, 0105), 02 (0201), 03; pictures of 010101 and 0102; the body
// of 03 links to 010101 and to 0102.
struct Site : Server {
  // The rows go in through side, while the moves under test run on session. 0103 and 0104 are left
  // free, which shows that codes after an insertion point go up even where a gap could take them.
  // The body of 03 has one link without quotes and one with, so both spellings must be rewritten.
  Site() {
    // EXPECT rather than ASSERT, since a fatal assertion returns from its function and cannot
    // stand in a constructor.
    EXPECT_TRUE(side.Exec(std::vector<std::string>{
        Row("01", 3), Row("0101", 2), Row("010101", 0), Row("010102", 0), Row("0102", 0),
        Row("0105", 0), Row("02", 1), Row("0201", 0),
        Row("03", 0, "<a href=showitem.kri?item=010101>a</a> <a href=\"showitem.kri?item=0102\">"),
        Picture("010101"), Picture("0102")}))
        << side.error;
  }
  // Every row as "code name children", in code order, and the image rows' items.
  std::string State() {
    // Each row ends in "; ", the last one too, so expected strings need it before "images:".
    std::string out;
    for (const std::string& r :
         Column("SELECT rtrim(ItemId) + ' ' + ItemName + ' ' + cast(Children as varchar(9)) FROM "
                "Documents ORDER BY ItemId"))
      out += r + "; ";
    out += "images:";
    for (const std::string& r : Column("SELECT rtrim(ItemId) FROM DocImages ORDER BY ItemId"))
      out += " " + r;
    return out;
  }
  // The body is looked up by code 03, so this works only while a move leaves that item's code
  // alone; without such a row the answer is an empty string.
  std::string Links() {
    const auto v = Column("SELECT ItemContent FROM Documents WHERE ItemId='03'");
    return v.empty() ? "" : v[0];
  }
};

// An empty parent means the top level and an empty before means last among the siblings. The names
// are derived from the codes, so this fits only items that still carry the code they were inserted
// with; for others the name would differ from the server's and the move would be refused as
// changed.
ItemMove Move(const std::string& code, const std::string& parent, const std::string& before) {
  return {code, "item " + code, parent, parent.empty() ? "" : "item " + parent,
          before, before.empty() ? "" : "item " + before};
}

TEST(MoveTest, TheBranchItsPicturesCountersAndLinksMoveTogether) {
  struct Case {
    const char* what;
    ItemMove move;
    std::string state, links;
  };
  // A moved item goes last by taking the number after its new parent's last child: 0201 exists, so
  // 0102 becomes 0202. With a sibling to go before, it takes that sibling's code, and the siblings
  // from there on go up by one: 010102 before 0102 becomes 0102, 0102 becomes 0103 and 0105
  // becomes 0106. Moves under the same parent leave its counter at 3.
  const Case cases[] = {
      {"a leaf, last under another parent", Move("0102", "02", ""),
       "01 item 01 2; 0101 item 0101 2; 010101 item 010101 0; 010102 item 010102 0; "
       "0105 item 0105 0; 02 item 02 2; 0201 item 0201 0; 0202 item 0102 0; 03 item 03 0; "
       "images: 010101 0202",
       "<a href=showitem.kri?item=010101>a</a> <a href=\"showitem.kri?item=0202\">"},
      {"a branch with grandchildren and pictures to the top level", Move("0101", "", ""),
       "01 item 01 2; 0102 item 0102 0; 0105 item 0105 0; 02 item 02 1; 0201 item 0201 0; "
       "03 item 03 0; 04 item 0101 2; 0401 item 010101 0; 0402 item 010102 0; images: 0102 0401",
       "<a href=showitem.kri?item=0401>a</a> <a href=\"showitem.kri?item=0102\">"},
      {"before the first sibling", Move("0105", "01", "0101"),
       "01 item 01 3; 0101 item 0105 0; 0102 item 0101 2; 010201 item 010101 0; "
       "010202 item 010102 0; 0103 item 0102 0; 02 item 02 1; 0201 item 0201 0; 03 item 03 0; "
       "images: 010201 0103",
       "<a href=showitem.kri?item=010201>a</a> <a href=\"showitem.kri?item=0103\">"},
      {"down: before the sibling after next", Move("0101", "01", "0105"),
       "01 item 01 3; 0102 item 0102 0; 0105 item 0101 2; 010501 item 010101 0; "
       "010502 item 010102 0; 0106 item 0105 0; 02 item 02 1; 0201 item 0201 0; 03 item 03 0; "
       "images: 0102 010501",
       "<a href=showitem.kri?item=010501>a</a> <a href=\"showitem.kri?item=0102\">"},
      {"out of a parent that shifts", Move("010102", "01", "0102"),
       "01 item 01 4; 0101 item 0101 1; 010101 item 010101 0; 0102 item 010102 0; "
       "0103 item 0102 0; 0106 item 0105 0; 02 item 02 1; 0201 item 0201 0; 03 item 03 0; "
       "images: 010101 0103",
       "<a href=showitem.kri?item=010101>a</a> <a href=\"showitem.kri?item=0103\">"},
  };
  for (const Case& c : cases) {
    // Each case gets its own site, because the expected codes are worked out from the initial
    // tree.
    Site t;
    MovePlan plan;
    ItemChangeError error;
    EXPECT_TRUE(MoveItem(t.session, c.move, plan, error)) << c.what << ": " << error.Text;
    EXPECT_EQ(t.State(), c.state) << c.what;
    EXPECT_EQ(t.Links(), c.links) << c.what;
  }
}

TEST(MoveTest, RefusedOrFailedMovesLeaveEverythingAsItWas) {
  Site t;
  const std::string state = t.State(), links = t.Links();
  MovePlan plan;
  ItemChangeError error;
  // 0101 lies below 01, so the branch would have to hang under itself.
  EXPECT_FALSE(MoveItem(t.session, Move("01", "0101", ""), plan, error));
  EXPECT_EQ(error.At, ItemChangeError::Refused);
  EXPECT_EQ(error.Text, "不能把条目 01 移动到它自己或它的下级条目之下。");
  // Three levels of two digits. Under 0201 the item itself would still fit as 020101, but its
  // child 010101 would need a fourth level, so the error names the child and not the item asked
  // for.
  t.session.Net.CodeMask = "222";
  EXPECT_FALSE(MoveItem(t.session, Move("0101", "0201", ""), plan, error));
  EXPECT_EQ(error.Text, "移动后条目 010101 将超出编码掩码 222 的层数。");
  // Five levels again, so that the failures below do not come from the mask.
  t.session.Net.CodeMask = "22233";
  // The window's catalogue is older than the server's: another name under the code.
  EXPECT_FALSE(MoveItem(t.session, {"0102", "other", "02", "item 02", "", ""}, plan, error));
  EXPECT_EQ(error.At, ItemChangeError::Changed);
  // One comparison covers all three refusals above.
  EXPECT_EQ(t.State(), state);
  // The batch fails at its last statement (the new parent's counter cannot be written): nothing
  // of it stays.
  ASSERT_TRUE(t.side.Exec("CREATE TRIGGER no_count BEFORE UPDATE OF Children ON Documents "
                          "WHEN NEW.ItemId = '02' BEGIN SELECT RAISE(ABORT, 'no count'); END"))
      << t.side.error;
  // The trigger fires only for the counter of 02, so rewriting the codes, pictures and links gets
  // past it and has to be undone.
  EXPECT_FALSE(MoveItem(t.session, Move("0101", "02", ""), plan, error));
  EXPECT_EQ(error.At, ItemChangeError::Commit) << error.Text;
  // The database's own message must reach the caller.
  EXPECT_NE(error.Text.find("no count"), std::string::npos) << error.Text;
  EXPECT_EQ(t.State(), state);
  EXPECT_EQ(t.Links(), links);
}

// A merge holds at most 64 requests: a move of a large branch, an insertion or a renumbering
// step with many linking bodies needs thousands of statements, which go as few requests.
TEST(MoveTest, LargeChangesFitOneBatch) {
  Server t;
  // 01 with 40 children of 3 children each (161 items); 80 bodies below 02, each linking to
  // 0101 and to one item of the branch.
  std::vector<std::string> rows = {Row("01", 40), Row("02", 80)};
  // Holds each child followed by its three children: index 0 is 0101, 1 to 3 are 010101 to 010103,
  // 4 is 0102, 160 entries in all.
  std::vector<std::string> branch;
  for (int i = 1; i <= 40; ++i) {
    const std::string child = "01" + SectionText(i, 2);
    rows.push_back(Row(child, 3));
    branch.push_back(child);
    for (int k = 1; k <= 3; ++k) {
      rows.push_back(Row(child + SectionText(k, 2), 0));
      rows.push_back(Picture(child + SectionText(k, 2)));
      branch.push_back(child + SectionText(k, 2));
    }
  }
  // Starting at 1 skips 0101, which every body links to already; i = 80 gives 0121.
  for (int i = 1; i <= 80; ++i)
    rows.push_back(Row("02" + SectionText(i, 2), 0,
                       "<a href=showitem.kri?item=0101>x</a><a href=showitem.kri?item=" +
                           branch[static_cast<size_t>(i)] + ">y</a>"));
  ASSERT_TRUE(t.side.Exec(rows)) << t.side.error;
  // Counts bodies, not links. The ">" closing the unquoted attribute ends the code, so a search
  // for 0101 does not also find 010101.
  const auto linksTo = [&](const std::string& code) {
    return t.Column("SELECT count(*) FROM Documents WHERE ItemContent LIKE '%item=" + code + ">%'");
  };
  MovePlan plan;
  ItemChangeError error;
  // The branch to the top level, after 02: 01 becomes 03.
  ASSERT_TRUE(MoveItem(t.session, Move("01", "", ""), plan, error)) << error.Text;
  // 1 + 40 + 40 * 3 items; the 120 pictures below belong to the grandchildren alone.
  EXPECT_EQ(plan.Recodes.size(), 161u);
  EXPECT_EQ(t.Column("SELECT count(*) FROM Documents WHERE ItemId LIKE '03%'"),
            std::vector<std::string>{"161"});
  EXPECT_EQ(t.Column("SELECT count(*) FROM DocImages WHERE ItemId LIKE '03%'"),
            std::vector<std::string>{"120"});
  EXPECT_EQ(linksTo("0301"), std::vector<std::string>{"80"});
  EXPECT_EQ(linksTo("0101"), std::vector<std::string>{"0"});
  // An insertion before 03 shifts every linked code once more.
  ASSERT_EQ(SaveNewItem(t.session, {"", "", "03", "item 01"}, "new", error), "03") << error.Text;
  EXPECT_EQ(linksTo("0401"), std::vector<std::string>{"80"});
  // The renumbering closes the gap at 01; each step rewrites 80 bodies.
  ASSERT_TRUE(t.session.LoadDocList());
  // Planned from a freshly loaded list, since the move and the insertion changed the codes. The
  // top level holds 02, 03 and 04, which become 01, 02 and 03, so every item gets a new code and
  // the count returned must equal the whole list.
  const RenumberPlan renumber = PlanRenumbering(*t.session.DocList, kDefaultCodeMask);
  const int n = t.session.DocList->Count();
  ASSERT_EQ(RunRenumbering(t.session, *t.session.DocList, renumber, nullptr, error), n)
      << error.Text;
  EXPECT_EQ(linksTo("0301"), std::vector<std::string>{"80"});
  EXPECT_EQ(t.Column("SELECT count(*) FROM Documents WHERE ItemId LIKE '03%'"),
            std::vector<std::string>{"161"});
}

// The same engine from the command line.
TEST(MoveTest, MbtoolMove) {
  // One site serves all the calls, so each starts from the codes the one before left.
  Site t;
  testutil::ScratchDir local;
  SaveStringToFile(testutil::kPassword, local.File("password"));
  const auto tool = [&](const std::string& more) {
    return testutil::Run(AppDir() + "../tools/mbtool move " + more +
                         " --host 127.0.0.1 --port " + std::to_string(t.s.WebPort()) +
                         " --user tester --password-file " + local.File("password"));
  };
  testutil::RunResult r = tool("0101 --to top");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "0101 -> 04\n010101 -> 0401\n010102 -> 0402\n");
  // 0101 has left, so 01 holds 0102 and 0105. The output lists just the items whose code changes,
  // by old code.
  r = tool("0105 --to 01 --before 0102");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "0102 -> 0103\n0105 -> 0102\n");
  // The first link was rewritten by the first call, the second by this one.
  EXPECT_EQ(t.Links(), "<a href=showitem.kri?item=0401>a</a> <a href=\"showitem.kri?item=0103\">");
  // 04 is the former 0101 and 0401 its own child.
  r = tool("04 --to 0401");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("mbtool: 不能把条目 04 移动到它自己或它的下级条目之下。\n"),
            std::string::npos)
      << r.err;
  r = tool("0109 --to top");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("mbtool: move: no item has the code 0109\n"), std::string::npos) << r.err;
}

}  // namespace
