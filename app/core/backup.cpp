#include "app/core/backup.h"

#include <cstdio>
#include <filesystem>
#include <string_view>

#include "app/core/session.h"
#include "catalogue/sql.h"
#include "middleware/files/transfer.h"
#include "middleware/parcel/recordset.h"
#include "platform/memstream.h"
#include "platform/text.h"

namespace arkivo {

namespace fs = std::filesystem;

const char* const kBackupDoneText = "远程备份资料到本地成功！";
const char* const kRestoreDoneText =
    "将本地备份还原到远程平台成功！敬请注意：如果被恢复的平台和此次使用的备份数据来源平台不是同"
    "一个平台，则资料数据库的标识ID可能不同，请自行修改资料目录中的发布脚本文件中的数据库ID。";

namespace {

bool SameAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string RemoteFolder(const TSession& session) {
  std::string remote = session.DocFolder;
  if (!remote.empty() && !session.ServerPathDelim.empty() &&
      remote.back() == session.ServerPathDelim[0])
    remote.pop_back();
  return remote;
}

// The folder transfer as both runs set it up; a stop asked for between objects aborts it.
void PrepareTransfer(TSession& session, TMBFileTransfer& ftp, const SiteRunEvents& events,
                     bool& canceled) {
  ftp.SetTaskTimeout(30);
  ftp.SetThreadCount(4);
  ftp.BlockSize = 65536;
  ftp.InThread = false;
  ftp.SetConnection(&session.MBConn);
  ftp.SkipObject = IsBackupDataFile;
  ftp.OnFolderTransferProgress = [&events, &canceled](TMBFileTransfer* t, int32_t all,
                                                      int32_t done) {
    if (events.Progress) events.Progress(all, done);
    if (events.Canceled && events.Canceled()) {
      canceled = true;
      t->Abort();
    }
  };
}

// A record-set file written beside its final name and moved there once whole: a failed or
// stopped run never leaves a torn data file that looks like a backup.
bool WriteDataFile(const MemoryStream& packed, const std::string& file) {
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

// Whether the file loads as a whole record set: every row readable to the end.
bool WholeRecordSet(const std::string& file) {
  TMBRecordSet rs;
  if (!rs.LoadFromFile(file)) return false;
  RecordSetReader reader;
  std::string error;
  if (!reader.Open(rs.Image(), error)) return false;
  std::vector<RecordSetReader::Value> values;
  while (reader.NextRow(values, error)) {
  }
  return error.empty();
}

struct Run {
  const SiteRunEvents& events;
  SiteRunResult result;

  bool Stop() {
    if (!events.Canceled || !events.Canceled()) return false;
    result.Canceled = true;
    return true;
  }
  void Start(int task, const std::string& text) {
    if (events.TaskStarted) events.TaskStarted(task, text);
  }
  void Done(int task) {
    if (events.Progress) events.Progress(1, 1);
    if (events.TaskDone) events.TaskDone(task);
  }
  SiteRunResult Fail(int task, const std::string& message) {
    result.FailedTask = task;
    result.Message = message;
    return result;
  }
};

}  // namespace

bool IsBackupDataFile(const std::string& relativePath) {
  for (const char* name : kBackupDataFiles)
    if (SameAscii(relativePath, name)) return true;
  return false;
}

std::string BackupFolderName(const std::string& typed) {
  std::string folder(TrimBelow33(typed));
  while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  return folder;
}

SiteRunResult BackupSite(TSession& session, const std::string& folder,
                         const SiteRunEvents& events) {
  Run run{events, {}};
  const std::vector<BackupQuery> queries = BackupQueries();
  for (int i = 0; i < static_cast<int>(queries.size()); ++i) {
    const BackupQuery& q = queries[static_cast<size_t>(i)];
    if (run.Stop()) return run.result;
    run.Start(i, std::string("开始备份") + q.Table + "表");
    // The table goes to its file packed as it came: a large table is never held unpacked.
    MemoryStream packed;
    if (!session.MBA.ReadPackedRecordSet(q.Sql, packed)) {
      run.result.Reason = session.MBA.GetLastError();
      return run.Fail(i, std::string("从数据库读取") + q.Table + "表的内容失败，备份失败！");
    }
    if (!WriteDataFile(packed, folder + "/" + q.File))
      return run.Fail(i, std::string("保存备份数据文件") + q.File + "失败，备份失败！");
    run.Done(i);
  }
  if (run.Stop()) return run.result;
  run.Start(3, "开始备份资料系统目录");
  TMBFileTransfer ftp;
  bool canceled = false;
  PrepareTransfer(session, ftp, events, canceled);
  if (!ftp.DownloadFolder(RemoteFolder(session), folder, 0)) {
    if (canceled) {
      run.result.Canceled = true;
      return run.result;
    }
    std::string error;
    ftp.FetchLastError(error);
    return run.Fail(3, "备份资料系统目录失败！Error=" + error);
  }
  if (events.TaskDone) events.TaskDone(3);
  run.result.Ok = true;
  return run.result;
}

std::string CheckBackupFolder(const std::string& folder, bool deep) {
  struct Check {
    const char* name;
    bool file;
    const char* missing;
  };
  static const Check checks[] = {
      {"docimages.dat", true, "指定的来源目录下不存在docimages.dat数据文件，无法进行还原！"},
      {"documents.dat", true, "指定的来源目录下不存在documents数据文件，无法进行还原！"},
      {"docconfig.dat", true, "指定的来源目录下不存在docconfig数据文件，无法进行还原！"},
      {"images", false, "指定的来源目录下不存在images子目录，无法进行还原！"}};
  std::error_code ec;
  for (const Check& c : checks) {
    const fs::path path = fs::path(folder) / c.name;
    if (c.file ? !fs::is_regular_file(path, ec) : !fs::is_directory(path, ec)) return c.missing;
  }
  if (deep)
    for (const Check& c : checks)
      if (c.file && !WholeRecordSet((fs::path(folder) / c.name).string()))
        return std::string("备份数据文件") + c.name + "已损坏，无法进行还原！";
  return "";
}

SiteRunResult RestoreSite(TSession& session, const std::string& folder,
                          const SiteRunEvents& events) {
  Run run{events, {}};
  // Everything is read and checked before the first byte goes out: a damaged backup must not
  // leave the server half restored.
  const std::string damaged = CheckBackupFolder(folder, true);
  if (!damaged.empty()) return run.Fail(-1, damaged);
  if (run.Stop()) return run.result;
  run.Start(0, "开始还原资料系统目录");
  {
    TMBFileTransfer ftp;
    bool canceled = false;
    PrepareTransfer(session, ftp, events, canceled);
    if (!ftp.UploadFolder(folder, RemoteFolder(session), 0)) {
      if (canceled) {
        run.result.Canceled = true;
        return run.result;
      }
      std::string error;
      ftp.FetchLastError(error);
      return run.Fail(0, "还原资料系统目录失败！Error=" + error);
    }
  }
  if (events.TaskDone) events.TaskDone(0);
  const std::vector<BackupQuery> queries = BackupQueries();
  for (int task = 1; task <= 3; ++task) {
    const BackupQuery& q = queries[static_cast<size_t>(3 - task)];  // DocImages first
    if (run.Stop()) return run.result;
    run.Start(task, std::string("开始还原") + q.Table + "表");
    const std::string failure = std::string("还原") + q.Table + "表的内容失败，请稍后再试！\r\n";
    // Checked whole above; sent in its file form, as it is.
    MemoryStream packed;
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
