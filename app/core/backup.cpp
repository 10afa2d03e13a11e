/*
 * Copies a site's three tables and its remote folder into one local folder, and puts them back. A
 * backup writes the table files first, then downloads the folder and writes the manifest at the
 * end; a restore checks the local folder, uploads it and then refills the tables in the opposite
 * order. Both drive a Run, which passes progress to the caller, counts finished tasks and words
 * the summary of a run that stopped early. Table files and manifest lie among the web content
 * locally, so transfers in both directions skip them by name.
 */
#include "app/core/backup.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string_view>

#include "app/core/session.h"
#include "catalogue/sql.h"
#include "data/json.h"
#include "middleware/files/transfer.h"
#include "middleware/parcel/recordset.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/memstream.h"
#include "platform/text.h"

namespace arkivo {

namespace fs = std::filesystem;

const char* const kBackupDoneText = "远程备份资料到本地成功！";
const char* const kRestoreDoneText =
    "将本地备份还原到远程平台成功！敬请注意：如果被恢复的平台和此次使用的备份数据来源平台不是同"
    "一个平台，则资料数据库的标识ID可能不同，请自行修改资料目录中的发布脚本文件中的数据库ID。";

namespace {

// Takes off one trailing separator, comparing with the first character of ServerPathDelim: with
// "/" as separator, "/site/doc/" becomes "/site/doc". The empty checks must come first, since
// back() and [0] need a character.
std::string RemoteFolder(const TSession& session) {
  std::string remote = session.DocFolder;
  if (!remote.empty() && !session.ServerPathDelim.empty() &&
      remote.back() == session.ServerPathDelim[0])
    remote.pop_back();
  return remote;
}

// A record-set file written beside its final name and moved there once whole: a failed or
// stopped run never leaves a torn data file that looks like a backup.
bool WriteDataFile(const MemoryStream& packed, const std::string& file) {
  // The temporary name is in the same folder, so the move is a rename within one file system. An
  // older data file of that name stays whole until the rename replaces it.
  const std::string part = file + ".part";
  if (!packed.SaveToFile(part)) {
    std::remove(part.c_str());
    return false;
  }
  std::error_code ec;
  fs::rename(part, file, ec);
  if (ec) std::remove(part.c_str());
  return !ec;
}

// What a record set in its file form holds: its column names and its rows, every row read to
// the end. False when it is not a whole record set.
bool ReadRecordSetFacts(std::string_view bytes, std::vector<std::string>& columns, int64_t& rows) {
  // Columns and rows are filled along the way, so they mean something only when the result is
  // true.
  TMBRecordSet rs;
  if (!rs.LoadFromBytes(bytes)) return false;
  RecordSetReader reader;
  std::string error;
  if (!reader.Open(rs.Image(), error)) return false;
  columns.clear();
  for (const RecordSetReader::Field& f : reader.Fields()) columns.push_back(f.Name);
  rows = 0;
  std::vector<RecordSetReader::Value> values;
  while (reader.NextRow(values, error)) ++rows;
  // NextRow ends the loop with false both after the last row and on a damaged one; only the error
  // text tells them apart.
  return error.empty();
}

// What is wrong with a data file's columns for its table, empty when they are exactly the
// table's (letter case and order aside). Extra columns are refused as well: the refill would
// fail on them after the folder was already replaced.
std::string ColumnMismatch(const std::vector<std::string>& columns, const std::string& table) {
  // For a table that the default statements do not create this list is empty, and every column
  // then counts as extra.
  const std::vector<std::string> wanted = TableColumns(table);
  std::string missing, extra;
  auto add = [](std::string& list, const std::string& name) {
    list += (list.empty() ? "" : "、") + name;
  };
  auto count = [](const std::vector<std::string>& list, const std::string& name) {
    int n = 0;
    for (const std::string& x : list) n += SameTextAscii(x, name) ? 1 : 0;
    return n;
  };
  for (const std::string& name : wanted)
    if (count(columns, name) == 0) add(missing, name);
  // Each extra or repeated name is reported once, at its first place. With A and B wanted and a,
  // N, n found, B is missing and N is extra; the later n is passed over as a repeat of N, and a
  // matches A.
  for (size_t i = 0; i < columns.size(); ++i) {
    const std::string& name = columns[i];
    bool repeated = false;
    for (size_t k = 0; k < i; ++k) repeated = repeated || SameTextAscii(columns[k], name);
    if (!repeated && (count(wanted, name) == 0 || count(columns, name) > 1)) add(extra, name);
  }
  if (missing.empty() && extra.empty()) return "";
  std::string text;
  if (!missing.empty()) text += "缺少列：" + missing;
  if (!extra.empty()) text += std::string(text.empty() ? "" : "；") + "多余或重复的列：" + extra;
  return text;
}

// The state of one backup or restore. It refers to the caller's events, so it must not outlive the
// call, and it is filled by position, so the order of the first fields matters. The index of a
// name in names is its task number.
struct Run {
  const SiteRunEvents& events;
  bool restore;
  int folder_task;
  std::vector<std::string> names;
  SiteRunResult result;

  // Asked between tasks. A true answer is already recorded in the result, and the caller then has
  // only to return Finish().
  bool Stop() {
    if (!events.Canceled || !events.Canceled()) return false;
    result.Canceled = true;
    return true;
  }
  void Start(int task, const std::string& text) {
    if (events.TaskStarted) events.TaskStarted(task, text);
  }
  // A table has no steps of its own and reports 1 of 1. The folder task passes false, because the
  // transfer has already reported its object counts.
  void Done(int task, bool progress = true) {
    result.TasksDone = task + 1;
    if (progress && events.Progress) events.Progress(1, 1);
    if (events.TaskDone) events.TaskDone(task);
  }
  // Task -1 stands for a failure before the first task; Finish then leaves the summary empty, as
  // nothing was begun.
  SiteRunResult Fail(int task, const std::string& message) {
    result.FailedTask = task;
    result.Message = message;
    return Finish();
  }
  // The run as it ended; a stopped or failed one says what it did and what it did not.
  SiteRunResult Finish() {
    if (!result.Ok && (result.Canceled || result.FailedTask >= 0)) result.Summary = Summary();
    return result;
  }
  std::string Summary() const {
    std::string done, undone;
    for (int i = 0; i < static_cast<int>(names.size()); ++i) {
      // Tasks run in order, so the count of finished ones splits the list. A backup halted at 40
      // of 200 objects has TasksDone 3: the three tables are listed as done and the folder as not
      // done, followed by 40 / 200. The counts appear only while the folder is the current task.
      std::string& list = i < result.TasksDone ? done : undone;
      list += (list.empty() ? "" : "、") + names[static_cast<size_t>(i)];
      if (i == folder_task && i == result.TasksDone && result.ObjectsAll > 0)
        list += "（已传送 " + std::to_string(result.ObjectsDone) + " / " +
                std::to_string(result.ObjectsAll) + " 个对象）";
    }
    // The second list needs no word for "none": a summary is made only for a run that did not
    // finish, so at least one task is left.
    std::string text = std::string(restore ? "还原" : "备份") +
                       (result.Canceled ? "已取消。" : "未完成。") + "已完成：" +
                       (done.empty() ? "无" : done) + "；未完成：" + undone + "。";
    if (restore && result.ServerChanged) text += "服务器上的资料已经部分改变。";
    return text;
  }
};

// The folder transfer as both runs set it up; a stop asked for between objects aborts it.
void PrepareTransfer(TSession& session, TMBFileTransfer& ftp, Run& run, bool& canceled) {
  // The progress handler set below keeps references to run and canceled, so both must live until
  // the folder call has returned.
  ftp.SetTaskTimeout(30);
  ftp.SetThreadCount(4);
  ftp.BlockSize = 65536;
  ftp.InThread = false;
  ftp.SetConnection(&session.MBConn);
  // A local folder may still hold partial files from an interrupted download, so an upload leaves
  // those out as well.
  if (run.restore)
    ftp.SkipObject = [](const std::string& path) {
      return IsBackupDataFile(path) || IsPartialTransferFile(path);
    };
  else
    ftp.SkipObject = IsBackupDataFile;
  ftp.OnFolderTransferProgress = [&run, &canceled](TMBFileTransfer* t, int32_t all, int32_t done) {
    run.result.ObjectsAll = all;
    run.result.ObjectsDone = done;
    if (run.events.Progress) run.events.Progress(all, done);
    if (run.events.Canceled && run.events.Canceled()) {
      // An aborted transfer returns false just like a failed one. This flag lets the caller report
      // a stop instead of an error.
      canceled = true;
      t->Abort();
    }
  };
}

}  // namespace

// The whole relative path is compared, ignoring letter case. "DocConfig.dat" at the top of the
// folder matches, while "images/docconfig.dat" is web content and is transferred.
bool IsBackupDataFile(const std::string& relativePath) {
  for (const char* name : kBackupDataFiles)
    if (SameTextAscii(relativePath, name)) return true;
  return SameTextAscii(relativePath, kBackupManifestFile);
}

bool IsPartialTransferFile(const std::string& relativePath) {
  // The ending is asked of the transfer class, not repeated here, so the test follows if the
  // naming of partial files changes.
  return relativePath.ends_with(TMBFileTransfer::PartialFileName(""));
}

// The positions must match the task numbers that BackupSite passes to Start and Done; the folder
// comes last, as task 3.
std::vector<std::string> BackupTaskNames(const std::string& docFolder) {
  return {"备份DocConfig数据表", "备份Documents表", "备份DocImages表", "备份资料目录" + docFolder};
}

std::vector<std::string> RestoreTaskNames(const std::string& docFolder) {
  // Here the folder is task 0, and the tables follow in the order in which RestoreSite sends them.
  return {"还原资料目录" + docFolder, "还原DocImages数据表", "还原Documents数据表",
          "还原DocConfig数据表"};
}

std::string BackupFolderName(const std::string& typed) {
  // The size test keeps a lone separator: "/backup//" becomes "/backup", but "//" becomes "/".
  std::string folder(TrimBelow33(typed));
  while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  return folder;
}

std::vector<std::string> TableColumns(const std::string& table) {
  // The opening parenthesis is part of the match, so a table whose name merely begins with this
  // one is not taken for it. The statement must have no space before the parenthesis.
  const std::string head = "CREATE TABLE " + table + "(";
  for (const std::string& statement : JoinStatementLines(DefaultTableStatements())) {
    const std::string_view s = TrimBelow33(statement);
    if (s.size() < head.size() || !SameTextAscii(s.substr(0, head.size()), head)) continue;
    // One column per comma outside parentheses ("nvarchar(50)"); its name is the first word.
    std::vector<std::string> columns;
    std::string piece;
    int depth = 0;
    // In "Id int, Name nvarchar(50), Flag int)" the parenthesis after nvarchar raises depth to 1,
    // so the one after 50 only brings it back to 0. The last one is met at depth 0 and ends the
    // list, giving Id, Name, Flag.
    for (const char c : s.substr(head.size())) {
      if (depth == 0 && (c == ',' || c == ')')) {
        const std::string_view trimmed = TrimBelow33(piece);
        if (!trimmed.empty()) columns.emplace_back(trimmed.substr(0, trimmed.find(' ')));
        piece.clear();
        if (c == ')') break;
        continue;
      }
      depth += c == '(' ? 1 : c == ')' ? -1 : 0;
      piece += c;
    }
    return columns;
  }
  return {};
}

// The text is one object: Time, then for each data file a member under its file name, such as
// "docconfig.dat" with Size 4096 and Rows 1.
std::string BackupManifestText(const BackupManifest& manifest) {
  auto json = TMBJson::Create();
  json->PutString("Time", manifest.Time);
  for (const BackupFileFacts& f : manifest.Files) {
    auto entry = TMBJson::Create();
    entry->PutInt64("Size", f.Size);
    entry->PutInt64("Rows", f.Rows);
    // release() gives up the entry, so that from here on the JSON tree is its only owner.
    json->Put(f.Name, JsonPtr(entry.release()));
  }
  return json->ToIndentedText(2);
}

bool ReadBackupManifest(std::string_view text, BackupManifest& manifest, std::string& error) {
  // A whole number, not a text or a fraction that would read as one.
  auto whole = [](TMBJson* entry, const char* key, int64_t& value) {
    TMBJsonAbstractObject* v = entry != nullptr ? entry->Opt(key) : nullptr;
    if (dynamic_cast<_Integer*>(v) == nullptr && dynamic_cast<_Int64*>(v) == nullptr) return false;
    value = static_cast<_Number*>(v)->AsInt64();
    return value >= 0;
  };
  // Filled aside and moved out at the end, so the caller's manifest stays as it was whenever the
  // result is false.
  BackupManifest read;
  try {
    const std::unique_ptr<TMBJson> json = TMBJson::CreateFromText(text);
    // The cast gives null both for an absent Time and for one that is not a text, so one test
    // covers both.
    auto* time = dynamic_cast<_String*>(json->Opt("Time"));
    if (time == nullptr) {
      error = "没有备份时间";
      return false;
    }
    read.Time = time->Value();
    for (const char* name : kBackupDataFiles) {
      // An absent or non-object entry becomes null here, which whole() turns into the same message
      // as a missing number.
      auto* entry = dynamic_cast<TMBJson*>(json->Opt(name));
      BackupFileFacts facts{name, 0, 0};
      if (!whole(entry, "Size", facts.Size) || !whole(entry, "Rows", facts.Rows)) {
        error = std::string("没有") + name + "的大小和行数";
        return false;
      }
      read.Files.push_back(facts);
    }
  } catch (const std::exception&) {
    error = "不是有效的JSON文本";
    return false;
  }
  manifest = std::move(read);
  return true;
}

// The folder is always task 3, so BackupQueries must give exactly three tables, in the order of
// BackupTaskNames. Each data file replaces the older one as soon as its table is read; the
// manifest follows only when all is in.
SiteRunResult BackupSite(TSession& session, const std::string& folder,
                         const SiteRunEvents& events) {
  Run run{events, false, 3, BackupTaskNames(session.DocFolder), {}};
  BackupManifest manifest;
  const std::vector<BackupQuery> queries = BackupQueries();
  for (int i = 0; i < static_cast<int>(queries.size()); ++i) {
    const BackupQuery& q = queries[static_cast<size_t>(i)];
    if (run.Stop()) return run.Finish();
    run.Start(i, std::string("开始备份") + q.Table + "表");
    const std::string failure = std::string("从数据库读取") + q.Table + "表的内容失败，备份失败！";
    // The table goes to its file packed as it came; it is unpacked once only to count its rows
    // for the manifest.
    MemoryStream packed;
    if (!session.MBA.ReadPackedRecordSet(q.Sql, packed)) {
      run.result.Reason = session.MBA.GetLastError();
      return run.Fail(i, failure);
    }
    std::vector<std::string> columns;
    // The packed bytes are written unchanged, so this size equals the file size that
    // CheckBackupFolder compares later.
    BackupFileFacts facts{q.File, static_cast<int64_t>(packed.Size()), 0};
    // Counting reads every row, so a damaged answer is found before it can replace an older data
    // file.
    if (!ReadRecordSetFacts(packed.View(), columns, facts.Rows)) {
      run.result.Reason = "The answer's record set is damaged.";
      return run.Fail(i, failure);
    }
    if (!WriteDataFile(packed, folder + "/" + q.File))
      return run.Fail(i, std::string("保存备份数据文件") + q.File + "失败，备份失败！");
    manifest.Files.push_back(facts);
    run.Done(i);
  }
  if (run.Stop()) return run.Finish();
  run.Start(3, "开始备份资料系统目录");
  TMBFileTransfer ftp;
  bool canceled = false;
  PrepareTransfer(session, ftp, run, canceled);
  if (!ftp.DownloadFolder(RemoteFolder(session), folder, 0)) {
    // Must be asked before the error text is fetched: a stop by the user is not a failure and sets
    // no FailedTask.
    if (canceled) {
      run.result.Canceled = true;
      return run.Finish();
    }
    std::string error;
    ftp.FetchLastError(error);
    return run.Fail(3, "备份资料系统目录失败！Error=" + error);
  }
  // Last, once everything is in: the manifest vouches for the data files beside it.
  manifest.Time = LocalNowText("%Y-%m-%d %H:%M:%S");
  std::string error;
  if (!ReplaceFileContent(BackupManifestText(manifest), folder + "/" + kBackupManifestFile,
                          &error)) {
    run.result.Reason = error;
    // Task 3 is not yet counted as done, so the summary lists the folder as unfinished even though
    // all its objects have arrived.
    return run.Fail(3, std::string("保存备份清单文件") + kBackupManifestFile + "失败，备份失败！");
  }
  run.Done(3, false);
  run.result.Ok = true;
  return run.result;
}

// First tests only that things exist, which is quick; deep then loads each data file whole into
// memory and reads all its rows. The first problem found ends the check.
std::string CheckBackupFolder(const std::string& folder, bool deep) {
  struct Check {
    const char* name;
    const char* table;  // empty for the images folder
    const char* missing;
  };
  static const Check checks[] = {
      {"docimages.dat", "DocImages", "指定的来源目录下不存在docimages.dat数据文件，无法进行还原！"},
      {"documents.dat", "Documents", "指定的来源目录下不存在documents数据文件，无法进行还原！"},
      {"docconfig.dat", "DocConfig", "指定的来源目录下不存在docconfig数据文件，无法进行还原！"},
      {"images", "", "指定的来源目录下不存在images子目录，无法进行还原！"}};
  std::error_code ec;
  for (const Check& c : checks) {
    const fs::path path = fs::path(folder) / c.name;
    const bool file = *c.table != 0;
    // With the error code form, a path that cannot be examined counts as missing and does not
    // throw.
    if (file ? !fs::is_regular_file(path, ec) : !fs::is_directory(path, ec)) return c.missing;
  }
  if (!deep) return "";
  // Sizes and rows are gathered while the files are loaded, so comparing with the manifest needs
  // no second reading.
  std::vector<BackupFileFacts> found;
  for (const Check& c : checks) {
    if (*c.table == 0) continue;
    const std::string file = (fs::path(folder) / c.name).string();
    std::string bytes;
    std::vector<std::string> columns;
    BackupFileFacts facts{c.name, 0, 0};
    if (!LoadFileToString(file, bytes) || !ReadRecordSetFacts(bytes, columns, facts.Rows))
      return std::string("备份数据文件") + c.name + "已损坏，无法进行还原！";
    const std::string wrong = ColumnMismatch(columns, c.table);
    if (!wrong.empty())
      return std::string("备份数据文件") + c.name + "不是" + c.table + "表的数据（" + wrong +
             "），无法进行还原！";
    facts.Size = static_cast<int64_t>(bytes.size());
    found.push_back(facts);
  }
  // A folder from before manifests were written has none and is taken as it is.
  const std::string manifest_file = (fs::path(folder) / kBackupManifestFile).string();
  if (!fs::exists(manifest_file, ec)) return "";
  std::string text, error;
  // A manifest that reads has an entry for each of the three data files, so every file found meets
  // its partner in the comparison below.
  BackupManifest manifest;
  if (!LoadFileToString(manifest_file, text) || !ReadBackupManifest(text, manifest, error))
    return std::string("备份清单文件") + kBackupManifestFile + "已损坏" +
           (error.empty() ? "" : "（" + error + "）") + "，无法进行还原！";
  for (const BackupFileFacts& f : found)
    for (const BackupFileFacts& m : manifest.Files)
      if (m.Name == f.Name && (m.Size != f.Size || m.Rows != f.Rows))
        return "备份数据文件" + f.Name + "与备份清单" + kBackupManifestFile + "不符（清单记载 " +
               std::to_string(m.Rows) + " 行、" + std::to_string(m.Size) + " 字节，文件为 " +
               std::to_string(f.Rows) + " 行、" + std::to_string(f.Size) +
               " 字节），目录中的数据文件不是同一次备份的结果，无法进行还原！";
  return "";
}

// Sends the folder first, then DocImages, Documents and DocConfig. Each step is a call of its own
// and nothing here takes back an earlier one, so a run that stops midway leaves the finished steps
// in place and the summary says so.
SiteRunResult RestoreSite(TSession& session, const std::string& folder,
                          const SiteRunEvents& events) {
  Run run{events, true, 0, RestoreTaskNames(session.DocFolder), {}};
  // Everything is read and checked before the first byte goes out: a damaged backup must not
  // leave the server half restored.
  const std::string damaged = CheckBackupFolder(folder, true);
  // Nothing has been sent yet, hence -1: no task is marked as failed and ServerChanged stays
  // false.
  if (!damaged.empty()) return run.Fail(-1, damaged);
  if (run.Stop()) return run.Finish();
  run.Start(0, "开始还原资料系统目录");
  {
    TMBFileTransfer ftp;
    bool canceled = false;
    PrepareTransfer(session, ftp, run, canceled);
    const bool uploaded = ftp.UploadFolder(folder, RemoteFolder(session), 0);
    // Taken as changed once the first object (the documentation folder itself) is done: a file
    // failing half way may already be partly written.
    run.result.ServerChanged = uploaded || run.result.ObjectsDone > 0;
    if (!uploaded) {
      if (canceled) {
        run.result.Canceled = true;
        return run.Finish();
      }
      std::string error;
      ftp.FetchLastError(error);
      return run.Fail(0, "还原资料系统目录失败！Error=" + error);
    }
  }
  run.Done(0, false);
  const std::vector<BackupQuery> queries = BackupQueries();
  for (int task = 1; task <= 3; ++task) {
    // The queries are in backup order, so 3 - task walks them backwards: task 1 takes index 2,
    // task 2 index 1 and task 3 index 0, DocConfig.
    const BackupQuery& q = queries[static_cast<size_t>(3 - task)];  // DocImages first
    // A stop here comes after the upload, so ServerChanged is set and the summary adds that the
    // server's data has partly changed.
    if (run.Stop()) return run.Finish();
    run.Start(task, std::string("开始还原") + q.Table + "表");
    const std::string failure = std::string("还原") + q.Table + "表的内容失败，请稍后再试！\r\n";
    // Checked whole above; sent in its file form, as it is.
    MemoryStream packed;
    // The file is read again from disk, because the check above kept only its size and row count.
    if (!packed.LoadFromFile(folder + "/" + q.File))
      return run.Fail(task, failure + "Cannot read " + q.File + ".");
    if (!session.MBA.SavePackedDataset(packed, q.Table, AllRowsCondition()))
      return run.Fail(task, failure + session.MBA.GetLastError());
    run.Done(task);
  }
  run.result.Ok = true;
  return run.result;
}

}  // namespace arkivo
