// Backup and restore of a whole site against real mbstandin processes: 10 000 items with bodies
// of a few KB and 1 000 images, there and back with the engines of the windows, beside the bare
// folder transfer of the same documentation folder (DownloadFolder, then UploadFolder) in the
// same run. The tables and the bookkeeping may add at most 30 % to the bare transfer. Then the
// peak resident size of `mbtool backup` of that site, which must stay under 3 times the size of
// its largest table file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/core/backup.h"
#include "app/core/session.h"
#include "catalogue/sql.h"
#include "middleware/files/transfer.h"
#include "platform/files.h"
#include "tests/session_fixture.h"

namespace {

using namespace arkivo;
namespace fs = std::filesystem;

// "0000" to "9999".
std::string Code(int i) {
  // The remainder keeps the text at four digits: 42 gives "0042", and 10000 would wrap round to
  // "0000".
  char text[8];
  std::snprintf(text, sizeof text, "%04d", i % 10000);
  return text;
}

// Not to be raised alone: Code has only 10 000 different values, so one item more would repeat the
// code of the first.
constexpr int kItems = 10000;
// Must not exceed kItems, because image row i is filed under the code of item i.
constexpr int kImages = 1000;
// 16 KB unless ARK_BACKUP_IMAGE_KB says otherwise.
size_t ImageBytes() {
  // An unset variable, a text without a number, zero, a negative value and anything above 4096 all
  // end in the default. "64" gives 65536 bytes, while "5000" gives 16384.
  const char* kb = std::getenv("ARK_BACKUP_IMAGE_KB");
  const long n = kb != nullptr ? std::atol(kb) : 0;
  return n > 0 && n <= 4096 ? static_cast<size_t>(n) * 1024 : 16 * 1024;
}
// Read once, before main, so that the image rows and the picture files of one run agree on the
// size.
const size_t kImageBytes = ImageBytes();

// A server with a session on it, as after the start-up.
struct Server {
  testutil::Standin standin;
  testutil::SignedIn side{standin};
  TSession session;
  std::string error = side.error;

  Server() {
    side.accessor.SetTaskTimeout(300);
    if (error.empty() && !side.Exec(JoinStatementLines(DefaultTableStatements())))
      error = "create: " + side.error;
    session.Net.WebPort = standin.WebPort();
    session.Net.TaskPort = standin.TaskPort();
    session.ConfigureConnection();
    session.MBConn.UserId = testutil::kUser;
    session.MBConn.UserPassword = testutil::kPassword;
    session.MBConn.HeartbeatInterval = 3600;
    session.MBConn.ResponseTimeout = 300;
    // Connects only when nothing failed before, so the first reason is the one kept. The calls
    // below run in either case; users of a Server look at error before they use its session.
    if (error.empty() && !session.MBConn.Connect()) error = "sign-in: " + session.MBConn.LastError;
    session.AdoptSignIn();
    session.LocateServerFolders();
    session.TargetDatabase();
    session.MBA.SetTaskTimeout(300);
  }
  // A path on this machine's own disk: the fixture writes the pictures there directly and the
  // benchmarks empty it with remove_all, without going through the server.
  std::string Docs() const { return standin.WebRoot() + "/documents"; }
};

// One site in two places: source is filled once and then only read, target receives the copies.
// bare and engines hold the fastest time in seconds, with 0 meaning that the benchmark has not
// finished a run; main reads them for the comparison.
struct Fixture {
  Server source, target;
  testutil::ScratchDir local;
  std::string error;
  double bare = 0, engines = 0;
  // The steps of the fastest backup + restore: what each took, in order.
  std::vector<std::pair<std::string, double>> steps;

  Fixture() {
    error = source.error.empty() ? target.error : source.error;
    if (error.empty()) Fill();
  }

  // Documentation-like bodies (words drawn at random, so that they pack as real ones do), one
  // image row and one picture file per item of the first thousand.
  void Fill() {
    static const char* words[] = {"条目", "编号", "正文", "图片", "目录", "保存", "模板", "服务器",
                                  "editor", "item", "code", "image", "the", "of", "page", "table",
                                  "kri", "script", "<b>", "</b>", "用法", "说明", "选择", "修改"};
    // The fixed seed gives the same bodies and pictures on each run of the same build, so that
    // times can be compared between runs.
    std::mt19937 random(11);
    std::vector<std::string> batch;
    std::string insert;
    // Batches on two levels: rows collect in one INSERT until it passes 2 MB, and statements
    // collect until there are eight. With bodies of about 4 KB that is roughly 500 rows a
    // statement. With all set, whatever has collected is sent regardless of size.
    auto flush = [&](bool all) {
      if (!insert.empty() && (all || insert.size() > (2u << 20))) {
        batch.push_back(std::move(insert));
        // A moved-from string has no promised content. It must be empty here, since that is how
        // the loop below knows to open a new INSERT.
        insert.clear();
      }
      if (!batch.empty() && (all || batch.size() >= 8)) {
        if (!source.side.Exec(batch)) error = "fill: " + source.side.error;
        batch.clear();
      }
    };
    for (int i = 0; i < kItems && error.empty(); ++i) {
      std::string body;
      // 2000 to 5999 bytes. The body ends a little longer, as paragraphs are added whole until the
      // size is reached.
      const size_t size = 2000 + random() % 4000;
      while (body.size() < size) {
        body += "<p>";
        for (int w = 0, n = 10 + static_cast<int>(random() % 30); w < n; ++w)
          body += std::string(words[random() % std::size(words)]) + (random() % 3 ? " " : "");
        body += std::to_string(random()) + "</p>\r\n";
      }
      const std::string code = Code(i);
      insert += insert.empty() ? "INSERT INTO Documents VALUES " : ",";
      insert += "(" + SqlQuote(code) + "," + SqlQuote("条目 " + code) + ",0," + SqlQuote(body) +
                ",'2024-03-01','2024-03-02','editor'," + SqlQuote(std::to_string(i)) + ")";
      flush(false);
    }
    // Sends the last statements, which stayed under the limits, and leaves batch empty for the
    // image rows.
    flush(true);
    for (int i = 0; i < kImages && error.empty(); ++i) {
      const std::string code = Code(i);
      // Name, extension and size have to match the files written below: row 7 speaks of img7.png
      // with kImageBytes bytes.
      batch.push_back("INSERT INTO DocImages VALUES (" + SqlQuote(code) + ",1," +
                      SqlQuote("img" + std::to_string(i)) + ",'.png'," +
                      std::to_string(kImageBytes) + ",'图片')");
    }
    if (error.empty() && !source.side.Exec(batch)) error = "fill: " + source.side.error;
    batch.clear();
    if (error.empty() &&
        !source.side.Exec("INSERT INTO DocConfig (PrjName, DocTemplate) VALUES ('site', 'x')"))
      error = "fill: " + source.side.error;
    std::error_code ec;
    fs::create_directories(source.Docs() + "/images", ec);
    std::string picture(kImageBytes, '\0');
    for (int i = 0; i < kImages; ++i) {
      // Random bytes hardly compress, much like the content of real picture files, so packing
      // cannot shrink the transfer.
      for (char& c : picture) c = static_cast<char>(random());
      SaveStringToFile(picture, source.Docs() + "/images/img" + std::to_string(i) + ".png");
    }
    SaveStringToFile("<html>#dbid#</html>\r\n", source.Docs() + "/showitem.kri");
  }
};

// Built by the first caller and shared from then on. The benchmarks call it before their loops, so
// starting the servers and filling the site stays out of the measured times.
Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_BareFolderTransfer(benchmark::State& state) {
  Fixture& f = Shared();
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  for (auto _ : state) {
    // Both destinations are emptied before the clock starts, so that each repetition copies into
    // nothing and the cleaning is not counted.
    const std::string folder = f.local.File("bare");
    fs::remove_all(folder);
    fs::remove_all(f.target.Docs());
    const auto start = std::chrono::steady_clock::now();
    TMBFileTransfer down, up;
    down.SetConnection(&f.source.session.MBConn);
    up.SetConnection(&f.target.session.MBConn);
    // The upload sends what the download has just written, and is skipped when the download fails.
    if (!down.DownloadFolder(f.source.Docs(), folder, 0) ||
        !up.UploadFolder(folder, f.target.Docs(), 0))
      return state.SkipWithError(("transfer: " + down.ErrorText + up.ErrorText).c_str());
    const double s = Seconds(start);
    state.SetIterationTime(s);
    // Zero stands for no time yet, so the first run is taken as it is; after that 2.1 s followed
    // by 1.9 s leaves 1.9.
    f.bare = f.bare == 0 ? s : std::min(f.bare, s);
  }
}

void BM_BackupAndRestore(benchmark::State& state) {
  Fixture& f = Shared();
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  for (auto _ : state) {
    const std::string folder = f.local.File("site");
    fs::remove_all(folder);
    fs::create_directory(folder);
    fs::remove_all(f.target.Docs());
    // Where the time goes: every task from its start to its end, and what lies between tasks
    // (the restore's check of the three files before its first task).
    std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> marks;
    SiteRunEvents events;
    // A mark names the span that begins with it. The end of a task sets an unnamed mark, which
    // opens the gap up to the next task.
    events.TaskStarted = [&](int, const std::string& text) {
      marks.emplace_back(text, std::chrono::steady_clock::now());
    };
    events.TaskDone = [&](int) { marks.emplace_back("", std::chrono::steady_clock::now()); };
    const auto start = std::chrono::steady_clock::now();
    marks.emplace_back("", start);
    SiteRunResult r = BackupSite(f.source.session, folder, events);
    // The restore runs only after a good backup, and its result replaces the backup's, so the one
    // check of r.Ok below covers both.
    if (r.Ok) r = RestoreSite(f.target.session, folder, events);
    marks.emplace_back("", std::chrono::steady_clock::now());
    if (!r.Ok) return state.SkipWithError((r.Message + r.Reason).c_str());
    const double s = Seconds(start);
    state.SetIterationTime(s);
    // Time and steps are replaced together, so the printed steps belong to the run whose total is
    // printed.
    if (f.engines == 0 || s < f.engines) {
      f.engines = s;
      f.steps.clear();
      // Each span is the distance to the next mark. Marks at 0 (unnamed), 0.1 (a task), 0.5 (its
      // end) and 0.6 s (the close) give a gap of 0.1, the task with 0.4 and a gap of 0.1. The
      // closing mark opens no span, hence i + 1.
      for (size_t i = 0; i + 1 < marks.size(); ++i)
        f.steps.emplace_back(marks[i].first.empty() ? "(between tasks)" : marks[i].first,
                             std::chrono::duration<double>(marks[i + 1].second - marks[i].second)
                                 .count());
    }
    state.counters["documents_dat_MB"] =
        static_cast<double>(fs::file_size(folder + "/documents.dat")) / 1e6;
  }
}

// The two steps that carry the bodies, alone: the Documents table read packed from the source,
// and the same image put back into the target.
void BM_ReadDocuments(benchmark::State& state) {
  Fixture& f = Shared();
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  // The table is chosen by its place in the list, here and in BM_RefillDocuments. If the order of
  // BackupQueries changes, both indexes have to follow.
  const BackupQuery q = BackupQueries()[1];
  for (auto _ : state) {
    MemoryStream packed;
    if (!f.source.session.MBA.ReadPackedRecordSet(q.Sql, packed))
      return state.SkipWithError(f.source.session.MBA.GetLastError().c_str());
    state.counters["packed_MB"] = static_cast<double>(packed.Size()) / 1e6;
  }
}

void BM_RefillDocuments(benchmark::State& state) {
  Fixture& f = Shared();
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  const BackupQuery q = BackupQueries()[1];
  // Read once ahead of the loop, so that only the saving is timed.
  MemoryStream packed;
  if (!f.source.session.MBA.ReadPackedRecordSet(q.Sql, packed))
    return state.SkipWithError(f.source.session.MBA.GetLastError().c_str());
  for (auto _ : state) {
    if (!f.target.session.MBA.SavePackedDataset(packed, q.Table, AllRowsCondition()))
      return state.SkipWithError(f.target.session.MBA.GetLastError().c_str());
  }
}

// mbtool backup of the site in a process of its own: its peak resident size.
void PeakOfBackup() {
  Fixture& f = Shared();
  if (!f.error.empty()) return;
  const std::string folder = f.local.File("tool");
  const std::string password = f.local.File("password");
  SaveStringToFile(testutil::kPassword, password);
  // The tool is looked for in the tools folder beside the benchmark's own; the text is joined as
  // it is, so AppDir has to end in a slash.
  const std::string mbtool = AppDir() + "../tools/mbtool";
  const std::string web = std::to_string(f.source.standin.WebPort());
  const std::string task = std::to_string(f.source.standin.TaskPort());
  // All strings are ready before the fork. The child then makes only calls that are allowed after
  // forking a process with several threads, where allocating memory could hang.
  const pid_t child = fork();
  if (child == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    dup2(null, 2);
    execl(mbtool.c_str(), "mbtool", "backup", folder.c_str(), "--host", "127.0.0.1", "--port",
          web.c_str(), "--task-port", task.c_str(), "--user", testutil::kUser, "--password-file",
          password.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit skips the static destructors, which belong to the
    // parent along with its running servers; 127 then shows up as a failure below.
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  // wait4 reports the usage of this one child, whereas RUSAGE_CHILDREN would mix in other children
  // already waited for.
  if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    std::printf("mbtool backup failed (status %d)\n", status);
    return;
  }
  uintmax_t largest = 0;
  for (const char* name : kBackupDataFiles)
    largest = std::max<uintmax_t>(largest, fs::file_size(folder + "/" + name));
  // Linux gives ru_maxrss in kilobytes: 51200 becomes 52428800 bytes, printed as 52.4 MB.
  const double peak = static_cast<double>(usage.ru_maxrss) * 1024;
  std::printf("backup peak RSS %.1f MB, largest table file %.1f MB: %.2f times (goal < 3)\n",
              peak / 1e6, static_cast<double>(largest) / 1e6,
              peak / static_cast<double>(largest));
}

}  // namespace

// Manual time takes the seconds given to SetIterationTime, which leaves out the clearing of
// folders. One iteration in each of two repetitions means two full transfers, of which the fixture
// keeps the faster.
BENCHMARK(BM_BareFolderTransfer)->Iterations(1)->Repetitions(2)->UseManualTime()->Unit(
    benchmark::kMillisecond);
BENCHMARK(BM_BackupAndRestore)->Iterations(1)->Repetitions(2)->UseManualTime()->Unit(
    benchmark::kMillisecond);

BENCHMARK(BM_ReadDocuments)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefillDocuments)->Iterations(5)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  const Fixture& f = Shared();
  // A benchmark that was filtered out or failed leaves its time at 0, and the comparison is
  // dropped. With 2.0 s bare and 2.5 s for the engines it prints +25.0 %.
  if (f.bare > 0 && f.engines > 0)
    std::printf("bare folder transfer %.0f ms, backup + restore %.0f ms: +%.1f %% (goal <= 30 %%)\n",
                f.bare * 1e3, f.engines * 1e3, 100 * (f.engines / f.bare - 1));
  for (const auto& [text, seconds] : f.steps)
    if (seconds >= 0.0005) std::printf("  %7.1f ms  %s\n", seconds * 1e3, text.c_str());
  PeakOfBackup();
  benchmark::Shutdown();
  return 0;
}
