/*
 * Parses a table stream into a field list and one block of row bytes, then serves values by field
 * name from the current row. LoadFromStream checks the whole layout before it replaces the old
 * table, so the reading methods can slice rows_ without further range checks on the field. The
 * cursor rec_no_ runs from -1 (no row) through the rows to record_count_ (past the end). A reader
 * calls First, loops until Eof and steps with Next.
 */
#include "middleware/parcel/table.h"

#include <cstring>

#include "middleware/parcel/parcel.h"
#include "platform/text.h"

namespace arkivo {

namespace {

// Copies through memcpy because descriptor numbers sit at odd offsets such as 55; the bytes are
// taken in the machine's own order.
int32_t I32At(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

bool TMBTable::LoadFromStream(const MemoryStream& stream) {
  const uint8_t* p = stream.Memory();
  const size_t size = stream.Size();
  if (size < 12) return false;
  const int32_t field_count = I32At(p), record_count = I32At(p + 4), record_size = I32At(p + 8);
  if (field_count < 1 || record_count < 0 || record_size < 1) return false;
  // Done in 64 bits so that large counts cannot wrap: 2 fields and 3 rows of 10 bytes need 12 +
  // 128 + 30 = 170 bytes. The match must precede the vector below, which is then sized only by a
  // count the stream really holds.
  const uint64_t expected =
      12 + 64 * static_cast<uint64_t>(field_count) +
      static_cast<uint64_t>(record_size) * static_cast<uint64_t>(record_count);
  if (expected != size) return false;
  std::vector<Field> fields(static_cast<size_t>(field_count));
  for (int32_t k = 0; k < field_count; ++k) {
    const uint8_t* d = p + 12 + 64 * static_cast<size_t>(k);
    Field& f = fields[static_cast<size_t>(field_count - 1 - k)];  // the last field comes first
    // A name may fill all 55 bytes with no ending zero, hence the bounded length.
    f.name.assign(reinterpret_cast<const char*>(d), strnlen(reinterpret_cast<const char*>(d), 55));
    f.size = I32At(d + 55);
    f.offset = I32At(d + 59);
    // A value must lie inside the row, or no read of it could be sound.
    if (f.size < 0 || f.offset < 0 || static_cast<int64_t>(f.offset) + f.size > record_size)
      return false;
  }
  // Everything above worked on locals, so a rejected stream leaves the old table open. Close must
  // come before the moves, since it empties fields_ and rows_.
  if (active_) Close();
  fields_ = std::move(fields);
  record_count_ = record_count;
  record_size_ = record_size;
  rows_.assign(reinterpret_cast<const char*>(p) + 12 + 64 * static_cast<size_t>(field_count),
               static_cast<size_t>(record_size) * static_cast<size_t>(record_count));
  rec_no_ = record_count > 0 ? 0 : -1;
  active_ = true;
  if (OnTableOpened) OnTableOpened(*this);
  return true;
}

void TMBTable::SetActive(bool active) {
  if (active == active_) return;
  if (active) {
    if (fields_.empty()) return;  // nothing loaded to open
    active_ = true;
    rec_no_ = record_count_ > 0 ? 0 : -1;
    if (OnTableOpened) OnTableOpened(*this);
    return;
  }
  active_ = false;
  fields_.clear();
  rows_.clear();
  record_count_ = record_size_ = 0;
  rec_no_ = -1;
  if (OnTableClosed) OnTableClosed(*this);
}

void TMBTable::SetRecNo(int recNo) {
  if (recNo < 0) {
    rec_no_ = -1;
  } else {
    rec_no_ = recNo > record_count_ ? record_count_ : recNo;
  }
}

void TMBTable::First() {
  rec_no_ = active_ && record_count_ > 0 ? 0 : -1;
}

// Stops at record_count_, and does not leave -1: with rows present that position is not Eof
// either, so a loop has to begin with First.
void TMBTable::Next() {
  if (active_ && rec_no_ >= 0 && rec_no_ < record_count_) ++rec_no_;
}

bool TMBTable::Eof() const {
  return !active_ || record_count_ == 0 || rec_no_ >= record_count_;
}

int TMBTable::FindField(std::string_view name) const {
  for (size_t i = 0; i < fields_.size(); ++i)
    if (SameTextAscii(fields_[i].name, name)) return static_cast<int>(i);
  return -1;
}

// The view points into rows_ and dies with the next load or close. With rows of 10 bytes, row 2
// and a field at offset 4 of size 3 give bytes 24 to 26.
std::string_view TMBTable::Value(std::string_view name) const {
  const int i = FindField(name);
  if (i < 0 || !active_ || rec_no_ < 0 || rec_no_ >= record_count_) return {};
  const Field& f = fields_[static_cast<size_t>(i)];
  return std::string_view(rows_).substr(
      static_cast<size_t>(rec_no_) * static_cast<size_t>(record_size_) +
          static_cast<size_t>(f.offset),
      static_cast<size_t>(f.size));
}

std::string TMBTable::FieldAsString(std::string_view name) const {
  return std::string(TrimBelow33(Value(name)));
}

int32_t TMBTable::FieldAsInteger(std::string_view name) const {
  std::string_view v = Value(name);
  uint8_t bytes[4] = {0, 0, 0, 0};
  // Bytes past the fourth are ignored; a shorter value fills the front and leaves zeros behind it.
  if (!v.empty()) std::memcpy(bytes, v.data(), v.size() < 4 ? v.size() : 4);
  return I32At(bytes);
}

// ---- the parcel's table goods --------------------------------------------------------------

bool TMBParcel::GetTableGoods(std::string_view name, TMBTable& table) {
  std::string_view value;
  if (!NonEmptyGoods(name, value)) return false;
  // Absent or empty goods leave the table as it was, but from here on a bad stream leaves it
  // closed and empty.
  table.Close();
  MemoryStream stream(value);
  return table.LoadFromStream(stream);
}

}  // namespace arkivo
