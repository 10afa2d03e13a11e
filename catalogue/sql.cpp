/*
 * Composes the catalogue's SQL Server statements and conditions as plain strings; running them is
 * left to the caller. Texts meant as values pass through SqlQuote, while table names, conditions,
 * orders and prefixes go in verbatim and must already be valid SQL. A child's code begins with its
 * parent's code, so branches are picked by comparing prefixes and lengths. Functions that return
 * several statements keep Documents, DocImages and the parents' child counters in step, so the
 * whole list has to run. The rest joins script lines into statements and packs statements into
 * larger texts.
 */
#include "catalogue/sql.h"

#include "platform/text.h"

namespace arkivo {

std::string SqlQuote(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out.push_back('\'');
  // Whole runs between quotes at a time: a body is kilobytes and holds few quotes.
  for (size_t quote; (quote = value.find('\'')) != std::string_view::npos;) {
    // The piece up to and including the quote is copied, then a second quote is added: O'Neil
    // becomes 'O''Neil'.
    out.append(value.substr(0, quote + 1)).push_back('\'');
    value.remove_prefix(quote + 1);
  }
  out.append(value).push_back('\'');
  return out;
}

std::string ItemCondition(std::string_view code) {
  return "ItemId=" + SqlQuote(code);
}

std::string ImageCondition(std::string_view code, int32_t imageId) {
  return "ItemId=" + SqlQuote(code) + " and ImageId=" + std::to_string(imageId);
}

// Names are compared without outer blanks on the column's side, so the caller passes a name
// already trimmed. An empty name matches a null column as well as a blank one, since = never
// matches null.
std::string ItemNamedCondition(std::string_view code, std::string_view name) {
  const std::string named = name.empty() ? "(ItemName is null or ltrim(rtrim(ItemName))='')"
                                         : "ltrim(rtrim(ItemName))=" + SqlQuote(name);
  return ItemCondition(code) + " and " + named;
}

// True while the branch, the item itself included, still has count rows: an item with two
// childless children needs 3. A row added or removed below it meanwhile makes the condition fail.
std::string BranchCountCondition(std::string_view code, size_t count) {
  return ItemCondition(code) + " and (select count(*) from Documents where substring(ItemId,1," +
         std::to_string(code.size()) + ")=" + SqlQuote(code) + ")=" + std::to_string(count);
}

// The length test leaves out the item itself: for 01 it accepts 0101 and 010203 but not 01.
std::string DescendantsCondition(std::string_view code) {
  const std::string n = std::to_string(code.size());
  return "len(rtrim(ItemId))>" + n + " and substring(itemid,1," + n + ")=" + SqlQuote(code);
}

namespace {

// The where is always written, so an empty condition would give invalid SQL; AllRowsCondition
// serves to test the whole table. Severity 16 makes the message reach the client as an error.
std::string Guard(const char* test, std::string_view table, std::string_view condition,
                  std::string_view message) {
  // The message is a format to raiserror: a percent sign in it must be doubled.
  std::string format;
  for (char c : message) {
    format.push_back(c);
    if (c == '%') format.push_back('%');
  }
  return std::string(test) + " (select 1 from " + std::string(table) + " where " +
         std::string(condition) + ") raiserror(" + SqlQuote(format) + ",16,1)";
}

}  // namespace

std::string FailIfAnySql(std::string_view table, std::string_view condition,
                         std::string_view message) {
  return Guard("if exists", table, condition, message);
}

std::string FailUnlessAnySql(std::string_view table, std::string_view condition,
                             std::string_view message) {
  return Guard("if not exists", table, condition, message);
}

bool FailedOnGuard(std::string_view error, std::string_view message) {
  // The server's error text may wrap the message, hence the search inside it. An empty message
  // would be found in any error, so it counts as no match.
  return !message.empty() && error.find(message) != std::string_view::npos;
}

std::string AllRowsCondition() {
  return "1=1";
}

std::string SelectAllSql(std::string_view table, std::string_view condition) {
  std::string sql = "SELECT * FROM " + std::string(table);
  if (!condition.empty()) sql += " WHERE " + std::string(condition);
  return sql;
}

// The body column is left out to keep the tree light, and the order by code is the one
// PlanRenumbering expects of its list.
std::string CatalogueSql() {
  return "select itemid,itemname,Children,CreateDate,UpdateDate,Author,InternalId from Documents "
         "order by ItemId";
}

std::string ItemNamesSql() {
  return "select ItemId,ItemName from Documents order by ItemId";
}

std::string ItemCodesSql() {
  return "select ItemId from Documents order by ItemId";
}

// HashBytes does not take ntext, so the body is cast first. The first 8 bytes of the hash,
// together with the byte length, let bodies be compared without fetching them.
std::string ItemPrintsSql() {
  return "select ItemId,ItemName,DataLength(ItemContent) as Bytes,"
         "substring(HashBytes('SHA2_256',cast(ItemContent as nvarchar(max))),1,8) as Print from "
         "Documents order by ItemId";
}

// The prefix lands directly after SELECT, the place for a row limit such as top 1.
std::string ImagesSql(std::string_view condition, std::string_view order, std::string_view prefix) {
  std::string sql = "SELECT " + std::string(prefix) + " " +
                    "[ItemId],[ImageId],[ImageFilename],[ImageExt],[ImageSize],[ImageDesc]";
  sql += condition.empty() ? std::string(" FROM DocImages")
                           : " FROM DocImages WHERE " + std::string(condition);
  if (!order.empty()) sql += " ORDER BY " + std::string(order);
  return sql;
}

namespace {

// The bodies of the codes after `after` up to `upTo` (either bound left out when empty) that
// also meet condition (none when empty), in code order.
std::string BodiesInRangeSql(std::string_view after, std::string_view upTo,
                             const std::string& condition) {
  std::vector<std::string> terms;
  // The lower bound is exclusive and the upper inclusive, so the last code of one range can be the
  // next range's `after` without reading a row twice.
  if (!after.empty()) terms.push_back("ItemId>" + SqlQuote(after));
  if (!upTo.empty()) terms.push_back("ItemId<=" + SqlQuote(upTo));
  if (!condition.empty()) terms.push_back(condition);
  std::string sql = "select ItemId,ItemName,Children,ItemContent from Documents";
  for (size_t i = 0; i < terms.size(); ++i) sql += (i == 0 ? " where " : " and ") + terms[i];
  return sql + " order by ItemId";
}

}  // namespace

std::string BodiesSql(std::string_view after, std::string_view upTo) {
  return BodiesInRangeSql(after, upTo, "");
}

std::string BodiesOfSql(const std::vector<std::string>& codes) {
  std::string list;
  for (const std::string& code : codes) list += (list.empty() ? "" : ",") + SqlQuote(code);
  // An empty list becomes in (null), which matches no row, where in () would be a syntax error.
  return BodiesInRangeSql("", "", "ItemId in (" + (list.empty() ? "null" : list) + ")");
}

std::string ContainsPattern(std::string_view text) {
  std::string pattern = "%";
  for (char c : text) {
    // The backslash is escaped too, as it is the escape character itself: 5%_a becomes %5\%\_a%.
    if (c == '%' || c == '_' || c == '[' || c == '\\') pattern.push_back('\\');
    pattern.push_back(c);
  }
  return pattern + "%";
}

std::string BodiesHoldingSql(std::string_view after, std::string_view upTo, std::string_view text,
                             bool names) {
  const std::string like = " like " + SqlQuote(ContainsPattern(text)) + " escape '\\'";
  // The or needs its brackets: and binds tighter, so without them a match on the name would ignore
  // the range.
  return BodiesInRangeSql(after, upTo,
                          names ? "(ItemContent" + like + " or ItemName" + like + ")"
                                : "ItemContent" + like);
}

// The prefix is open at its end: 01 also finds links to 0102. The caller has to take the added
// brackets off the body again.
std::string BodiesLinkingSql(std::string_view codePrefix) {
  // Bracketed, so that the blanks at its ends survive the record set, which trims text.
  return "select ItemId,ItemName,'['+cast(ItemContent as nvarchar(max))+']' as ItemContent from "
         "Documents where ItemContent like " +
         SqlQuote("%showitem.kri%item=" + std::string(codePrefix) + "%") + " order by ItemId";
}

// Unlike ContainsPattern, the text is not escaped here, so %, _ and [ in it act as wildcards.
std::string BodiesMentioningSql(std::string_view text) {
  return "select ItemId from Documents where ItemContent like " +
         SqlQuote("%" + std::string(text) + "%");
}

std::string BodiesContainingSql(std::string_view text) {
  return "select ItemId,ItemName,ItemContent from Documents where ItemContent like " +
         SqlQuote("%" + std::string(text) + "%") + " order by ItemId";
}

std::string SiteSettingsSql() {
  return "select * from DocConfig";
}

std::vector<BackupQuery> BackupQueries() {
  return {{"DocConfig", "docconfig.dat", "Select * from docconfig"},
          {"Documents", "documents.dat", "Select * from documents order by itemid"},
          {"DocImages", "docimages.dat", "Select * from docimages order by itemid,imageid"}};
}

// A statement may span several entries, and an empty entry ends it. The last one matters to
// SplitStatements, which closes a statement at a blank line.
const std::vector<std::string>& DefaultTableStatements() {
  static const std::vector<std::string> lines = {
      "CREATE TABLE DocConfig(PrjName nvarchar(50) NULL, DocTemplate ntext NULL, ",
      "   PageHeader ntext NULL, FirstPage ntext NULL, TypeTemplate ntext NULL, TailTemplate "
      "ntext NULL)",
      "",
      "CREATE TABLE Documents(ItemId nvarchar(12) NULL, ItemName nvarchar(50) NULL, Children "
      "smallint NULL,",
      "   ItemContent ntext NULL, CreateDate nvarchar(10) NULL, UpdateDate nvarchar(10) NULL, "
      "Author nvarchar(32) NULL, ",
      "   InternalId nvarchar(12) NULL)",
      "",
      "CREATE TABLE DocImages(ItemId nvarchar(12) NULL, ImageId int NULL, ImageFilename "
      "nvarchar(20) NULL,",
      "   ImageExt nvarchar(8) NULL, ImageSize int NULL, ImageDesc nvarchar(50) NULL)",
      ""};
  return lines;
}

std::vector<std::string> StatementTexts(const std::vector<std::string>& statements,
                                        size_t maxBytes) {
  std::vector<std::string> texts;
  std::string text;
  for (const std::string& statement : statements) {
    // maxBytes decides when a new text starts and never splits a statement: one longer than the
    // limit goes out whole. With a limit of 10, aaaa takes 7 bytes with its terminator, so a
    // following bbbb (7+4=11) opens a new text.
    if (!text.empty() && text.size() + statement.size() > maxBytes) {
      texts.push_back(std::move(text));
      // A moved-from string has no specified content; clearing it gives the next text a known
      // empty start.
      text.clear();
    }
    text += statement;
    text += ";\r\n";
  }
  if (!text.empty()) texts.push_back(std::move(text));
  return texts;
}

std::vector<std::string> JoinStatementLines(const std::vector<std::string>& lines) {
  std::vector<std::string> statements;
  std::string current;
  for (const std::string& line : lines) {
    if (TrimBelow33(line).empty()) {
      if (!current.empty()) statements.push_back(std::move(current));
      current.clear();
    } else {
      // Lines are joined exactly as they stand, so the blanks between words must come from the
      // lines themselves.
      current += line;
    }
  }
  if (!current.empty()) statements.push_back(std::move(current));
  return statements;
}

std::vector<std::string> SplitStatements(const std::vector<std::string>& lines) {
  std::vector<std::string> statements;
  std::string gathered;
  for (const std::string& line : lines) {
    const std::string_view trimmed = TrimBelow33(line);
    if (trimmed.empty()) {
      if (!gathered.empty()) statements.push_back(std::move(gathered));
      gathered.clear();
    } else {
      // Each line is trimmed and preceded by one blank, so a statement begins with a blank and its
      // words cannot run together across lines.
      gathered += ' ';
      gathered += trimmed;
    }
  }
  return statements;
}

// For parent 0102 and width 2 the mask is CCCCXX, the filter takes codes of length 6 beginning
// with 0102, and ConstList is 0102. At the top level there is no prefix to test and ConstList
// stays empty. The width must not be negative, as it is cast to an unsigned size.
NewItemKey NewItemKeyRequest(std::string_view parentId, int width) {
  const size_t p = parentId.size();
  NewItemKey key;
  key.FieldMask = std::string(p, 'C') + std::string(static_cast<size_t>(width), 'X');
  key.Filter = "len(rtrim(ItemId))=" + std::to_string(p + static_cast<size_t>(width));
  if (p > 0) {
    key.Filter += " and substring(itemid,1," + std::to_string(p) + ")=" + SqlQuote(parentId);
    key.ConstList = std::string(parentId);
  }
  return key;
}

// Makes room at itemId by raising its section, and those of its later siblings, by one, their
// descendants included. For parent 01 and item 0103, 0103 becomes 0104 and 010305 becomes 010405,
// while 0102 stays. itemId must begin with parentId. A two-digit section must be below 99, since
// 99+1 formats as 100 and lengthens the code.
std::vector<std::string> ShiftCodesSql(std::string_view parentId, std::string_view itemId) {
  const size_t p = parentId.size(), q = itemId.size();
  // Guards the unsigned subtraction, which would wrap to a huge length if the item's code were not
  // longer than the parent's.
  const size_t n = q > p ? q - p : 0;
  const std::string set = " set itemid=" + SqlQuote(parentId) + "+format(cast(substring(itemid," +
                          std::to_string(p + 1) + "," + std::to_string(n) + ") as int)+1," +
                          SqlQuote(std::string(n, '0')) + ")+substring(itemid," +
                          std::to_string(q + 1) + ",len(itemid)-" + std::to_string(q) +
                          ") where substring(itemid,1," + std::to_string(p) +
                          ")=" + SqlQuote(parentId) + " and substring(itemid,1," +
                          std::to_string(q) + ")>=" + SqlQuote(itemId);
  return {"update documents" + set, "update docimages" + set};
}

// Adding to the stored value keeps other editors' changes to the counter; a null counter stays
// null.
std::string ChildAddedSql(std::string_view parentId) {
  return "update documents set children=children+1 where itemid=" + SqlQuote(parentId);
}

std::string ChildRemovedSql(std::string_view parentId) {
  return "Update Documents set Children=Children-1 where itemid=" + SqlQuote(parentId);
}

// Rows below the code are not deleted. A top-level item has no parent, so no counter is lowered.
std::vector<std::string> DeleteItemSql(std::string_view code, std::string_view parentId) {
  std::vector<std::string> batch = {"delete from Documents where ItemId=" + SqlQuote(code),
                                    "delete from DocImages where ItemId=" + SqlQuote(code)};
  if (!parentId.empty()) batch.push_back(ChildRemovedSql(parentId));
  return batch;
}

std::string DeleteImageSql(std::string_view code, int32_t imageId) {
  return "delete from docimages where itemid=" + SqlQuote(code) +
         " and Imageid=" + std::to_string(imageId);
}

// Recounts from the rows instead of adjusting the counter. childLength is the child's full code
// length: for 01 with two-digit sections it is 4, which keeps grandchildren such as 010203 out.
std::string CountChildrenSql(std::string_view code, size_t childLength) {
  const std::string n = std::to_string(code.size());
  return "update Documents set Children=(select count(*) from Documents where len(rtrim(ItemId))=" +
         std::to_string(childLength) + " and substring(ItemId,1," + n + ")=" + SqlQuote(code) +
         ") where ItemId=" + SqlQuote(code);
}

std::string SetBodySql(std::string_view code, std::string_view body) {
  return "update Documents set ItemContent=" + SqlQuote(body) + " where ItemId=" + SqlQuote(code);
}

// SQL Server cannot compare ntext with =, hence the cast. A null body matches nothing, not even an
// empty text.
std::string BodyIsCondition(std::string_view code, std::string_view body) {
  return ItemCondition(code) + " and cast(ItemContent as nvarchar(max))=" + SqlQuote(body);
}

// Moves the rows holding exactly oldCode, so descendants need their own recoding. newCode must be
// free at that moment, or two items end up sharing it; PlanRenumbering checks this for list order.
std::vector<std::string> RecodeItemSql(std::string_view oldCode, std::string_view newCode) {
  return {
      "Update Documents set ItemId=" + SqlQuote(newCode) + " where ItemId=" + SqlQuote(oldCode),
      "Update DocImages set ItemId=" + SqlQuote(newCode) + " where ItemId=" + SqlQuote(oldCode)};
}

}  // namespace arkivo
