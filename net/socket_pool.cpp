#include "net/socket_pool.h"

#include <chrono>

#include "platform/text.h"

namespace arkivo {

TLSAPISocketPool::TLSAPISocketPool(int sweepMilliseconds) : sweep_ms_(sweepMilliseconds) {
  StartSockets();
}

TLSAPISocketPool::~TLSAPISocketPool() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  if (cleaner_.joinable()) cleaner_.join();
  std::lock_guard<std::mutex> guard(lock_);
  for (TSocketRecord& r : records_)
    if (r.Connected) CloseSocketHandle(r.Socket);
  records_.clear();
}

SocketHandle TLSAPISocketPool::GetSocket(const std::string& host, int port) {
  size_t index = 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    bool found = false;
    for (size_t i = 0; i < records_.size(); ++i) {
      const TSocketRecord& r = records_[i];
      if (!r.InUse && r.Port == port && SameTextAscii(r.Host, host)) {
        index = i;
        found = true;
        break;
      }
    }
    if (!found) {
      TSocketRecord r;
      r.Host = host;
      r.Port = port;
      records_.push_back(r);
      index = records_.size() - 1;
    }
    TSocketRecord& r = records_[index];
    r.LastUsed = SteadyMilliseconds();
    r.InUse = true;
    if (!cleaner_.joinable()) cleaner_ = std::thread([this] { Clean(); });
    if (r.Connected) {
      // The server may have closed it while it lay here (it went down and came back).
      if (IdleSocketUsable(r.Socket)) return r.Socket;
      AbortSocketHandle(r.Socket);
      r.Connected = false;
    }
  }
  // Connect outside the lock: it blocks. The record is in use, so no one else touches it, but
  // the list may grow meanwhile: it is found again by position, which only the cleaner changes
  // for records that are free.
  const std::string address = ResolveIPv4(host);
  SocketHandle s = CreateTcpSocket();
  if (s == kInvalidSocket) {
    std::lock_guard<std::mutex> guard(lock_);
    records_[index].InUse = false;
    return kInvalidSocket;
  }
  SetSocketLinger(s, true, 30);
  SetSocketNoDelay(s);
  SetSocketBuffers(s, SendBuffSize, RecvBuffSize);
  const bool connected = ConnectSocket(s, address, port);
  std::lock_guard<std::mutex> guard(lock_);
  TSocketRecord& r = records_[index];
  if (!connected) {
    CloseSocketHandle(s);
    r.Socket = kInvalidSocket;
    r.InUse = false;
    return kInvalidSocket;
  }
  r.Socket = s;
  r.Connected = true;
  return s;
}

void TLSAPISocketPool::ReleaseSocket(SocketHandle socket) {
  std::lock_guard<std::mutex> guard(lock_);
  for (TSocketRecord& r : records_) {
    if (r.InUse && r.Socket == socket) {
      r.LastUsed = SteadyMilliseconds();
      r.InUse = false;
      return;
    }
  }
}

void TLSAPISocketPool::DiscardSocket(SocketHandle socket) {
  std::lock_guard<std::mutex> guard(lock_);
  // The record stays where it is (positions matter, see GetSocket), free and unconnected.
  for (TSocketRecord& r : records_) {
    if (r.InUse && r.Connected && r.Socket == socket) {
      AbortSocketHandle(r.Socket);
      r.Socket = kInvalidSocket;
      r.Connected = false;
      r.InUse = false;
      return;
    }
  }
}

int TLSAPISocketPool::RecordCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return static_cast<int>(records_.size());
}

int TLSAPISocketPool::ConnectedCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  int n = 0;
  for (const TSocketRecord& r : records_) n += r.Connected ? 1 : 0;
  return n;
}

void TLSAPISocketPool::Clean() {
  std::unique_lock<std::mutex> guard(lock_);
  while (!stop_) {
    wake_.wait_for(guard, std::chrono::milliseconds(sweep_ms_), [this] { return stop_; });
    if (stop_) break;
    Sweep();
  }
}

void TLSAPISocketPool::Sweep() {
  const int64_t now = SteadyMilliseconds();
  for (TSocketRecord& r : records_) {
    if (stop_) return;
    if (r.InUse || !r.Connected) continue;
    const int64_t idle_seconds = (now - r.LastUsed + 500) / 1000;  // rounded
    if (idle_seconds >= IdleTimeout) {
      CloseSocketHandle(r.Socket);
      r.Connected = false;
    }
  }
  // Free, unconnected records at the end of the list go; those in the middle stay, because
  // sockets being connected outside the lock are found by their position.
  while (!records_.empty() && !records_.back().InUse && !records_.back().Connected)
    records_.pop_back();
}

}  // namespace arkivo
