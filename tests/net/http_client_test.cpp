/*
 * Runs TSyncHttpClient against a local FixtureServer, where the path selects the shape of the
 * answer, and checks body, error text and the fields filled from the response header. Most
 * requests go through Post, which packs result, body and last error into an Answer. Clients serve
 * several requests in a row, so what one leaves behind, such as a kept connection, added headers
 * or the last host, takes part in the next. The final test runs the mbtool program, expected in
 * ../tools relative to AppDir(), against the same kind of server.
 */
#include "net/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "net/gzip.h"
#include "tests/net/fixture.h"

using namespace arkivo;

namespace {

struct Answer {
  bool ok;
  std::string body;
  std::string error;
};

// LastError is read right after the call, before another request on the same client can change it.
// It is copied after a success too, so it has a meaning only when ok is false.
Answer Post(TSyncHttpClient& client, const std::string& url, const std::string& body = "x") {
  Answer a;
  a.ok = client.PostData(url, body, "text/plain", a.body);
  a.error = client.LastError();
  return a;
}

}  // namespace

TEST(HttpClientTest, ResponseFramings) {
  testutil::FixtureServer server;
  TSyncHttpClient client;
  client.Timeout = 5;
  // The expected texts of /gzip, /chunked-gzip and /no-length are not compared; branches in the
  // loop check those bodies. A 302 is a failure like the 500: the client reports the code and does
  // not follow the redirect.
  struct Case {
    const char* path;
    bool ok;
    std::string expected;  // the body, or the error text
  } cases[] = {
      {"/length", true, "hello world"},
      {"/chunked", true, "hello chunked world"},
      {"/gzip", true, std::string(700, 'z')},  // checked by size below
      {"/chunked-gzip", true, ""},
      {"/mixed-case", true, "mixed"},
      {"/header-only", true, ""},
      {"/continue", true, "ok"},
      {"/no-length", true, ""},
      {"/302", false, "Invalid response code: 302"},
      {"/no-reason", false, "Invalid response code: 500"},
      {"/bad-chunk", false, "Invalid chunk size line: 5;name=x"},
      {"/close-early", false, "Connection closed before the response was complete."},
  };
  // One client runs through all cases, so each failure must also leave it fit for the next
  // request.
  for (const Case& c : cases) {
    Answer a = Post(client, server.Url("127.0.0.1", c.path));
    ASSERT_EQ(a.ok, c.ok) << c.path << ": " << a.error;
    if (!c.ok) {
      EXPECT_EQ(a.error, c.expected) << c.path;
    } else if (std::string(c.path) == "/gzip") {
      // The seven characters of "zipped " a hundred times make 700 bytes.
      EXPECT_EQ(a.body, [] {
        std::string s;
        for (int i = 0; i < 100; ++i) s += "zipped ";
        return s;
      }());
    } else if (std::string(c.path) == "/chunked-gzip") {
      // The chunk framing has to come off before the gzip layer: 50 times 19 characters, 950 bytes
      // in all.
      EXPECT_EQ(a.body.size(), 19u * 50);
      EXPECT_EQ(a.body.substr(0, 19), "zipped and chunked ");
    } else if (std::string(c.path) == "/no-length") {
      EXPECT_EQ(a.body.size(), 21u * 300);  // the body runs to the close, not cut at the header
    } else {
      EXPECT_EQ(a.body, c.expected) << c.path;
    }
  }
  // Bytes behind an answer belong to no request, whether they come with it or later: the
  // connection is not used again.
  for (const char* stray : {"/surplus", "/late-stray"}) {
    Answer first = Post(client, server.Url("127.0.0.1", stray));
    ASSERT_TRUE(first.ok) << first.error;
    EXPECT_EQ(first.body, "ok");
    // Gives bytes sent after the answer time to arrive while the connection is idle. Without the
    // pause the next request could be over before they came, and the test would miss them.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    Answer next = Post(client, server.Url("127.0.0.1", "/length"));
    ASSERT_TRUE(next.ok) << stray << ": " << next.error;
    EXPECT_EQ(next.body, "hello world") << stray;
  }

  // Compressed bodies stay compressed on request; the length then comes from the header.
  client.AutoDecompress = false;
  Answer raw = Post(client, server.Url("127.0.0.1", "/gzip"));
  ASSERT_TRUE(raw.ok);
  // UnGZipString gives an empty string for a damaged member, so a size of 700 also shows that the
  // body is still one whole gzip member.
  EXPECT_EQ(UnGZipString(raw.body).size(), 700u);
  EXPECT_EQ(client.ContentLength, static_cast<int64_t>(raw.body.size()));
  EXPECT_EQ(client.ContentEncoding, "gzip");
  // Chunk framing is removed even with AutoDecompress off; only the gzip layer stays.
  Answer chunked_raw = Post(client, server.Url("127.0.0.1", "/chunked-gzip"));
  ASSERT_TRUE(chunked_raw.ok);
  EXPECT_EQ(UnGZipString(chunked_raw.body).size(), 19u * 50);

  // The time-out is handed to a connection when it opens: a new client for a short one.
  TSyncHttpClient impatient;
  impatient.Timeout = 1;
  const int64_t start = SteadyMilliseconds();
  Answer never = Post(impatient, server.Url("127.0.0.1", "/never"));
  EXPECT_FALSE(never.ok);
  EXPECT_EQ(never.error, "Timeout on receiving response.");
  // Only an upper bound, with room for a slow machine.
  EXPECT_LT(SteadyMilliseconds() - start, 3000);
}

TEST(HttpClientTest, RequestTextAndHeaders) {
  testutil::FixtureServer server;
  TSyncHttpClient client;
  client.AddHeader("X-Session", "abc");
  client.AddHeader("Accept-Encoding", "identity");  // sent in addition, not merged
  const std::string port = std::to_string(server.Port());
  Answer a = Post(client, "HTTP://127.0.0.1:" + port + "/echo?b=c", "");
  ASSERT_TRUE(a.ok) << a.error;
  // The echoed body is the request as the server received it, so this fixes the order of the
  // lines, the port in Host and the Content-Length of 0 for an empty body. Added headers follow
  // the built-in ones and precede Connection, which is why Accept-Encoding appears twice.
  EXPECT_EQ(a.body,
            "POST /echo?b=c HTTP/1.1\r\n"
            "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
            "Accept-Encoding: gzip\r\n"
            "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) Chrome/60.0.3100.0 "
            "Safari/537.36\r\n"
            "Host: 127.0.0.1:" +
                port +
                "\r\n"
                "Content-Type: text/plain\r\n"
                "Content-Length: 0\r\n"
                "X-Session: abc\r\n"
                "Accept-Encoding: identity\r\n"
                "Connection: keep-alive\r\n\r\n");
  EXPECT_EQ(client.StatusCode, 200);
  EXPECT_FALSE(client.IsHttps);
  EXPECT_EQ(client.Port(), server.Port());

  Answer named = Post(client, server.Url("localhost", "/echo"), "body");
  ASSERT_TRUE(named.ok);
  // Added headers stay for later requests until ClearHeaders. A host name instead of an IPv4
  // literal changes the last line to "Connection: close".
  EXPECT_NE(named.body.find("X-Session: abc\r\nAccept-Encoding: identity\r\nConnection: close\r\n"
                            "\r\nbody"),
            std::string::npos);
  client.ClearHeaders();
  Answer cleared = Post(client, server.Url("localhost", "/echo"));
  EXPECT_EQ(cleared.body.find("X-Session"), std::string::npos);

  // A bare path keeps host, port and scheme.
  Answer bare = Post(client, "/length");
  ASSERT_TRUE(bare.ok) << bare.error;
  EXPECT_EQ(bare.body, "hello world");

  ASSERT_TRUE(Post(client, server.Url("127.0.0.1", "/charset")).ok);
  // Media type and character set end up in separate fields.
  EXPECT_EQ(client.ContentType, "text/html");
  EXPECT_EQ(client.Charset, "utf-8");
  EXPECT_EQ(client.Cookie, "id=7");
  EXPECT_NE(client.ResponseHeader.find("HTTP/1.1 200 OK\r\n"), std::string::npos);
}

TEST(HttpClientTest, KeepAliveOnlyForIPv4Literals) {
  testutil::FixtureServer server;
  // Asks through a client of its own, so the state of the client under test is not touched. The
  // answer does not count the connection that asks, but later answers do.
  auto stats = [&] {
    TSyncHttpClient probe;
    return Post(probe, server.Url("localhost", "/stats")).body;
  };
  TSyncHttpClient client;
  ASSERT_TRUE(Post(client, server.Url("127.0.0.1", "/length")).ok);
  ASSERT_TRUE(Post(client, server.Url("127.0.0.1", "/length")).ok);
  EXPECT_TRUE(client.KeepConnection());
  EXPECT_EQ(stats(), "connections=1");
  ASSERT_TRUE(Post(client, server.Url("localhost", "/length")).ok);
  ASSERT_TRUE(Post(client, server.Url("localhost", "/length")).ok);
  EXPECT_FALSE(client.KeepConnection());
  // The first probe was connection 2 and the two localhost requests were 3 and 4; the probe asking
  // now would be 5 and is left out.
  EXPECT_EQ(stats(), "connections=4");  // one kept, one probe, two more

  // A failure closes the kept connection; the next request connects again.
  ASSERT_FALSE(Post(client, server.Url("127.0.0.1", "/302")).ok);
  ASSERT_TRUE(Post(client, server.Url("127.0.0.1", "/length")).ok);
}

TEST(HttpClientTest, FailuresAreAnswersNotExceptions) {
  TSyncHttpClient client;
  Answer a = Post(client, "http://127.0.0.1:port/x");
  EXPECT_FALSE(a.ok);
  // The port text is refused before any connect, so the "Connect to host fails" prefix is absent.
  // In the cases below the exception raised while connecting becomes the text behind that prefix.
  EXPECT_EQ(a.error, "Invalid port in URL: port");
  a = Post(client, "http://127.0.0.1:1/x");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error, "Connect to host fails: Exception-Connect to host failed.");
  // Port 0 counts as not given.
  a = Post(client, "http://127.0.0.1:0/x");
  EXPECT_EQ(a.error, "Connect to host fails: Exception-Port is not specified!");
  a = Post(client, "http://:80/x");
  EXPECT_EQ(a.error, "Connect to host fails: Exception-Host is not specified!");

  MemoryStream response("old");
  EXPECT_FALSE(client.Post("http://127.0.0.1:1/", MemoryStream("x"), "text/plain", response));
  // The old content is gone although the request failed, so a caller cannot take it for an answer.
  EXPECT_EQ(response.Size(), 0u);
}

TEST(HttpClientTest, PostStreamsAndLargeBodies) {
  testutil::FixtureServer server;
  TSyncHttpClient client;
  MemoryStream request(std::string(3 << 20, 'r'));
  request.Seek(0, SeekOrigin::End);  // the whole content is sent, whatever the position
  MemoryStream response;
  ASSERT_TRUE(
      client.Post(server.Url("127.0.0.1", "/echo"), request, "application/octet-stream", response))
      << client.LastError();
  // The stream is left at its end; a caller that wants to read it from the start has to seek
  // first.
  EXPECT_EQ(response.Position(), response.Size());
  // The echo starts with the request header, so only the last 3 MiB (3145728 bytes) are compared
  // with what was sent.
  EXPECT_EQ(response.View().substr(response.Size() - (3 << 20)), request.View());
  ASSERT_TRUE(
      client.Post(server.Url("127.0.0.1", "/big?n=20000000"), MemoryStream(""), "x", response));
  // The stream still held the echo of more than 3 MiB; the exact size shows that it was replaced,
  // not appended to.
  EXPECT_EQ(response.Size(), 20000000u);
}

TEST(MbtoolHttpTest, PostsAndReports) {
  testutil::FixtureServer server;
  testutil::ScratchDir dir;
  SaveStringToFile("payload", dir.File("body"));
  const std::string tool = AppDir() + "../tools/mbtool";
  auto r = testutil::Run(tool + " http post " + server.Url("127.0.0.1", "/echo") + " --data-file " +
                         dir.File("body") + " --content-type text/x-test --header 'X-One: 1'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Content-Type: text/x-test\r\nContent-Length: 7\r\nX-One: 1\r\n"),
            std::string::npos);
  EXPECT_EQ(r.out.substr(r.out.size() - 7), "payload");
  // A find from the end limited to position 0 is a test for "starts with". The response header
  // goes to the error stream, which keeps the standard output down to the body.
  EXPECT_EQ(r.err.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  auto failed = testutil::Run(tool + " http post " + server.Url("127.0.0.1", "/302"));
  // Exit status 1 stands for a failed request, 2 for wrong arguments.
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "mbtool: Invalid response code: 302\n");
  auto usage = testutil::Run(tool + " http post");
  EXPECT_EQ(usage.status, 2);
}
