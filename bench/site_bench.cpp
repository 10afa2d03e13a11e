// Replacing a text in every body against a real mbstandin process: 1 000 and 10 000 items, run
// as the replace window runs it (the list, then one read and one write per item). The run over
// 10 000 may cost at most 12 times the run over 1 000, in the same process; the time per item
// is shown beside one bare read and one bare update of an item through the accessor. The small
// run is made before and after the large one, three times each, so that a change of the
// machine's load during the large run weighs on both sides.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "app/core/session.h"
#include "app/core/site.h"
#include "bench/catalogue_rows.h"
#include "catalogue/records.h"
#include "catalogue/sql.h"
#include "tests/session_fixture.h"

namespace {

using namespace arkivo;

constexpr int kFanOut = 10;

struct Fixture {
  testutil::Standin standin;
  testutil::SignedIn side{standin};
  std::string error = side.error;
  std::map<int, std::vector<double>> seconds;  // per run, by catalogue size
  double read = 0, update = 0;

  Fixture() {
    side.accessor.SetTaskTimeout(300);
    if (error.empty() && !side.Exec(JoinStatementLines(DefaultTableStatements())))
      error = "create: " + side.error;
  }
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void BM_ReplaceAll(benchmark::State& state) {
  Fixture& f = Shared();
  const int n = static_cast<int>(state.range(0));
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  for (auto _ : state) {
    if (!bench::FillCatalogue(f.side.accessor, bench::TreeItems(n, kFanOut), false, f.error))
      return state.SkipWithError(f.error.c_str());
    const auto start = std::chrono::steady_clock::now();
    const ReplaceResult r = ReplaceInAllBodies(f.side.accessor, "说明", "说明文字", nullptr);
    const double run =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (r.How != ReplaceResult::Finished || r.Done != n)
      return state.SkipWithError(("replace: " + r.Error).c_str());
    state.SetIterationTime(run);
    f.seconds[n].push_back(run);
    state.counters["ms_per_item"] = 1e3 * run / n;
  }
}

double Mean(const std::vector<double>& runs) {
  return std::accumulate(runs.begin(), runs.end(), 0.0) / static_cast<double>(runs.size());
}

// One item's row read, and written back, alone: what each item of the run costs at least.
void BM_BareReadAndUpdate(benchmark::State& state) {
  Fixture& f = Shared();
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  if (!bench::FillCatalogue(f.side.accessor, bench::TreeItems(1000, kFanOut), false, f.error))
    return state.SkipWithError(f.error.c_str());
  const std::string condition = ItemCondition("0505");
  double read = 0, update = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    std::unique_ptr<TDocuments> record = TDocuments::Load(f.side.accessor, condition);
    auto t1 = std::chrono::steady_clock::now();
    if (!record) return state.SkipWithError("read failed");
    if (!record->UpdateTable(f.side.accessor, condition)) return state.SkipWithError("update failed");
    auto t2 = std::chrono::steady_clock::now();
    read += std::chrono::duration<double>(t1 - t0).count();
    update += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
  }
  const double k = static_cast<double>(state.iterations());
  f.read = read / k;
  f.update = update / k;
  state.counters["read_ms"] = 1e3 * f.read;
  state.counters["update_ms"] = 1e3 * f.update;
}

}  // namespace

BENCHMARK(BM_BareReadAndUpdate)->Iterations(200)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReplaceAll)->Arg(1000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplaceAll)->Arg(10000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplaceAll)->Arg(1000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  const Fixture& f = Shared();
  if (f.seconds.count(1000) != 0 && f.seconds.count(10000) != 0) {
    const double small = Mean(f.seconds.at(1000)), large = Mean(f.seconds.at(10000));
    std::printf(
        "replace 1000: %.0f ms (%.3f ms per item, mean of %zu)   10000: %.0f ms (%.3f ms per "
        "item)   ratio %.1f (goal <= 12)\nbare read %.3f ms + bare update %.3f ms = %.3f ms per "
        "item\n",
        small * 1e3, small, f.seconds.at(1000).size(), large * 1e3, large / 10, large / small,
        f.read * 1e3, f.update * 1e3, (f.read + f.update) * 1e3);
  }
  benchmark::Shutdown();
  return 0;
}
