#include "standin/database.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>

#include "middleware/parcel/recordset.h"
#include "middleware/parcel/synlz.h"
#include "middleware/parcel/tasks.h"
#include "platform/bytes.h"
#include "platform/dataset.h"
#include "platform/text.h"
#include "standin/sqlcompat.h"

namespace arkivo::standin {

namespace {

// ---- statements ----------------------------------------------------------------------------

class Statement {
 public:
  Statement() = default;
  Statement(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(stmt_); }
  sqlite3_stmt* get() const { return stmt_; }
  sqlite3_stmt** out() { return &stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

[[noreturn]] void Fail(sqlite3* db, const std::string& what) {
  throw TaskError(what + ": " + sqlite3_errmsg(db));
}

void Exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message != nullptr ? message : "unknown error";
    sqlite3_free(message);
    throw TaskError(text);
  }
}

// A savepoint: released when kept, rolled back otherwise. Savepoints nest, so a task keeps its
// own all-or-nothing inside a batch.
class Savepoint {
 public:
  explicit Savepoint(sqlite3* db) : db_(db) { Exec(db_, "SAVEPOINT task"); }
  ~Savepoint() {
    if (db_ != nullptr) {
      sqlite3_exec(db_, "ROLLBACK TO task", nullptr, nullptr, nullptr);
      sqlite3_exec(db_, "RELEASE task", nullptr, nullptr, nullptr);
    }
  }
  void Keep() {
    Exec(db_, "RELEASE task");
    db_ = nullptr;
  }

 private:
  sqlite3* db_;
};

// A value on its way into SQLite. Its bytes are its own, or a view of a buffer that outlives
// the statement (a record set's image): a table refilled from a large record set is not copied
// value by value.
struct Value {
  enum Kind { Null, Integer, Real, Text, Blob } kind = Null;
  int64_t i = 0;
  double d = 0;
  std::string owned;
  std::string_view shared;
  std::string_view Bytes() const { return owned.empty() ? shared : std::string_view(owned); }
};

void Bind(sqlite3_stmt* s, int index, const Value& v) {
  const std::string_view bytes = v.Bytes();
  // Own bytes may move with the value; a shared buffer stays put until the step is done.
  const auto lifetime = v.owned.empty() ? SQLITE_STATIC : SQLITE_TRANSIENT;
  switch (v.kind) {
    case Value::Null:
      sqlite3_bind_null(s, index);
      break;
    case Value::Integer:
      sqlite3_bind_int64(s, index, v.i);
      break;
    case Value::Real:
      sqlite3_bind_double(s, index, v.d);
      break;
    case Value::Text:
      sqlite3_bind_text(s, index, bytes.data(), static_cast<int>(bytes.size()), lifetime);
      break;
    case Value::Blob:
      sqlite3_bind_blob(s, index, bytes.data(), static_cast<int>(bytes.size()), lifetime);
      break;
  }
}

// A parcel goods as a value, by its type code.
Value GoodsValue(const TMBParcel& p, int index) {
  Value v;
  const std::string_view bytes = p.GoodsValueAt(index);
  switch (p.GoodsTypeAt(index)) {
    case gtInteger:
    case gtInt64:
    case gtBoolean: {
      uint64_t x = 0;
      for (size_t k = std::min<size_t>(bytes.size(), 8); k-- > 0;)
        x = x << 8 | static_cast<unsigned char>(bytes[k]);
      v.kind = Value::Integer;
      if (p.GoodsTypeAt(index) == gtInteger)
        v.i = static_cast<int32_t>(static_cast<uint32_t>(x));
      else if (p.GoodsTypeAt(index) == gtBoolean)
        v.i = (x & 0xFF) != 0;
      else
        v.i = static_cast<int64_t>(x);
      break;
    }
    case 5:  // a double
      v.kind = Value::Real;
      if (bytes.size() == 8) std::memcpy(&v.d, bytes.data(), 8);
      break;
    case gtString:
      v.kind = Value::Text;
      v.owned = std::string(bytes);
      break;
    default:
      v.kind = Value::Blob;
      v.owned = std::string(bytes);
  }
  return v;
}

// A record-set value as a value, by the column's type code; text and blobs stay in the image.
Value RecordSetValue(uint8_t type, const RecordSetReader::Value& rv) {
  Value v;
  if (rv.Null) return v;
  const std::string_view b = rv.Bytes;
  if (RecordSetIsText(type)) {
    v.kind = Value::Text;
    v.shared = b;
  } else if (RecordSetIsWide(type)) {
    std::u16string wide(b.size() / 2, u'\0');
    if (!wide.empty()) std::memcpy(wide.data(), b.data(), wide.size() * 2);
    v.kind = Value::Text;
    v.owned = Utf16ToUtf8(wide);
  } else if (RecordSetValueWidth(type) != 0) {
    if (b.size() != RecordSetValueWidth(type)) return v;  // not readable: null
    v.kind = Value::Integer;
    switch (type) {
      case ftSmallint: {
        int16_t x;
        std::memcpy(&x, b.data(), 2);
        v.i = x;
        break;
      }
      case ftWord: {
        uint16_t x;
        std::memcpy(&x, b.data(), 2);
        v.i = x;
        break;
      }
      case ftInteger: {
        int32_t x;
        std::memcpy(&x, b.data(), 4);
        v.i = x;
        break;
      }
      case ftBoolean:
        v.i = b[0] != 0;
        break;
      case ftAutoInc:
      case ftLargeint:
      case ftTimeStamp:
        std::memcpy(&v.i, b.data(), 8);
        break;
      default:
        v.kind = Value::Real;
        std::memcpy(&v.d, b.data(), 8);
    }
  } else {
    v.kind = Value::Blob;
    v.shared = b;
  }
  return v;
}

std::string DatabaseIdOf(const TMBParcel& request) {
  std::string id = request.GetStringGoods("DatabaseId");
  const size_t at = id.find('@');
  if (at != std::string::npos) id.resize(at);  // the node part names this node
  return id;
}

std::string Quote(const std::string& name) {
  if (!IsPlainName(name)) throw TaskError("Invalid name: " + name);
  return "[" + name + "]";
}

// The catalogue's rows are found by their item codes, one statement per item when many items
// change: an index keeps that from scanning the whole table every time. Answers stay the same.
void IndexItemCodes(sqlite3* db) {
  for (const char* table : {"Documents", "DocImages"}) {
    const std::string sql = std::string("CREATE INDEX IF NOT EXISTS item_codes_of_") + table +
                            " ON " + table + "(ItemId)";
    // A table of that name without the column, or none at all, simply gets no index.
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  }
  // The codes and names of the whole catalogue (with the bodies' fingerprints beside them) are
  // read from this index alone, not from rows that hold the bodies.
  sqlite3_exec(db, "CREATE INDEX IF NOT EXISTS item_names_of_Documents ON Documents(ItemId, ItemName)",
               nullptr, nullptr, nullptr);
}

// The fingerprints of the bodies (DATALENGTH and HASHBYTES of ItemContent, see RewriteTsql) live
// in tsql_body_prints by the rowid of Documents, beside each row's code and name. Triggers made of
// SQLite's own statements mark a row stale when it comes or its code, name or body changes, so
// that every writer (the sqlite3 tool too) keeps them true; the stale rows are hashed after every
// task and before a query reads them.
void KeepBodyPrints(sqlite3* db) {
  {
    Statement probe;
    if (sqlite3_prepare_v2(db, "SELECT ItemId, ItemName, ItemContent FROM Documents LIMIT 0", -1,
                           probe.out(), nullptr) != SQLITE_OK)
      return;  // no catalogue here
    Statement kept;
    if (sqlite3_prepare_v2(db,
                           "SELECT 1 FROM sqlite_master WHERE type='trigger' AND "
                           "name='tsql_body_added'",
                           -1, kept.out(), nullptr) != SQLITE_OK)
      Fail(db, "SQL error");
    if (sqlite3_step(kept.get()) == SQLITE_ROW) return;
  }
  // New, or Documents made again (its triggers went with the old table): every row is stale.
  Savepoint sp(db);
  Exec(db,
       "DROP TABLE IF EXISTS tsql_body_prints;"
       "CREATE TABLE tsql_body_prints(Row INTEGER PRIMARY KEY, ItemId nvarchar(12), ItemName "
       "nvarchar(50), Bytes INTEGER, Hash BLOB);"
       "CREATE INDEX tsql_body_prints_in_order ON tsql_body_prints(ItemId, ItemName, Bytes, Hash);"
       "CREATE TABLE IF NOT EXISTS tsql_body_stale(Row INTEGER PRIMARY KEY);"
       "INSERT OR IGNORE INTO tsql_body_stale SELECT rowid FROM Documents;"
       "CREATE TRIGGER tsql_body_added AFTER INSERT ON Documents BEGIN "
       "INSERT OR IGNORE INTO tsql_body_stale VALUES (new.rowid); END;"
       "CREATE TRIGGER tsql_body_changed AFTER UPDATE OF ItemId, ItemName, ItemContent ON "
       "Documents BEGIN INSERT OR IGNORE INTO tsql_body_stale VALUES (new.rowid); END;"
       "CREATE TRIGGER tsql_body_removed AFTER DELETE ON Documents BEGIN "
       "DELETE FROM tsql_body_prints WHERE Row = old.rowid; "
       "DELETE FROM tsql_body_stale WHERE Row = old.rowid; END;");
  sp.Keep();
}

void RefreshBodyPrints(sqlite3* db) {
  {
    Statement stale;
    if (sqlite3_prepare_v2(db, "SELECT 1 FROM tsql_body_stale LIMIT 1", -1, stale.out(),
                           nullptr) != SQLITE_OK ||
        sqlite3_step(stale.get()) != SQLITE_ROW)
      return;
  }
  Savepoint sp(db);
  Exec(db,
       "INSERT OR REPLACE INTO tsql_body_prints SELECT s.Row, d.ItemId, d.ItemName, "
       "datalength(d.ItemContent), hashbytes('SHA2_256', d.ItemContent) FROM tsql_body_stale s "
       "JOIN Documents d ON d.rowid = s.Row;"
       "DELETE FROM tsql_body_stale;");
  sp.Keep();
}

// The statement text without blanks and in lower case, for recognising a learned query.
std::string Squeezed(std::string_view sql) {
  std::string out;
  for (char c : sql)
    if (static_cast<unsigned char>(c) > ' ') out.push_back(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return out;
}

// Every item's code and name with its body's fingerprint, as a client reads them for the whole
// site: answered from the kept table alone, in one pass over its index.
std::string LearnedQuery(const std::string& sql) {
  static const std::string kPrints = Squeezed(
      "select ItemId,ItemName,DataLength(ItemContent) as Bytes,substring(HashBytes('SHA2_256',"
      "cast(ItemContent as nvarchar(max))),1,8) as Print from Documents order by ItemId");
  if (sql.size() < 2 * kPrints.size() && Squeezed(sql) == kPrints)
    return "SELECT ItemId, ItemName, Bytes, substr(Hash, 1, 8) AS Print FROM tsql_body_prints "
           "ORDER BY ItemId, ItemName, Bytes, Hash";
  return RewriteTsql(sql);
}

// Runs every statement of an SQL text (rewritten for SQLite), binding named parameters from a
// parcel; answers the rows changed.
int64_t RunText(sqlite3* db, const std::string& sql, const TMBParcel* parameters) {
  const std::string text = RewriteTsql(sql);
  const char* tail = text.c_str();
  int64_t changed = 0;
  while (*tail != 0) {
    Statement s;
    const char* next = nullptr;
    if (sqlite3_prepare_v2(db, tail, -1, s.out(), &next) != SQLITE_OK) Fail(db, "SQL error");
    tail = next;
    if (s.get() == nullptr) continue;  // blanks or a comment
    for (int i = 1; i <= sqlite3_bind_parameter_count(s.get()); ++i) {
      const char* name = sqlite3_bind_parameter_name(s.get(), i);
      if (name == nullptr || parameters == nullptr || !parameters->GoodsExists(name + 1))
        throw TaskError(std::string("Parameter not supplied: ") + (name ? name : "?"));
      for (int g = 0; g < parameters->GoodsCount(); ++g)
        if (SameTextAscii(parameters->GoodsName(g), name + 1)) {
          Bind(s.get(), i, GoodsValue(*parameters, g));
          break;
        }
    }
    const int64_t changes_before = sqlite3_total_changes64(db);
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
    }
    // A failing statement (a guard's RAISERROR among them) answers SQLite's message as it is:
    // the text after "SQL error: " is the message unaltered.
    if (rc != SQLITE_DONE) Fail(db, "SQL error");
    // sqlite3_changes keeps the count of the last INSERT, UPDATE or DELETE, so a statement that
    // changes no row (a query, a guard, CREATE TABLE) adds nothing rather than that count again.
    if (sqlite3_total_changes64(db) != changes_before) changed += sqlite3_changes64(db);
  }
  if (FindTextAscii(text, "create table") != std::string::npos) {
    IndexItemCodes(db);
    KeepBodyPrints(db);
  }
  return changed;
}

// ---- query answers as record sets ----------------------------------------------------------

// A query's values, held until every column's type is known (the types depend on all rows).
// Cells and bytes live in blocks that never move, so that a large answer is not copied over
// and over while it grows: one small cell per value, the bytes of text and blob values in
// shared arena blocks.
struct Cell {
  int64_t i = 0;                // the integer, or the double's bits
  const char* bytes = nullptr;  // text and blob values
  uint32_t size = 0;
  uint8_t kind = SQLITE_NULL;

  double Real() const {
    double d;
    std::memcpy(&d, &i, sizeof d);
    return d;
  }
};

class QueryValues {
 public:
  // Starts a new query, keeping the blocks of the last one.
  void Reset(size_t columns) {
    columns_ = columns;
    count_ = bytes_ = 0;
    arena_at_ = arena_used_ = 0;
  }
  // Gives back the blocks when the last query needed many (a large answer is rare).
  void Trim() {
    if (cells_.size() * kCellsPerBlock * sizeof(Cell) + arena_.size() * kArenaBlock > kKept) {
      cells_.clear();
      arena_.clear();
    }
  }

  size_t Columns() const { return columns_; }
  size_t Rows() const { return columns_ == 0 ? 0 : count_ / columns_; }
  size_t Bytes() const { return bytes_; }
  const Cell& At(size_t row, size_t column) const {
    const size_t k = row * columns_ + column;
    return cells_[k / kCellsPerBlock][k % kCellsPerBlock];
  }

  Cell& Add() {
    const size_t block = count_ / kCellsPerBlock;
    if (block == cells_.size()) cells_.push_back(std::make_unique<Cell[]>(kCellsPerBlock));
    Cell& cell = cells_[block][count_++ % kCellsPerBlock];
    cell = Cell();
    return cell;
  }
  // A stable copy of a value's bytes.
  const char* Keep(const void* data, size_t size) {
    while (arena_at_ < arena_.size() && arena_used_ + size > arena_[arena_at_].size) {
      ++arena_at_;
      arena_used_ = 0;
    }
    if (arena_at_ == arena_.size()) {
      const size_t block = std::max(size, kArenaBlock);
      arena_.push_back({std::unique_ptr<char[]>(new char[block]), block});  // not zeroed
      arena_used_ = 0;
    }
    char* at = arena_[arena_at_].bytes.get() + arena_used_;
    CopyBytes(at, data, size);
    arena_used_ += size;
    bytes_ += size;
    return at;
  }

 private:
  static constexpr size_t kCellsPerBlock = 16384;
  static constexpr size_t kArenaBlock = size_t{1} << 20;
  static constexpr size_t kKept = size_t{64} << 20;
  struct Block {
    std::unique_ptr<char[]> bytes;
    size_t size;
  };
  size_t columns_ = 0;
  size_t count_ = 0;
  size_t bytes_ = 0;
  std::vector<std::unique_ptr<Cell[]>> cells_;
  std::vector<Block> arena_;
  size_t arena_at_ = 0, arena_used_ = 0;
};

// What a connection's thread keeps between its queries: every page of a large answer's
// buffers taken afresh from the system for each answer made the cost of an answer grow faster
// than its size.
struct QueryBuffers {
  QueryValues values;
  MemoryStream image;
};

QueryBuffers& Buffers() {
  thread_local QueryBuffers buffers;
  return buffers;
}

// The record-set type for a column: from its declared type, then made wide enough for the
// values it actually holds (SQLite does not enforce declared types).
std::pair<uint8_t, int> ColumnType(const char* declared, const QueryValues& values,
                                   size_t column) {
  const std::string decl = ToLowerAscii(declared != nullptr ? declared : "");
  uint8_t type;
  int size = 0;
  auto has = [&](const char* word) { return decl.find(word) != std::string::npos; };
  if (has("char")) {
    type = ftString;
    const size_t open = decl.find('(');
    size = open == std::string::npos ? 0 : std::atoi(decl.c_str() + open + 1);
    if (size <= 0) type = ftMemo;
  } else if (has("text") || has("clob") || has("date") || has("time")) {
    type = ftMemo;
  } else if (has("smallint") || has("tinyint")) {
    type = ftSmallint;
  } else if (has("bigint")) {
    type = ftLargeint;
  } else if (has("int")) {
    type = ftInteger;
  } else if (has("bit") || has("bool")) {
    type = ftBoolean;
  } else if (has("real") || has("floa") || has("doub") || has("dec") || has("num") ||
             has("money")) {
    type = ftFloat;
  } else if (has("blob") || has("binary") || has("image")) {
    type = ftBlob;
  } else {
    type = 0;  // no declaration: from the values
  }
  bool any_real = false, any_text = false, any_blob = false, any_int = false;
  int64_t lo = 0, hi = 0;
  for (size_t row = 0; row < values.Rows(); ++row) {
    const Cell& c = values.At(row, column);
    if (c.kind == SQLITE_INTEGER) {
      if (!any_int) lo = hi = c.i;
      any_int = true;
      lo = std::min(lo, c.i);
      hi = std::max(hi, c.i);
    }
    any_real |= c.kind == SQLITE_FLOAT;
    any_text |= c.kind == SQLITE_TEXT;
    any_blob |= c.kind == SQLITE_BLOB;
  }
  const bool numeric_type = type == ftSmallint || type == ftInteger || type == ftLargeint ||
                            type == ftBoolean || type == ftFloat || type == 0;
  if (numeric_type) {
    if (any_blob) return {ftBlob, 0};
    if (any_text) return {ftMemo, 0};
    if (any_real || type == ftFloat) return {ftFloat, 0};
    if (type == ftBoolean && (lo < 0 || hi > 1)) type = ftSmallint;
    if (type == ftSmallint && (lo < -32768 || hi > 32767)) type = ftInteger;
    if (type == ftInteger &&
        (lo < std::numeric_limits<int32_t>::min() || hi > std::numeric_limits<int32_t>::max()))
      type = ftLargeint;
    if (type == 0) type = any_int ? ftLargeint : ftMemo;
    return {type, 0};
  }
  if (type == ftBlob && (any_text || any_int || any_real)) return {ftMemo, 0};
  if ((type == ftString || type == ftMemo) && any_blob) return {ftBlob, 0};
  return {type, size};
}

// Writes a non-null cell as a value of the column's type.
void WriteCell(RecordSetWriter& writer, uint8_t type, const Cell& c) {
  auto raw = [&](const auto& x) {
    writer.Value(std::string_view(reinterpret_cast<const char*>(&x), sizeof x));
  };
  switch (type) {
    case ftSmallint:
      return raw(static_cast<int16_t>(c.i));
    case ftInteger:
      return raw(static_cast<int32_t>(c.i));
    case ftLargeint:
      return raw(c.i);
    case ftBoolean:
      return raw(static_cast<uint8_t>(c.i != 0));
    case ftFloat:
      return raw(c.kind == SQLITE_INTEGER ? static_cast<double>(c.i) : c.Real());
    default:
      break;
  }
  char buffer[32];
  std::string_view text;
  if (c.kind == SQLITE_INTEGER) {
    text = std::string_view(buffer, std::to_chars(buffer, buffer + sizeof buffer, c.i).ptr - buffer);
  } else if (c.kind == SQLITE_FLOAT) {
    text = std::string_view(buffer, std::min<size_t>(std::snprintf(buffer, sizeof buffer, "%.17g",
                                                                   c.Real()),
                                                     sizeof buffer - 1));
  } else {
    text = std::string_view(c.bytes, c.size);
  }
  // Text travels trimmed, as a dataset's record set carries it.
  writer.Value(type == ftString || type == ftMemo ? TrimBelow33(text) : text);
}

MemoryStream QueryImage(sqlite3* db, const std::string& sql, const TMBParcel* parameters) {
  const std::string text = LearnedQuery(sql);
  if (FindTextAscii(text, "tsql_body_prints") != std::string::npos) RefreshBodyPrints(db);
  Statement s;
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(db, text.c_str(), -1, s.out(), &tail) != SQLITE_OK || s.get() == nullptr)
    Fail(db, "SQL error");
  for (int i = 1; i <= sqlite3_bind_parameter_count(s.get()); ++i) {
    const char* name = sqlite3_bind_parameter_name(s.get(), i);
    int found = -1;
    for (int g = 0; parameters != nullptr && name != nullptr && g < parameters->GoodsCount(); ++g)
      if (SameTextAscii(parameters->GoodsName(g), name + 1)) found = g;
    if (found < 0) throw TaskError(std::string("Parameter not supplied: ") + (name ? name : "?"));
    Bind(s.get(), i, GoodsValue(*parameters, found));
  }
  const int n = sqlite3_column_count(s.get());
  QueryValues& values = Buffers().values;
  values.Reset(static_cast<size_t>(n));
  int rc;
  while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
    for (int c = 0; c < n; ++c) {
      Cell& cell = values.Add();
      cell.kind = static_cast<uint8_t>(sqlite3_column_type(s.get(), c));
      if (cell.kind == SQLITE_INTEGER) cell.i = sqlite3_column_int64(s.get(), c);
      if (cell.kind == SQLITE_FLOAT) {
        const double d = sqlite3_column_double(s.get(), c);
        std::memcpy(&cell.i, &d, sizeof d);
      }
      if (cell.kind == SQLITE_TEXT || cell.kind == SQLITE_BLOB) {
        const void* p = cell.kind == SQLITE_TEXT
                            ? static_cast<const void*>(sqlite3_column_text(s.get(), c))
                            : sqlite3_column_blob(s.get(), c);
        const size_t size = static_cast<size_t>(sqlite3_column_bytes(s.get(), c));
        if (size > UINT32_MAX) throw TaskError("A value is too large for a record set.");
        cell.bytes = values.Keep(p, size);
        cell.size = static_cast<uint32_t>(size);
      }
    }
  }
  if (rc != SQLITE_DONE) Fail(db, "SQL error");

  RecordSetWriter writer(std::move(Buffers().image));
  for (int c = 0; c < n; ++c) {
    auto [type, size] =
        ColumnType(sqlite3_column_decltype(s.get(), c), values, static_cast<size_t>(c));
    if (!writer.AddField(sqlite3_column_name(s.get(), c), type,
                         static_cast<uint16_t>(std::clamp(size, 0, 65535))))
      throw TaskError("A column name is too long for a record set.");
  }
  if (!writer.EndFields()) throw TaskError("Too many field definitions for a record set.");
  // Every value takes its bytes and a head of a few bytes.
  writer.Reserve(values.Bytes() + values.Rows() * (values.Columns() * 10 + 4));
  for (size_t row = 0; row < values.Rows(); ++row) {
    writer.BeginRow();
    for (size_t c = 0; c < values.Columns(); ++c) {
      const Cell& cell = values.At(row, c);
      if (cell.kind == SQLITE_NULL) {
        writer.Null();
      } else {
        WriteCell(writer, writer.FieldType(c), cell);
      }
    }
    writer.EndRow();
  }
  values.Trim();
  if (!writer.Finish()) throw TaskError("The rows are too large for one record set.");
  return writer.Take();
}

// ---- records into tables -------------------------------------------------------------------

struct Record {
  std::vector<std::string> columns;
  std::vector<std::vector<Value>> rows;
  std::unique_ptr<TMBRecordSet> source;  // holds the bytes the rows' values view
};

// The rows of a record set (its stream form, packed or not).
Record RecordSetRows(std::string_view stream) {
  Record r;
  r.source = std::make_unique<TMBRecordSet>();
  if (!r.source->LoadFromBytes(stream)) throw TaskError(r.source->LastError);
  RecordSetReader reader;
  std::string error;
  if (!reader.Open(r.source->Image(), error)) throw TaskError(error);
  for (const auto& f : reader.Fields()) r.columns.push_back(f.Name);
  std::vector<RecordSetReader::Value> values;
  while (reader.NextRow(values, error)) {
    std::vector<Value> row;
    row.reserve(values.size());
    for (size_t i = 0; i < values.size(); ++i)
      row.push_back(RecordSetValue(reader.Fields()[i].Type, values[i]));
    r.rows.push_back(std::move(row));
  }
  if (!error.empty()) throw TaskError(error);
  return r;
}

// A goods's bytes in place.
std::string_view GoodsBytes(const TMBParcel& p, std::string_view name) {
  const uint8_t* value = nullptr;
  int32_t length = 0;
  if (!p.GetGoodsPointer(name, value, length) || length < 0) return {};
  return {reinterpret_cast<const char*>(value), static_cast<size_t>(length)};
}

// "RecordData": a record parcel, or with OldMethodFlag a record set of rows.
Record ReadRecord(TMBParcel& request) {
  if (!request.GoodsExists("RecordData")) throw TaskError("RecordData is missing.");
  if (request.GetBooleanGoods("OldMethodFlag"))
    return RecordSetRows(GoodsBytes(request, "RecordData"));
  Record r;
  MemoryStream stream;
  request.GetStreamGoods("RecordData", stream);
  TMBParcel record;
  if (!record.LoadFromStream(stream)) throw TaskError("Invalid record parcel: " + record.LastError);
  std::vector<Value> row;
  for (int g = 0; g < record.GoodsCount(); ++g) {
    r.columns.push_back(record.GoodsName(g));
    row.push_back(GoodsValue(record, g));
  }
  r.rows.push_back(std::move(row));
  return r;
}

void InsertRows(sqlite3* db, const std::string& table, const Record& r, int64_t* lastRowId) {
  std::string sql = "INSERT INTO " + Quote(table) + " (";
  std::string marks;
  for (size_t i = 0; i < r.columns.size(); ++i) {
    sql += (i ? "," : "") + Quote(r.columns[i]);
    marks += i ? ",?" : "?";
  }
  sql += ") VALUES (" + marks + ")";
  if (r.columns.empty()) sql = "INSERT INTO " + Quote(table) + " DEFAULT VALUES";
  Statement s;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, s.out(), nullptr) != SQLITE_OK)
    Fail(db, "Insert fails");
  for (const auto& row : r.rows) {
    sqlite3_reset(s.get());
    for (size_t i = 0; i < row.size(); ++i) Bind(s.get(), static_cast<int>(i + 1), row[i]);
    if (sqlite3_step(s.get()) != SQLITE_DONE) Fail(db, "Insert fails");
  }
  if (lastRowId != nullptr) *lastRowId = sqlite3_last_insert_rowid(db);
}

// kTaskNewKeyFieldId: the next free key shaped by the mask: "C" positions from the constant list, "X"
// positions digits. The value after the highest taken one; only when that runs out of digits is
// the lowest free gap used.
std::string NewKey(sqlite3* db, TMBParcel& request) {
  const std::string table = request.GetStringGoods("TableName");
  const std::string key = request.GetStringGoods("KeyFieldName");
  const std::string filter = request.GetStringGoods("FilterCondition");
  const std::string mask = request.GetStringGoods("FieldMask");
  const std::string constants = request.GetStringGoods("ConstList");
  size_t digits = 0, prefix = 0;
  for (size_t i = 0; i < mask.size(); ++i) {
    if (mask[i] == 'C' || mask[i] == 'c') {
      if (digits != 0) throw TaskError("Invalid field mask: " + mask);
      ++prefix;
    } else if (mask[i] == 'X' || mask[i] == 'x') {
      ++digits;
    } else {
      throw TaskError("Invalid field mask: " + mask);
    }
  }
  if (digits == 0 || digits > 18 || constants.size() < prefix)
    throw TaskError("Invalid field mask or constant list.");
  const std::string head = constants.substr(0, prefix);
  std::string sql = "SELECT " + Quote(key) + " FROM " + Quote(table);
  if (!TrimBelow33(filter).empty()) sql += " WHERE " + filter;
  std::vector<int64_t> taken;
  {
    const std::string text = RewriteTsql(sql);
    Statement s;
    if (sqlite3_prepare_v2(db, text.c_str(), -1, s.out(), nullptr) != SQLITE_OK)
      Fail(db, "SQL error");
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
      const char* v = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0));
      std::string value = v != nullptr ? std::string(TrimBelow33(v)) : "";
      if (value.size() != prefix + digits || value.compare(0, prefix, head) != 0) continue;
      const std::string tail = value.substr(prefix);
      if (tail.find_first_not_of("0123456789") != std::string::npos) continue;
      taken.push_back(std::stoll(tail));
    }
    if (rc != SQLITE_DONE) Fail(db, "SQL error");
  }
  int64_t limit = 1;
  for (size_t i = 0; i < digits; ++i) limit *= 10;
  std::sort(taken.begin(), taken.end());
  int64_t next = taken.empty() ? 1 : taken.back() + 1;
  if (next >= limit) {
    next = 1;
    for (int64_t t : taken) {
      if (t == next)
        ++next;
      else if (t > next)
        break;
    }
    if (next >= limit) throw TaskError("No free key value left for mask " + mask + ".");
  }
  std::string number = std::to_string(next);
  return head + std::string(digits - number.size(), '0') + number;
}

// Client SQL may do anything inside its database, but it must not reach other files: attaching
// (or writing a copy with VACUUM INTO) would read or create files anywhere the server can.
int Authorize(void*, int action, const char*, const char*, const char*, const char*) {
  return action == SQLITE_ATTACH || action == SQLITE_DETACH ? SQLITE_DENY : SQLITE_OK;
}

}  // namespace

bool IsPlainName(std::string_view name) {
  if (name.empty() || name.size() > 128) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

Databases::Databases(const Config& config) : config_(config) {}

Databases::~Databases() {
  for (auto& [id, db] : open_) sqlite3_close_v2(db->handle);
}

Databases::Db& Databases::Open(const std::string& databaseId) {
  std::lock_guard<std::mutex> guard(open_lock_);
  auto it = open_.find(databaseId);
  if (it != open_.end()) return *it->second;
  auto file = config_.Databases.find(databaseId);
  if (file == config_.Databases.end()) throw TaskError("Database not found: " + databaseId);
  const std::string path = config_.Resolve(file->second);
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  auto db = std::make_unique<Db>();
  if (sqlite3_open_v2(path.c_str(), &db->handle,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    std::string reason = db->handle ? sqlite3_errmsg(db->handle) : "out of memory";
    sqlite3_close_v2(db->handle);
    throw TaskError("Cannot open database " + databaseId + ": " + reason);
  }
  sqlite3_busy_timeout(db->handle, 5000);
  Exec(db->handle, "PRAGMA journal_mode=WAL");
  Exec(db->handle, "PRAGMA synchronous=NORMAL");
  // A sorted answer of many rows (the catalogue has no index on its order) sorts in memory
  // rather than through temporary files made and removed for every query.
  Exec(db->handle, "PRAGMA temp_store=MEMORY");
  Exec(db->handle, "PRAGMA cache_size=-65536");
  if (RegisterTsqlFunctions(db->handle) != SQLITE_OK) Fail(db->handle, "Cannot register functions");
  sqlite3_limit(db->handle, SQLITE_LIMIT_ATTACHED, 0);
  sqlite3_set_authorizer(db->handle, Authorize, nullptr);
  IndexItemCodes(db->handle);
  KeepBodyPrints(db->handle);
  RefreshBodyPrints(db->handle);
  Db& ref = *db;
  open_[databaseId] = std::move(db);
  return ref;
}

void Databases::Handle(int taskId, TMBParcel& request, TMBParcel& answer) {
  const std::string id =
      taskId == kTaskDatabaseInfo ? request.GetStringGoods("DatabaseId") : DatabaseIdOf(request);
  if (taskId == kTaskDatabaseInfo) {
    if (config_.Databases.count(id) == 0) throw TaskError("Database not found: " + id);
    answer.PutStringGoods("Provider", "SQLite");
    answer.PutStringGoods("ConnectString",
                          std::filesystem::path(config_.Databases.at(id)).filename().string());
    answer.PutStringGoods("OptionString", "");
    answer.PutStringGoods("InitCommands", "");
    return;
  }
  Db& db = Open(id);
  std::lock_guard<std::mutex> guard(db.lock);
  try {
    if (taskId == kTaskCommitMerge) {
      // Every queued task in one transaction: the first failure undoes them all.
      MemoryStream batch_image;
      TMBParcel batch;
      if (!request.GetStreamGoods("BatchTasks", batch_image) || !batch.LoadFromStream(batch_image))
        throw TaskError("Invalid batch of tasks.");
      const int count = request.GetIntegerGoods("TaskCount");
      if (count < 0 || count > 64) throw TaskError("Invalid task count.");
      Savepoint all(db.handle);
      std::string returns;
      std::vector<std::unique_ptr<TMBParcel>> outputs;
      for (int i = 1; i <= count; ++i) {
        TMBParcel task;
        if (!batch.GetParcelGoods("Task" + std::to_string(i), task))
          throw TaskError("Task " + std::to_string(i) + ": " + batch.LastError);
        const int sub = task.GetIntegerGoods("TaskId");
        if (sub != kTaskExecuteSql && sub != kTaskExecBatchSql && sub != kTaskSaveDataset &&
            sub != kTaskAppendRecord && sub != kTaskUpdateRecord)
          throw TaskError("Task " + std::to_string(i) + ": task " + std::to_string(sub) +
                          " cannot be batched.");
        if (task.GoodsExists("DatabaseId") && DatabaseIdOf(task) != id)
          throw TaskError("Task " + std::to_string(i) + ": another database.");
        auto output = std::make_unique<TMBParcel>();
        try {
          RunTask(sub, db, task, *output);
        } catch (const std::exception& e) {
          throw TaskError("Task " + std::to_string(i) + ": " + e.what());
        }
        output->PutBooleanGoods("ProcessResult", true);
        returns += std::to_string(output->GetIntegerGoods("RecordsAffected")) + "\r\n";
        outputs.push_back(std::move(output));
      }
      all.Keep();
      RefreshBodyPrints(db.handle);
      answer.PutStringGoods("RetValueList", returns);
      answer.PutIntegerGoods("_Output_Count", count);
      for (int i = 1; i <= count; ++i)
        answer.PutParcelGoods("Task" + std::to_string(i) + "_Output",
                              *outputs[static_cast<size_t>(i - 1)]);
      return;
    }
    RunTask(taskId, db, request, answer);
    RefreshBodyPrints(db.handle);
  } catch (const TaskError&) {
    throw;
  } catch (const std::exception& e) {
    throw TaskError(e.what());
  }
}

void Databases::RunTask(int taskId, Db& db, TMBParcel& request, TMBParcel& answer) {
  sqlite3* h = db.handle;
  auto parameters = [&](TMBParcel& holder) -> const TMBParcel* {
    if (!request.GoodsExists("Parameters")) return nullptr;
    if (!request.GetParcelGoods("Parameters", holder)) throw TaskError("Invalid parameters.");
    return &holder;
  };
  switch (taskId) {
    case kTaskExecuteSql: {
      TMBParcel holder;
      Savepoint sp(h);
      const int64_t changed = RunText(h, request.GetStringGoods("SQLCommand"), parameters(holder));
      sp.Keep();
      answer.PutIntegerGoods("RecordsAffected", static_cast<int32_t>(changed));
      return;
    }
    case kTaskExecBatchSql: {
      Savepoint sp(h);
      for (const std::string& statement : SplitBatch(request.GetStringGoods("BatchSQLCommand")))
        RunText(h, statement, nullptr);
      sp.Keep();
      return;
    }
    case kTaskQuery: {
      TMBParcel holder;
      // Packed straight from the image, as a record set's stream is: a large answer is not
      // copied once more on its way.
      MemoryStream image = QueryImage(h, request.GetStringGoods("SQLCommand"), parameters(holder));
      MemoryStream packed;
      const bool ok = CompressStream(image, packed);
      if (image.Capacity() <= (size_t{64} << 20)) Buffers().image = std::move(image);
      if (!ok) throw TaskError("The answer cannot be packed.");
      answer.PutMemoryStreamGoods("Dataset", &packed);
      return;
    }
    case kTaskSaveDataset: {
      const std::string table = request.GetStringGoods("TableName");
      if (!request.GoodsExists("Dataset")) throw TaskError("Dataset is missing.");
      // Read whole before the table is touched; the values stay in the request's image.
      const Record r = RecordSetRows(GoodsBytes(request, "Dataset"));
      Savepoint sp(h);
      const std::string condition = request.GetStringGoods("Condition");
      if (!TrimBelow33(condition).empty())
        RunText(h, "DELETE FROM " + Quote(table) + " WHERE " + condition, nullptr);
      InsertRows(h, table, r, nullptr);
      sp.Keep();
      return;
    }
    case kTaskAppendRecord: {
      const std::string table = request.GetStringGoods("TableName");
      const Record r = ReadRecord(request);
      Savepoint sp(h);
      int64_t row_id = -1;
      InsertRows(h, table, r, &row_id);
      sp.Keep();
      answer.PutInt64Goods("AutoIncFieldValue", -1);
      const std::string read_after = request.GetStringGoods("ReadAfterAppend");
      if (!TrimBelow33(read_after).empty()) {
        Statement s;
        const std::string sql =
            "SELECT " + Quote(read_after) + " FROM " + Quote(table) + " WHERE rowid=?";
        if (sqlite3_prepare_v2(h, sql.c_str(), -1, s.out(), nullptr) != SQLITE_OK)
          Fail(h, "SQL error");
        sqlite3_bind_int64(s.get(), 1, row_id);
        if (sqlite3_step(s.get()) == SQLITE_ROW && sqlite3_column_type(s.get(), 0) != SQLITE_NULL)
          answer.PutStringGoods("AfterAppendValue",
                                reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0)));
      }
      return;
    }
    case kTaskUpdateRecord: {
      const std::string table = request.GetStringGoods("TableName");
      const std::string filter = request.GetStringGoods("FilterCondition");
      const Record r = ReadRecord(request);
      if (r.rows.empty()) return;
      const bool ignore_null =
          request.GetBooleanGoods("OldMethodFlag") && request.GetBooleanGoods("IgnoreNull");
      std::string sql = "UPDATE " + Quote(table) + " SET ";
      std::vector<const Value*> bound;
      for (size_t i = 0; i < r.columns.size(); ++i) {
        if (ignore_null && r.rows[0][i].kind == Value::Null) continue;
        sql += (bound.empty() ? "" : ",") + Quote(r.columns[i]) + "=?";
        bound.push_back(&r.rows[0][i]);
      }
      if (bound.empty()) return;
      if (!TrimBelow33(filter).empty()) sql += " WHERE " + RewriteTsql(filter);
      Savepoint sp(h);
      Statement s;
      if (sqlite3_prepare_v2(h, sql.c_str(), -1, s.out(), nullptr) != SQLITE_OK)
        Fail(h, "Update fails");
      for (size_t i = 0; i < bound.size(); ++i) Bind(s.get(), static_cast<int>(i + 1), *bound[i]);
      if (sqlite3_step(s.get()) != SQLITE_DONE) Fail(h, "Update fails");
      sp.Keep();
      return;
    }
    case kTaskNewKeyFieldId:
      answer.PutStringGoods("NewKeyFieldId", NewKey(h, request));
      return;
    case kTaskTableExists: {
      Statement s;
      const char* sql =
          "SELECT 1 FROM sqlite_master WHERE type IN ('table','view') AND lower(name)=lower(?)";
      if (sqlite3_prepare_v2(h, sql, -1, s.out(), nullptr) != SQLITE_OK) Fail(h, "SQL error");
      const std::string name = request.GetStringGoods("TableName");
      sqlite3_bind_text(s.get(), 1, name.c_str(), -1, SQLITE_TRANSIENT);
      answer.PutBooleanGoods("TableExists", sqlite3_step(s.get()) == SQLITE_ROW);
      return;
    }
    default:
      throw TaskError("Unknown task: " + std::to_string(taskId));
  }
}

QueryRows Databases::Query(const std::string& databaseId, const std::string& sql,
                           const std::map<std::string, std::string>& parameters) {
  Db& db = Open(databaseId);
  std::lock_guard<std::mutex> guard(db.lock);
  Statement s;
  if (sqlite3_prepare_v2(db.handle, RewriteTsql(sql).c_str(), -1, s.out(), nullptr) != SQLITE_OK ||
      s.get() == nullptr)
    Fail(db.handle, "SQL error");
  for (int i = 1; i <= sqlite3_bind_parameter_count(s.get()); ++i) {
    const char* name = sqlite3_bind_parameter_name(s.get(), i);
    auto it = name != nullptr ? parameters.find(name + 1) : parameters.end();
    if (it == parameters.end()) {
      sqlite3_bind_null(s.get(), i);
    } else {
      sqlite3_bind_text(s.get(), i, it->second.c_str(), -1, SQLITE_TRANSIENT);
    }
  }
  QueryRows out;
  for (int c = 0; c < sqlite3_column_count(s.get()); ++c)
    out.columns.push_back(sqlite3_column_name(s.get(), c));
  int rc;
  while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
    std::vector<std::optional<std::string>> row;
    for (int c = 0; c < sqlite3_column_count(s.get()); ++c) {
      const unsigned char* v = sqlite3_column_text(s.get(), c);
      row.push_back(v == nullptr ? std::nullopt
                                 : std::optional<std::string>(reinterpret_cast<const char*>(v)));
    }
    out.rows.push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) Fail(db.handle, "SQL error");
  return out;
}

void Databases::Execute(const std::string& databaseId, const std::vector<std::string>& statements) {
  Db& db = Open(databaseId);
  std::lock_guard<std::mutex> guard(db.lock);
  Savepoint sp(db.handle);
  for (const std::string& s : statements) RunText(db.handle, s, nullptr);
  sp.Keep();
  RefreshBodyPrints(db.handle);
}

}  // namespace arkivo::standin
