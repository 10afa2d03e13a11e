// Renumbering a catalogue full of gaps against a real mbstandin process: 1 000 and 10 000 items
// (every section odd, so nearly every item gets a new code, one batch of two statements each),
// planned and run as the renumbering window does. No step may grow faster than the items: the
// run over 10 000 may cost at most 12 times the run over 1 000, in the same process.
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

}  // namespace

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
  benchmark::Shutdown();
  return 0;
}
