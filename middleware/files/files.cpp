/*
 * Turns each remote file operation into one request parcel, sends it to the target node and turns
 * the reply into a return value, LastError and an event. An operation checks Ready, numbers the
 * request with Start, adds its own goods, and hands it to Call or straight to Exchange. Results
 * are read from the response only after both the exchange and the remote "ProcessResult" are good.
 * Failures past the readiness check go through Fail, and completed operations end in Succeed, so
 * each of the two events is raised from one place.
 */
#include "middleware/files/files.h"

#include "middleware/parcel/recordset.h"
#include "middleware/parcel/tasks.h"
#include "middleware/services/road.h"

namespace arkivo {

// ---- the shared part -------------------------------------------------------------------------

bool TMBRemoteComponent::Ready() {
  // Sets the text directly instead of calling Fail, so a component that is not ready answers false
  // without raising OnTaskFail.
  if (ConnectionReady()) return true;
  LastError = "System not ready to commit task.";
  return false;
}

void TMBRemoteComponent::Start(TMBParcel& request, const char* name, int number) {
  StartTaskRequest(request, number, name);
}

bool TMBRemoteComponent::Fail(const std::string& text) {
  // The text is stored before the handler runs, so OnTaskFail can read LastError. The constant
  // false lets callers write "return Fail(...)".
  LastError = text;
  if (OnTaskFail) OnTaskFail(this);
  return false;
}

bool TMBRemoteComponent::Succeed() {
  if (OnTaskSuccess) OnTaskSuccess(this);
  return true;
}

bool TMBRemoteComponent::Exchange(const std::string& path, TMBParcel& request,
                                  TMBParcel& response) {
  // The connection is dereferenced unchecked, so callers run Ready first.
  TMBConnection& c = *Connection();
  RoadRequest road;
  if (!c.NodeRoad(target_node_id_, path + c.ActivePageExt, target_user_id_, target_user_password_,
                  road))
    return Fail("Locate target node failed.");
  road.Timeout = task_timeout_;
  road.RequireBody = true;
  // An event handler run while this request waits must not start another on the same client.
  if (in_exchange_) return Fail("The component is busy with another request.");
  in_exchange_ = true;
  // Clears the flag on every way out, exceptions included. The return expression is evaluated
  // before this destructor runs, so an OnTaskFail handler raised by the Fail below still finds the
  // component busy; OnTaskSuccess comes after Exchange has returned and may start a new request.
  struct Leave {
    bool& flag;
    ~Leave() { flag = false; }
  } leave{in_exchange_};
  static constexpr RoadTexts kTexts{"Load response parcel from stream failed.",
                                    "Load response parcel from stream failed.",
                                    RoadTexts::Refused::Plain, false};
  const RoadResult r = WalkRoad(http_, road, request, response);
  return r.Ok() || Fail(RoadFailureText(r, kTexts));
}

// ---- remote files ----------------------------------------------------------------------------

bool TMBFiles::Call(TMBParcel& request, TMBParcel& response) {
  // Exchange has already reported its own failure; calling Fail here again would raise OnTaskFail
  // twice.
  if (!Exchange("/common/remotefiles", request, response)) return false;
  if (!response.GetBooleanGoods("ProcessResult")) return Fail(response.GetStringGoods("Error"));
  return true;
}

bool TMBFiles::GetDiskList(std::string& diskList) {
  if (!Ready()) return false;
  TMBParcel request, response;
  Start(request, "FunctionId", kFileDiskList);
  // Uses Exchange rather than Call so that diskList is emptied even when the exchange fails. Only
  // the not-ready return leaves the caller's old list in place.
  const bool exchanged = Exchange("/common/remotefiles", request, response);
  diskList.clear();
  if (!exchanged) return false;
  if (!response.GetBooleanGoods("ProcessResult")) return Fail(response.GetStringGoods("Error"));
  diskList = response.GetStringGoods("DiskList");
  return Succeed();
}

bool TMBFiles::GetFileList(const std::string& path, int32_t fileAttributes,
                           const std::string& fileMask, TMBMemDataset* dataset) {
  if (!Ready()) return false;
  TMBParcel request, response;
  Start(request, "FunctionId", kFileList);
  request.PutStringGoods("Path", path);
  request.PutIntegerGoods("FileAttributes", fileAttributes);
  request.PutStringGoods("FileMask", fileMask);
  request.PutBooleanGoods("UseQRS", true);
  if (!Call(request, response)) return false;
  TMBRecordSet records;
  // A null dataset is noticed only here, after the request has been carried out, and gives the
  // same text as an unreadable list.
  if (dataset == nullptr || !response.GetRecordSetGoods("FileList", records) ||
      !records.ExportToMBMemDataset(dataset))
    return Fail("Load return data to dataset object failed.");
  return Succeed();
}

bool TMBFiles::CreateDirectory(const std::string& dirName) {
  if (!Ready()) return false;
  TMBParcel request, response;
  Start(request, "FunctionId", kFileCreateDirectory);
  request.PutStringGoods("DirName", dirName);
  return Call(request, response) && Succeed();
}

bool TMBFiles::DeleteFile(const std::string& fileName) {
  if (!Ready()) return false;
  TMBParcel request, response;
  Start(request, "FunctionId", kFileDelete);
  request.PutStringGoods("FileName", fileName);
  return Call(request, response) && Succeed();
}

bool TMBFiles::GetPath(int32_t pathType, std::string& path) {
  if (!Ready()) return false;
  TMBParcel request, response;
  Start(request, "FunctionId", kFileGetPath);
  request.PutIntegerGoods("PathType", pathType);
  if (!Call(request, response)) return false;
  path = response.GetStringGoods("Path");
  return Succeed();
}

bool TMBFiles::ReadFile(const std::string& fileName, MemoryStream& stream) {
  if (!Ready()) return false;
  TMBParcel request, response;
  Start(request, "FunctionId", kFileRead);
  request.PutStringGoods("FileName", fileName);
  if (!Call(request, response)) return false;
  // Cleared only after a good reply, so a failed read keeps the stream's previous content.
  stream.Clear();
  MemoryStream content;
  response.GetStreamGoods("FileContent", content);
  stream.Write(content.View());
  return Succeed();
}

bool TMBFiles::WriteFile(const MemoryStream& stream, const std::string& fileName) {
  if (!Ready()) return false;
  TMBParcel request, response;
  Start(request, "FunctionId", kFileWrite);
  request.PutStringGoods("FileName", fileName);
  request.PutMemoryStreamGoods("FileContent", &stream);
  return Call(request, response) && Succeed();
}

bool TMBFiles::DirectoryExists(const std::string& directoryName) {
  if (!Ready()) return false;
  TMBParcel request, response;
  Start(request, "FunctionId", kFileDirectoryExists);
  request.PutStringGoods("DirectoryName", directoryName);
  if (!Call(request, response)) return false;
  const bool exists = response.GetBooleanGoods("DirectoryExists");
  // The question was answered, so OnTaskSuccess is raised even when the directory is absent. A
  // false return therefore means either "absent" or "failed", and the events tell the two apart.
  Succeed();
  return exists;
}

}  // namespace arkivo
