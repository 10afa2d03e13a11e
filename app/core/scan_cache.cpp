/*
 * Answers repeated link scans from encoded results keyed by a hash, and carries those results
 * between runs in an SQLite table. Scan hashes the paths and body, decodes the entry it finds, or
 * calls ScanBody and stores the encoded outcome. The first Scan loads the table into entries_;
 * Save, which the destructor also calls, writes new and used entries back in one transaction. The
 * mutex guards the entries, their flags and the counts, but is not held while a body is parsed.
 */
#include "app/core/scan_cache.h"

#include <sodium.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <limits>
#include <memory>

namespace arkivo {

namespace {

// Part of every key: a scanner that finds other things must not meet the scans of an older one.
constexpr std::string_view kScanVersion = "links 1\n";
// Change this whenever the layout written by EncodeBodyRefs changes: DecodeBodyRefs then refuses
// older entries, and Scan parses those bodies again and replaces them.
constexpr unsigned char kFormat = 1;

// The newline after each path keeps the parts apart: without it, paths "a" and "bc" would hash
// like "ab" and "c". Load accepts only keys of this same 16-byte size.
std::string KeyOf(std::string_view body, const LinkPaths& paths) {
  crypto_generichash_state state;
  unsigned char out[16];
  crypto_generichash_init(&state, nullptr, 0, sizeof out);
  const auto add = [&](std::string_view s) {
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(s.data()), s.size());
  };
  add(kScanVersion);
  add(paths.DocUrlPath);
  add("\n");
  add(paths.ImageUrlPath);
  add("\n");
  add(body);
  crypto_generichash_final(&state, out, sizeof out);
  return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

int64_t Today() {
  using namespace std::chrono;
  return duration_cast<hours>(system_clock::now().time_since_epoch()).count() / 24;
}

// Seven bits to a byte, lowest first, with the high bit set while more follow: 300 becomes AC 02,
// and anything below 128 takes one byte.
void PutNumber(std::string& out, uint64_t n) {
  while (n >= 0x80) {
    out.push_back(static_cast<char>(n | 0x80));
    n >>= 7;
  }
  out.push_back(static_cast<char>(n));
}

void PutText(std::string& out, std::string_view s) {
  PutNumber(out, s.size());
  out.append(s);
}

// Failure sticks: once ok is false, Number returns 0 without reading further, so a caller may read
// several fields and check ok afterwards.
struct Reader {
  std::string_view in;
  bool ok = true;

  uint64_t Number(uint64_t most) {
    uint64_t n = 0;
    for (int shift = 0; ok; shift += 7) {
      // Ten bytes reach shift 63, enough for 64 bits; an eleventh is refused, so a run of
      // continuation bytes cannot shift out of range.
      if (in.empty() || shift > 63) return Fail();
      const auto byte = static_cast<unsigned char>(in.front());
      in.remove_prefix(1);
      n |= static_cast<uint64_t>(byte & 0x7f) << shift;
      if ((byte & 0x80) == 0) break;
    }
    return n <= most ? n : Fail();
  }
  std::string Text() {
    const uint64_t size = Number(std::numeric_limits<uint32_t>::max());
    // Checked once the size's own bytes are read.
    if (!ok || size > in.size()) {
      Fail();
      return {};
    }
    std::string s(in.substr(0, size));
    in.remove_prefix(size);
    return s;
  }
  int Line() { return static_cast<int>(Number(std::numeric_limits<int>::max())); }
  // A count of items each at least one byte long.
  uint64_t Count() { return Number(in.size()); }
  uint64_t Fail() {
    ok = false;
    return 0;
  }
};

// SQLite will not close a connection that still has unfinalized statements, so declare each
// Statement after its Db to have it destroyed first.
struct Db {
  sqlite3* handle = nullptr;
  ~Db() { sqlite3_close(handle); }
  bool Exec(const char* sql) { return sqlite3_exec(handle, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
};

// A failed prepare leaves the handle null, which callers must test before binding or stepping.
struct Statement {
  sqlite3_stmt* handle = nullptr;
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &handle, nullptr); }
  ~Statement() { sqlite3_finalize(handle); }
};

bool Open(const std::string& file, Db& db) {
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ignored);
  if (sqlite3_open_v2(file.c_str(), &db.handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                      nullptr) != SQLITE_OK)
    return false;
  sqlite3_busy_timeout(db.handle, 2000);
  // SQLite opens files lazily, so a file that is no database usually passes the open above and
  // fails here, at the first real access.
  return db.Exec("PRAGMA journal_mode=WAL;"
                 "CREATE TABLE IF NOT EXISTS scans(key BLOB PRIMARY KEY, refs BLOB NOT NULL,"
                 " used INTEGER NOT NULL) WITHOUT ROWID");
}

// A file that is no such cache (damaged, or another program's) is only lost time: made anew.
bool OpenOrRenew(const std::string& file, Db& db) {
  if (Open(file, db)) return true;
  sqlite3_close(db.handle);
  // Cleared so that neither the destructor nor the second Open meets the closed handle.
  db.handle = nullptr;
  std::error_code ignored;
  // The side files go too, since a leftover write-ahead log belongs to the old database.
  for (const char* suffix : {"", "-wal", "-shm"})
    std::filesystem::remove(file + suffix, ignored);
  return Open(file, db);
}

}  // namespace

// A format byte, then three lists, each led by its count. A scan that found nothing is four bytes:
// 01 00 00 00.
std::string EncodeBodyRefs(const BodyRefs& refs) {
  std::string out(1, static_cast<char>(kFormat));
  PutNumber(out, refs.Links.size());
  for (const ItemLink& link : refs.Links) {
    PutText(out, link.Code);
    PutNumber(out, link.Offset);
    PutNumber(out, link.Length);
    PutNumber(out, static_cast<uint64_t>(link.Line));
  }
  PutNumber(out, refs.Pictures.size());
  for (const PictureRef& picture : refs.Pictures) {
    PutText(out, picture.File);
    PutNumber(out, static_cast<uint64_t>(picture.Line));
  }
  PutNumber(out, refs.Placeholders.size());
  for (int line : refs.Placeholders) PutNumber(out, static_cast<uint64_t>(line));
  return out;
}

bool DecodeBodyRefs(std::string_view bytes, BodyRefs& refs) {
  refs = BodyRefs();
  if (bytes.empty() || static_cast<unsigned char>(bytes.front()) != kFormat) return false;
  Reader r{bytes.substr(1)};
  // Count cannot exceed the bytes left, so a damaged count fails at once instead of driving a long
  // loop.
  for (uint64_t n = r.Count(); r.ok && n > 0; --n) {
    ItemLink link;
    link.Code = r.Text();
    link.Offset = r.Number(std::numeric_limits<uint32_t>::max());
    link.Length = r.Number(link.Code.size());
    link.Line = r.Line();
    refs.Links.push_back(std::move(link));
  }
  for (uint64_t n = r.Count(); r.ok && n > 0; --n) {
    PictureRef picture;
    picture.File = r.Text();
    picture.Line = r.Line();
    refs.Pictures.push_back(std::move(picture));
  }
  for (uint64_t n = r.Count(); r.ok && n > 0; --n) refs.Placeholders.push_back(r.Line());
  // Bytes left over count as damage too, and a failed decode leaves refs empty rather than half
  // filled.
  if (!r.ok || !r.in.empty()) {
    refs = BodyRefs();
    return false;
  }
  return true;
}

std::string ScanCacheFile(const std::string& journalFile) {
  std::filesystem::path file(journalFile);
  return file.replace_extension(".scans").string();
}

TScanCache::TScanCache(std::string file) : file_(std::move(file)) {
  // Picks the fastest hash code for this processor; the hash works without it.
  if (sodium_init() < 0) return;
}

TScanCache::~TScanCache() {
  Save();
}

// Called with lock_ held. The flag is set first, so a file that cannot be read is tried once, not
// at every Scan.
void TScanCache::Load() {
  loaded_ = true;
  // Open would create a missing file, so its existence is checked beforehand.
  if (file_.empty() || !std::filesystem::exists(file_)) return;
  Db db;
  if (!Open(file_, db)) return;
  Statement rows(db.handle, "SELECT key, refs, used FROM scans");
  while (rows.handle != nullptr && sqlite3_step(rows.handle) == SQLITE_ROW) {
    const auto* key = static_cast<const char*>(sqlite3_column_blob(rows.handle, 0));
    const auto* refs = static_cast<const char*>(sqlite3_column_blob(rows.handle, 1));
    const int keySize = sqlite3_column_bytes(rows.handle, 0);
    if (key == nullptr || refs == nullptr || keySize != 16) continue;
    entries_[std::string(key, 16)] = {std::string(refs, sqlite3_column_bytes(rows.handle, 1)),
                                      false, false, sqlite3_column_int64(rows.handle, 2)};
  }
}

BodyRefs TScanCache::Scan(std::string_view body, const LinkPaths& paths) {
  const std::string key = KeyOf(body, paths);
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!loaded_) Load();
    const auto it = entries_.find(key);
    BodyRefs kept;
    if (it != entries_.end() && DecodeBodyRefs(it->second.Encoded, kept)) {
      it->second.Used = true;
      ++counts_.Hits;
      return kept;
    }
  }
  // Parsed without the lock so other threads can go on. Two threads meeting the same new text may
  // both parse it; each counts a miss and the later result replaces the earlier.
  BodyRefs refs = ScanBody(body, paths);
  std::lock_guard<std::mutex> guard(lock_);
  ++counts_.Misses;
  entries_[key] = {EncodeBodyRefs(refs), true, true, 0};
  return refs;
}

TScanCache::Counts TScanCache::Taken() const {
  std::lock_guard<std::mutex> guard(lock_);
  return counts_;
}

bool TScanCache::Save() {
  std::lock_guard<std::mutex> guard(lock_);
  if (file_.empty()) return true;
  const int64_t today = Today();
  // Marked used once a day: a check run again the same day writes only what is new.
  bool any = false;
  for (const auto& [key, entry] : entries_)
    any = any || entry.Fresh || (entry.Used && entry.Day < today);
  if (!any) return true;
  Db db;
  // Takes the write lock at the start, so a busy database fails here, before any row is written.
  if (!OpenOrRenew(file_, db) || !db.Exec("BEGIN IMMEDIATE")) return false;
  Statement put(db.handle, "INSERT OR REPLACE INTO scans(key, refs, used) VALUES(?, ?, ?)");
  Statement touch(db.handle, "UPDATE scans SET used = ? WHERE key = ?");
  // Closing the connection on this return rolls the open transaction back.
  if (put.handle == nullptr || touch.handle == nullptr) return false;
  bool ok = true;
  for (auto& [key, entry] : entries_) {
    if (entry.Fresh) {
      sqlite3_bind_blob(put.handle, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
      sqlite3_bind_blob(put.handle, 2, entry.Encoded.data(), static_cast<int>(entry.Encoded.size()),
                        SQLITE_STATIC);
      sqlite3_bind_int64(put.handle, 3, today);
      ok = ok && sqlite3_step(put.handle) == SQLITE_DONE;
      // A statement must be reset before its parameters can be bound again for the next entry.
      sqlite3_reset(put.handle);
    } else if (entry.Used && entry.Day < today) {
      sqlite3_bind_int64(touch.handle, 1, today);
      sqlite3_bind_blob(touch.handle, 2, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
      ok = ok && sqlite3_step(touch.handle) == SQLITE_DONE;
      sqlite3_reset(touch.handle);
    }
  }
  // Runs after the updates, so an old row used again today survives. With today at 20000, rows
  // last used before day 19940 go and day 19940 itself stays.
  Statement forget(db.handle, "DELETE FROM scans WHERE used < ?");
  if (forget.handle != nullptr) {
    sqlite3_bind_int64(forget.handle, 1, today - kForgetDays);
    ok = ok && sqlite3_step(forget.handle) == SQLITE_DONE;
  }
  if (!ok || !db.Exec("COMMIT")) {
    db.Exec("ROLLBACK");
    return false;
  }
  // Flags are cleared only after the commit; a failed save leaves them set, so the next one tries
  // the same entries again.
  for (auto& [key, entry] : entries_) {
    if (entry.Fresh || entry.Used) entry.Day = today;
    entry.Fresh = entry.Used = false;
  }
  return true;
}

}  // namespace arkivo
