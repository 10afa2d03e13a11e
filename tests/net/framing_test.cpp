// Where an HTTP answer ends, fed to the framer in pieces of every size: the same result
// whichever way the bytes arrive.
#include "net/framing.h"

#include <gtest/gtest.h>

#include <string>

#include "net/gzip.h"

using namespace arkivo;

namespace {

// Checks how ResponseFramer finds the end of an HTTP answer and how header fields are looked up.
// Frame() plays the connection: it appends slices of a canned answer to one buffer, asks the
// framer after each slice, and reports a close if the answer never completes. The tests compare
// the resulting Outcome with the expected state, body or error text. The main table is run at
// several slice sizes, so a result that depends on where the bytes were split shows up as a
// failure.
struct Outcome {
  ResponseFramer::State state;
  std::string body, error;
  bool surplus = false;
};

// Feeds wire in pieces of piece bytes, then reports a close when the framer still wants more.
Outcome Frame(const std::string& wire, size_t piece, bool autoDecompress = true) {
  // A new framer for each answer, so nothing carries over between cases. The piece size must not
  // be 0, or the loop below would never advance.
  ResponseFramer framer(rtHttp, autoDecompress);
  Outcome out;
  std::string header;
  for (size_t at = 0; at < wire.size(); at += piece) {
    // The same string is input and output: raw bytes are added here, and once the answer is
    // complete the tests expect it to hold the body alone. substr shortens the last piece by
    // itself.
    out.body += wire.substr(at, piece);
    out.state = framer.Check(out.body, header, out.error);
    if (out.state != ResponseFramer::State::NeedMore) {
      // Feeding stops at the first final state, so surplus can show only when the extra bytes came
      // in the same piece as the end of the answer.
      out.surplus = framer.Surplus();
      return out;
    }
  }
  // Reached when all bytes are in and the framer still wants more, as with a chunked body cut
  // short at "hel" of 5 bytes.
  out.state = framer.Closed(out.body, header, out.error);
  return out;
}

// Ends after the status line's CR LF, so a case can append fields directly and must add the empty
// line itself.
const std::string kOk = "HTTP/1.1 200 OK\r\n";

}  // namespace

TEST(FramingTest, AnswersEndWhereTheirHeaderSays) {
  using S = ResponseFramer::State;
  // Each wire text is one answer as sent. Several cases aim at a tempting shortcut: an empty size
  // line could be read as size 0 and end the body early, and ffffffffffffffff is the largest
  // 64-bit value, so adding 2 for the CR LF would wrap round to 1.
  struct Case {
    const char* what;
    std::string wire;
    S state;
    std::string result;  // the body, or the error text
  } cases[] = {
      {"length", kOk + "Content-Length: 5\r\n\r\nhello", S::Complete, "hello"},
      {"a longer name that ends in the same words is another header",
       kOk + "X-Content-Length: 0\r\nContent-Length: 5\r\n\r\nhello", S::Complete, "hello"},
      {"a look-alike transfer coding is not chunked",
       kOk + "X-Transfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n3\r\n", S::Complete,
       "3\r\n"},
      {"names in any letter case", kOk + "cONTENT-lENGTH: 2\r\n\r\nok", S::Complete, "ok"},
      {"bytes beyond the length are not the body", kOk + "Content-Length: 2\r\n\r\nokEXTRA",
       S::Complete, "ok"},
      {"interim answers are read past",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n" + kOk +
           "Content-Length: 2\r\n\r\nok",
       S::Complete, "ok"},
      {"an interim answer before a refusal is still a refusal",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 500 Internal Server Error\r\n"
       "Content-Length: 0\r\n\r\n",
       S::Failed, "Invalid response code: 500"},
      {"switching protocols was never asked for", "HTTP/1.1 101 Switching\r\n\r\n", S::Failed,
       "Invalid response code: 101"},
      {"a negative code", "HTTP/1.1 -5 Odd\r\nContent-Length: 0\r\n\r\n", S::Failed,
       "Invalid response code: -5"},
      {"a code below 100", "HTTP/1.1 42 Odd\r\nContent-Length: 0\r\n\r\n", S::Failed,
       "Invalid response code: 42"},
      {"chunked", kOk + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n",
       S::Complete, "hello world"},
      {"chunked with trailer fields",
       kOk + "Transfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\nX-Sum: 1\r\n\r\n", S::Complete,
       "ab"},
      {"chunk data not followed by CR LF",
       kOk + "Transfer-Encoding: chunked\r\n\r\n2\r\nabXY0\r\n\r\n", S::Failed,
       "Chunk data not followed by CR LF."},
      {"an empty size line does not end a chunked body",
       kOk + "Transfer-Encoding: chunked\r\n\r\n2\r\nab\r\n\r\n", S::Failed,
       "Invalid chunk size line: "},
      {"a size line with an extension", kOk + "Transfer-Encoding: chunked\r\n\r\n5;x=1\r\nhello",
       S::Failed, "Invalid chunk size line: 5;x=1"},
      {"a chunk size that would wrap",
       kOk + "Transfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\nab\r\n0\r\n\r\n", S::Failed,
       "Invalid chunk size line: ffffffffffffffff"},
      {"a size line ended by CR alone",
       kOk + "Transfer-Encoding: chunked\r\n\r\n2\rab\r\n0\r\n\r\n", S::Failed,
       "Invalid chunk line end."},
      {"chunked body cut short", kOk + "Transfer-Encoding: chunked\r\n\r\n5\r\nhel", S::Failed,
       "Connection closed before the response was complete."},
      {"the last chunk without its empty line",
       kOk + "Transfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n", S::Failed,
       "Connection closed before the response was complete."},
  };
  for (const Case& c : cases) {
    // Pieces of one byte split every CR LF and every number, 3 and 7 move the splits about, and
    // the full size delivers everything in one call.
    for (size_t piece : {size_t{1}, size_t{3}, size_t{7}, c.wire.size()}) {
      const Outcome o = Frame(c.wire, piece);
      // Must hold before the next check, because the state decides whether the body or the error
      // is compared.
      ASSERT_EQ(o.state, c.state) << c.what << ", pieces of " << piece << ": " << o.error;
      EXPECT_EQ(c.state == S::Complete ? o.body : o.error, c.result)
          << c.what << ", pieces of " << piece;
    }
  }
}

TEST(FramingTest, SurplusBytesAreReported) {
  // A piece of 1000 bytes exceeds each wire text here, so the end of the answer and whatever
  // follows it reach the framer together.
  const Outcome exact = Frame(kOk + "Content-Length: 2\r\n\r\nok", 1000);
  EXPECT_FALSE(exact.surplus);
  const Outcome extra = Frame(kOk + "Content-Length: 2\r\n\r\nokHTTP/1.1 200 OK\r\n", 1000);
  EXPECT_TRUE(extra.surplus);
  const Outcome chunked =
      Frame(kOk + "Transfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\nmore", 1000);
  EXPECT_EQ(chunked.body, "ab");
  EXPECT_TRUE(chunked.surplus);
}

TEST(FramingTest, GzipBodiesOfBothFramings) {
  const std::string zipped = GZipString(std::string(500, 'q'));
  std::string chunked;
  // Cuts the gzip data into chunks of at most 40 bytes. The size line is in hex, so a full chunk
  // is announced as "28".
  for (size_t at = 0; at < zipped.size(); at += 40) {
    const std::string piece = zipped.substr(at, 40);
    char size[8];
    std::snprintf(size, sizeof size, "%zx", piece.size());
    chunked += size + std::string("\r\n") + piece + "\r\n";
  }
  chunked += "0\r\n\r\n";
  for (const std::string& wire :
       {kOk + "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(zipped.size()) +
            "\r\n\r\n" + zipped,
        kOk + "Content-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked}) {
    // Pieces of 13 bytes let splits fall inside the compressed data as well as the header.
    const Outcome plain = Frame(wire, 13);
    ASSERT_EQ(plain.state, ResponseFramer::State::Complete) << plain.error;
    EXPECT_EQ(plain.body, std::string(500, 'q'));
    // Without decompression the gzip bytes must come out unchanged, though the chunk framing is
    // still removed.
    const Outcome raw = Frame(wire, 13, false);
    EXPECT_EQ(raw.body, zipped);
  }
}

TEST(FramingTest, HeaderLookUpTakesWholeNames) {
  // X-Set-Cookie stands first to catch a search that matches the end of a longer name. The first
  // real match is in lower case with a tab and a space before its value, and it wins over the
  // later b=2.
  const std::string header =
      "HTTP/1.1 200 OK\r\nX-Set-Cookie: no\r\nset-cookie:\t a=1\r\nSet-Cookie: b=2\r\n"
      "Empty:\r\n";
  EXPECT_EQ(HeaderValue(header, "Set-Cookie"), "a=1");
  // Starts non-empty to prove that a field found without a value clears the string; an untouched
  // one would still say "junk".
  std::string value = "junk";
  EXPECT_TRUE(FindHeader(header, "empty", value));
  EXPECT_EQ(value, "");
  EXPECT_FALSE(FindHeader(header, "Cookie", value));
  // The status line is not a field, so its text must not be found as a name.
  EXPECT_FALSE(FindHeader(header, "HTTP/1.1 200 OK", value));
}
