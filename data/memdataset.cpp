/*
 * Keeps a table in memory as fixed-size record images: a presence bitmap, the field bytes at
 * offsets fixed by ComputeLayout, then a small row-info area. The images live in a RowStore, while
 * blob contents live apart in blobs_ and a record refers to them by block number. Field access
 * works on the current record, which the search routines redirect to a stored row for a while
 * through SetTempRecord. Posting copies the record into the store and, when logging is on, into a
 * second dataset that serves as change log. The same images are written to and read from a marked
 * stream, with blob references renumbered on saving and checked on loading. A layout must exist
 * before rows are added.
 */
#include "data/memdataset.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "data/row_store.h"
#include "platform/bytes.h"
#include "platform/files.h"

namespace arkivo {

namespace {

// Two 32-bit integers behind the last field: GetRecord writes the row index and a zero there, and
// BookmarkOfActive reads the index back.
constexpr int kRowInfoSize = 8;

constexpr int kMaxRecordSize = 65535;  // the framework reports record sizes in 16 bits
// Section tags of the stream. Definitions come first, then optional data, then blobs if some row
// has one, then the end tag.
constexpr int32_t kMarkerEnd = 0, kMarkerDefs = 1, kMarkerData = 2, kMarkerBlobs = 3;

using Form = TMBMemDataset::Form;
constexpr Form kFixed = TMBMemDataset::kFixed, kText = TMBMemDataset::kText,
               kWideText = TMBMemDataset::kWideText, kVarBytes = TMBMemDataset::kVarBytes,
               kBlob = TMBMemDataset::kBlob;

// The form tells OtherFieldView how to find a value's length, and ComputeLayout how many bytes to
// hold back for a terminator.
Form FormOf(TFieldType type) {
  if (IsTextType(type)) return kText;
  if (IsWideTextType(type)) return kWideText;
  if (type == ftVarBytes) return kVarBytes;
  if (IsBlobType(type)) return kBlob;
  return kFixed;
}

// Lower case of a letter of the Latin, Greek and Cyrillic alphabets; other characters as they are.
char32_t LowerLetter(char32_t u) {
  // 0xD7 is the multiplication sign, which lies among the accented capitals but has no lower case.
  if ((u >= 'A' && u <= 'Z') || (u >= 0xC0 && u <= 0xDE && u != 0xD7)) return u + 0x20;
  if ((u >= 0x391 && u <= 0x3AB && u != 0x3A2) || (u >= 0x410 && u <= 0x42F)) return u + 0x20;
  // These Cyrillic capitals lie 0x50 below their small letters, unlike the main alphabet: 0x401
  // becomes 0x451.
  if (u >= 0x400 && u <= 0x40F) return u + 0x50;
  // Latin Extended-A pairs: upper case on even code points, except two runs on odd ones.
  if ((u >= 0x100 && u <= 0x137) || (u >= 0x14A && u <= 0x177)) return u | 1;
  // In these runs the capital is odd and its small letter follows it: 0x139 becomes 0x13A, and
  // 0x13A stays.
  if ((u >= 0x139 && u <= 0x148) || (u >= 0x179 && u <= 0x17E)) return (u & 1) ? u + 1 : u;
  // The small letter of this capital lies back in Latin-1, so neither pair rule can produce it.
  if (u == 0x178) return 0xFF;
  return u;
}

// UTF-8 to code points, letters folded to lower case when asked.
std::u32string Fold(std::string_view s, bool fold) {
  // Goes through UTF-16 and joins surrogate pairs, so that each element is a whole code point and
  // RowMatches can cut a prefix by character count. For example 0xD83D 0xDE00 gives 0x10000 +
  // 0xF400 + 0x200 = 0x1F600.
  std::u32string out;
  std::u16string units = Utf8ToUtf16(s);
  out.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    char32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size()) {
      u = 0x10000 + ((u - 0xD800) << 10) + (units[++i] - 0xDC00);
    }
    out.push_back(fold ? LowerLetter(u) : u);
  }
  return out;
}

// A key value as the text a text field would show for it.
std::string VariantText(const Variant& v) {
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  if (auto* b = std::get_if<bool>(&v)) return *b ? "True" : "False";
  if (auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  if (auto* d = std::get_if<double>(&v)) {
    char buf[64];
    // Without a precision, to_chars writes the shortest text that reads back to the same double,
    // which fits easily into 64 characters.
    auto r = std::to_chars(buf, buf + sizeof buf, *d);
    return std::string(buf, r.ptr);
  }
  // A null key gives empty text; RowMatches handles null before it comes here.
  return {};
}

// Splits at semicolons, trims blanks and drops empty parts: " ID ; Name;" gives "ID" and "Name".
std::vector<std::string> SplitNames(std::string_view names) {
  std::vector<std::string> out;
  size_t start = 0;
  // The loop runs one step past the last character so that the final name, which no semicolon
  // ends, is taken too.
  for (size_t i = 0; i <= names.size(); ++i) {
    if (i == names.size() || names[i] == ';') {
      std::string_view part = names.substr(start, i - start);
      while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
      while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
      if (!part.empty()) out.emplace_back(part);
      start = i + 1;
    }
  }
  return out;
}

// Writes the integer's bytes as they lie in memory. StreamReader::I32 reads them the same way, so
// both sides must share one byte order.
void WriteI32(MemoryStream& s, int32_t v) {
  s.Write(&v, 4);
}
// A byte count followed by the bytes, without a terminator; ReadStream takes it apart with
// Bytes(I32()).
void WriteText(MemoryStream& s, std::string_view text) {
  WriteI32(s, static_cast<int32_t>(text.size()));
  s.Write(text);
}

// The arguments are passed as long long, so each placeholder in a pattern must be %lld. Arguments
// the pattern does not use are ignored, and text beyond 255 characters is cut.
std::string Format(const char* pattern, long long a, long long b = 0, long long c = 0) {
  char buf[256];
  std::snprintf(buf, sizeof buf, pattern, a, b, c);
  return buf;
}

// Reads the file format with every length checked against what the stream holds.
class StreamReader {
 public:
  explicit StreamReader(MemoryStream& s) : s_(s) {}
  int32_t I32() {
    int32_t v;
    // The position is taken before reading, so the message names where the value starts and not
    // where reading stopped.
    const size_t at = s_.Position();
    if (s_.Read(&v, 4) != 4) throw MDSError(Format("Error in data stream at position %lld", at));
    return v;
  }
  void Marker(int32_t expected) {
    const size_t at = s_.Position();
    int32_t got = I32();
    if (got != expected)
      throw MDSError(Format("Wrong data stream marker at position %lld. Got %lld, expected %lld",
                            at, got, expected));
  }
  std::string Bytes(int64_t count) {
    const size_t at = s_.Position();
    // Checked before allocating, so a damaged length raises an error instead of asking for a huge
    // string. With 100 bytes in the stream and the position at 90, a count of 11 is refused. The
    // min keeps the subtraction from wrapping below zero.
    if (count < 0 || static_cast<uint64_t>(count) > s_.Size() - std::min(s_.Size(), at))
      throw MDSError(Format("Error in data stream at position %lld", at));
    std::string out(static_cast<size_t>(count), '\0');
    s_.Read(out.data(), out.size());
    return out;
  }
  size_t Position() const { return s_.Position(); }

 private:
  MemoryStream& s_;
};

}  // namespace

// Bytes a field takes in the record, where size is the declared length. A string of 10 takes 41
// bytes, a wide string of 10 takes 22. Zero marks an unsupported type, except for ftBytes, whose
// length may really be zero.
int MemFieldBufferSize(TFieldType type, int size) {
  if (size < 0) size = 0;
  switch (type) {
    case ftString:
    case ftFixedChar:
      return size * 4 + 1;  // up to 4 UTF-8 bytes a character
    case ftSmallint:
    case ftBoolean:
      return 2;
    case ftInteger:
    case ftWord:
    case ftAutoInc:
      return 4;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftLargeint:
      return 8;
    case ftBytes:
      return size;
    case ftVarBytes:
      // Two bytes in front hold the actual length.
      return size + 2;
    case ftBlob:
    case ftMemo:
    case ftWideMemo:
      // The record holds a BlobRef, that is block number and length; the contents stay in blobs_.
      return 16;
    case ftWideString:
    case ftFixedWideChar:
      return size * 2 + 2;
    case ftGuid:
      return size + 1;
    case ftFMTBcd:
      return 34;
    default:
      return 0;
  }
}

// ---- blob stream ---------------------------------------------------------------------------

class TMDSBlobStream : public TBlobStream {
 public:
  TMDSBlobStream(TMBMemDataset& ds, TField& field, TBlobStreamMode mode)
      : ds_(ds), field_(field), def_(ds.DefIndex(field)) {
    if (mode != TBlobStreamMode::bmRead) {
      // The read-only test below covers edit and insert alone, so calculation and filter code may
      // still write to such a field.
      const TDataSetState s = ds.State();
      if (s != TDataSetState::dsEdit && s != TDataSetState::dsInsert &&
          s != TDataSetState::dsCalcFields && s != TDataSetState::dsFilter)
        throw EDatabaseError("Operation not allowed, dataset \"" + ds.Name() +
                             "\" is not in an edit or insert state.");
      if (field.ReadOnly && (s == TDataSetState::dsEdit || s == TDataSetState::dsInsert))
        throw EDatabaseError("Field " + field.FieldName() +
                             " cannot be modified, it is read-only.");
    }
    // A null field gives block 0, for which BlobBytes returns an empty view, so reading a null
    // blob finds no bytes.
    TMBMemDataset::BlobRef ref = ds.GetBlobRef(ds.CurrentRecord(), def_);
    if (mode == TBlobStreamMode::bmWrite) {
      // Counts as modified from the start: a stream opened for writing and closed without a Write
      // sets the field to null.
      own_.clear();  // truncated to empty
      owned_ = true;
      modified_ = true;
    } else {
      shared_ = ds.BlobBytes(ref);
    }
  }

  // Changes reach the record here and not in Write, so a writing stream must be destroyed before
  // the record is posted.
  ~TMDSBlobStream() override {
    if (!modified_) return;
    // Store the reference back into the record: an empty blob is null.
    if (own_.empty()) {
      ds_.SetFieldData(field_, nullptr);
    } else {
      // The contents become a new block and the old one is left alone, because the stored row and
      // perhaps other rows still refer to it.
      TMBMemDataset::BlobRef ref{ds_.NewBlock(std::move(own_)), 0};
      // The length is taken from the stored block, since own_ has been moved from by now. Block
      // numbers start at 1, hence the minus one.
      ref.length = ds_.blobs_[ref.block - 1].size();
      ds_.SetFieldData(field_, &ref);
    }
  }

  // Returns fewer bytes than asked near the end, and 0 at or beyond it.
  size_t Read(void* buffer, size_t count) override {
    std::string_view data = owned_ ? std::string_view(own_) : shared_;
    if (pos_ >= data.size()) return 0;
    size_t n = std::min(count, data.size() - static_cast<size_t>(pos_));
    std::memcpy(buffer, data.data() + pos_, n);
    pos_ += n;
    return n;
  }

  size_t Write(const void* buffer, size_t count) override {
    if (!owned_) {  // copy on first write: blocks other rows refer to stay as they are
      own_.assign(shared_);
      owned_ = true;
    }
    // After a Seek past the end the gap is filled with zeros: writing 2 bytes at position 10 of a
    // 4-byte blob gives 12 bytes, of which 4 to 9 are zero.
    if (own_.size() < pos_ + count) own_.resize(pos_ + count);
    std::memcpy(own_.data() + pos_, buffer, count);
    pos_ += count;
    modified_ = true;
    return count;
  }

  // A target before the start becomes 0. A target past the end is kept; Read then gives nothing
  // and Write fills the gap.
  int64_t Seek(int64_t offset, SeekOrigin origin) override {
    int64_t base = origin == SeekOrigin::Begin     ? 0
                   : origin == SeekOrigin::Current ? static_cast<int64_t>(pos_)
                                                   : Size();
    int64_t target = base + offset;
    pos_ = target < 0 ? 0 : static_cast<size_t>(target);
    return static_cast<int64_t>(pos_);
  }

  int64_t Size() const override {
    return static_cast<int64_t>(owned_ ? own_.size() : shared_.size());
  }

  // Drops the whole contents wherever the position stands, and skips the copy that a first Write
  // would make.
  void Truncate() override {
    own_.clear();
    owned_ = true;
    modified_ = true;
    pos_ = 0;
  }

 private:
  TMBMemDataset& ds_;
  TField& field_;
  int def_;
  // The dataset's own bytes, not a copy; in use until owned_ is set.
  std::string_view shared_;
  std::string own_;
  // Says which buffer counts: own_ when set, else shared_.
  bool owned_ = false;
  // Without this flag the destructor leaves the record untouched.
  bool modified_ = false;
  size_t pos_ = 0;
};

// ---- TMBMemDataset -------------------------------------------------------------------------

TMBMemDataset::TMBMemDataset(std::string name)
    : TDataSet(std::move(name)), rows_(std::make_unique<RowStore>()) {}

TMBMemDataset::~TMBMemDataset() {
  // Closing may save to FileName; a destructor must not throw.
  try {
    // Closed in the destructor body because the rows and blobs that a save needs still exist here.
    Close();
  } catch (...) {
  }
}

// FieldNo counts from 1, definitions from 0. A field numbered 0 gives -1, which the field access
// methods treat as having no stored data.
int TMBMemDataset::DefIndex(const TField& field) const {
  return field.FieldNo() - 1;
}

// One bit for each field, set when the field has a value: field 10 is bit 2 of byte 1.
bool TMBMemDataset::Present(const uint8_t* record, int def) const {
  return (record[def >> 3] >> (def & 7)) & 1;
}

void TMBMemDataset::SetPresent(uint8_t* record, int def, bool present) const {
  if (present) {
    record[def >> 3] = static_cast<uint8_t>(record[def >> 3] | 1 << (def & 7));
  } else {
    record[def >> 3] = static_cast<uint8_t>(record[def >> 3] & ~(1 << (def & 7)));
  }
}

// Copied with memcpy because offsets are packed without alignment. A null field gives block 0,
// whatever its bytes hold.
TMBMemDataset::BlobRef TMBMemDataset::GetBlobRef(const uint8_t* record, int def) const {
  BlobRef ref{0, 0};
  if (!Present(record, def)) return ref;
  std::memcpy(&ref, record + offsets_[static_cast<size_t>(def)], sizeof ref);
  return ref;
}

// Block 0 or a number beyond the list gives an empty view. Otherwise the view points into blobs_,
// so it must not be used once the blocks are cleared.
std::string_view TMBMemDataset::BlobBytes(const BlobRef& ref) const {
  if (ref.block == 0 || ref.block > blobs_.size()) return {};
  const std::string& block = blobs_[ref.block - 1];
  return std::string_view(block).substr(0, static_cast<size_t>(ref.length));
}

// The size after appending is the new block's number counted from 1, which leaves 0 free to mean
// no blob.
uint64_t TMBMemDataset::NewBlock(std::string bytes) {
  blobs_.push_back(std::move(bytes));
  return blobs_.size();
}

// Lays fields out one after another behind the bitmap. For an integer, a string of 10 and a blob
// the bitmap takes 1 byte, the offsets are 1, 5 and 46, the row info starts at 62 and the record
// has 70 bytes.
void TMBMemDataset::ComputeLayout() {
  const int n = FieldDefs().Count();
  offsets_.assign(static_cast<size_t>(n), 0);
  sizes_.assign(static_cast<size_t>(n), 0);
  forms_.assign(static_cast<size_t>(n), kFixed);
  capacities_.assign(static_cast<size_t>(n), 0);
  bitmap_size_ = (n + 7) / 8;
  int64_t running = bitmap_size_;
  for (int i = 0; i < n; ++i) {
    const TFieldDef& def = FieldDefs()[i];
    const int size = MemFieldBufferSize(def.DataType, def.Size);
    if (size <= 0 && def.DataType != ftBytes)
      throw MDSError("Fieldtype of Field \"" + def.Name + "\" not supported.");
    offsets_[static_cast<size_t>(i)] = static_cast<int>(running);
    sizes_[static_cast<size_t>(i)] = size;
    const Form form = FormOf(def.DataType);
    forms_[static_cast<size_t>(i)] = form;
    // Bytes usable for the value itself: a string of 10 has 41 bytes of room and a capacity of 40.
    capacities_[static_cast<size_t>(i)] =
        static_cast<size_t>(size) - (form == kText ? 1 : form == kWideText ? 2 : 0);
    running += size;
    // Stops at the first field that goes over the limit, so the running total stays small enough
    // for the int offsets; the test after the loop raises the error.
    if (running + kRowInfoSize > kMaxRecordSize) break;
  }
  if (running + kRowInfoSize > kMaxRecordSize)
    throw MDSError("Record size exceeds " + std::to_string(kMaxRecordSize) +
                   " bytes: the fields are too large for one record.");
  rec_info_offset_ = static_cast<int>(running);
  record_size_ = rec_info_offset_ + kRowInfoSize;
  rows_->SetLayout(offsets_, sizes_, static_cast<size_t>(record_size_));
  scratch_.assign(static_cast<size_t>(record_size_), 0);
}

// Rows and blobs go together, since a row's block numbers mean nothing without the list. Index -1
// stands before the first row.
void TMBMemDataset::FreeData() {
  blobs_.clear();
  rows_->Clear();
  record_count_ = 0;
  current_index_ = -1;
}

// Discards all rows. Setting table_created_ makes a following open keep this layout instead of
// computing it again.
void TMBMemDataset::CreateTable() {
  if (Active()) throw EDatabaseError("Operation cannot be performed on an active dataset");
  FreeData();
  ComputeLayout();
  table_created_ = true;
}

// Logging is off afterwards in both cases. Without clearDefs the layout stays, so an open dataset
// remains usable with no rows.
void TMBMemDataset::Clear(bool clearDefs) {
  DropChangeLog();
  log_changes_ = false;
  FreeData();
  if (clearDefs) {
    Close();
    FieldDefs().Clear();
    table_created_ = false;
    return;
  }
  if (Active()) First();
}

void TMBMemDataset::InternalOpen() {
  // An existing file takes precedence over the definitions and rows already in memory, which
  // ReadStream replaces.
  if (!FileName.empty() && GetFileSize(FileName) >= 0) {
    MemoryStream stream;
    if (!stream.LoadFromFile(FileName)) throw MDSError("Cannot read file \"" + FileName + "\".");
    ReadStream(stream);
  } else if (!table_created_) {
    // Done just once, so rows put in by CreateTable users, LoadFromStream or an earlier open are
    // kept on reopening.
    ComputeLayout();
    table_created_ = true;
  }
  current_index_ = -1;
  // ReadStream turns logging off, so a log starts here only when no file was loaded.
  if (log_changes_) StartChangeLog();
}

// Saves only when rows changed since the last load or save with data. The rows themselves stay in
// memory and are there again at the next open.
void TMBMemDataset::InternalClose() {
  if (!FileName.empty() && file_modified_) SaveToFile(FileName, true);
  DropChangeLog();
  log_changes_ = false;
}

// ---- rows ----------------------------------------------------------------------------------

TGetResult TMBMemDataset::GetRecord(uint8_t* buffer, TGetMode mode) {
  if (record_count_ == 0) return TGetResult::grEOF;
  // Keeps stepping in the wanted direction until the filter accepts a row or an end is reached.
  for (;;) {
    switch (mode) {
      case TGetMode::gmNext:
        // The index stays on the last row at the end, whereas gmPrior moves to -1 at the start, so
        // that a following gmNext delivers row 0.
        if (current_index_ >= record_count_ - 1) return TGetResult::grEOF;
        ++current_index_;
        break;
      case TGetMode::gmPrior:
        if (current_index_ < 1) {
          current_index_ = -1;
          return TGetResult::grBOF;
        }
        --current_index_;
        break;
      case TGetMode::gmCurrent:
        if (current_index_ < 0 || current_index_ >= record_count_) return TGetResult::grError;
        break;
    }
    rows_->Get(static_cast<size_t>(current_index_), buffer);
    // The index is stamped on each read and not trusted from the store, because deleting a row
    // shifts those behind it.
    int32_t info[2] = {current_index_, 0};
    std::memcpy(buffer + rec_info_offset_, info, sizeof info);
    if (FilterAccepts(buffer)) return TGetResult::grOK;
    // gmCurrent has nowhere to step, so without this return a refused row would be tested forever.
    if (mode == TGetMode::gmCurrent) return TGetResult::grError;
  }
}

void TMBMemDataset::InternalInitRecord(uint8_t* buffer) {
  // All zero means all presence bits clear, so a new record starts with every field null.
  std::memset(buffer, 0, static_cast<size_t>(record_size_));
}

// An edit overwrites its row in place; other states append. The log gets state 1 for the new image
// of an edit and 2 for an inserted row, after the store has taken the row.
void TMBMemDataset::InternalPost() {
  const uint8_t* record = CurrentRecord();
  if (State() == TDataSetState::dsEdit) {
    if (current_index_ < 0 || current_index_ >= record_count_)
      throw MDSError("No current record to post.");
    rows_->Put(static_cast<size_t>(current_index_), record);
    if (change_log_) LogRow(1, record);
  } else {
    // Rows are never inserted in the middle: the new row goes to the end.
    rows_->Append(record);
    ++record_count_;
    current_index_ = record_count_ - 1;
    if (change_log_) LogRow(2, record);
  }
  file_modified_ = true;
}

// Logs the values before the edit as state 0; the matching post adds the new values as state 1.
void TMBMemDataset::InternalEdit() {
  if (change_log_) LogRow(0, CurrentRecord());
}

void TMBMemDataset::InternalDelete() {
  if (current_index_ < 0 || current_index_ >= record_count_) return;
  // State 3 marks a deleted row. It is logged before Erase, after which the image could no longer
  // be fetched.
  if (change_log_) LogRow(3, RowImage(current_index_));
  rows_->Erase(static_cast<size_t>(current_index_));
  --record_count_;
  if (record_count_ == 0) {
    current_index_ = -1;
  } else if (current_index_ >= record_count_) {
    // The row behind the deleted one has moved up to its index. Only when the last row went must
    // the index step back: of 5 rows, deleting index 4 leaves 3.
    current_index_ = record_count_ - 1;
  }
  file_modified_ = true;
}

// Counts from 1 over the stored rows, including those a filter hides. Zero means closed, inserting
// or no current row.
int TMBMemDataset::RecNo() const {
  if (!Active() || State() == TDataSetState::dsInsert) return 0;
  if (current_index_ < 0 || current_index_ >= record_count_ || IsEmpty()) return 0;
  return current_index_ + 1;
}

void TMBMemDataset::SetRecNo(int recNo) {
  if (recNo < 1 || recNo > record_count_) return;
  // InternalPost writes an edited record to the row current_index_ names, so the index must not
  // move before this call has returned.
  CheckBrowseMode();
  current_index_ = recNo - 1;
  Resync();
}

// A bookmark is a plain row index, so valid means within range. After an earlier row is deleted,
// the same number names the row that moved up.
bool TMBMemDataset::BookmarkValid(const TBookmark& bookmark) const {
  return bookmark && *bookmark >= 0 && *bookmark < record_count_;
}

void TMBMemDataset::InternalGotoBookmark(int32_t bookmark) {
  if (bookmark < 0 || bookmark >= record_count_)
    throw MDSError("Bookmark " + std::to_string(bookmark) + " not found.");
  current_index_ = bookmark;
}

TBookmark TMBMemDataset::BookmarkOfActive() const {
  int32_t index;
  // Taken from the record buffer and not from current_index_, which GetRecord moves as it reads
  // other rows.
  std::memcpy(&index, CurrentRecord() + rec_info_offset_, 4);
  return index;
}

// ---- fields --------------------------------------------------------------------------------

size_t TMBMemDataset::FieldDataSize(const TField& field) const {
  const int def = DefIndex(field);
  if (def < 0 || def >= static_cast<int>(sizes_.size())) return 0;
  return static_cast<size_t>(sizes_[static_cast<size_t>(def)]);
}

// A null buffer just asks whether there is a value. Otherwise the buffer must hold FieldDataSize
// bytes, as the full field width is copied.
bool TMBMemDataset::GetFieldData(const TField& field, void* buffer) const {
  const int def = DefIndex(field);
  if (def < 0 || def >= static_cast<int>(sizes_.size()) || record_size_ == 0) return false;
  const uint8_t* record = CurrentRecord();
  if (!Present(record, def)) return false;
  if (buffer != nullptr)
    std::memcpy(buffer, record + offsets_[static_cast<size_t>(def)],
                static_cast<size_t>(sizes_[static_cast<size_t>(def)]));
  return true;
}

bool TMBMemDataset::GetFieldView(const TField& field, std::string_view& bytes) const {
  if (record_size_ == 0) return false;
  return FieldView(CurrentRecord(), DefIndex(field), bytes);
}

bool TMBMemDataset::OtherFieldView(const uint8_t* record, size_t d, std::string_view& bytes) const {
  const char* p = reinterpret_cast<const char*>(record + offsets_[d]);
  const size_t size = static_cast<size_t>(sizes_[d]);
  // Returns true without testing the presence bit, so nulls must be ruled out by the caller. The
  // default branch reads a BlobRef, so plain text and fixed fields must not come here.
  switch (forms_[d]) {
    case kWideText: {
      // Counts 16-bit units up to the first zero unit, leaving the last for the terminator: 22
      // bytes give at most 10 units. Comparing single bytes avoids an unaligned 16-bit read.
      size_t units = 0;
      while (units + 1 < size / 2 && (p[2 * units] != 0 || p[2 * units + 1] != 0)) ++units;
      bytes = std::string_view(p, units * 2);
      break;
    }
    case kVarBytes: {
      uint16_t len;
      std::memcpy(&len, p, 2);
      // The stored length is capped to the room behind its two-byte prefix, so the view cannot run
      // into the next field.
      bytes = std::string_view(p + 2, std::min<size_t>(len, size - 2));
      break;
    }
    default:
      bytes = BlobBytes(GetBlobRef(record, static_cast<int>(d)));
  }
  return true;
}

void TMBMemDataset::SetFieldData(TField& field, const void* buffer) {
  const int def = DefIndex(field);
  if (def < 0 || def >= static_cast<int>(sizes_.size())) return;
  uint8_t* record = CurrentRecord();
  uint8_t* p = record + offsets_[static_cast<size_t>(def)];
  const size_t size = static_cast<size_t>(sizes_[static_cast<size_t>(def)]);
  if (buffer == nullptr) {
    SetPresent(record, def, false);
    // The old bytes are wiped as well, so a null field has the same image whatever it held before.
    std::memset(p, 0, size);
    return;
  }
  SetPresent(record, def, true);
  // Copies the full field width, so the caller's buffer must be at least that large even for a
  // short text.
  std::memcpy(p, buffer, size);
  // Text stays terminated whatever the caller passed.
  if (IsTextType(field.DataType())) p[size - 1] = 0;
  if (IsWideTextType(field.DataType())) p[size - 1] = p[size - 2] = 0;
}

// An empty text is stored as present and empty, not as null.
void TMBMemDataset::SetFieldText(TField& field, std::string_view text) {
  const int def = DefIndex(field);
  if (def < 0 || def >= static_cast<int>(sizes_.size())) return;
  uint8_t* record = CurrentRecord();
  uint8_t* p = record + offsets_[static_cast<size_t>(def)];
  const size_t size = static_cast<size_t>(sizes_[static_cast<size_t>(def)]);
  // One byte is kept for the terminator. With 41 bytes of room, "abc" takes 3 and the other 38
  // become zero.
  const size_t n = std::min(text.size(), size - 1);
  SetPresent(record, def, true);
  CopyBytes(p, text.data(), n);
  std::memset(p + n, 0, size - n);
}

std::unique_ptr<TBlobStream> TMBMemDataset::CreateBlobStream(TField& field, TBlobStreamMode mode) {
  if (!field.IsBlob()) throw EDatabaseError("Field " + field.FieldName() + " is not a blob field.");
  // The caller owns the stream, which keeps references to the dataset and the field and so must
  // not outlive them.
  return std::make_unique<TMDSBlobStream>(*this, field, mode);
}

// ---- Locate and Lookup ---------------------------------------------------------------------

bool TMBMemDataset::RowMatches(const uint8_t* record, const std::vector<TField*>& fields,
                               const std::vector<Variant>& values, TLocateOptions options) {
  // Makes the field reads below work on this row. Both ways out must undo it, or later reads would
  // stay on the searched row.
  SetTempRecord(record);
  for (size_t k = 0; k < fields.size(); ++k) {
    TField& f = *fields[k];
    const Variant& key = values[k];
    bool equal;
    if (f.DataType() == ftString || f.DataType() == ftFixedChar) {
      std::string_view text;
      const bool present = GetFieldView(f, text);
      if (VarIsNull(key)) {
        // A null key matches only a null field, not an empty text.
        equal = !present;
      } else {
        const std::string key_text = VariantText(key);
        const bool fold = (options & loCaseInsensitive) != 0;
        if (!fold && !(options & loPartialKey)) {
          // An exact search compares the UTF-8 bytes and spares the conversion for each row. A
          // null field never matches here, while the folded or partial comparison below treats it
          // as empty text.
          equal = present && text == key_text;
        } else {
          std::u32string a = Fold(present ? text : std::string_view(), fold);
          std::u32string b = Fold(key_text, fold);
          // Cuts the field to the key's length in characters, so the key "Ber" matches "Berlin";
          // an empty key matches every text.
          if (options & loPartialKey) a = a.substr(0, b.size());
          equal = a == b;
        }
      }
    } else {
      // The locate options have no effect on fields other than these two text types.
      equal = VarEquals(f.Value(), key);
    }
    if (!equal) {
      SetTempRecord(nullptr);
      return false;
    }
  }
  SetTempRecord(nullptr);
  return true;
}

// Scans the rows from the first on and returns the index of the first match, or -1. Rows hidden by
// the filter are skipped, and a differing number of names and values finds nothing.
int TMBMemDataset::FindRow(std::string_view keyFields, const std::vector<Variant>& keyValues,
                           TLocateOptions options) {
  CheckActive();
  std::vector<TField*> fields;
  for (const std::string& name : SplitNames(keyFields)) fields.push_back(&FieldByName(name));
  if (fields.empty() || fields.size() != keyValues.size()) return -1;
  for (int i = 0; i < record_count_; ++i) {
    const uint8_t* row = RowImage(i);
    if (!FilterAccepts(row)) continue;
    if (RowMatches(row, fields, keyValues, options)) return i;
  }
  return -1;
}

bool TMBMemDataset::Locate(std::string_view keyFields, const std::vector<Variant>& keyValues,
                           TLocateOptions options) {
  // Leaves edit mode before searching, so that the search runs over stored rows. If nothing
  // matches, the position stays and no scroll event fires.
  CheckBrowseMode();
  int row = FindRow(keyFields, keyValues, options);
  if (row < 0) return false;
  if (BeforeScroll) BeforeScroll(*this);
  current_index_ = row;
  Resync();
  if (AfterScroll) AfterScroll(*this);
  return true;
}

std::vector<Variant> TMBMemDataset::Lookup(std::string_view keyFields,
                                           const std::vector<Variant>& keyValues,
                                           std::string_view resultFields) {
  // Options 0 mean whole values and exact case. The current row does not move, and no match gives
  // an empty list.
  int row = FindRow(keyFields, keyValues, 0);
  if (row < 0) return {};
  std::vector<Variant> out;
  SetTempRecord(RowImage(row));
  try {
    for (const std::string& name : SplitNames(resultFields))
      out.push_back(FieldByName(name).Value());
  } catch (...) {
    // Reset on an exception too, for example from a result name that cannot be resolved; otherwise
    // the dataset would go on reading the found row.
    SetTempRecord(nullptr);
    throw;
  }
  SetTempRecord(nullptr);
  return out;
}

// ---- change log ----------------------------------------------------------------------------

void TMBMemDataset::SetLogChanges(bool on) {
  if (on == log_changes_) return;
  log_changes_ = on;
  if (!on) {
    DropChangeLog();
  } else if (Active()) {
    StartChangeLog();
  }
}

// The log has the state in field 0 and this dataset's fields behind it, so field i is logged in i
// + 1. It is built completely before it replaces an earlier log.
void TMBMemDataset::StartChangeLog() {
  auto log = std::make_unique<TMBMemDataset>(Name() + "_ChangeLog");
  log->FieldDefs().Add("_Record_State", ftSmallint);
  for (int i = 0; i < FieldDefs().Count(); ++i) {
    const TFieldDef& d = FieldDefs()[i];
    log->FieldDefs().Add(d.Name, d.DataType, d.Size);
  }
  log->CreateTable();
  log->Open();
  change_log_ = std::move(log);
}

void TMBMemDataset::DropChangeLog() {
  change_log_.reset();
}

void TMBMemDataset::LogRow(int16_t state, const uint8_t* record) {
  TMBMemDataset& log = *change_log_;
  log.Append();
  log.Fields(0).SetAsInteger(state);
  for (int i = 0; i < FieldDefs().Count(); ++i) {
    // Skipped fields remain null in the log's new row.
    if (!Present(record, i)) continue;
    TField& target = log.Fields(i + 1);
    if (IsBlobType(FieldDefs()[i].DataType)) {
      // Blob contents are copied, because the block number in the record counts in this dataset's
      // blobs_ and not in the log's. Other fields have the same width on both sides and go over as
      // raw bytes.
      target.SetAsBytes(BlobBytes(GetBlobRef(record, i)));
    } else {
      log.SetFieldData(target, record + offsets_[static_cast<size_t>(i)]);
    }
  }
  log.Post();
}

// ---- file format ---------------------------------------------------------------------------

void TMBMemDataset::SaveToStream(MemoryStream& stream, bool saveData) {
  WriteI32(stream, kMarkerDefs);
  WriteI32(stream, FieldDefs().Count());
  for (int i = 0; i < FieldDefs().Count(); ++i) {
    const TFieldDef& d = FieldDefs()[i];
    WriteText(stream, d.Name);
    WriteI32(stream, d.Size);
    WriteI32(stream, d.DataType);
    WriteI32(stream, d.Required ? 1 : 0);
  }
  if (saveData) {
    // Blob references are block numbers of this dataset: the file carries the blocks the rows
    // use, renumbered from 1, after the rows.
    std::vector<uint8_t> rows(static_cast<size_t>(record_count_) * record_size_);
    std::vector<std::string_view> blocks;
    for (int r = 0; r < record_count_; ++r) {
      uint8_t* record = rows.data() + static_cast<size_t>(r) * record_size_;
      rows_->Get(static_cast<size_t>(r), record);
      for (int i = 0; i < FieldDefs().Count(); ++i) {
        if (!IsBlobType(FieldDefs()[i].DataType) || !Present(record, i)) continue;
        BlobRef ref = GetBlobRef(record, i);
        std::string_view bytes = BlobBytes(ref);
        // The length is written as a 32-bit integer.
        if (bytes.size() > static_cast<size_t>(INT32_MAX))
          throw MDSError("A blob of field \"" + FieldDefs()[i].Name + "\" is too large to save.");
        blocks.push_back(bytes);
        // Changes just the copy in rows, not the stored record. If two rows use blocks 4 and 9,
        // the file gets them as 1 and 2; a block used by two rows is written twice.
        BlobRef renumbered{blocks.size(), bytes.size()};
        std::memcpy(record + offsets_[static_cast<size_t>(i)], &renumbered, sizeof renumbered);
      }
    }
    WriteI32(stream, kMarkerData);
    WriteI32(stream, static_cast<int32_t>(rows.size()));
    stream.Write(rows.data(), rows.size());
    if (!blocks.empty()) {
      WriteI32(stream, kMarkerBlobs);
      WriteI32(stream, static_cast<int32_t>(blocks.size()));
      for (std::string_view b : blocks) WriteText(stream, b);
    }
    // Saving definitions alone leaves the flag, since the changed rows are still unsaved.
    file_modified_ = false;
  }
  WriteI32(stream, kMarkerEnd);
}

void TMBMemDataset::SaveToFile(const std::string& fileName, bool saveData) {
  if (fileName.empty()) throw MDSError("Filename must not be empty.");
  // The stream is built completely first, so an error while building it leaves an existing file
  // untouched.
  MemoryStream stream;
  SaveToStream(stream, saveData);
  if (!stream.SaveToFile(fileName)) throw MDSError("Cannot create file \"" + fileName + "\".");
}

void TMBMemDataset::LoadFromStream(MemoryStream& stream) {
  // Loading replaces definitions, layout and rows, which an open dataset relies on.
  if (Active()) throw EDatabaseError("Operation cannot be performed on an active dataset");
  ReadStream(stream);
}

void TMBMemDataset::ReadStream(MemoryStream& stream) {
  stream.Rewind();
  StreamReader in(stream);
  in.Marker(kMarkerDefs);
  const size_t count_at = in.Position();
  const int32_t n = in.I32();
  if (n < 0 || n > 65535) throw MDSError(Format("Error in data stream at position %lld", count_at));
  // Definitions are collected apart, so an error in this section leaves the dataset as it was.
  TFieldDefs defs;
  for (int i = 0; i < n; ++i) {
    std::string name = in.Bytes(in.I32());
    const int32_t size = in.I32();
    const int32_t type = in.I32();
    const int32_t required = in.I32();
    // Tested before the cast to the enumeration. The message steps back 8 bytes, over the required
    // flag and the type, to where the type starts.
    if (type < 0 || type > 255)
      throw MDSError(Format("Error in data stream at position %lld", in.Position() - 8));
    defs.Add(std::move(name), static_cast<TFieldType>(type), size, required != 0);
  }
  DropChangeLog();
  log_changes_ = false;
  FreeData();
  FieldDefs() = defs;
  // Cleared while the layout is computed: if that throws, the next open computes it again.
  table_created_ = false;
  ComputeLayout();
  table_created_ = true;

  const size_t marker_at = in.Position();
  int32_t marker = in.I32();
  if (marker == kMarkerData) {
    std::string rows = in.Bytes(in.I32());
    // Bytes left over after the last whole record are ignored: 215 bytes at 70 per record give 3
    // rows.
    const int count = static_cast<int>(rows.size() / static_cast<size_t>(record_size_));
    const size_t next_at = in.Position();
    marker = in.I32();
    if (marker == kMarkerBlobs) {
      const size_t blobs_at = in.Position();
      const int32_t blocks = in.I32();
      if (blocks < 0) throw MDSError(Format("Error in data stream at position %lld", blobs_at));
      // The blocks must be in place before the rows are checked, because SanitizeRow compares each
      // reference with them.
      for (int32_t b = 0; b < blocks; ++b) blobs_.push_back(in.Bytes(in.I32()));
    } else if (marker != kMarkerEnd) {
      throw MDSError(Format("Wrong data stream marker at position %lld. Got %lld, expected %lld",
                            next_at, marker, kMarkerEnd));
    }
    if (marker == kMarkerBlobs) in.Marker(kMarkerEnd);
    rows_->Reserve(static_cast<size_t>(count));
    for (int r = 0; r < count; ++r) {
      uint8_t* record = reinterpret_cast<uint8_t*>(rows.data()) + static_cast<size_t>(r) * record_size_;
      SanitizeRow(r, record);
      rows_->Append(record);
      ++record_count_;
    }
  } else if (marker != kMarkerEnd) {
    throw MDSError(Format("Wrong data stream marker at position %lld. Got %lld, expected %lld",
                          marker_at, marker, kMarkerData));
  }
  file_modified_ = false;
}

// Rows read from a file are checked so that no later read goes astray: texts end inside their
// buffers, variable byte lengths fit, blob references name blocks of the file.
void TMBMemDataset::SanitizeRow(int r, uint8_t* record) const {
  // Text is repaired by forcing its terminator, while a bad length or blob reference raises an
  // error, as no sensible value could be put in its place.
  for (int i = 0; i < FieldDefs().Count(); ++i) {
    uint8_t* p = record + offsets_[static_cast<size_t>(i)];
    const size_t size = static_cast<size_t>(sizes_[static_cast<size_t>(i)]);
    const TFieldType type = FieldDefs()[i].DataType;
    if (IsTextType(type)) p[size - 1] = 0;
    if (IsWideTextType(type)) p[size - 1] = p[size - 2] = 0;
    if (type == ftVarBytes) {
      uint16_t len;
      std::memcpy(&len, p, 2);
      if (len > size - 2) throw MDSError("Damaged row " + std::to_string(r) + " in data stream.");
    }
    // References of null fields are not checked, since GetBlobRef never reads their bytes.
    if (IsBlobType(type) && Present(record, i)) {
      BlobRef ref = GetBlobRef(record, i);
      if (ref.block == 0 || ref.block > blobs_.size() ||
          ref.length != blobs_[ref.block - 1].size())
        throw MDSError("Damaged blob reference in row " + std::to_string(r) + " of data stream.");
    }
  }
}

// Tells whether rows may be added through BeginRecord and AppendRecord, which bypass posting. Any
// event handler or a change log would miss such rows, so each of them rules it out.
bool TMBMemDataset::CanAppendRecords() const {
  if (State() != TDataSetState::dsBrowse || change_log_ || BeforeInsert || AfterInsert ||
      OnNewRecord || BeforePost || AfterPost || OnPostError || BeforeScroll || AfterScroll)
    return false;
  for (int i = 0; i < FieldCount(); ++i)
    if (Fields(i).OnValidate || Fields(i).OnChange) return false;
  return true;
}

// Starts a record with all fields null. written_ holds for each field how many bytes were put in,
// and AppendRecord hands these counts to the row store.
void TMBMemDataset::BeginRecord() {
  building_.resize(static_cast<size_t>(record_size_));
  written_.resize(sizes_.size());
  std::fill(building_.begin(), building_.end(), 0);
  std::fill(written_.begin(), written_.end(), 0);
}

void TMBMemDataset::PutBlob(int def, std::string_view bytes) {
  // An empty blob stays null, in line with what TMDSBlobStream stores.
  if (bytes.empty()) return;
  const BlobRef ref{NewBlock(std::string(bytes)), bytes.size()};
  std::memcpy(Building(static_cast<size_t>(def)), &ref, sizeof ref);
  written_[static_cast<size_t>(def)] = sizeof ref;
}

// Leaves current_index_ alone, so adding rows this way does not move the cursor.
void TMBMemDataset::AppendRecord() {
  // Beyond what was put into each field the record is zero: no search for its end.
  rows_->Append(building_.data(), written_.data());
  ++record_count_;
  file_modified_ = true;
}

size_t TMBMemDataset::RowBytes() const {
  return rows_->BytesHeld();
}

// Returns the one shared scratch buffer, which the next call overwrites, so a caller can hold just
// one row image at a time.
const uint8_t* TMBMemDataset::RowImage(int row) {
  rows_->Get(static_cast<size_t>(row), scratch_.data());
  return scratch_.data();
}

}  // namespace arkivo
