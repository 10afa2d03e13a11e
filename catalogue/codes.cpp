/*
 * Splits item codes into sections by a digit mask. MaskWidths turns the mask into widths and
 * throws on a bad character; NextSectionLen and ParentCode run it on each call, while
 * ParentCodeLength takes widths already checked.
 */
#include "catalogue/codes.h"

namespace arkivo {

std::vector<int> MaskWidths(const std::string& codeMask) {
  std::vector<int> widths;
  widths.reserve(codeMask.size());
  for (size_t i = 0; i < codeMask.size(); ++i) {
    const char c = codeMask[i];
    // A zero width would make a level that never lengthens a code.
    if (c < '1' || c > '9')
      throw ECodeError("The code mask " + codeMask + " holds \"" + std::string(1, c) +
                       "\" at position " + std::to_string(i + 1) +
                       "; every character must be a level width from 1 to 9.");
    widths.push_back(c - '0');
  }
  return widths;
}

size_t ParentCodeLength(const std::vector<int>& widths, std::string_view code) {
  size_t length = 0;
  for (int w : widths) {
    const size_t width = static_cast<size_t>(w);
    // For 010302 with widths 2, 2, 2 the rest shrinks 6, 4, 2 and the walk stops at length 4.
    // length never passes code.size(), so the subtraction cannot wrap.
    if (code.size() - length <= width) break;
    length += width;
  }
  return length;
}

int NextSectionLen(const std::string& codeMask, const std::string& code) {
  const std::vector<int> widths = MaskWidths(codeMask);
  if (widths.empty()) throw ECodeError("The code mask is empty; it gives no level widths.");
  // 0103 under 22233 uses two widths and gets the third, 2; 010 ends inside a section and counts
  // as level 2 too.
  size_t level = 0, sum = 0;
  while (code.size() > sum && level < widths.size()) sum += static_cast<size_t>(widths[level++]);
  if (level == widths.size())
    throw ECodeError("The item " + code + " is at the deepest level of the code mask " + codeMask +
                     "; no level lies below it.");
  return widths[level];
}

std::string ParentCode(const std::string& codeMask, const std::string& code) {
  return code.substr(0, ParentCodeLength(MaskWidths(codeMask), code));
}

}  // namespace arkivo
