/*
 * Carries a request parcel to the server and brings the answer parcel back, turning each failure
 * on the way into a RoadFailure value. A caller starts the parcel with StartTaskRequest; WalkRoad
 * then adds the credentials, packs the parcel, wraps it in a form, posts it and unpacks the
 * answer. The result keeps what was learned up to the failure, and RoadFailureText words it in the
 * caller's terms. Receive buffers are passed from one walk to the next on the same thread.
 */
#include "middleware/services/road.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <random>

#include "middleware/parcel/cipher.h"
#include "middleware/parcel/synlz.h"
#include "net/framing.h"
#include "net/multipart.h"
#include "platform/exception.h"
#include "platform/text.h"

namespace arkivo {

std::string RoadFailureText(const RoadResult& r, const RoadTexts& texts) {
  switch (r.Failure) {
    case RoadFailure::None:
      return {};
    case RoadFailure::MissingOpenSsl:
      return "Missing OpenSSL library file.";
    case RoadFailure::Generate:
      return "Generate request parcel failed.";
    case RoadFailure::Compress:
      return "Compress request to stream failed.";
    case RoadFailure::Post:
    case RoadFailure::EmptyBody:
      switch (texts.RefusedForm) {
        case RoadTexts::Refused::HttpText:
          // An empty body comes with status 200 and leaves HttpError empty, so the component's
          // Decompress text stands in.
          return r.Failure == RoadFailure::Post ? r.HttpError : texts.Decompress;
        case RoadTexts::Refused::WithSizes:
          return "Invalid response data. DataSize=" + std::to_string(r.BodySize) +
                 ", ResponseCode=" + std::to_string(r.StatusCode);
        case RoadTexts::Refused::Plain:
          return "Invalid response data.";
      }
      break;
    case RoadFailure::Decompress:
      return texts.Decompress;
    case RoadFailure::Load:
      return texts.Load;
    case RoadFailure::Exception:
      return "Exception: [" + r.ExceptionClass + "]-" + r.ExceptionMessage +
             (texts.ExceptionWithUrl ? "\r\n" + r.Url : "");
  }
  return {};
}

void StartTaskRequest(TMBParcel& request, int taskId, const char* name) {
  request.PutStringGoods("SystemFlag", "Mobile_Request");
  request.PutIntegerGoods(name, taskId);
}

std::string NewBoundary() {
  // One generator per thread, seeded at its first use, so that concurrent calls need no lock.
  thread_local std::mt19937 random{std::random_device{}()};
  const uint32_t number = std::uniform_int_distribution<uint32_t>(0, 2147483646)(random);
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const int millis = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  // The text takes 33 characters and the terminator. The number 255 at 09:05:07.042 gives
  // "----000000FF090507042_kx_boundary".
  char text[48];
  std::snprintf(text, sizeof text, "----%08X%02d%02d%02d%03d_kx_boundary", number, local.tm_hour,
                local.tm_min, local.tm_sec, millis);
  return text;
}

std::string RoadUrl(bool https, const std::string& host, int port, const std::string& path) {
  std::string url = (https ? "https://" : "http://") + host;
  // The default depends on the protocol: port 443 is left out for https but written as ":443" for
  // http.
  if (port != (https ? 443 : 80)) url += ":" + std::to_string(port);
  return url + path;
}

namespace {

// The buffer an answer is received into, kept for the thread's next exchange: the pages of a
// large answer are then not taken afresh from the system, and cleared, each time. A buffer
// larger than kKeptAnswer is let go.
constexpr size_t kKeptAnswer = size_t{64} << 20;

class AnswerBuffer {
 public:
  // The last answer's bytes are dropped, while the block they occupied is there to be filled
  // again.
  AnswerBuffer() : bytes(std::move(Kept())) { bytes.clear(); }
  ~AnswerBuffer() {
    // Runs on early returns and exceptions too, so a failed walk also gives its buffer back.
    if (bytes.capacity() <= kKeptAnswer) Kept() = std::move(bytes);
  }
  AnswerBuffer(const AnswerBuffer&) = delete;
  AnswerBuffer& operator=(const AnswerBuffer&) = delete;
  std::string bytes;

 private:
  static std::string& Kept() {
    thread_local std::string kept;
    return kept;
  }
};

}  // namespace

RoadResult WalkRoad(TSyncHttpClient& http, const RoadRequest& road, TMBParcel& request,
                    TMBParcel& response) {
  RoadResult result;
  // Returns a copy of result, so fields such as Url and StatusCode must be filled before the call
  // to reach the caller.
  auto fail = [&](RoadFailure failure) {
    result.Failure = failure;
    return result;
  };
  if (road.Https &&
      (TrimBelow33(road.LibCryptoFileName).empty() || TrimBelow33(road.LibSSLFileName).empty()))
    return fail(RoadFailure::MissingOpenSsl);
  try {
    request.SetEncryptKey(road.TransferKey);
    // The inner try tells a failure to put the credentials (Generate) from anything else raised
    // later (Exception). The goods go into the caller's own parcel and are still there after the
    // walk.
    try {
      request.PutStringGoods("Ios_MB_UserId", EncryptString(road.UserId, road.TransferKey));
      request.PutStringGoods("Ios_MB_UserPassword",
                             EncryptString(road.UserPassword, road.TransferKey));
    } catch (const std::exception&) {
      return fail(RoadFailure::Generate);
    }
    MemoryStream packed;
    const uint8_t* image = request.SaveToBuffer();
    if (image == nullptr ||
        !CompressBuffer(image, static_cast<size_t>(request.ImageSize()), packed))
      return fail(RoadFailure::Compress);

    TMBMultipart form;
    form.AddPart("Mobile_Request", packed);
    const std::string boundary = NewBoundary();
    MemoryStream body;
    form.BuildBody(boundary, body);

    result.Url = RoadUrl(road.Https, road.Host, road.Port, road.Path);
    http.IsHttps = road.Https;
    if (road.Https) {
      http.SetLibCryptoFileName(road.LibCryptoFileName);
      http.SetLibSSLFileName(road.LibSSLFileName);
      http.CAFile = road.CAFile;
    }
    // The client serves many walks: without this, the headers of the previous one, an old cookie
    // among them, would be sent again.
    http.ClearHeaders();
    // Asks for a body without content coding, as the bytes received go straight to LoadFromPacked.
    http.AddHeader("Accept-Encoding", "identity");
    if (!road.MobileHost.empty()) http.AddHeader("X-Mobile-Host", road.MobileHost);
    if (!road.Cookie.empty()) http.AddHeader("Cookie", road.Cookie);
    http.ConnectTimeout = road.ConnectTimeout;
    http.Timeout = road.Timeout;

    // The answer stays in the string it was received into: a large answer is not copied again.
    AnswerBuffer buffer;
    std::string& answer = buffer.bytes;
    const bool posted = http.PostData(result.Url, body.View(),
                                      "multipart/form-data; boundary=" + boundary, answer);
    result.StatusCode = http.StatusCode;
    // A failed POST counts as size 0, whatever part of an answer had arrived.
    result.BodySize = posted ? answer.size() : 0;
    if (!posted || http.StatusCode != 200) {
      // A completed POST with status 404 reads "HTTP status 404."; only a POST that failed has the
      // client's own text.
      result.HttpError =
          posted ? "HTTP status " + std::to_string(http.StatusCode) + "." : http.LastError();
      return fail(RoadFailure::Post);
    }
    if (road.RequireBody && answer.empty()) return fail(RoadFailure::EmptyBody);
    // Read before the parcel is unpacked, so the cookie is in the result even when the body then
    // proves unusable.
    result.SetCookie = HeaderValue(http.ResponseHeader, "Set-Cookie");

    // Tells the two failures apart: set when the block itself is bad, left false when it unpacked
    // but holds no parcel.
    bool damaged = false;
    if (!response.LoadFromPacked(answer.data(), answer.size(), kSynLZMaxLength, damaged))
      return fail(damaged ? RoadFailure::Decompress : RoadFailure::Load);
    return result;
  } catch (const std::exception& e) {
    result.ExceptionClass = ExceptionKindName(e);
    result.ExceptionMessage = e.what();
    return fail(RoadFailure::Exception);
  }
}

}  // namespace arkivo
