// Small helpers shared by the tests: a private scratch folder and running a program.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/files.h"

extern char** environ;

namespace arkivo::testutil {

// A fresh folder under the system's temporary folder, removed when the object goes.
class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "arkivo-test-XXXXXX").string();
    char* made = mkdtemp(tmpl.data());
    if (made == nullptr) std::abort();
    path_ = made;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// A program started for a test, its standard output captured; killed when the object goes.
class Process {
 public:
  // args[0] is looked up in PATH when it holds no slash.
  explicit Process(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      // A test that dies without its destructors (an abort, a sanitizer report) takes its
      // programs with it; otherwise they would hold its output open for the test runner.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    out_ = out[0];
    if (pid_ < 0) {
      pid_ = 0;
      close(out_);
      out_ = -1;
      throw std::runtime_error("cannot start " + args[0]);
    }
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process() {
    Kill();
    if (out_ >= 0) close(out_);
  }

  // Reads the output until done(what was read) holds or the seconds run out.
  const std::string& ReadUntil(const std::function<bool(const std::string&)>& done, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done(text_) && std::chrono::steady_clock::now() < deadline) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      char buf[256];
      ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) break;
      text_.append(buf, static_cast<size_t>(n));
    }
    return text_;
  }
  const std::string& Output() const { return text_; }
  pid_t Pid() const { return pid_; }

  void Kill() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = 0;
    }
  }

 private:
  pid_t pid_ = 0;
  int out_ = -1;
  std::string text_;
};

// n bytes that do not compress, the same for the same seed.
inline std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(random());
  return out;
}

// A whole file's content; empty when it cannot be read.
inline std::string FileText(const std::string& file) {
  std::string text;
  LoadFileToString(file, text);
  return text;
}

// Bytes from small numbers, for expected images.
inline std::string Bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

struct RunResult {
  int status = -1;
  std::string out, err;
};

// Runs a shell command line with the given bytes on stdin and collects what it writes.
inline RunResult Run(const std::string& commandLine, const std::string& input = "") {
  ScratchDir dir;
  SaveStringToFile(input, dir.File("in"));
  std::string line =
      commandLine + " <" + dir.File("in") + " >" + dir.File("out") + " 2>" + dir.File("err");
  RunResult r;
  int raw = std::system(line.c_str());
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  LoadFileToString(dir.File("out"), r.out);
  LoadFileToString(dir.File("err"), r.err);
  return r;
}

// Built with AddressSanitizer: it slows the code down a few times and holds freed memory back.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

// The processor time of the calling thread so far: a bound on work that holds on a machine
// busy with other builds too.
inline long long ThreadCpuMilliseconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1000LL + t.tv_nsec / 1'000'000;
}

}  // namespace arkivo::testutil
