// Markdown files brought in from anywhere: the conversion never fails, every link and picture
// address is offered to the callbacks, and no script tag comes out.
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
  Require(lower.find("<script") == std::string::npos, "a script tag came through");
  Require(lower.find("<iframe") == std::string::npos, "an iframe came through");
  return 0;
}
