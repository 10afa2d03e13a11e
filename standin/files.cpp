/*
 * Turns client file requests into work on disk below one folder. Requests come in two ways: Handle
 * reads names from a parcel and puts the result into the answer, while the block methods take
 * plain arguments so that large files can move in pieces. Both send client paths through Resolve,
 * or ResolveFile for a file to be written or deleted, before touching the disk. CreateFile has to
 * run before WriteBlock, since it fixes the size the blocks must fit into. Refusals are thrown as
 * TaskError.
 */
#include "standin/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <vector>

#include "data/memdataset.h"
#include "middleware/parcel/recordset.h"
#include "middleware/parcel/tasks.h"
#include "platform/datetime.h"
#include "platform/files.h"

namespace arkivo::standin {

namespace fs = std::filesystem;

namespace {

// Compares whole path components, so "/srv/web2" is not inside "/srv/web", which a plain text
// prefix test would accept. The root counts as inside itself. Both paths must already be resolved,
// as ".." and links are not interpreted here.
bool Inside(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// "*" and "?" wildcards; "*.*" and "*" match everything.
bool MaskMatches(std::string_view mask, std::string_view name) {
  // An empty mask matches too. "*.*" has to be caught here because the loop below would demand a
  // dot and leave out a name such as "README".
  if (mask.empty() || mask == "*" || mask == "*.*") return true;
  // star is the last "*" seen and mark the place in name where its match ends. On a mismatch the
  // star takes one more character and matching resumes behind it. With "a*c" and "abcc" the star
  // first takes "b", then "bc", and the last "c" completes the match.
  size_t m = 0, n = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    if (m < mask.size() && (mask[m] == '?' || mask[m] == name[n])) {
      ++m;
      ++n;
    } else if (m < mask.size() && mask[m] == '*') {
      star = m++;
      mark = n;
    } else if (star != std::string_view::npos) {
      m = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

// The time in days: seconds since the system clock's epoch divided by 86400, plus 25569, so twelve
// hours after the epoch gives 25569.5. A time that cannot be read gives 0.
double FileTime(const fs::path& p) {
  std::error_code ec;
  auto t = fs::last_write_time(p, ec);
  if (ec) return 0;
  auto sys = std::chrono::file_clock::to_sys(t);
  return 25569.0 + std::chrono::duration<double>(sys.time_since_epoch()).count() / 86400.0;
}

// Owns a descriptor and closes it on every way out, exceptions included. A negative value from a
// failed open is left alone. Do not copy it, or the same descriptor is closed twice.
struct Fd {
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  int fd;
};

}  // namespace

WebRootFiles::WebRootFiles(const std::string& webRoot, int maxBlockBytes)
    : max_block_(maxBlockBytes) {
  std::error_code ec;
  fs::create_directories(webRoot, ec);
  // Stored resolved because Resolve compares resolved paths with it; a link left in root_ would
  // make client paths seem to lie outside.
  root_ = fs::weakly_canonical(fs::absolute(webRoot));
}

fs::path WebRootFiles::Resolve(const std::string& clientPath) const {
  std::string text = clientPath;
  std::replace(text.begin(), text.end(), '\\', '/');
  // A zero byte would end the path early in the C calls below, which would then open another name
  // than the one checked.
  if (text.empty() || text.find('\0') != std::string::npos) throw TaskError("Invalid path.");
  fs::path p(text);
  if (p.is_relative()) p = root_ / p;
  std::error_code ec;
  // Links and ".." are followed in the part that exists and the rest is normalized by text, so a
  // file still to be created passes too. With the root "/srv/web", "a\..\b.txt" becomes
  // "/srv/web/b.txt", while "..\b.txt" becomes "/srv/b.txt" and is refused.
  fs::path resolved = fs::weakly_canonical(p, ec);
  if (ec || !Inside(resolved, root_)) throw TaskError("Path outside the web root: " + clientPath);
  return resolved;
}

fs::path WebRootFiles::ResolveFile(const std::string& clientPath) const {
  fs::path file = Resolve(clientPath);
  std::error_code ec;
  // A path ending in a separator has no filename. A missing path is not a folder, so new files are
  // accepted.
  if (file == root_ || !file.has_filename() || fs::is_directory(file, ec))
    throw TaskError("Not a file: " + clientPath);
  return file;
}

namespace {

// Writes content to a new file beside file (so inside its confined folder) and renames it over
// file, so that a reader never sees half a file.
void ReplaceFile(const fs::path& file, std::string_view content) {
  // The temporary file shares the target's folder because rename cannot move a file between file
  // systems.
  std::string temp = (file.parent_path() / ".upload-XXXXXX").string();
  Fd f(::mkstemp(temp.data()));
  if (f.fd < 0) throw TaskError("Cannot write file.");
  // mkstemp makes the file readable by its owner only; the mode is set before the file takes its
  // final name.
  bool ok = ::fchmod(f.fd, 0644) == 0;
  // write may take only part of the data, so the loop goes on from done and repeats an interrupted
  // call. Empty content skips the loop and leaves an empty file.
  for (size_t done = 0; ok && done < content.size();) {
    const ssize_t n = ::write(f.fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  if (!ok || ::rename(temp.c_str(), file.c_str()) != 0) {
    // Taken before unlink, which may change errno.
    const std::string reason = std::strerror(errno);
    ::unlink(temp.c_str());
    throw TaskError("Cannot write file: " + reason);
  }
}

}  // namespace

void WebRootFiles::Handle(int functionId, TMBParcel& request, TMBParcel& answer) {
  std::error_code ec;
  switch (functionId) {
    case kFileDiskList:  // the disks a client may see: the web root
      answer.PutStringGoods("DiskList", root_.string() + "\r\n");
      return;
    case kFileList: {
      const fs::path dir = Resolve(request.GetStringGoods("Path"));
      if (!fs::is_directory(dir, ec))
        throw TaskError("Folder not found: " + request.GetStringGoods("Path"));
      const std::string mask = request.GetStringGoods("FileMask");
      struct Entry {
        std::string name;
        bool folder;
        int64_t size;
        double time;
      };
      std::vector<Entry> entries;
      for (const auto& e : fs::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        const bool folder = e.is_directory(ec);
        // The mask applies to files only, so subfolders stay reachable under a mask such as
        // "*.jpg".
        if (!folder && !MaskMatches(mask, name)) continue;
        entries.push_back(
            {name, folder, folder ? 0 : static_cast<int64_t>(e.file_size(ec)), FileTime(e.path())});
      }
      std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        // Folders first, then by name in byte order, so capital letters come before small ones.
        return a.folder != b.folder ? a.folder : a.name < b.name;
      });
      TMBMemDataset ds;
      ds.FieldDefs().Add("FileName", ftString, 255);
      ds.FieldDefs().Add("SortOrder", ftInteger);
      ds.FieldDefs().Add("FileSize", ftLargeint);
      ds.FieldDefs().Add("FileDate", ftDateTime);
      ds.Open();
      for (const Entry& e : entries) {
        ds.Append();
        ds.Fields(0).SetAsString(e.name);
        ds.Fields(1).SetAsInteger(e.folder ? 0 : 1);
        ds.Fields(2).SetAsLargeInt(e.size);
        ds.Fields(3).SetAsDateTime(e.time);
        ds.Post();
      }
      TMBRecordSet rs;
      if (!rs.LoadFromDataset(ds)) throw TaskError(rs.LastError);
      answer.PutRecordSetGoods("FileList", rs);
      return;
    }
    case kFileCreateDirectory:
      CreateFolder(request.GetStringGoods("DirName"));
      return;
    case kFileDelete: {
      const fs::path file = ResolveFile(request.GetStringGoods("FileName"));
      // fs::remove would also delete an empty folder or a special file, hence the test for a
      // regular file first.
      if (!fs::is_regular_file(file, ec) || !fs::remove(file, ec))
        throw TaskError("Cannot delete file: " + request.GetStringGoods("FileName"));
      return;
    }
    case kFileGetPath: {
      const int type = request.GetIntegerGoods("PathType");
      // Both known types are answered with the web root.
      if (type != kPathWebRoot && type != kPathDialogStart) throw TaskError("Unknown path type: " + std::to_string(type));
      answer.PutStringGoods("Path", root_.string());
      return;
    }
    case kFileRead: {
      const fs::path file = Resolve(request.GetStringGoods("FileName"));
      const int64_t size = GetFileSize(file.string());
      if (size < 0) throw TaskError("File not found: " + request.GetStringGoods("FileName"));
      // The whole file travels in one answer, so the block limit applies; ReadBlock serves larger
      // files in pieces.
      if (size > max_block_) throw TaskError("File too large to read in one request.");
      MemoryStream content;
      if (!content.LoadFromFile(file.string())) throw TaskError("Cannot read file.");
      answer.PutMemoryStreamGoods("FileContent", &content);
      return;
    }
    case kFileWrite: {
      const fs::path file = ResolveFile(request.GetStringGoods("FileName"));
      MemoryStream content;
      request.GetStreamGoods("FileContent", content);
      // An error is not checked here: without the folder, ReplaceFile cannot make its temporary
      // file and throws.
      fs::create_directories(file.parent_path(), ec);
      ReplaceFile(file, content.View());
      return;
    }
    case kFileDirectoryExists:
      // A missing folder is answered with false, but a path outside the web root still throws.
      answer.PutBooleanGoods(
          "DirectoryExists",
          fs::is_directory(Resolve(request.GetStringGoods("DirectoryName")), ec));
      return;
    default:
      throw TaskError("Unknown function: " + std::to_string(functionId));
  }
}

int64_t WebRootFiles::FileSize(const std::string& name) const {
  const int64_t size = GetFileSize(Resolve(name).string());
  if (size < 0) throw TaskError("File not found: " + name);
  return size;
}

// Gives the file its full size at once, emptying an existing one. The bytes read as zero until
// WriteBlock fills them, so blocks may arrive in any order.
void WebRootFiles::CreateFile(const std::string& name, int64_t size) const {
  if (size < 0) throw TaskError("Invalid file size.");
  const fs::path file = ResolveFile(name);
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  Fd f(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (f.fd < 0 || ::ftruncate(f.fd, size) != 0) throw TaskError("Cannot create file: " + name);
}

std::string WebRootFiles::ReadBlock(const std::string& name, int64_t offset, int64_t size) const {
  if (offset < 0 || size < 0 || size > max_block_) throw TaskError("Invalid block.");
  Fd f(::open(Resolve(name).c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) throw TaskError("File not found: " + name);
  std::string data(static_cast<size_t>(size), '\0');
  ssize_t got = ::pread(f.fd, data.data(), data.size(), offset);
  // A block is returned whole or not at all. In a file of 10 bytes, offset 8 with size 4 yields 2
  // bytes and fails, so the caller must shorten the last block, using FileSize.
  if (got != size) throw TaskError("Block beyond the end of the file.");
  return data;
}

void WebRootFiles::WriteBlock(const std::string& name, int64_t offset,
                              std::string_view data) const {
  const fs::path file = ResolveFile(name);
  const int64_t size = GetFileSize(file.string());
  // Blocks go into a file made by its creation task, and only inside its size (subtracted,
  // never added: offset + length could pass the largest offset).
  if (size < 0) throw TaskError("File not created: " + name);
  // With a size of 100 and offset 90, 10 bytes fit and 11 are refused.
  if (offset < 0 || offset > size || static_cast<int64_t>(data.size()) > size - offset)
    throw TaskError("Block beyond the end of the file.");
  // Opened without O_TRUNC, which would wipe the blocks written before.
  Fd f(::open(file.c_str(), O_WRONLY | O_CLOEXEC));
  if (f.fd < 0 ||
      ::pwrite(f.fd, data.data(), data.size(), offset) != static_cast<ssize_t>(data.size()))
    throw TaskError("Cannot write block.");
}

void WebRootFiles::CreateFolder(const std::string& name) const {
  const fs::path dir = Resolve(name);
  std::error_code ec;
  fs::create_directories(dir, ec);
  // The folder's presence decides, not ec: an existing folder is a success, a file of that name is
  // an error.
  if (!fs::is_directory(dir, ec)) throw TaskError("Cannot create folder: " + name);
}

std::string WebRootFiles::FolderObjects(const std::string& name) const {
  const fs::path dir = Resolve(name);
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) throw TaskError("Folder not found: " + name);
  std::vector<std::pair<std::string, int32_t>> objects;
  // Breadth-first, folders before files within a folder: each folder comes before its content.
  std::vector<fs::path> pending = {dir};
  // Goes by index because pending grows inside the loop, which can invalidate iterators and
  // references into it.
  for (size_t i = 0; i < pending.size(); ++i) {
    std::vector<fs::directory_entry> entries;
    for (const auto& e : fs::directory_iterator(pending[i], ec)) {
      if (e.is_symlink(ec)) continue;  // links could lead outside the web root
      entries.push_back(e);
    }
    std::sort(entries.begin(), entries.end(), [&](const auto& a, const auto& b) {
      std::error_code e2;
      const bool fa = a.is_directory(e2), fb = b.is_directory(e2);
      return fa != fb ? fa : a.path().filename() < b.path().filename();
    });
    for (const auto& e : entries) {
      const bool folder = e.is_directory(ec);
      objects.emplace_back(e.path().lexically_relative(dir).generic_string(), folder ? 0 : 1);
      if (folder) pending.push_back(e.path());
    }
  }
  // The name column is as wide as the longest name plus a closing zero. For "a" and "a/b.txt" that
  // is 8, and a record with its 4-byte type takes 12. An empty folder keeps a width of 1.
  int32_t name_size = 1;
  for (const auto& o : objects)
    name_size = std::max<int32_t>(name_size, static_cast<int32_t>(o.first.size()) + 1);
  const int32_t record = name_size + 4;
  std::string out;
  // Writes the 4 bytes in the machine's own byte order.
  auto put32 = [&](int32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
  put32(2);
  put32(static_cast<int32_t>(objects.size()));
  put32(record);
  // Descriptors, the last field first: ObjectType then ObjectName.
  for (const auto& [field, size, offset] :
       {std::tuple<const char*, int32_t, int32_t>{"ObjectType", 4, name_size},
        std::tuple<const char*, int32_t, int32_t>{"ObjectName", name_size, 0}}) {
    // Each descriptor takes 64 bytes: the name padded to 55, size and offset of 4 each, and a zero
    // byte. After the 12-byte header the rows therefore start at byte 140.
    std::string d(field);
    d.resize(55, '\0');
    out += d;
    put32(size);
    put32(offset);
    out.push_back('\0');
  }
  // Rows have no separators; a reader finds row i at 140 + i * record, so the padding must be
  // exact.
  for (const auto& [object, type] : objects) {
    std::string row = object;
    row.resize(static_cast<size_t>(name_size), '\0');
    out += row;
    put32(type);
  }
  return out;
}

}  // namespace arkivo::standin
