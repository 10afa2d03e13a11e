// SynLZ against LZ4 (default level), zlib level 1 and memcpy on four corpora, the floor of any
// SynLZ decoder (its table upkeep alone), and the parcel's put/get/SaveToBuffer on a full
// parcel. The summary at the end states each figure as a ratio to its peer, measured in this
// same run; with repetitions it states the medians.
#include <benchmark/benchmark.h>
#include <lz4.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bench/corpora.h"
#include "middleware/parcel/parcel.h"
#include "middleware/parcel/synlz.h"

namespace {

using namespace arkivo;

// Holds a getter and not the string itself, so the table costs nothing to set up and a corpus is
// built when a benchmark first asks for it.
struct Corpus {
  const char* name;
  const std::string& (*get)();
};
const Corpus kCorpora[] = {{"html", bench::HtmlCorpus},
                           {"mixed", bench::MixedCorpus},
                           {"binary", bench::BinaryCorpus},
                           {"random", bench::RandomCorpus}};

// compress returns the number of bytes it produced. decompress takes that number separately,
// because the block vector keeps its full bound size, and it expects out to be already sized to
// the original length.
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

// LZ4 takes int sizes, hence the casts here and below; corpora of about a mebibyte are far inside
// that range.
size_t Lz4Bound(size_t n) {
  return static_cast<size_t>(LZ4_compressBound(static_cast<int>(n)));
}
size_t Lz4Compress(const std::string& in, std::vector<char>& out) {
  return static_cast<size_t>(LZ4_compress_default(
      in.data(), out.data(), static_cast<int>(in.size()), static_cast<int>(out.size())));
}
// LZ4 returns the count of decoded bytes, or a negative number on malformed input, so the one
// comparison with the expected size rejects both an error and a short result.
bool Lz4Decompress(const std::vector<char>& block, size_t n, std::string& out) {
  return LZ4_decompress_safe(block.data(), out.data(), static_cast<int>(n),
                             static_cast<int>(out.size())) == static_cast<int>(out.size());
}

size_t ZBound(size_t n) {
  return compressBound(static_cast<uLong>(n));
}
size_t ZCompress(const std::string& in, std::vector<char>& out) {
  // len goes in as the capacity of out and comes back as the compressed size, which is what the
  // caller needs.
  uLongf len = out.size();
  compress2(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(in.data()),
            in.size(), 1);
  return len;
}
bool ZDecompress(const std::vector<char>& block, size_t n, std::string& out) {
  // Here too len is capacity on the way in and decoded size on the way out. Z_OK alone would
  // accept a block that decodes to fewer bytes than the original, so the length is compared as
  // well.
  uLongf len = out.size();
  return uncompress(reinterpret_cast<Bytef*>(out.data()), &len,
                    reinterpret_cast<const Bytef*>(block.data()), n) == Z_OK &&
         len == out.size();
}

// The memcpy entry treats the input as its own compressed form: the bound is the input size, the
// ratio comes out as 1, and the n passed back to CopyDecompress equals out.size().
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

// Fetching the corpus and allocating the output happen before the loop, so neither is timed. Each
// iteration overwrites the same buffer, and n keeps the size from the last one.
void Compress(benchmark::State& state, const Codec& codec, const Corpus& corpus) {
  const std::string& in = corpus.get();
  std::vector<char> out(codec.bound(in.size()));
  size_t n = 0;
  for (auto _ : state) {
    n = codec.compress(in, out);
    benchmark::DoNotOptimize(out.data());
    // Together with DoNotOptimize on the buffer, this makes the compiler treat the written bytes
    // as observed, so it cannot drop the work as dead.
    benchmark::ClobberMemory();
  }
  // Both directions count original bytes, not compressed ones; otherwise codecs with different
  // ratios could not be compared by speed.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
  state.counters["ratio"] = static_cast<double>(n) / static_cast<double>(in.size());
}

// Compresses once outside the timed loop and then decodes that same block repeatedly into one
// preallocated string.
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
  // The full comparison stays out of the timed loop, so it checks what the last iteration left in
  // out.
  if (out != in) state.SkipWithError("round trip differs");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
  state.counters["ratio"] = static_cast<double>(n) / static_cast<double>(in.size());
}

// The decoder's floor. The format makes a decoder enter the first position of every literal and
// every match in a table of 4096 slots keyed by the three bytes there, since a later match
// names its source by slot. This loop does only that, over the same output, with no token to
// read and no byte to copy: no decoder of the format can be faster.
struct Span {
  uint32_t from, to;  // positions [from, to) to enter
};

// Walks the tokens of a SynLZ block without producing output and returns the positions a decoder
// would enter, merged into ranges. The block starts with a header of two bytes, or four when its
// first little-endian word is 32768 or more. Three literals at 0, 1 and 2, a match of 5 bytes at 3
// and a literal at 8 give the spans [0, 4) and [8, 9).
std::vector<Span> EnteredSpans(const std::vector<char>& block, size_t n, size_t outSize) {
  std::vector<Span> spans;
  const auto* in = reinterpret_cast<const uint8_t*>(block.data());
  const uint8_t* end = in + n;
  in += (in[0] | in[1] << 8) < 32768 ? 2 : 4;
  size_t out = 0;
  auto enter = [&](size_t at) {
    // The margin is four bytes although the key uses three, because DecoderFloor loads four at
    // each entered position. With outSize 100 the last position entered is 96.
    if (at + 4 > outSize) return;  // the last positions have no three bytes to key them
    // A position that directly follows the last span extends it, so a run of literals becomes one
    // span and the timed loop spends little on span bookkeeping.
    if (!spans.empty() && spans.back().to == at) {
      spans.back().to = static_cast<uint32_t>(at + 1);
    } else {
      spans.push_back({static_cast<uint32_t>(at), static_cast<uint32_t>(at + 1)});
    }
  };
  while (end - in >= 4 && out < outSize) {
    uint32_t cw;
    std::memcpy(&cw, in, 4);
    in += 4;
    // One control word carries 32 flags, lowest bit first. The last word may describe fewer
    // tokens, so the ends of input and output are tested before each one.
    for (int k = 0; k < 32 && in < end && out < outSize; ++k, cw >>= 1) {
      if ((cw & 1) == 0) {
        enter(out);
        ++out;
        ++in;
        continue;
      }
      // The low four bits of the match word hold the length and the upper twelve the table slot,
      // which is not needed here because nothing is copied.
      const uint32_t w = in[0] | in[1] << 8;
      // Lengths 1 to 15 stand for 3 to 17 bytes, so a stored 5 means 7. Zero announces an extra
      // byte, which covers 18 to 273.
      size_t len = w & 15;
      in += 2;
      if (len == 0) {
        len = static_cast<size_t>(*in++) + 18;
      } else {
        len += 2;
      }
      // A match enters its first position and skips the rest of its length, so well-compressed
      // data has fewer entries per output byte.
      enter(out);
      out += len;
    }
  }
  return spans;
}

void DecoderFloor(benchmark::State& state, const Corpus& corpus) {
  const std::string& in = corpus.get();
  std::vector<char> block(SynLZCompressBound(in.size()));
  const size_t n = SynCompress(in, block);
  const std::vector<Span> spans = EnteredSpans(block, n, in.size());
  // The corpus itself serves as the decoded output, since a correct decoder would have produced
  // exactly these bytes.
  const auto* out = reinterpret_cast<const uint8_t*>(in.data());
  uint32_t table[4096];
  std::memset(table, 0, sizeof table);
  for (auto _ : state) {
    for (const Span& s : spans) {
      for (uint32_t p = s.from; p < s.to; ++p) {
        uint32_t v;
        std::memcpy(&v, out + p, 4);
        // XORs bits 12 to 23 of the load with its low 12 bits; the mask drops the fourth byte's
        // influence. The bytes "abc" load as 0x636261 in the low 24 bits, and 0x636 ^ 0x261 gives
        // slot 0x457, or 1111.
        table[((v >> 12) ^ v) & 4095] = p;
      }
    }
    benchmark::DoNotOptimize(table);
    benchmark::ClobberMemory();
  }
  // Rated by the whole corpus size and not by the positions entered, so that the figure can be set
  // against the Decompress speed.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

// A request-sized parcel filled to the 128-goods limit.
void FillParcel(TMBParcel& p) {
  for (int i = 0; i < 128; ++i) {
    const std::string name = "Goods" + std::to_string(i);
    // Even numbers become integers and odd ones strings, 64 of each. ParcelGet relies on this
    // split when it picks the getter for a name.
    if (i % 2 == 0) {
      p.PutIntegerGoods(name, i);
    } else {
      p.PutStringGoods(name, "value of goods number " + std::to_string(i));
    }
  }
}

// The parcel is built inside the loop, so its construction and destruction count towards the time
// of the 128 puts.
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
  // The names are prepared ahead so that string building is not timed. They differ from the names
  // FillParcel stores in the case of the first letter.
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
  // Prints through the base class first, then records speed and size under the registered name,
  // from which main builds its tables.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      // A failed run leaves no entry, so its figure shows as 0 in the summary.
      if (r.error_occurred) continue;
      // A single run, or the median of repetitions; the other aggregates are not rates.
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (r.run_type == Run::RT_Aggregate && !median) continue;
      // function_name carries no aggregate suffix, so a median lands under the same key as a
      // single run.
      const std::string name = r.run_name.function_name;
      // Once a median is stored for a name, a plain run cannot replace it; a plain run stored
      // earlier is overwritten by the median.
      if (medians.count(name) && !median) continue;
      if (median) medians.insert(name);
      // The library derives this counter from SetBytesProcessed. The parcel benchmarks do not call
      // that, so they get no entry in speed.
      auto it = r.counters.find("bytes_per_second");
      if (it != r.counters.end()) speed[name] = it->second.value;
      auto ratio = r.counters.find("ratio");
      if (ratio != r.counters.end()) size_ratio[name] = ratio->second.value;
    }
  }
  std::map<std::string, double> speed, size_ratio;
  std::set<std::string> medians;
};

}  // namespace

int main(int argc, char** argv) {
  for (const Corpus& corpus : kCorpora) {
    for (const Codec& codec : kCodecs) {
      // The lambdas capture references and run later, which works because both tables have static
      // storage. The name pattern direction/corpus/codec is rebuilt by key in the summary below,
      // so the two must change together.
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
  for (const Corpus& corpus : kCorpora) {
    benchmark::RegisterBenchmark((std::string("DecoderFloor/") + corpus.name).c_str(),
                                 [&corpus](benchmark::State& s) { DecoderFloor(s, corpus); });
  }
  benchmark::RegisterBenchmark("Parcel/Put128", ParcelPut);
  benchmark::RegisterBenchmark("Parcel/Get128", ParcelGet);
  benchmark::RegisterBenchmark("Parcel/SaveToBuffer128", ParcelSaveToBuffer);
  benchmark::RegisterBenchmark("Parcel/SaveToStream128", ParcelSaveToStream);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\n%s\n", reporter.medians.empty() ? "single runs" : "medians of the repetitions");
  std::printf("html corpus: %s, %zu bytes\n", bench::HtmlCorpusSource(),
              bench::HtmlCorpus().size());
  std::printf("Side by side (MB/s; size = compressed/original; xLZ4 = SynLZ speed / LZ4 speed)\n");
  std::printf("%-8s %-10s %9s %9s %9s %9s %7s %7s %7s\n", "corpus", "direction", "SynLZ", "LZ4",
              "zlib1", "memcpy", "xLZ4", "sizeSyn", "sizeLZ4");
  for (const Corpus& corpus : kCorpora) {
    for (const char* dir : {"Compress", "Decompress"}) {
      auto key = [&](const char* codec) {
        return std::string(dir) + "/" + corpus.name + "/" + codec;
      };
      // Indexing the map yields 0 for a benchmark that was filtered out or failed, which is why
      // the divisions below are guarded. MB here means a million bytes.
      auto mb = [&](const char* codec) { return reporter.speed[key(codec)] / 1e6; };
      double lz4 = mb("LZ4");
      std::printf("%-8s %-10s %9.0f %9.0f %9.0f %9.0f %7.2f %7.3f %7.3f\n", corpus.name, dir,
                  mb("SynLZ"), lz4, mb("zlib1"), mb("memcpy"), lz4 > 0 ? mb("SynLZ") / lz4 : 0.0,
                  reporter.size_ratio[key("SynLZ")], reporter.size_ratio[key("LZ4")]);
    }
  }
  std::printf("\nDecoder floor: table upkeep alone over the same output (MB/s); the decoder's "
              "time as a multiple of the floor's\n");
  std::printf("%-8s %9s %9s %9s\n", "corpus", "floor", "SynLZ", "xFloor");
  for (const Corpus& corpus : kCorpora) {
    const double floor = reporter.speed[std::string("DecoderFloor/") + corpus.name] / 1e6;
    const double syn = reporter.speed[std::string("Decompress/") + corpus.name + "/SynLZ"] / 1e6;
    // Both speeds cover the same bytes, so the ratio of times is the inverse ratio of speeds: a
    // floor of 3000 MB/s against a decoder at 1000 MB/s prints 3.00.
    std::printf("%-8s %9.0f %9.0f %9.2f\n", corpus.name, floor, syn, syn > 0 ? floor / syn : 0.0);
  }
  benchmark::Shutdown();
  return 0;
}
