// The ARJ engine on bad input: every damaged header or stream gives a status that says so,
// nothing is written past a member's size or left behind when a member fails, a damaged archive
// is never rewritten, and memory is given back on every way out. Method 4's codes at their
// edges, from a writer of the tests' own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arj/arj_test_util.h"

namespace arjtest {
namespace {

std::string Good() {
  return Archive({Stored("ONE.TXT", "first member\r\n"), Stored("TWO.TXT", "second\r\n")});
}

// Offsets in Good(): the main header's basic header starts at 4; the first member's header
// follows the main header (4 + basic + 4 CRC + 2).
size_t FirstMember() { return 4 + MainHeader().size() + 4 + 2; }

struct DamageCase {
  const char* what;
  std::string bytes;
  uint16_t listing;  // the open's or the directory's status
};

std::vector<DamageCase> DamageCases() {
  std::vector<DamageCase> v;
  const std::string good = Good();
  const size_t m = FirstMember();
  auto flip = [&](size_t at) {
    std::string b = good;
    b[at] = static_cast<char>(b[at] ^ 0x40);
    return b;
  };
  v.push_back({"member header CRC", flip(m + 10), kStatusBadData});
  v.push_back({"member header id", flip(m), kStatusBadData});
  {
    std::string b = good;
    b[m + 2] = '\x40';  // a basic header size beyond 2600
    b[m + 3] = '\x0B';
    v.push_back({"basic header size", b, kStatusBadData});
  }
  v.push_back({"cut inside the first member", good.substr(0, m + 30), kStatusBadData});
  v.push_back({"cut inside the last member's data", good.substr(0, good.size() - 6), kStatusBadData});
  v.push_back({"no end header", good.substr(0, good.size() - 4), kStatusBadData});
  v.push_back({"main header CRC", flip(10), kStatusNotLzh});
  v.push_back({"not an archive", std::string(5000, 'x'), kStatusNotLzh});
  v.push_back({"empty file", "", kStatusNotLzh});
  {
    Member one = Stored("ONE.TXT", "abc");
    one.extended = {"extended data"};
    std::string b = Archive({one});
    const size_t at = b.find("extended data");
    b[at] = 'E';
    v.push_back({"extended header CRC", b, kStatusBadData});
  }
  {
    Member one = Stored("ONE.TXT", "abc");
    std::string h = MemberHeader(one);
    // The basic header without the name's NUL: a CRC that holds over a header that is not one.
    std::string basic = h.substr(4, h.size() - 4 - 4 - 2);
    basic.pop_back();
    basic.pop_back();
    basic += "XY";
    v.push_back({"name without its NUL", Header(MainHeader()) + Header(basic) + "abc" + std::string("\x60\xEA\0\0", 4),
                 kStatusBadData});
  }
  {
    Member big = Stored("BIG.TXT", "abc");
    big.data = "abc";
    std::string b = Archive({big});
    // A packed size far beyond the file.
    Member liar = big;
    liar.data = std::string();
    std::string h = MemberHeader(liar);
    std::string basic = h.substr(4, h.size() - 10);
    basic[12] = '\xFF';
    basic[13] = '\xFF';
    basic[14] = '\xFF';
    basic[15] = '\x7F';
    v.push_back({"packed size beyond the file", Header(MainHeader()) + Header(basic) + "abc", kStatusBadData});
  }
  return v;
}

class ArjDamage : public ArjTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(ArjDamage, ListingSaysSoAndNoRewriteTouchesIt) {
  const DamageCase& c = GetParam();
  Put("BAD.ARJ", c.bytes);
  {
    ReadArchive r(Dos("BAD.ARJ"));
    EXPECT_EQ(r.status, c.listing) << c.what;
    EXPECT_EQ(ArchiveStatus, c.listing) << c.what;
    EXPECT_NE(ArjDeleteMembers(r.arc, Text("ONE.TXT")), 0) << c.what;
    Put("NEW.TXT", "new");
    EXPECT_NE(ArjAddMembers(r.arc, Text("NEW.TXT")), 0) << c.what;
  }
  EXPECT_EQ(Get("BAD.ARJ"), c.bytes) << c.what;
  EXPECT_NE(ArjCheckArchive(Dos("BAD.ARJ")), 0) << c.what;
  EXPECT_EQ(DosHeapInUse(), heapBase_) << c.what;
  EXPECT_FALSE(Exists("BAD.)J(")) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, ArjDamage, ::testing::ValuesIn(DamageCases()));

// --- Members that fail ------------------------------------------------------------------------

struct MemberCase {
  const char* what;
  Member member;
  uint16_t status;
};

Member WithCrc(Member m, uint32_t crc) {
  m.crc = crc;
  return m;
}
Member WithMethod(Member m, uint8_t method, uint32_t original) {
  m.method = method;
  m.original = original;
  return m;
}
Member WithFlags(Member m, uint8_t flags) {
  m.flags = flags;
  return m;
}

std::vector<MemberCase> MemberCases() {
  const Member base = Stored("OUT.TXT", "member bytes\r\n");
  Member shortStored = base;
  shortStored.original = 5;
  return {
      {"CRC differs", WithCrc(base, base.crc ^ 1), kStatusCrc},
      {"method 5", WithMethod(base, 5, 14), kStatusUnsupported},
      {"method 1 garbage", WithMethod(base, 1, 1000), kStatusBadData},
      {"method 4 out of bits", WithMethod(base, 4, 100000), kStatusBadData},
      {"stored sizes differ", shortStored, kStatusBadData},
      {"garbled", WithFlags(base, 0x11), kStatusEncrypted},
      {"continued in the next volume", WithFlags(base, 0x14), kStatusMultiVolume},
      {"continued from the last volume", WithFlags(base, 0x18), kStatusMultiVolume},
  };
}

class ArjMemberFails : public ArjTest, public ::testing::WithParamInterface<MemberCase> {};

TEST_P(ArjMemberFails, StatusAndNoCopyLeft) {
  const MemberCase& c = GetParam();
  Put("ARC.ARJ", Archive({c.member}));
  qt::MakeDirs(Host("OUT"));
  ASSERT_EQ(DosChangeDir(Dos("OUT")), 0);
  {
    ReadArchive r(Dos("ARC.ARJ"));
    ASSERT_EQ(r.status, 0) << c.what;
    EXPECT_EQ(ArjExtractMembers(r.arc, r.dir, 0), c.status) << c.what;
  }
  EXPECT_FALSE(Exists("OUT/OUT.TXT")) << c.what;
  EXPECT_EQ(DosHeapInUse(), heapBase_) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, ArjMemberFails, ::testing::ValuesIn(MemberCases()));

// An existing file of the member's name is left alone when the member is refused up front.
TEST_F(ArjTest, RefusedMemberLeavesAnExistingFile) {
  Member m = Stored("OUT.TXT", "abc");
  m.method = 9;
  Put("ARC.ARJ", Archive({m}));
  Put("OUT.TXT", "keep me");
  ReadArchive r(Dos("ARC.ARJ"));
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(ArjExtractMembers(r.arc, r.dir, 0), kStatusUnsupported);
  EXPECT_EQ(Get("OUT.TXT"), "keep me");
}

// --- Method 4 at its edges ----------------------------------------------------------------------

struct FastCase {
  const char* what;
  void (*write)(BitWriter& w, std::string& expected);
};

// Literals, then the longest match (256, a length prefix of seven ones and no terminator) from
// the furthest distance (a position prefix of four ones: 15,871 + 1 bytes back).
void LongestAndFurthest(BitWriter& w, std::string& e) {
  for (int i = 0; i < 16000; ++i) {
    const uint8_t c = static_cast<uint8_t>(i * 7 + (i >> 8));
    FastLiteral(w, c);
    e += static_cast<char>(c);
  }
  FastMatch(w, 256, 15871);
  for (int i = 0; i < 256; ++i) e += e[e.size() - 15872];
}
// The shortest match (3) at distance 1 repeats the last byte; matches across the ring's end.
void ShortRepeatsAcrossTheRing(BitWriter& w, std::string& e) {
  FastLiteral(w, 'a');
  e += 'a';
  while (e.size() < 70000) {
    FastMatch(w, 3, 0);
    e += std::string(3, e.back());
    FastLiteral(w, 'b');
    e += 'b';
    FastMatch(w, 200, 3000 < e.size() ? 2999 : 0);
    const size_t from = e.size() - (3000 < e.size() ? 3000 : 1);
    for (int i = 0; i < 200; ++i) e += e[from + i];
  }
}

class ArjFastEdges : public ArjTest, public ::testing::WithParamInterface<FastCase> {};

TEST_P(ArjFastEdges, DecodesAsWritten) {
  BitWriter w;
  std::string expected;
  GetParam().write(w, expected);
  Member m;
  m.name = "FAST.DAT";
  m.data = w.Done();
  m.original = static_cast<uint32_t>(expected.size());
  m.crc = qt::Crc32(expected);
  m.method = 4;
  Put("ARC.ARJ", Archive({m}));
  {
    ReadArchive r(Dos("ARC.ARJ"));
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(ArjExtractMembers(r.arc, r.dir, 0), 0);
  }
  EXPECT_TRUE(Get("FAST.DAT") == expected) << GetParam().what;
  // One byte less of packed data than the codes take is damage, not a shorter member.
  Member cut = m;
  cut.data.pop_back();
  cut.data.pop_back();
  Put("CUT.ARJ", Archive({cut}));
  std::filesystem::remove(Host("FAST.DAT"));
  ReadArchive r(Dos("CUT.ARJ"));
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(ArjExtractMembers(r.arc, r.dir, 0), kStatusBadData) << GetParam().what;
  EXPECT_FALSE(Exists("FAST.DAT"));
}

INSTANTIATE_TEST_SUITE_P(Cases, ArjFastEdges,
                         ::testing::Values(FastCase{"longest and furthest", LongestAndFurthest},
                                           FastCase{"short repeats across the ring", ShortRepeatsAcrossTheRing}));

// A match that runs past the member's size writes none of itself.
TEST_F(ArjTest, FastMatchPastTheSizeIsDamage) {
  BitWriter w;
  for (char c : std::string("abcd")) FastLiteral(w, static_cast<uint8_t>(c));
  FastMatch(w, 10, 3);
  Member m;
  m.name = "OVER.DAT";
  m.data = w.Done();
  m.original = 8;
  m.crc = qt::Crc32(std::string("abcdabcd"));
  m.method = 4;
  Put("ARC.ARJ", Archive({m}));
  ReadArchive r(Dos("ARC.ARJ"));
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(ArjExtractMembers(r.arc, r.dir, 0), kStatusBadData);
  EXPECT_FALSE(Exists("OVER.DAT"));
}

// Short memory: every allocation of a listing, an extraction and a delete in turn fails; each
// gives 8 and holds nothing afterwards.
TEST_F(ArjTest, EveryAllocationFailureGivesEightAndFreesAll) {
  const std::string bytes = Good();
  Put("ARC.ARJ", bytes);
  int failures = 0;
  for (uint32_t n = 1; n < 40; ++n) {
    DosFailNthAlloc(n);
    uint16_t rc = 0;
    {
      ReadArchive r(Dos("ARC.ARJ"));
      rc = r.status;
      if (rc == 0) rc = ArjExtractMembers(r.arc, r.dir, 0);
      if (rc == 0) rc = ArjDeleteMembers(r.arc, Text("NONE.TXT"));
    }
    DosFailNthAlloc(0);
    if (rc != 0) {
      ++failures;
      EXPECT_EQ(rc, kStatusNoMemory) << "allocation " << n;
    }
    EXPECT_EQ(DosHeapInUse(), heapBase_) << "allocation " << n;
    EXPECT_EQ(Get("ARC.ARJ"), bytes) << "allocation " << n;
    std::filesystem::remove(Host("ONE.TXT"));
    std::filesystem::remove(Host("TWO.TXT"));
  }
  EXPECT_GT(failures, 3);
}

}  // namespace
}  // namespace arjtest
