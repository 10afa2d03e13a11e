// The catalogue tree of a list of items, without any widget, so that the window and the benchmark
// share one build.
#pragma once

#include <string>
#include <vector>

#include "catalogue/records.h"

namespace arkivo {

// For each element of `list`, the index of its parent element, or -1 at the top level. Elements
// are placed in list order, each under the first node in tree order (depth first, parents before
// children, children in the order they were placed) among those placed before it whose ItemId is
// the element's ParentCode; with none it goes to the top level after the nodes there. Raises
// ECodeError for a bad mask.
std::vector<int> BuildCatalogueTree(const TDocPropList& list, const std::string& codeMask);

// Each node's children, in placing order, from the parents BuildCatalogueTree answers.
std::vector<std::vector<int>> ChildrenOf(const std::vector<int>& parents);
// The top-level nodes, in placing order.
std::vector<int> TopLevelOf(const std::vector<int>& parents);

}  // namespace arkivo
