// Every SQL text the client sends about the catalogue, each built by one named function. Values
// enter only through SqlQuote, so a quote in a code or a name cannot change what a statement
// does; numbers are written bare. The texts are SQL Server's, letter case included, as the
// middleware expects them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace arkivo {

// The value between single quotes, its quotes doubled.
std::string SqlQuote(std::string_view value);

// ---- conditions -------------------------------------------------------------------------------

// "ItemId='<code>'": one item's row, or its images.
std::string ItemCondition(std::string_view code);
// "ItemId='<code>' and ImageId=<n>": one image row.
std::string ImageCondition(std::string_view code, int32_t imageId);
// "1=1": every row, as the restore refills a whole table.
std::string AllRowsCondition();

// "ItemId='<code>' and ltrim(rtrim(ItemName))='<name>'": the item's row while it still has the
// code and the name the editor knows it by (an empty name: a null or blank one).
std::string ItemNamedCondition(std::string_view code, std::string_view name);
// The rows of an item's descendants: longer codes that start with the item's code.
std::string DescendantsCondition(std::string_view code);

// ---- guards ---------------------------------------------------------------------------------
//
// Statements of a merged batch that fail the whole batch, so that nothing of it is written, when
// what it relies on does not hold on the server any more: T-SQL's "if [not] exists (select 1
// from <table> where <condition>) raiserror(<message>,16,1)". The message is one of the fixed
// texts below, so that the caller can tell from the batch's error which guard failed.

inline constexpr char kCodeTakenMessage[] = "The item code is already taken.";
inline constexpr char kItemChangedMessage[] = "The item no longer has the code and name it had.";
inline constexpr char kItemHasChildrenMessage[] = "The item has child items.";
inline constexpr char kImageNumberTakenMessage[] = "The image number is already taken.";
inline constexpr char kBodyChangedMessage[] = "The body is no longer the text it was.";
inline constexpr char kSectionFullMessage[] = "A code would outgrow its section.";

// Fails the batch with message when a row of table matches condition.
std::string FailIfAnySql(std::string_view table, std::string_view condition,
                         std::string_view message);
// The item code holds and its branch (itself and every code that starts with it) has count rows.
std::string BranchCountCondition(std::string_view code, size_t count);
// Fails the batch with message when no row of table matches condition.
std::string FailUnlessAnySql(std::string_view table, std::string_view condition,
                             std::string_view message);
// Whether a batch's error is the failure of the guard with message.
bool FailedOnGuard(std::string_view error, std::string_view message);

// ---- reads ----------------------------------------------------------------------------------

// "SELECT * FROM <table>[ WHERE <condition>]".
std::string SelectAllSql(std::string_view table, std::string_view condition);
// The whole catalogue without bodies, in code order.
std::string CatalogueSql();
// Every item's code and name alone, in code order: the columns stored before the body, so that
// a server reads no body to answer.
std::string ItemNamesSql();
// Every item's code alone, in code order: an index of the codes answers it without the rows.
std::string ItemCodesSql();
// Every item's code and name with its body's fingerprint, in code order: Bytes (DATALENGTH) and
// Print (the first 8 bytes of the SHA-256 of the text as the server stores it). A server that
// keeps the fingerprints answers without reading a body; the stand-in keeps them in a table
// beside Documents.
std::string ItemPrintsSql();
// "SELECT <prefix> [ItemId],...,[ImageDesc] FROM DocImages[ WHERE c][ ORDER BY o]".
std::string ImagesSql(std::string_view condition, std::string_view order, std::string_view prefix);
// Bodies with the names and counters of their items, in code order: the codes after `after`
// (all when empty) up to and including `upTo` (no bound when empty).
std::string BodiesSql(std::string_view after, std::string_view upTo);
// Bodies as BodiesSql reads them, of the given codes only.
std::string BodiesOfSql(const std::vector<std::string>& codes);
// Bodies that may link to items whose codes begin with codePrefix (all item links when empty),
// with their codes and names: LIKE's reading, which can only find more than the links. Each body
// comes whole, between "[" and "]".
std::string BodiesLinkingSql(std::string_view codePrefix);
// The codes of the items whose bodies contain text anywhere, in any case (LIKE's, which can only
// match more than meant: what must never be missed is asked this way).
std::string BodiesMentioningSql(std::string_view text);
// A LIKE pattern that finds text anywhere, its wildcards (% _ [) and the escape character
// itself escaped with '\', which the statement names in its ESCAPE clause.
std::string ContainsPattern(std::string_view text);
// Bodies as BodiesSql reads them, only those whose body (or, with names, whose name) holds text
// as LIKE compares, without regard to case in the server's collation: a narrowing that the
// program checks again.
std::string BodiesHoldingSql(std::string_view after, std::string_view upTo, std::string_view text,
                             bool names);
// The same bodies with their codes and names, in code order: the candidates for a picture's
// references, each then read by the parser.
std::string BodiesContainingSql(std::string_view text);
// The site settings row as the template editors read it.
std::string SiteSettingsSql();
// The three tables of a backup, each in a stable order: table name to query.
struct BackupQuery {
  const char* Table;
  const char* File;
  std::string Sql;
};
std::vector<BackupQuery> BackupQueries();

// ---- table creation -------------------------------------------------------------------------

// The statements that create the three tables, as lines of text; an empty line ends each one.
const std::vector<std::string>& DefaultTableStatements();
// One string per statement, its lines joined: a batch runs each line as a statement of its own.
std::vector<std::string> JoinStatementLines(const std::vector<std::string>& lines);
// Statements as few texts as can hold them, in order, each statement ended with ';' (a guard
// must be a statement of its own), a text closed once it holds maxBytes: one merge holds at
// most 64 requests, and a change that moves a branch or rewrites many links needs thousands of
// statements. A text fails at its first failing statement and fails its merge with it.
std::vector<std::string> StatementTexts(const std::vector<std::string>& statements,
                                        size_t maxBytes = size_t{1} << 20);
// The statements of lines as the editor writes them: a blank line ends the statement gathered
// so far; every other line is added as a blank and the line trimmed. What follows the last
// blank line is not a statement.
std::vector<std::string> SplitStatements(const std::vector<std::string>& lines);

// ---- item editing ---------------------------------------------------------------------------

// What the key allocation of a new item below parentId (empty: the top level) is asked: the
// rows to count, "C" for each character of the constant list and "X" for each allocated digit.
struct NewItemKey {
  std::string Filter, FieldMask, ConstList;
};
NewItemKey NewItemKeyRequest(std::string_view parentId, int width);

// The two statements that move the item itemId below parentId, its younger siblings and all
// their descendants one number up at the item's level, in Documents and then in DocImages.
std::vector<std::string> ShiftCodesSql(std::string_view parentId, std::string_view itemId);
// The parent's child counter, one up after an addition, one down after a deletion.
std::string ChildAddedSql(std::string_view parentId);
std::string ChildRemovedSql(std::string_view parentId);
// The statements of deleting one item: its row, its image rows, and the parent's counter when
// it has a parent.
std::vector<std::string> DeleteItemSql(std::string_view code, std::string_view parentId);
// One image row.
std::string DeleteImageSql(std::string_view code, int32_t imageId);
// Sets the item's child counter to the number of rows whose codes are childLength long and begin
// with its code, as they are when the statement runs.
std::string CountChildrenSql(std::string_view code, size_t childLength);
// Writes body into the item's row, only the body: the caller guards it with the text it
// replaces (BodyIsCondition).
std::string SetBodySql(std::string_view code, std::string_view body);
// The item's row while its body is still exactly body.
std::string BodyIsCondition(std::string_view code, std::string_view body);
// The pair that gives an item (row and image rows) a new code.
std::vector<std::string> RecodeItemSql(std::string_view oldCode, std::string_view newCode);

}  // namespace arkivo
