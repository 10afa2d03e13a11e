/*
 * Turns one call into a whole HTTP exchange: Send splits the URL, obtains a connected socket,
 * builds the request in one buffer, sends it, waits for the response and breaks the header up into
 * the public result fields. Host, port and scheme taken from a full URL stay in the object, so a
 * later call with a bare path goes to the same server. Whether the connection may outlive a
 * request is decided when it is opened and checked again after each successful response.
 * Exceptions from the socket layer are caught and become text in last_error_.
 */
#include "net/http_client.h"

#include <charconv>
#include <cstdlib>
#include <exception>

#include "net/framing.h"
#include "platform/exception.h"
#include "platform/hosts.h"
#include "platform/text.h"

namespace arkivo {

namespace {

// The whole text must be one decimal number within int64: "80" and "-1" pass, while "", "+80", "
// 80" and "80x" fail. Use out only after a true answer, because "80x" has already stored 80 when
// the check of the end pointer fails.
bool ParseInt(std::string_view s, int64_t& out) {
  if (s.empty()) return false;
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && SameTextAscii(s.substr(0, prefix.size()), prefix);
}

}  // namespace

// ---- TMBStringContainer --------------------------------------------------------------------

TMBStringContainer& TMBStringContainer::Append(std::string_view text) {
  stream_.Write(text);
  return *this;
}
TMBStringContainer& TMBStringContainer::AppendChar(char c) {
  stream_.Write(&c, 1);
  return *this;
}
TMBStringContainer& TMBStringContainer::AppendInt(int32_t value) {
  return Append(std::to_string(value));
}
TMBStringContainer& TMBStringContainer::AppendInt64(int64_t value) {
  return Append(std::to_string(value));
}
TMBStringContainer& TMBStringContainer::AppendCRLF() {
  return Append("\r\n");
}
TMBStringContainer& TMBStringContainer::AppendLine(std::string_view text) {
  return Append(text).AppendCRLF();
}

// ---- TSyncHttpClient -----------------------------------------------------------------------

bool TSyncHttpClient::ParseURL(const std::string& url, std::string& path) {
  std::string_view rest;
  if (StartsWithNoCase(url, "http://")) {
    IsHttps = false;
    rest = std::string_view(url).substr(7);
  } else if (StartsWithNoCase(url, "https://")) {
    IsHttps = true;
    rest = std::string_view(url).substr(8);
  } else {
    path = url;  // a bare path: host, port and scheme stay as they are
    return true;
  }
  const size_t slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  const size_t colon = authority.find(':');
  if (colon == std::string_view::npos) {
    host_ = std::string(authority);
    port_ = IsHttps ? 443 : 80;
    return true;
  }
  int64_t port;
  const std::string_view port_text = authority.substr(colon + 1);
  // Port 0 passes here and is refused later by CheckHostAndPort when the socket connects. host_
  // and port_ are assigned only after this test, so a bad port leaves both as they were.
  if (!ParseInt(port_text, port) || port < 0 || port > 65535) {
    last_error_ = "Invalid port in URL: " + std::string(port_text);
    return false;
  }
  host_ = std::string(authority.substr(0, colon));
  port_ = static_cast<int>(port);
  return true;
}

// Each scheme has its own client, created on first use and kept for later requests. Setting up and
// connecting raise on failure; the catch turns that into a null answer with the reason in failure.
SyncSocketBase* TSyncHttpClient::EnsureConnected(std::string& failure) {
  try {
    SyncSocketBase* socket;
    if (IsHttps) {
      if (!secure_) secure_ = std::make_unique<TSyncSSLClientSocket>();
      socket = secure_.get();
    } else {
      if (!plain_) plain_ = std::make_unique<TSyncClientSocket>();
      socket = plain_.get();
    }
    // With KeepAlive set this only ends the active state and leaves the handle open. SetHost or
    // SetPort below then closes it, because at least one of the two values differs.
    if (socket->Active() && (socket->Host() != host_ || socket->Port() != port_))
      socket->SetActive(false);
    // A kept connection that the server closed since the last answer would fail this request.
    socket->DropSpoiledConnection();
    // The time-outs of this request, on a kept connection too.
    socket->ConnectTimeout = ConnectTimeout;
    socket->Timeout = Timeout;
    if (!socket->Active()) {
      // Decided only when a connection is opened, then used in three places: the socket's
      // KeepAlive, the Connection header and the decision in Send to close.
      keep_connection_ = IsIPv4Literal(host_);
      // Copies just the TlsFileNames part of this object. It has to happen before SetActive, which
      // makes the connection.
      if (IsHttps) static_cast<TlsFileNames&>(*secure_) = *this;
      socket->SetHost(host_);
      socket->SetPort(port_);
      socket->ProtocolType = rtHttp;
      socket->KeepAlive = keep_connection_;
      socket->SetActive(true);
    }
    return socket;
  } catch (const std::exception& e) {
    failure = ExceptionKindName(e) + "-" + e.what();
    return nullptr;
  }
}

void TSyncHttpClient::BuildRequest(TMBStringContainer& out, const std::string& path,
                                   std::string_view body, const std::string& contentType,
                                   bool get) const {
  out.Append(get ? "GET " : "POST ").Append(path).AppendLine(" HTTP/1.1");
  out.AppendLine("Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
  out.AppendLine("Accept-Encoding: gzip");
  out.AppendLine(
      "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) Chrome/60.0.3100.0 Safari/537.36");
  out.Append("Host: ").Append(host_);
  // The port is named only when it differs from the scheme's default: port 8080 gives "Host:
  // h:8080", port 443 under https gives "Host: h".
  if (port_ != (IsHttps ? 443 : 80)) out.AppendChar(':').AppendInt(port_);
  out.AppendCRLF();
  if (!get) {
    out.Append("Content-Type: ").AppendLine(contentType);
    out.Append("Content-Length: ").AppendInt64(static_cast<int64_t>(body.size())).AppendCRLF();
  }
  // The list survives the request, so these lines go out again with the next one until
  // ClearHeaders is called. A name already written above is sent a second time, not replaced.
  for (const auto& [name, value] : extra_headers_) out.Append(name).Append(": ").AppendLine(value);
  out.AppendLine(keep_connection_ ? "Connection: keep-alive" : "Connection: close");
  // The empty line ends the header. The body follows without a terminator, since Content-Length
  // tells the server where it stops.
  out.AppendCRLF();
  out.Append(body);
}

bool TSyncHttpClient::PostData(const std::string& url, std::string_view requestBody,
                               const std::string& contentType, std::string& responseBody) {
  return Send(url, requestBody, contentType, false, responseBody);
}

bool TSyncHttpClient::Get(const std::string& url, std::string& responseBody) {
  return Send(url, {}, {}, true, responseBody);
}

bool TSyncHttpClient::Send(const std::string& url, std::string_view requestBody,
                           const std::string& contentType, bool get, std::string& responseBody) {
  // Emptied before the request is built, so requestBody must not be a view into responseBody.
  responseBody.clear();
  StatusCode = 0;
  SyncSocketBase* socket = nullptr;
  try {
    std::string path;
    if (!ParseURL(url, path)) return false;
    std::string failure;
    socket = EnsureConnected(failure);
    if (socket == nullptr) {
      last_error_ = "Connect to host fails: " + failure;
      return false;
    }
    TMBStringContainer request;
    BuildRequest(request, path, requestBody, contentType, get);
    if (!socket->SendData(request.Data(), request.Size())) {
      last_error_ = socket->LastError;
      // Part of the request may already be on the wire, so this connection cannot carry another
      // one.
      socket->CloseSocket();
      return false;
    }
    // Lends the caller's string to the socket as receive buffer; TakeResponse moves the result
    // back. The clear that follows gives the moved-from string a definite empty state, which the
    // caller sees if receiving fails.
    socket->UseBodyBuffer(std::move(responseBody));
    responseBody.clear();
    if (!socket->ReceiveResponse(AutoDecompress)) {
      last_error_ = socket->LastError;
      // A refused status still tells the caller which one it was.
      constexpr std::string_view kRefused = "Invalid response code: ";
      // The status arrives only inside the error text: "Invalid response code: 404" yields 404.
      // kRefused must match the framer's wording exactly, otherwise StatusCode stays 0.
      if (last_error_.rfind(kRefused, 0) == 0)
        StatusCode = std::atoi(last_error_.c_str() + kRefused.size());
      socket->CloseSocket();
      return false;
    }
    // Has to come before any CloseSocket, which empties the response still held by the socket.
    socket->TakeResponse(ResponseHeader, responseBody);
    // A first value, which remains when the answer has no Content-Length header, as with chunked
    // coding.
    ContentLength = static_cast<int64_t>(responseBody.size());
    ParseResponseHeader();
    // A server that says it closes the connection has closed it: keeping it would fail the
    // next request.
    if (!keep_connection_ || socket->ResponseOverran() ||
        SameTextAscii(TrimBelow33(HeaderValue(ResponseHeader, "connection")), "close"))
      socket->CloseSocket();
    return true;
  } catch (const std::exception& e) {
    last_error_ = ExceptionKindName(e) + "-" + e.what();
    // The exchange may have stopped halfway, so unread bytes could otherwise be taken for the next
    // answer.
    if (socket != nullptr) socket->CloseSocket();
    return false;
  }
}

bool TSyncHttpClient::Post(const std::string& url, const MemoryStream& request,
                           const std::string& contentType, MemoryStream& response) {
  std::string body;
  const bool ok = PostData(url, request.View(), contentType, body);
  // The request has been sent by now and the answer sits in body, so request and response may be
  // the same stream.
  response.Clear();
  if (ok && !body.empty()) response.Write(body);
  return ok;
}

void TSyncHttpClient::ParseResponseHeader() {
  ContentType.clear();
  Cookie.clear();
  ContentEncoding.clear();
  Charset.clear();
  Location.clear();
  std::string_view header(ResponseHeader);
  const size_t status_end = header.find("\r\n");
  std::string_view status = header.substr(0, status_end);
  const size_t first = status.find(' ');
  // In "HTTP/1.1 200 OK" the code is the text between the first and second space. A status line
  // without a space gives an empty code, and the header fields then stay empty.
  std::string_view code =
      first == std::string_view::npos ? std::string_view() : status.substr(first + 1);
  code = code.substr(0, code.find(' '));
  int64_t value;
  if (!ParseInt(code, value)) return;  // the request still counts as successful
  StatusCode = static_cast<int>(value);
  size_t at = status_end == std::string_view::npos ? header.size() : status_end + 2;
  while (at < header.size()) {
    size_t end = header.find("\r\n", at);
    // The last line may lack its CRLF. The position then moves past the end of the header, which
    // ends the loop.
    if (end == std::string_view::npos) end = header.size();
    const std::string_view line = header.substr(at, end - at);
    at = end + 2;
    if (line.empty()) break;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon);
    const std::string_view text = TrimBelow33(line.substr(colon + 1));
    if (SameTextAscii(name, "Content-Type")) {
      if (StartsWithNoCase(text, "multipart/form-data")) {
        // The parameters, boundary included, are dropped here.
        ContentType = "multipart/form-data";
      } else {
        ContentType = std::string(text);
        // Lowercased only for the search. ASCII lowering keeps the length, so the position found
        // also fits text, whose own letter case is preserved.
        const std::string lower = ToLowerAscii(text);
        const size_t cs = lower.find("charset=");
        // For "text/html; Charset=UTF-8" the match is at 11: Charset becomes "UTF-8", and the text
        // before it, trimmed and without its semicolon, leaves "text/html".
        if (cs != std::string::npos) {
          Charset = std::string(text.substr(cs + 8));
          std::string_view before = TrimBelow33(text.substr(0, cs));
          if (!before.empty() && before.back() == ';') before.remove_suffix(1);
          ContentType = std::string(before);
        }
      }
    } else if (SameTextAscii(name, "Cookie")) {
      Cookie = std::string(text);
    } else if (SameTextAscii(name, "Content-Encoding")) {
      ContentEncoding = std::string(text);
    } else if (SameTextAscii(name, "Location")) {
      Location = std::string(text);
    } else if (SameTextAscii(name, "Content-Length")) {
      if (!ParseInt(text, value)) return;
      // Replaces the body size set by Send with the length the server stated; for a gzip-coded
      // body that was unpacked, the two can differ.
      ContentLength = value;
    }
  }
}

}  // namespace arkivo
