// A TCP proxy on 127.0.0.1 in front of a real server, for a server that dies in the middle of a
// stream. It passes bytes both ways; once armed, the server "dies" when a given count of bytes
// has gone one way (answers or requests, all connections together): every open connection is
// closed, as by a crash, or falls silent, as with a hung host, and so does every new one until
// Heal(), after which the server is back, knowing nothing of the connections it had. Answers
// can also be held back a while, as from a slow server. Each
// connection is served by two threads; all the proxy's threads are named kThreadName and are
// joined when it goes.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace arkivo::testutil {

class CuttingProxy {
 public:
  enum class Stream { Answers, Requests };
  enum class Death { Close, Freeze };
  static constexpr const char* kThreadName = "cutting-proxy";

  explicit CuttingProxy(int targetPort) : target_port_(targetPort) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback(0);
    socklen_t len = sizeof a;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listener_, 64) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("cutting proxy cannot listen");
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] {
      pthread_setname_np(pthread_self(), kThreadName);
      Accept();
    });
  }
  CuttingProxy(const CuttingProxy&) = delete;
  CuttingProxy& operator=(const CuttingProxy&) = delete;
  ~CuttingProxy() {
    stop_ = true;
    acceptor_.join();
    for (Link& l : links_) {
      for (std::thread& t : l.pumps)
        if (t.joinable()) t.join();
      close(l.client);
      if (l.server >= 0) close(l.server);
    }
    close(listener_);
  }

  int Port() const { return port_; }

  // The server dies once `bytes` more bytes of the stream have passed (0: at once).
  void CutAfter(Stream stream, int64_t bytes, Death death) {
    std::lock_guard<std::mutex> guard(lock_);
    stream_ = stream;
    death_ = death;
    budget_ = bytes;
    armed_ = true;
    died_ = false;
    if (bytes == 0) DieLocked();
  }
  // Stops cutting: new connections pass again; those that died are closed.
  void Heal() {
    std::lock_guard<std::mutex> guard(lock_);
    armed_ = false;
    dead_ = false;
    for (Link& l : links_)
      if (l.state == kFrozen) Shut(l);  // a kDying one is shut by its pump
  }
  bool Died() const { return died_; }
  // Every piece of an answer waits this long before it passes on (0: none).
  void DelayAnswers(int milliseconds) { answer_delay_ms_ = milliseconds; }
  // Bytes of the stream passed on so far.
  int64_t Passed(Stream stream) const {
    std::lock_guard<std::mutex> guard(lock_);
    return passed_[static_cast<int>(stream)];
  }

 private:
  // kDying: the link whose bytes ran out the budget, until its pump has passed on the last of
  // them.
  enum { kLive, kDying, kFrozen, kClosed };
  struct Link {
    int client = -1, server = -1;
    std::atomic<int> state{kLive};
    std::thread pumps[2];
  };

  static void Shut(Link& l) {
    l.state = kClosed;
    shutdown(l.client, SHUT_RDWR);
    if (l.server >= 0) shutdown(l.server, SHUT_RDWR);
  }

  static sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
  }

  // Under lock_: every open connection dies with the server, the one that is passing on the
  // last bytes once it has.
  void DieLocked(Link* last = nullptr) {
    dead_ = true;
    died_ = true;
    for (Link& l : links_) {
      if (l.state != kLive) continue;
      if (&l == last)
        l.state = kDying;
      else
        Bury(l);
    }
  }
  // Under lock_: a link of a dead server; after Heal() the server has forgotten it.
  void Bury(Link& l) {
    if (death_ == Death::Close || !dead_)
      Shut(l);
    else
      l.state = kFrozen;
  }

  void Accept() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const int c = accept(listener_, nullptr, nullptr);
      if (c < 0) continue;
      std::lock_guard<std::mutex> guard(lock_);
      Link& l = links_.emplace_back();
      l.client = c;
      if (dead_) {
        Bury(l);
      } else {
        l.server = socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in a = Loopback(target_port_);
        if (connect(l.server, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
          Shut(l);
          continue;
        }
      }
      if (l.server >= 0) {
        l.pumps[0] = std::thread([this, &l] { Pump(l, l.client, l.server, Stream::Requests); });
        l.pumps[1] = std::thread([this, &l] { Pump(l, l.server, l.client, Stream::Answers); });
      }
    }
  }

  // How many of the bytes got on a link may pass on; the server dies when they exceed what
  // is left of the stream's budget.
  int64_t Allow(Link& l, Stream stream, int64_t got) {
    std::lock_guard<std::mutex> guard(lock_);
    if (l.state != kLive) return 0;  // died since the bytes came
    int64_t pass = got;
    if (armed_ && stream == stream_) {
      pass = std::min(got, budget_);
      budget_ -= pass;
      if (pass < got) DieLocked(&l);
    }
    passed_[static_cast<int>(stream)] += pass;
    return pass;
  }
  // The last bytes are out: the link dies as the others did.
  void LastBytesOut(Link& l) {
    std::lock_guard<std::mutex> guard(lock_);
    if (l.state == kDying) Bury(l);
  }

  void Pump(Link& l, int from, int to, Stream stream) {
    pthread_setname_np(pthread_self(), kThreadName);
    char buf[65536];
    while (!stop_) {
      if (l.state == kClosed) break;
      if (l.state != kLive) {  // hold the connection silent
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      pollfd p{from, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const ssize_t got = recv(from, buf, sizeof buf, 0);
      if (got <= 0) {
        shutdown(to, SHUT_WR);  // pass the close on
        break;
      }
      if (stream == Stream::Answers && answer_delay_ms_ > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(answer_delay_ms_.load()));
      const int64_t pass = Allow(l, stream, got);
      for (int64_t sent = 0; sent < pass;) {
        const ssize_t n = send(to, buf + sent, static_cast<size_t>(pass - sent), MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += n;
      }
      if (pass < got) LastBytesOut(l);
    }
  }

  const int target_port_;
  int listener_ = -1, port_ = 0;
  std::atomic<bool> stop_{false}, died_{false};
  std::atomic<int> answer_delay_ms_{0};
  std::thread acceptor_;
  mutable std::mutex lock_;
  std::list<Link> links_;  // stable addresses for the pumps
  bool armed_ = false, dead_ = false;
  Stream stream_ = Stream::Answers;
  Death death_ = Death::Close;
  int64_t budget_ = 0;
  int64_t passed_[2] = {0, 0};
};

}  // namespace arkivo::testutil
