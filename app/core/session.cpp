/*
 * Takes a session from the settings file to a loaded catalogue in steps that leave their results
 * in the fields of TSession for the next step. The values in Net go to the connection, come back
 * after the sign-in, and then supply the node, URL path and database for the folders, the journal
 * and the accessor. MBA, Files and Finder share the one connection MBConn, so it must be filled
 * and signed in before a step that asks the server. TargetDatabase comes before CheckDatabase and
 * the loads, which would otherwise ask the target set in the constructor.
 */
#include "app/core/session.h"

#include <algorithm>

#include "catalogue/codes.h"
#include "catalogue/sql.h"
#include "middleware/parcel/tasks.h"
#include "platform/files.h"

namespace arkivo {

// Both directions run over the same tables of member pointers, so a pair added to a table is
// copied both ways. DatabaseId, DocUrlPath, CodeMask and Highlighting have no counterpart in the
// tables and stay as they are.
void CopyConnectionFields(TNetSettings& s, TMBConnection& c, CopyTo direction) {
  const std::pair<std::string TNetSettings::*, std::string TMBConnection::*> texts[] = {
      {&TNetSettings::TransferKey, &TMBConnection::TransferKey},
      {&TNetSettings::NodeId, &TMBConnection::ThisNodeId},
      {&TNetSettings::NodeAddress, &TMBConnection::Host}};
  const std::pair<int32_t TNetSettings::*, int32_t TMBConnection::*> numbers[] = {
      {&TNetSettings::MsgPort, &TMBConnection::MessagePort},
      {&TNetSettings::TaskPort, &TMBConnection::TaskPort},
      {&TNetSettings::WebPort, &TMBConnection::Port}};
  for (const auto& [setting, field] : texts) {
    if (direction == CopyTo::Connection) {
      c.*field = s.*setting;
    } else {
      s.*setting = c.*field;
    }
  }
  for (const auto& [setting, field] : numbers) {
    if (direction == CopyTo::Connection) {
      c.*field = s.*setting;
    } else {
      s.*setting = c.*field;
    }
  }
}

// Cuts from the marker to the end: "connect: SSL handshake fails (expired)" gives "SSL handshake
// fails (expired)". The search is case-sensitive and depends on the connection wording its error
// exactly so.
std::string TlsRefusal(const std::string& connectionError) {
  const size_t at = connectionError.find("SSL handshake fails");
  return at == std::string::npos ? std::string() : connectionError.substr(at);
}

TSession::TSession() {
  MBConn.HeartbeatInterval = 90;
  MBA.SetConnection(&MBConn);
  MBA.SetTaskTimeout(20);
  MBA.TargetNodeId = "china";
  MBA.TargetDatabaseId = "testdb";
  MBA.DBServerCodePage = 936;
  Files.SetConnection(&MBConn);
  Files.SetTaskTimeout(20);
  Finder.SetConnection(&MBConn);
  Finder.SetTaskTimeout(30);
  ScriptsFolder = arkivo::AppDir() + "scripts/";
}

TSession::~TSession() = default;

// AppDir is set first because SettingsFile() builds its path from it. When the file is missing,
// Net keeps the values it had, and the mask check still runs on them.
TSession::SettingsReport TSession::ReadSettings() {
  AppDir = SettingsFolder();
  SettingsReport report;
  report.Read = LoadNetSettings(SettingsFile(), Net, report.Why);
  try {
    // Throws what a bad mask makes MaskWidths throw, so that one handler covers both; MaskWidths
    // is called for this test alone and its result is dropped.
    if (Net.CodeMask.empty()) throw ECodeError("The code mask is empty.");
    MaskWidths(Net.CodeMask);
  } catch (const ECodeError&) {
    // Every code function would fail on it: this run uses the default.
    report.RejectedMask = Net.CodeMask;
    Net.CodeMask = kDefaultCodeMask;
  }
  ImageUrlPath = Net.DocUrlPath + "images/";
  return report;
}

void TSession::ConfigureConnection() {
  CopyConnectionFields(Net, MBConn, CopyTo::Connection);
  MBConn.ConnectTimeout = 4;
  MBConn.ResponseTimeout = 20;
}

// DocUrlPath is not among the copied fields. The account is kept in memory only: SaveNetConfig
// does not write it.
void TSession::AdoptSignIn() {
  CopyConnectionFields(Net, MBConn, CopyTo::Settings);
  UserId = MBConn.UserId;
  UserPassword = MBConn.UserPassword;
  ImageUrlPath = Net.DocUrlPath + "images/";
}

// With root "/srv/www/" and DocUrlPath "/documents/", DocFolder becomes "/srv/www/documents/" and
// ImageFolder "/srv/www/documents/images/".
void TSession::LocateServerFolders() {
  ServerPathDelim = MBConn.ServerType() == 1 ? "\\" : "/";
  Files.SetTargetNodeId(Net.NodeId);
  std::string root;
  Files.GetPath(kPathWebRoot, root);  // a failed call leaves the root empty
  // The URL path brings its own leading separator, so one at the end of the root would be doubled.
  if (!root.empty() && root.back() == ServerPathDelim[0]) root.pop_back();
  DocFolder = Net.DocUrlPath;
  if (ServerPathDelim == "\\") std::replace(DocFolder.begin(), DocFolder.end(), '/', '\\');
  DocFolder = root + DocFolder;
  ImageFolder = DocFolder + "images" + ServerPathDelim;
}

bool TSession::SaveSettings() {
  // The configuration folder of an installed copy may not exist yet.
  return MakeSettingsFolder(AppDir) && SaveNetConfig(Net, SettingsFile());
}

// Call it again whenever the address, port or database changes. For the same file all three
// objects stay with what they hold; for another they are replaced together, so that one site's
// scans and answers do not serve another. A search still running holds its own reference to the
// old index.
void TSession::OpenJournal() {
  std::string folder = JournalFolder();
  if (folder.empty()) folder = AppDir;  // no home at all: beside the settings
  const std::string file = JournalFile(folder, Net.NodeAddress, Net.WebPort, Net.DatabaseId);
  if (Journal && Journal->File() == file) return;
  Journal = std::make_unique<TJournal>(file);
  Scans = std::make_unique<TScanCache>(ScanCacheFile(file));
  Searches = std::make_shared<TSearchIndex>();
}

void TSession::TargetDatabase() {
  MBA.TargetNodeId = Net.NodeId;
  MBA.TargetDatabaseId = Net.DatabaseId;
  Finder.SetTargetNodeId(Net.NodeId);
}

// A failed information call skips the table question. DocConfig alone stands for the whole set
// here; AllTablesExist asks for each table.
void TSession::CheckDatabase() {
  DocList.reset();
  DatabaseReady =
      MBA.GetDatabaseInfo(Net.DatabaseId, Provider, ConnectString, OptionString, InitCommands);
  bool exists = false;
  TablesExist = DatabaseReady && MBA.TableExists("DocConfig", exists) && exists;
}

void TSession::LoadSiteSettings() {
  DocConfigRec = TDocConfig::Load(MBA, "");
}

// DocList is null while the read runs, so user-interface code that runs meanwhile must expect
// that.
bool TSession::LoadDocList() {
  DocList.reset();
  DocList = TDocPropList::Load(MBA, CatalogueSql());
  return DocList != nullptr;
}

// Sets both flags without asking the server, so it belongs after a successful creation and
// deployment. urlPath must end with '/', as NormalUrlPath returns it, or "images/" would run into
// the last segment.
void TSession::AdoptNewSite(const std::string& urlPath, const std::string& docFolder,
                            const std::string& imageFolder) {
  DocConfigRec = TDocConfig::Load(MBA, "");
  DatabaseReady = true;
  TablesExist = true;
  Net.DocUrlPath = urlPath;
  ImageUrlPath = urlPath + "images/";
  // The documentation folder follows the URL path too, so that a backup copies the new site.
  DocFolder = docFolder + ServerPathDelim;
  ImageFolder = imageFolder + ServerPathDelim;
}

}  // namespace arkivo
