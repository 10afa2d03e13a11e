#include "app/core/items.h"

#include <ctime>
#include <exception>

#include "app/core/session.h"
#include "catalogue/codes.h"
#include "catalogue/sql.h"
#include "platform/datetime.h"
#include "platform/exception.h"

namespace arkivo {

void Queue(TMBAccessor& accessor, bool queued) {
  if (!queued) throw EMBAccessorError(accessor.GetLastError());
}

bool RunBatch(TMBAccessor& accessor, const std::function<void()>& changes, std::string& error) {
  try {
    accessor.BeginMerge();
    changes();
    accessor.CommitMerge();
    return true;
  } catch (const std::exception& e) {
    accessor.CancelMerge();
    error = ExceptionKindName(e) + "-" + e.what();
    return false;
  }
}

namespace {

bool InOneBatch(TMBAccessor& accessor, const std::function<void()>& changes,
                ItemChangeError& error) {
  std::string why;
  if (RunBatch(accessor, changes, why)) return true;
  error = {ItemChangeError::Commit, why};
  return false;
}

}  // namespace

std::string ChangedItemMessage(const std::string& nameNow) {
  std::string text = "所选条目已被其他用户修改、移动或删除，没有进行任何修改。请刷新目录后重试。";
  if (!nameNow.empty()) text += "\n该编号现在的条目名称：“" + nameNow + "”";
  return text;
}

std::string TodayText() {
  return LocalNowText("%Y-%m-%d");
}

std::string SaveNewItem(TSession& session, const NewItemPlace& place, const std::string& name,
                        ItemChangeError& error,
                        const std::function<void(const std::string&)>& allocated) {
  TMBAccessor& a = session.MBA;
  const bool insertion = !place.BeforeId.empty();
  for (int attempt = 1;; ++attempt) {
    std::string code;
    try {
      const int width = NextSectionLen(session.Net.CodeMask, place.ParentId);
      const NewItemKey key = NewItemKeyRequest(place.ParentId, width);
      if (!a.GetNewKeyFieldId("Documents", "ItemId", key.Filter, key.FieldMask, key.ConstList,
                              code)) {
        error = {ItemChangeError::Allocate, a.GetLastError()};
        return {};
      }
    } catch (const ECodeError& e) {
      error = {ItemChangeError::Allocate, e.what()};
      return {};
    }
    if (allocated) allocated(code);
    // An insertion takes the place of the item it goes before; the allocated code is not used.
    TDocuments record;
    record.SetItemId(insertion ? place.BeforeId : code);
    record.SetChildren(0);
    record.SetAuthor(session.MBConn.UserId);
    record.SetCreateDate(TodayText());
    record.SetItemName(name);
    record.SetUpdateDate(TodayText());
    const bool ok = InOneBatch(
        a,
        [&] {
          if (!place.ParentId.empty())
            Queue(a, a.ExecSQL(FailUnlessAnySql(
                         "Documents", ItemNamedCondition(place.ParentId, place.ParentName),
                         kItemChangedMessage)));
          if (insertion) {
            Queue(a, a.ExecSQL(FailUnlessAnySql(
                         "Documents", ItemNamedCondition(place.BeforeId, place.BeforeName),
                         kItemChangedMessage)));
            for (const std::string& shift : ShiftCodesSql(place.ParentId, place.BeforeId))
              Queue(a, a.ExecSQL(shift));
          } else {
            Queue(a, a.ExecSQL(FailIfAnySql("Documents", ItemCondition(code), kCodeTakenMessage)));
          }
          Queue(a, record.AppendToTable(a));
          if (!place.ParentId.empty()) Queue(a, a.ExecSQL(ChildAddedSql(place.ParentId)));
        },
        error);
    if (ok) return record.ItemId();
    if (FailedOnGuard(error.Text, kItemChangedMessage)) {
      error.At = ItemChangeError::Changed;
      return {};
    }
    // Another editor stored an item under the same code in the meantime: ask again.
    if (insertion || !FailedOnGuard(error.Text, kCodeTakenMessage) || attempt >= kNewCodeTries)
      return {};
  }
}

std::unique_ptr<TDocuments> ReadItem(TSession& session, const std::string& code) {
  return TDocuments::Load(session.MBA, ItemCondition(code));
}

namespace {

// The item's row still has the code and the name the window knows: otherwise Changed, with the
// name the code has now; Read when the row cannot be read at all.
std::unique_ptr<TDocuments> ReadUnchanged(TSession& session, const std::string& code,
                                          const std::string& name, ItemChangeError& error) {
  auto now = ReadItem(session, code);
  if (!now) {
    const std::string why = session.MBA.GetLastError();
    error = why.empty() ? ItemChangeError{ItemChangeError::Changed, ""}
                        : ItemChangeError{ItemChangeError::Read, why};
    return nullptr;
  }
  if (now->ItemName() != name) {
    error = {ItemChangeError::Changed, now->ItemName()};
    return nullptr;
  }
  return now;
}

}  // namespace

bool RenameItem(TSession& session, const TDocuments& asRead, const std::string& name,
                ItemChangeError& error) {
  if (!ReadUnchanged(session, asRead.ItemId(), asRead.ItemName(), error)) return false;
  TMBAccessor& a = session.MBA;
  TDocuments change;
  change.SetItemName(name);
  change.SetUpdateDate(TodayText());
  return InOneBatch(
      a, [&] { Queue(a, change.UpdateFlagged(a, ItemCondition(asRead.ItemId()))); }, error);
}

bool DeleteItem(TSession& session, const std::string& code, const std::string& name,
                const std::string& parentId, ItemChangeError& error,
                std::vector<std::string>& fileFailures) {
  TMBAccessor& a = session.MBA;
  auto row = ReadUnchanged(session, code, name, error);
  if (!row) return false;
  // The files to delete are known only from the rows that go with the item.
  auto images = TDocImagesList::Load(a, ItemCondition(code), "ImageId", "");
  if (!images) {
    error = {ItemChangeError::Read, a.GetLastError()};
    return false;
  }
  if (session.Journal && !row->ItemContent().empty())
    session.Journal->AddVersion(code, name, VersionKind::Deleted, row->ItemContent());
  const bool ok = InOneBatch(
      a,
      [&] {
        Queue(a, a.ExecSQL(FailUnlessAnySql("Documents", ItemNamedCondition(code, name),
                                            kItemChangedMessage)));
        Queue(a, a.ExecSQL(FailIfAnySql("Documents", DescendantsCondition(code),
                                        kItemHasChildrenMessage)));
        for (const std::string& statement : DeleteItemSql(code, parentId))
          Queue(a, a.ExecSQL(statement));
      },
      error);
  if (!ok) {
    if (FailedOnGuard(error.Text, kItemChangedMessage)) error.At = ItemChangeError::Changed;
    if (FailedOnGuard(error.Text, kItemHasChildrenMessage)) error.At = ItemChangeError::HasChildren;
    return false;
  }
  for (int i = 0; i < images->Count(); ++i) {
    const TDocImages& image = images->Items(i);
    const std::string file = session.ImageFolder + image.ImageFilename() + image.ImageExt();
    if (!session.Files.DeleteFile(file)) fileFailures.push_back(file);
  }
  return true;
}

int RunRenumbering(TSession& session, const TDocPropList& list, const RenumberPlan& plan,
                   const std::function<void(int index)>& progress, ItemChangeError& error) {
  TMBAccessor& a = session.MBA;
  const int n = list.Count();
  for (int i = 0; i < n; ++i) {
    if (progress) progress(i);
    const TDocProp& item = list.Items(i);
    const std::string& old = item.ItemId();
    const std::string& now = plan.NewCodes[static_cast<size_t>(i)];
    if (now.empty() || now == old) continue;
    const bool ok = InOneBatch(
        a,
        [&] {
          Queue(a, a.ExecSQL(FailUnlessAnySql("Documents", ItemNamedCondition(old, item.ItemName()),
                                              kItemChangedMessage)));
          Queue(a, a.ExecSQL(FailIfAnySql("Documents", ItemCondition(now), kCodeTakenMessage)));
          for (const std::string& statement : RecodeItemSql(old, now))
            Queue(a, a.ExecSQL(statement));
        },
        error);
    if (!ok) {
      if (FailedOnGuard(error.Text, kItemChangedMessage) ||
          FailedOnGuard(error.Text, kCodeTakenMessage))
        error.At = ItemChangeError::Changed;
      return i;
    }
  }
  if (progress) progress(n);
  return n;
}

}  // namespace arkivo
