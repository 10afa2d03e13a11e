// Runs a fuzz target over stored inputs without libFuzzer, for the tests: every file named, and
// every file in every folder named. Each input runs in a child process of its own, bounded in
// time and in resident memory (watched while it runs, as libFuzzer does), so that one failing
// input does not hide the others; each failure is named.
//   TARGET [-timeout=SECONDS] [-rss_limit_mb=MB] PATH...
// The memory limit is lower than tools/fuzz.sh's because nothing here limits single allocations.
// Exits 1 when any input failed, 2 when a path cannot be read.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

// Leaves with exit status 3 when the peak resident memory is above the limit.
void CheckMemory(const std::string& file, long limitMb) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  if (usage.ru_maxrss / 1024 <= limitMb) return;
  std::fprintf(stderr, "replay: %s uses %ld MB, more than %ld MB\n", file.c_str(),
               usage.ru_maxrss / 1024, limitMb);
  std::_Exit(3);
}

// Runs one input in this (child) process and leaves with its verdict.
[[noreturn]] void RunChild(const std::string& file, unsigned timeout, long rssLimitMb) {
  std::string bytes;
  if (!arkivo::LoadFileToString(file, bytes)) {
    std::fprintf(stderr, "replay: cannot read %s\n", file.c_str());
    std::_Exit(2);
  }
  alarm(timeout);
  std::thread([file, rssLimitMb] {
    for (;;) {
      CheckMemory(file, rssLimitMb);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }).detach();
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  CheckMemory(file, rssLimitMb);
  std::exit(0);  // through exit, so that the leak checker looks
}

std::string Verdict(int status, unsigned timeout) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
    return "more than " + std::to_string(timeout) + " s";
  if (WIFSIGNALED(status)) return std::string("signal ") + strsignal(WTERMSIG(status));
  return "status " + std::to_string(status);
}

}  // namespace

int main(int argc, char** argv) {
  unsigned timeout = 60;
  long rss_limit_mb = 512;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("-timeout=", 0) == 0) {
      timeout = static_cast<unsigned>(std::atoi(arg.c_str() + 9));
    } else if (arg.rfind("-rss_limit_mb=", 0) == 0) {
      rss_limit_mb = std::atol(arg.c_str() + 14);
    } else if (fs::is_directory(arg)) {
      std::vector<std::string> found;
      for (const auto& entry : fs::directory_iterator(arg))
        if (entry.is_regular_file()) found.push_back(entry.path().string());
      std::sort(found.begin(), found.end());
      files.insert(files.end(), found.begin(), found.end());
    } else if (fs::is_regular_file(arg)) {
      files.push_back(arg);
    } else {
      std::fprintf(stderr, "replay: no such file or folder: %s\n", arg.c_str());
      return 2;
    }
  }

  std::vector<std::string> failed;
  for (const std::string& file : files) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
      std::perror("replay: fork");
      return 2;
    }
    if (child == 0) RunChild(file, timeout, rss_limit_mb);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) continue;
    failed.push_back(file);
    std::fprintf(stderr, "replay: FAILED %s (%s)\n", file.c_str(),
                 Verdict(status, timeout).c_str());
  }
  std::printf("replay: %zu inputs, %zu failed\n", files.size(), failed.size());
  for (const std::string& file : failed) std::printf("  failed: %s\n", file.c_str());
  return failed.empty() ? 0 : 1;
}
