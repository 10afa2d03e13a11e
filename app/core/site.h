// Setting up and maintaining a documentation site without any window: the site settings row
// the template editors work on, where the documentation and image folders lie on the server,
// deploying the page scripts with the database id written into them, and replacing a text in
// every body.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace arkivo {

class TDocProp;
class TJournal;
class TMBAccessor;
class TMBFileTransfer;
class TSession;

// ---- texts of the windows -------------------------------------------------------------------

// Every line break (CR LF, LF or CR) as CR LF, the line end of every text the system stores.
std::string ToCrLf(std::string_view text);
// Every line break as LF, as an editing box holds it.
std::string ToLf(std::string_view text);
// The lines of a multi-line box's text, as the box shows them: a text ending in a line break
// has an empty last line.
std::vector<std::string> TextLines(std::string_view text);

// ---- the site settings row ------------------------------------------------------------------

enum class SiteRead { Row, NoRow, Failed };
// The columns of the first row of DocConfig, each trimmed of blanks and line breaks; empty texts
// when there is no row. Failed: the reason in error.
SiteRead ReadSiteColumns(TMBAccessor& accessor, const std::vector<std::string>& columns,
                         std::vector<std::string>& values, std::string& error);
// Writes the column values: a new row when isNew, else into every row of the table.
bool SaveSiteColumns(TMBAccessor& accessor, bool isNew,
                     const std::vector<std::pair<std::string, std::string>>& values);

// The columns of the settings row as a window read them.
struct SiteColumnsRead {
  SiteRead Read = SiteRead::NoRow;
  std::vector<std::string> Values;  // trimmed, as ReadSiteColumns gives them
};

struct SiteSaveResult {
  enum Outcome {
    Saved,
    // Someone changed, added or removed the row since the window read it: nothing was written.
    Conflict,
    ReadFailed,
    WriteFailed,
  } How = Saved;
  SiteColumnsRead Now;  // the row as the save found it
  std::string Error;
};
// Writes the values of columns (in the same order) when the row is still as the window read it
// (asRead), or already holds them; otherwise answers Conflict with the row as it is now. A row
// that another editor added meanwhile is written over, never added twice. The journal (when the
// session has one) keeps each column's text that the write replaces and the text written.
SiteSaveResult SaveSiteColumnsChecked(TSession& session, const std::vector<std::string>& columns,
                                      const SiteColumnsRead& asRead,
                                      const std::vector<std::string>& values);

// ---- table creation and deployment -----------------------------------------------------------

// A URL path the folders can be made of: names separated by "/", at least one, none of them
// "." or "..", no character that a server path or an address would read otherwise.
bool ValidUrlPath(std::string_view urlPath);
// The path as the settings keep it: "/" name ... "/".
std::string NormalUrlPath(std::string_view urlPath);
// A database id that can stand in a page script as it is.
bool ValidDatabaseId(std::string_view id);

// The documentation folder (web root, then the URL path in the server's separator) and its
// images folder, both without a trailing separator.
struct SiteFolders {
  std::string DocFolder, ImageFolder;
};
SiteFolders ComputeSiteFolders(std::string webRoot, std::string_view urlPath, char separator);

// The script with every "#dbid#" replaced by the database id.
std::string RewriteDbId(std::string_view script, std::string_view databaseId);
// The two scripts whose database id is written in at deployment.
inline constexpr const char* kEntryScripts[] = {"showitem.kri", "getdoctree.kri"};

// Whether the three tables all exist; a failed check counts as missing.
bool AllTablesExist(TMBAccessor& accessor);

// Why a deployment failed: the step, and the reason.
struct DeployError {
  enum Step { None, WebRoot, Upload, Script } At = None;
  std::string Name;  // the script, at Script
  std::string Text;
};
// Creates the documentation and image folders for urlPath, uploads the content of the local
// scripts folder into the documentation folder with transfer (whose progress event the caller
// sets), and writes the entry scripts again with the database id. folders: where they went.
bool DeploySite(TSession& session, TMBFileTransfer& transfer, const std::string& urlPath,
                const std::string& scriptsFolder, SiteFolders& folders, DeployError& error);

// ---- replacing a text in every body ----------------------------------------------------------

// text with every occurrence of from replaced by to, left to right; the replacement is not
// searched again. from must not be empty.
std::string ReplaceEvery(std::string_view text, std::string_view from, std::string_view to);

struct ReplaceResult {
  enum Stop { Finished, ListFailed, ReadFailed, WriteFailed, Canceled } How = Finished;
  int Total = 0;  // items in the catalogue
  int Done = 0;   // items written
  std::string Error;
};
// Reads the catalogue and, item after item, reads its body, replaces from by to and writes the
// row back (also when nothing changed). progress is told before each item (how many are done,
// of how many, the item) and at the end (the total twice, nullptr); false from it stops before
// that item. Items written before a stop stay written.
using ReplaceProgress = std::function<bool(int done, int total, const TDocProp* next)>;
// journal, when given, keeps each body that changes, before and after.
ReplaceResult ReplaceInAllBodies(TMBAccessor& accessor, const std::string& from,
                                 const std::string& to, const ReplaceProgress& progress,
                                 TJournal* journal = nullptr);

}  // namespace arkivo
