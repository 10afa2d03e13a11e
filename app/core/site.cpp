/*
 * Does the work on a site behind the windows: converts line breaks, reads and saves the settings
 * row, deploys the page scripts and replaces a text in every body. SaveSiteColumnsChecked reads
 * the row again through ReadSiteColumns and writes only when no other editor's change would be
 * lost. DeploySite derives the folders from the server's web root, uploads the scripts and then
 * puts the entry scripts in place with the database id filled in. The text and path helpers keep
 * no state; the rest works through the accessor or session it is given. Where there is a journal,
 * replaced texts go into it before the write.
 */
#include "app/core/site.h"

#include <algorithm>

#include "app/core/journal.h"
#include "app/core/session.h"
#include "catalogue/records.h"
#include "catalogue/sql.h"
#include "data/memdataset.h"
#include "middleware/files/transfer.h"
#include "middleware/parcel/tasks.h"
#include "platform/files.h"
#include "platform/text.h"

namespace arkivo {

// ---- texts of the windows -------------------------------------------------------------------

namespace {

// CR LF, a lone CR and a lone LF each count as one break, so "a\r\nb\rc" with "\n" gives
// "a\nb\nc", and a text already in the wanted style comes out unchanged. The extra sixteenth
// leaves room for LF growing to CR LF; a text with more breaks just allocates again.
std::string WithBreaks(std::string_view text, std::string_view lineBreak) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      // Steps over the LF of a pair, which would otherwise add a second break.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += lineBreak;
    } else if (c == '\n') {
      out += lineBreak;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string ToCrLf(std::string_view text) {
  return WithBreaks(text, "\r\n");
}

std::string ToLf(std::string_view text) {
  return WithBreaks(text, "\n");
}

// Gives one line more than there are breaks: an empty text is one empty line, and "a\n" is "a" and
// an empty line.
std::vector<std::string> TextLines(std::string_view text) {
  std::vector<std::string> lines;
  const std::string plain = ToLf(text);
  size_t start = 0;
  for (;;) {
    const size_t end = plain.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(plain.substr(start));
      return lines;
    }
    lines.push_back(plain.substr(start, end - start));
    start = end + 1;
  }
}

// ---- the site settings row ------------------------------------------------------------------

SiteRead ReadSiteColumns(TMBAccessor& accessor, const std::vector<std::string>& columns,
                         std::vector<std::string>& values, std::string& error) {
  // One entry per column whatever the outcome, so callers can index values by column. A column
  // that is missing or null reads as empty.
  values.assign(columns.size(), std::string());
  TMBMemDataset mds;
  if (!accessor.ReadDataset(SiteSettingsSql(), &mds)) {
    error = accessor.GetLastError();
    return SiteRead::Failed;
  }
  if (!mds.Active() || mds.IsEmpty()) return SiteRead::NoRow;
  mds.First();
  for (size_t i = 0; i < columns.size(); ++i) {
    const TField* field = mds.FindField(columns[i]);
    // Trimmed on reading, which is why SaveSiteColumnsChecked trims the new values with the same
    // function before comparing.
    if (field != nullptr && !field->IsNull()) values[i] = std::string(TrimBelow33(field->AsString()));
  }
  mds.Close();
  return SiteRead::Row;
}

// The update names no particular row, as the table is used for a single settings row. isNew must
// therefore say truly whether that row exists.
bool SaveSiteColumns(TMBAccessor& accessor, bool isNew,
                     const std::vector<std::pair<std::string, std::string>>& values) {
  TMBParcel record;
  for (const auto& [column, value] : values) record.PutStringGoods(column, value);
  return isNew ? accessor.AppendRecord("DocConfig", record)
               : accessor.UpdateRecord("DocConfig", "", record);
}

SiteSaveResult SaveSiteColumnsChecked(TSession& session, const std::vector<std::string>& columns,
                                      const SiteColumnsRead& asRead,
                                      const std::vector<std::string>& values) {
  // columns, asRead.Values and values must match in order and length. If the editor loaded "A" and
  // the row now holds "B", writing "C" is a conflict, while writing "B" goes through.
  SiteSaveResult result;
  result.Now.Read = ReadSiteColumns(session.MBA, columns, result.Now.Values, result.Error);
  if (result.Now.Read == SiteRead::Failed) {
    result.How = SiteSaveResult::ReadFailed;
    return result;
  }
  // The outcome is compared as well as the values: a row that appeared or vanished since the
  // editor read it is a change even when the values are all empty.
  bool same = result.Now.Read == asRead.Read && result.Now.Values == asRead.Values;
  if (!same && result.Now.Read == SiteRead::Row) {
    same = true;  // the row already holds what is written: nothing of another editor is lost
    for (size_t i = 0; i < columns.size(); ++i)
      same = same && result.Now.Values[i] == TrimBelow33(values[i]);
  }
  if (!same) {
    // Nothing has been written or journaled yet; Now carries the present values back to the
    // caller.
    result.How = SiteSaveResult::Conflict;
    return result;
  }
  std::vector<std::pair<std::string, std::string>> written;
  for (size_t i = 0; i < columns.size(); ++i) written.emplace_back(columns[i], values[i]);
  // Stored ahead of the write, so that the old texts are kept even if the write goes wrong. An
  // empty old value holds nothing to restore and is passed over.
  if (TJournal* journal = session.Journal.get())
    for (size_t i = 0; i < columns.size(); ++i)
      if (!result.Now.Values[i].empty())
        journal->AddVersion(SettingsSubject(columns[i]), "", VersionKind::Replaced,
                            result.Now.Values[i]);
  // The fresh read, not the editor's earlier one, decides between appending and updating.
  if (!SaveSiteColumns(session.MBA, result.Now.Read != SiteRead::Row, written)) {
    result.How = SiteSaveResult::WriteFailed;
    result.Error = session.MBA.GetLastError();
    return result;
  }
  // Recorded only once the write has succeeded, and for empty values too.
  if (TJournal* journal = session.Journal.get())
    for (size_t i = 0; i < columns.size(); ++i)
      journal->AddVersion(SettingsSubject(columns[i]), "", VersionKind::Saved, values[i]);
  return result;
}

// ---- table creation and deployment -----------------------------------------------------------

namespace {

// Empty pieces are dropped: "//docs/api/" gives "docs" and "api". The results are views into path,
// so its text must outlive them.
std::vector<std::string_view> UrlSegments(std::string_view path) {
  std::vector<std::string_view> segments;
  size_t start = 0;
  // After a trailing '/' start equals the size; that last round adds nothing and ends the loop.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) segments.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return segments;
}

}  // namespace

bool ValidUrlPath(std::string_view urlPath) {
  // Read as unsigned, since with a signed char the bytes of UTF-8 names would be negative and fail
  // the test for control characters.
  for (unsigned char c : urlPath)
    if (c < 32 || c == 127 || std::string_view("\\:*?\"<>|%#").find(static_cast<char>(c)) !=
                                  std::string_view::npos)
      return false;
  const std::vector<std::string_view> segments = UrlSegments(urlPath);
  // An empty path or "/" alone has no segments, so a site cannot take the web root itself.
  if (segments.empty()) return false;
  // ".." would lead out of the site's place under the web root. Doubled slashes pass, because
  // NormalUrlPath removes them.
  for (std::string_view s : segments)
    if (s == "." || s == ".." || TrimBelow33(s) != s) return false;
  return true;
}

// "docs//api" becomes "/docs/api/". The slash at both ends is what the session relies on when it
// appends "images/" or joins the path to the root.
std::string NormalUrlPath(std::string_view urlPath) {
  std::string path = "/";
  for (std::string_view s : UrlSegments(urlPath)) {
    path += s;
    path += '/';
  }
  return path;
}

bool ValidDatabaseId(std::string_view id) {
  if (id.empty()) return false;
  for (unsigned char c : id) {
    const bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                       c == '_' || c == '-' || c == '.' || c >= 0x80;
    if (!plain) return false;
  }
  // The loop lets through any byte from 0x80 up on its own; this checks that together they form
  // valid characters.
  return ValidUtf8(id);
}

// Web root "C:\www\" and path "/docs/" with '\' give "C:\www\docs" and "C:\www\docs\images".
// Neither ends with a separator; AdoptNewSite adds it.
SiteFolders ComputeSiteFolders(std::string webRoot, std::string_view urlPath, char separator) {
  if (!webRoot.empty() && webRoot.back() == separator) webRoot.pop_back();
  std::string relative(urlPath);
  if (separator == '\\') std::replace(relative.begin(), relative.end(), '/', '\\');
  if (!relative.empty() && relative.back() == separator) relative.pop_back();
  SiteFolders folders;
  // A path without a leading slash gets the separator here, so that it does not run into the
  // root's last name.
  folders.DocFolder = !relative.empty() && relative.front() == separator
                          ? webRoot + relative
                          : webRoot + separator + relative;
  folders.ImageFolder = folders.DocFolder + separator + "images";
  return folders;
}

std::string RewriteDbId(std::string_view script, std::string_view databaseId) {
  return ReplaceEvery(script, "#dbid#", databaseId);
}

// A failed request also answers false, so false does not prove that a table is absent.
bool AllTablesExist(TMBAccessor& accessor) {
  for (const char* table : {"DocConfig", "Documents", "DocImages"}) {
    bool exists = false;
    if (!accessor.TableExists(table, exists) || !exists) return false;
  }
  return true;
}

bool DeploySite(TSession& session, TMBFileTransfer& transfer, const std::string& urlPath,
                const std::string& scriptsFolder, SiteFolders& folders, DeployError& error) {
  // The steps stop at the first failure, and what was already made or uploaded stays on the
  // server. folders is filled as soon as the web root is known, so it is set even when a later
  // step fails.
  const char separator = session.ServerPathDelim == "\\" ? '\\' : '/';
  // Without the web root the folders would be made in whatever folder the server starts from.
  std::string root;
  session.Files.SetTargetNodeId(session.Net.NodeId);
  if (!session.Files.GetPath(kPathWebRoot, root) || root.empty()) {
    error = {DeployError::WebRoot, "", session.Files.LastError};
    return false;
  }
  folders = ComputeSiteFolders(root, urlPath, separator);
  // A folder that cannot be made shows in the upload, which needs it.
  for (const std::string& folder : {folders.DocFolder, folders.ImageFolder})
    if (!session.Files.DirectoryExists(folder)) session.Files.CreateDirectory(folder);

  transfer.SetConnection(&session.MBConn);
  transfer.TargetNodeId = session.Net.NodeId;
  // The upload must come before the loop below: run afterwards, it would put the local entry
  // scripts, with their markers, over the rewritten ones.
  if (!transfer.UploadFolder(scriptsFolder, folders.DocFolder, 0)) {
    std::string text;
    transfer.FetchLastError(text);
    error = {DeployError::Upload, "", text};
    return false;
  }
  const std::string local = scriptsFolder.ends_with('/') ? scriptsFolder : scriptsFolder + "/";
  for (const char* name : kEntryScripts) {
    std::string script;
    if (!LoadFileToString(local + name, script)) {
      error = {DeployError::Script, name, "The local script cannot be read."};
      return false;
    }
    const MemoryStream rewritten(RewriteDbId(script, session.Net.DatabaseId));
    if (!session.Files.WriteFile(rewritten, folders.DocFolder + separator + name)) {
      error = {DeployError::Script, name, session.Files.LastError};
      return false;
    }
  }
  return true;
}

// ---- replacing a text in every body ----------------------------------------------------------

std::string ReplaceEvery(std::string_view text, std::string_view from, std::string_view to) {
  // An empty text is found at every position without moving on, so the loop would never end.
  if (from.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(from, start);
    if (at == std::string_view::npos) break;
    out.append(text.substr(start, at - start));
    out.append(to);
    // Goes on behind the match in the source text, so the inserted text is not searched again: "a"
    // to "aa" in "aba" gives "aabaa".
    start = at + from.size();
  }
  out.append(text.substr(start));
  return out;
}

// Items are changed one at a time with no way back: after a cancel or a failure those before it
// stay replaced, and Done says how many. Another run starts from the first item, and replaces
// again in finished bodies if the new text contains the old.
ReplaceResult ReplaceInAllBodies(TMBAccessor& accessor, const std::string& from,
                                 const std::string& to, const ReplaceProgress& progress,
                                 TJournal* journal) {
  ReplaceResult result;
  const std::unique_ptr<TDocPropList> list = TDocPropList::Load(accessor, CatalogueSql());
  if (!list) {
    result.How = ReplaceResult::ListFailed;
    result.Error = accessor.GetLastError();
    return result;
  }
  result.Total = list->Count();
  for (int i = 0; i < result.Total; ++i) {
    const TDocProp& item = list->Items(i);
    // Asked before the item is read, so a cancel leaves that item untouched.
    if (progress && !progress(i, result.Total, &item)) {
      result.How = ReplaceResult::Canceled;
      return result;
    }
    const std::string condition = ItemCondition(item.ItemId());
    // The list supplies ids and names; each body is read just before its change, which keeps the
    // time short in which another editor's text could be overwritten.
    std::unique_ptr<TDocuments> record = TDocuments::Load(accessor, condition);
    if (!record) {
      result.How = ReplaceResult::ReadFailed;
      result.Error = accessor.GetLastError();
      return result;
    }
    // Only the body and its date are written back: what another editor changes in the row
    // meanwhile (the name, the child counter) stays.
    TDocuments change;
    if (record->Has(TDocuments::Field::ItemContent)) {
      const std::string& before = record->ItemContent();
      std::string after = ReplaceEvery(before, from, to);
      // A body without the text adds no versions. Both versions must be recorded before the move
      // below, which empties after.
      if (journal != nullptr && after != before) {
        journal->AddVersion(item.ItemId(), item.ItemName(), VersionKind::Replaced, before);
        journal->AddVersion(item.ItemId(), item.ItemName(), VersionKind::Saved, after);
      }
      change.SetItemContent(std::move(after));
    }
    // Passes on the date as it was read, not the present time.
    if (record->Has(TDocuments::Field::UpdateDate)) change.SetUpdateDate(record->UpdateDate());
    if (!change.UpdateFlagged(accessor, condition)) {
      result.How = ReplaceResult::WriteFailed;
      result.Error = accessor.GetLastError();
      return result;
    }
    result.Done = i + 1;
  }
  // The closing call has no item, so the callback must accept null; its answer is ignored, as
  // nothing is left to stop.
  if (progress) progress(result.Total, result.Total, nullptr);
  return result;
}

}  // namespace arkivo
