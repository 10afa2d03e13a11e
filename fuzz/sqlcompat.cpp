// The stand-in's T-SQL rewriting: any statement is rewritten or refused with the documented
// error; text without + & ^ | N'...' or IF passes unchanged, a text with a rewritten guard
// (IF ... RAISERROR) reads back as itself, batches split into pieces of the batch; a rewritten
// query runs on SQLite with the T-SQL functions, bounded in steps and memory and allowed to
// read only.
#include "standin/sqlcompat.h"

#include <sqlite3.h>

#include <stdexcept>
#include <string>

#include "fuzz/fuzz_util.h"
#include "platform/text.h"

using namespace arkivo;
using fuzz::Require;

namespace {

int ReadOnly(void*, int action, const char*, const char*, const char*, const char*) {
  switch (action) {
    case SQLITE_SELECT:
    case SQLITE_READ:
    case SQLITE_FUNCTION:
    case SQLITE_RECURSIVE:
      return SQLITE_OK;
    default:
      return SQLITE_DENY;
  }
}

sqlite3* Database() {
  static sqlite3* db = [] {
    sqlite3* handle = nullptr;
    Require(sqlite3_open(":memory:", &handle) == SQLITE_OK, "no in-memory database");
    Require(RegisterTsqlFunctions(handle) == SQLITE_OK, "the T-SQL functions do not register");
    sqlite3_limit(handle, SQLITE_LIMIT_LENGTH, 1 << 20);
    sqlite3_limit(handle, SQLITE_LIMIT_SQL_LENGTH, 1 << 20);
    sqlite3_set_authorizer(handle, ReadOnly, nullptr);
    return handle;
  }();
  return db;
}

void Run(const std::string& sql) {
  sqlite3* db = Database();
  int steps = 0;
  sqlite3_progress_handler(
      db, 1000, [](void* count) -> int { return ++*static_cast<int*>(count) > 200; }, &steps);
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK && statement) {
    for (int row = 0; row < 100 && sqlite3_step(statement) == SQLITE_ROW; ++row) {
      for (int c = 0; c < sqlite3_column_count(statement); ++c) sqlite3_column_text(statement, c);
    }
  }
  sqlite3_finalize(statement);
  sqlite3_progress_handler(db, 0, nullptr, nullptr);
}

// Calls of tsql_raiserror, in any letter case.
size_t RaiserrorCalls(std::string_view text) {
  const std::string lower = ToLowerAscii(text);
  size_t count = 0;
  for (size_t at = 0; (at = lower.find("tsql_raiserror(", at)) != lower.npos; ++at) ++count;
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const std::string rewritten = RewriteTsql(text);
    // Besides + and N'...', a - after & ^ | gets parentheses (SQLite binds it tighter), and a
    // guard becomes a SELECT.
    if (text.find_first_of("+&^|") == text.npos && text.find("N'") == text.npos &&
        text.find("n'") == text.npos && ToLowerAscii(text).find("if") == text.npos)
      Require(rewritten == text, "a statement without + & ^ | N'...' or IF changed");
    // A guard's message goes back into a literal of its own: the whole text reads back
    // unchanged, so no quote of the message ended that literal early.
    if (RaiserrorCalls(rewritten) > RaiserrorCalls(text)) {
      bool same = false;
      try {
        same = RewriteTsql(rewritten) == rewritten;
      } catch (const std::invalid_argument&) {
      }
      Require(same, "a rewritten guard does not read back as itself");
    }
    Run(rewritten);
  } catch (const std::invalid_argument&) {
  }
  try {
    for (const std::string& piece : SplitBatch(text))
      Require(text.find(piece) != text.npos, "a piece of a batch is not in the batch");
  } catch (const std::invalid_argument&) {
  }
  return 0;
}
