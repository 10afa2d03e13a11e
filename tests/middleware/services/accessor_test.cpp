// The database accessor and its merged batches: every task on real tables of the stand-in
// server, and the exact request goods and faults against a fake peer on a loopback socket.
#include "middleware/services/accessor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "platform/uihooks.h"
#include "tests/middleware/services/fake_middleware.h"
#include "tests/net/fixture.h"
#include "tests/session_fixture.h"
#include "tests/standin/standin_fixture.h"

using namespace arkivo;
using testutil::FakeMiddleware;
using testutil::FakeRequest;
using testutil::Standin;

namespace {

const char* const kName1 = "\xE7\x9B\xAE\xE5\xBD\x95";  // two Chinese characters
const char* const kName2 = "\xE6\x96\x87\xE6\xA1\xA3\xE4\xB8\x80";

// The rows of a query as "v1|v2;v1|v2;".
std::string Rows(TMBAccessor& a, const std::string& sql) {
  TMemDataset ds;
  if (!a.ReadMemDataset(sql, &ds)) return "error: " + a.LastError;
  std::string out;
  for (ds.First(); !ds.Eof(); ds.Next()) {
    for (int i = 0; i < ds.FieldCount(); ++i)
      out +=
          (i ? "|" : "") + (ds.Fields(i).IsNull() ? std::string("null") : ds.Fields(i).AsString());
    out += ";";
  }
  return out;
}

const std::vector<std::string> kTables = {
    "CREATE TABLE Documents(ItemId nvarchar(12) NULL, ItemName nvarchar(50) NULL, Children "
    "smallint NULL, ItemContent ntext NULL)",
    "CREATE TABLE DocConfig(PrjName nvarchar(50) NULL, PageHeader ntext NULL)"};

}  // namespace

TEST(AccessorTest, NotReadyTimeoutAndLastError) {
  FakeMiddleware peer([](FakeRequest&, TMBParcel&) { return std::nullopt; });
  TMBConnection c;
  peer.Configure(c);
  TMBAccessor a;
  EXPECT_FALSE(a.ExecSQL("select 1"));  // no connection at all
  EXPECT_EQ(a.LastError, "System not ready to commit task.");
  a.SetConnection(&c);
  bool exists = false;
  EXPECT_FALSE(a.TableExists("t", exists));  // assigned, not connected
  EXPECT_EQ(a.GetLastError(), "System not ready to commit task.");
  EXPECT_EQ(a.GetLastError(), "");
  EXPECT_THROW(a.BeginMerge(), EMBAccessorError);
  EXPECT_EQ(peer.Server().RequestCount(), 0u);

  a.SetTaskTimeout(20);
  for (int bad : {0, 301, -5}) a.SetTaskTimeout(bad);
  EXPECT_EQ(a.TaskTimeout(), 20);
  a.SetTaskTimeout(300);
  EXPECT_EQ(a.TaskTimeout(), 300);
}

TEST(AccessorTest, EveryTaskOnRealTables) {
  Standin s;
  testutil::SignedIn client(s, false);
  TMBAccessor& a = client.accessor;
  ASSERT_TRUE(client.connection.Connect()) << client.connection.LastError;
  int successes = 0, failures = 0;
  a.OnTaskSuccess = [&](TMBAccessor*) { ++successes; };
  a.OnTaskFail = [&](TMBAccessor*) { ++failures; };

  ASSERT_TRUE(a.ExecBatchSQL(kTables, false)) << a.LastError;
  bool exists = false;
  ASSERT_TRUE(a.TableExists("documents", exists));
  EXPECT_TRUE(exists);
  ASSERT_TRUE(a.TableExists("Missing", exists));
  EXPECT_FALSE(exists);
  std::string provider, connect, options, init;
  ASSERT_TRUE(a.GetDatabaseInfo("docdb", provider, connect, options, init));
  EXPECT_EQ(provider, "SQLite");
  EXPECT_EQ(successes, 4);

  // Append from a record parcel, with a value read back.
  TMBParcel record;
  record.PutStringGoods("ItemId", "0101");
  record.PutStringGoods("ItemName", kName1);
  record.PutIntegerGoods("Children", 0);
  ASSERT_TRUE(a.AppendRecord("Documents", record, "ItemName")) << a.LastError;
  EXPECT_EQ(a.AfterAppendValue, kName1);
  EXPECT_EQ(a.AutoIncFieldValue, -1);

  // Append and update from datasets (the old method).
  TMBMemDataset rows;
  rows.FieldDefs().Add("ItemId", ftString, 12);
  rows.FieldDefs().Add("ItemName", ftString, 50);
  rows.FieldDefs().Add("Children", ftSmallint);
  rows.Open();
  rows.Append();
  rows.FieldByName("ItemId").SetAsString("0102");
  rows.FieldByName("ItemName").SetAsString(kName2);
  rows.FieldByName("Children").SetAsInteger(3);
  rows.Post();
  ASSERT_TRUE(a.AppendRecordOldMethod("Documents", rows)) << a.LastError;
  rows.Edit();
  rows.FieldByName("ItemName").SetAsString("two, renamed");
  rows.FieldByName("Children").Clear();
  rows.Post();
  ASSERT_TRUE(a.UpdateRecordOldMethod("Documents", "ItemId='0102'", rows, true)) << a.LastError;
  TMBParcel change;
  change.PutStringGoods("ItemContent", "<p>body</p>");
  ASSERT_TRUE(a.UpdateRecord("Documents", "ItemId='0101'", change)) << a.LastError;
  EXPECT_EQ(Rows(a, "SELECT ItemId, ItemName, Children, ItemContent FROM Documents ORDER BY 1"),
            std::string("0101|") + kName1 + "|0|<p>body</p>;0102|two, renamed|3|null;");

  // Parameters are bound by the server; the parcel is emptied after the task.
  a.Parameters.PutStringGoods("id", "0101' OR '1'='1");
  int32_t affected = -1;
  ASSERT_TRUE(a.ExecuteSQL("update Documents set Children=Children+1 where ItemId=:id", affected));
  EXPECT_EQ(affected, 0);
  EXPECT_EQ(a.Parameters.GoodsCount(), 0);
  a.Parameters.PutStringGoods("id", "0101");
  ASSERT_TRUE(a.ExecuteSQL("update Documents set Children=Children+1 where ItemId=:id", affected));
  EXPECT_EQ(affected, 1);

  // Every read form, Chinese text included.
  TBufDataset buf;
  ASSERT_TRUE(a.ReadBufDataset("SELECT ItemName FROM Documents WHERE ItemId='0101'", &buf));
  EXPECT_EQ(buf.Fields(0).AsString(), kName1);
  TMBMemDataset mem;
  ASSERT_TRUE(a.ReadDataset("SELECT count(*) AS n FROM Documents", &mem));
  EXPECT_EQ(mem.Fields(0).AsInteger(), 2);
  TMBRecordSet rs;
  ASSERT_TRUE(a.ReadRecordSet("SELECT * FROM Documents ORDER BY ItemId", &rs));
  TMBMemDataset from_rs;
  ASSERT_TRUE(rs.ExportToMBMemDataset(&from_rs));
  EXPECT_EQ(from_rs.RecordCount(), 2);

  // The next free key, shaped by the mask and the constant list.
  std::string key;
  ASSERT_TRUE(a.GetNewKeyFieldId("Documents", "ItemId",
                                 "len(rtrim(ItemId))=4 and substring(itemid,1,2)='01'", "CCXX",
                                 "01", key))
      << a.LastError;
  EXPECT_EQ(key, "0103");
  EXPECT_FALSE(a.GetNewKeyFieldId("Documents", " ", "", "XX", "", key));
  EXPECT_EQ(a.LastError, "Invalid parameters.");

  // A whole table replaced by a record set.
  TMBRecordSet replacement;
  ASSERT_TRUE(replacement.LoadFromDataset(rows));
  ASSERT_TRUE(a.SaveDataset(replacement, "Documents", "1=1")) << a.LastError;
  EXPECT_EQ(Rows(a, "SELECT ItemId, ItemName FROM Documents"), "0102|two, renamed;");

  // Failures carry the server's text and raise the failure event.
  const int before = failures;
  EXPECT_FALSE(a.ExecSQL("select * from Nowhere"));
  EXPECT_NE(a.LastError.find("Nowhere"), std::string::npos) << a.LastError;
  EXPECT_EQ(failures, before + 1);
  TMemDataset none;
  EXPECT_FALSE(a.ReadMemDataset("select * from Nowhere", &none));
}

// What travels: goods in order, parameters only for SQL that names some, the target database
// and node, the replica choice.
TEST(AccessorTest, RequestGoodsAndTargets) {
  std::mutex lock;
  std::vector<FakeRequest> seen;
  int port = 0;
  FakeMiddleware peer([&](FakeRequest& r, TMBParcel& answer) -> std::optional<std::string> {
    const int task = r.Parcel.GetIntegerGoods("TaskId");
    if (task == 12) {  // sign-in: this node and node "n2", reached at the same address
      TMBParcel nodes;
      nodes.PutStringGoods("NodeList", "n2\tTwo\t2\t127.0.0.1\t1\t2\r");
      nodes.PutStringGoods("PortList", std::to_string(port) + "\t1\r");
      answer.PutParcelGoods("NAB_Parcel", nodes);
      return std::nullopt;
    }
    std::lock_guard<std::mutex> g(lock);
    FakeRequest copy;
    copy.Path = r.Path;
    copy.Header = r.Header;
    const uint8_t* image = r.Parcel.SaveToBuffer();
    copy.Parcel.LoadFromBuffer(image, static_cast<size_t>(r.Parcel.ImageSize()));
    seen.push_back(std::move(copy));
    return std::nullopt;  // a bare success: no "Dataset", no "AutoIncFieldValue"
  });
  port = peer.Port();
  TMBConnection c;
  peer.Configure(c);
  ASSERT_TRUE(c.Connect()) << c.LastError;
  TMBAccessor a;
  a.SetConnection(&c);
  a.TargetDatabaseId = "docdb";
  auto last = [&]() -> FakeRequest& {
    std::lock_guard<std::mutex> g(lock);
    return seen.back();
  };
  auto names = [](TMBParcel& p) {
    std::string out;
    for (int i = 0; i < p.GoodsCount(); ++i) out += p.GoodsName(i) + ",";
    return out;
  };

  a.Parameters.PutStringGoods("id", "1");
  ASSERT_TRUE(a.ExecSQL("select 1"));
  EXPECT_EQ(names(last().Parcel),
            "SystemFlag,TaskId,DatabaseId,SQLCommand,CommandTimeout,EnableBCD,EnableFMTBCD,"
            "Ios_MB_UserId,Ios_MB_UserPassword,");
  EXPECT_EQ(a.Parameters.GoodsCount(), 0);
  EXPECT_EQ(last().Path, "/mobile/mbaccessor.avk");
  a.Parameters.PutStringGoods("id", "1");
  TMemDataset ds;
  EXPECT_FALSE(a.ReadMemDataset("select :id", &ds));  // the bare answer holds no record set
  TMBParcel sent;
  ASSERT_TRUE(last().Parcel.GetParcelGoods("Parameters", sent));
  EXPECT_EQ(sent.GetStringGoods("id"), "1");
  EXPECT_EQ(names(last().Parcel),
            "SystemFlag,TaskId,DatabaseId,SQLCommand,EnableBCD,EnableFMTBCD,CommandTimeout,UseQRS,"
            "Parameters,Ios_MB_UserId,Ios_MB_UserPassword,");

  TMBParcel record;
  record.PutStringGoods("ItemId", "1");
  a.AutoIncFieldValue = 99;
  ASSERT_TRUE(a.AppendRecord("T", record));
  EXPECT_FALSE(last().Parcel.GoodsExists("ReadAfterAppend"));
  EXPECT_EQ(a.AutoIncFieldValue, -1);

  // "database@node": that database on that node, straight or relayed by this node.
  a.TargetDatabaseId = "db2@n2";
  bool exists;
  ASSERT_TRUE(a.TableExists("T", exists));
  EXPECT_EQ(last().Parcel.GetStringGoods("DatabaseId"), "db2");
  EXPECT_EQ(last().Header.find("X-Mobile-Host"), std::string::npos);
  c.RemotingProxy = true;
  ASSERT_TRUE(a.TableExists("T", exists));
  EXPECT_NE(last().Header.find("X-Mobile-Host: n2\r\n"), std::string::npos);
  c.RemotingProxy = false;
  a.TargetDatabaseId = "db3@nowhere";
  EXPECT_FALSE(a.TableExists("T", exists));
  EXPECT_EQ(a.LastError, "Locate target node failed.");

  // Two replicas: reads pick either, the new-key task always the first.
  a.SlaveDBList = {"r1", "r2"};
  std::set<std::string> picked;
  for (int i = 0; i < 40 && picked.size() < 2; ++i) {
    a.TableExists("T", exists);
    picked.insert(last().Parcel.GetStringGoods("DatabaseId"));
  }
  EXPECT_EQ(picked, (std::set<std::string>{"r1", "r2"}));
  std::string key;
  for (int i = 0; i < 5; ++i) {
    a.GetNewKeyFieldId("T", "K", "", "XX", "", key);
    EXPECT_EQ(last().Parcel.GetStringGoods("DatabaseId"), "r1");
  }
}

// Faults end every task with the documented text, without a hang.
TEST(AccessorTest, ExchangeFaults) {
  using testutil::Fault;
  std::atomic<Fault> fault{Fault::None};
  FakeMiddleware peer(
      [&](FakeRequest&, TMBParcel&) { return testutil::FaultAnswer(fault.load()); });
  TMBConnection c;
  peer.Configure(c);
  ASSERT_TRUE(c.Connect());
  TMBAccessor a;
  a.SetConnection(&c);
  a.SetTaskTimeout(1);
  int failures = 0;
  a.OnTaskFail = [&](TMBAccessor*) { ++failures; };
  const struct {
    Fault fault;
    const char* error;
  } cases[] = {{Fault::EmptyBody, "Invalid response data. DataSize=0, ResponseCode=200"},
               {Fault::Garbage, "Decompress response data failed. "},
               {Fault::CloseMidAnswer, "Invalid response data. DataSize=0, ResponseCode=0"},
               {Fault::Stall, "Invalid response data. DataSize=0, ResponseCode=0"},
               {Fault::Refused, "Invalid response data. DataSize=0, ResponseCode=503"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.fault));
    fault = k.fault;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(a.ExecSQL("select 1"));
    EXPECT_EQ(a.LastError, k.error);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
  EXPECT_EQ(failures, 5);
}

TEST(AccessorTest, ServerGoneAway) {
  auto s = std::make_unique<Standin>();
  testutil::SignedIn client(*s, false);
  ASSERT_TRUE(client.connection.Connect());
  ASSERT_TRUE(client.accessor.ExecSQL("select 1")) << client.accessor.LastError;
  s.reset();  // the server process is killed
  EXPECT_FALSE(client.accessor.ExecSQL("select 1"));
  EXPECT_EQ(client.accessor.LastError, "Invalid response data. DataSize=0, ResponseCode=0");
}

TEST(MergeTest, SixtyFourTasksCommitTogether) {
  Standin s;
  testutil::SignedIn client(s, false);
  TMBAccessor& a = client.accessor;
  ASSERT_TRUE(client.connection.Connect());
  ASSERT_TRUE(a.ExecBatchSQL(kTables, false)) << a.LastError;

  EXPECT_THROW(a.CommitMerge(), EMBAccessorError);  // nothing begun
  a.BeginMerge();
  try {
    a.BeginMerge();
    FAIL() << "a second BeginMerge must raise";
  } catch (const EMBAccessorError& e) {
    EXPECT_STREQ(e.what(), "Unable do it while merging session active.");
  }
  for (int i = 1; i <= 64; ++i)
    ASSERT_TRUE(a.ExecSQL("insert into Documents(ItemId) values('" + std::to_string(i) + "')"));
  try {
    a.ExecSQL("insert into Documents(ItemId) values('65')");
    FAIL() << "the 65th task must raise";
  } catch (const EMBAccessorError& e) {
    EXPECT_STREQ(e.what(), "Task count out of goods limit(64).");
  }
  EXPECT_EQ(a.MergedCount(), 64);
  // Reads run at once and do not see the queued changes.
  EXPECT_EQ(Rows(a, "select count(*) from Documents"), "0;");
  a.CommitMerge();
  EXPECT_FALSE(a.Merging());
  EXPECT_EQ(Rows(a, "select count(*) from Documents"), "64;");
  ASSERT_NE(a.RetValueList(), nullptr);
  EXPECT_EQ(a.RetValueList()->size(), 64u);

  // A batch whose third task fails changes nothing and stays open until cancelled.
  a.BeginMerge();
  ASSERT_TRUE(a.ExecSQL("delete from Documents"));
  TMBParcel record;
  record.PutStringGoods("ItemId", "x");
  ASSERT_TRUE(a.AppendRecord("Documents", record));
  ASSERT_TRUE(a.ExecSQL("insert into Nowhere values(1)"));
  try {
    a.CommitMerge();
    FAIL() << "the failing batch must raise";
  } catch (const EMBAccessorError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Remote processing failed: ", 0), 0u) << e.what();
    EXPECT_NE(a.LastError.find("Nowhere"), std::string::npos);
  }
  EXPECT_TRUE(a.Merging());
  EXPECT_EQ(a.MergedCount(), 3);
  a.CancelMerge();
  EXPECT_FALSE(a.Merging());
  EXPECT_EQ(Rows(a, "select count(*) from Documents"), "64;");
}

// The client's guard statements (T-SQL IF [NOT] EXISTS ... RAISERROR) in merged batches: a guard
// that fires fails the batch as a whole, with its message unaltered in LastError; guards that do
// not fire let the batch store its rows.
TEST(MergeTest, GuardsFailTheWholeBatch) {
  Standin s;
  testutil::SignedIn client(s, false);
  TMBAccessor& a = client.accessor;
  ASSERT_TRUE(client.connection.Connect()) << client.connection.LastError;
  ASSERT_TRUE(a.ExecBatchSQL(kTables, false)) << a.LastError;
  ASSERT_TRUE(a.ExecSQL("insert into Documents(ItemId, ItemName) values('0103', 'Bar')"));
  ASSERT_TRUE(a.ExecSQL("insert into Documents(ItemId, ItemName) values('0104', ' Foo ')"));
  const std::string kCodeTaken =
      "if exists (select 1 from Documents where ItemId='0103') raiserror('The item code is "
      "taken.',16,1)";
  const std::string kNameChanged =
      "IF NOT EXISTS (SELECT 1 FROM Documents WHERE ItemId='0104' AND "
      "LTRIM(RTRIM(ItemName))='Foo')\r\n  RAISERROR(N'The item was changed.', 16, 1);";

  // The row queued before the guard is not stored, nor the one after it.
  a.BeginMerge();
  ASSERT_TRUE(a.ExecSQL("insert into Documents(ItemId, ItemName) values('0105', 'new')"));
  ASSERT_TRUE(a.ExecSQL(kCodeTaken));
  ASSERT_TRUE(a.ExecSQL("insert into Documents(ItemId, ItemName) values('0106', 'newer')"));
  try {
    a.CommitMerge();
    FAIL() << "the batch whose guard fires must raise";
  } catch (const EMBAccessorError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Remote processing failed: Task 2: SQL error: The item code is taken.");
  }
  EXPECT_EQ(a.LastError, "Task 2: SQL error: The item code is taken.");
  a.CancelMerge();
  EXPECT_EQ(Rows(a, "select ItemId from Documents order by ItemId"), "0103;0104;");

  // A message with Chinese characters, quotes and a percent sign arrives as SQL Server sends it.
  const std::string message = std::string(kName1) + ": it's 100% taken";
  a.BeginMerge();
  ASSERT_TRUE(a.ExecSQL("update Documents set ItemName='Foo' where ItemId='0104'"));
  ASSERT_TRUE(a.ExecSQL("if exists (select 1 from Documents where ItemName='Foo') raiserror(N'" +
                        std::string(kName1) + ": it''s 100%% taken', 16, 1)"));
  EXPECT_THROW(a.CommitMerge(), EMBAccessorError);
  EXPECT_EQ(a.LastError, "Task 2: SQL error: " + message);
  a.CancelMerge();
  // (Answers carry text trimmed, so the untouched name is asked for in the query.)
  EXPECT_EQ(Rows(a, "select count(*) from Documents where ItemName=' Foo '"), "1;");

  // The other guard fires once the name it relies on is gone.
  a.BeginMerge();
  ASSERT_TRUE(a.ExecSQL("update Documents set ItemName='Baz' where ItemId='0104'"));
  ASSERT_TRUE(a.ExecSQL(kNameChanged));
  EXPECT_THROW(a.CommitMerge(), EMBAccessorError);
  EXPECT_EQ(a.LastError, "Task 2: SQL error: The item was changed.");
  a.CancelMerge();

  // Neither guard fires: the batch stores its rows, and a guard changes no row.
  a.BeginMerge();
  ASSERT_TRUE(a.ExecSQL("insert into Documents(ItemId, ItemName) values('0105', 'new')"));
  ASSERT_TRUE(
      a.ExecSQL("if exists (select 1 from Documents where ItemId='0106') raiserror('taken',16,1)"));
  ASSERT_TRUE(a.ExecSQL(kNameChanged));
  ASSERT_TRUE(a.ExecSQL("insert into Documents(ItemId, ItemName) values('0106', 'newer')"));
  a.CommitMerge();
  EXPECT_FALSE(a.Merging());
  EXPECT_EQ(Rows(a, "select ItemId from Documents order by ItemId"), "0103;0104;0105;0106;");
  ASSERT_NE(a.RetValueList(), nullptr);
  EXPECT_EQ(*a.RetValueList(), (std::vector<std::string>{"1", "0", "0", "1"}));

  // Outside a batch the task fails alone, with the same message.
  EXPECT_FALSE(a.ExecSQL(kCodeTaken));
  EXPECT_EQ(a.LastError, "SQL error: The item code is taken.");
  int32_t affected = -1;
  ASSERT_TRUE(a.ExecuteSQL(kNameChanged, affected)) << a.LastError;
  EXPECT_EQ(affected, 0);
  // A guard of another shape is refused, not run half rewritten.
  EXPECT_FALSE(a.ExecSQL("if exists (select 1) raiserror('%d taken', 16, 1)"));
  EXPECT_NE(a.LastError.find("only %% is supported"), std::string::npos) << a.LastError;
}

TEST(MergeTest, BatchRequestAndEmptyCommit) {
  std::mutex lock;
  std::vector<int> tasks;
  TMBParcel batch;
  FakeMiddleware peer([&](FakeRequest& r, TMBParcel& answer) -> std::optional<std::string> {
    std::lock_guard<std::mutex> g(lock);
    const int task = r.Parcel.GetIntegerGoods("TaskId");
    tasks.push_back(task);
    if (task == 128) {
      EXPECT_EQ(r.Parcel.GetIntegerGoods("TaskCount"), 2);
      EXPECT_TRUE(r.Parcel.GetParcelGoods("BatchTasks", batch));
      answer.PutStringGoods("RetValueList", "1\r\n7\r\n");
      answer.PutIntegerGoods("_Output_Count", 1);
      TMBParcel out;
      out.PutIntegerGoods("RecordsAffected", 7);
      answer.PutParcelGoods("Task1_Output", out);
    }
    return std::nullopt;
  });
  TMBConnection c;
  peer.Configure(c);
  ASSERT_TRUE(c.Connect());
  TMBAccessor a;
  a.SetConnection(&c);
  a.TargetDatabaseId = "docdb";
  a.BeginMerge();
  a.CommitMerge();  // nothing queued: nothing sent
  EXPECT_FALSE(a.Merging());
  a.BeginMerge();
  a.Parameters.PutStringGoods("v", "1");
  ASSERT_TRUE(a.ExecSQL("update T set a=:v"));
  EXPECT_EQ(a.Parameters.GoodsCount(), 0);
  ASSERT_TRUE(a.ExecBatchSQL({"delete from T"}, true));
  a.CommitMerge();
  std::lock_guard<std::mutex> g(lock);
  EXPECT_EQ(tasks, (std::vector<int>{12, 128}));
  ASSERT_EQ(batch.GoodsCount(), 2);
  TMBParcel first, second;
  ASSERT_TRUE(batch.GetParcelGoods("Task1", first));
  ASSERT_TRUE(batch.GetParcelGoods("Task2", second));
  EXPECT_EQ(first.GetIntegerGoods("TaskId"), 107);
  EXPECT_TRUE(first.GoodsExists("Parameters"));
  EXPECT_EQ(second.GetStringGoods("BatchSQLCommand"), "delete from T\r\n");
  EXPECT_EQ(*a.RetValueList(), (std::vector<std::string>{"1", "7"}));
  ASSERT_EQ(a.OutputCount(), 1);
  EXPECT_EQ(a.Output(0).GetIntegerGoods("RecordsAffected"), 7);
}

// A component bound to a connection that goes first keeps working, as "not ready".
TEST(AccessorTest, ConnectionDestroyedFirst) {
  TMBAccessor a;
  {
    TMBConnection c;
    a.SetConnection(&c);
  }
  EXPECT_EQ(a.Connection(), nullptr);
  EXPECT_FALSE(a.ExecSQL("select 1"));
  EXPECT_EQ(a.LastError, "System not ready to commit task.");
}

// The whole road over TLS: a real TLS front (certificates of a test CA) before the stand-in,
// the connection signing in and the accessor reading through it with the same library files.
TEST(AccessorTest, OverHttps) {
  Standin s;
  testutil::TestCertificates certs;
  testutil::FixtureServer front({"--tls", certs.Cert("server"), certs.Key("server"), "--forward",
                                 std::to_string(s.WebPort())});
  testutil::SignedIn client(s, false);  // the plain port is not used
  TMBConnection& c = client.connection;
  c.ProtocolType = ptHTTPS;
  c.SSLPort = front.Port();
  c.SetLibCryptoFileName("libcrypto.so.3");
  c.SetLibSSLFileName("libssl.so.3");
  c.CAFile = certs.Cert("ca");
  ASSERT_TRUE(client.connection.Connect()) << c.LastError;
  EXPECT_EQ(Rows(client.accessor, "select 'tls' || 1"), "tls1;");
  // A server the test CA did not sign is refused.
  testutil::FixtureServer rogue(
      {"--tls", certs.Cert("rogue"), certs.Key("rogue"), "--forward", std::to_string(s.WebPort())});
  c.SSLPort = rogue.Port();
  EXPECT_FALSE(client.accessor.ExecSQL("select 1"));
  EXPECT_EQ(client.accessor.LastError, "Invalid response data. DataSize=0, ResponseCode=0");
}

// A window's handler run while a request waits cannot start a second one on the same client.
TEST(AccessorTest, NoNestedRequestFromAWait) {
  FakeMiddleware peer([](FakeRequest& r, TMBParcel&) -> std::optional<std::string> {
    if (r.Parcel.GetIntegerGoods("TaskId") == 107)
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return std::nullopt;
  });
  TMBConnection c;
  peer.Configure(c);
  ASSERT_TRUE(c.Connect());
  TMBAccessor a;
  a.SetConnection(&c);
  MarkUiThread();
  bool tried = false, nested = true;
  std::string nested_error;
  SetProcessEventsHook([&] {
    if (tried) return;
    tried = true;
    nested = a.ExecSQL("select 2");
    nested_error = a.GetLastError();
  });
  const bool outer = a.ExecSQL("select 1");
  SetProcessEventsHook(nullptr);
  EXPECT_TRUE(outer) << a.LastError;
  EXPECT_TRUE(tried);
  EXPECT_FALSE(nested);
  EXPECT_EQ(nested_error, "The accessor is busy with another request.");
}
