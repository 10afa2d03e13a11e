// A real mbstandin process for the tests, on ephemeral loopback ports, and a client that speaks
// its two roads with the kit's own parcel, cipher, compression, multipart and HTTP code.
#pragma once

#include <sys/socket.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "middleware/parcel/cipher.h"
#include "middleware/parcel/parcel.h"
#include "middleware/parcel/synlz.h"
#include "middleware/parcel/task_frame.h"
#include "net/http_client.h"
#include "net/multipart.h"
#include "platform/sockets.h"
#include "standin/config.h"
#include "tests/test_util.h"

namespace arkivo::testutil {

// Runs the server as a child process over a scratch directory and acts as its client. The
// constructor writes a configuration with both ports zero; Start launches the program and learns
// the real ports from its output, so requests can follow only after that. Web parcels go through
// Call, which adds credentials and compresses, then PostRaw, which wraps the result in multipart
// and unpacks the answer. Task-port parcels go through Task and TaskFrame on a fresh socket, while
// Get speaks bare HTTP. Web parcel calls share one HTTP client and the last error text.
constexpr const char* kUser = "tester";
constexpr const char* kPassword = "s3cret-pass";
constexpr const char* kKey = "p3dq#4mv-t7e0hr22x&=ub";

class Standin {
 public:
  // The extra text is pasted after the closing brace of Accounts, so unless empty it must start
  // with a comma, followed by further JSON members.
  explicit Standin(bool demo = false, const std::string& extra = "") {
    config_ = dir_.File("standin.json");
    SaveStringToFile("{\"WebPort\": 0, \"TaskPort\": 0, \"FtpSeats\": 2, \"Accounts\": {\"" +
                         std::string(kUser) + "\": \"" + standin::HashPassword(kPassword) + "\"}" +
                         extra + "}",
                     config_);
    Start(demo);
  }

  // Stops the server (killed, as by a crash) and starts it again on the same files; the ports
  // are new.
  void Restart() {
    // The old process has to end first: Start builds the new one before replacing the pointer, so
    // both would otherwise run on the same files.
    process_.reset();
    Start(false);
  }

  void Stop() { process_.reset(); }

  int WebPort() const { return web_port_; }
  int TaskPort() const { return task_port_; }
  const std::string& Printed() const { return printed_; }
  pid_t Pid() const { return process_ ? process_->Pid() : 0; }
  std::string Path(const std::string& name) const { return dir_.File(name); }
  std::string WebRoot() const { return dir_.File("www"); }

 private:
  void Start(bool demo) {
    std::vector<std::string> args = {AppDir() + "../standin/mbstandin", "--config", config_};
    if (demo) args.push_back("--demo");
    process_ = std::make_unique<Process>(args);
    // Answers 0 until the label and a newline after it have arrived, so a number split between
    // reads isn't taken short: "task port: 51" gives 0, "task port: 5123\n" gives 5123.
    auto number = [](const std::string& text, const char* label) {
      const size_t at = text.find(label);
      return at == std::string::npos || text.find('\n', at) == std::string::npos
                 ? 0
                 : std::atoi(text.c_str() + at + std::strlen(label));
    };
    // Only the task port is awaited, so the web port must already be in the text by then;
    // otherwise it stays 0.
    printed_ = process_->ReadUntil(
        [&](const std::string& text) { return number(text, "task port: ") != 0; }, 20);
    web_port_ = number(printed_, "web port: ");
    task_port_ = number(printed_, "task port: ");
    if (task_port_ == 0) throw std::runtime_error("mbstandin did not start: " + printed_);
  }

 public:
  // One request on a web road ("/mobile/mbaccessor" and so on): the answer parcel, or false.
  bool Call(const std::string& road, TMBParcel& request, TMBParcel& answer,
            const std::string& user = kUser, const std::string& password = kPassword) {
    // Flag and credentials go into a copy, so a test can send one request again under another user
    // or password.
    request.SetEncryptKey(kKey);
    TMBParcel sent;
    sent.PutStringGoods("SystemFlag", "Mobile_Request");
    for (int i = 0; i < request.GoodsCount(); ++i)
      sent.AppendGoods(request.GoodsName(i), request.GoodsTypeAt(i), request.GoodsValueAt(i).data(),
                       request.GoodsValueAt(i).size());
    sent.PutStringGoods("Ios_MB_UserId", EncryptString(user, kKey));
    sent.PutStringGoods("Ios_MB_UserPassword", EncryptString(password, kKey));
    const uint8_t* image = sent.SaveToBuffer();
    MemoryStream packed;
    CompressBuffer(image, static_cast<size_t>(sent.ImageSize()), packed);
    return PostRaw(road, packed, answer);
  }

  // Takes the packed bytes as they are, which lets a test send damaged ones. True means a readable
  // parcel came back; the server may still have refused the task in it.
  bool PostRaw(const std::string& road, MemoryStream& packed, TMBParcel& answer) {
    TMBMultipart form;
    form.AddPart("Mobile_Request", packed);
    MemoryStream body, response;
    form.BuildBody("----TestBoundary_kx_boundary", body);
    const std::string url = "http://127.0.0.1:" + std::to_string(web_port_) + road + ".avk";
    if (!http_.Post(url, body, "multipart/form-data; boundary=----TestBoundary_kx_boundary",
                    response)) {
      last_error_ = http_.LastError();
      return false;
    }
    MemoryStream plain;
    if (!DecompressStream(response, plain) || !answer.LoadFromStream(plain)) {
      last_error_ = "answer not a packed parcel";
      return false;
    }
    return true;
  }

  // One task-port request: the common enciphered goods, then the task's goods.
  bool Task(TMBParcel& goods, TMBParcel& answer, const std::string& password = kPassword) {
    TMBParcel r;
    // The enciphered puts below take no key argument, so the parcel must have its key before them.
    r.SetEncryptKey(kKey);
    r.PutEncryptedStringGoods("SystemFlag", "Task_Request");
    r.PutEncryptedStringGoods("RequestUserId", std::string(kUser) + "@Abs_Root_Node");
    r.PutEncryptedStringGoods("_Admin_Id", kUser);
    r.PutEncryptedStringGoods("_Admin_Password", password);
    // Goods are copied with their stored type and bytes, so any that the caller enciphered must
    // have used kKey.
    for (int i = 0; i < goods.GoodsCount(); ++i)
      r.AppendGoods(goods.GoodsName(i), goods.GoodsTypeAt(i), goods.GoodsValueAt(i).data(),
                    goods.GoodsValueAt(i).size());
    MemoryStream image;
    r.SaveToStream(image);
    return TaskFrame(EncodeTaskRequest(image.View(), 30), answer);
  }

  bool TaskFrame(const std::string& frame, TMBParcel& answer) {
    SocketHandle s = CreateTcpSocket();
    SetSocketTimeouts(s, 10);
    if (!ConnectSocket(s, "127.0.0.1", task_port_)) return false;
    bool ok = SendAll(s, frame.data(), frame.size(), 65536, 10000);
    std::string in;
    char buf[65536];
    while (ok) {
      // One recv may deliver part of the answer. The first test keeps the length from being read
      // out of an incomplete head.
      if (in.size() >= kTaskAnswerHeadSize &&
          in.size() >= kTaskAnswerHeadSize + TaskAnswerLength(in.data()))
        break;
      ssize_t got = recv(s, buf, sizeof buf, 0);
      // Zero means the peer closed, a negative value an error or timeout; before the whole answer
      // is in, either is a failure.
      if (got <= 0)
        ok = false;
      else
        in.append(buf, static_cast<size_t>(got));
    }
    CloseSocketHandle(s);
    return ok && answer.LoadFromBuffer(in.data() + kTaskAnswerHeadSize,
                                       in.size() - kTaskAnswerHeadSize);
  }

  // The target is sent untouched, parent steps included. "Connection: close" lets the loop read to
  // the end of the stream without parsing a length.
  std::string Get(const std::string& target, int* status = nullptr) {
    SocketHandle s = CreateTcpSocket();
    SetSocketTimeouts(s, 10);
    std::string out;
    if (ConnectSocket(s, "127.0.0.1", web_port_)) {
      const std::string req = "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
      SendAll(s, req.data(), req.size(), 65536, 10000);
      char buf[65536];
      ssize_t got;
      while ((got = recv(s, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(got));
    }
    CloseSocketHandle(s);
    // The status follows the nine characters of "HTTP/1.1 "; with no usable answer it is 0.
    if (status != nullptr) *status = out.size() > 12 ? std::atoi(out.c_str() + 9) : 0;
    const size_t body = out.find("\r\n\r\n");
    return body == std::string::npos ? "" : out.substr(body + 4);
  }

  // Meaningful only after Call or PostRaw returned false: success doesn't clear it, and the task
  // port doesn't set it.
  const std::string& LastError() const { return last_error_; }
  // Closes the web connection kept from the last call: the next call opens a new one.
  void DropConnection() {
    if (http_.PlainSocket() != nullptr) http_.PlainSocket()->CloseSocket();
  }

 private:
  // Members are destroyed in reverse order, so this one, declared first, outlives the process
  // working in it.
  ScratchDir dir_;
  std::unique_ptr<Process> process_;
  std::string config_, printed_, last_error_;
  int web_port_ = 0, task_port_ = 0;
  TSyncHttpClient http_;
};

}  // namespace arkivo::testutil
