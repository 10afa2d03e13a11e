// The offline copy against a real mbstandin process: a site of ARK_EXPORT_ITEMS items (10 000
// unless given, bodies of about 3 KB with item links) exported on 4 connections, beside the curl
// tool fetching the same pages into files on 4 parallel connections. The export's throughput
// should be at least 0.8 times curl's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/core/offline.h"
#include "catalogue/sql.h"
#include "platform/files.h"
#include "tests/session_fixture.h"

namespace {

using namespace arkivo;

constexpr int kConnections = 4;

int Items() {
  const char* given = std::getenv("ARK_EXPORT_ITEMS");
  // atoi returns 0 for text that is not a number, so such a value falls back to 10000 just as zero
  // or a negative one does.
  return given != nullptr && std::atoi(given) > 0 ? std::atoi(given) : 10000;
}

// Writes i as three base-99 digits, each shifted to 01..99: 0 gives 010101 and 10000 gives 020302.
// Codes repeat from 99 * 99 * 99 = 970299 items on.
std::string Code(int i) {
  char code[16];
  std::snprintf(code, sizeof code, "%02d%02d%02d", 1 + i / 99 / 99 % 99, 1 + i / 99 % 99, 1 + i % 99);
  return code;
}

// Members are initialised in the order they are declared, which matters here: side needs a
// constructed standin, and error copies the outcome of side. The constructor then fills the site
// unless signing in failed.
struct Fixture {
  testutil::Standin standin{true};  // the page scripts are deployed with the demo site
  testutil::SignedIn side{standin};
  std::vector<std::string> codes;
  std::string error = side.error;
  double exported = 0, fetched = 0;
  int pages = 0;

  Fixture() {
    side.accessor.SetTaskTimeout(600);
    if (error.empty() && !side.Exec("DELETE FROM Documents")) error = side.error;
    std::vector<std::string> batch;
    std::string insert;
    const int n = Items();
    for (int i = 0; i < n && error.empty(); ++i) {
      codes.push_back(Code(i));
      std::string body;
      // Adds paragraphs until the body reaches 3000 bytes. Each links to one of the items that
      // follow, wrapping at n so that the target exists: with n = 10000, the first link of item
      // 9999 leads to item 0.
      for (int line = 0; body.size() < 3000; ++line)
        body += "<p>第 " + std::to_string(line) + " 段：本节说明配置与使用，参见 <a href=\"showitem.kri?item=" +
                Code((i + line + 1) % n) + "\">相关条目</a>。</p>\r\n";
      insert += insert.empty() ? "INSERT INTO Documents VALUES " : ",";
      insert += "(" + SqlQuote(codes.back()) + ",'条目 " + std::to_string(i) + "',0," + SqlQuote(body) +
                ",'2024-03-01','2024-03-02','editor','')";
      // One INSERT carries 200 rows, and ten of them go out as a batch, so 2000 rows per call. The
      // tests for the last item flush what remains: 450 items make statements of 200, 200 and 50
      // rows in one batch.
      if ((i + 1) % 200 == 0 || i + 1 == n) {
        batch.push_back(std::move(insert));
        // A moved-from string has unspecified content, and the next row tests insert for
        // emptiness, so it must be cleared.
        insert.clear();
      }
      if (batch.size() == 10 || (i + 1 == n && !batch.empty())) {
        if (!side.accessor.ExecBatchSQL(batch, false)) error = "fill: " + side.accessor.LastError;
        batch.clear();
      }
    }
  }
};

// Both benchmarks and main use this one fixture, so export and curl fetch the same site and their
// times meet in one place.
Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_Export(benchmark::State& state) {
  Fixture& f = Shared();
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  for (auto _ : state) {
    testutil::ScratchDir out;
    OfflineSite site{"127.0.0.1", f.standin.WebPort(), {"/documents/", "/documents/images/"}};
    OfflineOptions options;
    options.Connections = kConnections;
    OfflineResult result;
    std::string error;
    // The clock starts after the scratch folder and options are ready, so the export alone is
    // timed.
    const auto start = std::chrono::steady_clock::now();
    if (!ExportOffline(site, f.codes, out.File("site"), options, result, error))
      return state.SkipWithError(error.c_str());
    f.exported = Since(start);
    state.SetIterationTime(f.exported);
    // The call can succeed and still list failed pages. Such a run is reported as an error, as
    // skipped pages would make it look faster.
    if (!result.Failures.empty()) return state.SkipWithError(result.Failures[0].second.c_str());
    f.pages = result.Pages;
    state.counters["pages"] = result.Pages;
  }
}

// The same pages with the curl tool, each into a file, on as many parallel connections.
void BM_Curl(benchmark::State& state) {
  Fixture& f = Shared();
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  for (auto _ : state) {
    testutil::ScratchDir out;
    const std::string base = "http://127.0.0.1:" + std::to_string(f.standin.WebPort()) + "/documents/";
    std::string config = "url = \"" + base + "getdoctree.kri\"\noutput = \"" + out.File("index.html") + "\"\n";
    for (const std::string& code : f.codes)
      config += "url = \"" + base + "showitem.kri?item=" + code + "\"\noutput = \"" +
                out.File("item-" + code + ".html") + "\"\n";
    // The list goes into a config file because thousands of URLs would not fit on a command line.
    SaveStringToFile(config, out.File("curl.cfg"));
    // With -f an HTTP error status counts as a failed transfer, so an error page is not saved as
    // if it were the document.
    const std::string command = "curl -s -f -Z --parallel-immediate --parallel-max " +
                                std::to_string(kConnections) + " -K " + out.File("curl.cfg");
    const auto start = std::chrono::steady_clock::now();
    // The measured time includes starting the shell and the curl process.
    if (std::system(command.c_str()) != 0) return state.SkipWithError("curl failed");
    f.fetched = Since(start);
    state.SetIterationTime(f.fetched);
  }
}

}  // namespace

// One iteration covers the whole site, and the manual time makes the library report what
// SetIterationTime was given.
BENCHMARK(BM_Curl)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Export)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  const Fixture& f = Shared();
  // Skips the comparison unless both runs left a time. The pages are the same, so throughput is
  // the inverse ratio of times: curl at 4000 ms and the export at 5000 ms give 0.80.
  if (f.exported > 0 && f.fetched > 0)
    std::printf("%d pages on %d connections: export %.0f ms, curl %.0f ms: throughput %.2f times "
                "curl's (goal >= 0.8)\n",
                f.pages, kConnections, f.exported * 1e3, f.fetched * 1e3, f.fetched / f.exported);
  benchmark::Shutdown();
  return 0;
}
