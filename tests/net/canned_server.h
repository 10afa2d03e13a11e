// An HTTP/1.1 server on 127.0.0.1 (ephemeral port) whose answers the test writes, for the
// faults a real middleware seldom shows on demand: empty or damaged bodies, a close mid-answer,
// no answer at all. Each connection has its own thread; requests are kept for inspection.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/text.h"

namespace arkivo::testutil {

class CannedServer {
 public:
  // The raw bytes to send for a request; kClose closes without answering, kStall holds the
  // connection silent until the server stops.
  using Handler = std::function<std::string(const std::string& request)>;
  static inline const std::string kClose = "\x01close";
  static inline const std::string kStall = "\x01stall";

  explicit CannedServer(Handler handler) : handler_(std::move(handler)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("canned server cannot listen");
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
  }
  CannedServer(const CannedServer&) = delete;
  CannedServer& operator=(const CannedServer&) = delete;
  ~CannedServer() {
    stop_ = true;
    acceptor_.join();
    for (auto& t : workers_) t.join();
    close(listener_);
  }

  int Port() const { return port_; }
  std::vector<std::string> Requests() const {
    std::lock_guard<std::mutex> g(lock_);
    return requests_;
  }
  size_t RequestCount() const {
    std::lock_guard<std::mutex> g(lock_);
    return requests_.size();
  }

  static std::string Response(int status, const std::string& body,
                              const std::string& extraHeaders = "") {
    return "HTTP/1.1 " + std::to_string(status) +
           " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extraHeaders + "\r\n" +
           body;
  }

 private:
  void Accept() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const int s = accept(listener_, nullptr, nullptr);
      if (s < 0) continue;
      workers_.emplace_back([this, s] {
        Serve(s);
        close(s);
      });
    }
  }

  // Reads more bytes; false on close, error or stop.
  bool ReadMore(int s, std::string& in) {
    while (!stop_) {
      pollfd p{s, POLLIN, 0};
      const int r = poll(&p, 1, 50);
      if (r < 0) return false;
      if (r == 0) continue;
      char buf[65536];
      const ssize_t got = recv(s, buf, sizeof buf, 0);
      if (got <= 0) return false;
      in.append(buf, static_cast<size_t>(got));
      return true;
    }
    return false;
  }

  void Serve(int s) {
    std::string in;
    for (;;) {
      size_t end;
      while ((end = in.find("\r\n\r\n")) == std::string::npos)
        if (!ReadMore(s, in)) return;
      size_t length = 0;
      const std::string head = ToLowerAscii(in.substr(0, end));
      const size_t cl = head.find("content-length:");
      if (cl != std::string::npos) length = std::strtoul(head.c_str() + cl + 15, nullptr, 10);
      while (in.size() < end + 4 + length)
        if (!ReadMore(s, in)) return;
      const std::string request = in.substr(0, end + 4 + length);
      in.erase(0, end + 4 + length);
      {
        std::lock_guard<std::mutex> g(lock_);
        requests_.push_back(request);
      }
      const std::string answer = handler_(request);
      if (answer == kClose) return;
      if (answer == kStall) {
        while (ReadMore(s, in)) {
        }
        return;
      }
      size_t sent = 0;
      while (sent < answer.size()) {
        const ssize_t n = send(s, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
      }
    }
  }

  Handler handler_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::vector<std::thread> workers_;  // touched by the acceptor only, joined after it
  mutable std::mutex lock_;
  std::vector<std::string> requests_;
};

}  // namespace arkivo::testutil
