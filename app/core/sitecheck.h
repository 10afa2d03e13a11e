// The site check: what keeps a site whole, read from the server and checked without changing
// anything (item links, picture references, image rows and files, codes and child counters),
// and what builds on the same reading: where a picture is referenced, which pictures no body
// uses, and the one repair that is always safe (the child counters).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/core/links.h"

namespace arkivo {

class TScanCache;

class TSession;

// Everything the check looks at, as read at one moment.
struct SiteSnapshot {
  struct Item {
    std::string Code, Name;
    int Children = 0;
    std::string Body;  // kept only when asked for (the clean-up needs it)
    BodyRefs Refs;
  };
  struct Image {
    std::string ItemId;
    int32_t ImageId = 0;
    std::string FileName, Ext;  // the file is FileName + Ext
    int32_t Size = 0;
    std::string Desc;
    std::string File() const { return FileName + Ext; }
  };
  struct File {
    std::string Name;
    int64_t Size = 0;
  };
  std::vector<Item> Items;  // in code order
  std::vector<Image> Images;
  std::vector<File> Files;  // the image folder's files (not its folders)
  std::string CodeMask;
  LinkPaths Paths;
};

struct SiteReadOptions {
  bool KeepBodies = false;
  // Told (done, total) as bodies arrive; false stops the reading.
  std::function<bool(int done, int total)> Progress;
  int BodiesPerRead = 500;
  // Where scans of bodies read before are kept; none: every body is parsed.
  TScanCache* Cache = nullptr;
};

// The reason ReadSite gives when its Progress stopped it.
inline constexpr char kSiteReadStopped[] = "已停止";

// Reads the catalogue, every body (scanned as it comes, while the next ones are on their way),
// the image rows and the image folder's files. False with the reason in error (kSiteReadStopped
// when stopped).
bool ReadSite(TSession& session, SiteSnapshot& site, std::string& error,
              const SiteReadOptions& options = {});

struct SiteFinding {
  enum class Kind {
    BrokenLink,      // an item link to a code no item has
    MissingPicture,  // a picture reference to a file that does not exist
    Placeholder,     // a picture marker still holding its placeholder
    RowWithoutFile,  // an image row whose file is gone
    FileWithoutRow,  // a file in the image folder no row names
    RowWithoutItem,  // an image row whose item does not exist
    DuplicateRow,    // two image rows with one item and number
    DuplicateCode,   // two items with one code
    CodeOffMask,     // a code the mask does not allow, or whose parent is missing
    ChildrenCount,   // a child counter that differs from the children there are
  };
  Kind What = Kind::BrokenLink;
  std::string Code, Name;  // the item concerned (Code empty for a file without a row)
  int Line = 0;            // in the item's body; 0 when not about a body
  std::string Text;
};

inline constexpr int kSiteFindingKinds = 10;

// "BROKEN_LINK", ... as mbtool prints them.
const char* FindingKindName(SiteFinding::Kind kind);
// The window's caption for a kind of finding.
const char* FindingKindCaption(SiteFinding::Kind kind);

// Every finding, grouped by kind in the order of Kind, each kind in code order.
std::vector<SiteFinding> CheckSite(const SiteSnapshot& site);

// An item whose body references a picture, and the lines of the references in its body.
struct PictureUser {
  std::string Code, Name;
  std::vector<int> Lines;
};
// The items whose bodies reference the picture file (any case, a query or fragment ignored) as
// the server has them now, in code order: one query for the bodies that mention the name, each
// then read by the parser, so that the name in plain text or in a link-like text is not counted.
// False with the reason in error when the bodies cannot be read.
bool PictureReferences(TSession& session, const std::string& file, std::vector<PictureUser>& users,
                       std::string& error);

// A picture file or row no body references (nor mentions in any form): what the clean-up
// offers. Row is null for a file without a row; HasFile is false for a row without its file.
struct UnusedPicture {
  std::string File;
  int64_t Size = 0;
  const SiteSnapshot::Image* Row = nullptr;
  bool HasFile = true;
};
// Needs the bodies (KeepBodies).
std::vector<UnusedPicture> UnusedPictures(const SiteSnapshot& site);

// Deletes what the user ticked, each only when still unused at that moment (a body saved since
// the list was made may reference it by now) and, for a row, still as read. failures names each
// one that stays, with the reason. Answers how many were deleted.
int DeleteUnusedPictures(TSession& session, const std::vector<UnusedPicture>& chosen,
                         std::vector<std::string>& failures);

// Sets the child counter of every item of the ChildrenCount findings to the number of its
// children on the server at that moment, one batch. False with the reason in error.
bool FixChildCounters(TSession& session, const SiteSnapshot& site,
                      const std::vector<SiteFinding>& findings, std::string& error);

}  // namespace arkivo
