// Markdown brought in against a real mbstandin process: ARK_IMPORT_FILES files (1 000 unless
// given) of about 5 KB in 20 folders, imported at the top level, beside the same items made one
// by one as "下层加" makes them with their bodies (already converted) saved. The import should
// take at most 1.5 times as long.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/core/body.h"
#include "app/core/items.h"
#include "app/core/md_import.h"
#include "app/core/session.h"
#include "catalogue/sql.h"
#include "platform/files.h"
#include "tests/session_fixture.h"

namespace {

using namespace arkivo;

constexpr int kFolders = 20;

// atoi gives 0 for text that is no number, so such a value, zero and a negative one all fall back
// to 1000.
int Files() {
  const char* given = std::getenv("ARK_IMPORT_FILES");
  return given != nullptr && std::atoi(given) > 0 ? std::atoi(given) : 1000;
}

std::string Markdown(int i) {
  std::string text = "# 文档 " + std::to_string(i) + "\n\n";
  // Whole sections are added until the text reaches 5000 bytes, counted in UTF-8 bytes and not
  // characters, so each file ends a little above that.
  for (int part = 0; text.size() < 5000; ++part) {
    text += "## 第 " + std::to_string(part) + " 节\n\n本节说明**配置**与使用，参见 [下一篇](f" +
            std::to_string(i + 1) + ".md)。\n\n| 参数 | 说明 |\n|---|---|\n| host | 服务器地址 |\n\n"
            "```sh\nmbtool check --host 127.0.0.1\n```\n\n";
  }
  return text;
}

// The order of the members matters: side signs in to standin and error starts from side's, so both
// must be built before it. Destruction runs the other way, and the session goes before the server
// process it talks to.
struct Fixture {
  testutil::Standin standin;
  testutil::SignedIn side{standin};
  TSession session;
  testutil::ScratchDir dir;
  std::string error = side.error;
  double imported = 0, by_hand = 0;
  size_t items = 0;

  Fixture() {
    side.accessor.SetTaskTimeout(300);
    if (error.empty() && !side.Exec(JoinStatementLines(DefaultTableStatements())))
      error = "create: " + side.error;
    if (error.empty()) error = testutil::StartSession(session, standin);
    const int n = Files();
    for (int i = 0; i < n; ++i) {
      // File 23 goes to folder103 as f23.md; 1000 files make 50 in each of the 20 folders.
      // Starting at 100 keeps the folder names equally long.
      const std::filesystem::path folder =
          std::filesystem::path(dir.File("docs")) / ("folder" + std::to_string(100 + i % kFolders));
      std::filesystem::create_directories(folder);
      SaveStringToFile(Markdown(i), (folder / ("f" + std::to_string(i) + ".md")).string());
    }
  }
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

// Both runs start from an empty catalogue.
bool Empty(Fixture& f) {
  return f.side.Exec(std::vector<std::string>{"DELETE FROM Documents", "DELETE FROM DocImages"});
}

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Only the import call is on the clock; emptying the catalogue is not.
void BM_Import(benchmark::State& state) {
  Fixture& f = Shared();
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  for (auto _ : state) {
    if (!Empty(f)) return state.SkipWithError(f.side.error.c_str());
    ImportResult result;
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    if (!ImportMarkdownFolder(f.session, f.dir.File("docs"), "", {}, result, error))
      return state.SkipWithError(error.c_str());
    f.imported = Since(start);
    state.SetIterationTime(f.imported);
    if (!result.Failures.empty()) return state.SkipWithError(result.Failures[0].second.c_str());
    f.items = result.Imported.size();
    state.counters["items"] = static_cast<double>(f.items);
  }
}

// The same folders and files as items made one by one, each body saved as converted.
void BM_NewItems(benchmark::State& state) {
  Fixture& f = Shared();
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  std::vector<ImportEntry> plan;
  std::string error;
  if (!PlanImport(f.dir.File("docs"), plan, error)) return state.SkipWithError(error.c_str());
  std::vector<std::string> bodies;
  // One body per plan entry, empty where the entry has no source file, so that bodies[i] belongs
  // to plan[i]. Reading and converting happen here, before the clock starts.
  for (const ImportEntry& entry : plan) {
    std::string text;
    if (!entry.Source.empty()) LoadFileToString(f.dir.File("docs/" + entry.Source), text);
    bodies.push_back(entry.Source.empty() ? std::string() : ConvertMarkdown(text).Html);
  }
  for (auto _ : state) {
    if (!Empty(f)) return state.SkipWithError(f.side.error.c_str());
    const auto start = std::chrono::steady_clock::now();
    // The path from the top level down to the current parent, as code and name; the empty pair
    // stands for the top level.
    std::vector<std::pair<std::string, std::string>> parents = {{"", ""}};
    for (size_t i = 0; i < plan.size(); ++i) {
      // Cuts the path back to this entry's parent. At depth 0 only the empty pair is left; after a
      // folder is pushed, a file at depth 1 keeps two entries and has the folder as its parent,
      // and the next file at depth 1 first drops its sibling. This needs a plan that lists each
      // parent before its children.
      parents.resize(static_cast<size_t>(plan[i].Depth) + 1);
      ItemChangeError why;
      // The new item's code is known only from this call, and the entries below it need it as
      // their parent. An empty code means failure, with the reason in why.
      const std::string code =
          SaveNewItem(f.session, {parents.back().first, parents.back().second, {}, {}}, plan[i].Name, why);
      if (code.empty()) return state.SkipWithError(why.Text.c_str());
      if (!bodies[i].empty() &&
          SaveBody(f.session, {code, plan[i].Name, ""}, bodies[i]).How != BodySaveResult::Saved)
        return state.SkipWithError("a body was not saved");
      parents.push_back({code, plan[i].Name});
    }
    f.by_hand = Since(start);
    state.SetIterationTime(f.by_hand);
  }
}

}  // namespace

BENCHMARK(BM_NewItems)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Import)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  const Fixture& f = Shared();
  // Both times are still 0 if a filter left a benchmark out or it stopped early, and then there is
  // no ratio to print.
  if (f.imported > 0 && f.by_hand > 0)
    std::printf("%zu items from %d files: import %.0f ms, the same items made one by one with "
                "their bodies %.0f ms: %.2f times (goal <= 1.5)\n",
                f.items, Files(), f.imported * 1e3, f.by_hand * 1e3, f.imported / f.by_hand);
  benchmark::Shutdown();
  return 0;
}
