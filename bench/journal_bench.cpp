// What the local journal costs where the user could feel it, each figure beside the same work
// without the journal, in one run against a real mbstandin process:
//   - saving a 100 KB body (the save's read and write, and the journal keeping the body it
//     replaces and the one it writes);
//   - typing 10 000 characters into the real body editor, with drafts kept as the editor keeps
//     them (a draft at most kDraftDelayMs after a change) and, to show the worst case, with a
//     draft after every 50 ms of typing.
// The save runs each way twice, interleaved; the figures printed are the second of each.
#include <Qsci/qsciscintilla.h>
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "app/body/body_view.h"
#include "app/core/body.h"
#include "app/core/session.h"
#include "catalogue/sql.h"
#include "platform/text.h"
#include "tests/session_fixture.h"
#include "tests/test_util.h"

namespace {

using namespace arkivo;

constexpr size_t kBodyBytes = 100 * 1024;
constexpr int kTyped = 10000;

std::string DocumentationText(size_t bytes, unsigned seed) {
  static const char* words[] = {"条目",   "编号", "正文", "图片",  "目录", "保存", "模板", "服务器",
                                "editor", "item", "code", "image", "the",  "of",   "page", "table"};
  std::mt19937 random(seed);
  std::string body;
  while (body.size() < bytes) {
    body += "<p>";
    for (int w = 0, n = 20 + static_cast<int>(random() % 40); w < n; ++w)
      body += std::string(words[random() % 16]) + " ";
    body += "</p>\r\n";
  }
  body.resize(bytes);
  while (!body.empty() && (static_cast<unsigned char>(body.back()) & 0xC0) == 0x80) body.pop_back();
  if (!body.empty() && static_cast<unsigned char>(body.back()) >= 0xC0) body.pop_back();
  return body;
}

struct Fixture {
  testutil::Standin standin;
  testutil::SignedIn side{standin};
  testutil::ScratchDir dir;
  TSession session;
  std::string error = side.error;
  std::string body = DocumentationText(kBodyBytes, 7);
  // What the saves are based on, as the editor keeps it: the body as a read gives it back,
  // trimmed. It lasts from one run of the benchmark to the next, as the server's body does.
  BodyBase base{"01", "条目", std::string(TrimBelow33(body))};
  int serial = 0;
  double save_ms[2] = {0, 0};     // without, with the journal
  double type_ms[3] = {0, 0, 0};  // drafts off, as kept, every 50 ms

  Fixture() {
    if (!error.empty() || !side.Exec(JoinStatementLines(DefaultTableStatements()))) {
      error += side.error;
      return;
    }
    if (!side.Exec("INSERT INTO Documents(ItemId, ItemName, Children, ItemContent) VALUES "
                   "('01', '条目', 0, " +
                   SqlQuote(body) + ")")) {
      error = side.error;
      return;
    }
    error = testutil::StartSession(session, standin);
  }
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

// Made in main, and gone before the process's own statics are.
QApplication* g_app = nullptr;

QApplication& App() { return *g_app; }

// Saves of the item's body, each a new text (the journal keeps each once).
void BM_SaveBody(benchmark::State& state) {
  Fixture& f = Shared();
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  const bool journal = state.range(0) != 0;
  if (journal) f.session.Journal = std::make_unique<TJournal>(f.dir.File("bench.journal"));
  BodyBase& base = f.base;
  int saves = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::string text = f.body;
    text += std::to_string(f.serial++);  // a new text on every save, as typing makes
    const BodySaveResult r = SaveBody(f.session, base, text);
    if (r.How != BodySaveResult::Saved) return state.SkipWithError("save refused");
    base.Text = std::string(TrimBelow33(text));
    ++saves;
  }
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  f.save_ms[journal ? 1 : 0] = ms / saves;
  state.counters["ms_per_save"] = ms / saves;
  if (journal) {
    f.session.Journal->Flush();  // the journal's own thread catches up outside the figure
    f.session.Journal.reset();
  }
}

// kTyped keystrokes into the editor holding the 100 KB body in each mode (drafts off, drafts
// as the editor keeps them, a draft every 50 ms), the events of the window processed after each
// key as they are while a user types. The modes take turns in blocks of kBlock keys, so that
// the machine's drift weighs on all of them alike.
constexpr int kBlock = 1000;

void BM_Typing(benchmark::State& state) {
  App();
  Fixture& f = Shared();
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  f.session.Journal = std::make_unique<TJournal>(f.dir.File("typing.journal"));
  TBodyView view(
      f.session, [] { return static_cast<const TDocProp*>(nullptr); }, nullptr, nullptr);
  // Not shown: painting costs the same with drafts and without and would hide the difference
  // (a shown editor offscreen paints for milliseconds after every key).
  view.resize(900, 600);
  view.ShowDocContent("01");
  view.Editor->setFocus();
  view.Editor->SendScintilla(QsciScintillaBase::SCI_DOCUMENTEND);
  double spent[3] = {0, 0, 0};
  int typed = 0;
  auto block = [&](int mode) {
    view.SetDraftsKept(mode != 0);
    view.SetDraftDelay(mode == 2 ? 50 : TBodyView::kDraftDelayMs);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kBlock; ++i, ++typed) {
      // Lines of 80 characters, as text is typed: one line growing without end would make
      // every key lay out all of it again.
      const bool enter = typed % 81 == 80;
      const int key = enter ? Qt::Key_Return : Qt::Key_A + typed % 26;
      const QString text = enter ? QStringLiteral("\r") : QString(QChar('a' + typed % 26));
      QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
      QApplication::sendEvent(view.Editor, &press);
      QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
      QApplication::sendEvent(view.Editor, &release);
      QApplication::processEvents();
    }
    spent[mode] +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  };
  block(0);  // warms the editor and the fonts up, counted nowhere
  spent[0] = 0;
  for (auto _ : state)
    for (int round = 0; round < kTyped / kBlock; ++round)
      for (int mode : {0, 1, 2}) block(mode);
  const double runs = static_cast<double>(state.iterations());
  for (int mode = 0; mode < 3; ++mode) f.type_ms[mode] = spent[mode] / runs;
  state.counters["off_ms"] = f.type_ms[0];
  state.counters["kept_ms"] = f.type_ms[1];
  state.counters["every_50ms_ms"] = f.type_ms[2];
  f.session.Journal->Flush();
  f.session.Journal.reset();
}

}  // namespace

BENCHMARK(BM_SaveBody)
    ->Arg(0)
    ->Arg(1)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3)
    ->UseRealTime();
BENCHMARK(BM_Typing)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  g_app = &app;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  const Fixture& f = Shared();
  if (f.save_ms[0] > 0 && f.save_ms[1] > 0)
    std::printf(
        "save of a 100 KB body: %.2f ms with the journal, %.2f ms without: ratio %.2f "
        "(goal <= 1.10)\n",
        f.save_ms[1], f.save_ms[0], f.save_ms[1] / f.save_ms[0]);
  if (f.type_ms[0] > 0 && f.type_ms[1] > 0)
    std::printf(
        "typing %d characters: %.0f ms with drafts, %.0f ms without: ratio %.2f "
        "(goal <= 1.10); a draft every 50 ms: %.0f ms, ratio %.2f\n",
        kTyped, f.type_ms[1], f.type_ms[0], f.type_ms[1] / f.type_ms[0], f.type_ms[2],
        f.type_ms[2] / f.type_ms[0]);
  benchmark::Shutdown();
  return 0;
}
