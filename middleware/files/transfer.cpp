/*
 * Moves files and folder trees to and from a middleware node in blocks, over pooled sockets.
 * UploadFile and DownloadFile check their input, obtain a seat for large files, plan the blocks
 * and hand an open descriptor to BlockPhase. There RunWorkers starts TMBBlockThread objects, which
 * take indexes from NextBlock, exchange one request per block and report through MarkBlock. The
 * workers share that descriptor under file_lock_, and one failed block stops further hand-outs
 * through failed_. The folder methods run the single-file calls one after another and do their
 * remote folder work through CallPlugin.
 */
#include "middleware/files/transfer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "middleware/files/transfer_internal.h"
#include "middleware/parcel/synlz.h"
#include "middleware/parcel/task_frame.h"
#include "middleware/parcel/tasks.h"
#include "platform/sockets.h"
#include "platform/text.h"
#include "platform/uihooks.h"

namespace arkivo {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNotReadyTask = "System not ready to commit task.";

// Waits on the caller's thread, the user interface kept alive on its thread.
void Pause(int milliseconds) {
  const int64_t until = SteadyMilliseconds() + milliseconds;
  while (SteadyMilliseconds() < until) {
    ProcessPendingEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

// ---- the task-port exchange ------------------------------------------------------------------

bool TaskPortExchange(TLSAPISocketPool& pool, const std::string& host, int port, TMBParcel& request,
                      int timeoutSeconds, TMBParcel& response, std::string& error, bool worker) {
  // From here the socket is held by this call: success gives it back with ReleaseSocket, and every
  // failure goes through the lambda below, which discards it.
  const SocketHandle socket = pool.GetSocket(host, port);
  if (socket == kInvalidSocket) {
    error = "Connect to host fails.";
    return false;
  }
  // A null text keeps the message already in error, which lets the receive loop fall back on its
  // timeout text.
  auto fail = [&](const char* text) {
    if (text != nullptr) error = text;
    pool.DiscardSocket(socket);  // it may still hold the rest of this answer
    return false;
  };
  const uint8_t* image = request.SaveToBuffer();
  const std::string frame = EncodeTaskRequest(
      image == nullptr ? std::string_view()
                       : std::string_view(reinterpret_cast<const char*>(image),
                                          static_cast<size_t>(request.ImageSize())),
      timeoutSeconds);
  // One deadline covers both sending and receiving, so a slow send leaves less time for the
  // answer. Getting the socket happens earlier and is not counted.
  const int64_t deadline = SteadyMilliseconds() + static_cast<int64_t>(timeoutSeconds) * 1000;
  if (!SendAll(socket, frame.data(), frame.size(), frame.size(),
               std::max<int64_t>(deadline - SteadyMilliseconds(), 1)))
    return fail("Send request to host fails.");

  // The answer is awaited on the socket itself rather than with fixed pauses, which would
  // cap the rate of small blocks.
  error = "Timeout on receiving response.";
  constexpr int64_t head = kTaskAnswerHeadSize;
  std::string in;
  int64_t expected = -1;
  for (;;) {
    // The head is decoded once, as soon as enough bytes are in; expected then holds the length of
    // the body alone, so the full answer is expected + head bytes.
    if (expected < 0 && in.size() >= kTaskAnswerHeadSize) {
      const uint32_t l = TaskAnswerLength(in.data());
      if (l < 1) return fail(nullptr);
      expected = l;
      // The reservation stops at 64 MiB, so a large announced length does not claim its memory in
      // advance; a longer answer still grows the string as it arrives.
      in.reserve(static_cast<size_t>(std::min<int64_t>(expected + head, 64 << 20)));
    }
    if (expected >= 0 && static_cast<int64_t>(in.size()) >= expected + head) break;
    const int64_t left = deadline - SteadyMilliseconds();
    if (left <= 0) return fail(nullptr);
    const WaitResult waited = WaitSocket(socket, false, left);
    if (waited == WaitResult::Error) return fail("Error on checking received response data.");
    // Going round again is enough: the remaining time is worked out anew at the top and ends the
    // loop once it is used up.
    if (waited == WaitResult::Timeout) continue;
    const int64_t waiting = BytesWaiting(socket);
    if (waiting < 0) return fail("Error on checking received response data.");
    // Readable with nothing waiting: the server closed the connection.
    const size_t want = static_cast<size_t>(std::max<int64_t>(
        waiting, expected >= 0 ? expected + head - static_cast<int64_t>(in.size()) : 4096));
    const size_t old = in.size();
    in.resize(old + want);
    const int64_t got = ReceiveWaiting(socket, in.data() + old, want);
    in.resize(old + static_cast<size_t>(std::max<int64_t>(got, 0)));
    // Receiving less than was reported as waiting counts as a failure too. A worker keeps the
    // timeout text here, while the other callers get a text of their own.
    if (got <= 0 || (waiting > 0 && got < std::min<int64_t>(waiting, static_cast<int64_t>(want))))
      return fail(worker ? nullptr : "Error on receiving response data.");
  }
  if (!response.LoadFromBuffer(in.data() + kTaskAnswerHeadSize, static_cast<size_t>(expected)))
    return fail("Load response data to parcel fails");
  // Only a socket whose answer was read in full and loaded goes back to the pool; leftover bytes
  // would be taken for the start of the next answer.
  pool.ReleaseSocket(socket);
  return true;
}

// ---- the workers -----------------------------------------------------------------------------

TMBBlockThread::TMBBlockThread(TMBFileTransfer& owner, bool isFirst)
    : IsFirst(isFirst), owner_(owner), timeout_(owner.task_timeout_), block_size_(owner.BlockSize) {
  // The connection is dereferenced unchecked, so a worker may only be made once the owner has a
  // connection. Credentials and key are copied here, on the creating thread, and the worker uses
  // its copies from then on.
  TMBConnection& c = *owner.Connection();
  // The target user's credentials are used only when the target is another node and a target user
  // is given; otherwise the connection's own user signs the requests.
  const bool other =
      !owner.TargetNodeId.empty() && !SameTextAscii(owner.TargetNodeId, c.ThisNodeId);
  const bool target_user = other && !owner.TargetUserId.empty();
  user_id_ = target_user ? owner.TargetUserId : c.UserId;
  password_ = target_user ? owner.TargetUserPassword : c.UserPassword;
  key_ = c.TransferKey;
}

// A std::thread destroyed while still joinable ends the program, so the destructor waits for it.
TMBBlockThread::~TMBBlockThread() {
  Join();
}

void TMBBlockThread::Start() {
  thread_ = std::thread([this] { Execute(); });
}

void TMBBlockThread::Join() {
  // The check lets Join run on a worker that was not started or has already been joined.
  if (thread_.joinable()) thread_.join();
}

// Takes blocks until none are left or one fails. One request parcel and one response parcel serve
// the whole run, and WorkerDone is reached on the no-target path as well, because RunWorkers waits
// for the running count to reach zero.
void TMBBlockThread::Execute() {
  TMBParcel request, response;
  request.SetEncryptKey(key_);
  response.SetEncryptKey(key_);
  bool first_request = true;
  if (!owner_.Target(host_, port_, LastError)) {
    // No block was taken yet, so there is no index to give; MarkBlock does not use the index of a
    // failure.
    owner_.MarkBlock(-1, false, LastError);
  } else {
    for (;;) {
      const TMBFileTransfer::Block block = owner_.NextBlock();
      if (block.Index < 0) break;
      if (!Transfer(request, response, block.Index, block.Length, first_request)) {
        owner_.MarkBlock(block.Index, false, LastError);
        break;
      }
      owner_.MarkBlock(block.Index, true, "");
      response.Clear();
    }
  }
  owner_.WorkerDone();
}

// Sends or fetches one block. The local file is touched only under file_lock_, while the network
// exchange runs outside it, so that workers wait for each other on the disk but not on the server.
bool TMBBlockThread::Transfer(TMBParcel& request, TMBParcel& response, int index, int64_t length,
                              bool& firstRequest) {
  const bool upload = owner_.direction_ == 1;
  // With blocks of 65536 bytes, block 2 starts at 131072. The start is worked out from the full
  // block size even for a shorter last block, whose own size comes in length.
  const int64_t offset = block_size_ * index;
  try {
    // These goods are the same for every block of the transfer, so they are put once and stay in
    // the reused parcel; size, offset and data are put again for each block.
    if (firstRequest) {
      request.PutEncryptedStringGoods("SystemFlag", "Task_Request");
      request.PutEncryptedStringGoods("RequestUserId", user_id_ + "@Abs_Root_Node");
      request.PutEncryptedStringGoods("_Admin_Id", user_id_);
      request.PutEncryptedStringGoods("_Admin_Password", password_);
      request.PutStringGoods("FileName", owner_.remote_file_name_);
      request.PutBooleanGoods("IsCompressed", false);
      request.PutIntegerGoods("TaskId", upload ? kTaskWriteBlock : kTaskReadBlock);
      firstRequest = false;
    }
    request.PutIntegerGoods("BlockSize", static_cast<int32_t>(length));
    request.PutInt64Goods("BlockOffset", offset);
    // Only the first worker reports the seat, on every third counted request. The increment stands
    // last in the condition, so requests without a seat or from other workers are not counted.
    if (owner_.seat_id_ >= 0 && IsFirst && ++requests_ % 3 == 0)
      request.PutInt64Goods("SeatId", owner_.seat_id_);
  } catch (const std::exception&) {
    LastError = "Generate request parcel error.";
    return false;
  }
  if (upload) {
    try {
      // The descriptor has a single file position shared by the workers. Seek and read must stay
      // under one lock, or another worker could move the position between them and the wrong bytes
      // would be sent.
      std::lock_guard<std::mutex> guard(owner_.file_lock_);
      if (lseek(owner_.file_, offset, SEEK_SET) != offset ||
          !request.PutFileGoods("BlockData", owner_.file_, length)) {
        // A recorded local failure is what makes BlockPhase fill LocalFileError; after a network
        // or server failure nothing is recorded.
        owner_.NoteLocalFailure(errno);
        LastError = "Read file block from local file failed.";
        return false;
      }
    } catch (const std::exception&) {
      owner_.NoteLocalFailure(EIO);
      LastError = "Error occured while reading local file.";
      return false;
    }
  }
  if (!TaskPortExchange(owner_.Connection()->SocketPool(), host_, port_, request, timeout_,
                        response, LastError, true))
    return false;
  if (!response.GetBooleanGoods("ProcessResult")) {
    LastError = "Remote Error is [" + response.GetStringGoods("ErrorText") + "]";
    return false;
  }
  if (!upload) {
    // A block of another length would leave a hole or overwrite the next one unnoticed.
    const uint8_t* data;
    // Starts at zero so that the message below has a count to show when the answer carries no
    // BlockData.
    int32_t got = 0;
    if (!response.GetGoodsPointer("BlockData", data, got) || got != length) {
      LastError = "Remote Error is [The block came with " + std::to_string(got) +
                  " bytes instead of " + std::to_string(length) + ".]";
      return false;
    }
    try {
      // Same rule as for reading: seek and write are one step under the lock, which lets blocks
      // arrive in any order and still land at their own offsets.
      std::lock_guard<std::mutex> guard(owner_.file_lock_);
      if (lseek(owner_.file_, offset, SEEK_SET) != offset ||
          !response.CopyGoodsToFile("BlockData", owner_.file_)) {
        owner_.NoteLocalFailure(errno);
        LastError = "Retry to write block to local file failed.";
        return false;
      }
    } catch (const std::exception&) {
      owner_.NoteLocalFailure(EIO);
      LastError = "Error occured while writing to local file.";
      return false;
    }
  }
  return true;
}

// ---- the component ---------------------------------------------------------------------------

TMBFileTransfer::TMBFileTransfer() = default;

// Setting failed_ first makes NextBlock hand out nothing more, so each worker ends after its
// current block. The events are cleared after the join, since a worker may still call
// OnFileTransferProgress until then.
TMBFileTransfer::~TMBFileTransfer() {
  failed_ = true;
  workers_.clear();  // joins
  OnUploadSuccess = OnUploadFail = OnDownloadSuccess = OnDownloadFail = nullptr;
  OnFileTransferProgress = nullptr;
  OnFolderTransferProgress = nullptr;
  OnNoFTPSeat = nullptr;
}

// A value outside 1 to 900 seconds is ignored and the earlier setting stays, with no error
// reported.
void TMBFileTransfer::SetTaskTimeout(int32_t seconds) {
  if (seconds >= 1 && seconds <= 900) task_timeout_ = seconds;
}

// Accepts 1 to 16 and ignores the rest. The count is an upper limit: RunWorkers starts fewer
// threads when fewer blocks remain.
void TMBFileTransfer::SetThreadCount(int32_t count) {
  if (count >= 1 && count <= 16) thread_count_ = count;
}

// Reading also clears both parts, so a second call without a new error in between gives just "-".
void TMBFileTransfer::FetchLastError(std::string& text) {
  text = ErrorCode + "-" + ErrorText;
  ErrorCode.clear();
  ErrorText.clear();
}

// Finds the address for a request. With no target, with the connected node as target, or behind a
// remoting proxy, the connection's own host and task port serve; any other node has to be located
// first. Workers call this on their own threads, hence the error goes to an argument and not to
// ErrorText.
bool TMBFileTransfer::Target(std::string& host, int& port, std::string& error) {
  TMBConnection& c = *Connection();
  if (TargetNodeId.empty() || SameTextAscii(TargetNodeId, c.ThisNodeId) || c.RemotingProxy) {
    host = c.Host;
    port = c.TaskPort;
    return true;
  }
  TNodeLocation location;
  if (!c.LocateNode(TargetNodeId, location)) {
    error = "Locate target node failed.";
    return false;
  }
  host = location.Address;
  port = location.TaskPort;
  return true;
}

// Puts the goods that Task and CallPlugin requests have in common; the caller adds the TaskId.
// RequestUserId names the connection's user even when a target user supplies the credentials.
void TMBFileTransfer::StartRequest(TMBParcel& request) const {
  const TMBConnection& c = *Connection();
  const bool target_user = !TargetUserId.empty();
  request.SetEncryptKey(c.TransferKey);
  request.PutEncryptedStringGoods("SystemFlag", "Task_Request");
  request.PutEncryptedStringGoods("RequestUserId", c.UserId + "@Abs_Root_Node");
  request.PutEncryptedStringGoods("_Admin_Id", target_user ? TargetUserId : c.UserId);
  request.PutEncryptedStringGoods("_Admin_Password",
                                  target_user ? TargetUserPassword : c.UserPassword);
}

void TMBFileTransfer::PreparePool() {
  // Socket buffers fixed below a block and its answer make the tail of every block wait for a
  // delayed acknowledgement (some 40 ms); they are set before the sockets connect, so that the
  // window scale is agreed for them.
  TLSAPISocketPool& pool = Connection()->SocketPool();
  // Four blocks' worth, held between 256 KiB and 16 MiB: blocks of 65536 bytes give exactly 256
  // KiB, blocks of 1 MiB give 4 MiB. The max below means that a larger size already set in the
  // pool is kept.
  const int room =
      static_cast<int>(std::clamp<int64_t>(int64_t{BlockSize} * 4, 256 << 10, 16 << 20));
  pool.SendBuffSize = std::max(pool.SendBuffSize, room);
  pool.RecvBuffSize = std::max(pool.RecvBuffSize, room);
}

// Runs one small task from request to answer. A build function has to put the TaskId itself,
// because taskId is used only when build is null. The error code tells the stage that failed:
// notReady without a connection, exchangeFailure for locating or talking to the node, and the
// server's own code when it refuses the task.
bool TMBFileTransfer::Task(int taskId, const char* notReady, const char* exchangeFailure,
                           const std::function<void(TMBParcel&)>& build,
                           const std::function<void(TMBParcel&)>& read) {
  if (Connection() == nullptr || !Connection()->Connected()) {
    ErrorCode = notReady;
    ErrorText = kNotReadyTask;
    return false;
  }
  PreparePool();
  TMBParcel request, response;
  StartRequest(request);
  response.SetEncryptKey(Connection()->TransferKey);
  if (build)
    build(request);
  else
    request.PutIntegerGoods("TaskId", taskId);
  std::string host, error;
  int port = 0;
  if (!Target(host, port, error) ||
      !TaskPortExchange(Connection()->SocketPool(), host, port, request, task_timeout_, response,
                        error, false)) {
    ErrorCode = exchangeFailure;
    ErrorText = error;
    return false;
  }
  if (!response.GetBooleanGoods("ProcessResult")) {
    ErrorCode = response.GetStringGoods("ErrorCode");
    ErrorText = response.GetStringGoods("ErrorText");
    return false;
  }
  // The reader runs only after ProcessResult was true, so the callers' results stay unchanged on
  // failure.
  if (read) read(response);
  return true;
}

bool TMBFileTransfer::ApplySeat() {
  return Task(kTaskApplySeat, "0217503", "0217502", nullptr,
              [this](TMBParcel& answer) { seat_id_ = answer.GetInt64Goods("SeatId"); });
}

bool TMBFileTransfer::ReleaseSeat() {
  // The id is copied and the member reset before the call, so the seat no longer counts as held
  // here even when the release fails.
  const int64_t seat = seat_id_;
  seat_id_ = -1;
  return Task(
      kTaskReleaseSeat, "0217603", "0217602",
      [seat](TMBParcel& r) {
        r.PutInt64Goods("SeatId", seat);
        r.PutIntegerGoods("TaskId", kTaskReleaseSeat);
      },
      nullptr);
}

bool TMBFileTransfer::GetRemoteFileSize(const std::string& fileName, int64_t& fileSize) {
  return Task(
      kTaskFileSize, "0203303", "0203304",
      [&](TMBParcel& r) {
        r.PutIntegerGoods("TaskId", kTaskFileSize);
        r.PutStringGoods("FileName", fileName);
      },
      [&](TMBParcel& answer) {
        // The size may come as a 64-bit or a 32-bit integer, so the type of the goods decides
        // which getter reads it.
        fileSize = answer.GetGoodsType("FileSize") == gtInt64 ? answer.GetInt64Goods("FileSize")
                                                              : answer.GetIntegerGoods("FileSize");
      });
}

bool TMBFileTransfer::CreateRemoteFile(const std::string& fileName, int64_t fileSize) {
  return Task(
      kTaskCreateFile, "0203403", "0203404",
      [&](TMBParcel& r) {
        r.PutIntegerGoods("TaskId", kTaskCreateFile);
        r.PutStringGoods("FileName", fileName);
        // A size of 2147483647 still goes as a 32-bit integer; from 2147483648 on, the cast would
        // overflow, so the 64-bit form is used.
        if (fileSize < 2147483648LL)
          r.PutIntegerGoods("FileSize", static_cast<int32_t>(fileSize));
        else
          r.PutInt64Goods("FileSize", fileSize);
      },
      nullptr);
}

bool TMBFileTransfer::EndUpload(const std::string& fileName) {
  return Task(
      kTaskEndUpload, "0219303", "0219304",
      [&](TMBParcel& r) {
        r.PutIntegerGoods("TaskId", kTaskEndUpload);
        r.PutStringGoods("FileName", fileName);
      },
      nullptr);
}

// Applies again for as long as the OnNoFTPSeat handler sets retry. Without a handler the first
// refusal ends it, and the error of ApplySeat is replaced by 0250208.
bool TMBFileTransfer::ObtainSeat() {
  seat_id_ = -1;
  for (;;) {
    if (ApplySeat()) return true;
    bool retry = false;
    if (OnNoFTPSeat) OnNoFTPSeat(this, retry);
    if (!retry) {
      ErrorCode = "0250208";
      ErrorText = "Apply FTP seat fails.";
      return false;
    }
    Pause(500);
  }
}

void TMBFileTransfer::PlanBlocks() {
  // A block size below one byte would divide by zero; the default serves instead.
  if (BlockSize < 1) BlockSize = 65536;
  // Rounds up: 150000 bytes in blocks of 65536 give 2 full blocks and a rest of 18928, so 3
  // blocks. An empty file gives 0.
  block_count_ = static_cast<int32_t>(file_size_ / BlockSize + (file_size_ % BlockSize ? 1 : 0));
}

int64_t TMBFileTransfer::BlockLength(int index) const {
  // The last block takes what remains: with 150000 bytes and blocks of 65536, index 2 gets 150000
  // - 131072 = 18928 bytes.
  return index == block_count_ - 1 ? file_size_ - static_cast<int64_t>(block_count_ - 1) * BlockSize
                                   : BlockSize;
}

// The lock ensures that two workers do not get the same index. The empty Block returned after a
// failure or past the end is the signal for Execute to stop.
TMBFileTransfer::Block TMBFileTransfer::NextBlock() {
  std::lock_guard<std::mutex> guard(hand_out_lock_);
  if (failed_ || next_block_ >= block_count_) return {};
  Block block;
  block.Index = next_block_++;
  block.Length = BlockLength(block.Index);
  return block;
}

// Records the outcome of one block and wakes the waiting thread. It runs on the worker's thread,
// and so does the progress event, which is called outside the lock; with several workers the
// counts may therefore reach the handler out of order.
void TMBFileTransfer::MarkBlock(int index, bool ok, const std::string& text) {
  int32_t done = 0;
  {
    std::lock_guard<std::mutex> guard(completion_lock_);
    if (!ok) {
      if (!failed_) ErrorText = text;  // the first failure tells why
      failed_ = true;
    } else {
      ++ok_blocks_;
      block_flags_[static_cast<size_t>(index)] = true;
      // Moves last_contiguous_block_ over the unbroken run of finished blocks. If block 2 finishes
      // first it stays at -1; block 0 moves it to 0, and block 1 then carries it straight to 2.
      int32_t i = std::max(last_contiguous_block_, 0);
      while (i < block_count_ && block_flags_[static_cast<size_t>(i)]) last_contiguous_block_ = i++;
      done = ok_blocks_;
    }
  }
  changed_.notify_all();
  if (ok && OnFileTransferProgress) OnFileTransferProgress(block_count_, done);
}

// The two locks are taken one after the other, not nested. The waiter holds completion_lock_ while
// it takes thread_count_lock_, so nesting them here in the opposite order could deadlock.
void TMBFileTransfer::WorkerDone() {
  {
    std::lock_guard<std::mutex> guard(thread_count_lock_);
    --running_threads_;
  }
  {
    // The empty section makes the lowered count visible either to the waiter's check or after its
    // wait has begun, so the notification cannot fall between the two.
    std::lock_guard<std::mutex> guard(completion_lock_);  // pairs with the waiter's check
  }
  changed_.notify_all();
}

// Blocks the caller while busy() holds, and calls busy() with completion_lock_ held. On the user
// interface thread it wakes every millisecond to process events, elsewhere at least every 50.
void TMBFileTransfer::WaitWhile(const std::function<bool()>& busy) {
  const bool ui = IsUiThread();
  std::unique_lock<std::mutex> guard(completion_lock_);
  while (busy()) {
    if (ui) {
      // Events are processed without the lock, since workers need it in MarkBlock and a handler
      // may take long. The condition may have changed meanwhile, so it is checked again before
      // waiting.
      guard.unlock();
      ProcessPendingEvents();
      guard.lock();
      if (!busy()) break;
    }
    changed_.wait_for(guard, std::chrono::milliseconds(ui ? 1 : 50));
  }
}

bool TMBFileTransfer::RunWorkers() {
  PreparePool();
  // No more threads than blocks left: 10 blocks resumed at 8 with a thread count of 4 start 2
  // workers. With nothing left it is 0, both waits end at once and the result is success.
  const int32_t n = std::min(block_count_ - ok_blocks_, thread_count_);
  {
    // The count is set before a worker starts, because a quick one may reach WorkerDone while the
    // others are still being started.
    std::lock_guard<std::mutex> guard(thread_count_lock_);
    running_threads_ = n;
  }
  workers_.clear();
  for (int32_t i = 0; i < n; ++i)
    workers_.push_back(std::make_unique<TMBBlockThread>(*this, i == 0));
  for (auto& worker : workers_) worker->Start();
  auto running = [this] {
    std::lock_guard<std::mutex> guard(thread_count_lock_);
    return running_threads_ > 0;
  };
  // Completion lock held by WaitWhile while the condition is read.
  WaitWhile([&] { return last_contiguous_block_ < block_count_ - 1 && !failed_ && running(); });
  // The result is settled here; the second wait only lets the threads finish.
  const bool ok = last_contiguous_block_ >= block_count_ - 1 && !failed_;
  // Every worker ends before the file is closed: one still finishing its block uses it.
  WaitWhile([&] { return running(); });
  workers_.clear();
  return ok;
}

// Stores the error, fires the failure event for the direction and returns false, so that callers
// can return its result directly.
bool TMBFileTransfer::Fail(const char* code, const std::string& text, bool upload) {
  ErrorCode = code;
  ErrorText = text;
  if (upload && OnUploadFail) OnUploadFail(this);
  if (!upload && OnDownloadFail) OnDownloadFail(this);
  return false;
}

// Sends a local file, from block firstBlockId on when resuming. The call returns after the
// transfer has ended, and the outcome is also reported through OnUploadSuccess or OnUploadFail.
// Until BlockPhase takes over, each early return has to close the descriptor itself.
bool TMBFileTransfer::UploadFile(const std::string& localFileName,
                                 const std::string& remoteFileName, int32_t firstBlockId) {
  if (busy_) return Fail("0250101", "System busy.", true);
  if (Connection() == nullptr || !Connection()->Connected())
    return Fail("0250102", "System not ready to transfer.", true);
  std::error_code ec;
  LocalFileError.clear();
  if (!fs::is_regular_file(localFileName, ec))
    return Fail("0250103", "Local file not found.", true);
  const int fd = open(localFileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail("0250104", "Open local file failed.", true);
  // Sets no error code of its own: the step that failed has already done so. The seat flag is
  // false when obtaining the seat was what failed.
  auto give_up = [&](bool seat) {
    close(fd);
    if (seat && seat_id_ >= 0) ReleaseSeat();
    if (OnUploadFail) OnUploadFail(this);
    return false;
  };
  file_size_ = lseek(fd, 0, SEEK_END);
  PlanBlocks();
  // An index equal to the block count is accepted: no block is left then, and only the closing
  // steps of BlockPhase run.
  if (block_count_ < firstBlockId) {
    close(fd);
    return Fail("0250105", "Invalid first block Id.", true);
  }
  seat_id_ = -1;
  if (file_size_ >= kSeatThreshold && !ObtainSeat()) return give_up(false);
  const int32_t first = std::max(firstBlockId, 0);
  // A resumed upload counts the earlier blocks as done and does not create the remote file again.
  if (first > 0) {
    ok_blocks_ = first;
  } else {
    ok_blocks_ = 0;
    // Creating the remote file gets 90 seconds whatever timeout is set. The caller's value is put
    // back before the result is looked at, so a failure does not leave it changed.
    const int32_t timeout = task_timeout_;
    task_timeout_ = 90;
    const bool created = CreateRemoteFile(remoteFileName, file_size_);
    task_timeout_ = timeout;
    if (!created) return give_up(true);
    // An empty file has no blocks, so the upload is complete once the remote file exists, and no
    // EndUpload is sent.
    if (file_size_ == 0) {
      close(fd);
      if (OnUploadSuccess) OnUploadSuccess(this);
      return true;
    }
  }
  return BlockPhase(fd, first, remoteFileName, true, localFileName);
}

// Fetches a remote file into a partial file, which BlockPhase renames at the end. The remote size
// is asked for first, since the seat, the block plan and the pre-sizing depend on it.
bool TMBFileTransfer::DownloadFile(const std::string& remoteFileName,
                                   const std::string& localFileName, int32_t firstBlockId) {
  if (busy_) return Fail("0250201", "System busy.", false);
  if (Connection() == nullptr || !Connection()->Connected())
    return Fail("0250202", "System not ready to transfer.", false);
  LocalFileError.clear();
  int64_t size = 0;
  if (!GetRemoteFileSize(remoteFileName, size)) {
    // Replaces the code set by Task but keeps its text, which tells the actual reason.
    ErrorCode = "0250203";
    if (OnDownloadFail) OnDownloadFail(this);
    return false;
  }
  file_size_ = size;
  seat_id_ = -1;
  if (file_size_ >= kSeatThreshold && !ObtainSeat()) {
    if (OnDownloadFail) OnDownloadFail(this);
    return false;
  }
  // Used once the seat step has passed, so it also gives back a seat. A nonzero error is an errno
  // value, put into words in LocalFileError; 0 means the local disk was not the cause.
  auto give_up = [&](const char* code, const std::string& text, int error) {
    if (error != 0) LocalFileError = std::generic_category().message(error);
    if (seat_id_ >= 0) ReleaseSeat();
    return Fail(code, text, false);
  };
  PlanBlocks();
  if (block_count_ < firstBlockId) return give_up("0250204", "Invalid first block Id.", 0);
  const int32_t first = std::max(firstBlockId, 0);
  const std::string partial = PartialFileName(localFileName);
  std::error_code ec;
  // A folder in the way is found now rather than once every block has come.
  if (fs::is_directory(localFileName, ec))
    return give_up("0250205", "Create local file failed." + localFileName, EISDIR);
  int fd;
  // A resume opens the partial file without creating or truncating it, because the blocks fetched
  // earlier are in there.
  if (first > 0) {
    ok_blocks_ = first;
    fd = open(partial.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
      // Saved at once: the file check that follows makes system calls of its own, which may change
      // errno.
      const int error = errno;
      // Nothing left to fetch, and an earlier call already put the whole file in place.
      if (error == ENOENT && first >= block_count_ && fs::is_regular_file(localFileName, ec)) {
        if (seat_id_ >= 0) ReleaseSeat();
        if (OnDownloadSuccess) OnDownloadSuccess(this);
        return true;
      }
      return give_up("0250206", "Open local file failed.", error);
    }
  } else {
    ok_blocks_ = 0;
    // Pre-sized, so that blocks can land at their offsets in any order; under a name of its
    // own until the last block is in, so that a file under the final name is always whole.
    fd = open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ftruncate(fd, file_size_) != 0) {
      // Saved before close and unlink, which may overwrite it.
      const int error = errno;
      if (fd >= 0) {
        close(fd);
        unlink(partial.c_str());
      }
      return give_up("0250205", "Create local file failed." + localFileName, error);
    }
  }
  return BlockPhase(fd, first, remoteFileName, false, localFileName);
}

// "report.pdf" becomes "report.pdf.part" in the same folder, so the final rename only changes the
// name and does not copy across file systems.
std::string TMBFileTransfer::PartialFileName(const std::string& localFileName) {
  return localFileName + ".part";
}

// Keeps the first error only: the exchange succeeds just while the stored value is 0, even when
// several workers fail together. As 0 stands for no failure, an errno of 0 is stored as EIO.
void TMBFileTransfer::NoteLocalFailure(int error) {
  int none = 0;
  local_failure_.compare_exchange_strong(none, error != 0 ? error : EIO);
}

// Runs the block transfer for both directions and owns fd from here on, closing it after the
// workers have ended. The shared state is set up before RunWorkers, because the workers read it as
// soon as they start.
bool TMBFileTransfer::BlockPhase(int fd, int32_t first, const std::string& remoteFileName,
                                 bool upload, const std::string& localFileName) {
  busy_ = true;
  direction_ = upload ? 1 : 2;
  file_ = fd;
  // On a resume at block 3, flags 0 to 2 are set, next_block_ is 3 and last_contiguous_block_ is
  // 2, just as if those blocks had come in this run.
  block_flags_.assign(static_cast<size_t>(block_count_), false);
  for (int32_t i = 0; i < first && i < block_count_; ++i)
    block_flags_[static_cast<size_t>(i)] = true;
  next_block_ = first;
  last_contiguous_block_ = first - 1;
  failed_ = false;
  local_failure_ = 0;
  remote_file_name_ = remoteFileName;
  bool ok = RunWorkers();
  // The closing tasks are not examined; they must not hide why the blocks failed.
  std::string code = ok ? ErrorCode : upload ? "0250106" : "0250207";
  std::string text = ErrorText;
  // Sent after a failed upload as well, and its own result does not change the outcome.
  if (upload) EndUpload(remoteFileName);
  const int closed = close(fd);
  file_ = -1;
  if (!upload) {
    const std::string partial = PartialFileName(localFileName);
    if (ok && closed != 0) {  // the last writes did not reach the disk after all
      NoteLocalFailure(errno);
      ok = false;
      code = "0250207";
      text = "Retry to write block to local file failed.";
    }
    if (ok && rename(partial.c_str(), localFileName.c_str()) != 0) {
      // Every block is in the partial file, which stays for a resume that renames it.
      LocalFileError = std::generic_category().message(errno);
      ok = false;
      code = "0250205";
      text = "Create local file failed." + localFileName;
    } else if (!ok && local_failure_ != 0) {
      // The local disk failed (full, or the file too large): the partial file is given up
      // rather than left to fill it. After a network failure it stays for a resume.
      unlink(partial.c_str());
    }
  }
  if (local_failure_ != 0) LocalFileError = std::generic_category().message(local_failure_);
  if (seat_id_ >= 0) ReleaseSeat();
  // Put back last, since EndUpload and ReleaseSeat go through Task, which overwrites both when it
  // fails.
  ErrorCode = code;
  ErrorText = text;
  const Event& event = ok ? (upload ? OnUploadSuccess : OnDownloadSuccess)
                          : (upload ? OnUploadFail : OnDownloadFail);
  if (event) event(this);
  // Cleared only after the event, so a handler that starts another transfer on this component gets
  // "System busy."
  busy_ = false;
  return ok;
}

// ---- the plug-in and the folder methods ------------------------------------------------------

bool TMBFileTransfer::CallPlugin(const std::string& pluginId, const std::string& pluginPassword,
                                 TMBParcel& input, TMBParcel& output) {
  // Unlike the member Fail, this only stores the code and text and fires no event.
  auto fail = [this](const char* code, const std::string& text) {
    ErrorCode = code;
    ErrorText = text;
    return false;
  };
  if (Connection() == nullptr || !Connection()->Connected())
    return fail("020535001", "Connection object not assigned.");
  // The input parcel is turned into its byte image, compressed, and carried as a stream inside the
  // request; the answer's OutParcelStream takes the same way back into output.
  MemoryStream packed;
  const uint8_t* image = input.SaveToBuffer();
  if (image == nullptr || !CompressBuffer(image, static_cast<size_t>(input.ImageSize()), packed))
    return fail("020535002", "Compress input parcel fails.");
  TMBParcel request, response;
  try {
    StartRequest(request);
    request.PutEncryptedStringGoods("PluginId", pluginId);
    request.PutEncryptedStringGoods("PluginPassword", pluginPassword);
    request.PutIntegerGoods("TaskId", kTaskPluginCall);
    request.PutMemoryStreamGoods("InParcelStream", &packed);
  } catch (const std::exception&) {
    return fail("020535003", "Generate request data fails.");
  }
  response.SetEncryptKey(Connection()->TransferKey);
  PreparePool();
  std::string host, error;
  int port = 0;
  if (!Target(host, port, error) ||
      !TaskPortExchange(Connection()->SocketPool(), host, port, request, task_timeout_, response,
                        error, false))
    return fail("020535004", "RemoteExecute fails: " + error);
  if (!response.GetBooleanGoods("ProcessResult"))
    return fail("020535005", "RemoteProcess fails: " + response.GetStringGoods("Error"));
  try {
    // Cleared first, so a plug-in that returns no OutParcelStream gives success with an empty
    // output, not with what the caller had left in it.
    output.Clear();
    if (!response.GoodsExists("OutParcelStream")) return true;
    MemoryStream out_packed, plain;
    if (!response.GetStreamGoods("OutParcelStream", out_packed) || out_packed.Size() == 0 ||
        !DecompressStream(out_packed, plain) || !output.LoadFromStream(plain))
      return fail("020535006", "Load response stream to parcel fails.Stream.");
  } catch (const std::exception&) {
    return fail("020535007", "Get response parcel exception.");
  }
  return true;
}

namespace {

void StartFolderFunction(TMBParcel& inner, int functionId) {
  inner.PutStringGoods("ModuleType", "Public");
  inner.PutStringGoods("ModuleName", "RemoteFiles");
  inner.PutIntegerGoods("FunctionId", functionId);
}

// A name from the server's object list that stays below the local folder: relative, without
// ".." parts (either separator counts, whatever the server's own).
bool SafeObjectName(const std::string& name) {
  // Refuses absolute names, drive prefixes such as "C:" and embedded NUL characters; a NUL would
  // cut the name short in system calls, so the name checked would not be the name used.
  if (name.empty() || name[0] == '/' || name[0] == '\\' || name.find('\0') != std::string::npos ||
      (name.size() > 1 && name[1] == ':'))
    return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    // Compares whole parts: "a/../b" is refused at its second part, while "a..b" is one part and
    // passes.
    if (name.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

bool TMBFileTransfer::CreateRemoteFolder(const std::string& dirName) {
  TMBParcel inner, out;
  StartFolderFunction(inner, kPluginCreateFolder);
  inner.PutStringGoods("DirName", dirName);
  return CallPlugin("remotefiles", AssociatedPluginPassword, inner, out);
}

// Gets the server's listing for a folder as a table; DownloadFolder relies on its ObjectName and
// ObjectType columns.
bool TMBFileTransfer::GetFolderObjects(const std::string& folderName, TMBTable& table) {
  TMBParcel inner, out;
  StartFolderFunction(inner, kPluginFolderObjects);
  inner.PutStringGoods("FolderName", folderName);
  if (!CallPlugin("remotefiles", AssociatedPluginPassword, inner, out)) return false;
  if (!out.GetTableGoods("FolderObjects", table)) {
    ErrorText = "Get folder object list from parcel fails.";
    return false;
  }
  return true;
}

void TMBFileTransfer::Progress(int32_t all, int32_t ok) {
  AllObjects = all;
  OkObjects = ok;
  // The counts are captured by value, so the handler sees the numbers of this step even if it runs
  // after later ones have been stored.
  RunOnUiThread([this, all, ok] {
    if (OnFolderTransferProgress) OnFolderTransferProgress(this, all, ok);
  });
}

// Lists the local tree first, then creates folders and uploads files in list order.
// firstObjectIndex is a position in that list, so it fits an earlier run only if the tree and its
// order are unchanged.
bool TMBFileTransfer::UploadFolder(const std::string& localFolder, const std::string& remoteFolder,
                                   int32_t firstObjectIndex) {
  if (folder_busy_) {
    ErrorText = "Method busy.";
    return false;
  }
  std::error_code ec;
  if (!fs::is_directory(localFolder, ec)) {
    ErrorText = "Local folder not found.";
    return false;
  }
  if (Connection() == nullptr) {
    ErrorText = "System not ready to transfer.";
    return false;
  }
  // Server type 1 gets backslashes in its remote names, other types a slash.
  const char separator = Connection()->GetNodeServerType(TargetNodeId) == 1 ? '\\' : '/';
  folder_busy_ = true;
  struct Object {
    std::string LocalName, RemoteName;
    bool IsFile;
  };
  std::vector<Object> objects;
  // The root folder is object 0. Folder names in the list end with their separator, so children's
  // names are made by plain appending.
  objects.push_back({localFolder.ends_with('/') ? localFolder : localFolder + "/",
                     remoteFolder.ends_with(separator) ? remoteFolder : remoteFolder + separator,
                     false});
  // Breadth first: the root, then each folder's items in the order the file system gives.
  for (size_t i = 0; i < objects.size(); ++i) {
    if (objects[i].IsFile) continue;
    // A copy, not a reference: push_back below may move the vector's elements.
    const Object folder = objects[i];
    for (const auto& entry : fs::directory_iterator(folder.LocalName, ec)) {
      const std::string name = entry.path().filename().string();
      // The filter gets the path relative to the root, such as "sub/x.txt". A skipped folder is
      // not listed, so nothing below it is visited either.
      if (SkipObject && SkipObject(folder.LocalName.substr(objects[0].LocalName.size()) + name))
        continue;
      // A linked folder is not entered: it may lead back up the tree without end.
      if (entry.is_directory(ec) && !entry.is_symlink(ec))
        objects.push_back(
            {folder.LocalName + name + "/", folder.RemoteName + name + separator, false});
      else if (entry.is_regular_file(ec))
        objects.push_back({folder.LocalName + name, folder.RemoteName + name, true});
    }
  }
  aborted_ = false;
  const int32_t count = static_cast<int32_t>(objects.size());
  int32_t j = std::max(firstObjectIndex, 0);
  bool ok = true;
  for (; j < count; ++j) {
    // The abort flag is looked at between objects, so a file already under way is finished first.
    if (aborted_) {
      ErrorText = "Transfer aborted by user.";
      ok = false;
      break;
    }
    const Object& o = objects[static_cast<size_t>(j)];
    // The trailing separator is cut from a folder's name before the server is asked to create it.
    ok = o.IsFile ? UploadFile(o.LocalName, o.RemoteName, 0)
                  : CreateRemoteFolder(o.RemoteName.substr(0, o.RemoteName.size() - 1));
    if (!ok) break;
    Progress(count, j + 1);
  }
  // Index of the last object done: a failure at index 3 leaves 2, and the caller can resume with
  // 3.
  LastUploadFolderObject = ok ? count - 1 : j - 1;
  folder_busy_ = false;
  return ok;
}

// Fetches the server's object list, then makes folders and downloads files in its order. A name
// has to pass SafeObjectName before it is joined to the local root, and one refused name ends the
// whole call.
bool TMBFileTransfer::DownloadFolder(const std::string& remoteFolder,
                                     const std::string& localFolder, int32_t firstObjectIndex) {
  if (folder_busy_) {
    ErrorText = "Component is busy.";
    return false;
  }
  if (Connection() == nullptr) {
    ErrorText = "System not ready to transfer.";
    return false;
  }
  const char separator = Connection()->GetNodeServerType(TargetNodeId) == 1 ? '\\' : '/';
  const std::string local_root = localFolder.ends_with('/') ? localFolder : localFolder + "/";
  const std::string remote_root =
      remoteFolder.ends_with(separator) ? remoteFolder : remoteFolder + separator;
  folder_busy_ = true;
  // Clears the busy flag on every way out, including the many early returns in the loop.
  struct BusyReset {
    bool& busy;
    ~BusyReset() { busy = false; }
  } reset{folder_busy_};
  TMBTable table;
  if (!GetFolderObjects(remoteFolder, table)) return false;
  // The listing holds no root: the folder to download into is made when missing.
  std::error_code made;
  fs::create_directories(local_root, made);
  aborted_ = false;
  const int32_t count = table.RecordCount();
  std::vector<std::string> skipped_folders;  // with a trailing "/"
  int32_t i = 0;
  for (table.First(); !table.Eof(); table.Next(), ++i) {
    // An empty text keeps the ErrorText that DownloadFile has set. The recorded index is the row
    // before the failing one, so a resume starts at the failing row.
    auto fail = [&](const std::string& text) {
      if (!text.empty()) ErrorText = text;
      LastDownloadFolderObject = i - 1;
      return false;
    };
    if (aborted_) return fail("Transfer aborted by user.");
    if (i < firstObjectIndex) continue;
    std::string name(TrimBelow33(table.FieldAsString("ObjectName")));
    if (!SafeObjectName(name)) return fail("Refused object name outside the folder: " + name);
    // The server's own form of the name is kept for the request; only the local copy gets its
    // separators turned into slashes.
    std::string local_name = name;
    std::replace(local_name.begin(), local_name.end(), separator, '/');
    if (SkipObject) {
      bool skip = SkipObject(local_name);
      // The stored folder names end in "/", so skipping "doc" also skips "doc/a.txt" but not
      // "docs.txt". This works for entries listed after their folder.
      for (const std::string& folder : skipped_folders)
        skip = skip || local_name.starts_with(folder);
      if (skip) {
        if (table.FieldAsInteger("ObjectType") == 0) skipped_folders.push_back(local_name + "/");
        Progress(count, i + 1);
        continue;
      }
    }
    // Type 0 is a folder, any other value is fetched as a file.
    if (table.FieldAsInteger("ObjectType") != 0) {
      if (!DownloadFile(remote_root + name, local_root + local_name, 0)) return fail("");
    } else {
      try {
        std::error_code ec;
        fs::create_directory(local_root + local_name, ec);
        // The check that follows decides, not the result of create_directory: a folder that
        // already exists is as good as a new one.
        if (!fs::is_directory(local_root + local_name, ec))
          return fail("Create local folder fails.");
      } catch (const std::exception&) {
        return fail("Create local folder exception.");
      }
    }
    Progress(count, i + 1);
  }
  LastDownloadFolderObject = count - 1;
  return true;
}

}  // namespace arkivo
