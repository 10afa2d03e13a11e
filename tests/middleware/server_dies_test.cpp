// The server dies in the middle of an answer, of a block upload and of a block download. A proxy
// in front of a real stand-in cuts the stream once part of it has passed, closing every
// connection (a crash) or holding them all silent (a hung host). The client must report its
// documented failure within its time-out, leave no thread behind and no file that looks whole,
// and work again, resuming where it stopped, once the server is back.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "data/memdataset.h"
#include "middleware/files/transfer.h"
#include "middleware/services/accessor.h"
#include "tests/net/cutting_proxy.h"
#include "tests/standin/standin_fixture.h"

using namespace arkivo;
using testutil::CuttingProxy;
using testutil::FileText;
using testutil::Standin;
using Death = CuttingProxy::Death;
using Stream = CuttingProxy::Stream;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The threads of this process but the proxy's.
int ThreadCount() {
  int n = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::string name = FileText(task.path().string() + "/comm");
    n += name != std::string(CuttingProxy::kThreadName) + "\n";
  }
  return n;
}

// Whether the count of threads comes back to n within a second: a joined thread may still be
// listed for a moment while the system reaps it, a stuck one stays.
bool ThreadsBackTo(int n) {
  for (int i = 0; i < 100; ++i) {
    if (ThreadCount() == n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

const char* Name(Death death) {
  return death == Death::Close ? "crash" : "hang";
}

void Configure(TMBConnection& c, int webPort) {
  c.Host = "127.0.0.1";
  c.Port = webPort;
  c.UserId = testutil::kUser;
  c.UserPassword = testutil::kPassword;
  c.HeartbeatInterval = 3600;
}

// A crash is noticed at once, long before the time-out; a hang ends at the time-out (twice for
// an upload, whose closing task waits too).
struct DeathCase {
  Death death;
  int timeout;   // seconds, set on the client
  double limit;  // seconds the failure may take
};
constexpr DeathCase kDeaths[] = {{Death::Close, 10, 5}, {Death::Freeze, 2, 6.5}};

// Some 4000 rows of 240 hexadecimal digits: an answer of several hundred kilobytes.
constexpr const char* kLargeQuery =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000) "
    "SELECT i, hex(randomblob(120)) AS h FROM n";

}  // namespace

TEST(ServerDiesTest, MidAnswerOnTheRequestRoad) {
  Standin s;
  CuttingProxy proxy(s.WebPort());
  TMBConnection connection;
  Configure(connection, proxy.Port());
  ASSERT_TRUE(connection.Connect()) << connection.LastError;
  TMBAccessor a;
  a.SetConnection(&connection);
  a.TargetDatabaseId = "docdb";
  TMemDataset rows;
  const int64_t before = proxy.Passed(Stream::Answers);
  ASSERT_TRUE(a.ReadMemDataset(kLargeQuery, &rows)) << a.LastError;
  ASSERT_EQ(rows.RecordCount(), 4000);
  const int64_t answer = proxy.Passed(Stream::Answers) - before;
  ASSERT_GT(answer, 200000);

  for (const DeathCase& k : kDeaths) {
    SCOPED_TRACE(Name(k.death));
    a.SetTaskTimeout(k.timeout);
    connection.ResponseTimeout = k.timeout;
    proxy.CutAfter(Stream::Answers, answer / 2, k.death);
    const auto start = Clock::now();
    EXPECT_FALSE(a.ReadMemDataset(kLargeQuery, &rows));
    EXPECT_LT(SecondsSince(start), k.limit);
    EXPECT_TRUE(proxy.Died());
    EXPECT_EQ(a.LastError, "Invalid response data. DataSize=0, ResponseCode=0");

    proxy.Heal();
    ASSERT_TRUE(a.ReadMemDataset(kLargeQuery, &rows)) << a.LastError;
    EXPECT_EQ(rows.RecordCount(), 4000);
    EXPECT_TRUE(connection.SignIn()) << connection.LastError;  // its kept connection died too
  }
}

// The server goes down and comes back while the client is idle: the connections the client kept
// are dead, and the next request must not fail on one of them.
TEST(ServerDiesTest, BetweenTwoRequests) {
  Standin s;
  CuttingProxy web(s.WebPort()), task(s.TaskPort());
  TMBConnection connection;
  Configure(connection, web.Port());
  connection.TaskPort = task.Port();
  ASSERT_TRUE(connection.Connect()) << connection.LastError;
  TMBAccessor a;
  a.SetConnection(&connection);
  a.TargetDatabaseId = "docdb";
  TMBFileTransfer ftp;
  ftp.SetConnection(&connection);
  SaveStringToFile("x", s.WebRoot() + "/one.txt");
  int64_t size = 0;
  int32_t count = 0;
  ASSERT_TRUE(a.ExecuteSQL("select 1", count)) << a.LastError;
  ASSERT_TRUE(ftp.GetRemoteFileSize("one.txt", size)) << ftp.ErrorCode << ftp.ErrorText;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    for (CuttingProxy* proxy : {&web, &task}) {
      proxy->CutAfter(Stream::Answers, 0, Death::Close);
      proxy->Heal();
    }
    EXPECT_TRUE(a.ExecuteSQL("select 1", count)) << a.LastError;
    EXPECT_TRUE(connection.SignIn()) << connection.LastError;
    EXPECT_TRUE(ftp.GetRemoteFileSize("one.txt", size)) << ftp.ErrorCode << ftp.ErrorText;
  }
}

namespace {

// A connected connection whose task port is reached through the proxy.
struct Client {
  TMBConnection connection;
  TMBFileTransfer ftp;
  Client(const Standin& s, int taskPort) {
    Configure(connection, s.WebPort());
    connection.TaskPort = taskPort;
    EXPECT_TRUE(connection.Connect()) << connection.LastError;
    ftp.SetConnection(&connection);
    ftp.BlockSize = 8192;
    ftp.SetThreadCount(4);
  }
  std::string Error() {
    std::string text;
    ftp.FetchLastError(text);
    return text;
  }
};

}  // namespace

TEST(ServerDiesTest, MidBlockUploadAndDownload) {
  Standin s;
  CuttingProxy proxy(s.TaskPort());
  Client client(s, proxy.Port());
  testutil::ScratchDir local;
  const std::string content = testutil::RandomBytes(64 * 8192 + 1000, 11);  // 65 blocks
  const std::string up = local.File("up.bin"), down = local.File("down.bin");
  const std::string partial = TMBFileTransfer::PartialFileName(down);
  SaveStringToFile(content, up);
  ASSERT_TRUE(client.ftp.UploadFile(up, "docs/whole.bin")) << client.Error();
  const int threads = ThreadCount();  // the pool's cleaner runs from now on

  for (bool upload : {true, false}) {
    for (const DeathCase& k : kDeaths) {
      SCOPED_TRACE(std::string(upload ? "upload, " : "download, ") + Name(k.death));
      client.ftp.SetTaskTimeout(k.timeout);
      SaveStringToFile("an older file", down);
      // About half of the file's bytes, not at a block's edge.
      proxy.CutAfter(upload ? Stream::Requests : Stream::Answers, content.size() / 2 + 3000,
                     k.death);
      const auto start = Clock::now();
      ASSERT_FALSE(upload ? client.ftp.UploadFile(up, "docs/cut.bin")
                          : client.ftp.DownloadFile("docs/whole.bin", down));
      EXPECT_LT(SecondsSince(start), k.limit);
      EXPECT_TRUE(proxy.Died());
      EXPECT_FALSE(client.ftp.Busy());
      EXPECT_TRUE(ThreadsBackTo(threads));
      EXPECT_EQ(client.ftp.LocalFileError, "");
      EXPECT_EQ(client.Error().substr(0, 8), upload ? "0250106-" : "0250207-");
      const int32_t resume = client.ftp.LastContiguousBlock() + 1;
      EXPECT_LT(resume, 65);
      if (!upload) {
        // Nothing under the final name looks whole: the older file is still there, the blocks
        // that came wait in the partial file.
        EXPECT_EQ(FileText(down), "an older file");
        const std::string got = FileText(partial);
        EXPECT_EQ(got.size(), content.size());
        EXPECT_TRUE(got.compare(0, resume * 8192, content, 0, resume * 8192) == 0);
      }

      proxy.Heal();
      ASSERT_TRUE(upload ? client.ftp.UploadFile(up, "docs/cut.bin", resume)
                         : client.ftp.DownloadFile("docs/whole.bin", down, resume))
          << client.Error();
      EXPECT_TRUE(FileText(upload ? s.WebRoot() + "/docs/cut.bin" : down) == content);
      EXPECT_FALSE(fs::exists(partial));
      // And a new transfer from the start.
      const std::string again = local.File("again.bin");
      ASSERT_TRUE(upload ? client.ftp.UploadFile(up, "docs/again.bin")
                         : client.ftp.DownloadFile("docs/whole.bin", again))
          << client.Error();
      EXPECT_TRUE(FileText(upload ? s.WebRoot() + "/docs/again.bin" : again) == content);
    }
  }
}

// Large blocks sent to a hung host stay unsent in the socket: giving up on it must not wait
// for them.
TEST(ServerDiesTest, HangWhileLargeBlocksAreSent) {
  Standin s;
  CuttingProxy proxy(s.TaskPort());
  Client client(s, proxy.Port());
  testutil::ScratchDir local;
  const std::string content = testutil::RandomBytes(5 << 19, 12);  // two and a half blocks
  const std::string up = local.File("up.bin");
  SaveStringToFile(content, up);
  client.ftp.BlockSize = 1 << 20;
  client.ftp.SetTaskTimeout(2);
  proxy.CutAfter(Stream::Requests, 100000, Death::Freeze);
  const auto start = Clock::now();
  EXPECT_FALSE(client.ftp.UploadFile(up, "docs/large.bin"));
  EXPECT_LT(SecondsSince(start), 6.5);  // the blocks' time-out and the closing task's
  EXPECT_EQ(client.Error(), "0250106-Timeout on receiving response.");
  proxy.Heal();
  ASSERT_TRUE(client.ftp.UploadFile(up, "docs/large.bin")) << client.Error();
  EXPECT_TRUE(FileText(s.WebRoot() + "/docs/large.bin") == content);
}
