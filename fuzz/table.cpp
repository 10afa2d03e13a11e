// Fixed-width table streams: load, then every field of every row.
#include "middleware/parcel/table.h"

#include "fuzz/fuzz_util.h"

using namespace arkivo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMBTable table;
  const bool ok = table.LoadFromStream(
      MemoryStream(std::string_view(reinterpret_cast<const char*>(data), size)));
  fuzz::Require(ok == table.Active(), "the table's state does not match the load's answer");
  fuzz::WalkTable(table);
  // A second, refused stream leaves the loaded table as it was.
  const int rows = table.RecordCount();
  fuzz::Require(!table.LoadFromStream(MemoryStream("short")) && table.RecordCount() == rows,
                "a refused stream changed the table");
  return 0;
}
