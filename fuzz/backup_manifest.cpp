// The manifest of a backup folder: a damaged one is refused with a reason, never a crash; one
// that reads gives the three data files, and writes back to text that reads to the same facts.
#include <string>

#include "app/core/backup.h"
#include "fuzz/fuzz_util.h"

using namespace arkivo;
using fuzz::Require;

namespace {

bool Same(const BackupManifest& a, const BackupManifest& b) {
  if (a.Time != b.Time || a.Files.size() != b.Files.size()) return false;
  for (size_t i = 0; i < a.Files.size(); ++i)
    if (a.Files[i].Name != b.Files[i].Name || a.Files[i].Size != b.Files[i].Size ||
        a.Files[i].Rows != b.Files[i].Rows)
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  BackupManifest manifest;
  std::string error;
  if (!ReadBackupManifest(text, manifest, error)) {
    Require(!error.empty(), "a refused manifest gives no reason");
    Require(manifest.Files.empty(), "a refused manifest fills the result");
    return 0;
  }
  Require(manifest.Files.size() == std::size(kBackupDataFiles), "a data file is missing");
  for (size_t i = 0; i < manifest.Files.size(); ++i) {
    Require(manifest.Files[i].Name == kBackupDataFiles[i], "the files are out of order");
    Require(manifest.Files[i].Size >= 0 && manifest.Files[i].Rows >= 0, "a negative count");
  }
  BackupManifest again;
  Require(ReadBackupManifest(BackupManifestText(manifest), again, error),
          "the written manifest does not read");
  Require(Same(manifest, again), "the written manifest reads to other facts");
  return 0;
}
