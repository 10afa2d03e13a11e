// SynLZ, compress then decompress: the block is within the bound, identical to the plain
// encoder's and decodes back to the input with both decoders.
#include <string>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "middleware/parcel/synlz.h"
#include "tests/synlz_reference.h"

using namespace arkivo;
using fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  MemoryStream packed;
  Require(CompressBuffer(data, size, packed), "compression fails");
  Require(packed.Size() <= SynLZCompressBound(size), "the block exceeds the bound");
  Require(packed.View() == testutil::ReferencePack(input),
          "the block differs from the plain encoder's");

  std::vector<uint8_t> raw(SynLZCompressBound(size));
  Require(SynLZCompress(data, size, raw.data()) == packed.Size(), "the raw form differs in size");

  MemoryStream back;
  Require(DecompressBuffer(packed.Memory(), packed.Size(), back), "the block does not decode");
  Require(back.View() == input, "the block decodes to other bytes");
  std::string plain;
  Require(testutil::ReferenceUnpack(packed.ToString(), plain) && plain == input,
          "the plain decoder does not give the input back");
  return 0;
}
