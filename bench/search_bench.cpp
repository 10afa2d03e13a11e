// The site-wide search against a real mbstandin process: a site of ARK_SEARCH_ITEMS items
// (100 000 unless given) with bodies of about 5 KB of Chinese and English text, searched for a
// phrase that one body in a hundred holds, beside the same scan by SQLite itself (LIKE over the
// same bodies in the stand-in's own database file, as the sqlite3 tool runs it). The first search
// may cost at most 1.5 times the scan, a search again after one body changed at most 0.1 times
// the first. The program's memory during the first search (its peak above what it held before)
// at most 2 times what its index keeps; also the peak memory of `mbtool search` over the site.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/core/search.h"
#include "app/core/session.h"
#include "catalogue/sql.h"
#include "platform/files.h"
#include "tests/session_fixture.h"

namespace {

using namespace arkivo;

constexpr const char* kPhrase = "索引重建完成";

int Items() {
  const char* given = std::getenv("ARK_SEARCH_ITEMS");
  return given != nullptr && std::atoi(given) > 0 ? std::atoi(given) : 100000;
}

// About 5 KB of lines; item i's holds the phrase when i is a multiple of 100.
std::string Body(int i) {
  static const char* const kLines[] = {
      "<p>本节说明如何配置服务器的连接参数，以及常见问题的处理方法。</p>",
      "<p>The editor saves every body as HTML; pictures are stored beside the pages.</p>",
      "<h2>操作步骤</h2><ol><li>打开设置窗口</li><li>填写地址和端口</li></ol>",
      "<p>See the chapter on backups before you restore a site from another server.</p>",
      "<pre>mbtool check --json --host 127.0.0.1 --port 1880</pre>",
  };
  std::string body;
  for (int line = 0; body.size() < 5000; ++line) {
    body += kLines[(i + line) % 5];
    body += " " + std::to_string(i * 31 + line) + "\r\n";
    if (i % 100 == 0 && line == 20) body += std::string("<p>") + kPhrase + "。</p>\r\n";
  }
  return body;
}

struct Fixture {
  testutil::Standin standin;
  testutil::SignedIn side{standin};
  TSession session;
  TSearchIndex index;
  std::string error = side.error;
  double first = 0, scan = 0, again = 0;
  int found = 0, scanned = 0, again_read = 0;
  long peak_kib = 0;
  double grew = 0, kept = 0;  // bytes

  Fixture() {
    side.accessor.SetTaskTimeout(600);
    if (error.empty() && !side.Exec(JoinStatementLines(DefaultTableStatements())))
      error = "create: " + side.error;
    std::vector<std::string> batch;
    std::string insert;
    const int n = Items();
    for (int i = 0; i < n && error.empty(); ++i) {
      char code[16];
      std::snprintf(code, sizeof code, "%02d%02d%02d%03d", 1 + i / 99 / 99 / 99 % 99,
                    1 + i / 99 / 99 % 99, 1 + i / 99 % 99, 1 + i % 99);
      insert += insert.empty() ? "INSERT INTO Documents VALUES " : ",";
      insert += "(" + SqlQuote(code) + ",'条目 " + std::to_string(i) + "',0," + SqlQuote(Body(i)) +
                ",'2024-03-01','2024-03-02','editor','')";
      if ((i + 1) % 100 == 0 || i + 1 == n) {
        batch.push_back(std::move(insert));
        insert.clear();
      }
      if (batch.size() == 10 || (i + 1 == n && !batch.empty())) {
        if (!side.accessor.ExecBatchSQL(batch, false)) error = "fill: " + side.accessor.LastError;
        batch.clear();
      }
    }
    session.MBConn.Host = "127.0.0.1";
    session.MBConn.Port = standin.WebPort();
    session.MBConn.UserId = testutil::kUser;
    session.MBConn.UserPassword = testutil::kPassword;
    session.MBConn.HeartbeatInterval = 3600;
    session.MBA.TargetDatabaseId = "docdb";
    session.MBA.SetTaskTimeout(600);
    if (error.empty() && !session.MBConn.Connect()) error = "sign-in: " + session.MBConn.LastError;
  }
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

// A line of /proc/self/status in bytes ("VmRSS", "VmHWM").
double StatusBytes(const char* key) {
  std::string status;
  LoadFileToString("/proc/self/status", status);
  const size_t at = status.find(std::string(key) + ":");
  return at == std::string::npos ? 0 : std::atof(status.c_str() + at + std::strlen(key) + 1) * 1024;
}

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One search for the phrase, timed into seconds; the items found, or -1 with the reason in error.
int TimedSearch(Fixture& f, double& seconds, std::string& error) {
  SearchQuery query;
  query.Text = kPhrase;
  const TSearchMatcher matcher(query);
  int found = 0;
  const auto start = std::chrono::steady_clock::now();
  if (!SearchSite(f.session.MBA, matcher, [&](SearchHit&&) { ++found; }, nullptr, error, &f.index))
    return -1;
  seconds = Since(start);
  return found;
}

void BM_FirstSearch(benchmark::State& state) {
  Fixture& f = Shared();
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  for (auto _ : state) {
    std::string error;
    // The peak from here on: writing 5 resets the high-water mark.
    SaveStringToFile("5", "/proc/self/clear_refs");
    const double before = StatusBytes("VmRSS");
    f.found = TimedSearch(f, f.first, error);
    if (f.found < 0) return state.SkipWithError(error.c_str());
    state.SetIterationTime(f.first);
    f.grew = StatusBytes("VmHWM") - before;
    f.kept = static_cast<double>(f.index.KeptBytes());
  }
  state.counters["found"] = f.found;
  state.counters["grew_MiB"] = f.grew / (1 << 20);
  state.counters["kept_MiB"] = f.kept / (1 << 20);
}

// The same bodies scanned by SQLite in the stand-in's database file.
void BM_SqliteScan(benchmark::State& state) {
  Fixture& f = Shared();
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(f.standin.Path("data/docdb.sqlite").c_str(), &db, SQLITE_OPEN_READONLY,
                      nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return state.SkipWithError("the stand-in's database cannot be opened");
  }
  const std::string sql = "SELECT ItemId FROM Documents WHERE ItemContent LIKE " +
                          SqlQuote(std::string("%") + kPhrase + "%");
  for (auto _ : state) {
    sqlite3_stmt* statement = nullptr;
    const auto start = std::chrono::steady_clock::now();
    sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
    int rows = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) ++rows;
    sqlite3_finalize(statement);
    f.scan = Since(start);
    state.SetIterationTime(f.scan);
    f.scanned = rows;
  }
  sqlite3_close(db);
  state.counters["found"] = f.scanned;
}

// The search again after another editor changed one body.
void BM_SearchAgain(benchmark::State& state) {
  Fixture& f = Shared();
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  for (auto _ : state) {
    if (!f.side.Exec("UPDATE Documents SET ItemContent = ItemContent + " +
                     SqlQuote(std::string("<p>") + kPhrase + "</p>") + " WHERE ItemId = '010101002'"))
      return state.SkipWithError(f.side.error.c_str());
    std::string error;
    const int found = TimedSearch(f, f.again, error);
    if (found < 0) return state.SkipWithError(error.c_str());
    state.SetIterationTime(f.again);
    state.counters["found"] = found;
    f.again_read = f.index.LastRun().BodiesRead;
    state.counters["bodies_read"] = f.again_read;
  }
}

// The peak memory of `mbtool search` over the whole site, a process of its own.
void BM_MbtoolPeak(benchmark::State& state) {
  Fixture& f = Shared();
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  testutil::ScratchDir dir;
  SaveStringToFile(testutil::kPassword, dir.File("password"));
  const std::string tool = AppDir() + "../tools/mbtool";
  const std::string port = std::to_string(f.standin.WebPort());
  const std::string password = dir.File("password");
  for (auto _ : state) {
    const pid_t child = fork();
    if (child == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execl(tool.c_str(), tool.c_str(), "search", kPhrase, "--host", "127.0.0.1", "--port",
            port.c_str(), "--user", testutil::kUser, "--password-file", password.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    const auto start = std::chrono::steady_clock::now();
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
      return state.SkipWithError("mbtool search failed");
    state.SetIterationTime(Since(start));
    f.peak_kib = usage.ru_maxrss;
    state.counters["peak_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024;
  }
}

}  // namespace

BENCHMARK(BM_SqliteScan)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstSearch)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchAgain)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MbtoolPeak)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  const Fixture& f = Shared();
  if (f.first > 0 && f.scan > 0)
    std::printf("%d items: first search %.0f ms (%d found), SQLite's own scan %.0f ms (%d found): "
                "ratio %.2f (goal <= 1.5)\n",
                Items(), f.first * 1e3, f.found, f.scan * 1e3, f.scanned, f.first / f.scan);
  if (f.first > 0 && f.again > 0)
    std::printf("search again after one body changed: %.0f ms (%d bodies read), %.3f times the "
                "first (goal <= 0.1)\n",
                f.again * 1e3, f.again_read, f.again / f.first);
  if (f.kept > 0)
    std::printf("memory during the first search: %.1f MiB above what it held, the index keeps "
                "%.1f MiB: %.2f times (goal <= 2)\n",
                f.grew / (1 << 20), f.kept / (1 << 20), f.grew / f.kept);
  if (f.peak_kib > 0)
    std::printf("peak memory of mbtool search: %.1f MiB\n", static_cast<double>(f.peak_kib) / 1024);
  benchmark::Shutdown();
  return 0;
}
