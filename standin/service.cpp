/*
 * Answers the requests that the server's connection threads hand over: packed parcels posted to
 * four web paths, plain page requests, and parcels from the task port. Both parcel entry points
 * unpack the request, check the user and password inside it, run the task its number selects and
 * return an answer parcel; a failure on the way becomes a refusal written into that parcel instead
 * of an exception to the caller. File, database and page work is passed on to helper objects,
 * while sessions and upload seats are kept here. Requests run at the same time on many threads, so
 * sessions, seats and remembered logins each sit behind a lock.
 */
#include "standin/service.h"

#include <sodium.h>

#include <chrono>
#include <ctime>

#include "middleware/parcel/cipher.h"
#include "middleware/parcel/synlz.h"
#include "middleware/parcel/tasks.h"
#include "platform/datetime.h"
#include "platform/exception.h"
#include "platform/files.h"
#include "platform/sockets.h"
#include "platform/text.h"
#include "standin/kri.h"

namespace arkivo::standin {

namespace {

// The type tag Finder gives PutGoods for the raw bytes of a double.
constexpr int kDoubleGoods = 5;

// Fit only for measuring gaps between two calls, not for dates. The division drops the fraction,
// so 1999 ms counts as 1 second.
int64_t NowSeconds() {
  return SteadyMilliseconds() / 1000;
}

// Two digits per byte, high half first: the byte 0xAF becomes "AF", and the 16 bytes asked for by
// a session id give 32 characters. The bytes come from libsodium's random generator, so one id
// does not help to guess the next.
std::string RandomHex(size_t bytes) {
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : raw) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// Every road reads its failure reason under its own name.
void Refuse(TMBParcel& answer, const std::string& reason, const std::string& code = "0000001") {
  // Reset comes first because a task may fail halfway, after ProcessResult was set to true and
  // some results were added; none of that may travel with the refusal.
  answer.Reset();
  answer.PutBooleanGoods("ProcessResult", false);
  answer.PutStringGoods("LastError", reason);
  answer.PutStringGoods("Error", reason);
  answer.PutStringGoods("ErrorCode", code);
  answer.PutStringGoods("ErrorText", reason);
}

// Web answers go out compressed, in the same form HandlePost expects of requests. The task port
// does not use this: it sends the saved parcel as it is.
std::string Pack(TMBParcel& answer) {
  MemoryStream image, packed;
  answer.SaveToStream(image);
  CompressStream(image, packed);
  return packed.ToString();
}

// A field that cannot be read or deciphered comes back empty rather than ending the request. For
// the user name that leads HandlePost to its ordinary "Access denied" answer, so the client is not
// told which step failed.
std::string Decipher(TMBParcel& request, const char* name, const std::string& key) {
  try {
    return DecryptString(request.GetStringGoods(name), key);
  } catch (const std::exception&) {
    return {};
  }
}

// Finds one parameter of a Content-Type header: for boundary in `multipart/form-data;
// boundary="abc"; x=1` it gives abc, without the quotes. The name must match in case and be
// followed directly by '='. The result points into contentType, and is empty when the parameter is
// absent.
std::string_view Param(std::string_view contentType, std::string_view name) {
  size_t at = 0;
  while ((at = contentType.find(';', at)) != std::string_view::npos) {
    ++at;
    while (at < contentType.size() && contentType[at] == ' ') ++at;
    if (contentType.substr(at, name.size()) == name && at + name.size() < contentType.size() &&
        contentType[at + name.size()] == '=') {
      std::string_view v = contentType.substr(at + name.size() + 1);
      v = v.substr(0, v.find(';'));
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return v;
    }
  }
  return {};
}

}  // namespace

// Walks the parts of the body from delimiter to delimiter and returns the data of the first one
// whose headers name the field. The result is a view into body, with no copy made, so body must
// outlive it. Anything malformed gives nullopt, just like a missing field, and a part counts only
// when another delimiter follows it.
std::optional<std::string_view> MultipartField(std::string_view contentType, std::string_view body,
                                               std::string_view name) {
  if (!SameTextAscii(contentType.substr(0, 19), "multipart/form-data")) return std::nullopt;
  const std::string_view boundary = Param(contentType, "boundary");
  if (boundary.empty()) return std::nullopt;
  const std::string delimiter = "--" + std::string(boundary);
  size_t at = body.find(delimiter);
  while (at != std::string_view::npos) {
    size_t head = at + delimiter.size();
    if (body.substr(head, 2) == "--") return std::nullopt;  // the closing delimiter
    if (body.substr(head, 2) != "\r\n") return std::nullopt;
    head += 2;
    const size_t head_end = body.find("\r\n\r\n", head);
    if (head_end == std::string_view::npos) return std::nullopt;
    const std::string_view headers = body.substr(head, head_end - head);
    const size_t data = head_end + 4;
    // The line break before a delimiter belongs to the delimiter, not to the data, so it is part
    // of the search and stays out of the result. It also means that binary data holding the
    // delimiter's text in mid-line does not end the part.
    const size_t next = body.find("\r\n" + delimiter, data);
    if (next == std::string_view::npos) return std::nullopt;
    const std::string want = "name=\"" + std::string(name) + "\"";
    if (headers.find(want) != std::string_view::npos) return body.substr(data, next - data);
    // With boundary b, next points at "\r\n--b"; skipping the two line break bytes puts at on
    // "--b", where the loop expects it.
    at = next + 2;
  }
  return std::nullopt;
}

// ---- accounts ------------------------------------------------------------------------------

Accounts::Accounts(std::map<std::string, std::string> hashes) : hashes_(std::move(hashes)) {
  // libsodium must be started before its other functions are used. It returns 1 when it was
  // started earlier, so only a negative result is a failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  // A fresh key for each Accounts object: the values in accepted_ can only be compared with those
  // made by the same object.
  randombytes_buf(key_.data(), key_.size());
}

std::array<unsigned char, 32> Accounts::Mac(const std::string& user,
                                            const std::string& password) const {
  std::array<unsigned char, 32> out{};
  crypto_generichash_state state;
  crypto_generichash_init(&state, key_.data(), key_.size(), out.size());
  // The name's length goes in ahead of the name, so that name and password cannot slide into each
  // other: "ab" with "c" and "a" with "bc" would otherwise feed the same three bytes and give the
  // same result.
  const uint64_t n = user.size();
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(&n), sizeof n);
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(user.data()),
                            user.size());
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(password.data()),
                            password.size());
  crypto_generichash_final(&state, out.data(), out.size());
  return out;
}

// The password hash is slow by design, and clients send their credentials with each request. So a
// login that passed once is remembered as a keyed digest, and later requests only compare digests.
// A mismatch there is not a refusal yet: it falls through to the full check.
bool Accounts::Check(const std::string& user, const std::string& password) {
  const auto mac = Mac(user, password);
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = accepted_.find(user);
    if (it != accepted_.end() && sodium_memcmp(it->second.data(), mac.data(), mac.size()) == 0)
      return true;
  }
  // The slow check runs outside the lock, so one login does not hold up the others. Two threads
  // may verify the same user at once; both then store the same digest.
  auto hash = hashes_.find(user);
  if (hash == hashes_.end()) {
    // An unknown name costs what a wrong password costs, so names cannot be probed by timing.
    static const std::string dummy = HashPassword("not a password");
    VerifyPasswordHash(dummy, password);
    return false;
  }
  if (!VerifyPasswordHash(hash->second, password)) return false;
  std::lock_guard<std::mutex> guard(lock_);
  accepted_[user] = mac;
  return true;
}

// ---- the service ---------------------------------------------------------------------------

Service::Service(Config config)
    : config_(std::move(config)),
      accounts_(config_.Accounts),
      databases_(config_),
      files_(config_.Resolve(config_.WebRoot), config_.MaxBodyBytes) {
  // These hold until Server::Listen calls SetPorts with the ports really bound, which differ when
  // the configuration asks for port 0.
  web_port_ = config_.WebPort;
  task_port_ = config_.TaskPort;
}

WebAnswer Service::HandlePost(const std::string& path, const std::string& contentType,
                              const std::string& body, const std::string& peer) {
  WebAnswer out;
  const std::string& ext = config_.PageExtension;
  // The enumerators hide the methods of the same name inside this function, which is why the calls
  // below are written this->Receiver and this->Finder.
  enum { Receiver, Accessor, Files, Finder, None } road = None;
  if (path == "/mobile/mbreceiver" + ext) road = Receiver;
  if (path == "/mobile/mbaccessor" + ext) road = Accessor;
  if (path == "/common/remotefiles" + ext) road = Files;
  if (path == "/mobile/mbfinder" + ext) road = Finder;
  if (road == None) {
    out.status = 404;
    out.contentType = "text/plain";
    out.body = "No such service.";
    return out;
  }
  // For requests that never became a parcel: they get a plain HTTP error. Once the parcel is
  // loaded, failures travel inside the answer parcel instead, through Refuse.
  auto bad = [&](const char* why) {
    out.status = 400;
    out.contentType = "text/plain";
    out.body = why;
    return out;
  };
  auto field = MultipartField(contentType, body, "Mobile_Request");
  if (!field) return bad("A multipart form with the field Mobile_Request is expected.");
  // The credentials are inside the packed parcel, so it is unpacked before any check: what it
  // announces is held to the body limit before anything is allocated for it.
  const int64_t announced =
      SynLZDecompressedLength(reinterpret_cast<const uint8_t*>(field->data()), field->size());
  if (announced > config_.MaxBodyBytes) return bad("The unpacked request is too large.");
  TMBParcel request;
  // Tells a failed unpacking from a bad parcel inside; it only chooses the message.
  bool damaged = false;
  if (!request.LoadFromPacked(field->data(), field->size(), UnpackLimit(), damaged))
    return bad(damaged ? "The request is not a valid packed parcel."
                       : "The request is not a valid parcel.");

  TMBParcel answer;
  try {
    const std::string user = Decipher(request, "Ios_MB_UserId", config_.TransferKey);
    const std::string password = Decipher(request, "Ios_MB_UserPassword", config_.TransferKey);
    if (request.GetStringGoods("SystemFlag") != "Mobile_Request") {
      Refuse(answer, "Not a request.");
    } else if (user.empty() || !accounts_.Check(user, password)) {
      Refuse(answer, "Access denied: wrong user name or password.");
    } else {
      // Set before the task runs, so the tasks need not report success themselves. One that throws
      // has it replaced by Refuse in the catch below.
      answer.PutBooleanGoods("ProcessResult", true);
      switch (road) {
        case Receiver:
          this->Receiver(request.GetIntegerGoods("TaskId"), request, answer, user, peer);
          break;
        case Accessor:
          databases_.Handle(request.GetIntegerGoods("TaskId"), request, answer);
          break;
        case Files:
          files_.Handle(request.GetIntegerGoods("FunctionId"), request, answer);
          break;
        case Finder:
          this->Finder(request.GetIntegerGoods("TaskId"), answer);
          break;
        case None:
          break;
      }
    }
  } catch (const std::exception& e) {
    Refuse(answer, e.what());
  }
  out.body = Pack(answer);
  return out;
}

namespace {

// -1 marks a character that is not a hex digit; UrlDecode tests for it before it uses the value.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in a single pass: "%4a" gives 4 * 16 + 10 = 74, the letter J, and "%2541" gives "%41",
// which is not decoded again. A '%' without two hex digits after it, as in "100%", stays as it is.
// A plus sign means a blank only in the query, so HandleGet passes false for the path.
std::string UrlDecode(std::string_view s, bool plusIsBlank) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2])));
      i += 2;
    } else if (s[i] == '+' && plusIsBlank) {
      out.push_back(' ');
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// The match is exact, dot and case included: ".PNG" is not in the table and gets the general
// binary type.
const char* ContentTypeOf(const std::string& ext) {
  static const std::map<std::string, const char*> types = {{".html", "text/html; charset=utf-8"},
                                                           {".htm", "text/html; charset=utf-8"},
                                                           {".kri", "text/html; charset=utf-8"},
                                                           {".css", "text/css"},
                                                           {".js", "text/javascript"},
                                                           {".png", "image/png"},
                                                           {".jpg", "image/jpeg"},
                                                           {".jpeg", "image/jpeg"},
                                                           {".gif", "image/gif"},
                                                           {".txt", "text/plain; charset=utf-8"}};
  auto it = types.find(ext);
  return it == types.end() ? "application/octet-stream" : it->second;
}

}  // namespace

WebAnswer Service::HandleGet(const std::string& target) {
  WebAnswer out;
  const size_t q = target.find('?');
  // Decoded before files_.Resolve sees it, so that Resolve judges the real characters of the path
  // and not their escaped form.
  const std::string path = UrlDecode(target.substr(0, q), false);
  std::map<std::string, std::string> params;
  if (q != std::string::npos) {
    std::string_view query = std::string_view(target).substr(q + 1);
    while (!query.empty()) {
      const std::string_view pair = query.substr(0, query.find('&'));
      const size_t eq = pair.find('=');
      // A name without '=' gets an empty value, and when a name comes twice the last value wins.
      params[UrlDecode(pair.substr(0, eq), true)] =
          eq == std::string_view::npos ? "" : UrlDecode(pair.substr(eq + 1), true);
      // No '&' is left, so this was the last pair; going on would remove one character more than
      // there is. For "a=1&b=2" the first round removes 3 + 1 characters and leaves "b=2", and the
      // second stops here.
      if (pair.size() == query.size()) break;
      query.remove_prefix(pair.size() + 1);
    }
  }
  out.contentType = "text/plain; charset=utf-8";
  std::filesystem::path file;
  try {
    file = files_.Resolve(path.empty() || path == "/" ? "index.html" : path.substr(1));
  } catch (const TaskError&) {
    out.status = 403;
    out.body = "Forbidden.";
    return out;
  }
  std::string content;
  if (!LoadFileToString(file.string(), content)) {
    out.status = 404;
    out.body = "Not found.";
    return out;
  }
  const std::string ext = file.extension().string();
  out.contentType = ContentTypeOf(ext);
  // Other files go out byte for byte; a .kri page is a template, rendered with the query's
  // parameters and with database queries made on its behalf.
  if (ext != ".kri") {
    out.body = std::move(content);
    return out;
  }
  try {
    out.body = RenderKri(content, params,
                         [this](const std::string& db, const std::string& sql,
                                const std::map<std::string, std::string>& p) {
                           return databases_.Query(db, sql, p);
                         });
  } catch (const std::exception& e) {
    // The content type was already set to HTML for the page, so it is put back to plain text along
    // with the message.
    out.status = 500;
    out.contentType = "text/plain; charset=utf-8";
    out.body = std::string("The page cannot be built: ") + e.what();
  }
  return out;
}

// Tells the client where to connect. The task and web ports are the ones in use as given by
// SetPorts; the message port comes straight from the configuration.
void Service::PutNodeParcel(TMBParcel& answer) {
  TMBParcel node;
  node.PutStringGoods("RootNodeId", config_.NodeId);
  node.PutStringGoods("RootNodeAddress", config_.Address);
  node.PutIntegerGoods("RootNodeMsgPort", config_.MsgPort);
  node.PutIntegerGoods("RootNodeTaskPort", task_port_);
  node.PutIntegerGoods("RootWebPort", web_port_);
  node.PutIntegerGoods("RootWsPort", web_port_ + 1);
  node.PutStringGoods("RootNodeIPAddress", config_.Address);
  node.PutIntegerGoods("RootServerType", config_.ServerType);
  answer.PutParcelGoods("NAB_Parcel", node);
}

// The caller must hold sessions_lock_, and may use the pointer only as long as it does: another
// thread could erase the session afterwards. Expiry is checked on lookup, so a session nobody asks
// for stays in the map. Each successful lookup restarts the idle time; a gap of exactly
// SessionIdleSeconds still counts as alive.
Service::Session* Service::FindSession(const std::string& id) {
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return nullptr;
  if (NowSeconds() - it->second.lastSeen > config_.SessionIdleSeconds) {
    sessions_.erase(it);
    return nullptr;
  }
  it->second.lastSeen = NowSeconds();
  return &it->second;
}

void Service::Receiver(int taskId, TMBParcel& request, TMBParcel& answer, const std::string& user,
                       const std::string& peer) {
  // Held for the whole task, because FindSession does not lock and the bind tasks write through
  // the pointer it returns.
  std::lock_guard<std::mutex> guard(sessions_lock_);
  const std::string id = request.GetStringGoods("WebSessionId");
  switch (taskId) {
    case kTaskSignIn:  // the credentials were checked already
      PutNodeParcel(answer);
      return;
    case kTaskCreateSession: {
      const std::string session = RandomHex(16);
      Session& created = sessions_[session];
      created.user = user;
      created.clientIp = peer;
      created.lastSeen = NowSeconds();
      answer.PutStringGoods("WebSessionId", session);
      answer.PutStringGoods("ClientName", user);
      answer.PutStringGoods("ClientIpAddress", peer);
      PutNodeParcel(answer);
      return;
    }
    case kTaskRemoveSession:
      // Erasing an unknown id does nothing, so signing out twice also succeeds.
      sessions_.erase(id);
      return;
    case kTaskHeartbeat:
      // A heartbeat without a session id is accepted and just gets the node data. With an id, the
      // lookup itself keeps the session alive.
      if (!id.empty() && FindSession(id) == nullptr) throw TaskError("Session expired.");
      PutNodeParcel(answer);
      return;
    case kTaskBindStrProp:
    case kTaskBindIntProp:
    case kTaskBindRoleId: {
      Session* s = FindSession(id);
      if (s == nullptr) throw TaskError("Session expired.");
      if (taskId == kTaskBindStrProp) s->strProp = request.GetStringGoods("StrProp");
      if (taskId == kTaskBindIntProp) s->intProp = request.GetIntegerGoods("IntProp");
      if (taskId == kTaskBindRoleId) s->roleId = request.GetStringGoods("RoleId");
      return;
    }
    default:
      throw TaskError("Unknown task: " + std::to_string(taskId));
  }
}

void Service::Finder(int taskId, TMBParcel& answer) {
  if (taskId != kTaskServerDateTime) throw TaskError("Unknown task: " + std::to_string(taskId));
  const double now = Now();
  answer.PutGoods("ServerDateTime", kDoubleGoods, &now, sizeof now);
  // ServerWeek: the day of the week, counted from Sunday = 1 to Saturday = 7.
  const std::time_t t = std::time(nullptr);
  // localtime_r fills this local struct; plain localtime uses one shared by all threads, which
  // another request could overwrite.
  std::tm local{};
  localtime_r(&t, &local);
  answer.PutIntegerGoods("ServerWeek", local.tm_wday + 1);
}

// ---- the task port -------------------------------------------------------------------------

std::string Service::HandleTaskFrame(std::string_view image) {
  TMBParcel request, answer;
  // The key has to be in place before the encrypted fields are read below.
  request.SetEncryptKey(config_.TransferKey);
  answer.SetEncryptKey(config_.TransferKey);
  if (!request.LoadFromBuffer(image.data(), image.size())) {
    Refuse(answer, "The request is not a valid parcel.");
  } else {
    try {
      const std::string user = request.GetEncryptedStringGoods("_Admin_Id");
      const std::string password = request.GetEncryptedStringGoods("_Admin_Password");
      if (request.GetEncryptedStringGoods("SystemFlag") != "Task_Request") {
        Refuse(answer, "Not a task request.");
      } else if (user.empty() || !accounts_.Check(user, password)) {
        // A failed login has its own code, so a client can tell it from the refusals that carry
        // the default one.
        Refuse(answer, "Access denied: wrong user name or password.", "0000401");
      } else {
        answer.PutBooleanGoods("ProcessResult", true);
        TaskPort(request.GetIntegerGoods("TaskId"), request, answer);
      }
    } catch (const std::exception& e) {
      Refuse(answer, e.what());
    }
  }
  // Reached on refusals too: the client gets a parcel in each case, and the server can keep the
  // connection open for the next frame.
  MemoryStream out;
  answer.SaveToStream(out);
  return out.ToString();
}

void Service::TaskPort(int taskId, TMBParcel& request, TMBParcel& answer) {
  const std::string name = request.GetStringGoods("FileName");
  switch (taskId) {
    case kTaskFileSize:
      answer.PutInt64Goods("FileSize", files_.FileSize(name));
      return;
    case kTaskCreateFile: {
      // Clients may send the size in either integer width, so the field's own type decides how it
      // is read.
      const int64_t size = request.GetGoodsType("FileSize") == gtInt64
                               ? request.GetInt64Goods("FileSize")
                               : request.GetIntegerGoods("FileSize");
      files_.CreateFile(name, size);
      return;
    }
    case kTaskReadBlock: {
      const std::string data = files_.ReadBlock(name, request.GetInt64Goods("BlockOffset"),
                                                request.GetIntegerGoods("BlockSize"));
      answer.PutGoods("BlockData", gtBinary, data.data(), data.size());
      return;
    }
    case kTaskWriteBlock: {
      const uint8_t* p;
      int32_t len;
      if (!request.GetGoodsPointer("BlockData", p, len)) throw TaskError("BlockData is missing.");
      // The block must be as long as the request says; a mismatch is refused before anything is
      // written.
      if (len != request.GetIntegerGoods("BlockSize"))
        throw TaskError("Block size does not match.");
      // Each written block counts as a sign of life, so an upload longer than ten minutes keeps
      // its seat. An unknown seat is passed over and the block is still written. The lock ends
      // with this block, so the file is written without holding up other seats.
      if (request.GoodsExists("SeatId")) {
        std::lock_guard<std::mutex> guard(seats_lock_);
        auto it = seats_.find(request.GetInt64Goods("SeatId"));
        if (it != seats_.end()) it->second.lastSeen = NowSeconds();
      }
      files_.WriteBlock(
          name, request.GetInt64Goods("BlockOffset"),
          std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(len)));
      return;
    }
    case kTaskEndUpload:
      files_.FileSize(name);  // the file must be there
      return;
    // Stale seats are cleared only here, when someone wants a new one: after 600 seconds a seat
    // still stands, after 601 it goes. The count is taken afterwards, so with FtpSeats at 2 a
    // third client gets in once one of the two has gone stale.
    case kTaskApplySeat: {
      std::lock_guard<std::mutex> guard(seats_lock_);
      // Seats of clients that went away are taken back after ten minutes without a sign.
      for (auto it = seats_.begin(); it != seats_.end();)
        it = NowSeconds() - it->second.lastSeen > 600 ? seats_.erase(it) : std::next(it);
      if (static_cast<int>(seats_.size()) >= config_.FtpSeats) {
        // Refused directly and not by throwing, because the catch in HandleTaskFrame would answer
        // with the default code instead of this one.
        Refuse(answer, "No FTP seat is free.", "0217501");
        return;
      }
      // Numbers only go up and are not handed out again, so a late release of an expired seat
      // cannot free the seat of another client.
      const int64_t seat = next_seat_++;
      seats_[seat] = Seat{NowSeconds()};
      answer.PutInt64Goods("SeatId", seat);
      return;
    }
    case kTaskReleaseSeat: {
      std::lock_guard<std::mutex> guard(seats_lock_);
      seats_.erase(request.GetInt64Goods("SeatId"));
      return;
    }
    case kTaskPluginCall:
      Plugin(request, answer);
      return;
    default:
      throw TaskError("Unknown task: " + std::to_string(taskId));
  }
}

// A plug-in call is a parcel within a parcel: the outer one carries the plug-in's name and
// password, the inner one, compressed, the function and its arguments. The answer is nested the
// same way.
void Service::Plugin(TMBParcel& request, TMBParcel& answer) {
  if (request.GetEncryptedStringGoods("PluginId") != "remotefiles")
    throw TaskError("Unknown plug-in.");
  // An empty PluginPassword in the configuration turns this check off. The lengths are compared
  // first because sodium_memcmp reads the same number of bytes from both sides; its time does not
  // depend on where they differ.
  const std::string password = request.GetEncryptedStringGoods("PluginPassword");
  if (!config_.PluginPassword.empty() &&
      (password.size() != config_.PluginPassword.size() ||
       sodium_memcmp(password.data(), config_.PluginPassword.data(), password.size()) != 0))
    throw TaskError("Wrong plug-in password.");
  MemoryStream packed, plain;
  TMBParcel inner, out;
  // Each step needs the result of the one before, and the first failure skips the rest. Unpacking
  // is held to UnpackLimit, as on the web port.
  if (!request.GetStreamGoods("InParcelStream", packed) ||
      !DecompressStream(packed, plain, UnpackLimit()) || !inner.LoadFromStream(plain))
    throw TaskError("Invalid plug-in request.");
  switch (inner.GetIntegerGoods("FunctionId")) {
    case kPluginCreateFolder:
      files_.CreateFolder(inner.GetStringGoods("DirName"));
      break;
    case kPluginFolderObjects: {
      const std::string table = files_.FolderObjects(inner.GetStringGoods("FolderName"));
      out.PutGoods("FolderObjects", gtBinary, table.data(), table.size());
      break;
    }
    default:
      throw TaskError("Unknown plug-in function.");
  }
  // This is the inner parcel's own result, set only after the function succeeded. A failure throws
  // before this point and shows up in the outer parcel alone.
  out.PutBooleanGoods("ProcessResult", true);
  MemoryStream image, packed_out;
  out.SaveToStream(image);
  CompressStream(image, packed_out);
  answer.PutMemoryStreamGoods("OutParcelStream", &packed_out);
}

}  // namespace arkivo::standin
