// Item links follow their items when this program moves codes: an insertion and a renumbering
// rewrite every link to a moved code, in every form, in the batch that moves it, and not one
// other byte of any body; a body saved meanwhile by someone else is never written over.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/items.h"
#include "app/core/journal.h"
#include "catalogue/codes.h"
#include "catalogue/renumber.h"
#include "tests/app/core_fixture.h"

using namespace arkivo;
using testutil::Server;

namespace {

std::string Row(const std::string& code, const std::string& body, int children = 0) {
  return "INSERT INTO Documents(ItemId, ItemName, Children, ItemContent) VALUES (" +
         SqlQuote(code) + ", " + SqlQuote("item " + code) + ", " + std::to_string(children) +
         ", " + SqlQuote(body) + ")";
}

// body with every {X} replaced by the code map gives X: {0102} -> the code of the link to 0102.
std::string Fill(std::string body, const std::vector<std::pair<std::string, std::string>>& map) {
  for (const auto& [from, to] : map)
    for (size_t at = body.find("{" + from + "}"); at != std::string::npos;
         at = body.find("{" + from + "}"))
      body.replace(at, from.size() + 2, to);
  return body;
}

// Links in every form an editor writes, beside text that only looks like one.
const std::string kLinks =
    "<p>前 <a href=\"showitem.kri?item={0102}\">a</a> <a href=showitem.kri?item={0103}>b</a>\r\n"
    "<a href='/documents/showitem.kri?item={010301}#x'>c</a> "
    "<A HREF=\"http://127.0.0.1:1880/documents/ShowItem.kri?lang=cn&amp;ITEM={0101}\">d</a>\r\n"
    "showitem.kri?item=0102 在文字里；<a title=\"showitem.kri?item=0103\">e</a>\r\n"
    "<a href=\"showitem.kri?item={0199}\">断开的</a> <a href=\"showitem.kri?item={02}\">f</a>"
    "<!-- showitem.kri?item=0103 -->   \r\n";

// The body as stored, blanks at its ends included (a record set trims text).
std::string Body(Server& t, const std::string& code) {
  const auto v =
      t.Column("SELECT '[' + ItemContent + ']' FROM Documents WHERE " + ItemCondition(code));
  return v.empty() ? "<no row>" : v[0].substr(1, v[0].size() - 2);
}

}  // namespace

TEST(LinksFollowTest, AnInsertionMovesTheLinksWithTheCodes) {
  Server t;
  testutil::ScratchDir journals;
  t.session.Journal = std::make_unique<TJournal>(journals.File("a.journal"));
  const std::vector<std::pair<std::string, std::string>> before = {
      {"0101", "0101"}, {"0102", "0102"}, {"0103", "0103"}, {"010301", "010301"},
      {"0199", "0199"}, {"02", "02"}};
  const std::vector<std::pair<std::string, std::string>> after = {
      {"0101", "0101"}, {"0102", "0103"}, {"0103", "0104"}, {"010301", "010401"},
      {"0199", "0199"}, {"02", "02"}};
  ASSERT_TRUE(t.side.Exec(std::vector<std::string>{
      Row("01", "", 3), Row("0101", ""), Row("0102", "<a href=showitem.kri?item=0103>next</a>"),
      Row("0103", Fill(kLinks, before), 1), Row("010301", ""), Row("02", Fill(kLinks, before)),
      Row("03", "<p>no links, showitem.kri?item=0102</p>")}))
      << t.side.error;
  ItemChangeError error;
  ASSERT_EQ(SaveNewItem(t.session, {"01", "item 01", "0102", "item 0102"}, "new", error), "0102")
      << error.Text;
  EXPECT_EQ(Body(t, "02"), Fill(kLinks, after));
  EXPECT_EQ(Body(t, "0104"), Fill(kLinks, after));  // the moved item's own body too
  EXPECT_EQ(Body(t, "0103"), "<a href=showitem.kri?item=0104>next</a>");
  EXPECT_EQ(Body(t, "03"), "<p>no links, showitem.kri?item=0102</p>");
  // What was replaced can be had back.
  t.session.Journal->Flush();
  const auto kept = t.session.Journal->Versions("02");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].Kind, VersionKind::Replaced);
}

TEST(LinksFollowTest, ARenumberingMovesTheLinksWithTheCodes) {
  Server t;
  // 07 becomes 03 after 03 became 02: a link to the old 03 must not be taken for the new one.
  const std::string pattern =
      "<a href=showitem.kri?item={03}>3</a> <a href=\"showitem.kri?item={0305}\">3.5</a> "
      "<a href='/documents/showitem.kri?item={07}'>7</a> showitem.kri?item=07";
  const std::vector<std::pair<std::string, std::string>> old = {
      {"03", "03"}, {"0305", "0305"}, {"07", "07"}};
  const std::vector<std::pair<std::string, std::string>> now = {
      {"03", "02"}, {"0305", "0201"}, {"07", "03"}};
  ASSERT_TRUE(t.side.Exec(std::vector<std::string>{
      Row("01", Fill(pattern, old)), Row("03", "", 1), Row("0305", Fill(pattern, old)),
      Row("07", "<a href=showitem.kri?item=0305>x</a>")}))
      << t.side.error;
  ASSERT_TRUE(t.session.LoadDocList());
  const RenumberPlan plan = PlanRenumbering(*t.session.DocList, kDefaultCodeMask);
  ASSERT_TRUE(plan.Problems.empty());
  ItemChangeError error;
  ASSERT_EQ(RunRenumbering(t.session, *t.session.DocList, plan, nullptr, error), 4) << error.Text;
  EXPECT_EQ(t.Column("SELECT ItemId FROM Documents ORDER BY ItemId"),
            (std::vector<std::string>{"01", "02", "0201", "03"}));
  EXPECT_EQ(Body(t, "01"), Fill(pattern, now));
  EXPECT_EQ(Body(t, "0201"), Fill(pattern, now));
  EXPECT_EQ(Body(t, "03"), "<a href=showitem.kri?item=0201>x</a>");
}

TEST(LinksFollowTest, ABodySavedMeanwhileIsNeverWrittenOver) {
  Server t;
  ASSERT_TRUE(t.side.Exec(std::vector<std::string>{
      Row("01", "", 2), Row("0101", ""), Row("0102", ""),
      Row("02", "<a href=showitem.kri?item=0101>a</a>")}))
      << t.side.error;
  // Another editor saves the linking body after this one read it, once.
  int tries = 0;
  ItemChangeError error;
  const std::string code = SaveNewItem(
      t.session, {"01", "item 01", "0101", "item 0101"}, "new", error, [&](const std::string&) {
        if (++tries == 1) {
          EXPECT_TRUE(t.side.Exec(
              "UPDATE Documents SET ItemContent='<p>theirs</p><a href=showitem.kri?item=0101>a</a>' "
              "WHERE ItemId='02'"));
        }
      });
  ASSERT_EQ(code, "0101") << error.Text;
  EXPECT_EQ(tries, 2);
  EXPECT_EQ(Body(t, "02"), "<p>theirs</p><a href=showitem.kri?item=0102>a</a>");

  // A renumbering stops at the batch whose body changed, and writes nothing in it.
  ASSERT_TRUE(t.side.Exec(std::vector<std::string>{"DELETE FROM Documents WHERE ItemId='0101'",
                                                   "UPDATE Documents SET Children=2 WHERE ItemId='01'"}));
  ASSERT_TRUE(t.session.LoadDocList());
  const RenumberPlan plan = PlanRenumbering(*t.session.DocList, kDefaultCodeMask);
  // Saved again once the run has read the bodies.
  const auto saveMeanwhile = [&](int index) {
    if (index == 0) {
      EXPECT_TRUE(t.side.Exec("UPDATE Documents SET ItemContent=ItemContent+' ' WHERE ItemId='02'"));
    }
  };
  EXPECT_EQ(RunRenumbering(t.session, *t.session.DocList, plan, saveMeanwhile, error), 1);
  EXPECT_EQ(error.At, ItemChangeError::LinksChanged);
  EXPECT_EQ(t.Column("SELECT ItemId FROM Documents ORDER BY ItemId"),
            (std::vector<std::string>{"01", "0102", "0103", "02"}));
  EXPECT_EQ(Body(t, "02"), "<p>theirs</p><a href=showitem.kri?item=0102>a</a> ");
}

TEST(LinksFollowTest, TwoItemsOnOneCodeStopTheRenumberingPlan) {
  Server t;
  ASSERT_TRUE(t.side.Exec(std::vector<std::string>{Row("01", ""), Row("03", "", 1),
                                                   Row("03", "", 0), Row("0301", "")}));
  ASSERT_TRUE(t.session.LoadDocList());
  const RenumberPlan plan = PlanRenumbering(*t.session.DocList, kDefaultCodeMask);
  ASSERT_EQ(plan.Problems.size(), 1u);
  EXPECT_EQ(plan.Problems[0], "03：2 个条目共用此编号（item 03、item 03）");
  EXPECT_EQ(plan.Changes, 0);
}
