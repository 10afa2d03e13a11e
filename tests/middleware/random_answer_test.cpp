// Answers of random bytes behind a valid header: on the request road status 200 with the right
// Content-Length, on the task port the right length prefix. The bodies are noise, a valid SynLZ
// block of something that is no parcel, a block cut short, a cut parcel, a block that claims
// a huge length, and a good parcel whose record set is noise. Every component must fail with
// the text its road documents, never crash or read out of range (run under the sanitizers
// too), and work again with the next good answer.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "middleware/files/files.h"
#include "middleware/files/transfer.h"
#include "middleware/parcel/tasks.h"
#include "middleware/services/accessor.h"
#include "tests/middleware/services/fake_middleware.h"
#include "tests/test_util.h"

using namespace arkivo;
using testutil::CannedServer;
using testutil::FakeMiddleware;
using testutil::FakeRequest;
using testutil::RandomBytes;
namespace fs = std::filesystem;

namespace {

enum class Fails { Decompress, Load, Either, Content };

struct Body {
  std::string name;
  std::string bytes;
  Fails fails;  // the stage of the road that must refuse it
};

std::string PackedBytes(const std::string& raw) {
  MemoryStream packed;
  CompressBuffer(raw.data(), raw.size(), packed);
  return packed.ToString();
}

std::string ParcelImage(TMBParcel& parcel) {
  const uint8_t* image = parcel.SaveToBuffer();
  return std::string(reinterpret_cast<const char*>(image), static_cast<size_t>(parcel.ImageSize()));
}

std::vector<Body> Bodies() {
  std::vector<Body> out;
  // Noise is almost never a whole SynLZ block; if a seed ever makes one, the parcel refuses it.
  unsigned seed = 100;
  for (size_t size : {1, 2, 3, 4, 17, 300, 4096, 70000})
    out.push_back({"noise of " + std::to_string(size), RandomBytes(size, ++seed), Fails::Either});
  out.push_back({"packed noise", PackedBytes(RandomBytes(5000, 7)), Fails::Load});
  out.push_back(
      {"packed page", PackedBytes("<html><body>502 Bad Gateway</body></html>"), Fails::Load});
  out.push_back({"packed nothing", PackedBytes(""), Fails::Load});

  TMBParcel answer;
  answer.PutBooleanGoods("ProcessResult", true);
  answer.PutStringGoods("Padding", std::string(3000, 'x') + RandomBytes(3000, 8));
  const std::string image = ParcelImage(answer), packed = PackedBytes(image);
  for (size_t keep : {size_t{1}, size_t{3}, packed.size() / 2, packed.size() - 1})
    out.push_back(
        {"block cut to " + std::to_string(keep), packed.substr(0, keep), Fails::Decompress});
  for (size_t keep : {size_t{5}, image.size() / 2, image.size() - 1}) {
    out.push_back(
        {"parcel cut to " + std::to_string(keep), PackedBytes(image.substr(0, keep)), Fails::Load});
    // The task port's form, which is not packed.
    out.push_back(
        {"unpacked parcel cut to " + std::to_string(keep), image.substr(0, keep), Fails::Either});
  }
  // A header that announces 2 GiB before a few bytes.
  out.push_back(
      {"huge claim", std::string("\xFF\xFF\xFF\xFF", 4) + RandomBytes(60, 9), Fails::Decompress});

  TMBParcel noise_set;
  noise_set.PutBooleanGoods("ProcessResult", true);
  const std::string noise = RandomBytes(2000, 10);
  noise_set.PutGoods("Dataset", gtBinary, noise.data(), noise.size());
  out.push_back({"record set of noise", PackedBytes(ParcelImage(noise_set)), Fails::Content});
  return out;
}

// The texts one component gives for the two stages.
struct Texts {
  std::string decompress, load;
};

void ExpectRefused(const Body& body, const std::string& error, const Texts& texts) {
  switch (body.fails) {
    case Fails::Decompress:
      EXPECT_EQ(error, texts.decompress);
      break;
    case Fails::Load:
      EXPECT_EQ(error, texts.load);
      break;
    case Fails::Either:
      EXPECT_TRUE(error == texts.decompress || error == texts.load) << error;
      break;
    case Fails::Content:
      EXPECT_FALSE(error.empty());
      break;
  }
}

}  // namespace

TEST(RandomAnswerTest, RequestRoad) {
  std::mutex lock;
  std::string body;  // empty: a good answer
  FakeMiddleware peer([&](FakeRequest&, TMBParcel&) -> std::optional<std::string> {
    std::lock_guard<std::mutex> guard(lock);
    if (body.empty()) return std::nullopt;
    return CannedServer::Response(200, body);
  });
  TMBConnection connection;
  peer.Configure(connection);
  connection.ResponseTimeout = 5;
  ASSERT_TRUE(connection.Connect()) << connection.LastError;
  TMBAccessor accessor;
  accessor.SetConnection(&connection);
  accessor.SetTaskTimeout(5);
  TMBFiles files;
  files.SetConnection(&connection);
  files.SetTaskTimeout(5);
  auto answer = [&](const std::string& bytes) {
    std::lock_guard<std::mutex> guard(lock);
    body = bytes;
  };

  for (const Body& b : Bodies()) {
    SCOPED_TRACE(b.name);
    answer(b.bytes);
    TMemDataset rows;
    EXPECT_FALSE(accessor.ReadMemDataset("select 1", &rows));
    ExpectRefused(
        b, accessor.LastError,
        {"Decompress response data failed. ", "Load response parcel from stream failed."});
    if (b.fails == Fails::Content) continue;  // the others never look for a record set
    std::string path;
    EXPECT_FALSE(files.GetPath(kPathWebRoot, path));
    ExpectRefused(
        b, files.LastError,
        {"Load response parcel from stream failed.", "Load response parcel from stream failed."});
    EXPECT_FALSE(connection.SignIn());
    ExpectRefused(b, connection.LastError,
                  {"Decompress response data failed. ", "Load response to parcel failed."});

    answer("");
    int32_t affected = 0;
    EXPECT_TRUE(accessor.ExecuteSQL("select 1", affected)) << accessor.LastError;
    EXPECT_TRUE(connection.SignIn()) << connection.LastError;
  }
}

namespace {

// A task port whose answers the test writes: the answer bytes for a request parcel are sent
// behind the right length prefix.
class CannedTaskPort {
 public:
  using Handler = std::function<std::string(TMBParcel& request)>;
  explicit CannedTaskPort(Handler handler) : handler_(std::move(handler)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 16) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
      throw std::runtime_error("canned task port cannot listen");
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~CannedTaskPort() {
    stop_ = true;
    acceptor_.join();
    for (std::thread& t : workers_) t.join();
    close(fd_);
  }
  int Port() const { return port_; }

 private:
  void Accept() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const int c = accept(fd_, nullptr, nullptr);
      if (c >= 0) workers_.emplace_back([this, c] { Serve(c); });
    }
  }

  void Serve(int c) {
    std::string in;
    char buf[65536];
    while (!stop_) {
      pollfd q{c, POLLIN, 0};
      if (poll(&q, 1, 50) <= 0) continue;
      const ssize_t got = recv(c, buf, sizeof buf, 0);
      if (got <= 0) break;
      in.append(buf, static_cast<size_t>(got));
      uint32_t length;
      if (in.size() < 4) continue;
      std::memcpy(&length, in.data(), 4);
      if (length < 1 || in.size() < 4 + length) continue;
      TMBParcel request;
      request.LoadFromBuffer(in.data() + 5, length - 1);
      const std::string body = handler_(request);
      const uint32_t size = static_cast<uint32_t>(body.size());
      std::string frame(4, '\0');
      std::memcpy(frame.data(), &size, 4);
      frame += body;
      if (send(c, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size()))
        break;
      in.erase(0, 4 + length);
    }
    close(c);
  }

  Handler handler_;
  int fd_ = -1, port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::vector<std::thread> workers_;  // touched by the acceptor only, joined after it
};

}  // namespace

// On the task port the parcel is not packed: every body that is no parcel is refused alike,
// by a plain task and by the block workers of a download, which keep the partial file.
TEST(RandomAnswerTest, TaskPort) {
  const std::string content = RandomBytes(20000, 12);  // five blocks of 4 KiB
  std::mutex lock;
  std::string body;  // empty: a good answer
  int32_t noisy_task = 0;
  CannedTaskPort port([&](TMBParcel& request) {
    TMBParcel answer;
    answer.PutBooleanGoods("ProcessResult", true);
    const int32_t task = request.GetIntegerGoods("TaskId");
    {
      std::lock_guard<std::mutex> guard(lock);
      if (task == noisy_task && !body.empty()) return body;
    }
    if (task == 33) answer.PutIntegerGoods("FileSize", static_cast<int32_t>(content.size()));
    if (task == 35) {
      const int64_t offset = request.GetInt64Goods("BlockOffset");
      const std::string block =
          content.substr(static_cast<size_t>(offset), request.GetIntegerGoods("BlockSize"));
      answer.PutGoods("BlockData", gtBinary, block.data(), block.size());
    }
    return ParcelImage(answer);
  });
  FakeMiddleware peer([](FakeRequest&, TMBParcel&) { return std::nullopt; });
  TMBConnection connection;
  peer.Configure(connection);
  connection.TaskPort = port.Port();
  ASSERT_TRUE(connection.Connect()) << connection.LastError;
  TMBFileTransfer ftp;
  ftp.SetConnection(&connection);
  ftp.SetTaskTimeout(5);
  ftp.BlockSize = 4096;
  testutil::ScratchDir local;
  const std::string down = local.File("down.bin");

  const std::string partial = TMBFileTransfer::PartialFileName(down);
  for (const Body& b : Bodies()) {
    if (b.fails == Fails::Content) continue;
    for (int32_t task : {33, 35}) {  // the file's size, a block
      SCOPED_TRACE(b.name + ", task " + std::to_string(task));
      {
        std::lock_guard<std::mutex> guard(lock);
        body = b.bytes;
        noisy_task = task;
      }
      EXPECT_FALSE(ftp.DownloadFile("f.bin", down));
      EXPECT_EQ(ftp.ErrorCode + "-" + ftp.ErrorText,
                (task == 33 ? "0250203" : "0250207") +
                    std::string("-Load response data to parcel fails"));
      EXPECT_FALSE(fs::exists(down));
      EXPECT_EQ(fs::exists(partial), task == 35);  // kept for a resume
      {
        std::lock_guard<std::mutex> guard(lock);
        body.clear();
      }
      ASSERT_TRUE(ftp.DownloadFile("f.bin", down, task == 35 ? ftp.LastContiguousBlock() + 1 : 0))
          << ftp.ErrorCode << "-" << ftp.ErrorText;
      EXPECT_TRUE(testutil::FileText(down) == content);
      fs::remove(down);
    }
  }
}
