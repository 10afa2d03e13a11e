// The request road every middleware component walks: enciphered credentials, the packed
// parcel in a one-part multipart form, an HTTP(S) POST, and the packed answer parcel. The
// components differ only in path, headers and the texts they report, so the walk itself
// reports what went wrong and leaves the wording to its caller.
#pragma once

#include <string>

#include "middleware/parcel/parcel.h"
#include "net/http_client.h"

namespace arkivo {

enum class RoadFailure {
  None,
  MissingOpenSsl,  // HTTPS without both library file names
  Generate,        // the credentials could not be put
  Compress,        // the request has no image or did not pack
  Post,            // the POST failed or did not answer 200
  EmptyBody,       // 200 without a body (only when the road asks for a body)
  Decompress,      // the body is not a packed block
  Load,            // the unpacked body is not a parcel
  Exception,       // anything raised on the way
};

struct RoadRequest {
  bool Https = false;
  std::string Host;
  int Port = 80;     // the port of the chosen protocol
  std::string Path;  // "/mobile/mbreceiver.avk" and so on, extension included
  std::string TransferKey;
  std::string UserId, UserPassword;
  std::string LibCryptoFileName, LibSSLFileName, CAFile;
  std::string Cookie;      // sent when not empty
  std::string MobileHost;  // "X-Mobile-Host", sent when not empty
  int ConnectTimeout = 5;
  int Timeout = 60;
  bool RequireBody = false;
};

struct RoadResult {
  RoadFailure Failure = RoadFailure::None;
  std::string Url;
  std::string HttpError;  // the client's text when the POST failed
  int StatusCode = 0;
  size_t BodySize = 0;
  std::string SetCookie;  // the first Set-Cookie value of a good answer
  std::string ExceptionClass, ExceptionMessage;
  bool Ok() const { return Failure == RoadFailure::None; }
};

// How a component words the failures of its road; the others are worded alike by all.
struct RoadTexts {
  enum class Refused { HttpText, WithSizes, Plain };
  const char* Decompress;
  const char* Load;
  // A failed POST (or an empty body): the HTTP client's text, "Invalid response data.
  // DataSize=N, ResponseCode=C", or "Invalid response data.".
  Refused RefusedForm;
  bool ExceptionWithUrl;
};
std::string RoadFailureText(const RoadResult& result, const RoadTexts& texts);

// Starts a request parcel: "SystemFlag" = "Mobile_Request", then the task number under name.
void StartTaskRequest(TMBParcel& request, int taskId, const char* name = "TaskId");

// "----" + 8 upper-case hexadecimal digits of a random number + "hhnnsszzz" + "_kx_boundary".
std::string NewBoundary();
// "http(s)://host[:port]" + path; the port is left out when it is the protocol's default.
std::string RoadUrl(bool https, const std::string& host, int port, const std::string& path);

// Walks the road with http; response gets the answer parcel. Never raises.
RoadResult WalkRoad(TSyncHttpClient& http, const RoadRequest& road, TMBParcel& request,
                    TMBParcel& response);

}  // namespace arkivo
