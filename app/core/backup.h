// Backup and restore of a whole documentation site without any window: the three tables as
// record-set files and the server's documentation folder as a tree of files, in one local
// folder. The windows and mbtool ask their questions and show the answers; these functions do
// the work, tell how far they got and stop when asked. Used on the user-interface thread only,
// like the session.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace arkivo {

class TSession;

// The three data files, in the order of a backup.
constexpr const char* kBackupDataFiles[] = {"docconfig.dat", "documents.dat", "docimages.dat"};

// The manifest a backup writes last, once everything else is in: when it was made and what each
// data file held. Web content does not come with this name (a site's files are scripts, pages
// and images), and a restore never puts it into the documentation folder.
constexpr const char* kBackupManifestFile = "arkivo-backup.json";

// Whether a path relative to the backup folder (parts joined by "/") is one of its data files or
// its manifest. They are not web content: a restore leaves them out of the documentation folder
// and a backup out of its copy, so that an old copy never replaces fresh table files.
bool IsBackupDataFile(const std::string& relativePath);

// Whether a path is a file left by an interrupted transfer (a partial download): a restore
// leaves it out of the upload.
bool IsPartialTransferFile(const std::string& relativePath);

// The tasks of a run as the windows list them, in the order they run.
std::vector<std::string> BackupTaskNames(const std::string& docFolder);
std::vector<std::string> RestoreTaskNames(const std::string& docFolder);

// What the manifest says of one data file.
struct BackupFileFacts {
  std::string Name;  // one of kBackupDataFiles
  int64_t Size = 0;  // bytes of the file
  int64_t Rows = 0;  // rows of the record set it holds
};
struct BackupManifest {
  std::string Time;                    // local time of the backup, "yyyy-mm-dd hh:nn:ss"
  std::vector<BackupFileFacts> Files;  // one per data file, in the order of kBackupDataFiles
};
// The manifest as JSON text.
std::string BackupManifestText(const BackupManifest& manifest);
// Reads a manifest; false with what is wrong with it (in Chinese, for a message) when the text
// is not a whole manifest: not JSON, no time, a data file or its size or rows missing or
// negative. Never raises.
bool ReadBackupManifest(std::string_view text, BackupManifest& manifest, std::string& error);

// The column names of a table as the default table statements create it.
std::vector<std::string> TableColumns(const std::string& table);

// The folder as typed, trimmed, without trailing separators ("/" or "\"); "/" stays "/".
std::string BackupFolderName(const std::string& typed);

// What a run tells its caller while it works. Any of them may be empty.
struct SiteRunEvents {
  // Task number (the row of the window, from 0) and the text of the task being started.
  std::function<void(int task, const std::string& text)> TaskStarted;
  std::function<void(int task)> TaskDone;
  // Progress of the current task.
  std::function<void(int all, int done)> Progress;
  // Asked between units of work; true stops the run before the next one.
  std::function<bool()> Canceled;
};

struct SiteRunResult {
  bool Ok = false;
  bool Canceled = false;
  int FailedTask = -1;  // the task that failed, -1 when none or before the first
  std::string Message;  // what to tell the user (the box's text); empty on success
  std::string Reason;   // the server's reason where the box does not show it
  int TasksDone = 0;    // tasks completed; they run one after another, so the first ones
  // How far the folder task got (objects in all, objects done); 0 before it started.
  int ObjectsAll = 0, ObjectsDone = 0;
  bool ServerChanged = false;  // a restore has written to the server
  // A stopped run, or one that failed once a task had started: what was done and what was not,
  // for the user. Empty otherwise.
  std::string Summary;
};

// Tasks of a backup: 0 DocConfig, 1 Documents, 2 DocImages, 3 the documentation folder, whose
// end writes the manifest. An old manifest stays until then: a stopped run never leaves new data
// files that a restore would take for one backup with the old ones beside them.
// folder must exist (BackupFolderName of what was typed).
SiteRunResult BackupSite(TSession& session, const std::string& folder,
                         const SiteRunEvents& events);

// The checks of a backup folder before anything is sent, in order: the three data files and the
// images folder exist; with deep, each data file also loads as a whole record set and holds
// exactly its table's columns (letter case and order aside), and when the folder has a manifest,
// it reads and each data file has the size and the rows it gives. The text of the first check
// that fails (for an error box), empty when all pass.
std::string CheckBackupFolder(const std::string& folder, bool deep);

// Tasks of a restore: 0 the documentation folder, 1 DocImages, 2 Documents, 3 DocConfig.
// Checks the folder deeply before sending anything; the data files, the manifest and partial
// transfer files stay out of the upload.
SiteRunResult RestoreSite(TSession& session, const std::string& folder,
                          const SiteRunEvents& events);

// The texts of the final messages.
extern const char* const kBackupDoneText;
extern const char* const kRestoreDoneText;

}  // namespace arkivo
