// The local journal of one site, so that nothing typed or replaced is ever lost: every text this
// program writes to the server, and every server text it replaces or a conflict sets aside, kept
// as a version of its subject (an item code, or a column of the site settings); and the unsaved
// text of the body editor, kept as a draft until it is saved or given up, so that a crash or a
// kill loses at most the last few seconds.
//
// One SQLite file per site (server address, port and database id). Every access runs in order
// on the journal's own thread: writes are queued and return at once, so the user interface never
// waits for the disk; reads wait for the writes queued before them. A journal that cannot be
// opened or written keeps going as far as it can, never stops the work it records, and says
// what went wrong once (TakeError). The public functions are meant for one thread (the user
// interface's).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace arkivo {

enum class VersionKind {
  Saved = 1,     // a text this program wrote
  Replaced = 2,  // the server's text that a write of this program replaced
  SetAside = 3,  // the editor's text that a conflict or a refused save set aside
  Deleted = 4,   // the body of an item this program deleted
  Draft = 5,     // unsaved text given up at the recovery after a crash
};
// What the history window shows for a kind.
const char* VersionKindText(VersionKind kind);

// The subject of a column of the site settings row ("DocConfig.DocTemplate").
std::string SettingsSubject(const std::string& column);

struct JournalVersion {
  int64_t Id = 0;
  std::string Subject;  // the item code, or SettingsSubject of a column
  std::string Name;     // the item's name when the version was kept
  VersionKind Kind = VersionKind::Saved;
  int64_t Time = 0;  // milliseconds since 1970 (UTC)
  int64_t Size = 0;  // bytes of Text
  std::string Text;  // left empty in listings
};

struct JournalDraft {
  std::string Owner;  // the process that kept it (ProcessTag)
  std::string Code, Name;
  std::string Base;  // the server's body the editor's text was based on
  std::string Text;  // the editor's text
  int64_t Time = 0;  // milliseconds since 1970 (UTC)
};

// What a journal keeps at most (the oldest versions go first), and its clock.
struct JournalOptions {
  int VersionsPerSubject = 50;
  int64_t TotalBytes = int64_t{200} << 20;
  std::function<int64_t()> Clock;  // milliseconds since 1970; the system's when empty
};

// Where the journals lie: ARKIVO_HOME when set; else $XDG_DATA_HOME/arkivo/ (an absolute
// XDG_DATA_HOME only), else ~/.local/share/arkivo/. With a trailing separator.
struct JournalPlaces {
  std::string ArkivoHome, XdgDataHome, Home;
};
std::string ChooseJournalFolder(const JournalPlaces& places);
std::string JournalFolder();  // for this process
// The journal file of one site within folder: a readable name made of the address, the port and
// the database id, made unique by a hash of the three as they are.
std::string JournalFile(const std::string& folder, const std::string& address, int port,
                        const std::string& databaseId);

class TJournal {
 public:
  // Opens file, creating it and its folder when missing.
  explicit TJournal(std::string file, JournalOptions options = {});
  // Writes what is queued, then closes.
  ~TJournal();
  TJournal(const TJournal&) = delete;
  TJournal& operator=(const TJournal&) = delete;

  const std::string& File() const { return file_; }

  // Keeps text as a version of subject; a text equal to the subject's newest version is not
  // kept twice.
  void AddVersion(const std::string& subject, const std::string& name, VersionKind kind,
                  std::string text);
  // The subject's versions, newest first, without their texts.
  std::vector<JournalVersion> Versions(const std::string& subject);
  // One version with its text; false when there is none of that id.
  bool ReadVersion(int64_t id, JournalVersion& version);

  // This process's draft of the item code, replacing the previous one.
  void PutDraft(const std::string& code, const std::string& name, std::string base,
                std::string text);
  // This process no longer holds unsaved text of code.
  void DropDraft(const std::string& code);
  // The drafts that processes which no longer run left behind (a crash, a kill), oldest first,
  // with their texts.
  std::vector<JournalDraft> OrphanDrafts();
  // Forgets one draft of another process (recovered or given up by the user).
  void DropDraftOf(const std::string& owner, const std::string& code);

  // Returns when every write queued so far is on disk.
  void Flush();
  // The first failure not yet told, once; empty when there is none. Later failures of the same
  // journal are not told again.
  std::string TakeError();

 private:
  struct Worker;
  std::string file_;
  std::unique_ptr<Worker> worker_;
};

}  // namespace arkivo
