// A folder tree of Markdown files brought in as items below a chosen item: a folder becomes an
// item with children (its index.md or README.md, when there is one, is its body), every other
// .md file an item of its own, named by its first heading or else its file name. Bodies are
// converted by cmark-gfm (tables, fenced code, autolinks, strikethrough; raw HTML and javascript:
// links left out, as the files come from outside); local pictures go up as the item's pictures
// and relative links between the files become item links. Codes are allocated as "下层加" does,
// one item after another in folder order.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace arkivo {

class TSession;

// Markdown as HTML, and what the conversion found on the way.
struct MarkdownPage {
  std::string Title;  // the first heading's text, when the text starts with one (it is then
                      // left out of Html, which the page shows as the item's name anyway)
  std::string Html;
};

// Converts text; link(url) and picture(url) may answer another address for each link and
// picture (an empty answer keeps it as written).
MarkdownPage ConvertMarkdown(std::string_view text,
                             const std::function<std::string(const std::string& url)>& link = {},
                             const std::function<std::string(const std::string& url,
                                                             const std::string& alt)>& picture = {});

// An item the import plans: its file (a .md file; for a folder its index.md or README.md, or
// empty), its name, its depth below the chosen item (0: a child of it), and its code once made.
struct ImportEntry {
  std::string Path;    // the folder or the file, relative to the imported folder
  std::string Source;  // the Markdown file read for its body; empty: no body
  std::string Name;
  bool Cut = false;  // the name was longer than a name may be
  int Depth = 0;
  std::string Code;
};

// The folder's items in folder order (a folder before its contents, names compared as text),
// leaving out folders that hold no Markdown at any depth. False with the reason when the folder
// cannot be read.
bool PlanImport(const std::string& folder, std::vector<ImportEntry>& entries, std::string& error);

struct ImportOptions {
  // Told (done, total) between items; false stops after the current one (what was imported
  // stays).
  std::function<bool(int done, int total)> Progress;
};

struct ImportResult {
  std::vector<ImportEntry> Imported;  // with their codes, in the order made
  bool Canceled = false;
  // What could not be done (a file's path and why): an item not made stops the import, a body
  // or picture that fails is listed and the import goes on.
  std::vector<std::pair<std::string, std::string>> Failures;
};

// Imports folder below the item parentCode (empty: the top level). False with the reason when
// nothing could be imported (the folder unreadable, the parent gone); otherwise result says what
// was made and what failed.
bool ImportMarkdownFolder(TSession& session, const std::string& folder,
                          const std::string& parentCode, const ImportOptions& options,
                          ImportResult& result, std::string& error);

}  // namespace arkivo
