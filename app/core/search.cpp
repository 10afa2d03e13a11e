#include "app/core/search.h"

#include <re2/re2.h>

#include <algorithm>

#include "catalogue/records.h"
#include "catalogue/sql.h"
#include "middleware/services/accessor.h"
#include "middleware/services/connection.h"

namespace arkivo {

const char kSearchStopped[] = "搜索已停止。";

namespace {

bool IsWordByte(unsigned char c) {
  return c >= 0x80 || c == '_' || (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}

// Whether every character of text outside ASCII is the same in either case: the blocks of
// Chinese, Japanese and Korean writing and their punctuation.
bool CaselessOutsideAscii(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    // Only characters of three bytes lie in those blocks.
    if ((c & 0xF0) != 0xE0 || i + 2 >= text.size()) return false;
    const unsigned code = ((c & 0x0Fu) << 12) |
                          ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6) |
                          (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
    const bool caseless =
        (code >= 0x2E80 && code <= 0x9FFF) || (code >= 0xAC00 && code <= 0xD7AF) ||
        (code >= 0xF900 && code <= 0xFAFF) || (code >= 0xFE30 && code <= 0xFE4F) ||
        (code >= 0xFF01 && code <= 0xFF20) || (code >= 0xFF3B && code <= 0xFF40) ||
        (code >= 0xFF5B && code <= 0xFF65);
    if (!caseless) return false;
    i += 3;
  }
  return true;
}

// The length of the UTF-8 character that starts with c (1 for a stray byte).
size_t CharLength(unsigned char c) {
  if (c >= 0xF0) return 4;
  if (c >= 0xE0) return 3;
  if (c >= 0xC0) return 2;
  return 1;
}

}  // namespace

TSearchMatcher::TSearchMatcher(const SearchQuery& query) : query_(query) {
  if (query.Text.empty()) {
    error_ = "请输入要查找的内容。";
    return;
  }
  if (!query.Names && !query.Bodies) {
    error_ = "请选择在条目名称或正文中查找。";
    return;
  }
  RE2::Options options;
  options.set_case_sensitive(query.CaseSensitive);
  options.set_log_errors(false);
  options.set_literal(!query.Regex);
  re_ = std::make_unique<RE2>(query.Text, options);
  if (!re_->ok()) {
    error_ = "正则表达式无效：" + re_->error();
    re_.reset();
    return;
  }
  // The server's LIKE ignores case for ASCII letters only (SQLite; a server's collation may
  // ignore more): text with other cased letters is not narrowed unless case counts.
  if (!query.Regex && (query.CaseSensitive || CaselessOutsideAscii(query.Text)))
    narrowing_ = query.Text;
}

TSearchMatcher::~TSearchMatcher() = default;

std::vector<std::pair<size_t, size_t>> TSearchMatcher::FindInLine(std::string_view line) const {
  std::vector<std::pair<size_t, size_t>> marks;
  if (!re_) return marks;
  size_t from = 0;
  re2::StringPiece match;
  while (from <= line.size() &&
         re_->Match(re2::StringPiece(line.data(), line.size()), from, line.size(), RE2::UNANCHORED,
                    &match, 1)) {
    const size_t begin = static_cast<size_t>(match.data() - line.data());
    const size_t end = begin + match.size();
    const bool whole =
        !query_.WholeWord ||
        ((begin == 0 || !IsWordByte(static_cast<unsigned char>(line[begin - 1]))) &&
         (end == line.size() || !IsWordByte(static_cast<unsigned char>(line[end]))));
    if (end > begin && whole) {
      marks.emplace_back(begin, end);
      from = end;
      continue;
    }
    // An empty match or one inside a word: look again one character further on.
    if (begin >= line.size()) break;
    from = begin + CharLength(static_cast<unsigned char>(line[begin]));
  }
  return marks;
}

bool TSearchMatcher::MayHold(std::string_view text) const {
  // Most bodies hold no match: one pass over the whole text rules them out before any line is
  // looked at. A text as typed holds no line break, so it is found in a line wherever it is
  // found in the body; an expression may be anchored at a line's ends, and is tried line by line.
  if (!re_) return false;
  return query_.Regex || RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *re_);
}

bool TSearchMatcher::Match(const std::string& code, const std::string& name,
                           std::string_view body, SearchHit& hit) const {
  hit = SearchHit{code, name, 0, {}};
  if (!re_) return false;
  if (query_.Names) {
    SearchLine line{0, name, FindInLine(name)};
    if (!line.Marks.empty()) {
      hit.Count += static_cast<int>(line.Marks.size());
      hit.Lines.push_back(std::move(line));
    }
  }
  if (query_.Bodies && MayHold(body)) {
    int number = 1;
    for (size_t start = 0; start <= body.size(); ++number) {
      size_t end = body.find_first_of("\r\n", start);
      if (end == std::string_view::npos) end = body.size();
      const std::string_view text = body.substr(start, end - start);
      std::vector<std::pair<size_t, size_t>> marks = FindInLine(text);
      if (!marks.empty()) {
        hit.Count += static_cast<int>(marks.size());
        hit.Lines.push_back({number, std::string(text), std::move(marks)});
      }
      if (end == body.size()) break;
      // A line ends at CR LF, LF or CR, as in the editor.
      start = end + (body[end] == '\r' && end + 1 < body.size() && body[end + 1] == '\n' ? 2 : 1);
    }
  }
  return hit.Count > 0;
}

bool SearchSite(TMBAccessor& accessor, const TSearchMatcher& matcher,
                const std::function<void(SearchHit&&)>& found,
                const std::function<bool(const SearchProgress&)>& progress, std::string& error,
                int itemsPerPage) {
  // Large pages cost few requests beside the bodies; small ones bring the first results soon
  // and let a stop be heard soon.
  const int page = std::max(1, itemsPerPage);
  if (!matcher.Error().empty()) {
    error = matcher.Error();
    return false;
  }
  // The pages are cut from the codes, which an index answers; a search of the names alone reads
  // them with the codes and no more.
  const std::unique_ptr<TDocPropList> catalogue =
      TDocPropList::Load(accessor, matcher.Query().Bodies ? ItemCodesSql() : ItemNamesSql());
  if (!catalogue) {
    error = accessor.GetLastError();
    return false;
  }
  SearchProgress at{0, catalogue->Count()};
  SearchHit hit;
  if (!matcher.Query().Bodies) {
    // Names alone: the catalogue just read holds them all.
    for (int i = 0; i < at.Total; ++i) {
      const TDocProp& item = catalogue->Items(i);
      if (matcher.Match(item.ItemId(), item.ItemName(), {}, hit)) found(std::move(hit));
    }
    at.Done = at.Total;
    if (progress) progress(at);
    return true;
  }
  std::string after;
  for (int start = 0; start == 0 || start < at.Total; start += page) {
    // The last page has no upper bound: items added meanwhile are searched too.
    const bool last = start + page >= at.Total;
    const std::string upTo =
        last ? std::string() : catalogue->Items(start + page - 1).ItemId();
    const std::string sql = matcher.Narrowing().empty()
                                ? BodiesSql(after, upTo)
                                : BodiesHoldingSql(after, upTo, matcher.Narrowing(),
                                                   matcher.Query().Names);
    std::unique_ptr<TDocumentsList> rows = TDocumentsList::Load(accessor, sql);
    if (!rows) {
      error = accessor.GetLastError();
      return false;
    }
    for (int r = 0; r < rows->Count(); ++r) {
      TDocuments& item = rows->Items(r);
      if (matcher.Match(item.ItemId(), item.ItemName(), item.ItemContent(), hit))
        found(std::move(hit));
    }
    after = upTo;
    at.Done = last ? at.Total : start + page;
    if (progress && !progress(at)) {
      error = kSearchStopped;
      return false;
    }
    if (last) break;
  }
  return true;
}

std::string SearchHitLines(const SearchHit& hit) {
  const auto flat = [](std::string text) {
    std::replace_if(text.begin(), text.end(), [](char c) { return c == '\t' || c == '\r' || c == '\n'; },
                    ' ');
    return text;
  };
  std::string out;
  for (const SearchLine& line : hit.Lines)
    for (size_t k = 0; k < line.Marks.size(); ++k)
      out += hit.Code + '\t' + flat(hit.Name) + '\t' + std::to_string(line.Number) + '\t' +
             flat(line.Text) + '\n';
  return out;
}

TSiteSearch::TSiteSearch(const TMBConnection& signIn, const TMBAccessor& target,
                         const SearchQuery& query)
    : matcher_(query),
      connection_(std::make_unique<TMBConnection>()),
      accessor_(std::make_unique<TMBAccessor>()) {
  if (!matcher_.Error().empty()) {
    ended_ = true;
    error_ = matcher_.Error();
    return;
  }
  connection_->CopySettingsFrom(signIn);
  // A heartbeat hands its events to the user-interface thread, which may be waiting for this
  // search to end: one sign-in lasts the search.
  connection_->HeartbeatInterval = 3600;
  accessor_->SetConnection(connection_.get());
  accessor_->TargetNodeId = target.TargetNodeId;
  accessor_->TargetDatabaseId = target.TargetDatabaseId;
  accessor_->DBServerCodePage = target.DBServerCodePage;
  accessor_->SetTaskTimeout(120);
  thread_ = std::thread([this] { Run(); });
}

TSiteSearch::~TSiteSearch() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  accessor_->SetConnection(nullptr);
}

void TSiteSearch::Run() {
  std::string error;
  bool ok = connection_->Connect();
  if (!ok) error = connection_->LastError.empty() ? "无法连接服务器。" : connection_->LastError;
  if (ok)
    ok = SearchSite(
        *accessor_, matcher_,
        [this](SearchHit&& hit) {
          std::lock_guard<std::mutex> guard(lock_);
          hits_.push_back(std::move(hit));
        },
        [this](const SearchProgress& at) {
          std::lock_guard<std::mutex> guard(lock_);
          progress_ = at;
          return !stop_;
        },
        error);
  connection_->Disconnect();
  std::lock_guard<std::mutex> guard(lock_);
  ended_ = true;
  if (!ok) error_ = error;
}

bool TSiteSearch::Take(std::vector<SearchHit>& hits, SearchProgress& progress, std::string& error) {
  std::lock_guard<std::mutex> guard(lock_);
  hits = std::move(hits_);
  hits_.clear();
  progress = progress_;
  error = error_;
  return ended_;
}

}  // namespace arkivo
