// The few socket calls the transport needs, on POSIX sockets. Blocking IPv4 TCP sockets; waits
// are poll() with a bound, and on the user-interface thread they are cut into short slices
// between which the UI processes its events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace arkivo {

using SocketHandle = int;
constexpr SocketHandle kInvalidSocket = -1;

// Once per process: a peer that closes must not kill the process with SIGPIPE.
void StartSockets();

// The host's address as dotted text: the host itself when it is an IPv4 literal, else the
// first IPv4 address the resolver gives, else "0.0.0.0".
std::string ResolveIPv4(const std::string& host);

SocketHandle CreateTcpSocket();
// Blocking connect; SO_SNDTIMEO (set before) bounds it.
bool ConnectSocket(SocketHandle socket, const std::string& address, int port);
void SetSocketTimeouts(SocketHandle socket, int seconds);
// The sizes are minimums: each is set only when the socket's own buffer is smaller.
void SetSocketBuffers(SocketHandle socket, int sendSize, int recvSize);
void SetSocketLinger(SocketHandle socket, bool on, int seconds);
void SetSocketReuseAddress(SocketHandle socket);
void SetSocketNoDelay(SocketHandle socket);
void CloseSocketHandle(SocketHandle& socket);

enum class WaitResult { Ready, Timeout, Error };
// Waits until the socket is readable (or writable), at most the given milliseconds.
WaitResult WaitSocket(SocketHandle socket, bool forWriting, int64_t milliseconds);
// Whether an idle kept connection can carry a new request: nothing is waiting on it. A peer
// that closed or reset it meanwhile, or sent bytes nobody asked for, makes it readable.
bool IdleSocketUsable(SocketHandle socket);
// Closes a socket whose exchange broke off at once, with a reset: a linger time would hold the
// close while a dead peer leaves unsent bytes unacknowledged.
void AbortSocketHandle(SocketHandle& socket);
// Bytes waiting to be read (FIONREAD); -1 when the query fails.
int64_t BytesWaiting(SocketHandle socket);
// Reads what has already arrived, without waiting: the bytes read, 0 when the peer closed,
// -1 on an error or when nothing is there.
int64_t ReceiveWaiting(SocketHandle socket, void* data, size_t length);
// Reads what has already arrived, without waiting: the bytes read, 0 when the peer closed, -1
// when nothing is there yet, -2 on an error.
int64_t ReceiveAvailable(SocketHandle socket, void* data, size_t length);
// Sends everything, waiting for room; false on an error or when milliseconds run out.
bool SendAll(SocketHandle socket, const void* data, size_t length, size_t pieceSize,
             int64_t milliseconds);
// Milliseconds left until a deadline of whole seconds after start, as the transport counts
// them: elapsed time rounded to whole seconds must stay below the limit.
int64_t MillisecondsLeft(int64_t startMs, int seconds);
int64_t SteadyMilliseconds();

}  // namespace arkivo
