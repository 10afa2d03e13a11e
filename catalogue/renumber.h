// Renumbering the catalogue: in tree order, the children of every item get the numbers 1, 2, 3,
// ... at their level, and every code is rebuilt from its parent's new code. Planning is separate
// from writing, so that a plan that could make two items share a code is refused before
// anything is sent.
#pragma once

#include <string>
#include <vector>

#include "catalogue/records.h"

namespace arkivo {

struct RenumberPlan {
  // Per element of the list: its new code, or empty when the numbering does not reach it (a
  // top-level item whose code is longer than the first level, and everything below it).
  std::vector<std::string> NewCodes;
  // The codes of the items the numbering leaves as they are.
  std::vector<std::string> Unreached;
  // Items whose codes break the order the recoding relies on (each new code must be free when
  // its item is recoded): a section numbered 0, a section longer than its level, two items
  // meeting at one code. Non-empty: nothing may be written.
  std::vector<std::string> Problems;
  // How many items change their code.
  int Changes = 0;
};

// The number k at a level of width w: at least w digits, with leading zeros.
std::string SectionText(int number, int width);

// Plans the renumbering of list (in code order, as the catalogue is read) under codeMask.
// Raises ECodeError for a bad mask.
RenumberPlan PlanRenumbering(const TDocPropList& list, const std::string& codeMask);

}  // namespace arkivo
