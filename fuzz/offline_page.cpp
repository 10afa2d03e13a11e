// Published pages as a server sends them, pointed at an offline copy: the addresses found lie in
// the page, in order and apart; a page without any stays byte for byte; the picture files the
// copy would write are plain names.
#include <string>
#include <vector>

#include "app/core/offline.h"
#include "fuzz/fuzz_util.h"

using namespace arkivo;
using fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;  // the parser's time grows faster than a page's nesting
  const std::string page(reinterpret_cast<const char*>(data), size);
  const LinkPaths paths{"/documents/", "/documents/images/"};
  const std::vector<PageRef> refs = PageRefs(page, paths);
  size_t end = 0;
  for (const PageRef& ref : refs) {
    Require(ref.Offset >= end, "two addresses overlap or are out of order");
    Require(ref.Offset + ref.Length <= page.size(), "an address past the page's end");
    end = ref.Offset + ref.Length;
  }
  std::vector<std::string> pictures;
  const std::string copy = LocalizePage(page, paths, &pictures);
  if (refs.empty()) Require(copy == page, "a page without addresses changed");
  for (const std::string& written : pictures) {
    const std::string file = OfflinePictureFile(written);
    Require(file.find('/') == std::string::npos && file.find('\\') == std::string::npos &&
                file != "." && file != "..",
            "a picture file that is no plain name");
  }
  OfflinePictureFile(page);
  return 0;
}
