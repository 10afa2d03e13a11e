#include "app/core/journal.h"

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "platform/process.h"

namespace arkivo {

const char* VersionKindText(VersionKind kind) {
  switch (kind) {
    case VersionKind::Saved:
      return "已保存";
    case VersionKind::Replaced:
      return "被替换的服务器版本";
    case VersionKind::SetAside:
      return "未保存的编辑";
    case VersionKind::Deleted:
      return "删除前的正文";
    case VersionKind::Draft:
      return "放弃的草稿";
  }
  return "";
}

std::string SettingsSubject(const std::string& column) {
  return "DocConfig." + column;
}

namespace {

std::string WithSeparator(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder.push_back('/');
  return folder;
}

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A prepared statement that finalizes itself.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    if (db != nullptr) sqlite3_prepare_v2(db, sql, -1, &s_, nullptr);
  }
  ~Statement() { sqlite3_finalize(s_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  // Copied: a text is often a temporary that is gone before the statement runs.
  Statement& Text(int i, const std::string& v) {
    sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // Not copied (the large ones): v must outlive the statement's step.
  Statement& Blob(int i, const std::string& v) {
    sqlite3_bind_blob(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
    return *this;
  }
  Statement& Int(int i, int64_t v) {
    sqlite3_bind_int64(s_, i, v);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error code (SQLITE_MISUSE when the text did not prepare; the
  // connection's message then says why).
  int Step() { return s_ != nullptr ? sqlite3_step(s_) : SQLITE_MISUSE; }
  int64_t IntAt(int c) const { return sqlite3_column_int64(s_, c); }
  std::string TextAt(int c) const {
    const void* p = sqlite3_column_blob(s_, c);
    const int n = sqlite3_column_bytes(s_, c);
    return p != nullptr ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : "";
  }

 private:
  sqlite3_stmt* s_ = nullptr;
};

constexpr const char* kSchema =
    "PRAGMA journal_mode=WAL;"
    "PRAGMA synchronous=NORMAL;"
    "CREATE TABLE IF NOT EXISTS versions(id INTEGER PRIMARY KEY, subject TEXT NOT NULL, "
    "name TEXT NOT NULL, kind INTEGER NOT NULL, time INTEGER NOT NULL, size INTEGER NOT NULL, "
    "text BLOB NOT NULL);"
    "CREATE INDEX IF NOT EXISTS versions_of_subject ON versions(subject, id);"
    "CREATE INDEX IF NOT EXISTS versions_by_size ON versions(size);"
    "CREATE TABLE IF NOT EXISTS drafts(owner TEXT NOT NULL, code TEXT NOT NULL, "
    "name TEXT NOT NULL, time INTEGER NOT NULL, base BLOB NOT NULL, text BLOB NOT NULL, "
    "PRIMARY KEY(owner, code));";

}  // namespace

std::string ChooseJournalFolder(const JournalPlaces& p) {
  if (!p.ArkivoHome.empty()) return WithSeparator(p.ArkivoHome);
  // A relative XDG_DATA_HOME is invalid and is ignored, as the base directory rules say.
  if (!p.XdgDataHome.empty() && p.XdgDataHome.front() == '/')
    return WithSeparator(p.XdgDataHome) + "arkivo/";
  if (!p.Home.empty()) return WithSeparator(p.Home) + ".local/share/arkivo/";
  return {};
}

std::string JournalFolder() {
  return ChooseJournalFolder(
      {Environment("ARKIVO_HOME"), Environment("XDG_DATA_HOME"), Environment("HOME")});
}

std::string JournalFile(const std::string& folder, const std::string& address, int port,
                        const std::string& databaseId) {
  auto readable = [](const std::string& text) {
    std::string out;
    for (char c : text.substr(0, 40)) {
      const bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                         (c >= 'a' && c <= 'z') || c == '.' || c == '-';
      out.push_back(plain ? c : '_');
    }
    return out;
  };
  // The readable part may make two sites alike ("a b" and "a_b"); the hash of the exact values
  // keeps their files apart.
  const std::string key = address + '\n' + std::to_string(port) + '\n' + databaseId;
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : key) hash = (hash ^ c) * 1099511628211ull;
  char tail[24];
  std::snprintf(tail, sizeof tail, "-%08x.journal", static_cast<unsigned>(hash ^ (hash >> 32)));
  return WithSeparator(folder) + "site-" + readable(address) + "-" + std::to_string(port) + "-" +
         readable(databaseId) + tail;
}

// The journal's thread and its connection. Every task runs there, in the order queued.
struct TJournal::Worker {
  using Task = std::function<void()>;

  explicit Worker(JournalOptions o) : options(std::move(o)), thread([this] { Run(); }) {}
  int64_t Now() const { return options.Clock ? options.Clock() : NowMs(); }
  ~Worker() {
    {
      std::lock_guard<std::mutex> hold(lock);
      stopping = true;
    }
    wake.notify_one();
    thread.join();
    if (db != nullptr) sqlite3_close(db);
  }

  void Post(Task task) {
    {
      std::lock_guard<std::mutex> hold(lock);
      queue.push_back(std::move(task));
    }
    wake.notify_one();
  }
  // Runs task after everything queued before it, and after the upkeep they call for, so that
  // what it reads is bounded as the options say; waits for it.
  void Wait(Task task) {
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    Post([&] {
      Upkeep();
      task();
      done.set_value();
    });
    finished.wait();
  }

  // Writes are kept short, since they may run while the save they record waits for the server
  // on the other core: the old versions they push out go, and the log is folded into the file,
  // once the queue has stayed empty for a moment.
  static constexpr auto kSettle = std::chrono::milliseconds(300);

  void Run() {
    for (;;) {
      Task task;
      {
        std::unique_lock<std::mutex> hold(lock);
        if (upkeep_due && queue.empty() && !stopping)
          wake.wait_for(hold, kSettle, [this] { return stopping || !queue.empty(); });
        if (queue.empty() && !upkeep_due) {
          wake.wait(hold, [this] { return stopping || !queue.empty(); });
          if (queue.empty()) return;  // stopping, and everything queued is done
        }
        if (!queue.empty()) {
          task = std::move(queue.front());
          queue.pop_front();
        }
      }
      if (task)
        task();
      else
        Upkeep();
    }
  }

  // Drops the versions beyond the bounds (oldest first) and folds the write-ahead log into the
  // file.
  void Upkeep() {
    if (!upkeep_due) return;
    upkeep_due = false;
    if (db == nullptr) return;
    for (const std::string& subject : touched) {
      Statement trim(db,
                     "DELETE FROM versions WHERE subject=?1 AND id <= (SELECT id FROM versions "
                     "WHERE subject=?1 ORDER BY id DESC LIMIT 1 OFFSET ?2)");
      trim.Text(1, subject).Int(2, options.VersionsPerSubject);
      if (!Check(trim.Step(), "journal trim")) break;
    }
    touched.clear();
    Statement total(db, "SELECT coalesce(sum(size), 0), coalesce(max(id), 0) FROM versions");
    if (total.Step() == SQLITE_ROW && total.IntAt(0) > options.TotalBytes) {
      // Oldest first, until the newer ones fit; the newest version stays even when it alone is
      // larger than the limit.
      Statement overall(db,
                        "DELETE FROM versions WHERE id < ?2 AND id <= (SELECT id FROM (SELECT id, "
                        "sum(size) OVER (ORDER BY id DESC) AS kept FROM versions) WHERE kept > ?1 "
                        "ORDER BY id DESC LIMIT 1)");
      overall.Int(1, options.TotalBytes).Int(2, total.IntAt(1));
      Check(overall.Step(), "journal trim");
    }
    sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  }

  // Remembers the first failure; false when rc is one.
  bool Check(int rc, const char* what) {
    if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return true;
    Fail(std::string(what) + ": " + (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
    return false;
  }
  void Fail(const std::string& why) {
    std::lock_guard<std::mutex> hold(lock);
    if (error.empty() && !told) error = why;
  }

  void Open(const std::string& file) {
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::path(file).parent_path();
    if (!folder.empty()) std::filesystem::create_directories(folder, ec);
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
      Fail("cannot open " + file + ": " +
           (db != nullptr ? sqlite3_errmsg(db) : std::string("out of memory")));
      sqlite3_close(db);
      db = nullptr;
      return;
    }
    sqlite3_busy_timeout(db, 2000);
    char* message = nullptr;
    if (sqlite3_exec(db, kSchema, nullptr, nullptr, &message) != SQLITE_OK) {
      Fail("cannot use " + file + ": " + (message != nullptr ? message : "unknown error"));
      sqlite3_free(message);
      sqlite3_close(db);
      db = nullptr;
    }
  }

  void AddVersion(const std::string& subject, const std::string& name, VersionKind kind,
                  const std::string& text) {
    if (db == nullptr) return;
    {
      Statement same(db,
                     "SELECT 1 FROM versions WHERE id=(SELECT max(id) FROM versions WHERE "
                     "subject=?1) AND text=?2");
      same.Text(1, subject).Blob(2, text);
      const int rc = same.Step();
      if (rc == SQLITE_ROW) return;
      if (!Check(rc, "journal read")) return;
    }
    Statement add(db,
                  "INSERT INTO versions(subject, name, kind, time, size, text) "
                  "VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
    add.Text(1, subject).Text(2, name).Int(3, static_cast<int>(kind)).Int(4, Now());
    add.Int(5, static_cast<int64_t>(text.size())).Blob(6, text);
    if (!Check(add.Step(), "journal write")) return;
    touched.insert(subject);
    upkeep_due = true;
  }

  JournalOptions options;
  sqlite3* db = nullptr;
  // The worker's own: subjects that gained versions since the last upkeep.
  std::set<std::string> touched;
  bool upkeep_due = false;
  std::mutex lock;
  std::condition_variable wake;
  std::deque<Task> queue;
  bool stopping = false;
  std::string error;
  bool told = false;
  std::thread thread;  // last: it starts once everything above exists
};

TJournal::TJournal(std::string file, JournalOptions options)
    : file_(std::move(file)), worker_(std::make_unique<Worker>(std::move(options))) {
  worker_->Post([w = worker_.get(), f = file_] { w->Open(f); });
}

TJournal::~TJournal() = default;

void TJournal::AddVersion(const std::string& subject, const std::string& name, VersionKind kind,
                          std::string text) {
  worker_->Post([w = worker_.get(), subject, name, kind, text = std::move(text)] {
    w->AddVersion(subject, name, kind, text);
  });
}

std::vector<JournalVersion> TJournal::Versions(const std::string& subject) {
  std::vector<JournalVersion> out;
  Worker* w = worker_.get();
  w->Wait([&] {
    Statement s(
        w->db, "SELECT id, name, kind, time, size FROM versions WHERE subject=?1 ORDER BY id DESC");
    s.Text(1, subject);
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW) {
      JournalVersion v;
      v.Id = s.IntAt(0);
      v.Subject = subject;
      v.Name = s.TextAt(1);
      v.Kind = static_cast<VersionKind>(s.IntAt(2));
      v.Time = s.IntAt(3);
      v.Size = s.IntAt(4);
      out.push_back(std::move(v));
    }
    w->Check(rc, "journal read");
  });
  return out;
}

bool TJournal::ReadVersion(int64_t id, JournalVersion& version) {
  bool found = false;
  Worker* w = worker_.get();
  w->Wait([&] {
    Statement s(w->db, "SELECT subject, name, kind, time, size, text FROM versions WHERE id=?1");
    s.Int(1, id);
    const int rc = s.Step();
    if (rc != SQLITE_ROW) {
      w->Check(rc, "journal read");
      return;
    }
    version.Id = id;
    version.Subject = s.TextAt(0);
    version.Name = s.TextAt(1);
    version.Kind = static_cast<VersionKind>(s.IntAt(2));
    version.Time = s.IntAt(3);
    version.Size = s.IntAt(4);
    version.Text = s.TextAt(5);
    found = true;
  });
  return found;
}

void TJournal::PutDraft(const std::string& code, const std::string& name, std::string base,
                        std::string text) {
  worker_->Post([w = worker_.get(), code, name, base = std::move(base), text = std::move(text)] {
    Statement s(w->db,
                "INSERT INTO drafts(owner, code, name, time, base, text) VALUES(?1, ?2, ?3, ?4, "
                "?5, ?6) ON CONFLICT(owner, code) DO UPDATE SET name=excluded.name, "
                "time=excluded.time, base=excluded.base, text=excluded.text");
    s.Text(1, OwnProcessTag()).Text(2, code).Text(3, name).Int(4, w->Now()).Blob(5, base);
    s.Blob(6, text);
    w->Check(s.Step(), "journal draft");
    w->upkeep_due = true;  // the log is folded in a moment later
  });
}

void TJournal::DropDraft(const std::string& code) {
  DropDraftOf(OwnProcessTag(), code);
}

void TJournal::DropDraftOf(const std::string& owner, const std::string& code) {
  worker_->Post([w = worker_.get(), owner, code] {
    Statement s(w->db, "DELETE FROM drafts WHERE owner=?1 AND code=?2");
    s.Text(1, owner).Text(2, code);
    w->Check(s.Step(), "journal draft");
  });
}

std::vector<JournalDraft> TJournal::OrphanDrafts() {
  std::vector<JournalDraft> out;
  Worker* w = worker_.get();
  w->Wait([&] {
    Statement s(w->db,
                "SELECT owner, code, name, time, base, text FROM drafts ORDER BY time, code");
    int rc;
    const std::string own = OwnProcessTag();
    while ((rc = s.Step()) == SQLITE_ROW) {
      JournalDraft d;
      d.Owner = s.TextAt(0);
      // A process that still runs holds its text itself (this one, or another window of the
      // program on the same site).
      if (d.Owner == own || ProcessRunning(d.Owner)) continue;
      d.Code = s.TextAt(1);
      d.Name = s.TextAt(2);
      d.Time = s.IntAt(3);
      d.Base = s.TextAt(4);
      d.Text = s.TextAt(5);
      out.push_back(std::move(d));
    }
    w->Check(rc, "journal read");
  });
  return out;
}

void TJournal::Flush() {
  worker_->Wait([] {});
}

std::string TJournal::TakeError() {
  std::lock_guard<std::mutex> hold(worker_->lock);
  if (worker_->told || worker_->error.empty()) return {};
  worker_->told = true;
  return std::move(worker_->error);
}

}  // namespace arkivo
