// Bodies as editors and other programs write them: the scan never fails on any bytes, each link
// it can rewrite names the bytes of its code, and the rewrite changes those bytes and no other.
#include <string>

#include "app/core/links.h"
#include "fuzz/fuzz_util.h"

using namespace arkivo;
using fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The parser's time grows faster than the nesting of a body; the bound keeps each run short.
  if (size > 16384) return 0;
  const std::string body(reinterpret_cast<const char*>(data), size);
  const BodyRefs refs = ScanBody(body, {"/documents/", "/documents/images/"});
  // The scan parses a prefix where it can: it must find exactly what a parse of all finds.
  const BodyRefs whole = ScanWholeBody(body, {"/documents/", "/documents/images/"});
  Require(refs.Links.size() == whole.Links.size() && refs.Pictures.size() == whole.Pictures.size() &&
              refs.Placeholders == whole.Placeholders,
          "a prefix scan found other references");
  for (size_t i = 0; i < refs.Links.size(); ++i)
    Require(refs.Links[i].Code == whole.Links[i].Code && refs.Links[i].Offset == whole.Links[i].Offset &&
                refs.Links[i].Length == whole.Links[i].Length && refs.Links[i].Line == whole.Links[i].Line,
            "a prefix scan found another link");
  for (size_t i = 0; i < refs.Pictures.size(); ++i)
    Require(refs.Pictures[i].File == whole.Pictures[i].File &&
                refs.Pictures[i].Line == whole.Pictures[i].Line,
            "a prefix scan found another picture");
  size_t movable = 0, end = 0;
  for (const ItemLink& link : refs.Links) {
    Require(!link.Code.empty(), "a link without a code");
    Require(link.Line >= 1, "a link without a line");
    if (link.Length == 0) continue;
    Require(link.Offset + link.Length <= body.size(), "a link past the body's end");
    Require(body.compare(link.Offset, link.Length, link.Code) == 0, "a link's bytes are not its code");
    Require(link.Offset >= end, "two links overlap");
    end = link.Offset + link.Length;
    ++movable;
  }
  for (const PictureRef& picture : refs.Pictures)
    Require(!picture.File.empty() && picture.File.find('/') == std::string::npos,
            "a picture that is no file name");
  // Every code one digit longer: the body grows by one byte per link, and reads back the same.
  const std::string moved =
      RewriteItemLinks(body, refs.Links, [](const std::string& code) { return code + "9"; });
  Require(moved.size() == body.size() + movable, "the rewrite changed other bytes");
  size_t from = 0, shift = 0;
  for (const ItemLink& link : refs.Links) {
    if (link.Length == 0) continue;
    Require(moved.compare(from + shift, link.Offset - from, body, from, link.Offset - from) == 0,
            "a byte between links changed");
    Require(moved.compare(link.Offset + shift, link.Length + 1, link.Code + "9") == 0,
            "a code was not rewritten");
    from = link.Offset + link.Length;
    ++shift;
  }
  Require(moved.compare(from + shift, std::string::npos, body, from, std::string::npos) == 0,
          "the tail changed");
  MayMention(body, "20260101000000000001.jpg");
  return 0;
}
