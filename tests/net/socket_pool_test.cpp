#include "net/socket_pool.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace arkivo;

namespace {

// A loopback listener that accepts and holds connections, counting them.
class Listener {
 public:
  explicit Listener(int port = 0) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 16) != 0)
      ADD_FAILURE() << "cannot listen";
    socklen_t n = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        int c = accept(fd_, nullptr, nullptr);
        if (c >= 0) {
          accepted_.push_back(c);
          ++count_;
        }
      }
    });
  }
  ~Listener() {
    stop_ = true;
    thread_.join();
    for (int c : accepted_) close(c);
    close(fd_);
  }
  int Port() const { return port_; }
  int Accepted() const { return count_; }

 private:
  int fd_;
  int port_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> count_{0};
  std::vector<int> accepted_;
};

// A port with nobody listening, found by listening and closing.
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  close(fd);
  return ntohs(a.sin_port);
}

bool WaitFor(const std::function<bool()>& done, int ms) {
  const int64_t end = SteadyMilliseconds() + ms;
  while (SteadyMilliseconds() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

}  // namespace

TEST(SocketPoolTest, HandsOutAndReuses) {
  Listener server;
  TLSAPISocketPool pool;
  SocketHandle a = pool.GetSocket("localhost", server.Port());
  SocketHandle b = pool.GetSocket("LOCALHOST", server.Port());
  ASSERT_NE(a, kInvalidSocket);
  ASSERT_NE(b, kInvalidSocket);
  EXPECT_NE(a, b);  // both in use: two sockets
  pool.ReleaseSocket(a);
  pool.ReleaseSocket(b);
  pool.ReleaseSocket(12345);                                 // not the pool's: ignored
  EXPECT_EQ(pool.GetSocket("Localhost", server.Port()), a);  // names in any case share
  EXPECT_EQ(pool.RecordCount(), 2);
  EXPECT_TRUE(WaitFor([&] { return server.Accepted() == 2; }, 2000));
  EXPECT_EQ(pool.GetSocket("127.0.0.1", server.Port()) != kInvalidSocket, true);
  EXPECT_EQ(pool.RecordCount(), 3);  // another host text, another record
}

TEST(SocketPoolTest, FailedConnectLeavesAFreeRecord) {
  const int port = FreePort();
  TLSAPISocketPool pool;
  EXPECT_EQ(pool.GetSocket("127.0.0.1", port), kInvalidSocket);
  EXPECT_EQ(pool.RecordCount(), 1);
  EXPECT_EQ(pool.ConnectedCount(), 0);
  Listener server(port);  // now someone listens there: the same record reconnects
  SocketHandle s = pool.GetSocket("127.0.0.1", port);
  EXPECT_NE(s, kInvalidSocket);
  EXPECT_EQ(pool.RecordCount(), 1);
}

// A socket whose exchange broke off is closed, and its record connects anew for the next user.
TEST(SocketPoolTest, DiscardedSocketIsNotHandedOutAgain) {
  Listener server;
  TLSAPISocketPool pool;
  SocketHandle a = pool.GetSocket("127.0.0.1", server.Port());
  ASSERT_NE(a, kInvalidSocket);
  pool.DiscardSocket(a);
  EXPECT_EQ(pool.ConnectedCount(), 0);
  SocketHandle b = pool.GetSocket("127.0.0.1", server.Port());
  ASSERT_NE(b, kInvalidSocket);
  EXPECT_EQ(pool.RecordCount(), 1);
  EXPECT_TRUE(WaitFor([&] { return server.Accepted() == 2; }, 2000));
}

TEST(SocketPoolTest, CleanerClosesIdleSockets) {
  Listener server;
  TLSAPISocketPool pool(100);  // sweeps every 100 ms
  pool.IdleTimeout = 1;
  SocketHandle kept = pool.GetSocket("127.0.0.1", server.Port());
  SocketHandle idle = pool.GetSocket("127.0.0.1", server.Port());
  ASSERT_NE(idle, kInvalidSocket);
  pool.ReleaseSocket(idle);
  // The released socket goes after about a second; the one in use stays.
  EXPECT_TRUE(WaitFor([&] { return pool.ConnectedCount() == 1; }, 5000));
  EXPECT_EQ(pool.RecordCount(), 1);  // the closed record was last: it is removed
  pool.ReleaseSocket(kept);
  EXPECT_TRUE(WaitFor([&] { return pool.RecordCount() == 0; }, 5000));
}

TEST(SocketPoolTest, ManyThreadsAtOnce) {
  Listener server;
  TLSAPISocketPool pool;
  std::vector<std::thread> workers;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        SocketHandle s = pool.GetSocket("127.0.0.1", server.Port());
        if (s == kInvalidSocket) ++failures;
        pool.ReleaseSocket(s);
      }
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(failures, 0);
  EXPECT_LE(pool.RecordCount(), 8);  // never more sockets than threads at once
}
