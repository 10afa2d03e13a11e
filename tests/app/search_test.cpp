// The site-wide search against a real stand-in: what each kind of query finds (and what it must
// not), that every search reads what the server holds now, paging and stopping, the search on a
// thread and connection of its own, and the command line.
#include "app/core/search.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/sql.h"
#include "data/memdataset.h"
#include "platform/files.h"
#include "tests/app/core_fixture.h"

using namespace arkivo;
using testutil::Server;

namespace {

std::string Row(const std::string& code, const std::string& name, const std::string& body) {
  return "INSERT INTO Documents(ItemId, ItemName, Children, ItemContent) VALUES (" +
         SqlQuote(code) + ", " + SqlQuote(name) + ", 0, " + SqlQuote(body) + ")";
}

struct Site : Server {
  Site() {
    EXPECT_TRUE(side.Exec(std::vector<std::string>{
        Row("01", "用户手册",
            "第一行：安装说明\r\n中间 the Setup guide\r\nsetup again; SETUP\r\n最后一行：安装完成"),
        Row("0101", "Setup", "<p>100% sure_thing [x]</p>\nline two"),
        Row("02", "其他", "nothing here\nsetups and upsetup"),
        Row("03", "安装指南", "")}))
        << side.error;
  }
  // Every match as the command line prints it; the error when the search fails.
  std::string Find(const SearchQuery& query, int perPage = 2000, TSearchIndex* index = nullptr) {
    const TSearchMatcher matcher(query);
    std::string out, error;
    if (!SearchSite(session.MBA, matcher, [&](SearchHit&& hit) { out += SearchHitLines(hit); },
                    nullptr, error, index, perPage))
      return "error: " + error;
    return out;
  }
};

SearchQuery Query(const std::string& text, const char* flags = "") {
  SearchQuery q;
  q.Text = text;
  const std::string f = flags;
  q.CaseSensitive = f.find('c') != std::string::npos;
  q.WholeWord = f.find('w') != std::string::npos;
  q.Regex = f.find('r') != std::string::npos;
  q.Names = f.find('b') == std::string::npos;   // b: bodies only
  q.Bodies = f.find('n') == std::string::npos;  // n: names only
  return q;
}

TEST(SearchTest, EachKindOfQueryFindsWhatItShould) {
  Site t;
  const struct {
    const char* what;
    SearchQuery query;
    std::string found;
  } cases[] = {
      {"a Chinese phrase on the first and last lines and in a name", Query("安装"),
       "01\t用户手册\t1\t第一行：安装说明\n01\t用户手册\t4\t最后一行：安装完成\n"
       "03\t安装指南\t0\t安装指南\n"},
      {"without regard to case, inside words too", Query("setup"),
       "01\t用户手册\t2\t中间 the Setup guide\n01\t用户手册\t3\tsetup again; SETUP\n"
       "01\t用户手册\t3\tsetup again; SETUP\n0101\tSetup\t0\tSetup\n"
       "02\t其他\t2\tsetups and upsetup\n02\t其他\t2\tsetups and upsetup\n"},
      {"with regard to case", Query("setup", "c"),
       "01\t用户手册\t3\tsetup again; SETUP\n02\t其他\t2\tsetups and upsetup\n"
       "02\t其他\t2\tsetups and upsetup\n"},
      {"whole words", Query("setup", "w"),
       "01\t用户手册\t2\t中间 the Setup guide\n01\t用户手册\t3\tsetup again; SETUP\n"
       "01\t用户手册\t3\tsetup again; SETUP\n0101\tSetup\t0\tSetup\n"},
      {"a whole Chinese word stands between other characters", Query("安装", "w"), ""},
      {"a regular expression anchored at a line's start", Query("^最后.*完成$", "r"),
       "01\t用户手册\t4\t最后一行：安装完成\n"},
      {"a regular expression never spans lines", Query("guide\\s+setup", "r"), ""},
      {"names only", Query("setup", "n"), "0101\tSetup\t0\tSetup\n"},
      {"bodies only", Query("安装", "b"),
       "01\t用户手册\t1\t第一行：安装说明\n01\t用户手册\t4\t最后一行：安装完成\n"},
      {"LIKE's wildcards are plain characters", Query("100% sure_thing [x]"),
       "0101\tSetup\t1\t<p>100% sure_thing [x]</p>\n"},
      {"a wildcard in the text matches only itself", Query("100%x"), ""},
      {"a bad expression", Query("(", "r"), "error: 正则表达式无效：missing ): ("},
      {"nothing to find", Query(""), "error: 请输入要查找的内容。"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(t.Find(c.query), c.found) << c.what;
    // Pages of two items find the same.
    EXPECT_EQ(t.Find(c.query, 2), c.found) << c.what << ", two items a page";
    // And so does a search through an index, the first time and again from its answer.
    TSearchIndex index;
    EXPECT_EQ(t.Find(c.query, 2, &index), c.found) << c.what << ", through an index";
    EXPECT_EQ(t.Find(c.query, 2, &index), c.found) << c.what << ", again from the index";
  }
}

// Every search reads what the server holds now: a body another editor saved is found at once.
TEST(SearchTest, FindsWhatAnotherEditorJustSaved) {
  Site t;
  EXPECT_EQ(t.Find(Query("新的说明")), "");
  ASSERT_TRUE(t.side.Exec("UPDATE Documents SET ItemContent='一\n新的说明' WHERE ItemId='02'"))
      << t.side.error;
  ASSERT_TRUE(t.side.Exec(Row("04", "新条目", "新的说明")));
  EXPECT_EQ(t.Find(Query("新的说明"), 2), "02\t其他\t2\t新的说明\n04\t新条目\t1\t新的说明\n");
}

// A search again reads the fingerprints and the bodies that changed since, and finds what a
// search through every body finds, whoever wrote the change.
TEST(SearchTest, SearchAgainReadsOnlyWhatChanged) {
  Site t;
  TSearchIndex index;
  const SearchQuery both = Query("setup"), names = Query("setup", "n");
  ASSERT_EQ(t.Find(both, 2, &index), t.Find(both));
  EXPECT_FALSE(index.LastRun().Again);
  ASSERT_EQ(t.Find(names, 2, &index), t.Find(names));
  const size_t kept = index.KeptBytes();
  EXPECT_GT(kept, 0u);

  // A body changed through the stand-in's own file, as another program may write it.
  const auto outside = [&](const std::string& sql) {
    sqlite3* db = nullptr;
    bool ok = sqlite3_open(t.s.Path("data/docdb.sqlite").c_str(), &db) == SQLITE_OK &&
              sqlite3_busy_timeout(db, 5000) == SQLITE_OK &&
              sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!ok) ADD_FAILURE() << sqlite3_errmsg(db);
    sqlite3_close(db);
    return ok;
  };
  const struct {
    const char* what;
    std::function<bool()> write;
    int bodiesRead;  // by the search of names and bodies
  } steps[] = {
      {"nothing changed", [] { return true; }, 0},
      {"a body saved by another editor",
       [&] { return t.side.Exec("UPDATE Documents SET ItemContent='x\nSETUP' WHERE ItemId='03'"); }, 1},
      {"the same text saved again", [&] {
         return t.side.Exec("UPDATE Documents SET ItemContent='x\nSETUP' WHERE ItemId='03'"); }, 0},
      {"an item renamed", [&] { return t.side.Exec("UPDATE Documents SET ItemName='其他 setup' WHERE ItemId='02'"); }, 1},
      {"an item deleted", [&] { return t.side.Exec("DELETE FROM Documents WHERE ItemId='0101'"); }, 0},
      {"an item added", [&] { return t.side.Exec(Row("0101", "新的", "a setup")); }, 1},
      {"a body written outside the server",
       [&] { return outside("UPDATE Documents SET ItemContent='no match' WHERE ItemId='01'"); }, 1},
      {"the table made again",
       [&] {
         return t.side.Exec("DROP TABLE Documents") &&
                t.side.Exec(JoinStatementLines(DefaultTableStatements())[1]) &&
                t.side.Exec(Row("05", "setup", "setup"));
       },
       1},
  };
  for (const auto& step : steps) {
    ASSERT_TRUE(step.write()) << step.what << ": " << t.side.error;
    EXPECT_EQ(t.Find(both, 2, &index), t.Find(both)) << step.what;
    EXPECT_TRUE(index.LastRun().Again) << step.what;
    EXPECT_EQ(index.LastRun().BodiesRead, step.bodiesRead) << step.what;
    EXPECT_EQ(t.Find(names, 2, &index), t.Find(names)) << step.what << ", names";
    EXPECT_EQ(index.LastRun().BodiesRead, 0) << step.what << ", names";
  }
}

// The fingerprints the stand-in keeps are those its functions compute from the stored text.
TEST(SearchTest, FingerprintsAreTheBodiesOwn) {
  Site t;
  ASSERT_TRUE(t.side.Exec(Row("04", "abc", "abc")));
  const auto prints = [&](const std::string& sql) {
    std::string out;
    TMemDataset rows;
    if (!t.session.MBA.ReadMemDataset(sql, &rows)) return "error: " + t.session.MBA.GetLastError();
    for (rows.First(); !rows.Eof(); rows.Next()) {
      out += rows.Fields(0).AsString() + " " + rows.FieldByName("Bytes").AsString() + " ";
      for (unsigned char c : rows.FieldByName("Print").AsBytes()) {
        static const char kHex[] = "0123456789ABCDEF";
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
      out += "\n";
    }
    return out;
  };
  const std::string kept = prints(ItemPrintsSql());
  // The same functions on a copy of the text, which the kept table cannot answer.
  EXPECT_EQ(kept, prints("select ItemId,DataLength(ItemContent+'') as Bytes,substring(HashBytes("
                         "'SHA2_256',ItemContent+''),1,8) as Print from Documents order by ItemId"));
  // SHA-256 of the text as UTF-16LE, as SQL Server hashes nvarchar.
  EXPECT_NE(kept.find("04 6 13E228567E8249FC\n"), std::string::npos)
      << kept;
}

TEST(SearchTest, StopsBetweenPagesAndRunsOnItsOwnConnection) {
  Site t;
  const TSearchMatcher matcher(Query("setup"));
  std::vector<SearchProgress> seen;
  std::string error;
  int found = 0;
  EXPECT_FALSE(SearchSite(
      t.session.MBA, matcher, [&](SearchHit&&) { ++found; },
      [&](const SearchProgress& at) {
        seen.push_back(at);
        return false;
      },
      error, nullptr, 2));
  EXPECT_EQ(error, kSearchStopped);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Done, 2);
  EXPECT_EQ(seen[0].Total, 4);
  EXPECT_EQ(found, 2);  // 01 and 0101, the first page

  // In a thread of its own, on a connection of its own, while this session stays free.
  TSiteSearch search(t.session.MBConn, t.session.MBA, Query("setup"));
  std::vector<SearchHit> hits, taken;
  SearchProgress at;
  bool ended = false;
  for (int i = 0; i < 500 && !ended; ++i) {
    ended = search.Take(taken, at, error);
    for (SearchHit& h : taken) hits.push_back(std::move(h));
    EXPECT_TRUE(t.session.LoadDocList());
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(ended);
  EXPECT_EQ(error, "");
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0].Code, "01");
  EXPECT_EQ(hits[0].Count, 3);
  EXPECT_EQ(at.Done, 4);
  // A bad query runs nothing and says why.
  TSiteSearch bad(t.session.MBConn, t.session.MBA, Query("(", "r"));
  EXPECT_TRUE(bad.Take(taken, at, error));
  EXPECT_NE(error.find("正则表达式无效"), std::string::npos) << error;
}

TEST(SearchTest, MbtoolSearch) {
  Site t;
  testutil::ScratchDir local;
  SaveStringToFile(testutil::kPassword, local.File("password"));
  const auto tool = [&](const std::string& more) {
    return testutil::Run(AppDir() + "../tools/mbtool search " + more +
                         " --host 127.0.0.1 --port " + std::to_string(t.s.WebPort()) +
                         " --user tester --password-file " + local.File("password"));
  };
  testutil::RunResult r = tool("安装 --bodies");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "01\t用户手册\t1\t第一行：安装说明\n01\t用户手册\t4\t最后一行：安装完成\n");
  EXPECT_NE(r.err.find("2 matches in 1 items"), std::string::npos) << r.err;
  r = tool("'\\bsetup\\b' --regex --case --json");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\"items\": 1, \"count\": 1, \"matches\": [\n  {\"code\": \"01\", \"name\": "
            "\"用户手册\", \"line\": 3, \"text\": \"setup again; SETUP\", \"match\": \"setup\"}\n]}\n");
  r = tool("nowhere");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "");
  r = tool("'(' --regex");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("正则表达式无效"), std::string::npos) << r.err;
}

}  // namespace
