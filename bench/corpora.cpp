/*
 * Builds the benchmark corpora in memory, each on first use, and hands out references to the
 * cached strings. The generated ones draw from Mersenne Twister engines with fixed seeds, so their
 * bytes depend on the exact order of draws: adding, dropping or moving one rng() call changes what
 * follows it. The HTML corpus is read from an installed manual instead and falls back to the mixed
 * text when too little of it can be read.
 */
#include "bench/corpora.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "platform/files.h"

namespace arkivo::bench {

namespace {

// Must stay a multiple of 8, because MakeRandom fills its string in 8-byte steps. It is also a
// multiple of the 64-byte row in MakeBinary, so the final resize there cuts no row.
constexpr size_t kSize = 1 << 20;

// Picks index i with a weight of 1 / (i + 1): a few words are common, most are rare.
class ZipfPicker {
 public:
  // Keeps a reference to the caller's engine, which must outlive the picker; all pickers on one
  // engine share its sequence. The running sums for n = 3 are 1, 1.5 and about 1.83.
  ZipfPicker(size_t n, std::mt19937& rng) : rng_(rng) {
    double total = 0;
    for (size_t i = 0; i < n; ++i) cumulative_.push_back(total += 1.0 / static_cast<double>(i + 1));
  }
  size_t Next() {
    // Draws a point on the summed weights and finds by binary search the first index whose sum
    // reaches it. With the sums 1, 1.5 and 1.83, x = 1.2 gives index 1. Since hi starts at the
    // last index, the result stays in range.
    double x = std::uniform_real_distribution<double>(0, cumulative_.back())(rng_);
    size_t lo = 0, hi = cumulative_.size() - 1;
    while (lo < hi) {
      size_t mid = (lo + hi) / 2;
      if (cumulative_[mid] < x)
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo;
  }

 private:
  std::mt19937& rng_;
  std::vector<double> cumulative_;
};

const char* const kSyllables[] = {
    "a",  "ab", "ac",  "ad",  "al", "an", "ar", "as", "at", "ba", "be", "bi", "bo",   "ca", "ce",
    "ci", "co", "com", "con", "da", "de", "di", "do", "e",  "ed", "el", "en", "er",   "es", "ex",
    "fa", "fe", "fi",  "fo",  "ga", "ge", "gi", "go", "ha", "he", "hi", "ho", "i",    "ic", "il",
    "im", "in", "ing", "ion", "is", "it", "ka", "la", "le", "li", "lo", "lu", "ma",   "me", "mi",
    "mo", "na", "ne",  "ni",  "no", "o",  "of", "on", "or", "ou", "pa", "pe", "pi",   "po", "pro",
    "ra", "re", "ri",  "ro",  "sa", "se", "si", "so", "st", "ta", "te", "ti", "tion", "to", "tr",
    "u",  "un", "ur",  "us",  "va", "ve", "vi", "wa", "we", "wi", "y"};

// A vocabulary like a language's: a few short words used everywhere, thousands of longer ones.
std::vector<std::string> MakeVocabulary(std::mt19937& rng) {
  std::vector<std::string> words;
  const size_t n_syllables = sizeof kSyllables / sizeof kSyllables[0];
  for (int i = 0; i < 6000; ++i) {
    // Words up to index 100 get one or two syllables, those up to 1000 two or three, later ones
    // three or four. ZipfPicker favours low indices, so the short words are the frequent ones.
    int parts = 1 + (i > 100) + (i > 1000) + static_cast<int>(rng() % 2);
    std::string w;
    for (int k = 0; k < parts; ++k) w += kSyllables[rng() % n_syllables];
    words.push_back(w);
  }
  return words;
}

// Common CJK characters (U+4E00..U+9FA5 holds them all; the first 3000 or so are frequent).
std::vector<std::string> MakeHanzi(std::mt19937& rng) {
  std::vector<std::string> chars;
  for (int i = 0; i < 3000; ++i) {
    // The highest code point drawn is 0x9FA4. The whole range takes three bytes in UTF-8, so one
    // fixed pattern is enough: U+4E00 becomes E4 B8 80.
    uint32_t cp = 0x4E00 + static_cast<uint32_t>(rng() % 0x51A5);
    std::string c;
    c.push_back(static_cast<char>(0xE0 | cp >> 12));
    c.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    c.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    chars.push_back(c);
  }
  return chars;
}

std::string MakeText() {
  std::mt19937 rng(20261215);
  const std::vector<std::string> words = MakeVocabulary(rng);
  const std::vector<std::string> hanzi = MakeHanzi(rng);
  ZipfPicker pick_word(words.size(), rng);
  ZipfPicker pick_hanzi(hanzi.size(), rng);
  std::string out;
  out.reserve(kSize + 4096);
  int item = 0;
  auto sentence = [&](int length, bool chinese) {
    for (int w = 0; w < length; ++w) {
      if (chinese) {
        out += hanzi[pick_hanzi.Next()];
      } else {
        out += words[pick_word.Next()];
        out += (rng() % 12 == 0) ? ", " : " ";
      }
    }
    out += chinese ? "\xE3\x80\x82" : ". ";
  };
  // The size is tested between items, so the last item is complete and the text ends somewhat past
  // kSize.
  while (out.size() < kSize) {
    char code[32];
    // Twenty items share a middle pair and 400 share a first pair: item 0 gets 010101 and item 45
    // gets 010306.
    std::snprintf(code, sizeof code, "%02d%02d%02d", 1 + item / 400, 1 + item / 20 % 20,
                  1 + item % 20);
    const bool chinese = rng() % 2 == 0;
    out += "<div class=\"item\" id=\"";
    out += code;
    out += "\">\r\n<h2>";
    sentence(2 + static_cast<int>(rng() % 3), chinese);
    out += "</h2>\r\n";
    int paragraphs = 1 + static_cast<int>(rng() % 4);
    for (int p = 0; p < paragraphs; ++p) {
      out += "<p>";
      int sentences = 1 + static_cast<int>(rng() % 4);
      for (int k = 0; k < sentences; ++k) sentence(6 + static_cast<int>(rng() % 20), chinese);
      out += "</p>\r\n";
    }
    if (rng() % 3 == 0) {
      out += "<img src=\"images/";
      out += code;
      out += "_" + std::to_string(rng() % 5) + ".jpg\" alt=\"\">\r\n";
    }
    out += "<a href=\"showitem.kri?item=";
    out += code;
    out += "\">#item#</a>\r\n</div>\r\n";
    ++item;
  }
  return out;
}

std::string MakeBinary() {
  std::mt19937 rng(42);
  std::string out;
  out.reserve(kSize + 128);
  int32_t id = 1000;
  double date = 45000.0;
  while (out.size() < kSize) {
    // Zeroing the row gives defined padding after the name and at the end; the fields are packed
    // at fixed offsets without alignment, hence memcpy.
    char row[64] = {};
    id += 1 + static_cast<int32_t>(rng() % 3);
    date += (rng() % 100) / 1000.0;
    int16_t children = static_cast<int16_t>(rng() % 8);
    std::memcpy(row, &id, 4);
    std::memcpy(row + 4, &children, 2);
    std::memcpy(row + 6, &date, 8);
    // The limit of 40 includes the terminator and keeps the name within bytes 14 to 53, just
    // before the flag at 54.
    std::snprintf(row + 14, 40, "Item %d %s", id % 977, kSyllables[rng() % 40]);
    row[54] = static_cast<char>(rng() % 2);  // presence flag
    out.append(row, sizeof row);
  }
  out.resize(kSize);
  return out;
}

std::string MakeRandom() {
  std::mt19937_64 rng(7);
  std::string out(kSize, '\0');
  for (size_t i = 0; i < kSize; i += 8) {
    uint64_t v = rng();
    std::memcpy(&out[i], &v, 8);
  }
  return out;
}

}  // namespace

constexpr const char* kHtmlFolder = "/usr/share/doc/valgrind/html";

std::string ReadHtmlManual() {
  std::vector<std::filesystem::path> pages;
  std::error_code ec;
  // With the error code given, a missing folder yields an empty range instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(kHtmlFolder, ec))
    if (entry.path().extension() == ".html") pages.push_back(entry.path());
  // Directory order is unspecified, so sorting fixes which pages are taken and in what order.
  std::sort(pages.begin(), pages.end());
  std::string out;
  for (const auto& page : pages) {
    std::string text;
    if (LoadFileToString(page.string(), text)) out += text;
    if (out.size() >= kSize) break;
  }
  // All or nothing: a manual shorter than kSize counts as missing, and the empty string tells the
  // callers so.
  return out.size() >= kSize ? out : std::string();
}

const std::string& HtmlManual() {
  static const std::string s = ReadHtmlManual();
  return s;
}

// In the fallback case this is the same string as MixedCorpus, so the html and mixed rows then
// measure identical bytes.
const std::string& HtmlCorpus() {
  return HtmlManual().empty() ? MixedCorpus() : HtmlManual();
}

const char* HtmlCorpusSource() {
  return HtmlManual().empty() ? "generated (manual not found)" : kHtmlFolder;
}

const std::string& MixedCorpus() {
  static const std::string s = MakeText();
  return s;
}
const std::string& BinaryCorpus() {
  static const std::string s = MakeBinary();
  return s;
}
const std::string& RandomCorpus() {
  static const std::string s = MakeRandom();
  return s;
}

}  // namespace arkivo::bench
