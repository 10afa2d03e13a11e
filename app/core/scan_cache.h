// What the link scan found in each body, kept by a hash of the body's text, so that a body is
// parsed again only when its text changed: parsing is most of what a site check costs. Held in
// memory and, when given a file, in a small SQLite file of the site beside its journal.
// Only what reports use the kept scans (the site check, the clean-up's listing); the changes
// that rewrite links always parse the text they rewrite.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "app/core/links.h"

namespace arkivo {

class TScanCache {
 public:
  // file: where the scans are kept between runs; empty keeps them in memory only. A file that
  // cannot be read or written is no error: the cache then starts empty and stays in memory.
  explicit TScanCache(std::string file = {});
  ~TScanCache();  // saves what is new
  TScanCache(const TScanCache&) = delete;
  TScanCache& operator=(const TScanCache&) = delete;

  const std::string& File() const { return file_; }

  // ScanBody(body, paths), from the cache when it holds a scan of the same text and paths.
  // Safe to call from several threads at once.
  BodyRefs Scan(std::string_view body, const LinkPaths& paths);

  // Writes the scans added since the last save and marks the ones used; forgets in the file
  // the scans of texts not met for kForgetDays. False when the file could not be written.
  bool Save();

  static constexpr int kForgetDays = 60;

  struct Counts {
    uint64_t Hits = 0, Misses = 0;
  };
  Counts Taken() const;

 private:
  struct Entry {
    std::string Encoded;
    bool Fresh = false;  // not in the file yet
    bool Used = false;   // met since the last save
    int64_t Day = 0;     // the day the file last marked it used
  };
  void Load();

  std::string file_;
  mutable std::mutex lock_;
  bool loaded_ = false;
  std::unordered_map<std::string, Entry> entries_;  // by hash of paths and text
  Counts counts_;
};

// The scan as kept, and read back; false for bytes that are no such scan (a damaged file).
std::string EncodeBodyRefs(const BodyRefs& refs);
bool DecodeBodyRefs(std::string_view bytes, BodyRefs& refs);

// The cache file of the site whose journal is journalFile.
std::string ScanCacheFile(const std::string& journalFile);

}  // namespace arkivo
