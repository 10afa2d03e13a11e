// Backup and restore of a whole documentation site without any window: the three tables as
// record-set files and the server's documentation folder as a tree of files, in one local
// folder. The windows and mbtool ask their questions and show the answers; these functions do
// the work, tell how far they got and stop when asked. Used on the user-interface thread only,
// like the session.
#pragma once

#include <functional>
#include <string>

namespace arkivo {

class TSession;

// The three data files, in the order of a backup.
constexpr const char* kBackupDataFiles[] = {"docconfig.dat", "documents.dat", "docimages.dat"};

// Whether a path relative to the backup folder (parts joined by "/") is one of its data files.
// They are not web content: a restore leaves them out of the documentation folder and a backup
// out of its copy, so that an old copy never replaces fresh table files.
bool IsBackupDataFile(const std::string& relativePath);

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
};

// Tasks of a backup: 0 DocConfig, 1 Documents, 2 DocImages, 3 the documentation folder.
// folder must exist (BackupFolderName of what was typed).
SiteRunResult BackupSite(TSession& session, const std::string& folder,
                         const SiteRunEvents& events);

// The checks of a backup folder before anything is sent, in order: the three data files and the
// images folder exist; with deep, each data file also loads as a whole record set. The text of
// the first check that fails (for an error box), empty when all pass.
std::string CheckBackupFolder(const std::string& folder, bool deep);

// Tasks of a restore: 0 the documentation folder, 1 DocImages, 2 Documents, 3 DocConfig.
// Checks the folder deeply before sending anything; the data files stay out of the upload.
SiteRunResult RestoreSite(TSession& session, const std::string& folder,
                          const SiteRunEvents& events);

// The texts of the final messages.
extern const char* const kBackupDoneText;
extern const char* const kRestoreDoneText;

}  // namespace arkivo
