// The scans kept in the local cache file: any bytes are read without harm, and what reads back
// writes out to the same bytes.
#include <string>

#include "app/core/scan_cache.h"
#include "fuzz/fuzz_util.h"

using namespace arkivo;
using fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  BodyRefs refs;
  if (!DecodeBodyRefs(bytes, refs)) return 0;
  for (const ItemLink& link : refs.Links)
    Require(link.Length <= link.Code.size() && link.Line >= 0, "a link out of bounds");
  BodyRefs again;
  Require(DecodeBodyRefs(EncodeBodyRefs(refs), again), "a scan does not read back");
  Require(EncodeBodyRefs(again) == EncodeBodyRefs(refs), "a scan reads back otherwise");
  return 0;
}
