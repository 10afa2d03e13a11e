// mbtool call against a real mbstandin: a goods list in, the answer parcel out, exit status.
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "data/json.h"
#include "tests/standin/standin_fixture.h"

using namespace arkivo;
using testutil::Standin;

namespace {

// The relative part is appended without a separator, so this relies on AppDir() ending in a slash.
std::string Tool() {
  return AppDir() + "../tools/mbtool";
}

// Builds the JSON array for a call, with the SystemFlag goods first. No comma is put between task
// and more, so a caller that passes more must end task with one; with more left empty, task must
// have no trailing comma or the list is not valid JSON.
std::string Goods(const std::string& task, const std::string& more = "") {
  return R"([{"name": "SystemFlag", "type": "string", "value": "Mobile_Request"}, )" + task + more +
         "]";
}

class MbtoolCallTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { standin_ = new Standin(true); }
  static void TearDownTestSuite() {
    delete standin_;
    standin_ = nullptr;
  }

  // Returns the path so that a call can stand directly inside a command line. A second call with
  // the same name in one test writes to the same path.
  std::string File(const std::string& name, const std::string& content) {
    SaveStringToFile(content, dir_.File(name));
    return dir_.File(name);
  }

  // mbtool call as tester on the stand-in's web port; options go before PATH.
  testutil::RunResult Call(const std::string& options, const std::string& path,
                           const std::string& goodsFile, const std::string& input = "",
                           int port = 0) {
    return testutil::Run(Tool() + " call --host 127.0.0.1 --port " +
                             std::to_string(port ? port : standin_->WebPort()) + " --user tester " +
                             options + " " + path + " " + goodsFile,
                         input);
  }
  std::string PasswordFile() { return File("password", std::string(testutil::kPassword) + "\n"); }

  static Standin* standin_;
  testutil::ScratchDir dir_;
};

Standin* MbtoolCallTest::standin_ = nullptr;

// The printed goods list, read back; fails the test when it is not JSON.
std::unique_ptr<TMBJsonArray> Answer(const testutil::RunResult& r) {
  // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a function
  // that returns one.
  EXPECT_EQ(r.status, 0) << r.err;
  try {
    return TMBJsonArray::CreateFromText(r.out);
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what() << " in:\n" << r.out;
    // An empty list instead of null lets callers dereference the result at once; their lookups
    // then find nothing.
    return std::make_unique<TMBJsonArray>();
  }
}

// Returns the first match, or null when there is none; entries that are not JSON objects are
// skipped. The pointer is borrowed from the list, so the list must outlive its use.
TMBJson* GoodsNamed(const TMBJsonArray& list, const std::string& name) {
  for (int i = 0; i < list.Count(); ++i) {
    auto* goods = dynamic_cast<TMBJson*>(list.Get(i));
    if (goods != nullptr && goods->GetString("name") == name) return goods;
  }
  return nullptr;
}

// A list without ProcessResult counts as not succeeded, which covers the empty list Answer gives
// for unreadable output.
bool Succeeded(const TMBJsonArray& list) {
  TMBJson* result = GoodsNamed(list, "ProcessResult");
  return result != nullptr && result->Opt("value")->ToText() == "true";
}

void ExpectOneLineError(const testutil::RunResult& r, int status, const std::string& part) {
  EXPECT_EQ(r.status, status) << r.out;
  EXPECT_TRUE(r.out.empty()) << r.out;
  // rfind with position 0 can match only at the start, so this is a prefix test. It also catches
  // an empty stderr, which the next check would let through: size() - 1 wraps round to npos, just
  // what find returns.
  EXPECT_EQ(r.err.rfind("mbtool: ", 0), 0u) << r.err;
  // The first line end must be the last character, which means exactly one line.
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
}

TEST_F(MbtoolCallTest, RecordSetGoodsArePrintedAsRecordSets) {
  struct Case {
    const char* path;
    std::string goods;
    const char* name;
    const char* fields;  // the fields' names, compact
    // Searched for as a piece of the rows' text, so it may stop early: the file list's row ends
    // before FileDate, whose value is not fixed.
    const char* row;     // one row expected among the rows, compact
  } cases[] = {
      {"mobile/mbaccessor",
       Goods(R"({"name": "TaskId", "type": "integer", "value": 61},)",
             R"({"name": "DatabaseId", "type": "string", "value": "docdb"},
                {"name": "SQLCommand", "type": "string",
                 "value": "SELECT 1 AS a, 'x' AS b UNION ALL SELECT 2, NULL"})"),
       "Dataset", "a,b,", "[2,null]"},
      {"/common/remotefiles",
       Goods(R"({"name": "FunctionId", "type": "integer", "value": 3},)",
             R"({"name": "Path", "type": "string", "value": "documents"})"),
       "FileList", "FileName,SortOrder,FileSize,FileDate,", "\"images\",0,0,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto list = Answer(Call("--password-file " + PasswordFile(), c.path, File("goods", c.goods)));
    EXPECT_TRUE(Succeeded(*list)) << list->ToText();
    TMBJson* goods = GoodsNamed(*list, c.name);
    ASSERT_NE(goods, nullptr) << list->ToText();
    EXPECT_EQ(goods->GetString("type"), "binary");
    auto* record_set = dynamic_cast<TMBJson*>(goods->Opt("value"));
    // The cast gives null for a missing value as well as for one of another kind, such as a plain
    // string.
    ASSERT_NE(record_set, nullptr) << goods->ToText();
    auto* fields = dynamic_cast<TMBJsonArray*>(record_set->Opt("fields"));
    auto* rows = dynamic_cast<TMBJsonArray*>(record_set->Opt("rows"));
    ASSERT_TRUE(fields != nullptr && rows != nullptr) << record_set->ToText();
    // Each name is followed by a comma, the last one too, hence "a,b," for the fields a and b.
    std::string names;
    for (int i = 0; i < fields->Count(); ++i)
      names += dynamic_cast<TMBJson*>(fields->Get(i))->GetString("name") + ",";
    EXPECT_EQ(names, c.fields);
    EXPECT_NE(rows->ToText().find(c.row), std::string::npos) << rows->ToText();
  }
}

TEST_F(MbtoolCallTest, FinderAnswersTheServerTime) {
  auto list =
      Answer(Call("--password-file " + PasswordFile(), "/mobile/mbfinder",
                  File("goods", Goods(R"({"name": "TaskId", "type": "integer", "value": 12})"))));
  EXPECT_TRUE(Succeeded(*list));
  TMBJson* time = GoodsNamed(*list, "ServerDateTime");
  ASSERT_NE(time, nullptr) << list->ToText();
  // A date-time: days since 30 December 1899, as a little-endian double.
  const std::string hex = time->GetString("value");
  // Two hex digits for each byte, 16 in all; the loop below reads digits 2i and 2i + 1 into byte
  // i.
  ASSERT_EQ(hex.size(), 2 * sizeof(double)) << hex;
  uint8_t bytes[sizeof(double)];
  for (size_t i = 0; i < sizeof bytes; ++i)
    bytes[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  double days;
  // Copies the bytes in the order they came, which gives the right number on a little-endian host.
  std::memcpy(&days, bytes, sizeof days);
  // 25569 is the number of days from 30 December 1899 to 1 January 1970, so noon on 2 January 1970
  // would be 25570.5. The tolerance of one day leaves room for a server that answers in local
  // time.
  EXPECT_NEAR(days, std::time(nullptr) / 86400.0 + 25569, 1.0);
}

// Whatever the server answers is printed with exit status 0, a refusal included.
TEST_F(MbtoolCallTest, CredentialsFromFilesAndStdin) {
  const std::string key = File("key", std::string(testutil::kKey) + "\n");
  struct Case {
    // stdin_text reaches the tool only as its standard input, so it matters just for the cases
    // with "--password-file -".
    std::string options, stdin_text;
    bool accepted;
  } cases[] = {
      {"--password-file -", std::string(testutil::kPassword) + "\r\n", true},
      {"--password-file " + PasswordFile() + " --key-file " + key, "", true},
      {"--password-file -", std::string(testutil::kPassword) + "\n\n", false},  // one line end
      {"--password-file " + File("wrong", "wrong-pass"), "", false},
      {"--password-file " + PasswordFile() + " --key-file " + File("other", "other-key"), "",
       false},
  };
  const std::string goods =
      File("goods", Goods(R"({"name": "TaskId", "type": "integer", "value": 12})"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    // Answer expects exit status 0 for the refused cases too; the refusal shows only in the goods.
    auto list = Answer(Call(c.options, "mobile/mbfinder", goods, c.stdin_text));
    EXPECT_EQ(Succeeded(*list), c.accepted) << list->ToText();
    if (!c.accepted) {
      TMBJson* error = GoodsNamed(*list, "LastError");
      ASSERT_NE(error, nullptr) << list->ToText();
      EXPECT_NE(error->GetString("value").find("Access denied"), std::string::npos);
    }
  }
}

TEST_F(MbtoolCallTest, NoServerIsExitOne) {
  // A port that was free a moment ago; nothing listens there.
  SocketHandle s = CreateTcpSocket();
  // The port stays 0, so bind lets the system choose a free one and getsockname then tells which.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int port = ntohs(address.sin_port);
  CloseSocketHandle(s);

  auto r =
      Call("--password-file " + PasswordFile(), "mobile/mbfinder",
           File("goods", Goods(R"({"name": "TaskId", "type": "integer", "value": 12})")), "", port);
  // The path was given without a leading slash or extension; the message shows it as requested,
  // with both.
  ExpectOneLineError(r, 1, "127.0.0.1:" + std::to_string(port) + "/mobile/mbfinder.avk");
}

TEST_F(MbtoolCallTest, BadUsageIsExitTwo) {
  const std::string goods =
      File("goods", Goods(R"({"name": "TaskId", "type": "integer", "value": 12})"));
  struct Case {
    // An empty goods leaves the goods file argument out; together with "--password-file -" that
    // must fail with a message naming stdin. The path with .avk already added is refused as
    // unknown.
    std::string options, path, goods, part;
  } cases[] = {
      {"--password-file " + PasswordFile(), "/mobile/mbother", goods, "unknown PATH"},
      {"--password-file " + PasswordFile(), "mobile/mbfinder.avk", goods, "unknown PATH"},
      {"--password " + std::string(testutil::kPassword), "mobile/mbfinder", goods,
       "unknown option --password"},
      {"--password-file -", "mobile/mbfinder", "", "stdin"},
      {"--password-file " + PasswordFile(), "mobile/mbfinder", File("bad", "[{\"name\": 1}]"),
       "\"name\" must be a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options + " " + c.path);
    // Status 2 marks a wrong command line or goods list, as against 1 when the server cannot be
    // reached.
    ExpectOneLineError(Call(c.options, c.path, c.goods), 2, c.part);
  }
}

}  // namespace
