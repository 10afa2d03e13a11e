/*
 * Connects a client to one middleware node over HTTP or HTTPS and keeps that link's cookie,
 * session fields and node table. Connect signs in or creates a session and then starts a heartbeat
 * thread; Disconnect retires that thread and clears what the sign-in brought. Requests for the
 * connection tasks go through Task, which takes the exchange lock, walks the road and checks the
 * answer. Sign-in and session creation also pass the node list to LoadNodeList, whose table
 * LocateNode and NodeRoad read later. The exchange lock admits one request at a time, while
 * separate short locks guard the cookie and session fields, the node table and the heartbeat
 * objects.
 */
#include "middleware/services/connection.h"

#include <algorithm>
#include <chrono>

#include "middleware/parcel/tasks.h"
#include "middleware/services/heartbeat.h"
#include "platform/text.h"
#include "platform/uihooks.h"

namespace arkivo {

namespace {

bool Blank(std::string_view s) {
  return TrimBelow33(s).empty();
}

// Node lists are 8-bit text of the server's Windows code page, which Linux lacks: text that
// is valid UTF-8 is taken as it is, other text byte by byte as Latin-1.
std::string LegacyToUtf8(std::string_view text) {
  // Plain ASCII passes here unchanged. A lone byte 0xE9 is not valid UTF-8, so it goes through the
  // loop as code point U+00E9 and comes out as the two bytes C3 A9. The loop variable is unsigned
  // because a signed char would turn such a byte into a negative number.
  if (ValidUtf8(text)) return std::string(text);
  std::string out;
  for (unsigned char c : text) AppendUtf8(out, c);
  return out;
}

// A decimal integer: leading blanks, an optional sign, then digits only (nothing after them),
// within 32 bits; anything else is refused with the text in the message.
bool ToInteger(std::string_view text, int32_t& value, std::string* error) {
  // The text is scanned through a second view so that the error message can quote it whole, blanks
  // and sign included. On failure value keeps what it held before.
  std::string_view s = text;
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  int64_t v = 0;
  bool ok = !s.empty();
  for (char c : s) {
    // The limit is tested before the multiplication, so v is at most 2147483648 when it is
    // multiplied by 10, far within 64 bits however many digits follow.
    if (c < '0' || c > '9' || v > 2147483648LL) {
      ok = false;
      break;
    }
    v = v * 10 + (c - '0');
  }
  if (negative) v = -v;
  // The range is checked after the sign is applied: "-2147483648" is accepted, while "2147483648"
  // passes the loop and is refused here. An empty text or a lone sign is refused through ok.
  if (!ok || v > INT32_MAX || v < INT32_MIN) {
    if (error != nullptr) *error = "'" + std::string(text) + "' is not a valid integer value";
    return false;
  }
  value = static_cast<int32_t>(v);
  return true;
}

// Cuts the next CR-ended line off text; false when text holds no CR.
bool NextLine(std::string_view& text, std::string_view& line) {
  // For "a\rb" the first call gives "a" and leaves "b"; the second finds no CR and returns false,
  // so an unterminated tail is never delivered as a line.
  const size_t cr = text.find('\r');
  if (cr == std::string_view::npos) return false;
  line = text.substr(0, cr);
  text.remove_prefix(cr + 1);
  return true;
}

// Cuts the next TAB-separated field off line; the last field is the rest of the line.
std::string_view NextField(std::string_view& line) {
  // Without a TAB, tab is npos, substr then takes the whole line, and the line becomes empty.
  // Cutting from an empty line gives an empty field, which ToInteger refuses, so a missing number
  // is noticed as an error.
  const size_t tab = line.find('\t');
  const std::string_view field = line.substr(0, tab);
  line.remove_prefix(tab == std::string_view::npos ? line.size() : tab + 1);
  return field;
}

// Types 1 to 3 are kept and any other number becomes 0. Only the connection's own server type goes
// through this; the node table keeps the type as it was received.
uint8_t KnownServerType(int32_t type) {
  return type >= 1 && type <= 3 ? static_cast<uint8_t>(type) : 0;
}

}  // namespace

// ---- clients ---------------------------------------------------------------------------------

TMBConnectionClient::~TMBConnectionClient() {
  // Takes this client off the connection's list, so that the connection's destructor does not
  // write through a dangling pointer.
  SetConnection(nullptr);
}

void TMBConnectionClient::SetConnection(TMBConnection* connection) {
  // Setting the same connection again must not register twice: a client is in the list at most
  // once.
  if (connection == connection_) return;
  if (connection_ != nullptr) std::erase(connection_->clients_, this);
  connection_ = connection;
  if (connection_ != nullptr) connection_->clients_.push_back(this);
}

bool TMBConnectionClient::ConnectionReady() const {
  return connection_ != nullptr && connection_->Configured() && connection_->Connected();
}

// ---- the connection --------------------------------------------------------------------------

TMBConnection::TMBConnection() : socket_pool_(std::make_unique<TLSAPISocketPool>()) {
  http_.ConnectTimeout = 5;
  http_.Timeout = 60;
}

TMBConnection::~TMBConnection() {
  // Done first, while the handlers are still set, so OnDisconnected still fires for a live
  // connection. RetireHeartbeat then has nothing to do unless a heartbeat remains although the
  // connection was already marked as down.
  if (connected_) Disconnect();
  RetireHeartbeat();
  // Heartbeat threads hold a pointer to this object, so every one of them must have ended before
  // the members go.
  JoinRetired(true);
  OnSessionCreated = nullptr;
  OnSessionHeartbeatFail = OnSessionHeartbeat = OnSessionRemoved = nullptr;
  OnConnected = OnDisconnected = nullptr;
  // The pointer is cleared directly rather than through SetConnection, which would erase from
  // clients_ while this loop runs over it.
  for (TMBConnectionClient* client : clients_) client->connection_ = nullptr;
  clients_.clear();
}

// Copies settings only. The cookie, session fields, node table, events and connected state stay
// those of this object, so the copy must still call Connect itself.
void TMBConnection::CopySettingsFrom(const TMBConnection& other) {
  UserId = other.UserId;
  UserPassword = other.UserPassword;
  Host = other.Host;
  Port = other.Port;
  SSLPort = other.SSLPort;
  ConnectTimeout = other.ConnectTimeout;
  ResponseTimeout = other.ResponseTimeout;
  ActivePageExt = other.ActivePageExt;
  HeartbeatInterval = other.HeartbeatInterval;
  BindingStrProp = other.BindingStrProp;
  BindingRoleId = other.BindingRoleId;
  BindingIntProp = other.BindingIntProp;
  RemotingProxy = other.RemotingProxy;
  ConnectMode = other.ConnectMode;
  ProtocolType = other.ProtocolType;
  TransferKey = other.TransferKey;
  ThisNodeId = other.ThisNodeId;
  TaskPort = other.TaskPort;
  MessagePort = other.MessagePort;
  lib_crypto_ = other.lib_crypto_;
  lib_ssl_ = other.lib_ssl_;
  CAFile = other.CAFile;
}

void TMBConnection::SetLibCryptoFileName(const std::string& name) {
  if (!SameTextAscii(name, lib_crypto_)) lib_crypto_ = name;
}

void TMBConnection::SetLibSSLFileName(const std::string& name) {
  if (!SameTextAscii(name, lib_ssl_)) lib_ssl_ = name;
}

// This getter and the three after it return a copy made under the lock, because another thread may
// replace the string at any moment.
std::string TMBConnection::WebSessionId() const {
  std::lock_guard<std::mutex> guard(state_lock_);
  return web_session_id_;
}

std::string TMBConnection::ClientName() const {
  std::lock_guard<std::mutex> guard(state_lock_);
  return client_name_;
}

std::string TMBConnection::ClientIpAddress() const {
  std::lock_guard<std::mutex> guard(state_lock_);
  return client_ip_;
}

std::string TMBConnection::Cookie() const {
  std::lock_guard<std::mutex> guard(state_lock_);
  return cookie_;
}

void TMBConnection::SetCookie(const std::string& cookie) {
  std::lock_guard<std::mutex> guard(state_lock_);
  cookie_ = cookie;
}

// A snapshot: later changes to the table do not show in it, and the caller may walk it without a
// lock.
std::vector<TNodeAddressRecord> TMBConnection::Nodes() const {
  std::lock_guard<std::mutex> guard(node_lock_);
  return nodes_;
}

bool TMBConnection::Configured() const {
  return !Blank(Host) && Port > 0 && !ActivePageExt.empty();
}

// Builds the description of a request without sending anything. The cookie is read at this moment,
// so a road built before a sign-in does not carry the cookie which that sign-in brings.
RoadRequest TMBConnection::Road(const std::string& path, const std::string& userId,
                                const std::string& password) const {
  RoadRequest road;
  road.Https = ProtocolType == ptHTTPS;
  road.Host = Host;
  road.Port = road.Https ? SSLPort : Port;
  road.Path = path;
  road.TransferKey = TransferKey;
  road.UserId = userId;
  road.UserPassword = password;
  road.LibCryptoFileName = lib_crypto_;
  road.LibSSLFileName = lib_ssl_;
  road.CAFile = CAFile;
  road.Cookie = Cookie();
  road.ConnectTimeout = ConnectTimeout;
  road.Timeout = ResponseTimeout;
  return road;
}

bool TMBConnection::NodeRoad(const std::string& targetNodeId, const std::string& path,
                             const std::string& targetUserId, const std::string& targetPassword,
                             RoadRequest& road) {
  // With ThisNodeId "china" and target "b", a relaying proxy keeps this connection's host and puts
  // "b" in MobileHost. Without the proxy, host and port come from the node table. An empty target
  // means "china" and needs no lookup.
  const std::string node = targetNodeId.empty() ? ThisNodeId : targetNodeId;
  const bool other = !SameTextAscii(node, ThisNodeId);
  // User and password are chosen as a pair: without a target user the target password is ignored.
  const bool own_user = targetUserId.empty();
  road = Road(path, own_user ? UserId : targetUserId, own_user ? UserPassword : targetPassword);
  if (other && RemotingProxy) road.MobileHost = node;
  if (!other || RemotingProxy) return true;
  TNodeLocation location;
  // LocateNode needs a live connection and a listed node. On failure road has already been filled
  // with this node's address, so the caller must not use it after false.
  if (!LocateNode(node, location)) return false;
  road.Host = location.Address;
  // Under HTTPS the port stays SSLPort, since the node table holds only the WebPort.
  if (!road.Https) road.Port = location.WebPort;
  return true;
}

// ---- connect and disconnect ------------------------------------------------------------------

bool TMBConnection::Connect() {
  if (TransferKey.empty()) {
    LastError = "Transferkey not assigned.";
    return false;
  }
  if (connected_) return true;
  if (ProtocolType == ptHTTPS) {
    if (Blank(lib_crypto_) || Blank(lib_ssl_)) {
      LastError = "Missing OpenSSL library file.";
      return false;
    }
    http_.SetLibCryptoFileName(lib_crypto_);
    http_.SetLibSSLFileName(lib_ssl_);
  }
  // Cookie and nodes of an earlier connection go before the sign-in, because the sign-in itself
  // brings the new ones.
  SetCookie("");
  {
    std::lock_guard<std::mutex> guard(node_lock_);
    nodes_.clear();
  }
  if (ConnectMode == cmRestful) {
    if (!SignIn()) return false;
  } else {
    if (!CreateSession()) return false;
    SessionTime = Now();
    // The bindings come after CreateSession because Bind sends the session id it stored. The texts
    // set here replace the more detailed LastError that Bind left.
    if (!BindingStrProp.empty() && !BindStrProp(BindingStrProp)) {
      LastError = "BindingStrProp fails.";
      return false;
    }
    if (!BindingRoleId.empty() && !BindRoleId(BindingRoleId)) {
      LastError = "BindingRoleId fails.";
      return false;
    }
    // The default of -1, like 0 or any other number below 1, means that there is nothing to bind.
    if (BindingIntProp >= 1 && !BindIntProp(BindingIntProp)) {
      LastError = "BindingIntProp fails.";
      return false;
    }
  }
  // Set only once all steps have succeeded, so a failed Connect leaves it false and starts no
  // heartbeat.
  connected_ = true;
  StartHeartbeat();
  return true;
}

void TMBConnection::StartHeartbeat() {
  // Collects heartbeats of earlier connections that have already ended; those still finishing a
  // beat are left, so that Connect does not wait for them.
  JoinRetired(false);
  {
    std::lock_guard<std::mutex> guard(threads_lock_);
    heartbeat_ = std::make_unique<TMBHeartbeatThread>(this);
    // Interval and NextDue are set before Start, so that the new thread finds them in place.
    heartbeat_->Interval = HeartbeatInterval;
    heartbeat_->NextDue = HeartbeatInterval;
    heartbeat_->Start();
  }
  // Called after threads_lock_ is released: a handler that calls Disconnect takes that same lock,
  // which cannot be locked twice by one thread.
  if (OnConnected) OnConnected(this);
}

void TMBConnection::Disconnect() {
  if (!connected_) return;
  // Retired before the exchange is waited for: once told to stop, a heartbeat that is itself
  // waiting for the exchange gives up instead of signing in again.
  RetireHeartbeat();
  {
    // A sign-in of the heartbeat under way finishes first, so that it cannot bring a cookie or
    // nodes back after they were cleared.
    ExchangeGuard exchange(*this);
    SetCookie("");
    std::lock_guard<std::mutex> guard(node_lock_);
    nodes_.clear();
  }
  connected_ = false;
  // Runs after the block above has released the exchange, since Task takes it anew and is refused
  // if this thread still holds it. The result is ignored: the connection counts as closed even
  // when the server cannot be reached.
  if (ConnectMode == cmSession) RemoveSession();
  if (OnDisconnected) OnDisconnected(this);
}

// Only tells the thread to stop and does not wait. The object moves to retired_ because it must
// live on until its thread has been joined.
void TMBConnection::RetireHeartbeat() {
  std::lock_guard<std::mutex> guard(threads_lock_);
  if (!heartbeat_) return;
  heartbeat_->Terminate();
  retired_.push_back(std::move(heartbeat_));
}

void TMBConnection::JoinRetired(bool all) {
  // The objects are moved out under the lock but joined after it is released. A heartbeat that
  // gives up takes threads_lock_ in GiveUp, so joining it with the lock held could wait forever.
  std::vector<std::unique_ptr<TMBHeartbeatThread>> done;
  {
    std::lock_guard<std::mutex> guard(threads_lock_);
    for (auto it = retired_.begin(); it != retired_.end();) {
      if (all || (*it)->Finished()) {
        done.push_back(std::move(*it));
        it = retired_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& thread : done) {
    thread->Terminate();
    thread->Join();
  }
}

// Runs on the UI thread, handed over by the heartbeat thread.
void TMBConnection::GiveUp(TMBHeartbeatThread* thread) {
  connected_ = false;
  {
    std::lock_guard<std::mutex> guard(threads_lock_);
    // The thread is moved only if it is still the current one, as RetireHeartbeat may have moved
    // it already. It is not joined here, because this may run on that very thread, which cannot
    // join itself.
    if (heartbeat_.get() == thread) retired_.push_back(std::move(heartbeat_));
  }
  if (OnDisconnected) OnDisconnected(this);
}

// ---- the exchange ----------------------------------------------------------------------------

TMBConnection::ExchangeGuard::ExchangeGuard(TMBConnection& connection,
                                            const std::atomic<bool>* stop)
    : connection_(connection) {
  const std::thread::id self = std::this_thread::get_id();
  // This must come before try_lock: a thread may not try a std::mutex it already owns. Returning
  // leaves held_ false, which callers report as a busy connection.
  if (connection_.exchange_owner_.load() == self) return;
  // Waiting on the UI thread keeps the window alive while the heartbeat signs in.
  const bool ui = IsUiThread();
  while (!connection_.exchange_lock_.try_lock()) {
    if (stop != nullptr && *stop) return;
    // Other threads sleep 1 ms between tries; the UI thread does so only when ProcessPendingEvents
    // returns false, and otherwise tries again at once.
    if (!ui || !ProcessPendingEvents()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  connection_.exchange_owner_ = self;
  held_ = true;
}

TMBConnection::ExchangeGuard::~ExchangeGuard() {
  if (!held_) return;
  // The owner is cleared before the unlock. In the other order the next holder could store its id
  // first and have it wiped here, and its nested calls would no longer be recognised.
  connection_.exchange_owner_ = std::thread::id();
  connection_.exchange_lock_.unlock();
}

// The entry for callers with a ready parcel. It takes the guard itself, so code that already holds
// the exchange, such as Task, calls Exchange directly.
bool TMBConnection::ExchangeParcel(TMBParcel& request, TMBParcel& response) {
  ExchangeGuard guard(*this);
  if (!guard.Held()) {
    LastError = "The connection is busy with another request.";
    return false;
  }
  return Exchange(request, response, LastError);
}

// Expects the caller to hold the exchange, since http_ serves one request at a time. The error
// goes to a parameter because the heartbeat passes its own text instead of sharing LastError.
bool TMBConnection::Exchange(TMBParcel& request, TMBParcel& response, std::string& error) {
  const RoadResult r = WalkRoad(
      http_, Road("/mobile/mbreceiver" + ActivePageExt, UserId, UserPassword), request, response);
  static constexpr RoadTexts kTexts{"Decompress response data failed. ",
                                    "Load response to parcel failed.", RoadTexts::Refused::HttpText,
                                    true};
  if (!r.Ok()) {
    error = RoadFailureText(r, kTexts);
    return false;
  }
  // An answer without a cookie leaves the current one in force.
  if (!r.SetCookie.empty()) SetCookie(r.SetCookie);
  return true;
}

// ---- connection tasks ------------------------------------------------------------------------

bool TMBConnection::SignIn() {
  return SignInTask(LastError);
}

bool TMBConnection::Task(int taskId, const std::function<void(TMBParcel&)>& build,
                         TMBParcel& response, std::string& error, const char* exchangeFailure,
                         const std::atomic<bool>* stop) {
  TMBParcel request;
  try {
    StartTaskRequest(request, taskId);
    // The request is built before the exchange is taken, so a failure while packing costs no
    // waiting and sends nothing.
    if (build) build(request);
  } catch (const std::exception&) {
    error = "Packets task request failed.";
    return false;
  }
  // Held over the whole task, so that a Disconnect waits for the node table as well.
  ExchangeGuard guard(*this, stop);
  if (!guard.Held()) {
    error = "The connection is busy with another request.";
    return false;
  }
  if (!Exchange(request, response, error)) {
    // Replaces only the text of a failed exchange. A refusal by the server, handled next, keeps
    // the server's own words.
    if (exchangeFailure != nullptr) error = exchangeFailure;
    return false;
  }
  if (!response.GetBooleanGoods("ProcessResult")) {
    error = response.GetStringGoods("LastError");
    return false;
  }
  // Sign-in and session creation bring the cluster's node table.
  if ((taskId == kTaskCreateSession || taskId == kTaskSignIn) && response.GoodsExists("NAB_Parcel") &&
      (stop == nullptr || !*stop)) {
    TMBParcel nodes;
    if (!response.GetParcelGoods("NAB_Parcel", nodes) || !LoadNodeList(nodes, &error)) {
      if (error.empty()) error = "Invalid node list.";
      return false;
    }
  }
  return true;
}

bool TMBConnection::SignInTask(std::string& error, const std::atomic<bool>* stop) {
  if (!Configured() || Blank(UserId)) {
    error = "Invalid parameters to execute task.";
    return false;
  }
  TMBParcel response;
  const bool ok = Task(
      kTaskSignIn,
      [this](TMBParcel& request) {
        request.PutStringGoods("UserId", UserId);
        request.PutStringGoods("UserPassword", UserPassword);
      },
      response, error, nullptr, stop);
  // A successful sign-in leaves the error text empty, so no message of an earlier attempt remains.
  if (ok) error.clear();
  return ok;
}

bool TMBConnection::CreateSession() {
  if (!Configured() || UserId.empty()) {
    LastError = "Invalid component parameters.";
    return false;
  }
  TMBParcel response;
  // No builder is passed: the account travels with the road that Exchange sets up, not in the
  // parcel.
  if (!Task(kTaskCreateSession, nullptr, response, LastError)) return false;
  const std::string session = response.GetStringGoods("WebSessionId");
  {
    // The three fields change under one lock, so that no reader sees a half-written string.
    std::lock_guard<std::mutex> guard(state_lock_);
    web_session_id_ = session;
    client_name_ = response.GetStringGoods("ClientName");
    client_ip_ = response.GetStringGoods("ClientIpAddress");
  }
  // Called after state_lock_ is released, since a handler may well ask for WebSessionId, which
  // locks it again.
  if (OnSessionCreated) OnSessionCreated(this, session);
  return true;
}

bool TMBConnection::RemoveSession() {
  if (!Configured() || Blank(UserId)) return false;
  TMBParcel response;
  const bool ok = Task(
      kTaskRemoveSession,
      [this](TMBParcel& request) {
        // The lock ends with this builder, before Exchange reads the cookie under the same lock.
        std::lock_guard<std::mutex> guard(state_lock_);
        request.PutStringGoods("WebSessionId", web_session_id_);
        request.PutStringGoods("ClientName", client_name_);
        request.PutStringGoods("ClientIpAddress", client_ip_);
      },
      response, LastError, "Communication error.");
  if (!ok) return false;
  {
    std::lock_guard<std::mutex> guard(state_lock_);
    // Reached only when the server confirmed the removal; after a failure the id is kept.
    web_session_id_.clear();
  }
  if (OnSessionRemoved) OnSessionRemoved(this);
  return true;
}

// A non-null text is sent as a string and number is then ignored; otherwise number is sent as an
// integer. The session id goes along to name the session being bound.
bool TMBConnection::Bind(int taskId, const char* name, const std::string* text, int32_t number) {
  if (!Configured() || Blank(UserId)) {
    LastError = "Invalid parameters to execute task.";
    return false;
  }
  TMBParcel response;
  return Task(
      taskId,
      [&](TMBParcel& request) {
        if (text != nullptr)
          request.PutStringGoods(name, *text);
        else
          request.PutIntegerGoods(name, number);
        request.PutStringGoods("WebSessionId", WebSessionId());
      },
      response, LastError, "Communication error.");
}

bool TMBConnection::BindStrProp(const std::string& value) {
  if (!Bind(kTaskBindStrProp, "StrProp", &value, 0)) return false;
  // Stored only after the server accepted it, so that the next Connect in session mode binds the
  // same value again. Connect passes this very member, which makes the assignment harmless. The
  // other two bindings work likewise.
  BindingStrProp = value;
  return true;
}

bool TMBConnection::BindRoleId(const std::string& value) {
  if (!Bind(kTaskBindRoleId, "RoleId", &value, 0)) return false;
  BindingRoleId = value;
  return true;
}

bool TMBConnection::BindIntProp(int32_t value) {
  if (!Bind(kTaskBindIntProp, "IntProp", nullptr, value)) return false;
  BindingIntProp = value;
  return true;
}

// ---- the node table --------------------------------------------------------------------------

bool TMBConnection::LoadNodeList(const TMBParcel& nodes, std::string* error) {
  std::lock_guard<std::mutex> guard(node_lock_);
  // The old table is dropped at once and the new one is built aside. A malformed number therefore
  // leaves an empty table, never a partly filled one.
  nodes_.clear();
  std::vector<TNodeAddressRecord> table;
  // -1 means that this node has not been met in the list; server_type_ then keeps its value.
  int32_t this_type = -1;
  if (nodes.GoodsExists("RootNodeId")) {
    TNodeAddressRecord root;
    root.NodeId = root.NodeName = nodes.GetStringGoods("RootNodeId");
    const bool self = SameTextAscii(root.NodeId, ThisNodeId);
    // For the node we are connected to, the address that is known to work from here is used
    // instead of the one the server reports.
    root.Address = self ? Host : nodes.GetStringGoods("RootNodeAddress");
    root.MsgPort = nodes.GetIntegerGoods("RootNodeMsgPort");
    root.TaskPort = nodes.GetIntegerGoods("RootNodeTaskPort");
    root.WebPort = nodes.GetIntegerGoods("RootWebPort");
    root.WsPort = nodes.GetIntegerGoods("RootWsPort");
    root.IPAddress = nodes.GetStringGoods("RootNodeIPAddress");
    root.StatusFlag = root.UseIPAddress = true;
    root.UpdateTime = Now();
    root.ServerType = nodes.GetByteGoods("RootServerType");
    if (self) this_type = root.ServerType;
    table.push_back(std::move(root));
  }
  if (nodes.GoodsExists("NodeList")) {
    // The three texts are kept in named strings because the views below point into them while the
    // lines are cut.
    const std::string node_text = LegacyToUtf8(nodes.GetStringGoods("NodeList"));
    const std::string port_text = LegacyToUtf8(nodes.GetStringGoods("PortList"));
    const std::string status_text = LegacyToUtf8(nodes.GetStringGoods("StatusList"));
    std::string_view node_list = node_text, port_list = port_text, status_list = status_text;
    const bool has_ports = !port_list.empty(), has_status = !status_list.empty();
    std::string_view line;
    std::string failure;
    auto integer = [&](std::string_view text, int32_t& value) {
      if (ToInteger(text, value, &failure)) return true;
      if (error != nullptr) *error = "Invalid node list: " + failure + ".";
      return false;
    };
    // The lists are matched by position: line n of the ports and of the statuses belongs to node
    // line n. One line must therefore be taken from each list for every node, and a shorter list
    // leaves the defaults for the remaining nodes.
    while (NextLine(node_list, line)) {
      TNodeAddressRecord node;
      node.NodeId = NextField(line);
      node.NodeName = NextField(line);
      if (!integer(NextField(line), node.NodeNumber)) return false;
      node.IPAddress = NextField(line);
      if (!integer(NextField(line), node.MsgPort)) return false;
      // The last number is the whole rest of the line, so an extra TAB field makes it invalid.
      if (!integer(line, node.TaskPort)) return false;

      node.WebPort = 1880;
      node.WsPort = 1881;
      std::string_view ports;
      if (has_ports && NextLine(port_list, ports)) {
        if (!integer(NextField(ports), node.WebPort) || !integer(ports, node.WsPort)) return false;
      }

      // Without a status line both choices of address below give IPAddress, the type is 1 and
      // StatusFlag is false.
      std::string alternative = node.IPAddress;
      int32_t type = 1;
      node.StatusFlag = false;
      node.UseIPAddress = !node.IPAddress.empty() && node.IPAddress != "0.0.0.0";
      std::string_view status;
      if (has_status && NextLine(status_list, status)) {
        alternative = NextField(status);
        int32_t use_ip = 0, flag = 0;
        if (!integer(NextField(status), use_ip)) return false;
        // Tested before the flag is cut off, as the type field is optional. The status fields
        // "host-b", 0, 1 give address "host-b", StatusFlag true and type 3; a fourth field 2 makes
        // the type 2, and a blank fourth field leaves 3.
        const bool has_type = status.find('\t') != std::string_view::npos;
        if (!integer(has_type ? NextField(status) : status, flag)) return false;
        node.UseIPAddress = use_ip == 1;
        node.StatusFlag = flag == 1;
        type = 3;
        if (has_type && !Blank(status) && !integer(status, type)) return false;
      }
      node.ServerType = static_cast<uint8_t>(type);
      node.Address = node.UseIPAddress ? node.IPAddress : alternative;
      node.UpdateTime = Now() - 1.0;
      if (SameTextAscii(node.NodeId, ThisNodeId)) this_type = type;
      table.push_back(std::move(node));
    }
  }
  // Applied only after the complete list was read, so a malformed list does not change the server
  // type.
  if (this_type >= 0) server_type_ = KnownServerType(this_type);
  nodes_ = std::move(table);
  return true;
}

bool TMBConnection::LocateNode(const std::string& nodeId, TNodeLocation& location) {
  if (!connected_) {
    LastError = "Connection not ready.";
    return false;
  }
  const std::string id = nodeId.empty() ? ThisNodeId : nodeId;
  std::lock_guard<std::mutex> guard(node_lock_);
  for (const TNodeAddressRecord& node : nodes_) {
    if (!SameTextAscii(node.NodeId, id)) continue;
    // Host is read now, so the entry for this node follows the current setting rather than the
    // address stored in the table.
    location.Address = SameTextAscii(id, ThisNodeId) ? Host : node.Address;
    location.MsgPort = node.MsgPort;
    location.TaskPort = node.TaskPort;
    location.WebPort = node.WebPort;
    location.WsPort = node.WsPort;
    location.UseIPAddress = node.UseIPAddress;
    location.StatusFlag = node.StatusFlag;
    location.ServerType = node.ServerType;
    return true;
  }
  // An unknown node leaves location and LastError untouched.
  return false;
}

uint8_t TMBConnection::GetNodeServerType(const std::string& nodeId) {
  // A blank id means this node, whose type is kept apart in server_type_ and so is known even with
  // an empty table.
  if (Blank(nodeId) || SameTextAscii(nodeId, ThisNodeId))
    return static_cast<uint8_t>(server_type_.load());
  std::lock_guard<std::mutex> guard(node_lock_);
  for (const TNodeAddressRecord& node : nodes_)
    if (SameTextAscii(node.NodeId, nodeId)) return node.ServerType;
  // An unlisted node counts as type 1, the same value server_type_ starts with.
  return 1;
}

}  // namespace arkivo
