// A copy of the published site that opens from the file system, with no server: the tree page
// as index.html, every item's page as the browser gets it, the pictures they show in images/,
// and the addresses between them pointed at the copy. Pages are fetched several at a time, each
// worker on a connection of its own; a page that fails is listed and the rest is kept.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/links.h"

namespace arkivo {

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

// Saves the copy of the pages of codes (and the tree page) into folder, made when missing.
// False with the reason in error only when nothing could be done; every page or picture that
// fails is listed in result.
bool ExportOffline(const OfflineSite& site, const std::vector<std::string>& codes,
                   const std::string& folder, const OfflineOptions& options,
                   OfflineResult& result, std::string& error);

}  // namespace arkivo
