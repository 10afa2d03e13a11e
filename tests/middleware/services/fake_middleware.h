// A middleware peer on the canned loopback server: requests are decoded with the kit and the
// test answers them with parcels, or overrides the raw HTTP answer to stage a fault.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "middleware/parcel/parcel.h"
#include "middleware/parcel/synlz.h"
#include "middleware/services/connection.h"
#include "standin/service.h"
#include "tests/net/canned_server.h"

namespace arkivo::testutil {

struct FakeRequest {
  std::string Path;    // request target
  std::string Header;  // the request's header text
  TMBParcel Parcel;    // the decoded request parcel
};

// The packed body of an answer parcel.
inline std::string Packed(TMBParcel& answer) {
  MemoryStream packed;
  const uint8_t* image = answer.SaveToBuffer();
  CompressBuffer(image, static_cast<size_t>(answer.ImageSize()), packed);
  return packed.ToString();
}

// Decodes an HTTP request as the client sent it; false when it is not a packed parcel.
inline bool DecodeRequest(const std::string& raw, FakeRequest& out) {
  const size_t end = raw.find("\r\n\r\n");
  out.Header = raw.substr(0, end);
  const size_t sp = raw.find(' ');
  out.Path = raw.substr(sp + 1, raw.find(' ', sp + 1) - sp - 1);
  const size_t ct = out.Header.find("Content-Type: ");
  const std::string type = out.Header.substr(ct + 14, out.Header.find("\r\n", ct) - ct - 14);
  auto field =
      standin::MultipartField(type, std::string_view(raw).substr(end + 4), "Mobile_Request");
  if (!field) return false;
  MemoryStream image;
  return DecompressBuffer(field->data(), field->size(), image) && out.Parcel.LoadFromStream(image);
}

// The faults a peer can stage, each a raw answer (or none: answer normally).
enum class Fault { None, EmptyBody, Garbage, CloseMidAnswer, Stall, Refused };

inline std::optional<std::string> FaultAnswer(Fault fault) {
  switch (fault) {
    case Fault::EmptyBody:
      return CannedServer::Response(200, "");
    case Fault::Garbage:
      return CannedServer::Response(200, "garbage, not a packed parcel");
    case Fault::CloseMidAnswer:
      return std::string("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc") +
             CannedServer::kClose;
    case Fault::Stall:
      return CannedServer::kStall;
    case Fault::Refused:
      return CannedServer::Response(503, "busy");
    case Fault::None:
      break;
  }
  return std::nullopt;
}

class FakeMiddleware {
 public:
  // Fills answer for a request; a returned raw text replaces the whole HTTP answer.
  using Handler = std::function<std::optional<std::string>(FakeRequest&, TMBParcel& answer)>;

  explicit FakeMiddleware(Handler handler)
      : handler_(std::move(handler)),
        server_([this](const std::string& raw) { return Answer(raw); }) {}

  int Port() const { return server_.Port(); }
  CannedServer& Server() { return server_; }

  // A connection to this peer, not yet connected.
  void Configure(TMBConnection& c) const {
    c.Host = "127.0.0.1";
    c.Port = Port();
    c.UserId = "tester";
    c.UserPassword = "pw";
    c.HeartbeatInterval = 3600;
  }

 private:
  std::string Answer(const std::string& raw) {
    FakeRequest request;
    if (!DecodeRequest(raw, request)) return CannedServer::Response(400, "bad request");
    TMBParcel answer;
    answer.PutBooleanGoods("ProcessResult", true);
    if (auto raw_answer = handler_(request, answer)) return *raw_answer;
    return CannedServer::Response(200, Packed(answer));
  }

  Handler handler_;  // before the server, whose threads call it
  CannedServer server_;
};

}  // namespace arkivo::testutil
