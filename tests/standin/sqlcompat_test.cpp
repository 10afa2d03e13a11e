/*
 * Checks three things that let T-SQL run on SQLite: SQL functions registered on a connection,
 * RewriteTsql, which turns T-SQL text into SQLite text, and SplitBatch, which cuts a batch at line
 * breaks. The tests build on each other: first the functions alone, then the rewritten text
 * compared with exact strings, then that text executed, and at the end the statements
 * catalogue/sql builds. Rewritten text calls tsql_add and tsql_raiserror, so the functions must be
 * registered on a connection before such text runs there. Db does this when constructed and gives
 * each test a private in-memory database. Its results come back as strings, so most tests are
 * tables of input and expected text.
 */
#include "standin/sqlcompat.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/sql.h"

using namespace arkivo;

namespace {

// An in-memory database with the T-SQL functions registered.
class Db {
 public:
  // Without an open connection no test could say anything, so a failed open ends the process. A
  // failed registration is only recorded as a test failure, and the cases that follow then show
  // which functions are absent.
  Db() {
    if (sqlite3_open(":memory:", &db_) != SQLITE_OK) std::abort();
    EXPECT_EQ(RegisterTsqlFunctions(db_), SQLITE_OK);
  }
  // SQLite refuses to close a connection that still has unfinalized statements, so whatever is
  // prepared on db_, through Handle() as well, must be finalized before the Db goes out of scope.
  ~Db() { sqlite3_close(db_); }
  // Each Db owns its connection; a copy would close the same handle a second time.
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Runs statements; returns "" or SQLite's error message.
  std::string Exec(const std::string& sql) {
    char* error = nullptr;
    // sqlite3_exec runs the statements of the text in order and stops at the first that fails. The
    // guard tests depend on this: a guard that fires keeps the statements after it from running.
    sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
    // The message is memory that SQLite allocated, so it is copied before sqlite3_free releases
    // it. It stays null on success, which becomes "" here. An error whose message is empty
    // therefore looks like success to callers of Exec.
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
    // Only the first statement of the text is compiled. Errors found at this point, such as a
    // wrong number of arguments, get the same "error: " prefix as those raised while running. A
    // failed prepare leaves stmt null, so the early return has nothing to finalize.
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      return "error: " + std::string(sqlite3_errmsg(db_));
    }
    std::string result;
    // Errors a function raises for its arguments appear at this step, not at prepare. A query
    // without rows takes this branch too, so callers must ask for something that yields a row.
    if (sqlite3_step(stmt) != SQLITE_ROW) {
      result = "error: " + std::string(sqlite3_errmsg(db_));
    } else {
      // The type is read before any column_text call, because SQLite may convert the value for
      // that call and the reported type is then undefined.
      switch (sqlite3_column_type(stmt, 0)) {
        case SQLITE_INTEGER:
          result = "integer " + std::to_string(sqlite3_column_int64(stmt, 0));
          break;
        case SQLITE_FLOAT:
          // SQLite's own text form gives "2.5", where std::to_string would give "2.500000" and
          // break the comparison.
          result =
              "real " + std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
          break;
        case SQLITE_TEXT:
          result = "text '" +
                   std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))) + "'";
          break;
        case SQLITE_BLOB: {
          // The pointer is null for an empty blob, but the byte count is then 0 and the loop never
          // reads it. The memory belongs to the statement, so the hex text has to be built before
          // sqlite3_finalize.
          auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, 0));
          result = "blob ";
          for (int i = 0; i < sqlite3_column_bytes(stmt, 0); ++i) {
            static const char kHex[] = "0123456789abcdef";
            // High half first, then the low one: byte 0x0a gives '0' and 'a'.
            result += kHex[p[i] >> 4];
            result += kHex[p[i] & 15];
          }
          break;
        }
        // SQLite has five storage classes, and with the four above handled only NULL is left.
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
    // A failed prepare is recorded but does not leave the method. stmt is then null, the first
    // step returns an error code instead of a row, and the caller gets an empty vector.
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db_);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      auto* text = sqlite3_column_text(stmt, 0);
      // sqlite3_column_text returns a null pointer for SQL NULL, from which no std::string may be
      // built.
      values.push_back(text != nullptr ? reinterpret_cast<const char*>(text) : "NULL");
    }
    sqlite3_finalize(stmt);
    return values;
  }

  // Lends the connection to tests that need a result code or bound parameters, which Exec and
  // Value do not offer. Db keeps ownership, so callers must not close it.
  sqlite3* Handle() { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// One row of a test table. It stores bare pointers, so a std::string whose c_str() is put in must
// outlive the table. What expected means depends on the test: a value as Db::Value writes it, a
// whole rewritten statement, or the start of an exception's message.
struct Case {
  const char* input;
  const char* expected;  // "error: name" matches any error message starting so
};

// Compares one query's result. Db::Value puts "error: " before SQLite's message, so an expected
// "error: format" demands that the message itself begins with the function's name, while a bare
// "error" accepts any failure.
void ExpectValue(Db& db, const std::string& sql, const std::string& expected) {
  std::string actual = db.Value(sql);
  if (expected.rfind("error", 0) == 0) {
    // rfind with position 0 can match only at the very start, so this is a starts-with test.
    EXPECT_EQ(actual.rfind(expected, 0), 0u) << sql << "\n  gave " << actual;
  } else {
    EXPECT_EQ(actual, expected) << sql;
  }
}

// Wraps each input in a SELECT without FROM, which yields exactly one row. One database serves the
// whole table because these expressions leave nothing behind.
void ExpectValues(const std::vector<Case>& cases) {
  Db db;
  for (const Case& c : cases) ExpectValue(db, std::string("select ") + c.input, c.expected);
}

}  // namespace

// Blanks are cut at the end first and characters counted afterwards. 'äöü ß ' has six characters,
// the last blank goes and 5 remain; counting UTF-8 bytes would give 9. A number is measured by its
// text.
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

// Text is measured as UTF-16: 'abc' is three units of two bytes, so 6, and '安装' is two units, so
// 4, though it takes six bytes in UTF-8. Hashes follow the same rule, which is why 'abc' and the
// blob x'616263' have different ones even though their UTF-8 bytes are equal: a blob is hashed as
// it stands.
TEST(TsqlFunctionsTest, DatalengthAndHashbytes) {
  ExpectValues({
      {"datalength('abc')", "integer 6"},  // text counts as UTF-16
      {"datalength('安装')", "integer 4"},
      {"datalength(x'00ff')", "integer 2"},
      {"datalength(null)", "null"},
      {"hex(hashbytes('SHA2_256', 'abc'))",
       "text '13E228567E8249FCE53337F25D7970DE3BD68AB2653424C7B8F9FD05E33CAEDF'"},
      {"hex(hashbytes('sha2_256', x'616263'))",
       "text 'BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD'"},
      {"hashbytes('SHA2_256', null)", "null"},
      {"hashbytes('MD5', 'abc')", "error"},
  });
}

// Only whole numbers with patterns of '0' and '#' are taken. A real counts as whole if it has no
// fraction, so 12.0 works and 2.5 fails, while the text '4' is refused. The sign does not use up a
// place: -5 with '00' gives '-05'. The lowest 64-bit integer is included because simply negating
// it to get its digits would overflow.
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

// The start and length mark out a window that is then cut to the text. Start -1 with length 3
// covers positions -1, 0 and 1, of which only 1 exists, so 'a' is left. SQLite's own function
// counts a negative start from the end instead and would answer 'f'. The cases with
// 9223372036854775807 need the window's end to be worked out without overflowing, since start plus
// length does not fit in 64 bits.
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

// The argument types choose the operation: two texts or two blobs are joined, and text beside a
// number is read as a number of that number's kind. So ' +1.5' works with 1.0, but '1.5' fails
// with the integer 1. A null on either side gives null. Results out of range, integer or real, are
// errors rather than wrapped or infinite values.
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

// SQLite accepts only functions registered as deterministic in index expressions, so CREATE INDEX
// itself would fail if len, format or substring lost that flag. The table is empty, so nothing but
// the flag is tested here.
TEST(TsqlFunctionsTest, UsableInIndexesAsDeterministic) {
  Db db;
  EXPECT_EQ(db.Exec("create table t (a text); create index t_len on t (len(a));"
                    "create index t_key on t (format(length(a), '00') || substring(a, 1, 2))"),
            "");
}

// SQLite's + only adds numbers, so each binary plus becomes a tsql_add call that decides by type
// when it runs. Calls nest to the left, as in a + b + c, while a plus that begins an operand is a
// sign and stays. Only the operator gives way to a comma, so comments survive. The line break
// after a -- comment must survive too, or the closing parenthesis would become part of the
// comment.
TEST(RewriteTsqlTest, RewritesBinaryPlus) {
  // The body print replacements go by the column name, not by a FROM clause, as the hashbytes case
  // without one shows. They apply to datalength of ItemContent alone and to its SHA2_256 hash,
  // with or without the cast to nvarchar(max). The subquery refers to Documents.rowid, so the
  // result can run only where Documents is in scope.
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
      // SQLite's type names take numbers only.
      {"'[' + cast(c as nvarchar(max)) + ']'", "tsql_add(tsql_add('[', cast(c as nvarchar)), ']')"},
      {"cast(c as VarChar ( MAX )) = 'x'", "cast(c as VarChar) = 'x'"},
      {"cast(c as nvarchar(20))", "cast(c as nvarchar(20))"},
      // A body's fingerprint is read from the table kept beside Documents.
      {"select DataLength(ItemContent) as Bytes, HashBytes('SHA2_256',cast(ItemContent as "
       "nvarchar(max))) from Documents",
       "select (SELECT Bytes FROM tsql_body_prints WHERE Row = Documents.rowid) as Bytes, "
       "(SELECT Hash FROM tsql_body_prints WHERE Row = Documents.rowid) from Documents"},
      {"hashbytes(N'sha2_256', ItemContent) + 1",
       "tsql_add((SELECT Hash FROM tsql_body_prints WHERE Row = Documents.rowid), 1)"},
      // Anything else runs the functions.
      {"datalength(ItemName), datalength(ItemContent + 'x'), hashbytes('MD5', ItemContent)",
       "datalength(ItemName), datalength(tsql_add(ItemContent, 'x')), hashbytes('MD5', ItemContent)"},
  };
  for (const Case& c : cases) EXPECT_EQ(RewriteTsql(c.input), c.expected) << c.input;
}

// Rewriting must change nothing but what SQLite would misread, so odd spacing, line breaks and
// comments have to come back unaltered.
TEST(RewriteTsqlTest, PassesEverythingElseThroughByteForByte) {
  // Several cases turn on what stands before a sign. After words such as then, else, not, and, or
  // and distinct a new operand begins, so the plus there is no operator; reading such a word as a
  // column name would produce a tsql_add call. The plus in 1e+5 belongs to the number, and += is a
  // single token.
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
      // SQLite's own IF of CREATE and DROP is no guard.
      "create table if not exists t (a int)",
      "CREATE UNIQUE INDEX If Not Exists i ON t (a)",
      "create temp view if not exists v as select 1",
      "drop table if exists t; drop trigger IF EXISTS tr",
      // Names and functions that only look like IF or RAISERROR.
      "select [if], \"raiserror\", @if, ifnull(a, 0), iif(a, 1, 2) from t where 'if' = x",
  };
  for (const char* s : statements) EXPECT_EQ(RewriteTsql(s), s);
}

// Shows that the rewritten text also computes what T-SQL would, not only that it looks right. For
// 6 & 3 - 1, T-SQL works from the left: 6 & 3 is 2, minus 1 gives 1. SQLite without the added
// parentheses would take 3 - 1 first and answer 6 & 2, which is 2.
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
      {"'[' + cast(' a  ' as nvarchar(max)) + ']'", "text '[ a  ]'"},
  };
  for (const Case& c : cases) {
    // The complete SELECT is rewritten, so the keyword before the expression passes through the
    // rewriter as well.
    ExpectValue(db, RewriteTsql(std::string("select ") + c.input), c.expected);
  }
}

TEST(RewriteTsqlTest, RejectsTextItCannotRead) {
  // These are std::string, not Case, because the last one contains a NUL character: 13 characters,
  // the NUL, then 12 more make the 26 given. SQLite reads only as far as the NUL and would see
  // "delete from t" without its condition, so such text must be refused instead of passed on.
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
    // Offsets count from 0 and point at the opening quote: 26 characters come before it in this
    // statement.
    EXPECT_NE(std::string(e.what()).find("unterminated string at offset 26"), std::string::npos)
        << e.what();
  }
  // The parentheses balance, so nothing but the depth of nesting can be the objection. The test
  // fixes no exact limit, only that 500 levels are beyond it.
  std::string deep = "select " + std::string(500, '(') + "1" + std::string(500, ')');
  EXPECT_THROW(RewriteTsql(deep), std::invalid_argument);
}

// SQLite has no IF statement, so a guard becomes a SELECT whose CASE reaches tsql_raiserror only
// when the condition holds. Severity and state are checked while rewriting and then dropped,
// because the function takes just the message.
TEST(RewriteTsqlTest, RewritesGuards) {
  // RAISERROR reads its message as a format string and tsql_raiserror takes it literally, so %%
  // must become % during rewriting. Doubled quotes stay doubled because the message is still an
  // SQL literal afterwards. The severity 018 is read as decimal 18, the highest one accepted; the
  // lowest is 11, and the state runs from 0 to 255.
  const std::vector<Case> cases = {
      // The client's two guards.
      {"if exists (select 1 from Documents where ItemId='0103') raiserror('The item code is "
       "taken.',16,1)",
       "SELECT CASE WHEN EXISTS (select 1 from Documents where ItemId='0103') THEN "
       "tsql_raiserror('The item code is taken.') END"},
      {"if not exists (select 1 from Documents where ItemId='0104' and "
       "ltrim(rtrim(ItemName))='Foo') raiserror('The item was changed.',16,1)",
       "SELECT CASE WHEN NOT EXISTS (select 1 from Documents where ItemId='0104' and "
       "ltrim(rtrim(ItemName))='Foo') THEN tsql_raiserror('The item was changed.') END"},
      // Keywords in any case; blanks, line breaks and comments between the guard's own tokens
      // give way, those before it, inside the subquery and before the ';' stay.
      {"  -- guard\r\nIF\r\n\tNot  ExIsTs(\r\n SELECT 1 FROM t /* x */)\r\n RaisError ( 'm' , 16 "
       ", 1 ) ;",
       "  -- guard\r\nSELECT CASE WHEN NOT EXISTS (\r\n SELECT 1 FROM t /* x */) THEN "
       "tsql_raiserror('m') END ;"},
      {"if exists(select 1)raiserror('m',16,1);",
       "SELECT CASE WHEN EXISTS (select 1) THEN tsql_raiserror('m') END;"},
      // The message: N'...' becomes '...', a doubled quote stays doubled, %% is a percent sign.
      {"if exists (select 1) raiserror(N'\xE7\x9B\xAE\xE5\xBD\x95 taken', 16, 1)",
       "SELECT CASE WHEN EXISTS (select 1) THEN tsql_raiserror('\xE7\x9B\xAE\xE5\xBD\x95 taken') "
       "END"},
      {"if exists (select 1) raiserror('It''s 100%% ''taken''', 16, 1)",
       "SELECT CASE WHEN EXISTS (select 1) THEN tsql_raiserror('It''s 100% ''taken''') END"},
      {"if exists (select 1) raiserror('', 16, 1)",
       "SELECT CASE WHEN EXISTS (select 1) THEN tsql_raiserror('') END"},
      {"if exists (select 1) raiserror('-- /* ; )', 16, 1)",  // only text, however it looks
       "SELECT CASE WHEN EXISTS (select 1) THEN tsql_raiserror('-- /* ; )') END"},
      // The bounds of severity and state; leading zeros are still whole numbers.
      {"if exists (select 1) raiserror('m', 11, 0)",
       "SELECT CASE WHEN EXISTS (select 1) THEN tsql_raiserror('m') END"},
      {"if exists (select 1) raiserror('m', 018, 255)",
       "SELECT CASE WHEN EXISTS (select 1) THEN tsql_raiserror('m') END"},
      // The subquery is rewritten as every statement is.
      {"if exists (select 1 from t where a + N'x' = 'bx' and exists (select 1 from u)) "
       "raiserror('m', 16, 1)",
       "SELECT CASE WHEN EXISTS (select 1 from t where tsql_add(a, 'x') = 'bx' and exists "
       "(select 1 from u)) THEN tsql_raiserror('m') END"},
      {"if exists (with c as (select 1 as x) select x from c) raiserror('m', 16, 1)",
       "SELECT CASE WHEN EXISTS (with c as (select 1 as x) select x from c) THEN "
       "tsql_raiserror('m') END"},
      {"if exists ((select 1)) raiserror('m', 16, 1)",  // a subquery in parentheses of its own
       "SELECT CASE WHEN EXISTS ((select 1)) THEN tsql_raiserror('m') END"},
      // Statements of their own around it, separated by ';'.
      {"insert into t values (1); if exists (select 1 from t) raiserror('m', 16, 1); "
       "if not exists (select 2) raiserror('n', 16, 1);insert into t values (2)",
       "insert into t values (1); SELECT CASE WHEN EXISTS (select 1 from t) THEN "
       "tsql_raiserror('m') END; SELECT CASE WHEN NOT EXISTS (select 2) THEN "
       "tsql_raiserror('n') END;insert into t values (2)"},
  };
  for (const Case& c : cases) EXPECT_EQ(RewriteTsql(c.input), c.expected) << c.input;
}

// Whatever cannot be turned into an equivalent SQLite statement must throw, with a message that
// names the reason, so that no guard is silently dropped or changed.
TEST(RewriteTsqlTest, RejectsOtherIfAndRaiserror) {
  // One character more than the longest message accepted. The string is a named variable because
  // the table below keeps only a pointer to its characters.
  const std::string too_long =
      "if exists (select 1) raiserror('" + std::string(2048, 'x') + "', 16, 1)";
  // Each expected text is the start of the message after the common prefix. The severity
  // 99999999999 must show up with its own digits: cut to 32 bits it would be reported as
  // 1215752191. In the last case the reader meets RAISERROR inside the open parenthesis before it
  // reaches the end of the text, so that is the complaint, not the parenthesis.
  const std::vector<Case> cases = {
      // Format directives other than %% would give another text than SQL Server's.
      {"if exists (select 1) raiserror('item %s', 16, 1)", "RAISERROR message: only %% is"},
      {"if exists (select 1) raiserror('100%', 16, 1)", "RAISERROR message: only %% is"},
      {"if exists (select 1) raiserror('%%%d', 16, 1)",  // the third % starts a directive
       "RAISERROR message: only %% is"},
      // SQL Server cuts a message of more than 2047 characters.
      {too_long.c_str(), "RAISERROR message: longer than 2047"},
      // Below 11 SQL Server only informs and the statement succeeds; above 18 it needs WITH LOG.
      {"if exists (select 1) raiserror('m', 10, 1)", "RAISERROR severity 10 is not supported"},
      {"if exists (select 1) raiserror('m', 0, 1)", "RAISERROR severity 0 is not supported"},
      {"if exists (select 1) raiserror('m', 19, 1)", "RAISERROR severity 19 is not supported"},
      {"if exists (select 1) raiserror('m', 99999999999, 1)",  // beyond int: no wrap-around
       "RAISERROR severity 9999"},
      {"if exists (select 1) raiserror('m', 16, 256)", "RAISERROR state 256 is not supported"},
      {"if exists (select 1) raiserror('m', -1, 1)", "RAISERROR severity must be a whole"},
      {"if exists (select 1) raiserror('m', 16.0, 1)", "RAISERROR severity must be a whole"},
      {"if exists (select 1) raiserror('m', 0x10, 1)", "RAISERROR severity must be a whole"},
      {"if exists (select 1) raiserror('m', @severity, 1)", "RAISERROR severity must be a whole"},
      {"if exists (select 1) raiserror('m', 16, '1')", "RAISERROR state must be a whole"},
      // Other forms of RAISERROR.
      {"if exists (select 1) raiserror(50001, 16, 1)", "RAISERROR expects its message as a"},
      {"if exists (select 1) raiserror(@message, 16, 1)", "RAISERROR expects its message as a"},
      {"if exists (select 1) raiserror('m' + 'n', 16, 1)",  // a literal, not an expression
       "RAISERROR expects a message, a"},
      {"if exists (select 1) raiserror('m', 16)", "RAISERROR expects a message, a"},
      {"if exists (select 1) raiserror('m')", "RAISERROR expects a message, a"},
      {"if exists (select 1) raiserror('m', 16, 1, 'x')", "RAISERROR arguments for the message"},
      {"if exists (select 1) raiserror('m', 16, 1", "')' expected after RAISERROR's state"},
      {"if exists (select 1) raiserror 'm', 16, 1", "'(' expected after RAISERROR"},
      {"if exists (select 1) raiserror('m', 16, 1) with nowait", "RAISERROR options (WITH"},
      {"raiserror('m', 16, 1)", "RAISERROR is supported only as IF"},  // unconditional
      {"select case when 1 then raiserror('m', 16, 1) end", "RAISERROR is supported only as IF"},
      // Other forms of IF.
      {"if 1 = 1 raiserror('m', 16, 1)", "IF is supported only as IF [NOT] EXISTS"},
      {"if (exists (select 1)) raiserror('m', 16, 1)", "IF is supported only as IF [NOT] EXISTS"},
      {"if not not exists (select 1) raiserror('m', 16, 1)", "IF is supported only as IF"},
      {"if exists select 1 raiserror('m', 16, 1)", "IF is supported only as IF [NOT] EXISTS"},
      {"if", "IF is supported only as IF [NOT] EXISTS"},  // nothing after it
      {"if exists (1) raiserror('m', 16, 1)", "EXISTS expects a subquery"},
      {"if exists () raiserror('m', 16, 1)", "EXISTS expects a subquery"},
      {"if exists (select 1) begin raiserror('m', 16, 1) end", "RAISERROR expected after IF"},
      {"if exists (select 1)", "RAISERROR expected after IF"},
      {"if exists (select 1) raiserror('m', 16, 1) else insert into t values (1)",
       "IF ... ELSE is not supported"},
      // SQL Server would take what follows for the next statement; here it needs its ';'.
      {"if exists (select 1) raiserror('m', 16, 1) insert into t values (1)",
       "';' expected after RAISERROR"},
      // Where a guard cannot be.
      {"insert into t values (1) if exists (select 1) raiserror('m', 16, 1)",
       "IF must begin a statement"},
      {"select a from t if", "IF must begin a statement"},  // not a name either, as in T-SQL
      {"select 1 where (if exists (select 1) raiserror('m', 16, 1))", "IF inside an expression"},
      {"if exists (select 1 from t where if = 1) raiserror('m', 16, 1)", "IF inside an expression"},
      // Text that cannot be read is refused for what the reader stumbles on first.
      {"if exists (select 1) raiserror('m, 16, 1)", "unterminated string"},
      {"if exists (select 1", "'(' without ')'"},
      {"if exists (select 1 raiserror('m', 16, 1)", "RAISERROR is supported only as IF"},
  };
  for (const Case& c : cases) {
    try {
      const std::string rewritten = RewriteTsql(c.input);
      // Reached only if nothing was thrown; the rewritten text is printed to show what was wrongly
      // accepted.
      ADD_FAILURE() << c.input << "\n  gave " << rewritten;
    } catch (const std::invalid_argument& e) {
      const std::string expected = std::string("T-SQL statement: ") + c.expected;
      EXPECT_EQ(std::string(e.what()).rfind(expected, 0), 0u) << c.input << "\n  " << e.what();
    }
  }
  try {
    RewriteTsql("if exists (select 1) raiserror('item %d', 16, 1)");
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& e) {
    // The whole message is compared once here. The offset is that of the directive, not of the
    // literal: the opening quote is at 31 and the % at 37.
    EXPECT_STREQ(e.what(),
                 "T-SQL statement: RAISERROR message: only %% is supported, not '%d' at offset 37");
  }
}

// The guards on SQLite: the statement fails with exactly the message when the condition holds and
// does nothing otherwise.
TEST(RewriteTsqlTest, GuardsFailWithTheirMessage) {
  Db db;
  ASSERT_EQ(db.ExecTsql(" CREATE TABLE Documents(ItemId nvarchar(12) NULL, ItemName nvarchar(50) "
                        "NULL)"),
            "");
  // The blanks around Foo make the ltrim(rtrim(...)) in the guards matter; without trimming, the
  // comparison with 'Foo' would not hold.
  ASSERT_EQ(db.Exec("insert into Documents values ('0103', 'Bar'), ('0104', '  Foo ')"), "");
  // The longest message that is still accepted, which must arrive uncut. Both strings have to live
  // as long as the table, which points into them.
  const std::string longest(2047, 'x');
  const std::string longest_guard = "if exists (select 1) raiserror('" + longest + "', 16, 1)";
  // An expected "" means that the guard did not fire. In the case with '01' + '04' the rewritten
  // condition joins the texts to '0104', finds that row and so NOT EXISTS is false; adding them as
  // numbers would give 5 and raise 'gone'.
  const std::vector<Case> cases = {
      {"if exists (select 1 from Documents where ItemId='0103') raiserror('The item code is "
       "taken.',16,1)",
       "The item code is taken."},
      {"if exists (select 1 from Documents where ItemId='0105') raiserror('The item code is "
       "taken.',16,1)",
       ""},
      {"if not exists (select 1 from Documents where ItemId='0104' and "
       "ltrim(rtrim(ItemName))='Foo') raiserror('The item was changed.',16,1)",
       ""},
      {"if not exists (select 1 from Documents where ItemId='0104' and "
       "ltrim(rtrim(ItemName))='Bar') raiserror('The item was changed.',16,1)",
       "The item was changed."},
      {"IF NOT EXISTS (SELECT 1 FROM Documents WHERE ItemId = '01' + '04') RAISERROR(N'gone', 16, "
       "1);",
       ""},
      {"if exists (select 1 from Documents) raiserror(N'\xE7\x9B\xAE\xE5\xBD\x95: it''s 100%% "
       "taken', 16, 1)",
       "\xE7\x9B\xAE\xE5\xBD\x95: it's 100% taken"},
      {longest_guard.c_str(), longest.c_str()},
      // The first guard that fires ends the text: the insert after it does not run.
      {"if exists (select 1 from Documents where 0) raiserror('first', 16, 1); "
       "if exists (select 1 from Documents) raiserror('second', 16, 1); "
       "insert into Documents values ('0199', 'after')",
       "second"},
  };
  for (const Case& c : cases) EXPECT_EQ(db.ExecTsql(c.input), c.expected) << c.input;
  // Still the two rows inserted at the start, so the insert behind the guard that fired had no
  // effect.
  EXPECT_EQ(db.Value("select count(*) from Documents"), "integer 2");

  // Even an empty message fails the statement.
  sqlite3_stmt* stmt = nullptr;
  // Exec returns "" both for success and for an error with an empty message, so this case steps a
  // prepared statement and looks at the result code itself.
  const std::string empty = RewriteTsql("if exists (select 1) raiserror('', 16, 1)");
  ASSERT_EQ(sqlite3_prepare_v2(db.Handle(), empty.c_str(), -1, &stmt, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_step(stmt), SQLITE_ERROR);
  EXPECT_STREQ(sqlite3_errmsg(db.Handle()), "");
  sqlite3_finalize(stmt);

  ExpectValue(db, "select tsql_raiserror('direct')", "error: direct");
  // A null message is an error as well, reported under the function's own name since there is no
  // text to show.
  ExpectValue(db, "select tsql_raiserror(null)", "error: tsql_raiserror");
  EXPECT_EQ(db.Exec("select tsql_raiserror('never') where 0"), "");  // no row, no call
}

// A line break ends a statement unless it lies within a string, a bracketed name or a comment, so
// a statement spread over lines in any other way would be cut apart. Pieces holding only blanks or
// comments are dropped; the rest keep their leading blanks and trailing comments.
TEST(SplitBatchTest, SplitsAtLineBreaks) {
  // Has a list where Case has one string, because a batch can give several statements or none.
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
  // An open string runs over the line break to the end, so the text is refused instead of being
  // split inside the string.
  EXPECT_THROW(SplitBatch("select 'a\r\nselect 2"), std::invalid_argument);
}

namespace {

// The three tables as the client creates them: its statements in one batch, split as the
// stand-in splits a batch.
void CreateClientTables(Db& db) {
  std::string batch;
  // Each statement is followed by CR LF, so the split below depends on none of them containing a
  // line break of its own outside strings, brackets and comments.
  for (const std::string& s : SplitStatements(DefaultTableStatements())) batch += s + "\r\n";
  const std::vector<std::string> statements = SplitBatch(batch);
  // A fatal assertion leaves only this helper, not the test that called it, which is why the
  // callers wrap the call in ASSERT_NO_FATAL_FAILURE. A statement cut in two would show up here as
  // a higher count.
  ASSERT_EQ(statements.size(), 3u);
  for (const std::string& s : statements) ASSERT_EQ(db.ExecTsql(s), "") << s;
}

}  // namespace

// The client's own statements end to end, as catalogue/sql builds them: table creation, the
// insertion shift that makes room for a new entry at 0103, the child counters and the
// key-allocation filter.
TEST(ClientStatementsTest, InsertionShiftRenumbersCodes) {
  Db db;
  ASSERT_NO_FATAL_FAILURE(CreateClientTables(db));

  // The codes are chosen around 0103: a sibling before it, the entry itself with a child, siblings
  // after it, and another branch. 0199 and its child test what happens when the two-digit number
  // runs out.
  const char* codes[] = {"01", "0102", "0103", "010301", "0104", "0199", "019901", "02", "0203"};
  sqlite3_stmt* insert = nullptr;
  // ItemName receives the code as inserted, so a row can still be recognised after its ItemId
  // changes. Children starts at 3 everywhere, which lets both counting up and counting down be
  // seen.
  const char* sql = "insert into Documents (ItemId, ItemName, Children) values (?, ?, 3)";
  ASSERT_EQ(sqlite3_prepare_v2(db.Handle(), sql, -1, &insert, nullptr), SQLITE_OK);
  for (const char* code : codes) {
    // SQLITE_STATIC tells SQLite not to copy the text, which is allowed because the literals
    // outlive the statement.
    sqlite3_bind_text(insert, 1, code, -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 2, code, -1, SQLITE_STATIC);
    ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
    // A statement that has been stepped must be reset before new values can be bound to it.
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  // ImageId takes the rowid of the document, so ordering the images by ImageId gives the same
  // sequence as ordering the documents by rowid, and one expected list serves both tables.
  ASSERT_EQ(db.Exec("insert into DocImages (ItemId, ImageId, ImageDesc) "
                    "select ItemId, rowid, ItemName from Documents"),
            "");

  // The texts are run one by one in the order StatementTexts returns them, each rewritten first.
  for (const std::string& shift : StatementTexts(ShiftCodesSql("01", "0103")))
    ASSERT_EQ(db.ExecTsql(shift), "") << RewriteTsql(shift);
  // Codes under 01 from 0103 on move up by one, and descendants change only in that part: 010301
  // becomes 010401. 0199 becomes 01100, one character wider, and its child 0110001. 0102 and
  // everything under 02 stay as they were.
  const std::vector<std::string> shifted = {"01",    "0102",    "0104", "010401", "0105",
                                            "01100", "0110001", "02",   "0203"};
  EXPECT_EQ(db.Column("select ItemId from Documents order by rowid"), shifted);
  EXPECT_EQ(db.Column("SELECT  [ItemId] FROM DocImages ORDER BY ImageId"), shifted);
  // The row now at 010401 still carries the name 010301, so it is the same row renumbered and not
  // another one that took its place.
  EXPECT_EQ(db.Column("select ItemName from Documents where ItemId = '010401'"),
            std::vector<std::string>{"010301"});

  ASSERT_EQ(db.ExecTsql(ChildAddedSql("01")), "");
  ASSERT_EQ(db.ExecTsql(ChildRemovedSql("02")), "");
  EXPECT_EQ(db.Value("select children from documents where itemid='01'"), "integer 4");
  EXPECT_EQ(db.Value("select children from documents where itemid='02'"), "integer 2");

  // The rows the key allocation counts for a new item at the top level and below 01: codes of
  // the level's width only (01100, which the shift made of 0199, is not counted).
  const std::vector<std::pair<std::string, std::vector<std::string>>> keys = {
      {"", {"01", "02"}}, {"01", {"0102", "0104", "0105"}}};
  // Below 01 the filter must leave out 010401 and 01100, which have six and five characters
  // instead of four. 0103 does not appear because the shift has freed it. Sorting by ItemId makes
  // the comparison independent of the order in which rows are stored.
  for (const auto& [parent, counted] : keys)
    EXPECT_EQ(db.Column(RewriteTsql("select ItemId from Documents where " +
                                    NewItemKeyRequest(parent, 2).Filter + " order by ItemId")),
              counted)
        << parent;
}

// SQLite converts values on insertion according to the declared column type. A numeric column
// would turn '0103' into 103 and lose the leading zero that the codes depend on, while Children
// must turn the text '7' into an integer. Both values are inserted as text so that the columns
// alone decide.
TEST(ClientStatementsTest, CreatedColumnsKeepCodesAsText) {
  Db db;
  ASSERT_NO_FATAL_FAILURE(CreateClientTables(db));
  ASSERT_EQ(db.Exec("insert into Documents (ItemId, Children) values ('0103', '7')"), "");
  EXPECT_EQ(db.Value("select ItemId from Documents"), "text '0103'");
  EXPECT_EQ(db.Value("select Children from Documents"), "integer 7");
}
