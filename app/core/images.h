// The images of an item without any window: the number and the file name a new image gets, the
// file on the server and the reference a body carries, and deleting one image. The windows ask
// the questions and show the answers; these functions do the work. Used on the user-interface
// thread only, like the session.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/datetime.h"
#include "platform/memstream.h"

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

// Why an image was not stored: the step, and the reason (the accessor's, the transfer's).
struct ImageSaveError {
  enum Step {
    None,
    ListRead,  // the item's image rows could not be read
    Name,      // no free file name from the server's clock
    Upload,    // the picture did not reach the server
    Store,     // the row was not written
    Changed,   // the row is not the one the window read any more (changed or deleted)
  } At = None;
  std::string Text;
};

// What a new image is made of: the item, the picture's bytes and its extension, its size as the
// window shows it, and the description.
struct NewImage {
  std::string ItemId;
  MemoryStream Picture;
  std::string Ext;
  int32_t Size = 0;
  std::string Desc;
};

// The item's images as the server has them now, in ImageId order; none when the read fails.
std::unique_ptr<TDocImagesList> ReadImages(TSession& session, const std::string& itemId);

// Stores a new image: its number one past the highest of the item's image rows read at this
// moment, its file name from the server's clock, the picture uploaded, then the row appended by
// a batch that fails when another editor took that number meanwhile; the number is then taken
// again (and the file just uploaded removed), at most tries times. numbered, when given, is told
// each number before the upload (tests play the other editor there). stored: the row written.
bool AddImage(TSession& session, const NewImage& image, const ServerClock& clock,
              TDocImages& stored, ImageSaveError& error, int tries = 3,
              const std::function<void(int32_t)>& numbered = {});

// Whether the image's row on the server is still the one the window read: the same file name,
// extension, size and description. False with At Changed when it differs or is gone (current
// then holds the row as it is now, when there is one), At ListRead when it cannot be read.
bool ImageUnchanged(TSession& session, const TDocImages& asRead, ImageSaveError& error,
                    std::unique_ptr<TDocImages>* current = nullptr);

// Writes changed over the row asRead (the same item and number) when that row is still as read;
// picture, when not null, is uploaded first under the row's file name with changed's extension.
bool ChangeImage(TSession& session, const TDocImages& asRead, const TDocImages& changed,
                 const MemoryStream* picture, ImageSaveError& error);

// Deletes the image's row when it is still as read (Changed otherwise); once it is gone, its file
// too, whose answer is not examined (a file already gone is no reason to keep a row). False,
// with the reason in error, when the row stays.
bool DeleteImage(TSession& session, const TDocImages& image, ImageSaveError& error);

}  // namespace arkivo
