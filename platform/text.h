// Small text helpers shared by the JSON model, the dataset layer and the table reader.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace arkivo {

// ASCII letters in lower (upper) case; every other byte (UTF-8 included) as it is.
inline char ToLowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}
inline std::string ToLowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ToLowerAscii(c);
  return out;
}
inline char ToUpperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}
inline std::string ToUpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ToUpperAscii(c);
  return out;
}

// Equal when the texts differ at most in the case of ASCII letters.
inline bool SameTextAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ToLowerAscii(a[i]) != ToLowerAscii(b[i])) return false;
  return true;
}

// Where what first occurs in s at or after from, ASCII letters in any case; npos when nowhere.
inline size_t FindTextAscii(std::string_view s, std::string_view what, size_t from = 0) {
  if (what.empty() || s.size() < what.size()) return std::string_view::npos;
  const char first = ToLowerAscii(what.front()), upper = ToUpperAscii(first);
  const size_t last = s.size() - what.size();
  for (size_t i = from; i <= last; ++i) {
    // Skips fast to the next possible start: a text is long, what it looks for seldom in it.
    const char* at = static_cast<const char*>(std::memchr(s.data() + i, first, last - i + 1));
    const char* at2 =
        upper == first ? nullptr
                       : static_cast<const char*>(std::memchr(s.data() + i, upper, last - i + 1));
    if (at == nullptr || (at2 != nullptr && at2 < at)) at = at2;
    if (at == nullptr) return std::string_view::npos;
    i = static_cast<size_t>(at - s.data());
    if (SameTextAscii(s.substr(i, what.size()), what)) return i;
  }
  return std::string_view::npos;
}

// The text without leading and trailing characters below 33 (blanks and control characters).
inline std::string_view TrimBelow33(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) < 33) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) < 33) s.remove_suffix(1);
  return s;
}

// Whether the bytes are well-formed UTF-8: no stray or missing continuation bytes, no overlong
// forms, no surrogates, nothing above U+10FFFF.
inline bool ValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const size_t n = c < 0x80                 ? 1
                     : c >= 0xC2 && c <= 0xDF ? 2
                     : c >= 0xE0 && c <= 0xEF ? 3
                     : c >= 0xF0 && c <= 0xF4 ? 4
                                              : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    if (n > 2) {
      const auto d = static_cast<unsigned char>(s[i + 1]);
      if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d > 0x9F) || (c == 0xF0 && d < 0x90) ||
          (c == 0xF4 && d > 0x8F))
        return false;
    }
    i += n;
  }
  return true;
}

// Appends one code point as UTF-8.
inline void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | cp >> 6));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | cp >> 12));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | cp >> 18));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace arkivo
