// Every shrunk, reduced, imploded and stored member of the real archives in the corpus (PKZIP
// 0.8 and 1.10, hwzip, small examples) decodes with status 0 to the recorded CRC-32 and to the
// bytes the oracle gives: `unzip -p` for shrink and implode, the archives' known contents
// (TESTDAT*.TXT) for the reduced members, which no common tool decodes.
#include <filesystem>
#include <set>

#include "harness.h"

namespace legacytest {
namespace {

struct CorpusMember {
  std::string archive;
  Member member;
};

std::vector<CorpusMember> AllLegacyMembers() {
  std::vector<CorpusMember> all;
  for (const char* name : {"PKZ80A1.ZIP", "PKZ110EI.ZIP", "HWSHRINK.ZIP", "HWREDUCE.ZIP", "HWIMPODE.ZIP",
                           "example-s.zip", "example-r.zip", "example-i.zip"}) {
    for (const Member& m : ListMembers(ReadFileBytes(CorpusPath(name))))
      if (m.record.method <= 6) all.push_back({name, m});
  }
  return all;
}

std::string CaseName(const testing::TestParamInfo<CorpusMember>& info) {
  std::string s = info.param.archive + "_" + info.param.member.name;
  for (char& c : s)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return s;
}

// The bytes the member must give, from a source other than our decoders.
Bytes Expected(const CorpusMember& c) {
  const std::string& name = c.member.name;
  if (c.archive.rfind("HW", 0) == 0) return ReadFileBytes(CorpusPath(name));  // TESTDAT*.TXT
  bool ok = false;
  Bytes b;
  if (c.member.record.method >= 2 && c.member.record.method <= 5) {
    // example-r.zip holds the same 2048 bytes as the shrunk example (same CRC-32, checked
    // below), and unzip does not reduce.
    b = UnzipMember(CorpusPath("example-s.zip"), "S.BIN", &ok);
  } else {
    b = UnzipMember(CorpusPath(c.archive), name, &ok);
  }
  EXPECT_TRUE(ok) << "unzip failed on " << c.archive << " " << name;
  return b;
}

class Corpus : public LegacyTest, public testing::WithParamInterface<CorpusMember> {};

TEST_P(Corpus, DecodesToTheOracleBytesAndTheRecordedCrc) {
  const CorpusMember& c = GetParam();
  DecodeResult r = Decode(CorpusPath(c.archive), c.member.dataOffset, c.member.record);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.crc, c.member.record.crc32);
  EXPECT_EQ(r.total, c.member.record.uncompressedSize);
  Bytes want = Expected(c);
  ASSERT_EQ(r.out.size(), want.size());
  EXPECT_TRUE(r.out == want) << "bytes differ";
  EXPECT_EQ(Crc(want), c.member.record.crc32);
  EXPECT_EQ(r.heapAfter, r.heapBefore) << "work memory not released";
}

INSTANTIATE_TEST_SUITE_P(Zip, Corpus, testing::ValuesIn(AllLegacyMembers()), CaseName);

// The corpus holds what the tests above need: both shrink sources, both implode variants that
// real tools wrote, and the reduce factor hwzip uses. The other implode variants are made by
// hand (crafted_test.cpp).
TEST(CorpusCoverage, HoldsEveryMethodAndImplodeVariantTheTestsRelyOn) {
  std::set<std::pair<int, int>> seen;  // method, flags & 6
  for (const CorpusMember& c : AllLegacyMembers()) seen.insert({c.member.record.method, c.member.record.flags & 6});
  EXPECT_TRUE(seen.count({1, 0}));
  EXPECT_TRUE(seen.count({5, 0}));
  EXPECT_TRUE(seen.count({6, 0}));  // 4 KiB, no literal tree (PKZIP 1.10)
  EXPECT_TRUE(seen.count({6, 6}));  // 8 KiB with literal tree (hwzip)
}

}  // namespace
}  // namespace legacytest
