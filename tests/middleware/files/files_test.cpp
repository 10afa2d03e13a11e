// The remote file component and the node finder against a real mbstandin on its web root, and
// against the canned loopback server for the faults of the wire.
#include "middleware/files/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "data/memdataset.h"
#include "middleware/files/finder.h"
#include "middleware/parcel/synlz.h"
#include "middleware/parcel/tasks.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/text.h"
#include "tests/net/canned_server.h"
#include "tests/session_fixture.h"
#include "tests/standin/standin_fixture.h"

using namespace arkivo;
using testutil::CannedServer;
using testutil::Standin;

namespace {

namespace fs = std::filesystem;

const char* const kNotReady = "System not ready to commit task.";

void Configure(TMBConnection& c, int port) {
  c.Host = "127.0.0.1";
  c.Port = port;
  c.UserId = testutil::kUser;
  c.UserPassword = testutil::kPassword;
  c.ConnectMode = cmRestful;
  // The tests compare exact request counts, and a heartbeat sent during a test would add to them,
  // so the interval is set long.
  c.HeartbeatInterval = 3600;
}

// Counts the outcome events of the components it watches. The handlers keep a pointer to this
// object, so it must stay in place while they can fire; a copy is only a snapshot of the two
// counts.
struct Events {
  int success = 0, fail = 0;
  void Watch(TMBRemoteComponent& c) {
    c.OnTaskSuccess = [this](TMBRemoteComponent*) { ++success; };
    c.OnTaskFail = [this](TMBRemoteComponent*) { ++fail; };
  }
};

std::string Packed(TMBParcel& p) {
  MemoryStream packed;
  const uint8_t* image = p.SaveToBuffer();  // before ImageSize, which it brings up to date
  CompressBuffer(image, static_cast<size_t>(p.ImageSize()), packed);
  return packed.ToString();
}

// Builds the packed parcel a node sends back. An empty error leaves the Error entry out
// altogether; it does not send an empty text.
std::string AnswerBody(bool result, const std::string& error = "") {
  TMBParcel p;
  p.PutBooleanGoods("ProcessResult", result);
  if (!error.empty()) p.PutStringGoods("Error", error);
  return Packed(p);
}

std::string Answer(bool result, const std::string& error = "") {
  return CannedServer::Response(200, AnswerBody(result, error));
}

std::string RequestLine(const std::string& request) {
  return request.substr(0, request.find("\r\n"));
}

// Keeps the head up to and including the line break of its last header, so each header has a break
// on both sides and only a whole line matches, in exact case. If the head has no end, npos + 2
// wraps to 1, a single character remains and the result is false.
bool HasHeader(const std::string& request, const std::string& line) {
  return request.substr(0, request.find("\r\n\r\n") + 2).find("\r\n" + line + "\r\n") !=
         std::string::npos;
}

// A node whose sign-in succeeds and whose other answers the test sets.
class CannedNode {
 public:
  // The connection is configured in the body because the port is known only once the server has
  // been constructed.
  CannedNode() : server_([this](const std::string& r) { return Serve(r); }) {
    conn = std::make_unique<TMBConnection>();
    Configure(*conn, server_.Port());
  }
  bool Connect() { return conn->Connect(); }
  // Answers change while the server is running, so this and Serve take the same lock around the
  // string.
  void SetAnswer(const std::string& answer) {
    std::lock_guard<std::mutex> g(lock_);
    answer_ = answer;
  }
  // The requests other than sign-ins.
  std::vector<std::string> Calls() const {
    std::vector<std::string> out;
    for (const std::string& r : server_.Requests())
      if (RequestLine(r) != "POST /mobile/mbreceiver.avk HTTP/1.1") out.push_back(r);
    return out;
  }
  size_t RequestCount() const { return server_.RequestCount(); }

  std::unique_ptr<TMBConnection> conn;

 private:
  std::string Serve(const std::string& request) {
    // Sign-ins succeed whatever answer is set, so a test can choose a fault before or after it
    // connects.
    if (RequestLine(request) == "POST /mobile/mbreceiver.avk HTTP/1.1") return Answer(true);
    std::lock_guard<std::mutex> g(lock_);
    return answer_;
  }

  std::mutex lock_;
  // Until a test sets an answer, calls other than sign-ins have their connection closed without a
  // reply.
  std::string answer_ = CannedServer::kClose;
  // Declared last on purpose: the lock and the answer exist before the first request can reach
  // Serve, and the server is gone before they are destroyed.
  CannedServer server_;
};

class FilesOnStandin : public ::testing::Test {
 protected:
  void SetUp() override {
    // The session signs in while the fixture is being constructed, so a failure there shows up
    // only as this text and has to stop the test here.
    ASSERT_EQ(session_.error, "");
    files_.SetConnection(&conn_);
    events_.Watch(files_);
    // The server reports resolved paths, so links in the scratch path are resolved here too before
    // the texts are compared.
    root_ = fs::weakly_canonical(standin_.WebRoot()).string();
  }

  // op must succeed, fire OnTaskSuccess once and no OnTaskFail, and leave LastError alone.
  void Succeeds(const char* what, const std::function<bool()>& op) {
    SCOPED_TRACE(what);
    const Events before = events_;
    // A marker text shows whether a successful call touches LastError; an empty one could not tell
    // clearing from leaving alone.
    files_.LastError = "earlier";
    EXPECT_TRUE(op()) << files_.LastError;
    EXPECT_EQ(files_.LastError, "earlier");
    EXPECT_EQ(events_.success, before.success + 1);
    EXPECT_EQ(events_.fail, before.fail);
  }

  // "name:SortOrder;" per row from the current row on.
  static std::string Rows(TMBMemDataset& ds) {
    std::string out;
    // There is no First() here: a listing has to leave the dataset on its first row, or rows would
    // be missing from the text.
    for (; !ds.Eof(); ds.Next())
      out += ds.FieldByName("FileName").AsString() + ":" +
             std::to_string(ds.FieldByName("SortOrder").AsInteger()) + ";";
    return out;
  }

  // The order matters: the session needs the running server, and the component uses the session's
  // connection. Destruction runs backwards, so files_ goes before the connection and the
  // connection before the server.
  Standin standin_;
  testutil::SignedIn session_{standin_};
  TMBConnection& conn_ = session_.connection;
  TMBFiles files_;
  Events events_;
  std::string root_;
};

TEST_F(FilesOnStandin, FunctionsRoundTripOnTheWebRoot) {
  std::string path, disks;
  Succeeds("GetPath", [&] { return files_.GetPath(kPathWebRoot, path); });
  EXPECT_EQ(path, root_);
  Succeeds("GetDiskList", [&] { return files_.GetDiskList(disks); });
  EXPECT_EQ(disks, root_ + "\r\n");

  // Every byte value, long enough to need more than one packed block; and an empty file.
  std::string bytes(300000, '\0');
  // Steps of 7 modulo 251 share no factor, so the pattern passes through the values 0 to 250
  // before it repeats. Binary values such as zero and line breaks are among them.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  for (const std::string& content : {bytes, std::string()}) {
    SCOPED_TRACE(content.size());
    const std::string name = content.empty() ? "docs/empty.txt" : "docs/data.bin";
    MemoryStream out(content);
    out.Seek(0, SeekOrigin::End);  // the whole stream goes, wherever its position
    Succeeds("WriteFile", [&] { return files_.WriteFile(out, name); });
    std::string on_disk = "unread";
    ASSERT_TRUE(LoadFileToString(root_ + "/" + name, on_disk));
    EXPECT_EQ(on_disk, content);

    MemoryStream in("older and longer content than the empty file");
    // The stream starts with old text and a position in the middle. ReadFile must replace all of
    // it, also with nothing for the empty file, and leave the position at the end.
    in.SetPosition(5);
    Succeeds("ReadFile", [&] { return files_.ReadFile(name, in); });
    EXPECT_EQ(in.View(), content);
    EXPECT_EQ(in.Position(), in.Size());
  }

  Succeeds("CreateDirectory", [&] { return files_.CreateDirectory("docs/sub/deeper"); });
  EXPECT_TRUE(fs::is_directory(root_ + "/docs/sub/deeper"));
  Succeeds("DirectoryExists", [&] { return files_.DirectoryExists("docs/sub"); });

  // Folders first with SortOrder 0; a second listing replaces the rows of the first.
  TMBMemDataset ds;
  // Both an absolute folder under the web root and a relative one are accepted; the next listing
  // uses the relative form.
  Succeeds("GetFileList", [&] { return files_.GetFileList(root_ + "/docs", 511, "*", &ds); });
  EXPECT_EQ(Rows(ds), "sub:0;data.bin:1;empty.txt:1;");
  Succeeds("GetFileList", [&] { return files_.GetFileList("docs", 511, "*.bin", &ds); });
  ASSERT_FALSE(ds.Eof());
  // Two rows and not five: the earlier three are gone. The mask drops empty.txt but does not apply
  // to folders, so sub stays.
  EXPECT_EQ(ds.RecordCount(), 2);
  EXPECT_EQ(Rows(ds), "sub:0;data.bin:1;");

  Succeeds("DeleteFile", [&] { return files_.DeleteFile("docs/data.bin"); });
  EXPECT_FALSE(fs::exists(root_ + "/docs/data.bin"));
}

TEST_F(FilesOnStandin, DirectoryExistsTellsAMissingFolderFromAFailedRequest) {
  files_.LastError = "earlier";
  // False has two meanings. When the server answers that the folder is absent, no fail event fires
  // and LastError is kept; when the request itself is refused, both change. Callers who need the
  // difference must look there.
  EXPECT_FALSE(files_.DirectoryExists("docs/missing"));
  EXPECT_EQ(events_.fail, 0);
  EXPECT_EQ(files_.LastError, "earlier");

  EXPECT_FALSE(files_.DirectoryExists("../x"));
  EXPECT_EQ(events_.fail, 1);
  EXPECT_EQ(files_.LastError, "Path outside the web root: ../x");
}

TEST_F(FilesOnStandin, ServerFailuresGiveTheServerText) {
  MemoryStream stream("content");
  std::string path = "untouched";
  TMBMemDataset ds;
  // All but the dataset case expect the server's own wording. A null dataset must be reported as a
  // failed task in the same way, with an event and a text.
  const struct {
    const char* what;
    std::function<bool()> op;
    std::string error;
  } cases[] = {
      {"read missing", [&] { return files_.ReadFile("missing.txt", stream); },
       "File not found: missing.txt"},
      {"read escaping", [&] { return files_.ReadFile("../x", stream); },
       "Path outside the web root: ../x"},
      {"write escaping", [&] { return files_.WriteFile(stream, "../evil.txt"); },
       "Path outside the web root: ../evil.txt"},
      {"delete missing", [&] { return files_.DeleteFile("missing.txt"); },
       "Cannot delete file: missing.txt"},
      {"create escaping", [&] { return files_.CreateDirectory("../x"); },
       "Path outside the web root: ../x"},
      {"list missing", [&] { return files_.GetFileList("nowhere", 511, "*", &ds); },
       "Folder not found: nowhere"},
      {"list without dataset", [&] { return files_.GetFileList(root_, 511, "*", nullptr); },
       "Load return data to dataset object failed."},
      {"unknown path type", [&] { return files_.GetPath(5, path); }, "Unknown path type: 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Events before = events_;
    files_.LastError.clear();
    EXPECT_FALSE(c.op());
    EXPECT_EQ(files_.LastError, c.error);
    EXPECT_EQ(events_.fail, before.fail + 1);
    EXPECT_EQ(events_.success, before.success);
  }
  EXPECT_FALSE(fs::exists(standin_.Path("evil.txt")));
}

TEST_F(FilesOnStandin, TargetCredentialsReplaceTheConnections) {
  std::string path;
  files_.SetTargetUserId(testutil::kUser);
  // The connection is already signed in with the right password, so a refusal proves that the
  // target's credentials are sent instead. Correcting them is enough; no new sign-in is needed.
  files_.SetTargetUserPassword("wrong");
  EXPECT_FALSE(files_.GetPath(kPathWebRoot, path));
  EXPECT_EQ(files_.LastError, "Access denied: wrong user name or password.");
  files_.SetTargetUserPassword(testutil::kPassword);
  Succeeds("GetPath", [&] { return files_.GetPath(kPathWebRoot, path); });
}

TEST_F(FilesOnStandin, FinderGivesTheServerClock) {
  TMBFinder finder;
  finder.SetConnection(&conn_);
  events_.Watch(finder);
  TDateTime when = 0;
  int32_t week = 0;
  ASSERT_TRUE(finder.GetServerDateTime(when, week)) << finder.LastError;
  // A TDateTime counts days, so 1.0 / 1440 allows one minute between the two clock readings.
  EXPECT_NEAR(when, Now(), 1.0 / 1440);
  EXPECT_GE(week, 1);
  EXPECT_LE(week, 7);
  EXPECT_EQ(events_.success, 1);
  EXPECT_EQ(events_.fail, 0);
}

// Each operation once; all must refuse without a request or an event.
void ExpectRefused(TMBFiles& files, TMBFinder& finder) {
  Events events;
  events.Watch(files);
  events.Watch(finder);
  std::string disks = "untouched", path = "untouched";
  MemoryStream stream("kept");
  TMBMemDataset ds;
  // Values that no real answer would give, such as week 9 where the server sends 1 to 7, reveal
  // any write to the outputs.
  TDateTime when = 1.5;
  int32_t week = 9;
  const struct {
    const char* what;
    std::function<bool()> op;
    // Each component keeps its own LastError, so a case names the one whose text is checked.
    TMBRemoteComponent& component;
  } cases[] = {
      {"GetDiskList", [&] { return files.GetDiskList(disks); }, files},
      {"GetFileList", [&] { return files.GetFileList("", 511, "*", &ds); }, files},
      {"CreateDirectory", [&] { return files.CreateDirectory("d"); }, files},
      {"DeleteFile", [&] { return files.DeleteFile("f"); }, files},
      {"GetPath", [&] { return files.GetPath(kPathWebRoot, path); }, files},
      {"ReadFile", [&] { return files.ReadFile("f", stream); }, files},
      {"WriteFile", [&] { return files.WriteFile(stream, "f"); }, files},
      {"DirectoryExists", [&] { return files.DirectoryExists("d"); }, files},
      {"GetServerDateTime", [&] { return finder.GetServerDateTime(when, week); }, finder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.component.LastError.clear();
    EXPECT_FALSE(c.op());
    EXPECT_EQ(c.component.LastError, kNotReady);
  }
  // A refusal for want of a connection returns false and sets LastError but fires no event, unlike
  // a task that was sent and failed. Outputs keep their values as well.
  EXPECT_EQ(events.success + events.fail, 0);
  EXPECT_EQ(disks, "untouched");
  EXPECT_EQ(path, "untouched");
  EXPECT_EQ(stream.View(), "kept");
  EXPECT_EQ(when, 1.5);
  EXPECT_EQ(week, 9);
}

TEST(FilesNotReady, EveryOperationRefusesAtOnce) {
  {
    SCOPED_TRACE("no connection");
    TMBFiles files;
    TMBFinder finder;
    ExpectRefused(files, finder);
  }
  CannedNode node;
  TMBFiles files;
  TMBFinder finder;
  files.SetConnection(node.conn.get());
  finder.SetConnection(node.conn.get());
  {
    SCOPED_TRACE("never connected");
    ExpectRefused(files, finder);
    EXPECT_EQ(node.RequestCount(), 0u);
  }
  {
    SCOPED_TRACE("disconnected");
    ASSERT_TRUE(node.Connect()) << node.conn->LastError;
    node.conn->Disconnect();
    // Taken after Disconnect, so the sign-in and whatever disconnecting sends are already counted
    // and only requests from the refused calls could raise it.
    const size_t signed_in = node.RequestCount();
    ExpectRefused(files, finder);
    EXPECT_EQ(node.RequestCount(), signed_in);
  }
}

TEST(FilesOnTheWire, ExchangeFaultsEmptyTheDiskList) {
  MemoryStream packed_junk;
  const std::string junk = "packed, but not a parcel image";
  // Packing the junk properly gets it past the unpacking step, so the failure comes from reading
  // the parcel.
  CompressBuffer(junk.data(), junk.size(), packed_junk);
  const struct {
    const char* what;
    std::string answer, error;
  } cases[] = {
      {"empty body", CannedServer::Response(200, ""), "Invalid response data."},
      {"garbage body", CannedServer::Response(200, "garbage, not packed"),
       "Load response parcel from stream failed."},
      {"packed non-parcel", CannedServer::Response(200, packed_junk.ToString()),
       "Load response parcel from stream failed."},
      {"status 500 with a good body", CannedServer::Response(500, AnswerBody(true)),
       "Invalid response data."},
      {"closed unanswered", CannedServer::kClose, "Invalid response data."},
      {"refused by the node", Answer(false, "Disks hidden."), "Disks hidden."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CannedNode node;
    ASSERT_TRUE(node.Connect()) << node.conn->LastError;
    node.SetAnswer(c.answer);
    TMBFiles files;
    files.SetConnection(node.conn.get());
    Events events;
    events.Watch(files);
    std::string disks = "stale";
    EXPECT_FALSE(files.GetDiskList(disks));
    EXPECT_EQ(files.LastError, c.error);
    // Once a request has gone out, a failure empties the result, so a stale list cannot pass for a
    // new one.
    EXPECT_EQ(disks, "");
    EXPECT_EQ(events.fail, 1);
    EXPECT_EQ(events.success, 0);
    // One request only: a failed exchange is not repeated, even when the connection was closed
    // without an answer. The check also guards the index below.
    ASSERT_EQ(node.Calls().size(), 1u);
    const std::string request = node.Calls()[0];
    EXPECT_EQ(RequestLine(request), "POST /common/remotefiles.avk HTTP/1.1");
    EXPECT_TRUE(HasHeader(request, "Accept-Encoding: identity")) << request;
  }
}

TEST(FilesOnTheWire, MobileHostOnlyForAnotherNodeThroughTheProxy) {
  // The connection's own node is china, compared without regard to case, and an empty target means
  // the same node. Through the proxy the request for beijing goes to the connected node with the
  // target named in a header; without the proxy the target must be found in the node table, and
  // failing that nothing is sent.
  const struct {
    const char* target;
    bool proxy;
    const char* header;  // nullptr: none; "" : no request at all
  } cases[] = {
      {"", true, nullptr},      {"china", true, nullptr},
      {"CHINA", true, nullptr}, {"beijing", true, "X-Mobile-Host: beijing"},
      {"", false, nullptr},     {"china", false, nullptr},
      {"beijing", false, ""},  // not in the node table
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.target) + (c.proxy ? " through the proxy" : " directly"));
    CannedNode node;
    node.conn->RemotingProxy = c.proxy;
    ASSERT_TRUE(node.Connect()) << node.conn->LastError;
    node.SetAnswer(Answer(true));
    TMBFiles files;
    files.SetConnection(node.conn.get());
    files.SetTargetNodeId(c.target);
    const bool done = files.CreateDirectory("d");
    const std::vector<std::string> calls = node.Calls();
    // The empty header text marks the case without a request, so it must be handled before
    // calls[0] is touched.
    if (c.header != nullptr && *c.header == '\0') {
      EXPECT_FALSE(done);
      EXPECT_EQ(files.LastError, "Locate target node failed.");
      EXPECT_TRUE(calls.empty());
      continue;
    }
    EXPECT_TRUE(done) << files.LastError;
    ASSERT_EQ(calls.size(), 1u);
    if (c.header != nullptr) {
      EXPECT_TRUE(HasHeader(calls[0], c.header)) << calls[0];
    } else {
      // The head is lowered first so that absence is proved for any spelling of the header name;
      // HasHeader compares exact case.
      const std::string head = ToLowerAscii(calls[0].substr(0, calls[0].find("\r\n\r\n")));
      EXPECT_EQ(head.find("x-mobile-host"), std::string::npos) << calls[0];
    }
  }
}

TEST(FinderOnTheWire, AnswersWithoutResultOrWeek) {
  CannedNode node;
  ASSERT_TRUE(node.Connect()) << node.conn->LastError;
  TMBFinder finder;
  finder.SetConnection(node.conn.get());
  Events events;
  events.Watch(finder);
  TDateTime when = 1.5;
  int32_t week = 9;

  node.SetAnswer(Answer(false, "The node's own reason."));
  EXPECT_FALSE(finder.GetServerDateTime(when, week));
  // The finder replaces the node's reason with a fixed text of its own, where TMBFiles passes the
  // node's text on.
  EXPECT_EQ(finder.LastError, "Get server datetime failed.");
  EXPECT_EQ(events.fail, 1);
  EXPECT_EQ(events.success, 0);
  ASSERT_EQ(node.Calls().size(), 1u);
  EXPECT_EQ(RequestLine(node.Calls()[0]), "POST /mobile/mbfinder.avk HTTP/1.1");

  TMBParcel p;
  p.PutBooleanGoods("ProcessResult", true);
  const double stamp = 45000.25;
  p.PutGoods("ServerDateTime", 5, &stamp, sizeof stamp);
  node.SetAnswer(CannedServer::Response(200, Packed(p)));
  ASSERT_TRUE(finder.GetServerDateTime(when, week)) << finder.LastError;
  // The double travels as its raw bytes, and 45000.25 is exact in binary, so plain equality holds
  // without a tolerance.
  EXPECT_EQ(when, stamp);
  // An answer without a week still succeeds and sets the output to 0, outside the range 1 to 7,
  // replacing the earlier 9.
  EXPECT_EQ(week, 0);
  EXPECT_EQ(events.success, 1);
}

TEST(FilesLifetime, ComponentOutlivesItsConnection) {
  CannedNode node;
  ASSERT_TRUE(node.Connect()) << node.conn->LastError;
  TMBFiles files;
  TMBFinder finder;
  files.SetConnection(node.conn.get());
  finder.SetConnection(node.conn.get());
  {
    // One that goes first must not be reached by the connection's farewell.
    TMBFiles early;
    early.SetConnection(node.conn.get());
  }
  // Destroying the connection must clear the pointer in each component still attached; otherwise
  // the calls below would use a dead object. Afterwards they act as if no connection had been set.
  node.conn.reset();
  EXPECT_EQ(files.Connection(), nullptr);
  EXPECT_EQ(finder.Connection(), nullptr);
  ExpectRefused(files, finder);
}

}  // namespace
