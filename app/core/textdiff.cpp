#include "app/core/textdiff.h"

#include <algorithm>
#include <cstring>
#include <dtl/dtl.hpp>
#include <functional>
#include <string_view>
#include <utility>

namespace arkivo {

namespace {

// ---- characters ----------------------------------------------------------------------------

// The code points of a line and the byte offset each starts at (one more entry: the end).
struct CodePoints {
  std::vector<char32_t> Units;
  std::vector<size_t> Starts;
};

bool Continuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

CodePoints Decode(std::string_view s) {
  CodePoints cp;
  cp.Units.reserve(s.size());
  cp.Starts.reserve(s.size() + 1);
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80                 ? 1
                 : c >= 0xC2 && c <= 0xDF ? 2
                 : c >= 0xE0 && c <= 0xEF ? 3
                 : c >= 0xF0 && c <= 0xF4 ? 4
                                          : 0;
    for (size_t k = 1; k < len; ++k)
      if (i + k >= s.size() || !Continuation(static_cast<unsigned char>(s[i + k]))) len = 0;
    char32_t unit = c;
    if (len == 0) {
      // A byte that starts no character stands for itself, apart from every code point.
      unit = 0x110000 + c;
      len = 1;
    } else if (len > 1) {
      unit = c & (0x7F >> len);
      for (size_t k = 1; k < len; ++k) unit = (unit << 6) | (s[i + k] & 0x3F);
    }
    cp.Units.push_back(unit);
    cp.Starts.push_back(i);
    i += len;
  }
  cp.Starts.push_back(s.size());
  return cp;
}

// Adds [begin, end) to ranges, joined to the last range when they touch.
void AddRange(std::vector<ByteRange>& ranges, size_t begin, size_t end) {
  if (begin == end) return;
  if (!ranges.empty() && ranges.back().End == begin) {
    ranges.back().End = end;
    return;
  }
  ranges.push_back({begin, end});
}

// The common head and tail of two lines in bytes, both ending on character boundaries.
std::pair<size_t, size_t> CommonEnds(std::string_view a, std::string_view b) {
  const size_t shorter = std::min(a.size(), b.size());
  size_t head = 0;
  while (head < shorter && a[head] == b[head]) ++head;
  auto inside = [](std::string_view s, size_t at) {
    return at < s.size() && Continuation(static_cast<unsigned char>(s[at]));
  };
  while (head > 0 && (inside(a, head) || inside(b, head))) --head;
  size_t tail = 0;
  while (tail < shorter - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) ++tail;
  while (tail > 0 && (inside(a, a.size() - tail) || inside(b, b.size() - tail))) --tail;
  return {head, tail};
}

// Characters of s, counting each byte that is no continuation byte.
size_t CharCount(std::string_view s) {
  size_t n = 0;
  for (char c : s) n += !Continuation(static_cast<unsigned char>(c));
  return n;
}

// budget: the character work left for this and later rows; nullptr: unbounded.
LineChanges Compare(std::string_view left, std::string_view right, size_t maxChars,
                    size_t* budget) {
  // Named, not bound: a structured binding cannot be captured by the lambda below in every
  // compiler this builds with.
  const auto ends = CommonEnds(left, right);
  const size_t head = ends.first, tail = ends.second;
  const std::string_view mid_a = left.substr(head, left.size() - head - tail);
  const std::string_view mid_b = right.substr(head, right.size() - head - tail);
  LineChanges out;
  auto whole_middle = [&] {
    AddRange(out.Left, head, head + mid_a.size());
    AddRange(out.Right, head, head + mid_b.size());
    return out;
  };
  const size_t m = CharCount(mid_a), n = CharCount(mid_b);
  if (m == 0 || n == 0 || m > maxChars || n > maxChars) return whole_middle();
  // dtl's search costs at most about (m + 1) * (n + 1) steps.
  const size_t cost = (m + 1) * (n + 1);
  if (budget != nullptr) {
    if (*budget < cost) return whole_middle();
    *budget -= cost;
  }
  const CodePoints a = Decode(mid_a), b = Decode(mid_b);
  dtl::Diff<char32_t> diff(a.Units, b.Units);
  diff.compose();
  const auto ses = diff.getSes().getSequence();
  size_t x = 0, y = 0;
  for (size_t k = 0; k < ses.size(); ++k) {
    const dtl::edit_t type = ses[k].second.type;
    // A single character in common between two changes is chance, mostly (two unrelated lines
    // share letters here and there); it is marked with them, so that a change reads as one.
    const bool chance = type == dtl::SES_COMMON && k > 0 && k + 1 < ses.size() &&
                        ses[k - 1].second.type != dtl::SES_COMMON &&
                        ses[k + 1].second.type != dtl::SES_COMMON;
    if (type == dtl::SES_DELETE || chance)
      AddRange(out.Left, head + a.Starts[x], head + a.Starts[x + 1]);
    if (type == dtl::SES_ADD || chance)
      AddRange(out.Right, head + b.Starts[y], head + b.Starts[y + 1]);
    x += type != dtl::SES_ADD;
    y += type != dtl::SES_DELETE;
  }
  return out;
}

// ---- lines ---------------------------------------------------------------------------------

using Match = std::pair<int, int>;  // a left line index and the equal right line it is aligned to

// Numbers the distinct texts of lines. Open addressing: a node per line of a text of some MB
// costs more than the whole comparison.
class LineNumbers {
 public:
  explicit LineNumbers(size_t lines) {
    size_t slots = 16;
    while (slots < 2 * lines) slots *= 2;
    slots_.assign(slots, kFree);
    texts_.reserve(lines);
  }
  uint32_t Number(std::string_view line) {
    const size_t hash = std::hash<std::string_view>{}(line);
    for (size_t i = hash & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
      uint32_t& slot = slots_[i];
      if (slot == kFree) {
        slot = static_cast<uint32_t>(texts_.size());
        texts_.push_back({line, hash});
        return slot;
      }
      if (texts_[slot].Hash == hash && texts_[slot].Text == line) return slot;
    }
  }
  uint32_t Distinct() const { return static_cast<uint32_t>(texts_.size()); }

 private:
  static constexpr uint32_t kFree = UINT32_MAX;
  struct Entry {
    std::string_view Text;
    size_t Hash;
  };
  std::vector<uint32_t> slots_;
  std::vector<Entry> texts_;
};

// The middle lines, each as the number of its text, with only the lines whose text occurs on
// the other side too: a line without a counterpart can never be aligned, and leaving it out
// shrinks what dtl searches (two unrelated texts leave next to nothing).
struct Numbered {
  std::vector<uint32_t> Left, Right;     // numbers of the kept lines
  std::vector<int> LeftLine, RightLine;  // their line indexes
  uint32_t Distinct = 0;                 // numbers in use
};

Numbered NumberLines(const std::vector<std::string_view>& left, int l0, int l1,
                     const std::vector<std::string_view>& right, int r0, int r1) {
  LineNumbers numbers(static_cast<size_t>((l1 - l0) + (r1 - r0)));
  std::vector<uint32_t> ln, rn;
  ln.reserve(static_cast<size_t>(l1 - l0));
  rn.reserve(static_cast<size_t>(r1 - r0));
  for (int i = l0; i < l1; ++i) ln.push_back(numbers.Number(left[i]));
  for (int j = r0; j < r1; ++j) rn.push_back(numbers.Number(right[j]));
  // 1: seen on the left, 2: on the right.
  std::vector<uint8_t> sides(numbers.Distinct(), 0);
  for (uint32_t k : ln) sides[k] |= 1;
  for (uint32_t k : rn) sides[k] |= 2;
  Numbered out;
  out.Distinct = numbers.Distinct();
  for (size_t i = 0; i < ln.size(); ++i)
    if (sides[ln[i]] == 3) {
      out.Left.push_back(ln[i]);
      out.LeftLine.push_back(l0 + static_cast<int>(i));
    }
  for (size_t j = 0; j < rn.size(); ++j)
    if (sides[rn[j]] == 3) {
      out.Right.push_back(rn[j]);
      out.RightLine.push_back(r0 + static_cast<int>(j));
    }
  return out;
}

// Whether a[x..] and b[y..] have no number in common: then nothing more can be aligned.
bool Disjoint(const Numbered& t, size_t x, size_t y, std::vector<uint32_t>& stamp, uint32_t pass) {
  for (size_t i = x; i < t.Left.size(); ++i) stamp[t.Left[i]] = pass;
  for (size_t j = y; j < t.Right.size(); ++j)
    if (stamp[t.Right[j]] == pass) return false;
  return true;
}

// Aligns the middle lines [l0, l1) and [r0, r1), appending the matches in order. Answers false
// when the passes ran out before the rest was known to have nothing in common.
bool MatchMiddle(const std::vector<std::string_view>& left, int l0, int l1,
                 const std::vector<std::string_view>& right, int r0, int r1, int passes,
                 std::vector<Match>& matches) {
  const Numbered t = NumberLines(left, l0, l1, right, r0, r1);
  std::vector<uint32_t> stamp(t.Distinct, 0);
  size_t x = 0, y = 0;
  for (uint32_t pass = 1;; ++pass) {
    if (x == t.Left.size() || y == t.Right.size() || Disjoint(t, x, y, stamp, pass)) return true;
    if (static_cast<int>(pass) > passes) return false;
    // dtl stops its search after a fixed number of steps; "unserious" makes it answer then
    // with the path found so far and the rest as deleted and added. The next pass goes on
    // from the last line that path aligned.
    dtl::Diff<uint32_t> diff(std::vector<uint32_t>(t.Left.begin() + x, t.Left.end()),
                             std::vector<uint32_t>(t.Right.begin() + y, t.Right.end()));
    diff.onUnserious();
    diff.compose();
    const auto ses = diff.getSes().getSequence();
    size_t i = x, j = y, next_x = x, next_y = y;
    for (const auto& [number, info] : ses) {
      if (info.type == dtl::SES_COMMON) {
        matches.emplace_back(t.LeftLine[i], t.RightLine[j]);
        next_x = ++i;
        next_y = ++j;
      } else if (info.type == dtl::SES_DELETE) {
        ++i;
      } else {
        ++j;
      }
    }
    if (next_x == x) return false;  // no line aligned within the search's bound
    x = next_x;
    y = next_y;
  }
}

void AddRow(TextDiff& d, DiffKind kind, int left, int right) {
  DiffRow row;
  row.Kind = kind;
  row.Left = left;
  row.Right = right;
  d.Rows.push_back(std::move(row));
}

// The rows of the lines between two aligned pairs: removed and added lines paired as changed
// as far as both reach, then the rest of the longer side.
void AddGap(TextDiff& d, int l0, int l1, int r0, int r1, const DiffLimits& limits,
            size_t& charWork) {
  const int paired = std::min(l1 - l0, r1 - r0);
  for (int k = 0; k < paired; ++k) {
    const std::string_view a = d.LeftLines[l0 + k], b = d.RightLines[r0 + k];
    // Equal lines meet here only where the alignment was coarse.
    if (a == b) {
      AddRow(d, DiffKind::Same, l0 + k, r0 + k);
      continue;
    }
    AddRow(d, DiffKind::Changed, l0 + k, r0 + k);
    d.Rows.back().Changes = Compare(a, b, limits.MaxLineChars, &charWork);
  }
  for (int i = l0 + paired; i < l1; ++i) AddRow(d, DiffKind::Removed, i, -1);
  for (int j = r0 + paired; j < r1; ++j) AddRow(d, DiffKind::Added, -1, j);
}

}  // namespace

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  const char* const data = text.data();
  size_t start = 0;
  while (start < text.size()) {
    const void* lf = std::memchr(data + start, '\n', text.size() - start);
    const size_t end = lf != nullptr ? static_cast<const char*>(lf) - data : text.size();
    size_t stop = end;  // before the CR of a CR LF
    if (lf != nullptr && end > start && data[end - 1] == '\r') --stop;
    // A CR alone ends a line too.
    size_t from = start;
    while (const void* cr = std::memchr(data + from, '\r', stop - from)) {
      const size_t at = static_cast<const char*>(cr) - data;
      lines.push_back(text.substr(from, at - from));
      from = at + 1;
    }
    if (lf != nullptr || from < stop) lines.push_back(text.substr(from, stop - from));
    start = end + 1;
  }
  return lines;
}

LineChanges CompareLines(std::string_view left, std::string_view right, size_t maxChars) {
  return Compare(left, right, maxChars, nullptr);
}

TextDiff DiffTexts(std::string_view left, std::string_view right, const DiffLimits& limits) {
  TextDiff d;
  d.LeftLines = SplitLines(left);
  d.RightLines = SplitLines(right);
  const int m = static_cast<int>(d.LeftLines.size());
  const int n = static_cast<int>(d.RightLines.size());
  // The common head and tail need no search; an edit in the middle of a long text leaves dtl
  // only the lines around it.
  int head = 0;
  while (head < m && head < n && d.LeftLines[head] == d.RightLines[head]) ++head;
  int tail = 0;
  while (tail < m - head && tail < n - head &&
         d.LeftLines[m - 1 - tail] == d.RightLines[n - 1 - tail])
    ++tail;

  std::vector<Match> matches;
  if (head < m - tail && head < n - tail)
    d.Coarse = !MatchMiddle(d.LeftLines, head, m - tail, d.RightLines, head, n - tail,
                            limits.LinePasses, matches);

  d.Rows.reserve(static_cast<size_t>(std::max(m, n)));
  size_t char_work = limits.CharWork;
  for (int k = 0; k < head; ++k) AddRow(d, DiffKind::Same, k, k);
  int i = head, j = head;
  for (const auto& [mi, mj] : matches) {
    AddGap(d, i, mi, j, mj, limits, char_work);
    AddRow(d, DiffKind::Same, mi, mj);
    i = mi + 1;
    j = mj + 1;
  }
  AddGap(d, i, m - tail, j, n - tail, limits, char_work);
  for (int k = 0; k < tail; ++k) AddRow(d, DiffKind::Same, m - tail + k, n - tail + k);

  for (size_t r = 0; r < d.Rows.size(); ++r) {
    if (d.Rows[r].Kind == DiffKind::Same) continue;
    ++d.Differences;
    if (r == 0 || d.Rows[r - 1].Kind == DiffKind::Same) d.Blocks.push_back(r);
  }
  return d;
}

}  // namespace arkivo
