// SynLZ, hostile blocks: the tuned decoder must agree with the plain one on every block, both
// refusing it or both giving the same bytes; a parcel loading the block in place agrees too.
#include <string>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "middleware/parcel/parcel.h"
#include "middleware/parcel/synlz.h"
#include "tests/synlz_reference.h"

using namespace arkivo;
using fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string block(reinterpret_cast<const char*>(data), size);
  MemoryStream out("left over");
  const bool ok = DecompressBuffer(data, size, out);
  std::string plain;
  const bool plain_ok = testutil::ReferenceUnpack(block, plain);
  Require(ok == plain_ok, "the decoders disagree on accepting the block");
  // A parcel unpacks the block in place: it must refuse the same blocks, and load what
  // unpacking and loading load.
  TMBParcel in_place, loaded;
  bool damaged = false;
  const bool parcel_ok = in_place.LoadFromPacked(data, size, kSynLZMaxLength, damaged);
  Require(damaged == !ok, "a parcel and the decoder disagree on accepting the block");
  if (ok) {
    Require(parcel_ok == (out.Size() > 7 && loaded.LoadFromBuffer(out.Memory(), out.Size())),
            "a parcel loads a block in place other than after unpacking");
    MemoryStream a, b;
    if (parcel_ok)
      Require(in_place.SaveToStream(a) && loaded.SaveToStream(b) && a.View() == b.View(),
              "a parcel loaded in place differs");
  }
  Require(out.Position() == 0, "the target is not rewound");
  if (!ok) return 0;
  Require(out.View() == plain, "the decoders give different bytes");
  Require(SynLZDecompressedLength(data, size) == static_cast<int64_t>(out.Size()),
          "the result differs from the announced length");

  // The raw form into a buffer of exactly the announced length, and a caller's limit just
  // below it.
  std::vector<uint8_t> raw(out.Size() + 1);
  Require(SynLZDecompress(data, size, raw.data(), out.Size()), "the raw form refuses the block");
  Require(std::string_view(reinterpret_cast<const char*>(raw.data()), out.Size()) == plain,
          "the raw form gives other bytes");
  if (out.Size() > 0) {
    MemoryStream limited;
    Require(!DecompressBuffer(data, size, limited, out.Size() - 1),
            "a block above the caller's limit is accepted");
    Require(limited.Size() == 0, "a refused block leaves bytes behind");
  }
  return 0;
}
