// Searching the whole site: item names, bodies or both, for a text as typed or a regular
// expression, with or without regard to case, whole words only or anywhere. The server narrows
// the bodies where it can (the text as a LIKE pattern); the program finds the matches itself,
// page by page in code order, so that results come as they are found and a search can stop
// between pages. Always current: every search reads what the server holds now.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace re2 {
class RE2;
}

namespace arkivo {

class TMBAccessor;
class TMBConnection;

struct SearchQuery {
  std::string Text;
  bool CaseSensitive = false;
  bool WholeWord = false;
  bool Regex = false;  // Text is a regular expression (RE2 syntax); else the text as typed
  bool Names = true;   // "条目名称"
  bool Bodies = true;  // "正文"
};

// A line that holds matches: its number (from 1, as the editor numbers a body's lines; 0 for the
// item's name), its text without the line break, and each match as [begin, end) byte offsets in it.
struct SearchLine {
  int Number = 0;
  std::string Text;
  std::vector<std::pair<size_t, size_t>> Marks;
};

// An item with matches: every matching line, the name's first, and how many matches in all.
struct SearchHit {
  std::string Code, Name;
  int Count = 0;
  std::vector<SearchLine> Lines;
};

// A query made ready to run. A regular expression runs on one line at a time: ^ and $ are the
// line's ends, and no match spans lines. Whole words: the characters around a match are no
// letters, digits or '_', and no characters outside ASCII, as the editor's whole-word search
// counts them.
class TSearchMatcher {
 public:
  explicit TSearchMatcher(const SearchQuery& query);
  ~TSearchMatcher();
  TSearchMatcher(const TSearchMatcher&) = delete;
  TSearchMatcher& operator=(const TSearchMatcher&) = delete;

  // Why the query cannot run (an empty text, a bad expression, nothing to search); empty when
  // it can.
  const std::string& Error() const { return error_; }
  // The matches in one line, in order, none empty and none overlapping.
  std::vector<std::pair<size_t, size_t>> FindInLine(std::string_view line) const;
  // Fills hit with the item's matches; false when it has none.
  bool Match(const std::string& code, const std::string& name, std::string_view body,
             SearchHit& hit) const;
  // The text the server may narrow bodies by (every match holds it, whatever the case), or
  // empty when it cannot narrow them.
  const std::string& Narrowing() const { return narrowing_; }
  const SearchQuery& Query() const { return query_; }

 private:
  bool MayHold(std::string_view text) const;

  SearchQuery query_;
  std::string error_, narrowing_;
  std::unique_ptr<re2::RE2> re_;
};

// Where a search has got to: items read of all there are.
struct SearchProgress {
  int Done = 0, Total = 0;
};

// What the program keeps of one site between searches, so that a search again reads no more
// than what changed: every item's code, name and body fingerprint (its length and hash, which
// the server keeps) as last read, and the hits of the last few queries, each with the reading
// it was found on. A search again reads the fingerprints, the bodies of the items whose
// fingerprint changed since its answer, and nothing else. Safe to share between searches on
// several threads.
class TSearchIndex {
 public:
  TSearchIndex();
  ~TSearchIndex();
  TSearchIndex(const TSearchIndex&) = delete;
  TSearchIndex& operator=(const TSearchIndex&) = delete;

  // The memory it keeps, in bytes: the fingerprints and the kept answers.
  size_t KeptBytes() const;
  // How the last search that used it ran: again from a kept answer or through every body, and
  // how many bodies it read.
  struct Run {
    bool Again = false;
    int BodiesRead = 0;
  };
  Run LastRun() const;

  // Answers kept at most; an answer larger than kAnswerBytes is not kept.
  static constexpr size_t kAnswers = 8;
  static constexpr size_t kAnswerBytes = 16u << 20;

  struct State;  // the implementation's own

 private:
  friend bool SearchSite(TMBAccessor&, const TSearchMatcher&,
                         const std::function<void(SearchHit&&)>&,
                         const std::function<bool(const SearchProgress&)>&, std::string&,
                         TSearchIndex*, int);
  std::unique_ptr<State> state_;
};

// Runs the query against the site the accessor points at, itemsPerPage bodies a request: found
// is told every item with a match, in code order; progress after every page, and a false answer
// stops the search between pages. False with the reason in error (kSearchStopped when stopped).
// With an index, the search reads the fingerprints first; when the index holds this query's
// answer and few items changed since, only their bodies are read.
bool SearchSite(TMBAccessor& accessor, const TSearchMatcher& matcher,
                const std::function<void(SearchHit&&)>& found,
                const std::function<bool(const SearchProgress&)>& progress, std::string& error,
                TSearchIndex* index = nullptr, int itemsPerPage = 2000);
extern const char kSearchStopped[];

// The matching lines of a hit as the command line prints them, one line per match:
// CODE<TAB>NAME<TAB>LINE-NUMBER<TAB>LINE, each line's tabs and line breaks shown as blanks.
std::string SearchHitLines(const SearchHit& hit);

// A search on a connection and in a thread of its own, so that several can run beside the
// editing. The hits wait for the window to take them; stopping (or destroying) it ends the
// thread between pages.
class TSiteSearch {
 public:
  // signIn: the connection whose settings and account the search signs in with; target: the
  // accessor whose node and database hold the site.
  // index: what the site's searches keep (none: every body is read).
  TSiteSearch(const TMBConnection& signIn, const TMBAccessor& target, const SearchQuery& query,
              std::shared_ptr<TSearchIndex> index = nullptr);
  ~TSiteSearch();
  TSiteSearch(const TSiteSearch&) = delete;
  TSiteSearch& operator=(const TSiteSearch&) = delete;

  // The query's own error (nothing then runs), else empty.
  const std::string& QueryError() const { return matcher_.Error(); }
  void Stop() { stop_ = true; }
  // Moves the hits found since the last call into hits; answers the progress so far, and
  // whether the search has ended (error then says why it ended early, empty when it ran through).
  bool Take(std::vector<SearchHit>& hits, SearchProgress& progress, std::string& error);

 private:
  void Run();

  TSearchMatcher matcher_;
  std::shared_ptr<TSearchIndex> index_;
  std::unique_ptr<TMBConnection> connection_;
  std::unique_ptr<TMBAccessor> accessor_;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::vector<SearchHit> hits_;
  SearchProgress progress_;
  bool ended_ = false;
  std::string error_;
  std::thread thread_;
};

}  // namespace arkivo
