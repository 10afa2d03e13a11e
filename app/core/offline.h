// A copy of the published site that opens from the file system, with no server: the tree page
// as index.html, every item's page as the browser gets it, the pictures they show in images/,
// and the addresses between them pointed at the copy. Pages are fetched several at a time, each
// worker on a connection of its own; a page that fails is listed and the rest is kept. Also the
// whole site as one printed document (PDF), made by a headless browser.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/links.h"

namespace arkivo {

class TMBAccessor;

// Where the published pages are: the web server and the site's URL paths.
struct OfflineSite {
  std::string Host;
  int Port = 80;
  LinkPaths Paths;  // "/documents/", "/documents/images/"
};

struct OfflineOptions {
  int Connections = 4;
  // Told (done, total) on the calling thread while the work goes on, at least every 100 ms; a
  // false answer cancels (what was saved stays).
  std::function<bool(int done, int total)> Progress;
};

struct OfflineResult {
  int Pages = 0, Pictures = 0;  // saved
  bool Canceled = false;
  // What failed (an item's code, "index.html", a picture's file) and why.
  std::vector<std::pair<std::string, std::string>> Failures;
};

// The file of an item's page in the copy: "item-" and the code, every byte other than a letter,
// a digit or '-' written as '_' and two hexadecimal digits.
std::string OfflinePageFile(std::string_view code);

// The page with its item links, tree links and picture addresses pointed at the copy; pictures
// (when given) gets the file of each picture it shows, as written in the page.
std::string LocalizePage(std::string_view page, const LinkPaths& paths,
                         std::vector<std::string>* pictures);

// The name a picture's file takes in images/ (its address percent-decoded), or empty when that
// is no plain file name (a separator, "." or "..", a control character).
std::string OfflinePictureFile(std::string_view written);

// The page with its addresses pointed elsewhere: item links at itemAddress(code as written,
// percent-decoded), the tree page at index.html, pictures at images/.
std::string LocalizePage(std::string_view page, const LinkPaths& paths,
                         std::vector<std::string>* pictures,
                         const std::function<std::string(const std::string& code)>& itemAddress);

// An item as the printed document shows it.
struct PrintItem {
  std::string Code, Name, Body;
};

// The names and bodies of codes, in code order, as the server holds them now. False with the
// reason in error.
bool ReadPrintItems(TMBAccessor& accessor, const std::vector<std::string>& codes,
                    std::vector<PrintItem>& items, std::string& error);

// One HTML document of the items (in code order, which is tree order) for printing: the title,
// a table of contents, then each item on pages of its own under a numbered heading with its code,
// its body's pictures from images/ beside the document and its item links pointing inside it.
// Pages break between items and never inside a picture; no script of a body runs.
std::string PrintDocument(const std::string& title, const std::vector<PrintItem>& items,
                          const LinkPaths& paths);

// The browser that prints: $ARKIVO_CHROMIUM, else chromium on the path; empty when none.
std::string PrintingBrowser();

// Prints an HTML file to a PDF file with headless Chromium (without its sandbox only when run as
// root, where the sandbox cannot start). False with the reason in error.
bool PrintToPdf(const std::string& htmlFile, const std::string& pdfFile, std::string& error,
                int timeoutSeconds = 600);

// The document of the items written as folder/site-print.html beside the copy's images/, then
// printed to pdfFile. False with the reason in error.
bool PrintSite(const std::vector<PrintItem>& items, const std::string& title,
               const LinkPaths& paths, const std::string& folder, const std::string& pdfFile,
               std::string& error);

// Saves the copy of the pages of codes (and the tree page) into folder, made when missing.
// False with the reason in error only when nothing could be done; every page or picture that
// fails is listed in result.
bool ExportOffline(const OfflineSite& site, const std::vector<std::string>& codes,
                   const std::string& folder, const OfflineOptions& options,
                   OfflineResult& result, std::string& error);

}  // namespace arkivo
