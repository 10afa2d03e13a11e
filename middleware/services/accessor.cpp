/*
 * Builds a request parcel for each database task, sends it over HTTP and turns the answer into
 * results, out-parameters or an error text. Most tasks follow one path: Ready, NewRequest, the
 * goods, then Run, which calls ExchangeParcel and checks the server's verdict. While a merge is
 * open, the writing tasks are queued in merged_ instead, and CommitMerge sends them together as
 * one request. Reads, lookups and key requests go out at once even then. The tasks share
 * Parameters, LastError and a single HTTP client, so one exchange must end before the next begins.
 */
#include "middleware/services/accessor.h"

#include <random>

#include "middleware/parcel/tasks.h"
#include "platform/text.h"

namespace arkivo {

namespace {

constexpr const char* kNotReady = "System not ready to commit task.";

// Clears the accessor's Parameters when a task is over, whichever way it ends.
class ParametersReset {
 public:
  // Holds only a reference, so the parcel must outlive the guard. Callers create it after Ready
  // has passed: a call refused for lack of a connection keeps its Parameters for another try.
  explicit ParametersReset(TMBParcel& parameters) : parameters_(parameters) {}
  ~ParametersReset() {
    if (parameters_.GoodsCount() > 0) parameters_.Clear();
  }

 private:
  TMBParcel& parameters_;
};

}  // namespace

TMBAccessor::TMBAccessor() {
  http_.ConnectTimeout = 8;
  // Only the starting value; ExchangeParcel hands the current task_timeout_ to each road, which is
  // how a later SetTaskTimeout takes effect.
  http_.Timeout = task_timeout_;
}

TMBAccessor::~TMBAccessor() = default;

void TMBAccessor::SetTaskTimeout(int32_t seconds) {
  if (seconds >= 1 && seconds <= 300) task_timeout_ = seconds;
}

// Swapping with an empty string reads and clears in one step. Successful tasks do not clear
// LastError, so an old text may still be there; judge a task by its return value.
std::string TMBAccessor::GetLastError() {
  std::string text;
  text.swap(LastError);
  return text;
}

bool TMBAccessor::Ready() {
  if (ConnectionReady()) return true;
  LastError = kNotReady;
  return false;
}

// Chooses where a task goes. Without slaves it is TargetDatabaseId; a single slave is always
// taken; among several, `first` picks the front one and otherwise a random one is drawn per call.
// Database and node come from the same entry, so callers must use both parts of one result and not
// call again for the second.
TMBAccessor::Target TMBAccessor::SelectTarget(bool first) const {
  std::string text = TargetDatabaseId;
  if (SlaveDBList.size() == 1 || (!SlaveDBList.empty() && first)) {
    text = SlaveDBList.front();
  } else if (!SlaveDBList.empty()) {
    // Seeded once per thread and then kept, so successive calls continue one random sequence.
    thread_local std::mt19937 random{std::random_device{}()};
    text = SlaveDBList[std::uniform_int_distribution<size_t>(0, SlaveDBList.size() - 1)(random)];
  }
  // An entry may name its node after the first '@': "sales@n2" gives database "sales" on node
  // "n2", while plain "sales" stays on TargetNodeId. TargetDatabaseId is split the same way when
  // it comes through here.
  const size_t at = text.find('@');
  if (at == std::string::npos) return {text, TargetNodeId};
  return {text.substr(0, at), text.substr(at + 1)};
}

std::unique_ptr<TMBParcel> TMBAccessor::NewRequest(int taskId) {
  auto request = std::make_unique<TMBParcel>();
  StartTaskRequest(*request, taskId);
  return request;
}

// The test for a colon is purely textual, so "where id = :id" sends the parameters and so does a
// colon inside a quoted literal. Having nothing to send counts as success; false means the
// parameters could not be packed or added.
bool TMBAccessor::PutParameters(TMBParcel& request, const std::string& sql) {
  if (sql.find(':') == std::string::npos || Parameters.GoodsCount() == 0) return true;
  const uint8_t* image = Parameters.SaveToBuffer();
  return image != nullptr && request.PutGoods("Parameters", gtBinary, image,
                                              static_cast<size_t>(Parameters.ImageSize()));
}

// On true the request has been moved into merged_ and the caller must not touch it again. At the
// limit the new request is dropped and the exception raised, while the 64 already queued and the
// open merge stay as they are.
bool TMBAccessor::Queued(std::unique_ptr<TMBParcel>& request) {
  if (!merging_) return false;
  if (merged_.size() >= kMaxMergedTasks) {
    request.reset();
    throw EMBAccessorError("Task count out of goods limit(64).");
  }
  merged_.push_back(std::move(request));
  return true;
}

// Carries one parcel there and one back, and reports only whether that transport worked. The
// server's own verdict in "ProcessResult" is left to the caller, which is why Run and CommitMerge
// both look at it.
bool TMBAccessor::ExchangeParcel(const std::string& targetNodeId, TMBParcel& request,
                                 TMBParcel& response) {
  TMBConnection* c = Connection();
  if (c == nullptr) {
    LastError = kNotReady;
    return false;
  }
  RoadRequest road;
  if (!c->NodeRoad(targetNodeId, "/mobile/mbaccessor" + c->ActivePageExt, TargetUserId,
                   TargetUserPassword, road)) {
    LastError = "Locate target node failed.";
    return false;
  }
  road.Timeout = task_timeout_;
  road.RequireBody = true;
  // A window's event handler run while this request waits must not start another on the
  // same HTTP client.
  if (in_exchange_) {
    LastError = "The accessor is busy with another request.";
    return false;
  }
  // Set only after the busy test, so a refused nested call does not clear the flag of the exchange
  // it interrupted. The guard resets it on every way out, an exception from WalkRoad included.
  in_exchange_ = true;
  struct Leave {
    bool& flag;
    ~Leave() { flag = false; }
  } leave{in_exchange_};
  static constexpr RoadTexts kTexts{"Decompress response data failed. ",
                                    "Load response parcel from stream failed.",
                                    RoadTexts::Refused::WithSizes, false};
  const RoadResult r = WalkRoad(http_, road, request, response);
  if (r.Ok()) return true;
  LastError = RoadFailureText(r, kTexts);
  return false;
}

// `read` runs before the events, so a success handler already sees the caller's out-parameters
// filled. It is skipped on failure, which leaves those out-parameters as they were. Transport
// errors and refusals by the server both end in OnTaskFail when events are on.
bool TMBAccessor::Run(const std::string& node, TMBParcel& request, TMBParcel& response, bool events,
                      const std::function<void(TMBParcel&)>& read) {
  bool ok = ExchangeParcel(node, request, response);
  if (ok && !response.GetBooleanGoods("ProcessResult")) {
    LastError = response.GetStringGoods("LastError");
    ok = false;
  }
  if (ok && read) read(response);
  if (events) {
    if (ok && OnTaskSuccess) OnTaskSuccess(this);
    if (!ok && OnTaskFail) OnTaskFail(this);
  }
  return ok;
}

// True can mean just "queued": while merging, nothing has reached the server yet and no event is
// raised. The queue test must come first, since Run would send the request at once.
bool TMBAccessor::Send(std::unique_ptr<TMBParcel> request, bool events) {
  if (Queued(request)) return true;
  TMBParcel response;
  return Run(TargetNodeId, *request, response, events);
}

// ---- tasks -----------------------------------------------------------------------------------

bool TMBAccessor::GetDatabaseInfo(const std::string& databaseId, std::string& provider,
                                  std::string& connectString, std::string& optionString,
                                  std::string& initCommands) {
  if (!Ready()) return false;
  auto request = NewRequest(kTaskDatabaseInfo);
  request->PutStringGoods("DatabaseId", databaseId);
  TMBParcel response;
  return Run(TargetNodeId, *request, response, true, [&](TMBParcel& answer) {
    provider = answer.GetStringGoods("Provider");
    connectString = answer.GetStringGoods("ConnectString");
    optionString = answer.GetStringGoods("OptionString");
    initCommands = answer.GetStringGoods("InitCommands");
  });
}

// While a merge is open this returns true with recordsAffected unchanged, because the count exists
// only once a server has answered. Parameters are packed into the request before it is queued, so
// clearing them on return does not affect the queued task.
bool TMBAccessor::ExecuteSQL(const std::string& sql, int32_t& recordsAffected) {
  if (!Ready()) return false;
  ParametersReset reset(Parameters);
  auto request = NewRequest(kTaskExecuteSql);
  // Statements that write use TargetDatabaseId as it stands, without the slave choice or the '@'
  // split that queries get.
  request->PutStringGoods("DatabaseId", TargetDatabaseId);
  request->PutStringGoods("SQLCommand", sql);
  request->PutIntegerGoods("CommandTimeout", task_timeout_);
  request->PutBooleanGoods("EnableBCD", EnableBCD);
  request->PutBooleanGoods("EnableFMTBCD", EnableFMTBCD);
  if (!PutParameters(*request, sql)) {
    LastError = "Put parameters failed.";
    return false;
  }
  if (Queued(request)) return true;
  TMBParcel response;
  return Run(TargetNodeId, *request, response, true, [&](TMBParcel& answer) {
    recordsAffected = answer.GetIntegerGoods("RecordsAffected");
  });
}

bool TMBAccessor::ExecSQL(const std::string& sql) {
  int32_t count = 0;
  return ExecuteSQL(sql, count);
}

bool TMBAccessor::ExecBatchSQL(const std::vector<std::string>& statements, bool autoEscaping) {
  if (!Ready()) return false;
  ParametersReset reset(Parameters);
  std::string text;
  // Each statement is ended, not just separated, by a line break: "a" and "b" become "a\r\nb\r\n".
  // A statement containing line breaks of its own is passed on unchanged.
  for (const std::string& line : statements) text += line + "\r\n";
  auto request = NewRequest(kTaskExecBatchSql);
  request->PutStringGoods("DatabaseId", TargetDatabaseId);
  request->PutStringGoods("BatchSQLCommand", text);
  request->PutIntegerGoods("CommandTimeout", task_timeout_);
  request->PutBooleanGoods("AutoEscaping", autoEscaping);
  return Send(std::move(request), true);
}

// Runs the query, unpacks its record set and lets `load` copy it onward. With no `into`, the set
// lives only inside this call, so `load` must not keep a reference to it. Exceptions thrown while
// unpacking or loading become LastError text, so that these readers report failure by returning
// false.
bool TMBAccessor::ReadTask(const std::string& sql, const std::function<bool(TMBRecordSet&)>& load,
                           TMBRecordSet* into) {
  TMBParcel response;
  if (!QueryTask(sql, response)) return false;
  try {
    std::unique_ptr<TMBRecordSet> own;
    TMBRecordSet* records = into;
    if (records == nullptr) records = (own = std::make_unique<TMBRecordSet>()).get();
    // A reason given by the parcel wins; the general text is used only when it left none.
    if (!response.GetRecordSetGoods("Dataset", *records)) {
      LastError =
          response.LastError.empty() ? "The answer holds no record set." : response.LastError;
      return false;
    }
    if (!load(*records)) {
      // `load` reports through the record set, so its text has to be copied before a set owned
      // here is destroyed.
      LastError = records->LastError;
      return false;
    }
  } catch (const std::exception& e) {
    LastError = "[" + ExceptionKindName(e) + "]-" + e.what();
    return false;
  }
  return true;
}

bool TMBAccessor::ReadPackedRecordSet(const std::string& sql, MemoryStream& packed) {
  TMBParcel response;
  if (!QueryTask(sql, response)) return false;
  // Cleared only after the query succeeded: a failed query leaves the caller's old content, while
  // an answer without a usable record set leaves the stream without it.
  packed.Clear();
  if (!response.GetStreamGoods("Dataset", packed) || packed.Size() == 0) {
    LastError = response.LastError.empty() ? "The answer holds no record set." : response.LastError;
    return false;
  }
  return true;
}

// Shared by the unpacking and the packed readers. It never queues, since its callers need the
// answer at once, and it raises no task events. Each call chooses its target anew, so two reads in
// a row may reach different slaves.
bool TMBAccessor::QueryTask(const std::string& sql, TMBParcel& response) {
  if (!Ready()) return false;
  ParametersReset reset(Parameters);
  const Target target = SelectTarget(false);
  std::unique_ptr<TMBParcel> request;
  try {
    request = NewRequest(kTaskQuery);
    request->PutStringGoods("DatabaseId", target.DatabaseId);
    request->PutStringGoods("SQLCommand", sql);
    request->PutBooleanGoods("EnableBCD", EnableBCD);
    request->PutBooleanGoods("EnableFMTBCD", EnableFMTBCD);
    request->PutIntegerGoods("CommandTimeout", task_timeout_);
    request->PutBooleanGoods("UseQRS", true);
  } catch (const std::exception&) {
    LastError = "Generate request failed.";
    return false;
  }
  if (!PutParameters(*request, sql)) {
    LastError = "Zip parameters failed.";
    return false;
  }
  return Run(target.NodeId, *request, response, false);
}

bool TMBAccessor::ReadBufDataset(const std::string& sql, TBufDataset* target) {
  return ReadTask(sql, [target](TMBRecordSet& rs) { return rs.ExportToBufDataset(target); });
}

bool TMBAccessor::ReadMemDataset(const std::string& sql, TMemDataset* target) {
  return ReadTask(sql, [target](TMBRecordSet& rs) { return rs.ExportToMemDataset(target); });
}

bool TMBAccessor::ReadDataset(const std::string& sql, TMBMemDataset* target) {
  return ReadTask(sql, [target](TMBRecordSet& rs) { return rs.ExportToMBMemDataset(target); });
}

bool TMBAccessor::ReadRecordSet(const std::string& sql, TMBRecordSet* target) {
  // Unpacked straight into the target, in the memory its image held before.
  if (target != nullptr) return ReadTask(sql, [](TMBRecordSet&) { return true; }, target);
  return ReadTask(sql, [](TMBRecordSet&) { return false; });
}

// The return value tells whether the question was answered and `exists` holds the answer, so
// `exists` means something only after true.
bool TMBAccessor::TableExists(const std::string& tableName, bool& exists) {
  if (!Ready()) return false;
  const Target target = SelectTarget(false);
  auto request = NewRequest(kTaskTableExists);
  request->PutStringGoods("DatabaseId", target.DatabaseId);
  request->PutStringGoods("TableName", tableName);
  request->PutIntegerGoods("CommandTimeout", task_timeout_);
  TMBParcel response;
  return Run(target.NodeId, *request, response, true,
             [&](TMBParcel& answer) { exists = answer.GetBooleanGoods("TableExists"); });
}

// Packs the record set and hands over to SavePackedDataset. Ready is asked here too, so that a
// large set is not packed when there is no connection to send it.
bool TMBAccessor::SaveDataset(TMBRecordSet& recordSet, const std::string& tableName,
                              const std::string& condition) {
  if (!Ready()) return false;
  MemoryStream image;
  if (!recordSet.SaveToStream(image)) {
    LastError = "Zip record data failed.";
    return false;
  }
  return SavePackedDataset(image, tableName, condition);
}

bool TMBAccessor::SavePackedDataset(const MemoryStream& image, const std::string& tableName,
                                    const std::string& condition) {
  if (!Ready()) return false;
  auto request = NewRequest(kTaskSaveDataset);
  request->PutStringGoods("DatabaseId", TargetDatabaseId);
  request->PutStringGoods("TableName", tableName);
  request->PutMemoryStreamGoods("Dataset", &image);
  // A condition of nothing but blanks and control characters is left out altogether; any other is
  // sent untrimmed.
  if (!TrimBelow33(condition).empty()) request->PutStringGoods("Condition", condition);
  request->PutBooleanGoods("EnableBCD", EnableBCD);
  request->PutBooleanGoods("EnableFMTBCD", EnableFMTBCD);
  request->PutBooleanGoods("UseQRS", true);
  return Send(std::move(request), false);
}

// Shared by the two OldMethod calls. A false return and an exception fall through to the same
// error, so callers need to test only the result.
bool TMBAccessor::RecordSetImage(TDataSet& dataset, MemoryStream& image) {
  TMBRecordSet records;
  try {
    if (records.LoadFromDataset(dataset) && records.SaveToStream(image)) return true;
  } catch (const std::exception&) {
  }
  LastError = "Zip record data failed.";
  return false;
}

// Expects the caller to have passed Ready. `oldMethod` must match how `record` was made: a packed
// record set from RecordSetImage for true, a saved record parcel for false, because the flag is
// what tells the server which one it gets.
bool TMBAccessor::Append(const std::string& tableName, const MemoryStream& record, bool oldMethod,
                         const std::string& readAfterAppend) {
  // Cleared first, so a queued or failed append cannot show the value of an earlier one.
  // AutoIncFieldValue is not reset here and keeps its previous value in those cases.
  AfterAppendValue.clear();
  auto request = NewRequest(kTaskAppendRecord);
  request->PutStringGoods("DatabaseId", TargetDatabaseId);
  request->PutStringGoods("TableName", tableName);
  request->PutMemoryStreamGoods("RecordData", &record);
  if (oldMethod) request->PutBooleanGoods("OldMethodFlag", true);
  request->PutBooleanGoods("EnableBCD", EnableBCD);
  request->PutBooleanGoods("EnableFMTBCD", EnableFMTBCD);
  request->PutIntegerGoods("CommandTimeout", task_timeout_);
  if (!readAfterAppend.empty()) request->PutStringGoods("ReadAfterAppend", readAfterAppend);
  if (oldMethod) request->PutBooleanGoods("UseQRS", true);
  if (Queued(request)) return true;
  TMBParcel response;
  return Run(TargetNodeId, *request, response, false, [&](TMBParcel& answer) {
    // An answer without the goods gives -1, which tells "no value reported" from a stale number.
    AutoIncFieldValue =
        answer.GoodsExists("AutoIncFieldValue") ? answer.GetInt64Goods("AutoIncFieldValue") : -1;
    if (answer.GoodsExists("AfterAppendValue"))
      AfterAppendValue = answer.GetStringGoods("AfterAppendValue");
  });
}

bool TMBAccessor::AppendRecord(const std::string& tableName, TMBParcel& recordParcel,
                               const std::string& readAfterAppend) {
  if (!Ready()) return false;
  MemoryStream image;
  if (!recordParcel.SaveToStream(image)) {
    LastError = "Zip record data failed.";
    return false;
  }
  // The parcel itself is not kept: its image goes into the request, and `false` marks it as the
  // record-parcel form.
  return Append(tableName, image, false, readAfterAppend);
}

bool TMBAccessor::AppendRecordOldMethod(const std::string& tableName, TDataSet& dataset,
                                        const std::string& readAfterAppend) {
  if (!Ready()) return false;
  MemoryStream image;
  return RecordSetImage(dataset, image) && Append(tableName, image, true, readAfterAppend);
}

// Works like Append, with `record` and `oldMethod` bound together in the same way, but has nothing
// to read from the answer and so can leave queueing and sending to Send. `ignoreNull` reaches the
// server only with the old method; UpdateRecord passes false as a filler.
bool TMBAccessor::Update(const std::string& tableName, const std::string& filterCondition,
                         const MemoryStream& record, bool oldMethod, bool ignoreNull) {
  auto request = NewRequest(kTaskUpdateRecord);
  request->PutStringGoods("DatabaseId", TargetDatabaseId);
  request->PutStringGoods("TableName", tableName);
  request->PutStringGoods("FilterCondition", filterCondition);
  request->PutMemoryStreamGoods("RecordData", &record);
  if (oldMethod) request->PutBooleanGoods("OldMethodFlag", true);
  request->PutBooleanGoods("EnableBCD", EnableBCD);
  request->PutBooleanGoods("EnableFMTBCD", EnableFMTBCD);
  request->PutIntegerGoods("CommandTimeout", task_timeout_);
  if (oldMethod) {
    request->PutBooleanGoods("IgnoreNull", ignoreNull);
    request->PutBooleanGoods("UseQRS", true);
  }
  return Send(std::move(request), false);
}

bool TMBAccessor::UpdateRecord(const std::string& tableName, const std::string& filterCondition,
                               TMBParcel& recordParcel) {
  if (!Ready()) return false;
  MemoryStream image;
  if (!recordParcel.SaveToStream(image)) {
    LastError = "Zip record data failed.";
    return false;
  }
  return Update(tableName, filterCondition, image, false, false);
}

bool TMBAccessor::UpdateRecordOldMethod(const std::string& tableName,
                                        const std::string& filterCondition, TDataSet& dataset,
                                        bool ignoreNull) {
  if (!Ready()) return false;
  MemoryStream image;
  return RecordSetImage(dataset, image) &&
         Update(tableName, filterCondition, image, true, ignoreNull);
}

// Needs its answer at once and is therefore never merged, even between BeginMerge and CommitMerge.
// newKeyFieldId is written only on success.
bool TMBAccessor::GetNewKeyFieldId(const std::string& tableName, const std::string& keyFieldName,
                                   const std::string& filterCondition, const std::string& fieldMask,
                                   const std::string& constList, std::string& newKeyFieldId) {
  if (!Ready()) return false;
  // Table, key field and mask must hold something besides blanks; the filter and the constant list
  // may be empty and are sent even so.
  if (TrimBelow33(tableName).empty() || TrimBelow33(keyFieldName).empty() ||
      TrimBelow33(fieldMask).empty()) {
    LastError = "Invalid parameters.";
    return false;
  }
  // Takes the first slave rather than a random one, so that repeated requests for new keys go to
  // the same database while the list stays unchanged.
  const Target target = SelectTarget(true);
  auto request = NewRequest(kTaskNewKeyFieldId);
  request->PutStringGoods("DatabaseId", target.DatabaseId);
  request->PutStringGoods("TableName", tableName);
  request->PutStringGoods("KeyFieldName", keyFieldName);
  request->PutStringGoods("FilterCondition", filterCondition);
  request->PutStringGoods("FieldMask", fieldMask);
  request->PutStringGoods("ConstList", constList);
  request->PutBooleanGoods("EnableBCD", EnableBCD);
  request->PutBooleanGoods("EnableFMTBCD", EnableFMTBCD);
  request->PutIntegerGoods("CommandTimeout", task_timeout_);
  request->PutIntegerGoods("DBServerCodePage", DBServerCodePage);
  TMBParcel response;
  if (!Run(target.NodeId, *request, response, false)) return false;
  newKeyFieldId = response.GetStringGoods("NewKeyFieldId");
  return true;
}

// ---- merged batches --------------------------------------------------------------------------

void TMBAccessor::BeginMerge() {
  // Both checks come before any change, so a refused call leaves a running merge intact. From here
  // until a successful commit or a cancel, the mergeable tasks only queue.
  if (!ConnectionReady()) throw EMBAccessorError("System not ready to merge tasks.");
  if (merging_) throw EMBAccessorError("Unable do it while merging session active.");
  merged_.clear();
  // A new list replaces the old one, so a pointer obtained earlier from RetValueList is no longer
  // valid.
  ret_values_ = std::make_unique<std::vector<std::string>>();
  merging_ = true;
}

// Wraps the queued requests in one container parcel and sends that as a single task. The queue and
// the merge state are dropped only at the very end, so after an exception the batch is still
// there: the caller may commit again or has to call CancelMerge before a new BeginMerge.
void TMBAccessor::CommitMerge() {
  if (!ConnectionReady()) throw EMBAccessorError("System not ready to commit merged tasks.");
  if (!merging_) throw EMBAccessorError("No merged tasks exists to commit.");
  // An empty merge simply ends, without a request and with an empty RetValueList.
  if (merged_.empty()) {
    merging_ = false;
    return;
  }
  TMBParcel container;
  try {
    // Names count from 1, so the first queued request is "Task1" and a full batch ends at
    // "Task64". An exception from the loop is replaced below by the same text, whatever its cause.
    for (size_t i = 0; i < merged_.size(); ++i)
      if (!container.PutParcelGoods("Task" + std::to_string(i + 1), *merged_[i]))
        throw EMBAccessorError("Merge tasks failed.");
  } catch (const std::exception&) {
    throw EMBAccessorError("Merge tasks failed.");
  }
  TMBParcel request;
  try {
    MemoryStream batch;
    container.SaveToStream(batch);
    StartTaskRequest(request, kTaskCommitMerge);
    request.PutStringGoods("DatabaseId", TargetDatabaseId);
    request.PutBooleanGoods("EnableBCD", EnableBCD);
    request.PutBooleanGoods("EnableFMTBCD", EnableFMTBCD);
    request.PutIntegerGoods("TaskCount", static_cast<int32_t>(merged_.size()));
    request.PutMemoryStreamGoods("BatchTasks", &batch);
    request.PutIntegerGoods("CommandTimeout", task_timeout_);
  } catch (const std::exception&) {
    throw EMBAccessorError("Create request parcel failed.");
  }
  TMBParcel response;
  // The exception text is general; the exact cause stays in LastError, where ExchangeParcel put
  // it.
  if (!ExchangeParcel(TargetNodeId, request, response))
    throw EMBAccessorError("Communication error on commit task.");
  if (!response.GetBooleanGoods("ProcessResult")) {
    LastError = response.GetStringGoods("LastError");
    throw EMBAccessorError("Remote processing failed: " + LastError);
  }
  if (!ret_values_) ret_values_ = std::make_unique<std::vector<std::string>>();
  ret_values_->clear();
  const std::string returns = response.GetStringGoods("RetValueList");
  // Splits at "\r\n", "\r" or "\n". In "7\r\n\r\n9" the first value ends at 1 and the scan resumes
  // at 3, where another break yields an empty value, then 9 follows: "7", "", "9". Empty lines are
  // kept so that values hold their positions, while a break at the very end adds no extra entry.
  for (size_t at = 0; at < returns.size();) {
    size_t end = returns.find_first_of("\r\n", at);
    if (end == std::string::npos) end = returns.size();
    ret_values_->push_back(returns.substr(at, end - at));
    at = end;
    if (at < returns.size() && returns[at] == '\r') ++at;
    if (at < returns.size() && returns[at] == '\n') ++at;
  }
  const int32_t count = response.GetIntegerGoods("_Output_Count");
  if (count >= 1) {
    // Replaced only when the answer reports outputs; otherwise those of an earlier batch remain.
    // References obtained from Output end here.
    outputs_.clear();
    for (int32_t i = 1; i <= count; ++i) {
      auto output = std::make_unique<TMBParcel>();
      // "Task1_Output" becomes Output(0). A parcel is stored for each number whether or not its
      // goods could be read, which keeps the indexes in step with the numbers.
      response.GetParcelGoods("Task" + std::to_string(i) + "_Output", *output);
      outputs_.push_back(std::move(output));
    }
  }
  merged_.clear();
  merging_ = false;
}

// Drops the queued requests unsent and makes RetValueList null again. It needs neither a
// connection nor an open merge, so it also serves to clean up after a failed commit.
void TMBAccessor::CancelMerge() {
  merged_.clear();
  ret_values_.reset();
  merging_ = false;
}

}  // namespace arkivo
