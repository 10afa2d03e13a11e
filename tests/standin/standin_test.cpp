// The stand-in server as the clients meet it: a real mbstandin process and SQLite files,
// requests built with the kit.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "catalogue/sql.h"
#include "data/memdataset.h"
#include "middleware/parcel/recordset.h"
#include "middleware/parcel/table.h"
#include "middleware/parcel/tasks.h"
#include "standin/kri.h"
#include "tests/standin/standin_fixture.h"

using namespace arkivo;
using testutil::Standin;

namespace {

// Drives a running server over its web roads and task port, and checks the answers, the stored
// rows and the files on disk. The page script test is the exception: it calls the renderer in
// process with a made-up query source. The other tests each start their own server, so no rows or
// files pass between them. Task begins a database request, RunTask sends it and folds transport
// failures and server refusals into one string, and Exec and Rows build on both. CreateTables must
// come before statements on the document tables, and within a test later steps often reuse parcels
// and rows from earlier ones.
const char* const kAccessor = "/mobile/mbaccessor";

// Starts a request against the docdb database. Tests of roads that need no database put TaskId
// themselves.
TMBParcel Task(int id) {
  TMBParcel p;
  p.PutIntegerGoods("TaskId", id);
  p.PutStringGoods("DatabaseId", "docdb");
  return p;
}

// Runs a task; answers the server's reason when it fails, "" when it succeeds.
std::string RunTask(Standin& s, TMBParcel& request, TMBParcel& answer,
                    const char* road = kAccessor) {
  // The prefix tells a broken exchange from a reason given by the server, since both come back as
  // the same string.
  if (!s.Call(road, request, answer)) return "exchange failed: " + s.LastError();
  return answer.GetBooleanGoods("ProcessResult") ? "" : answer.GetStringGoods("LastError");
}

// Keeps only the outcome and drops the answer parcel; a test that needs RecordsAffected builds its
// own request.
std::string Exec(Standin& s, const std::string& sql) {
  TMBParcel r = Task(kTaskExecuteSql), a;
  r.PutStringGoods("SQLCommand", sql);
  return RunTask(s, r, a);
}

// The rows of a query as "v1|v2;v1|v2;".
std::string Rows(Standin& s, const std::string& sql) {
  TMBParcel r = Task(kTaskQuery), a;
  r.PutStringGoods("SQLCommand", sql);
  r.PutBooleanGoods("UseQRS", true);
  // Failures are returned in place of rows, so a comparison with the expected rows fails and shows
  // the reason.
  const std::string error = RunTask(s, r, a);
  if (!error.empty()) return "error: " + error;
  TMBRecordSet rs;
  if (!a.GetRecordSetGoods("Dataset", rs)) return "no dataset";
  TMBMemDataset ds;
  if (!rs.ExportToMBMemDataset(&ds)) return "export: " + rs.LastError;
  std::string out;
  for (ds.First(); !ds.Eof(); ds.Next()) {
    // A null is spelled out to keep it apart from an empty string: a row of 01 and null becomes
    // "01|null;". A query without rows gives "".
    for (int i = 0; i < ds.FieldCount(); ++i)
      out +=
          (i ? "|" : "") + (ds.Fields(i).IsNull() ? std::string("null") : ds.Fields(i).AsString());
    out += ";";
  }
  return out;
}

// The three tables, as "建表并初始化" sends its statements: one batch, a statement a line.
void CreateTables(Standin& s) {
  // The statements are split and joined again with a line break after each, because the batch task
  // takes one per line.
  TMBParcel r = Task(kTaskExecBatchSql), a;
  std::string batch;
  for (const std::string& t : SplitStatements(DefaultTableStatements())) batch += t + "\r\n";
  r.PutStringGoods("BatchSQLCommand", batch);
  // A failed ASSERT leaves only this helper, not the test that called it; the macro also requires
  // the function to return void.
  ASSERT_EQ(RunTask(s, r, a), "");
}

}  // namespace

// Walks a session through its life: create, heartbeat, bind a property, remove, heartbeat again.
// The id from the creation answer ties the steps together, so their order matters.
TEST(StandinTest, SignInAndSessions) {
  Standin s;
  TMBParcel r, a;
  r.PutIntegerGoods("TaskId", kTaskSignIn);
  ASSERT_EQ(RunTask(s, r, a, "/mobile/mbreceiver"), "");
  TMBParcel node;
  ASSERT_TRUE(a.GetParcelGoods("NAB_Parcel", node));
  EXPECT_EQ(node.GetStringGoods("RootNodeId"), "china");
  // The configuration asked for port 0, so the answer has to carry the ports really bound, not the
  // configured values.
  EXPECT_EQ(node.GetIntegerGoods("RootWebPort"), s.WebPort());
  EXPECT_EQ(node.GetIntegerGoods("RootNodeTaskPort"), s.TaskPort());
  EXPECT_EQ(node.GetByteGoods("RootServerType"), 2);

  TMBParcel refused;
  // Call is used directly here because a refusal is still a successful exchange: the answer
  // arrives, with ProcessResult false and the reason inside.
  ASSERT_TRUE(s.Call("/mobile/mbreceiver", r, refused, testutil::kUser, "wrong"));
  EXPECT_FALSE(refused.GetBooleanGoods("ProcessResult"));
  EXPECT_EQ(refused.GetStringGoods("LastError"), "Access denied: wrong user name or password.");
  ASSERT_TRUE(s.Call("/mobile/mbreceiver", r, refused, "nobody", testutil::kPassword));
  EXPECT_FALSE(refused.GetBooleanGoods("ProcessResult"));

  TMBParcel create, created;
  create.PutIntegerGoods("TaskId", kTaskCreateSession);
  ASSERT_EQ(RunTask(s, create, created, "/mobile/mbreceiver"), "");
  const std::string session = created.GetStringGoods("WebSessionId");
  EXPECT_EQ(created.GetStringGoods("ClientName"), testutil::kUser);
  EXPECT_EQ(created.GetStringGoods("ClientIpAddress"), "127.0.0.1");
  TMBParcel beat, beaten;
  beat.PutIntegerGoods("TaskId", kTaskHeartbeat);
  beat.PutStringGoods("WebSessionId", session);
  EXPECT_EQ(RunTask(s, beat, beaten, "/mobile/mbreceiver"), "");
  TMBParcel bind, bound;
  bind.PutIntegerGoods("TaskId", kTaskBindIntProp);
  bind.PutIntegerGoods("IntProp", 5);
  bind.PutStringGoods("WebSessionId", session);
  EXPECT_EQ(RunTask(s, bind, bound, "/mobile/mbreceiver"), "");
  TMBParcel remove, removed;
  remove.PutIntegerGoods("TaskId", kTaskRemoveSession);
  remove.PutStringGoods("WebSessionId", session);
  EXPECT_EQ(RunTask(s, remove, removed, "/mobile/mbreceiver"), "");
  // This is the same heartbeat parcel that succeeded above, so only the removal can account for
  // the different result.
  EXPECT_EQ(RunTask(s, beat, beaten, "/mobile/mbreceiver"), "Session expired.");

  TMBParcel when, now;
  when.PutIntegerGoods("TaskId", kTaskServerDateTime);
  ASSERT_EQ(RunTask(s, when, now, "/mobile/mbfinder"), "");
  // Date values count days, so 1.0 / 24 allows the two clocks to differ by one hour.
  EXPECT_NEAR(now.GetDoubleGoods("ServerDateTime"), Now(), 1.0 / 24);
  EXPECT_GE(now.GetIntegerGoods("ServerWeek"), 1);
}

// One continuous story on the Documents table: rows 0101 and 0102 are added, changed, used to
// derive new keys and finally replaced. Moving or dropping a step changes what the later
// expectations see.
TEST(StandinTest, AccessorTasksOnSqlite) {
  Standin s;
  CreateTables(s);
  TMBParcel exists = Task(kTaskTableExists), answer;
  // The table was created as Documents; asking in capitals checks that the lookup ignores case.
  exists.PutStringGoods("TableName", "DOCUMENTS");
  ASSERT_EQ(RunTask(s, exists, answer), "");
  EXPECT_TRUE(answer.GetBooleanGoods("TableExists"));
  exists.PutStringGoods("TableName", "Missing");
  ASSERT_EQ(RunTask(s, exists, answer), "");
  EXPECT_FALSE(answer.GetBooleanGoods("TableExists"));

  // Append from a record parcel, with a value read back.
  TMBParcel record;
  record.PutStringGoods("ItemId", "0101");
  // The name starts with two three-byte UTF-8 characters, so the read-back also checks that
  // non-ASCII text survives the parcel and the database.
  record.PutStringGoods("ItemName", "\xE7\x9B\xAE\xE5\xBD\x95 one");
  record.PutIntegerGoods("Children", 0);
  MemoryStream record_image;
  record.SaveToStream(record_image);
  TMBParcel append = Task(kTaskAppendRecord);
  append.PutStringGoods("TableName", "Documents");
  append.PutMemoryStreamGoods("RecordData", &record_image);
  // Names the column whose stored value the server returns as AfterAppendValue.
  append.PutStringGoods("ReadAfterAppend", "ItemName");
  ASSERT_EQ(RunTask(s, append, answer), "");
  EXPECT_EQ(answer.GetInt64Goods("AutoIncFieldValue"), -1);
  EXPECT_EQ(answer.GetStringGoods("AfterAppendValue"), "\xE7\x9B\xAE\xE5\xBD\x95 one");

  // Append and update from a record set (the old method).
  TMBMemDataset rows;
  rows.FieldDefs().Add("ItemId", ftString, 12);
  rows.FieldDefs().Add("ItemName", ftString, 50);
  rows.FieldDefs().Add("Children", ftSmallint);
  rows.Open();
  rows.Append();
  rows.FieldByName("ItemId").SetAsString("0102");
  rows.FieldByName("ItemName").SetAsString("two");
  rows.FieldByName("Children").SetAsInteger(3);
  rows.Post();
  TMBRecordSet rs;
  ASSERT_TRUE(rs.LoadFromDataset(rows));
  MemoryStream rs_stream;
  rs.SaveToStream(rs_stream);
  TMBParcel old_append = Task(kTaskAppendRecord);
  old_append.PutStringGoods("TableName", "Documents");
  old_append.PutMemoryStreamGoods("RecordData", &rs_stream);
  // RecordData can hold a record parcel, as above, or a record set, as here; this flag tells the
  // server which one to expect.
  old_append.PutBooleanGoods("OldMethodFlag", true);
  ASSERT_EQ(RunTask(s, old_append, answer), "");

  rows.Edit();
  rows.FieldByName("ItemName").SetAsString("two, renamed");
  rows.FieldByName("Children").Clear();
  rows.Post();
  ASSERT_TRUE(rs.LoadFromDataset(rows));
  // The stream is filled again with the renamed row. Both the update below and the later
  // replacement of the whole table send it, so it must not go back to the first version.
  rs.SaveToStream(rs_stream);
  TMBParcel update = Task(kTaskUpdateRecord);
  update.PutStringGoods("TableName", "Documents");
  update.PutStringGoods("FilterCondition", "ItemId='0102'");
  update.PutMemoryStreamGoods("RecordData", &rs_stream);
  update.PutBooleanGoods("OldMethodFlag", true);
  update.PutBooleanGoods("IgnoreNull", true);  // the null Children stays 3
  ASSERT_EQ(RunTask(s, update, answer), "");
  EXPECT_EQ(Rows(s, "SELECT ItemId, ItemName, Children FROM Documents ORDER BY ItemId"),
            "0101|\xE7\x9B\xAE\xE5\xBD\x95 one|0;0102|two, renamed|3;");

  // Parameters are bound, never pasted into the text.
  TMBParcel params;
  // Pasted between quotes, this value would make the condition ItemId='0101' OR '1'='1', which
  // matches both rows. Bound as a value it matches none, hence 0 affected rows.
  params.PutStringGoods("id", "0101' OR '1'='1");
  TMBParcel exec = Task(kTaskExecuteSql);
  exec.PutStringGoods("SQLCommand", "update Documents set Children=Children+1 where ItemId=:id");
  exec.PutParcelGoods("Parameters", params);
  ASSERT_EQ(RunTask(s, exec, answer), "");
  EXPECT_EQ(answer.GetIntegerGoods("RecordsAffected"), 0);
  params.PutStringGoods("id", "0101");
  // The changed parameters are put into the request again so that it carries the plain id; now
  // exactly one row matches.
  exec.PutParcelGoods("Parameters", params);
  ASSERT_EQ(RunTask(s, exec, answer), "");
  EXPECT_EQ(answer.GetIntegerGoods("RecordsAffected"), 1);

  // The next free key: after the highest, shaped by the mask and the constant list; asked as
  // the client asks for a new item's code below 01 and at the top level.
  TMBParcel key = Task(kTaskNewKeyFieldId);
  key.PutStringGoods("TableName", "Documents");
  key.PutStringGoods("KeyFieldName", "ItemId");
  // Below 01 the codes 0101 and 0102 are taken, so the next is 0103. At the top level there are
  // only four-digit codes and no two-digit one, so numbering starts at 01.
  for (const auto& [parent, expected] : {std::pair{"01", "0103"}, {"", "01"}}) {
    const NewItemKey request = NewItemKeyRequest(parent, 2);
    key.PutStringGoods("FilterCondition", request.Filter);
    key.PutStringGoods("FieldMask", request.FieldMask);
    key.PutStringGoods("ConstList", request.ConstList);
    ASSERT_EQ(RunTask(s, key, answer), "");
    EXPECT_EQ(answer.GetStringGoods("NewKeyFieldId"), expected) << parent;
  }
  // A table name can't be bound like a value, so the server has to check it. The filter and mask
  // are left from the last round; the queries further down show that the table still exists.
  key.PutStringGoods("TableName", "Documents; drop table Documents");
  EXPECT_EQ(RunTask(s, key, answer), "Invalid name: Documents; drop table Documents");

  // A whole table replaced by a record set, as the restore does.
  TMBParcel save = Task(kTaskSaveDataset);
  save.PutStringGoods("TableName", "Documents");
  // The record set holds only row 0102 and the condition 1=1 covers the whole table, so 0101 must
  // be gone afterwards.
  save.PutMemoryStreamGoods("Dataset", &rs_stream);
  save.PutStringGoods("Condition", "1=1");
  save.PutBooleanGoods("UseQRS", true);
  ASSERT_EQ(RunTask(s, save, answer), "");
  EXPECT_EQ(Rows(s, "SELECT ItemId, ItemName FROM Documents"), "0102|two, renamed;");

  TMBParcel info, about;
  info.PutIntegerGoods("TaskId", kTaskDatabaseInfo);
  info.PutStringGoods("DatabaseId", "docdb");
  ASSERT_EQ(RunTask(s, info, about), "");
  EXPECT_EQ(about.GetStringGoods("Provider"), "SQLite");
  // Only the failure is checked, because the wording comes from the database engine.
  EXPECT_NE(Exec(s, "select * from Nowhere"), "");
  // SQL may not reach files beside its database.
  const std::string outside = s.Path("outside.sqlite");
  EXPECT_NE(Exec(s, "ATTACH DATABASE '" + outside + "' AS other"), "");
  EXPECT_NE(Exec(s, "VACUUM INTO '" + outside + "'"), "");
  // Both statements can create a file by name in SQLite, so an error answer alone isn't enough:
  // the disk must show that nothing was written.
  EXPECT_FALSE(std::filesystem::exists(outside));
  TMBParcel other = Task(kTaskQuery), none;
  other.PutStringGoods("DatabaseId", "otherdb");
  other.PutStringGoods("SQLCommand", "select 1");
  EXPECT_EQ(RunTask(s, other, none), "Database not found: otherdb");
}

TEST(StandinTest, InsertionShiftStatement) {
  Standin s;
  CreateTables(s);
  // The set covers each case of the shift: the parent 01, the earlier sibling 0102, the target
  // 0103 with a child, later siblings up to 0199, and a separate branch under 02.
  for (const char* id : {"01", "0103", "010301", "0104", "0199", "0102", "02", "0203"}) {
    const std::string code = SqlQuote(id);
    ASSERT_EQ(Exec(s, "insert into Documents (ItemId) values (" + code + ")"), "");
    // Each item gets one image row, so both tables can be compared with the same expected list.
    ASSERT_EQ(Exec(s, "insert into DocImages (ItemId, ImageId) values (" + code + ", 1)"), "");
  }
  // Insert before 0103, in the text the client sends: 0103 and later siblings (with their
  // children and their images) move up by one; the parent, the earlier sibling and the other
  // branch stay.
  for (const std::string& text : StatementTexts(ShiftCodesSql("01", "0103")))
    ASSERT_EQ(Exec(s, text), "") << text;
  // 0103 becomes 0104 and its child 010301 becomes 010401, 0104 becomes 0105. For 0199 the last
  // pair goes from 99 to 100, so the code grows to 01100, which still sorts after 0105 as text.
  const char* shifted = "01;0102;0104;010401;0105;01100;02;0203;";
  EXPECT_EQ(Rows(s, "SELECT ItemId FROM Documents ORDER BY ItemId"), shifted);
  EXPECT_EQ(Rows(s, "SELECT ItemId FROM DocImages ORDER BY ItemId"), shifted);
}

TEST(StandinTest, BatchIsAllOrNothing) {
  Standin s;
  CreateTables(s);
  ASSERT_EQ(Exec(s, "insert into Documents (ItemId) values ('01')"), "");
  TMBParcel container;
  // The first two statements are valid and the third names a table that doesn't exist, so the
  // failure comes when there is already work to undo.
  const char* sql[] = {"insert into Documents (ItemId) values ('02')",
                       "update Documents set Children=5", "update Nowhere set x=1"};
  for (int i = 0; i < 3; ++i) {
    TMBParcel t;
    t.PutStringGoods("SystemFlag", "Mobile_Request");
    t.PutIntegerGoods("TaskId", kTaskExecuteSql);
    t.PutStringGoods("DatabaseId", "docdb");
    t.PutStringGoods("SQLCommand", sql[i]);
    // Entries are found by name, Task1 to Task3, counted from 1; the error text uses the same
    // numbering.
    container.PutParcelGoods("Task" + std::to_string(i + 1), t);
  }
  MemoryStream image;
  container.SaveToStream(image);
  TMBParcel batch = Task(kTaskCommitMerge), answer;
  batch.PutIntegerGoods("TaskCount", 3);
  batch.PutMemoryStreamGoods("BatchTasks", &image);
  const std::string error = RunTask(s, batch, answer);
  // rfind with position 0 is a prefix test: it pins the number of the failing task and leaves the
  // database's own wording open.
  EXPECT_EQ(error.rfind("Task 3: ", 0), 0u) << error;
  // Row 02 is absent and Children of 01 is still null, so both the insert and the update were
  // rolled back.
  EXPECT_EQ(Rows(s, "SELECT ItemId, Children FROM Documents"), "01|null;");

  // The container is unchanged and still holds the failing third entry; the smaller count keeps
  // the server from reaching it.
  batch.PutIntegerGoods("TaskCount", 2);  // the first two alone succeed together
  ASSERT_EQ(RunTask(s, batch, answer), "");
  EXPECT_EQ(answer.GetIntegerGoods("_Output_Count"), 2);
  // One line per task with its affected rows: the insert adds 1, then the update changes 2, the
  // old row 01 and the new row 02.
  EXPECT_EQ(answer.GetStringGoods("RetValueList"), "1\r\n2\r\n");
  EXPECT_EQ(Rows(s, "SELECT ItemId, Children FROM Documents ORDER BY ItemId"), "01|5;02|5;");
}

TEST(StandinTest, RemoteFilesStayInsideTheWebRoot) {
  Standin s;
  // This road gives its reason under "Error", where RunTask reads "LastError", so the test needs
  // its own helper.
  auto call = [&](TMBParcel& r, TMBParcel& a) {
    if (!s.Call("/common/remotefiles", r, a)) return std::string("exchange failed");
    return a.GetBooleanGoods("ProcessResult") ? std::string() : a.GetStringGoods("Error");
  };
  TMBParcel path, root;
  path.PutIntegerGoods("FunctionId", kFileGetPath);
  path.PutIntegerGoods("PathType", 28);
  ASSERT_EQ(call(path, root), "");
  const std::string web = root.GetStringGoods("Path");
  // The server answers with a resolved path, so the expected one is resolved too, in case the
  // scratch directory is reached through a link. The weak form also accepts a path whose last
  // parts don't exist.
  EXPECT_EQ(std::filesystem::path(web), std::filesystem::weakly_canonical(s.WebRoot()));

  TMBParcel write, done;
  MemoryStream content("<p>saved</p>");
  write.PutIntegerGoods("FunctionId", kFileWrite);
  write.PutStringGoods("FileName", web + "/documents/page.html");
  write.PutMemoryStreamGoods("FileContent", &content);
  ASSERT_EQ(call(write, done), "");
  TMBParcel read, got;
  read.PutIntegerGoods("FunctionId", kFileRead);
  read.PutStringGoods("FileName", web + "/documents/page.html");
  ASSERT_EQ(call(read, got), "");
  EXPECT_EQ(got.GetStringGoods("FileContent"), "<p>saved</p>");
  TMBParcel list, listed;
  list.PutIntegerGoods("FunctionId", kFileList);
  list.PutStringGoods("Path", web);
  list.PutIntegerGoods("FileAttributes", 511);
  list.PutStringGoods("FileMask", "*");
  ASSERT_EQ(call(list, listed), "");
  TMBMemDataset entries;
  TMBRecordSet rs;
  ASSERT_TRUE(listed.GetRecordSetGoods("FileList", rs));
  ASSERT_TRUE(rs.ExportToMBMemDataset(&entries));
  EXPECT_EQ(entries.FieldByName("FileName").AsString(), "documents");
  EXPECT_EQ(entries.FieldByName("SortOrder").AsInteger(), 0);

  // Escapes: a parent step, an absolute path elsewhere, a link that leads out.
  std::filesystem::create_symlink("/etc", s.WebRoot() + "/outside");
  // The relative name steps down into documents and then up twice, which ends beside the web root.
  // There standin.json really exists, so a refusal can't be explained by a missing file.
  for (const std::string& name :
       {web + "/../standin.json", std::string("/etc/passwd"), web + "/outside/passwd",
        std::string("documents/../../standin.json")}) {
    read.PutStringGoods("FileName", name);
    EXPECT_EQ(call(read, got).rfind("Path outside the web root", 0), 0u) << name;
  }
  write.PutStringGoods("FileName", web + "/../evil.txt");
  EXPECT_NE(call(write, done), "");
  // The refusal is confirmed on disk: the name would have landed in the scratch directory, one
  // level above the web root.
  EXPECT_FALSE(std::filesystem::exists(s.Path("evil.txt")));
}

// Each request breaks at a different depth: bytes that can't be decompressed, bytes that
// decompress but form no parcel, and a bad frame on the task port.
TEST(StandinTest, DamagedRequestsDoNotStopTheServer) {
  Standin s;
  TMBParcel a;
  MemoryStream junk("this is not a packed parcel");
  EXPECT_FALSE(s.PostRaw(kAccessor, junk, a));
  EXPECT_EQ(s.LastError(), "Invalid response code: 400");
  MemoryStream packed_junk;
  // 18 is the length of the text without its terminating zero.
  CompressBuffer("not a parcel image", 18, packed_junk);
  EXPECT_FALSE(s.PostRaw(kAccessor, packed_junk, a));
  TMBParcel broken;
  // The length is given because the frame contains zero bytes, which would end a plain C string.
  // Either outcome passes, no readable answer or an answer that refuses; only a reported success
  // fails.
  ASSERT_FALSE(s.TaskFrame(std::string("\x05\0\0\0\x1eXXXX", 9), broken) &&
               broken.GetBooleanGoods("ProcessResult"));
  // ... and it still answers.
  TMBParcel r, ok;
  r.PutIntegerGoods("TaskId", kTaskSignIn);
  EXPECT_EQ(RunTask(s, r, ok, "/mobile/mbreceiver"), "");
}

TEST(StandinTest, BlocksThroughTheTaskPort) {
  Standin s;
  std::string content;
  // Numbered lines make the parts of the content differ, so a swapped, repeated or lost block
  // shows up in the final comparison.
  for (int i = 0; content.size() < 200000; ++i) content += "block data " + std::to_string(i) + "\n";
  const std::string name = "documents/upload.bin";
  TMBParcel create, answer;
  create.PutIntegerGoods("TaskId", kTaskCreateFile);
  create.PutStringGoods("FileName", name);
  create.PutIntegerGoods("FileSize", static_cast<int32_t>(content.size()));
  // This is the fixture's task-port call, not the Task helper above. It returns true for refusals
  // as well, so ProcessResult is checked separately.
  ASSERT_TRUE(s.Task(create, answer));
  ASSERT_TRUE(answer.GetBooleanGoods("ProcessResult")) << answer.GetStringGoods("ErrorText");
  // A little over 200000 bytes gives three full blocks, 196608 bytes, and a short fourth one, so
  // the partial last block is covered too.
  const int block = 65536;
  for (size_t at = 0; at < content.size(); at += block) {
    // substr stops at the end of the content, and BlockSize below is taken from the piece, so the
    // last block announces its true length.
    const std::string piece = content.substr(at, block);
    TMBParcel put;
    put.PutStringGoods("FileName", name);
    put.PutBooleanGoods("IsCompressed", false);
    put.PutIntegerGoods("TaskId", kTaskWriteBlock);
    put.PutIntegerGoods("BlockSize", static_cast<int32_t>(piece.size()));
    put.PutInt64Goods("BlockOffset", static_cast<int64_t>(at));
    put.PutGoods("BlockData", gtBinary, piece.data(), piece.size());
    ASSERT_TRUE(s.Task(put, answer));
    ASSERT_TRUE(answer.GetBooleanGoods("ProcessResult")) << answer.GetStringGoods("ErrorText");
  }
  TMBParcel size;
  size.PutIntegerGoods("TaskId", kTaskFileSize);
  size.PutStringGoods("FileName", name);
  ASSERT_TRUE(s.Task(size, answer));
  EXPECT_EQ(answer.GetInt64Goods("FileSize"), static_cast<int64_t>(content.size()));
  std::string back;
  for (size_t at = 0; at < content.size(); at += block) {
    TMBParcel get;
    get.PutStringGoods("FileName", name);
    get.PutIntegerGoods("TaskId", kTaskReadBlock);
    // The last read asks only for what remains, since a full block would reach past the end of the
    // file.
    get.PutIntegerGoods("BlockSize",
                        static_cast<int32_t>(std::min<size_t>(block, content.size() - at)));
    get.PutInt64Goods("BlockOffset", static_cast<int64_t>(at));
    ASSERT_TRUE(s.Task(get, answer));
    back += answer.GetStringGoods("BlockData");
  }
  EXPECT_EQ(back, content);

  // Seats run out; a wrong password is refused; a block past the end is refused.
  TMBParcel seat;
  seat.PutIntegerGoods("TaskId", kTaskApplySeat);
  // The fixture configures two seats. Each request uses its own connection, closed after the
  // answer, so a seat stays taken beyond the connection that applied for it and the third request
  // finds none.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(s.Task(seat, answer));
    EXPECT_TRUE(answer.GetBooleanGoods("ProcessResult"));
  }
  ASSERT_TRUE(s.Task(seat, answer));
  EXPECT_FALSE(answer.GetBooleanGoods("ProcessResult"));
  EXPECT_EQ(answer.GetStringGoods("ErrorText"), "No FTP seat is free.");
  // The same size request succeeded above, so the password is the only difference.
  ASSERT_TRUE(s.Task(size, answer, "wrong"));
  EXPECT_FALSE(answer.GetBooleanGoods("ProcessResult"));
  TMBParcel beyond;
  beyond.PutStringGoods("FileName", name);
  beyond.PutIntegerGoods("TaskId", kTaskWriteBlock);
  beyond.PutIntegerGoods("BlockSize", 4);
  // The offset equals the file size, the first position past the end. A write there would grow the
  // file beyond the size declared at creation.
  beyond.PutInt64Goods("BlockOffset", static_cast<int64_t>(content.size()));
  beyond.PutGoods("BlockData", gtBinary, "xxxx", 4);
  ASSERT_TRUE(s.Task(beyond, answer));
  EXPECT_FALSE(answer.GetBooleanGoods("ProcessResult"));
  TMBParcel escape;
  escape.PutIntegerGoods("TaskId", kTaskCreateFile);
  escape.PutStringGoods("FileName", "../escaped.bin");
  escape.PutIntegerGoods("FileSize", 1);
  ASSERT_TRUE(s.Task(escape, answer));
  EXPECT_FALSE(answer.GetBooleanGoods("ProcessResult"));
}

// The plugin has its own parcel inside the task parcel: the inner one is saved, compressed and
// sent as a stream, and the answer is unwrapped in the reverse order. The folder is laid out
// directly on disk, as the server shares the machine.
TEST(StandinTest, FolderObjectsThroughThePlugin) {
  Standin s;
  std::filesystem::create_directories(s.WebRoot() + "/documents/images");
  SaveStringToFile("a", s.WebRoot() + "/documents/images/one.png");
  SaveStringToFile("b", s.WebRoot() + "/documents/showitem.kri");
  TMBParcel inner;
  inner.PutStringGoods("ModuleType", "Public");
  inner.PutStringGoods("ModuleName", "RemoteFiles");
  inner.PutIntegerGoods("FunctionId", kPluginFolderObjects);
  inner.PutStringGoods("FolderName", "documents");
  MemoryStream image, packed;
  inner.SaveToStream(image);
  CompressStream(image, packed);
  TMBParcel call;
  // Must be the fixture's key: its Task copies these enciphered goods unchanged into a parcel that
  // uses that key.
  call.SetEncryptKey(testutil::kKey);
  call.PutEncryptedStringGoods("PluginId", "remotefiles");
  call.PutEncryptedStringGoods("PluginPassword", "");
  call.PutIntegerGoods("TaskId", kTaskPluginCall);
  call.PutMemoryStreamGoods("InParcelStream", &packed);
  TMBParcel answer;
  ASSERT_TRUE(s.Task(call, answer));
  ASSERT_TRUE(answer.GetBooleanGoods("ProcessResult")) << answer.GetStringGoods("Error");
  MemoryStream out_packed, out_plain;
  ASSERT_TRUE(answer.GetStreamGoods("OutParcelStream", out_packed));
  ASSERT_TRUE(DecompressStream(out_packed, out_plain));
  TMBParcel out;
  ASSERT_TRUE(out.LoadFromStream(out_plain));
  TMBTable table;
  ASSERT_TRUE(out.GetTableGoods("FolderObjects", table));
  std::string seen;
  for (table.First(); !table.Eof(); table.Next())
    seen += table.FieldAsString("ObjectName") + ":" +
            std::to_string(table.FieldAsInteger("ObjectType")) + " ";
  // ObjectType is 0 for a folder and 1 for a file, and names are relative to the requested folder,
  // so the nested picture appears as images/one.png.
  EXPECT_EQ(seen, "images:0 showitem.kri:1 images/one.png:1 ");  // folders before their content
}

// Nested blocks multiply the work of a short script; past the bounds it fails as a script
// error instead of rendering for hours or outgrowing the memory.
TEST(StandinTest, PageScriptWorkIsBounded) {
  // Gives two rows for whatever query it receives, so no database is needed and each nested block
  // doubles the work.
  const standin::QueryRunner two_rows = [](const std::string&, const std::string&,
                                           const std::map<std::string, std::string>&) {
    standin::QueryRows rows;
    rows.columns = {"Name"};
    rows.rows = {{"a"}, {"b"}};
    return rows;
  };
  // Opens and closes the same number of blocks around the inner text, so the script is well formed
  // at whatever depth is asked.
  auto nested = [](int depth, const std::string& inner) {
    std::string script = "<%database docdb%><%query q: SELECT Name FROM T%>";
    for (int i = 0; i < depth; ++i) script += "<%each q%>";
    script += inner;
    for (int i = 0; i < depth; ++i) script += "<%end%>";
    return script;
  };
  // Three levels give 2 x 2 x 2 = 8 outputs. The name belongs to the innermost block, so "ab" is
  // printed once for each of the four outer combinations.
  EXPECT_EQ(standin::RenderKri(nested(3, "<%= q.Name%>"), {}, two_rows), "abababab");
  // Depth 40 would mean 2^40 rounds, about 1.1 million million, so even an empty body must hit the
  // piece limit. Depth 20 gives 1048576 rounds of 100 characters, 104857600 bytes, so there the
  // size limit stops it first.
  struct Case {
    std::string script;
    const char* error;
  } cases[] = {
      {nested(40, ""), "The script renders more than 4000000 pieces."},
      {nested(40, "<%query q: SELECT Name FROM T%>"),
       "The script renders more than 4000000 pieces."},
      {nested(20, std::string(100, 'x')), "The page grows beyond 67108864 bytes."},
  };
  for (const Case& c : cases) {
    try {
      standin::RenderKri(c.script, {}, two_rows);
      // Reached only when rendering returned normally. The script is cut to 80 characters to keep
      // the message readable.
      ADD_FAILURE() << "rendered: " << c.script.substr(0, 80);
    } catch (const standin::TaskError& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

TEST(StandinTest, DemoPagesAndSafeScripts) {
  Standin s(true);
  // The fixture stops reading once the task port is printed, so this line must appear by then to
  // be found.
  EXPECT_NE(s.Printed().find("demo: sample documentation written"), std::string::npos);
  int status = 0;
  const std::string page = s.Get("/documents/showitem.kri?item=010102", &status);
  EXPECT_EQ(status, 200);
  EXPECT_NE(page.find("\xE5\xAE\x89\xE8\xA3\x85\xE6\xAD\xA5\xE9\xAA\xA4"),
            std::string::npos);  // 安装步骤
  const std::string tree = s.Get("/documents/getdoctree.kri", &status);
  EXPECT_EQ(status, 200);
  EXPECT_NE(tree.find("showitem.kri?item=0304"), std::string::npos);
  // Request text is a bound value and escaped output, never SQL or markup.
  const std::string odd = s.Get("/documents/showitem.kri?item=%27%20OR%20%271%27%3D%271%3Cb%3E");
  EXPECT_NE(odd.find("No item &#39; OR &#39;1&#39;=&#39;1&lt;b&gt;."), std::string::npos) << odd;
  // Pictures in both formats behind the image rows, referenced from their item's body.
  const std::string pictured = s.Get("/documents/showitem.kri?item=0103", &status);
  EXPECT_NE(pictured.find("<img src=/documents/images/2024061009301512301.png border=0>"),
            std::string::npos);
  // A PNG file starts with one non-text byte before these letters, hence the offset of 1; a JPEG
  // file starts with the three bytes compared below.
  EXPECT_EQ(s.Get("/documents/images/2024061009301512301.png", &status).substr(1, 3), "PNG");
  EXPECT_EQ(s.Get("/documents/images/2024061110054187602.jpg", &status).substr(0, 3),
            "\xFF\xD8\xFF");
  // The parent step reaches the server as written, and the file it points at exists. Just the
  // absence of success is required, while the missing page below must answer exactly 404.
  s.Get("/../standin.json", &status);
  EXPECT_NE(status, 200);
  s.Get("/documents/missing.html", &status);
  EXPECT_EQ(status, 404);
}
