// Markdown files brought in from anywhere: the conversion never fails and no script or iframe
// tag comes out.
#include <algorithm>
#include <string>

#include "app/core/md_import.h"
#include "fuzz/fuzz_util.h"

using namespace arkivo;
using fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const MarkdownPage page = ConvertMarkdown(
      text, [](const std::string& url) { return url.empty() ? std::string() : "showitem.kri?item=01"; },
      [](const std::string&, const std::string&) { return std::string("/documents/images/a.png"); });
  std::string lower = page.Html;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  // A tag of that name: the name ends at a blank, '/' or '>' (<scripts> is another element).
  const auto tag = [&](const std::string& name) {
    for (size_t at = lower.find(name); at != std::string::npos; at = lower.find(name, at + 1)) {
      const size_t end = at + name.size();
      if (end == lower.size() || std::string(" \t\r\n\f/>").find(lower[end]) != std::string::npos)
        return true;
    }
    return false;
  };
  Require(!tag("<script"), "a script tag came through");
  Require(!tag("<iframe"), "an iframe came through");
  return 0;
}
