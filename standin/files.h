// The server's file functions, all confined to the web root: a path that resolves outside it
// (through "..", an absolute path elsewhere or a symbolic link) is refused. Client paths may use
// either separator; relative ones are taken from the web root.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "middleware/parcel/parcel.h"
#include "standin/database.h"

namespace arkivo::standin {

class WebRootFiles {
 public:
  explicit WebRootFiles(const std::string& webRoot, int maxBlockBytes);

  const std::filesystem::path& Root() const { return root_; }
  // The path inside the web root that a client path names; raises TaskError otherwise.
  std::filesystem::path Resolve(const std::string& clientPath) const;
  // As Resolve, for a file to write or delete: strictly below the web root and not a folder.
  std::filesystem::path ResolveFile(const std::string& clientPath) const;

  // Remote-file functions (FunctionId) of the web road; raises TaskError with the reason.
  void Handle(int functionId, TMBParcel& request, TMBParcel& answer);

  // Task-port file work.
  int64_t FileSize(const std::string& name) const;
  void CreateFile(const std::string& name, int64_t size) const;
  std::string ReadBlock(const std::string& name, int64_t offset, int64_t size) const;
  void WriteBlock(const std::string& name, int64_t offset, std::string_view data) const;
  void CreateFolder(const std::string& name) const;
  // The objects below a folder as a fixed-width table stream: "ObjectName" (relative, "/"
  // separated) and "ObjectType" (0 folder, 1 file); every folder before what it holds.
  std::string FolderObjects(const std::string& name) const;

 private:
  std::filesystem::path root_;
  int64_t max_block_;
};

}  // namespace arkivo::standin
