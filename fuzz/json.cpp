// JSON text: read as an object and as an array; whatever reads must write back to text that
// reads again to the same document, in the compact and in the indented form.
#include "data/json.h"

#include <memory>
#include <string>

#include "fuzz/fuzz_util.h"

using namespace arkivo;
using fuzz::Require;

namespace {

template <typename Document>
void ReadAndWrite(std::string_view text) {
  std::unique_ptr<Document> document;
  try {
    document = Document::CreateFromText(text);
  } catch (const Exception&) {
    return;
  }
  const std::string compact = document->ToText();
  const std::string indented = document->ToIndentedText(2);
  try {
    Require(Document::CreateFromText(compact)->ToText() == compact,
            "the compact text reads back to another document");
    Require(Document::CreateFromText(indented)->ToText() == compact,
            "the indented text reads back to another document");
  } catch (const Exception& e) {
    std::fprintf(stderr, "%s: %s\n", e.KindName().c_str(), e.what());
    Require(false, "written text does not read back");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ReadAndWrite<TMBJson>(text);
  ReadAndWrite<TMBJsonArray>(text);
  return 0;
}
