// Where a response ends: the two receive framings the socket clients share.
//   rtLengthLead: a 4-byte little-endian count N, then exactly N payload bytes.
//   rtHttp: an HTTP/1.1 response: status line and headers up to CR LF CR LF, then a body of
//           exactly Content-Length bytes, or chunked, or (declared "Connection: close") up to
//           the close; gzip content coding undone on request. Interim 1xx answers are skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace arkivo {

enum TProtocolType { rtRaw, rtLengthLead, rtHttp, rtWebSocket, rtMQTT, rtUnknown };

// A header's value: the first header line whose name is name (the whole name, in any letter
// case), from after the colon and its leading blanks up to the line's end. The status line is
// not a header.
std::string HeaderValue(std::string_view header, std::string_view name);
// The same, telling a missing header from an empty value.
bool FindHeader(std::string_view header, std::string_view name, std::string& value);

// Walks a chunked body (the bytes after the header) and joins its data. Resumable: bytes may be
// appended between calls. Strict framing: a size line of hexadecimal digits ended by CR LF,
// the data followed by CR LF, the last chunk "0" followed by optional trailer lines and an
// empty line. Anything else makes the body bad.
class ChunkWalker {
 public:
  enum class Result { Incomplete, Complete, Bad };
  Result Scan(std::string_view body, std::string& error);
  // The joined chunk data so far (all of it once Scan said Complete).
  std::string& Data() { return data_; }
  // Where the body ends, once complete.
  size_t End() const { return pos_; }

 private:
  size_t pos_ = 0;  // start of the next line to read
  bool trailer_ = false;
  std::string data_;
};

class ResponseFramer {
 public:
  enum class State { NeedMore, Complete, Failed };
  // reserveLimit: the largest announced body reserved up front (a false length cannot demand a
  // huge block); larger bodies grow as they arrive.
  static constexpr size_t kReserveLimit = size_t{256} << 20;
  ResponseFramer(TProtocolType type, bool autoDecompress, size_t reserveLimit = kReserveLimit)
      : type_(type), auto_(autoDecompress), reserve_limit_(reserveLimit) {}

  // Looks at the bytes received so far. On completion body holds the response body and, in
  // HTTP mode, headerText the status line and header lines (each ending in CR LF).
  State Check(std::string& body, std::string& headerText, std::string& error);
  // The peer closed the connection: complete only for a body delimited by the close.
  State Closed(std::string& body, std::string& headerText, std::string& error);
  // The peer sent bytes beyond the response: the connection no longer knows where the next
  // response starts.
  bool Surplus() const { return surplus_; }

 private:
  State CheckLengthLead(std::string& body, std::string& error);
  State CheckHttp(std::string& body, std::string& headerText, std::string& error);
  bool Finish(std::string& body, const char* failure, std::string& error);

  TProtocolType type_;
  bool auto_;
  size_t reserve_limit_;
  int64_t expected_ = -1;
  bool header_done_ = false;
  size_t searched_ = 0;
  int64_t content_length_ = 0;
  bool gzip_ = false, chunked_ = false, close_delimited_ = false, surplus_ = false;
  ChunkWalker chunks_;
};

}  // namespace arkivo
