// Writes the fuzz targets' seed inputs, made by the project's own encoders, into
// ROOT/corpus/<target>/, and the inputs of faults found so far into ROOT/regressions/<target>/.
// The same bytes on every run: cipher texts are drawn until their random seed byte is a fixed
// one. Files are only written, never removed.
//   make_seeds ROOT
#include <unistd.h>
#include <zlib.h>

#include <boost/beast/http.hpp>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "app/core/backup.h"
#include "app/core/journal.h"
#include "app/core/scan_cache.h"
#include "data/json.h"
#include "data/memdataset.h"
#include "middleware/parcel/cipher.h"
#include "middleware/parcel/parcel.h"
#include "middleware/parcel/recordset.h"
#include "middleware/parcel/synlz.h"
#include "net/gzip.h"
#include "net/multipart.h"
#include "platform/files.h"
#include "standin/demo.h"
#include "standin/files.h"
#include "tools/parcel_json.h"
#include "tools/recordset_json.h"

using namespace arkivo;
namespace fs = std::filesystem;
namespace http = boost::beast::http;

namespace {

// main sets this from its one argument before a seed function runs. Write resolves paths against
// it, so with an empty root the files would land relative to the current directory.
fs::path g_root;
// Counts successful calls of Write, not distinct files: a name written twice under the same target
// counts twice. main prints it at the end.
int g_written = 0;

// std::exit does not unwind the callers' local objects, and files written before the failure stay
// on disk. The noreturn mark is what lets Cipher end with a call of this instead of a return.
[[noreturn]] void Die(const std::string& why) {
  std::fprintf(stderr, "make_seeds: %s\n", why.c_str());
  std::exit(1);
}

void Write(const char* kind, const std::string& target, const std::string& name,
           std::string_view bytes) {
  // The path is ROOT/kind/target/name. create_directories accepts folders that are already there,
  // and throws on a real failure, which main turns into a message and status 1.
  const fs::path dir = g_root / kind / target;
  fs::create_directories(dir);
  // Binary mode keeps CR LF pairs and zero bytes as they are, and trunc makes a second run replace
  // the contents instead of appending to them.
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // This also catches a file that could not be opened: a write on a failed stream leaves it
  // failed.
  if (!out) Die("cannot write " + (dir / name).string());
  ++g_written;
}
// Names must differ within one target, because a second seed of the same name replaces the first.
void Seed(const std::string& target, const std::string& name, std::string_view bytes) {
  Write("corpus", target, name, bytes);
}
void Regression(const std::string& target, const std::string& name, std::string_view bytes) {
  Write("regressions", target, name, bytes);
}

// ---- sample content ------------------------------------------------------------------------

uint32_t Next(uint32_t& state) {
  // A linear congruential step modulo 2^32, relying on unsigned wrap-around. The low bits of such
  // a state repeat after very few steps, so the result is the upper 24 bits. From state 1 the new
  // state is 1103527590 and the answer 4310654; modulo 12 that is 2, so Html with seed 1 starts
  // with "code ".
  state = state * 1103515245u + 12345u;
  return state >> 8;
}

// Documentation-like text: tags, item codes, Chinese captions.
std::string Html(size_t size, uint32_t seed) {
  // The draw below is taken modulo 12, the number of entries here; the two must change together,
  // or the lookup leaves the table or misses words. A change also alters the bytes of every seed
  // built on Html.
  static const char* words[] = {"<p>",     "item ",
                                "code ",   "</p>\r\n",
                                "body",    "0101",
                                "images/", "\xE7\x9B\xAE\xE5\xBD\x95",
                                " ",       "<a href=\"showitem.kri?item=",
                                "\">",     "</a>"};
  std::string s;
  while (s.size() < size) s += words[Next(seed) % 12];
  // The loop overshoots by part of a word, and this cuts to the exact size. The cut may fall
  // inside a tag or inside a three-byte UTF-8 character, so the text need not end well formed.
  s.resize(size);
  return s;
}

// Rows of a record set: short codes, small integers, zero padding.
std::string Rows(size_t size, uint32_t seed) {
  // One row is six digits, four bytes that are mostly zero, and 0 to 11 more zeros, so 10 to 21
  // bytes. The last row is cut to meet the size.
  std::string s;
  while (s.size() < size) {
    // One draw per statement: the order of a call's arguments is unspecified.
    const uint32_t a = Next(seed) % 20, b = Next(seed) % 30, c = Next(seed) % 99;
    // The draws stay below 20, 30 and 99, so each number takes two digits and the text with its
    // closing zero needs 7 of the 16 bytes.
    char code[16];
    std::snprintf(code, sizeof code, "%02u%02u%02u", a, b, c);
    s += code;
    // A byte costs one draw, and a second one when the first is divisible by 3. The condition is
    // evaluated before the chosen branch, so the order of draws is fixed. About two bytes in three
    // come out zero.
    for (int k = 0; k < 4; ++k)
      s.push_back(static_cast<char>(Next(seed) % 3 == 0 ? Next(seed) : 0));
    s.append(Next(seed) % 12, '\0');
  }
  s.resize(size);
  return s;
}

// One draw per byte, of which the low 8 bits are kept. The result has few repeats, so it serves as
// the input that hardly compresses.
std::string Noise(size_t size, uint32_t seed) {
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(Next(seed));
  return s;
}

// Shifts put the low byte first whatever the byte order of the machine: 100 becomes 64 00 00 00 in
// hexadecimal. Negative numbers arrive cast to unsigned, so -8 becomes F8 FF FF FF.
std::string Le32(uint32_t v) {
  std::string s(4, '\0');
  for (int k = 0; k < 4; ++k) s[k] = static_cast<char>(v >> (8 * k));
  return s;
}
// Keeps the low 16 bits and drops the rest without a report. 65001 is 0xFDE9 and becomes the bytes
// E9 FD.
std::string Le16(uint32_t v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF)};
}

// The helper for any seed that has to hold a SynLZ block. A refusal by the compressor ends the
// program, so no seed is written from a partial block.
std::string Packed(std::string_view plain) {
  MemoryStream out;
  if (!CompressBuffer(plain.data(), plain.size(), out)) Die("SynLZ fails");
  return out.ToString();
}

// EncryptString's text whose random seed byte is 0x5A, so that runs agree.
std::string Cipher(std::string_view plain, std::string_view key) {
  // The seed byte shows as the first two hexadecimal digits of the text. If it is drawn evenly,
  // one text in 256 matches, so a million tries practically never run out. An empty text has no
  // seed byte to wait for and is returned at once.
  for (int i = 0; i < 1000000; ++i) {
    std::string c = EncryptString(plain, key);
    if (c.empty() || c.compare(0, 2, "5A") == 0) return c;
  }
  Die("no cipher text with the fixed seed");
}

// ---- SynLZ ---------------------------------------------------------------------------------

// A plain text that tries the hand-over from the fast decoding loop to the careful one: it ends
// 8 784 bytes before the output's end right after literals, and the careful loop's first token
// is a match on "abc"'s slot.
std::string FastLoopEndsBeforeMatch(bool refused) {
  std::string s;
  if (!refused) {
    const std::string t2 = "\x88\xF8\xCD";  // the same slot as "abc"
    // After the repeated "abc" come the 24 different bytes 0x20 to 0x37, in which no group of
    // three repeats. The two copies of t2 are followed by different bytes, "!" and "?", so their
    // match is exactly three bytes long.
    s = "abcabc";
    for (int c = 0x20; c < 0x38; ++c) s.push_back(static_cast<char>(c));
    s += t2 + "!" + t2 + "?";
  } else {
    // 32 different bytes from "@" on leave nothing to match. The following "@AB" then repeats the
    // first three of them, and "!" ends the match there, since the run goes on with "C".
    for (int c = 0x40; c < 0x60; ++c) s.push_back(static_cast<char>(c));
    s += "@AB!";
  }
  // Both variants have the same total size: 38 bytes of text and 8762 zeros in the first, 36 bytes
  // and 8764 zeros in the second. The distance to the output's end depends on this total.
  s.resize(8800, '\0');
  return s;
}

void SynLZSeeds() {
  std::string periodic;
  while (periodic.size() < 1000) periodic += "abc";
  // The loop stops at 1002 bytes. Cut to 1000, the text holds 333 whole periods and one more "a",
  // so it ends in the middle of a period.
  periodic.resize(1000);
  // The first of each pair becomes a file name. Html, Rows and Noise get a different seed number
  // in each entry, so no two of those texts share their start by construction.
  const std::vector<std::pair<std::string, std::string>> plains = {
      {"empty", ""},
      {"one-byte", "a"},
      {"thirteen", "abcabcabcabca"},
      {"hello", "hello hello hello hello hello world"},
      {"periodic-1000", periodic},
      {"zeros-100", std::string(100, '\0')},
      {"run-1000", std::string(1000, 'a')},
      {"html-300", Html(300, 1)},
      {"html-2000", Html(2000, 2)},
      {"html-3900", Html(3900, 3)},
      {"rows-1500", Rows(1500, 4)},
      {"rows-3500", Rows(3500, 5)},
      {"noise-200", Noise(200, 6)},
      {"noise-3000", Noise(3000, 7)},
      {"html-8800", Html(8800, 8)},
      {"rows-9000", Rows(9000, 9)},
      {"html-33000", Html(33000, 10)},
  };
  // Each plain text serves two targets under one name: as it is for the round trip, and packed for
  // the decoder, which starts from a valid block.
  for (const auto& [name, plain] : plains) {
    Seed("synlz_roundtrip", name, plain);
    Seed("synlz_decompress", name, Packed(plain));
  }
  for (bool refused : {false, true}) {
    const std::string name =
        refused ? "fast-loop-end-then-match-refused" : "fast-loop-end-then-match-wrong";
    const std::string plain = FastLoopEndsBeforeMatch(refused);
    Regression("synlz_roundtrip", name, plain);
    Regression("synlz_decompress", name, Packed(plain));
  }
  // An empty block followed by a byte: input that ends too late.
  Regression("synlz_decompress", "empty-block-then-a-byte", std::string("\0\0\x32", 3));
  // An empty block with a control word and no token: complete, as with any other length.
  Regression("synlz_decompress", "empty-block-then-a-control-word",
             std::string("\0\0\xFF\xFF\xFF\xFF", 6));
  // A tiny block announcing the largest length.
  Regression("synlz_decompress", "announces-2g", "\xFF\xFF\xFF\xFF" + std::string(4, '\0') + "a");
}

// ---- gzip ----------------------------------------------------------------------------------

// A member of the writer with the header's optional fields added.
std::string WithHeaderFields(std::string member, unsigned flags) {
  // A gzip header has 10 fixed bytes, and the optional fields stand between them and the deflate
  // data. The member passed in must not have optional fields of its own, or the new ones would be
  // put before them.
  std::string header = member.substr(0, 10), rest = member.substr(10);
  // The flags byte is at offset 3. It is set before the header checksum is taken, because that
  // checksum covers it. The fields below follow the order the gzip format demands: extra, name,
  // comment, checksum.
  header[3] = static_cast<char>(flags);
  if (flags & 4) header += Le16(6) + "AK\x02\0xy";
  // The name and the comment are ended by a zero byte. It is added as a char, because a zero
  // inside the literal would end the literal's text instead.
  if (flags & 8) header += std::string("index.html") + '\0';
  if (flags & 16) header += std::string("made by the seed maker") + '\0';
  if (flags & 2) {
    // The low 16 bits of the CRC-32 over everything before this field, so the block has to stay
    // last: a field added after it would not be covered.
    const uLong crc =
        crc32(0, reinterpret_cast<const Bytef*>(header.data()), static_cast<uInt>(header.size()));
    header += Le16(static_cast<uint32_t>(crc & 0xFFFF));
  }
  // The trailer's CRC and length speak of the content alone, so the changed header leaves them
  // right.
  return header + rest;
}

// Raw deflate by zlib with a sync flush and no final block.
std::string DeflateWithoutFinalBlock(std::string_view plain) {
  z_stream zs{};
  // Negative window bits ask zlib for raw deflate, with no header or trailer; the caller puts its
  // own around it.
  deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // One call of deflate has to take all the input, so the buffer leaves 1024 bytes for block
  // headers and the flush beyond the plain size.
  std::string out(plain.size() + 1024, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  zs.avail_in = static_cast<uInt>(plain.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  // The sync flush writes out everything held back and aligns to a byte with an empty stored
  // block, but it marks no block as final. Z_FINISH would set that mark and defeat the purpose.
  deflate(&zs, Z_SYNC_FLUSH);
  out.resize(zs.total_out);
  // The state is freed although the stream never finished. zlib answers that with an error code,
  // which is expected here and ignored.
  deflateEnd(&zs);
  return out;
}

void GzipSeeds() {
  const std::vector<std::pair<std::string, std::string>> plains = {
      {"empty", ""},
      {"one-byte", "a"},
      {"html-500", Html(500, 11)},
      {"html-3000", Html(3000, 12)},
      {"rows-2000", Rows(2000, 13)},
      {"noise-1000", Noise(1000, 14)},
  };
  for (const auto& [name, plain] : plains) Seed("gzip", name, GZipString(plain));
  const std::string html = GZipString(Html(800, 15));
  // The flag bits are those WithHeaderFields tests: 2 checksum, 4 extra field, 8 name, 16 comment.
  // Between them the three seeds use all four.
  Seed("gzip", "name-field", WithHeaderFields(html, 8));
  Seed("gzip", "extra-and-comment", WithHeaderFields(html, 4 | 16));
  Seed("gzip", "header-crc", WithHeaderFields(html, 2 | 8));
  // Deflate at level 9 in a member put together around CompressMem's output.
  const std::string plain = Html(2500, 16);
  // Deflate can grow a text that does not compress, hence the spare 64 bytes. The call's arguments
  // are evaluated before resize runs, so CompressMem sees the full buffer and resize then trims it
  // to the size returned.
  std::string deflated(plain.size() + 64, '\0');
  deflated.resize(
      CompressMem(plain.data(), deflated.data(), plain.size(), deflated.size(), 9, false));
  const std::string level9 = GZipString(plain);
  // The first 10 bytes and the last 8, CRC and length, come from the writer's member of the same
  // text. They fit because they do not depend on how the content was compressed.
  Seed("gzip", "level-9", level9.substr(0, 10) + deflated + level9.substr(level9.size() - 8));

  // A deflate stream without its final block, with a trailer that matches what it holds.
  const std::string text = Html(600, 17);
  // The checksum and the length are computed from the real text, so the missing final block is the
  // one thing wrong with the member.
  const uLong crc =
      crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()));
  // The member of an empty text is used for its 10 header bytes alone.
  Regression("gzip", "no-final-block",
             GZipString("").substr(0, 10) + DeflateWithoutFinalBlock(text) +
                 Le32(static_cast<uint32_t>(crc)) + Le32(static_cast<uint32_t>(text.size())));
  // Bytes between the end of the deflate stream and the trailer.
  const std::string member = GZipString(text);
  // The last 8 bytes are the trailer. A reader that takes them from the end of the input finds
  // them right; one that reads on from where deflate ended finds "JUNK".
  Regression("gzip", "bytes-before-trailer",
             member.substr(0, member.size() - 8) + "JUNK" + member.substr(member.size() - 8));
  // 0xE0 sets the three highest flag bits, which the gzip format reserves and requires to be zero.
  std::string reserved = member;
  reserved[3] = static_cast<char>(0xE0);
  Regression("gzip", "reserved-flags", reserved);
}

// ---- cipher --------------------------------------------------------------------------------

void CipherSeeds() {
  const std::string long_key(56, 'k');
  // The target's input is one byte with the key's length, the key, then the text. One byte limits
  // keys to 255; the longest here has 56. An empty key gives a length byte of 0.
  auto input = [](std::string_view key, std::string_view text) {
    return std::string(1, static_cast<char>(key.size())) + std::string(key) + std::string(text);
  };
  Seed("cipher", "fallback-key", input("", Cipher("hello", "")));
  Seed("cipher", "own-key", input("Qvmtrak", Cipher("admin", "Qvmtrak")));
  Seed("cipher", "one-byte-key", input("K", Cipher("password with blanks", "K")));
  Seed("cipher", "long-key", input(long_key, Cipher(Html(200, 18), long_key)));
  Seed("cipher", "chinese", input("Qvmtrak", Cipher("\xE7\x9B\xAE\xE5\xBD\x95", "Qvmtrak")));
  // The length 3 is given because the zero byte would otherwise end the text after "a".
  Seed("cipher", "zero-byte", input("key", Cipher(std::string("a\0b", 3), "key")));
  // This and the inputs below are written by hand, not by Cipher: text that is no cipher text,
  // lower-case digits, and digit counts that are odd or characters that are no digits.
  Seed("cipher", "plain-text", input("key", "not cipher text at all"));
  Seed("cipher", "lower-case", input("key", "5a0f3c9b"));
  Regression("cipher", "odd-length", input("key", "5A0F3"));
  Regression("cipher", "two-bad-digits", input("key", "zz"));
  Regression("cipher", "three-digits", input("", "5A0"));
}

// ---- record sets ---------------------------------------------------------------------------

// A memory dataset with a field of every type a record set carries, rows with values and nulls.
std::string RecordSetOf(int rows, bool packed) {
  TMBMemDataset ds;
  // The fields must be defined before CreateTable. Their order here is the index f of the filling
  // loop, so moving one changes which of its rows are null.
  auto& d = ds.FieldDefs();
  d.Add("ItemId", ftString, 12);
  d.Add("Small", ftSmallint);
  d.Add("Count", ftInteger);
  d.Add("Word", ftWord);
  d.Add("Flag", ftBoolean);
  d.Add("Price", ftFloat);
  d.Add("Money", ftCurrency);
  d.Add("Day", ftDate);
  d.Add("Hour", ftTime);
  d.Add("Stamp", ftDateTime);
  d.Add("Raw", ftBytes, 6);
  d.Add("VarRaw", ftVarBytes, 10);
  d.Add("Serial", ftAutoInc);
  d.Add("Picture", ftBlob);
  d.Add("Body", ftMemo);
  d.Add("Caption", ftWideString, 12);
  d.Add("Big", ftLargeint);
  d.Add("Code", ftFixedChar, 3);
  d.Add("Notes", ftWideMemo);
  ds.CreateTable();
  ds.Open();
  // A fixed start, so the values agree between runs. Next advances it, while Noise and Html get a
  // copy and leave it as it was.
  uint32_t seed = 77;
  for (int r = 0; r < rows; ++r) {
    ds.Append();
    char id[16];
    // The row number as two pairs of digits: row 12 gives "0102", and row 39, the last one used,
    // "0309".
    std::snprintf(id, sizeof id, "%02d%02d", r / 10, r % 10);
    for (int f = 0; f < ds.FieldCount(); ++f) {
      TField& field = ds.Fields(f);
      // The nulls move diagonally. Row 0 leaves Flag, Stamp and Body null, row 1 Word, Hour,
      // Picture and Notes, and in five successive rows each field is null once. A set of one row
      // therefore never has a value in Flag, Stamp or Body.
      if ((r + f) % 5 == 4) continue;  // null
      switch (field.DataType()) {
        case ftString:
          field.SetAsString(id);
          break;
        case ftSmallint:
        case ftInteger:
        case ftWord:
        case ftAutoInc:
          // Below 30000, so that the value also fits the signed 16-bit field that shares this
          // case.
          field.SetAsInteger(static_cast<int32_t>(Next(seed) % 30000));
          break;
        case ftLargeint:
          // Bit 40 is set, so the value cannot fit 32 bits and a reader that shortens it would
          // show.
          field.SetAsLargeInt(int64_t{1} << 40 | Next(seed));
          break;
        case ftBoolean:
          field.SetAsBoolean(r % 2 == 0);
          break;
        case ftFloat:
        case ftCurrency:
          // Rows 0 to 3 give -3, -1.75, -0.5 and 0.75: both signs, and quarters that binary
          // floating point and a currency with a few decimals hold exactly.
          field.SetAsFloat(r * 1.25 - 3);
          break;
        case ftDate:
        case ftTime:
        case ftDateTime:
          // The one number has a whole part and a fraction, and is given to date, time and
          // date-time fields alike. 0.375 is exact in binary, so no rounding enters.
          field.SetAsFloat(45000 + r + 0.375);
          break;
        case ftBytes:
        case ftVarBytes:
        case ftBlob:
          // Five bytes stay below the 6 and the 10 the two byte fields are declared with. The blob
          // has 40 bytes and one more per row, so lengths differ between rows.
          field.SetAsBytes(Noise(field.DataType() == ftBlob ? 40 + r : 5, seed + r));
          break;
        case ftMemo:
          field.SetAsString(Html(30 + 7 * r, seed + r));
          break;
        case ftWideString:
        case ftWideMemo:
          field.SetAsString("\xE7\x9B\xAE\xE5\xBD\x95 " + std::string(id));
          break;
        case ftFixedChar:
          // One character shorter than the field's 3, so the fixed-width field is not full.
          field.SetAsString("ab");
          break;
        default:
          break;
      }
    }
    ds.Post();
  }
  TMBRecordSet rs;
  if (!rs.LoadFromDataset(ds)) Die("record set: " + rs.LastError);
  // Set after loading and before saving, since it decides about the stream written next.
  rs.AutoCompress = packed;
  MemoryStream out;
  if (!rs.SaveToStream(out)) Die("record set does not save");
  return out.ToString();
}

std::string RecordSetFromJson(const std::string& json, bool packed) {
  const std::string image = tool::JsonToRecordSetImage(json);
  // Here the finished image is packed from outside, whereas RecordSetOf lets the record set
  // compress while it saves. The corpus thus has packed sets from both ways.
  return packed ? Packed(image) : image;
}

std::string DoubleHex(double v) {
  // The bytes are written in memory order, not as a number. On a little-endian machine -0.0 gives
  // "0000000000000080". JSON has no spelling for NaN or infinity, so the "hex" form carries them
  // bit for bit.
  static const char digits[] = "0123456789abcdef";
  const auto* p = reinterpret_cast<const unsigned char*>(&v);
  std::string hex;
  for (size_t i = 0; i < sizeof v; ++i) {
    hex.push_back(digits[p[i] >> 4]);
    hex.push_back(digits[p[i] & 15]);
  }
  return hex;
}

void RecordSetSeeds() {
  // Zero and one row are the edges. Each of the small sets is written packed and plain, so the
  // reader starts from both forms.
  Seed("recordset", "empty-packed", RecordSetOf(0, true));
  Seed("recordset", "empty-plain", RecordSetOf(0, false));
  Seed("recordset", "one-row-packed", RecordSetOf(1, true));
  Seed("recordset", "one-row-plain", RecordSetOf(1, false));
  Seed("recordset", "six-rows-packed", RecordSetOf(6, true));
  Seed("recordset", "six-rows-plain", RecordSetOf(6, false));
  Seed("recordset", "forty-rows-packed", RecordSetOf(40, true));
  // The fields take text, a number, null and raw bytes as values, and the last row puts raw bytes
  // that are not valid UTF-8 into the field where the first row has text.
  const std::string items =
      R"({"fields": [{"name": "ItemId", "type": 1, "size": 12}, {"name": "ItemName", "type": 24, "size": 50},
                     {"name": "Children", "type": 3, "size": 0}, {"name": "Content", "type": 16, "size": 0}],
          "rows": [["01", "Introduction", 2, "<p>text</p>"], ["0101", "First steps", 0, null],
                   ["0102", "\u76ee\u5f55", 0, {"hex": "00ff10"}]]})";
  Seed("recordset", "items-json-plain", RecordSetFromJson(items, false));
  Seed("recordset", "items-json-packed", RecordSetFromJson(items, true));
  Seed(
      "recordset", "special-doubles",
      RecordSetFromJson(R"({"fields": [{"name": "V", "type": 6, "size": 0}], "rows": [[{"hex": ")" +
                            DoubleHex(std::nan("")) + R"("}], [-0.5], [1e-300], [{"hex": ")" +
                            DoubleHex(-0.0) + R"("}]]})",
                        false));

  // A tiny packed answer declaring a wide text field, with many null rows.
  std::string json = R"({"fields": [{"name": "Text", "type": 1, "size": 16000}], "rows": [)";
  // 10000 rows of one null each. The repetition packs to very little, while the field declares a
  // size of 16000, so an allocation by declared width would be huge compared with the input.
  for (int r = 0; r < 10000; ++r) json += r == 0 ? "[null]" : ",[null]";
  json += "]}";
  Regression("recordset", "wide-text-field-10000-null-rows", RecordSetFromJson(json, true));
  // Date-times far outside the calendar, read as text.
  const std::pair<const char*, double> stamps[] = {
      {"datetime-1e300", 1e300},
      {"datetime-minus-1e300", -1e300},
      {"datetime-nan", std::nan("")},
      {"datetime-infinity", std::numeric_limits<double>::infinity()}};
  for (const auto& [name, value] : stamps) {
    // One set with one field and one row for each value, so a failing input points at a single
    // number.
    Regression("recordset", name,
               RecordSetFromJson(
                   R"({"fields": [{"name": "Stamp", "type": 11, "size": 0}], "rows": [[{"hex": ")" +
                       DoubleHex(value) + R"("}]]})",
                   false));
  }
}

// ---- tables --------------------------------------------------------------------------------

// The stand-in's folder-object table of a folder tree made for the purpose.
std::string FolderTable(const std::vector<std::string>& paths) {
  // The process number in the name keeps runs at the same time apart. Whatever an earlier process
  // with that number left is removed before the tree is made.
  const fs::path dir = fs::temp_directory_path() / ("arkivo-seeds-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "root");
  for (const std::string& p : paths) {
    const fs::path at = dir / "root" / p;
    // A path ending in a slash asks for a folder, anything else for a file. Parents are created
    // too, so "images/demo1.png" works without "images/" in the list.
    if (!p.empty() && p.back() == '/') {
      fs::create_directories(at);
    } else {
      fs::create_directories(at.parent_path());
      // The temporary stream is closed at the end of this statement, so the one byte is on disk
      // before the folder is listed.
      std::ofstream(at) << "x";
    }
  }
  // The table is taken while the tree exists; it must come before the removal below.
  const std::string table =
      standin::WebRootFiles((dir / "root").string(), 65536).FolderObjects(".");
  fs::remove_all(dir);
  return table;
}

std::string TableStream(int32_t fields, int32_t records, int32_t recordSize,
                        const std::string& rest) {
  // Three little-endian 32-bit numbers, 12 bytes in all, then whatever the caller gives. Nothing
  // is checked against the rest, which lets the callers announce sizes the stream does not have.
  return Le32(static_cast<uint32_t>(fields)) + Le32(static_cast<uint32_t>(records)) +
         Le32(static_cast<uint32_t>(recordSize)) + rest;
}

std::string Descriptor(const std::string& name, int32_t size, int32_t offset) {
  // An entry has 64 bytes: the name filled with zeros to 55, or cut there, then size, offset and
  // one zero byte.
  std::string d = name;
  d.resize(55, '\0');
  return d + Le32(static_cast<uint32_t>(size)) + Le32(static_cast<uint32_t>(offset)) + '\0';
}

void TableSeeds() {
  Seed("table", "empty-folder", FolderTable({}));
  Seed("table", "one-file", FolderTable({"index.html"}));
  Seed("table", "tree",
       FolderTable({"images/", "images/demo1.png", "images/demo2.png", "showitem.kri",
                    "templates/site/page.html", "getdoctree.kri"}));
  Seed("table", "long-name", FolderTable({std::string(120, 'n') + ".txt", "a"}));
  Seed("table", "chinese-names",
       FolderTable({"\xE7\x9B\xAE\xE5\xBD\x95/", "\xE7\x9B\xAE\xE5\xBD\x95/a.html"}));

  // By the layout of the two helpers above, the header takes 12 bytes and the first descriptor
  // ends at 76, so a cut at 70 falls inside that descriptor.
  Regression("table", "cut-short", FolderTable({"images/", "a.png"}).substr(0, 70));
  Regression("table", "field-count-2g", TableStream(0x7FFFFFFF, 0, 1, Descriptor("A", 1, 0)));
  Regression("table", "record-count-2g",
             TableStream(1, 0x7FFFFFFF, 1, Descriptor("A", 1, 0) + "x"));
  // 0x10000 records of 0x10000 bytes make 2^32, which is 0 in 32 bits. A check done in that width
  // would find the missing rows complete.
  Regression("table", "rows-overflow-32-bits",
             TableStream(1, 0x10000, 0x10000, Descriptor("A", 4, 0)));
  // Offset 0x7FFFFFFE plus size 4 passes the largest signed 32-bit number. The next seed reaches
  // the same overflow through the size, with offset 4.
  Regression("table", "offset-near-2g",
             TableStream(1, 1, 8, Descriptor("A", 4, 0x7FFFFFFE) + "12345678"));
  Regression("table", "size-near-2g",
             TableStream(1, 1, 8, Descriptor("A", 0x7FFFFFFF, 4) + "12345678"));
  // With -8 the product of count and size is negative, so a comparison with the bytes left would
  // pass if the sign is not tested first.
  Regression("table", "negative-record-size",
             TableStream(1, 1, -8, Descriptor("A", 4, 0) + "12345678"));
}

// ---- parcels -------------------------------------------------------------------------------

std::string Image(TMBParcel& parcel) {
  // Gives the parcel's own byte form, without SynLZ. Seeds that need it packed call Packed around
  // this.
  MemoryStream s;
  parcel.SaveToStream(s);
  return s.ToString();
}

void ParcelSeeds() {
  TMBParcel empty;
  Seed("parcel", "empty", Image(empty));

  // One goods of each simple kind: text, integer, boolean and 64-bit. The damaged images further
  // down are cut from this parcel, so a change here moves where those cuts fall.
  TMBParcel request;
  request.PutStringGoods("SystemFlag", "Mobile_Request");
  request.PutIntegerGoods("TaskId", 61);
  request.PutStringGoods("DatabaseId", "docdb");
  request.PutStringGoods("SQLCommand", "select ItemId, ItemName from Documents");
  request.PutBooleanGoods("UseQRS", true);
  // EncryptString called directly would draw a new seed byte and change this file on each run.
  request.PutStringGoods("Ios_MB_UserId", Cipher("admin", TMBParcel::DefaultEncryptKey()));
  request.PutInt64Goods("Stamp", int64_t{1} << 42);
  Seed("parcel", "request", Image(request));

  TMBParcel answer;
  answer.PutBooleanGoods("ProcessResult", true);
  answer.PutStringGoods("ErrorMsg", "");
  MemoryStream records(RecordSetOf(3, true));
  answer.PutMemoryStreamGoods("RecordSet", &records);
  Seed("parcel", "answer-with-record-set", Image(answer));

  TMBParcel nodes;
  const std::string table = FolderTable({"a.html", "images/", "images/b.png"});
  // The length is passed along, because the table holds zero bytes and cannot be measured as text.
  nodes.PutGoods("FolderObjects", gtBinary, table.data(), table.size());
  nodes.PutIntegerGoods("FunctionId", 7, 0);
  Seed("parcel", "table-goods", Image(nodes));

  // Built from the inside out: a parcel gets all its goods before the next level takes it in.
  TMBParcel inner, middle, outer;
  inner.PutStringGoods("Path", "/docs/index.html");
  inner.PutInt64Goods("Size", 123456789);
  middle.PutParcelGoods("Inner", inner);
  // The longest name allowed, so the name fills its slot up to the closing zero.
  middle.PutStringGoods("Name", std::string(TMBParcel::kMaxNameLength, 'n'));
  outer.PutParcelGoods("Middle", middle);
  outer.PutGoods("Odd", 99, "\1\2\3", 3, 5);
  Seed("parcel", "nested", Image(outer));

  TMBParcel many;
  // Fills the parcel exactly to its limit. The seed's name says 128 in plain text and does not
  // follow the constant.
  for (int i = 0; i < TMBParcel::kMaxGoods; ++i) many.PutIntegerGoods("G" + std::to_string(i), i);
  Seed("parcel", "128-goods", Image(many));

  const std::string listed = tool::JsonToParcelImage(
      R"([{"name": "TaskId", "type": "integer", "value": 1},
          {"name": "Data", "type": "binary", "value": "00ff7f80"},
          {"name": "Text", "type": "string", "value": "\u76ee\u5f55", "flag": 0}])",
      936);
  Seed("parcel", "from-goods-list", listed);

  // Damaged images.
  const std::string good = Image(request);
  // The header has 8 bytes: a 16-bit count, a 16-bit code page number and a 32-bit data size. Five
  // bytes end within the data size.
  Regression("parcel", "cut-in-header", good.substr(0, 5));
  // Directory entries have 40 bytes. The cut keeps the header and three whole entries, then ends 7
  // bytes into the fourth, within its name.
  Regression("parcel", "cut-in-directory", good.substr(0, 8 + 40 * 3 + 7));
  Regression("parcel", "cut-in-data", good.substr(0, good.size() - 1));
  Regression("parcel", "count-65535", Le16(0xFFFF) + Le16(65001) + Le32(0) + std::string(40, 'a'));
  // The first 32 bytes of an entry: a name filled to 30, the flag and the type. Each use below
  // adds offset and length, 4 bytes each, to complete the 40.
  std::string entry = "Name";
  entry.resize(30, '\0');
  entry += '\1';  // flag
  entry += static_cast<char>(gtString);
  // The header claims 2^31 - 1 bytes of data where four follow; the entry itself is right. In the
  // next seed the header is right and the entry's length makes the claim.
  Regression("parcel", "data-size-2g",
             Le16(1) + Le16(65001) + Le32(0x7FFFFFFF) + entry + Le32(0) + Le32(4) + "abcd");
  Regression("parcel", "length-2g",
             Le16(1) + Le16(65001) + Le32(4) + entry + Le32(0) + Le32(0x7FFFFFFF) + "abcd");
  // 0xFFFFFFFC is -4 as a signed number, so the goods would begin before the data area. With the
  // length of 4 the end comes to 0 and looks harmless.
  Regression("parcel", "offset-negative",
             Le16(1) + Le16(65001) + Le32(4) + entry + Le32(0xFFFFFFFC) + Le32(4) + "abcd");
  // A name of all 30 bytes, without the zero that ends it: loaded, but not found by that name.
  Regression("parcel", "name-of-30-bytes",
             Le16(1) + Le16(65001) + Le32(4) + std::string(30, 'N') + '\1' +
                 static_cast<char>(gtString) + Le32(0) + Le32(4) + "abcd");
  // The outer parcel is well formed and loads; the false claims are in the contents of its goods.
  // They reach the readers a parcel's goods are passed on to, not just the parcel reader.
  TMBParcel hostile;
  const std::string nested_header = Le16(128) + Le16(65001) + Le32(0x7FFFFFF0);
  hostile.PutGoods("Nested", gtBinary, nested_header.data(), nested_header.size());
  // The same form as the SynLZ seed that announces the largest length, with a few bytes behind it.
  const std::string huge_block = "\xFF\xFF\xFF\xFF" + std::string(4, '\0') + "QRS";
  hostile.PutGoods("RecordSet", gtBinary, huge_block.data(), huge_block.size());
  const std::string huge_table = TableStream(0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, "");
  hostile.PutGoods("Table", gtBinary, huge_table.data(), huge_table.size());
  Regression("parcel", "goods-with-huge-claims", Image(hostile));
}

// ---- JSON ----------------------------------------------------------------------------------

void JsonSeeds() {
  TMBJson doc;
  // Quotes, a closing tag, CR LF, a tab and a control character: text the writer has to escape, or
  // must leave readable, in one value.
  doc.PutString("name", "Arkivo \"docs\" </p>\r\n\t\x01");
  doc.PutInteger("count", -42);
  doc.PutInt64("big", int64_t{1} << 50);
  doc.PutDouble("ratio", 0.1);
  doc.PutDouble("tiny", 1e-300);
  doc.PutBoolean("ok", true);
  // An explicit null value here, and an empty pointer in the list below, so both ways a null can
  // get into a document are written.
  doc.Put("none", JsonPtr(__NULL::Instance()));
  auto list = TMBJsonArray::Create();
  list->Put(JsonPtr(new _Integer(1)));
  list->Put(nullptr);
  list->Put(JsonPtr(new _String("\xE7\x9B\xAE\xE5\xBD\x95")));
  auto inner = TMBJson::Create();
  inner->PutString("deep", "value");
  // release gives up the holder's ownership, so the list's pointer is the one owner left and the
  // object is deleted once. inner is empty afterwards.
  list->Put(JsonPtr(inner.release()));
  doc.Put("list", JsonPtr(list.release()));
  Seed("json", "object-compact", doc.ToText());
  Seed("json", "object-indented", doc.ToIndentedText(2));

  TMBJsonArray goods;
  goods.Put(JsonPtr(
      TMBJson::CreateFromText(R"({"name": "TaskId", "type": "integer", "value": 61})").release()));
  goods.Put(
      JsonPtr(TMBJson::CreateFromText(R"({"name": "UseQRS", "type": "boolean", "value": true})")
                  .release()));
  Seed("json", "goods-list", goods.ToText());

  MemoryStream image;
  TMBParcel p;
  p.PutStringGoods("SystemFlag", "Mobile_Request");
  p.PutInt64Goods("Big", -5);
  Seed("json", "parcel-dump", tool::ParcelImageToJson(Image(p)));
  Seed("json", "recordset-dump", tool::RecordSetToJson(RecordSetOf(3, false)));

  // Forms outside strict JSON: three styles of comment, "=" and "=>" for a colon, ";" for a comma,
  // single quotes, bare words, a hexadecimal number and an empty list element.
  Seed(
      "json", "lenient",
      "{ // a comment\n  key = value; 'quoted' => 'single', /* block */ hex: 0x1F, # hash comment\n"
      "  list: [1, , 2;], empty: {}, words: [true, FALSE, Null, +5, -.5, 1e5] }");
  Seed("json", "array-of-arrays", "[[1,[2,[3,[4]]]],{},[],\"\",'x',-0.5,123456789012]");
  // A surrogate pair, then a high surrogate with "x" after it instead of its partner, then the
  // short escapes, and last an escaped single quote, which strict JSON does not have.
  Seed("json", "escapes",
       R"({"u": "\u00e9\ud83d\ude00\ud800x", "s": "\/\b\f\n\r\t\\\"", "q": '\''})");

  // -0.0 is written "-0", which reads back as the integer 0.
  Regression("json", "negative-zero", "[-0.0]");
  // 50000 arrays opened and none closed: a reader that calls itself per level must stop by a depth
  // limit before the stack ends. The objects below do the same through their values.
  Regression("json", "deep-arrays-50000", std::string(50000, '['));
  std::string objects;
  for (int i = 0; i < 50000; ++i) objects += "{\"a\":";
  Regression("json", "deep-objects-50000", objects);
}

// ---- HTTP framing --------------------------------------------------------------------------

// Control bytes: mode = c % 3 (0 HTTP with decompression, 1 HTTP, 2 length lead); pieces of up
// to 2^(c / 3 % 8) bytes.
constexpr char kHttpAutoByteByByte = 0, kHttpByteByByte = 1, kLengthLeadByteByByte = 2;

std::string Beast(http::response<http::string_body>& res) {
  std::ostringstream out;
  out << res;
  return out.str();
}

std::string Response(unsigned status, const std::string& body, bool chunked,
                     const std::vector<std::pair<std::string, std::string>>& fields = {}) {
  // 11 is Beast's way to write HTTP/1.1. The body is assigned before the framing is chosen,
  // because prepare_payload takes the Content-Length from it.
  http::response<http::string_body> res{static_cast<http::status>(status), 11};
  res.set(http::field::server, "mbstandin");
  res.set(http::field::content_type, "application/octet-stream");
  for (const auto& [name, value] : fields) res.set(name, value);
  res.body() = body;
  // Assigning a body sets no framing field, so one of the two calls is needed. The seed that ends
  // with the close leaves both out on purpose.
  if (chunked) {
    res.chunked(true);
  } else {
    res.prepare_payload();
  }
  return Beast(res);
}

void HttpSeeds() {
  TMBParcel answer;
  answer.PutBooleanGoods("ProcessResult", true);
  answer.PutStringGoods("ErrorMsg", "");
  const std::string packed = Packed(Image(answer));
  const std::string page = Html(1500, 21);
  // Read as above, these give decompression, plain, decompression, plain, decompression, plain,
  // decompression, with pieces up to 1, 1, 8, 32, 128, 128 and 16 bytes. None selects the length
  // lead.
  const char controls[] = {
      kHttpAutoByteByByte, kHttpByteByByte, 3 * 3, 3 * 5 + 1, 3 * 7, 3 * 7 + 1, 3 * 4};
  int k = 0;
  auto seed = [&](const std::string& name, const std::string& bytes) {
    // The control bytes go round in order of the calls, so a seed put in between changes those
    // after it. As it stands, both gzip seeds, the 7th and the 8th call, get a byte that
    // decompresses.
    Seed("http_framing", name, controls[k++ % 7] + bytes);
  };
  seed("length", Response(200, packed, false));
  seed("length-page", Response(200, page, false, {{"Connection", "keep-alive"}}));
  seed("empty-body", Response(200, "", false));
  seed("no-content", Response(204, "", false));
  seed("chunked", Response(200, page, true));
  seed("chunked-small", Response(200, "abc", true));
  seed("gzip", Response(200, GZipString(page), false, {{"Content-Encoding", "gzip"}}));
  seed("gzip-chunked", Response(200, GZipString(packed), true, {{"Content-Encoding", "gzip"}}));
  seed("server-error", Response(500, "Internal error", false));
  seed("not-found", Response(404, "", false));
  {
    // Built by hand because Response always adds a length or chunked coding, and here the close
    // alone may end the body.
    http::response<http::string_body> res{http::status::ok, 11};
    res.set(http::field::connection, "close");
    res.body() = page;
    seed("until-close", Beast(res));
  }
  // A fixed control byte without decompression, so the body has to come through still compressed.
  Seed("http_framing", "gzip-not-decoded",
       kHttpByteByByte + Response(200, GZipString("plain"), false, {{"Content-Encoding", "gzip"}}));
  Seed("http_framing", "length-lead",
       kLengthLeadByteByByte + Le32(static_cast<uint32_t>(packed.size())) + packed);
  // 20 leaves 2 modulo 3, the length lead, and 20 / 3 is 6, so pieces go up to 64 bytes. In the
  // next seed 8 gives pieces up to 4 bytes, and a count of 100 with 4 bytes present.
  Seed("http_framing", "length-lead-pieces", static_cast<char>(3 * 6 + 2) + Le32(4) + "abcd");
  Seed("http_framing", "length-lead-short", static_cast<char>(3 * 2 + 2) + Le32(100) + "abcd");

  Regression("http_framing", "length-lead-bytes-beyond-count",
             kLengthLeadByteByByte + Le32(4) + "abcdEXTRA");

  const std::string ok = "HTTP/1.1 200 OK\r\n";
  auto regression = [&](const std::string& name, const std::string& bytes) {
    // All of these arrive byte by byte without decompression, so each boundary in the head and the
    // body is also a boundary between two reads.
    Regression("http_framing", name, kHttpByteByByte + bytes);
  };
  // A search for the field name as plain text would hit the longer name first and take its length
  // of 0; names have to be compared whole.
  regression("other-field-ending-in-content-length",
             ok + "X-Content-Length: 0\r\nContent-Length: 5\r\n\r\nhello");
  regression("other-field-ending-in-transfer-encoding",
             ok + "X-Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\nhello");
  regression("bytes-beyond-content-length",
             ok + "Content-Length: 5\r\n\r\nhelloHTTP/1.1 200 OK\r\n");
  // The final status is the 500 after the interim 100; the response must not be taken for a
  // success.
  regression("continue-then-error",
             "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 500 Internal Server Error\r\nContent-Length: "
             "4\r\n\r\nfail");
  regression("negative-status", "HTTP/1.1 -200 OK\r\nContent-Length: 2\r\n\r\nok");
  // "XY" stands where CR LF must follow the chunk's five bytes. Skipping two bytes without looking
  // would accept it.
  regression("chunk-data-without-line-end",
             ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nhelloXY0\r\n\r\n");
  regression("empty-line-ends-chunks", ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n\r\n");
  // The size is 2^64 - 2. Adding the 2 bytes of the line end gives 0 in 64 bits, so a check
  // written as a sum would find the chunk complete.
  regression("chunk-size-near-2-64",
             ok + "Transfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFE\r\nab\r\n0\r\n\r\n");
  // 15 digits, the most ReadChunks takes, give 2^60 - 1, which needs no wrap-around but is far
  // beyond the bytes present; that reader answers incomplete.
  regression("chunk-size-15-digits",
             ok + "Transfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFF\r\nab\r\n0\r\n\r\n");
}

// ---- multipart forms -----------------------------------------------------------------------

std::string Form(const std::string& contentType, const std::string& boundary,
                 const std::vector<std::pair<std::string, std::string>>& parts) {
  // The boundary is passed twice, within the content type and by itself, and the caller keeps the
  // two in agreement. The input is the content type up to the first line feed, then the body.
  TMBMultipart form;
  for (const auto& [name, data] : parts) {
    MemoryStream s(data);
    form.AddPart(name, s);
  }
  MemoryStream body;
  form.BuildBody(boundary, body);
  return contentType + "\n" + body.ToString();
}

void MultipartSeeds() {
  TMBParcel request;
  request.PutStringGoods("SystemFlag", "Mobile_Request");
  request.PutIntegerGoods("TaskId", 61);
  const std::string packed = Packed(Image(request));
  const std::string b = "----ArkivoBoundary7MA4YWxkTrZu0gW";
  Seed("multipart", "request",
       Form("multipart/form-data; boundary=" + b, b, {{"Mobile_Request", packed}}));
  Seed("multipart", "two-fields",
       Form("multipart/form-data; boundary=" + b, b, {{"Other", "x"}, {"Mobile_Request", packed}}));
  // Another parameter comes first and the value is quoted, while the body uses the boundary
  // without quotes.
  Seed("multipart", "quoted-boundary",
       Form("multipart/form-data; charset=utf-8; boundary=\"" + b + "\"", b,
            {{"Mobile_Request", "abc"}}));
  Seed("multipart", "no-such-field",
       Form("multipart/form-data; boundary=xyz", "xyz", {{"a", "1"}, {"b", ""}}));
  // The part's data is CR LF, the same two bytes that come before a delimiter, so a reader that
  // trims line ends would lose it.
  Seed("multipart", "upper-case-type",
       Form("MULTIPART/FORM-DATA; boundary=q", "q", {{"Mobile_Request", "\r\n"}}));

  Regression("multipart", "delimiter-at-end", "multipart/form-data; boundary=b\n--b");
  Regression("multipart", "head-without-end",
             "multipart/form-data; boundary=b\n--b\r\nContent-Disposition: form-data; "
             "name=\"Mobile_Request\"\r\n");
  Regression("multipart", "data-without-closing-delimiter",
             "multipart/form-data; boundary=b\n--b\r\nContent-Disposition: form-data; "
             "name=\"a\"\r\n\r\ndata");
  // With an empty boundary the delimiter is "--" alone, which also begins its own closing form.
  Regression("multipart", "empty-quoted-boundary",
             "multipart/form-data; boundary=\"\"\n--\r\n\r\n\r\n--");
  // A single quote mark is at once the first and the last character of the value; taking off both
  // would make the length negative.
  Regression("multipart", "lone-quote-boundary",
             "multipart/form-data; boundary=\"\n--\"\r\n\r\n\r\n--\"--");
  Regression("multipart", "type-only", "multipart/form-data");
  Regression("multipart", "parameter-at-end", "multipart/form-data; boundary");
}

// ---- T-SQL ---------------------------------------------------------------------------------

// The queries of a page script.
std::vector<std::string> ScriptQueries(const std::string& script) {
  std::vector<std::string> out;
  // Each pass finds the next query tag and continues from that tag's end, so the position always
  // moves forward.
  for (size_t at = 0; (at = script.find("<%query", at)) != std::string::npos;) {
    const size_t colon = script.find(':', at), end = script.find("%>", at);
    // A tag that is not closed ends the search, as does one whose next colon lies beyond its end.
    // Without the last test the length computed below would wrap around.
    if (colon == std::string::npos || end == std::string::npos || colon > end) break;
    // The text between the colon and the end, blanks included: "<%query q: SELECT 1%>" gives "
    // SELECT 1".
    out.push_back(script.substr(colon + 1, end - colon - 1));
    at = end;
  }
  return out;
}

void SqlSeeds() {
  const std::vector<std::string> statements = {
      "select a+1 as b from t where c+1=2 order by d",
      "update t set x = -1 + y, z = n'v'",
      "select ItemId + ' ' + ItemName from Documents where ItemId = N'0101'",
      "select case when a+b > 1 then 'x' + c else +2 end from t",
      "select substring(ItemName, 2, 3), len(ItemId), format(ImageId, '000') from DocImages",
      "select (a + (b * c - d) % 2) & 7 | 1 ^ 2 from t",
      "select x from t where y = 'it''s' and z = [a]]b] -- note + here",
      "select 1e+5, 0x1F, .5, a.b, a.*, @x += 1",
      "insert into Documents (ItemId, ItemName, Children) values (?, ?, 3)",
      "CREATE TABLE Documents(ItemId nvarchar(12) NULL, ItemName nvarchar(50) NULL)\r\n"
      "CREATE TABLE DocImages(ItemId nvarchar(12) NULL, ImageId int NULL)",
      "select 1 -- note\r\n-- only a comment\r\n/* and another */\r\nselect 2",
      "select format(12345, '#,##0'), substring('\xE7\x9B\xAE\xE5\xBD\x95', 1, 1), len('a  '), 'a' "
      "+ 1",
  };
  // The number runs on into the script queries: 12 statements here, so those start at 13. A
  // statement added in the middle renames the ones after it, and files under names no longer used
  // stay in ROOT.
  int n = 0;
  for (const std::string& s : statements) Seed("sqlcompat", "statement-" + std::to_string(++n), s);
  for (const char* script : {standin::kShowItemScript, standin::kGetDocTreeScript})
    for (const std::string& q : ScriptQueries(script))
      Seed("sqlcompat", "script-query-" + std::to_string(++n), q);
  // The client's guards (IF [NOT] EXISTS ... RAISERROR) and shapes around them.
  const std::vector<std::string> guards = {
      "if exists (select 1 from Documents where ItemId='0103') raiserror('The item code is "
      "taken.',16,1)",
      "if not exists (select 1 from Documents where ItemId='0104' and "
      "ltrim(rtrim(ItemName))='Foo') raiserror('The item was changed.',16,1)",
      "insert into Documents (ItemId) values ('0105');\r\nIF NOT EXISTS(SELECT 1 FROM Documents "
      "WHERE ItemId = N'01' + '04')\r\n  RAISERROR(N'\xE7\x9B\xAE\xE5\xBD\x95: it''s 100%% taken', "
      "16, 1);",
      "create table if not exists t (a int); if exists (with c as (select 1 as x) select x from "
      "c) raiserror('m %d', 10, 1) with nowait",
  };
  int g = 0;
  for (const std::string& s : guards) Seed("sqlcompat", "guard-" + std::to_string(++g), s);

  Regression("sqlcompat", "unterminated-quote", "select 'abc + 1");
  Regression("sqlcompat", "unterminated-bracket", "select [abc + 1");
  Regression("sqlcompat", "unterminated-comment", "select 1 + /* 2");
  // 13 counts the zero byte and the two characters after it; without the length the text would end
  // at the plus.
  Regression("sqlcompat", "nul-byte", std::string("select 1 +\0 2", 13));
  Regression("sqlcompat", "case-without-end", "select case when a then b + 1");
  Regression("sqlcompat", "plus-at-end", "select a +");
  // N begins a national text only with a quote after it. Here the input ends where that quote
  // would be looked for.
  Regression("sqlcompat", "n-at-end", "select N");
  Regression("sqlcompat", "parentheses-10000",
             "select " + std::string(10000, '(') + "1+1" + std::string(10000, ')'));
  std::string chain = "select a";
  // A long but flat expression: no parentheses, yet a parser that builds one node per plus gets a
  // tree 5000 deep.
  for (int i = 0; i < 5000; ++i) chain += "+a";
  Regression("sqlcompat", "chain-of-5000-plus", chain);
  std::string cases = "select ";
  for (int i = 0; i < 5000; ++i) cases += "case when 1 then ";
  Regression("sqlcompat", "cases-5000-deep", cases + "1");
}

// ---- page scripts --------------------------------------------------------------------------

void KriSeeds() {
  Seed("kri", "showitem", standin::ScriptFor(standin::kShowItemScript, "docdb"));
  Seed("kri", "getdoctree", standin::ScriptFor(standin::kGetDocTreeScript, "docdb"));
  // The document query feeds a loop, the test on the query chooses between the two texts, and the
  // test on a parameter has no else branch. Values appear both escaped and raw.
  Seed("kri", "each-and-if",
       "<%database docdb%><%query q: SELECT ItemId, ItemName FROM Documents%>"
       "<ul><%each q%><li><%= q.ItemId%> <%raw q.ItemName%></li><%end%></ul>"
       "<%if q%>rows<%else%>none<%end%><%if param.q%><%= param.q%><%end%>");
  Seed("kri", "plain-html", "<html><body><p>no tags</p></body></html>");
  Seed("kri", "param-only", "<p><%= param.id%> <%raw param.q%></p>");

  Regression("kri", "unclosed-tag", "<p><%= q.ItemId");
  Regression("kri", "if-without-end", "<%database d%><%query q: SELECT 1%><%if q%>x");
  Regression("kri", "else-in-each",
             "<%database d%><%query q: SELECT 1%><%each q%>x<%else%>y<%end%>");
  Regression("kri", "empty-tag", "<%%><%=%><%raw%>");
  Regression("kri", "query-without-database", "<%query q: SELECT 1%>");
  Regression("kri", "value-of-unknown-query", "<%= nothing.here%>");
  // Names with a part missing: both sides of the dot empty in the first, the column in the second.
  Regression("kri", "dot-only", "<%database d%><%query q: x%><%= .%><%= q.%>");
  std::string nested = "<%database d%><%query q: SELECT 1%>";
  // 20000 conditions, each closed again, so the script is well formed and its depth is the only
  // strain.
  for (int i = 0; i < 20000; ++i) nested += "<%if q%>";
  for (int i = 0; i < 20000; ++i) nested += "<%end%>";
  Regression("kri", "if-nested-20000", nested);
}

// ---- backup manifests ----------------------------------------------------------------------

void ManifestSeeds() {
  BackupManifest m;
  m.Time = "2024-05-06 10:11:12";
  m.Files = {{"docconfig.dat", 912, 1}, {"documents.dat", 48213, 37}, {"docimages.dat", 0, 0}};
  Seed("backup_manifest", "written", BackupManifestText(m));
  // Both numbers exceed 32 bits signed, and 3000000000 would still fit unsigned. The change stays
  // in m, so the cut-short seed below is made from these numbers.
  m.Files[1] = {"documents.dat", int64_t{1} << 40, 3000000000};
  Seed("backup_manifest", "large-counts", BackupManifestText(m));
  Seed("backup_manifest", "lenient-and-more-keys",
       "// made by hand\n{Time: '2024-01-01 00:00:00'; Version = 2, "
       "docconfig.dat: {Size: 1, Rows: 1, Crc: 'x'}, documents.dat: {Rows: 0, Size: 9}, "
       "docimages.dat => {Size: 0, Rows: 0}}");
  // Refused ones.
  Seed("backup_manifest", "size-as-text",
       "{\"Time\": \"t\", \"docconfig.dat\": {\"Size\": \"12\", \"Rows\": 1}}");
  Seed("backup_manifest", "rows-a-fraction",
       "{\"Time\": \"t\", \"docconfig.dat\": {\"Size\": 12, \"Rows\": 1.5}}");
  Seed("backup_manifest", "negative-size",
       "{\"Time\": \"t\", \"docconfig.dat\": {\"Size\": -1, \"Rows\": 1}}");
  Seed("backup_manifest", "file-entry-an-array", "{\"Time\": \"t\", \"docconfig.dat\": [1, 2]}");
  Seed("backup_manifest", "an-array", "[{\"Time\": \"t\"}]");
  // 40 bytes end within the text of the manifest, so no bracket is closed.
  Seed("backup_manifest", "cut-short", BackupManifestText(m).substr(0, 40));
  Seed("backup_manifest", "empty", "");
}

}  // namespace

// Journal files as the program writes them: versions of two subjects (a draft would carry the
// writing process's tag, other bytes on every run); and the same
// file cut short, as a disk that lost its end leaves it.
void JournalSeeds() {
  // The process number keeps the folders of runs at the same time apart.
  const fs::path dir =
      fs::temp_directory_path() / ("make-seeds-journal-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string file = (dir / "site.journal").string();
  {
    JournalOptions fixed;
    fixed.Clock = [] { return int64_t{1718000000000}; };  // the same bytes on every run
    // The journal lives in this inner block so that it is destroyed, and its file closed, before
    // the bytes are read.
    TJournal journal(file, fixed);
    journal.AddVersion("01", "条目", VersionKind::Replaced, "<p>服务器上的正文</p>");
    journal.AddVersion("01", "条目", VersionKind::Saved, "<p>保存的正文</p>\r\n");
    journal.AddVersion(SettingsSubject("DocTemplate"), "", VersionKind::Saved, "<html></html>");
    journal.Flush();
  }
  std::string bytes;  // closed, the journal holds everything in its one file
  if (!LoadFileToString(file, bytes)) Die("the journal seed cannot be read");
  Write("corpus", "journal", "versions", bytes);
  // Half the file keeps the beginning, so it is still recognised as a journal while later parts
  // are gone.
  Write("corpus", "journal", "cut_short", std::string_view(bytes).substr(0, bytes.size() / 2));
  Write("corpus", "journal", "empty", "");
  fs::remove_all(dir);
}

// Bodies with item links and pictures in the forms editors write, and the odd ones.
void LinkSeeds() {
  // Links with double, single and no quotes, with a path, with a full address and mixed case, and
  // one whose code starts with a character reference: "&#48;" is the digit 0, so its bytes differ
  // from its code. The last mention is plain text outside any tag.
  Seed("links", "every-form",
       "<p>see <a href=\"showitem.kri?item=0103\">a</a> <a href=showitem.kri?item=0104>b</a>\r\n"
       "<a href='/documents/showitem.kri?item=010301#x'>c</a> "
       "<A HREF=\"http://127.0.0.1:1880/documents/ShowItem.kri?lang=cn&amp;ITEM=0101\">d</a>\r\n"
       "<a href=\"showitem.kri?item=&#48;103\">e</a> showitem.kri?item=0102</p>");
  Seed("links", "pictures",
       "<br><center><img src=/documents/images/20260101000000000001.jpg border=0></center><br>\r\n"
       "<img src=\"images/a.png?v=2\"><IMG SRC=\"//h/DOCUMENTS/IMAGES/B.JPG\">\r\n"
       "<br><center><img src=\xE5\x9B\xBE\xE7\x89\x87\xE6\x96\x87\xE4\xBB\xB6URL border=0>"
       "</center><br>");
  Seed("links", "unclosed", "<a href=\"showitem.kri?item=01");
  // HTML parsing moves a link that stands directly in a table out in front of it, so the place in
  // the tree differs from the place in the bytes.
  Seed("links", "table-moved", "<table><a href=showitem.kri?item=01>x</a><tr><td>y</table>");
  // Parsers keep a template's content apart from the document's tree, so a plain walk over the
  // tree does not meet this link.
  Seed("links", "template", "<template><a href=showitem.kri?item=02>t</a></template>");
  Seed("links", "empty", "");
}

// Published pages as the server sends them, and the odd ones.
void OfflinePageSeeds() {
  // The second link's code has an encoded slash, "%2F", and the last picture an encoded blank,
  // "%20". Both must be decoded before they are compared with names.
  Seed("offline_page", "item",
       "<!DOCTYPE html><html><body><div class=\"body\"><p>see <a href=\"showitem.kri?item=0103\">a"
       "</a> <a href='/documents/showitem.kri?item=01%2F3#x'>b</a></p><br><center><img "
       "src=/documents/images/20260101000000000001.jpg border=0></center></div><figure><img "
       "src=\"images/a%20b.png\" alt=\"x\"></figure><p><a href=\"getdoctree.kri\">Contents</a></p>"
       "</body></html>");
  Seed("offline_page", "tree",
       "<div class=\"tree\"><a class=\"depth2\" href=\"showitem.kri?item=01\">01 a</a>\n"
       "<a href=showitem.kri?item=0101>0101 b</a></div>");
  // "%2e%2e" is ".." once decoded, so both picture names step out of the folder; an offline copy
  // must not use either as a file name.
  Seed("offline_page", "odd", "<img src=\"images/..\"><img src=images/%2e%2e><a href=\"\">");
  Seed("offline_page", "empty", "");
}

// Markdown as documentation folders hold it, and the odd ones.
void MarkdownSeeds() {
  // Tables, task lists, struck-out text and bare addresses are extensions beyond basic Markdown,
  // here next to fenced code, links and a picture.
  Seed("markdown", "guide",
       "# Guide\n\n| a | b |\n|---|:-:|\n| `x` | **y** |\n\n```sh\nmake\n```\n\n"
       "See [next](next.md#top), https://example.org and ![pic](img/a.png \"t\").\n\n"
       "> ~~old~~\n\n- [ ] task\n");
  // Script in two spellings and a frame stand next to a harmless element, which is there to show
  // that other raw HTML stays.
  Seed("markdown", "raw-html", "<script>alert(1)</script>\n\n<SCRIPT>x</SCRIPT><iframe src=x>"
                               "<div>kept</div>\n");
  Seed("markdown", "setext", "Title\n=====\n\ntext\n");
  Seed("markdown", "empty", "");
  // A tag whose name only begins like script's.
  Regression("markdown", "script-like-name",
             "<script>alert(1)</script>\n\x02<SCRIPTrcx><div>kept</div>\n");
  // A solidus after the name still makes a script element, and the tag filter let it through.
  Regression("markdown", "script-with-solidus", "\n\n<SCRIPT/.x>alert(1)</SCRIPT>\n");
}

// Scans as the cache keeps them.
void ScanCacheSeeds() {
  BodyRefs refs;
  // A link is its code, offset, length and line. The second has length 0, the mark of a link that
  // cannot be rewritten, so the cache has to keep that case too.
  refs.Links = {{"0103", 17, 4, 2}, {"&#48;1", 40, 0, 3}};
  refs.Pictures = {{"20260101000000000001.jpg", 3}};
  refs.Placeholders = {5};
  Seed("scan_cache", "full", EncodeBodyRefs(refs));
  Seed("scan_cache", "none", EncodeBodyRefs(BodyRefs()));
}

int main(int argc, char** argv) {
  // Wrong usage ends with status 2, a failure while writing with status 1, so a calling script can
  // tell them apart.
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds ROOT\n");
    return 2;
  }
  g_root = argv[1];
  try {
    // The order is free: no function uses another's files, and generators start from fixed numbers
    // of their own, so a new function does not change the bytes of the others.
    SynLZSeeds();
    GzipSeeds();
    CipherSeeds();
    RecordSetSeeds();
    TableSeeds();
    ParcelSeeds();
    JsonSeeds();
    HttpSeeds();
    MultipartSeeds();
    SqlSeeds();
    KriSeeds();
    ManifestSeeds();
    JournalSeeds();
    LinkSeeds();
    OfflinePageSeeds();
    MarkdownSeeds();
    ScanCacheSeeds();
  } catch (const std::exception& e) {
    // File system and other library errors arrive here as exceptions and end like the program's
    // own failures, with one line and status 1.
    Die(e.what());
  }
  std::printf("make_seeds: %d files under %s\n", g_written, g_root.string().c_str());
  return 0;
}
