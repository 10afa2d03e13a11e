#include "catalogue/renumber.h"

#include <unordered_map>

#include "catalogue/codes.h"
#include "catalogue/tree.h"

namespace arkivo {

std::string SectionText(int number, int width) {
  std::string text = std::to_string(number);
  if (static_cast<int>(text.size()) < width)
    text.insert(0, static_cast<size_t>(width) - text.size(), '0');
  return text;
}

RenumberPlan PlanRenumbering(const TDocPropList& list, const std::string& codeMask) {
  const std::vector<int> widths = MaskWidths(codeMask);
  const std::vector<int> parents = BuildCatalogueTree(list, codeMask);
  const std::vector<std::vector<int>> children = ChildrenOf(parents);
  const size_t n = parents.size();
  RenumberPlan plan;
  plan.NewCodes.assign(n, std::string());
  auto code = [&](size_t i) -> const std::string& {
    return list.Items(static_cast<int>(i)).ItemId();
  };
  auto problem = [&](size_t i, const std::string& why) { plan.Problems.push_back(code(i) + why); };
  if (widths.empty() || n == 0) return plan;

  // The items of level 1, then every reached item's children, each level numbered from 1.
  // A worklist keeps the depth of the tree off the stack.
  struct Work {
    size_t item;
    size_t level;   // 1-based level of the item
    size_t length;  // the length its code must have at that level
  };
  std::vector<Work> work;
  const size_t w1 = static_cast<size_t>(widths[0]);
  int k = 1;
  for (int top : TopLevelOf(parents)) {
    const size_t t = static_cast<size_t>(top);
    if (code(t).size() != w1) continue;  // its parent row is missing: not reached
    plan.NewCodes[t] = SectionText(k++, static_cast<int>(w1));
    work.push_back({t, 1, w1});
  }
  for (size_t at = 0; at < work.size(); ++at) {
    const Work w = work[at];
    const std::string& old = code(w.item);
    // The order recoding relies on holds for whole, non-zero sections only.
    if (old.size() != w.length)
      problem(w.item, "：编号长度与目录结构不符");
    else if (old.find_first_not_of('0', w.length - static_cast<size_t>(widths[w.level - 1])) ==
             std::string::npos)
      problem(w.item, "：编号中有为0的一段");
    const auto& kids = children[w.item];
    if (kids.empty()) continue;
    if (w.level >= widths.size()) {
      for (int c : kids) problem(static_cast<size_t>(c), "：超出目录结构的层数");
      continue;
    }
    const int width = widths[w.level];
    int number = 1;
    for (int c : kids) {
      const size_t child = static_cast<size_t>(c);
      plan.NewCodes[child] = plan.NewCodes[w.item] + SectionText(number++, width);
      work.push_back({child, w.level + 1, w.length + static_cast<size_t>(width)});
    }
  }

  // The recoding runs in list order; a new code must not be held by any row at that moment.
  std::unordered_map<std::string, int> held;
  for (size_t i = 0; i < n; ++i) ++held[code(i)];
  for (size_t i = 0; i < n; ++i) {
    const std::string& now = plan.NewCodes[i];
    if (now.empty()) {
      plan.Unreached.push_back(code(i));
      continue;
    }
    if (now == code(i)) continue;
    ++plan.Changes;
    --held[code(i)];
    if (held[now] > 0) problem(i, "：新编号 " + now + " 此时仍被占用");
    ++held[now];
  }
  // Each recoding moves every row that holds the old code: two items on one code would move
  // together and leave the other's place, and its children, behind.
  std::unordered_map<std::string, std::vector<size_t>> sharing;
  for (size_t i = 0; i < n; ++i) sharing[code(i)].push_back(i);
  for (size_t i = 0; i < n; ++i) {
    const std::vector<size_t>& same = sharing[code(i)];
    if (same.size() < 2 || same.front() != i) continue;
    std::string names;
    for (size_t j : same)
      names += (names.empty() ? "" : "、") + list.Items(static_cast<int>(j)).ItemName();
    problem(i, "：" + std::to_string(same.size()) + " 个条目共用此编号（" + names + "）");
  }
  if (!plan.Problems.empty()) plan.Changes = 0;
  return plan;
}

}  // namespace arkivo
