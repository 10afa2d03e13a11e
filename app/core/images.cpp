#include "app/core/images.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <thread>

#include "app/core/session.h"
#include "catalogue/sql.h"
#include "platform/exception.h"

namespace arkivo {

int32_t NextImageId(const TDocImagesList* list) {
  if (list == nullptr || list->Count() == 0) return 1;
  return list->Items(list->Count() - 1).ImageId() + 1;
}

std::string ImageFileName(TDateTime moment, int32_t imageId) {
  DateTimeParts p;
  try {
    p = DecodeDateTime(moment);
  } catch (const EConvertError&) {
    return {};
  }
  char text[48];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d%03d%02d", p.year, p.month, p.day,
                p.hour, p.minute, p.second, p.millisecond, imageId);
  return text;
}

bool UsableImageExt(const std::string& ext) {
  if (ext.empty()) return true;
  if (ext[0] != '.' || ext.size() < 2 || ext.size() > 8) return false;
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
  const std::string stem = name + ".";
  for (listed.First(); !listed.Eof(); listed.Next()) {
    const std::string file = field->AsString();
    if (file == name || file.compare(0, stem.size(), stem) == 0) return NameCheck::Taken;
  }
  return NameCheck::Free;
}

ServerClock SessionClock(TSession& session) {
  return [&session](TDateTime& now) {
    int32_t week = 0;
    return session.Finder.GetServerDateTime(now, week);
  };
}

std::string AllocateImageName(TSession& session, int32_t imageId, const ServerClock& clock,
                              int tries) {
  for (int i = 0; i < tries; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));  // a later millisecond
    TDateTime now = 0;
    if (!clock(now)) return {};
    const std::string name = ImageFileName(now, imageId);
    if (name.empty()) return {};
    switch (CheckImageName(session, name)) {
      case NameCheck::Free:
        return name;
      case NameCheck::Taken:
        continue;
      case NameCheck::Unknown:
        return {};
    }
  }
  return {};
}

bool DeleteImage(TSession& session, const TDocImages& image) {
  if (!session.MBA.ExecSQL(DeleteImageSql(image.ItemId(), image.ImageId()))) return false;
  session.Files.DeleteFile(RemoteImageFile(session, image));
  return true;
}

}  // namespace arkivo
