/*
 * Drives TSyncClientSocket directly against the FixtureServer. Host and port come first, then
 * SetActive(true), SendData and ReceiveResponse, and TakeResponse fetches the result. Connect
 * errors are exceptions, which ConnectFailure turns into text; a failed receive returns false and
 * sets LastError. With KeepAlive on, SetActive(false) ends the use but not the connection, so
 * Active and HasConnection can differ.
 */
#include "net/socket_client.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/exception.h"
#include "platform/uihooks.h"
#include "tests/net/fixture.h"

using namespace arkivo;

namespace {

// An unexpected success gives "(connected)", which matches no expected error text, and leaves the
// socket active.
std::string ConnectFailure(SyncSocketBase& s) {
  try {
    s.SetActive(true);
  } catch (const Exception& e) {
    return e.what();
  }
  return "(connected)";
}

}  // namespace

TEST(SocketClientTest, LengthPrefixedResponses) {
  testutil::FixtureServer server({"--lead"});
  TSyncClientSocket s;
  s.SetHost("127.0.0.1");
  s.SetPort(server.Port());
  s.Timeout = 2;
  s.SetActive(true);
  // The prefix and the payload arrive one byte at a time.
  ASSERT_TRUE(s.SendData("split", 5));
  ASSERT_TRUE(s.ReceiveResponse(true)) << s.LastError;
  std::string header, body;
  s.TakeResponse(header, body);
  EXPECT_EQ(body, "payload!");
  // This protocol has only a length in front of the payload, so there is no header text to hand
  // over.
  EXPECT_EQ(header, "");

  struct Case {
    const char* word;
    const char* error;
  } cases[] = {{"zero", "Invalid response data length: 0"},
               {"negative", "Invalid response data length: -5"}};
  // The length is taken as a signed number: -5 must be reported as such and not read as a huge
  // size.
  for (const Case& c : cases) {
    ASSERT_TRUE(s.SendData(c.word, std::strlen(c.word)));
    EXPECT_FALSE(s.ReceiveResponse(true));
    EXPECT_EQ(s.LastError, c.error);
  }
  s.Timeout = 1;
  ASSERT_TRUE(s.SendData("never", 5));
  const int64_t start = SteadyMilliseconds();
  EXPECT_FALSE(s.ReceiveResponse(true));
  EXPECT_EQ(s.LastError, "Timeout on receiving response.");
  EXPECT_LT(SteadyMilliseconds() - start, 3000);

  s.ProtocolType = rtRaw;
  EXPECT_FALSE(s.ReceiveResponse(true));
}

TEST(SocketClientTest, ConnectChecksAndKeptConnections) {
  testutil::FixtureServer server({"--lead"});
  TSyncClientSocket s;
  EXPECT_EQ(ConnectFailure(s), "Host is not specified!");
  s.SetHost("127.0.0.1");
  // The host is checked before the port, so this message appears only once a host is set.
  EXPECT_EQ(ConnectFailure(s), "Port is not specified!");
  s.SetPort(server.Port());
  s.SetActive(true);
  ASSERT_TRUE(s.HasConnection());
  s.SetActive(false);  // KeepAlive: the connection stays
  EXPECT_FALSE(s.Active());
  EXPECT_TRUE(s.HasConnection());
  s.SetActive(true);
  ASSERT_TRUE(s.SendData("split", 5));
  EXPECT_TRUE(s.ReceiveResponse(true));
  s.SetActive(false);
  s.SetPort(0);  // a different port closes the kept connection ...
  EXPECT_FALSE(s.HasConnection());
  EXPECT_EQ(ConnectFailure(s), "Port is not specified!");  // ... and is checked every time
  s.SetPort(server.Port());
  s.SetActive(true);
  s.SetHost("127.0.0.1");  // the same host changes nothing
  EXPECT_TRUE(s.Active());
  // Without KeepAlive the same SetActive(false) closes the connection.
  s.KeepAlive = false;
  s.SetActive(false);
  EXPECT_FALSE(s.HasConnection());

  TSyncClientSocket named;
  named.SetHost("localhost");
  named.SetPort(server.Port());
  named.SetActive(true);
  EXPECT_EQ(named.ResolvedAddress(), "127.0.0.1");
  named.SetHost("LOCALHOST");  // other letter case: a change, the connection closes
  EXPECT_FALSE(named.Active());
  EXPECT_FALSE(named.HasConnection());

  TSyncClientSocket refused;
  refused.SetHost("127.0.0.1");
  refused.SetPort(1);
  EXPECT_EQ(ConnectFailure(refused), "Connect to host failed.");
  EXPECT_FALSE(refused.Active());
}

TEST(SocketClientTest, WaitsLetTheUserInterfaceWork) {
  testutil::FixtureServer server;
  TSyncClientSocket s;
  s.SetHost("127.0.0.1");
  s.SetPort(server.Port());
  s.ProtocolType = rtHttp;
  s.Timeout = 1;
  s.SetActive(true);
  int calls = 0;
  MarkUiThread();
  SetProcessEventsHook([&] { ++calls; });
  // The server leaves this path unanswered, so the receive waits for its whole time-out.
  const std::string request = "GET /never HTTP/1.1\r\n\r\n";
  ASSERT_TRUE(s.SendData(request.data(), request.size()));
  EXPECT_FALSE(s.ReceiveResponse(true));
  // The hook holds a reference to the local counter and must be gone before the test returns.
  SetProcessEventsHook(nullptr);
  // More than ten calls show that the wait runs in short slices and not as one block.
  EXPECT_GT(calls, 10);
}
