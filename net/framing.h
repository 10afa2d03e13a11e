// Where a response ends: the two receive framings the socket clients share.
//   rtLengthLead: a 4-byte little-endian count N, then N payload bytes.
//   rtHttp: an HTTP/1.1 response: status line and headers up to CR LF CR LF, then a body of
//           Content-Length bytes, or chunked, or (declared "Connection: close") up to the close;
//           gzip content coding undone on request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace arkivo {

enum TProtocolType { rtRaw, rtLengthLead, rtHttp, rtWebSocket, rtMQTT, rtUnknown };

// A header's value: the first occurrence of name (colon included, compared in lower case) in
// the header text, from after the colon and one optional blank up to the next CR.
std::string HeaderValue(std::string_view header, std::string_view nameWithColon);
// The same, telling a missing header from an empty value.
bool FindHeader(std::string_view header, std::string_view nameWithColon, std::string& value);

// Walks a chunked body (the bytes after the header). Resumable: bytes may be appended between
// calls. A size line that is not hexadecimal makes the body bad.
class ChunkWalker {
 public:
  enum class Result { Incomplete, Complete, Bad };
  Result Scan(std::string_view body, std::string& error);
  // The joined chunk data of a complete body.
  static std::string Decode(std::string_view body);

 private:
  size_t pos_ = 0;  // start of the next size line
};

class ResponseFramer {
 public:
  enum class State { NeedMore, Complete, Failed };
  ResponseFramer(TProtocolType type, bool autoDecompress) : type_(type), auto_(autoDecompress) {}

  // Looks at the bytes received so far. On completion body holds the response body and, in
  // HTTP mode, headerText the status line and header lines (each ending in CR LF).
  State Check(std::string& body, std::string& headerText, std::string& error);
  // The peer closed the connection: complete only for a body delimited by the close.
  State Closed(std::string& body, std::string& headerText, std::string& error);

 private:
  State CheckLengthLead(std::string& body, std::string& error);
  State CheckHttp(std::string& body, std::string& headerText, std::string& error);
  bool Finish(std::string& body, const char* failure, std::string& error);

  TProtocolType type_;
  bool auto_;
  int64_t expected_ = -1;
  bool header_done_ = false;
  size_t header_size_ = 0;
  size_t searched_ = 0;
  int64_t content_length_ = 0;
  bool gzip_ = false, chunked_ = false, close_delimited_ = false;
  ChunkWalker chunks_;
};

}  // namespace arkivo
