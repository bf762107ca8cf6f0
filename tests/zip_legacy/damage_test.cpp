// Damaged members: bytes flipped, data cut short (by the recorded size or by the archive file
// ending), sizes forged. Every decode ends, and the damage shows as a status or as output whose
// CRC-32 differs from the record; output equal to the original is the only other outcome
// allowed (a flip in the padding bits of the last byte changes nothing).
#include <algorithm>
#include <random>

#include "arcsupport/arcsupport.h"
#include "harness.h"

namespace legacytest {
namespace {

struct Target {
  const char* archive;
  const char* member;
};

const Target kTargets[] = {
    {"HWSHRINK.ZIP", "TESTDAT1.TXT"}, {"HWSHRINK.ZIP", "TESTDAT3.TXT"}, {"PKZ80A1.ZIP", "TEST.GIF"},
    {"HWREDUCE.ZIP", "TESTDAT1.TXT"}, {"HWREDUCE.ZIP", "TESTDAT3.TXT"}, {"example-r.zip", "R.BIN"},
    {"HWIMPODE.ZIP", "TESTDAT1.TXT"}, {"HWIMPODE.ZIP", "TESTDAT3.TXT"}, {"PKZ110EI.ZIP", "TEST.PCX"},
    {"example-i.zip", "I.BIN"},       {"example-s.zip", "S.BIN"},
};

class Damage : public LegacyTest, public testing::WithParamInterface<Target> {
 protected:
  Member m;
  Bytes data;      // the member's compressed bytes
  Bytes original;  // its correct decoding

  void SetUp() override {
    LegacyTest::SetUp();
    const Target t = GetParam();
    Bytes archive = ReadFileBytes(CorpusPath(t.archive));
    for (const Member& x : ListMembers(archive))
      if (x.name == t.member) m = x;
    ASSERT_EQ(m.name, t.member);
    data.assign(archive.begin() + m.dataOffset, archive.begin() + m.dataOffset + m.record.compressedSize);
    DecodeResult good = DecodeBytes(data, m.record.method, m.record.flags, m.record.uncompressedSize);
    ASSERT_EQ(good.status, 0);
    ASSERT_EQ(good.crc, m.record.crc32);
    original = good.out;
  }

  // A damaged decode: it must have ended (it did, we are here), released its memory, stayed
  // within what it may output, and told the damage.
  void Check(const DecodeResult& d, uint32_t sizeGiven, const std::string& what) {
    EXPECT_EQ(d.heapAfter, d.heapBefore) << what;
    if (m.record.method != 1) {
      // Expand and explode stop at the size; the last match may run past it by its length.
      EXPECT_LE(d.out.size(), size_t{sizeGiven} + 400) << what;
    }
    bool told = d.status != 0 || d.crc != m.record.crc32;
    EXPECT_TRUE(told || d.out == original) << what << ": damage went unnoticed";
  }
};

TEST_P(Damage, FlippedBytesAndBits) {
  std::mt19937 rng(static_cast<uint32_t>(data.size()));
  for (int trial = 0; trial < 60; ++trial) {
    Bytes bad = data;
    size_t at = rng() % bad.size();
    if (trial % 3 == 0)
      bad[at] = static_cast<uint8_t>(rng());
    else
      bad[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
    if (trial % 5 == 0) bad[rng() % std::min<size_t>(bad.size(), 64)] ^= 0xFF;  // the tables in front
    DecodeResult d = DecodeBytes(bad, m.record.method, m.record.flags, m.record.uncompressedSize);
    Check(d, m.record.uncompressedSize, "flip at " + std::to_string(at));
  }
}

// The recorded compressed size cut short: the decoder sees the end of its input early.
TEST_P(Damage, CompressedSizeCutShort) {
  for (size_t keep : {size_t{0}, size_t{1}, size_t{2}, data.size() / 3, data.size() / 2, data.size() - 1}) {
    Bytes cut(data.begin(), data.begin() + static_cast<long>(keep));
    DecodeResult d = DecodeBytes(cut, m.record.method, m.record.flags, m.record.uncompressedSize);
    Check(d, m.record.uncompressedSize, "kept " + std::to_string(keep));
    EXPECT_NE(d.out, original) << "kept " << keep;
  }
}

// The archive file itself ends inside the member: read past end, 100.
TEST_P(Damage, ArchiveFileEndsInsideTheMember) {
  for (size_t keep : {size_t{0}, data.size() / 2, data.size() - 1}) {
    Bytes cut(data.begin(), data.begin() + static_cast<long>(keep));
    DecodeResult d = DecodeBytes(cut, m.record.method, m.record.flags, m.record.uncompressedSize,
                                 m.record.compressedSize);
    EXPECT_EQ(d.status, kDosReadPastEnd) << "kept " << keep;
    Check(d, m.record.uncompressedSize, "file cut at " + std::to_string(keep));
  }
}

// Forged uncompressed sizes: larger makes expand and explode read on into the padding and the
// end of input; smaller cuts them off. Unshrink does not look at the size.
TEST_P(Damage, ForgedUncompressedSize) {
  const uint32_t size = m.record.uncompressedSize;
  for (uint32_t forged : {0u, 1u, size / 2, size - 1, size + 1, size * 2 + 1000, 0xFFFFFFFFu}) {
    DecodeResult d = DecodeBytes(data, m.record.method, m.record.flags, forged);
    Check(d, forged, "size " + std::to_string(forged));
    if (m.record.method == 1) {
      EXPECT_EQ(d.out, original);
    } else if (forged < size) {
      // Cut off at the first literal or match that reaches the forged size.
      EXPECT_GE(d.out.size(), forged);
      ASSERT_LE(d.out.size(), original.size());
      EXPECT_TRUE(std::equal(d.out.begin(), d.out.end(), original.begin())) << "size " << forged;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Members, Damage, testing::ValuesIn(kTargets),
                         [](const testing::TestParamInfo<Target>& i) {
                           std::string s = std::string(i.param.archive) + "_" + i.param.member;
                           for (char& c : s)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return s;
                         });

// Random bytes as a member of every method and flag combination: each decode ends inside its
// tables and releases its memory.
TEST_F(LegacyTest, RandomBytesOfEveryMethodEnd) {
  std::mt19937 rng(99);
  for (int trial = 0; trial < 200; ++trial) {
    Bytes junk(1 + rng() % 3000);
    for (auto& b : junk) b = static_cast<uint8_t>(rng());
    uint16_t method = static_cast<uint16_t>(1 + trial % 6);
    uint16_t flags = static_cast<uint16_t>((trial / 6) % 4 * 2);
    DecodeResult d = DecodeBytes(junk, method, flags, 100000);
    EXPECT_EQ(d.heapAfter, d.heapBefore);
    EXPECT_TRUE(d.status == 0 || d.status == kStatusBadData) << d.status;
    if (method != 1) {
      EXPECT_LE(d.out.size(), 100000u + 400);
    }
  }
}

}  // namespace
}  // namespace legacytest
