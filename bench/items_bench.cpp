// Renumbering a catalogue full of gaps against a real mbstandin process: 1 000 and 10 000 items
// (every section odd, so nearly every item gets a new code, one batch of two statements each),
// planned and run as the renumbering window does. No step may grow faster than the items: the
// run over 10 000 may cost at most 12 times the run over 1 000, in the same process.
// And a branch of 1 000 items moved below another parent in one batch, beside the renumbering
// recoding the same branch: the move may cost at most 1.5 times as much.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "app/core/items.h"
#include "app/core/session.h"
#include "bench/catalogue_rows.h"
#include "catalogue/renumber.h"
#include "catalogue/sql.h"
#include "tests/session_fixture.h"

namespace {

using namespace arkivo;

constexpr int kFanOut = 10;

struct Fixture {
  testutil::Standin standin;
  testutil::SignedIn side{standin};
  TSession session;
  std::string error = side.error;
  std::map<int, double> seconds;
  double move_seconds = 0, branch_renumber_seconds = 0;  // BM_Branch's

  Fixture() {
    side.accessor.SetTaskTimeout(300);
    if (error.empty() && !side.Exec(JoinStatementLines(DefaultTableStatements())))
      error = "create: " + side.error;
    session.MBConn.Host = "127.0.0.1";
    session.MBConn.Port = standin.WebPort();
    session.MBConn.UserId = testutil::kUser;
    session.MBConn.UserPassword = testutil::kPassword;
    session.MBConn.HeartbeatInterval = 3600;
    session.MBA.TargetDatabaseId = "docdb";
    if (error.empty() && !session.MBConn.Connect()) error = "sign-in: " + session.MBConn.LastError;
  }
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void BM_Renumber(benchmark::State& state) {
  Fixture& f = Shared();
  const int n = static_cast<int>(state.range(0));
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  double total = 0;
  int changed = 0;
  for (auto _ : state) {
    if (!bench::FillCatalogue(f.side.accessor, bench::TreeItems(n, kFanOut, 2), true, f.error))
      return state.SkipWithError(f.error.c_str());
    const auto start = std::chrono::steady_clock::now();
    if (!f.session.LoadDocList()) return state.SkipWithError("the catalogue cannot be read");
    const RenumberPlan plan = PlanRenumbering(*f.session.DocList, kDefaultCodeMask);
    if (!plan.Problems.empty()) return state.SkipWithError(plan.Problems.front().c_str());
    ItemChangeError error;
    if (RunRenumbering(f.session, *f.session.DocList, plan, nullptr, error) != n)
      return state.SkipWithError(error.Text.c_str());
    const double run =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(run);
    total += run;
    changed = plan.Changes;
  }
  f.seconds[n] = total / static_cast<double>(state.iterations());
  state.counters["changed"] = changed;
  state.counters["ms_per_item"] = 1e3 * f.seconds[n] / n;
}

// The branch of 01: 1 000 items, ten children each, every section odd; then 02 and 03.
std::vector<bench::TreeItem> Branch() {
  std::vector<bench::TreeItem> items = bench::TreeItems(1000, kFanOut, 2, 1);
  items.push_back({"02", 0});
  items.push_back({"03", 0});
  return items;
}

// Moving the branch of 01 below 02 (from the catalogue read to the batch's end), or, with
// renumber, the renumbering run over the same catalogue, which recodes the branch item by item.
void BM_Branch(benchmark::State& state) {
  Fixture& f = Shared();
  const bool renumber = state.range(0) == 1;
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  double total = 0;
  size_t changed = 0;
  for (auto _ : state) {
    if (!bench::FillCatalogue(f.side.accessor, Branch(), true, f.error))
      return state.SkipWithError(f.error.c_str());
    ItemChangeError error;
    const auto start = std::chrono::steady_clock::now();
    if (renumber) {
      if (!f.session.LoadDocList()) return state.SkipWithError("the catalogue cannot be read");
      const RenumberPlan plan = PlanRenumbering(*f.session.DocList, kDefaultCodeMask);
      const int n = f.session.DocList->Count();
      if (RunRenumbering(f.session, *f.session.DocList, plan, nullptr, error) != n)
        return state.SkipWithError(error.Text.c_str());
      changed = static_cast<size_t>(plan.Changes);
    } else {
      MovePlan plan;
      const std::string name = "条目 01 的标题", parent = "条目 02 的标题";
      if (!MoveItem(f.session, {"01", name, "02", parent, "", ""}, plan, error))
        return state.SkipWithError(error.Text.c_str());
      changed = plan.Recodes.size();
    }
    const double run =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(run);
    total += run;
  }
  (renumber ? f.branch_renumber_seconds : f.move_seconds) =
      total / static_cast<double>(state.iterations());
  state.counters["changed"] = static_cast<double>(changed);
}

}  // namespace

BENCHMARK(BM_Branch)
    ->ArgName("renumber")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_Renumber)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  const auto& s = Shared().seconds;
  if (s.count(1000) != 0 && s.count(10000) != 0)
    std::printf(
        "renumber 1000: %.0f ms (%.2f ms per item)   10000: %.0f ms (%.2f ms per item)   "
        "ratio %.1f (goal <= 12)\n",
        s.at(1000) * 1e3, s.at(1000), s.at(10000) * 1e3, s.at(10000) / 10, s.at(10000) / s.at(1000));
  const double move = Shared().move_seconds, renumber = Shared().branch_renumber_seconds;
  if (move > 0 && renumber > 0)
    std::printf("move of a 1000-item branch: %.0f ms   renumbering it: %.0f ms   ratio %.2f "
                "(goal <= 1.5)\n",
                move * 1e3, renumber * 1e3, move / renumber);
  benchmark::Shutdown();
  return 0;
}
