/*
 * Keeps the connection states and the receive loop shared by the plain and TLS clients, and does
 * the plain client's own reading and writing. A request runs through SetActive, SendData,
 * ReceiveResponse and TakeResponse; arriving bytes gather in response_body_, and the framer
 * decides when the response is complete. active_ and socket_ are separate states: with KeepAlive
 * an inactive object can still hold an open socket, which the plain client's next Connect takes
 * up. Connecting raises on failure, while sending and receiving report by their return value.
 */
#include "net/socket_client.h"


#include "platform/exception.h"

namespace arkivo {

SyncSocketBase::SyncSocketBase() {
  StartSockets();
}

void SyncSocketBase::SetHost(const std::string& host) {
  if (host == host_) return;
  host_ = host;
  CloseSocket();
}

void SyncSocketBase::SetPort(int port) {
  if (port == port_) return;
  port_ = port;
  CloseSocket();
}

void SyncSocketBase::SetActive(bool active) {
  if (active == active_) return;
  if (active) {
    Connect();
  } else {
    Disconnect();
  }
}

void SyncSocketBase::ClearResponse() {
  response_header_.clear();
  response_body_.clear();
}

// Closes even when KeepAlive is set, and drops a response that has not been taken yet.
void SyncSocketBase::CloseSocket() {
  CloseSocketHandle(socket_);
  ClearResponse();
  active_ = false;
}

void SyncSocketBase::DropSpoiledConnection() {
  if (socket_ != kInvalidSocket && !IdleSocketUsable(socket_)) CloseSocket();
}

void SyncSocketBase::Disconnect() {
  // With KeepAlive the handle stays in socket_, and only the active state and the old response go.
  if (!KeepAlive) CloseSocketHandle(socket_);
  ClearResponse();
  active_ = false;
}

void SyncSocketBase::CheckHostAndPort() const {
  if (host_.empty()) throw Exception("Host is not specified!");
  // port_ starts at 0, so a port that was never set is caught here.
  if (port_ < 1) throw Exception("Port is not specified!");
}

void SyncSocketBase::OpenTcp(bool reuseAddress) {
  resolved_ = ResolveIPv4(host_);
  socket_ = CreateTcpSocket();
  if (socket_ == kInvalidSocket) throw Exception("Failed to create socket.");
  if (reuseAddress) SetSocketReuseAddress(socket_);
  // The connect phase runs under ConnectTimeout; once connected, the last call below replaces it
  // with Timeout.
  SetSocketTimeouts(socket_, ConnectTimeout);
  if (!ConnectSocket(socket_, resolved_, port_)) {
    // Connect looks only at socket_, so a handle left here would pass for an open connection on
    // the next attempt.
    CloseSocket();
    throw Exception("Connect to host failed.");
  }
  SetSocketLinger(socket_, Linger, 0);
  SetSocketBuffers(socket_, SendBuffSize, RecvBuffSize);
  SetSocketTimeouts(socket_, Timeout);
}

bool SyncSocketBase::ReceiveResponse(bool autoDecompress) {
  if (ProtocolType != rtLengthLead && ProtocolType != rtHttp) return false;
  LastError = "Timeout on receiving response.";
  overran_ = false;
  ResponseFramer framer(ProtocolType, autoDecompress);
  // One start time serves the whole response, not each read: with Timeout 30 and 12 seconds gone,
  // the next wait gets about 18.
  const int64_t start = SteadyMilliseconds();
  std::string error;
  for (;;) {
    // Checked before the time is, so a response completed by the last read still counts when the
    // time has just run out.
    switch (framer.Check(response_body_, response_header_, error)) {
      case ResponseFramer::State::Complete:
        overran_ = framer.Surplus();
        return true;
      case ResponseFramer::State::Failed:
        LastError = error;
        return false;
      case ResponseFramer::State::NeedMore:
        break;
    }
    const int64_t left = MillisecondsLeft(start, Timeout);
    if (left <= 0 || socket_ == kInvalidSocket) {
      LastError = "Timeout on receiving response.";
      return false;
    }
    switch (FetchBytes(left)) {
      case Fetch::Error:
        // FetchBytes has already put the reason in LastError.
        return false;
      case Fetch::Closed:
        // An HTTP response without a stated length ends when the server closes, so the framer
        // judges whether the close completes it or cuts it short.
        if (framer.Closed(response_body_, response_header_, error) ==
            ResponseFramer::State::Complete)
          return true;
        LastError = closed_error_.empty() ? error : closed_error_;
        return false;
      case Fetch::Data:
      case Fetch::Nothing:
        break;
    }
  }
}

bool SyncSocketBase::TakeResponse(std::string& header, std::string& body) {
  header = std::move(response_header_);
  body = std::move(response_body_);
  // A moved-from string has no guaranteed content, so both are emptied explicitly.
  ClearResponse();
  return true;
}

// ---- TSyncClientSocket ---------------------------------------------------------------------

void TSyncClientSocket::Connect() {
  CheckHostAndPort();
  // A connection kept by Disconnect is still in socket_ and is reused without a new connect.
  if (socket_ == kInvalidSocket) OpenTcp(true);
  active_ = true;
}

bool TSyncClientSocket::SendData(const void* data, size_t length) {
  // Leftovers of an earlier response would otherwise be read as the start of the next one.
  ClearResponse();
  if (socket_ == kInvalidSocket) {
    LastError = "Send data to host fails: no connection.";
    return false;
  }
  // The limit is Timeout plus half a second, so about 30500 ms for the default of 30.
  if (!SendAll(socket_, data, length, static_cast<size_t>(SendBuffSize),
               MillisecondsLeft(SteadyMilliseconds(), Timeout) + 500)) {
    LastError = "Send data to host fails.";
    return false;
  }
  return true;
}

SyncSocketBase::Fetch TSyncClientSocket::FetchBytes(int64_t waitMs) {
  const bool http = ProtocolType == rtHttp;
  // Bytes land in a small buffer that stays in the cache and are then appended once: growing
  // the string to read into it would first zero-fill memory that the read then writes again.
  if (!piece_) piece_ = std::make_unique<char[]>(kPieceSize);
  // Read first and wait only when nothing has arrived: during a large answer the next bytes
  // are nearly always there, and a wait per read costs about as much as the read.
  for (bool waited = false;; waited = true) {
    const int64_t got = ReceiveAvailable(socket_, piece_.get(), kPieceSize);
    if (got > 0) {
      response_body_.append(piece_.get(), static_cast<size_t>(got));
      return Fetch::Data;
    }
    if (got == 0) {
      closed_error_ = "Connection closed before the response was complete.";
      return Fetch::Closed;
    }
    // Exactly -1 means nothing has arrived yet and leads to the wait below; lower values are
    // errors.
    if (got < -1) {
      LastError = http ? "Error on receiving data block." : "Return bytes of recv is invalid.";
      return Fetch::Error;
    }
    // At most one wait per call. If the socket was reported ready but gave no bytes, the caller
    // works out the remaining time and tries again.
    if (waited) return Fetch::Nothing;
    switch (WaitSocket(socket_, false, waitMs)) {
      case WaitResult::Timeout:
        return Fetch::Nothing;
      case WaitResult::Error:
        LastError = "Error on checking received data.";
        return Fetch::Error;
      case WaitResult::Ready:
        break;
    }
  }
}

}  // namespace arkivo
