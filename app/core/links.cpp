#include "app/core/links.h"

#include <gumbo.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>

#include "platform/text.h"

namespace arkivo {

namespace {

constexpr std::string_view kItemPage = "showitem.kri";

bool SameText(std::string_view a, std::string_view b) {
  return SameTextAscii(a, b);
}

bool StartsWithText(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && SameText(s.substr(0, prefix.size()), prefix);
}

size_t FindText(std::string_view s, std::string_view what, size_t from = 0) {
  return FindTextAscii(s, what, from);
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

// Every attribute of every element below root, in tree order. Iterative: a page may nest
// deeper than the stack allows.
template <class Visit>
void ForEachAttribute(const GumboNode* root, Visit visit) {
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
        visit(*static_cast<const GumboAttribute*>(e.attributes.data[i]));
      children = &e.children;
    } else {
      continue;
    }
    for (unsigned i = children->length; i > 0; --i)
      todo.push_back(static_cast<const GumboNode*>(children->data[i - 1]));
  }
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
    ForEachAttribute(root, [this](const GumboAttribute& a) { Attribute(a); });
  }
};

// Where body holds the words every item link or picture address carries, or a character
// reference that could spell them: a reference is written with one of them, and most bodies
// hold none (parsing costs many times the reading).
struct Occurrence {
  size_t At = 0, Length = 0;
};

std::vector<Occurrence> Occurrences(std::string_view body, const LinkPaths& paths) {
  std::string_view folder = paths.ImageUrlPath;
  if (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
  folder = folder.substr(folder.rfind('/') + 1);  // "images"
  std::vector<Occurrence> found;
  for (std::string_view word : {kItemPage, kPicturePlaceholder, std::string_view("&#"),
                                std::string_view("&period;"), std::string_view("&sol;"), folder})
    for (size_t at = FindText(body, word); at != std::string_view::npos;
         at = FindText(body, word, at + 1))
      found.push_back({at, word.size()});
  return found;
}

using Parsed = std::unique_ptr<GumboOutput, void (*)(GumboOutput*)>;

Parsed Parse(std::string_view text) {
  return Parsed(gumbo_parse_with_options(&kGumboDefaultOptions, text.data(), text.size()),
                [](GumboOutput* o) { gumbo_destroy_output(&kGumboDefaultOptions, o); });
}

// Whether each occurrence lies whole inside a start tag that made an element, or inside a text
// or a comment, of the parse of a prefix of body. The tokens of a prefix are the whole body's
// up to a token the prefix cuts; a tag cut by the prefix's end makes no element, so an
// occurrence in it is in none of these and the prefix is not trusted.
bool Explains(const GumboOutput& prefix, std::string_view body,
              const std::vector<Occurrence>& occurrences) {
  std::vector<std::pair<size_t, size_t>> spans;  // [start, end) in body
  const auto span = [&](const GumboStringPiece& piece) {
    if (piece.data != nullptr && piece.length != 0 && piece.data >= body.data() &&
        piece.data + piece.length <= body.data() + body.size()) {
      const size_t start = static_cast<size_t>(piece.data - body.data());
      spans.emplace_back(start, start + piece.length);
    }
  };
  std::vector<const GumboNode*> todo{prefix.document};
  while (!todo.empty()) {
    const GumboNode* node = todo.back();
    todo.pop_back();
    const GumboVector* children = nullptr;
    switch (node->type) {
      case GUMBO_NODE_DOCUMENT:
        children = &node->v.document.children;
        break;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE:
        span(node->v.element.original_tag);
        children = &node->v.element.children;
        break;
      default:
        span(node->v.text.original_text);
        break;
    }
    if (children != nullptr)
      for (unsigned i = 0; i < children->length; ++i)
        todo.push_back(static_cast<const GumboNode*>(children->data[i]));
  }
  std::sort(spans.begin(), spans.end());
  for (const Occurrence& o : occurrences) {
    // The last span starting at or before the occurrence; spans of one source do not overlap.
    auto it = std::upper_bound(spans.begin(), spans.end(),
                               std::make_pair(o.At, std::numeric_limits<size_t>::max()));
    if (it == spans.begin() || std::prev(it)->second < o.At + o.Length) return false;
  }
  return true;
}

BodyRefs ScanParsed(std::string_view body, const LinkPaths& paths, const GumboOutput* out) {
  Scan scan{body, paths, {}, {}, {}};
  if (out == nullptr) return {};
  scan.Walk(out->document);
  return scan.Result();
}

}  // namespace

BodyRefs ScanWholeBody(std::string_view body, const LinkPaths& paths) {
  if (body.empty()) return {};
  return ScanParsed(body, paths, Parse(body).get());
}

BodyRefs ScanBody(std::string_view body, const LinkPaths& paths) {
  if (body.empty()) return {};
  const std::vector<Occurrence> occurrences = Occurrences(body, paths);
  if (occurrences.empty()) return {};
  // The parser's time is most of a scan: what follows the tag of the last occurrence cannot
  // hold a reference, and is parsed only when the prefix cannot be trusted.
  size_t last = 0;
  for (const Occurrence& o : occurrences) last = std::max(last, o.At + o.Length);
  const size_t close = body.find('>', last);
  if (close != std::string_view::npos && close + 1 < body.size() - body.size() / 8) {
    const std::string_view prefix = body.substr(0, close + 1);
    const Parsed parsed = Parse(prefix);
    if (parsed != nullptr && Explains(*parsed, body, occurrences))
      return ScanParsed(body, paths, parsed.get());
  }
  return ScanWholeBody(body, paths);
}

std::vector<BodyRefs> ScanBodies(const std::vector<std::string_view>& bodies,
                                 const LinkPaths& paths) {
  std::vector<BodyRefs> refs(bodies.size());
  std::atomic<size_t> next{0};
  const auto work = [&] {
    for (size_t i; (i = next++) < bodies.size();)
      refs[i] = ScanBody(bodies[i], paths);
  };
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> helpers;
  for (unsigned t = 1; t < threads && t < bodies.size(); ++t) helpers.emplace_back(work);
  work();
  for (std::thread& helper : helpers) helper.join();
  return refs;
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

std::string PercentDecoded(std::string_view text) {
  const auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::vector<PageRef> PageRefs(std::string_view page, const LinkPaths& paths) {
  std::vector<PageRef> refs;
  const Parsed parsed = Parse(page);
  if (parsed == nullptr) return refs;
  const auto place = [&](const GumboAttribute& a, PageRef& ref) {
    const char* raw = a.original_value.data;
    if (raw == nullptr || raw < page.data() || raw + a.original_value.length > page.data() + page.size())
      return false;
    std::string_view text(raw, a.original_value.length);
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front())
      text = text.substr(1, text.size() - 2);
    ref.Offset = static_cast<size_t>(text.data() - page.data());
    ref.Length = text.size();
    return true;
  };
  ForEachAttribute(parsed->document, [&](const GumboAttribute& a) {
    const bool href = SameText(a.name, "href");
    if (!href && !SameText(a.name, "src")) return;
    const std::string_view value = a.value;
    const size_t hash = value.find('#');
    PageRef ref;
    if (hash != std::string_view::npos) ref.Fragment = std::string(Trim(value.substr(hash + 1)));
    const Url url = Split(value);
    std::string_view code;
    std::string_view tree = url.Path;
    if (url.Rooted && StartsWithText(tree, paths.DocUrlPath))
      tree.remove_prefix(paths.DocUrlPath.size());
    else if (url.Rooted)
      tree = {};
    if (href && ItemCode(url, paths, code)) {
      ref.What = PageRef::Kind::Item;
      ref.Target = std::string(code);
    } else if (href && SameText(tree, "getdoctree.kri")) {
      ref.What = PageRef::Kind::Tree;
    } else if (const std::string_view file = FileBelow(url, paths.ImageUrlPath, paths.DocUrlPath);
               !file.empty()) {
      ref.What = PageRef::Kind::Picture;
      ref.Target = std::string(file);
      ref.Fragment.clear();
    } else {
      return;
    }
    if (place(a, ref)) refs.push_back(std::move(ref));
  });
  // In page order, each attribute once (the parser may meet one twice).
  std::stable_sort(refs.begin(), refs.end(),
                   [](const PageRef& a, const PageRef& b) { return a.Offset < b.Offset; });
  refs.erase(std::unique(refs.begin(), refs.end(),
                         [](const PageRef& a, const PageRef& b) { return a.Offset == b.Offset; }),
             refs.end());
  return refs;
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
