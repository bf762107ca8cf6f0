// The decoders behind the extraction driver and the quilarc tool: every corpus archive extracts
// with status 0 to the files `unzip` (or, for the reduced members, TESTDAT*.TXT) gives, and a
// damaged member fails through the driver: reported, its file erased or left with a CRC error,
// the tool ending normally.
#include <filesystem>
#include <set>

#include "arcsupport/arcsupport.h"
#include "harness.h"
#include "support/runner.h"
#include "zip/zip.h"

namespace legacytest {
namespace {

namespace fs = std::filesystem;


class QuilarcExtract : public LegacyTest, public testing::WithParamInterface<const char*> {};

TEST_P(QuilarcExtract, GivesTheOracleFiles) {
  const std::string name = GetParam();
  const std::string archive = CorpusPath(name);
  const std::string ours = Path("ours"), peer = Path("peer");
  fs::create_directory(ours);
  fs::create_directory(peer);
  qt::RunOptions o;
  o.args = {"x", archive, ours};
  const qt::RunResult x = qt::Run(qt::BinPath("quilarc"), o);
  EXPECT_EQ(x.exitCode, 0) << x.out;
  EXPECT_NE(x.out.find("status 0\n"), std::string::npos) << x.out;

  const bool reduced = name == "HWREDUCE.ZIP" || name == "example-r.zip";
  if (!reduced) {
    int rc = -1;
    qt::Sh("unzip -o -qq " + ShellQuote(archive) + " -d " + ShellQuote(peer), &rc);
    ASSERT_EQ(rc, 0);
  }
  std::vector<Member> members = ListMembers(ReadFileBytes(archive));
  ASSERT_FALSE(members.empty());
  for (const Member& m : members) {
    Bytes got = ReadFileBytes(ours + "/" + m.name);
    Bytes want;
    bool ok = true;
    if (name == "HWREDUCE.ZIP")
      want = ReadFileBytes(CorpusPath(m.name));  // TESTDAT*.TXT
    else if (name == "example-r.zip")
      want = UnzipMember(CorpusPath("example-s.zip"), "S.BIN", &ok);  // the same 2048 bytes
    else
      want = ReadFileBytes(peer + "/" + m.name);
    ASSERT_TRUE(ok);
    EXPECT_EQ(got.size(), m.record.uncompressedSize) << m.name;
    EXPECT_TRUE(got == want) << m.name << " differs from the oracle";
    EXPECT_EQ(Crc(got), m.record.crc32) << m.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, QuilarcExtract,
                         testing::Values("PKZ80A1.ZIP", "PKZ110EI.ZIP", "PKZ204EX.ZIP", "HWSHRINK.ZIP",
                                         "HWREDUCE.ZIP", "HWIMPODE.ZIP", "example-s.zip", "example-r.zip",
                                         "example-i.zip"),
                         [](const testing::TestParamInfo<const char*>& i) {
                           std::string s = i.param;
                           for (char& c : s)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return s;
                         });

// A damaged member of each legacy method through the driver: a flipped byte gives a CRC error
// (file left on disk) or bad data (file erased); a compressed size forged past the end of the
// archive gives read past end (100) or one of those two. Nothing is leaked.
TEST_F(LegacyTest, DamagedMembersFailThroughTheDriver) {
  for (const char* name : {"HWSHRINK.ZIP", "HWREDUCE.ZIP", "HWIMPODE.ZIP", "PKZ110EI.ZIP"}) {
    Bytes archive = ReadFileBytes(CorpusPath(name));
    const Member* target = nullptr;
    std::vector<Member> members = ListMembers(archive);
    for (const Member& m : members)
      if (m.record.method >= 1 && m.record.method <= 6 && !target) target = &m;
    ASSERT_NE(target, nullptr);
    Bytes bad = archive;
    bad[target->dataOffset + target->record.compressedSize / 2] ^= 0x5A;
    std::string path = Path("BAD.ZIP");
    WriteFileBytes(path, bad);

    ZipOpen(Text(path));
    ASSERT_EQ(ArchiveStatus, 0);
    ZipDirectory dir;
    ZipInitDirectory(dir);
    FileSpecList all;
    InitSpecList(all);
    ASSERT_TRUE(AddMaskSpec("*.*", all));
    ZipReadDirectory(dir, all);
    FreeSpecList(all);
    ASSERT_EQ(ArchiveStatus, 0);
    const ZipEntry* e = dir.head;
    while (e && e->record.localHeaderOffset != target->record.localHeaderOffset) e = e->next;
    ASSERT_NE(e, nullptr);
    const size_t heap = DosHeapInUse();
    const std::string out = Path("OUT.BIN");

    ZipExtractEntry(e->record, Text(out));
    uint16_t status = ArchiveStatus;
    EXPECT_TRUE(status == kStatusCrc || status == kStatusBadData) << name << " " << status;
    EXPECT_EQ(fs::exists(out), status == kStatusCrc) << name;
    EXPECT_EQ(DosHeapInUse(), heap);
    fs::remove(out);

    CentralRecord forged = e->record;
    forged.compressedSize = 0x7FFFFFF0;
    ZipExtractEntry(forged, Text(out));
    status = ArchiveStatus;
    EXPECT_TRUE(status == kDosReadPastEnd || status == kStatusCrc || status == kStatusBadData)
        << name << " " << status;
    EXPECT_EQ(DosHeapInUse(), heap);
    fs::remove(out);

    ZipFreeDirectory(dir);
    ZipClose();
  }
}

}  // namespace
}  // namespace legacytest
