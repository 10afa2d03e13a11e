// gzip members: the kit's reader must accept exactly the members zlib's own gzip reader accepts
// (the whole input one member, its CRC and length right) and give the same content.
#include "net/gzip.h"

#include <zlib.h>

#include <string>

#include "fuzz/fuzz_util.h"

using namespace arkivo;
using fuzz::Require;

namespace {

// zlib's reading of one gzip member filling the whole input; output bounded far above what a
// fuzz input can legitimately expand to.
bool ZlibGunzip(std::string_view member, std::string& content) {
  content.clear();
  z_stream zs{};
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return false;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(member.data()));
  zs.avail_in = static_cast<uInt>(member.size());
  int rc = Z_OK;
  char buffer[16384];
  while (rc == Z_OK && content.size() < (size_t{64} << 20)) {
    zs.next_out = reinterpret_cast<Bytef*>(buffer);
    zs.avail_out = sizeof buffer;
    rc = inflate(&zs, Z_NO_FLUSH);
    content.append(buffer, sizeof buffer - zs.avail_out);
  }
  const bool ok = rc == Z_STREAM_END && zs.avail_in == 0;
  inflateEnd(&zs);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  std::string content = "left over";
  const bool ok = TryUnGZip(input, content);
  std::string expected;
  const bool zlib_ok = ZlibGunzip(input, expected);
  Require(ok == zlib_ok,
          ok ? "a member zlib refuses is accepted" : "a member zlib reads is refused");
  Require(content == (ok ? expected : std::string()), "the content differs from zlib's");
  Require(UnGZipString(input) == content, "UnGZipString differs from TryUnGZip");

  // The writer's member of the input reads back through both readers.
  const std::string member = GZipString(input);
  std::string back;
  Require(TryUnGZip(member, back) && back == input, "a written member does not read back");
  Require(ZlibGunzip(member, back) && back == input, "zlib does not read a written member");

  // Raw inflate into a bounded buffer: a damaged stream raises the kit's own error.
  std::string target(size * 8 + 64, '\0');
  try {
    const size_t n = UnCompressMem(data, target.data(), size, target.size(), false);
    Require(n <= target.size(), "inflate answers more bytes than the target holds");
  } catch (const ECompressError&) {
  }
  return 0;
}
