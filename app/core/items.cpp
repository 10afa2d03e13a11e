#include "app/core/items.h"

#include <ctime>
#include <exception>

#include "app/core/session.h"
#include "catalogue/codes.h"
#include "catalogue/sql.h"
#include "platform/exception.h"

namespace arkivo {

namespace {

// A queued call that fails at once never reaches the batch: it must fail the batch too.
void Queue(TMBAccessor& accessor, bool queued) {
  if (!queued) throw EMBAccessorError(accessor.GetLastError());
}

// Runs changes in one merged batch; false (the batch dropped) with the raised error's kind
// name and message.
bool InOneBatch(TMBAccessor& accessor, const std::function<void()>& changes,
                ItemChangeError& error) {
  try {
    accessor.BeginMerge();
    changes();
    accessor.CommitMerge();
    return true;
  } catch (const std::exception& e) {
    accessor.CancelMerge();
    error = {ItemChangeError::Commit, ExceptionKindName(e) + "-" + e.what()};
    return false;
  }
}

}  // namespace

std::string TodayText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

std::string SaveNewItem(TSession& session, const std::string& parentId, const std::string& beforeId,
                        const std::string& name, ItemChangeError& error) {
  TMBAccessor& a = session.MBA;
  std::string allocated;
  try {
    const int width = NextSectionLen(session.Net.CodeMask, parentId);
    const NewItemKey key = NewItemKeyRequest(parentId, width);
    if (!a.GetNewKeyFieldId("Documents", "ItemId", key.Filter, key.FieldMask, key.ConstList,
                            allocated)) {
      error = {ItemChangeError::Allocate, a.GetLastError()};
      return {};
    }
  } catch (const ECodeError& e) {
    error = {ItemChangeError::Allocate, e.what()};
    return {};
  }
  // An insertion takes the place of the item it goes before; the allocated code is not used.
  TDocuments record;
  record.SetItemId(beforeId.empty() ? allocated : beforeId);
  record.SetChildren(0);
  record.SetAuthor(session.MBConn.UserId);
  record.SetCreateDate(TodayText());
  record.SetItemName(name);
  record.SetUpdateDate(TodayText());
  const bool ok = InOneBatch(
      a,
      [&] {
        if (!beforeId.empty())
          for (const std::string& shift : ShiftCodesSql(parentId, beforeId))
            Queue(a, a.ExecSQL(shift));
        Queue(a, record.AppendToTable(a));
        if (!parentId.empty()) Queue(a, a.ExecSQL(ChildAddedSql(parentId)));
      },
      error);
  return ok ? record.ItemId() : std::string();
}

std::unique_ptr<TDocuments> ReadItem(TSession& session, const std::string& code) {
  return TDocuments::Load(session.MBA, ItemCondition(code));
}

bool RenameItem(TSession& session, TDocuments& record, const std::string& name,
                ItemChangeError& error) {
  TMBAccessor& a = session.MBA;
  record.SetItemName(name);
  record.SetUpdateDate(TodayText());
  return InOneBatch(
      a, [&] { Queue(a, record.UpdateTable(a, ItemCondition(record.ItemId()))); }, error);
}

bool DeleteItem(TSession& session, const std::string& code, const std::string& parentId,
                ItemChangeError& error, std::vector<std::string>& fileFailures) {
  TMBAccessor& a = session.MBA;
  // The files to delete are known only from the rows that go with the item.
  auto images = TDocImagesList::Load(a, ItemCondition(code), "ImageId", "");
  if (!images) {
    error = {ItemChangeError::Read, a.GetLastError()};
    return false;
  }
  const bool ok = InOneBatch(
      a,
      [&] {
        for (const std::string& statement : DeleteItemSql(code, parentId))
          Queue(a, a.ExecSQL(statement));
      },
      error);
  if (!ok) return false;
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
    const std::string& old = list.Items(i).ItemId();
    const std::string& now = plan.NewCodes[static_cast<size_t>(i)];
    if (now.empty() || now == old) continue;
    const bool ok = InOneBatch(
        a,
        [&] {
          for (const std::string& statement : RecodeItemSql(old, now))
            Queue(a, a.ExecSQL(statement));
        },
        error);
    if (!ok) return i;
  }
  if (progress) progress(n);
  return n;
}

}  // namespace arkivo
