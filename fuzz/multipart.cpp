// The stand-in's multipart form reader: any content type and body give a field inside the body
// or none; a form the kit's own writer built gives its fields back exactly.
#include "net/multipart.h"

#include <string>

#include "fuzz/fuzz_util.h"
#include "standin/service.h"

using namespace arkivo;
using fuzz::Require;

// Input: the content type up to the first line feed, then the body.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const std::string_view content_type = in.Until('\n');
  const std::string_view body = in.Rest();
  for (std::string_view name : {"Mobile_Request", "a", ""}) {
    const auto field = standin::MultipartField(content_type, body, name);
    if (field) {
      Require(field->data() >= body.data() &&
                  field->data() + field->size() <= body.data() + body.size(),
              "the field lies outside the body");
    }
  }

  const std::string boundary = "----ArkivoFuzzBoundary";
  if (body.find(boundary) != std::string_view::npos) return 0;
  TMBMultipart form;
  MemoryStream request(body), other("x");
  form.AddPart("Mobile_Request", request);
  form.AddPart("Other", other);
  MemoryStream built;
  Require(form.BuildBody(boundary, built), "the form is not built");
  const std::string type = "multipart/form-data; boundary=" + boundary;
  const auto field = standin::MultipartField(type, built.View(), "Mobile_Request");
  Require(field && *field == body, "a written field does not read back");
  const auto second = standin::MultipartField(type, built.View(), "Other");
  Require(second && *second == "x", "the second field does not read back");
  return 0;
}
