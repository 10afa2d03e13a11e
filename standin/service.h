// The stand-in's request handling, independent of the listening sockets: one call per web POST
// or task-port frame, answering as the clients rely on. Thread-safe: several connections are
// served at once.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "middleware/parcel/parcel.h"
#include "standin/config.h"
#include "standin/database.h"
#include "standin/files.h"

namespace arkivo::standin {

struct WebAnswer {
  int status = 200;
  std::string contentType = "application/octet-stream";
  std::string body;
};

// Credentials checked against password hashes. A hash check costs tens of milliseconds by
// design, so an accepted pair is remembered as a keyed MAC and later requests compare that in
// constant time; a wrong password always pays the full check.
class Accounts {
 public:
  explicit Accounts(std::map<std::string, std::string> hashes);
  bool Check(const std::string& user, const std::string& password);

 private:
  std::array<unsigned char, 32> Mac(const std::string& user, const std::string& password) const;
  std::map<std::string, std::string> hashes_;
  std::array<unsigned char, 32> key_;
  std::mutex lock_;
  std::map<std::string, std::array<unsigned char, 32>> accepted_;
};

class Service {
 public:
  explicit Service(Config config);

  Config& Settings() { return config_; }
  Databases& Data() { return databases_; }
  WebRootFiles& Files() { return files_; }
  // The ports actually listened on, for the node list.
  void SetPorts(int webPort, int taskPort) {
    web_port_ = webPort;
    task_port_ = taskPort;
  }

  WebAnswer HandlePost(const std::string& path, const std::string& contentType,
                       const std::string& body, const std::string& peer);
  // A published file below the web root; ".kri" scripts are rendered.
  WebAnswer HandleGet(const std::string& target);
  // One task-port request (the parcel image after the frame bytes); the answer's parcel image.
  std::string HandleTaskFrame(std::string_view image);

 private:
  struct Session {
    std::string user, clientIp;
    int64_t lastSeen = 0;
    std::string strProp, roleId;
    int32_t intProp = -1;
  };
  struct Seat {
    int64_t lastSeen = 0;
  };

  void Receiver(int taskId, TMBParcel& request, TMBParcel& answer, const std::string& user,
                const std::string& peer);
  void Finder(int taskId, TMBParcel& answer);
  void TaskPort(int taskId, TMBParcel& request, TMBParcel& answer);
  void Plugin(TMBParcel& request, TMBParcel& answer);
  void PutNodeParcel(TMBParcel& answer);
  Session* FindSession(const std::string& id);
  // The most a packed request may unpack to: the body limit.
  size_t UnpackLimit() const { return static_cast<size_t>(config_.MaxBodyBytes); }

  Config config_;
  Accounts accounts_;
  Databases databases_;
  WebRootFiles files_;
  int web_port_ = 0, task_port_ = 0;
  std::mutex sessions_lock_;
  std::map<std::string, Session> sessions_;
  std::mutex seats_lock_;
  std::map<int64_t, Seat> seats_;
  int64_t next_seat_ = 1;
};

// The data of the form field name in a multipart/form-data body; nullopt when the body is not
// such a form or has no such field.
std::optional<std::string_view> MultipartField(std::string_view contentType, std::string_view body,
                                               std::string_view name);

}  // namespace arkivo::standin
