// Helpers shared by the fuzz targets: a failed check aborts, so that libFuzzer and the replay
// tests both see it as a crash of that input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "middleware/parcel/table.h"
#include "platform/dataset.h"
#include "platform/exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace arkivo::fuzz {

inline void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

// Consumes an input from the front: a few control bytes, then the rest.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}
  // The next byte, or 0 when the input is used up.
  uint8_t Byte() {
    if (rest_.empty()) return 0;
    const auto b = static_cast<uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }
  // Up to n bytes.
  std::string_view Take(size_t n) {
    const std::string_view out = rest_.substr(0, n);
    rest_.remove_prefix(out.size());
    return out;
  }
  // Up to the first delimiter (which is dropped), or everything.
  std::string_view Until(char delimiter) {
    const size_t at = rest_.find(delimiter);
    const std::string_view out = rest_.substr(0, at);
    rest_.remove_prefix(at == std::string_view::npos ? rest_.size() : at + 1);
    return out;
  }
  std::string_view Rest() const { return rest_; }

 private:
  std::string_view rest_;
};

// Reads every field of every row as text, as a value and as bytes; conversions the kit refuses
// with its own errors are fine. The walk stops after the rows the dataset reports.
inline void WalkDataset(TDataSet& dataset) {
  const int rows = dataset.RecordCount();
  int seen = 0;
  for (dataset.First(); !dataset.Eof(); dataset.Next()) {
    Require(++seen <= rows, "the cursor visits more rows than the dataset holds");
    for (int i = 0; i < dataset.FieldCount(); ++i) {
      TField& field = dataset.Fields(i);
      try {
        const bool null = field.IsNull();
        const std::string text = field.AsString();
        const Variant value = field.Value();
        Require(!null || VarIsNull(value), "a null field has a value");
        field.AsBytes();
      } catch (const Exception&) {
      }
    }
  }
  Require(seen == rows, "the cursor misses rows");
}

// Reads every field of every row of a loaded table by name, as text and as an integer.
inline void WalkTable(TMBTable& table) {
  int seen = 0;
  for (table.First(); !table.Eof(); table.Next()) {
    Require(++seen <= table.RecordCount(), "the table visits more rows than it holds");
    for (int i = 0; i < table.FieldCount(); ++i) {
      const std::string& name = table.FieldName(i);
      Require(table.FindField(name) >= 0, "a field is not found by its own name");
      table.FieldAsString(name);
      table.FieldAsInteger(name);
    }
  }
  Require(seen == table.RecordCount(), "the table misses rows");
  table.SetRecNo(table.RecordCount() + 5);
  Require(table.Eof(), "a row number past the end is not the end");
}

}  // namespace arkivo::fuzz
