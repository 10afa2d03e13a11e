// Small helpers shared by the tests: a private scratch folder and running a program.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/files.h"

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

}  // namespace arkivo::testutil
