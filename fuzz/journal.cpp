// A journal file of any bytes (a disk that lost part of it, another program's file under its
// name): opening it, listing and reading its versions and drafts, and writing to it answer or
// report through TakeError, and never crash.
#include "app/core/journal.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_util.h"
#include "platform/files.h"

using namespace arkivo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string file =
      (std::filesystem::temp_directory_path() / ("fuzz-journal-" + std::to_string(getpid())))
          .string();
  for (const char* tail : {"", "-wal", "-shm", "-journal"}) std::remove((file + tail).c_str());
  fuzz::Require(SaveStringToFile(std::string_view(reinterpret_cast<const char*>(data), size), file),
                "the scratch file cannot be written");
  {
    TJournal journal(file, JournalOptions{2, 64, {}});
    for (const JournalVersion& v : journal.Versions("01")) {
      JournalVersion full;
      if (journal.ReadVersion(v.Id, full)) (void)VersionKindText(full.Kind);
    }
    journal.OrphanDrafts();
    journal.AddVersion("01", "name", VersionKind::Saved, std::string(48, 'x'));
    journal.PutDraft("01", "name", "base", "text");
    journal.Flush();
    journal.TakeError();
  }
  return 0;
}
