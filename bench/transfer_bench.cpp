// Whole-file throughput of TMBFileTransfer against a real mbstandin process on loopback, with
// 1, 4 and 8 block workers, next to a plain TCP copy of the same bytes between two files of our
// own over one connection: what the machine moves without the block protocol's round trips
// (vs_raw). Several workers use several connections, so they may pass the single stream.
// cpu_s_per_GB counts both processes, and tells the per-block cost when other load on the
// machine blurs the rates.
//
// The file is 256 MiB; ARK_TRANSFER_MIB makes it smaller (the smoke test runs 4 MiB). For
// steadier figures: --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "middleware/files/transfer.h"
#include "middleware/services/connection.h"
#include "tests/session_fixture.h"
#include "tests/standin/standin_fixture.h"

namespace {

using namespace arkivo;
namespace fs = std::filesystem;

constexpr size_t kChunk = 65536;  // the transfer's block size, also the raw copy's piece

int64_t FileBytes() {
  const char* text = std::getenv("ARK_TRANSFER_MIB");
  const long mib = text != nullptr ? std::atol(text) : 0;
  return (mib > 0 ? mib : 256) << 20;
}

bool WriteSource(const std::string& file, int64_t size) {
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // Random-ish so no layer can profit from runs of zeros; one pattern of 1 MiB repeated is
  // enough, as nothing on the road compresses.
  std::vector<uint32_t> pattern((1 << 20) / 4);
  std::mt19937 random(20240611);
  for (uint32_t& word : pattern) word = random();
  bool ok = true;
  for (int64_t done = 0; ok && done < size;) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(size - done, 1 << 20));
    ok = write(fd, pattern.data(), n) == static_cast<ssize_t>(n);
    done += static_cast<int64_t>(n);
  }
  return close(fd) == 0 && ok;
}

bool SameFiles(const std::string& a, const std::string& b) {
  std::error_code ec;
  if (fs::file_size(a, ec) != fs::file_size(b, ec) || ec) return false;
  std::FILE* fa = std::fopen(a.c_str(), "rb");
  std::FILE* fb = std::fopen(b.c_str(), "rb");
  bool same = fa != nullptr && fb != nullptr;
  std::vector<char> x(1 << 20), y(1 << 20);
  while (same) {
    const size_t na = std::fread(x.data(), 1, x.size(), fa);
    const size_t nb = std::fread(y.data(), 1, y.size(), fb);
    same = na == nb && std::memcmp(x.data(), y.data(), na) == 0;
    if (na == 0) break;
  }
  if (fa != nullptr) std::fclose(fa);
  if (fb != nullptr) std::fclose(fb);
  return same;
}

// CPU seconds (user and system) a process has used; the stand-in's from /proc, in clock ticks.
double CpuSeconds(pid_t pid) {
  if (pid == 0) {
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    return static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
           static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
  }
  std::string stat;
  if (!LoadFileToString("/proc/" + std::to_string(pid) + "/stat", stat)) return 0;
  const size_t end = stat.rfind(')');
  if (end == std::string::npos) return 0;
  // After the name: state, then fields 4 to 13, then utime and stime.
  std::istringstream fields(stat.substr(end + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i >= 14) ticks += std::atof(field.c_str());
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The stand-in: the child of this process named mbstandin (the fixture keeps its id to itself).
pid_t ServerPid() {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat;
    if (!LoadFileToString(entry.path().string() + "/stat", stat)) continue;
    const size_t open = stat.find('('), end = stat.rfind(')');
    if (open == std::string::npos || end == std::string::npos) continue;
    std::istringstream rest(stat.substr(end + 2));
    std::string state;
    long parent = 0;
    rest >> state >> parent;
    if (parent == getpid() && stat.compare(open + 1, end - open - 1, "mbstandin") == 0)
      return static_cast<pid_t>(std::atol(name.c_str()));
  }
  return 0;
}

// The stand-in, a signed-in connection, and the local source file (also placed in the web root
// as the download's source, so the downloads do not depend on the uploads).
struct Fixture {
  testutil::Standin standin;
  testutil::ScratchDir local;
  testutil::SignedIn session{standin, false};
  TMBConnection& connection = session.connection;
  int64_t size = FileBytes();
  std::string source = local.File("source.bin");
  pid_t server = ServerPid();
  std::string error;

  Fixture() {
    if (!WriteSource(source, size)) {
      error = "cannot write the source file";
      return;
    }
    std::error_code ec;
    fs::create_directories(standin.WebRoot(), ec);
    fs::copy_file(source, standin.WebRoot() + "/fetch.bin", fs::copy_options::overwrite_existing,
                  ec);
    if (ec) {
      error = "cannot place the download's source: " + ec.message();
      return;
    }
    if (!connection.Connect()) error = "connect: " + connection.LastError;
  }
};

std::unique_ptr<Fixture> shared;

Fixture& Shared() {
  if (!shared) shared = std::make_unique<Fixture>();
  return *shared;
}

// Bytes per second and CPU seconds per GB of every run, by variant, for the vs_raw counters and
// the closing summary.
std::map<std::string, std::vector<double>> rates, cpu_per_gb;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Wall clock and CPU time of both ends from the start of a benchmark's loop.
struct Meter {
  pid_t server;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  double cpu = CpuSeconds(0) + (server != 0 ? CpuSeconds(server) : 0);
};

void Report(benchmark::State& state, const Meter& meter, const std::string& name, int64_t size) {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - meter.start).count();
  const double cpu = CpuSeconds(0) + (meter.server != 0 ? CpuSeconds(meter.server) : 0) - meter.cpu;
  const double bytes = static_cast<double>(state.iterations() * size);
  state.SetBytesProcessed(state.iterations() * size);
  state.counters["cpu_s_per_GB"] = cpu / (bytes / 1e9);
  cpu_per_gb[name].push_back(cpu / (bytes / 1e9));
  if (seconds <= 0) return;
  rates[name].push_back(bytes / seconds);
  const auto raw = rates.find("raw");
  if (raw != rates.end() && name != "raw")
    state.counters["vs_raw"] = rates[name].back() / Median(raw->second);
}

void Move(benchmark::State& state, bool upload) {
  Fixture& f = Shared();
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  const int workers = static_cast<int>(state.range(0));
  TMBFileTransfer ftp;
  ftp.SetConnection(&f.connection);
  ftp.SetThreadCount(workers);
  ftp.BlockSize = static_cast<int32_t>(kChunk);
  ftp.SetTaskTimeout(60);
  const std::string pulled = f.local.File("pulled.bin");
  const Meter meter{f.server};
  for (auto _ : state) {
    const bool ok = upload ? ftp.UploadFile(f.source, "pushed.bin", 0)
                           : ftp.DownloadFile("fetch.bin", pulled, 0);
    if (!ok) {
      std::string text;
      ftp.FetchLastError(text);
      return state.SkipWithError(((upload ? "upload: " : "download: ") + text).c_str());
    }
  }
  Report(state, meter, (upload ? "up/" : "down/") + std::to_string(workers), f.size);
  if (!SameFiles(f.source, upload ? f.standin.WebRoot() + "/pushed.bin" : pulled))
    return state.SkipWithError("the copy differs from the source");
}

void BM_Upload(benchmark::State& state) {
  Move(state, true);
}

void BM_Download(benchmark::State& state) {
  Move(state, false);
}

// The same bytes file to file over a loopback connection of our own: one thread reads the
// source in 64 KiB pieces and sends them, the listener's thread writes what it receives into a
// pre-sized file, as the transfer's receiving side does. Kernel defaults for the socket buffers.
void BM_RawTcpCopy(benchmark::State& state) {
  Fixture& f = Shared();
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  const std::string target = f.local.File("raw.bin");
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t at_size = sizeof at;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      listen(listener, 4) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&at), &at_size) != 0) {
    if (listener >= 0) close(listener);
    return state.SkipWithError("cannot listen on loopback");
  }
  std::string failure;
  const Meter meter{0};
  for (auto _ : state) {
    int64_t received = -1;
    std::thread sink([&] {
      const int peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      const int out = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (peer < 0 || out < 0 || ftruncate(out, f.size) != 0) {
        if (peer >= 0) close(peer);
        if (out >= 0) close(out);
        return;
      }
      std::vector<char> buffer(kChunk);
      int64_t total = 0;
      for (;;) {
        const ssize_t got = recv(peer, buffer.data(), buffer.size(), 0);
        if (got <= 0 || pwrite(out, buffer.data(), static_cast<size_t>(got), total) != got) break;
        total += got;
      }
      close(out);
      close(peer);
      received = total;
    });
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int in = open(f.source.c_str(), O_RDONLY | O_CLOEXEC);
    const bool connected =
        s >= 0 && in >= 0 && connect(s, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    if (!connected) shutdown(listener, SHUT_RDWR);  // wakes the sink from its accept
    if (connected) {
      std::vector<char> buffer(kChunk);
      ssize_t got;
      while ((got = read(in, buffer.data(), buffer.size())) > 0) {
        ssize_t sent = 0;
        while (sent < got) {
          const ssize_t n =
              send(s, buffer.data() + sent, static_cast<size_t>(got - sent), MSG_NOSIGNAL);
          if (n <= 0) break;
          sent += n;
        }
        if (sent < got) break;
      }
    }
    if (in >= 0) close(in);
    if (s >= 0) close(s);  // the sink sees the end and finishes
    sink.join();
    if (received != f.size) {
      failure = "the raw copy moved " + std::to_string(received) + " bytes";
      break;
    }
  }
  close(listener);
  if (!failure.empty()) return state.SkipWithError(failure.c_str());
  Report(state, meter, "raw", f.size);
}

}  // namespace

// The raw copy first: the transfers' vs_raw counters need its figure.
BENCHMARK(BM_RawTcpCopy)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_Upload)
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();
BENCHMARK(BM_Download)
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Medians over --benchmark_repetitions; decimal megabytes.
  const auto raw = rates.find("raw");
  if (raw != rates.end()) {
    const double ceiling = Median(raw->second);
    std::printf("\n%-7s %6.0f MB/s  %5.2f CPU s/GB (raw TCP copy, file to file, %zu runs)\n", "raw",
                ceiling / 1e6, Median(cpu_per_gb["raw"]), raw->second.size());
    for (const auto& [name, runs] : rates)
      if (name != "raw")
        std::printf("%-7s %6.0f MB/s  %5.2f CPU s/GB  %5.1f %% of raw\n", name.c_str(),
                    Median(runs) / 1e6, Median(cpu_per_gb[name]), 100 * Median(runs) / ceiling);
  }
  shared.reset();  // stops the stand-in and removes the files before the process ends
  return 0;
}
