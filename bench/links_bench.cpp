// Links and pictures on a site of 10 000 items (bodies of 2 to 6 KB, 1 000 pictures, one body in
// five linking to one to three items, each anywhere in its body) against a real mbstandin process:
//   - the site check beside reading all the bodies alone (the same reads, nothing scanned):
//     goal at most 1.5 times; the first check of a site parses every body that may hold a
//     reference, a check run again only the bodies changed since;
//   - a renumbering whose links follow their items beside the same renumbering of the same site
//     with those links written as plain text: goal at most 1.2 times.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/core/items.h"
#include "app/core/scan_cache.h"
#include "app/core/session.h"
#include "app/core/sitecheck.h"
#include "bench/catalogue_rows.h"
#include "catalogue/records.h"
#include "catalogue/renumber.h"
#include "catalogue/sql.h"
#include "platform/files.h"
#include "tests/session_fixture.h"

namespace {

using namespace arkivo;

// The first kPictures items get one picture each, so kPictures must not exceed kItems if every
// picture file is to be used.
constexpr int kItems = 10000, kPictures = 1000, kFanOut = 10;

struct Fixture {
  testutil::Standin standin;
  testutil::SignedIn side{standin};
  TSession session;
  std::string error = side.error;
  std::map<std::string, double> seconds;

  Fixture() {
    side.accessor.SetTaskTimeout(300);
    if (error.empty() && !side.Exec(JoinStatementLines(DefaultTableStatements())))
      error = "create: " + side.error;
    if (error.empty()) error = testutil::StartSession(session, standin);
    // The rows are filled through side's accessor, while the checks and renumberings go through
    // the session, so each needs the long timeout.
    session.MBA.SetTaskTimeout(300);
    // The files carry the same names that Fill writes into the bodies and the DocImages rows.
    const std::filesystem::path images =
        std::filesystem::path(standin.WebRoot()) / "documents" / "images";
    std::filesystem::create_directories(images);
    for (int i = 0; i < kPictures && error.empty(); ++i)
      if (!SaveStringToFile("picture", (images / Picture(i)).string())) error = "picture files";
  }

  // Four digits give pic0000 to pic0999, seven characters before the extension, which Fill relies
  // on when it cuts the name off for DocImages.
  static std::string Picture(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "pic%04d.png", i);
    return name;
  }

  // The site's rows; with links false the same bodies hold the links' words as plain text.
  bool Fill(int step, bool links) {
    const std::vector<bench::TreeItem> items = bench::TreeItems(kItems, kFanOut, step);
    // The fixed seed, with the same number of draws whether links is set or not, gives both sites
    // the same sizes, targets and positions; they differ only in how a reference is written.
    std::mt19937 random(7);
    // The deletes lead the first batch, so every call replaces the site left by the one before.
    std::vector<std::string> batch = {"DELETE FROM Documents", "DELETE FROM DocImages"};
    std::string rows, pictures;
    for (size_t i = 0; i < items.size(); ++i) {
      // From 2048 to 6143 bytes, the size the paragraphs have to reach; the last paragraph may go
      // past it, and the references come on top.
      const size_t size = 2048 + random() % 4096;
      // The picture and the links stand anywhere in the body, as editors place them.
      std::vector<std::string> refs;
      if (i < kPictures)
        refs.push_back("<br><center><img src=" + session.ImageUrlPath +
                       Picture(static_cast<int>(i)) + " border=0></center><br>\r\n");
      // Every fifth item, 2000 of 10,000, gets one to three links. The count is drawn once, in the
      // loop's initialiser; drawing it in the condition would change it at every turn.
      if (i % 5 == 0)
        for (unsigned k = 0, n = 1 + random() % 3; k < n; ++k) {
          const std::string& to = items[random() % items.size()].code;
          refs.push_back(links ? "<p>见 <a href=\"showitem.kri?item=" + to + "\">第 " + to +
                                     " 条</a></p>\r\n"
                               : "<p>见 <span class=\"ref\">showitem " + to + "</span> 第 " + to +
                                     " 条</p>\r\n");
        }
      std::vector<std::string> paragraphs;
      size_t length = 0;
      while (length < size) {
        paragraphs.push_back("<p>第 " + std::to_string(length) +
                             " 段：编辑工具的说明文字，配图与例子。</p>\r\n");
        length += paragraphs.back().size();
      }
      // The + 1 lets a reference land after the last paragraph as well as before the first.
      for (std::string& ref : refs)
        paragraphs.insert(paragraphs.begin() + static_cast<long>(random() % (paragraphs.size() + 1)),
                          std::move(ref));
      std::string body;
      for (const std::string& p : paragraphs) body += p;
      // The first row after a flush opens a new INSERT and the later ones follow a comma, so rows
      // has to be truly empty after each flush.
      rows += rows.empty() ? "INSERT INTO Documents VALUES " : ",";
      rows += "('" + items[i].code + "','条目 " + items[i].code + "'," +
              std::to_string(items[i].children) + "," + SqlQuote(body) +
              ",'2024-03-01','2024-03-02','editor','" + std::to_string(i) + "')";
      if (i < kPictures) {
        pictures += pictures.empty() ? "INSERT INTO DocImages VALUES " : ",";
        // The name and its extension go into separate columns: pic0042.png becomes pic0042 and
        // .png.
        pictures += "('" + items[i].code + "',1,'" + Picture(static_cast<int>(i)).substr(0, 7) +
                    "','.png',7,'图片')";
      }
      const bool last = i + 1 == items.size();
      // A statement holds 100 rows; the last item flushes whatever is left.
      if ((i + 1) % 100 == 0 || last) {
        batch.push_back(std::move(rows));
        // A moved-from string has no promised content, and the test for an empty rows above
        // decides whether the next row starts a statement.
        rows.clear();
        if (!pictures.empty()) batch.push_back(std::move(pictures));
        pictures.clear();
      }
      // The first batch goes out after 400 items: two deletes and four pairs of INSERTs. Once the
      // pictures are used up, ten statements hold 1000 items.
      if (batch.size() >= 10 || last) {
        if (!side.accessor.ExecBatchSQL(batch, false)) {
          // Kept in the shared fixture, so the benchmarks that run later are skipped with the same
          // message.
          error = "fill: " + side.accessor.LastError;
          return false;
        }
        batch.clear();
      }
    }
    return true;
  }
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

using Clock = std::chrono::steady_clock;
double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The reads of the check, in the same portions, without scanning anything.
bool ReadBodies(TSession& session, size_t& bytes) {
  const std::unique_ptr<TDocPropList> catalogue = TDocPropList::Load(session.MBA, CatalogueSql());
  if (!catalogue) return false;
  // Taken from the default options, which BM_Check uses too, so a changed portion size applies to
  // both.
  const int per = SiteReadOptions().BodiesPerRead, total = catalogue->Count();
  std::string after;
  for (int start = 0; start < total; start += per) {
    const bool last = start + per >= total;
    const std::string upTo = last ? std::string() : catalogue->Items(start + per - 1).ItemId();
    const auto rows = TDocumentsList::Load(session.MBA, BodiesSql(after, upTo));
    if (!rows) return false;
    for (int i = 0; i < rows->Count(); ++i) bytes += rows->Items(i).ItemContent().size();
    after = upTo;
  }
  return true;
}

void BM_ReadBodies(benchmark::State& state) {
  Fixture& f = Shared();
  // Fills the site once, outside the clock, and leaves it in place for BM_Check, which fills
  // nothing itself.
  if (!f.error.empty() || !f.Fill(1, true)) return state.SkipWithError(f.error.c_str());
  double total = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!ReadBodies(f.session, bytes)) return state.SkipWithError("the bodies cannot be read");
    const double run = Since(start);
    state.SetIterationTime(run);
    total += run;
  }
  f.seconds["read"] = total / static_cast<double>(state.iterations());
  // bytes adds up over all iterations, hence the division to get the size of one reading.
  state.counters["MB"] = static_cast<double>(bytes) / 1e6 / static_cast<double>(state.iterations());
}

// Arg 0: every body parsed (the first check of a site); 1: the scans kept by an earlier check
// (memory only here), as a check run again finds them.
void BM_Check(benchmark::State& state) {
  Fixture& f = Shared();
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  const bool kept = state.range(0) != 0;
  TScanCache cache;
  SiteReadOptions options;
  // One reading outside the clock fills the cache, so every timed run finds the scans there. The
  // cache belongs to this call, and nothing carries over to another benchmark.
  if (kept) {
    options.Cache = &cache;
    SiteSnapshot site;
    std::string error;
    if (!ReadSite(f.session, site, error, options)) return state.SkipWithError(error.c_str());
  }
  double total = 0;
  size_t found = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    SiteSnapshot site;
    std::string error;
    if (!ReadSite(f.session, site, error, options)) return state.SkipWithError(error.c_str());
    // Finding the problems is on the clock with the reading, as both make up what a check costs.
    found = CheckSite(site).size();
    const double run = Since(start);
    state.SetIterationTime(run);
    total += run;
  }
  f.seconds[kept ? "check_kept" : "check"] = total / static_cast<double>(state.iterations());
  state.counters["findings"] = static_cast<double>(found);
}

void BM_Renumber(benchmark::State& state) {
  Fixture& f = Shared();
  const bool links = state.range(0) != 0;
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  double total = 0;
  for (auto _ : state) {
    // A renumbering changes the codes, so each run needs a freshly filled site. Step 2 leaves gaps
    // for it to close.
    if (!f.Fill(2, links)) return state.SkipWithError(f.error.c_str());
    const auto start = Clock::now();
    if (!f.session.LoadDocList()) return state.SkipWithError("the catalogue cannot be read");
    const RenumberPlan plan = PlanRenumbering(*f.session.DocList, kDefaultCodeMask);
    ItemChangeError error;
    // Anything but the full number of items means that the run stopped short, and its time would
    // not be comparable.
    if (RunRenumbering(f.session, *f.session.DocList, plan, nullptr, error) != kItems)
      return state.SkipWithError(error.Text.c_str());
    const double run = Since(start);
    state.SetIterationTime(run);
    total += run;
  }
  f.seconds[links ? "renumber_links" : "renumber_plain"] =
      total / static_cast<double>(state.iterations());
}

}  // namespace

// The order of registration matters: BM_Check reads the site that BM_ReadBodies filled, and
// BM_Renumber comes last because it replaces that site.
BENCHMARK(BM_ReadBodies)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Check)->Arg(0)->Arg(1)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Renumber)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  const auto& s = Shared().seconds;
  // at throws for a missing key, so each line is printed only if both of its figures were
  // measured; a filter may have left one out.
  if (s.count("read") != 0 && s.count("check") != 0)
    std::printf("site check %.0f ms, reading the bodies alone %.0f ms: ratio %.2f (goal <= 1.5)\n",
                s.at("check") * 1e3, s.at("read") * 1e3, s.at("check") / s.at("read"));
  if (s.count("read") != 0 && s.count("check_kept") != 0)
    std::printf("site check again (scans kept) %.0f ms: ratio %.2f\n", s.at("check_kept") * 1e3,
                s.at("check_kept") / s.at("read"));
  // With 6000 ms with links and 5000 ms without, the ratio is 1.20, which just meets the goal.
  if (s.count("renumber_links") != 0 && s.count("renumber_plain") != 0)
    std::printf("renumbering with links following %.0f ms, without links %.0f ms: ratio %.2f "
                "(goal <= 1.2)\n",
                s.at("renumber_links") * 1e3, s.at("renumber_plain") * 1e3,
                s.at("renumber_links") / s.at("renumber_plain"));
  benchmark::Shutdown();
  return 0;
}
