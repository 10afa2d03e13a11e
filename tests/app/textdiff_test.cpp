// Line differences of two texts: the alignment of a table of small pairs, a check that every
// alignment covers both texts in order (and is a longest one where the comparison was full),
// the changed characters within a line, and the bound on two texts of 10 MB.
#include "app/core/textdiff.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <random>
#include <string>
#include <vector>

#include "tests/test_util.h"

using namespace arkivo;

namespace {

// Bounds on work and memory are looser under the sanitizers.
constexpr int kSlowdown = testutil::kSanitized ? 4 : 1;

long long PeakResidentMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

char KindChar(DiffKind k) {
  switch (k) {
    case DiffKind::Same:
      return '=';
    case DiffKind::Changed:
      return '~';
    case DiffKind::Removed:
      return '-';
    case DiffKind::Added:
      return '+';
  }
  return '?';
}

std::string Kinds(const TextDiff& d) {
  std::string s;
  for (const DiffRow& r : d.Rows) s += KindChar(r.Kind);
  return s;
}

// Whether at is a character boundary: not inside a well-formed multi-byte sequence (a stray
// byte is a character of its own).
bool OnBoundary(std::string_view s, size_t at) {
  for (size_t back = 1; back <= 3 && back <= at; ++back) {
    const auto lead = static_cast<unsigned char>(s[at - back]);
    const size_t length = lead >= 0xF0 && lead <= 0xF4   ? 4
                          : lead >= 0xE0 && lead <= 0xEF ? 3
                          : lead >= 0xC2 && lead <= 0xDF ? 2
                                                         : 1;
    if (length <= back || at - back + length > s.size()) continue;
    bool whole = true;
    for (size_t k = 1; k < length; ++k) whole = whole && (s[at - back + k] & 0xC0) == 0x80;
    if (whole) return false;
  }
  return true;
}

void ExpectRanges(std::string_view line, const std::vector<ByteRange>& ranges,
                  const std::string& side) {
  size_t last_end = 0;
  for (const ByteRange& r : ranges) {
    EXPECT_LT(r.Begin, r.End) << side;
    EXPECT_LE(r.End, line.size()) << side;
    EXPECT_TRUE(&r == &ranges.front() || r.Begin > last_end) << side << ": ranges not disjoint";
    EXPECT_TRUE(OnBoundary(line, r.Begin) && OnBoundary(line, r.End))
        << side << ": a range cuts a character at " << r.Begin << "-" << r.End;
    last_end = r.End;
  }
}

// Every line of both texts exactly once and in order, each row consistent with its kind, the
// counts consistent with the rows.
void ExpectValid(const TextDiff& d) {
  int left = 0, right = 0;
  size_t differences = 0;
  std::vector<size_t> blocks;
  for (size_t r = 0; r < d.Rows.size(); ++r) {
    const DiffRow& row = d.Rows[r];
    SCOPED_TRACE("row " + std::to_string(r));
    const bool has_left = row.Kind != DiffKind::Added, has_right = row.Kind != DiffKind::Removed;
    ASSERT_EQ(row.Left, has_left ? left++ : -1);
    ASSERT_EQ(row.Right, has_right ? right++ : -1);
    if (row.Kind == DiffKind::Same) {
      EXPECT_EQ(d.LeftLines[row.Left], d.RightLines[row.Right]);
    } else {
      ++differences;
      if (r == 0 || d.Rows[r - 1].Kind == DiffKind::Same) blocks.push_back(r);
    }
    if (row.Kind == DiffKind::Changed) {
      EXPECT_NE(d.LeftLines[row.Left], d.RightLines[row.Right]);
      EXPECT_FALSE(row.Changes.Left.empty() && row.Changes.Right.empty());
      ExpectRanges(d.LeftLines[row.Left], row.Changes.Left, "left");
      ExpectRanges(d.RightLines[row.Right], row.Changes.Right, "right");
    } else {
      EXPECT_TRUE(row.Changes.Left.empty() && row.Changes.Right.empty());
    }
  }
  EXPECT_EQ(left, static_cast<int>(d.LeftLines.size()));
  EXPECT_EQ(right, static_cast<int>(d.RightLines.size()));
  EXPECT_EQ(d.Differences, differences);
  EXPECT_EQ(d.Blocks, blocks);
}

// The length of a longest common subsequence of lines, by the textbook table.
size_t Lcs(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  std::vector<std::vector<size_t>> t(a.size() + 1, std::vector<size_t>(b.size() + 1, 0));
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j)
      t[i][j] = a[i - 1] == b[j - 1] ? t[i - 1][j - 1] + 1 : std::max(t[i - 1][j], t[i][j - 1]);
  return t[a.size()][b.size()];
}

size_t SameRows(const TextDiff& d) {
  return d.Rows.size() - d.Differences;
}

}  // namespace

TEST(TextDiffTest, LinesSplitAtEveryLineEnd) {
  using Lines = std::vector<std::string_view>;
  EXPECT_EQ(SplitLines(""), Lines{});
  EXPECT_EQ(SplitLines("a\r\nb\nc\rd"), (Lines{"a", "b", "c", "d"}));
  EXPECT_EQ(SplitLines("a\r\n"), Lines{"a"});  // the last line end ends a line, opens none
  EXPECT_EQ(SplitLines("\n"), Lines{""});
  EXPECT_EQ(SplitLines("a\n\r\nb\r\r"), (Lines{"a", "", "b", ""}));  // LF CR LF: two ends
}

TEST(TextDiffTest, AlignmentOfKnownPairs) {
  const struct Case {
    const char* what;
    std::string left, right;
    const char* rows;  // = same, ~ changed, - removed, + added
  } cases[] = {
      {"both empty", "", "", ""},
      {"left empty", "", "a\nb", "++"},
      {"right empty", "a\r\nb\r\n", "", "--"},
      {"identical", "a\nb\nc", "a\nb\nc", "==="},
      {"a line changed in the middle", "a\nb\nc\nd\ne", "a\nb\nX\nd\ne", "==~=="},
      {"lines added at the head and the tail", "b\nc", "a\nb\nc\nd", "+==+"},
      {"lines removed at the head and the tail", "a\nb\nc\nd", "b\nc", "-==-"},
      {"CR LF against LF", "a\r\nb\r\n\r\nc\r\n", "a\nb\n\nc", "===="},
      {"CR against LF, one final line end more", "a\rb\rc", "a\nb\nc\n", "==="},
      {"a blank line removed", "a\n\nb", "a\nb", "=-="},
      {"a removed block next to an added block", "a\nx1\nx2\nx3\nb", "a\ny1\ny2\nb", "=~~-="},
      {"an added block longer than the removed one", "a\nx\nb", "a\ny1\ny2\ny3\nb", "=~++="},
      {"blocks apart stay apart", "a\nold\nb\nc", "a\nb\nc\nnew", "=-==+"},
      {"a moved line", "m\na\nb\nc", "a\nb\nc\nm", "-===+"},
      {"Chinese lines", "第一行\n今天天气很好。\n末行", "第一行\n今天天气不好。\n末行", "=~="},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const TextDiff d = DiffTexts(k.left, k.right);
    ExpectValid(d);
    EXPECT_EQ(Kinds(d), k.rows);
    EXPECT_FALSE(d.Coarse);
  }
  // The counts: rows that differ, and the runs they form.
  const TextDiff d = DiffTexts("a\nold\nb\nc\nd", "a\nb\nX\nY\nd\ne");
  EXPECT_EQ(Kinds(d), "=-=~+=+");
  EXPECT_EQ(d.Differences, 4u);
  EXPECT_EQ(d.Blocks, (std::vector<size_t>{1, 3, 6}));
}

TEST(TextDiffTest, ChangedCharactersOfALine) {
  using R = std::vector<ByteRange>;
  const struct Case {
    const char* what;
    std::string left, right;
    R l, r;
    size_t max_chars = 4000;
  } cases[] = {
      {"a word inserted", "hello world", "hello there world", {}, {{6, 12}}},
      {"a word cut out", "hello there world", "hello world", {{6, 12}}, {}},
      {"Chinese: one character of three bytes",
       "今天天气很好。",
       "今天天气不好。",
       {{12, 15}},
       {{12, 15}}},
      {"Chinese: a character of three bytes for two",
       "价格一百元",
       "价格二百元",
       {{6, 9}},
       {{6, 9}}},
      {"a character of four bytes", "a\U0001F600b", "a\U0001F601b", {{1, 5}}, {{1, 5}}},
      {"a character of four bytes against one of two",
       "x\U0001F600",
       "x\u00E9",
       {{1, 5}},
       {{1, 3}}},
      {"an invalid byte is a character of its own", "a\xFF\xFE-", "a\xFE-", {{1, 2}}, {}},
      {"two places in one line",
       "<p>Hello</p>",
       "<div>Hello there</div>",
       {{1, 2}, {10, 11}},
       {{1, 4}, {10, 16}, {18, 21}}},
      {"two places in a Chinese line",
       "今天天气很好，我们去公园散步。",
       "今天天气不好，我们在家看书。",
       {{12, 15}, {27, 42}},
       {{12, 15}, {27, 39}}},
      {"a single character in common between changes is marked with them",
       "a=1",
       "b=2",
       {{0, 3}},
       {{0, 3}}},
      {"unrelated lines: the whole middle", "abcdefgh", "xbydzfwh", {{0, 7}}, {{0, 7}}},
      {"a middle longer than the limit: the whole middle",
       "[aaaa]",
       "[abab]",
       {{2, 5}},
       {{2, 5}},
       2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const LineChanges c = CompareLines(k.left, k.right, k.max_chars);
    EXPECT_EQ(c.Left, k.l);
    EXPECT_EQ(c.Right, k.r);
    ExpectRanges(k.left, c.Left, "left");
    ExpectRanges(k.right, c.Right, "right");
  }
  // In a text the changed row carries the same ranges.
  const TextDiff d = DiffTexts("第一行\r\n今天天气很好。\r\n", "第一行\n今天天气不好。\n");
  ASSERT_EQ(Kinds(d), "=~");
  EXPECT_EQ(d.Rows[1].Changes.Left, (R{{12, 15}}));
  EXPECT_EQ(d.Rows[1].Changes.Right, (R{{12, 15}}));
}

TEST(TextDiffTest, RandomLinesLeaveTheSameTextUnmarked) {
  // What is left unmarked on both sides is the same text: the marks cover every difference.
  const char* const pieces[] = {"a", "b", "中", "文", "\U0001F600", "\xFF", "\x80", " "};
  std::mt19937 random(5);
  auto line = [&] {
    std::string s;
    for (int k = static_cast<int>(random() % 12); k > 0; --k)
      s += pieces[random() % std::size(pieces)];
    return s;
  };
  auto unmarked = [](const std::string& s, const std::vector<ByteRange>& ranges) {
    std::string out;
    size_t at = 0;
    for (const ByteRange& r : ranges) {
      out += s.substr(at, r.Begin - at);
      at = r.End;
    }
    return out + s.substr(at);
  };
  for (int round = 0; round < 500; ++round) {
    const std::string left = line(), right = line();
    SCOPED_TRACE(left + "|" + right);
    const LineChanges c = CompareLines(left, right);
    ExpectRanges(left, c.Left, "left");
    ExpectRanges(right, c.Right, "right");
    EXPECT_EQ(unmarked(left, c.Left), unmarked(right, c.Right));
    EXPECT_EQ(left == right, c.Left.empty() && c.Right.empty());
    if (HasFailure()) break;
  }
}

TEST(TextDiffTest, RandomPairsAlignALongestCommonRun) {
  // Few distinct lines, so that most lines have partners at many places.
  const char* const vocabulary[] = {"a", "b", "c", "", "中文", "a "};
  std::mt19937 random(7);
  auto text = [&](int lines) {
    std::string s;
    for (int i = 0; i < lines; ++i) {
      s += vocabulary[random() % std::size(vocabulary)];
      s += random() % 2 ? "\r\n" : "\n";
    }
    return s;
  };
  for (int round = 0; round < 300; ++round) {
    const std::string left = text(static_cast<int>(random() % 40));
    const std::string right = text(static_cast<int>(random() % 40));
    const TextDiff d = DiffTexts(left, right);
    SCOPED_TRACE(left + "|" + right);
    ExpectValid(d);
    EXPECT_FALSE(d.Coarse);
    EXPECT_EQ(SameRows(d), Lcs(d.LeftLines, d.RightLines));
    if (HasFailure()) break;
  }
}

TEST(TextDiffTest, CoarseAlignmentIsStillAnAlignment) {
  // Without any pass the middle is paired up in order; lines that happen to be equal there are
  // still shown as the same.
  DiffLimits none;
  none.LinePasses = 0;
  TextDiff d = DiffTexts("h\na\nb\nc\nt", "h\nb\nc\na\nt", none);
  ExpectValid(d);
  EXPECT_TRUE(d.Coarse);
  EXPECT_EQ(Kinds(d), "=~~~=");
  // A middle with nothing in common needs no pass at all.
  d = DiffTexts("h\nx\nt", "h\ny\nt", none);
  EXPECT_FALSE(d.Coarse);
  EXPECT_EQ(Kinds(d), "=~=");

  // Past the character budget a changed row has its whole differing middle marked.
  DiffLimits no_chars;
  no_chars.CharWork = 0;
  d = DiffTexts("x\n<p>Hello</p>", "x\n<div>Hello there</div>", no_chars);
  ASSERT_EQ(Kinds(d), "=~");
  EXPECT_EQ(d.Rows[1].Changes.Left, (std::vector<ByteRange>{{1, 11}}));
  EXPECT_EQ(d.Rows[1].Changes.Right, (std::vector<ByteRange>{{1, 21}}));
}

TEST(TextDiffTest, TenMegabytesStayQuick) {
  std::mt19937 random(11);
  auto word = [&] {
    std::string w;
    for (int k = 0; k < 6; ++k) w += static_cast<char>('a' + random() % 26);
    return w;
  };
  // Lines of about 60 bytes up to 10 MB.
  auto build = [&](auto line) {
    std::string s;
    s.reserve(10'100'000);
    while (s.size() < 10'000'000) {
      s += line();
      s += "\r\n";
    }
    return s;
  };
  auto unique_line = [&] {
    std::string l;
    for (int k = 0; k < 8; ++k) l += word() + " ";
    return l;
  };
  // Every line occurs in both texts many times, in a different order: the worst case for the
  // search, since no line can be set aside as having no partner.
  std::vector<std::string> shared;
  for (int k = 0; k < 50; ++k) shared.push_back(unique_line());
  auto shared_line = [&] { return shared[random() % shared.size()]; };

  const std::string unrelated_a = build(unique_line), unrelated_b = build(unique_line);
  const std::string shuffled_a = build(shared_line), shuffled_b = build(shared_line);
  // One text and a copy with a hundred lines edited throughout.
  std::string edited = unrelated_a;
  for (int k = 1; k <= 100; ++k) {
    const size_t at = edited.find("\r\n", edited.size() / 101 * k) + 2;
    edited.insert(at, "<p>新的一行</p>\r\n");
  }

  const struct Case {
    const char* what;
    const std::string &left, &right;
  } cases[] = {
      {"unrelated lines", unrelated_a, unrelated_b},
      {"the same few lines shuffled", shuffled_a, shuffled_b},
      {"a hundred lines inserted", unrelated_a, edited},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const long long start = testutil::ThreadCpuMilliseconds();
    const TextDiff d = DiffTexts(k.left, k.right);
    const long long took = testutil::ThreadCpuMilliseconds() - start;
    EXPECT_LT(took, 1500 * kSlowdown);
    std::printf("%s: %lld ms, %zu rows, %zu differences%s\n", k.what, took, d.Rows.size(),
                d.Differences, d.Coarse ? ", coarse" : "");
    ExpectValid(d);
    if (&k.right == &edited) {
      EXPECT_FALSE(d.Coarse);
      EXPECT_EQ(d.Differences, 100u);
      EXPECT_EQ(d.Blocks.size(), 100u);
    }
  }
  // The texts themselves take 50 MB; the comparisons a few times that at most (under the
  // sanitizers the resident size measures their bookkeeping instead).
  if (!testutil::kSanitized) {
    EXPECT_LT(PeakResidentMegabytes(), 400);
  }
}
