// TMBFileTransfer: whole files and folder trees between the local disk and the middleware's
// disk over its task port. A file is cut into blocks that up to ThreadCount workers
// (TMBBlockThread) send or fetch in parallel, each block one length-prefixed parcel request on
// a socket of the connection's pool. Files from 3 MiB on hold an "FTP seat" while they travel.
// The public operations run on the caller's thread and keep the user interface alive while
// they wait; failures leave a code and a text (FetchLastError).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "middleware/parcel/parcel.h"
#include "middleware/parcel/table.h"
#include "middleware/services/connection.h"

namespace arkivo {

class TMBBlockThread;  // a block worker (transfer_internal.h)

class TMBFileTransfer : public TMBConnectionClient {
 public:
  using Event = std::function<void(TMBFileTransfer*)>;
  static constexpr int64_t kSeatThreshold = 3145728;

  TMBFileTransfer();
  ~TMBFileTransfer() override;

  // Published settings.
  std::string TargetNodeId;
  std::string TargetUserId;
  std::string TargetUserPassword;
  int32_t TaskTimeout() const { return task_timeout_; }
  void SetTaskTimeout(int32_t seconds);  // 1 to 900, others ignored
  int32_t ThreadCount() const { return thread_count_; }
  void SetThreadCount(int32_t count);  // 1 to 16, others ignored
  std::string AssociatedPluginPassword;
  int32_t BlockSize = 65536;
  bool InThread = false;
  Event OnUploadSuccess, OnUploadFail, OnDownloadSuccess, OnDownloadFail;
  // After every completed block, on the worker that completed it, outside any lock.
  std::function<void(int32_t maxBlocks, int32_t okBlocks)> OnFileTransferProgress;
  // After every object of a folder method, on the UI thread.
  std::function<void(TMBFileTransfer*, int32_t allObjects, int32_t okObjects)>
      OnFolderTransferProgress;
  std::function<void(TMBFileTransfer*, bool& retry)> OnNoFTPSeat;
  // Objects of a folder method that stay where they are: true for a path relative to the
  // folder, with "/" between its parts, leaves it out (a folder with all it holds).
  std::function<bool(const std::string& relativePath)> SkipObject;

  // State.
  std::string ErrorCode, ErrorText;
  // The system's reason when the last file method failed on the local file ("No space left on
  // device"); empty otherwise.
  std::string LocalFileError;
  bool Busy() const { return busy_; }
  int Direction() const { return direction_; }
  int64_t FileSize() const { return file_size_; }
  int32_t BlockCount() const { return block_count_; }
  int32_t OkBlocks() const { return ok_blocks_; }
  // Every block up to this one is done (-1: not block 0); a resume starts right after it.
  int32_t LastContiguousBlock() const { return last_contiguous_block_; }
  int64_t SeatId() const { return seat_id_; }
  bool FolderBusy() const { return folder_busy_; }
  int32_t LastUploadFolderObject = -1;
  int32_t LastDownloadFolderObject = -1;
  int32_t AllObjects = 0, OkObjects = 0;

  bool UploadFile(const std::string& localFileName, const std::string& remoteFileName,
                  int32_t firstBlockId = 0);
  // The blocks land in PartialFileName(localFileName), which takes the final name only once
  // every block is in: a failed download never leaves a file that looks whole, nor harms one
  // already there. A network failure keeps the partial file, which firstBlockId > 0 continues;
  // a failure of the local disk removes it.
  bool DownloadFile(const std::string& remoteFileName, const std::string& localFileName,
                    int32_t firstBlockId = 0);
  static std::string PartialFileName(const std::string& localFileName);
  void FetchLastError(std::string& text);

  bool UploadFolder(const std::string& localFolder, const std::string& remoteFolder,
                    int32_t firstObjectIndex = 0);
  bool DownloadFolder(const std::string& remoteFolder, const std::string& localFolder,
                      int32_t firstObjectIndex = 0);
  // Asks a running folder method to stop before its next object (from an event handler or
  // another thread).
  void Abort() { aborted_ = true; }

  bool CallPlugin(const std::string& pluginId, const std::string& pluginPassword, TMBParcel& input,
                  TMBParcel& output);
  bool CreateRemoteFolder(const std::string& dirName);
  bool GetFolderObjects(const std::string& folderName, TMBTable& table);

  bool ApplySeat();
  bool ReleaseSeat();
  bool GetRemoteFileSize(const std::string& fileName, int64_t& fileSize);
  bool CreateRemoteFile(const std::string& fileName, int64_t fileSize);
  bool EndUpload(const std::string& fileName);

 private:
  friend class TMBBlockThread;

  struct Block {
    int Index = -1;
    int64_t Length = 0;
  };

  void PreparePool();
  // Host and task port of the target node.
  bool Target(std::string& host, int& port, std::string& error);
  // The common goods of a task-port request: key and enciphered credentials.
  void StartRequest(TMBParcel& request) const;
  bool Task(int taskId, const char* notReady, const char* exchangeFailure,
            const std::function<void(TMBParcel&)>& build,
            const std::function<void(TMBParcel&)>& read);
  bool ObtainSeat();
  void PlanBlocks();
  int64_t BlockLength(int index) const;
  // Runs the workers over the blocks left; true when every block is done.
  bool RunWorkers();
  // The block phase of a file whose local side is open as fd, to its end events; a download
  // then puts the partial file in place under localFileName.
  bool BlockPhase(int fd, int32_t first, const std::string& remoteFileName, bool upload,
                  const std::string& localFileName);
  // A worker failed to read or write the local file (the first reason is kept).
  void NoteLocalFailure(int error);
  void WaitWhile(const std::function<bool()>& busy);
  // Hands out the next block; Index -1 when none is left or the transfer failed.
  Block NextBlock();
  void MarkBlock(int index, bool ok, const std::string& text);
  void WorkerDone();
  bool Fail(const char* code, const std::string& text, bool upload);
  void Progress(int32_t all, int32_t ok);

  int32_t task_timeout_ = 30;
  int32_t thread_count_ = 4;
  bool busy_ = false;
  int direction_ = 0;
  int file_ = -1;
  std::string remote_file_name_;
  int64_t file_size_ = 0;
  int32_t block_count_ = 0;
  int32_t ok_blocks_ = 0;
  std::vector<bool> block_flags_;
  int32_t next_block_ = 0;
  int32_t last_contiguous_block_ = -1;
  std::atomic<bool> failed_{false};
  std::atomic<int> local_failure_{0};  // errno of the first local read or write that failed
  int32_t running_threads_ = 0;
  int64_t seat_id_ = -1;
  bool folder_busy_ = false;
  std::atomic<bool> aborted_{false};

  std::mutex hand_out_lock_, file_lock_, completion_lock_, thread_count_lock_;
  std::condition_variable changed_;  // with completion_lock_: a block done or failed
  std::vector<std::unique_ptr<TMBBlockThread>> workers_;
};

}  // namespace arkivo
