// Blocking TCP clients that send one request and wait, with a time-out, for one response on
// the same connection, framed as ProtocolType says (length prefix or HTTP/1.1).
// SyncSocketBase holds what the plain and the TLS client share: properties, the
// closed/open/kept states and the receive loop. An instance serves one thread at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "net/framing.h"
#include "platform/sockets.h"

namespace arkivo {

class SyncSocketBase {
 public:
  SyncSocketBase();
  SyncSocketBase(const SyncSocketBase&) = delete;
  SyncSocketBase& operator=(const SyncSocketBase&) = delete;
  virtual ~SyncSocketBase() = default;

  bool Active() const { return active_; }
  // True connects (or takes up the kept connection) and raises on failure; false disconnects,
  // keeping the connection open when KeepAlive is set.
  void SetActive(bool active);
  const std::string& Host() const { return host_; }
  void SetHost(const std::string& host);  // a different value closes the connection
  int Port() const { return port_; }
  void SetPort(int port);  // a different value closes the connection

  TProtocolType ProtocolType = rtLengthLead;
  bool Nagle = true;  // kept with the component; the socket option is not changed
  bool Linger = true;
  bool KeepAlive = true;
  int SendBuffSize = 32768;
  int RecvBuffSize = 32768;
  int ConnectTimeout = 10;  // seconds
  int Timeout = 30;         // seconds, one send and one receive

  std::string LastError;
  const std::string& ResolvedAddress() const { return resolved_; }
  // Whether a connection is open (active or kept).
  bool HasConnection() const { return socket_ != kInvalidSocket; }

  virtual void CloseSocket();
  // Closes a kept connection that can no longer carry a request (IdleSocketUsable).
  void DropSpoiledConnection();
  virtual bool SendData(const void* data, size_t length) = 0;
  // Waits for one complete response; false with the reason in LastError.
  bool ReceiveResponse(bool autoDecompress);
  // The last response was followed by bytes that belong to none: the connection must not
  // serve another request.
  bool ResponseOverran() const { return overran_; }
  // Hands over the response header text and body and empties both; always true.
  bool TakeResponse(std::string& header, std::string& body);
  // Receive into this (emptied) string, so that its capacity serves again.
  void UseBodyBuffer(std::string&& buffer) {
    buffer.clear();
    response_body_ = std::move(buffer);
  }
  void GetLastError(std::string& text) const { text = LastError; }

 protected:
  enum class Fetch { Data, Nothing, Closed, Error };
  virtual void Connect() = 0;
  virtual void Disconnect();
  // Appends bytes that arrive within waitMs to the response body. Error sets LastError; Closed
  // leaves in closed_error_ what to report if the response is then incomplete.
  virtual Fetch FetchBytes(int64_t waitMs) = 0;
  void CheckHostAndPort() const;
  // Resolves the host, creates the socket and connects with the options of the component.
  void OpenTcp(bool reuseAddress);
  void ClearResponse();

  SocketHandle socket_ = kInvalidSocket;
  std::string response_header_, response_body_;
  std::string closed_error_;
  bool active_ = false;
  bool overran_ = false;

 private:
  std::string host_;
  int port_ = 0;
  std::string resolved_;
};

class TSyncClientSocket : public SyncSocketBase {
 public:
  TSyncClientSocket() = default;
  ~TSyncClientSocket() override { CloseSocket(); }
  bool SendData(const void* data, size_t length) override;

 protected:
  void Connect() override;
  Fetch FetchBytes(int64_t waitMs) override;

 private:
  static constexpr size_t kPieceSize = 256 << 10;
  std::unique_ptr<char[]> piece_;
};

}  // namespace arkivo
