// Response framing: the bytes of a response, cut into pieces, must frame the same way as when
// they arrive at once, and where the response is plainly framed (a 2xx status, one
// Content-Length, chunked coding or a close) the body must be exactly what the framing says.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "net/framing.h"
#include "platform/text.h"

using namespace arkivo;
using fuzz::Require;
using State = ResponseFramer::State;

namespace {

struct Outcome {
  State state = State::NeedMore;
  std::string body, header;
};

// Feeds the bytes in pieces as a socket would deliver them, then reports the close.
Outcome Feed(TProtocolType type, bool autoDecompress, std::string_view bytes,
             const std::vector<size_t>& pieces) {
  // A small reserve bound: under the sanitizers each large block costs its shadow memory, and
  // the reserve changes no outcome.
  ResponseFramer framer(type, autoDecompress, 4096);
  Outcome out;
  std::string received, error;
  size_t at = 0;
  for (size_t piece : pieces) {
    received.append(bytes.substr(at, piece));
    at += piece;
    out.state = framer.Check(received, out.header, error);
    if (out.state != State::NeedMore) break;
  }
  if (out.state == State::NeedMore) out.state = framer.Closed(received, out.header, error);
  if (out.state == State::Complete) out.body = std::move(received);
  return out;
}

// A response head read strictly: the status code is the decimal number between the first two
// blanks of the first line, every other line is one field "name: value" (names compared whole).
// A head with control characters or a line that is no field is not well formed; nothing is
// required of how such a response is framed.
constexpr std::string_view kTokenChars =
    "!#$%&'*+-.^_`|~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

struct Head {
  bool complete = false;
  bool wellFormed = true;
  size_t size = 0;  // up to and including the blank line
  std::string_view code;
  std::vector<std::pair<std::string_view, std::string_view>> fields;

  explicit Head(std::string_view bytes) {
    const size_t end = bytes.find("\r\n\r\n");
    if (end == std::string_view::npos) return;
    complete = true;
    size = end + 4;
    std::string_view rest = bytes.substr(0, end + 2);
    for (char c : rest.substr(0, end)) {
      const auto u = static_cast<unsigned char>(c);
      if ((u < 32 && c != '\t' && c != '\r' && c != '\n') || u == 127) wellFormed = false;
    }
    const std::string_view status = rest.substr(0, rest.find("\r\n"));
    rest.remove_prefix(status.size() + 2);
    if (status.find_first_of("\r\n") != std::string_view::npos) wellFormed = false;
    const size_t first = status.find(' ');
    if (first != std::string_view::npos) {
      const size_t second = status.find(' ', first + 1);
      if (second != std::string_view::npos) code = status.substr(first + 1, second - first - 1);
    }
    while (!rest.empty()) {
      const std::string_view line = rest.substr(0, rest.find("\r\n"));
      rest.remove_prefix(line.size() + 2);
      const size_t colon = line.find(':');
      const std::string_view name = line.substr(0, colon);
      if (line.find_first_of("\r\n") != std::string_view::npos) wellFormed = false;
      if (colon == std::string_view::npos || name.empty() ||
          name.find_first_not_of(kTokenChars) != std::string_view::npos)
        wellFormed = false;
      fields.emplace_back(name, colon == std::string_view::npos
                                    ? std::string_view()
                                    : TrimBelow33(line.substr(colon + 1)));
    }
  }
  bool Success() const {
    std::string_view digits = TrimBelow33(code);
    if (digits.empty() || digits.find_first_not_of("0123456789") != digits.npos) return false;
    // A decimal number: leading zeros do not change its value.
    digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size() - 1));
    if (digits.size() > 9) return false;
    const int value = std::stoi(std::string(digits));
    return value >= 200 && value <= 299;
  }
  int Count(std::string_view name) const {
    int n = 0;
    for (const auto& f : fields) n += SameTextAscii(f.first, name);
    return n;
  }
  std::string_view Value(std::string_view name) const {
    for (const auto& f : fields)
      if (SameTextAscii(f.first, name)) return f.second;
    return {};
  }
};

enum class Chunks { Complete, Incomplete, Bad };

// Chunked coding read strictly: each size line (1 to 15 hexadecimal digits, nothing else: no
// blanks, no extensions) ends in CR LF and each chunk's data is followed by CR LF; the body ends
// at the CR of the zero-size line.
Chunks ReadChunks(std::string_view body, std::string& data) {
  size_t pos = 0;
  for (;;) {
    const size_t cr = body.find('\r', pos);
    if (cr == std::string_view::npos) return Chunks::Incomplete;
    const std::string_view line = body.substr(pos, cr - pos);
    if (line.empty() || line.size() > 15) return Chunks::Bad;
    uint64_t size = 0;
    for (char c : line) {
      int d = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
      if (d < 0) return Chunks::Bad;
      size = size << 4 | static_cast<uint64_t>(d);
    }
    if (cr + 1 >= body.size()) return Chunks::Incomplete;
    if (body[cr + 1] != '\n') return Chunks::Bad;
    if (size == 0) {
      // The trailer: lines each ended by CR LF, up to the empty one that ends the body.
      for (size_t at = cr + 2;;) {
        const size_t end = body.find('\r', at);
        if (end == std::string_view::npos || end + 1 >= body.size()) return Chunks::Incomplete;
        if (body[end + 1] != '\n') return Chunks::Bad;
        if (end == at) return Chunks::Complete;
        at = end + 2;
      }
    }
    const size_t start = cr + 2;
    if (size > body.size() - start || body.size() - start - size < 2) return Chunks::Incomplete;
    if (body.substr(start + size, 2) != "\r\n") return Chunks::Bad;
    data.append(body.substr(start, size));
    pos = start + size + 2;
  }
}

void CheckHttp(std::string_view bytes, bool autoDecompress, const Outcome& r) {
  if (r.state == State::Complete) {
    Require(Head(r.header + "\r\n").Success(), "a response without a 2xx status is complete");
  }
  const Head head(bytes);
  if (!head.complete || !head.wellFormed || !head.Success()) return;
  if (autoDecompress && head.Count("content-encoding") != 0) return;
  const int lengths = head.Count("content-length"), codings = head.Count("transfer-encoding");
  const std::string_view rest = bytes.substr(head.size);
  if (codings == 0 && lengths == 1) {
    const std::string_view text = head.Value("content-length");
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != text.npos)
      return;
    const size_t length = std::stoull(std::string(text));
    if (rest.size() >= length) {
      Require(r.state == State::Complete,
              "a response with all its Content-Length bytes is not complete");
      Require(r.body == rest.substr(0, length), "the body is not the Content-Length bytes");
    } else {
      Require(r.state != State::Complete, "a response short of its Content-Length is complete");
    }
  } else if (codings == 0 && lengths == 0) {
    const int connections = head.Count("connection");
    if (connections > 1) return;
    const bool close = connections == 1 && SameTextAscii(head.Value("connection"), "close");
    Require(r.state == State::Complete, "a response without length or coding is not complete");
    Require(r.body == (close ? rest : std::string_view()),
            close ? "the body is not everything up to the close"
                  : "a response without length has a body");
  } else if (codings == 1 && lengths == 0 &&
             SameTextAscii(head.Value("transfer-encoding"), "chunked")) {
    std::string data;
    switch (ReadChunks(rest, data)) {
      case Chunks::Complete:
        Require(r.state == State::Complete, "a whole chunked body is not complete");
        Require(r.body == data, "the body is not the chunks' data");
        break;
      case Chunks::Incomplete:
        Require(r.state != State::Complete, "a chunked body cut short is complete");
        break;
      case Chunks::Bad:
        Require(r.state != State::Complete, "a damaged chunked body is complete");
        break;
    }
  }
}

void CheckLengthLead(std::string_view bytes, const Outcome& r) {
  if (bytes.size() < 4) {
    Require(r.state != State::Complete, "a response without its count is complete");
    return;
  }
  int32_t n = 0;
  for (int k = 3; k >= 0; --k)
    n = static_cast<int32_t>(static_cast<uint32_t>(n) << 8 | static_cast<uint8_t>(bytes[k]));
  if (n <= 0) {
    Require(r.state == State::Failed, "a count below 1 is not refused");
  } else if (bytes.size() - 4 >= static_cast<size_t>(n)) {
    Require(r.state == State::Complete && r.body == bytes.substr(4, static_cast<size_t>(n)),
            "the body is not the counted bytes");
  } else {
    Require(r.state != State::Complete, "a response short of its count is complete");
  }
}

}  // namespace

// Input: a control byte (the framing, and how large the pieces are), then the bytes received.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t control = in.Byte();
  const std::string_view bytes = in.Rest();
  const TProtocolType type = control % 3 == 2 ? rtLengthLead : rtHttp;
  const bool autoDecompress = control % 3 == 0;

  // Pieces of 1 to span bytes, span a power of two from 1 (byte by byte) to 128.
  const size_t span = size_t{1} << (control / 3 % 8);
  uint32_t random = control * 2654435761u + 1;
  std::vector<size_t> pieces;
  for (size_t total = 0; total < bytes.size();) {
    random = random * 1103515245u + 12345u;
    const size_t piece = 1 + (random >> 16) % span;
    pieces.push_back(piece);
    total += piece;
  }

  const Outcome cut = Feed(type, autoDecompress, bytes, pieces);
  const Outcome whole = Feed(type, autoDecompress, bytes, {bytes.size()});
  Require(cut.state == whole.state, "pieces and the whole response end in different states");
  if (whole.state == State::Complete) {
    Require(cut.body == whole.body, "pieces and the whole response give different bodies");
    Require(cut.header == whole.header, "pieces and the whole response give different headers");
  }
  if (type == rtHttp) {
    CheckHttp(bytes, autoDecompress, whole);
  } else {
    CheckLengthLead(bytes, whole);
  }
  return 0;
}
