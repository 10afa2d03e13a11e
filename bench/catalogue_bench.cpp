// The catalogue window's start: reading the item list from a real mbstandin process next to
// building the tree from it, for 1 000, 10 000 and 100 000 items. The build has to stay a small
// share of the read (the goal: at most a tenth). The items form a full tree under mask 22233, ten
// children per node, filled level by level, read in code order as the window reads them.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/core/session.h"
#include "app/items/catalogue_view.h"
#include "catalogue/codes.h"
#include "catalogue/records.h"
#include "catalogue/tree.h"
#include "bench/catalogue_rows.h"
#include "tests/session_fixture.h"

namespace {

using namespace arkivo;

constexpr int kFanOut = 10;

// The stand-in process, a signed-in accessor on "docdb", and the table filled for one n at a
// time. Static, so the process is killed when the benchmark exits.
struct Fixture {
  testutil::Standin standin;
  testutil::SignedIn session{standin};
  TMBAccessor& accessor = session.accessor;
  std::string error = session.error;
  int filled = -1;
  std::map<int, std::shared_ptr<TDocPropList>> lists;
  std::map<int, double> read_seconds;

  Fixture() {
    accessor.SetTaskTimeout(300);
    if (error.empty() && !session.Exec(JoinStatementLines(DefaultTableStatements())))
      error = "create: " + session.error;
  }

  bool Fill(int n) {
    if (filled == n) return true;
    filled = -1;
    if (!bench::FillCatalogue(accessor, bench::TreeItems(n, kFanOut), false, error)) return false;
    filled = n;
    return true;
  }

  const TDocPropList* List(int n) {
    if (lists[n] == nullptr && Fill(n)) lists[n] = TDocPropList::Load(accessor, CatalogueSql());
    return lists[n].get();
  }
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void BM_ReadRows(benchmark::State& state) {
  Fixture& f = Shared();
  const int n = static_cast<int>(state.range(0));
  if (!f.error.empty() || !f.Fill(n)) return state.SkipWithError(f.error.c_str());
  std::shared_ptr<TDocPropList> list;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    list = TDocPropList::Load(f.accessor, CatalogueSql());
    if (list == nullptr || list->Count() != n)
      return state.SkipWithError(("read failed: " + f.accessor.LastError).c_str());
  }
  f.read_seconds[n] =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
      static_cast<double>(state.iterations());
  if (list->Items(0).ItemId() != "01" || list->Items(n - 1).ItemId() <= list->Items(0).ItemId())
    return state.SkipWithError("the rows came back out of code order");
  f.lists[n] = std::move(list);
}

void BM_BuildTree(benchmark::State& state) {
  Fixture& f = Shared();
  const int n = static_cast<int>(state.range(0));
  const TDocPropList* list = f.List(n);
  if (list == nullptr || list->Count() != n)
    return state.SkipWithError(("no list: " + f.error + f.accessor.LastError).c_str());
  std::vector<int> parents;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    parents = BuildCatalogueTree(*list, kDefaultCodeMask);
    benchmark::DoNotOptimize(parents.data());
  }
  const double build =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
      static_cast<double>(state.iterations());
  if (TopLevelOf(parents).size() != static_cast<size_t>(std::min(n, kFanOut)))
    return state.SkipWithError("the tree came out with the wrong top level");
  state.SetItemsProcessed(state.iterations() * n);
  // The build as a percentage of the read of the same n, when that ran in this process.
  if (const auto read = f.read_seconds.find(n); read != f.read_seconds.end())
    state.counters["pct_of_read"] = 100.0 * build / read->second;
}

// What the window does with the list: the tree build plus making and showing the nodes.
void BM_ShowTree(benchmark::State& state) {
  Fixture& f = Shared();
  const int n = static_cast<int>(state.range(0));
  if (f.List(n) == nullptr) return state.SkipWithError(("no list: " + f.error).c_str());
  TSession session;
  session.DocList = f.lists[n];
  TCatalogueView view(session, nullptr, nullptr, nullptr);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) view.ShowDocList("");
  const double show =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
      static_cast<double>(state.iterations());
  const int top = view.DocTreeView->topLevelItemCount();
  if (top != std::min(n, kFanOut)) return state.SkipWithError("wrong top level");
  state.SetItemsProcessed(state.iterations() * n);
  if (const auto read = f.read_seconds.find(n); read != f.read_seconds.end())
    state.counters["pct_of_read"] = 100.0 * show / read->second;
}

}  // namespace

// Long enough that the first reads, which fault in the memory of a large answer, do not decide
// the mean.
BENCHMARK(BM_ReadRows)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->MinTime(3.0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildTree)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShowTree)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
int main(int argc, char** argv) {
  // The windows' application, gone before the process's own statics are.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // A read must scale with the rows: 100 000 at most 12 times 10 000, in the same run.
  const auto& read = Shared().read_seconds;
  if (read.count(10000) != 0 && read.count(100000) != 0)
    std::printf("read 10000: %.1f ms   read 100000: %.1f ms   ratio %.1f (goal <= 12)\n",
                read.at(10000) * 1e3, read.at(100000) * 1e3, read.at(100000) / read.at(10000));
  benchmark::Shutdown();
  return 0;
}
