// Parcel images: load, then every getter on every goods it holds, nested parcels, record sets
// and tables included; the image saved again must be the bytes that were loaded. Packed and
// loaded in place, the image must give the same parcel or the same refusal.
#include "middleware/parcel/parcel.h"

#include <memory>
#include <string>
#include <vector>

#include "data/memdataset.h"
#include "fuzz/fuzz_util.h"
#include "middleware/parcel/recordset.h"
#include "middleware/parcel/synlz.h"
#include "middleware/parcel/table.h"

using namespace arkivo;
using fuzz::Require;

namespace {

void ReadGoods(TMBParcel& parcel, int index, int depth);

// Checks a loaded parcel against the image it came from and reads all its goods.
void Inspect(TMBParcel& parcel, std::string_view image, int depth) {
  MemoryStream saved;
  Require(parcel.SaveToStream(saved), "a loaded parcel does not save");
  Require(saved.Size() <= image.size() && image.substr(0, saved.Size()) == saved.View(),
          "the saved image differs from the loaded one");
  for (int i = 0; i < parcel.GoodsCount(); ++i) ReadGoods(parcel, i, depth);
}

void ReadGoods(TMBParcel& parcel, int index, int depth) {
  const std::string name = parcel.GoodsName(index);
  const std::string_view value = parcel.GoodsValueAt(index);
  Require(parcel.GoodsExists(name), "a goods is not found by its own name");
  const uint8_t* pointer = nullptr;
  int32_t length = -1;
  Require(parcel.GetGoodsPointer(name, pointer, length) && length >= 0, "no pointer to a goods");
  parcel.GetGoodsType(name);
  parcel.GetByteGoods(name);
  parcel.GetBooleanGoods(name);
  parcel.GetIntegerGoods(name);
  parcel.GetInt64Goods(name);
  parcel.GetDoubleGoods(name);
  Require(parcel.GetStringGoods(name).size() == static_cast<size_t>(length),
          "the string goods has the wrong length");
  Require(parcel.GetBytesGoods(name).size() == static_cast<size_t>(length),
          "the bytes goods has the wrong length");
  parcel.GetEncryptedStringGoods(name);
  MemoryStream stream;
  if (parcel.GetStreamGoods(name, stream))
    Require(stream.Size() == static_cast<size_t>(length), "the stream goods has the wrong length");

  if (depth < 4) {
    TMBParcel nested;
    if (parcel.GetParcelGoods(name, nested)) {
      // Found by name: the first goods of that name, which need not be this one.
      Inspect(nested, std::string_view(reinterpret_cast<const char*>(pointer), length), depth + 1);
    }
  }
  std::unique_ptr<TMBRecordSet> records;
  if (parcel.GetRecordSetGoods(name, records)) {
    TMBMemDataset dataset;
    if (records->ExportToMBMemDataset(&dataset)) fuzz::WalkDataset(dataset);
  }
  TMBTable table;
  if (parcel.GetTableGoods(name, table)) fuzz::WalkTable(table);
  Require(parcel.GoodsValueAt(index) == value, "reading changed a goods");
}

// The image packed and loaded in place must give what loading it directly gave.
void LoadPacked(std::string_view image, TMBParcel& direct, bool loaded) {
  MemoryStream block;
  Require(CompressBuffer(image.data(), image.size(), block), "the image does not pack");
  TMBParcel parcel;
  parcel.PutIntegerGoods("Old", 1);
  bool damaged = true;
  const bool ok = parcel.LoadFromPacked(block.Memory(), block.Size(), kSynLZMaxLength, damaged);
  Require(!damaged, "a packed image reads as a damaged block");
  Require(ok == loaded, "loading in place and directly disagree");
  if (!ok) {
    Require(parcel.LastError == direct.LastError, "loading in place fails for another reason");
    return;
  }
  MemoryStream a, b;
  Require(parcel.SaveToStream(a) && direct.SaveToStream(b) && a.View() == b.View(),
          "loading in place gives another parcel");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view image(reinterpret_cast<const char*>(data), size);
  TMBParcel parcel;
  const bool loaded = parcel.LoadFromBuffer(data, size);
  LoadPacked(image, parcel, loaded);
  if (!loaded) {
    Require(parcel.GoodsCount() == 0, "a refused image leaves goods behind");
    return 0;
  }
  try {
    Inspect(parcel, image, 0);

    // A goods added to a loaded parcel leaves the others as they were.
    const int count = parcel.GoodsCount();
    if (count < TMBParcel::kMaxGoods && !parcel.GoodsExists("ZzFuzzTail")) {
      std::vector<std::string> before;
      for (int i = 0; i < count; ++i) before.emplace_back(parcel.GoodsValueAt(i));
      Require(parcel.PutStringGoods("ZzFuzzTail", "tail"), "a goods cannot be added");
      Require(parcel.GetStringGoods("ZzFuzzTail") == "tail", "the added goods does not read back");
      for (int i = 0; i < count; ++i)
        Require(parcel.GoodsValueAt(i) == before[static_cast<size_t>(i)], "adding changed a goods");
    }
  } catch (const Exception&) {
  }
  return 0;
}
