// The inflate decoder on hand-made deflate streams (each edge case built bit by bit here, with
// the expected bytes worked out by hand) and on streams made by Python's zlib.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "zip/inflate/inflate.h"
#include "zip/ziptest.h"
#include "zip/zipconsts.h"

using namespace ziptest;

namespace {

// The fixed code of RFC 1951 section 3.2.6.
void FixedLit(BitWriter& w, int sym) {
  if (sym < 144)
    w.PutCode(0x30 + sym, 8);
  else if (sym < 256)
    w.PutCode(0x190 + sym - 144, 9);
  else if (sym < 280)
    w.PutCode(sym - 256, 7);
  else
    w.PutCode(0xC0 + sym - 280, 8);
}
void FixedDist(BitWriter& w, int sym) { w.PutCode(sym, 5); }

// Canonical codes for a list of lengths, worked out the plain way: codes in order of length,
// then symbol.
std::vector<uint32_t> Canon(const std::vector<int>& len) {
  std::vector<uint32_t> code(len.size(), 0);
  uint32_t c = 0;
  for (int l = 1; l <= 15; ++l) {
    for (size_t s = 0; s < len.size(); ++s)
      if (len[s] == l) code[s] = c++;
    c <<= 1;
  }
  return code;
}

// A code-length code where symbols 0..12 have 4 bits and 13..18 have 5 (complete).
const std::vector<int> kClLens = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5};

struct ClSym {
  int sym;
  uint32_t extra = 0;  // the repeat count's extra bits for 16, 17, 18
};

// A dynamic block header: HLIT, HDIST, the code-length code, then the given code-length
// symbols as they stand (so that a test can put any repeat anywhere).
void DynamicHeader(BitWriter& w, bool final, int hlit, int hdist, const std::vector<ClSym>& syms,
                   const std::vector<int>& clLens = kClLens) {
  static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  w.Put(final ? 1 : 0, 1);
  w.Put(2, 2);
  w.Put(hlit - 257, 5);
  w.Put(hdist - 1, 5);
  w.Put(19 - 4, 4);
  for (int i = 0; i < 19; ++i) w.Put(clLens[order[i]], 3);
  std::vector<uint32_t> cc = Canon(clLens);
  for (const ClSym& s : syms) {
    w.PutCode(cc[s.sym], clLens[s.sym]);
    if (s.sym == 16) w.Put(s.extra, 2);
    if (s.sym == 17) w.Put(s.extra, 3);
    if (s.sym == 18) w.Put(s.extra, 7);
  }
}

// Code-length symbols for a list of lengths, one symbol per length.
std::vector<ClSym> Plain(const std::vector<int>& lens) {
  std::vector<ClSym> v;
  for (int l : lens) v.push_back({l});
  return v;
}

// Lengths for hlit literal/length symbols with the given ones set.
std::vector<int> Lens(int n, const std::map<int, int>& set) {
  std::vector<int> v(static_cast<size_t>(n), 0);
  for (auto [s, l] : set) v[static_cast<size_t>(s)] = l;
  return v;
}

std::vector<int> Concat(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Case {
  const char* name;
  std::function<Bytes()> raw;
  Bytes expected;
  uint16_t status;
  // Python's zlib decodes the stream to the same bytes (it refuses distances before the start,
  // which deflate data in a ZIP member may have).
  bool zlibAgrees = true;
};

// A small complete dynamic code: 'a', 'b', end of block, length symbol 257 (3) at 2 bits each;
// distance symbols 0 (1) and 1 (2) at 1 bit each.
const std::vector<int> kLit = Lens(258, {{'a', 2}, {'b', 2}, {256, 2}, {257, 2}});
const std::vector<int> kDist = {1, 1};

// A writer holding a block's header: BFINAL, then BTYPE (0 stored, 1 fixed, 2 dynamic, 3
// reserved).
BitWriter Block(bool final, int type) {
  BitWriter w;
  w.Put(final ? 1 : 0, 1);
  w.Put(static_cast<uint32_t>(type), 2);
  return w;
}

// A stored block: its header padded to the byte, then LEN, NLEN and the data as given.
Bytes StoredBlock(bool final, const Bytes& lenNlenData) { return Block(final, 0).Finish() + lenNlenData; }

// A final fixed-code block of the given literal/length symbols, ended by 16 zero bits: when the
// last symbol is a fault, a decoder that missed it still has bits to read.
Bytes BadFixed(const std::vector<int>& lits, int dist = -1) {
  BitWriter w = Block(true, 1);
  for (int sym : lits) FixedLit(w, sym);
  if (dist >= 0) FixedDist(w, dist);
  w.Put(0, 16);
  return w.Finish();
}

// A final dynamic block header with the given HLIT and HDIST and nothing after them but
// zeroBits zeros.
Bytes DynamicCounts(int hlit, int hdist, unsigned zeroBits = 27) {
  BitWriter w = Block(true, 2);
  w.Put(static_cast<uint32_t>(hlit - 257), 5);
  w.Put(static_cast<uint32_t>(hdist - 1), 5);
  w.Put(0, zeroBits);
  return w.Finish();
}

// A final dynamic block with the given header symbols and then 16 zero bits, for code-length
// lists that must be refused.
Bytes BadDynamic(int hlit, int hdist, const std::vector<int>& lens) {
  BitWriter w;
  DynamicHeader(w, true, hlit, hdist, Plain(lens));
  w.Put(0, 16);
  return w.Finish();
}

Bytes ValidDynamic(const std::vector<ClSym>& syms, int hdist = 2) {
  BitWriter w;
  DynamicHeader(w, true, 258, hdist, syms);
  auto lc = Canon(kLit);
  auto dc = Canon(kDist);
  w.PutCode(lc['a'], 2);
  w.PutCode(lc['b'], 2);
  w.PutCode(lc[257], 2);  // length 3
  w.PutCode(dc[0], 1);    // distance 1
  w.PutCode(lc[256], 2);
  return w.Finish();
}

const Case kCases[] = {
    {"final stored block of length 0", [] { return StoredBlock(true, Bytes("\x00\x00\xFF\xFF", 4)); }, "", 0},
    {"stored blocks then a fixed block",
     [] {
       BitWriter f = Block(true, 1);
       FixedLit(f, 'd');
       FixedLit(f, 256);
       return StoredBlock(false, Bytes("\x03\x00\xFC\xFF" "abc", 7)) + f.Finish();
     },
     "abcd", 0},
    {"stored length not complemented", [] { return StoredBlock(true, Bytes("\x03\x00\xFC\xFE" "abc", 7)); }, "",
     kStatusBadData},
    {"block type 3",
     [] {
       BitWriter w = Block(true, 3);
       w.Put(0, 16);
       return w.Finish();
     },
     "", kStatusBadData},
    {"distance before the member's start gives zeros",
     [] {
       BitWriter w = Block(true, 1);
       FixedLit(w, 'A');
       FixedLit(w, 257);  // length 3
       FixedDist(w, 4);   // distances 5..6, one extra bit
       w.Put(0, 1);       // 5
       FixedLit(w, 256);
       return w.Finish();
     },
     Bytes("A\0\0\0", 4), 0, false},
    {"distance shorter than the length repeats",
     [] {
       BitWriter w = Block(true, 1);
       FixedLit(w, 'a');
       FixedLit(w, 'b');
       FixedLit(w, 264);  // length 10
       FixedDist(w, 1);   // distance 2
       FixedLit(w, 256);
       return w.Finish();
     },
     "abababababab", 0},
    {"fixed literal/length symbol 286", [] { return BadFixed({286}); }, "", kStatusBadData},
    {"fixed literal/length symbol 287", [] { return BadFixed({'x', 287}); }, "", kStatusBadData},
    {"fixed distance symbol 30", [] { return BadFixed({'x', 257}, 30); }, "", kStatusBadData},
    {"fixed distance symbol 31", [] { return BadFixed({'x', 257}, 31); }, "", kStatusBadData},
    {"dynamic block", [] { return ValidDynamic(Plain(Concat(kLit, kDist))); }, "abbbb", 0},
    {"dynamic repeat 16 as the first symbol inserts zeros",
     [] {
       // 16 with 3 copies of "length 0", then the rest of the 97 leading zeros as 17 and 18.
       // 3 + 80 + 3 + 4 = 90 zeros, then 7 more as single zeros: the 97 before 'a'.
       std::vector<ClSym> s = {{16, 0}, {18, 80 - 11}, {17, 0}, {17, 1}};
       for (int i = 0; i < 7; ++i) s.push_back({0});
       for (int i = 97; i < 258; ++i) s.push_back({kLit[static_cast<size_t>(i)]});
       for (int l : kDist) s.push_back({l});
       return ValidDynamic(s);
     },
     "abbbb", 0, false},  // zlib refuses a repeat before any length
    {"dynamic repeat running past the end",
     [] {
       std::vector<ClSym> s = Plain(kLit);
       s.push_back({1});
       s.push_back({16, 0});  // 3 copies where only one length is left
       return ValidDynamic(s);
     },
     "", kStatusBadData},
    {"dynamic zeros running past the end",
     [] {
       std::vector<ClSym> s = Plain(kLit);
       s.push_back({18, 0});  // 11 zeros for 2 distance lengths
       return ValidDynamic(s);
     },
     "", kStatusBadData},
    {"dynamic single one-bit distance code is accepted",
     [] {
       BitWriter w;
       DynamicHeader(w, true, 258, 1, Plain(Concat(kLit, {1})));
       auto lc = Canon(kLit);
       w.PutCode(lc['b'], 2);
       w.PutCode(lc[257], 2);
       w.PutCode(0, 1);  // distance symbol 0: distance 1
       w.PutCode(lc[256], 2);
       return w.Finish();
     },
     "bbbb", 0},
    {"dynamic incomplete distance code",
     [] {
       BitWriter w;
       DynamicHeader(w, true, 258, 3, Plain(Concat(kLit, {2, 2, 2})));
       auto lc = Canon(kLit);
       w.PutCode(lc['a'], 2);
       w.PutCode(lc[256], 2);
       return w.Finish();
     },
     "", kStatusBadData},
    {"dynamic incomplete literal/length code",
     [] { return BadDynamic(258, 2, Concat(Lens(258, {{'a', 2}, {256, 2}, {257, 2}}), kDist)); }, "",
     kStatusBadData},
    {"dynamic over-subscribed literal/length code",
     [] { return BadDynamic(258, 2, Concat(Lens(258, {{'a', 1}, {'b', 1}, {256, 1}}), kDist)); }, "",
     kStatusBadData},
    {"dynamic over-subscribed code-length code",
     [] {
       BitWriter w;
       std::vector<int> cl(19, 1);
       DynamicHeader(w, true, 258, 2, {}, cl);
       w.Put(0, 32);
       return w.Finish();
     },
     "", kStatusBadData},
    {"dynamic HLIT 287", [] { return DynamicCounts(287, 1); }, "", kStatusBadData},
    {"dynamic HLIT 288", [] { return DynamicCounts(288, 1); }, "", kStatusBadData},
    {"dynamic HDIST 31", [] { return DynamicCounts(257, 31, 32); }, "", kStatusBadData},
    {"dynamic block without distances, literals only",
     [] {
       BitWriter w;
       std::vector<int> lit = Lens(257, {{'x', 1}, {256, 1}});
       DynamicHeader(w, true, 257, 1, Plain(Concat(lit, {0})));
       w.PutCode(0, 1);  // 'x'
       w.PutCode(0, 1);
       w.PutCode(1, 1);  // end of block
       return w.Finish();
     },
     "xx", 0},
    {"dynamic length without any distance code",
     [] {
       BitWriter w;
       std::vector<int> lit = Lens(258, {{'x', 1}, {257, 2}, {256, 2}});
       DynamicHeader(w, true, 258, 1, Plain(Concat(lit, {0})));
       auto lc = Canon(lit);
       w.PutCode(lc['x'], 1);
       w.PutCode(lc[257], 2);
       w.Put(0, 16);
       return w.Finish();
     },
     "", kStatusBadData},
    {"dynamic empty literal/length code", [] { return BadDynamic(257, 1, std::vector<int>(258, 0)); }, "",
     kStatusBadData},
    {"data ending before the final block (zeros decode as a literal)",
     [] {
       // 'x' has the all-zero code: a decoder that kept reading zeros past the end would
       // produce 'x' for ever.
       BitWriter w;
       std::vector<int> lit = Lens(257, {{'x', 1}, {256, 1}});
       DynamicHeader(w, false, 257, 1, Plain(Concat(lit, {0})));
       w.PutCode(0, 1);
       return w.Finish();
     },
     "", kStatusBadData},
    {"data ending inside a stored block", [] { return StoredBlock(true, Bytes("\x08\x00\xF7\xFF" "abc", 7)); }, "",
     kStatusBadData},
    {"no data at all", [] { return Bytes(); }, "", kStatusBadData},
    {"data ending after a non-final block",
     [] {
       BitWriter w = Block(false, 1);
       FixedLit(w, 'q');
       FixedLit(w, 256);
       return w.Finish();
     },
     "", kStatusBadData},
};

class InflateCases : public ::testing::TestWithParam<Case> {};

TEST_P(InflateCases, DecodesOrFails) {
  const Case& c = GetParam();
  qt::TempDir t;
  std::string zip = t / "T.ZIP";
  qt::WriteFile(zip, DeflatedZip(c.raw(), c.expected));
  qt::MakeDirs(t / "out");
  size_t heap = DosHeapInUse();
  uint16_t st = ExtractAll(zip, t / "out");
  EXPECT_EQ(st, c.status);
  EXPECT_EQ(DosHeapInUse(), heap);
  if (c.status == 0) {
    EXPECT_EQ(qt::ReadFile(t / "out/M.BIN"), c.expected);
    if (c.zlibAgrees) {
      qt::WriteFile(t / "raw", c.raw());
      ASSERT_TRUE(Py(t.path(), "import zlib\nopen('dec','wb').write(zlib.decompress(open('raw','rb').read(), -15))\n"));
      EXPECT_EQ(qt::ReadFile(t / "dec"), c.expected);
    }
  } else {
    EXPECT_FALSE(qt::PathExists(t / "out/M.BIN"));  // a failed member is erased
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, InflateCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) {
                           std::string n;
                           for (const char* p = i.param.name; *p; ++p)
                             n += (isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
                           return n;
                         });

// Long members through zlib: back-references across the window's wrap, every level, stored
// blocks of level 0, text and binary data, and sizes around the 8193-byte output buffer.
TEST(Inflate, MatchesZlibStreams) {
  qt::TempDir t;
  Bytes longRange = BinaryData(70000, 7);
  longRange += longRange.substr(1000, 40000);  // matches 32 KiB back and more
  longRange += TextData(100000, 3);
  struct {
    Bytes data;
    int level;
  } inputs[] = {
      {longRange, 9}, {longRange, 1}, {longRange, 0}, {TextData(300000, 1), 6},
      {BinaryData(200000, 2), 6}, {Bytes(8193, 'z'), 6}, {Bytes(8194, 'z'), 6},
      {TextData(8193 * 3, 9), 9}, {Bytes(1, 'q'), 6},  {Bytes(), 6},
  };
  qt::MakeDirs(t / "out");
  for (auto& in : inputs) {
    SCOPED_TRACE(std::to_string(in.data.size()) + " bytes, level " + std::to_string(in.level));
    Bytes raw = PyDeflate(t.path(), in.data, in.level);
    ASSERT_FALSE(raw.empty());
    qt::WriteFile(t / "T.ZIP", DeflatedZip(raw, in.data));
    EXPECT_EQ(ExtractAll(t / "T.ZIP", t / "out"), 0);
    EXPECT_TRUE(qt::ReadFile(t / "out/M.BIN") == in.data);
  }
}

// Every path of the decoder against zlib's encoder in its other modes: Huffman codes only (long
// literal codes in sub-tables, literal runs), run lengths (distance 1), fixed blocks only,
// filtered, small windows and memory levels; over data with short periods (distances 2 to 7),
// skewed byte counts (codes up to 15 bits), long runs, text and noise, with sizes around the
// window's slide (128 KiB) and the input's staging (32 KiB).
TEST(Inflate, MatchesZlibInEveryMode) {
  qt::TempDir t;
  qt::MakeDirs(t / "out");
  const char* script = R"(
import zlib, random
random.seed(17)
def skewed(n):
    return bytes(min(255, int(random.expovariate(0.08))) for _ in range(n))
def periodic(n):
    out = bytearray()
    while len(out) < n:
        p = random.randint(2, 7)
        unit = bytes(random.getrandbits(8) for _ in range(p))
        out += unit * random.randint(3, 60)
        out += bytes(random.getrandbits(8) for _ in range(random.randint(0, 5)))
    return bytes(out[:n])
def runs(n):
    out = bytearray()
    while len(out) < n:
        out += bytes([random.getrandbits(8)]) * random.randint(1, 700)
    return bytes(out[:n])
def noise(n):
    return bytes(random.getrandbits(8) for _ in range(n))
words = b'the board upload caller sysop archive modem node file door of and'.split()
def text(n):
    return b' '.join(random.choice(words) for _ in range(n // 4))[:n]
shapes = [skewed(150000), periodic(140000), runs(200000), noise(40000), text(300000),
          periodic(1000) + skewed(33000) + runs(1000), b'', b'z']
modes = [(6, 15, 8, zlib.Z_HUFFMAN_ONLY), (6, 15, 8, zlib.Z_RLE), (6, 15, 8, zlib.Z_FIXED),
         (9, 15, 9, zlib.Z_FILTERED), (1, 9, 1, zlib.Z_DEFAULT_STRATEGY), (9, 15, 9, zlib.Z_DEFAULT_STRATEGY)]
i = 0
for d in shapes:
    for level, wbits, mem, strategy in modes:
        c = zlib.compressobj(level, zlib.DEFLATED, -wbits, mem, strategy)
        open('s%d.raw' % i, 'wb').write(c.compress(d) + c.flush())
        open('s%d.dat' % i, 'wb').write(d)
        i += 1
open('count', 'w').write(str(i))
)";
  ASSERT_TRUE(Py(t.path(), script));
  const int n = std::stoi(qt::ReadFile(t / "count"));
  ASSERT_EQ(n, 48);
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    const Bytes data = qt::ReadFile(t / ("s" + std::to_string(i) + ".dat"));
    qt::WriteFile(t / "T.ZIP", DeflatedZip(qt::ReadFile(t / ("s" + std::to_string(i) + ".raw")), data));
    ASSERT_EQ(ExtractAll(t / "T.ZIP", t / "out"), 0);
    ASSERT_TRUE(qt::ReadFile(t / "out/M.BIN") == data);
  }
}

// The archive file ends before the member's compressed size: the central directory and the
// end record come first, the member's local header and half its data last, so that the file
// ends inside the data. The read comes up short: status 100, and nothing is left on disk.
TEST(Inflate, ArchiveEndsInsideTheData) {
  qt::TempDir t;
  Bytes data = TextData(50000, 9);
  Bytes raw = PyDeflate(t.path(), data, 6);
  Bytes z = BuildZip({Deflated("M.BIN", raw.substr(0, raw.size() / 2), data)});
  size_t cdAt = z.find("PK\x01\x02");
  ASSERT_NE(cdAt, std::string::npos);
  Bytes local = z.substr(0, cdAt), tail = z.substr(cdAt);
  auto put32 = [](Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
  };
  put32(tail, 20, static_cast<uint32_t>(raw.size()));  // the full compressed size
  put32(tail, 42, static_cast<uint32_t>(tail.size()));  // the local header now follows
  size_t eocd = tail.find("PK\x05\x06");
  put32(tail, eocd + 16, 0);                              // the directory starts the file
  qt::WriteFile(t / "T.ZIP", tail + local);
  qt::MakeDirs(t / "out");
  EXPECT_EQ(ExtractAll(t / "T.ZIP", t / "out"), kDosReadPastEnd);
  EXPECT_FALSE(qt::PathExists(t / "out/M.BIN"));
}

// Extracts T.ZIP in t with the 1st, 2nd, ... allocation failing until one run succeeds: every
// failed run gives 8, leaves nothing on disk and nothing allocated; the run that succeeds gives
// data.
void ExpectMemoryShortageGives8(const qt::TempDir& t, const Bytes& data) {
  qt::MakeDirs(t / "out");
  size_t heap = DosHeapInUse();
  bool succeeded = false;
  for (uint32_t n = 1; n < 100 && !succeeded; ++n) {
    SCOPED_TRACE(n);
    DosFailNthAlloc(n);
    uint16_t st = ExtractAll(t / "T.ZIP", t / "out");
    DosFailNthAlloc(0);
    EXPECT_EQ(DosHeapInUse(), heap);
    if (st == 0) {
      succeeded = true;
      EXPECT_TRUE(qt::ReadFile(t / "out/M.BIN") == data);
    } else {
      EXPECT_EQ(st, kStatusNoMemory);
      EXPECT_FALSE(qt::PathExists(t / "out/M.BIN"));
    }
  }
  EXPECT_TRUE(succeeded);
}

TEST(Inflate, MemoryShortageGives8AndLeaksNothing) {
  qt::TempDir t;
  Bytes data = TextData(100000, 5);
  qt::WriteFile(t / "T.ZIP", DeflatedZip(PyDeflate(t.path(), data, 6), data));
  ExpectMemoryShortageGives8(t, data);
}

// The table builder's results as the format defines them.
TEST(Inflate, BuildDecodeTableResults) {
  struct {
    std::vector<uint8_t> lens;
    int result;
  } cases[] = {
      {{1, 1}, 0},           {{1}, 0},                // a single one-bit code counts as complete
      {{2}, 1},              {{2, 2, 2}, 1},          // incomplete
      {{1, 1, 1}, 2},        {{1, 2, 2, 2}, 2},       // over-subscribed
      {{0, 0, 0}, 0},        {{3, 3, 3, 3, 3, 3, 2}, 0},
      {{15, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, 0},
  };
  std::vector<DecodeEntry> table(DecodeTableSpace(10, 288));
  for (auto& c : cases) {
    uint32_t bits = 10;
    EXPECT_EQ(BuildDecodeTable(c.lens.data(), static_cast<int>(c.lens.size()), 0, kDistBase, kDistExtra,
                               table.data(), static_cast<uint32_t>(table.size()), bits),
              c.result);
  }
}

// --- Deflate64 (method 9) ------------------------------------------------------------------------

// A member holding a raw Deflate64 stream, with the version 7-Zip writes for it.
Bytes Deflate64Zip(const Bytes& raw, const Bytes& expected) {
  RawMember m = Deflated("M.BIN", raw, expected);
  m.method = kZipDeflate64;
  m.versionNeeded = 21;
  return BuildZip({m});
}

// Fixed-code pieces of a Deflate64 stream: length symbol 285 with its 16 extra bits, and a
// distance by symbol and extra bits.
void Length285(BitWriter& w, uint32_t length) {
  FixedLit(w, 285);
  w.Put(length - 3, 16);
}
void Distance64(BitWriter& w, uint32_t dist) {
  int sym = 0;
  while (sym + 1 < 32 && kDist64Base[sym + 1] <= dist) ++sym;
  FixedDist(w, sym);
  w.Put(dist - kDist64Base[sym], kDist64Extra[sym]);
}

// Bytes b with a match of length bytes from dist back appended, byte by byte (zeros before the
// start).
Bytes Match(Bytes b, uint32_t dist, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) b += b.size() >= dist ? b[b.size() - dist] : '\0';
  return b;
}

// Non-final stored blocks holding data (each at most 65535 bytes).
Bytes StoredBlocks(const Bytes& data) {
  Bytes out;
  for (size_t at = 0; at < data.size(); at += 65535) {
    size_t n = std::min<size_t>(65535, data.size() - at);
    Bytes head = {static_cast<char>(n & 0xFF), static_cast<char>(n >> 8), static_cast<char>(~n & 0xFF),
                  static_cast<char>((~n >> 8) & 0xFF)};
    out += StoredBlock(false, head + data.substr(at, n));
  }
  return out;
}

const Bytes kHistory = BinaryData(140000, 31);  // more than a window slide (128 KiB) and 64 KiB back

struct Case64 {
  const char* name;
  std::function<Bytes()> raw;
  std::function<Bytes()> expected;
  uint16_t status;
  bool peersAgree = true;  // 7-Zip and unzip decode the stream to the same bytes
};

const Case64 kCases64[] = {
    {"length symbol 285 takes 16 extra bits",
     [] {
       BitWriter w = Block(true, 1);
       FixedLit(w, 'a');
       Length285(w, 65538);  // the longest
       FixedDist(w, 0);
       Length285(w, 3);
       FixedDist(w, 0);
       Length285(w, 1000);
       Distance64(w, 7);
       FixedLit(w, 256);
       return w.Finish();
     },
     [] { return Match(Bytes(65542, 'a'), 7, 1000); }, 0},
    {"distance symbols 30 and 31 reach 64 KiB back",
     [] {
       BitWriter w = Block(true, 1);
       FixedLit(w, 257);
       Distance64(w, 65536);  // symbol 31, all extra bits set
       FixedLit(w, 264);      // 10
       Distance64(w, 32769);  // symbol 30, no extra bits
       FixedLit(w, 280);      // 115..130, 4 extra bits
       w.Put(5, 4);
       Distance64(w, 49152);  // symbol 30, all extra bits set
       FixedLit(w, 256);
       return StoredBlocks(kHistory.substr(0, 70000)) + w.Finish();
     },
     [] { return Match(Match(Match(kHistory.substr(0, 70000), 65536, 3), 32769, 10), 49152, 120); }, 0},
    {"a dynamic block with 32 distance codes",
     [] {
       // 'a', end of block, 257 (3) and 285 at 2 bits; all 32 distance symbols at 5 bits.
       std::vector<int> lit = Lens(286, {{'a', 2}, {256, 2}, {257, 2}, {285, 2}});
       BitWriter w;
       DynamicHeader(w, true, 286, 32, Plain(Concat(lit, std::vector<int>(32, 5))));
       auto lc = Canon(lit);
       w.PutCode(lc[285], 2);
       w.Put(60000 - 3, 16);
       w.PutCode(31, 5);  // distance symbol 31: codes in symbol order, all 5 bits
       w.Put(65536 - 49153, 14);
       w.PutCode(lc['a'], 2);
       w.PutCode(lc[257], 2);
       w.PutCode(30, 5);
       w.Put(40000 - 32769, 14);
       w.PutCode(lc[256], 2);
       return StoredBlocks(kHistory.substr(0, 66000)) + w.Finish();
     },
     [] { return Match(Match(kHistory.substr(0, 66000), 65536, 60000) + "a", 40000, 3); }, 0},
    {"a 64 KiB match across the window's slide",
     [] {
       BitWriter w = Block(true, 1);
       Length285(w, 65538);
       Distance64(w, 65536);
       Length285(w, 40000);
       Distance64(w, 3);
       FixedLit(w, 256);
       return StoredBlocks(kHistory) + w.Finish();
     },
     [] { return Match(Match(kHistory, 65536, 65538), 3, 40000); }, 0},
    {"a distance before the member's start gives zeros",
     [] {
       BitWriter w = Block(true, 1);
       FixedLit(w, 'x');
       FixedLit(w, 258);      // 4
       Distance64(w, 60000);  // symbol 31
       FixedLit(w, 256);
       return w.Finish();
     },
     [] { return Bytes("x\0\0\0\0", 5); }, 0, false},  // the peers refuse it
    {"data ending inside the 16 extra bits of length 285",
     [] {
       BitWriter w = Block(true, 1);
       FixedLit(w, 'a');
       FixedLit(w, 285);
       w.Put(0x1F, 5);
       return w.Finish();
     },
     [] { return Bytes(); }, kStatusBadData},
    {"data ending inside the 14 extra bits of distance 31",
     [] {
       BitWriter w = Block(true, 1);
       FixedLit(w, 'a');
       FixedLit(w, 257);
       FixedDist(w, 31);
       w.Put(0x3F, 6);
       return w.Finish();
     },
     [] { return Bytes(); }, kStatusBadData},
    {"fixed literal/length symbols 286 and 287 stay invalid", [] { return BadFixed({'x', 286}); },
     [] { return Bytes(); }, kStatusBadData},
    {"dynamic HLIT 287 stays invalid", [] { return DynamicCounts(287, 1); }, [] { return Bytes(); }, kStatusBadData},
};

class Deflate64Cases : public ::testing::TestWithParam<Case64> {};

TEST_P(Deflate64Cases, DecodesOrFails) {
  const Case64& c = GetParam();
  qt::TempDir t;
  const Bytes expected = c.expected();
  qt::WriteFile(t / "T.ZIP", Deflate64Zip(c.raw(), expected));
  qt::MakeDirs(t / "out");
  size_t heap = DosHeapInUse();
  EXPECT_EQ(ExtractAll(t / "T.ZIP", t / "out"), c.status);
  EXPECT_EQ(DosHeapInUse(), heap);
  if (c.status == 0) {
    EXPECT_TRUE(qt::ReadFile(t / "out/M.BIN") == expected);
    if (c.peersAgree) {
      bool ok = false;
      EXPECT_TRUE(UnzipP(t / "T.ZIP", "M.BIN", &ok) == expected);
      EXPECT_TRUE(ok);
      int rc = 0;
      EXPECT_TRUE(Sh("7zz x -so " + ShellQuote(t / "T.ZIP") + " M.BIN 2>/dev/null", &rc) == expected);
      EXPECT_EQ(rc, 0);
    }
  } else {
    EXPECT_FALSE(qt::PathExists(t / "out/M.BIN"));
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, Deflate64Cases, ::testing::ValuesIn(kCases64),
                         [](const ::testing::TestParamInfo<Case64>& i) {
                           std::string n;
                           for (const char* p = i.param.name; *p; ++p)
                             n += (isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
                           return n;
                         });

// The same bits mean different things in the two methods: symbol 285 is length 258 in deflate
// and takes 16 extra bits in Deflate64; HDIST 32 and distance symbols 30 and 31 exist only in
// Deflate64. Decoded in turn, so that tables kept from one method never serve the other.
TEST(Deflate64, MethodsKeepTheirOwnMeaning) {
  qt::TempDir t;
  qt::MakeDirs(t / "out");
  // Deflate: 'q', 258 from distance 1 (the first 5 of the zero bits), end of block (the next 7).
  // Deflate64: 'q', 3 (the 16 zero bits) from distance 1, end of block.
  BitWriter w = Block(true, 1);
  FixedLit(w, 'q');
  FixedLit(w, 285);
  w.Put(0, 16);
  FixedDist(w, 0);
  FixedLit(w, 256);
  const Bytes raw = w.Finish();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    qt::WriteFile(t / "T64.ZIP", Deflate64Zip(raw, Bytes(4, 'q')));
    EXPECT_EQ(ExtractAll(t / "T64.ZIP", t / "out"), 0);
    EXPECT_TRUE(qt::ReadFile(t / "out/M.BIN") == Bytes(4, 'q'));
    qt::WriteFile(t / "T8.ZIP", DeflatedZip(raw, Bytes(259, 'q')));
    EXPECT_EQ(ExtractAll(t / "T8.ZIP", t / "out"), 0);
    EXPECT_TRUE(qt::ReadFile(t / "out/M.BIN") == Bytes(259, 'q'));
  }
  EXPECT_TRUE(UnzipP(t / "T64.ZIP", "M.BIN") == Bytes(4, 'q'));
  EXPECT_TRUE(UnzipP(t / "T8.ZIP", "M.BIN") == Bytes(259, 'q'));
  // A dynamic block with 32 distance codes is refused as deflate.
  BitWriter d;
  std::vector<int> lit = Lens(258, {{'a', 1}, {256, 2}, {257, 2}});
  DynamicHeader(d, true, 258, 32, Plain(Concat(lit, std::vector<int>(32, 5))));
  auto lc = Canon(lit);
  d.PutCode(lc['a'], 1);
  d.PutCode(lc[256], 2);
  qt::WriteFile(t / "H8.ZIP", DeflatedZip(d.Finish(), "a"));
  EXPECT_EQ(ExtractAll(t / "H8.ZIP", t / "out"), kStatusBadData);
  qt::WriteFile(t / "H64.ZIP", Deflate64Zip(d.Finish(), "a"));
  EXPECT_EQ(ExtractAll(t / "H64.ZIP", t / "out"), 0);
  EXPECT_EQ(qt::ReadFile(t / "out/M.BIN"), "a");
}

TEST(Deflate64, MemoryShortageGives8AndLeaksNothing) {
  qt::TempDir t;
  BitWriter w = Block(true, 1);
  Length285(w, 65538);
  Distance64(w, 65536);
  FixedLit(w, 256);
  const Bytes data = Match(kHistory, 65536, 65538);
  qt::WriteFile(t / "T.ZIP", Deflate64Zip(StoredBlocks(kHistory) + w.Finish(), data));
  ExpectMemoryShortageGives8(t, data);
}

}  // namespace
