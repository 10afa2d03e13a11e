#include "platform/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace arkivo {

namespace {
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;
}  // namespace

bool ReadWholeFile(const std::string& fileName, const std::function<char*(size_t)>& resize) {
  FilePtr f(std::fopen(fileName.c_str(), "rb"));
  if (!f) return false;
  struct stat st {};
  if (fstat(fileno(f.get()), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  size_t size = static_cast<size_t>(st.st_size);
  char* data = resize(size);
  if (size != 0 && std::fread(data, 1, size, f.get()) != size) return false;
  // The file may have grown since fstat: take the rest as well.
  char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f.get())) > 0) {
    data = resize(size + n);
    std::memcpy(data + size, chunk, n);
    size += n;
  }
  return !std::ferror(f.get());
}

bool LoadFileToString(const std::string& fileName, std::string& text) {
  std::string buffer;
  if (!ReadWholeFile(fileName, [&buffer](size_t n) {
        buffer.resize(n);
        return buffer.data();
      }))
    return false;
  text = std::move(buffer);
  return true;
}

bool SaveStringToFile(std::string_view text, const std::string& fileName) {
  FilePtr f(std::fopen(fileName.c_str(), "wb"));
  if (!f) return false;
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), f.get()) != text.size())
    return false;
  return std::fclose(f.release()) == 0;
}

int64_t GetFileSize(const std::string& fileName) {
  struct stat st {};
  if (stat(fileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

std::string AppDir() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "./";
  std::string s(path, static_cast<size_t>(n));
  auto slash = s.rfind('/');
  return slash == std::string::npos ? std::string("./") : s.substr(0, slash + 1);
}

}  // namespace arkivo
