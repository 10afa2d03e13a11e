#include "catalogue/tree.h"

#include <string_view>
#include <unordered_map>

#include "catalogue/codes.h"

namespace arkivo {

std::vector<int> BuildCatalogueTree(const TDocPropList& list, const std::string& codeMask) {
  const std::vector<int> widths = MaskWidths(codeMask);
  const int n = list.Count();
  std::vector<int> parent(static_cast<size_t>(n), -1);
  // depth, and the position among the siblings: enough to compare two nodes in tree order.
  std::vector<int> depth(static_cast<size_t>(n), 0), rank(static_cast<size_t>(n), 0);
  std::vector<int> child_count(static_cast<size_t>(n), 0);
  int top_count = 0;

  // Placing a node only inserts it into the tree order; the nodes already placed keep their
  // relative order. So per code the node first in tree order can be kept as a running minimum.
  // The first node placed is not enough: with repeated codes a later one can land earlier, e.g.
  // 01, 010101 (no 0101 yet: top level), 0101 (under 01), 010101 (under 0101): the second 010101
  // comes before the first in tree order, and a following 010101001 belongs under it.
  auto precedes = [&](int a, int b) {
    while (depth[static_cast<size_t>(a)] > depth[static_cast<size_t>(b)]) {
      a = parent[static_cast<size_t>(a)];
      if (a == b) return false;  // b is an ancestor
    }
    while (depth[static_cast<size_t>(b)] > depth[static_cast<size_t>(a)]) {
      b = parent[static_cast<size_t>(b)];
      if (a == b) return true;  // a is an ancestor
    }
    while (parent[static_cast<size_t>(a)] != parent[static_cast<size_t>(b)]) {
      a = parent[static_cast<size_t>(a)];
      b = parent[static_cast<size_t>(b)];
    }
    return rank[static_cast<size_t>(a)] < rank[static_cast<size_t>(b)];
  };

  // Keys view the list's own strings, which stay put while the list is const.
  std::unordered_map<std::string_view, int> first;
  first.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const size_t at = static_cast<size_t>(i);
    const std::string& code = list.Items(i).ItemId();
    const auto found = first.find(std::string_view(code).substr(0, ParentCodeLength(widths, code)));
    if (found == first.end()) {
      rank[at] = top_count++;
    } else {
      const int p = found->second;
      parent[at] = p;
      depth[at] = depth[static_cast<size_t>(p)] + 1;
      rank[at] = child_count[static_cast<size_t>(p)]++;
    }
    const auto [slot, added] = first.try_emplace(code, i);
    if (!added && precedes(i, slot->second)) slot->second = i;
  }
  return parent;
}

std::vector<std::vector<int>> ChildrenOf(const std::vector<int>& parents) {
  std::vector<std::vector<int>> children(parents.size());
  for (size_t i = 0; i < parents.size(); ++i)
    if (parents[i] >= 0) children[static_cast<size_t>(parents[i])].push_back(static_cast<int>(i));
  return children;
}

std::vector<int> TopLevelOf(const std::vector<int>& parents) {
  std::vector<int> top;
  for (size_t i = 0; i < parents.size(); ++i)
    if (parents[i] < 0) top.push_back(static_cast<int>(i));
  return top;
}

}  // namespace arkivo
