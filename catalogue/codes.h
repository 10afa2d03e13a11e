// Item codes: an item's code is its parent's code followed by one more section, and the code mask
// gives each level's section width as one decimal digit ("22233": codes of 2, 4, 6, 9 and 12
// characters, e.g. 01, 0103, 010302, 010302001, 010302001004).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/exception.h"

namespace arkivo {

class ECodeError : public Exception {
 public:
  explicit ECodeError(const std::string& message) : Exception("ECodeError", message) {}
};

inline constexpr const char* kDefaultCodeMask = "22233";

// The width of the section a child of `code` adds: w(1) for the empty code, w(k+1) for a level-k
// code. Raises ECodeError for a code at (or past) the deepest level and for a mask character
// that is not a digit 1 to 9.
int NextSectionLen(const std::string& codeMask, const std::string& code);

// The code of the item's parent: the whole sections of `code` that leave something after them.
// Empty for a level-1 code or one no longer than w(1). Raises ECodeError for a bad mask.
std::string ParentCode(const std::string& codeMask, const std::string& code);

// The section widths of a mask, checked once for callers that look up many codes.
std::vector<int> MaskWidths(const std::string& codeMask);
// The length of ParentCode for already checked widths.
size_t ParentCodeLength(const std::vector<int>& widths, std::string_view code);

}  // namespace arkivo
