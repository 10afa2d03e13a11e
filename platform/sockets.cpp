/*
 * Wraps IPv4 TCP sockets in small calls that report results by value instead of throwing. A
 * connection goes from ResolveIPv4 and CreateTcpSocket to ConnectSocket, then through sends and
 * receives that do not block in the kernel. WaitSocket does the waiting, measured on the steady
 * clock so that changes to the system time do not alter a deadline, and it keeps events flowing on
 * the UI thread.
 */
#include "platform/sockets.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>

#include "platform/hosts.h"
#include "platform/uihooks.h"

namespace arkivo {

// Ignoring SIGPIPE affects the whole process; by default, writing to a connection the peer has
// closed would end it. CreateTcpSocket calls this, so no separate start is needed.
void StartSockets() {
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

std::string ResolveIPv4(const std::string& host) {
  if (IsIPv4Literal(host)) return host;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || result == nullptr)
    return "0.0.0.0";
  char text[INET_ADDRSTRLEN] = "0.0.0.0";
  inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr, text, sizeof text);
  freeaddrinfo(result);
  return text;
}

SocketHandle CreateTcpSocket() {
  StartSockets();
  return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
}

bool ConnectSocket(SocketHandle socket, const std::string& address, int port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  if (port < 1 || port > 65535 || inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1 ||
      to.sin_addr.s_addr == 0)
    return false;
  int rc;
  do {
    rc = ::connect(socket, reinterpret_cast<sockaddr*>(&to), sizeof to);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

void SetSocketTimeouts(SocketHandle socket, int seconds) {
  timeval tv{};
  // Zero means no timeout to the kernel, so zero or negative seconds let blocking calls wait
  // indefinitely.
  tv.tv_sec = seconds > 0 ? seconds : 0;
  setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

namespace {

// Setting a buffer size fixes it and ends the kernel's own sizing, which grows the buffers of a
// fast connection far beyond any fixed value: a size is only set when it is larger than what
// the socket has.
void RaiseSocketBuffer(SocketHandle socket, int option, int size) {
  int current = 0;
  socklen_t n = sizeof current;
  if (getsockopt(socket, SOL_SOCKET, option, &current, &n) == 0 && current >= size) return;
  setsockopt(socket, SOL_SOCKET, option, &size, sizeof size);
}

}  // namespace

void SetSocketBuffers(SocketHandle socket, int sendSize, int recvSize) {
  RaiseSocketBuffer(socket, SO_SNDBUF, sendSize);
  RaiseSocketBuffer(socket, SO_RCVBUF, recvSize);
}

void SetSocketLinger(SocketHandle socket, bool on, int seconds) {
  linger l{};
  l.l_onoff = on ? 1 : 0;
  l.l_linger = seconds;
  setsockopt(socket, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

void SetSocketReuseAddress(SocketHandle socket) {
  int on = 1;
  setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

void SetSocketNoDelay(SocketHandle socket) {
  int on = 1;
  setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void CloseSocketHandle(SocketHandle& socket) {
  if (socket != kInvalidSocket) ::close(socket);
  // Resetting the caller's handle makes a second close harmless; the system may already have given
  // the old number to another descriptor.
  socket = kInvalidSocket;
}

int64_t SteadyMilliseconds() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// With a limit of 30 seconds and 1200 ms elapsed, 28300 ms remain. The result turns negative once
// time is up, which WaitSocket treats as zero.
int64_t MillisecondsLeft(int64_t startMs, int seconds) {
  // Rounded whole seconds below the limit: the wait ends half a second before it.
  return static_cast<int64_t>(seconds) * 1000 - 500 - (SteadyMilliseconds() - startMs);
}

// The socket is polled at least once, even with no time left. An interrupted poll continues with
// the remaining time, not the full wait. Ready also covers a hang-up or socket error, which the
// caller learns from its next send or receive.
WaitResult WaitSocket(SocketHandle socket, bool forWriting, int64_t milliseconds) {
  const int64_t end = SteadyMilliseconds() + (milliseconds > 0 ? milliseconds : 0);
  const bool ui = IsUiThread();
  for (;;) {
    int64_t left = end - SteadyMilliseconds();
    if (left < 0) left = 0;
    // On the UI thread the wait is cut into short slices so that its events keep flowing.
    const int slice =
        ui ? static_cast<int>(left < 5 ? left : 5) : static_cast<int>(left < 60000 ? left : 60000);
    pollfd p{socket, static_cast<short>(forWriting ? POLLOUT : POLLIN), 0};
    int rc = ::poll(&p, 1, slice);
    if (rc > 0) return (p.revents & (POLLNVAL)) ? WaitResult::Error : WaitResult::Ready;
    if (rc < 0 && errno != EINTR) return WaitResult::Error;
    if (ui) ProcessPendingEvents();
    if (SteadyMilliseconds() >= end) return WaitResult::Timeout;
  }
}

// An idle connection should have nothing to read. If poll reports anything, the peer has closed,
// an error is pending or unexpected bytes have arrived, so the connection is not reused.
bool IdleSocketUsable(SocketHandle socket) {
  pollfd p{socket, POLLIN, 0};
  int rc;
  do {
    rc = ::poll(&p, 1, 0);
  } while (rc < 0 && errno == EINTR);
  return rc == 0;
}

void AbortSocketHandle(SocketHandle& socket) {
  // Lingering for zero seconds makes close discard unsent data and reset the connection instead of
  // shutting it down in order.
  if (socket != kInvalidSocket) SetSocketLinger(socket, true, 0);
  CloseSocketHandle(socket);
}

int64_t BytesWaiting(SocketHandle socket) {
  int n = 0;
  if (::ioctl(socket, FIONREAD, &n) != 0) return -1;
  return n;
}

// A positive result is the byte count and 0 means the peer has closed its side; -1 means nothing
// has arrived yet and -2 is a real error.
int64_t ReceiveAvailable(SocketHandle socket, void* data, size_t length) {
  ssize_t n;
  do {
    n = ::recv(socket, data, length, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n >= 0) return n;
  return errno == EAGAIN || errno == EWOULDBLOCK ? -1 : -2;
}

// Unlike ReceiveAvailable, this gives -1 both for no data and for an error, leaving errno to tell
// them apart.
int64_t ReceiveWaiting(SocketHandle socket, void* data, size_t length) {
  ssize_t n;
  do {
    n = ::recv(socket, data, length, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  return n;
}

// One deadline covers the whole transfer, but it is checked only when the socket takes no more.
// With the default piece size, 100000 bytes are offered as three pieces of 32768 and one of 1696,
// if each is accepted whole. After false, part of the data may already have been sent.
bool SendAll(SocketHandle socket, const void* data, size_t length, size_t pieceSize,
             int64_t milliseconds) {
  const auto* p = static_cast<const uint8_t*>(data);
  const int64_t end = SteadyMilliseconds() + milliseconds;
  size_t sent = 0;
  if (pieceSize == 0) pieceSize = 32768;
  while (sent < length) {
    size_t piece = length - sent < pieceSize ? length - sent : pieceSize;
    ssize_t n = ::send(socket, p + sent, piece, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    const int64_t left = end - SteadyMilliseconds();
    if (left <= 0) return false;
    // A timeout is not treated as failure here: the loop tries one more send before the deadline
    // check ends it.
    if (WaitSocket(socket, true, left) == WaitResult::Error) return false;
  }
  return true;
}

}  // namespace arkivo
