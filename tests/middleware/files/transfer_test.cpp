// Block and folder transfer against the stand-in's task port with real files: sizes around the
// block and seat limits, resumption after the server died mid-way, folder trees with Chinese
// names, and a hostile object list from a fake task port.
#include "middleware/files/transfer.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <random>

#include "middleware/parcel/synlz.h"
#include "tests/session_fixture.h"
#include "tests/standin/standin_fixture.h"

using namespace arkivo;
using testutil::FileText;
using testutil::RandomBytes;
using testutil::Standin;
namespace fs = std::filesystem;

namespace {

// A connected connection and a transfer component on the stand-in.
struct Client {
  testutil::SignedIn session;
  TMBConnection& connection = session.connection;
  TMBFileTransfer ftp;
  explicit Client(const Standin& s) : session(s) {
    EXPECT_EQ(session.error, "");
    ftp.SetConnection(&connection);
    ftp.BlockSize = 4096;
  }
  void Aim(const Standin& s) { session.Aim(s); }
  std::string Error() {
    std::string text;
    ftp.FetchLastError(text);
    return text;
  }
};

// The files below a folder, by relative name.
std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(e.path(), root).generic_string();
    out[name] = e.is_directory() ? "<dir>" : FileText(e.path().string());
  }
  return out;
}

}  // namespace

TEST(TransferTest, FilesAroundTheBlockSize) {
  Standin s;
  Client client(s);
  testutil::ScratchDir local;
  std::atomic<int> max_blocks{-1}, progress_events{0};
  client.ftp.OnFileTransferProgress = [&](int32_t all, int32_t) {
    max_blocks = all;
    ++progress_events;
  };
  struct Case {
    size_t size;
    int blocks;
    int threads;
  } cases[] = {{0, 0, 4}, {1, 1, 4}, {3 * 4096, 3, 4}, {50001, 13, 4}, {5000, 2, 16}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.size);
    client.ftp.SetThreadCount(k.threads);
    const std::string content = RandomBytes(k.size, static_cast<unsigned>(k.size));
    const std::string up = local.File("up.bin"), down = local.File("down.bin");
    SaveStringToFile(content, up);
    max_blocks = -1;
    progress_events = 0;
    ASSERT_TRUE(client.ftp.UploadFile(up, "docs/f.bin", 0)) << client.Error();
    EXPECT_EQ(client.ftp.BlockCount(), k.blocks);
    EXPECT_EQ(progress_events, k.blocks);
    EXPECT_EQ(FileText(s.WebRoot() + "/docs/f.bin"), content);
    ASSERT_TRUE(client.ftp.DownloadFile("docs/f.bin", down, 0)) << client.Error();
    EXPECT_EQ(FileText(down), content);
    EXPECT_EQ(fs::file_size(down), k.size);
    EXPECT_EQ(client.ftp.SeatId(), -1);
  }
}

TEST(TransferTest, FirstBlockIdAndSettings) {
  Standin s;
  Client client(s);
  testutil::ScratchDir local;
  const std::string up = local.File("up.bin");
  SaveStringToFile(RandomBytes(10000, 1), up);  // three blocks
  ASSERT_TRUE(client.ftp.UploadFile(up, "f.bin", 0)) << client.Error();
  int progress = 0;
  client.ftp.OnFileTransferProgress = [&](int32_t, int32_t) { ++progress; };
  EXPECT_TRUE(client.ftp.UploadFile(up, "f.bin", 3));  // all done already
  EXPECT_TRUE(client.ftp.DownloadFile("f.bin", up, 3));
  // A resume goes on with the partial file of an earlier call; with every block done it only
  // puts that file in place.
  const std::string down = local.File("down.bin");
  SaveStringToFile(FileText(up), TMBFileTransfer::PartialFileName(down));
  EXPECT_TRUE(client.ftp.DownloadFile("f.bin", down, 3)) << client.Error();
  EXPECT_TRUE(FileText(down) == FileText(up));
  EXPECT_FALSE(fs::exists(TMBFileTransfer::PartialFileName(down)));
  EXPECT_EQ(progress, 0);
  int fails = 0;
  client.ftp.OnUploadFail = [&](TMBFileTransfer*) { ++fails; };
  client.ftp.OnDownloadFail = [&](TMBFileTransfer*) { ++fails; };
  EXPECT_FALSE(client.ftp.UploadFile(up, "f.bin", 4));
  EXPECT_EQ(client.Error(), "0250105-Invalid first block Id.");
  EXPECT_EQ(client.Error(), "-");  // fetched once
  EXPECT_FALSE(client.ftp.DownloadFile("f.bin", up, 4));
  EXPECT_EQ(client.Error(), "0250204-Invalid first block Id.");
  EXPECT_FALSE(client.ftp.UploadFile(local.File("missing"), "f.bin", 0));
  EXPECT_EQ(client.Error(), "0250103-Local file not found.");
  EXPECT_FALSE(client.ftp.DownloadFile("missing.bin", up, 0));
  EXPECT_EQ(client.Error().substr(0, 8), "0250203-");
  EXPECT_EQ(fails, 4);

  for (int bad : {0, 901}) client.ftp.SetTaskTimeout(bad);
  EXPECT_EQ(client.ftp.TaskTimeout(), 30);
  client.ftp.SetThreadCount(17);
  EXPECT_EQ(client.ftp.ThreadCount(), 4);

  TMBFileTransfer unbound;
  EXPECT_FALSE(unbound.UploadFile(up, "f.bin", 0));
  EXPECT_EQ(unbound.ErrorCode, "0250102");
}

// From 3 MiB on a file needs a seat; a refused seat fails at once unless the handler retries.
TEST(TransferTest, FtpSeats) {
  Standin s;  // two seats
  Client client(s), other(s), third(s);
  testutil::ScratchDir local;
  client.ftp.BlockSize = 65536;
  const std::string below = local.File("below.bin"), at = local.File("at.bin");
  SaveStringToFile(RandomBytes(3145727, 2), below);
  SaveStringToFile(RandomBytes(3145728, 3), at);
  ASSERT_TRUE(other.ftp.ApplySeat());  // both seats are taken
  ASSERT_TRUE(third.ftp.ApplySeat());
  EXPECT_TRUE(client.ftp.UploadFile(below, "below.bin", 0)) << client.Error();
  EXPECT_FALSE(client.ftp.UploadFile(at, "at.bin", 0));
  EXPECT_EQ(client.Error(), "0250208-Apply FTP seat fails.");

  int asked = 0;
  client.ftp.OnNoFTPSeat = [&](TMBFileTransfer*, bool& retry) {
    ++asked;
    if (asked == 2) other.ftp.ReleaseSeat();  // a seat comes free while we wait
    retry = true;
  };
  ASSERT_TRUE(client.ftp.UploadFile(at, "at.bin", 0)) << client.Error();
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(FileText(s.WebRoot() + "/at.bin"), FileText(at));
  EXPECT_EQ(client.ftp.SeatId(), -1);                   // given back
  ASSERT_TRUE(other.ftp.ApplySeat()) << other.Error();  // and free for others
}

// The server dies in the middle of a transfer; once it is back the transfer resumes behind the
// last unbroken run of blocks and ends with an identical file.
TEST(TransferTest, ResumeAfterTheServerDied) {
  Standin s;
  Client client(s);
  testutil::ScratchDir local;
  const std::string content = RandomBytes(400 * 1024, 4), up = local.File("up.bin"),
                    down = local.File("down.bin");
  SaveStringToFile(content, up);
  for (bool upload : {true, false}) {
    SCOPED_TRACE(upload);
    std::atomic<bool> killed{false};
    client.ftp.OnFileTransferProgress = [&](int32_t, int32_t ok) {
      if (ok == 30 && !killed.exchange(true)) s.Stop();
    };
    const bool done = upload ? client.ftp.UploadFile(up, "cut.bin", 0)
                             : client.ftp.DownloadFile("cut.bin", down, 0);
    ASSERT_FALSE(done);
    EXPECT_EQ(client.ftp.ErrorCode, upload ? "0250106" : "0250207");
    // Blocks finish out of order: the resume starts behind the unbroken run, not at 30.
    const int32_t resume = client.ftp.LastContiguousBlock() + 1;
    EXPECT_LT(resume, 100);
    std::atomic<int> sent{0};
    client.ftp.OnFileTransferProgress = [&](int32_t, int32_t) { ++sent; };
    s.Restart();
    client.Aim(s);
    ASSERT_TRUE(upload ? client.ftp.UploadFile(up, "cut.bin", resume)
                       : client.ftp.DownloadFile("cut.bin", down, resume))
        << client.Error();
    EXPECT_EQ(sent, 100 - resume);  // only the blocks behind it travel again
    client.ftp.OnFileTransferProgress = nullptr;
    EXPECT_EQ(FileText(upload ? s.WebRoot() + "/cut.bin" : down), content);
  }
}

TEST(TransferTest, FolderTreesWithChineseNames) {
  Standin s;
  Client client(s);
  testutil::ScratchDir local;
  const std::string src = local.File("src"), back = local.File("back");
  fs::create_directories(src + "/\xE5\x9B\xBE\xE7\x89\x87/inner");  // "pictures"/inner
  fs::create_directories(src + "/empty");
  SaveStringToFile("<p>\xE4\xB8\xAD\xE6\x96\x87</p>", src + "/\xE9\xA6\x96\xE9\xA1\xB5.html");
  SaveStringToFile(RandomBytes(9000, 5), src + "/\xE5\x9B\xBE\xE7\x89\x87/a.png");
  SaveStringToFile(RandomBytes(1, 6), src + "/\xE5\x9B\xBE\xE7\x89\x87/inner/b.bin");
  std::vector<std::pair<int, int>> seen;
  client.ftp.OnFolderTransferProgress = [&](TMBFileTransfer*, int32_t all, int32_t ok) {
    seen.emplace_back(all, ok);
  };
  ASSERT_TRUE(client.ftp.UploadFolder(src, "site/", 0)) << client.Error();
  // root, three entries below it, two in the pictures folder, one in inner
  ASSERT_EQ(seen.size(), 7u);
  EXPECT_EQ(seen.back(), std::make_pair(7, 7));
  EXPECT_EQ(client.ftp.LastUploadFolderObject, 6);
  EXPECT_EQ(Tree(s.WebRoot() + "/site"), Tree(src));

  seen.clear();
  ASSERT_TRUE(client.ftp.DownloadFolder("site", back, 0))
      << client.Error() << " at " << client.ftp.LastDownloadFolderObject;
  EXPECT_EQ(Tree(back), Tree(src));
  EXPECT_EQ(seen.size(), 6u);  // the listing holds no root
  EXPECT_EQ(client.ftp.LastDownloadFolderObject, 5);

  // Resuming beyond the end succeeds at once; an empty folder is one object.
  seen.clear();
  EXPECT_TRUE(client.ftp.UploadFolder(src, "site", 50));
  EXPECT_TRUE(seen.empty());
  ASSERT_TRUE(client.ftp.UploadFolder(src + "/empty", "site2", 0));
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{1, 1}}));
  EXPECT_TRUE(fs::is_directory(s.WebRoot() + "/site2"));
  EXPECT_FALSE(client.ftp.UploadFolder(local.File("none"), "x", 0));
  EXPECT_EQ(client.ftp.ErrorText, "Local folder not found.");

  // An abort asked for from the progress handler stops before the next object.
  client.ftp.OnFolderTransferProgress = [&](TMBFileTransfer* t, int32_t, int32_t ok) {
    if (ok == 2) t->Abort();
  };
  EXPECT_FALSE(client.ftp.DownloadFolder("site", local.File("cut"), 0));
  EXPECT_EQ(client.ftp.ErrorText, "Transfer aborted by user.");
  EXPECT_EQ(client.ftp.LastDownloadFolderObject, 1);
}

namespace {

// A task port that answers every plug-in call with the given object list.
class HostileTaskPort {
 public:
  explicit HostileTaskPort(std::vector<std::pair<std::string, int32_t>> objects)
      : objects_(std::move(objects)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 4);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~HostileTaskPort() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  int Port() const { return port_; }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const int c = accept(fd_, nullptr, nullptr);
      std::string in;
      char buf[4096];
      for (int rounds = 0; rounds < 200 && !stop_; ++rounds) {
        pollfd q{c, POLLIN, 0};
        if (poll(&q, 1, 50) <= 0) continue;
        const ssize_t got = recv(c, buf, sizeof buf, 0);
        if (got <= 0) break;
        in.append(buf, static_cast<size_t>(got));
        uint32_t length;
        if (in.size() < 4) continue;
        std::memcpy(&length, in.data(), 4);
        if (in.size() < 4 + length) continue;
        const std::string answer = Answer();
        send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
        in.erase(0, 4 + length);
      }
      close(c);
    }
  }

  // The object list as a fixed-width table: 2 fields, descriptors last field first.
  std::string Answer() const {
    std::string table;
    auto put32 = [&](int32_t v) { table.append(reinterpret_cast<const char*>(&v), 4); };
    const int32_t name_size = 64;
    put32(2);
    put32(static_cast<int32_t>(objects_.size()));
    put32(name_size + 4);
    for (auto [field, size, offset] :
         {std::tuple<std::string, int32_t, int32_t>{"ObjectType", 4, name_size},
          {"ObjectName", name_size, 0}}) {
      field.resize(55, '\0');
      table += field;
      put32(size);
      put32(offset);
      table.push_back('\0');
    }
    for (const auto& [name, type] : objects_) {
      std::string row = name;
      row.resize(name_size, '\0');
      table += row;
      put32(type);
    }
    TMBParcel out, answer;
    out.PutGoods("FolderObjects", gtBinary, table.data(), table.size());
    MemoryStream packed;
    const uint8_t* inner = out.SaveToBuffer();  // ImageSize is known after this
    CompressBuffer(inner, static_cast<size_t>(out.ImageSize()), packed);
    answer.PutBooleanGoods("ProcessResult", true);
    answer.PutMemoryStreamGoods("OutParcelStream", &packed);
    const uint8_t* image = answer.SaveToBuffer();
    std::string frame(4, '\0');
    const uint32_t length = static_cast<uint32_t>(answer.ImageSize());
    std::memcpy(frame.data(), &length, 4);
    return frame + std::string(reinterpret_cast<const char*>(image), length);
  }

  std::vector<std::pair<std::string, int32_t>> objects_;
  int fd_ = -1, port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

// A server cannot make the client write outside the folder it downloads into.
TEST(TransferTest, EscapingObjectNamesAreRefused) {
  Standin s;
  testutil::ScratchDir local;
  const std::string into = local.File("into");
  for (const char* name : {"../evil.txt", "sub/../../evil.txt", "..\\evil.txt", "/tmp/evil.txt"}) {
    SCOPED_TRACE(name);
    HostileTaskPort hostile({{"ok", 0}, {name, 1}});
    Client client(s);
    client.connection.TaskPort = hostile.Port();
    EXPECT_FALSE(client.ftp.DownloadFolder("site", into, 0));
    EXPECT_EQ(client.ftp.ErrorCode + client.ftp.ErrorText,
              std::string("Refused object name outside the folder: ") + name);
    EXPECT_EQ(client.ftp.LastDownloadFolderObject, 0);
    EXPECT_TRUE(fs::is_directory(into + "/ok"));
    EXPECT_FALSE(fs::exists(local.File("evil.txt")));
  }
}
