// TMBAccessor: database tasks on a database the middleware manages, each one request parcel to
// "mobile/mbaccessor" on the node that hosts the database and one answer. Tasks answer false
// with the reason in LastError; only the merged-batch operations raise (EMBAccessorError).
// Used from one thread; its HTTP client is its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "data/memdataset.h"
#include "middleware/parcel/parcel.h"
#include "middleware/parcel/recordset.h"
#include "middleware/services/connection.h"
#include "net/http_client.h"
#include "platform/exception.h"

namespace arkivo {

class EMBAccessorError : public Exception {
 public:
  explicit EMBAccessorError(const std::string& message) : Exception("Exception", message) {}
};

class TMBAccessor : public TMBConnectionClient {
 public:
  using Event = std::function<void(TMBAccessor*)>;
  static constexpr int kMaxMergedTasks = 64;

  TMBAccessor();
  ~TMBAccessor() override;

  // Published settings.
  int32_t TaskTimeout() const { return task_timeout_; }
  // Takes 1 to 300 seconds; other values keep the previous one.
  void SetTaskTimeout(int32_t seconds);
  bool EnableBCD = false;
  bool EnableFMTBCD = false;
  std::string TargetNodeId;
  std::string TargetUserId;
  std::string TargetUserPassword;
  std::string TargetDatabaseId;
  std::vector<std::string> SlaveDBList;
  std::vector<std::string> SQL;
  int32_t DBServerCodePage = 936;
  Event OnTaskSuccess;
  Event OnTaskFail;
  std::function<void(TMBAccessor*, int32_t allPages, int32_t currentPage)> OnDatasetFetchProgress;
  std::function<void(TMBAccessor*, TDataSet* pageData)> OnPageDataArrive;
  std::function<void(TMBAccessor*, bool& retry)> OnNoRBDSeat;

  // Public state.
  std::string LastError;
  TMBParcel Parameters;
  int64_t AutoIncFieldValue = -1;
  std::string AfterAppendValue;
  bool Merging() const { return merging_; }
  int MergedCount() const { return static_cast<int>(merged_.size()); }
  // The server's return values of the last committed batch; null before the first BeginMerge.
  const std::vector<std::string>* RetValueList() const { return ret_values_.get(); }
  int OutputCount() const { return static_cast<int>(outputs_.size()); }
  TMBParcel& Output(int index) { return *outputs_[static_cast<size_t>(index)]; }

  bool GetDatabaseInfo(const std::string& databaseId, std::string& provider,
                       std::string& connectString, std::string& optionString,
                       std::string& initCommands);
  bool ExecuteSQL(const std::string& sql, int32_t& recordsAffected);
  bool ExecSQL(const std::string& sql);
  bool ExecBatchSQL(const std::vector<std::string>& statements, bool autoEscaping);
  bool ReadBufDataset(const std::string& sql, TBufDataset* target);
  bool ReadMemDataset(const std::string& sql, TMemDataset* target);
  bool ReadDataset(const std::string& sql, TMBMemDataset* target);
  bool ReadRecordSet(const std::string& sql, TMBRecordSet* target);
  bool TableExists(const std::string& tableName, bool& exists);
  // The answer's record set as it came, packed: the form of a record-set file, never unpacked
  // on the way (a whole table need not be held unpacked to be stored).
  bool ReadPackedRecordSet(const std::string& sql, MemoryStream& packed);
  // SaveDataset of a record set already in its file form (packed or not).
  bool SavePackedDataset(const MemoryStream& packed, const std::string& tableName,
                         const std::string& condition);
  bool SaveDataset(TMBRecordSet& recordSet, const std::string& tableName,
                   const std::string& condition);
  // readAfterAppend: a column whose value the server reads back; empty for none.
  bool AppendRecord(const std::string& tableName, TMBParcel& recordParcel,
                    const std::string& readAfterAppend = "");
  bool AppendRecordOldMethod(const std::string& tableName, TDataSet& dataset,
                             const std::string& readAfterAppend = "");
  bool UpdateRecord(const std::string& tableName, const std::string& filterCondition,
                    TMBParcel& recordParcel);
  bool UpdateRecordOldMethod(const std::string& tableName, const std::string& filterCondition,
                             TDataSet& dataset, bool ignoreNull);
  bool GetNewKeyFieldId(const std::string& tableName, const std::string& keyFieldName,
                        const std::string& filterCondition, const std::string& fieldMask,
                        const std::string& constList, std::string& newKeyFieldId);

  void BeginMerge();
  void CommitMerge();
  void CancelMerge();

  // LastError, which is then cleared.
  std::string GetLastError();

  bool ExchangeParcel(const std::string& targetNodeId, TMBParcel& request, TMBParcel& response);

 private:
  struct Target {
    std::string DatabaseId, NodeId;
  };
  Target SelectTarget(bool first) const;
  bool Ready();
  static std::unique_ptr<TMBParcel> NewRequest(int taskId);
  // Adds "Parameters" when the SQL names some and there are goods to send.
  bool PutParameters(TMBParcel& request, const std::string& sql);
  void ClearParameters();
  // Queues a mergeable request while merging (true); raises at the limit.
  bool Queued(std::unique_ptr<TMBParcel>& request);
  // Exchanges and looks at "ProcessResult"; a good answer is read, then the events are raised
  // when asked to.
  bool Run(const std::string& node, TMBParcel& request, TMBParcel& response, bool events,
           const std::function<void(TMBParcel&)>& read = {});
  bool Send(std::unique_ptr<TMBParcel> request, bool events);
  // The query's record set, unpacked into `into` (a record set of its own when null), then
  // handed to load.
  bool ReadTask(const std::string& sql, const std::function<bool(TMBRecordSet&)>& load,
                TMBRecordSet* into = nullptr);
  // The query task; the answer in response.
  bool QueryTask(const std::string& sql, TMBParcel& response);
  bool RecordSetImage(TDataSet& dataset, MemoryStream& image);
  bool Append(const std::string& tableName, const MemoryStream& record, bool oldMethod,
              const std::string& readAfterAppend);
  bool Update(const std::string& tableName, const std::string& filterCondition,
              const MemoryStream& record, bool oldMethod, bool ignoreNull);

  int32_t task_timeout_ = 60;
  TSyncHttpClient http_;
  bool in_exchange_ = false;
  bool merging_ = false;
  std::vector<std::unique_ptr<TMBParcel>> merged_;
  std::unique_ptr<std::vector<std::string>> ret_values_;
  std::vector<std::unique_ptr<TMBParcel>> outputs_;
};

}  // namespace arkivo
