/*
 * Reads and writes whole files through stdio or raw descriptors and reports failure by return
 * value. Both loading paths end in ReadWholeFile, which fills storage supplied by a callback.
 * Saving either overwrites the file in place or, in ReplaceFileContent, goes through a temporary
 * file in a strict order: write, sync, close, rename, then sync the folder.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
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
  // The size is only a first guess. Files under /proc report 0, so their content arrives entirely
  // through the second loop.
  size_t size = static_cast<size_t>(st.st_size);
  char* data = resize(size);
  if (size != 0 && std::fread(data, 1, size, f.get()) != size) return false;
  // The file may have grown since fstat: take the rest as well.
  char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f.get())) > 0) {
    // resize may move the storage, so the start address is taken afresh before the chunk is
    // appended.
    data = resize(size + n);
    std::memcpy(data + size, chunk, n);
    size += n;
  }
  return !std::ferror(f.get());
}

bool LoadFileToString(const std::string& fileName, std::string& text) {
  // Reading into a local buffer leaves text unchanged when the read fails.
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
  // Buffered bytes may reach the file only at fclose, so its result counts. The pointer is
  // released first because the deleter would discard that result and close again.
  return std::fclose(f.release()) == 0;
}

namespace {

// Makes a rename in the folder of fileName last: the folder's entry must reach the disk too.
void SyncFolderOf(const std::string& fileName) {
  // "a.txt" gives ".", "/a.txt" gives "/" and "/x/a.txt" gives "/x". Errors from here on are
  // ignored, as the rename has already happened.
  const size_t slash = fileName.rfind('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : fileName.substr(0, slash);
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

bool ReplaceFileContent(std::string_view text, const std::string& fileName, std::string* error) {
  auto fail = [error](int code) {
    if (error != nullptr) *error = std::strerror(code);
    return false;
  };
  // Beside the file, so that the rename stays within one file system; a name no other writer
  // (another thread, another copy of the program) takes at the same time.
  static std::atomic<unsigned> counter{0};
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = fileName + ".tmp" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    // O_EXCL makes open fail with EEXIST if the name is taken, for instance by a leftover file;
    // the next attempt then uses a new counter value.
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return fail(errno);
  }
  if (fd < 0) return fail(EEXIST);
  struct stat old {};
  // The rename brings the new file's mode with it, so the old permission bits are copied
  // beforehand; fchmod is not subject to the umask.
  if (stat(fileName.c_str(), &old) == 0 && S_ISREG(old.st_mode)) fchmod(fd, old.st_mode & 07777);
  int code = 0;
  for (size_t done = 0; done < text.size() && code == 0;) {
    // write may accept only part of the text, so done advances by what was taken, and an
    // interrupted call is repeated.
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n > 0)
      done += static_cast<size_t>(n);
    else if (n == 0 || errno != EINTR)
      code = n == 0 ? EIO : errno;
  }
  if (code == 0 && fsync(fd) != 0) code = errno;
  // The descriptor is closed even after an error, but the first error is the one reported.
  if (close(fd) != 0 && code == 0) code = errno;
  if (code == 0 && rename(temp.c_str(), fileName.c_str()) != 0) code = errno;
  if (code != 0) {
    unlink(temp.c_str());
    return fail(code);
  }
  SyncFolderOf(fileName);
  return true;
}

int64_t GetFileSize(const std::string& fileName) {
  struct stat st {};
  if (stat(fileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

std::string AppDir() {
  char path[4096];
  // readlink adds no terminator, so the string is built from the returned length; "/opt/app/run"
  // becomes "/opt/app/".
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "./";
  std::string s(path, static_cast<size_t>(n));
  auto slash = s.rfind('/');
  return slash == std::string::npos ? std::string("./") : s.substr(0, slash + 1);
}

}  // namespace arkivo
