#include "standin/server.h"

#include <sys/socket.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstring>

namespace arkivo::standin {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr int kMaxConnections = 256;
constexpr int kIdleSeconds = 300;

void SetIdleTimeout(tcp::socket& socket, int seconds) {
  timeval tv{};
  tv.tv_sec = seconds;
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

struct Server::Impl {
  Service& service;
  asio::io_context io;
  tcp::acceptor web{io};
  tcp::acceptor task{io};
  std::atomic<int> connections{0};
  std::atomic<bool> stopping{false};

  explicit Impl(Service& s) : service(s) {}

  void Bind(tcp::acceptor& acceptor, const std::string& address, int port) {
    tcp::endpoint at(asio::ip::make_address(address), static_cast<unsigned short>(port));
    acceptor.open(at.protocol());
    acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor.bind(at);
    acceptor.listen();
  }

  void ServeWeb(tcp::socket socket) {
    SetIdleTimeout(socket, kIdleSeconds);
    boost::system::error_code ec;
    const std::string peer = socket.remote_endpoint(ec).address().to_string();
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(static_cast<uint64_t>(service.Settings().MaxBodyBytes));
      http::read(socket, buffer, parser, ec);
      if (ec == http::error::body_limit) {
        http::response<http::string_body> res{http::status::payload_too_large, 11};
        res.set(http::field::content_type, "text/plain");
        res.set(http::field::connection, "close");
        res.body() = "The request body is too large.";
        res.prepare_payload();
        http::write(socket, res, ec);
        break;
      }
      if (ec) break;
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
      http::write(socket, res, ec);
      if (ec || !res.keep_alive()) break;
    }
    socket.shutdown(tcp::socket::shutdown_send, ec);
  }

  void ServeTask(tcp::socket socket) {
    SetIdleTimeout(socket, kIdleSeconds);
    boost::system::error_code ec;
    // An answer goes out in several sends when it is large; its tail must not wait for the
    // client's delayed acknowledgement.
    socket.set_option(tcp::no_delay(true), ec);
    const uint64_t limit = static_cast<uint64_t>(service.Settings().MaxBodyBytes) + 1;
    for (;;) {
      unsigned char head[5];
      asio::read(socket, asio::buffer(head, 5), ec);
      if (ec) break;
      uint32_t length;
      std::memcpy(&length, head, 4);
      if (length < 1 || length > limit) break;  // not a frame of ours: drop the connection
      std::string image(length - 1, '\0');
      asio::read(socket, asio::buffer(image), ec);
      if (ec) break;
      const std::string answer = service.HandleTaskFrame(image);
      const uint32_t n = static_cast<uint32_t>(answer.size());
      std::string frame(reinterpret_cast<const char*>(&n), 4);
      frame += answer;
      asio::write(socket, asio::buffer(frame), ec);
      if (ec) break;
    }
    socket.shutdown(tcp::socket::shutdown_send, ec);
  }

  void Accept(tcp::acceptor& acceptor, bool web) {
    while (!stopping) {
      boost::system::error_code ec;
      tcp::socket socket(io);
      acceptor.accept(socket, ec);
      if (ec) {
        if (stopping) return;
        continue;
      }
      if (connections >= kMaxConnections) continue;  // the socket closes as it goes
      ++connections;
      std::thread([this, s = std::move(socket), web]() mutable {
        try {
          if (web) {
            ServeWeb(std::move(s));
          } else {
            ServeTask(std::move(s));
          }
        } catch (const std::exception&) {
          // A broken connection ends its own thread, never the server.
        }
        --connections;
      }).detach();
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
  std::thread task([this] { impl_->Accept(impl_->task, false); });
  impl_->Accept(impl_->web, true);
  task.join();
}

void Server::Stop() {
  if (impl_->stopping.exchange(true)) return;
  boost::system::error_code ec;
  impl_->web.close(ec);
  impl_->task.close(ec);
}

}  // namespace arkivo::standin
