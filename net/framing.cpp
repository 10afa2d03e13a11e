/*
 * Finds the end of a response in a buffer that grows as bytes arrive, and leaves the bare payload
 * there. The caller appends to the same string and calls Check until it stops answering NeedMore,
 * or calls Closed when the peer hangs up. Framing bytes already understood are removed from the
 * buffer, and the members remember how far the work has come. A framer therefore serves one
 * response, and between calls the buffer may only be appended to.
 */
#include "net/framing.h"

#include <charconv>
#include <cstring>

#include "net/gzip.h"
#include "platform/memory.h"
#include "platform/text.h"

namespace arkivo {

namespace {

// The whole trimmed text must be a number: "12a", "+5" and values beyond 64 bits fail. "-5"
// passes, so callers check the sign themselves.
bool ParseDecimal(std::string_view s, int64_t& out) {
  s = TrimBelow33(s);
  if (s.empty()) return false;
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

}  // namespace

std::string HeaderValue(std::string_view header, std::string_view name) {
  std::string value;
  FindHeader(header, name, value);
  return value;
}

bool FindHeader(std::string_view header, std::string_view name, std::string& value) {
  value.clear();
  size_t at = header.find("\r\n");  // past the status line
  while (at != std::string_view::npos && at < header.size()) {
    at += 2;
    size_t end = header.find("\r\n", at);
    std::string_view line =
        header.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    at = end;
    // The length test comes first so that the index stays inside the line. The colon must stand
    // right after the name, so "Content-Length-Extra" does not answer to "content-length".
    if (line.size() <= name.size() || line[name.size()] != ':' ||
        !SameTextAscii(line.substr(0, name.size()), name))
      continue;
    line.remove_prefix(name.size() + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    value.assign(line);
    return true;
  }
  return false;
}

// pos_ moves on only past a whole line or a whole chunk. After Incomplete the same size line is
// read again, and no data is appended twice. For "4\r\nWiki\r\n0\r\n\r\n" pos_ goes 0, 9, 12, 14,
// and 14 is what End reports.
ChunkWalker::Result ChunkWalker::Scan(std::string_view body, std::string& error) {
  auto bad = [&](std::string text) {
    error = std::move(text);
    return Result::Bad;
  };
  for (;;) {
    const size_t cr = body.find('\r', pos_);
    // A CR as the last byte is not an error yet: its LF may be in the next read.
    if (cr == std::string_view::npos || cr + 1 >= body.size()) return Result::Incomplete;
    const std::string_view line = body.substr(pos_, cr - pos_);
    if (body[cr + 1] != '\n') return bad("Invalid chunk line end.");
    if (trailer_) {
      // Trailer fields are read past, up to the empty line that ends the body.
      pos_ = cr + 2;
      if (line.empty()) return Result::Complete;
      continue;
    }
    uint64_t size = 0;
    auto r = std::from_chars(line.data(), line.data() + line.size(), size, 16);
    // The number must fill the line, so a chunk extension ("4;a=b") or a "0x" prefix is refused.
    if (line.empty() || line.size() > 15 || r.ec != std::errc() ||
        r.ptr != line.data() + line.size())
      return bad("Invalid chunk size line: " + std::string(line));
    if (size == 0) {
      pos_ = cr + 2;
      trailer_ = true;
      continue;
    }
    // The size has at most 15 hexadecimal digits: no sum below can wrap.
    const size_t data = cr + 2;
    // The LF at cr + 1 is in the buffer, so data is at most body.size() and the subtraction cannot
    // wrap. The 2 is for the CR LF behind the data.
    if (body.size() - data < size + 2) return Result::Incomplete;
    if (body[data + size] != '\r' || body[data + size + 1] != '\n')
      return bad("Chunk data not followed by CR LF.");
    data_.append(body.substr(data, static_cast<size_t>(size)));
    pos_ = data + static_cast<size_t>(size) + 2;
  }
}

ResponseFramer::State ResponseFramer::Check(std::string& body, std::string& headerText,
                                            std::string& error) {
  return type_ == rtLengthLead ? CheckLengthLead(body, error) : CheckHttp(body, headerText, error);
}

ResponseFramer::State ResponseFramer::CheckLengthLead(std::string& body, std::string& error) {
  // A negative expected_ means the count has not been read. The count is erased once, so that from
  // then on body.size() counts payload only.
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
  if (expected_ < 0 || body.size() < static_cast<size_t>(expected_)) return State::NeedMore;
  // With a count of 5 and 7 payload bytes received, the body is cut to 5 and the surplus noted,
  // which has to happen before the resize.
  surplus_ = body.size() > static_cast<size_t>(expected_);
  body.resize(static_cast<size_t>(expected_));
  return State::Complete;
}

// Undoes gzip only when the header declared it and the caller asked for it. An empty body passes
// as it is, since TryUnGZip would refuse it. On failure body keeps the packed bytes.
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
  while (!header_done_) {
    // The blank line may be split between two reads, with up to three of its bytes at the old end.
    // After 100 searched bytes the search resumes at 97.
    const size_t from = searched_ > 3 ? searched_ - 3 : 0;
    const size_t end = body.find("\r\n\r\n", from);
    if (end == std::string::npos) {
      searched_ = body.size();
      return State::NeedMore;
    }
    // Keeps the CR LF of the last header line and leaves out the empty line.
    headerText = body.substr(0, end + 2);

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
    // A code that cannot be read, or has no blank after it, counts as 500 and is refused below.
    if (!ParseDecimal(code_text, code)) code = 500;
    // An interim answer (100 Continue and the like) announces the real one: read past it.
    if (code >= 100 && code < 200 && code != 101) {
      body.erase(0, end + 4);
      headerText.clear();
      // The buffer now starts with the next header, so the search starts over too. A 101 is not
      // skipped and fails the range check below.
      searched_ = 0;
      continue;
    }
    if (code < 200 || code >= 300) {
      error = "Invalid response code: " + std::to_string(code);
      return State::Failed;
    }
    // The body moves to the buffer's start now, while little of it has arrived, and the rest
    // is received in place behind it.
    body.erase(0, end + 4);
    header_done_ = true;
    std::string length;
    // Keeps a missing length apart from "0": only a missing one lets the close of the connection
    // end the body.
    const bool length_given = FindHeader(headerText, "content-length", length);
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
    // The body's size is known: one allocation instead of repeated growth.
    if (length_given && static_cast<uint64_t>(content_length_) <= reserve_limit_) {
      // A length above the limit is still accepted; it is just not reserved ahead.
      body.reserve(static_cast<size_t>(content_length_));
      AdviseLargeBlock(body.data(), body.capacity());
    }
    gzip_ = SameTextAscii(TrimBelow33(HeaderValue(headerText, "content-encoding")), "gzip");
    chunked_ = SameTextAscii(TrimBelow33(HeaderValue(headerText, "transfer-encoding")), "chunked");
    // Without a length the body runs to the end of the connection when the server says it
    // will close it; otherwise the response ends with its header.
    close_delimited_ = !chunked_ && !length_given &&
                       SameTextAscii(TrimBelow33(HeaderValue(headerText, "connection")), "close");
  }
  // Chunked framing is looked at first, so it prevails over a Content-Length sent along with it.
  if (chunked_) {
    if (body.empty()) return State::NeedMore;
    const std::string_view rest(body);
    switch (chunks_.Scan(rest, error)) {
      case ChunkWalker::Result::Incomplete:
        return State::NeedMore;
      case ChunkWalker::Result::Bad:
        return State::Failed;
      case ChunkWalker::Result::Complete:
        break;
    }
    // rest is a view into body, so this has to be worked out before body is replaced.
    surplus_ = rest.size() > chunks_.End();
    body = std::move(chunks_.Data());
    return Finish(body, "UnGZip chunked data fails: ", error) ? State::Complete : State::Failed;
  }
  // More bytes can never finish such a body; Closed does.
  if (close_delimited_) return State::NeedMore;
  // When the header gave no length this is 0: the response is complete with an empty body, and
  // bytes behind it are surplus.
  const size_t length = static_cast<size_t>(content_length_);
  if (body.size() < length) return State::NeedMore;
  surplus_ = body.size() > length;
  body.resize(length);
  return Finish(body, "UnGZip data fails: ", error) ? State::Complete : State::Failed;
}

ResponseFramer::State ResponseFramer::Closed(std::string& body, std::string& headerText,
                                             std::string& error) {
  if (type_ == rtHttp) {
    // One more look at the buffer: a response that is already whole, or bad, is reported as such
    // in spite of the close.
    State s = CheckHttp(body, headerText, error);
    if (s != State::NeedMore) return s;
    if (header_done_ && close_delimited_) {
      return Finish(body, "UnGZip data fails: ", error) ? State::Complete : State::Failed;
    }
  }
  error = "Connection closed before the response was complete.";
  return State::Failed;
}

}  // namespace arkivo
