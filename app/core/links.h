// Item links and picture references in a body, found with an HTML5 parser, and the rewrite of
// item links when codes move. Only attribute values count: link-like text elsewhere is text.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace arkivo {

// The URL paths a body's references are read against (both with leading and trailing "/").
struct LinkPaths {
  std::string DocUrlPath;    // "/documents/"
  std::string ImageUrlPath;  // "/documents/images/"
};

// A link to an item's page ("showitem.kri?item=CODE"): relative, below the documentation URL
// path, with scheme, host and port, quoted or not. Offset and Length give the code's bytes in
// the body; Length is 0 when the code is written with character references (it is then read but
// never rewritten).
struct ItemLink {
  std::string Code;
  size_t Offset = 0, Length = 0;
  int Line = 0;
};

// A picture below the image URL path (or "images/" relative to the item's page): File is the
// file name, without query or fragment, as written.
struct PictureRef {
  std::string File;
  int Line = 0;
};

struct BodyRefs {
  std::vector<ItemLink> Links;
  std::vector<PictureRef> Pictures;
  // Lines of picture markers whose address is still the placeholder.
  std::vector<int> Placeholders;
};

// The placeholder of the picture marker, which the user overwrites with the picture's address.
inline constexpr std::string_view kPicturePlaceholder = "图片文件URL";

// Every item link and picture reference of body, in body order.
BodyRefs ScanBody(std::string_view body, const LinkPaths& paths);

// ScanBody of each body, on as many threads as the machine has cores: parsing is what a scan
// costs.
std::vector<BodyRefs> ScanBodies(const std::vector<std::string_view>& bodies,
                                 const LinkPaths& paths);

// The same from a parse of all of body: ScanBody parses only as far as references can be, and
// is checked against this.
BodyRefs ScanWholeBody(std::string_view body, const LinkPaths& paths);

// body with the code of each link in links (as ScanBody found them in this body) that newCode
// maps to a non-empty code replaced; not one other byte changes. Answers body itself when no
// link moves.
std::string RewriteItemLinks(std::string_view body, const std::vector<ItemLink>& links,
                             const std::function<std::string(const std::string& code)>& newCode);

// An address's %XX escapes decoded (a '%' not followed by two hexadecimal digits stays).
std::string PercentDecoded(std::string_view text);

// An address in a published page that a copy of the site read without the server points
// elsewhere: an item's page, the tree page, or a picture below the image folder. Offset and
// Length give the attribute's value as written in the page (without its quotes).
struct PageRef {
  enum class Kind { Item, Tree, Picture };
  Kind What = Kind::Item;
  std::string Target;    // the item's code or the picture's file, as written; empty for the tree
  std::string Fragment;  // what follows '#', without it
  size_t Offset = 0, Length = 0;
};

// Every such address of page (href and src values), in page order.
std::vector<PageRef> PageRefs(std::string_view page, const LinkPaths& paths);

// Whether body may mention the file name at all (any case, anywhere, even outside a reference):
// what the clean-up of unused pictures asks before it offers a file, so that a picture written
// in a form the scan does not read is never deleted.
bool MayMention(std::string_view body, std::string_view fileName);

}  // namespace arkivo
