// The deflate compressor: every stream decodes to its input with our inflate, with zlib's and
// with the tests' own reader, and the reader's view of the blocks and matches shows the
// encoder's rules at work (window reach, dropped far 3-byte matches, block ends, block kinds,
// code length limits). Failures: no memory, a full disk, a read error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>

#include "addtest.h"
#include "arcsupport/arcsupport.h"
#include "zip/deflate/deflate.h"
#include "zip/deflate/deflateint.h"
#include "zip/zipio.h"

using namespace addtest;

namespace {

// Checks one stream against its input by all three decoders and the reader's rules; returns
// the reader's view for further checks.
Parsed CheckStream(const std::string& dir, const Bytes& data, const DeflateRun& r) {
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.heapAfter, r.heapBefore);
  EXPECT_EQ(r.written, r.out.size()) << "the compressed size reported is the size written";
  EXPECT_EQ(r.crc, Crc32(data));
  EXPECT_EQ(r.bytesRead, data.size());
  EXPECT_EQ(r.method, 8);
  bool zok = false;
  EXPECT_TRUE(ZlibInflate(r.out, &zok) == data);
  EXPECT_TRUE(zok);
  uint16_t st = 1;
  EXPECT_TRUE(EngineInflate(dir, r.out, &st) == data);
  EXPECT_EQ(st, 0);
  Parsed p = ParseDeflate(r.out);
  EXPECT_TRUE(p.ok) << p.error;
  EXPECT_TRUE(p.out == data);
  EXPECT_EQ(p.bytesUsed, r.out.size()) << "nothing after the final block";
  for (const Match& m : p.matches) {
    EXPECT_LE(m.distance, 32506u) << "at " << m.at;
    EXPECT_LE(m.length, 258u);
    if (m.length == 3) {
      EXPECT_LE(m.distance, 4096u) << "a 3-byte match from farther back, at " << m.at;
    }
  }
  // Below 65274 bytes the window never slides: every block's input is still there to be stored.
  const bool inWindow = data.size() < 65274;
  for (const BlockInfo& b : p.blocks) {
    EXPECT_LE(b.symbols, 16383u);
    // The block kinds by their exact sizes in whole bytes: a dynamic block only when it is
    // smaller than the fixed code of the same symbols (ties go to the fixed code), a coded
    // block only when storing (LEN, NLEN and the bytes) is larger.
    const size_t codedBytes = (b.bits + 7) / 8;
    if (b.type == 2) {
      EXPECT_LE(b.maxLitLen, 15);
      EXPECT_LE(b.maxBitLenLen, 7);
      EXPECT_LT(codedBytes, (b.fixedBits + 7) / 8) << "a dynamic block at " << b.start;
    }
    if (b.type == 1) {
      EXPECT_EQ(b.bits, b.fixedBits);
    }
    if (b.type != 0 && inWindow) {
      EXPECT_LT(codedBytes, b.length + 4) << "a coded block at " << b.start;
    }
  }
  return p;
}

struct DataCase {
  const char* name;
  std::function<Bytes()> make;
};

Bytes RunOf(size_t n, char c) { return Bytes(n, c); }

constexpr size_t kSplitChunkSymbols = 1024;

// A cycle of k letters from 'A' in which no three consecutive letters repeat (a de Bruijn
// sequence of order 3, k^3 letters): text without any match.
Bytes NoRepeats(int k = 16) {
  const int n = 3;
  std::vector<int> a(k * n, 0), seq;
  std::function<void(int, int)> db = [&](int t, int p) {
    if (t > n) {
      if (n % p == 0)
        for (int j = 1; j <= p; ++j) seq.push_back(a[j]);
    } else {
      a[t] = a[t - p];
      db(t + 1, p);
      for (int j = a[t - p] + 1; j < k; ++j) {
        a[t] = j;
        db(t + 1, t);
      }
    }
  };
  db(1, 1);
  Bytes b;
  for (int v : seq) b += static_cast<char>('A' + v);
  return b;
}

std::vector<DataCase> RoundTripCases() {
  std::vector<DataCase> v = {
      {"empty", [] { return Bytes(); }},
      {"one byte", [] { return Bytes("x"); }},
      {"two bytes", [] { return Bytes("xy"); }},
      {"three equal bytes", [] { return Bytes("aaa"); }},
      {"all byte values", [] {
         Bytes b;
         for (int r = 0; r < 40; ++r)
           for (int i = 0; i < 256; ++i) b += static_cast<char>(i);
         return b;
       }},
      {"a run of one byte", [] { return RunOf(100000, 'A'); }},
      {"a two-byte pattern", [] {
         Bytes b;
         while (b.size() < 70001) b += "ab";
         return b;
       }},
      {"random 100 KB", [] { return RandomData(100000, 1); }},
      {"binary 300 KB", [] { return BinaryData(300000, 2); }},
      {"text over 1 MB", [] { return TextData(1200000, 3); }},
      {"executables 2 MB", [] { return Executables(2 << 20); }},
      {"text files 2 MB", [] { return TextFiles(2 << 20); }},
      {"random then a run", [] { return RandomData(20000, 4) + RunOf(50000, 'z') + RandomData(20000, 5); }},
      {"a run then random", [] { return RunOf(60000, 'q') + RandomData(40000, 6); }},
      {"text and random in turns", [] {
         Bytes b;
         for (uint32_t i = 0; i < 12; ++i) b += (i & 1) ? RandomData(9000 + 1000 * i, i) : TextData(15000, i);
         return b;
       }},
      {"the input ends inside a match", [] {
         Bytes r = RandomData(5000, 7);
         return r + r.substr(0, 4000);
       }},
  };
  // Sizes around the window halves and the window.
  for (size_t n : {16383u, 16384u, 16385u, 32767u, 32768u, 32769u, 65535u, 65536u, 65537u}) {
    v.push_back({"text of a window-sized length", [n] { return TextData(n, static_cast<uint32_t>(n)); }});
    v.push_back({"random of a window-sized length", [n] { return RandomData(n, static_cast<uint32_t>(n)); }});
  }
  return v;
}

TEST(Deflate, RoundTrip) {
  qt::TempDir t;
  for (const DataCase& c : RoundTripCases()) {
    Bytes data = c.make();
    SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(data.size()) + " bytes");
    // Machine files (executables, documentation) may be missing: that case alone is left out.
    if (data.empty() && std::string(c.name) != "empty") {
      std::cout << "[ SKIPPED  ] no data for " << c.name << "\n";
      continue;
    }
    CheckStream(t.path(), data, EngineDeflate(t.path(), data));
  }
}

TEST(Deflate, EmptyInputIsOneFixedBlock) {
  qt::TempDir t;
  DeflateRun r = EngineDeflate(t.path(), "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, Bytes("\x03\x00", 2));
  EXPECT_EQ(r.written, 2u);
  EXPECT_EQ(r.crc, 0u);
  EXPECT_EQ(r.textFlag, 1) << "no bytes at all count as text";
}

// Position 0 can never be a match source (0 stands for no position), so position 1 has no
// candidate either: two literals, then matches of 258 bytes at distance 1.
TEST(Deflate, ARunIsLongMatchesAtDistanceOne) {
  qt::TempDir t;
  Bytes data = RunOf(10000, 'A');
  Parsed p = CheckStream(t.path(), data, EngineDeflate(t.path(), data));
  ASSERT_FALSE(p.matches.empty());
  EXPECT_EQ(p.matches[0].at, 2u);
  for (size_t i = 0; i + 1 < p.matches.size(); ++i) {
    EXPECT_EQ(p.matches[i].distance, 1u);
    EXPECT_EQ(p.matches[i].length, 258u);
  }
  EXPECT_EQ(p.matches.size(), (10000 - 2 + 257) / 258);
}

// The farthest reach is 32506 bytes (the 32 KiB window less the lookahead kept ahead of the
// position): a random block repeated at that distance is found again, one byte farther it is
// not.
TEST(Deflate, MatchesReachBack32506BytesAndNoFarther) {
  qt::TempDir t;
  for (size_t period : {32506u, 32507u}) {
    SCOPED_TRACE(period);
    Bytes r = RandomData(period, 9);
    Bytes data = "x" + r + r;  // the first copy starts at 1: position 0 is never a match source
    Parsed p = CheckStream(t.path(), data, EngineDeflate(t.path(), data));
    size_t far = 0, covered = 0;
    for (const Match& m : p.matches) {
      covered += m.length;
      if (m.distance == period) far += m.length;
    }
    if (period == 32506) {
      EXPECT_GT(far, period * 9 / 10) << "the second copy comes from 32506 bytes back";
    } else {
      EXPECT_EQ(far, 0u);
      EXPECT_LT(covered, 100u) << "random data has nothing else to match";
    }
  }
}

// A 3-byte match more than 4096 bytes back is not worth its distance code. The two places agree
// in exactly 3 bytes (the fourth are two control bytes found nowhere else), so the search sees
// the earlier one as the latest string with those 3 bytes, but no longer match. Around them,
// letters without any repeated triple (so that nothing else matches, and the blocks are coded,
// not stored).
TEST(Deflate, FarThreeByteMatchesAreDropped) {
  qt::TempDir t;
  Bytes letters = NoRepeats(20);
  for (size_t gap : {3000u, 4092u, 4093u, 6000u}) {
    SCOPED_TRACE(gap);
    Bytes data = letters.substr(0, 200) + "XYZ\x01" + letters.substr(200, gap) + "XYZ\x02" + letters.substr(200 + gap, 300);
    size_t second = 200 + 4 + gap;
    Parsed p = CheckStream(t.path(), data, EngineDeflate(t.path(), data));
    for (const BlockInfo& b : p.blocks) ASSERT_NE(b.type, 0);
    std::vector<size_t> at;
    for (const Match& m : p.matches) {
      at.push_back(m.at);
      EXPECT_EQ(m.length, 3u);
      EXPECT_EQ(m.distance, gap + 4);
    }
    if (gap + 4 <= 4096)
      EXPECT_EQ(at, std::vector<size_t>{second});
    else
      EXPECT_TRUE(at.empty());
  }
}

// A 4-byte match counts from anywhere in the window: the two places agree in exactly 4 bytes
// (the bytes before and after them differ and are found nowhere else), so no chain holds both (the chains take
// 5 bytes), and the search finds the earlier one as the latest string with those 4 bytes. Around
// them, letters without any repeated triple.
TEST(Deflate, FourByteMatchesFromTheWholeWindow) {
  qt::TempDir t;
  Bytes letters = NoRepeats(40);
  for (size_t gap : {3000u, 6000u, 30000u}) {
    SCOPED_TRACE(gap);
    Bytes data = letters.substr(0, 200) + "!#$%&\x01" + letters.substr(200, gap) + "\"#$%&\x02" +
                 letters.substr(200 + gap, 300);
    Parsed p = CheckStream(t.path(), data, EngineDeflate(t.path(), data));
    ASSERT_EQ(p.matches.size(), 1u);
    EXPECT_EQ(p.matches[0].at, 200 + 7 + gap);
    EXPECT_EQ(p.matches[0].length, 4u);
    EXPECT_EQ(p.matches[0].distance, gap + 6);
  }
}

// Random data: every block ends after 16383 symbols (literals, and the odd 3-byte match) and is
// stored. The window keeps 32 KiB
// behind the position when it slides, so a block of 16383 bytes is still there to be stored
// when it ends. The output is larger than the input by the blocks' headers, so the add will
// store such a file.
TEST(Deflate, BlocksOfRandomData) {
  qt::TempDir t;
  Bytes data = RandomData(200000, 21);
  DeflateRun r = EngineDeflate(t.path(), data);
  Parsed p = CheckStream(t.path(), data, r);
  ASSERT_GE(p.blocks.size(), 2u);
  ASSERT_LE(p.blocks.size(), (data.size() + 16382) / 16383);
  for (size_t i = 0; i < p.blocks.size(); ++i) {
    EXPECT_EQ(p.blocks[i].type, 0) << "block " << i;
    if (i + 1 < p.blocks.size()) {
      EXPECT_GE(p.blocks[i].length, 16383u) << "block " << i;
      EXPECT_LT(p.blocks[i].length, 16383u + 100) << "block " << i;
    }
  }
  EXPECT_EQ(r.out.size(), data.size() + 5 * p.blocks.size()) << "LEN and NLEN, and the header byte";
  EXPECT_EQ(r.textFlag, 0);
}

// The choice among the three block kinds on exact sizes, ties included. Distinct bytes from
// 0x90 on take 9 bits each in the fixed code: n of them with the end-of-block code and the
// block header are 9n + 10 bits; stored, n + 4 bytes. 14 bytes: 17 bytes fixed, 18 stored. 15
// bytes: 19 either way, and a tie is stored. The dynamic code is larger still: its header
// alone must give code-length codes up to the one for length 1 (the two distance codes), 18
// of them at 3 bits. Then many short inputs from small alphabets, where ties between the fixed
// and the dynamic code come up, each checked against the rules by CheckStream.
TEST(Deflate, BlockKindsByExactSize) {
  qt::TempDir t;
  struct Case {
    size_t n;
    int type;
  };
  for (Case c : {Case{14, 1}, Case{15, 0}, Case{16, 0}}) {
    SCOPED_TRACE(c.n);
    Bytes data;
    for (size_t i = 0; i < c.n; ++i) data += static_cast<char>(0x90 + i);
    Parsed p = CheckStream(t.path(), data, EngineDeflate(t.path(), data));
    ASSERT_EQ(p.blocks.size(), 1u);
    EXPECT_EQ(p.blocks[0].type, c.type);
  }
  int kinds[3] = {0, 0, 0};
  uint32_t seed = 77;
  for (int i = 0; i < 1500; ++i) {
    size_t n = 1 + NextRandom(seed) % 400;
    uint32_t alphabet = 2 + NextRandom(seed) % 40;
    uint32_t base = NextRandom(seed) % 200;
    Bytes data(n, '\0');
    for (char& ch : data) ch = static_cast<char>(base + NextRandom(seed) % alphabet);
    SCOPED_TRACE(i);
    Parsed p = CheckStream(t.path(), data, EngineDeflate(t.path(), data));
    for (const BlockInfo& b : p.blocks) ++kinds[b.type];
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(kinds[0], 0);
  EXPECT_GT(kinds[1], 0);
  EXPECT_GT(kinds[2], 0);
}

// Where blocks end. Text of one kind: after the first block (the first 1024 symbols, nearly all
// literals while the window is still empty, end before the matches begin), every block but the
// last fills its buffer (16383 symbols). Text followed by binary data: a block ends near the
// change, at the start or the end of the chunk of 1024 symbols (some 11000 bytes of text, some
// 1000 of binary data) that holds it, where a block that waited for its buffer would have taken
// some 11000 bytes of binary data into the text's code. A block of mostly literals whose matches
// still cover most of the input ends early, after 4096 symbols, at level 5 but not at level 2.
TEST(Deflate, BlockEnds) {
  qt::TempDir t;
  {
    Bytes data = TextData(400000, 5);
    Parsed p = CheckStream(t.path(), data, EngineDeflate(t.path(), data));
    ASSERT_GE(p.blocks.size(), 3u);
    EXPECT_EQ(p.blocks[0].symbols, 1024u);
    for (size_t i = 1; i + 1 < p.blocks.size(); ++i) {
      EXPECT_EQ(p.blocks[i].symbols, 16383u) << "block " << i;
      EXPECT_EQ(p.blocks[i].type, 2) << "block " << i;
    }
  }
  {
    const size_t change = 30000;
    Bytes data = TextData(change, 6) + BinaryData(60000, 6);
    Parsed p = CheckStream(t.path(), data, EngineDeflate(t.path(), data));
    bool near = false;
    for (const BlockInfo& b : p.blocks) near = near || (b.start + 11000 > change && b.start <= change + 1100);
    EXPECT_TRUE(near) << "a block ends near the change";
  }
  Bytes data;
  for (uint32_t i = 0; i < 8; ++i) {
    Bytes r = RandomData(2000, 100 + i);
    data += r + r + r;
  }
  Parsed p5 = CheckStream(t.path(), data, EngineDeflate(t.path(), data, 5));
  ASSERT_GE(p5.blocks.size(), 2u);
  EXPECT_EQ(p5.blocks[0].symbols, 4096u);
  EXPECT_LT(p5.blocks[0].matches, 2048u);
  Parsed p2 = CheckStream(t.path(), data, EngineDeflate(t.path(), data, 2));
  EXPECT_GT(p2.blocks[0].symbols, 4096u);
}

// A split can come with the last symbol: text, then letters without any repeated triple (one
// literal each, a small alphabet of its own) whose last chunk of symbols the split check sends
// to a block of its own. Over 1024 lengths of the letters, one puts the check on the final
// literal, which is recorded after the main loop: the block before the chunk is written first,
// then the final block with the chunk alone. Every length decodes to its input.
TEST(Deflate, ASplitWithTheLastSymbol) {
  qt::TempDir t;
  const Bytes text = TextData(20000, 9);
  const Bytes letters = NoRepeats();
  size_t split = 0;
  for (size_t n = 1024; n < 2048; ++n) {
    SCOPED_TRACE(n);
    const Bytes data = text + letters.substr(0, n);
    Parsed p = CheckStream(t.path(), data, EngineDeflate(t.path(), data));
    ASSERT_FALSE(p.blocks.empty());
    if (p.blocks.size() >= 2 && p.blocks.back().symbols == kSplitChunkSymbols) ++split;
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_EQ(split, 1u) << "one final block of the last chunk alone";
}

// Without any match the distance code still has two one-bit codes (HDIST 2); literals from a
// small alphabet make the dynamic code the smallest form. The letters' mix drifts along the
// sequence, so it may take more than one block; every one of them is like that.
TEST(Deflate, ABlockWithoutMatches) {
  qt::TempDir t;
  Bytes data = NoRepeats();
  Parsed p = CheckStream(t.path(), data, EngineDeflate(t.path(), data));
  ASSERT_GE(p.blocks.size(), 1u);
  for (const BlockInfo& b : p.blocks) {
    EXPECT_EQ(b.type, 2);
    EXPECT_EQ(b.matches, 0u);
    EXPECT_EQ(b.hdist, 2);
    EXPECT_EQ(b.hlit, 257);
  }
}

// Code trees. Fibonacci frequencies give a Huffman tree as deep as it can get: the lengths are
// limited (15 for literal/length and distance codes, 7 for code-length codes) and still form a
// complete prefix code with canonical codes, and the size counted is the cost of the lengths
// handed out. A tree with fewer than two symbols gets symbols added that cost nothing.
TEST(DeflateTrees, BuildCodeTree) {
  using namespace zipdeflate;
  struct Case {
    const char* name;
    int symbols, maxLength;
    std::vector<std::pair<int, uint16_t>> freq;  // symbol, frequency
    std::vector<int> added;                      // symbols the builder must add
  };
  auto fib = [](int count, int first, int step) {
    std::vector<std::pair<int, uint16_t>> v;
    uint32_t a = 1, b = 1;
    for (int i = 0; i < count; ++i) {
      v.push_back({first + i * step, static_cast<uint16_t>(a)});
      uint32_t c = a + b;
      a = b;
      b = c;
    }
    return v;
  };
  std::vector<Case> cases = {
      {"literal/length code, 22 Fibonacci frequencies", 286, 15, fib(22, 3, 13), {}},
      {"distance code, 22 Fibonacci frequencies", 30, 15, fib(22, 4, 1), {}},
      {"code-length code, 19 Fibonacci frequencies", 19, 7, fib(19, 0, 1), {}},
      {"equal frequencies", 286, 15, {}, {}},
      {"one symbol above 1", 30, 15, {{5, 40}}, {0}},
      {"symbol 1 alone", 30, 15, {{1, 7}}, {2}},
      {"no symbol at all", 30, 15, {}, {0, 1}},
  };
  for (int i = 0; i < 286; ++i) cases[3].freq.push_back({i, 50});
  State saved = D;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TreeNode> tree(2 * c.symbols + 1, TreeNode{0, 0});
    std::vector<uint16_t> heap(kLiteralNodes);
    std::vector<uint8_t> depth(kLiteralNodes);
    std::vector<uint16_t> count(kMaxBits + 1);
    D.heap = heap.data();
    D.depth = depth.data();
    D.lengthCount = count.data();
    D.dynamicSize = 0;
    D.fixedSize = 0;
    std::vector<uint32_t> freq(c.symbols, 0);
    for (auto [sym, f] : c.freq) freq[sym] = tree[sym].freqOrCode = f;
    TreeDesc desc{tree.data(), nullptr, nullptr, c.symbols, c.symbols, c.maxLength, 0};
    BuildCodeTree(desc);
    // The unlimited code would be deeper than the limit in the Fibonacci cases.
    if (std::string(c.name).find("Fibonacci") != std::string::npos) {
      EXPECT_GT(HuffmanDepth(freq), c.maxLength);
    }
    std::vector<int> lengths(c.symbols);
    uint64_t kraft = 0, cost = 0;
    int maxCode = -1;
    for (int n = 0; n < c.symbols; ++n) {
      lengths[n] = tree[n].dadOrLen;
      bool used = freq[n] != 0 || std::find(c.added.begin(), c.added.end(), n) != c.added.end();
      if (used) maxCode = n;
      if (!used) {
        EXPECT_EQ(lengths[n], 0) << n;
        continue;
      }
      EXPECT_GE(lengths[n], 1) << n;
      EXPECT_LE(lengths[n], c.maxLength) << n;
      kraft += uint64_t{1} << (c.maxLength - lengths[n]);
      cost += uint64_t{freq[n]} * static_cast<uint64_t>(lengths[n]);
    }
    EXPECT_EQ(kraft, uint64_t{1} << c.maxLength) << "a complete code";
    EXPECT_EQ(D.dynamicSize, cost);
    EXPECT_EQ(desc.maxCode, maxCode);
    // Canonical codes, stored bit-reversed: shorter codes first, within a length in symbol order.
    uint32_t code = 0;
    for (int len = 1; len <= c.maxLength; ++len) {
      for (int n = 0; n < c.symbols; ++n) {
        if (lengths[n] != len) continue;
        uint32_t reversed = 0;
        for (int b = 0; b < len; ++b) reversed |= ((code >> b) & 1u) << (len - 1 - b);
        EXPECT_EQ(tree[n].freqOrCode, reversed) << "symbol " << n;
        ++code;
      }
      code <<= 1;
    }
  }
  D = saved;
}

TEST(Deflate, TextFlag) {
  qt::TempDir t;
  EXPECT_EQ(EngineDeflate(t.path(), TextData(50000, 1)).textFlag, 1);
  EXPECT_EQ(EngineDeflate(t.path(), RandomData(50000, 1)).textFlag, 0);
  // Judged on the first block only: text after a binary start does not count.
  EXPECT_EQ(EngineDeflate(t.path(), RandomData(20000, 2) + TextData(200000, 2)).textFlag, 0);
}

// Levels outside 1..9 behave as 5; levels 1 and 9 carry their flag bits.
TEST(Deflate, Levels) {
  qt::TempDir t;
  Bytes data = TextData(100000, 8) + Executables(100000);
  DeflateRun five = EngineDeflate(t.path(), data, 5);
  EXPECT_EQ(five.flags, 0);
  for (uint8_t level : {0, 10, 255}) {
    DeflateRun r = EngineDeflate(t.path(), data, level);
    EXPECT_TRUE(r.out == five.out) << "level " << int(level);
    EXPECT_EQ(r.flags, 0);
  }
  for (uint8_t level = 1; level <= 9; ++level) {
    SCOPED_TRACE(int(level));
    DeflateRun r = EngineDeflate(t.path(), data, level);
    CheckStream(t.path(), data, r);
    EXPECT_EQ(r.flags, level == 1 ? 4 : level == 9 ? 2 : 0);
  }
}

TEST(Deflate, MemoryShortageAtEveryAllocation) {
  qt::TempDir t;
  Bytes data = TextData(40000, 3);
  for (uint32_t n = 1; n <= 20; ++n) {
    SCOPED_TRACE(n);
    DeflateRun r = EngineDeflate(t.path(), data, 5, n);
    EXPECT_EQ(r.status, kStatusNoMemory);
    EXPECT_EQ(r.heapAfter, r.heapBefore);
    EXPECT_TRUE(r.out.empty()) << "nothing is written";
  }
  DeflateRun r = EngineDeflate(t.path(), data, 5, 21);
  EXPECT_EQ(r.status, 0) << "the compressor takes twenty blocks, no more";
}

TEST(Deflate, FullDisk) {
  qt::TempDir t;
  Bytes data = TextData(100000, 4) + RandomData(30000, 4);
  size_t full = EngineDeflate(t.path(), data).out.size();
  for (long long after : {0LL, 1LL, 2LL, 100LL, 8192LL, static_cast<long long>(full / 2),
                          static_cast<long long>(full) - 1}) {
    SCOPED_TRACE(after);
    DosFailWritesAfter(after);
    DeflateRun r = EngineDeflate(t.path(), data);
    DosFailWritesAfter(-1);
    EXPECT_EQ(r.status, kDosWriteFault);
    EXPECT_EQ(r.heapAfter, r.heapBefore);
    EXPECT_LE(r.out.size(), static_cast<size_t>(after)) << "nothing more is written after the failure";
  }
}

// A source that cannot be read (a directory's descriptor) ends the compression with the read's
// error.
TEST(Deflate, ReadError) {
  qt::TempDir t;
  std::string out = t / "OUT";
  ASSERT_EQ(DosCreate(ZipNewArchiveFile, Text(out)), 0);
  ZipSourceFile.fd = open(t.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(ZipSourceFile.fd, 0);
  ZipIo.output = static_cast<uint8_t*>(DosGetMem(kZipOutputSize));
  size_t heap = DosHeapInUse();
  const uint16_t st = ZipDeflate(5);
  EXPECT_EQ(st, ArchiveStatus);
  EXPECT_EQ(DosHeapInUse(), heap);
  DosFreeMem(ZipIo.output, kZipOutputSize);
  ZipIo.output = nullptr;
  DosClose(ZipSourceFile);
  DosClose(ZipNewArchiveFile);
  EXPECT_NE(st, 0);
  EXPECT_NE(st, kStatusNoMemory);
  EXPECT_EQ(qt::ReadFile(out), "");
}

// Every file of the corpus, and every member of its ZIP archives as unzip gives it.
TEST(Deflate, CorpusRoundTrip) {
  qt::TempDir t;
  namespace fs = std::filesystem;
  int files = 0;
  for (const auto& e : fs::recursive_directory_iterator(qt::CorpusPath(""))) {
    if (!e.is_regular_file()) continue;
    std::string path = e.path().string();
    SCOPED_TRACE(path);
    Bytes data = qt::ReadFile(path);
    CheckStream(t.path(), data, EngineDeflate(t.path(), data));
    ++files;
    if (path.ends_with(".ZIP") || path.ends_with(".zip")) {
      int rc = 0;
      Bytes names = Sh("zipinfo -1 " + ShellQuote(path) + " 2>/dev/null", &rc);
      size_t pos = 0;
      while (pos < names.size()) {
        size_t nl = names.find('\n', pos);
        std::string name = names.substr(pos, nl - pos);
        pos = nl == std::string::npos ? names.size() : nl + 1;
        if (name.empty() || name.back() == '/') continue;
        SCOPED_TRACE(name);
        Bytes member = Sh("unzip -p " + ShellQuote(path) + " " + ShellQuote(name) + " 2>/dev/null", &rc);
        CheckStream(t.path(), member, EngineDeflate(t.path(), member));
        ++files;
      }
    }
  }
  EXPECT_GT(files, 40);
}

}  // namespace
