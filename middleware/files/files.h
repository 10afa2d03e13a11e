// TMBFiles: the file system of the machine the middleware runs on, one function per request to
// "/common/remotefiles". TMBRemoteComponent is the part it shares with the node finder: the
// settings, the events and the exchange. Every operation is synchronous and answers false with
// the reason in LastError; successful operations leave LastError as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "data/memdataset.h"
#include "middleware/parcel/parcel.h"
#include "middleware/services/connection.h"
#include "net/http_client.h"
#include "platform/memstream.h"

namespace arkivo {

class TMBRemoteComponent : public TMBConnectionClient {
 public:
  using Event = std::function<void(TMBRemoteComponent*)>;

  const std::string& TargetNodeId() const { return target_node_id_; }
  void SetTargetNodeId(const std::string& v) { target_node_id_ = v; }
  const std::string& TargetUserId() const { return target_user_id_; }
  void SetTargetUserId(const std::string& v) { target_user_id_ = v; }
  const std::string& TargetUserPassword() const { return target_user_password_; }
  void SetTargetUserPassword(const std::string& v) { target_user_password_ = v; }
  int32_t TaskTimeout() const { return task_timeout_; }  // seconds
  void SetTaskTimeout(int32_t seconds) { task_timeout_ = seconds; }
  Event OnTaskSuccess;
  Event OnTaskFail;

  std::string LastError;

 protected:
  // The readiness check; sets the not-ready text.
  bool Ready();
  // A request with "SystemFlag" and the function or task number.
  static void Start(TMBParcel& request, const char* name, int number);
  // The exchange with path (without the extension); raises OnTaskFail when it fails.
  bool Exchange(const std::string& path, TMBParcel& request, TMBParcel& response);
  bool Fail(const std::string& text);
  bool Succeed();

 private:
  std::string target_node_id_, target_user_id_, target_user_password_;
  int32_t task_timeout_ = 30;
  TSyncHttpClient http_;
  bool in_exchange_ = false;
};

class TMBFiles : public TMBRemoteComponent {
 public:
  bool GetDiskList(std::string& diskList);
  bool GetFileList(const std::string& path, int32_t fileAttributes, const std::string& fileMask,
                   TMBMemDataset* dataset);
  bool CreateDirectory(const std::string& dirName);
  bool DeleteFile(const std::string& fileName);
  bool GetPath(int32_t pathType, std::string& path);
  // Empties stream and fills it with the file; the position is left at the end.
  bool ReadFile(const std::string& fileName, MemoryStream& stream);
  // Sends the stream's whole content, wherever its position.
  bool WriteFile(const MemoryStream& stream, const std::string& fileName);
  bool DirectoryExists(const std::string& directoryName);

 private:
  // Builds, exchanges and checks "ProcessResult" (the "Error" text on false).
  bool Call(TMBParcel& request, TMBParcel& response);
};

}  // namespace arkivo
