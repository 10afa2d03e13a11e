#include "app/core/links.h"

#include <gumbo.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace arkivo {

namespace {

constexpr std::string_view kItemPage = "showitem.kri";

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Lower(x) == Lower(y); });
}

bool StartsWithText(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && SameText(s.substr(0, prefix.size()), prefix);
}

size_t FindText(std::string_view s, std::string_view what, size_t from = 0) {
  if (what.empty() || s.size() < what.size()) return std::string_view::npos;
  const char first = Lower(what.front());
  const char upper = first >= 'a' && first <= 'z' ? static_cast<char>(first - 'a' + 'A') : first;
  const size_t last = s.size() - what.size();
  for (size_t i = from; i <= last; ++i) {
    // Skips fast to the next possible start: a body is long, a name seldom in it.
    const char* at = static_cast<const char*>(std::memchr(s.data() + i, first, last - i + 1));
    const char* at2 =
        upper == first ? nullptr
                       : static_cast<const char*>(std::memchr(s.data() + i, upper, last - i + 1));
    if (at == nullptr || (at2 != nullptr && at2 < at)) at = at2;
    if (at == nullptr) return std::string_view::npos;
    i = static_cast<size_t>(at - s.data());
    if (SameText(s.substr(i, what.size()), what)) return i;
  }
  return std::string_view::npos;
}

std::string_view Trim(std::string_view s) {
  const auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// A URL as an editor writes it, split where the scan needs it.
struct Url {
  bool Rooted = false;  // an absolute path, with or without scheme and host
  std::string_view Path, Query;
};

Url Split(std::string_view value) {
  Url url;
  value = Trim(value);
  value = value.substr(0, value.find('#'));
  const size_t q = value.find('?');
  if (q != std::string_view::npos) {
    url.Query = value.substr(q + 1);
    value = value.substr(0, q);
  }
  const size_t scheme = value.find("://");
  if (scheme != std::string_view::npos && value.find('/') > scheme) {
    value = value.substr(scheme + 3);
    value = value.substr(std::min(value.find('/'), value.size()));
    url.Rooted = true;
  } else if (value.substr(0, 2) == "//") {
    value = value.substr(2);
    value = value.substr(std::min(value.find('/'), value.size()));
    url.Rooted = true;
  } else if (!value.empty() && value.front() == '/') {
    url.Rooted = true;
  }
  while (!url.Rooted && value.substr(0, 2) == "./") value.remove_prefix(2);
  url.Path = value;
  return url;
}

// The file below the folder at urlPath ("/documents/images/") that url names, or empty. A
// relative address is read against the item's page, which lies in the documentation folder.
std::string_view FileBelow(const Url& url, std::string_view folderPath, std::string_view docPath) {
  std::string_view rest = url.Path;
  if (url.Rooted) {
    if (!StartsWithText(rest, folderPath)) return {};
    rest.remove_prefix(folderPath.size());
  } else {
    if (!StartsWithText(folderPath, docPath)) return {};
    const std::string_view below = folderPath.substr(docPath.size());
    if (!StartsWithText(rest, below)) return {};
    rest.remove_prefix(below.size());
  }
  if (rest.empty() || rest.find('/') != std::string_view::npos) return {};
  return rest;
}

// Whether url is a link to an item's page; code: the item's code as written.
bool ItemCode(const Url& url, const LinkPaths& paths, std::string_view& code) {
  std::string_view page = url.Path;
  if (url.Rooted) {
    if (!StartsWithText(page, paths.DocUrlPath)) return false;
    page.remove_prefix(paths.DocUrlPath.size());
  }
  if (!SameText(page, kItemPage)) return false;
  std::string_view query = url.Query;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    if (StartsWithText(pair, "item=")) {
      code = pair.substr(5);
      return !code.empty();
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return false;
}

struct Scan {
  std::string_view body;
  const LinkPaths& paths;
  // Each with where its attribute's value starts: the tree's order is not always the text's (a
  // table moves what it may not hold in front of itself), and a link the parser reopens is one
  // attribute met twice.
  std::vector<std::pair<size_t, ItemLink>> links;
  std::vector<std::pair<size_t, PictureRef>> pictures;
  std::vector<std::pair<size_t, int>> placeholders;

  BodyRefs Result() {
    const auto order = [](auto& v) {
      const auto first = [](const auto& a, const auto& b) { return a.first < b.first; };
      const auto same = [](const auto& a, const auto& b) { return a.first == b.first; };
      std::stable_sort(v.begin(), v.end(), first);
      v.erase(std::unique(v.begin(), v.end(), same), v.end());
    };
    order(links);
    order(pictures);
    order(placeholders);
    BodyRefs refs;
    for (auto& l : links) refs.Links.push_back(std::move(l.second));
    for (auto& p : pictures) refs.Pictures.push_back(std::move(p.second));
    for (auto& p : placeholders) refs.Placeholders.push_back(p.second);
    return refs;
  }

  int LineOf(const GumboAttribute& a) const { return static_cast<int>(a.value_start.line); }

  void Attribute(const GumboAttribute& a) {
    const bool href = SameText(a.name, "href");
    if (!href && !SameText(a.name, "src")) return;
    const std::string_view value = a.value;
    const size_t at = a.value_start.offset;
    if (!href && value.find(kPicturePlaceholder) != std::string_view::npos) {
      placeholders.emplace_back(at, LineOf(a));
      return;
    }
    const Url url = Split(value);
    std::string_view code;
    if (href && ItemCode(url, paths, code)) {
      ItemLink link{std::string(code), 0, 0, LineOf(a)};
      Locate(a, link);
      links.emplace_back(at, std::move(link));
      return;
    }
    const std::string_view file = FileBelow(url, paths.ImageUrlPath, paths.DocUrlPath);
    if (!file.empty()) pictures.emplace_back(at, PictureRef{std::string(file), LineOf(a)});
  }

  // Finds the code's bytes in the attribute as written: after "item=" in the raw value, where no
  // character reference was decoded on the way.
  void Locate(const GumboAttribute& a, ItemLink& link) const {
    const char* raw = a.original_value.data;
    if (raw == nullptr || raw < body.data() ||
        raw + a.original_value.length > body.data() + body.size())
      return;
    const std::string_view text(raw, a.original_value.length);
    for (size_t at = FindText(text, "item="); at != std::string_view::npos;
         at = FindText(text, "item=", at + 1)) {
      const size_t start = at + 5;
      if (text.substr(start, link.Code.size()) != link.Code) continue;
      const size_t end = start + link.Code.size();
      if (end < text.size() && text[end] != '&' && text[end] != '#' && text[end] != '"' &&
          text[end] != '\'' && !Trim(text.substr(end, 1)).empty())
        continue;
      link.Offset = static_cast<size_t>(raw - body.data()) + start;
      link.Length = link.Code.size();
      return;
    }
  }

  void Walk(const GumboNode* root) {
    // Iterative: a body may nest deeper than the stack allows.
    std::vector<const GumboNode*> todo{root};
    while (!todo.empty()) {
      const GumboNode* node = todo.back();
      todo.pop_back();
      const GumboVector* children = nullptr;
      if (node->type == GUMBO_NODE_DOCUMENT) {
        children = &node->v.document.children;
      } else if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
        const GumboElement& e = node->v.element;
        for (unsigned i = 0; i < e.attributes.length; ++i)
          Attribute(*static_cast<const GumboAttribute*>(e.attributes.data[i]));
        children = &e.children;
      } else {
        continue;
      }
      for (unsigned i = children->length; i > 0; --i)
        todo.push_back(static_cast<const GumboNode*>(children->data[i - 1]));
    }
  }
};

// Whether body can hold a reference at all: the words every item link or picture address
// carries, or a character reference that could spell them. Most bodies hold none, and parsing
// costs many times the reading.
bool MayHoldReferences(std::string_view body, const LinkPaths& paths) {
  std::string_view folder = paths.ImageUrlPath;
  if (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
  folder = folder.substr(folder.rfind('/') + 1);  // "images"
  for (std::string_view word : {kItemPage, kPicturePlaceholder, std::string_view("&#"),
                                std::string_view("&period;"), std::string_view("&sol;"), folder})
    if (!word.empty() && FindText(body, word) != std::string_view::npos) return true;
  return false;
}

}  // namespace

BodyRefs ScanBody(std::string_view body, const LinkPaths& paths) {
  Scan scan{body, paths, {}, {}, {}};
  if (body.empty() || !MayHoldReferences(body, paths)) return {};
  std::unique_ptr<GumboOutput, void (*)(GumboOutput*)> out(
      gumbo_parse_with_options(&kGumboDefaultOptions, body.data(), body.size()),
      [](GumboOutput* o) { gumbo_destroy_output(&kGumboDefaultOptions, o); });
  if (out == nullptr) return {};
  scan.Walk(out->document);
  return scan.Result();
}

std::string RewriteItemLinks(std::string_view body, const std::vector<ItemLink>& links,
                             const std::function<std::string(const std::string& code)>& newCode) {
  std::vector<const ItemLink*> order;
  for (const ItemLink& link : links)
    if (link.Length != 0 && link.Offset + link.Length <= body.size()) order.push_back(&link);
  std::sort(order.begin(), order.end(),
            [](const ItemLink* a, const ItemLink* b) { return a->Offset < b->Offset; });
  std::string out;
  size_t done = 0;
  for (const ItemLink* link : order) {
    if (link->Offset < done || body.substr(link->Offset, link->Length) != link->Code) continue;
    const std::string code = newCode(link->Code);
    if (code.empty() || code == link->Code) continue;
    if (out.empty()) out.reserve(body.size() + 16);
    out.append(body.substr(done, link->Offset - done)).append(code);
    done = link->Offset + link->Length;
  }
  if (done == 0) return std::string(body);
  out.append(body.substr(done));
  return out;
}

bool MayMention(std::string_view body, std::string_view fileName) {
  if (FindText(body, fileName) != std::string_view::npos) return true;
  // The name without its extension, when it is distinctive enough to mean this file.
  const size_t dot = fileName.rfind('.');
  const std::string_view stem = fileName.substr(0, dot);
  return stem.size() >= 6 && stem.size() < fileName.size() &&
         FindText(body, stem) != std::string_view::npos;
}

}  // namespace arkivo
