// Deflate64 archives written by 7-Zip (method 9, version 2.1): every member extracts to the
// bytes that 7-Zip and unzip give, and the members whose data needs the 64 KiB window do use the
// codes only Deflate64 has. The hand-made streams (length symbol 285 with 16 extra bits, which
// 7-Zip never writes, and the damage cases) are in inflate_test.cpp.
#include <gtest/gtest.h>

#include <map>

#include "support/samples.h"
#include "zip/zipconsts.h"
#include "zip/ziptest.h"

using namespace ziptest;

namespace {

// 7-Zip's extraction of one member to standard output; *ok gets whether it succeeded.
Bytes SevenZipX(const std::string& zip, const std::string& member, bool* ok) {
  int rc = 0;
  Bytes b = Sh("7zz x -so " + ShellQuote(zip) + " " + ShellQuote(member) + " 2>/dev/null", &rc);
  *ok = rc == 0;
  return b;
}

// Repeats 33 to 64 KiB back, which only the larger window reaches: a block of noise twice, then
// a short piece again after 60,000 more bytes of noise.
Bytes FarRepeats() {
  Bytes noise = BinaryData(160000, 41);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>(noise[i] ^ (i * 131));
  Bytes b = noise.substr(0, 40000);
  b += b;
  b += noise.substr(40000, 3000) + noise.substr(50000, 60000) + noise.substr(40000, 3000);
  return b;
}

class Deflate64Archive : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new qt::TempDir;
    const std::string src = *dir / "src";
    members = {
        {"text.txt", qt::DocumentLike(3u << 20, 1)},
        {"programs.bin", qt::ProgramsLike(3u << 20, 1)},
        {"far.bin", FarRepeats()},
        {"zeros.bin", Bytes(300000, '\0')},
        {"small.txt", "a few words\r\n"},
        {"empty.dat", ""},
    };
    for (const auto& [name, bytes] : members) qt::WriteFile(src + "/" + name, bytes);
    int rc = 0;
    Sh("cd " + ShellQuote(src) + " && 7zz a -bd -tzip -mm=Deflate64 -mx=9 ../A.ZIP . >/dev/null 2>&1", &rc);
    made = rc == 0;
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  static qt::TempDir* dir;
  static std::map<std::string, Bytes> members;
  static bool made;
};
qt::TempDir* Deflate64Archive::dir = nullptr;
std::map<std::string, Bytes> Deflate64Archive::members;
bool Deflate64Archive::made = false;

TEST_F(Deflate64Archive, EveryMemberExtractsAsThePeersExtractIt) {
  ASSERT_TRUE(made);
  const std::string zip = *dir / "A.ZIP";
  ReadResult r = ReadNames(zip);
  ASSERT_EQ(r.openStatus, 0);
  ASSERT_EQ(r.readStatus, 0);
  ASSERT_EQ(r.names.size(), members.size());
  qt::MakeDirs(*dir / "out");
  ZipOpen(Text(zip));
  ASSERT_EQ(ArchiveStatus, 0);
  Text home = DosFullCurDir();
  ASSERT_EQ(DosChangeDir(Text(*dir / "out")), 0);
  int deflate64 = 0;
  for (size_t i = 0; i < r.names.size(); ++i) {
    const std::string& n = r.names[i];
    SCOPED_TRACE(n);
    const CentralRecord& rec = r.records[i];
    if (rec.method == kZipDeflate64) {
      ++deflate64;
      EXPECT_EQ(rec.versionNeeded & 0xFF, 21);
    }
    bool ok = false;
    EXPECT_TRUE(UnzipP(zip, n, &ok) == members[n]);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(SevenZipX(zip, n, &ok) == members[n]);
    EXPECT_TRUE(ok);
    size_t heap = DosHeapInUse();
    ZipExtractEntry(rec, "M.OUT");
    EXPECT_EQ(ArchiveStatus, 0);
    EXPECT_EQ(DosHeapInUse(), heap);
    EXPECT_TRUE(qt::ReadFile(*dir / "out/M.OUT") == members[n]);
  }
  DosChangeDir(home);
  ZipClose();
  EXPECT_GE(deflate64, 4);  // the empty and the tiny member may be stored
}

// far.bin cannot be decoded with deflate's codes: taken as method 8, its distances beyond 32 KiB
// (symbols 30 and 31) are invalid codes. A Deflate64 member's version 2.1 is accepted only with
// its method; 2.2 is refused.
TEST_F(Deflate64Archive, TheFarMemberNeedsTheLargerWindow) {
  ASSERT_TRUE(made);
  const std::string zip = *dir / "A.ZIP";
  ReadResult r = ReadNames(zip);
  ASSERT_EQ(r.readStatus, 0);
  size_t far = 0;
  while (far < r.names.size() && r.names[far] != "far.bin") ++far;
  ASSERT_LT(far, r.names.size());
  ASSERT_EQ(r.records[far].method, kZipDeflate64);
  qt::MakeDirs(*dir / "far");
  ZipOpen(Text(zip));
  ASSERT_EQ(ArchiveStatus, 0);
  Text home = DosFullCurDir();
  ASSERT_EQ(DosChangeDir(Text(*dir / "far")), 0);
  struct {
    uint16_t method, version, status;
  } cases[] = {
      {kZipDeflated, 20, kStatusBadData},
      {kZipDeflated, 21, kStatusUnsupported},
      {kZipDeflate64, 22, kStatusUnsupported},
      {kZipDeflate64, 0x0B15, 0},  // made elsewhere: only the low byte counts
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.method) + " " + std::to_string(c.version));
    CentralRecord rec = r.records[far];
    rec.method = c.method;
    rec.versionNeeded = c.version;
    ZipExtractEntry(rec, "FAR.BIN");
    EXPECT_EQ(ArchiveStatus, c.status);
    EXPECT_EQ(qt::PathExists(*dir / "far/FAR.BIN"), c.status == 0);
    if (c.status == 0) {
      EXPECT_TRUE(qt::ReadFile(*dir / "far/FAR.BIN") == members["far.bin"]);
    }
  }
  DosChangeDir(home);
  ZipClose();
}

}  // namespace
