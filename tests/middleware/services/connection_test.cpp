// The connection, its exchange, the node table and the heartbeat, against the real stand-in
// server and, for faults and exact request bytes, a fake peer on a loopback socket.
#include "middleware/services/connection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <regex>
#include <thread>

#include "middleware/services/heartbeat.h"
#include "net/framing.h"
#include "platform/uihooks.h"
#include "tests/session_fixture.h"
#include "tests/middleware/services/fake_middleware.h"
#include "tests/standin/standin_fixture.h"

using namespace arkivo;
using testutil::FakeMiddleware;
using testutil::FakeRequest;
using testutil::Standin;

namespace {

using Clock = std::chrono::steady_clock;

void ConfigureFor(TMBConnection& c, const Standin& s) {
  c.Host = "127.0.0.1";
  c.Port = s.WebPort();
  c.UserId = testutil::kUser;
  c.UserPassword = testutil::kPassword;
  c.HeartbeatInterval = 3600;
}

// Waits (bounded) until done() holds, processing pending events meanwhile.
bool WaitFor(const std::function<bool()>& done, int milliseconds) {
  const auto until = Clock::now() + std::chrono::milliseconds(milliseconds);
  while (!done()) {
    if (Clock::now() > until) return false;
    if (!ProcessPendingEvents()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Records events from whichever thread raises them.
struct EventLog {
  std::mutex lock;
  std::vector<std::string> names;
  std::vector<std::thread::id> threads;
  void Hook(TMBConnection& c) {
    c.OnConnected = [this](TMBConnection*) { Add("connected"); };
    c.OnDisconnected = [this](TMBConnection*) { Add("disconnected"); };
    c.OnSessionCreated = [this](TMBConnection*, const std::string&) { Add("created"); };
    c.OnSessionRemoved = [this](TMBConnection*) { Add("removed"); };
    c.OnSessionHeartbeat = [this](TMBConnection*) { Add("beat"); };
    c.OnSessionHeartbeatFail = [this](TMBConnection*) { Add("beat-fail"); };
  }
  void Add(const std::string& name) {
    std::lock_guard<std::mutex> g(lock);
    names.push_back(name);
    threads.push_back(std::this_thread::get_id());
  }
  std::string Joined() {
    std::lock_guard<std::mutex> g(lock);
    std::string out;
    for (auto& n : names) out += (out.empty() ? "" : ",") + n;
    return out;
  }
};

// A stand-in for the UI event loop: hand-overs queue work that the test thread runs while it
// processes events, so the heartbeat's events run on this thread as they would in the window.
class UiLoop {
 public:
  UiLoop() {
    MarkUiThread();
    SetProcessEventsHook([this] { Drain(); });
    SetHandOverHook([this](const std::function<void()>& work) {
      std::atomic<bool> done{false};
      {
        std::lock_guard<std::mutex> g(lock_);
        queue_.push_back([&] {
          work();
          done = true;
        });
      }
      while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  }
  ~UiLoop() {
    SetHandOverHook(nullptr);
    SetProcessEventsHook(nullptr);
  }

 private:
  void Drain() {
    for (;;) {
      std::function<void()> work;
      {
        std::lock_guard<std::mutex> g(lock_);
        if (queue_.empty()) return;
        work = std::move(queue_.front());
        queue_.pop_front();
      }
      work();
    }
  }
  std::mutex lock_;
  std::deque<std::function<void()>> queue_;
};

int TaskOf(FakeRequest& r) {
  return r.Parcel.GetIntegerGoods("TaskId");
}

}  // namespace

TEST(RoadTest, UrlsAndBoundaries) {
  struct Case {
    bool https;
    int port;
    const char* url;
  } cases[] = {{false, 80, "http://h.example/mobile/mbreceiver.avk"},
               {false, 1880, "http://h.example:1880/mobile/mbreceiver.avk"},
               {true, 443, "https://h.example/mobile/mbreceiver.avk"},
               {true, 8443, "https://h.example:8443/mobile/mbreceiver.avk"}};
  for (const Case& c : cases)
    EXPECT_EQ(RoadUrl(c.https, "h.example", c.port, "/mobile/mbreceiver.avk"), c.url);
  const std::regex shape("----[0-9A-F]{8}[0-2][0-9][0-5][0-9][0-5][0-9][0-9]{3}_kx_boundary");
  EXPECT_TRUE(std::regex_match(NewBoundary(), shape)) << NewBoundary();
  EXPECT_EQ(
      HeaderValue("HTTP/1.1 200 OK\r\nx-set-cookie: no\r\nset-cookie:   a=1; Path=/\r\n"
                  "Set-Cookie: b=2\r\n",
                  "Set-Cookie"),
      "a=1; Path=/");
}

TEST(ConnectionTest, SignInRightAndWrong) {
  Standin s;
  EventLog log;  // outlives the connection, whose last events it records
  TMBConnection c;
  ConfigureFor(c, s);
  log.Hook(c);
  ASSERT_TRUE(c.Connect()) << c.LastError;
  EXPECT_TRUE(c.Connected());
  EXPECT_TRUE(c.Connect());  // already connected: at once
  EXPECT_EQ(log.Joined(), "connected");
  // The stand-in reports itself as the root node "china", a server with "/" paths.
  TNodeLocation at;
  ASSERT_TRUE(c.LocateNode("CHINA", at));
  EXPECT_EQ(at.Address, "127.0.0.1");
  EXPECT_EQ(at.WebPort, s.WebPort());
  EXPECT_EQ(at.TaskPort, s.TaskPort());
  EXPECT_EQ(c.ServerType(), 2);
  EXPECT_EQ(c.GetNodeServerType(""), 2);
  EXPECT_EQ(c.GetNodeServerType("elsewhere"), 1);
  c.Disconnect();
  EXPECT_FALSE(c.Connected());
  EXPECT_EQ(log.Joined(), "connected,disconnected");
  EXPECT_FALSE(c.LocateNode("china", at));
  EXPECT_EQ(c.LastError, "Connection not ready.");

  TMBConnection wrong;
  ConfigureFor(wrong, s);
  wrong.UserPassword = "not-the-password";
  EXPECT_FALSE(wrong.Connect());
  EXPECT_FALSE(wrong.Connected());
  EXPECT_EQ(wrong.LastError, "Access denied: wrong user name or password.");
}

// A server that closes a kept-alive connection after a pause: the next request opens a new one
// instead of failing on the closed one.
TEST(ConnectionTest, FirstRequestAfterAnIdlePause) {
  Standin s(false, ", \"IdleTimeoutSeconds\": 1");
  testutil::SignedIn session(s);
  ASSERT_EQ(session.error, "");
  for (int round = 0; round < 2; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1800));
    bool exists = true;
    EXPECT_TRUE(session.accessor.TableExists("Nowhere", exists))
        << round << ": " << session.accessor.LastError;
    EXPECT_FALSE(exists);
  }
}

TEST(ConnectionTest, SessionModeWithBindings) {
  Standin s;
  EventLog log;  // outlives the connection, whose last events it records
  TMBConnection c;
  ConfigureFor(c, s);
  c.ConnectMode = cmSession;
  c.BindingStrProp = "editor";
  c.BindingRoleId = "writers";
  c.BindingIntProp = 7;
  log.Hook(c);
  ASSERT_TRUE(c.Connect()) << c.LastError;
  EXPECT_EQ(c.WebSessionId().size(), 32u);
  EXPECT_EQ(c.ClientName(), testutil::kUser);
  EXPECT_EQ(c.ClientIpAddress(), "127.0.0.1");
  EXPECT_GT(c.SessionTime, 0);
  EXPECT_EQ(log.Joined(), "created,connected");
  c.Disconnect();
  EXPECT_EQ(c.WebSessionId(), "");
  EXPECT_EQ(log.Joined(), "created,connected,removed,disconnected");
}

TEST(ConnectionTest, PreconditionsFailBeforeAnyRequest) {
  FakeMiddleware peer([](FakeRequest&, TMBParcel&) { return std::nullopt; });
  {
    TMBConnection c;
    peer.Configure(c);
    c.TransferKey = "";
    EXPECT_FALSE(c.Connect());
    EXPECT_EQ(c.LastError, "Transferkey not assigned.");
  }
  {
    TMBConnection c;
    peer.Configure(c);
    c.ProtocolType = ptHTTPS;
    c.SetLibCryptoFileName("  ");
    c.SetLibSSLFileName("libssl.so.3");
    EXPECT_FALSE(c.Connect());
    EXPECT_EQ(c.LastError, "Missing OpenSSL library file.");
  }
  {
    TMBConnection c;
    peer.Configure(c);
    c.UserId = " ";
    EXPECT_FALSE(c.Connect());
    EXPECT_EQ(c.LastError, "Invalid parameters to execute task.");
    c.ConnectMode = cmSession;
    c.UserId = "";
    EXPECT_FALSE(c.Connect());
    EXPECT_EQ(c.LastError, "Invalid component parameters.");
  }
  EXPECT_EQ(peer.Server().RequestCount(), 0u);
}

// The request as the peer sees it, the cookie kept whole and sent back, and the bindings sent
// only when configured.
TEST(ConnectionTest, RequestBytesCookieAndBindings) {
  std::mutex lock;
  std::vector<int> tasks;
  std::vector<std::string> cookies, paths, users, headers;
  FakeMiddleware peer([&](FakeRequest& r, TMBParcel& answer) -> std::optional<std::string> {
    std::lock_guard<std::mutex> g(lock);
    tasks.push_back(TaskOf(r));
    paths.push_back(r.Path);
    headers.push_back(r.Header);
    users.push_back(
        DecryptString(r.Parcel.GetStringGoods("Ios_MB_UserId"), "p3dq#4mv-t7e0hr22x&=ub"));
    const size_t at = r.Header.find("Cookie: ");
    cookies.push_back(
        at == std::string::npos ? "" : r.Header.substr(at + 8, r.Header.find("\r\n", at) - at - 8));
    if (TaskOf(r) == 1) {
      answer.PutStringGoods("WebSessionId", "S1");
      return testutil::CannedServer::Response(200, testutil::Packed(answer),
                                              "Set-Cookie: SID=abc; Path=/; HttpOnly\r\n");
    }
    return std::nullopt;
  });
  TMBConnection c;
  peer.Configure(c);
  c.ConnectMode = cmSession;
  c.BindingStrProp = "x";
  ASSERT_TRUE(c.Connect()) << c.LastError;
  EXPECT_EQ(c.Cookie(), "SID=abc; Path=/; HttpOnly");
  c.Disconnect();  // the cookie is cleared before the session is removed
  EXPECT_EQ(c.Cookie(), "");
  ASSERT_EQ(tasks, (std::vector<int>{1, 7, 2}));  // no role or integer binding
  EXPECT_EQ(cookies, (std::vector<std::string>{"", "SID=abc; Path=/; HttpOnly", ""}));
  EXPECT_EQ(paths[0], "/mobile/mbreceiver.avk");
  EXPECT_EQ(users[0], "tester");
  EXPECT_NE(headers[0].find("Accept-Encoding: identity\r\n"), std::string::npos);
  EXPECT_TRUE(std::regex_search(
      headers[0],
      std::regex(
          "Content-Type: multipart/form-data; boundary=----[0-9A-F]{8}[0-9]{9}_kx_boundary")));
}

// Every exchange fault ends with a text and no hang.
TEST(ConnectionTest, ExchangeFaults) {
  using testutil::Fault;
  std::atomic<Fault> fault{Fault::None};
  FakeMiddleware peer(
      [&](FakeRequest&, TMBParcel&) { return testutil::FaultAnswer(fault.load()); });
  struct Case {
    Fault fault;
    const char* error;  // exact text, or "" for the HTTP client's own texts
  } cases[] = {{Fault::EmptyBody, "Decompress response data failed. "},
               {Fault::Garbage, "Decompress response data failed. "},
               {Fault::CloseMidAnswer, ""},
               {Fault::Stall, ""},
               {Fault::Refused, "Invalid response code: 503"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.fault));
    fault = k.fault;
    TMBConnection c;
    peer.Configure(c);
    c.ResponseTimeout = 1;
    const auto start = Clock::now();
    EXPECT_FALSE(c.Connect());
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(c.Connected());
    if (*k.error != 0)
      EXPECT_EQ(c.LastError, k.error);
    else
      EXPECT_FALSE(c.LastError.empty());
  }
  // Nobody listening.
  TMBConnection c;
  c.Host = "127.0.0.1";
  c.Port = 1;
  c.UserId = "u";
  EXPECT_FALSE(c.Connect());
  EXPECT_FALSE(c.LastError.empty());
}

TEST(ConnectionTest, NodeTable) {
  Standin s;
  TMBConnection c;
  ConfigureFor(c, s);
  ASSERT_TRUE(c.Connect()) << c.LastError;
  // Three nodes: one without status, one reached by its alternative address with a blank
  // type, and this node ("china") of type 1. "0.0.0.0" is never used as an IP address.
  TMBParcel nodes;
  nodes.PutStringGoods("NodeList",
                       "n1\tOne\t1\t0.0.0.0\t5882\t5881\r"
                       "n2\tTwo\t2\t10.0.0.2\t6882\t6881\r"
                       "china\tHere\t3\t10.0.0.3\t7882\t7881\r");
  ASSERT_TRUE(c.LoadNodeList(nodes));
  auto table = c.Nodes();
  ASSERT_EQ(table.size(), 3u);
  EXPECT_FALSE(table[0].UseIPAddress);
  EXPECT_EQ(table[0].Address, "0.0.0.0");
  EXPECT_EQ(table[0].WebPort, 1880);
  EXPECT_EQ(table[0].WsPort, 1881);
  EXPECT_EQ(table[0].ServerType, 1);
  EXPECT_LT(table[0].UpdateTime, Now() - 0.9);

  nodes.PutStringGoods("PortList", "1001\t1002\r2001\t2002\r3001\t3002\r");
  nodes.PutStringGoods("StatusList", "alt1\t1\t1\t2\ralt2\t0\t1\t \ralt3\t1\t0\t1\r");
  ASSERT_TRUE(c.LoadNodeList(nodes));
  table = c.Nodes();
  EXPECT_EQ(table[0].Address, "0.0.0.0");  // use-IP 1
  EXPECT_TRUE(table[0].StatusFlag);
  EXPECT_EQ(table[0].ServerType, 2);
  EXPECT_EQ(table[1].Address, "alt2");
  EXPECT_EQ(table[1].ServerType, 3);  // blank type
  EXPECT_EQ(table[1].WebPort, 2001);
  EXPECT_EQ(table[1].WsPort, 2002);
  EXPECT_EQ(c.ServerType(), 1);
  TNodeLocation at;
  ASSERT_TRUE(c.LocateNode("n2", at));
  EXPECT_EQ(at.Address, "alt2");
  ASSERT_TRUE(c.LocateNode("china", at));
  EXPECT_EQ(at.Address, "127.0.0.1");  // this node is always Host
  EXPECT_EQ(c.GetNodeServerType("N2"), 3);

  // Names arrive as UTF-8: a list of valid UTF-8 as it is, another read as Latin-1.
  for (const auto& [raw, name] :
       {std::pair<std::string, std::string>{"\xE5\x8C\x97", "\xE5\x8C\x97"},
        {"Caf\xE9", "Caf\xC3\xA9"}}) {
    TMBParcel legacy;
    legacy.PutStringGoods("NodeList", "n9\t" + raw + "\t9\t10.0.0.9\t1\t2\r");
    ASSERT_TRUE(c.LoadNodeList(legacy));
    EXPECT_EQ(c.Nodes()[0].NodeName, name);
  }

  TMBParcel bad;
  bad.PutStringGoods("NodeList", "n1\tOne\tx1\t10.0.0.1\t5882\t5881\r");
  std::string error;
  EXPECT_FALSE(c.LoadNodeList(bad, &error));
  EXPECT_EQ(error, "Invalid node list: 'x1' is not a valid integer value.");
  EXPECT_TRUE(c.Nodes().empty());
}

// A sign-in whose node list is malformed fails with a clear text instead of raising.
TEST(ConnectionTest, MalformedNodeListFailsTheTask) {
  FakeMiddleware peer([](FakeRequest&, TMBParcel& answer) -> std::optional<std::string> {
    TMBParcel nodes;
    nodes.PutStringGoods("NodeList", "n1\tOne\t1\t10.0.0.1\t58x82\t5881\r");
    answer.PutParcelGoods("NAB_Parcel", nodes);
    return std::nullopt;
  });
  TMBConnection c;
  peer.Configure(c);
  EXPECT_FALSE(c.Connect());
  EXPECT_EQ(c.LastError, "Invalid node list: '58x82' is not a valid integer value.");
}

// Restful mode signs in again at the interval, and five seconds after a failure, without events.
TEST(HeartbeatTest, RestfulSignInAgainFiveSecondsAfterAFailure) {
  std::mutex lock;
  std::vector<Clock::time_point> times;
  FakeMiddleware peer([&](FakeRequest& r, TMBParcel& answer) -> std::optional<std::string> {
    if (TaskOf(r) != 12) return std::nullopt;
    std::lock_guard<std::mutex> g(lock);
    times.push_back(Clock::now());
    if (times.size() == 3) {
      answer.PutBooleanGoods("ProcessResult", false);
      answer.PutStringGoods("LastError", "try later");
    }
    return std::nullopt;
  });
  EventLog log;  // outlives the connection, whose last events it records
  TMBConnection c;
  peer.Configure(c);
  c.HeartbeatInterval = 1;
  log.Hook(c);
  ASSERT_TRUE(c.Connect()) << c.LastError;
  ASSERT_TRUE(WaitFor(
      [&] {
        std::lock_guard<std::mutex> g(lock);
        return times.size() >= 4;
      },
      12000));
  std::lock_guard<std::mutex> g(lock);
  auto seconds = [&](size_t i) {
    return std::chrono::duration<double>(times[i] - times[i - 1]).count();
  };
  // A beat is due once the elapsed time rounds to the interval: half a second early.
  EXPECT_NEAR(seconds(1), 0.5, 0.35);
  EXPECT_NEAR(seconds(2), 0.5, 0.35);
  EXPECT_NEAR(seconds(3), 4.5, 0.5);  // after the failure
  EXPECT_TRUE(c.Connected());
  EXPECT_EQ(log.Joined(), "connected");
}

// Session mode: a beat the server refuses raises the failure once, then the connection is
// given up; both run on the UI thread through the hand-over.
TEST(HeartbeatTest, SessionBeatsThenGivesUpOnTheUiThread) {
  Standin s(false, ", \"SessionIdleSeconds\": 2");
  UiLoop ui;
  EventLog log;  // outlives the connection, whose last events it records
  TMBConnection c;
  ConfigureFor(c, s);
  c.ConnectMode = cmSession;
  c.HeartbeatInterval = 1;
  log.Hook(c);
  ASSERT_TRUE(c.Connect()) << c.LastError;
  // Beats every second keep the session alive.
  ASSERT_TRUE(WaitFor([&] { return log.Joined() == "created,connected,beat,beat"; }, 5000))
      << log.Joined();
  // A longer interval lets the session expire on the server.
  c.Disconnect();
  c.HeartbeatInterval = 4;
  ASSERT_TRUE(c.Connect()) << c.LastError;
  ASSERT_TRUE(WaitFor([&] { return !c.Connected(); }, 8000));
  ASSERT_TRUE(WaitFor([&] { return log.Joined().ends_with("disconnected"); }, 1000));
  EXPECT_EQ(log.Joined(),
            "created,connected,beat,beat,removed,disconnected,created,connected,beat-fail,"
            "disconnected");
  std::lock_guard<std::mutex> g(log.lock);
  for (auto id : log.threads) EXPECT_EQ(id, std::this_thread::get_id());
}

// Disconnecting or destroying a connection while a beat is under way: the beat finishes, the
// thread ends, no event follows.
TEST(HeartbeatTest, DisconnectAndDestroyDuringABeat) {
  std::atomic<int> beats{0};
  FakeMiddleware peer([&](FakeRequest& r, TMBParcel& answer) -> std::optional<std::string> {
    if (TaskOf(r) == 1) answer.PutStringGoods("WebSessionId", "S1");
    if (TaskOf(r) == 3) {
      ++beats;
      std::this_thread::sleep_for(std::chrono::milliseconds(800));
    }
    return std::nullopt;
  });
  for (bool destroy : {false, true}) {
    SCOPED_TRACE(destroy);
    beats = 0;
    EventLog log;
    auto c = std::make_unique<TMBConnection>();
    peer.Configure(*c);
    c->ConnectMode = cmSession;
    c->HeartbeatInterval = 1;
    log.Hook(*c);
    ASSERT_TRUE(c->Connect());
    ASSERT_TRUE(WaitFor([&] { return beats == 1; }, 4000));
    if (destroy) {
      c.reset();
    } else {
      c->Disconnect();
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      EXPECT_EQ(beats, 1);
    }
    // The session is removed on the way out; the beat under way raises nothing.
    EXPECT_EQ(log.Joined(), "created,connected,removed,disconnected");
  }
}
