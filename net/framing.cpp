#include "net/framing.h"

#include <charconv>
#include <cstring>

#include "middleware/parcel/gzip.h"
#include "platform/text.h"

namespace arkivo {

namespace {

bool ParseDecimal(std::string_view s, int64_t& out) {
  s = TrimBelow33(s);
  if (s.empty()) return false;
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

}  // namespace

std::string HeaderValue(std::string_view header, std::string_view nameWithColon) {
  std::string value;
  FindHeader(header, nameWithColon, value);
  return value;
}

bool FindHeader(std::string_view header, std::string_view nameWithColon, std::string& value) {
  value.clear();
  std::string lower(header);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  std::string name(nameWithColon);
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  size_t at = lower.find(name);
  if (at == std::string::npos) return false;
  at += name.size();
  if (at < header.size() && header[at] == ' ') ++at;
  size_t end = header.find('\r', at);
  if (end == std::string::npos) end = header.size();
  value.assign(header.substr(at, end - at));
  return true;
}

ChunkWalker::Result ChunkWalker::Scan(std::string_view body, std::string& error) {
  for (;;) {
    const size_t cr = body.find('\r', pos_);
    if (cr == std::string_view::npos) return Result::Incomplete;
    const std::string_view line = body.substr(pos_, cr - pos_);
    const std::string_view size_text = TrimBelow33(line);
    if (size_text.empty()) return Result::Complete;
    uint64_t size = 0;
    auto r = std::from_chars(size_text.data(), size_text.data() + size_text.size(), size, 16);
    if (r.ec != std::errc() || r.ptr != size_text.data() + size_text.size() ||
        size_text.size() > 15) {
      error = "Invalid chunk size line: " + std::string(line);
      return Result::Bad;
    }
    if (size < 1) return Result::Complete;
    const size_t next = cr + 2 + static_cast<size_t>(size) + 2;
    if (next >= body.size()) return Result::Incomplete;
    pos_ = next;
  }
}

std::string ChunkWalker::Decode(std::string_view body) {
  std::string out;
  size_t pos = 0;
  for (;;) {
    const size_t cr = body.find('\r', pos);
    if (cr == std::string_view::npos) return out;
    const std::string_view size_text = TrimBelow33(body.substr(pos, cr - pos));
    uint64_t size = 0;
    if (size_text.empty()) return out;
    std::from_chars(size_text.data(), size_text.data() + size_text.size(), size, 16);
    if (size < 1 || cr + 2 + size > body.size()) return out;
    out.append(body.substr(cr + 2, static_cast<size_t>(size)));
    pos = cr + 2 + static_cast<size_t>(size) + 2;
  }
}

ResponseFramer::State ResponseFramer::Check(std::string& body, std::string& headerText,
                                            std::string& error) {
  return type_ == rtLengthLead ? CheckLengthLead(body, error) : CheckHttp(body, headerText, error);
}

ResponseFramer::State ResponseFramer::CheckLengthLead(std::string& body, std::string& error) {
  if (expected_ < 0 && body.size() >= 4) {
    int32_t n;
    std::memcpy(&n, body.data(), 4);
    body.erase(0, 4);
    if (n <= 0) {
      error = "Invalid response data length: " + std::to_string(n);
      return State::Failed;
    }
    expected_ = n;
  }
  if (expected_ >= 0 && body.size() >= static_cast<size_t>(expected_)) return State::Complete;
  return State::NeedMore;
}

bool ResponseFramer::Finish(std::string& body, const char* failure, std::string& error) {
  if (gzip_ && auto_ && !body.empty()) {
    std::string plain;
    if (!TryUnGZip(body, plain)) {
      error = std::string(failure) + "Exception-Invalid gzip data.";
      return false;
    }
    body = std::move(plain);
  }
  return true;
}

ResponseFramer::State ResponseFramer::CheckHttp(std::string& body, std::string& headerText,
                                                std::string& error) {
  if (!header_done_) {
    const size_t from = searched_ > 3 ? searched_ - 3 : 0;
    const size_t end = body.find("\r\n\r\n", from);
    if (end == std::string::npos) {
      searched_ = body.size();
      return State::NeedMore;
    }
    headerText = body.substr(0, end + 2);
    header_size_ = end + 4;
    header_done_ = true;

    // Status line: the code is the text between the first and the second blank.
    std::string_view status(headerText);
    status = status.substr(0, status.find("\r\n"));
    const size_t first = status.find(' ');
    std::string_view rest =
        first == std::string_view::npos ? std::string_view() : status.substr(first + 1);
    const size_t second = rest.find(' ');
    std::string_view code_text =
        second == std::string_view::npos ? std::string_view() : rest.substr(0, second);
    int64_t code;
    if (!ParseDecimal(code_text, code)) code = 500;
    if (code >= 300) {
      error = "Invalid response code: " + std::to_string(code);
      return State::Failed;
    }
    std::string length;
    const bool length_given = FindHeader(headerText, "content-length:", length);
    content_length_ = 0;
    if (length_given) {
      if (!ParseDecimal(length, content_length_)) {
        error = "Invalid content-length field to convert: " + length;
        return State::Failed;
      }
      if (content_length_ < 0) {
        error = "Invalid content-length field: " + length;
        return State::Failed;
      }
    }
    // The body's size is known: one allocation instead of repeated growth (bounded, so that a
    // false length cannot demand a huge block up front).
    if (length_given && content_length_ <= (int64_t{256} << 20))
      body.reserve(header_size_ + static_cast<size_t>(content_length_));
    gzip_ = SameTextAscii(TrimBelow33(HeaderValue(headerText, "content-encoding:")), "gzip");
    chunked_ = SameTextAscii(TrimBelow33(HeaderValue(headerText, "transfer-encoding:")), "chunked");
    // Without a length the body runs to the end of the connection when the server says it
    // will close it; otherwise the response ends with its header.
    close_delimited_ = !chunked_ && !length_given &&
                       SameTextAscii(TrimBelow33(HeaderValue(headerText, "connection:")), "close");
  }
  if (chunked_) {
    if (body.size() <= header_size_) return State::NeedMore;
    const std::string_view rest = std::string_view(body).substr(header_size_);
    switch (chunks_.Scan(rest, error)) {
      case ChunkWalker::Result::Incomplete:
        return State::NeedMore;
      case ChunkWalker::Result::Bad:
        return State::Failed;
      case ChunkWalker::Result::Complete:
        break;
    }
    body = ChunkWalker::Decode(rest);
    return Finish(body, "UnGZip chunked data fails: ", error) ? State::Complete : State::Failed;
  }
  if (close_delimited_) return State::NeedMore;
  if (body.size() - header_size_ < static_cast<size_t>(content_length_)) return State::NeedMore;
  body.erase(0, header_size_);
  return Finish(body, "UnGZip data fails: ", error) ? State::Complete : State::Failed;
}

ResponseFramer::State ResponseFramer::Closed(std::string& body, std::string& headerText,
                                             std::string& error) {
  if (type_ == rtHttp) {
    State s = CheckHttp(body, headerText, error);
    if (s != State::NeedMore) return s;
    if (header_done_ && close_delimited_) {
      body.erase(0, header_size_);
      return Finish(body, "UnGZip data fails: ", error) ? State::Complete : State::Failed;
    }
  }
  error = "Connection closed before the response was complete.";
  return State::Failed;
}

}  // namespace arkivo
