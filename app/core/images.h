// The images of an item without any window: the number and the file name a new image gets, the
// file on the server and the reference a body carries, and deleting one image. The windows ask
// the questions and show the answers; these functions do the work. Used on the user-interface
// thread only, like the session.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/datetime.h"

namespace arkivo {

class TDocImages;
class TDocImagesList;
class TSession;

// The number of a new image: one past the last image of the list (which is in ImageId order),
// 1 when there is none.
int32_t NextImageId(const TDocImagesList* list);

// The file name of an image made at moment: "yyyymmddhhnnsszzz" (17 digits) followed by imageId
// with at least two digits. Empty when moment is no date-time of the years 1 to 9999 (a server
// answer is outside input).
std::string ImageFileName(TDateTime moment, int32_t imageId);

// Whether ext can end a file name on the server: empty, or a dot and 1 to 7 letters or digits
// (it goes into a remote path and into ImageExt, nvarchar(8)).
bool UsableImageExt(const std::string& ext);

// The image's file on the server: ImageFolder + ImageFilename + ImageExt.
std::string RemoteImageFile(const TSession& session, const TDocImages& image);

// What the body carries to show the image: "<br><center><img src=" urlPath fileName ext
// " border=0></center><br>".
std::string ImageReference(const std::string& urlPath, const std::string& fileName,
                           const std::string& ext);

// Whether a file called name, with any extension, lies in the server's image folder.
enum class NameCheck { Free, Taken, Unknown };
// Unknown (the reason in Files.LastError) when the server cannot tell; a folder that does not
// exist yet holds no names.
NameCheck CheckImageName(TSession& session, const std::string& name);

// The server's clock: true with its date-time now.
using ServerClock = std::function<bool(TDateTime& now)>;
// The clock of the session's node finder.
ServerClock SessionClock(TSession& session);

// A file name for a new image numbered imageId that no file in the server's image folder has:
// two editors who save in the same millisecond get the same name, so a taken name is made again
// from the clock, at most tries times. Empty when the clock or the check fails, or every name
// made was taken.
std::string AllocateImageName(TSession& session, int32_t imageId, const ServerClock& clock,
                              int tries = 5);

// Deletes the image's row; once it is gone, its file too, whose answer is not examined (a file
// already gone is no reason to keep a row). False, with the reason in MBA's last error, when the
// row stays.
bool DeleteImage(TSession& session, const TDocImages& image);

}  // namespace arkivo
