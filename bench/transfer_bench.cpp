// Whole-file throughput of TMBFileTransfer against a real mbstandin process on loopback, with
// 1, 4 and 8 block workers, next to a plain TCP copy of the same bytes between two files of our
// own. The plain copy is the ceiling the machine allows (disk cache, loopback, the copying in the
// kernel); the vs_raw counter says how much of it the block protocol keeps.
//
// The file is 256 MiB; ARK_TRANSFER_MIB makes it smaller (the smoke test runs 4 MiB).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "middleware/files/transfer.h"
#include "middleware/services/connection.h"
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

// The stand-in, a signed-in connection, and the local source file (also placed in the web root
// as the download's source, so the downloads do not depend on the uploads).
struct Fixture {
  testutil::Standin standin;
  testutil::ScratchDir local;
  TMBConnection connection;
  int64_t size = FileBytes();
  std::string source = local.File("source.bin");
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
    connection.Host = "127.0.0.1";
    connection.Port = standin.WebPort();
    connection.TaskPort = standin.TaskPort();
    connection.UserId = testutil::kUser;
    connection.UserPassword = testutil::kPassword;
    connection.HeartbeatInterval = 3600;
    if (!connection.Connect()) error = "connect: " + connection.LastError;
  }
};

std::unique_ptr<Fixture> shared;

Fixture& Shared() {
  if (!shared) shared = std::make_unique<Fixture>();
  return *shared;
}

// Bytes per second of every run, for the closing summary.
std::map<std::string, double> rates;

void Report(benchmark::State& state, const std::string& name, int64_t size, double seconds) {
  state.SetBytesProcessed(state.iterations() * size);
  if (seconds <= 0) return;
  const double rate = static_cast<double>(state.iterations() * size) / seconds;
  rates[name] = rate;
  const auto raw = rates.find("raw");
  if (raw != rates.end() && name != "raw") state.counters["vs_raw"] = rate / raw->second;
}

// The loop's own wall clock: the real-time figure the library reports is not handed to the
// benchmark itself.
double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const bool ok = upload ? ftp.UploadFile(f.source, "pushed.bin", 0)
                           : ftp.DownloadFile("fetch.bin", pulled, 0);
    if (!ok) {
      std::string text;
      ftp.FetchLastError(text);
      return state.SkipWithError(((upload ? "upload: " : "download: ") + text).c_str());
    }
  }
  const double seconds = Seconds(start);
  if (!SameFiles(f.source, upload ? f.standin.WebRoot() + "/pushed.bin" : pulled))
    return state.SkipWithError("the copy differs from the source");
  Report(state, (upload ? "up/" : "down/") + std::to_string(workers), f.size, seconds);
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
  const auto start = std::chrono::steady_clock::now();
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
    if (s >= 0 && in >= 0 && connect(s, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0) {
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
  const double seconds = Seconds(start);
  close(listener);
  if (!failure.empty()) return state.SkipWithError(failure.c_str());
  Report(state, "raw", f.size, seconds);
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
  const auto raw = rates.find("raw");
  if (raw != rates.end()) {
    std::printf("\nraw TCP copy file to file: %.0f MB/s\n", raw->second / 1e6);
    for (const auto& [name, rate] : rates)
      if (name != "raw")
        std::printf("%-7s %8.0f MB/s  %5.1f %% of raw\n", name.c_str(), rate / 1e6,
                    100 * rate / raw->second);
  }
  shared.reset();  // stops the stand-in and removes the files before the process ends
  return 0;
}
