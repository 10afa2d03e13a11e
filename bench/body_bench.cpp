// Selecting items one after another in the real window against a real mbstandin process (bodies
// of 100 KB, five images each), beside the reads that a selection makes done directly through
// the accessor, in the same run. The window's own work (the editor, the list, the boxes) may add
// at most 30 % to the reads.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTreeWidget>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <random>
#include <string>

#include "app/core/session.h"
#include "app/items/catalogue_view.h"
#include "app/mainform.h"
#include "catalogue/renumber.h"
#include "catalogue/sql.h"
#include "tests/session_fixture.h"

namespace {

using namespace arkivo;

// The window benchmark also checks this number against the top level of the tree, so all items
// have to stay roots.
constexpr int kItems = 40;
constexpr size_t kBodyBytes = 100 * 1024;

// One server serves both benchmarks, so the window and the bare reads work on the same rows. The
// two times are seconds per selection and stay 0 until their benchmark has run to its end.
struct Fixture {
  testutil::Standin standin;
  testutil::SignedIn side{standin};
  std::string error = side.error;
  double window_seconds = 0, direct_seconds = 0;

  Fixture() {
    side.accessor.SetTaskTimeout(300);
    if (!error.empty() || !side.Exec(JoinStatementLines(DefaultTableStatements()))) {
      error += side.error;
      return;
    }
    // Documentation-like text: paragraphs of words drawn at random, so that it packs about as
    // well as real bodies do rather than as one sentence repeated.
    static const char* words[] = {"条目", "编号", "正文", "图片", "目录", "保存", "模板", "服务器",
                                  "editor", "item", "code", "image", "the", "of", "page", "table",
                                  "kri", "script", "<b>", "</b>", "用法", "说明", "选择", "修改"};
    std::mt19937 random(7);
    std::string body;
    while (body.size() < kBodyBytes) {
      body += "<p>";
      for (int w = 0, n = 20 + static_cast<int>(random() % 40); w < n; ++w)
        body += std::string(words[random() % std::size(words)]) + (random() % 3 ? " " : "");
      body += std::to_string(random()) + "</p>\r\n";
    }
    // The cut at exactly 102400 bytes may fall inside a Chinese character, which takes three bytes
    // in UTF-8. The next steps remove the trailing continuation bytes and then the lead byte: of 条
    // (E6 9D A1) cut after two bytes, 9D goes first and then E6. A complete character at the end
    // is dropped as well, so up to three bytes are lost.
    body.resize(kBodyBytes);
    while (!body.empty() && (static_cast<unsigned char>(body.back()) & 0xC0) == 0x80)
      body.pop_back();  // no character cut in half
    if (!body.empty() && static_cast<unsigned char>(body.back()) >= 0xC0) body.pop_back();
    // Six statements an item, 240 in all, go out in one call. Only table rows are made for the
    // images, no picture files.
    std::vector<std::string> batch;
    for (int i = 1; i <= kItems; ++i) {
      const std::string code = SectionText(i, 2);
      batch.push_back("INSERT INTO Documents(ItemId, ItemName, Children, ItemContent) VALUES (" +
                      SqlQuote(code) + ", " + SqlQuote("条目 " + code) + ", 0, " + SqlQuote(body) +
                      ")");
      for (int k = 1; k <= 5; ++k)
        batch.push_back("INSERT INTO DocImages VALUES (" + SqlQuote(code) + ", " +
                        std::to_string(k) + ", " + SqlQuote("img" + code + std::to_string(k)) +
                        ", '.png', 20000, '图片说明')");
    }
    if (!side.Exec(batch)) error = "fill: " + side.error;
  }
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

// Made in main, and gone before the process's own statics are.
QApplication* g_app = nullptr;

// Valid only after main has set g_app.
QApplication& App() { return *g_app; }

void BM_SelectInTheWindow(benchmark::State& state) {
  App();
  Fixture& f = Shared();
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  // Declared before the window, so the window is destroyed first. Sign-in, window and catalogue
  // are all made ahead of the loop and are not timed.
  TSession session;
  session.Net.WebPort = f.standin.WebPort();
  session.Net.TaskPort = f.standin.TaskPort();
  session.ConfigureConnection();
  session.MBConn.UserId = testutil::kUser;
  session.MBConn.UserPassword = testutil::kPassword;
  session.MBConn.HeartbeatInterval = 3600;
  if (!session.MBConn.Connect()) return state.SkipWithError("sign-in failed");
  TMainForm window(session);
  window.FinishStartup();
  QTreeWidget* tree = window.findChild<TCatalogueView*>()->DocTreeView;
  if (tree->topLevelItemCount() != kItems) return state.SkipWithError("no catalogue");
  int at = 0, selections = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // Stepping before selecting matters: Qt reports no change when the current item is set again,
    // and such a round would measure nothing. After item 39 it goes on with item 0.
    at = (at + 1) % kItems;
    // Qt emits the selection signals within this call, so slots connected directly have finished
    // when it returns.
    tree->setCurrentItem(tree->topLevelItem(at));
    ++selections;
  }
  // The library may call the function several times while it looks for a long enough run; each
  // call overwrites the value, and main sees the last.
  f.window_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / selections;
  state.counters["ms_per_selection"] = f.window_seconds * 1e3;
}

void BM_ReadsAlone(benchmark::State& state) {
  Fixture& f = Shared();
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  int at = 0, selections = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    at = (at + 1) % kItems;
    // Codes were numbered from 1 and at counts from 0, so at 0 reads the first item.
    const std::string code = SectionText(at + 1, 2);
    auto doc = TDocuments::Load(f.side.accessor, ItemCondition(code));
    auto images = TDocImagesList::Load(f.side.accessor, ItemCondition(code), "ImageId", "");
    // Checking for the five images makes sure that a fast but empty answer is not taken for a good
    // time.
    if (!doc || !images || images->Count() != 5) return state.SkipWithError("read failed");
    ++selections;
  }
  f.direct_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / selections;
  state.counters["ms_per_selection"] = f.direct_seconds * 1e3;
}

}  // namespace

BENCHMARK(BM_ReadsAlone)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_SelectInTheWindow)->Unit(benchmark::kMillisecond)->MinTime(2);

int main(int argc, char** argv) {
  // Has to come before QApplication, which picks its platform when constructed. The final 0 keeps
  // a value already set in the environment, so the window can still be shown on a real screen.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Qt is shown the program name only and leaves the benchmark's flags in argv for Initialize.
  // QApplication keeps a reference to this count, so it must outlive app.
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  g_app = &app;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  const Fixture& f = Shared();
  // Both times are needed for a ratio: 12.6 ms in the window against 10.0 ms of reads gives 1.26,
  // within the goal.
  if (f.window_seconds > 0 && f.direct_seconds > 0)
    std::printf(
        "selection in the window: %.2f ms   its reads alone: %.2f ms   ratio %.2f "
        "(goal <= 1.30)\n",
        f.window_seconds * 1e3, f.direct_seconds * 1e3, f.window_seconds / f.direct_seconds);
  benchmark::Shutdown();
  return 0;
}
