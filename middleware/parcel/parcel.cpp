/*
 * Keeps named, typed values (goods) in one memory block laid out as the image that is sent or
 * saved. A directory of fixed-size entries grows downward from the data start while the values
 * grow upward from it, and the header is written just below the lowest entry on demand. Put
 * methods look a name up, then append or replace; Get methods look it up and read from the block.
 * Loading goes through ReadHeader and AdoptEntries, whose checks let the readers use offsets and
 * lengths unchecked. Pointers into the block hold only until the parcel next changes.
 */
#include "middleware/parcel/parcel.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>

#include "middleware/parcel/cipher.h"
#include "middleware/parcel/synlz.h"
#include "platform/bytes.h"
#include "platform/memory.h"
#include "platform/text.h"

namespace arkivo {

namespace {

// An entry is 30 bytes of name, one of flag, one of type, then offset and length as four-byte
// integers: 30 + 1 + 1 + 4 + 4 = 40.
constexpr size_t kEntrySize = 40;
constexpr size_t kSpare = 32;
constexpr size_t kDataStart = kSpare + TMBParcel::kMaxGoods * kEntrySize;  // 5152
constexpr size_t kSlack = 64;
constexpr size_t kGrowStep = 8192;
constexpr size_t kMaxKeyLength = 56;

std::mutex g_default_key_lock;
std::string g_default_key = "f8)u3-pd^6&;m!xvq]5+ye4c";

// Built byte by byte, so the image is little-endian on every host and p needs no alignment.
int32_t LoadI32(const uint8_t* p) {
  uint32_t v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
               static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  return static_cast<int32_t>(v);
}
void StoreI32(uint8_t* p, int32_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  for (int k = 0; k < 4; ++k) p[k] = static_cast<uint8_t>(v >> (8 * k));
}
uint16_t LoadU16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
void StoreU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// Entry fields.
const uint8_t* NameOf(const uint8_t* e) {
  return e;
}
uint8_t& FlagOf(uint8_t* e) {
  return e[30];
}
uint8_t& TypeOf(uint8_t* e) {
  return e[31];
}
int32_t OffsetOf(const uint8_t* e) {
  return LoadI32(e + 32);
}
int32_t LengthOf(const uint8_t* e) {
  return LoadI32(e + 36);
}

uint8_t Upper(uint8_t c) {
  return static_cast<uint8_t>(ToUpperAscii(static_cast<char>(c)));
}

// FNV-1a over the folded bytes of a name (up to its end or 30 bytes).
uint32_t NameKey(const uint8_t* name, size_t n) {
  // Names that differ only in ASCII case get the same key. The product wraps at 32 bits, as FNV-1a
  // expects; different names can still share a key, so Find compares the bytes as well.
  uint32_t h = 2166136261u;
  for (size_t k = 0; k < n; ++k) h = (h ^ Upper(name[k])) * 16777619u;
  return h;
}
uint32_t StoredNameKey(const uint8_t* entry) {
  return NameKey(entry, strnlen(reinterpret_cast<const char*>(entry), 30));
}

}  // namespace

void TMBParcel::SetDefaultEncryptKey(const std::string& key) {
  // An empty or overlong key is ignored without a report. Parcels that already exist keep the key
  // they copied when constructed.
  if (key.empty() || key.size() > kMaxKeyLength) return;
  std::lock_guard<std::mutex> lock(g_default_key_lock);
  g_default_key = key;
}

std::string TMBParcel::DefaultEncryptKey() {
  std::lock_guard<std::mutex> lock(g_default_key_lock);
  return g_default_key;
}

TMBParcel::TMBParcel() : encrypt_key_(DefaultEncryptKey()) {}
TMBParcel::TMBParcel(TMBParcel&&) noexcept = default;
TMBParcel& TMBParcel::operator=(TMBParcel&&) noexcept = default;
TMBParcel::~TMBParcel() = default;

void TMBParcel::SetEncryptKey(const std::string& key) {
  if (key.empty() || key.size() > kMaxKeyLength || key == encrypt_key_) return;
  encrypt_key_ = key;
}

// Entries run backwards: goods 0 lies directly below the data at byte 32 + 40 * 127 = 5112, goods
// 1 at 5072. block_ must exist. Index -1 gives kDataStart, which SaveToBuffer relies on for a
// parcel without goods.
uint8_t* TMBParcel::Entry(int index) const {
  return block_.get() + kSpare + kEntrySize * static_cast<size_t>(kMaxGoods - 1 - index);
}

int TMBParcel::Find(std::string_view name) const {
  if (name.size() > kMaxNameLength || !block_) return -1;
  const size_t n = name.size();
  const uint32_t key = NameKey(reinterpret_cast<const uint8_t*>(name.data()), n);
  for (int i = 0; i < count_; ++i) {
    if (name_keys_[i] != key) continue;
    const uint8_t* stored = NameOf(Entry(i));
    if (stored[n] != 0) continue;  // the stored name must end where the given one ends
    size_t k = 0;
    while (k < n && Upper(stored[k]) == Upper(static_cast<uint8_t>(name[k]))) ++k;
    if (k == n) return i;
  }
  return -1;
}

// Makes room for dataSize value bytes in total, not in addition. On failure the old block is
// intact; on success it may have moved, so entry and data pointers taken before the call must be
// fetched again.
bool TMBParcel::EnsureCapacity(size_t dataSize) {
  size_t need = kDataStart + kSlack + dataSize;
  if (block_ && need <= capacity_) return true;
  // Rounds up to whole steps: 3000 value bytes need 5152 + 64 + 3000 = 8216, which becomes 16384.
  size_t grown = (need + kGrowStep - 1) / kGrowStep * kGrowStep;
  std::unique_ptr<uint8_t[]> fresh(new (std::nothrow) uint8_t[grown]);
  if (!fresh) return false;
  if (block_) {
    // data_size_ must still be the old size here, since it tells how much to carry over; the
    // loaders set it to 0 first so that no outdated values are copied.
    std::memcpy(fresh.get(), block_.get(), kDataStart + static_cast<size_t>(data_size_));
  } else {
    std::memset(fresh.get(), 0, kDataStart);
  }
  block_ = std::move(fresh);
  capacity_ = grown;
  AdviseLargeBlock(block_.get(), capacity_);
  return true;
}

// Writes the entry first and the value second, and counts the goods last: if growing fails in
// between, count_ and data_size_ still describe the old contents. Values of 4 and 8 bytes get
// offsets 0 and 4 and leave data_size_ at 12. A value of length 0 still gets an entry.
void TMBParcel::Append(std::string_view name, uint8_t type, uint8_t flag, const uint8_t* value,
                       size_t length) {
  if (length > static_cast<size_t>(INT32_MAX - data_size_)) throw std::bad_alloc();
  if (!block_ && !EnsureCapacity(length)) throw std::bad_alloc();
  if (count_ >= kMaxGoods) throw Exception("Goods count out of limit(128).");
  uint8_t* e = Entry(count_);
  std::memset(e, 0, 30);
  CopyBytes(e, name.data(), name.size() < kMaxNameLength ? name.size() : kMaxNameLength);
  FlagOf(e) = flag;
  TypeOf(e) = type;
  name_keys_[count_] = StoredNameKey(e);
  StoreI32(e + 32, data_size_);
  StoreI32(e + 36, static_cast<int32_t>(length));
  if (length > 0) {
    if (!EnsureCapacity(static_cast<size_t>(data_size_) + length)) throw std::bad_alloc();
    std::memcpy(block_.get() + kDataStart + data_size_, value, length);
    data_size_ += static_cast<int32_t>(length);
  }
  ++count_;
}

// Closes or widens the gap so the values stay back to back. With lengths 4, 3 and 5, giving goods
// 1 six bytes moves the last five from offset 7 to 10, raises data_size_ from 12 to 15 and sets
// the offset of goods 2 to 10. An equal length is overwritten in place.
void TMBParcel::Replace(int index, const uint8_t* value, size_t length) {
  uint8_t* e = Entry(index);
  const size_t offset = static_cast<size_t>(OffsetOf(e));
  const size_t old_len = static_cast<size_t>(LengthOf(e));
  if (length != old_len) {
    if (length > old_len && length - old_len > static_cast<size_t>(INT32_MAX - data_size_))
      throw std::bad_alloc();
    const size_t new_size = static_cast<size_t>(data_size_) - old_len + length;
    if (!EnsureCapacity(new_size)) throw std::bad_alloc();
    // Fetched again because the block may have moved; offset and old_len are plain numbers and
    // stay valid.
    e = Entry(index);
    uint8_t* data = block_.get() + kDataStart;
    const size_t tail = static_cast<size_t>(data_size_) - offset - old_len;
    std::memmove(data + offset + length, data + offset + old_len, tail);
    data_size_ = static_cast<int32_t>(new_size);
    StoreI32(e + 36, static_cast<int32_t>(length));
    int32_t next = static_cast<int32_t>(offset + length);
    for (int k = index + 1; k < count_; ++k) {
      uint8_t* later = Entry(k);
      StoreI32(later + 32, next);
      next += LengthOf(later);
    }
  }
  if (length > 0) std::memcpy(block_.get() + kDataStart + offset, value, length);
}

// Adds the goods or replaces the value of an existing one. An existing goods keeps its type: a
// different one gives false and changes nothing. On a replace the stored flag stays and the given
// one is not used.
bool TMBParcel::PutGoods(std::string_view name, uint8_t type, const void* value, size_t length,
                         uint8_t flag) {
  const auto* bytes = static_cast<const uint8_t*>(value);
  // A value taken from this very parcel (its own image, say) must survive the storage moving.
  std::vector<uint8_t> own_copy;
  if (block_ && length > 0 && bytes >= block_.get() && bytes < block_.get() + capacity_) {
    own_copy.assign(bytes, bytes + length);
    bytes = own_copy.data();
  }
  int index = Find(name);
  if (index < 0) {
    Append(name, type, flag, bytes, length);
    return true;
  }
  uint8_t* e = Entry(index);
  if (TypeOf(e) != type) return false;
  Replace(index, bytes, length);
  return true;
}

// Skips the look-up, so names may repeat; by name only the first is reached, the others through
// the index methods.
void TMBParcel::AppendGoods(std::string_view name, uint8_t type, const void* value, size_t length,
                            uint8_t flag) {
  std::vector<uint8_t> own_copy;
  const auto* bytes = static_cast<const uint8_t*>(value);
  if (block_ && length > 0 && bytes >= block_.get() && bytes < block_.get() + capacity_) {
    own_copy.assign(bytes, bytes + length);
    bytes = own_copy.data();
  }
  Append(name, type, flag, bytes, length);
}

bool TMBParcel::PutIntegerGoods(std::string_view name, int32_t value, uint8_t flag) {
  uint8_t b[4];
  StoreI32(b, value);
  return PutGoods(name, gtInteger, b, 4, flag);
}

bool TMBParcel::PutInt64Goods(std::string_view name, int64_t value, uint8_t flag) {
  uint8_t b[8];
  uint64_t v = static_cast<uint64_t>(value);
  for (int k = 0; k < 8; ++k) b[k] = static_cast<uint8_t>(v >> (8 * k));
  return PutGoods(name, gtInt64, b, 8, flag);
}

bool TMBParcel::PutBooleanGoods(std::string_view name, bool value, uint8_t flag) {
  uint8_t b = value ? 1 : 0;
  return PutGoods(name, gtBoolean, &b, 1, flag);
}

bool TMBParcel::PutStringGoods(std::string_view name, std::string_view value, uint8_t flag) {
  return PutGoods(name, gtString, value.data(), value.size(), flag);
}

// Stored as gtString, so the type does not tell it from plain text. The cipher takes two digits
// per byte plus two for the seed: 5 bytes become 12 characters. Reading needs the same
// encrypt_key_.
bool TMBParcel::PutEncryptedStringGoods(std::string_view name, std::string_view value,
                                        uint8_t flag) {
  std::string cipher = EncryptString(value, encrypt_key_);
  return PutGoods(name, gtString, cipher.data(), cipher.size(), flag);
}

bool TMBParcel::PutFileGoods(std::string_view name, int fileHandle, int64_t count, uint8_t flag) {
  // A count of 0 returns true, a negative one false; both put an empty value.
  if (count < 1) {
    PutGoods(name, gtBinary, nullptr, 0, flag);
    return count == 0;
  }
  if (count > INT32_MAX) return false;
  std::vector<uint8_t> buffer(static_cast<size_t>(count));
  size_t got = 0;
  while (got < buffer.size()) {
    ssize_t n = ::read(fileHandle, buffer.data() + got, buffer.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  // What was read is stored, but only a complete read counts as success.
  if (!PutGoods(name, gtBinary, buffer.data(), got, flag)) return false;
  return got == buffer.size();
}

bool TMBParcel::PutMemoryStreamGoods(std::string_view name, const MemoryStream* stream,
                                     uint8_t flag) {
  if (stream == nullptr || stream->Size() == 0) return PutGoods(name, gtBinary, nullptr, 0, flag);
  return PutGoods(name, gtBinary, stream->Memory(), stream->Size(), flag);
}

bool TMBParcel::PutParcelGoods(std::string_view name, TMBParcel& parcel, uint8_t flag) {
  // SaveToBuffer must run first, as it works out the image size. A parcel without storage has no
  // image and is stored as an empty value, which GetParcelGoods later refuses.
  const uint8_t* image = parcel.SaveToBuffer();
  return PutGoods(name, gtBinary, image, image ? static_cast<size_t>(parcel.ImageSize()) : 0, flag);
}

bool TMBParcel::GoodsExists(std::string_view name) const {
  return Find(name) >= 0;
}

uint8_t TMBParcel::GetGoodsType(std::string_view name) const {
  int i = Find(name);
  return i < 0 ? 255 : TypeOf(Entry(i));
}

// value points into the block: nothing is copied, and a later put, load or Clear can invalidate
// it. The outputs are untouched when the goods is missing.
bool TMBParcel::GetGoodsPointer(std::string_view name, const uint8_t*& value,
                                int32_t& length) const {
  int i = Find(name);
  if (i < 0) return false;
  const uint8_t* e = Entry(i);
  value = block_.get() + kDataStart + OffsetOf(e);
  length = LengthOf(e);
  return true;
}

// Reads a number whatever type or length was stored: missing goods give 0, shorter ones are filled
// with zero bytes, longer ones cut to their low bytes. A Boolean true read as an integer gives 1;
// an integer -1 read as int64 gives 4294967295, without sign extension.
void TMBParcel::ReadFixed(std::string_view name, void* out, size_t width) const {
  std::memset(out, 0, width);
  const uint8_t* p;
  int32_t len;
  if (!GetGoodsPointer(name, p, len)) return;
  std::memcpy(out, p, static_cast<size_t>(len) < width ? static_cast<size_t>(len) : width);
}

uint8_t TMBParcel::GetByteGoods(std::string_view name) const {
  uint8_t b;
  ReadFixed(name, &b, 1);
  return b;
}

bool TMBParcel::GetBooleanGoods(std::string_view name) const {
  return GetByteGoods(name) != 0;
}

int32_t TMBParcel::GetIntegerGoods(std::string_view name) const {
  uint8_t b[4];
  ReadFixed(name, b, 4);
  return LoadI32(b);
}

int64_t TMBParcel::GetInt64Goods(std::string_view name) const {
  uint8_t b[8];
  ReadFixed(name, b, 8);
  uint64_t v = 0;
  for (int k = 7; k >= 0; --k) v = v << 8 | b[k];
  return static_cast<int64_t>(v);
}

double TMBParcel::GetDoubleGoods(std::string_view name) const {
  uint8_t b[8];
  ReadFixed(name, b, 8);
  uint64_t v = 0;
  for (int k = 7; k >= 0; --k) v = v << 8 | b[k];
  double d;
  std::memcpy(&d, &v, 8);
  return d;
}

std::string TMBParcel::GetStringGoods(std::string_view name) const {
  const uint8_t* p;
  int32_t len;
  if (!GetGoodsPointer(name, p, len) || len <= 0) return {};
  return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(len));
}

std::vector<uint8_t> TMBParcel::GetBytesGoods(std::string_view name) const {
  const uint8_t* p;
  int32_t len;
  if (!GetGoodsPointer(name, p, len) || len <= 0) return {};
  return std::vector<uint8_t>(p, p + len);
}

// Missing goods, empty text and a failed decryption all return empty; only the last sets
// LastError. A wrong key goes unnoticed when the digits are valid: DecryptString then returns
// other text.
std::string TMBParcel::GetEncryptedStringGoods(std::string_view name) {
  std::string cipher = GetStringGoods(name);
  if (cipher.empty()) return {};
  try {
    return DecryptString(cipher, encrypt_key_);
  } catch (const std::exception&) {
    LastError = "Invalid encrypted goods.";
    return {};
  }
}

// Writes at the handle's current position and continues after partial writes. A failure can leave
// the first part in the file; an empty goods writes nothing and succeeds.
bool TMBParcel::CopyGoodsToFile(std::string_view name, int fileHandle) const {
  const uint8_t* p;
  int32_t len;
  if (!GetGoodsPointer(name, p, len)) return false;
  size_t done = 0;
  while (done < static_cast<size_t>(len)) {
    ssize_t n = ::write(fileHandle, p + done, static_cast<size_t>(len) - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool TMBParcel::GetStreamGoods(std::string_view name, MemoryStream& stream) {
  const uint8_t* p;
  int32_t len;
  if (!GetGoodsPointer(name, p, len)) return false;
  try {
    stream.Clear();
    stream.Write(p, static_cast<size_t>(len));
    return true;
  } catch (const std::exception& e) {
    LastError = "GetStreamGoods exception: " + ExceptionKindName(e) + "-" + e.what();
    return false;
  }
}

bool TMBParcel::NonEmptyGoods(std::string_view name, std::string_view& value) {
  const uint8_t* p;
  int32_t len;
  if (!GetGoodsPointer(name, p, len)) return false;
  if (len <= 0) {
    LastError = "Invalid goods length.";
    return false;
  }
  value = std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(len));
  return true;
}

bool TMBParcel::GetParcelGoods(std::string_view name, TMBParcel& parcel) {
  if (!GoodsExists(name)) {
    LastError = "Goods not found!";
    return false;
  }
  std::string_view value;
  if (!NonEmptyGoods(name, value)) return false;
  // parcel may be this very one: value then points into the storage being replaced, and
  // LoadFromBuffer copies it first. A failed load leaves parcel without goods.
  bool ok = parcel.LoadFromBuffer(value.data(), value.size());
  parcel.image_size_ = static_cast<int32_t>(value.size());
  if (!ok) LastError = parcel.LastError;
  return ok;
}

std::string TMBParcel::GoodsName(int index) const {
  if (index < 0 || index >= count_) return {};
  const uint8_t* e = Entry(index);
  return std::string(reinterpret_cast<const char*>(e),
                     strnlen(reinterpret_cast<const char*>(e), 30));
}

uint8_t TMBParcel::GoodsTypeAt(int index) const {
  return index < 0 || index >= count_ ? 255 : TypeOf(Entry(index));
}

uint8_t TMBParcel::GoodsFlagAt(int index) const {
  return index < 0 || index >= count_ ? 0 : FlagOf(Entry(index));
}

std::string_view TMBParcel::GoodsValueAt(int index) const {
  if (index < 0 || index >= count_) return {};
  const uint8_t* e = Entry(index);
  return {reinterpret_cast<const char*>(block_.get() + kDataStart + OffsetOf(e)),
          static_cast<size_t>(LengthOf(e))};
}

void TMBParcel::WriteHeader(uint8_t* at) const {
  StoreU16(at, static_cast<uint16_t>(count_));
  StoreU16(at + 2, code_page_);
  StoreI32(at + 4, data_size_);
}

// Two goods with 12 value bytes give 8 + 80 + 12 = 100 bytes starting at byte 5064 of the block,
// which stays the parcel's own. nullptr means there is no storage, whereas a parcel emptied by
// Reset gives an 8-byte image.
const uint8_t* TMBParcel::SaveToBuffer() {
  if (!block_) {
    image_size_ = 0;
    return nullptr;
  }
  uint8_t* header = Entry(count_ - 1) - 8;  // right in front of the lowest used entry
  // With fewer than kMaxGoods goods this overwrites the offset and length fields of the next free
  // entry, which Append fills anew.
  WriteHeader(header);
  image_size_ = static_cast<int32_t>(8 + kEntrySize * static_cast<size_t>(count_)) + data_size_;
  return header;
}

bool TMBParcel::SaveToStream(MemoryStream& stream) const {
  stream.Clear();
  uint8_t header[8];
  WriteHeader(header);
  stream.Write(header, 8);
  if (count_ > 0) {
    // The used entries end exactly at kDataStart, so one write from the lowest one covers them,
    // last goods first.
    stream.Write(Entry(count_ - 1), kEntrySize * static_cast<size_t>(count_));
    stream.Write(block_.get() + kDataStart, static_cast<size_t>(data_size_));
  }
  return true;
}

namespace {

struct ImageHeader {
  int count;
  uint16_t code_page;
  int32_t data_size;
  size_t dir_bytes;
};

// The header of an image of length (>= 8) bytes; the reason it cannot be loaded, or nullptr.
// A count of 0 with no data is the empty parcel.
const char* ReadHeader(const uint8_t* src, size_t length, ImageHeader& h) {
  h.count = LoadU16(src);
  h.code_page = LoadU16(src + 2);
  h.data_size = LoadI32(src + 4);
  h.dir_bytes = kEntrySize * static_cast<size_t>(h.count);
  if (h.count < 1 || h.count > TMBParcel::kMaxGoods || h.data_size < 0) {
    if (h.count == 0 && h.data_size == 0) return nullptr;
    return "Invalid GoodsCount or ParcelSize.";
  }
  // Subtracting in steps after each check keeps the unsigned values from wrapping. Count 2 with 12
  // value bytes needs 100 bytes; 99 are refused, surplus bytes at the end are ignored.
  if (length - 8 < h.dir_bytes || length - 8 - h.dir_bytes < static_cast<size_t>(h.data_size))
    return "Invalid data length.";
  return nullptr;
}

}  // namespace

// Replaces the contents; any refusal clears the parcel, even one for a bad header.
bool TMBParcel::LoadFromBuffer(const void* image, size_t length) {
  if (image == nullptr || length < 8) return Refuse("Invalid data length.");
  const auto* src = static_cast<const uint8_t*>(image);
  ImageHeader h;
  if (const char* error = ReadHeader(src, length, h)) return Refuse(error);
  if (h.count == 0) return LoadEmpty(h.code_page);
  // The value may come from this parcel's own storage (a nested image put into itself).
  std::vector<uint8_t> own_copy;
  if (block_ && src >= block_.get() && src < block_.get() + capacity_) {
    own_copy.assign(src, src + 8 + h.dir_bytes + static_cast<size_t>(h.data_size));
    src = own_copy.data();
  }
  count_ = 0;
  data_size_ = 0;
  if (!EnsureCapacity(static_cast<size_t>(h.data_size))) return Refuse("AllocSpace fails.");
  std::memcpy(Entry(h.count - 1), src + 8, h.dir_bytes);
  std::memcpy(block_.get() + kDataStart, src + 8 + h.dir_bytes, static_cast<size_t>(h.data_size));
  return AdoptEntries(h.count, h.data_size, h.code_page);
}

// damaged tells a block that cannot be unpacked (true, LastError unchanged) from one whose image
// is refused or finds no memory (false, LastError set).
bool TMBParcel::LoadFromPacked(const void* block, size_t length, size_t maxLength, bool& damaged) {
  damaged = false;
  const auto* src = static_cast<const uint8_t*>(block);
  const int64_t announced = src != nullptr ? SynLZAcceptedLength(src, length, maxLength) : -1;
  if (announced < 8) {  // a damaged header, or an image too short to be loaded in place
    MemoryStream image;
    if (src == nullptr || !DecompressBuffer(src, length, image, maxLength)) {
      damaged = true;
      return false;
    }
    return LoadFromStream(image);
  }
  // Unpacking overwrites the block, so packed data lying in it is copied out first. The copy lies
  // outside, so the call repeats only once.
  if (block_ && src >= block_.get() && src < block_.get() + capacity_) {
    const std::vector<uint8_t> own_copy(src, src + length);
    return LoadFromPacked(own_copy.data(), own_copy.size(), maxLength, damaged);
  }
  const size_t image_length = static_cast<size_t>(announced);
  count_ = 0;
  data_size_ = 0;
  if (!EnsureCapacity(image_length)) return Refuse("AllocSpace fails.");
  // Unpacked where the image of a parcel of kMaxGoods goods would lie, its header right below
  // the directory space: the data then moves up to its place and the directory follows it,
  // so a large answer needs no buffer besides the parcel's own.
  uint8_t* const image = block_.get() + kSpare - 8;
  if (!SynLZDecompress(src, length, image, image_length)) {
    Clear();
    damaged = true;
    return false;
  }
  ImageHeader h;
  if (const char* error = ReadHeader(image, image_length, h)) return Refuse(error);
  if (h.count == 0) return LoadEmpty(h.code_page);
  // The data has to move first: with one goods the directory goes to bytes 5112 to 5151, where
  // data that starts at byte 72 may still lie. With kMaxGoods goods both are already in place.
  std::memmove(block_.get() + kDataStart, image + 8 + h.dir_bytes,
               static_cast<size_t>(h.data_size));
  std::memmove(Entry(h.count - 1), image + 8, h.dir_bytes);
  return AdoptEntries(h.count, h.data_size, h.code_page);
}

bool TMBParcel::Refuse(const char* error) {
  Clear();
  LastError = error;
  return false;
}

bool TMBParcel::LoadEmpty(uint16_t code_page) {
  Reset();
  code_page_ = code_page;
  return true;
}

// Takes over entries already copied into the block. count_ is set only after all have passed, and
// name_keys_ is rebuilt because the image does not carry it. Lengths 4 and 8 must have offsets 0
// and 4 and a data_size of 12.
bool TMBParcel::AdoptEntries(int count, int32_t data_size, uint16_t code_page) {
  // Entries must describe the values back to back in goods order, or later reads and replaces
  // would reach outside the data.
  int64_t expected = 0;
  for (int i = 0; i < count; ++i) {
    const uint8_t* e = Entry(i);
    name_keys_[i] = StoredNameKey(e);
    int32_t len = LengthOf(e);
    // The name field ends in a zero byte; without it no look-up could find the goods.
    if (e[kMaxNameLength] != 0 || OffsetOf(e) != expected || len < 0 || expected + len > data_size)
      return Refuse("Invalid goods entry.");
    expected += len;
  }
  // Append uses data_size_ as the next offset, so leftover bytes after the last value are refused.
  if (expected != data_size) return Refuse("Invalid goods entry.");
  count_ = count;
  data_size_ = data_size;
  code_page_ = code_page;
  return true;
}

bool TMBParcel::LoadFromStream(const MemoryStream& stream) {
  // Too short for a header; unlike LoadFromBuffer, this keeps the present contents.
  if (stream.Size() <= 7) {
    LastError = "Invalid data length.";
    return false;
  }
  return LoadFromBuffer(stream.Memory(), stream.Size());
}

// Frees the storage; the encryption key, code page and LastError stay.
void TMBParcel::Clear() {
  block_.reset();
  capacity_ = 0;
  count_ = 0;
  data_size_ = 0;
}

// Keeps the block for reuse, so later puts need no new allocation until they outgrow it.
void TMBParcel::Reset() {
  count_ = 0;
  data_size_ = 0;
}

}  // namespace arkivo
