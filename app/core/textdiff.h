// The line differences of two texts as a side-by-side alignment, and the changed characters
// within each pair of changed lines, both computed with dtl. Lines end at CR LF, LF or CR, so
// two texts that differ only in their line ends have no differences. The work is bounded for
// texts of any size: where a full comparison would cost too much, the rest of the texts is
// aligned coarsely, which is still a correct alignment. Plain functions, no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace arkivo {

// The lines of text without their line ends. A line end at the very end closes the last line
// rather than opening an empty one; an empty text has no lines. The views point into text.
std::vector<std::string_view> SplitLines(std::string_view text);

// [Begin, End): byte offsets into one line's UTF-8 text, never inside a multi-byte character
// (an invalid byte counts as a character of its own).
struct ByteRange {
  size_t Begin = 0;
  size_t End = 0;
  bool operator==(const ByteRange&) const = default;
};

// What differs between two lines: sorted, disjoint, non-empty ranges of each. A line inserted
// into or cut out of the other leaves one side without ranges.
struct LineChanges {
  std::vector<ByteRange> Left, Right;
};

// The changed characters of two lines, compared code point by code point; a single character
// in common between two changes is marked with them. When the differing middles between the
// lines' common head and tail are longer than maxChars characters, each whole middle is one range.
LineChanges CompareLines(std::string_view left, std::string_view right, size_t maxChars = 4000);

enum class DiffKind : uint8_t {
  Same,     // a line of both texts
  Changed,  // a line of the left text replaced by a line of the right text
  Removed,  // a line of the left text only
  Added,    // a line of the right text only
};

struct DiffRow {
  DiffKind Kind = DiffKind::Same;
  int Left = -1;        // index into TextDiff::LeftLines, -1 for an added row
  int Right = -1;       // index into TextDiff::RightLines, -1 for a removed row
  LineChanges Changes;  // Changed rows only
};

// Where DiffTexts may stop comparing in full; a test lowers them to reach the coarse paths.
struct DiffLimits {
  // Passes of dtl over the lines, each bounded by dtl's own cap on its search; what is left
  // after the last pass is aligned coarsely.
  int LinePasses = 2;
  // Bound on the character comparisons of all changed rows together, counted as the product
  // of the lengths compared; past it a changed row gets its whole differing middle marked.
  size_t CharWork = 4'000'000;
  // Longest differing middle of a line that is compared character by character.
  size_t MaxLineChars = 4000;
};

struct TextDiff {
  std::vector<std::string_view> LeftLines, RightLines;  // views into the texts compared
  // Every line of both texts once, in order: the left lines in the order of their rows, and
  // the right lines too. A run of removed lines next to a run of added lines is paired into
  // changed rows as far as both reach; the rest of the longer run follows.
  std::vector<DiffRow> Rows;
  size_t Differences = 0;      // rows that are not Same
  std::vector<size_t> Blocks;  // the first row of each run of rows that are not Same
  bool Coarse = false;         // part of the texts was aligned without a full comparison
};

// Compares left with right line by line. The result points into both texts: keep them alive
// while it is used. Lines are counted in int: texts of up to 2^31 - 1 lines.
TextDiff DiffTexts(std::string_view left, std::string_view right, const DiffLimits& limits = {});

}  // namespace arkivo
