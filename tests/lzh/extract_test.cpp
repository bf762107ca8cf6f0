// Extraction: stored, lh1 and lh5 members, hand-made lh5 streams for the decoder's edges, the
// failure statuses and what is left on disk.
#include <gtest/gtest.h>

#include <random>

#include "lzh_test_util.h"

namespace {

using namespace lzhtest;

Member Lh5(const std::string& name, const std::string& stream, const std::string& expected) {
  Member m;
  m.method = "-lh5-";
  m.name = name;
  m.packed = stream;
  m.unpacked = static_cast<uint32_t>(expected.size());
  m.crc = Crc16(expected);
  return m;
}

Member Lh1(const std::string& name, const std::string& data, int maxChain = 64) {
  Member m;
  m.method = "-lh1-";
  m.name = name;
  lh1enc::Encoder enc(maxChain);
  m.packed = enc.Encode(data);
  m.unpacked = static_cast<uint32_t>(data.size());
  m.crc = Crc16(data);
  return m;
}

// A t-code of four symbols of 2 bits (0 = one zero length, 1 = a short zero run, 2 = a long
// zero run, 3 = length 1), and with it a c-code of two symbols of 1 bit: a (code 0) and
// b (code 1), a < b.
void TwoSymbolTables(BitWriter& w, unsigned a, unsigned b, unsigned pSymbol) {
  w.Put(4, 5);  // t: four lengths
  w.Put(2, 3);
  w.Put(2, 3);
  w.Put(2, 3);
  w.Put(0, 2);  // no zero run after the third
  w.Put(2, 3);
  w.Put(b + 1, 9);  // c: b + 1 lengths
  auto zeros = [&](unsigned n) {
    while (n >= 20) {
      unsigned k = std::min(n, 20u + 511u);
      w.Put(2, 2);  // t-symbol 2
      w.Put(k - 20, 9);
      n -= k;
    }
    while (n >= 3) {
      unsigned k = std::min(n, 18u);
      w.Put(1, 2);  // t-symbol 1
      w.Put(k - 3, 4);
      n -= k;
    }
    while (n-- > 0) w.Put(0, 2);  // t-symbol 0
  };
  zeros(a);
  w.Put(3, 2);  // length 1
  zeros(b - a - 1);
  w.Put(3, 2);
  w.Put(0, 4);  // p: single symbol
  w.Put(pSymbol, 4);
}

struct StreamCase {
  const char* what;
  std::string stream;
  std::string expected;   // the bytes the member holds (its size and CRC-16)
  uint16_t status;
  std::string written;    // what the output file holds afterwards
  bool kept = true;       // whether there is an output file afterwards
};

std::vector<StreamCase> StreamCases() {
  std::vector<StreamCase> cases;
  {
    BitWriter w;
    SingleSymbolBlock(w, 3, 'A', 0);
    SingleSymbolBlock(w, 2, 'B', 0);
    cases.push_back({"single-symbol blocks take no bits per code", w.Done(), "AAABB", 0, "AAABB"});
  }
  {
    BitWriter w;
    SingleSymbolBlock(w, 1, 256 + 7, 0);  // one match of 10 at distance 0, before any byte
    cases.push_back({"a first match copies the initial spaces", w.Done(), std::string(10, ' '), 0,
                     std::string(10, ' ')});
  }
  {
    // match 10 from 22 back, literal X, match 10 from 17 back (still in the spaces), X run.
    BitWriter w;
    w.Put(3, 16);
    TwoSymbolTables(w, 'X', 256 + 7, 5);  // p-code 5: distance 16 + 4 bits
    w.Put(1, 1);
    w.Put(5, 4);  // d = 21
    w.Put(0, 1);
    w.Put(1, 1);
    w.Put(0, 4);  // d = 16
    std::string exp = std::string(10, ' ') + "X" + std::string(10, ' ');
    cases.push_back({"matches reaching before the first byte give spaces", w.Done(), exp, 0, exp});
  }
  {
    BitWriter w;
    w.Put(2, 16);
    TwoSymbolTables(w, 'X', 256 + 7, 0);
    w.Put(0, 1);  // X
    w.Put(1, 1);  // match 10 at distance 0: the X repeated
    cases.push_back({"an overlapping match repeats bytes", w.Done(), std::string(11, 'X'), 0, std::string(11, 'X')});
  }
  {
    // A position code of 15 (a broken stream: the dictionary needs 13) reaches 16384 + 16300
    // back: in the ring that is a source just ahead of the destination (found by fuzzing).
    BitWriter w;
    w.Put(2, 16);
    TwoSymbolTables(w, 'X', 509, 15);
    w.Put(0, 1);
    w.Put(1, 1);
    w.Put(16300, 14);
    std::string exp = "X" + std::string(256, ' ');
    cases.push_back({"a distance beyond the dictionary", w.Done(), exp, 0, exp});
  }
  {
    BitWriter w;
    SingleSymbolBlock(w, 16384, 'Z', 0);
    cases.push_back({"output ending on a ring boundary", w.Done(), std::string(16384, 'Z'), 0,
                     std::string(16384, 'Z')});
  }
  {
    BitWriter w;
    SingleSymbolBlock(w, 0, 'Q', 0);  // a count of 0 is 65536 codes
    SingleSymbolBlock(w, 1, 'R', 0);
    std::string exp = std::string(65536, 'Q') + "R";
    cases.push_back({"block count 0 decodes 65536 codes", w.Done(), exp, 0, exp});
  }
  {
    BitWriter w;
    SingleSymbolBlock(w, 1, 256 + 9, 0);  // a match of 12 for a member of 5 bytes
    cases.push_back({"a final match past the size is damage: nothing stays", w.Done(), "     ", kStatusBadData, "",
                     false});
  }
  {
    BitWriter w;
    SingleSymbolBlock(w, 2, 256 + 2, 0);
    cases.push_back({"a final match that ends on the size", w.Done(), std::string(10, ' '), 0, std::string(10, ' ')});
  }
  {
    BitWriter w;
    SingleSymbolBlock(w, 3, 'A', 0);
    cases.push_back({"CRC-16 differs", w.Done(), "AAB", kStatusLzhCrc, "AAA"});
  }
  // Blocks of 5 codes whose tables the decoder must refuse: the fields after the block count
  // as (value, bits), then zeros.
  struct Field {
    unsigned value;
    int bits;
  };
  const struct {
    const char* what;
    std::vector<Field> fields;
  } refused[] = {
      {"t-table count above 19", {{20, 5}}},
      {"c-table count above 510", {{0, 5}, {0, 5}, {511, 9}}},
      {"p-table count above 14", {{0, 5}, {0, 5}, {0, 9}, {'A', 9}, {15, 4}}},
      {"t-lengths overfill the code space", {{3, 5}, {1, 3}, {1, 3}, {1, 3}, {0, 2}}},
      {"t-lengths leave the code space short", {{2, 5}, {1, 3}, {2, 3}}},
      {"t-lengths all zero", {{3, 5}, {0, 9}, {0, 2}}},
      {"a t-length above 16", {{1, 5}, {7, 3}, {0x3FF, 10} /* 7 + 10 */, {0, 1}}},
      {"c zero run beyond the count",
       {{4, 5}, {2, 3}, {2, 3}, {2, 3}, {0, 2}, {2, 3},
        {5, 9},            // five c-lengths ...
        {2, 2}, {0, 9}}},  // ... and a run of 20 zeros
  };
  for (const auto& r : refused) {
    BitWriter w;
    w.Put(5, 16);
    for (const Field& f : r.fields) w.Put(f.value, f.bits);
    w.Put(0, 32);
    cases.push_back({r.what, w.Done(), "12345", kStatusBadData, ""});
  }
  return cases;
}

TEST_F(LzhTest, Lh5Streams) {
  for (const StreamCase& c : StreamCases()) {
    SCOPED_TRACE(c.what);
    Put("ARC.LZH", Archive({Lh5("OUT.BIN", c.stream, c.expected)}));
    uint16_t listing = 1;
    ExtractEach(Dos("ARC.LZH"), &listing, [&](const Extracted& x, const LzhEntry&) {
      EXPECT_EQ(x.status, c.status);
      // lh5 keeps its output, also a partial one, but for a stream that runs past the size.
      ASSERT_EQ(Exists("OUT.BIN"), c.kept);
      if (c.kept) {
        EXPECT_TRUE(Get("OUT.BIN") == c.written) << Get("OUT.BIN").size();
      }
    });
    EXPECT_EQ(listing, 0);
    EXPECT_EQ(DosHeapInUse(), heapBase_);
  }
}

// The packed size limits what is read: past it the decoder is fed zero bytes, not the bytes
// that follow in the file; the end of the file inside the packed data is an error.
TEST_F(LzhTest, Lh5PackedSizeAndEndOfFile) {
  BitWriter w;
  SingleSymbolBlock(w, 3, 'A', 0);
  SingleSymbolBlock(w, 2, 'B', 0);
  const std::string stream = w.Done();
  ASSERT_EQ(stream.size(), 13u);
  ASSERT_EQ(stream.back(), '\0');  // the last byte is the second block's p-table: zero bits
  Member cut = Lh5("OUT.BIN", stream.substr(0, 12), "AAABB");
  // The next header starts with 0xFF (a name of 233 characters): as stream bits it would
  // read as a p-table count of 15.
  Member next = Stored(std::string(233, 'N'), "n");
  struct Case {
    const char* what;
    std::string archive;
    uint16_t status;
  } cases[] = {
      {"zeros after the packed size", Archive({cut, next}), 0},
      {"packed size reaches the end of the file", Archive({Lh5("OUT.BIN", stream, "AAABB")}, false), 0},
      {"file ends inside the packed data", [&] {
         std::string a = Archive({Lh5("OUT.BIN", stream, "AAABB")}, false);
         return a.substr(0, a.size() - 1);
       }(), kStatusBadData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put("ARC.LZH", c.archive);
    uint16_t listing = 1;
    ExtractFirst(Dos("ARC.LZH"), &listing, [&](const Extracted& x, const LzhEntry&) {
      EXPECT_EQ(x.status, c.status);
      if (c.status == 0) {
        EXPECT_EQ(Get("OUT.BIN"), "AAABB");
      }
    });
    EXPECT_EQ(listing, 0);
  }
}

// lh1 members from an encoder written apart from the engine; lhasa agrees on every archive.
TEST_F(LzhTest, Lh1Members) {
  std::mt19937 rng(7);
  auto random = [&](size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
  };
  std::string text;
  while (text.size() < 200000) text += "The quick brown fox " + std::to_string(rng() % 1000) + " jumps.\r\n";
  struct Case {
    const char* what;
    std::string data;
    int maxChain;
  } cases[] = {
      {"empty", "", 64},
      {"one byte", "x", 64},
      {"text", text, 64},
      {"random bytes", random(50000), 64},
      {"a long run", std::string(100000, 'r'), 64},
      {"starts with spaces: the first match reaches the initial spaces", "        spaces first", 64},
      // The code tree is rebuilt before the 32455th symbol.
      {"32454 literals", random(32454), 0},
      {"32455 literals", random(32455), 0},
      {"32456 literals", random(32456), 0},
      {"several rebuilds", random(200000), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put("ARC.LZH", Archive({Lh1("OUT.BIN", c.data, c.maxChain)}));
    ASSERT_TRUE(LhasaTests(Host("ARC.LZH")));
    uint16_t listing = 1;
    ExtractEach(Dos("ARC.LZH"), &listing, [&](const Extracted& x, const LzhEntry&) {
      EXPECT_EQ(x.status, 0);
      EXPECT_TRUE(Get("OUT.BIN") == c.data);
    });
    EXPECT_EQ(listing, 0);
  }
}

// Stored and lh1 data that ends early in the file: a read past the end (100), and the
// partial file is erased. A stored member whose size runs past its packed data reads the
// next member's bytes and fails its CRC.
TEST_F(LzhTest, StoredAndLh1DataEndingEarly) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i * 7919 % 1000) + "\n";
  const std::string lh1 = Archive({Lh1("OUT.BIN", text)}, false);
  const std::string lh0 = Archive({Stored("OUT.BIN", text)}, false);
  Member longer = Stored("OUT.BIN", "short");
  longer.unpacked = 9;
  struct Case {
    const char* what;
    std::string archive;
    uint16_t status;
    bool fileLeft;
  } cases[] = {
      {"lh1 cut by half", lh1.substr(0, lh1.size() / 2), kDosReadPastEnd, false},
      {"lh1 cut by one byte", lh1.substr(0, lh1.size() - 1), kDosReadPastEnd, false},
      {"lh1 complete, no end marker", lh1, 0, true},
      {"lh0 cut", lh0.substr(0, lh0.size() - 100), kDosReadPastEnd, false},
      {"lh0 size past its data", Archive({longer, Stored("NEXT.TXT", "next")}), kStatusCrc, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put("ARC.LZH", c.archive);
    uint16_t listing = 1;
    ExtractFirst(Dos("ARC.LZH"), &listing, [&](const Extracted& x, const LzhEntry&) {
      EXPECT_EQ(x.status, c.status);
      EXPECT_EQ(Exists("OUT.BIN"), c.fileLeft);
      if (c.status == 0) {
        EXPECT_TRUE(Get("OUT.BIN") == text);
      }
    });
  }
}

// Statuses and what is left on disk, for each way an extraction can fail.
TEST_F(LzhTest, FailureStatusesAndFiles) {
  std::string big(60000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>("abcdefgh"[i % 8] + i / 4096);
  Member badCrc0 = Stored("OUT.BIN", "data");
  badCrc0.crc ^= 1;
  Member badCrc1 = Lh1("OUT.BIN", "data data data");
  badCrc1.crc ^= 1;
  BitWriter w;
  SingleSymbolBlock(w, 0, 'Q', 0);
  SingleSymbolBlock(w, 0, 'Q', 0);
  Member bigLh5 = Lh5("OUT.BIN", w.Done(), std::string(131072, 'Q'));
  struct Case {
    const char* what;
    Member member;
    long long writeLimit;  // a full disk after this many bytes; -1 none
    uint16_t status;
    bool fileLeft;
  } cases[] = {
      {"stored, CRC-16 differs: the file stays", badCrc0, -1, kStatusCrc, true},
      {"lh1, CRC-16 differs: the file stays", badCrc1, -1, kStatusCrc, true},
      {"stored, disk full: the file is erased", Stored("OUT.BIN", big), 5000, kDosWriteFault, false},
      {"lh1, disk full: the file is erased", Lh1("OUT.BIN", big), 5000, kDosWriteFault, false},
      {"lh5, disk full: the partial file stays", bigLh5, 20000, kDosWriteFault, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put("ARC.LZH", Archive({c.member}));
    {
      ReadArchive a(Dos("ARC.LZH"));
      ASSERT_EQ(a.status, 0);
      DosFailWritesAfter(c.writeLimit);
      const uint16_t extracted = LzhExtractMembers(lzhtest::Engine(), a.dir, 0);
      DosFailWritesAfter(-1);
      EXPECT_EQ(extracted, c.status);
      EXPECT_EQ(Exists("OUT.BIN"), c.fileLeft);
      if (c.status == kDosWriteFault && c.fileLeft) {
        EXPECT_EQ(Get("OUT.BIN").size(), static_cast<size_t>(c.writeLimit));
      }
    }
    std::filesystem::remove(Host("OUT.BIN"));
    EXPECT_EQ(DosHeapInUse(), heapBase_);
  }
}

// A member the engine cannot unpack is refused before its output file is made: a file of
// that name already in the directory is neither truncated nor erased.
TEST_F(LzhTest, RefusedMethodsLeaveExistingFilesAlone) {
  struct Case {
    const char* method;
    uint16_t status;
  } cases[] = {
      {"-lh2-", kStatusUnsupported}, {"-lh8-", kStatusUnsupported}, {"-lhx-", kStatusUnsupported},
      // LArc's other ids, and the lh5 family's digits with LArc's letter.
      {"-lz2-", kStatusUnsupported}, {"-lz7-", kStatusUnsupported}, {"-lz6-", kStatusUnsupported},
      // A directory entry is passed over, and writes nothing either.
      {"-lhd-", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    Member m = Stored("OUT.BIN", "member data");
    m.method = c.method;
    Put("ARC.LZH", Archive({m}));
    Put("OUT.BIN", "an earlier file");
    uint16_t listing = 1;
    ExtractEach(Dos("ARC.LZH"), &listing, [&](const Extracted& x, const LzhEntry&) {
      EXPECT_EQ(x.status, c.status);
      EXPECT_EQ(Get("OUT.BIN"), "an earlier file");
      Put("KEEP.BIN", Get("OUT.BIN"));
    });
    EXPECT_EQ(listing, 0);
  }
}

// With two members where the first fails its CRC, only the first file is written.
TEST_F(LzhTest, FirstFailingMemberEndsTheExtraction) {
  BitWriter w;
  SingleSymbolBlock(w, 3, 'A', 0);
  const std::string stream = w.Done();
  Member bad0 = Stored("FIRST.TXT", "first");
  bad0.crc ^= 0x8000;
  struct Case {
    Member first;
    uint16_t status;
  } cases[] = {{bad0, kStatusCrc}, {Lh5("FIRST.TXT", stream, "AAB"), kStatusLzhCrc}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first.method);
    Put("ARC.LZH", Archive({c.first, Stored("SECOND.TXT", "second")}));
    EnterDir("OUT");
    {
      ReadArchive a(Dos("ARC.LZH"));
      EXPECT_EQ(LzhExtractMembers(lzhtest::Engine(), a.dir, 0), c.status);
      EXPECT_EQ(FilesIn("OUT"), std::vector<std::string>{"FIRST.TXT"});
    }
    std::filesystem::remove_all(Host("OUT"));
    ASSERT_EQ(DosChangeDir(Text("D:\\")), 0);
  }
}

// Output names: the last part of the stored name, "/" and "\" and ":" alike; a name that is
// a directory or ".." cannot be created and nothing is written elsewhere.
TEST_F(LzhTest, OutputNames) {
  struct Case {
    const char* stored;
    const char* out;
  } cases[] = {
      {"DIR\\SUB\\A.TXT", "A.TXT"}, {"dir/sub/b.txt", "b.txt"}, {"C:C.TXT", "C.TXT"},
      {"\\ABS\\D.TXT", "D.TXT"}, {"..\\..\\E.TXT", "E.TXT"}, {"/etc/F.TXT", "F.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(LzhOutputPath(Text(c.stored)), c.out);
    Put("ARC.LZH", Archive({Stored(c.stored, "content")}));
    EnterDir("OUT");
    uint16_t listing = 1;
    ExtractEach(Dos("ARC.LZH"), &listing, [&](const Extracted& x, const LzhEntry&) {
      EXPECT_EQ(x.status, 0);
      EXPECT_EQ(FilesIn("OUT"), std::vector<std::string>{c.out});
    });
    ASSERT_EQ(DosChangeDir(Text("D:\\")), 0);
    std::filesystem::remove_all(Host("OUT"));
  }
  // The name is cut to 79 first, the last part to 64.
  EXPECT_EQ(LzhOutputPath(Text(std::string(100, 'x') + "\\name.txt")).str(), std::string(64, 'x'));

  // A directory of the member's name is in the way: lh0/lh1 give 19963, lh5 the DOS code.
  MkDir("OUT/THERE.TXT");
  EnterDir("OUT");
  BitWriter w;
  SingleSymbolBlock(w, 2, 'A', 0);
  struct Blocked {
    Member m;
    uint16_t status;
  } blocked[] = {{Stored("THERE.TXT", "x"), kStatusCannotCreate}, {Lh5("THERE.TXT", w.Done(), "AA"), kDosAccessDenied},
                 {Stored("..", "x"), kStatusCannotCreate}};
  for (const Blocked& b : blocked) {
    SCOPED_TRACE(b.m.name);
    Put("ARC.LZH", Archive({b.m}));
    uint16_t listing = 1;
    ExtractEach(Dos("ARC.LZH"), &listing, [&](const Extracted& x, const LzhEntry&) { EXPECT_EQ(x.status, b.status); });
  }
  EXPECT_TRUE(FilesIn("OUT").empty());
  EXPECT_TRUE(FilesIn("").size() == 1);  // ARC.LZH only
}

// Time stamps and attributes: every output gets the member's stamp; the read-only bit is
// never given, so a later step can erase or overwrite the copy.
TEST_F(LzhTest, StampsAndAttributes) {
  BitWriter w;
  SingleSymbolBlock(w, 4, 'R', 0);
  Member lh5 = Lh5("RO5.TXT", w.Done(), "RRRR");
  lh5.attr = 0x21;
  lh5.stamp = 0x5A8B6C21;
  Member lh0 = Stored("RO0.TXT", "stored");
  lh0.attr = 0x21;
  lh0.stamp = 0x4B2A7000;
  Member lh1 = Lh1("ONE.TXT", "lh1 lh1 lh1");
  lh1.stamp = 0x3C218421;
  Member empty = Stored("EMPTY.TXT", "");
  empty.stamp = 0x50C85A5D;
  for (int round = 0; round < 2; ++round) {  // the second round overwrites the first's copies
    SCOPED_TRACE(round);
    Put("ARC.LZH", Archive({lh5, lh0, lh1, empty}));
    ReadArchive a(Dos("ARC.LZH"));
    EXPECT_EQ(LzhExtractMembers(lzhtest::Engine(), a.dir, 0), 0);
    for (const LzhEntry* e = a.dir.first; e; e = e->next) {
      SCOPED_TRACE(e->header.name.str());
      DosFile f;
      ASSERT_EQ(DosOpen(f, e->header.name, DosMode::ReadOnly), 0);
      uint32_t stamp = 0;
      EXPECT_EQ(DosGetFTime(f, &stamp), 0);
      EXPECT_EQ(stamp, static_cast<uint32_t>(e->header.dosDate) << 16 | e->header.dosTime);
      DosClose(f);
      uint8_t attr = 0xFF;
      EXPECT_EQ(DosGetAttr(e->header.name, &attr), 0);
      EXPECT_EQ(attr & kAttrReadOnly, 0);
    }
    EXPECT_EQ(Get("EMPTY.TXT"), "");
  }
  EXPECT_EQ(DosErase(Text("RO5.TXT")), 0);
  EXPECT_EQ(DosErase(Text("RO0.TXT")), 0);
}

// Every allocation of an extraction failing in turn: 8, no file, all memory back.
TEST_F(LzhTest, MemoryShortageWhileExtracting) {
  BitWriter w;
  SingleSymbolBlock(w, 4, 'R', 0);
  const Member members[] = {Stored("OUT.BIN", "stored"), Lh1("OUT.BIN", "lh1 data lh1 data"),
                            Lh5("OUT.BIN", w.Done(), "RRRR")};
  for (const Member& m : members) {
    SCOPED_TRACE(m.method);
    Put("ARC.LZH", Archive({m}));
    ReadArchive a(Dos("ARC.LZH"));
    const size_t base = DosHeapInUse();
    uint32_t nth = 1;
    for (;; ++nth) {
      DosFailNthAlloc(nth);
      const uint16_t extracted = LzhExtractMembers(lzhtest::Engine(), a.dir, 0);
      DosFailNthAlloc(0);
      if (extracted == 0) break;
      EXPECT_EQ(extracted, kStatusNoMemory) << nth;
      EXPECT_FALSE(Exists("OUT.BIN")) << nth;
      EXPECT_EQ(DosHeapInUse(), base);
      ASSERT_LT(nth, 10u);
    }
    EXPECT_GE(nth, 3u);  // two buffers at least were asked for
    EXPECT_TRUE(Get("OUT.BIN").size() == m.unpacked);
    std::filesystem::remove(Host("OUT.BIN"));
  }
}

// A stored member of 10000 bytes is copied in chunks and checked.
TEST_F(LzhTest, StoredMemberInChunks) {
  std::string data(10000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + i / 97);
  Put("ARC.LZH", Archive({Stored("TEN.BIN", data)}));
  uint16_t listing = 1;
  ExtractEach(Dos("ARC.LZH"), &listing, [&](const Extracted& x, const LzhEntry&) {
    EXPECT_EQ(x.status, 0);
    EXPECT_TRUE(Get("TEN.BIN") == data);
  });
}

}  // namespace
