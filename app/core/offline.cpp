#include "app/core/offline.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "net/http_client.h"
#include "platform/files.h"

namespace arkivo {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// An address's part as a request line takes it: bytes outside printable ASCII, blanks and
// quotes escaped; an escape already there is kept.
std::string RequestPath(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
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

std::string ItemAddress(const OfflineSite& site, const std::string& code) {
  std::string url = "http://" + site.Host + ":" + std::to_string(site.Port) + site.Paths.DocUrlPath +
                    "showitem.kri?item=";
  for (unsigned char c : code) {
    const bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                       c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      url.push_back(static_cast<char>(c));
    } else {
      url.push_back('%');
      url.push_back(kHex[c >> 4]);
      url.push_back(kHex[c & 15]);
    }
  }
  return url;
}

}  // namespace

std::string OfflinePageFile(std::string_view code) {
  std::string name = "item-";
  for (unsigned char c : code) {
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
  if (name.empty() || name == "." || name == "..") return {};
  for (unsigned char c : name)
    if (c < ' ' || c == '/' || c == '\\' || c == 0x7F) return {};
  return name;
}

std::string LocalizePage(std::string_view page, const LinkPaths& paths,
                         std::vector<std::string>* pictures) {
  std::string out;
  out.reserve(page.size() + 256);
  size_t done = 0;
  for (const PageRef& ref : PageRefs(page, paths)) {
    if (ref.Offset < done) continue;
    std::string value;
    switch (ref.What) {
      case PageRef::Kind::Item:
        value = OfflinePageFile(PercentDecoded(ref.Target));
        break;
      case PageRef::Kind::Tree:
        value = "index.html";
        break;
      case PageRef::Kind::Picture:
        value = "images/" + ref.Target;
        if (pictures != nullptr) pictures->push_back(ref.Target);
        break;
    }
    if (!ref.Fragment.empty()) value += "#" + ref.Fragment;
    out.append(page.substr(done, ref.Offset - done)).append(AttributeText(value));
    done = ref.Offset + ref.Length;
  }
  out.append(page.substr(done));
  return out;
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
  result = {};

  // The pages first (the tree page, then the items), then the pictures they show.
  struct Job {
    bool Picture = false;
    std::string Target;  // a code; empty for the tree page; a picture's file as written
  };
  std::vector<Job> jobs;
  jobs.push_back({false, {}});
  for (const std::string& code : codes) jobs.push_back({false, code});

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
                                    : ItemAddress(site, job.Target);
        const std::string file = job.Target.empty() ? "index.html" : OfflinePageFile(job.Target);
        if (!http.Get(url, body)) {
          failure = http.LastError();
        } else if (!SaveStringToFile(LocalizePage(body, site.Paths, &shown),
                                     (fs::path(folder) / file).string())) {
          failure = "cannot write " + file;
        }
      }
      guard.lock();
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
  for (int i = 0; i < std::max(1, options.Connections); ++i) threads.emplace_back(work);
  {
    std::unique_lock<std::mutex> guard(lock);
    while (!finished()) {
      if (options.Progress) {
        const int d = static_cast<int>(done), t = static_cast<int>(jobs.size());
        guard.unlock();
        const bool go_on = options.Progress(d, t);
        guard.lock();
        if (!go_on) {
          cancel = true;
          changed.notify_all();
          break;
        }
      }
      changed.wait_for(guard, std::chrono::milliseconds(100));
    }
  }
  for (std::thread& t : threads) t.join();
  result.Canceled = cancel;
  if (options.Progress && !cancel)
    options.Progress(static_cast<int>(done), static_cast<int>(jobs.size()));
  return true;
}

}  // namespace arkivo
