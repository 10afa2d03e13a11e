/*
 * Stores, changes and deletes images, each a database row plus a file on the server. A new picture
 * is uploaded before its row is written, and a deleted image's file goes only after its row.
 * AddImage runs numbering, naming, upload and a guarded batch as one attempt and repeats it when
 * the number was taken. ChangeImage and DeleteImage first go through ImageUnchanged, which reads
 * the row again. Failures return false, with the step and the reason in ImageSaveError.
 */
#include "app/core/images.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <thread>

#include "app/core/items.h"
#include "app/core/session.h"
#include "catalogue/sql.h"
#include "platform/exception.h"

namespace arkivo {

int32_t NextImageId(const TDocImagesList* list) {
  if (list == nullptr || list->Count() == 0) return 1;
  // Gaps are not filled: a list ending in 5 gives 6. This relies on the list's order, unlike the
  // numbering in AddImage.
  return list->Items(list->Count() - 1).ImageId() + 1;
}

std::string ImageFileName(TDateTime moment, int32_t imageId) {
  DateTimeParts p;
  try {
    p = DecodeDateTime(moment);
  } catch (const EConvertError&) {
    // The empty name makes AllocateImageName give up instead of letting the exception through.
    return {};
  }
  char text[48];
  // A moment at 14:07:09.045 and image 7 end the name in 14070904507. The 17 digits, up to 11
  // characters of an int32_t and the closing zero fit in text.
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d%03d%02d", p.year, p.month, p.day,
                p.hour, p.minute, p.second, p.millisecond, imageId);
  return text;
}

bool UsableImageExt(const std::string& ext) {
  if (ext.empty()) return true;
  if (ext[0] != '.' || ext.size() < 2 || ext.size() > 8) return false;
  // The cast matters because isalnum is undefined for negative values, which UTF-8 bytes can be as
  // char. A second dot or a slash fails here, so ".tar.gz" is refused.
  for (size_t i = 1; i < ext.size(); ++i)
    if (std::isalnum(static_cast<unsigned char>(ext[i])) == 0) return false;
  return true;
}

std::string RemoteImageFile(const TSession& session, const TDocImages& image) {
  return session.ImageFolder + image.ImageFilename() + image.ImageExt();
}

std::string ImageReference(const std::string& urlPath, const std::string& fileName,
                           const std::string& ext) {
  return "<br><center><img src=" + urlPath + fileName + ext + " border=0></center><br>";
}

NameCheck CheckImageName(TSession& session, const std::string& name) {
  TMBFiles& files = session.Files;
  TMBMemDataset listed;
  // "name*" and not "name.*": a file without an extension is as much in the way.
  if (!files.GetFileList(session.ImageFolder, 0, name + "*", &listed)) {
    // The first image of a server may come before its image folder.
    const std::string why = files.LastError;
    // Cleared so that an empty LastError after DirectoryExists says false means the folder is
    // absent, not that the question failed. Otherwise the listing's own reason is put back below.
    files.LastError.clear();
    if (!files.DirectoryExists(session.ImageFolder) && files.LastError.empty())
      return NameCheck::Free;
    files.LastError = why;
    return NameCheck::Unknown;
  }
  // The mask also lets through longer names, and folders are listed whatever the mask; a folder
  // of that name would be in the way as well.
  TField* field = listed.FindField("FileName");
  if (field == nullptr) {
    files.LastError = "The file list has no FileName column.";
    return NameCheck::Unknown;
  }
  // The dot keeps longer names apart: in the same millisecond the name for image 10 is the start
  // of the one for image 100, yet does not collide with it.
  const std::string stem = name + ".";
  for (listed.First(); !listed.Eof(); listed.Next()) {
    const std::string file = field->AsString();
    if (file == name || file.compare(0, stem.size(), stem) == 0) return NameCheck::Taken;
  }
  return NameCheck::Free;
}

ServerClock SessionClock(TSession& session) {
  // The session is captured by reference, so the clock must not outlive it. The week is only there
  // because the call asks for it.
  return [&session](TDateTime& now) {
    int32_t week = 0;
    return session.Finder.GetServerDateTime(now, week);
  };
}

std::string AllocateImageName(TSession& session, int32_t imageId, const ServerClock& clock,
                              int tries) {
  for (int i = 0; i < tries; ++i) {
    // The name changes only with the millisecond, so an immediate retry could make the same one
    // again.
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));  // a later millisecond
    TDateTime now = 0;
    if (!clock(now)) return {};
    const std::string name = ImageFileName(now, imageId);
    if (name.empty()) return {};
    switch (CheckImageName(session, name)) {
      case NameCheck::Free:
        return name;
      case NameCheck::Taken:
        // Goes on with the for loop, to a new clock reading; a switch does not catch continue.
        continue;
      case NameCheck::Unknown:
        // Without an answer the name cannot be taken as free; the reason stays in Files.LastError
        // for AddImage.
        return {};
    }
  }
  return {};
}

std::unique_ptr<TDocImagesList> ReadImages(TSession& session, const std::string& itemId) {
  return TDocImagesList::Load(session.MBA, ItemCondition(itemId), "ImageId", "");
}

namespace {

// The item and image number are not compared, since ImageUnchanged already selects the row by
// them.
bool SameRow(const TDocImages& a, const TDocImages& b) {
  return a.ImageFilename() == b.ImageFilename() && a.ImageExt() == b.ImageExt() &&
         a.ImageSize() == b.ImageSize() && a.ImageDesc() == b.ImageDesc();
}

}  // namespace

bool AddImage(TSession& session, const NewImage& image, const ServerClock& clock,
              TDocImages& stored, ImageSaveError& error, int tries,
              const std::function<void(int32_t)>& numbered) {
  TMBAccessor& a = session.MBA;
  // The loop ends only through its returns; at least one attempt is made, whatever tries is.
  for (int attempt = 1;; ++attempt) {
    // Numbered from the rows as they are now, not from a list on screen that may be stale or
    // may have failed to load.
    auto rows = ReadImages(session, image.ItemId);
    if (!rows) {
      error = {ImageSaveError::ListRead, a.GetLastError()};
      return false;
    }
    int32_t id = 1;
    // The maximum holds in any row order: numbers 1, 2 and 5 give 6, and no rows give 1.
    for (int i = 0; i < rows->Count(); ++i) id = std::max(id, rows->Items(i).ImageId() + 1);
    if (numbered) numbered(id);
    // Uses the default of five names per attempt; tries counts whole attempts, not names.
    const std::string name = AllocateImageName(session, id, clock);
    if (name.empty()) {
      error = {ImageSaveError::Name, session.Files.LastError};
      return false;
    }
    const std::string remote = session.ImageFolder + name + image.Ext;
    if (!session.Files.WriteFile(image.Picture, remote)) {
      error = {ImageSaveError::Upload, session.Files.LastError};
      return false;
    }
    TDocImages row;
    row.SetItemId(image.ItemId);
    row.SetImageId(id);
    row.SetImageFilename(name);
    row.SetImageExt(image.Ext);
    row.SetImageSize(image.Size);
    row.SetImageDesc(image.Desc);
    std::string why;
    const bool ok = RunBatch(
        a,
        [&] {
          // The guard must come before the append: after it, the guard would find this very row
          // and fail the batch. Queue throws on a refused statement, which RunBatch turns into a
          // cancelled batch and the text in why.
          Queue(a, a.ExecSQL(FailIfAnySql("DocImages", ImageCondition(image.ItemId, id),
                                          kImageNumberTakenMessage)));
          Queue(a, row.AppendToTable(a));
        },
        why);
    if (ok) {
      stored = row;
      return true;
    }
    // The file is this attempt's own (its name was free): it must not stay behind unused.
    session.Files.DeleteFile(remote);
    // Only a taken number is worth another attempt, which then gets a new number, name and upload.
    // With tries 3 the third such failure is returned as Store.
    if (!FailedOnGuard(why, kImageNumberTakenMessage) || attempt >= tries) {
      error = {ImageSaveError::Store, why};
      return false;
    }
  }
}

bool ImageUnchanged(TSession& session, const TDocImages& asRead, ImageSaveError& error,
                    std::unique_ptr<TDocImages>* current) {
  auto rows =
      TDocImagesList::Load(session.MBA, ImageCondition(asRead.ItemId(), asRead.ImageId()), "", "");
  if (!rows) {
    error = {ImageSaveError::ListRead, session.MBA.GetLastError()};
    return false;
  }
  if (rows->Count() == 1 && SameRow(rows->Items(0), asRead)) return true;
  // current is left untouched when the row is gone, so a caller that passes it in empty can tell
  // deleted from changed.
  error = {ImageSaveError::Changed, ""};
  if (current != nullptr && rows->Count() > 0)
    *current = std::make_unique<TDocImages>(rows->Items(0));
  return false;
}

bool ChangeImage(TSession& session, const TDocImages& asRead, const TDocImages& changed,
                 const MemoryStream* picture, ImageSaveError& error) {
  if (!ImageUnchanged(session, asRead, error)) return false;
  // Uploaded before the update, so a failed upload leaves the row as it was.
  if (picture != nullptr && !session.Files.WriteFile(*picture, RemoteImageFile(session, changed))) {
    error = {ImageSaveError::Upload, session.Files.LastError};
    return false;
  }
  // The row is found by asRead's item and number, not by those in changed.
  if (!changed.UpdateTable(session.MBA, ImageCondition(asRead.ItemId(), asRead.ImageId()))) {
    error = {ImageSaveError::Store, session.MBA.GetLastError()};
    return false;
  }
  return true;
}

bool DeleteImage(TSession& session, const TDocImages& image, ImageSaveError& error) {
  if (!ImageUnchanged(session, image, error)) return false;
  if (!session.MBA.ExecSQL(DeleteImageSql(image.ItemId(), image.ImageId()))) {
    error = {ImageSaveError::Store, session.MBA.GetLastError()};
    return false;
  }
  // Reached only once the row is deleted; a row that stays keeps its file.
  session.Files.DeleteFile(RemoteImageFile(session, image));
  return true;
}

}  // namespace arkivo
