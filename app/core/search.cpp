#include "app/core/search.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <list>

#include "catalogue/records.h"
#include "catalogue/sql.h"
#include "middleware/parcel/recordset.h"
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

struct TSearchIndex::State {
  struct Item {
    std::string Code, Name;
    // The body's length and hash as the server gave them (a flag for a length, 8 bytes of it,
    // 8 of the hash): only ever compared.
    std::array<unsigned char, 17> Print{};
    uint64_t Changed = 0;  // the reading that found it new or changed
  };
  struct Answer {
    std::string Key;
    uint64_t Reading = 0;
    std::vector<SearchHit> Hits;  // in code order
    size_t Bytes = 0;
  };
  mutable std::mutex lock;
  std::vector<Item> items;  // in code order
  uint64_t reading = 0;
  std::list<Answer> answers;  // the most recently used first
  Run last;
};

TSearchIndex::TSearchIndex() : state_(std::make_unique<State>()) {}
TSearchIndex::~TSearchIndex() = default;

size_t TSearchIndex::KeptBytes() const {
  const auto heap = [](const std::string& s) { return s.capacity() > 15 ? s.capacity() + 1 : 0; };
  std::lock_guard<std::mutex> guard(state_->lock);
  size_t bytes = state_->items.capacity() * sizeof(State::Item);
  for (const State::Item& item : state_->items) bytes += heap(item.Code) + heap(item.Name);
  for (const State::Answer& answer : state_->answers) bytes += answer.Bytes;
  return bytes;
}

TSearchIndex::Run TSearchIndex::LastRun() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->last;
}

namespace {

using Item = TSearchIndex::State::Item;

// An answer's kept size: near enough to bound what the index holds.
size_t HitBytes(const SearchHit& hit) {
  size_t bytes = sizeof(SearchHit) + hit.Code.size() + hit.Name.size();
  for (const SearchLine& line : hit.Lines)
    bytes += sizeof(SearchLine) + line.Text.size() + line.Marks.size() * sizeof(line.Marks[0]);
  return bytes;
}

std::string QueryKey(const SearchQuery& q) {
  return q.Text + '\0' + (q.CaseSensitive ? 'c' : '-') + (q.WholeWord ? 'w' : '-') +
         (q.Regex ? 'r' : '-') + (q.Names ? 'n' : '-') + (q.Bodies ? 'b' : '-');
}

// A value of the answer as UTF-8 text.
std::string TextOf(uint8_t type, std::string_view bytes) {
  if (!RecordSetIsWide(type)) return std::string(bytes);
  std::u16string wide(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < wide.size(); ++i)
    wide[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                    static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
  return Utf16ToUtf8(wide);
}

// Walks the answer's image as it came rather than building a dataset of it: the fingerprints of
// a large site are read on every search.
bool ReadPrints(TMBAccessor& accessor, std::vector<Item>& items, size_t expected,
                std::string& error) {
  TMBRecordSet answer;
  if (!accessor.ReadRecordSet(ItemPrintsSql(), &answer)) {
    error = accessor.GetLastError();
    return false;
  }
  RecordSetReader reader;
  if (!reader.Open(answer.Image(), error)) return false;
  const std::vector<RecordSetReader::Field>& fields = reader.Fields();
  if (fields.size() != 4) {
    error = "fingerprints: unexpected columns";
    return false;
  }
  std::vector<RecordSetReader::Value> row;
  items.reserve(expected);
  while (reader.NextRow(row, error)) {
    Item& item = items.emplace_back();
    if (!row[0].Null) item.Code = TextOf(fields[0].Type, row[0].Bytes);
    if (!row[1].Null) item.Name = TextOf(fields[1].Type, row[1].Bytes);
    // Compared only: the length's bytes as they travel, then the hash's first bytes.
    if (!row[2].Null) {
      item.Print[0] = 1;
      std::copy_n(row[2].Bytes.begin(), std::min<size_t>(row[2].Bytes.size(), 8), item.Print.begin() + 1);
    }
    if (!row[3].Null)
      std::copy_n(row[3].Bytes.begin(), std::min<size_t>(row[3].Bytes.size(), 8), item.Print.begin() + 9);
  }
  if (!error.empty()) return false;
  const auto byCode = [](const Item& a, const Item& b) { return a.Code < b.Code; };
  if (!std::is_sorted(items.begin(), items.end(), byCode))
    std::stable_sort(items.begin(), items.end(), byCode);
  return true;
}

// Takes the fingerprints just read as the index's items; answers the number of this reading.
uint64_t TakeReading(TSearchIndex::State& s, std::vector<Item>&& fresh) {
  const uint64_t now = ++s.reading;
  size_t o = 0;
  for (Item& item : fresh) {
    while (o < s.items.size() && s.items[o].Code < item.Code) ++o;
    const bool same = o < s.items.size() && s.items[o].Code == item.Code &&
                      s.items[o].Name == item.Name && s.items[o].Print == item.Print;
    item.Changed = same ? s.items[o].Changed : now;
  }
  s.items = std::move(fresh);
  return now;
}

bool HasCode(const std::vector<Item>& items, const std::string& code) {
  const auto it = std::lower_bound(items.begin(), items.end(), code,
                                   [](const Item& item, const std::string& c) { return item.Code < c; });
  return it != items.end() && it->Code == code;
}

}  // namespace

bool SearchSite(TMBAccessor& accessor, const TSearchMatcher& matcher,
                const std::function<void(SearchHit&&)>& found,
                const std::function<bool(const SearchProgress&)>& progress, std::string& error,
                TSearchIndex* index, int itemsPerPage) {
  // Large pages cost few requests beside the bodies; small ones bring the first results soon
  // and let a stop be heard soon.
  const int page = std::max(1, itemsPerPage);
  if (!matcher.Error().empty()) {
    error = matcher.Error();
    return false;
  }
  const SearchQuery& query = matcher.Query();
  TSearchIndex::State* s = index != nullptr ? index->state_.get() : nullptr;
  uint64_t reading = 0;
  std::vector<Item> fresh;
  std::string unused;
  // A server that cannot answer the fingerprints is searched through every body.
  if (s != nullptr) {
    size_t expected = 0;
    {
      std::lock_guard<std::mutex> guard(s->lock);
      expected = s->items.size() + s->items.size() / 64;
    }
    if (!ReadPrints(accessor, fresh, expected, unused)) s = nullptr;
  }

  // Where the pages start and end, and the names when only names are searched.
  std::vector<std::string> bounds;  // the last code of each page but the last
  std::vector<std::pair<std::string, std::string>> names;
  int total = 0;
  if (s != nullptr) {
    std::vector<std::pair<std::string, std::string>> changed;  // code and name
    std::vector<SearchHit> kept;
    bool again = false;
    {
      std::lock_guard<std::mutex> guard(s->lock);
      reading = TakeReading(*s, std::move(fresh));
      const std::string key = QueryKey(query);
      const auto answer = std::find_if(s->answers.begin(), s->answers.end(),
                                       [&](const TSearchIndex::State::Answer& a) { return a.Key == key; });
      if (answer != s->answers.end()) {
        for (const Item& item : s->items)
          if (item.Changed > answer->Reading) changed.emplace_back(item.Code, item.Name);
        // Many changes (a restore, a renumbering) cost no more through every body.
        again = changed.size() <= std::max<size_t>(200, s->items.size() / 20);
        if (again) {
          for (const SearchHit& hit : answer->Hits)
            if (HasCode(s->items, hit.Code) &&
                !std::binary_search(changed.begin(), changed.end(), std::make_pair(hit.Code, hit.Name),
                                    [](const auto& a, const auto& b) { return a.first < b.first; }))
              kept.push_back(hit);
        }
      }
      total = static_cast<int>(s->items.size());
      if (!again) {
        if (!query.Bodies) {
          names.reserve(s->items.size());
          for (const Item& item : s->items) names.emplace_back(item.Code, item.Name);
        } else {
          for (size_t i = static_cast<size_t>(page); i < s->items.size(); i += static_cast<size_t>(page))
            bounds.push_back(s->items[i - 1].Code);
        }
      }
      s->last = {again, 0};
    }
    if (again) {
      // The kept hits of unchanged items, and the changed items matched again.
      int read = 0;
      SearchHit hit;
      if (!query.Bodies) {
        for (const auto& [code, name] : changed)
          if (matcher.Match(code, name, {}, hit)) kept.push_back(std::move(hit));
      } else {
        constexpr size_t kCodesPerRead = 500;
        for (size_t i = 0; i < changed.size(); i += kCodesPerRead) {
          std::vector<std::string> codes;
          for (size_t k = i; k < std::min(changed.size(), i + kCodesPerRead); ++k)
            if (codes.empty() || codes.back() != changed[k].first) codes.push_back(changed[k].first);
          std::unique_ptr<TDocumentsList> rows = TDocumentsList::Load(accessor, BodiesOfSql(codes));
          if (!rows) {
            error = accessor.GetLastError();
            return false;
          }
          for (int r = 0; r < rows->Count(); ++r, ++read) {
            TDocuments& item = rows->Items(r);
            if (matcher.Match(item.ItemId(), item.ItemName(), item.ItemContent(), hit))
              kept.push_back(std::move(hit));
          }
        }
      }
      std::stable_sort(kept.begin(), kept.end(),
                       [](const SearchHit& a, const SearchHit& b) { return a.Code < b.Code; });
      TSearchIndex::State::Answer answer{QueryKey(query), reading, {}, 0};
      for (const SearchHit& h : kept) answer.Bytes += HitBytes(h);
      for (const SearchHit& h : kept) found(SearchHit(h));
      if (progress) progress({total, total});
      std::lock_guard<std::mutex> guard(s->lock);
      s->last = {true, read};
      answer.Hits = std::move(kept);
      s->answers.remove_if([&](const auto& a) { return a.Key == answer.Key; });
      if (answer.Bytes <= TSearchIndex::kAnswerBytes) s->answers.push_front(std::move(answer));
      while (s->answers.size() > TSearchIndex::kAnswers) s->answers.pop_back();
      return true;
    }
  } else {
    // The pages are cut from the codes, which an index answers; a search of the names alone
    // reads them with the codes and no more.
    const std::unique_ptr<TDocPropList> catalogue =
        TDocPropList::Load(accessor, query.Bodies ? ItemCodesSql() : ItemNamesSql());
    if (!catalogue) {
      error = accessor.GetLastError();
      return false;
    }
    total = catalogue->Count();
    for (int i = 0; i < total; ++i) {
      const TDocProp& item = catalogue->Items(i);
      if (!query.Bodies) names.emplace_back(item.ItemId(), item.ItemName());
      else if ((i + 1) % page == 0 && i + 1 < total) bounds.push_back(item.ItemId());
    }
  }

  // Every hit is told, and kept for a search again unless the answer grows too large.
  std::vector<SearchHit> answer;
  size_t answerBytes = 0;
  bool keep = s != nullptr;
  const auto report = [&](SearchHit&& hit) {
    if (keep) {
      answerBytes += HitBytes(hit);
      keep = answerBytes <= TSearchIndex::kAnswerBytes;
      if (keep) answer.push_back(hit);
      else answer = {};
    }
    found(std::move(hit));
  };
  SearchProgress at{0, total};
  SearchHit hit;
  int read = 0;
  if (!query.Bodies) {
    // Names alone: the catalogue just read holds them all.
    for (const auto& [code, name] : names)
      if (matcher.Match(code, name, {}, hit)) report(std::move(hit));
    at.Done = at.Total;
    if (progress) progress(at);
  } else {
    std::string after;
    for (size_t p = 0; p <= bounds.size(); ++p) {
      // The last page has no upper bound: items added meanwhile are searched too.
      const bool last = p == bounds.size();
      const std::string upTo = last ? std::string() : bounds[p];
      const std::string sql = matcher.Narrowing().empty()
                                  ? BodiesSql(after, upTo)
                                  : BodiesHoldingSql(after, upTo, matcher.Narrowing(), query.Names);
      std::unique_ptr<TDocumentsList> rows = TDocumentsList::Load(accessor, sql);
      if (!rows) {
        error = accessor.GetLastError();
        return false;
      }
      for (int r = 0; r < rows->Count(); ++r, ++read) {
        TDocuments& item = rows->Items(r);
        if (matcher.Match(item.ItemId(), item.ItemName(), item.ItemContent(), hit))
          report(std::move(hit));
      }
      after = upTo;
      at.Done = last ? at.Total : static_cast<int>((p + 1) * static_cast<size_t>(page));
      if (progress && !progress(at)) {
        error = kSearchStopped;
        return false;
      }
    }
  }
  if (s != nullptr) {
    std::lock_guard<std::mutex> guard(s->lock);
    s->last = {false, read};
    const std::string key = QueryKey(query);
    s->answers.remove_if([&](const auto& a) { return a.Key == key; });
    if (keep) s->answers.push_front({key, reading, std::move(answer), answerBytes});
    while (s->answers.size() > TSearchIndex::kAnswers) s->answers.pop_back();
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
                         const SearchQuery& query, std::shared_ptr<TSearchIndex> index)
    : matcher_(query),
      index_(std::move(index)),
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
        error, index_.get());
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
