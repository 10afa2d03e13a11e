// SynLZ against LZ4 (default level), zlib level 1 and memcpy on three corpora, and the parcel's
// put/get/SaveToBuffer on a full parcel. The summary at the end states each figure as a ratio to
// its peer, measured in this same run.
#include <benchmark/benchmark.h>
#include <lz4.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/corpora.h"
#include "middleware/parcel/parcel.h"
#include "middleware/parcel/synlz.h"

namespace {

using namespace arkivo;

struct Corpus {
  const char* name;
  const std::string& (*get)();
};
const Corpus kCorpora[] = {{"html", bench::HtmlCorpus},
                           {"mixed", bench::MixedCorpus},
                           {"binary", bench::BinaryCorpus},
                           {"random", bench::RandomCorpus}};

struct Codec {
  const char* name;
  size_t (*bound)(size_t);
  size_t (*compress)(const std::string&, std::vector<char>&);
  bool (*decompress)(const std::vector<char>&, size_t, std::string&);
};

size_t SynBound(size_t n) {
  return SynLZCompressBound(n);
}
size_t SynCompress(const std::string& in, std::vector<char>& out) {
  return SynLZCompress(reinterpret_cast<const uint8_t*>(in.data()), in.size(),
                       reinterpret_cast<uint8_t*>(out.data()));
}
bool SynDecompress(const std::vector<char>& block, size_t n, std::string& out) {
  return SynLZDecompress(reinterpret_cast<const uint8_t*>(block.data()), n,
                         reinterpret_cast<uint8_t*>(out.data()), out.size());
}

size_t Lz4Bound(size_t n) {
  return static_cast<size_t>(LZ4_compressBound(static_cast<int>(n)));
}
size_t Lz4Compress(const std::string& in, std::vector<char>& out) {
  return static_cast<size_t>(LZ4_compress_default(
      in.data(), out.data(), static_cast<int>(in.size()), static_cast<int>(out.size())));
}
bool Lz4Decompress(const std::vector<char>& block, size_t n, std::string& out) {
  return LZ4_decompress_safe(block.data(), out.data(), static_cast<int>(n),
                             static_cast<int>(out.size())) == static_cast<int>(out.size());
}

size_t ZBound(size_t n) {
  return compressBound(static_cast<uLong>(n));
}
size_t ZCompress(const std::string& in, std::vector<char>& out) {
  uLongf len = out.size();
  compress2(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(in.data()),
            in.size(), 1);
  return len;
}
bool ZDecompress(const std::vector<char>& block, size_t n, std::string& out) {
  uLongf len = out.size();
  return uncompress(reinterpret_cast<Bytef*>(out.data()), &len,
                    reinterpret_cast<const Bytef*>(block.data()), n) == Z_OK &&
         len == out.size();
}

size_t CopyBound(size_t n) {
  return n;
}
size_t CopyCompress(const std::string& in, std::vector<char>& out) {
  std::memcpy(out.data(), in.data(), in.size());
  return in.size();
}
bool CopyDecompress(const std::vector<char>& block, size_t n, std::string& out) {
  std::memcpy(out.data(), block.data(), n);
  return true;
}

const Codec kCodecs[] = {{"SynLZ", SynBound, SynCompress, SynDecompress},
                         {"LZ4", Lz4Bound, Lz4Compress, Lz4Decompress},
                         {"zlib1", ZBound, ZCompress, ZDecompress},
                         {"memcpy", CopyBound, CopyCompress, CopyDecompress}};

void Compress(benchmark::State& state, const Codec& codec, const Corpus& corpus) {
  const std::string& in = corpus.get();
  std::vector<char> out(codec.bound(in.size()));
  size_t n = 0;
  for (auto _ : state) {
    n = codec.compress(in, out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
  state.counters["ratio"] = static_cast<double>(n) / static_cast<double>(in.size());
}

void Decompress(benchmark::State& state, const Codec& codec, const Corpus& corpus) {
  const std::string& in = corpus.get();
  std::vector<char> block(codec.bound(in.size()));
  const size_t n = codec.compress(in, block);
  std::string out(in.size(), '\0');
  for (auto _ : state) {
    if (!codec.decompress(block, n, out)) state.SkipWithError("decompression failed");
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  if (out != in) state.SkipWithError("round trip differs");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
  state.counters["ratio"] = static_cast<double>(n) / static_cast<double>(in.size());
}

// A request-sized parcel filled to the 128-goods limit.
void FillParcel(TMBParcel& p) {
  for (int i = 0; i < 128; ++i) {
    const std::string name = "Goods" + std::to_string(i);
    if (i % 2 == 0) {
      p.PutIntegerGoods(name, i);
    } else {
      p.PutStringGoods(name, "value of goods number " + std::to_string(i));
    }
  }
}

void ParcelPut(benchmark::State& state) {
  for (auto _ : state) {
    TMBParcel p;
    FillParcel(p);
    benchmark::DoNotOptimize(p.DataSize());
  }
  state.SetItemsProcessed(state.iterations() * 128);
}

void ParcelGet(benchmark::State& state) {
  TMBParcel p;
  FillParcel(p);
  std::vector<std::string> names;
  for (int i = 0; i < 128; ++i) names.push_back("goods" + std::to_string(i));
  for (auto _ : state) {
    int64_t sum = 0;
    for (int i = 0; i < 128; i += 2) sum += p.GetIntegerGoods(names[static_cast<size_t>(i)]);
    for (int i = 1; i < 128; i += 2)
      sum += static_cast<int64_t>(p.GetStringGoods(names[static_cast<size_t>(i)]).size());
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 128);
}

void ParcelSaveToBuffer(benchmark::State& state) {
  TMBParcel p;
  FillParcel(p);
  for (auto _ : state) {
    const uint8_t* image = p.SaveToBuffer();
    benchmark::DoNotOptimize(image);
  }
  state.counters["image_bytes"] = p.ImageSize();
}

void ParcelSaveToStream(benchmark::State& state) {
  TMBParcel p;
  FillParcel(p);
  MemoryStream s;
  for (auto _ : state) {
    p.SaveToStream(s);
    benchmark::DoNotOptimize(s.Memory());
  }
}

// Keeps every run's throughput so the summary can set the figures side by side.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      auto it = r.counters.find("bytes_per_second");
      if (it != r.counters.end()) speed[r.benchmark_name()] = it->second.value;
      auto ratio = r.counters.find("ratio");
      if (ratio != r.counters.end()) size_ratio[r.benchmark_name()] = ratio->second.value;
    }
  }
  std::map<std::string, double> speed, size_ratio;
};

}  // namespace

int main(int argc, char** argv) {
  for (const Corpus& corpus : kCorpora) {
    for (const Codec& codec : kCodecs) {
      benchmark::RegisterBenchmark(
          (std::string("Compress/") + corpus.name + "/" + codec.name).c_str(),
          [&codec, &corpus](benchmark::State& s) { Compress(s, codec, corpus); });
    }
    for (const Codec& codec : kCodecs) {
      benchmark::RegisterBenchmark(
          (std::string("Decompress/") + corpus.name + "/" + codec.name).c_str(),
          [&codec, &corpus](benchmark::State& s) { Decompress(s, codec, corpus); });
    }
  }
  benchmark::RegisterBenchmark("Parcel/Put128", ParcelPut);
  benchmark::RegisterBenchmark("Parcel/Get128", ParcelGet);
  benchmark::RegisterBenchmark("Parcel/SaveToBuffer128", ParcelSaveToBuffer);
  benchmark::RegisterBenchmark("Parcel/SaveToStream128", ParcelSaveToStream);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nhtml corpus: %s, %zu bytes\n", bench::HtmlCorpusSource(),
              bench::HtmlCorpus().size());
  std::printf("Side by side (MB/s; size = compressed/original; xLZ4 = SynLZ speed / LZ4 speed)\n");
  std::printf("%-8s %-10s %9s %9s %9s %9s %7s %7s %7s\n", "corpus", "direction", "SynLZ", "LZ4",
              "zlib1", "memcpy", "xLZ4", "sizeSyn", "sizeLZ4");
  for (const Corpus& corpus : kCorpora) {
    for (const char* dir : {"Compress", "Decompress"}) {
      auto key = [&](const char* codec) {
        return std::string(dir) + "/" + corpus.name + "/" + codec;
      };
      auto mb = [&](const char* codec) { return reporter.speed[key(codec)] / 1e6; };
      double lz4 = mb("LZ4");
      std::printf("%-8s %-10s %9.0f %9.0f %9.0f %9.0f %7.2f %7.3f %7.3f\n", corpus.name, dir,
                  mb("SynLZ"), lz4, mb("zlib1"), mb("memcpy"), lz4 > 0 ? mb("SynLZ") / lz4 : 0.0,
                  reporter.size_ratio[key("SynLZ")], reporter.size_ratio[key("LZ4")]);
    }
  }
  benchmark::Shutdown();
  return 0;
}
