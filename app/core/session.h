// TSession: what every window of the application shares, without any window: the settings in
// use, the account that signed in, the server's folders, the middleware components, the site
// settings row and the catalogue; and the steps of the start-up, each a function a test can run
// without a display. Used on the user-interface thread only.
#pragma once

#include <memory>
#include <string>

#include "app/core/journal.h"
#include "app/core/scan_cache.h"
#include "app/core/search.h"
#include "app/core/settings.h"
#include "catalogue/records.h"
#include "middleware/files/files.h"
#include "middleware/files/finder.h"
#include "middleware/services/accessor.h"
#include "middleware/services/connection.h"

namespace arkivo {

// The six connection fields that the settings and TMBConnection share, copied one way or the
// other.
enum class CopyTo { Connection, Settings };
void CopyConnectionFields(TNetSettings& settings, TMBConnection& connection, CopyTo direction);

// The part of a failed connect's error that says why the TLS handshake was refused (which
// check of the server's certificate failed), worded as the command-line tool words it; empty
// when the connect failed for another reason.
std::string TlsRefusal(const std::string& connectionError);

class TSession {
 public:
  TSession();
  ~TSession();
  TSession(const TSession&) = delete;
  TSession& operator=(const TSession&) = delete;

  std::string AppDir;  // where arkivo.sys lies, with a trailing separator
  TNetSettings Net;    // the values in use
  std::string UserId, UserPassword;
  std::string ServerPathDelim = "/";
  std::string DocFolder, ImageFolder, ImageUrlPath;
  bool DatabaseReady = false;
  bool TablesExist = false;
  std::string Provider, ConnectString, OptionString, InitCommands;

  TMBConnection MBConn;
  TMBAccessor MBA;
  TMBFiles Files;
  TMBFinder Finder;

  std::unique_ptr<TDocConfig> DocConfigRec;
  // Shared, so that a tree that still shows the previous list keeps it alive while a new one is
  // read (the read lets the user interface run).
  std::shared_ptr<TDocPropList> DocList;

  // The local journal of the site in use (versions of the texts written and replaced, drafts of
  // unsaved text); none until OpenJournal. The engines keep what they write and replace in it
  // when there is one.
  std::unique_ptr<TJournal> Journal;
  // The scans of the site's bodies kept beside the journal (opened with it), for the reports
  // that read every body; none until OpenJournal.
  std::unique_ptr<TScanCache> Scans;
  // What the site's searches keep in memory between them (made with the journal, anew for
  // another site); shared with the searches running on their own threads.
  std::shared_ptr<TSearchIndex> Searches;

  std::string SettingsFile() const { return AppDir + "arkivo.sys"; }
  // The page scripts delivered beside the program, with a trailing separator.
  std::string ScriptsFolder;

  // ---- start-up, in this order ----

  struct SettingsReport {
    SettingsRead Read = SettingsRead::Missing;
    std::string Why;           // a damaged file: what was wrong
    std::string RejectedMask;  // a code mask that cannot be used; the run uses the default
  };
  // Reads arkivo.sys from the settings folder. A damaged file leaves the defaults; an unusable
  // code mask alone is replaced by the default and the file's other values are kept.
  SettingsReport ReadSettings();
  // Hands the settings to the connection before the sign-in.
  void ConfigureConnection();
  // Takes back what the sign-in used (its settings button may have changed it).
  void AdoptSignIn();
  // Asks the server for its web root and derives the documentation and image folders.
  void LocateServerFolders();
  // Writes arkivo.sys; false when it cannot be written.
  bool SaveSettings();
  // Opens the journal of the site of the settings in use (server address, port and database)
  // in JournalFolder(), and its scan cache; a journal that cannot be used says so through its
  // TakeError.
  void OpenJournal();
  // Points the accessor and the finder at the node and database of the settings.
  void TargetDatabase();
  // Forgets the catalogue, then asks whether the database answers and holds the tables.
  void CheckDatabase();
  // Reads the site settings row (none when there is none).
  void LoadSiteSettings();
  // Replaces DocList by a fresh read of the catalogue; false (DocList empty) when the read
  // failed, the reason then in MBA's last error.
  bool LoadDocList();

  // After the tables were created and the scripts deployed for urlPath: the tables are there,
  // the settings row is read, and the folders and URL paths are the new site's. docFolder and
  // imageFolder come without a trailing separator. The settings are not saved here.
  void AdoptNewSite(const std::string& urlPath, const std::string& docFolder,
                    const std::string& imageFolder);
};

}  // namespace arkivo
