// Catalogues of any size for the benchmarks: the first n items of a full tree under the default
// mask, filled into a stand-in's tables with multi-row inserts (one request and one transaction
// per batch of them).
#pragma once

#include <string>
#include <vector>

#include "catalogue/codes.h"
#include "catalogue/renumber.h"
#include "middleware/services/accessor.h"

namespace arkivo::bench {

struct TreeItem {
  std::string code;
  int children = 0;
};

// Level by level, fanOut children per node (roots at the top level, fanOut when negative),
// numbered 1, 1 + step, 1 + 2 step, ... (step 2: a catalogue full of gaps).
inline std::vector<TreeItem> TreeItems(int n, int fanOut, int step = 1, int roots = -1) {
  const std::vector<int> widths = MaskWidths(kDefaultCodeMask);
  std::vector<TreeItem> items;
  items.reserve(static_cast<size_t>(n));
  for (int k = 0; k < (roots < 0 ? fanOut : roots) && static_cast<int>(items.size()) < n; ++k)
    items.push_back({SectionText(1 + k * step, widths[0]), 0});
  for (size_t parent = 0; static_cast<int>(items.size()) < n; ++parent) {
    const std::string code = items[parent].code;
    size_t level = 0;
    for (size_t length = 0; length < code.size(); length += static_cast<size_t>(widths[level]))
      ++level;
    if (level >= widths.size()) break;
    for (int k = 0; k < fanOut && static_cast<int>(items.size()) < n; ++k) {
      items.push_back({code + SectionText(1 + k * step, widths[level]), 0});
      ++items[parent].children;
    }
  }
  return items;
}

// Replaces the rows of Documents by items (with a body each), and with images also those of
// DocImages by one image per item. False with the reason in error.
inline bool FillCatalogue(TMBAccessor& accessor, const std::vector<TreeItem>& items, bool images,
                          std::string& error) {
  constexpr size_t kRowsPerInsert = 500, kInsertsPerBatch = 20;
  std::vector<std::string> batch = {"DELETE FROM Documents", "DELETE FROM DocImages"};
  std::string documents, pictures;
  for (size_t i = 0; i < items.size(); ++i) {
    const TreeItem& item = items[i];
    documents += documents.empty() ? "INSERT INTO Documents VALUES " : ",";
    documents += "('" + item.code + "','条目 " + item.code + " 的标题'," +
                 std::to_string(item.children) + ",'<p>第 " + item.code +
                 " 条的正文：编辑工具的说明文字。</p>','2024-03-01','2024-03-02','editor','" +
                 std::to_string(i) + "')";
    if (images) {
      pictures += pictures.empty() ? "INSERT INTO DocImages VALUES " : ",";
      pictures += "('" + item.code + "',1,'img" + item.code + "','.png',100,'图片')";
    }
    const bool last = i + 1 == items.size();
    if ((i + 1) % kRowsPerInsert == 0 || last) {
      batch.push_back(std::move(documents));
      documents.clear();
      if (images) batch.push_back(std::move(pictures));
      pictures.clear();
    }
    if (batch.size() >= kInsertsPerBatch || (last && !batch.empty())) {
      if (!accessor.ExecBatchSQL(batch, false)) {
        error = "fill: " + accessor.LastError;
        return false;
      }
      batch.clear();
    }
  }
  return true;
}

}  // namespace arkivo::bench
