// The stand-in's listeners: the web port (HTTP/1.1 with keep-alive) and the task port
// (length-prefixed parcels), one thread per connection, each port with its own limit. A watchdog
// drops connections idle too long, requests whose header does not complete in time and bodies or
// answers that stop moving; a full port makes room by dropping its longest-idle connection.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>  // before Boost 1.74 Asio, which uses std::exchange without it

#include "standin/service.h"

namespace arkivo::standin {

class Server {
 public:
  explicit Server(Service& service);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds both ports on the configured address (port 0: any free one); raises on failure.
  void Listen();
  int WebPort() const;
  int TaskPort() const;
  // Accepts connections until Stop (blocks).
  void Run();
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace arkivo::standin
