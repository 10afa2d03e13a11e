// The stand-in against hostile clients: sizes announced but never sent, requests that stop
// half-way, names that point at the web root itself, offsets at the end of the number range.
// A real mbstandin process; requests built with the kit or byte by byte on raw sockets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "middleware/parcel/tasks.h"
#include "tests/standin/standin_fixture.h"

using namespace arkivo;
using testutil::Standin;

namespace {

const char* const kReceiver = "/mobile/mbreceiver";

// Under AddressSanitizer freed blocks stay resident in its quarantine and every thread carries
// its bookkeeping, so the resident size no longer measures the server's own allocations.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// A loopback connection that sends what a proper client never would.
class RawConnection {
 public:
  explicit RawConnection(int port) : socket_(CreateTcpSocket()) {
    SetSocketTimeouts(socket_, 5);
    connected_ = ConnectSocket(socket_, "127.0.0.1", port);
  }
  ~RawConnection() { CloseSocketHandle(socket_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool Connected() const { return connected_; }
  bool Send(std::string_view bytes) {
    return connected_ && SendAll(socket_, bytes.data(), bytes.size(), 65536, 5000);
  }
  // Reads until the server closes the connection or the milliseconds run out; true when it
  // closed. What came before is kept.
  bool ClosedWithin(int64_t milliseconds) {
    const int64_t until = SteadyMilliseconds() + milliseconds;
    for (int64_t left = milliseconds; left > 0; left = until - SteadyMilliseconds()) {
      if (WaitSocket(socket_, false, left) != WaitResult::Ready) continue;
      char buf[4096];
      const ssize_t got = recv(socket_, buf, sizeof buf, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return true;
      received_.append(buf, static_cast<size_t>(got));
    }
    return false;
  }
  // One HTTP answer (status line to the end of its Content-Length body); "" when none came
  // within the milliseconds.
  std::string Answer(int64_t milliseconds) {
    const int64_t until = SteadyMilliseconds() + milliseconds;
    for (;;) {
      const size_t head_end = received_.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        const size_t at = received_.find("Content-Length: ");
        const size_t body = at == std::string::npos || at > head_end
                                ? 0
                                : std::strtoull(received_.c_str() + at + 16, nullptr, 10);
        if (received_.size() >= head_end + 4 + body) {
          std::string answer = received_.substr(0, head_end + 4 + body);
          received_.erase(0, answer.size());
          return answer;
        }
      }
      const int64_t left = until - SteadyMilliseconds();
      if (left <= 0 || WaitSocket(socket_, false, left) != WaitResult::Ready) return "";
      char buf[4096];
      const ssize_t got = recv(socket_, buf, sizeof buf, 0);
      if (got <= 0) return "";
      received_.append(buf, static_cast<size_t>(got));
    }
  }

 private:
  SocketHandle socket_;
  bool connected_ = false;
  std::string received_;
};

// How many of the connections the server closed within the milliseconds, counted together.
int ClosedWithin(std::vector<std::unique_ptr<RawConnection>>& connections, int64_t milliseconds) {
  const int64_t until = SteadyMilliseconds() + milliseconds;
  int closed = 0;
  for (auto& c : connections)
    closed += c->ClosedWithin(std::max<int64_t>(1, until - SteadyMilliseconds())) ? 1 : 0;
  return closed;
}

std::vector<std::unique_ptr<RawConnection>> OpenMany(int count, int port, std::string_view send) {
  std::vector<std::unique_ptr<RawConnection>> out;
  for (int i = 0; i < count; ++i) {
    out.push_back(std::make_unique<RawConnection>(port));
    out.back()->Send(send);
  }
  return out;
}

// Signs in on a new connection, as a client that starts does; the milliseconds it took, or -1
// when it did not succeed.
int64_t SignIn(Standin& s) {
  s.DropConnection();
  const int64_t start = SteadyMilliseconds();
  TMBParcel request, answer;
  request.PutIntegerGoods("TaskId", kTaskSignIn);
  if (!s.Call(kReceiver, request, answer) || !answer.GetBooleanGoods("ProcessResult")) return -1;
  return SteadyMilliseconds() - start;
}

// A SynLZ block header announcing length, followed by junk that is no valid content.
MemoryStream Announcing(uint32_t length, size_t junk) {
  std::string block;
  auto put16 = [&](uint32_t v) {
    block.push_back(static_cast<char>(v & 0xFF));
    block.push_back(static_cast<char>(v >> 8 & 0xFF));
  };
  if (length < 32768) {
    put16(length);
  } else {
    put16(32768 + length % 32768);
    put16(length / 32768);
  }
  block += testutil::RandomBytes(junk, 7);
  return MemoryStream(block);
}

std::string FrameHead(uint32_t length) {
  std::string head(5, '\x1e');
  std::memcpy(head.data(), &length, 4);
  return head;
}

// A size from /proc/PID/status ("VmRSS", "VmHWM") in bytes; -1 when it cannot be read.
int64_t ProcessBytes(pid_t pid, const std::string& key) {
  const std::string text = testutil::FileText("/proc/" + std::to_string(pid) + "/status");
  const size_t at = text.find(key + ":");
  if (at == std::string::npos) return -1;
  return std::strtoll(text.c_str() + at + key.size() + 1, nullptr, 10) * 1024;
}

// Starts the peak (VmHWM) over from the present size.
bool ResetPeak(pid_t pid) {
  std::ofstream out("/proc/" + std::to_string(pid) + "/clear_refs");
  out << "5";
  out.flush();
  return out.good();
}

std::string Error(TMBParcel& answer) {
  return answer.GetBooleanGoods("ProcessResult") ? "" : answer.GetStringGoods("ErrorText");
}

TMBParcel PluginCall(TMBParcel& inner) {
  MemoryStream image, packed;
  inner.SaveToStream(image);
  CompressStream(image, packed);
  TMBParcel call;
  call.SetEncryptKey(testutil::kKey);
  call.PutEncryptedStringGoods("PluginId", "remotefiles");
  call.PutEncryptedStringGoods("PluginPassword", "");
  call.PutIntegerGoods("TaskId", kTaskPluginCall);
  call.PutMemoryStreamGoods("InParcelStream", &packed);
  return call;
}

}  // namespace

// The packed request carries the credentials, so it is unpacked before they are checked: what it
// unpacks to is held to the body limit, on the web roads and in the plug-in's inner stream.
TEST(StandinHostileTest, UnpackedRequestsAreHeldToTheBodyLimit) {
  Standin s(false, ", \"MaxBodyBytes\": 1048576");
  std::filesystem::create_directories(s.WebRoot() + "/documents");
  struct Case {
    const char* what;
    size_t padding;
    bool accepted;
  };
  for (const Case& c : {Case{"well inside the limit", 256 << 10, true},
                        Case{"past the limit once unpacked", 2 << 20, false}}) {
    SCOPED_TRACE(c.what);
    const std::string padding(c.padding, '\0');  // packs to a few kilobytes
    TMBParcel request, answer;
    request.PutIntegerGoods("TaskId", kTaskSignIn);
    request.PutGoods("Padding", gtBinary, padding.data(), padding.size());
    EXPECT_EQ(s.Call(kReceiver, request, answer), c.accepted) << s.LastError();
    if (c.accepted) {
      EXPECT_TRUE(answer.GetBooleanGoods("ProcessResult"));
    } else {
      EXPECT_EQ(s.LastError(), "Invalid response code: 400");
    }

    TMBParcel inner;
    inner.PutIntegerGoods("FunctionId", kPluginFolderObjects);
    inner.PutStringGoods("FolderName", "documents");
    inner.PutGoods("Padding", gtBinary, padding.data(), padding.size());
    TMBParcel call = PluginCall(inner), plugged;
    ASSERT_TRUE(s.Task(call, plugged));
    EXPECT_EQ(Error(plugged), c.accepted ? "" : "Invalid plug-in request.");
  }
  // A few bytes that announce nearly 2 GiB.
  TMBParcel answer;
  MemoryStream huge = Announcing(0x7FFFFFFF, 64);
  EXPECT_FALSE(s.PostRaw(kReceiver, huge, answer));
  EXPECT_EQ(s.LastError(), "Invalid response code: 400");
}

// Requests that begin and stop, and connections that wait, end on their own; a full port makes
// room by dropping a connection stuck in its header, never one receiving a frame; each port has
// its own limit.
TEST(StandinHostileTest, StalledAndIdleConnectionsDoNotLockClientsOut) {
  constexpr int kWebLimit = 256;
  Standin s(false,
            ", \"HeaderTimeoutSeconds\": 1, \"IdleTimeoutSeconds\": 3, \"MaxTaskConnections\": 4");
  const std::string half_header = "POST /mobile/mbreceiver.avk HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  ASSERT_GE(SignIn(s), 0) << s.LastError();  // the password hash is paid once, here

  // Half-requests on every web seat: a sign-in still gets in, at once.
  {
    auto halves = OpenMany(kWebLimit, s.WebPort(), half_header);
    const int64_t took = SignIn(s);
    EXPECT_GE(took, 0) << s.LastError();
    EXPECT_LT(took, 900);  // sooner than the header timeout: a stalled header made room
    EXPECT_EQ(ClosedWithin(halves, 3000), kWebLimit);
  }

  // Each kind of stall, at once; {shortest, longest} milliseconds until the server drops it.
  struct Stall {
    const char* what;
    bool web;
    std::string send;
    int64_t least, most;
  };
  const std::string get = "GET /missing.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const std::vector<Stall> stalls = {
      {"connected, nothing sent", true, "", 2500, 5000},
      {"half a header", true, half_header, 800, 2500},
      {"a body that stops", true,
       "POST /nothing.avk HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\nab", 800, 2500},
      {"part of a frame head", false, std::string("\x40\0\0", 3), 800, 2500},
      {"a frame that stops", false, FrameHead(100) + "0123456789", 800, 2500},
  };
  std::vector<std::future<std::string>> results;
  for (const Stall& stall : stalls) {
    results.push_back(std::async(std::launch::async, [&s, &stall] {
      RawConnection c(stall.web ? s.WebPort() : s.TaskPort());
      if (!c.Send(stall.send) && !stall.send.empty()) return std::string("cannot send");
      const int64_t start = SteadyMilliseconds();
      if (c.ClosedWithin(stall.least - 100)) return std::string("dropped too soon");
      if (!c.ClosedWithin(stall.most - (SteadyMilliseconds() - start)))
        return std::string("not dropped");
      return std::string();
    }));
  }
  // ... while a connection that waits between requests, or whose body keeps coming, stays.
  results.push_back(std::async(std::launch::async, [&s, &get] {
    RawConnection c(s.WebPort());
    c.Send(get);
    if (c.Answer(2000).rfind("HTTP/1.1 404", 0) != 0) return std::string("keep-alive: no answer");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // past the header timeout
    c.Send(get);
    if (c.Answer(2000).rfind("HTTP/1.1 404", 0) != 0)
      return std::string("keep-alive: no second answer");
    const int64_t start = SteadyMilliseconds();
    if (!c.ClosedWithin(5000) || SteadyMilliseconds() - start < 2500)
      return std::string("keep-alive: not dropped after the idle time");
    return std::string();
  }));
  results.push_back(std::async(std::launch::async, [&s] {
    RawConnection c(s.WebPort());
    c.Send("POST /nothing.avk HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 8\r\n\r\n");
    for (int i = 0; i < 8; ++i) {  // 2.4 s for the body, a byte each 300 ms
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      c.Send("x");
    }
    return c.Answer(2000).rfind("HTTP/1.1 404", 0) == 0 ? std::string()
                                                        : std::string("slow body: no answer");
  }));
  for (size_t i = 0; i < results.size(); ++i)
    EXPECT_EQ(results[i].get(), "") << (i < stalls.size() ? stalls[i].what : "");

  // Task connections that are busy receiving fill their own port only.
  auto frames = OpenMany(4, s.TaskPort(), FrameHead(1000));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  RawConnection refused(s.TaskPort());
  EXPECT_TRUE(refused.ClosedWithin(500));
  EXPECT_GE(SignIn(s), 0) << s.LastError();
  EXPECT_EQ(ClosedWithin(frames, 2500), 4);  // stalled: dropped
  TMBParcel size, answer;
  size.PutIntegerGoods("TaskId", kTaskFileSize);
  size.PutStringGoods("FileName", "missing.bin");
  ASSERT_TRUE(s.Task(size, answer));
  EXPECT_EQ(Error(answer), "File not found: missing.bin");
}

// Writing and deleting take files strictly below the web root: never the root, never a folder,
// and nothing is left beside the root or half-written inside it.
TEST(StandinHostileTest, WritesStayStrictlyBelowTheWebRoot) {
  Standin s;
  namespace fs = std::filesystem;
  const fs::path root = fs::weakly_canonical(s.WebRoot());
  fs::create_directories(root / "documents");
  auto listing = [](const fs::path& dir) {
    std::string out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
      out += e.path().lexically_relative(dir).string() + " ";
    return out;
  };
  const std::string beside_before = listing(root.parent_path());
  auto web = [&](TMBParcel& r) {
    TMBParcel a;
    if (!s.Call("/common/remotefiles", r, a)) return std::string("exchange failed");
    return a.GetBooleanGoods("ProcessResult") ? std::string() : a.GetStringGoods("Error");
  };
  auto task = [&](TMBParcel& r) {
    TMBParcel a;
    return s.Task(r, a) ? Error(a) : std::string("exchange failed");
  };
  MemoryStream content("client bytes");
  for (const std::string& name : {std::string("."), std::string("documents/.."), root.string(),
                                  root.string() + "/", std::string("documents")}) {
    SCOPED_TRACE(name);
    TMBParcel write;
    write.PutIntegerGoods("FunctionId", kFileWrite);
    write.PutStringGoods("FileName", name);
    write.PutMemoryStreamGoods("FileContent", &content);
    EXPECT_EQ(web(write), "Not a file: " + name);
    TMBParcel remove;
    remove.PutIntegerGoods("FunctionId", kFileDelete);
    remove.PutStringGoods("FileName", name);
    EXPECT_NE(web(remove), "");
    TMBParcel create;
    create.PutIntegerGoods("TaskId", kTaskCreateFile);
    create.PutStringGoods("FileName", name);
    create.PutIntegerGoods("FileSize", 4);
    EXPECT_EQ(task(create), "Not a file: " + name);
    TMBParcel block;
    block.PutIntegerGoods("TaskId", kTaskWriteBlock);
    block.PutStringGoods("FileName", name);
    block.PutIntegerGoods("BlockSize", 4);
    block.PutInt64Goods("BlockOffset", 0);
    block.PutGoods("BlockData", gtBinary, "abcd", 4);
    EXPECT_EQ(task(block), "Not a file: " + name);
  }
  EXPECT_TRUE(fs::is_directory(root / "documents"));
  EXPECT_EQ(listing(root.parent_path()), beside_before);

  // A proper write lands whole, with no temporary file left behind.
  TMBParcel write;
  write.PutIntegerGoods("FunctionId", kFileWrite);
  write.PutStringGoods("FileName", "documents/new/page.html");
  write.PutMemoryStreamGoods("FileContent", &content);
  ASSERT_EQ(web(write), "");
  EXPECT_EQ(testutil::FileText((root / "documents/new/page.html").string()), "client bytes");
  EXPECT_EQ(listing(root / "documents"), "new new/page.html ");
  // ... and reads of the root itself still work.
  TMBParcel exists;
  exists.PutIntegerGoods("FunctionId", kFileDirectoryExists);
  exists.PutStringGoods("DirectoryName", ".");
  EXPECT_EQ(web(exists), "");
}

// Block offsets and sizes at the ends of the 64-bit range are refused, not wrapped.
TEST(StandinHostileTest, BlockRangesAtTheEndsOfTheNumbers) {
  Standin s;
  const std::string name = "documents/range.bin";
  auto task = [&](TMBParcel& r, TMBParcel& a) {
    return s.Task(r, a) ? Error(a) : std::string("exchange failed");
  };
  TMBParcel create, answer;
  create.PutIntegerGoods("TaskId", kTaskCreateFile);
  create.PutStringGoods("FileName", name);
  create.PutInt64Goods("FileSize", 16);
  ASSERT_EQ(task(create, answer), "");

  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    int task;
    int64_t offset;
    int32_t size;
    bool accepted;
  };
  for (const Case& c : {Case{36, 12, 4, true}, Case{36, 13, 4, false}, Case{36, kMax, 4, false},
                        Case{36, kMax - 2, 4, false}, Case{36, -1, 4, false},
                        Case{36, kMin, 4, false}, Case{35, 12, 4, true}, Case{35, kMax, 4, false},
                        Case{35, -4, 4, false}, Case{35, 0, -1, false}, Case{35, kMin, 4, false}}) {
    SCOPED_TRACE(std::to_string(c.task) + " at " + std::to_string(c.offset) + " size " +
                 std::to_string(c.size));
    TMBParcel r;
    r.PutIntegerGoods("TaskId", c.task);
    r.PutStringGoods("FileName", name);
    r.PutInt64Goods("BlockOffset", c.offset);
    r.PutIntegerGoods("BlockSize", c.size);
    if (c.task == 36) r.PutGoods("BlockData", gtBinary, "wxyz", 4);
    const std::string error = task(r, answer);
    ASSERT_NE(error, "exchange failed");  // the server is still there
    EXPECT_EQ(error.empty(), c.accepted) << error;
  }
  TMBParcel read;
  read.PutIntegerGoods("TaskId", kTaskReadBlock);
  read.PutStringGoods("FileName", name);
  read.PutInt64Goods("BlockOffset", 12);
  read.PutIntegerGoods("BlockSize", 4);
  ASSERT_EQ(task(read, answer), "");
  EXPECT_EQ(answer.GetStringGoods("BlockData"), "wxyz");
  create.PutInt64Goods("FileSize", -1);
  EXPECT_EQ(task(create, answer), "Invalid file size.");
}

// Under requests that announce sizes they never send and connections that stall, the server's
// peak memory stays below twice its idle size plus one request body, and a client still signs in.
TEST(StandinHostileTest, MemoryStaysBoundedUnderAttack) {
  constexpr int64_t kBody = 16 << 20;
  constexpr int kWebLimit = 256;
  constexpr int kFrames = 64;
  Standin s(false,
            ", \"MaxBodyBytes\": " + std::to_string(kBody) + ", \"HeaderTimeoutSeconds\": 5");
  const pid_t pid = s.Pid();
  ASSERT_GE(SignIn(s), 0) << s.LastError();  // the first sign-in pays the password hash's memory
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const int64_t idle = ProcessBytes(pid, "VmRSS");
  ASSERT_GT(idle, 0);
  ASSERT_TRUE(ResetPeak(pid));

  // 1: packed requests announcing more than the limit, up to what the block header can say.
  struct Packed {
    const char* what;
    uint32_t announced;
    size_t junk;
  };
  for (const Packed& p : {Packed{"a few bytes announcing 2 GiB", 0x7FFFFFFF, 64},
                          Packed{"12 MiB announcing 1 GiB", 1u << 30, 12 << 20},
                          Packed{"just above the limit", kBody + 1, (kBody + 1) / 80}}) {
    SCOPED_TRACE(p.what);
    MemoryStream packed = Announcing(p.announced, p.junk);
    TMBParcel answer;
    const int64_t start = SteadyMilliseconds();
    EXPECT_FALSE(s.PostRaw(kReceiver, packed, answer));
    EXPECT_EQ(s.LastError(), "Invalid response code: 400");
    EXPECT_LT(SteadyMilliseconds() - start, 2000);
  }

  // 2 and 3: frame heads announcing a whole body, and half request headers on every web seat.
  auto frames = OpenMany(kFrames, s.TaskPort(), FrameHead(static_cast<uint32_t>(kBody + 1)));
  auto halves = OpenMany(kWebLimit, s.WebPort(), "POST /mobile/mbreceiver.avk HTTP/1.1\r\nHost: x");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const int64_t sign_in = SignIn(s);
  EXPECT_GE(sign_in, 0) << s.LastError();
  EXPECT_LT(sign_in, 3000);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const int64_t peak = ProcessBytes(pid, "VmHWM");
  const int64_t bound = 2 * idle + kBody;
  std::printf(
      "stand-in memory under attack: idle %.1f MiB, peak %.1f MiB, bound %.1f MiB; "
      "sign-in during the attack %" PRId64 " ms\n",
      idle / 1048576.0, peak / 1048576.0, bound / 1048576.0, sign_in);
  if (!kSanitized) {
    EXPECT_LT(peak, bound);
  }
}
