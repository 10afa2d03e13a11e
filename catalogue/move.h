// Moving an item with its whole branch to another place in the catalogue: below another parent
// (or at the top level), before a sibling there or after the last one. Planning is separate from
// writing: a move that cannot be made is refused, with its reason, before anything is sent.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace arkivo {

struct MoveRequest {
  std::string Code;    // the item moved
  std::string Parent;  // its new parent; empty: the top level
  std::string Before;  // the sibling it goes before; empty: after the last child of Parent
};

struct MovePlan {
  // The item's code after the move (its code when the move changes nothing).
  std::string NewCode;
  // Every code the move changes, old → new, in the order of the old codes: the item and its
  // branch, and the siblings at and after the place (with their branches), which shift one
  // number up as at an insertion. The place the item leaves stays a gap.
  std::vector<std::pair<std::string, std::string>> Recodes;
  // Why the move cannot be made; nothing may then be written.
  std::string Refusal;
};

// The code a row holds for a moment while a move recodes: codes and new codes may meet, so every
// row moved passes through a code no item can have (its first digit as a letter), one each.
std::string MovingCode(const std::string& code);

// The longest code the Documents table holds.
inline constexpr size_t kMaxCodeLength = 12;

// Plans the move under codeMask for a catalogue holding codes (any order). Each section of a
// moved code keeps its number and takes the width of its new level. Raises ECodeError for a bad
// mask.
MovePlan PlanMove(const std::vector<std::string>& codes, const std::string& codeMask,
                  const MoveRequest& request);

}  // namespace arkivo
