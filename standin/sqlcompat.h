// T-SQL on SQLite: the client sends SQL Server statements, and the stand-in runs them on SQLite
// with SQL Server's results. String "+" is the part SQLite cannot express (it always adds
// numbers), so binary "+" is rewritten into a function that decides by the operand types at run
// time; len, format and substring are supplied with T-SQL semantics. The guard statement
// IF [NOT] EXISTS (...) RAISERROR (...) becomes a SELECT whose CASE fails the statement.
#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>
#include <vector>

namespace arkivo {

// Registers len, datalength, hashbytes, format, substring and tsql_add on a connection (deterministic, so they may be
// used in indexes), and tsql_raiserror (not deterministic, so never evaluated ahead of the CASE
// that guards it). format and substring replace SQLite's own functions of those names for every
// argument count. Returns SQLITE_OK or the first SQLite error code.
//   len(x)                     characters after removing trailing blanks; NULL for NULL
//   datalength(x)              bytes, text counted as UTF-16
//   hashbytes('SHA2_256', x)   SHA-256 of the bytes, text hashed as UTF-16LE
//   format(value, pattern[, culture])  whole numbers with patterns of 0 and # only
//   substring(s, start, length)        T-SQL positions, in characters of UTF-8 text
//   tsql_add(a, b)             text + text concatenates, otherwise strict numeric addition
//   tsql_raiserror(message)    fails the statement with exactly the message as its error text
// Any NULL argument gives NULL (tsql_raiserror fails then too); every other unsupported input is
// an SQL error.
int RegisterTsqlFunctions(sqlite3* db);

// Rewrites one T-SQL statement for SQLite: every binary + becomes tsql_add(L, R), left-associative
// with T-SQL precedence (* / % bind tighter; + - & ^ | share one level), in parentheses, function
// arguments and CASE ... END alike; N'...' becomes '...'. Everything else passes through byte for
// byte, except that whitespace around a rewritten + becomes ", " (comments there are kept).
//
// The fingerprints of a body, DATALENGTH(ItemContent) and HASHBYTES('SHA2_256', ItemContent)
// (the column maybe cast to nvarchar(max)), become reads of the row's Bytes and Hash in
// tsql_body_prints by Documents.rowid, a table that the database keeps (so they belong in a query
// over Documents without an alias); every other call runs the functions above.
//
// The guard IF [NOT] EXISTS (subquery) RAISERROR ('message', severity, state), keywords in any
// case, becomes SELECT CASE WHEN [NOT] EXISTS (subquery) THEN tsql_raiserror('message') END,
// the subquery rewritten as above. It must be a statement of its own: at the start of the text
// or after ';', and followed by ';' or the end. The message is a '...' or N'...' literal read as
// RAISERROR's format, in which %% stands for % and no other directive is supported; severity is
// 11 to 18 (those fail the statement in SQL Server; lower ones only inform, higher ones need
// WITH LOG), state 0 to 255, both plain whole numbers. IF after TABLE, INDEX, VIEW or TRIGGER
// is SQLite's own (CREATE TABLE IF NOT EXISTS) and passes through; every other IF and every
// RAISERROR outside the guard is refused.
//
// Throws std::invalid_argument for text it cannot read: an unterminated quote, bracket or
// comment, unbalanced parentheses, CASE without END, a sign without an operand, a NUL byte, an
// IF or RAISERROR that is not the guard above.
std::string RewriteTsql(std::string_view statement);

// Splits a batch at its line breaks (CR LF, LF or CR) into statements, as the client sends its
// CREATE TABLE statements without semicolons. Line breaks inside quotes, brackets or block
// comments do not split; pieces with nothing but blanks and comments are dropped, the others are
// kept byte for byte. Throws std::invalid_argument for an unterminated quote or comment.
std::vector<std::string> SplitBatch(std::string_view batch);

}  // namespace arkivo
