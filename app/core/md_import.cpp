/*
 * Turns a folder of Markdown files into a tree of items with HTML bodies and uploaded pictures.
 * Planning walks the folder depth first into a flat list of entries, where a depth number takes
 * the place of nesting. The import then goes over that list twice: it creates the items and
 * records which path got which code, then converts and saves the bodies. This order matters,
 * because a link can only be rewritten once its target has a code. Paths relative to the imported
 * folder, with '/' separators, are the shared key between the plan, the code map and the addresses
 * found in the text.
 */
#include "app/core/md_import.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

#include "app/core/body.h"
#include "app/core/images.h"
#include "app/core/items.h"
#include "app/core/links.h"
#include "app/core/session.h"
#include "platform/files.h"
#include "platform/text.h"

namespace arkivo {

namespace fs = std::filesystem;

namespace {

// A name longer than the column holds is cut at a character's end.
constexpr size_t kNameChars = 50;

// Counts UTF-8 characters, not bytes, and sets cut on both outcomes, so callers need not clear it
// first. A name of 50 characters comes back whole; with 51, the cut falls just before the first
// byte of the 51st.
std::string Cut(const std::string& name, bool& cut) {
  size_t chars = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character already counted.
    if ((static_cast<unsigned char>(name[i]) & 0xC0) == 0x80) continue;
    if (++chars > kNameChars) {
      cut = true;
      return name.substr(0, i);
    }
  }
  cut = false;
  return name;
}

// The text of a node's inline content, as its heading reads.
std::string PlainText(cmark_node* node) {
  // Markup vanishes and its text stays: "**Big** `x`" reads "Big x". A line break becomes a space,
  // so that the words around it do not run together. ConvertMarkdown also uses this for the alt
  // text of a picture.
  std::string out;
  cmark_iter* iter = cmark_iter_new(node);
  for (cmark_event_type ev; (ev = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
    cmark_node* cur = cmark_iter_get_node(iter);
    if (ev != CMARK_EVENT_ENTER) continue;
    const cmark_node_type type = cmark_node_get_type(cur);
    if (type == CMARK_NODE_TEXT || type == CMARK_NODE_CODE) out += cmark_node_get_literal(cur);
    else if (type == CMARK_NODE_SOFTBREAK || type == CMARK_NODE_LINEBREAK) out += ' ';
  }
  cmark_iter_free(iter);
  return std::string(TrimBelow33(out));
}

bool IsMarkdown(const fs::path& file) {
  return SameTextAscii(file.extension().string(), ".md");
}

bool IsFolderBody(const fs::path& file) {
  return SameTextAscii(file.filename().string(), "index.md") ||
         SameTextAscii(file.filename().string(), "README.md");
}

// The first heading of a Markdown file, or empty. A heading is the file's first block, which
// ends at its first blank line (or after a setext heading's underline): only that is parsed.
std::string TitleOf(const fs::path& file) {
  // A file that cannot be loaded, or holds only white space, has no title here; PlanFolder then
  // falls back to the file or folder name.
  std::string text;
  if (!LoadFileToString(file.string(), text)) return {};
  size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return {};
  // Back to the start of the first line with text, so that its indentation is parsed too: four
  // spaces before "# x" make it a code block, not a heading.
  start = text.rfind('\n', start);
  start = start == std::string::npos ? 0 : start + 1;
  size_t end = start;
  // Two lines are enough for "Title" followed by "===". For "# A" directly followed by text the
  // second line is taken as well, which does no harm, as the heading is still the first block.
  for (int lines = 0; end < text.size() && lines < 2; ++lines) {
    const size_t next = text.find('\n', end);
    const std::string_view line(text.data() + end, (next == std::string::npos ? text.size() : next) - end);
    if (TrimBelow33(line).empty()) break;
    end = next == std::string::npos ? text.size() : next + 1;
  }
  return ConvertMarkdown(std::string_view(text).substr(start, end - start)).Title;
}

// The folder's body file: index.md first, then README.md, any case.
fs::path FolderBody(const fs::path& folder) {
  // index.md ends the search at once, while README.md is only remembered, since index.md may still
  // come later in the directory's order. An empty path means the folder has no body file.
  fs::path found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (!entry.is_regular_file(ec)) continue;
    const std::string name = entry.path().filename().string();
    if (SameTextAscii(name, "index.md")) return entry.path();
    if (SameTextAscii(name, "README.md")) found = entry.path();
  }
  return found;
}

// Searches all levels below, because a folder whose Markdown lies deeper must still become an item
// for those files to hang under.
bool HoldsMarkdown(const fs::path& folder) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file(ec) && IsMarkdown(it->path())) return true;
  return false;
}

// Appends a folder's entry before those of its contents, with depth one less than theirs.
// ImportMarkdownFolder relies on this order to find parents.
void PlanFolder(const fs::path& root, const fs::path& folder, int depth,
                std::vector<ImportEntry>& entries) {
  std::vector<fs::path> children;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) children.push_back(entry.path());
  // A directory is listed in no fixed order; sorting makes the plan, and so the order in which
  // siblings are created, repeatable.
  std::sort(children.begin(), children.end());
  for (const fs::path& child : children) {
    if (child.filename().string().front() == '.') continue;  // hidden files and folders
    if (fs::is_directory(child, ec)) {
      // A folder of pictures alone becomes no item, yet bodies can still refer to the files in it.
      if (!HoldsMarkdown(child)) continue;
      ImportEntry entry;
      // The generic form matches what Resolve returns, so that link targets can be looked up by
      // plain string comparison.
      entry.Path = fs::relative(child, root, ec).generic_string();
      const fs::path body = FolderBody(child);
      if (!body.empty()) entry.Source = fs::relative(body, root, ec).generic_string();
      std::string title = body.empty() ? std::string() : TitleOf(body);
      entry.Name = Cut(title.empty() ? child.filename().string() : title, entry.Cut);
      entry.Depth = depth;
      entries.push_back(std::move(entry));
      PlanFolder(root, child, depth + 1, entries);
    } else if (fs::is_regular_file(child, ec) && IsMarkdown(child) &&
               !(folder != root && IsFolderBody(child) && child == FolderBody(folder))) {
      // The file chosen as its folder's body does not get here, as the folder's entry already
      // carries it. When a subfolder has both index.md and README.md, the first is the body and
      // the second becomes an item of its own.
      ImportEntry entry;
      entry.Path = entry.Source = fs::relative(child, root, ec).generic_string();
      const std::string title = TitleOf(child);
      entry.Name = Cut(title.empty() ? child.stem().string() : title, entry.Cut);
      entry.Depth = depth;
      entries.push_back(std::move(entry));
    }
  }
}

// A relative address split into its path (percent-decoded) and the fragment; false for an
// address with a scheme, an absolute path, or a fragment alone.
bool RelativePath(const std::string& url, std::string& path, std::string& fragment) {
  // A colon before the first slash, or with no slash at all, is taken for a scheme: "mailto:x" is
  // refused, "notes/a:b.md" is accepted.
  if (url.empty() || url.front() == '/' || url.front() == '#' || url.find(':') < url.find('/'))
    return false;
  const size_t hash = url.find('#');
  fragment = hash == std::string::npos ? std::string() : url.substr(hash + 1);
  // The query is dropped and the escapes are decoded to match names on disk:
  // "my%20page.md?v=1#top" gives the path "my page.md" and the fragment "top". The fragment stays
  // as written.
  path = PercentDecoded(url.substr(0, std::min(hash, url.find('?'))));
  return !path.empty();
}

// Where a relative address from the file `from` leads inside root, as a path relative to root;
// false when it leaves root.
bool Resolve(const std::string& from, const std::string& path, std::string& target) {
  // Works on the text of the paths alone: from "guide/a.md", "../img/p.png" gives "img/p.png",
  // while "../../p.png" gives "../p.png" and is refused. Decoding can produce a leading slash,
  // which makes the joined path absolute, hence that test too.
  const fs::path joined = (fs::path(from).parent_path() / path).lexically_normal();
  const std::string text = joined.generic_string();
  if (joined.is_absolute() || text == ".." || text.rfind("../", 0) == 0) return false;
  // Trailing slashes go, so that a link to "guide/" finds the folder recorded as "guide".
  target = text;
  while (!target.empty() && target.back() == '/') target.pop_back();
  return true;
}

}  // namespace

MarkdownPage ConvertMarkdown(std::string_view text,
                             const std::function<std::string(const std::string& url)>& link,
                             const std::function<std::string(const std::string& url,
                                                             const std::string& alt)>& picture) {
  // Must come before the extensions are looked up by name below.
  cmark_gfm_core_extensions_ensure_registered();
  // The files come from outside, and a body runs in every reader's browser: raw HTML is left out
  // and links to javascript: and the like are dropped (cmark's safe mode). GitHub's tag filter
  // alone lets "<script/x" through.
  const int options = CMARK_OPT_GITHUB_PRE_LANG;
  cmark_parser* parser = cmark_parser_new(options);
  for (const char* name : {"table", "autolink", "strikethrough", "tagfilter"})
    if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name))
      cmark_parser_attach_syntax_extension(parser, ext);
  cmark_parser_feed(parser, text.data(), text.size());
  cmark_node* doc = cmark_parser_finish(parser);
  MarkdownPage page;
  // The first heading names the item, which the page shows above the body already.
  cmark_node* first = cmark_node_first_child(doc);
  // A heading of any level counts, but only as the very first block. "# Setup" followed by a
  // paragraph gives the title "Setup" and a body with the paragraph alone; otherwise Title stays
  // empty and the body is complete. The iterator is created after the removal, so it never meets
  // the freed node.
  if (first != nullptr && cmark_node_get_type(first) == CMARK_NODE_HEADING) {
    page.Title = PlainText(first);
    cmark_node_unlink(first);
    cmark_node_free(first);
  }
  cmark_iter* iter = cmark_iter_new(doc);
  for (cmark_event_type ev; (ev = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
    if (ev != CMARK_EVENT_ENTER) continue;
    cmark_node* cur = cmark_iter_get_node(iter);
    const cmark_node_type type = cmark_node_get_type(cur);
    const char* url = type == CMARK_NODE_LINK || type == CMARK_NODE_IMAGE ? cmark_node_get_url(cur)
                                                                          : nullptr;
    if (url == nullptr) continue;
    // An empty answer, or no callback at all, leaves the address as written. TitleOf relies on
    // this when it converts without callbacks.
    const std::string changed = type == CMARK_NODE_LINK
                                    ? (link ? link(url) : std::string())
                                    : (picture ? picture(url, PlainText(cur)) : std::string());
    if (!changed.empty()) cmark_node_set_url(cur, changed.c_str());
  }
  cmark_iter_free(iter);
  // The extension list belongs to the parser, so the parser must outlive the rendering.
  char* html = cmark_render_html(doc, options, cmark_parser_get_syntax_extensions(parser));
  page.Html = html;
  free(html);
  cmark_node_free(doc);
  cmark_parser_free(parser);
  return page;
}

bool PlanImport(const std::string& folder, std::vector<ImportEntry>& entries, std::string& error) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    error = "not a folder: " + folder;
    return false;
  }
  // PlanFolder only appends. On failure above, the caller's entries are left untouched.
  entries.clear();
  // The imported folder's own index.md or README.md is an item like its other files: the
  // folder itself becomes no item, the chosen one stands for it.
  PlanFolder(fs::path(folder), fs::path(folder), 0, entries);
  return true;
}

bool ImportMarkdownFolder(TSession& session, const std::string& folder,
                          const std::string& parentCode, const ImportOptions& options,
                          ImportResult& result, std::string& error) {
  // False is returned only before anything is created: for a bad folder or an unknown parent.
  // Later trouble is reported in result, with true as the answer.
  result = {};
  std::vector<ImportEntry> entries;
  if (!PlanImport(folder, entries, error)) return false;
  std::string parentName;
  if (!parentCode.empty()) {
    const std::unique_ptr<TDocuments> parent = ReadItem(session, parentCode);
    if (!parent) {
      error = "no item " + parentCode;
      return false;
    }
    parentName = parent->ItemName();
  }
  // Each item is made, then its body written: two steps an item.
  const int total = static_cast<int>(entries.size()) * 2;
  // With 3 entries the total is 6: creation reports 0 to 2, the bodies 3 to 5, and the end 6. A
  // false answer from Progress cancels.
  const auto go_on = [&](int done) { return !options.Progress || options.Progress(done, total); };

  // Every item first, parents before their children, so that links between the files know
  // every code before any body is written.
  std::vector<std::pair<std::string, std::string>> parents = {{parentCode, parentName}};
  std::map<std::string, std::string> codeOf;  // a file's or folder's path -> code
  size_t made = 0;
  for (; made < entries.size(); ++made) {
    if (!go_on(static_cast<int>(made))) {
      result.Canceled = true;
      break;
    }
    ImportEntry& entry = entries[made];
    // parents[d] is the parent for an entry of depth d. After a folder at depth 0 and a file in it
    // at depth 1 the list holds three pairs; a following entry of depth 0 shrinks it to the first,
    // the chosen parent. Depth rises by at most one from entry to entry, so the resize never has
    // to add a pair.
    parents.resize(static_cast<size_t>(entry.Depth) + 1);
    NewItemPlace place{parents.back().first, parents.back().second, {}, {}};
    ItemChangeError why;
    entry.Code = SaveNewItem(session, place, entry.Name, why);
    // Creation stops here, since a child of the failed entry would get an empty pair from the
    // resize as its parent. Canceled stays false, so the items already made still receive their
    // bodies.
    if (entry.Code.empty()) {
      result.Failures.emplace_back(entry.Path, why.At == ItemChangeError::SectionFull
                                                   ? SectionFullMessage(why.Text)
                                                   : why.Text);
      break;
    }
    codeOf[entry.Path] = entry.Code;
    // Links to a folder and to its body file lead to the same item.
    if (!entry.Source.empty()) codeOf[entry.Source] = entry.Code;
    parents.push_back({entry.Code, entry.Name});
    result.Imported.push_back(entry);
  }

  // Then the bodies, with their pictures.
  const fs::path root(folder);
  // Canceling during creation skips this pass; items already made are kept.
  for (size_t i = 0; i < result.Imported.size() && !result.Canceled; ++i) {
    if (!go_on(static_cast<int>(entries.size() + i))) {
      result.Canceled = true;
      break;
    }
    const ImportEntry& entry = result.Imported[i];
    if (entry.Source.empty()) continue;
    std::string text;
    if (!LoadFileToString((root / entry.Source).string(), text)) {
      result.Failures.emplace_back(entry.Source, "cannot be read");
      continue;
    }
    // Kept per item, because a picture is stored under the item's code: used twice in one body it
    // is added once, used by two items it is added for each.
    std::map<std::string, std::string> uploaded;  // picture path -> address
    const auto link = [&](const std::string& url) -> std::string {
      std::string path, fragment, target;
      if (!RelativePath(url, path, fragment) || !Resolve(entry.Source, path, target))
        return {};
      // In "guide/a.md", "../b.md#x" becomes "showitem.kri?item=" with the code of "b.md" and
      // "#x". A target that got no item keeps its address.
      const auto it = codeOf.find(target);
      if (it == codeOf.end()) return {};
      return "showitem.kri?item=" + it->second + (fragment.empty() ? "" : "#" + fragment);
    };
    const auto picture = [&](const std::string& url, const std::string& alt) -> std::string {
      std::string path, fragment, target;
      if (!RelativePath(url, path, fragment) || !Resolve(entry.Source, path, target))
        return {};
      if (const auto it = uploaded.find(target); it != uploaded.end()) return it->second;
      const fs::path file = root / target;
      std::error_code ec;
      // A picture that fails is noted and its address left alone; the rest of the body is still
      // converted and saved.
      if (!fs::is_regular_file(file, ec)) {
        result.Failures.emplace_back(target, "no such picture");
        return {};
      }
      std::string ext = file.extension().string();
      std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
      NewImage image;
      image.ItemId = entry.Code;
      std::string bytes;
      if (!UsableImageExt(ext) || !LoadFileToString(file.string(), bytes)) {
        result.Failures.emplace_back(target, "cannot be read");
        return {};
      }
      image.Picture.Write(bytes);
      image.Ext = ext;
      image.Size = static_cast<int32_t>(bytes.size());
      bool cut = false;
      // The description has the same length limit as a name, but its shortening is not reported.
      image.Desc = Cut(alt.empty() ? file.filename().string() : alt, cut);
      TDocImages stored;
      ImageSaveError why;
      if (!AddImage(session, image, SessionClock(session), stored, why)) {
        result.Failures.emplace_back(target, why.Text);
        return {};
      }
      // Built from the stored record rather than from the file's own name, and remembered only
      // after success.
      const std::string address = session.ImageUrlPath + stored.ImageFilename() + stored.ImageExt();
      uploaded[target] = address;
      return address;
    };
    // The callbacks run during the conversion, so the pictures are added before the body that
    // refers to them is saved.
    const MarkdownPage page = ConvertMarkdown(text, link, picture);
    const BodySaveResult saved = SaveBody(session, {entry.Code, entry.Name, ""}, page.Html);
    if (saved.How != BodySaveResult::Saved)
      result.Failures.emplace_back(entry.Source, saved.Error.empty() ? "not saved" : saved.Error);
  }
  if (options.Progress && !result.Canceled) options.Progress(total, total);
  return true;
}

}  // namespace arkivo
