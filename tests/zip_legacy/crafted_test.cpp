// Hand-made streams for the cases the corpus cannot pin down: reduce escapes, long lengths,
// every factor's distance bits and the follower-index widths; shrink code growth, partial
// clearing and the not-yet-defined code; implode with 4 KiB and 8 KiB dictionaries, with and
// without a literal tree, long lengths, codes longer than the look-up tables, unmatched bit
// patterns; matches reaching before the member's start; and the damaged descriptions each
// decoder refuses. Where a peer decodes the method (`unzip` for shrink and implode), the stream
// is wrapped in an archive and the peer's bytes are the expected ones as well.
#include <algorithm>
#include <map>
#include <random>

#include "arcsupport/arcsupport.h"
#include "harness.h"

namespace legacytest {
namespace {

Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The peer's reading of a hand-made member, checked against what the stream was made to say.
void ExpectPeerAgrees(const std::string& dir, uint16_t method, uint16_t flags, const Bytes& data,
                      const Bytes& expected) {
  std::string path = dir + "/PEER.ZIP";
  WriteFileBytes(path, MakeZip("M.BIN", method, flags, data, static_cast<uint32_t>(expected.size()), Crc(expected)));
  bool ok = false;
  Bytes got = UnzipMember(path, "M.BIN", &ok);
  EXPECT_TRUE(ok) << "unzip refused the stream";
  EXPECT_TRUE(got == expected) << "unzip reads the stream differently (" << got.size() << " bytes)";
}

// --- Reduce -------------------------------------------------------------------------------------

// A reduced stream: follower sets, then the byte stream coded against them.
struct Reducer {
  unsigned factor;
  std::map<uint8_t, Bytes> sets;  // followers of a byte; the others are empty
  Bytes stream;                   // the LZ77 byte stream before the follower coding

  void Literal(uint8_t c) {
    stream.push_back(c);
    if (c == 144) stream.push_back(0);
  }
  void Literals(const std::string& s) {
    for (char c : s) Literal(static_cast<uint8_t>(c));
  }
  // A match of length len (at least 3) at distance dist, in the format's own fields.
  void Match(unsigned dist, unsigned len) {
    const unsigned mask = 0xFFu >> factor;
    const unsigned hi = (dist - 1) >> 8;
    const unsigned l = len - 3;
    stream.push_back(144);
    if (l < mask) {
      uint8_t v = static_cast<uint8_t>(hi << (8 - factor) | l);
      ASSERT_NE(v, 0) << "not expressible: it would read as a plain 144";
      stream.push_back(v);
    } else {
      stream.push_back(static_cast<uint8_t>(hi << (8 - factor) | mask));
      ASSERT_LE(l - mask, 255u);
      stream.push_back(static_cast<uint8_t>(l - mask));
    }
    stream.push_back(static_cast<uint8_t>(dist - 1));
  }
  Bytes Encode(unsigned countOverride = 0, int overrideSet = -1) const {
    BitWriter w;
    for (int s = 255; s >= 0; --s) {
      auto it = sets.find(static_cast<uint8_t>(s));
      unsigned count = it == sets.end() ? 0 : static_cast<unsigned>(it->second.size());
      if (s == overrideSet) count = countOverride;
      w.Put(count, 6);
      for (unsigned i = 0; i < count; ++i) w.Put(it != sets.end() && i < it->second.size() ? it->second[i] : 0, 8);
    }
    uint8_t last = 0;
    for (uint8_t c : stream) {
      auto it = sets.find(last);
      if (it == sets.end() || it->second.empty()) {
        w.Put(c, 8);
      } else {
        const Bytes& f = it->second;
        auto pos = std::find(f.begin(), f.end(), c);
        if (pos == f.end()) {
          w.Put(1, 1);
          w.Put(c, 8);
        } else {
          unsigned bits = 1;
          while ((1u << bits) < f.size()) ++bits;
          w.Put(0, 1);
          w.Put(static_cast<unsigned>(pos - f.begin()), bits);
        }
      }
      last = c;
    }
    return w.Finish();
  }
};

struct ReduceCase {
  const char* name;
  unsigned factor;
  void (*build)(Reducer&);
  std::string expected;
};

const ReduceCase kReduceCases[] = {
    {"EscapeThenZeroIsOne144", 4, [](Reducer& r) { r.stream = {'A', 144, 0, 'B', 144, 0}; },
     std::string("A\x90" "B\x90", 4)},
    {"MatchRepeatsItsOwnOutput", 2, [](Reducer& r) { r.Literals("ABC"); r.Match(3, 6); }, "ABCABCABC"},
    // Length 3 + 15 + 5 with factor 4: the low bits of V are all set, one more length byte.
    {"LowBitsAllSetTakeALengthByte", 4, [](Reducer& r) { r.Literals("XY"); r.Match(2, 3 + 15 + 5); },
     "XY" + std::string("XYXYXYXYXYXYXYXYXYXYXYX")},
    {"LongestLengthOfFactor1", 1, [](Reducer& r) { r.Literals("Q"); r.Match(1, 3 + 127 + 255); },
     std::string(1 + 385, 'Q')},
    // Two literals, then a match 5 back: three positions before the member's start give 0.
    {"MatchBeforeTheStartGivesZeros", 3, [](Reducer& r) { r.Literals("AB"); r.Match(5, 4); },
     std::string("AB\0\0\0A", 6)},
    {"MatchEntirelyBeforeTheStart", 1, [](Reducer& r) { r.Literals("Z"); r.Match(300, 4); },
     std::string("Z\0\0\0\0", 5)},
    // Followers of several set sizes: index widths 1 (1 and 2 followers), 2, 3, 4 and 5 bits, a
    // byte that is not a follower of its set, and the last follower of a full set of 32.
    {"FollowerIndexWidths", 1,
     [](Reducer& r) {
       r.sets['a'] = {'b'};
       r.sets['b'] = {'x', 'c'};
       r.sets['c'] = {'1', '2', 'd'};
       r.sets['d'] = {'1', '2', '3', '4', 'e'};
       r.sets['e'] = Str("123456789");
       Bytes full;
       for (int i = 0; i < 32; ++i) full.push_back(static_cast<uint8_t>('@' + i));
       r.sets['9'] = full;
       r.sets['f'] = Str("ABCDEFGHIJKLMNOPQ");  // 17 followers
       r.Literals("abcde9");
       r.Literal(static_cast<uint8_t>('@' + 31));
       r.Literals("fQfA9@");
       r.Literals("az");
     },
     "abcde9_fQfA9@az"},
};

class ReduceStream : public LegacyTest, public testing::WithParamInterface<ReduceCase> {};

TEST_P(ReduceStream, DecodesToWhatTheStreamSays) {
  const ReduceCase& c = GetParam();
  Reducer r{c.factor, {}, {}};
  c.build(r);
  Bytes data = r.Encode();
  DecodeResult d = DecodeBytes(data, static_cast<uint16_t>(c.factor + 1), 0, static_cast<uint32_t>(c.expected.size()));
  EXPECT_EQ(d.status, 0);
  EXPECT_EQ(d.out, Str(c.expected));
  EXPECT_EQ(d.crc, Crc(Str(c.expected)));
}

INSTANTIATE_TEST_SUITE_P(Cases, ReduceStream, testing::ValuesIn(kReduceCases),
                         [](const testing::TestParamInfo<ReduceCase>& i) { return std::string(i.param.name); });

// Random literals and matches over every factor's whole distance range, against a plain
// reference copy; 12000 bytes, so that matches read back across the 8193-byte buffer's wrap.
class ReduceFactor : public LegacyTest, public testing::WithParamInterface<unsigned> {};

TEST_P(ReduceFactor, RandomMatchesOverTheWholeDistanceRange) {
  const unsigned f = GetParam();
  const unsigned maxDist = 256u << f;
  const unsigned maxLen = 3 + (0xFFu >> f) + 255;
  std::mt19937 rng(f * 101);
  Reducer r{f, {}, {}};
  Bytes want;
  while (want.size() < 12000) {
    if (want.size() < 20 || rng() % 3 == 0) {
      uint8_t c = static_cast<uint8_t>(rng() % 4 == 0 ? 144 : rng());
      r.Literal(c);
      want.push_back(c);
    } else {
      unsigned dist = 1 + rng() % std::min<unsigned>(maxDist, static_cast<unsigned>(want.size()));
      if (rng() % 8 == 0) dist = std::min<unsigned>(maxDist, static_cast<unsigned>(want.size()));
      unsigned len = 3 + rng() % (rng() % 4 == 0 ? maxLen - 2 : 20);
      if (dist <= 256 && len == 3) len = 4;  // V would be 0
      r.Match(dist, len);
      for (unsigned i = 0; i < len; ++i) want.push_back(want[want.size() - dist]);
    }
  }
  DecodeResult d = DecodeBytes(r.Encode(), static_cast<uint16_t>(f + 1), 0, static_cast<uint32_t>(want.size()));
  EXPECT_EQ(d.status, 0);
  ASSERT_EQ(d.out.size(), want.size());
  EXPECT_TRUE(d.out == want);
}

INSTANTIATE_TEST_SUITE_P(Factors, ReduceFactor, testing::Values(1u, 2u, 3u, 4u));

TEST_F(LegacyTest, ReduceStopsAtTheUncompressedSize) {
  Reducer r{2, {}, {}};
  r.Literals("ABCDEFGH");
  DecodeResult d = DecodeBytes(r.Encode(), 3, 0, 5);
  EXPECT_EQ(d.status, 0);
  EXPECT_EQ(d.out, Str("ABCDE"));
}

// A follower count above 32 does not fit a set: refused before any output. 32 is accepted.
TEST_F(LegacyTest, ReduceRefusesAFollowerCountAbove32) {
  Reducer r{4, {}, {}};
  r.Literals("hello");
  for (unsigned count : {33u, 63u}) {
    DecodeResult d = DecodeBytes(r.Encode(count, 'h'), 5, 0, 5);
    EXPECT_EQ(d.status, kStatusBadData) << count;
    EXPECT_TRUE(d.out.empty());
    EXPECT_EQ(d.heapAfter, d.heapBefore);
  }
  DecodeResult d = DecodeBytes(r.Encode(32, 'h'), 5, 0, 5);
  EXPECT_EQ(d.status, 0);
}

// --- Shrink -------------------------------------------------------------------------------------

struct Code {
  unsigned value;
  unsigned bits;
};

Bytes Codes(std::initializer_list<Code> codes) {
  BitWriter w;
  for (const Code& c : codes) w.Put(c.value, c.bits);
  return w.Finish();
}

struct ShrinkCase {
  const char* name;
  Bytes stream;
  std::string expected;
};

const ShrinkCase kShrinkCases[] = {
    // a b 257(ab) 259: 259 is the next free code, not yet defined: the previous string "ab"
    // plus its first byte.
    {"UndefinedCodeIsPreviousPlusItsFirstByte", Codes({{'a', 9}, {'b', 9}, {257, 9}, {259, 9}}), "a" "b" "ab" "aba"},
    {"KwKwKRightAtTheStart", Codes({{'a', 9}, {257, 9}, {258, 9}}), "a" "aa" "aaa"},
    // 256 1 makes the codes 10 bits long (and defines nothing); twice makes them 11.
    {"ControlGrowRaisesTheCodeSize",
     Codes({{'a', 9}, {256, 9}, {1, 9}, {'b', 10}, {257, 10}, {256, 10}, {1, 10}, {258, 11}, {'c', 11}}),
     "a" "b" "ab" "ba" "c"},
    // a b 257 c: 257 ab, 258 ba, 259 abc (prefix 257). 256 2 frees the leaves 258 and 259 and
    // keeps 257; the next codes fill 258 and 259 again: 258 = "ca", 259 = "abc".
    {"PartialClearFreesLeavesAndRefillsFromTheLowest",
     Codes({{'a', 9}, {'b', 9}, {257, 9}, {'c', 9}, {256, 9}, {2, 9}, {257, 9}, {258, 9}, {259, 9}}),
     "a" "b" "ab" "c" "ab" "ca" "abc"},
    // A partial clear after a code size change, then the KwKwK case in a refilled slot.
    {"PartialClearWithWiderCodes",
     Codes({{'x', 9}, {'y', 9}, {256, 9}, {1, 9}, {257, 10}, {256, 10}, {2, 10}, {'z', 10}, {258, 10}, {259, 10}}),
     "x" "y" "xy" "z" "zz" "zzz"},
};

class ShrinkStream : public LegacyTest, public testing::WithParamInterface<ShrinkCase> {};

TEST_P(ShrinkStream, DecodesLikeThePeer) {
  const ShrinkCase& c = GetParam();
  Bytes want = Str(c.expected);
  DecodeResult d = DecodeBytes(c.stream, 1, 0, static_cast<uint32_t>(want.size()));
  EXPECT_EQ(d.status, 0);
  EXPECT_EQ(d.out, want);
  ExpectPeerAgrees(dir.path(), 1, 0, c.stream, want);
}

INSTANTIATE_TEST_SUITE_P(Cases, ShrinkStream, testing::ValuesIn(kShrinkCases),
                         [](const testing::TestParamInfo<ShrinkCase>& i) { return std::string(i.param.name); });

TEST_F(LegacyTest, UnshrinkEndsWithTheInputNotTheSize) {
  Bytes stream = Codes({{'a', 9}, {'b', 9}, {257, 9}});
  DecodeResult d = DecodeBytes(stream, 1, 0, 2);
  EXPECT_EQ(d.status, 0);
  EXPECT_EQ(d.out, Str("abab"));
}

// Damaged shrink streams are refused and the decoder stays inside its tables.
struct BadShrinkCase {
  const char* name;
  Bytes stream;
};

const BadShrinkCase kBadShrinkCases[] = {
    {"CodeSizePast13", Codes({{'a', 9}, {256, 9}, {1, 9}, {256, 10}, {1, 10}, {256, 11}, {1, 11},
                              {256, 12}, {1, 12}, {256, 13}, {1, 13}, {'b', 14}})},
    // The first code is itself undefined: its chain goes back to itself for ever.
    {"UndefinedFirstCode", Codes({{300, 9}, {301, 9}})},
    // 258 (ba) is freed as a leaf while it is the previous code; the next code defines slot 258
    // with prefix 258: a chain that returns to itself.
    {"ChainBackToItself",
     Codes({{'a', 9}, {'b', 9}, {257, 9}, {258, 9}, {256, 9}, {2, 9}, {'c', 9}, {258, 9}})},
};

class BadShrink : public LegacyTest, public testing::WithParamInterface<BadShrinkCase> {};

TEST_P(BadShrink, IsRefusedWithBadData) {
  DecodeResult d = DecodeBytes(GetParam().stream, 1, 0, 100);
  EXPECT_EQ(d.status, kStatusBadData);
  EXPECT_EQ(d.heapAfter, d.heapBefore);
}

INSTANTIATE_TEST_SUITE_P(Cases, BadShrink, testing::ValuesIn(kBadShrinkCases),
                         [](const testing::TestParamInfo<BadShrinkCase>& i) { return std::string(i.param.name); });

// --- Implode ------------------------------------------------------------------------------------

// Code lengths of a tree: `groups` of (count, length) given to the symbols in a scrambled order
// (symbol s takes the length at position (s * 37 + 11) mod n), so that the order by length,
// then value, differs from the symbol order.
std::vector<uint8_t> Lengths(unsigned n, std::initializer_list<std::pair<unsigned, unsigned>> groups, bool scramble) {
  std::vector<uint8_t> byPos;
  for (auto [count, len] : groups) byPos.insert(byPos.end(), count, static_cast<uint8_t>(len));
  EXPECT_EQ(byPos.size(), n);
  std::vector<uint8_t> out(n);
  for (unsigned s = 0; s < n; ++s) out[s] = byPos[scramble ? (s * 37 + 11) % n : s];
  return out;
}

struct SfCode {
  uint16_t code;  // MSB-first, `length` bits
  uint8_t length;
};

// The codes the format assigns: entries by length then value; from the last entry to the
// first, code += increment, the increment becoming 2^(16 - length) as the length changes.
std::vector<SfCode> AssignCodes(const std::vector<uint8_t>& lengths) {
  std::vector<unsigned> order(lengths.size());
  for (unsigned i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](unsigned a, unsigned b) { return lengths[a] < lengths[b]; });
  std::vector<SfCode> codes(lengths.size());
  uint32_t code = 0, inc = 0;
  unsigned last = 0;
  for (int i = static_cast<int>(order.size()) - 1; i >= 0; --i) {
    unsigned s = order[i];
    code = (code + inc) & 0xFFFF;
    if (lengths[s] != last) {
      last = lengths[s];
      inc = 1u << (16 - last);
    }
    codes[s] = {static_cast<uint16_t>(code >> (16 - lengths[s])), lengths[s]};
  }
  return codes;
}

void PutTree(BitWriter& w, const std::vector<uint8_t>& lengths) {
  Bytes desc;
  for (size_t i = 0; i < lengths.size();) {
    size_t j = i;
    while (j < lengths.size() && lengths[j] == lengths[i] && j - i < 16) ++j;
    desc.push_back(static_cast<uint8_t>((j - i - 1) << 4 | (lengths[i] - 1)));
    i = j;
  }
  w.Put(static_cast<uint32_t>(desc.size() - 1), 8);
  for (uint8_t b : desc) w.Put(b, 8);
}

struct Imploder {
  uint16_t flags;
  std::vector<uint8_t> litLengths, lenLengths, distLengths;
  std::vector<SfCode> lit, len, dist;
  BitWriter w;
  Bytes data;  // what the tokens say, by a plain copy

  unsigned LowBits() const { return (flags & 2) ? 7 : 6; }
  unsigned MinMatch() const { return (flags & 4) ? 3 : 2; }
  unsigned MaxDist() const { return 1u << (LowBits() + 6); }
  unsigned MaxLen() const { return MinMatch() + 63 + 255; }

  void Start() {
    lit = AssignCodes(litLengths);
    len = AssignCodes(lenLengths);
    dist = AssignCodes(distLengths);
    if (flags & 4) PutTree(w, litLengths);
    PutTree(w, lenLengths);
    PutTree(w, distLengths);
  }
  void Sym(const std::vector<SfCode>& t, unsigned s) { w.PutCode(t[s].code, t[s].length); }
  void Literal(uint8_t c) {
    w.Put(1, 1);
    if (flags & 4)
      Sym(lit, c);
    else
      w.Put(c, 8);
    data.push_back(c);
  }
  void Match(unsigned distance, unsigned length) {
    unsigned d = distance - 1;
    w.Put(0, 1);
    w.Put(d & ((1u << LowBits()) - 1), LowBits());
    Sym(dist, d >> LowBits());
    unsigned l = length - MinMatch();
    if (l < 63) {
      Sym(len, l);
    } else {
      Sym(len, 63);
      w.Put(l - 63, 8);
    }
    for (unsigned i = 0; i < length; ++i)
      data.push_back(distance > data.size() ? 0 : data[data.size() - distance]);
  }
  size_t BitPosition() const { return w.bytes.size() * 8 + w.n; }
};

// Complete trees (every bit pattern is some code), with codes from 1 to 16 bits.
void CompleteTrees(Imploder& m, bool longCodes) {
  m.litLengths = longCodes ? Lengths(256, {{1, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5}, {1, 6}, {1, 7}, {1, 8}, {8, 15}, {240, 16}}, true)
                           : Lengths(256, {{1, 1}, {1, 2}, {1, 3}, {1, 4}, {4, 11}, {248, 12}}, true);
  m.lenLengths = Lengths(64, {{2, 2}, {2, 3}, {4, 5}, {8, 8}, {48, 9}}, true);
  m.distLengths = longCodes ? Lengths(64, {{1, 1}, {1, 2}, {1, 3}, {3, 8}, {58, 9}}, true) : Lengths(64, {{64, 6}}, false);
}

struct ImplodeCase {
  uint16_t flags;
  bool longCodes;
};

class ImplodeVariant : public LegacyTest, public testing::WithParamInterface<ImplodeCase> {};

// Random literals and matches, including the longest lengths (symbol 63 and its 8 more bits)
// and the farthest distances of the dictionary, 30000 bytes: across input blocks and the
// output buffer's wrap.
TEST_P(ImplodeVariant, RandomTokensDecodeLikeThePeer) {
  const ImplodeCase c = GetParam();
  Imploder m{c.flags, {}, {}, {}, {}, {}, {}, {}, {}};
  CompleteTrees(m, c.longCodes);
  m.Start();
  std::mt19937 rng(c.flags * 7 + c.longCodes);
  const std::string text = "the quick brown fox jumps over the lazy dog ";
  while (m.data.size() < 30000) {
    unsigned pick = rng() % 10;
    if (m.data.size() < 3 || pick < 4) {
      m.Literal(pick < 2 ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>(text[rng() % text.size()]));
    } else {
      unsigned reach = std::min<unsigned>(m.MaxDist(), static_cast<unsigned>(m.data.size()));
      unsigned distance = pick == 9 ? reach : 1 + rng() % reach;
      unsigned length = m.MinMatch() + (pick >= 8 ? rng() % (m.MaxLen() - m.MinMatch() + 1) : rng() % 70);
      m.Match(distance, length);
    }
  }
  Bytes stream = m.w.Finish();
  DecodeResult d = DecodeBytes(stream, 6, c.flags, static_cast<uint32_t>(m.data.size()));
  EXPECT_EQ(d.status, 0);
  ASSERT_EQ(d.out.size(), m.data.size());
  EXPECT_TRUE(d.out == m.data);
  ExpectPeerAgrees(dir.path(), 6, c.flags, stream, m.data);
}

INSTANTIATE_TEST_SUITE_P(Variants, ImplodeVariant,
                         testing::Values(ImplodeCase{0, false}, ImplodeCase{2, false}, ImplodeCase{4, false},
                                         ImplodeCase{6, false}, ImplodeCase{4, true}, ImplodeCase{6, true}),
                         [](const testing::TestParamInfo<ImplodeCase>& i) {
                           return std::string((i.param.flags & 2) ? "8K" : "4K") +
                                  ((i.param.flags & 4) ? "Literals" : "Plain") + (i.param.longCodes ? "LongCodes" : "");
                         });

TEST_F(LegacyTest, ImplodeMatchBeforeTheStartGivesZeros) {
  for (uint16_t flags : {0, 2, 4, 6}) {
    Imploder m{flags, {}, {}, {}, {}, {}, {}, {}, {}};
    CompleteTrees(m, false);
    m.Start();
    m.Literal('A');
    m.Literal('B');
    m.Match(5, 6);     // 3 zeros, then A B and the first of those zeros
    m.Match(4000, 4);  // entirely before the start
    Bytes want = Str(std::string("AB\0\0\0AB\0\0\0\0\0", 12));
    ASSERT_EQ(m.data, want);
    Bytes stream = m.w.Finish();
    DecodeResult d = DecodeBytes(stream, 6, flags, static_cast<uint32_t>(want.size()));
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(d.out, want) << "flags " << flags;
    ExpectPeerAgrees(dir.path(), 6, flags, stream, want);
  }
}

// A length tree of 64 codes of 7 bits uses only half of the 7-bit patterns: those whose first
// bit is 1 match no entry and decode as symbol 0 after 7 bits. Checked at the start of the data,
// where the symbol is looked up, and with the code placed at every bit position around the end
// of the first input block, where it is decoded bit by bit across the refill.
TEST_F(LegacyTest, ImplodeUnmatchedPatternIsSymbolZero) {
  std::vector<size_t> targets = {0};
  for (size_t t = 4096 * 8 - 7; t <= 4096 * 8 + 1; ++t) targets.push_back(t);
  for (size_t target : targets) {
    Imploder m{0, {}, Lengths(64, {{64, 7}}, false), Lengths(64, {{64, 6}}, false), {}, {}, {}, {}, {}};
    m.Start();
    // The length code comes 31 bits after the literals below: two literals and a match head.
    while (m.BitPosition() + 9 + 31 <= target) m.Literal(static_cast<uint8_t>('a' + m.data.size() % 26));
    m.Literal('A');
    m.Literal('B');
    // Match: distance 1 (low bits 0, distance symbol 0), then the length pattern 1000001.
    m.w.Put(0, 1);
    m.w.Put(0, 6);
    m.Sym(m.dist, 0);
    m.w.PutCode(0x41, 7);
    m.data.push_back('B');  // symbol 0: length 0 + 2
    m.data.push_back('B');
    m.Literal('C');
    DecodeResult d = DecodeBytes(m.w.Finish(), 6, 0, static_cast<uint32_t>(m.data.size()));
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(d.out, m.data) << "length code near bit " << target;
  }
}

// An over-full distance tree (symbol 0 of 1 bit, symbols 1 to 63 of 2 bits) gets wrapped codes:
// reversed, symbol 0's code is 3, wider than its length, so it equals no pattern; symbol i of 2
// bits has the code reverse((63 - i) mod 4). By the bit walk, the bits 1,0 give symbol 1 (the
// first with code 01) and the bits 1,1 give symbol 4 (the first with code 11). Checked where
// the symbols are looked up and across the end of the first input block.
TEST_F(LegacyTest, ImplodeOverfullTreeFollowsTheBitWalk) {
  std::vector<size_t> targets = {0};
  for (size_t t = 4096 * 8 - 3; t <= 4096 * 8 + 1; ++t) targets.push_back(t);
  for (size_t target : targets) {
    Imploder m{0, {}, Lengths(64, {{64, 6}}, false), Lengths(64, {{1, 1}, {63, 2}}, false), {}, {}, {}, {}, {}};
    m.Start();
    // The first distance code comes 7 bits after the literals: the match flag and 6 low bits.
    while (m.data.size() < 300 || m.BitPosition() + 9 + 7 <= target)
      m.Literal(static_cast<uint8_t>('a' + m.data.size() % 26));
    auto match = [&](unsigned low, unsigned bit0, unsigned bit1, unsigned symbol) {
      m.w.Put(0, 1);
      m.w.Put(low, 6);
      m.w.Put(bit0, 1);
      m.w.Put(bit1, 1);
      m.Sym(m.len, 3);  // length 3 + 2
      unsigned distance = (symbol << 6 | low) + 1;
      for (int i = 0; i < 5; ++i) m.data.push_back(m.data[m.data.size() - distance]);
    };
    match(5, 1, 1, 4);
    match(9, 1, 0, 1);
    m.Literal('Z');
    DecodeResult d = DecodeBytes(m.w.Finish(), 6, 0, static_cast<uint32_t>(m.data.size()));
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(d.out, m.data) << "distance code near bit " << target;
  }
}

// Tree descriptions that give more or fewer lengths than the tree has entries.
TEST_F(LegacyTest, ImplodeRefusesTreeDescriptionsOfTheWrongSize) {
  struct Bad {
    uint16_t flags;
    Bytes lengthTree;  // the description bytes (count - 1 first)
  };
  // 0xF5: 16 lengths of 6. Five of them give 80 lengths, three 48; 0xF5 x4 + 0x05 gives 65.
  const Bad cases[] = {
      {0, {4, 0xF5, 0xF5, 0xF5, 0xF5, 0xF5}},
      {0, {2, 0xF5, 0xF5, 0xF5}},
      {2, {4, 0xF5, 0xF5, 0xF5, 0xF5, 0x05}},
      {0, {255, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},  // far more than the tree holds
  };
  for (const Bad& b : cases) {
    BitWriter w;
    for (uint8_t x : b.lengthTree) w.Put(x, 8);
    for (uint8_t x : {3, 0xF5, 0xF5, 0xF5, 0xF5}) w.Put(x, 8);  // a good distance tree
    for (int i = 0; i < 300; ++i) w.Put(0xA5, 8);
    DecodeResult d = DecodeBytes(w.Finish(), 6, b.flags, 1000);
    EXPECT_EQ(d.status, kStatusBadData);
    EXPECT_TRUE(d.out.empty());
    EXPECT_EQ(d.heapAfter, d.heapBefore);
  }
  // The literal tree too: 256 + 16.
  BitWriter w;
  w.Put(16, 8);
  for (int i = 0; i < 17; ++i) w.Put(0xF7, 8);
  DecodeResult d = DecodeBytes(w.Finish(), 6, 4, 1000);
  EXPECT_EQ(d.status, kStatusBadData);
}

// --- Memory shortage ----------------------------------------------------------------------------

struct MemoryCase {
  const char* archive;
  const char* member;
};

class MemoryShortage : public LegacyTest, public testing::WithParamInterface<MemoryCase> {};

// Each allocation of the decoder fails in turn: status 8, nothing output, nothing kept. The
// first number at which nothing fails decodes the member.
TEST_P(MemoryShortage, EveryAllocationFailingGives8AndLeaksNothing) {
  const MemoryCase c = GetParam();
  std::string path = CorpusPath(c.archive);
  Member m;
  for (const Member& x : ListMembers(ReadFileBytes(path)))
    if (x.name == c.member) m = x;
  ASSERT_EQ(m.name, c.member);
  unsigned failed = 0;
  for (failAlloc = 1; failAlloc < 20; ++failAlloc) {
    DecodeResult d = Decode(path, m.dataOffset, m.record);
    EXPECT_EQ(d.heapAfter, d.heapBefore) << "allocation " << failAlloc;
    if (d.status == 0) {
      EXPECT_EQ(d.crc, m.record.crc32);
      break;
    }
    EXPECT_EQ(d.status, kStatusNoMemory) << "allocation " << failAlloc;
    EXPECT_TRUE(d.out.empty());
    ++failed;
  }
  EXPECT_GE(failed, 1u);
  EXPECT_LT(failAlloc, 20u);
}

INSTANTIATE_TEST_SUITE_P(Decoders, MemoryShortage,
                         testing::Values(MemoryCase{"HWSHRINK.ZIP", "TESTDAT2.TXT"},
                                         MemoryCase{"HWREDUCE.ZIP", "TESTDAT1.TXT"},
                                         MemoryCase{"HWIMPODE.ZIP", "TESTDAT2.TXT"},
                                         MemoryCase{"example-i.zip", "I.BIN"}),
                         [](const testing::TestParamInfo<MemoryCase>& i) {
                           std::string s = std::string(i.param.archive);
                           for (char& ch : s)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return s;
                         });

}  // namespace
}  // namespace legacytest
