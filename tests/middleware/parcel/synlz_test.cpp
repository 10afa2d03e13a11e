#include "middleware/parcel/synlz.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tests/synlz_reference.h"
#include "tests/test_util.h"

using namespace arkivo;
using testutil::Bytes;
using testutil::ReferencePack;
using testutil::ReferenceUnpack;

namespace {

std::string Pack(const std::string& in) {
  MemoryStream out;
  EXPECT_TRUE(CompressBuffer(in.data(), in.size(), out));
  return out.ToString();
}

bool Unpack(const std::string& block, std::string& out) {
  MemoryStream s;
  bool ok = DecompressBuffer(block.data(), block.size(), s);
  out = s.ToString();
  return ok;
}

// Inputs with very different match structure: noise, small alphabets, runs, periodic text.
std::string Sample(std::mt19937& rng, size_t size, int kind) {
  std::string s(size, '\0');
  switch (kind) {
    case 0:
      for (auto& c : s) c = static_cast<char>(rng());
      break;
    case 1:
      for (auto& c : s) c = static_cast<char>('a' + rng() % 3);
      break;
    case 2: {
      size_t i = 0;
      while (i < size) {
        char c = static_cast<char>(rng());
        size_t run = 1 + rng() % 400;
        for (size_t k = 0; k < run && i < size; ++k) s[i++] = c;
      }
      break;
    }
    default: {
      static const char* words[] = {"<p>",  "item ", "code ",   "</p>\r\n",
                                    "body", "0101",  "images/", "\xE7\x9B\xAE\xE5\xBD\x95",
                                    " "};
      std::string t;
      while (t.size() < size) t += words[rng() % 9];
      s = t.substr(0, size);
    }
  }
  return s;
}

// Rows of a record set: short codes, small integers, zero padding and bits of text.
std::string RowLike(std::mt19937& rng, size_t size) {
  std::string s;
  while (s.size() < size) {
    char code[16];
    std::snprintf(code, sizeof code, "%02u%02u%02u", static_cast<unsigned>(rng() % 20),
                  static_cast<unsigned>(rng() % 30), static_cast<unsigned>(rng() % 99));
    s += code;
    for (int k = 0; k < 4; ++k) s.push_back(static_cast<char>(rng() % 3 == 0 ? rng() : 0));
    s.append(rng() % 12, '\0');
    if (rng() % 4 == 0) s += "<p>item</p>";
    s.push_back(static_cast<char>(rng()));
  }
  s.resize(size);
  return s;
}

}  // namespace

TEST(SynLZTest, HeaderForms) {
  EXPECT_EQ(Pack(""), Bytes({0, 0}));
  std::string out = "junk";
  ASSERT_TRUE(Unpack(Bytes({0, 0}), out));
  EXPECT_EQ(out, "");
  // An empty block may carry a control word with no token after it, like any other block;
  // a byte more, or a control word cut short, ends it too late.
  struct Case {
    std::string block;
    bool accepted;
  } const cases[] = {{Bytes({0, 0, 0, 0, 0, 0}), true},
                     {Bytes({0, 0, 0xFF, 0xFF, 0xFF, 0xFF}), true},
                     {Bytes({0, 0, 0x32}), false},
                     {Bytes({0, 0, 0, 0, 0}), false},
                     {Bytes({0, 0, 0, 0, 0, 0, 0x61}), false}};
  for (const Case& c : cases) {
    EXPECT_EQ(Unpack(c.block, out), c.accepted) << c.block.size();
    if (c.accepted) {
      EXPECT_EQ(out, "");
    }
  }

  std::string big(100000, 'x');
  EXPECT_EQ(Pack(big).substr(0, 4), Bytes({0xA0, 0x86, 0x03, 0x00}));
  std::string edge(32767, 'y');
  EXPECT_EQ(Pack(edge).substr(0, 2), Bytes({0xFF, 0x7F}));
  std::string edge2(32768, 'y');
  EXPECT_EQ(Pack(edge2).substr(0, 4), Bytes({0x00, 0x80, 0x01, 0x00}));
}

TEST(SynLZTest, ShortInputIsLiteralsOnly) {
  // Fewer than 14 bytes leave no room for a match, however repetitive they are.
  const std::string in = "abcabcabcabca";
  std::string expected = Bytes({13, 0, 0, 0, 0, 0}) + in;
  EXPECT_EQ(Pack(in), expected);
}

TEST(SynLZTest, ThirtyTwoLiteralsEndWithAnEmptyControlWord) {
  std::string in;
  for (int i = 0; i < 32; ++i) in.push_back(static_cast<char>(i * 7));
  std::string expected = Bytes({32, 0, 0, 0, 0, 0}) + in + Bytes({0, 0, 0, 0});
  EXPECT_EQ(Pack(in), expected);
  std::string back;
  ASSERT_TRUE(Unpack(expected, back));
  EXPECT_EQ(back, in);
}

TEST(SynLZTest, RepeatedByteStaysLiteral) {
  // Its slot always remembers the position just before, which is too close for a match.
  const std::string in(1000, 'a');
  const std::string block = Pack(in);
  ASSERT_EQ(block.size(), 2u + 1000u + 4u * 32u);
  for (size_t group = 0; group < 32; ++group)
    EXPECT_EQ(block.substr(2 + group * 36, 4), Bytes({0, 0, 0, 0})) << group;
}

TEST(SynLZTest, PeriodicPatternGivesOverlappingLongMatches) {
  // Worked by hand from the format: "abc" repeated, 1000 bytes. Three literals, matches of
  // 273, 273, 273 and 177 bytes from slot 0x457 (the slot of "abc"), one final literal.
  std::string in;
  while (in.size() < 1000) in += "abc";
  in.resize(1000);
  const std::string expected =
      Bytes({0xE8, 0x03, 0x78, 0x00, 0x00, 0x00, 'a',  'b',  'c',  0x70, 0x45,
             0xFF, 0x70, 0x45, 0xFF, 0x70, 0x45, 0xFF, 0x70, 0x45, 0x9F, 'a'});
  EXPECT_EQ(Pack(in), expected);
  std::string back;
  ASSERT_TRUE(Unpack(expected, back));
  EXPECT_EQ(back, in);
}

TEST(SynLZTest, ShortAndLongMatchTokens) {
  // "hello " then a 24-byte match (long token: word + byte) and a literal tail.
  const std::string in = "hello hello hello hello hello world";
  const std::string expected =
      Bytes({35, 0, 0x40, 0, 0, 0}) + "hello " + Bytes({0xE0, 0x3A, 0x06}) + "world";
  EXPECT_EQ(Pack(in), expected);
  // A 3-byte match uses the two-byte token: n = 1.
  const std::string in2 = "xyzQxyzRSTUVWXYZ";
  const std::string block = Pack(in2);
  std::string back;
  ASSERT_TRUE(Unpack(block, back));
  EXPECT_EQ(back, in2);
  EXPECT_EQ(block.size(), 2u + 4u + 4u + 2u + 9u);
}

TEST(SynLZTest, RoundTripsAcrossSizesAndShapes) {
  std::mt19937 rng(20261215);
  const size_t sizes[] = {1,    2,    3,     10,    11,    12,    13,    14,  15,
                          31,   32,   33,    64,    100,   271,   273,   274, 1000,
                          4095, 4096, 32767, 32768, 32769, 65536, 200000};
  for (size_t size : sizes) {
    for (int kind = 0; kind < 4; ++kind) {
      const std::string in = Sample(rng, size, kind);
      const std::string block = Pack(in);
      ASSERT_LE(block.size(), SynLZCompressBound(in.size()));
      std::string back;
      ASSERT_TRUE(Unpack(block, back)) << size << " kind " << kind;
      ASSERT_EQ(back, in) << size << " kind " << kind;
      if (kind == 3 && size >= 1000) {
        EXPECT_LT(block.size(), in.size() / 2);
      }
    }
  }
}

TEST(SynLZTest, SameBytesAsThePlainCompressor) {
  std::mt19937 rng(31337);
  for (int round = 0; round < 400; ++round) {
    size_t size = round < 300 ? rng() % 600 : rng() % 120000;
    const std::string in = Sample(rng, size, round % 4);
    ASSERT_EQ(Pack(in), ReferencePack(in)) << "size " << size << " kind " << round % 4;
  }
  // Inputs whose first bytes recur: the empty-slot rule for position 0 matters there.
  for (const std::string& in :
       {std::string(40, '\0'), std::string("\0\0\0\1\0\0\0\2") + std::string(30, 'z'),
        std::string("abcXabcYabcZabc") + std::string(20, 'q')}) {
    EXPECT_EQ(Pack(in), ReferencePack(in));
  }
}

TEST(SynLZTest, StreamFormsReplaceTheTarget) {
  MemoryStream source("some text some text some text some text");
  MemoryStream packed("old content that must go");
  ASSERT_TRUE(CompressStream(source, packed));
  EXPECT_EQ(packed.Position(), 0u);
  MemoryStream plain("old");
  ASSERT_TRUE(DecompressStream(packed, plain));
  EXPECT_EQ(plain.ToString(), source.ToString());
  EXPECT_EQ(plain.Position(), 0u);
  // Source and target may be the same stream.
  ASSERT_TRUE(CompressStream(plain, plain));
  ASSERT_TRUE(DecompressStream(plain, plain));
  EXPECT_EQ(plain.ToString(), source.ToString());
}

TEST(SynLZDamagedBlockTest, TruncatedBlocksAreRefused) {
  std::mt19937 rng(7);
  const std::string in = Sample(rng, 5000, 3);
  const std::string block = Pack(in);
  for (size_t cut = 0; cut < block.size(); ++cut) {
    std::string out;
    // Dropping only a trailing empty control word still leaves the whole content.
    if (Unpack(block.substr(0, cut), out)) {
      EXPECT_EQ(out, in) << cut;
    }
  }
  std::string out;
  EXPECT_FALSE(Unpack(block.substr(0, block.size() / 2), out));
  EXPECT_FALSE(Unpack(Bytes({5}), out));
  EXPECT_FALSE(Unpack(Bytes({0x00, 0x80, 0x01}), out));
}

TEST(SynLZDamagedBlockTest, TokensPointingOutsideAreRefused) {
  std::string out;
  // A match whose slot was never filled.
  EXPECT_FALSE(Unpack(Bytes({5, 0, 1, 0, 0, 0, 0x13, 0x00}), out));
  // A match that runs past the announced length: "abc" then 17 bytes into a 10-byte output.
  EXPECT_FALSE(Unpack(Bytes({10, 0, 8, 0, 0, 0, 'a', 'b', 'c', 'd', 0x7F, 0x45}), out));
  // More literals than announced.
  EXPECT_FALSE(Unpack(Bytes({2, 0, 0, 0, 0, 0, 'a', 'b', 'c'}), out));
  // Fewer than announced.
  EXPECT_FALSE(Unpack(Bytes({4, 0, 0, 0, 0, 0, 'a', 'b', 'c'}), out));
  // A huge length claimed by a tiny block is refused before any allocation.
  EXPECT_FALSE(Unpack(Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 'a'}), out));
  // A control word cut short.
  EXPECT_FALSE(Unpack(Bytes({1, 0, 0, 0, 0, 0, 'a', 0, 0}), out));
}

TEST(SynLZDamagedBlockTest, RandomCorruptionNeverReadsOrWritesOutOfRange) {
  // Run under the sanitizers in CI: a damaged block may decode to other bytes of the same
  // length or be refused, but must never touch memory outside its buffers.
  std::mt19937 rng(99);
  for (int round = 0; round < 300; ++round) {
    std::string block = Pack(Sample(rng, 1 + rng() % 3000, static_cast<int>(rng() % 4)));
    int flips = 1 + static_cast<int>(rng() % 4);
    for (int f = 0; f < flips; ++f)
      block[2 + rng() % (block.size() - 2)] ^= static_cast<char>(1 + rng() % 255);
    std::string out;
    if (Unpack(block, out)) {
      EXPECT_EQ(out.size(), static_cast<size_t>(SynLZDecompressedLength(
                                reinterpret_cast<const uint8_t*>(block.data()), block.size())));
    }
  }
  for (int round = 0; round < 300; ++round) {
    std::string garbage(2 + rng() % 200, '\0');
    for (auto& c : garbage) c = static_cast<char>(rng());
    garbage[1] &= 0x7F;
    std::string out;
    Unpack(garbage, out);
  }
}

// Blocks that the fast decoding loop hands to the careful one right after a group of literals,
// with a match as the careful loop's first token: that match's source was never entered.
TEST(SynLZTest, MatchRightAfterTheFastLoopEnds) {
  const std::string t2 = Bytes({0x88, 0xF8, 0xCD});  // the same slot as "abc"
  std::string wrong = "abcabc";
  for (int c = 0x20; c < 0x38; ++c) wrong.push_back(static_cast<char>(c));
  wrong += t2 + "!" + t2 + "?";
  wrong.resize(8800, '\0');
  std::string refused;
  for (int c = 0x40; c < 0x60; ++c) refused.push_back(static_cast<char>(c));
  refused += "@AB!";
  refused.resize(8800, '\0');
  for (const std::string& in : {wrong, refused}) {
    std::string back;
    ASSERT_TRUE(Unpack(Pack(in), back));
    EXPECT_EQ(back, in);
  }
}

TEST(SynLZTest, RoundTripsAroundTheFastLoopBoundary) {
  // The fast loop stops 8 784 output bytes before the end: every size near that boundary, and
  // many row-like inputs of the sizes real answers have.
  std::mt19937 rng(12);
  for (size_t size = 8700; size <= 8900; ++size) {
    for (int kind = 0; kind < 5; ++kind) {
      const std::string in = kind == 4 ? RowLike(rng, size) : Sample(rng, size, kind);
      std::string back;
      ASSERT_TRUE(Unpack(Pack(in), back)) << size << " kind " << kind;
      ASSERT_EQ(back, in) << size << " kind " << kind;
    }
  }
  for (int round = 0; round < 3000; ++round) {
    const std::string in = RowLike(rng, 9000 + rng() % 40000);
    std::string back;
    ASSERT_TRUE(Unpack(Pack(in), back)) << round;
    ASSERT_EQ(back, in) << round;
  }
}

TEST(SynLZDamagedBlockTest, AgreesWithThePlainDecoderOnAnyBlock) {
  std::mt19937 rng(4242);
  for (int round = 0; round < 1500; ++round) {
    const size_t size = round % 3 == 0 ? 8700 + rng() % 400 : rng() % 20000;
    std::string block = Pack(round % 2 ? RowLike(rng, size) : Sample(rng, size, round % 4));
    if (round % 5 != 0) {
      const int flips = 1 + static_cast<int>(rng() % 3);
      for (int f = 0; f < flips && block.size() > 2; ++f)
        block[2 + rng() % (block.size() - 2)] ^= static_cast<char>(1 + rng() % 255);
    }
    std::string mine, plain;
    const bool ok = Unpack(block, mine);
    ASSERT_EQ(ok, ReferenceUnpack(block, plain)) << round;
    if (ok) {
      ASSERT_EQ(mine, plain) << round;
    }
  }
}

TEST(SynLZDamagedBlockTest, AnnouncedLengthAboveTheCallersLimitIsRefused) {
  const std::string in(5000, 'q');
  const std::string block = Pack(in);
  MemoryStream out;
  EXPECT_FALSE(DecompressBuffer(block.data(), block.size(), out, 4999));
  EXPECT_EQ(out.Size(), 0u);
  EXPECT_TRUE(DecompressBuffer(block.data(), block.size(), out, 5000));
  EXPECT_EQ(out.ToString(), in);
}
