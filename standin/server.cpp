#include "standin/server.h"

#include <sys/socket.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <system_error>

#include "middleware/parcel/task_frame.h"

namespace arkivo::standin {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Frames arrive in pieces of this size, so that memory follows the bytes received rather than
// the length a frame announces.
constexpr size_t kFrameChunk = 64 << 10;
constexpr auto kWatchdogTick = std::chrono::milliseconds(200);

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// What a connection is doing. Idle: waiting for a request, no byte of it yet. Header: the
// request (or frame head) has begun but is not complete. Body, Answer: bytes must keep moving.
// Work: the service is busy with the request; never timed out.
enum class Phase { Idle, Header, Body, Work, Answer };

// The connections of one port, for the watchdog and for making room when the port is full.
// Thread-safe. A connection leaves the table before its socket closes, so that a shutdown made
// under the table's lock always reaches that connection's own descriptor.
class ConnectionTable {
 public:
  struct Entry {
    int fd;
    std::atomic<Phase> phase{Phase::Idle};
    std::atomic<int64_t> since;  // when the phase began, or the last byte moved in Body/Answer
    bool shut = false;           // shut down, its thread is on its way out
    Entry(int f, int64_t now) : fd(f), since(now) {}
  };

  explicit ConnectionTable(int limit) : limit_(limit) {}

  // Registers a new connection. When the port is full, the connection idle (or stuck in its
  // header) the longest is shut down to make room; nullptr when none can be.
  Entry* Admit(int fd) {
    std::lock_guard<std::mutex> guard(lock_);
    int live = 0;
    Entry* victim = nullptr;
    for (Entry& e : entries_) {
      if (e.shut) continue;
      ++live;
      const Phase p = e.phase;
      if ((p == Phase::Idle || p == Phase::Header) &&
          (victim == nullptr || e.since < victim->since))
        victim = &e;
    }
    if (live >= limit_) {
      if (victim == nullptr) return nullptr;
      Shut(*victim);
    }
    return &entries_.emplace_back(fd, NowMs());
  }

  void Enter(Entry& e, Phase phase) {
    std::lock_guard<std::mutex> guard(lock_);
    e.phase = phase;
    e.since = NowMs();
  }

  // Bytes moved: a body or answer that makes progress is never timed out.
  static void Progress(Entry& e) {
    const Phase p = e.phase;
    if (p == Phase::Body || p == Phase::Answer) e.since = NowMs();
  }

  void Leave(Entry* e) {
    std::lock_guard<std::mutex> guard(lock_);
    entries_.remove_if([e](const Entry& x) { return &x == e; });
  }

  // Shuts down the connections past their time: idle ones after idleMs, unfinished headers and
  // stalled bodies or answers after stallMs.
  void Sweep(int64_t idleMs, int64_t stallMs) {
    const int64_t now = NowMs();
    std::lock_guard<std::mutex> guard(lock_);
    for (Entry& e : entries_) {
      if (e.shut) continue;
      const Phase p = e.phase;
      if (p == Phase::Work) continue;
      if (now - e.since > (p == Phase::Idle ? idleMs : stallMs)) Shut(e);
    }
  }

 private:
  static void Shut(Entry& e) {
    ::shutdown(e.fd, SHUT_RDWR);
    e.shut = true;
  }

  const int limit_;
  std::mutex lock_;
  std::list<Entry> entries_;  // addresses stay put while the connection's thread uses them
};

// A connection's socket as a blocking stream that reports each byte moved to its table entry.
class WatchedStream {
 public:
  WatchedStream(tcp::socket& socket, ConnectionTable& table, ConnectionTable::Entry& entry)
      : socket_(socket), table_(table), entry_(entry) {}

  void Enter(Phase phase) { table_.Enter(entry_, phase); }
  tcp::socket& Socket() { return socket_; }

  template <class Buffers>
  size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
    const size_t n = socket_.read_some(buffers, ec);
    if (n > 0) ConnectionTable::Progress(entry_);
    return n;
  }
  template <class Buffers>
  size_t read_some(const Buffers& buffers) {
    boost::system::error_code ec;
    const size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
  template <class Buffers>
  size_t write_some(const Buffers& buffers, boost::system::error_code& ec) {
    const size_t n = socket_.write_some(buffers, ec);
    if (n > 0) ConnectionTable::Progress(entry_);
    return n;
  }
  template <class Buffers>
  size_t write_some(const Buffers& buffers) {
    boost::system::error_code ec;
    const size_t n = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  tcp::socket& socket_;
  ConnectionTable& table_;
  ConnectionTable::Entry& entry_;
};

}  // namespace

struct Server::Impl {
  Service& service;
  asio::io_context io;
  tcp::acceptor web{io};
  tcp::acceptor task{io};
  ConnectionTable web_connections;
  ConnectionTable task_connections;
  std::atomic<bool> stopping{false};
  std::mutex watchdog_lock;
  std::condition_variable watchdog_wake;

  explicit Impl(Service& s)
      : service(s),
        web_connections(s.Settings().MaxWebConnections),
        task_connections(s.Settings().MaxTaskConnections) {}

  void Bind(tcp::acceptor& acceptor, const std::string& address, int port) {
    tcp::endpoint at(asio::ip::make_address(address), static_cast<unsigned short>(port));
    acceptor.open(at.protocol());
    acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor.bind(at);
    acceptor.listen();
  }

  void ServeWeb(WatchedStream& stream) {
    tcp::socket& socket = stream.Socket();
    boost::system::error_code ec;
    const std::string peer = socket.remote_endpoint(ec).address().to_string();
    beast::flat_buffer buffer;
    for (;;) {
      stream.Enter(Phase::Idle);
      if (buffer.size() == 0) {
        const size_t n = socket.read_some(buffer.prepare(4096), ec);
        if (ec) break;
        buffer.commit(n);
      }
      stream.Enter(Phase::Header);
      http::request_parser<http::string_body> parser;
      parser.body_limit(static_cast<uint64_t>(service.Settings().MaxBodyBytes));
      http::read_header(stream, buffer, parser, ec);
      if (!ec && !parser.is_done()) {
        stream.Enter(Phase::Body);
        http::read(stream, buffer, parser, ec);
      }
      if (ec == http::error::body_limit) {
        stream.Enter(Phase::Answer);
        http::response<http::string_body> res{http::status::payload_too_large, 11};
        res.set(http::field::content_type, "text/plain");
        res.set(http::field::connection, "close");
        res.body() = "The request body is too large.";
        res.prepare_payload();
        http::write(stream, res, ec);
        break;
      }
      if (ec) break;
      stream.Enter(Phase::Work);
      const auto& req = parser.get();
      const std::string target(req.target());
      WebAnswer answer;
      if (req.method() == http::verb::post) {
        const std::string path = target.substr(0, target.find('?'));
        answer =
            service.HandlePost(path, std::string(req[http::field::content_type]), req.body(), peer);
      } else if (req.method() == http::verb::get || req.method() == http::verb::head) {
        answer = service.HandleGet(target);
      } else {
        answer.status = 405;
        answer.contentType = "text/plain";
        answer.body = "Method not allowed.";
      }
      http::response<http::string_body> res{static_cast<http::status>(answer.status),
                                            req.version()};
      res.set(http::field::server, "arkivo-standin");
      res.set(http::field::content_type, answer.contentType);
      res.keep_alive(req.keep_alive());
      if (req.method() != http::verb::head) res.body() = std::move(answer.body);
      res.prepare_payload();
      stream.Enter(Phase::Answer);
      http::write(stream, res, ec);
      if (ec || !res.keep_alive()) break;
    }
    socket.shutdown(tcp::socket::shutdown_send, ec);
  }

  void ServeTask(WatchedStream& stream) {
    tcp::socket& socket = stream.Socket();
    boost::system::error_code ec;
    // An answer goes out in several sends when it is large; its tail must not wait for the
    // client's delayed acknowledgement.
    socket.set_option(tcp::no_delay(true), ec);
    for (;;) {
      stream.Enter(Phase::Idle);
      unsigned char head[kTaskRequestHeadSize];
      const size_t first = socket.read_some(asio::buffer(head, sizeof head), ec);
      if (ec) break;
      if (first < sizeof head) {
        stream.Enter(Phase::Header);
        asio::read(socket, asio::buffer(head + first, sizeof head - first), ec);
        if (ec) break;
      }
      TaskRequestHead frame_head;
      // Not a frame of ours: drop the connection.
      if (!DecodeTaskRequestHead(head, static_cast<uint64_t>(service.Settings().MaxBodyBytes),
                                 frame_head))
        break;
      stream.Enter(Phase::Body);
      // The buffer grows with the bytes that came, never ahead of them by more than one piece.
      const size_t need = frame_head.ImageSize;
      std::string image;
      while (!ec && image.size() < need) {
        const size_t at = image.size();
        const size_t n = std::min(need - at, kFrameChunk);
        if (at + n > image.capacity()) image.reserve(std::min(need, std::max(at + n, 2 * at)));
        image.resize(at + n);
        asio::read(stream, asio::buffer(image.data() + at, n), ec);
      }
      if (ec) break;
      stream.Enter(Phase::Work);
      const std::string frame = EncodeTaskAnswer(service.HandleTaskFrame(image));
      stream.Enter(Phase::Answer);
      asio::write(stream, asio::buffer(frame), ec);
      if (ec) break;
    }
    socket.shutdown(tcp::socket::shutdown_send, ec);
  }

  void Accept(tcp::acceptor& acceptor, ConnectionTable& table, bool web) {
    while (!stopping) {
      boost::system::error_code ec;
      // Shared with the connection's thread, so that the socket outlives its table entry even
      // when the thread cannot start.
      auto socket = std::make_shared<tcp::socket>(io);
      acceptor.accept(*socket, ec);
      if (ec) {
        if (stopping) return;
        continue;
      }
      ConnectionTable::Entry* entry = table.Admit(socket->native_handle());
      if (entry == nullptr) continue;  // full of busy connections: the socket closes as it goes
      try {
        std::thread([this, socket, &table, entry, web] {
          try {
            WatchedStream stream(*socket, table, *entry);
            if (web) {
              ServeWeb(stream);
            } else {
              ServeTask(stream);
            }
          } catch (const std::exception&) {
            // A broken connection ends its own thread, never the server.
          }
          table.Leave(entry);
          boost::system::error_code ignored;
          socket->close(ignored);
        }).detach();
      } catch (const std::system_error&) {
        table.Leave(entry);
      }
    }
  }

  void Watchdog() {
    const int64_t idle = int64_t{service.Settings().IdleTimeoutSeconds} * 1000;
    const int64_t stall = int64_t{service.Settings().HeaderTimeoutSeconds} * 1000;
    std::unique_lock<std::mutex> lock(watchdog_lock);
    while (!stopping) {
      watchdog_wake.wait_for(lock, kWatchdogTick);
      web_connections.Sweep(idle, stall);
      task_connections.Sweep(idle, stall);
    }
  }
};

Server::Server(Service& service) : impl_(std::make_unique<Impl>(service)) {}

Server::~Server() {
  Stop();
}

void Server::Listen() {
  const Config& c = impl_->service.Settings();
  impl_->Bind(impl_->web, c.Address, c.WebPort);
  impl_->Bind(impl_->task, c.Address, c.TaskPort);
  impl_->service.SetPorts(WebPort(), TaskPort());
}

int Server::WebPort() const {
  return impl_->web.local_endpoint().port();
}
int Server::TaskPort() const {
  return impl_->task.local_endpoint().port();
}

void Server::Run() {
  std::thread watchdog([this] { impl_->Watchdog(); });
  std::thread task([this] { impl_->Accept(impl_->task, impl_->task_connections, false); });
  impl_->Accept(impl_->web, impl_->web_connections, true);
  task.join();
  watchdog.join();
}

void Server::Stop() {
  {
    std::lock_guard<std::mutex> guard(impl_->watchdog_lock);
    if (impl_->stopping.exchange(true)) return;
  }
  impl_->watchdog_wake.notify_all();
  boost::system::error_code ec;
  impl_->web.close(ec);
  impl_->task.close(ec);
}

}  // namespace arkivo::standin
