// Record-set encode (LoadFromDataset) and decode (export into a memory dataset) of 100 000 rows
// of 8 mixed columns, in MB/s of image beside a memcpy of the same bytes; dataset append+post of
// 100 000 rows and Locate of the last row.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "data/memdataset.h"
#include "middleware/parcel/recordset.h"

namespace {

using namespace arkivo;

constexpr int kRows = 100000;

// Called before Open, and AppendRows looks the columns up by these names. The summary line in main
// states the count of eight as fixed text.
void DefineColumns(TMBMemDataset& ds) {
  ds.FieldDefs().Add("ItemId", ftString, 12);
  ds.FieldDefs().Add("ItemName", ftString, 40);
  ds.FieldDefs().Add("Children", ftSmallint);
  ds.FieldDefs().Add("Size", ftInteger);
  ds.FieldDefs().Add("Shown", ftBoolean);
  ds.FieldDefs().Add("Updated", ftDateTime);
  ds.FieldDefs().Add("Key", ftLargeint);
  ds.FieldDefs().Add("Price", ftFloat);
}

void AppendRows(TMBMemDataset& ds, int rows) {
  // The fields are looked up once, ahead of the loop, so the name search is not repeated for each
  // row.
  TField& id = ds.FieldByName("ItemId");
  TField& name = ds.FieldByName("ItemName");
  TField& children = ds.FieldByName("Children");
  TField& size = ds.FieldByName("Size");
  TField& shown = ds.FieldByName("Shown");
  TField& updated = ds.FieldByName("Updated");
  TField& key = ds.FieldByName("Key");
  TField& price = ds.FieldByName("Price");
  char code[16], title[48];
  for (int i = 0; i < rows; ++i) {
    // Builds a nine-digit code that fits the 12-character column: row 12345 gives 00, 12, 34 and
    // 345, so 001234345. Codes do not repeat within the row count used here, so LocateLast has
    // exactly one row to find.
    std::snprintf(code, sizeof code, "%02d%02d%02d%03d", i / 100000 % 100, i / 1000 % 100,
                  i / 10 % 100, i % 1000);
    std::snprintf(title, sizeof title, "Item %d of the catalogue", i);
    ds.Append();
    id.SetAsString(code);
    name.SetAsString(title);
    children.SetAsInteger(i % 7);
    size.SetAsInteger(i * 13);
    shown.SetAsBoolean(i % 3 != 0);
    // Each row is one minute later than the one before, as 1440 minutes make a day.
    updated.SetAsDateTime(46000.0 + i / 1440.0);
    // Widened before the multiplication, since the product reaches about 10^11 in the last rows
    // and would overflow a 32-bit int.
    key.SetAsLargeInt(int64_t{i} * 1000003);
    if (i % 5 != 0) price.SetAsFloat(i * 0.25);  // some nulls
    ds.Post();
  }
}

// Fills the dataset on the first call and shares it between benchmarks. It is deliberately not
// deleted, so no destructor runs at exit. Its cursor is shared too: a benchmark should not count
// on where another left it.
TMBMemDataset& Source() {
  static TMBMemDataset* ds = [] {
    auto* d = new TMBMemDataset;
    DefineColumns(*d);
    d->Open();
    AppendRows(*d, kRows);
    return d;
  }();
  return *ds;
}

const std::string& Image() {
  static const std::string image = [] {
    TMBRecordSet rs;
    rs.LoadFromDataset(Source());
    // Copies the image into a string, because the record set is local to this lambda and is gone
    // when it returns.
    return std::string(rs.Image());
  }();
  return image;
}

void Encode(benchmark::State& state) {
  TMBRecordSet rs;
  for (auto _ : state) {
    if (!rs.LoadFromDataset(Source())) state.SkipWithError("LoadFromDataset failed");
    benchmark::DoNotOptimize(rs.Image().data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Image().size()));
}

// Loading the image is setup and stays untimed. The same target dataset receives the export in
// each iteration.
void Decode(benchmark::State& state) {
  TMBRecordSet rs;
  rs.SetImage(Image());
  TMBMemDataset target;
  for (auto _ : state) {
    if (!rs.ExportToMBMemDataset(&target)) state.SkipWithError("export failed");
    benchmark::DoNotOptimize(target.RecordCount());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Image().size()));
}

// The baseline for the ratios in main: it copies the very image that Encode and Decode are rated
// by, so all three speeds count the same bytes.
void Memcpy(benchmark::State& state) {
  const std::string& image = Image();
  std::string copy(image.size(), '\0');
  for (auto _ : state) {
    std::memcpy(copy.data(), image.data(), image.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * image.size()));
}

// Each iteration starts from a new dataset, so defining the columns, opening and destroying it are
// part of the measured time.
void AppendPost(benchmark::State& state) {
  for (auto _ : state) {
    TMBMemDataset ds;
    DefineColumns(ds);
    ds.Open();
    AppendRows(ds, kRows);
    benchmark::DoNotOptimize(ds.RecordCount());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void LocateLast(benchmark::State& state) {
  TMBMemDataset& ds = Source();
  ds.Last();
  // Takes the key from the last row itself, so the search value follows any change to the code
  // format in AppendRows.
  const Variant key(ds.FieldByName("ItemId").AsString());
  for (auto _ : state) {
    if (!ds.Locate("ItemId", key, 0)) state.SkipWithError("not found");
  }
  // One Locate counts as kRows items, so the rate reads as rows per second on the way to the last
  // row.
  state.SetItemsProcessed(state.iterations() * kRows);
}

class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      auto it = r.counters.find("bytes_per_second");
      // Keyed by the full benchmark name, which main repeats literally; a later run of the same
      // name replaces the earlier one.
      if (it != r.counters.end()) speed[r.benchmark_name()] = it->second.value;
    }
  }
  std::map<std::string, double> speed;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("RecordSet/Encode", Encode)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("RecordSet/Decode", Decode)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("RecordSet/memcpy", Memcpy)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("MemDataset/AppendPost100k", AppendPost)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("MemDataset/LocateLast100k", LocateLast)
      ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Gives 0 when the memcpy run was filtered out; the ratio below then prints as 0 instead of
  // dividing by zero.
  const double copy = reporter.speed["RecordSet/memcpy"] / 1e6;
  // Image() builds the dataset and its image here if no selected benchmark has needed them yet.
  std::printf("\nimage: %zu bytes for %d rows x 8 columns\n", Image().size(), kRows);
  for (const char* name : {"RecordSet/Encode", "RecordSet/Decode"}) {
    const double mb = reporter.speed[name] / 1e6;
    std::printf("%-18s %8.0f MB/s   memcpy %8.0f MB/s   ratio %.4f\n", name, mb, copy,
                copy > 0 ? mb / copy : 0.0);
  }
  benchmark::Shutdown();
  return 0;
}
