/*
 * Copies a published site to local files and prints its items as one PDF. ExportOffline fetches
 * with several threads that share one job queue; each page that arrives passes through
 * LocalizePage, which points its addresses at local files and names the pictures still to fetch.
 * Printing goes from ReadPrintItems through PrintDocument, which joins the bodies and turns item
 * links into jumps inside the document, to PrintToPdf, which runs a headless browser. PrintSite
 * fetches no pictures, so its folder must already hold the images/ that ExportOffline fills. File
 * names and anchors both come from OfflinePageFile, so links and targets agree.
 */
#include "app/core/offline.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "app/core/body.h"
#include "catalogue/records.h"
#include "catalogue/sql.h"
#include "middleware/services/accessor.h"
#include "net/http_client.h"
#include "platform/files.h"

namespace arkivo {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// An address's part as a request line takes it: bytes outside printable ASCII, blanks and
// quotes escaped; an escape already there is kept.
std::string RequestPath(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    // '%' is not in this list, which is what keeps existing escapes: "a b" becomes "a%20b", while
    // "a%20b" passes unchanged instead of turning into "a%2520b".
    if (c <= ' ' || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '#' || c == '?') {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// A value as an attribute takes it between double quotes.
std::string AttributeText(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string OfflinePageFile(std::string_view code) {
  std::string name = "item-";
  for (unsigned char c : code) {
    // '_' is left out of the plain characters because it starts an escape. It becomes "_5F"
    // itself, so two different codes can't share a file name. The code "1.2" gives
    // "item-1_2E2.html".
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-') {
      name.push_back(static_cast<char>(c));
    } else {
      name.push_back('_');
      name.push_back(kHex[c >> 4]);
      name.push_back(kHex[c & 15]);
    }
  }
  return name + ".html";
}

std::string OfflinePictureFile(std::string_view written) {
  std::string name = PercentDecoded(written);
  // The tests run on the decoded name, since an escape can hide a separator: "..%2Fa" looks plain
  // as written but decodes to "../a", which would leave images/.
  if (name.empty() || name == "." || name == "..") return {};
  for (unsigned char c : name)
    if (c < ' ' || c == '/' || c == '\\' || c == 0x7F) return {};
  return name;
}

std::string LocalizePage(std::string_view page, const LinkPaths& paths,
                         std::vector<std::string>* pictures) {
  return LocalizePage(page, paths, pictures,
                      [](const std::string& code) { return OfflinePageFile(code); });
}

std::string LocalizePage(std::string_view page, const LinkPaths& paths,
                         std::vector<std::string>* pictures,
                         const std::function<std::string(const std::string& code)>& itemAddress) {
  std::string out;
  out.reserve(page.size() + 256);
  // End of the part of page already copied or replaced. It counts in page, not in out, whose
  // length drifts away as addresses change size.
  size_t done = 0;
  for (const PageRef& ref : PageRefs(page, paths)) {
    // A reference that starts inside one already replaced is left out; going on would make the
    // length in the substr below wrap around.
    if (ref.Offset < done) continue;
    std::string value;
    switch (ref.What) {
      case PageRef::Kind::Item:
        value = itemAddress(PercentDecoded(ref.Target));
        break;
      case PageRef::Kind::Tree:
        value = "index.html";
        break;
      case PageRef::Kind::Picture:
        // The address stays percent-encoded as the page wrote it, and the browser decodes it when
        // opening the file. That matches the decoded name under which ExportOffline saves the
        // picture.
        value = "images/" + ref.Target;
        // A picture shown twice is listed twice; the caller drops repeats.
        if (pictures != nullptr) pictures->push_back(ref.Target);
        break;
    }
    if (!ref.Fragment.empty()) value += "#" + ref.Fragment;
    // The new value lands inside a quoted attribute, so it is escaped here, after the fragment is
    // joined on.
    out.append(page.substr(done, ref.Offset - done)).append(AttributeText(value));
    done = ref.Offset + ref.Length;
  }
  out.append(page.substr(done));
  return out;
}

namespace {

std::string HtmlText(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// The page's file name without its ending serves as the id of the item's section. It holds only
// letters, digits, '-' and '_', so it needs no escaping in an id or an href.
std::string Anchor(const std::string& code) {
  std::string file = OfflinePageFile(code);
  return file.substr(0, file.size() - 5);  // without ".html"
}

}  // namespace

bool ReadPrintItems(TMBAccessor& accessor, const std::vector<std::string>& codes,
                    std::vector<PrintItem>& items, std::string& error) {
  // Bounds the size of one query: 1200 codes are read as 500, 500 and 200. The rows are appended
  // chunk by chunk, so the whole list is in code order only when codes is. With no codes nothing
  // is read and the answer is true.
  constexpr size_t kPerRead = 500;
  for (size_t i = 0; i < codes.size(); i += kPerRead) {
    const std::vector<std::string> chunk(
        codes.begin() + static_cast<std::ptrdiff_t>(i),
        codes.begin() + static_cast<std::ptrdiff_t>(std::min(codes.size(), i + kPerRead)));
    const std::unique_ptr<TDocumentsList> rows = TDocumentsList::Load(accessor, BodiesOfSql(chunk));
    if (!rows) {
      // Items from earlier chunks stay in the list when a later one fails.
      error = accessor.GetLastError();
      return false;
    }
    for (int r = 0; r < rows->Count(); ++r) {
      TDocuments& item = rows->Items(r);
      items.push_back({item.ItemId(), item.ItemName(), item.ItemContent()});
    }
  }
  return true;
}

std::string PrintDocument(const std::string& title, const std::vector<PrintItem>& items,
                          const LinkPaths& paths) {
  // A branch's items follow their parent in code order: an item's parent is the nearest item
  // before it whose code begins its own.
  std::vector<std::string> numbers(items.size());
  {
    // The chain of ancestors of the current item, outermost first; its length is the item's depth.
    // counters holds the last number given at each depth.
    std::vector<size_t> open;  // indexes of the items whose branch goes on
    std::vector<int> counters;
    for (size_t i = 0; i < items.size(); ++i) {
      // Drops every open item that is not a proper prefix of this code. An equal or shorter code
      // can't lie below it, and testing the size first keeps a repeated code from becoming its own
      // child.
      while (!open.empty() && (items[i].Code.size() <= items[open.back()].Code.size() ||
                               items[i].Code.compare(0, items[open.back()].Code.size(),
                                                     items[open.back()].Code) != 0))
        open.pop_back();
      // Growing starts a new depth at 0, and shrinking forgets the deeper counts so the next
      // branch begins at 1 again. Codes A, AB, AC, B, BA get the numbers 1, 1.1, 1.2, 2, 2.1.
      counters.resize(open.size() + 1, 0);
      ++counters[open.size()];
      counters.resize(open.size() + 1);
      for (size_t d = 0; d <= open.size(); ++d)
        numbers[i] += (d == 0 ? "" : ".") + std::to_string(counters[d]);
      open.push_back(i);
    }
  }
  // The number has one dot per ancestor, so "1.2.1" is at depth 2.
  const auto depth = [&](size_t i) {
    return static_cast<int>(std::count(numbers[i].begin(), numbers[i].end(), '.'));
  };
  std::string html =
      "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
      // The bodies are printed, never run.
      "<meta http-equiv=\"Content-Security-Policy\" content=\"script-src 'none'; object-src "
      "'none'\">\n<title>" + HtmlText(title) +
      "</title>\n<style>\n"
      "body { font-family: sans-serif; }\n"
      "section.item { break-before: page; }\n"
      "img, figure, table, pre { break-inside: avoid; }\n"
      "img { max-width: 100%; }\n"
      "h1, h2, h3, h4, h5, h6 { break-after: avoid; }\n"
      ".code { color: #777; font-size: 70%; font-weight: normal; }\n"
      ".toc a { display: block; text-decoration: none; color: inherit; padding: 0.1em 0; }\n"
      "</style>\n</head>\n<body>\n<h1>" +
      HtmlText(title) + "</h1>\n<nav class=\"toc\">\n";
  for (size_t i = 0; i < items.size(); ++i)
    html += "<a style=\"padding-left: " + std::to_string(depth(i) * 3 / 2) + "em\" href=\"#" +
            Anchor(items[i].Code) + "\">" + numbers[i] + " " + HtmlText(items[i].Name) + "</a>\n";
  html += "</nav>\n";
  for (size_t i = 0; i < items.size(); ++i) {
    // HTML has no heading below h6, so items at depth 5 and deeper share that level; their numbers
    // still tell them apart.
    const std::string level = std::to_string(std::min(6, depth(i) + 1));
    html += "<section class=\"item\" id=\"" + Anchor(items[i].Code) + "\">\n<h" + level + ">" +
            numbers[i] + " " + HtmlText(items[i].Name) + " <span class=\"code\">" +
            HtmlText(items[i].Code) + "</span></h" + level + ">\n";
    // The body goes in as markup, not as escaped text. The picture list is not wanted here,
    // because the document only refers to files in images/.
    html += LocalizePage(items[i].Body, paths, nullptr,
                         [](const std::string& code) { return "#" + Anchor(code); });
    html += "\n</section>\n";
  }
  return html + "</body>\n</html>\n";
}

std::string PrintingBrowser() {
  const char* chosen = std::getenv("ARKIVO_CHROMIUM");
  // Taken as it stands, without a look at the file. PrintToPdf starts it with posix_spawn, which
  // does not search PATH, so it has to be a path and not a bare command name.
  if (chosen != nullptr && *chosen != '\0') return chosen;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
  while (!dirs.empty()) {
    const size_t colon = dirs.find(':');
    const std::string dir(dirs.substr(0, colon));
    // Both names are tried in one folder before the next, so the order of PATH counts for more
    // than the name.
    for (const char* name : {"chromium", "chromium-browser"}) {
      const std::string file = (dir.empty() ? "." : dir) + "/" + name;
      if (access(file.c_str(), X_OK) == 0) return file;
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return {};
}

bool PrintToPdf(const std::string& htmlFile, const std::string& pdfFile, std::string& error,
                int timeoutSeconds) {
  namespace fs = std::filesystem;
  const std::string browser = PrintingBrowser();
  if (browser.empty()) {
    error = "no Chromium to print with (install chromium or set ARKIVO_CHROMIUM)";
    return false;
  }
  std::error_code ec;
  const fs::path page = fs::absolute(htmlFile, ec);
  const fs::path target = fs::absolute(pdfFile, ec);
  // Has to be a writable array, as mkdtemp replaces the X's in place. A profile of its own keeps
  // this run apart from a Chromium the user already has open.
  char profile_template[] = "/tmp/arkivo-print-XXXXXX";
  if (mkdtemp(profile_template) == nullptr) {
    error = "cannot make a browser profile folder";
    return false;
  }
  const std::string profile = profile_template;
  std::vector<std::string> args = {browser,
                                   "--headless",
                                   "--disable-gpu",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--no-pdf-header-footer",
                                   "--print-to-pdf-no-header",
                                   "--user-data-dir=" + profile,
                                   "--print-to-pdf=" + target.string(),
                                   "file://" + page.string()};
  // Goes in behind the program name, which must stay first. It also has to happen before argv is
  // filled, since inserting moves the strings that argv points into.
  if (geteuid() == 0) args.insert(args.begin() + 1, "--no-sandbox");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // An older PDF must not remain, or the check at the end could take it for the result of this
  // run.
  fs::remove(target, ec);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, browser.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns an error number, 0 for success, rather than setting errno.
  bool ok = spawned == 0;
  if (!ok) error = "cannot start " + browser;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  int status = 0;
  while (ok) {
    // WNOHANG answers 0 while the browser is still running, so the loop can watch the deadline
    // between naps of 50 ms.
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (done < 0 || std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      // The killed process is still waited for, so that no zombie is left and its profile is no
      // longer in use when it is removed below.
      waitpid(child, &status, 0);
      error = "the browser did not finish printing in " + std::to_string(timeoutSeconds) + " s";
      ok = false;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  fs::remove_all(profile, ec);
  if (ok && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    error = "the browser failed to print";
    ok = false;
  }
  // A clean exit alone is not taken as proof of printing; the file must exist and hold something.
  if (ok && (!fs::exists(target, ec) || fs::file_size(target, ec) == 0)) {
    error = "the browser wrote no PDF";
    ok = false;
  }
  return ok;
}

bool PrintSite(const std::vector<PrintItem>& items, const std::string& title,
               const LinkPaths& paths, const std::string& folder, const std::string& pdfFile,
               std::string& error) {
  const std::string page = folder + "/site-print.html";
  if (!SaveStringToFile(PrintDocument(title, items, paths), page)) {
    error = "cannot write " + page;
    return false;
  }
  return PrintToPdf(page, pdfFile, error);
}

bool ExportOffline(const OfflineSite& site, const std::vector<std::string>& codes,
                   const std::string& folder, const OfflineOptions& options,
                   OfflineResult& result, std::string& error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(fs::path(folder) / "images", ec);
  if (ec) {
    error = "cannot make the folder " + folder + ": " + ec.message();
    return false;
  }
  // Cleared only once the folders exist, so a false answer leaves the caller's result as it was.
  result = {};

  // The pages first (the tree page, then the items), then the pictures they show.
  struct Job {
    bool Picture = false;
    std::string Target;  // a code; empty for the tree page; a picture's file as written
  };
  std::vector<Job> jobs;
  jobs.push_back({false, {}});
  // Two items with one code (a fault the site check reports) have one page.
  std::set<std::string> pages;
  for (const std::string& code : codes)
    if (pages.insert(code).second) jobs.push_back({false, code});

  // Guards jobs, seen, result and the counters below while the workers run. Fetching and saving
  // happen outside it.
  std::mutex lock;
  std::condition_variable changed;
  std::set<std::string> seen;  // pictures already queued
  size_t next = 0, done = 0, inflight = 0;
  bool cancel = false;
  // Nothing queued and nothing being read: no job can come any more.
  const auto finished = [&] { return next == jobs.size() && inflight == 0; };
  const std::string root = "http://" + site.Host + ":" + std::to_string(site.Port);

  const auto work = [&] {
    TSyncHttpClient http;
    std::unique_lock<std::mutex> guard(lock);
    while (true) {
      // A page being read elsewhere may still bring pictures.
      changed.wait(guard, [&] { return cancel || next < jobs.size() || inflight == 0; });
      if (cancel || next == jobs.size()) break;
      // A copy, not a reference: another worker may append to jobs while this one is unlocked, and
      // that can move the elements.
      const Job job = jobs[next++];
      ++inflight;
      guard.unlock();
      std::string body, failure;
      std::vector<std::string> shown;
      if (job.Picture) {
        const std::string file = OfflinePictureFile(job.Target);
        if (file.empty()) {
          failure = "not a plain file name";
        } else if (!http.Get(root + RequestPath(site.Paths.ImageUrlPath) + RequestPath(job.Target),
                             body)) {
          failure = http.LastError();
        } else if (!SaveStringToFile(body, (fs::path(folder) / "images" / file).string())) {
          failure = "cannot write images/" + file;
        }
      } else {
        const std::string url = job.Target.empty()
                                    ? root + RequestPath(site.Paths.DocUrlPath) + "getdoctree.kri"
                                    : ItemPageAddress(site.Host, site.Port, site.Paths.DocUrlPath,
                                                      job.Target);
        const std::string file = job.Target.empty() ? "index.html" : OfflinePageFile(job.Target);
        if (!http.Get(url, body)) {
          failure = http.LastError();
        } else if (!SaveStringToFile(LocalizePage(body, site.Paths, &shown),
                                     (fs::path(folder) / file).string())) {
          failure = "cannot write " + file;
        }
      }
      guard.lock();
      // The count drops and the new pictures are queued under one hold of the lock. If it were
      // released in between, the others could see an empty queue with nothing in flight and quit
      // too early.
      --inflight;
      ++done;
      if (!failure.empty())
        result.Failures.emplace_back(job.Target.empty() ? "index.html" : job.Target, failure);
      else
        ++(job.Picture ? result.Pictures : result.Pages);
      for (std::string& picture : shown)
        if (seen.insert(picture).second) jobs.push_back({true, std::move(picture)});
      changed.notify_all();
    }
  };

  std::vector<std::thread> threads;
  // At least one worker starts even when Connections is 0 or negative; with none the loop below
  // would never end.
  for (int i = 0; i < std::max(1, options.Connections); ++i) threads.emplace_back(work);
  {
    std::unique_lock<std::mutex> guard(lock);
    while (!finished()) {
      if (options.Progress) {
        const int d = static_cast<int>(done), t = static_cast<int>(jobs.size());
        // The callback runs unlocked so that a slow one does not hold up the workers. The total it
        // is told can grow between calls as pages bring in pictures.
        guard.unlock();
        const bool go_on = options.Progress(d, t);
        guard.lock();
        if (!go_on) {
          // Workers see this before taking another job; a fetch already under way is finished and
          // counted.
          cancel = true;
          changed.notify_all();
          break;
        }
      }
      changed.wait_for(guard, std::chrono::milliseconds(100));
    }
  }
  // The lock has to be released by now, as workers need it to finish. After the joins the shared
  // values can be read without it.
  for (std::thread& t : threads) t.join();
  result.Canceled = cancel;
  // Reports the final count, which the loop may have skipped by ending first. The answer no longer
  // matters.
  if (options.Progress && !cancel)
    options.Progress(static_cast<int>(done), static_cast<int>(jobs.size()));
  return true;
}

}  // namespace arkivo
