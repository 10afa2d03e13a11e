// TSyncHttpClient: one HTTP/1.1 POST with a body (or a GET) to a URL, over its own plain or TLS
// socket client. A connection is kept between requests only when the host is an IPv4 literal.
// Every failure is a false answer with the reason in LastError; nothing is raised.
// An instance serves one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/socket_client.h"
#include "net/ssl.h"
#include "platform/memstream.h"

namespace arkivo {

// A growable byte buffer whose appends chain.
class TMBStringContainer {
 public:
  TMBStringContainer& Append(std::string_view text);
  TMBStringContainer& AppendChar(char c);
  TMBStringContainer& AppendInt(int32_t value);
  TMBStringContainer& AppendInt64(int64_t value);
  TMBStringContainer& AppendCRLF();
  TMBStringContainer& AppendLine(std::string_view text);
  size_t Size() const { return stream_.Size(); }
  const uint8_t* Data() const { return stream_.Memory(); }
  std::string_view View() const { return stream_.View(); }

 private:
  MemoryStream stream_;
};

class TSyncHttpClient : public TlsFileNames {
 public:
  TSyncHttpClient() = default;
  TSyncHttpClient(const TSyncHttpClient&) = delete;
  TSyncHttpClient& operator=(const TSyncHttpClient&) = delete;

  const std::string& Host() const { return host_; }
  void SetHost(const std::string& host) { host_ = host; }
  int Port() const { return port_; }
  void SetPort(int port) { port_ = port; }
  bool AutoDecompress = true;
  int ConnectTimeout = 15;  // seconds
  int Timeout = 60;         // seconds
  bool IsHttps = false;

  const std::string& LastError() const { return last_error_; }

  // The status of the last request: 0 when none came, the code of a refused (3xx and above)
  // answer too.
  int StatusCode = 0;
  // Results of the last successful request.
  int64_t ContentLength = 0;
  std::string ContentType, Charset, Cookie, ContentEncoding, Location;
  std::string ResponseHeader;

  void ClearHeaders() { extra_headers_.clear(); }
  void AddHeader(const std::string& name, const std::string& value) {
    extra_headers_.emplace_back(name, value);
  }
  int HeaderCount() const { return static_cast<int>(extra_headers_.size()); }

  // Posts the whole content of request; response is emptied and, on success, gets the body.
  bool Post(const std::string& url, const MemoryStream& request, const std::string& contentType,
            MemoryStream& response);
  bool PostData(const std::string& url, std::string_view requestBody,
                const std::string& contentType, std::string& responseBody);
  // A GET of url; responseBody gets the body on success.
  bool Get(const std::string& url, std::string& responseBody);

  bool KeepConnection() const { return keep_connection_; }
  // The socket clients, once a request has created them.
  TSyncClientSocket* PlainSocket() const { return plain_.get(); }
  TSyncSSLClientSocket* SecureSocket() const { return secure_.get(); }

 private:
  bool ParseURL(const std::string& url, std::string& path);
  SyncSocketBase* EnsureConnected(std::string& failure);
  bool Send(const std::string& url, std::string_view requestBody, const std::string& contentType,
            bool get, std::string& responseBody);
  void BuildRequest(TMBStringContainer& out, const std::string& path, std::string_view body,
                    const std::string& contentType, bool get) const;
  void ParseResponseHeader();

  std::string host_;
  int port_ = 80;
  std::string last_error_;
  std::vector<std::pair<std::string, std::string>> extra_headers_;
  std::unique_ptr<TSyncClientSocket> plain_;
  std::unique_ptr<TSyncSSLClientSocket> secure_;
  bool keep_connection_ = false;
};

}  // namespace arkivo
