// TLSAPISocketPool: connected TCP sockets to middleware hosts, handed out and taken back, so
// that block transfers need not connect for every request. A cleaner thread closes sockets that
// stay unused for IdleTimeout seconds. GetSocket and ReleaseSocket may be called from several
// threads at once; only name resolution and the blocking connect run outside the pool's lock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sockets.h"

namespace arkivo {

struct TSocketRecord {
  bool InUse = false;
  bool Connected = false;
  std::string Host;
  int Port = 0;
  SocketHandle Socket = kInvalidSocket;
  int64_t LastUsed = 0;  // steady clock, milliseconds
};

class TLSAPISocketPool {
 public:
  // sweepMilliseconds: the cleaner's pause between sweeps.
  explicit TLSAPISocketPool(int sweepMilliseconds = 4500);
  TLSAPISocketPool(const TLSAPISocketPool&) = delete;
  TLSAPISocketPool& operator=(const TLSAPISocketPool&) = delete;
  // Stops the cleaner, waits for it, then closes every connected socket.
  ~TLSAPISocketPool();

  int IdleTimeout = 60;  // seconds
  int SendBuffSize = 32768;
  int RecvBuffSize = 32768;

  // A connected socket to host and port (names compared without regard to case), reused or
  // new (a kept one the server has closed meanwhile is replaced); kInvalidSocket when no
  // connection could be made. The caller must not close it.
  SocketHandle GetSocket(const std::string& host, int port);
  // Hands a socket back; one the pool does not hold is ignored.
  void ReleaseSocket(SocketHandle socket);
  // Closes a socket handed out (with a reset) and forgets it: one whose exchange broke off may
  // still hold the rest of an answer, which the next user would read as its own.
  void DiscardSocket(SocketHandle socket);

  int RecordCount() const;
  int ConnectedCount() const;

 private:
  void Clean();
  void Sweep();

  mutable std::mutex lock_;
  std::vector<TSocketRecord> records_;
  std::thread cleaner_;
  std::condition_variable wake_;
  bool stop_ = false;
  int sweep_ms_;
};

}  // namespace arkivo
