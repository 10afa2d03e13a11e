// TMBParcel: the container of every middleware message, up to 128 named goods with a byte-exact
// image format shared with the server:
//   header   GoodsCount u16, CodePage u16, DataSize i32          (8 bytes)
//   entries  40 bytes each, last-added goods first: Name[30] Flag Type Offset:i32 Length:i32
//   data     the values of goods 0, 1, 2 ... back to back
// Storage already has that layout (directory growing downward in front of the data), so
// SaveToBuffer hands out the image without copying.
// A parcel is used by one thread at a time; it has no locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/exception.h"
#include "platform/memstream.h"

namespace arkivo {

class TMBRecordSet;
class TMBTable;

enum TMBGoodsType : uint8_t {
  gtInteger = 6,
  gtInt64 = 7,
  gtBoolean = 11,
  gtString = 34,
  gtBinary = 41,
};

class TMBParcel {
 public:
  static constexpr int kMaxGoods = 128;
  static constexpr size_t kMaxNameLength = 29;
  static constexpr uint16_t kUtf8CodePage = 65001;

  // The key encrypted-string goods use unless a parcel is given its own. Process-wide; the
  // application may change it (1 to 56 bytes, other values are ignored).
  static void SetDefaultEncryptKey(const std::string& key);
  static std::string DefaultEncryptKey();

  TMBParcel();
  TMBParcel(const TMBParcel&) = delete;
  TMBParcel& operator=(const TMBParcel&) = delete;
  TMBParcel(TMBParcel&&) noexcept;
  TMBParcel& operator=(TMBParcel&&) noexcept;
  ~TMBParcel();

  const std::string& EncryptKey() const { return encrypt_key_; }
  // Takes a key of 1 to 56 bytes that differs from the current one; ignores anything else.
  void SetEncryptKey(const std::string& key);
  int32_t Tag() const { return tag_; }
  void SetTag(int32_t tag) { tag_ = tag; }
  int GoodsCount() const { return count_; }
  int32_t DataSize() const { return data_size_; }
  uint16_t CodePage() const { return code_page_; }
  int32_t ImageSize() const { return image_size_; }
  std::string LastError;

  // Writing. A present name (letters a-z compared case-insensitively) is replaced in place when
  // it holds the same type, else the put answers false and changes nothing. A new name is
  // appended; the 129th goods raises "Goods count out of limit(128).".
  bool PutIntegerGoods(std::string_view name, int32_t value, uint8_t flag = 1);
  bool PutInt64Goods(std::string_view name, int64_t value, uint8_t flag = 1);
  bool PutBooleanGoods(std::string_view name, bool value, uint8_t flag = 1);
  bool PutStringGoods(std::string_view name, std::string_view value, uint8_t flag = 1);
  bool PutEncryptedStringGoods(std::string_view name, std::string_view value, uint8_t flag = 1);
  // count bytes read from an open file at its position; true only when all of them came.
  bool PutFileGoods(std::string_view name, int fileHandle, int64_t count, uint8_t flag = 1);
  bool PutMemoryStreamGoods(std::string_view name, const MemoryStream* stream, uint8_t flag = 1);
  bool PutParcelGoods(std::string_view name, TMBParcel& parcel, uint8_t flag = 1);
  bool PutRecordSetGoods(std::string_view name, TMBRecordSet& recordSet, uint8_t flag = 1);
  // Any type code, put semantics as above.
  bool PutGoods(std::string_view name, uint8_t type, const void* value, size_t length,
                uint8_t flag = 1);
  // Appends without looking the name up: for tools that rebuild an image entry by entry.
  void AppendGoods(std::string_view name, uint8_t type, const void* value, size_t length,
                   uint8_t flag = 1);

  // Reading. No getter checks the type code; a missing name gives the neutral value. A value
  // shorter than a getter's width reads as if padded with zero bytes.
  bool GoodsExists(std::string_view name) const;
  uint8_t GetGoodsType(std::string_view name) const;
  bool GetGoodsPointer(std::string_view name, const uint8_t*& value, int32_t& length) const;
  uint8_t GetByteGoods(std::string_view name) const;
  bool GetBooleanGoods(std::string_view name) const;
  int32_t GetIntegerGoods(std::string_view name) const;
  int64_t GetInt64Goods(std::string_view name) const;
  double GetDoubleGoods(std::string_view name) const;
  std::string GetStringGoods(std::string_view name) const;
  std::vector<uint8_t> GetBytesGoods(std::string_view name) const;
  // Deciphered with EncryptKey; a value that is not cipher text gives "" and sets LastError.
  std::string GetEncryptedStringGoods(std::string_view name);
  bool CopyGoodsToFile(std::string_view name, int fileHandle) const;
  bool GetStreamGoods(std::string_view name, MemoryStream& stream);
  bool GetParcelGoods(std::string_view name, TMBParcel& parcel);
  bool GetRecordSetGoods(std::string_view name, TMBRecordSet& recordSet);
  // Creates the record set when the caller passes none.
  bool GetRecordSetGoods(std::string_view name, std::unique_ptr<TMBRecordSet>& recordSet);
  bool GetTableGoods(std::string_view name, TMBTable& table);

  // Goods by index (0 = first added), for inspection tools.
  std::string GoodsName(int index) const;
  uint8_t GoodsTypeAt(int index) const;
  uint8_t GoodsFlagAt(int index) const;
  std::string_view GoodsValueAt(int index) const;

  // The image, valid until the parcel changes; nullptr (ImageSize 0) when it never held goods.
  const uint8_t* SaveToBuffer();
  bool SaveToStream(MemoryStream& stream) const;
  // Replaces the content by the image of length bytes. Refuses an image whose header, directory
  // or entries do not fit those bytes or break the layout.
  bool LoadFromBuffer(const void* image, size_t length);
  bool LoadFromStream(const MemoryStream& stream);
  // Loads the image a SynLZ block holds, unpacked straight into the parcel's storage. damaged
  // tells a block that does not unpack (or announces more than maxLength bytes) from an image
  // that does not load. After a failure the parcel is empty, or unchanged when the block's
  // header is damaged or its image is shorter than a parcel header (as LoadFromStream leaves it).
  bool LoadFromPacked(const void* block, size_t length, size_t maxLength, bool& damaged);
  void Clear();
  void Reset();

 private:
  uint8_t* Entry(int index) const;
  int Find(std::string_view name) const;
  bool EnsureCapacity(size_t dataSize);
  // Checks the count entries now in place against data_size bytes of data and takes them.
  bool AdoptEntries(int count, int32_t data_size, uint16_t code_page);
  bool LoadEmpty(uint16_t code_page);
  // Empties the parcel and answers false with the reason.
  bool Refuse(const char* error);
  void Append(std::string_view name, uint8_t type, uint8_t flag, const uint8_t* value,
              size_t length);
  void Replace(int index, const uint8_t* value, size_t length);
  void ReadFixed(std::string_view name, void* out, size_t width) const;
  void WriteHeader(uint8_t* at) const;
  // The value of a goods that must not be empty: false for a missing goods, and false with
  // "Invalid goods length." for an empty one.
  bool NonEmptyGoods(std::string_view name, std::string_view& value);

  // A hash of each goods' case-folded name, so that a lookup compares names only on a hit.
  uint32_t name_keys_[kMaxGoods] = {};
  std::unique_ptr<uint8_t[]> block_;
  size_t capacity_ = 0;
  int count_ = 0;
  int32_t data_size_ = 0;
  uint16_t code_page_ = kUtf8CodePage;
  int32_t image_size_ = 0;
  int32_t tag_ = -1;
  std::string encrypt_key_;
};

}  // namespace arkivo
