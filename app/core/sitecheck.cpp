/*
 * Reads a documentation site into memory, compares its parts with one another, and repairs or
 * clears what the comparison turns up. ReadSite fills a SiteSnapshot from the server, and
 * CheckSite and UnusedPictures then work on that snapshot alone. PictureReferences,
 * DeleteUnusedPictures and FixChildCounters go back to the server, since the snapshot may have
 * aged by then. File names from rows, folder and references are matched in ASCII lower case, item
 * codes exactly. UnusedPictures hands out pointers into the snapshot, so the snapshot has to stay
 * alive and unchanged until DeleteUnusedPictures is done with them.
 */
#include "app/core/sitecheck.h"

#include <algorithm>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "app/core/images.h"
#include "app/core/items.h"
#include "app/core/scan_cache.h"
#include "app/core/session.h"
#include "catalogue/codes.h"
#include "catalogue/records.h"
#include "catalogue/sql.h"
#include "data/memdataset.h"
#include "platform/text.h"

namespace arkivo {

namespace {

// Bodies come in reads of a bounded number of rows, each scanned on a worker while the next one
// is on its way: the check then costs little more than the reading.
bool ReadItems(TSession& session, SiteSnapshot& site, std::string& error,
               const SiteReadOptions& options) {
  // The catalogue serves only to count the items and to find the codes at which the reads are cut;
  // the items of the snapshot come from the body rows themselves.
  const std::unique_ptr<TDocPropList> catalogue = TDocPropList::Load(session.MBA, CatalogueSql());
  if (!catalogue) {
    error = session.MBA.GetLastError();
    return false;
  }
  const int total = catalogue->Count();
  // At least 1, since a step of 0 would never move the loop on.
  const int per = std::max(1, options.BodiesPerRead);
  std::future<void> scanning;
  std::string after;
  // start == 0 lets the loop run once for an empty catalogue too. With 1200 items and 500 per read
  // it starts at 0, 500 and 1000, and the third read is the last because 1000 + 500 >= 1200.
  for (int start = 0; start == 0 || start < total; start += per) {
    // The last read has no upper bound: rows added meanwhile are read too.
    const bool last = start + per >= total;
    // The index is in range because a read that is not the last has start + per < total. In the
    // example above the first two reads end at the codes of items 499 and 999.
    const std::string upTo = last ? std::string() : catalogue->Items(start + per - 1).ItemId();
    std::unique_ptr<TDocumentsList> rows =
        TDocumentsList::Load(session.MBA, BodiesSql(after, upTo));
    // The previous worker must be done before items are added below: it writes through references
    // into site.Items, and push_back may move the elements. Waiting only here, after the load, is
    // what lets scanning and reading overlap. get() also passes on an exception from the worker.
    if (scanning.valid()) scanning.get();
    if (!rows) {
      error = session.MBA.GetLastError();
      return false;
    }
    // The next read begins after the code this one ended at.
    after = upTo;
    const size_t first = site.Items.size();
    for (int i = 0; i < rows->Count(); ++i) {
      TDocuments& row = rows->Items(i);
      SiteSnapshot::Item item;
      item.Code = row.ItemId();
      item.Name = row.ItemName();
      item.Children = row.Children();
      site.Items.push_back(std::move(item));
    }
    // The worker owns the rows, but holds site and options by reference, so no path may leave this
    // function while it runs. first is the index of this portion's first item and ties row i to
    // item first + i.
    scanning = std::async(std::launch::async, [&site, first, rows = std::move(rows), &options] {
      const auto scan = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
          SiteSnapshot::Item& item = site.Items[first + static_cast<size_t>(i)];
          TDocuments& row = rows->Items(i);
          item.Refs = options.Cache != nullptr ? options.Cache->Scan(row.ItemContent(), site.Paths)
                                               : ScanBody(row.ItemContent(), site.Paths);
          if (options.KeepBodies) item.Body = row.ItemContent();
        }
      };
      // Parsing costs more than reading: a second core takes half of each portion.
      const int half = std::thread::hardware_concurrency() > 1 ? rows->Count() / 2 : 0;
      // The two threads fill separate ranges of items, so they need no lock between them: 500 rows
      // split into 0-249 and 250-499. A single row gives half = 0 and stays on one thread. When
      // there is a cache, both call its Scan at the same time.
      std::future<void> other;
      if (half > 0) other = std::async(std::launch::async, scan, half, rows->Count());
      scan(0, half > 0 ? half : rows->Count());
      // The second thread uses scan's captures by reference, so it has to end before this lambda
      // does.
      if (other.valid()) other.get();
    });
    // Progress counts bodies read, not scanned: the portion just started may still be in work. min
    // keeps the last, partly filled portion from being told as more than total.
    if (options.Progress && !options.Progress(std::min(start + per, total), total)) {
      scanning.get();
      error = kSiteReadStopped;
      return false;
    }
    if (last) break;
  }
  if (scanning.valid()) scanning.get();
  // Reached only when every portion has been read and scanned; a stopped or failed reading does
  // not save the cache here.
  if (options.Cache != nullptr) options.Cache->Save();
  return true;
}

bool ReadImages(TSession& session, SiteSnapshot& site, std::string& error) {
  const std::unique_ptr<TDocImagesList> rows =
      TDocImagesList::Load(session.MBA, "", "ItemId,ImageId", "");
  if (!rows) {
    error = session.MBA.GetLastError();
    return false;
  }
  for (int i = 0; i < rows->Count(); ++i) {
    const TDocImages& row = rows->Items(i);
    site.Images.push_back({row.ItemId(), row.ImageId(), row.ImageFilename(), row.ImageExt(),
                           row.ImageSize(), row.ImageDesc()});
  }
  return true;
}

bool ReadFiles(TSession& session, SiteSnapshot& site, std::string& error) {
  TMBMemDataset listed;
  // A failed listing is an error unless the folder turns out to be missing. DirectoryExists
  // answers false both for a missing folder and for a check that failed, so LastError is emptied
  // first and only false with LastError still empty counts as missing. The listing's own reason is
  // kept in error before that.
  if (!session.Files.GetFileList(session.ImageFolder, 0, "*", &listed)) {
    // A site without a picture yet may have no image folder.
    error = session.Files.LastError;
    session.Files.LastError.clear();
    if (!session.Files.DirectoryExists(session.ImageFolder) && session.Files.LastError.empty()) {
      error.clear();
      return true;
    }
    return false;
  }
  TField* name = listed.FindField("FileName");
  TField* order = listed.FindField("SortOrder");
  TField* size = listed.FindField("FileSize");
  // Only the name is indispensable. Without SortOrder every entry counts as a file, and without
  // FileSize every size is 0.
  if (name == nullptr) {
    error = "The file list has no FileName column.";
    return false;
  }
  for (listed.First(); !listed.Eof(); listed.Next()) {
    if (order != nullptr && order->AsInteger() == 0) continue;  // a folder
    site.Files.push_back({name->AsString(), size != nullptr ? size->AsLargeInt() : 0});
  }
  return true;
}

LinkPaths SessionPaths(const TSession& session) {
  return {session.Net.DocUrlPath, session.ImageUrlPath};
}

// What a query for the bodies that may mention a picture looks for: the name without its
// extension (digits, as the program names pictures) is found whatever the collation makes of
// letter case.
std::string MentionedPart(const std::string& file) {
  const std::string stem = file.substr(0, file.rfind('.'));
  // A short stem could turn up in a lot of unrelated text, so below 6 bytes the full name is
  // searched: "100234.png" becomes "100234", while "12.png" stays as it is. A name without a dot
  // is its own stem.
  return stem.size() >= 6 ? stem : file;
}

std::string ImageText(const SiteSnapshot::Image& image) {
  return "图片 " + std::to_string(image.ImageId) + "：" + image.File();
}

}  // namespace

// Starts from an empty snapshot, whatever site held before. Paths has to be set before ReadItems,
// whose workers scan the bodies with it. The first step that fails ends the reading, so after
// false the snapshot may be partly filled and should not be checked.
bool ReadSite(TSession& session, SiteSnapshot& site, std::string& error,
              const SiteReadOptions& options) {
  site = SiteSnapshot();
  site.CodeMask = session.Net.CodeMask;
  site.Paths = SessionPaths(session);
  error.clear();
  return ReadItems(session, site, error, options) && ReadImages(session, site, error) &&
         ReadFiles(session, site, error);
}

// The switch has no default, so a compiler that warns about unhandled enumerators points at a kind
// added later; the same holds for FindingKindCaption.
const char* FindingKindName(SiteFinding::Kind kind) {
  switch (kind) {
    case SiteFinding::Kind::BrokenLink:
      return "BROKEN_LINK";
    case SiteFinding::Kind::MissingPicture:
      return "MISSING_PICTURE";
    case SiteFinding::Kind::Placeholder:
      return "PLACEHOLDER";
    case SiteFinding::Kind::RowWithoutFile:
      return "ROW_WITHOUT_FILE";
    case SiteFinding::Kind::FileWithoutRow:
      return "FILE_WITHOUT_ROW";
    case SiteFinding::Kind::RowWithoutItem:
      return "ROW_WITHOUT_ITEM";
    case SiteFinding::Kind::DuplicateRow:
      return "DUPLICATE_ROW";
    case SiteFinding::Kind::DuplicateCode:
      return "DUPLICATE_CODE";
    case SiteFinding::Kind::CodeOffMask:
      return "CODE_OFF_MASK";
    case SiteFinding::Kind::ChildrenCount:
      return "CHILDREN_COUNT";
  }
  return "";
}

const char* FindingKindCaption(SiteFinding::Kind kind) {
  switch (kind) {
    case SiteFinding::Kind::BrokenLink:
      return "链接到不存在的条目";
    case SiteFinding::Kind::MissingPicture:
      return "引用的图片文件不存在";
    case SiteFinding::Kind::Placeholder:
      return "图片标记未填写图片地址";
    case SiteFinding::Kind::RowWithoutFile:
      return "图片记录没有文件";
    case SiteFinding::Kind::FileWithoutRow:
      return "图片文件没有记录";
    case SiteFinding::Kind::RowWithoutItem:
      return "图片记录的条目不存在";
    case SiteFinding::Kind::DuplicateRow:
      return "图片编号重复";
    case SiteFinding::Kind::DuplicateCode:
      return "条目编码重复";
    case SiteFinding::Kind::CodeOffMask:
      return "编码不符合编码掩码";
    case SiteFinding::Kind::ChildrenCount:
      return "下级条目计数不符";
  }
  return "";
}

// Builds lookup tables of codes and file names, then makes separate passes for the kinds of
// finding and sorts at the end. It touches neither server nor session, so the same snapshot gives
// the same findings.
std::vector<SiteFinding> CheckSite(const SiteSnapshot& site) {
  using Kind = SiteFinding::Kind;
  std::vector<SiteFinding> found;
  const auto add = [&](Kind what, const std::string& code, const std::string& name, int line,
                       std::string text) {
    found.push_back({what, code, name, line, std::move(text)});
  };

  std::unordered_map<std::string, int> codes;  // code -> how many items have it
  for (const SiteSnapshot::Item& item : site.Items) ++codes[item.Code];
  std::unordered_set<std::string> files;  // lower case: a server may or may not tell case apart
  for (const SiteSnapshot::File& file : site.Files) files.insert(ToLowerAscii(file.Name));
  // emplace keeps the first item when several share a code, so nameOf answers with that item's
  // name.
  std::unordered_map<std::string, const SiteSnapshot::Item*> byCode;
  for (const SiteSnapshot::Item& item : site.Items) byCode.emplace(item.Code, &item);

  for (const SiteSnapshot::Item& item : site.Items) {
    for (const ItemLink& link : item.Refs.Links)
      if (codes.count(link.Code) == 0)
        add(Kind::BrokenLink, item.Code, item.Name, link.Line, "showitem.kri?item=" + link.Code);
  }
  for (const SiteSnapshot::Item& item : site.Items)
    for (const PictureRef& picture : item.Refs.Pictures)
      if (files.count(ToLowerAscii(picture.File)) == 0)
        add(Kind::MissingPicture, item.Code, item.Name, picture.Line, picture.File);
  for (const SiteSnapshot::Item& item : site.Items)
    for (int line : item.Refs.Placeholders)
      add(Kind::Placeholder, item.Code, item.Name, line, std::string(kPicturePlaceholder));

  // The opposite direction of files: the names the image rows stand for, to find files that no row
  // names.
  std::unordered_set<std::string> rowFiles;
  for (const SiteSnapshot::Image& image : site.Images) rowFiles.insert(ToLowerAscii(image.File()));
  const auto nameOf = [&](const std::string& code) {
    const auto it = byCode.find(code);
    return it == byCode.end() ? std::string() : it->second->Name;
  };
  for (const SiteSnapshot::Image& image : site.Images)
    if (files.count(ToLowerAscii(image.File())) == 0)
      add(Kind::RowWithoutFile, image.ItemId, nameOf(image.ItemId), 0, ImageText(image));
  for (const SiteSnapshot::File& file : site.Files)
    if (rowFiles.count(ToLowerAscii(file.Name)) == 0) add(Kind::FileWithoutRow, "", "", 0, file.Name);
  for (const SiteSnapshot::Image& image : site.Images)
    if (codes.count(image.ItemId) == 0)
      add(Kind::RowWithoutItem, image.ItemId, "", 0, ImageText(image));
  // Keyed by item and number together, as the same number under two items is no duplicate. Each
  // repeated pair gives one finding with its row count.
  std::map<std::pair<std::string, int32_t>, int> numbers;
  for (const SiteSnapshot::Image& image : site.Images) ++numbers[{image.ItemId, image.ImageId}];
  for (const auto& [key, count] : numbers)
    if (count > 1)
      add(Kind::DuplicateRow, key.first, nameOf(key.first), 0,
          "图片 " + std::to_string(key.second) + " 有 " + std::to_string(count) + " 行");

  // Relies on the items being in code order, where equal codes are neighbours: "01", "01", "02"
  // gives one finding for "01", at its first item, listing the names of both.
  std::string previous;
  for (const SiteSnapshot::Item& item : site.Items) {
    if (codes[item.Code] > 1 && item.Code != previous) {
      std::string names;
      for (const SiteSnapshot::Item& other : site.Items)
        if (other.Code == item.Code) names += (names.empty() ? "" : "、") + other.Name;
      add(Kind::DuplicateCode, item.Code, item.Name, 0,
          std::to_string(codes[item.Code]) + " 个条目：" + names);
    }
    previous = item.Code;
  }

  std::vector<int> widths;
  try {
    widths = MaskWidths(site.CodeMask);
  } catch (const ECodeError&) {
    // A mask that cannot be parsed does not end the check: with no widths, each distinct code is
    // reported as off the mask.
    widths.clear();
  }
  // The children each code has by the mask, counted once.
  std::unordered_map<std::string, int> children;
  std::set<std::string> seen;
  for (const SiteSnapshot::Item& item : site.Items) {
    // Items sharing a code are looked at once, so a child whose code occurs twice adds 1 to its
    // parent's count, not 2.
    if (!seen.insert(item.Code).second) continue;
    // Adds up level widths until they cover the code. With widths 2, 2, 3, "0102" stops at exactly
    // 4 and fits; "010" stops at 4, past its end, so its last part has the wrong length; an 8-byte
    // code stops at 7 with no level left, so it is too deep.
    size_t at = 0;
    int level = 0;
    while (level < static_cast<int>(widths.size()) && at < item.Code.size()) at += widths[level++];
    if (widths.empty() || at != item.Code.size()) {
      add(Kind::CodeOffMask, item.Code, item.Name, 0,
          at > item.Code.size() || widths.empty()
              ? "编码的最后一段长度不符合编码掩码 " + site.CodeMask
              : "编码的层级超过编码掩码 " + site.CodeMask);
      continue;
    }
    const std::string parent = item.Code.substr(0, at - static_cast<size_t>(widths[level - 1]));
    if (!parent.empty()) {
      if (codes.count(parent) == 0)
        add(Kind::CodeOffMask, item.Code, item.Name, 0, "上级条目 " + parent + " 不存在");
      // Counted even when the parent is missing; such an entry is never looked up, because the
      // pass below asks only for codes that items have.
      ++children[parent];
    }
  }
  std::set<std::string> counted;
  for (const SiteSnapshot::Item& item : site.Items) {
    if (!counted.insert(item.Code).second) continue;
    const int real = children.count(item.Code) != 0 ? children[item.Code] : 0;
    if (item.Children != real)
      add(Kind::ChildrenCount, item.Code, item.Name, 0,
          "计数 " + std::to_string(item.Children) + "，实有 " + std::to_string(real) +
              " 个下级条目");
  }

  std::stable_sort(found.begin(), found.end(), [](const SiteFinding& a, const SiteFinding& b) {
    if (a.What != b.What) return a.What < b.What;
    if (a.Code != b.Code) return a.Code < b.Code;
    return a.Line < b.Line;
  });
  return found;
}

// The query only narrows down the bodies; the parser decides. A body that has the name in plain
// text comes back from the server but yields no lines, and its item is left out. An item with
// several references is listed once with all their lines.
bool PictureReferences(TSession& session, const std::string& file, std::vector<PictureUser>& users,
                       std::string& error) {
  users.clear();
  const std::unique_ptr<TDocumentsList> rows =
      TDocumentsList::Load(session.MBA, BodiesContainingSql(MentionedPart(file)));
  if (!rows) {
    error = session.MBA.GetLastError();
    return false;
  }
  const LinkPaths paths = SessionPaths(session);
  const std::string wanted = ToLowerAscii(file);
  for (int i = 0; i < rows->Count(); ++i) {
    const TDocuments& row = rows->Items(i);
    PictureUser user{row.ItemId(), row.ItemName(), {}};
    for (const PictureRef& picture : ScanBody(row.ItemContent(), paths).Pictures)
      if (ToLowerAscii(picture.File) == wanted) user.Lines.push_back(picture.Line);
    if (!user.Lines.empty()) users.push_back(std::move(user));
  }
  return true;
}

// A picture counts as unused only if it passes two tests: no parsed reference names it, and
// MayMention finds it in no body. The cheap set lookup comes first, as the second test goes
// through every body. In a snapshot read without KeepBodies the bodies are empty, which leaves the
// second test nothing to search.
std::vector<UnusedPicture> UnusedPictures(const SiteSnapshot& site) {
  std::unordered_set<std::string> referenced;
  for (const SiteSnapshot::Item& item : site.Items)
    for (const PictureRef& picture : item.Refs.Pictures) referenced.insert(ToLowerAscii(picture.File));
  const auto unused = [&](const std::string& file) {
    if (referenced.count(ToLowerAscii(file)) != 0) return false;
    for (const SiteSnapshot::Item& item : site.Items)
      if (MayMention(item.Body, file)) return false;
    return true;
  };
  std::unordered_map<std::string, const SiteSnapshot::File*> files;
  for (const SiteSnapshot::File& file : site.Files) files.emplace(ToLowerAscii(file.Name), &file);
  std::vector<UnusedPicture> out;
  std::unordered_set<std::string> withRow;
  for (const SiteSnapshot::Image& image : site.Images) {
    const std::string file = image.File();
    withRow.insert(ToLowerAscii(file));
    if (!unused(file)) continue;
    const auto it = files.find(ToLowerAscii(file));
    // Row points into site.Images. The size is that of the file found in the folder, or 0 when the
    // row has no file there.
    out.push_back({file, it != files.end() ? it->second->Size : 0, &image, it != files.end()});
  }
  // Files that a row names were judged with their row above; only the others are left.
  for (const SiteSnapshot::File& file : site.Files)
    if (withRow.count(ToLowerAscii(file.Name)) == 0 && unused(file.Name))
      out.push_back({file.Name, file.Size, nullptr, true});
  return out;
}

// Each picture is handled on its own: a failure is noted and the loop goes on, and deletions
// already made stay made.
int DeleteUnusedPictures(TSession& session, const std::vector<UnusedPicture>& chosen,
                         std::vector<std::string>& failures) {
  int deleted = 0;
  for (const UnusedPicture& picture : chosen) {
    // A body saved since the list was made may reference it by now.
    const std::unique_ptr<TDocPropList> users =
        TDocPropList::Load(session.MBA, BodiesMentioningSql(MentionedPart(picture.File)));
    if (!users) {
      failures.push_back(picture.File + "：" + session.MBA.GetLastError());
      continue;
    }
    // Any body the query returns keeps the picture. Unlike in PictureReferences the parser is not
    // asked, so a doubtful mention errs towards keeping the file.
    if (users->Count() != 0) {
      failures.push_back(picture.File + "：条目 " + users->Items(0).ItemId() +
                         " 的正文已引用此图片");
      continue;
    }
    // A picture with a row goes through DeleteImage, given the row's values as the snapshot read
    // them. One without a row is just a file to delete; its path is ImageFolder and name joined
    // directly, so ImageFolder must end in a separator.
    if (picture.Row != nullptr) {
      TDocImages row;
      row.SetItemId(picture.Row->ItemId);
      row.SetImageId(picture.Row->ImageId);
      row.SetImageFilename(picture.Row->FileName);
      row.SetImageExt(picture.Row->Ext);
      row.SetImageSize(picture.Row->Size);
      row.SetImageDesc(picture.Row->Desc);
      ImageSaveError error;
      if (!DeleteImage(session, row, error)) {
        failures.push_back(picture.File + "：" + error.Text);
        continue;
      }
    } else if (!session.Files.DeleteFile(session.ImageFolder + picture.File)) {
      failures.push_back(picture.File + "：" + session.Files.LastError);
      continue;
    }
    ++deleted;
  }
  return deleted;
}

// The findings only tell which items to correct; the counts they carry are not used, as the
// statements count on the server. A mask that cannot be parsed fails here before anything is
// queued.
bool FixChildCounters(TSession& session, const SiteSnapshot& site,
                      const std::vector<SiteFinding>& findings, std::string& error) {
  std::vector<int> widths;
  try {
    widths = MaskWidths(site.CodeMask);
  } catch (const ECodeError& e) {
    error = e.what();
    return false;
  }
  std::vector<std::string> statements;
  for (const SiteFinding& finding : findings) {
    if (finding.What != SiteFinding::Kind::ChildrenCount) continue;
    size_t at = 0;
    size_t level = 0;
    while (level < widths.size() && at < finding.Code.size())
      at += static_cast<size_t>(widths[level++]);
    // Only codes that fit the mask are counted; a deepest-level item can have no children.
    if (at != finding.Code.size()) continue;
    // The code length of direct children: with widths 2, 2, 3, code "01" gives 2 + 2 = 4 and
    // "0102" gives 4 + 3 = 7. A 7-byte code is at the deepest level and gives 0.
    const size_t childLength = level < widths.size() ? at + static_cast<size_t>(widths[level]) : 0;
    statements.push_back(CountChildrenSql(finding.Code, childLength));
  }
  // With nothing to correct, the call succeeds without sending a batch.
  if (statements.empty()) return true;
  return RunBatch(session.MBA, [&] { QueueStatements(session.MBA, statements); }, error);
}

}  // namespace arkivo
