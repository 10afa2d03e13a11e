#include "standin/sqlcompat.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

using namespace arkivo;

namespace {

// An in-memory database with the T-SQL functions registered.
class Db {
 public:
  Db() {
    if (sqlite3_open(":memory:", &db_) != SQLITE_OK) std::abort();
    EXPECT_EQ(RegisterTsqlFunctions(db_), SQLITE_OK);
  }
  ~Db() { sqlite3_close(db_); }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Runs statements; returns "" or SQLite's error message.
  std::string Exec(const std::string& sql) {
    char* error = nullptr;
    sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
    std::string message = error != nullptr ? error : "";
    sqlite3_free(error);
    return message;
  }

  // Runs a T-SQL statement as the stand-in does: rewritten, then executed.
  std::string ExecTsql(const std::string& tsql) { return Exec(RewriteTsql(tsql)); }

  // The first column of the first row with its storage class ("integer 3", "text '04'",
  // "real 2.5", "blob 0a0b", "null"), or "error: " and the message.
  std::string Value(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      return "error: " + std::string(sqlite3_errmsg(db_));
    }
    std::string result;
    if (sqlite3_step(stmt) != SQLITE_ROW) {
      result = "error: " + std::string(sqlite3_errmsg(db_));
    } else {
      switch (sqlite3_column_type(stmt, 0)) {
        case SQLITE_INTEGER:
          result = "integer " + std::to_string(sqlite3_column_int64(stmt, 0));
          break;
        case SQLITE_FLOAT:
          result =
              "real " + std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
          break;
        case SQLITE_TEXT:
          result = "text '" +
                   std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))) + "'";
          break;
        case SQLITE_BLOB: {
          auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, 0));
          result = "blob ";
          for (int i = 0; i < sqlite3_column_bytes(stmt, 0); ++i) {
            static const char kHex[] = "0123456789abcdef";
            result += kHex[p[i] >> 4];
            result += kHex[p[i] & 15];
          }
          break;
        }
        default:
          result = "null";
      }
    }
    sqlite3_finalize(stmt);
    return result;
  }

  // The first column of every row as text.
  std::vector<std::string> Column(const std::string& sql) {
    std::vector<std::string> values;
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db_);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      auto* text = sqlite3_column_text(stmt, 0);
      values.push_back(text != nullptr ? reinterpret_cast<const char*>(text) : "NULL");
    }
    sqlite3_finalize(stmt);
    return values;
  }

  sqlite3* Handle() { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

struct Case {
  const char* input;
  const char* expected;  // "error: name" matches any error message starting so
};

void ExpectValue(Db& db, const std::string& sql, const std::string& expected) {
  std::string actual = db.Value(sql);
  if (expected.rfind("error", 0) == 0) {
    EXPECT_EQ(actual.rfind(expected, 0), 0u) << sql << "\n  gave " << actual;
  } else {
    EXPECT_EQ(actual, expected) << sql;
  }
}

void ExpectValues(const std::vector<Case>& cases) {
  Db db;
  for (const Case& c : cases) ExpectValue(db, std::string("select ") + c.input, c.expected);
}

}  // namespace

TEST(TsqlFunctionsTest, Len) {
  ExpectValues({
      {"len('abc  ')", "integer 3"},   // trailing blanks do not count
      {"len('  abc')", "integer 5"},   // leading ones do
      {"len('a\tb\t')", "integer 4"},  // only blanks are trimmed
      {"len('')", "integer 0"},
      {"len('   ')", "integer 0"},
      {"len('äöü ß ')", "integer 5"},  // characters, not bytes
      {"len(12345)", "integer 5"},
      {"len(null)", "null"},
  });
}

TEST(TsqlFunctionsTest, Format) {
  ExpectValues({
      {"format(4, '00')", "text '04'"},
      {"format(100, '00')", "text '100'"},  // larger numbers in full
      {"format(-5, '00')", "text '-05'"},
      {"format(7, '000')", "text '007'"},
      {"format(0, '0')", "text '0'"},
      {"format(0, '#')", "text ''"},  // '#' writes no digit for zero
      {"format(0, '#0')", "text '0'"},
      {"format(3, '0#')", "text '03'"},  // every place from the leftmost 0 on is written
      {"format(123, '#')", "text '123'"},
      {"format(12.0, '000')", "text '012'"},
      {"format(4, '00', 'en-US')", "text '04'"},
      {"format(-9223372036854775808, '0')", "text '-9223372036854775808'"},
      {"format(null, '00')", "null"},
      {"format(4, null)", "null"},
      // Anything else fails rather than giving a wrong text.
      {"format(4, '0.00')", "error: format"},
      {"format(4, 'N2')", "error: format"},
      {"format(4, '')", "error: format"},
      {"format('%d', 4)", "error: format"},  // SQLite's printf-style format is gone
      {"format('4', '00')", "error: format"},
      {"format(2.5, '00')", "error: format"},
      {"format(1e16, '0')", "error: format"},
      {"format(4, 0)", "error: format"},
      {"format(4, '00', 'not a culture')", "error: format"},
      {"format(4)", "error: format"},
      {"format(4, '00', 'en-US', 1)", "error: format"},
  });
}

TEST(TsqlFunctionsTest, Substring) {
  ExpectValues({
      {"substring('abcdef', 2, 3)", "text 'bcd'"},
      {"substring('abcdef', 1, 0)", "text ''"},
      {"substring('abcdef', 0, 3)", "text 'ab'"},  // position 0 takes one of the three
      {"substring('abcdef', -1, 3)", "text 'a'"},
      {"substring('abcdef', -5, 3)", "text ''"},
      {"substring('abcdef', 5, 10)", "text 'ef'"},
      {"substring('abcdef', 7, 1)", "text ''"},
      {"substring('äöüß', 2, 2)", "text 'öü'"},  // characters of UTF-8 text
      {"substring('abcdef', '2', '3')", "text 'bcd'"},
      {"substring('abcdef', 2.0, 3)", "text 'bcd'"},
      {"substring('abc', 2, 9223372036854775807)", "text 'bc'"},
      {"substring('abc', 9223372036854775807, 9223372036854775807)", "text ''"},
      {"substring('abc', -9223372036854775807, 9223372036854775807)", "text ''"},
      {"substring(x'0a0b0c0d', 2, 2)", "blob 0b0c"},
      {"substring(null, 1, 2)", "null"},
      {"substring('abc', null, 2)", "null"},
      {"substring('abc', 1, null)", "null"},
      {"substring('abcdef', 2, -1)", "error: substring"},
      {"substring('abcdef', 2.5, 1)", "error: substring"},
      {"substring('abcdef', 'x', 1)", "error: substring"},
      {"substring(12345, 1, 2)", "error: substring"},
      {"substring('abcdef', 2)", "error: substring"},  // SQLite's own would answer 'bcdef'
  });
}

TEST(TsqlFunctionsTest, TsqlAdd) {
  ExpectValues({
      {"tsql_add(1, 2)", "integer 3"},
      {"tsql_add('a', 'b')", "text 'ab'"},
      {"tsql_add('1', '2')", "text '12'"},  // text + text concatenates even for digits
      {"tsql_add('5', 1)", "integer 6"},
      {"tsql_add(1, ' -5 ')", "integer -4"},
      {"tsql_add('+5', 1)", "integer 6"},
      {"tsql_add('', 1)", "integer 1"},  // SQL Server reads blank text as 0
      {"tsql_add(1.5, 1)", "real 2.5"},
      {"tsql_add(' +1.5', 1.0)", "real 2.5"},
      {"tsql_add('1e999', 1.0)", "error: tsql_add"},
      {"tsql_add('1e2', 0.5)", "real 100.5"},
      {"tsql_add(x'0102', x'03')", "blob 010203"},
      {"tsql_add(null, 'a')", "null"},
      {"tsql_add('a', null)", "null"},
      {"tsql_add(null, null)", "null"},
      {"tsql_add('abc', 1)", "error: tsql_add"},
      {"tsql_add(1, '1.5')", "error: tsql_add"},  // not an integer, as in SQL Server
      {"tsql_add(1, '+-1')", "error: tsql_add"},
      {"tsql_add('0x10', 1)", "error: tsql_add"},
      {"tsql_add('inf', 1.0)", "error: tsql_add"},
      {"tsql_add(9223372036854775807, 1)", "error: tsql_add"},
      {"tsql_add(1e308, 1e308)", "error: tsql_add"},
      {"tsql_add(x'01', 'a')", "error: tsql_add"},
  });
}

TEST(TsqlFunctionsTest, UsableInIndexesAsDeterministic) {
  Db db;
  EXPECT_EQ(db.Exec("create table t (a text); create index t_len on t (len(a));"
                    "create index t_key on t (format(length(a), '00') || substring(a, 1, 2))"),
            "");
}

TEST(RewriteTsqlTest, RewritesBinaryPlus) {
  const std::vector<Case> cases = {
      {"a+b", "tsql_add(a, b)"},
      {"a + b + c", "tsql_add(tsql_add(a, b), c)"},
      {"a + b * c", "tsql_add(a, b * c)"},
      {"a * b + c % d / e", "tsql_add(a * b, c % d / e)"},
      {"a - b + c", "tsql_add(a - b, c)"},
      {"a + b - c", "tsql_add(a, b) - c"},
      {"(a + b) * c", "(tsql_add(a, b)) * c"},
      {"a + -b", "tsql_add(a, -b)"},
      {"-a + +b", "tsql_add(-a, +b)"},
      {"a++b", "tsql_add(a, +b)"},
      {"x = 1 + ~y", "x = tsql_add(1, ~y)"},
      {"f(a + b, g(c + 1)) + 2", "tsql_add(f(tsql_add(a, b), g(tsql_add(c, 1))), 2)"},
      {"cast(x as int)+1", "tsql_add(cast(x as int), 1)"},
      {"count(*) + 1", "tsql_add(count(*), 1)"},
      {"t.a + [my col] + \"q\".b + ? + :p + @v",
       "tsql_add(tsql_add(tsql_add(tsql_add(tsql_add(t.a, [my col]), \"q\".b), ?), :p), @v)"},
      {"'a+b' + [c+d] + \"e+f\"", "tsql_add(tsql_add('a+b', [c+d]), \"e+f\")"},
      {"'it''s+' + N'x+y' + n'z'", "tsql_add(tsql_add('it''s+', 'x+y'), 'z')"},
      {"1e+5+.5+0x1F", "tsql_add(tsql_add(1e+5, .5), 0x1F)"},
      {"a /* 1+2 */ + -- c+d\r\n b", "tsql_add(a /* 1+2 */ , -- c+d\r\n b)"},
      {"CASE WHEN a + 1 > 2 THEN CASE x WHEN 1 THEN 'p' + y END ELSE -1 END + 'z'",
       "tsql_add(CASE WHEN tsql_add(a, 1) > 2 THEN CASE x WHEN 1 THEN tsql_add('p', y) END "
       "ELSE -1 END, 'z')"},
      {"a + b COLLATE NOCASE", "tsql_add(a, b COLLATE NOCASE)"},
      {"sum(a) over (order by b) + 1", "tsql_add(sum(a) over (order by b), 1)"},
      // T-SQL puts & ^ | on the level of + and -, SQLite puts them below.
      {"a & b + c", "tsql_add(a & b, c)"},
      {"a & b - c", "(a & b) - c"},
      {"a & b - c + d", "tsql_add((a & b) - c, d)"},
      {"select a+1 as b from t where c+1=2 order by d",
       "select tsql_add(a, 1) as b from t where tsql_add(c, 1)=2 order by d"},
      {"update t set x = -1 + y, z = n'v'", "update t set x = tsql_add(-1, y), z = 'v'"},
  };
  for (const Case& c : cases) EXPECT_EQ(RewriteTsql(c.input), c.expected) << c.input;
}

TEST(RewriteTsqlTest, PassesEverythingElseThroughByteForByte) {
  const char* statements[] = {
      "SELECT  [ItemId],[ImageId],[Caption] FROM DocImages WHERE ItemId='01' ORDER BY ImageId",
      "select +1, -2, - 3 from t where +x > -y and z in (+1, -1) order by -a",
      "select case when a then +1 else +2 end, distinct +3 from t where not +b = +c or +d",
      "update t\r\n\tset c = c - 1 * -2, d = (+3)  -- trailing + comment",
      "select * from t where a like '%+%' escape '\\' and [b+c] = \"d+e\" /* f + g */",
      "insert into t (a, b) values (?, :b) ; ",
      "create table t (a nvarchar(10) default -1, b ntext, c smallint, d int)",
      "select x from t where y = 'it''s' and z = [a]]b]",
      "select 1e+5, 0x1F, .5, a.b, a.*, @x += 1",
      "",
      "  \r\n ",
  };
  for (const char* s : statements) EXPECT_EQ(RewriteTsql(s), s);
}

TEST(RewriteTsqlTest, RewrittenStatementsRunWithTsqlResults) {
  Db db;
  const std::vector<Case> cases = {
      {"2 + 3 * 4", "integer 14"},
      {"10 - 2 + 3", "integer 11"},
      {"(10 - 2) % 3 + 1", "integer 3"},
      {"'a' + 'b' + 'c'", "text 'abc'"},
      {"'0' + '1' + 2", "integer 3"},  // ('0' + '1') is '01', then numeric
      {"1 + 2 + 'x'", "error: tsql_add"},
      {"N'ä' + substring(N'xöy', 2, 1)", "text 'äö'"},
      {"case when 1 + 1 = 2 then 'yes' + '!' else 'no' end", "text 'yes!'"},
      {"6 & 3 + 1", "integer 3"},  // (6 & 3) + 1
      {"6 & 3 - 1", "integer 1"},  // (6 & 3) - 1
      {"format(99 + 1, '00')", "text '100'"},
      {"null + 1", "null"},
  };
  for (const Case& c : cases) {
    ExpectValue(db, RewriteTsql(std::string("select ") + c.input), c.expected);
  }
}

TEST(RewriteTsqlTest, RejectsTextItCannotRead) {
  const std::vector<std::string> bad = {
      "select 'abc",
      "select N'abc",
      "select [abc",
      "select \"abc",
      "select /* abc",
      "select 'a''",
      "select (a + b",
      "select a + b)",
      "select case when a then b",
      "select (case when a then b)",
      "select a +",
      "select - from t",
      std::string("delete from t\0 where a = 1", 26),
  };
  for (const std::string& s : bad) {
    EXPECT_THROW(RewriteTsql(s), std::invalid_argument) << s;
  }
  try {
    RewriteTsql("select x from t where a = 'open");
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("unterminated string at offset 26"), std::string::npos)
        << e.what();
  }
  std::string deep = "select " + std::string(500, '(') + "1" + std::string(500, ')');
  EXPECT_THROW(RewriteTsql(deep), std::invalid_argument);
}

TEST(SplitBatchTest, SplitsAtLineBreaks) {
  struct Split {
    const char* batch;
    std::vector<std::string> expected;
  };
  const std::vector<Split> cases = {
      {" CREATE TABLE a (x int)\r\n CREATE TABLE b (y int)",
       {" CREATE TABLE a (x int)", " CREATE TABLE b (y int)"}},
      {"one\r\n\r\n  \r\ntwo\r\n", {"one", "two"}},
      {"one\ntwo\rthree", {"one", "two", "three"}},
      {"insert into t values ('line 1\r\nline 2')\r\nselect [a\nb] /* x\r\ny */ from t",
       {"insert into t values ('line 1\r\nline 2')", "select [a\nb] /* x\r\ny */ from t"}},
      {"select 1 -- note\r\n-- only a comment\r\n/* and another */\r\nselect 2",
       {"select 1 -- note", "select 2"}},
      {"single statement", {"single statement"}},
      {"", {}},
      {" \r\n\t\n", {}},
  };
  for (const Split& c : cases) EXPECT_EQ(SplitBatch(c.batch), c.expected) << c.batch;
  EXPECT_THROW(SplitBatch("select 'a\r\nselect 2"), std::invalid_argument);
}

// The client's own statements end to end: table creation, the insertion shift that makes room
// for a new entry after 0103, the child counter and the key-allocation filter.
TEST(ClientStatementsTest, InsertionShiftRenumbersCodes) {
  Db db;
  const char* batch =
      " CREATE TABLE Documents (ItemId nvarchar(40), ItemName nvarchar(255), Children smallint,"
      " Note ntext)\r\n"
      " CREATE TABLE DocImages (ItemId nvarchar(40), ImageId int, Caption nvarchar(255))\r\n"
      " CREATE TABLE DocConfig (Name nvarchar(50), Value ntext)\r\n";
  std::vector<std::string> statements = SplitBatch(batch);
  ASSERT_EQ(statements.size(), 3u);
  for (const std::string& s : statements) ASSERT_EQ(db.ExecTsql(s), "") << s;

  const char* codes[] = {"01", "0102", "0103", "010301", "0104", "0199", "019901", "02", "0203"};
  sqlite3_stmt* insert = nullptr;
  const char* sql = "insert into Documents (ItemId, ItemName, Children) values (?, ?, 3)";
  ASSERT_EQ(sqlite3_prepare_v2(db.Handle(), sql, -1, &insert, nullptr), SQLITE_OK);
  for (const char* code : codes) {
    sqlite3_bind_text(insert, 1, code, -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 2, code, -1, SQLITE_STATIC);
    ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  ASSERT_EQ(db.Exec("insert into DocImages select ItemId, rowid, ItemName from Documents"), "");

  for (const char* table : {"documents", "docimages"}) {
    std::string shift = std::string("update ") + table +
                        " set itemid='01'+format(cast(substring(itemid,3,2) as int)+1,'00')"
                        "+substring(itemid,5,len(itemid)-4)"
                        " where substring(itemid,1,2)='01' and substring(itemid,1,4)>='0103'";
    ASSERT_EQ(db.ExecTsql(shift), "") << RewriteTsql(shift);
  }
  const std::vector<std::string> shifted = {"01",    "0102",    "0104", "010401", "0105",
                                            "01100", "0110001", "02",   "0203"};
  EXPECT_EQ(db.Column("select ItemId from Documents order by rowid"), shifted);
  EXPECT_EQ(db.Column("SELECT  [ItemId] FROM DocImages ORDER BY ImageId"), shifted);
  EXPECT_EQ(db.Column("select ItemName from Documents where ItemId = '010401'"),
            std::vector<std::string>{"010301"});

  ASSERT_EQ(db.ExecTsql("update documents set children=children+1 where itemid='01'"), "");
  ASSERT_EQ(db.ExecTsql("update documents set children=children-1 where itemid='02'"), "");
  EXPECT_EQ(db.Value("select children from documents where itemid='01'"), "integer 4");
  EXPECT_EQ(db.Value("select children from documents where itemid='02'"), "integer 2");

  EXPECT_EQ(db.Column(RewriteTsql("select ItemId from Documents where len(rtrim(ItemId))=2 and "
                                  "substring(itemid,1,2)='01'")),
            std::vector<std::string>{"01"});
}

TEST(ClientStatementsTest, CreatedColumnsKeepCodesAsText) {
  Db db;
  for (const std::string& s :
       SplitBatch(" CREATE TABLE Documents (ItemId nvarchar(40), Children smallint)\r\n")) {
    ASSERT_EQ(db.ExecTsql(s), "");
  }
  ASSERT_EQ(db.Exec("insert into Documents values ('0103', '7')"), "");
  EXPECT_EQ(db.Value("select ItemId from Documents"), "text '0103'");
  EXPECT_EQ(db.Value("select Children from Documents"), "integer 7");
}
