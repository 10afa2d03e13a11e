#include "app/core/items.h"

#include <algorithm>
#include <ctime>
#include <unordered_map>
#include <unordered_set>
#include <exception>

#include "app/core/images.h"
#include "app/core/journal.h"
#include "app/core/links.h"
#include "app/core/session.h"
#include "catalogue/codes.h"
#include "catalogue/sql.h"
#include "data/memdataset.h"
#include "platform/text.h"
#include "platform/datetime.h"
#include "platform/exception.h"

namespace arkivo {

void Queue(TMBAccessor& accessor, bool queued) {
  if (!queued) throw EMBAccessorError(accessor.GetLastError());
}

void QueueStatements(TMBAccessor& accessor, const std::vector<std::string>& statements) {
  for (const std::string& text : StatementTexts(statements)) Queue(accessor, accessor.ExecSQL(text));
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

// A body that links to items, as read before a change that moves codes; the change rewrites
// its links in the batch that moves them, guarded by the text the server holds by then.
struct LinkingBody {
  std::string Code, Name, Text;
  std::vector<ItemLink> Links;
  std::string Now;  // the server's text after the batches so far
};

bool ReadLinkingBodies(TSession& session, const std::string& codePrefix,
                       std::vector<LinkingBody>& bodies, ItemChangeError& error) {
  bodies.clear();
  // Read as stored, not trimmed as the record reader does: the guard compares the whole text.
  TMemDataset rows;
  if (!session.MBA.ReadMemDataset(BodiesLinkingSql(codePrefix), &rows)) {
    error = {ItemChangeError::Read, session.MBA.GetLastError()};
    return false;
  }
  TField* code = rows.FindField("ItemId");
  TField* name = rows.FindField("ItemName");
  TField* text = rows.FindField("ItemContent");
  if (code == nullptr || name == nullptr || text == nullptr) {
    error = {ItemChangeError::Read, "The bodies came without their columns."};
    return false;
  }
  for (rows.First(); !rows.Eof(); rows.Next()) {
    std::string whole = text->AsString();
    if (whole.size() < 2 || whole.front() != '[' || whole.back() != ']') {
      error = {ItemChangeError::Read, "A body came without its brackets."};
      return false;
    }
    whole = whole.substr(1, whole.size() - 2);
    bodies.push_back({std::string(TrimBelow33(code->AsString())),
                      std::string(TrimBelow33(name->AsString())), std::move(whole), {}, {}});
  }
  // The server waits meanwhile: every core parses.
  std::vector<std::string_view> texts;
  for (const LinkingBody& body : bodies) texts.push_back(body.Text);
  std::vector<BodyRefs> refs = ScanBodies(texts, {session.Net.DocUrlPath, session.ImageUrlPath});
  size_t kept = 0;
  for (size_t i = 0; i < bodies.size(); ++i) {
    if (refs[i].Links.empty()) continue;
    bodies[i].Links = std::move(refs[i].Links);
    bodies[i].Now = bodies[i].Text;
    if (kept != i) bodies[kept] = std::move(bodies[i]);
    ++kept;
  }
  bodies.resize(kept);
  return true;
}

// The rewrite of one body in a batch: the guard that it is still what this program last saw,
// then the new text, written under the code the row has at that point of the batch.
void AddBodyRewrite(std::vector<std::string>& sql, const std::string& code,
                    const std::string& before, const std::string& after) {
  sql.push_back(FailUnlessAnySql("Documents", BodyIsCondition(code, before), kBodyChangedMessage));
  sql.push_back(SetBodySql(code, after));
}

// The code an insertion before `before` (below parentId) gives to code; empty when it stays.
// The same arithmetic as the shift on the server, so that a link follows exactly its row.
std::string ShiftedCode(const std::string& parentId, const std::string& before,
                        const std::string& code) {
  const size_t p = parentId.size(), q = before.size();
  if (code.size() < q || code.compare(0, p, parentId) != 0 || code.compare(0, q, before, 0, q) < 0)
    return {};
  const std::string section = code.substr(p, q - p);
  if (section.empty() || section.find_first_not_of("0123456789") != std::string::npos) return {};
  std::string next = std::to_string(std::stoll(section) + 1);
  if (next.size() > section.size()) return {};  // no item can be there: the insertion is refused
  if (next.size() < section.size()) next.insert(0, section.size() - next.size(), '0');
  return parentId + next + code.substr(q);
}

}  // namespace

std::string SectionFullMessage(const std::string& item) {
  return "插入会使条目 " + item +
         " 的编码超出其所在级的位数，没有进行任何修改。请先扩大编码掩码中这一级的位数。";
}

const char kLinksChangedText[] =
    "链接到所移动条目的正文刚刚被其他用户修改，没有进行任何修改。请稍后重试。";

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
  // The last number of the level: the shift would give it one digit more than its section has.
  std::string full;
  if (insertion && place.BeforeId.size() > place.ParentId.size())
    full = place.ParentId + std::string(place.BeforeId.size() - place.ParentId.size(), '9');
  for (int attempt = 1;; ++attempt) {
    std::vector<LinkingBody> linking;
    if (insertion) {
      if (auto last = ReadItem(session, full)) {
        error = {ItemChangeError::SectionFull, full + "（" + last->ItemName() + "）"};
        return {};
      }
      if (!ReadLinkingBodies(session, place.ParentId, linking, error)) return {};
    }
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
          std::vector<std::string> sql;
          if (!place.ParentId.empty())
            sql.push_back(FailUnlessAnySql("Documents",
                                           ItemNamedCondition(place.ParentId, place.ParentName),
                                           kItemChangedMessage));
          if (insertion) {
            sql.push_back(FailUnlessAnySql("Documents",
                                           ItemNamedCondition(place.BeforeId, place.BeforeName),
                                           kItemChangedMessage));
            sql.push_back(FailIfAnySql("Documents", ItemCondition(full), kSectionFullMessage));
            for (LinkingBody& body : linking) {
              body.Now = RewriteItemLinks(body.Text, body.Links, [&](const std::string& target) {
                return ShiftedCode(place.ParentId, place.BeforeId, target);
              });
              if (body.Now != body.Text) AddBodyRewrite(sql, body.Code, body.Text, body.Now);
            }
            for (std::string& shift : ShiftCodesSql(place.ParentId, place.BeforeId))
              sql.push_back(std::move(shift));
          } else {
            sql.push_back(FailIfAnySql("Documents", ItemCondition(code), kCodeTakenMessage));
          }
          QueueStatements(a, sql);
          Queue(a, record.AppendToTable(a));
          if (!place.ParentId.empty()) Queue(a, a.ExecSQL(ChildAddedSql(place.ParentId)));
        },
        error);
    if (ok) {
      for (const LinkingBody& body : linking)
        if (session.Journal && body.Now != body.Text) {
          const std::string moved = ShiftedCode(place.ParentId, place.BeforeId, body.Code);
          session.Journal->AddVersion(moved.empty() ? body.Code : moved, body.Name,
                                      VersionKind::Replaced, body.Text);
        }
      return record.ItemId();
    }
    if (FailedOnGuard(error.Text, kItemChangedMessage)) {
      error.At = ItemChangeError::Changed;
      return {};
    }
    if (FailedOnGuard(error.Text, kSectionFullMessage)) {
      error = {ItemChangeError::SectionFull, full};
      return {};
    }
    // Someone saved a body whose links move: read the bodies again.
    if (FailedOnGuard(error.Text, kBodyChangedMessage)) {
      if (attempt >= kNewCodeTries) {
        error.At = ItemChangeError::LinksChanged;
        return {};
      }
      continue;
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

bool ItemsLinkingTo(TSession& session, const std::string& code,
                    std::vector<std::pair<std::string, std::string>>& items, std::string& error) {
  items.clear();
  std::vector<LinkingBody> bodies;
  ItemChangeError failed;
  if (!ReadLinkingBodies(session, code, bodies, failed)) {
    error = failed.Text;
    return false;
  }
  for (const LinkingBody& body : bodies) {
    if (body.Code == code) continue;
    for (const ItemLink& link : body.Links)
      if (link.Code == code) {
        items.emplace_back(body.Code, body.Name);
        break;
      }
  }
  return true;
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
    const std::string file = RemoteImageFile(session, image);
    if (!session.Files.DeleteFile(file)) fileFailures.push_back(file);
  }
  return true;
}

int RunRenumbering(TSession& session, const TDocPropList& list, const RenumberPlan& plan,
                   const std::function<void(int index)>& progress, ItemChangeError& error) {
  TMBAccessor& a = session.MBA;
  const int n = list.Count();
  std::vector<LinkingBody> linking;
  if (!ReadLinkingBodies(session, "", linking, error)) return 0;
  // Which bodies link to a code, and where each code has gone so far. Every rewrite starts from
  // the text as read, so that a code that moves onto a code moved earlier is never mistaken
  // for it.
  std::unordered_map<std::string, std::vector<size_t>> linkers;
  for (size_t b = 0; b < linking.size(); ++b) {
    std::unordered_set<std::string> targets;
    for (const ItemLink& link : linking[b].Links)
      if (targets.insert(link.Code).second) linkers[link.Code].push_back(b);
  }
  std::unordered_map<std::string, std::string> moved;
  const auto movedCode = [&](const std::string& code) {
    const auto it = moved.find(code);
    return it == moved.end() ? std::string() : it->second;
  };
  for (int i = 0; i < n; ++i) {
    if (progress) progress(i);
    const TDocProp& item = list.Items(i);
    const std::string& old = item.ItemId();
    const std::string& now = plan.NewCodes[static_cast<size_t>(i)];
    if (now.empty() || now == old) continue;
    moved[old] = now;
    struct Rewrite {
      LinkingBody* body;
      std::string code, text;
    };
    std::vector<Rewrite> rewrites;
    const auto users = linkers.find(old);
    if (users != linkers.end())
      for (size_t b : users->second) {
        LinkingBody& body = linking[b];
        std::string text = RewriteItemLinks(body.Text, body.Links, movedCode);
        if (text == body.Now) continue;
        // The row's code before this batch: its own recoding comes after the rewrite.
        const std::string at = body.Code == old ? old : movedCode(body.Code);
        rewrites.push_back({&body, at.empty() ? body.Code : at, std::move(text)});
      }
    const bool ok = InOneBatch(
        a,
        [&] {
          std::vector<std::string> sql = {
              FailUnlessAnySql("Documents", ItemNamedCondition(old, item.ItemName()),
                               kItemChangedMessage),
              FailIfAnySql("Documents", ItemCondition(now), kCodeTakenMessage)};
          for (const Rewrite& r : rewrites) AddBodyRewrite(sql, r.code, r.body->Now, r.text);
          for (std::string& statement : RecodeItemSql(old, now)) sql.push_back(std::move(statement));
          QueueStatements(a, sql);
        },
        error);
    if (!ok) {
      if (FailedOnGuard(error.Text, kItemChangedMessage) ||
          FailedOnGuard(error.Text, kCodeTakenMessage))
        error.At = ItemChangeError::Changed;
      if (FailedOnGuard(error.Text, kBodyChangedMessage))
        error = {ItemChangeError::LinksChanged, kLinksChangedText};
      return i;
    }
    for (Rewrite& r : rewrites) {
      if (session.Journal)
        session.Journal->AddVersion(r.code == old ? now : r.code, r.body->Name,
                                    VersionKind::Replaced, r.body->Now);
      r.body->Now = std::move(r.text);
    }
  }
  if (progress) progress(n);
  return n;
}

}  // namespace arkivo

namespace arkivo {

bool MoveItem(TSession& session, const ItemMove& move, MovePlan& plan, ItemChangeError& error) {
  TMBAccessor& a = session.MBA;
  for (int attempt = 1;; ++attempt) {
    const std::unique_ptr<TDocPropList> list = TDocPropList::Load(a, CatalogueSql());
    if (!list) {
      error = {ItemChangeError::Read, a.GetLastError()};
      return false;
    }
    std::vector<std::string> codes;
    for (int i = 0; i < list->Count(); ++i) codes.push_back(list->Items(i).ItemId());
    try {
      plan = PlanMove(codes, session.Net.CodeMask, {move.Code, move.ParentId, move.BeforeId});
    } catch (const ECodeError& e) {
      error = {ItemChangeError::Refused, e.what()};
      return false;
    }
    if (!plan.Refusal.empty()) {
      error = {ItemChangeError::Refused, plan.Refusal};
      return false;
    }
    if (plan.Recodes.empty()) return true;
    std::unordered_map<std::string, std::string> moved(plan.Recodes.begin(), plan.Recodes.end());
    const auto newCode = [&](const std::string& code) {
      const auto it = moved.find(code);
      return it == moved.end() ? std::string() : it->second;
    };
    const auto codeAfter = [&](const std::string& code) {
      const auto it = moved.find(code);
      return it == moved.end() ? code : it->second;
    };
    // Each tree the move recodes whole (the item's branch, each shifted sibling's), with its
    // size: a row added to one meanwhile would be left behind.
    std::vector<std::pair<std::string, size_t>> roots;
    for (const auto& [old, now] : plan.Recodes) {
      if (!roots.empty() && old.compare(0, roots.back().first.size(), roots.back().first) == 0) {
        ++roots.back().second;
        continue;
      }
      roots.emplace_back(old, 1);
    }
    // Only links to the codes that move are rewritten: the bodies that link below the codes'
    // common start (the old codes are in order, so the first and last have it).
    const std::string& first = plan.Recodes.front().first;
    const std::string& last = plan.Recodes.back().first;
    const size_t common = static_cast<size_t>(
        std::mismatch(first.begin(), first.end(), last.begin(), last.end()).first - first.begin());
    std::vector<LinkingBody> linking;
    if (!ReadLinkingBodies(session, first.substr(0, common), linking, error)) return false;
    const std::string oldParent = ParentCode(session.Net.CodeMask, move.Code);
    const bool ok = InOneBatch(
        a,
        [&] {
          std::vector<std::string> sql = {FailUnlessAnySql(
              "Documents", ItemNamedCondition(move.Code, move.Name), kItemChangedMessage)};
          if (!move.ParentId.empty())
            sql.push_back(FailUnlessAnySql("Documents",
                                           ItemNamedCondition(move.ParentId, move.ParentName),
                                           kItemChangedMessage));
          if (!move.BeforeId.empty())
            sql.push_back(FailUnlessAnySql("Documents",
                                           ItemNamedCondition(move.BeforeId, move.BeforeName),
                                           kItemChangedMessage));
          for (const auto& [root, count] : roots)
            sql.push_back(FailUnlessAnySql("Documents", BranchCountCondition(root, count),
                                           kItemChangedMessage));
          // The links first, under the codes their rows have before the move.
          for (LinkingBody& body : linking) {
            body.Now = RewriteItemLinks(body.Text, body.Links, newCode);
            if (body.Now != body.Text) AddBodyRewrite(sql, body.Code, body.Text, body.Now);
          }
          for (const auto& [old, now] : plan.Recodes) {
            sql.push_back(FailIfAnySql("Documents", ItemCondition(MovingCode(old)),
                                       kCodeTakenMessage));
            for (std::string& statement : RecodeItemSql(old, MovingCode(old)))
              sql.push_back(std::move(statement));
          }
          for (const auto& [old, now] : plan.Recodes) {
            sql.push_back(FailIfAnySql("Documents", ItemCondition(now), kCodeTakenMessage));
            for (std::string& statement : RecodeItemSql(MovingCode(old), now))
              sql.push_back(std::move(statement));
          }
          // The counters after the recoding: the old parent may have shifted with its siblings.
          if (oldParent != move.ParentId) {
            if (!oldParent.empty()) sql.push_back(ChildRemovedSql(codeAfter(oldParent)));
            if (!move.ParentId.empty()) sql.push_back(ChildAddedSql(codeAfter(move.ParentId)));
          }
          QueueStatements(a, sql);
        },
        error);
    if (ok) {
      if (session.Journal)
        for (const LinkingBody& body : linking)
          if (body.Now != body.Text)
            session.Journal->AddVersion(codeAfter(body.Code), body.Name, VersionKind::Replaced,
                                        body.Text);
      return true;
    }
    if (FailedOnGuard(error.Text, kItemChangedMessage) ||
        FailedOnGuard(error.Text, kCodeTakenMessage)) {
      error.At = ItemChangeError::Changed;
      return false;
    }
    if (FailedOnGuard(error.Text, kBodyChangedMessage)) {
      if (attempt >= kNewCodeTries) {
        error = {ItemChangeError::LinksChanged, kLinksChangedText};
        return false;
      }
      continue;  // someone saved a body whose links move: read everything again
    }
    return false;
  }
}

}  // namespace arkivo
