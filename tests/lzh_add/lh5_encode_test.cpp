// The lh5 encoder on its own: its tokens against a brute-force reference of the match finder's
// and the lazy choice's rules, its blocks against the block buffer's size, the
// single-symbol table forms, the output budget, and round trips through the engine's decoder.
#include <gtest/gtest.h>

#include <filesystem>

#include "lh5_test_util.h"

namespace {

using namespace lh5test;

// Checks the parsed stream's blocks against a buffer of bufSize bytes: every block but the
// last ends at a group of eight tokens, once the buffer holds bufSize - 24 bytes or more, and
// the block would not have ended one group earlier.
void ExpectBlocksFill(const Parsed& p, uint32_t bufSize) {
  for (size_t b = 0; b < p.blocks.size(); ++b) {
    const Block& blk = p.blocks[b];
    const size_t bytes = BlockBytes(p.tokens, blk.firstToken, blk.count);
    EXPECT_LE(bytes, bufSize) << "block " << b;
    if (b + 1 == p.blocks.size()) break;
    EXPECT_EQ(blk.count % 8, 0u) << "block " << b;
    EXPECT_GE(bytes, bufSize - 24) << "block " << b;
    const size_t withoutLastGroup = BlockBytes(p.tokens, blk.firstToken, blk.count - 8);
    EXPECT_LT(withoutLastGroup, bufSize - 24) << "block " << b;
  }
}

struct DataCase {
  const char* name;
  std::string (*make)();
};

std::string Text60k() { return TextData(60000); }
std::string Exe60k() { return ExecutableData(60000); }
// Runs of every length around the match limits, with noise between them.
std::string Runs() {
  std::string s;
  std::mt19937 rng(4);
  for (int len : {1, 2, 3, 4, 5, 255, 256, 257, 258, 511, 512, 513, 1000, 3, 770}) {
    s += std::string(static_cast<size_t>(len), static_cast<char>('a' + len % 26));
    for (int k = 0; k < 5; ++k) s.push_back(static_cast<char>(rng()));
  }
  return s + RandomData(20000, 5) + std::string(20000, '\0');
}
// Random blocks repeated at distances around the dictionary's size, over the buffer's slide.
std::string FarRepeats() {
  std::string s = RandomData(8000, 6);
  s += RandomData(190, 7) + s.substr(0, 400);     // 400 bytes from 8190 back
  s += RandomData(9000, 8);
  s += s.substr(s.size() - 8191, 300);            // exactly at the limit
  s += RandomData(500, 9);
  s += s.substr(s.size() - 8192, 300);            // one byte too far
  return s + TextData(20000, 10);
}
// Short periods (overlapping matches) and many equally long candidates.
std::string Periodic() {
  std::string s;
  for (int i = 0; i < 30000; ++i) s.push_back(static_cast<char>("abcab"[i % 5]));
  for (int i = 0; i < 30000; ++i) s.push_back(static_cast<char>((i % 7) * 3 + (i / 700) % 3));
  return s;
}

class TokensTest : public Lh5Test, public ::testing::WithParamInterface<DataCase> {};

// Every token is the reference's; the stream decodes to the data with the parser and with the
// engine, and its CRC-16 is the data's.
TEST_P(TokensTest, FollowTheReference) {
  const std::string data = GetParam().make();
  const Packed r = Pack(data);
  ASSERT_EQ(r.status, 0);
  EXPECT_FALSE(r.unpackable);
  EXPECT_EQ(r.bytesRead, data.size());
  EXPECT_EQ(r.crc, Crc16(data));
  EXPECT_EQ(r.blockSize, 12288u);
  const Parsed p = ParseLh5(r.stream, data.size());
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_TRUE(p.out == data);
  const std::vector<Token> ref = ReferenceCoder(data, p.blocks, 12288).Run();
  ASSERT_EQ(p.tokens.size(), ref.size());
  size_t matches = 0;
  for (size_t i = 0; i < p.tokens.size(); ++i) {
    const Token& a = p.tokens[i];
    const Token& b = ref[i];
    ASSERT_EQ(a.at, b.at) << "token " << i;
    ASSERT_EQ(a.match, b.match) << "token " << i << " at " << a.at;
    if (a.match) {
      ASSERT_EQ(a.length, b.length) << "at " << a.at;
      ASSERT_EQ(a.distance, b.distance) << "at " << a.at;
      ++matches;
    } else {
      ASSERT_EQ(a.literal, b.literal) << "at " << a.at;
    }
  }
  EXPECT_GT(matches, 100u);
  for (const Token& t : p.tokens) EXPECT_LE(t.distance, 8190);
  ExpectBlocksFill(p, 12288);
  auto [status, bytes] = Unpack(r.stream, data);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(bytes == data);
  EXPECT_EQ(DosHeapInUse(), heapBase_);
}

INSTANTIATE_TEST_SUITE_P(Data, TokensTest,
                         ::testing::Values(DataCase{"text", Text60k}, DataCase{"executable", Exe60k},
                                           DataCase{"runs", Runs}, DataCase{"farRepeats", FarRepeats},
                                           DataCase{"periodic", Periodic}),
                         [](const auto& info) { return std::string(info.param.name); });

class EncodeTest : public Lh5Test {};

// The buffer grows in 4096-byte steps while the tree areas (148525 bytes) plus the larger
// buffer stay below the free memory, and stays below 16384.
TEST(Lh5BlockBuffer, SizeFromFreeMemory) {
  const struct {
    size_t free;
    uint32_t size;
  } cases[] = {{0, 0},
               {148525 + 4095, 0},
               {148525 + 4096, 4096},
               {148525 + 8192, 4096},
               {148525 + 8193, 8192},
               {148525 + 12288, 8192},
               {148525 + 12289, 12288},
               {148525 + 16384, 12288},
               {148525 + 16385, 12288},
               {size_t{1} << 30, 12288}};
  for (const auto& c : cases) EXPECT_EQ(Lh5BlockBufferSize(c.free), c.size) << c.free;
}

// The Huffman construction: lengths of at most 16 bits that fill the code space exactly. The
// expected lengths were worked out by hand from the rules (heap order, depth counts, the
// limiting loop) for each case:
// - 20 symbols of Fibonacci frequencies 1, 1, 2, 3, ... 6765 reach depth 19 unlimited (two
//   leaves at 19, one at each of 18 to 1). Counted as 16 they overfill the space by 3: the
//   three rounds leave six codes of 16 bits, one of 15, none of 14 and one each of 13 to 1,
//   given to the least frequent first.
// - 510 equal frequencies: two codes of 8 bits and 508 of 9 (2 * 2 + 508 = 512); the leaves
//   taken first from the heap (the last two in symbol order here: the first 254 pairs merge
//   before the last two leaves) get the longer codes.
// - Two symbols: one bit each; one symbol or none: the single-symbol form (no lengths).
TEST(Lh5Huffman, LengthsFromFrequencies) {
  struct Case {
    const char* what;
    std::vector<uint16_t> freq;
    std::vector<uint8_t> len;  // empty: only the code-space checks
  };
  std::vector<Case> cases;
  {
    Case c{"fibonacci", {}, {16, 16, 16, 16, 16, 16, 15, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}};
    uint16_t a = 1, b = 1;
    for (int i = 0; i < 20; ++i) {
      c.freq.push_back(a);
      const uint16_t t = static_cast<uint16_t>(a + b);
      a = b;
      b = t;
    }
    cases.push_back(c);
  }
  cases.push_back({"equal", std::vector<uint16_t>(510, 20), {}});
  cases.push_back({"two", {0, 7, 0, 3}, {0, 1, 0, 1}});
  cases.push_back({"one", {0, 0, 9}, {0, 0, 0}});
  cases.push_back({"none", {0, 0}, {0, 0}});
  // Fibonacci frequencies spread over a whole c-table, among symbols that do not occur.
  {
    Case c{"fibonacci in 510", std::vector<uint16_t>(510, 0), {}};
    uint16_t a = 1, b = 1;
    for (int i = 0; i < 20; ++i) {
      c.freq[static_cast<size_t>(i * 25 + 3)] = a;
      const uint16_t t = static_cast<uint16_t>(a + b);
      a = b;
      b = t;
    }
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int n = static_cast<int>(c.freq.size());
    std::vector<uint8_t> len(c.freq.size(), 0xEE);
    ASSERT_TRUE(Lh5CodeLengths(c.freq.data(), n, len.data()));
    if (!c.len.empty()) {
      EXPECT_EQ(len, c.len);
    }
    int occurring = 0;
    for (uint16_t f : c.freq) occurring += f != 0;
    uint32_t space = 0;
    for (int i = 0; i < n; ++i) {
      const size_t si = static_cast<size_t>(i);
      EXPECT_LE(len[si], 16) << i;
      // Only occurring symbols have a code, and only when there are two or more of them.
      EXPECT_EQ(len[si] != 0, occurring >= 2 && c.freq[si] != 0) << i;
      if (len[si]) space += 1u << (16 - len[si]);
      // A more frequent symbol never has a longer code.
      for (int j = 0; j < n; ++j) {
        const size_t sj = static_cast<size_t>(j);
        if (c.freq[si] > c.freq[sj] && c.freq[sj] != 0) {
          EXPECT_LE(len[si], len[sj]) << i << " " << j;
        }
      }
    }
    if (occurring >= 2) {
      EXPECT_EQ(space, 1u << 16);
    }
  }
  // The Fibonacci lengths spread over the table are those of the 20 symbols on their own.
  std::vector<uint8_t> spread(510, 0);
  ASSERT_TRUE(Lh5CodeLengths(cases.back().freq.data(), 510, spread.data()));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(spread[static_cast<size_t>(i * 25 + 3)], cases[0].len[static_cast<size_t>(i)]) << i;
}

// With less memory the blocks are smaller and end where the smaller buffer is full; every size
// decodes to the data. Below the need of the smallest buffer nothing is packed (8) and nothing
// stays allocated.
TEST_F(EncodeTest, BlockBufferFollowsTheMemoryLeft) {
  const std::string data = TextData(100000, 12);
  std::map<uint32_t, std::string> streams;
  for (uint32_t want : {4096u, 8192u, 12288u}) {
    SCOPED_TRACE(want);
    // Pack holds the output buffer, then the window area, before the encoder sizes its buffer.
    DosSetHeapBudget(DosHeapInUse() + kLzhOutputSize + kLh5WorkAlloc + kLh5TreeNeed + want + 1);
    const Packed r = Pack(data);
    DosSetHeapBudget(0);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.blockSize, want);
    const Parsed p = ParseLh5(r.stream, data.size());
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_TRUE(p.out == data);
    EXPECT_GT(p.blocks.size(), 2u);
    ExpectBlocksFill(p, want);
    streams[want] = r.stream;
    EXPECT_EQ(Unpack(r.stream, data).second, data);
  }
  EXPECT_NE(streams[4096], streams[8192]);
  EXPECT_NE(streams[8192], streams[12288]);

  DosSetHeapBudget(DosHeapInUse() + kLzhOutputSize + kLh5WorkAlloc + kLh5TreeNeed + 4095);
  const Packed r = Pack(data);
  DosSetHeapBudget(0);
  EXPECT_EQ(r.status, kStatusNoMemory);
  EXPECT_TRUE(r.stream.empty());
  EXPECT_EQ(DosHeapInUse(), heapBase_);
}

// Every allocation of the work memory can fail: 8, and nothing is held.
TEST_F(EncodeTest, EveryAllocationCanFail) {
  for (uint32_t n = 1; n <= 5; ++n) {
    SCOPED_TRACE(n);
    DosFailNthAlloc(n);
    EXPECT_FALSE(Lh5GetEncodeMem());
    EXPECT_EQ(ArchiveStatus, kStatusNoMemory);
    DosFailNthAlloc(0);
    EXPECT_EQ(DosHeapInUse(), heapBase_);
  }
  EXPECT_TRUE(Lh5GetEncodeMem());
  Lh5FreeEncodeMem();
  Lh5FreeEncodeMem();  // a second release is harmless
  EXPECT_EQ(DosHeapInUse(), heapBase_);
}

// Ten distinct bytes cost more than ten bytes packed: the budget runs out, the encoder gives
// up and writes no byte beyond it.
TEST_F(EncodeTest, GivesUpWhenPackingDoesNotPay) {
  const std::string data = "0123456789";
  const Packed r = Pack(data, static_cast<uint32_t>(data.size()));
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.unpackable);
  EXPECT_TRUE(r.stream.empty());  // the ten bytes allowed stay in the output buffer
  // Without a budget the same data packs to more than ten bytes.
  EXPECT_GT(Pack(data).stream.size(), data.size());
  // A budget that is just enough is not given up.
  const size_t need = Pack(data).stream.size();
  const Packed exact = Pack(data, static_cast<uint32_t>(need));
  EXPECT_FALSE(exact.unpackable);
  EXPECT_EQ(exact.stream.size(), need);
  const Packed shortBy1 = Pack(data, static_cast<uint32_t>(need - 1));
  EXPECT_TRUE(shortBy1.unpackable);
}

// 100000 identical bytes: one literal, then matches of 256 bytes at distance 0, and the rest.
TEST_F(EncodeTest, IdenticalBytes) {
  const std::string data(100000, 'Z');
  const Packed r = Pack(data);
  ASSERT_EQ(r.status, 0);
  const Parsed p = ParseLh5(r.stream, data.size());
  ASSERT_TRUE(p.ok) << p.error;
  ASSERT_EQ(p.tokens.size(), 1u + 390u + 1u);
  EXPECT_FALSE(p.tokens[0].match);
  EXPECT_EQ(p.tokens[0].literal, 'Z');
  for (size_t i = 1; i <= 390; ++i) {
    EXPECT_TRUE(p.tokens[i].match);
    EXPECT_EQ(p.tokens[i].length, 256);
    EXPECT_EQ(p.tokens[i].distance, 0);
  }
  EXPECT_EQ(p.tokens.back().length, 99999 - 390 * 256);
  EXPECT_EQ(p.tokens.back().distance, 0);
  EXPECT_LT(r.stream.size(), 200u);
}

// Of two equally long earlier occurrences the nearer one is taken.
TEST_F(EncodeTest, NearestOfEquallyLongMatches) {
  const std::string data = "QWERTY1QWERTY2QWERTY";
  const Parsed p = ParseLh5(Pack(data).stream, data.size());
  ASSERT_TRUE(p.ok) << p.error;
  ASSERT_FALSE(p.tokens.empty());
  const Token& last = p.tokens.back();
  ASSERT_TRUE(last.match);
  EXPECT_EQ(last.at, 14u);
  EXPECT_EQ(last.length, 6);
  EXPECT_EQ(last.distance, 6);  // from 7 bytes back, not 14
}

// The farthest match starts 8191 bytes back (stored distance 8190); 8192 back is out of reach.
TEST_F(EncodeTest, DictionaryLimit) {
  for (size_t back : {8191u, 8192u}) {
    SCOPED_TRACE(back);
    const std::string head = RandomData(300, 20);
    std::string data = head + RandomData(back - 300, 21) + head;
    const Parsed p = ParseLh5(Pack(data).stream, data.size());
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_TRUE(p.out == data);
    bool farMatch = false;
    for (const Token& t : p.tokens) {
      EXPECT_LE(t.distance, 8190);
      if (t.match && t.at >= back && t.distance == 8190 && t.length >= 250) farMatch = true;
    }
    EXPECT_EQ(farMatch, back == 8191);
  }
}

// A block of one literal byte repeated: the c-code in its single-symbol form, and a block
// without matches writes its p-table as a count of 0 and the symbol 0. The whole stream is
// derived by hand: 16 bits of count, t-table 5 + 5 zero bits, c-table 9 zero bits and the
// symbol in 9 bits, p-table 4 + 4 zero bits, and the codes take no bits.
TEST_F(EncodeTest, SingleSymbolForms) {
  BitWriter w;
  w.Put(2, 16);
  w.Put(0, 5);
  w.Put(0, 5);
  w.Put(0, 9);
  w.Put('A', 9);
  w.Put(0, 4);
  w.Put(0, 4);
  EXPECT_EQ(Pack("AA").stream, w.Done());

  std::string distinct;
  for (int c = 0; c < 256; ++c) distinct.push_back(static_cast<char>((c * 7) & 0xFF));
  const Parsed p = ParseLh5(Pack(distinct).stream, distinct.size());
  ASSERT_TRUE(p.ok) << p.error;
  ASSERT_EQ(p.blocks.size(), 1u);
  EXPECT_FALSE(p.blocks[0].cSingle);
  EXPECT_TRUE(p.blocks[0].pSingle);
  EXPECT_EQ(p.blocks[0].pSymbol, 0);
  EXPECT_EQ(p.blocks[0].matches, 0u);
}

// Sizes around the dictionary, the buffer's slide and the block buffer sizes, and long files
// of text and executables: each decodes through the engine to the same bytes.
TEST_F(EncodeTest, SizesRoundTrip) {
  for (size_t n : {1u, 2u, 3u, 4095u, 4096u, 4097u, 7935u, 7936u, 7937u, 8191u, 8192u, 8193u, 12287u, 12288u,
                   12289u, 16383u, 16384u, 16385u, 24576u, 24577u}) {
    for (int kind = 0; kind < 2; ++kind) {
      SCOPED_TRACE(std::to_string(n) + (kind ? " executable" : " text"));
      const std::string data = kind ? ExecutableData(n) : TextData(n, static_cast<unsigned>(n));
      const Packed r = Pack(data);
      ASSERT_EQ(r.status, 0);
      EXPECT_EQ(r.crc, Crc16(data));
      const Parsed p = ParseLh5(r.stream, data.size());
      ASSERT_TRUE(p.ok) << p.error;
      EXPECT_TRUE(p.out == data);
      auto [status, bytes] = Unpack(r.stream, data);
      EXPECT_EQ(status, 0);
      EXPECT_TRUE(bytes == data);
    }
  }
}

TEST_F(EncodeTest, LongFilesRoundTrip) {
  for (int kind = 0; kind < 3; ++kind) {
    SCOPED_TRACE(kind);
    const std::string data = kind == 0 ? TextData(1300000, 30) : kind == 1 ? ExecutableData(1200000)
                                                                           : RandomData(1100000, 31);
    const Packed r = Pack(data);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.bytesRead, data.size());
    auto [status, bytes] = Unpack(r.stream, data);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(bytes == data);
    if (kind == 0) {
      EXPECT_LT(r.stream.size(), data.size() / 3);
    } else if (kind == 2) {
      EXPECT_GT(r.stream.size(), data.size());  // random data does not shrink
    }
  }
}

// Every file of the corpus (archives of both formats, their self-extracting stubs, the
// notes) packs and decodes through the engine to the same bytes.
TEST_F(EncodeTest, CorpusFilesRoundTrip) {
  size_t files = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(qt::CorpusPath(""))) {
    if (!e.is_regular_file()) continue;
    SCOPED_TRACE(e.path().string());
    const std::string data = qt::ReadFile(e.path().string());
    if (data.empty()) continue;
    const Packed r = Pack(data);
    ASSERT_EQ(r.status, 0);
    auto [status, bytes] = Unpack(r.stream, data);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(bytes == data);
    ++files;
  }
  EXPECT_GT(files, 30u);
}

// A full disk while the output goes out: 101, and packing stops.
TEST_F(EncodeTest, ShortWriteStops) {
  const std::string data = TextData(40000, 40);
  for (long long after : {0LL, 100LL, 4095LL, 4096LL, 5000LL}) {
    SCOPED_TRACE(after);
    DosFailWritesAfter(after);
    const Packed r = Pack(data);
    DosFailWritesAfter(-1);
    EXPECT_EQ(r.status, kDosWriteFault);
    EXPECT_EQ(DosHeapInUse(), heapBase_);
  }
}

}  // namespace
