// Planning a move: the codes a branch and the siblings at its new place get, and the moves that
// are refused before anything is written.
#include "catalogue/move.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace arkivo {
namespace {

std::string Shown(const MovePlan& plan) {
  if (!plan.Refusal.empty()) return "refused: " + plan.Refusal;
  std::string out = plan.NewCode + ":";
  for (const auto& [old, now] : plan.Recodes) out += " " + old + ">" + now;
  return out;
}

TEST(MovePlanTest, CodesAfterAMove) {
  // 01 (0101 (010101, 010102), 0102, 0105), 02 (0201), 03
  const std::vector<std::string> site = {"01",   "0101", "010101", "010102", "0102",
                                         "0105", "02",   "0201",   "03"};
  struct Case {
    MoveRequest request;
    const char* mask;
    std::string plan;
  };
  const Case cases[] = {
      // A leaf, last under another parent.
      {{"0102", "02", ""}, "22233", "0202: 0102>0202"},
      // A branch with grandchildren to the top level, last: each level takes its new width.
      {{"0101", "", ""}, "22233", "04: 0101>04 010101>0401 010102>0402"},
      // Before the first sibling under another parent: the siblings move up one number.
      {{"0105", "02", "0201"}, "22233", "0201: 0105>0201 0201>0202"},
      // Within its parent, before an earlier sibling; its old place stays a gap.
      {{"0105", "01", "0101"}, "22233",
       "0101: 0101>0102 010101>010201 010102>010202 0102>0103 0105>0101"},
      // Down one: before the sibling after next.
      {{"0101", "01", "0105"}, "22233",
       "0105: 0101>0105 010101>010501 010102>010502 0105>0106"},
      // Into a deeper level: sections keep their numbers and take the new width.
      {{"02", "0102", ""}, "22233", "010201: 02>010201 0201>010201001"},
      // Nothing to do: already last, before itself, before its next sibling.
      {{"03", "", ""}, "22233", "03:"},
      {{"0102", "01", "0102"}, "22233", "0102:"},
      {{"0102", "01", "0105"}, "22233", "0102:"},
      // Refused.
      {{"01", "0101", ""}, "22233", "refused: 不能把条目 01 移动到它自己或它的下级条目之下。"},
      {{"01", "01", ""}, "22233", "refused: 不能把条目 01 移动到它自己或它的下级条目之下。"},
      {{"0101", "0201", ""}, "222",
       "refused: 移动后条目 010101 将超出编码掩码 222 的层数。"},
      {{"0101", "0201", ""}, "2223", "020101: 0101>020101 010101>020101001 010102>020101002"},
      {{"0101", "", ""}, "1233",
       "refused: 条目 0101 或目标上级条目的编号与编码掩码 1233 不符。"},
      {{"0101", "02", "0102"}, "22233", "refused: 条目 0102 不是目标上级条目的下级条目。"},
      {{"0109", "02", ""}, "22233", "refused: 条目 0109 不存在。"},
      {{"03", "0109", ""}, "22233", "refused: 目标上级条目 0109 不存在。"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Shown(PlanMove(site, c.mask, c.request)), c.plan)
        << c.request.Code << " to " << c.request.Parent << " before " << c.request.Before;
}

TEST(MovePlanTest, FullSectionsAndLongCodesAreRefused) {
  // The last number of the level is taken: neither after it nor a shift past it.
  const std::vector<std::string> full = {"01", "0101", "0199", "02"};
  EXPECT_EQ(Shown(PlanMove(full, "22233", {"02", "01", ""})),
            "refused: 目标上级条目下的编号已用到 0199，没有进行任何修改。请先扩大编码掩码中这一级的位数。");
  EXPECT_EQ(Shown(PlanMove(full, "22233", {"02", "01", "0101"})),
            "refused: 移动会使条目 0199 的编码超出其所在级的位数，没有进行任何修改。"
            "请先扩大编码掩码中这一级的位数。");
  // A section's number wider than its new level.
  // A child's number wider than the level it comes to.
  const std::vector<std::string> wide = {"01", "02", "0212"};
  EXPECT_EQ(Shown(PlanMove(wide, "221", {"02", "01", ""})),
            "refused: 移动后条目 0212 的一段编号超出该级的位数（编码掩码 221）。");
  // Deeper than the column holds.
  const std::vector<std::string> deep = {"000000001", "000000002", "000000002001"};
  EXPECT_EQ(Shown(PlanMove(deep, "933", {"000000002", "000000001", ""})),
            "refused: 移动后条目 000000002001 的编码将超过 12 个字符。");
}

}  // namespace
}  // namespace arkivo
