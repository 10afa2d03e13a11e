// TMBConnection: the client's link to one middleware node. It signs in (or opens a session),
// keeps the standing fresh through a heartbeat thread, keeps the cluster's node table and walks
// the request road to "/mobile/mbreceiver". The other middleware components use its settings,
// cookie and node table.
//
// Threads: the tasks run on the caller's thread (the UI thread in the application). The
// heartbeat thread shares the cookie, the session fields and the node table, each behind a
// lock, and in restful mode signs in again with the connection's own HTTP client, so the
// connection's exchange is serialised. A task started while the same thread is inside an
// exchange (an event handler run from a wait) fails instead of mixing two requests.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "data/json.h"
#include "middleware/parcel/parcel.h"
#include "middleware/services/road.h"
#include "net/http_client.h"
#include "net/socket_pool.h"
#include "platform/datetime.h"

namespace arkivo {

enum TConnectMode { cmSession = 0, cmRestful = 1 };
enum TConnectProtocol { ptHTTP = 0, ptHTTPS = 1 };

struct TNodeAddressRecord {
  std::string NodeId;
  std::string NodeName;
  int32_t NodeNumber = 0;
  std::string Address;
  int32_t MsgPort = 0;
  int32_t TaskPort = 0;
  int32_t WebPort = 0;
  int32_t WsPort = 0;
  std::string IPAddress;
  bool StatusFlag = false;
  bool UseIPAddress = false;
  uint8_t ServerType = 0;
  TDateTime UpdateTime = 0;
};

// What LocateNode answers.
struct TNodeLocation {
  std::string Address;
  int32_t MsgPort = 0, TaskPort = 0, WebPort = 0, WsPort = 0;
  bool UseIPAddress = false, StatusFlag = false;
  uint8_t ServerType = 0;
};

class TMBConnection;
class TMBHeartbeatThread;

// A component that refers to a connection. The connection tells it when it is destroyed, and
// the reference is dropped; a client that goes first unregisters itself.
class TMBConnectionClient {
 public:
  TMBConnectionClient() = default;
  TMBConnectionClient(const TMBConnectionClient&) = delete;
  TMBConnectionClient& operator=(const TMBConnectionClient&) = delete;
  virtual ~TMBConnectionClient();

  TMBConnection* Connection() const { return connection_; }
  void SetConnection(TMBConnection* connection);

 protected:
  // Assigned, with a host, a port above 0, a page extension, and connected.
  bool ConnectionReady() const;

 private:
  friend class TMBConnection;
  TMBConnection* connection_ = nullptr;
};

class TMBConnection {
 public:
  using Event = std::function<void(TMBConnection*)>;

  TMBConnection();
  TMBConnection(const TMBConnection&) = delete;
  TMBConnection& operator=(const TMBConnection&) = delete;
  // Disconnects, waits for any heartbeat thread still finishing a beat, and tells the clients.
  ~TMBConnection();

  // Published settings.
  std::string UserId;
  std::string UserPassword;
  std::string Host;
  int32_t Port = 1880;
  int32_t SSLPort = 443;
  int32_t ConnectTimeout = 5;    // seconds
  int32_t ResponseTimeout = 60;  // seconds
  std::string ActivePageExt = ".avk";
  int32_t HeartbeatInterval = 280;  // seconds
  std::string BindingStrProp;
  std::string BindingRoleId;
  int32_t BindingIntProp = -1;
  std::string SDKVersion() const { return "9.0.6.1"; }
  void SetSDKVersion(const std::string&) {}
  bool RemotingProxy = false;
  TConnectMode ConnectMode = cmRestful;
  TConnectProtocol ProtocolType = ptHTTP;
  std::string TransferKey = "p3dq#4mv-t7e0hr22x&=ub";
  std::string ThisNodeId = "china";
  int32_t TaskPort = 5881;
  int32_t MessagePort = 5882;
  const std::string& LibCryptoFileName() const { return lib_crypto_; }
  void SetLibCryptoFileName(const std::string& name);
  const std::string& LibSSLFileName() const { return lib_ssl_; }
  void SetLibSSLFileName(const std::string& name);
  // Further certificates to trust when verifying the server (a PEM file); empty for none.
  std::string CAFile;
  bool Connected() const { return connected_; }

  // Events. Those of the heartbeat run on the UI thread through the hand-over hook.
  std::function<void(TMBConnection*, const std::string& sessionId)> OnSessionCreated;
  Event OnSessionHeartbeatFail;
  Event OnSessionHeartbeat;
  Event OnSessionRemoved;
  Event OnConnected;
  Event OnDisconnected;
  std::function<void(TMBConnection*, TMBJsonArray* nodeList)> OnCLBQuerySuccess;

  // Public state.
  std::string LastError;
  std::string WebSessionId() const;
  std::string ClientName() const;
  std::string ClientIpAddress() const;
  std::string Cookie() const;
  void SetCookie(const std::string& cookie);
  int32_t ServerType() const { return server_type_; }
  TDateTime SessionTime = 0;
  std::vector<TNodeAddressRecord> Nodes() const;
  TLSAPISocketPool& SocketPool() { return *socket_pool_; }
  TSyncHttpClient& HttpClient() { return http_; }

  bool Connect();
  void Disconnect();
  // Takes the published settings of other (address, ports, account, protocol, keys, libraries,
  // certificates): a second connection that signs in as the first did.
  void CopySettingsFrom(const TMBConnection& other);

  bool ExchangeParcel(TMBParcel& request, TMBParcel& response);

  bool SignIn();
  bool CreateSession();
  bool RemoveSession();
  bool BindStrProp(const std::string& value);
  bool BindRoleId(const std::string& value);
  bool BindIntProp(int32_t value);

  // Rebuilds the node table; false, with the reason in error, for a malformed number.
  bool LoadNodeList(const TMBParcel& nodes, std::string* error = nullptr);
  bool LocateNode(const std::string& nodeId, TNodeLocation& location);
  uint8_t GetNodeServerType(const std::string& nodeId);

  // The road to this node's address for a path (extension included), with these credentials.
  RoadRequest Road(const std::string& path, const std::string& userId,
                   const std::string& password) const;
  // The road to the node that runs a task: this node (an empty id, ThisNodeId, or any node
  // when RemotingProxy relays with "X-Mobile-Host"), or the node's address from the node table.
  // Credentials: the target's when targetUserId is not empty. False when the node is unknown.
  bool NodeRoad(const std::string& targetNodeId, const std::string& path,
                const std::string& targetUserId, const std::string& targetPassword,
                RoadRequest& road);
  // Host, a port above 0 and a page extension.
  bool Configured() const;

 private:
  friend class TMBHeartbeatThread;
  friend class TMBConnectionClient;

  // Holds the exchange for one task; fails when this thread already holds it.
  class ExchangeGuard {
   public:
    explicit ExchangeGuard(TMBConnection& connection, const std::atomic<bool>* stop = nullptr);
    ~ExchangeGuard();
    bool Held() const { return held_; }

   private:
    TMBConnection& connection_;
    bool held_ = false;
  };

  bool Exchange(TMBParcel& request, TMBParcel& response, std::string& error);
  // One connection task: the request (after "SystemFlag" and "TaskId"), the exchange under the
  // exchange lock, "ProcessResult" and, for sign-in and session creation, the node table.
  // exchangeFailure replaces the exchange's own text when given.
  bool Task(int taskId, const std::function<void(TMBParcel&)>& build, TMBParcel& response,
            std::string& error, const char* exchangeFailure = nullptr,
            const std::atomic<bool>* stop = nullptr);
  // Sign-in; the heartbeat's passes its own error text and gives up waiting for the exchange
  // once it is told to stop.
  bool SignInTask(std::string& error, const std::atomic<bool>* stop = nullptr);
  bool Bind(int taskId, const char* name, const std::string* text, int32_t number);
  void StartHeartbeat();
  void GiveUp(TMBHeartbeatThread* thread);
  void RetireHeartbeat();
  void JoinRetired(bool all);

  std::string lib_crypto_, lib_ssl_;
  std::atomic<bool> connected_{false};
  std::atomic<int32_t> server_type_{1};

  mutable std::mutex state_lock_;  // cookie and session fields
  std::string cookie_, web_session_id_, client_name_, client_ip_;

  mutable std::mutex node_lock_;
  std::vector<TNodeAddressRecord> nodes_;

  std::mutex exchange_lock_;
  std::atomic<std::thread::id> exchange_owner_{};

  TSyncHttpClient http_;
  std::unique_ptr<TLSAPISocketPool> socket_pool_;
  std::mutex threads_lock_;  // the heartbeat may give up from its own thread without a UI hook
  std::unique_ptr<TMBHeartbeatThread> heartbeat_;
  std::vector<std::unique_ptr<TMBHeartbeatThread>> retired_;
  std::vector<TMBConnectionClient*> clients_;
};

}  // namespace arkivo
