// Record-set streams, packed or not: load, fill a memory dataset, read every field of every row;
// the reader and the dataset must agree on the rows, and a saved stream must load back the same.
#include "middleware/parcel/recordset.h"

#include <string>
#include <vector>

#include "data/memdataset.h"
#include "fuzz/fuzz_util.h"

using namespace arkivo;
using fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const MemoryStream stream(std::string_view(reinterpret_cast<const char*>(data), size));
  TMBRecordSet records;
  if (!records.LoadFromStream(stream)) return 0;

  MemoryStream saved;
  Require(records.SaveToStream(saved), "a loaded record set does not save");
  TMBRecordSet again;
  Require(again.LoadFromStream(saved) && again.Image() == records.Image(),
          "a saved record set does not load back the same");

  RecordSetReader reader;
  std::string error;
  int rows = -1;
  if (reader.Open(records.Image(), error)) {
    std::vector<RecordSetReader::Value> values;
    rows = 0;
    while (reader.NextRow(values, error)) {
      Require(values.size() == reader.Fields().size(), "a row has the wrong number of values");
      ++rows;
    }
    if (!error.empty()) rows = -1;
  }

  TMBMemDataset dataset;
  try {
    if (!records.ExportToMBMemDataset(&dataset)) return 0;
  } catch (const Exception&) {
    return 0;
  }
  Require(rows == dataset.RecordCount(), "the dataset and the reader disagree on the rows");
  fuzz::WalkDataset(dataset);
  return 0;
}
