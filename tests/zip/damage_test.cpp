// Damaged archives: cut at every byte and with bytes flipped in every header and in the deflate
// data. Every operation ends with a status (no crash, no hang), nothing is written outside the
// extraction directory, and a failed delete leaves the archive exactly as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "zip/ziptest.h"

using namespace ziptest;

namespace {

// A small archive with a deflated member, a stored one, names that try to leave the current
// directory, a directory entry, extra fields, comments and an archive comment.
Bytes Sample(const std::string& dir, size_t textSize) {
  Bytes text = TextData(textSize, 21);
  RawMember d = Deflated("DOCS/TEXT.TXT", PyDeflate(dir, text, 9), text);
  d.centralExtra = Bytes("UT\x05\x00\x01\x10\x20\x30\x40", 9);
  d.localExtra = Bytes("UT\x09\x00\x03\x10\x20\x30\x40\x11\x21\x31\x41", 13);
  d.comment = "deflated";
  RawMember up = Stored("../../ESCAPE.TXT", "up");
  RawMember abs = Stored("/abs/ABS.TXT", "abs");
  RawMember drv = Stored("C:\\DRIVE.TXT", "drive");
  RawMember dirEntry = Stored("DOCS/", "");
  return BuildZip({d, up, abs, drv, dirEntry, Stored("LAST.BIN", BinaryData(300, 4))}, "archive comment");
}

class Damage : public ::testing::Test {
 protected:
  // Runs the three operations on the damaged bytes in a sandbox and checks the invariants.
  void Check(const Bytes& z, const std::string& what) {
    SCOPED_TRACE(what);
    std::string sandbox = t / "box";
    std::filesystem::remove_all(sandbox);
    qt::MakeDirs(sandbox + "/out");
    std::string zip = sandbox + "/D.ZIP";
    qt::WriteFile(zip, z);
    size_t heap = DosHeapInUse();

    ReadNames(zip);
    ExtractAll(zip, sandbox + "/out");
    for (const std::string& f : FilesBelow(sandbox)) {
      if (f == "/D.ZIP" || f == "/out") continue;
      ASSERT_EQ(f.rfind("/out/", 0), 0u) << "written outside the extraction directory: " << f;
      ASSERT_EQ(f.find('/', 5), std::string::npos) << f;  // and no directory made in it
    }
    ASSERT_TRUE(qt::ReadFile(zip) == z);  // extraction never writes the archive

    uint16_t st = Delete(zip, "LAST.BIN");
    if (st != 0) {
      ASSERT_TRUE(qt::ReadFile(zip) == z) << "a failed delete changed the archive, status " << st;
    }
    ASSERT_FALSE(qt::PathExists(sandbox + "/D.!!!"));
    std::vector<std::string> left = FilesBelow(sandbox);
    ASSERT_TRUE(std::find(left.begin(), left.end(), "/D.ZIP") != left.end());
    ASSERT_EQ(DosHeapInUse(), heap);
    ++runs;
  }
  qt::TempDir t;
  int runs = 0;
};

TEST_F(Damage, IntactSampleWorks) {
  Bytes z = Sample(t.path(), 3000);
  qt::WriteFile(t / "S.ZIP", z);
  qt::MakeDirs(t / "out");
  EXPECT_EQ(ExtractAll(t / "S.ZIP", t / "out"), 0);
  EXPECT_EQ(FilesBelow(t / "out"),
            (std::vector<std::string>{"/ABS.TXT", "/DRIVE.TXT", "/ESCAPE.TXT", "/LAST.BIN", "/TEXT.TXT"}));
  EXPECT_EQ(Delete(t / "S.ZIP", "LAST.BIN"), 0);
  EXPECT_TRUE(UnzipTestOk(t / "S.ZIP"));
}

TEST_F(Damage, CutAtEveryByte) {
  Bytes z = Sample(t.path(), 3000);
  for (size_t n = 0; n < z.size(); ++n) Check(z.substr(0, n), "cut at " + std::to_string(n));
  EXPECT_EQ(runs, static_cast<int>(z.size()));
}

TEST_F(Damage, EveryByteFlipped) {
  Bytes z = Sample(t.path(), 3000);
  for (size_t i = 0; i < z.size(); ++i) {
    for (uint8_t mask : {0xFF, 0x01, 0x80}) {
      Bytes b = z;
      b[i] = static_cast<char>(b[i] ^ mask);
      Check(b, "byte " + std::to_string(i) + " ^ " + std::to_string(mask));
    }
  }
}

// Larger deflate data: random flips inside it decode to garbage, a bad block or a CRC error.
TEST_F(Damage, FlipsInDeflateData) {
  Bytes z = Sample(t.path(), 200000);
  size_t data = z.find("DOCS/TEXT.TXT") + 13 + 13;  // behind the local name and extra field
  size_t end = z.find("PK\x03\x04", data);
  ASSERT_LT(data, end);
  uint32_t s = 12345;
  std::set<uint16_t> seen;
  for (int k = 0; k < 300; ++k) {
    s = s * 1103515245u + 12345u;
    size_t at = data + (s >> 8) % (end - data);
    Bytes b = z;
    b[at] = static_cast<char>(b[at] ^ (1 << ((s >> 4) & 7)));
    Check(b, "flip at " + std::to_string(at));
    qt::MakeDirs(t / "x");
    qt::WriteFile(t / "x/D.ZIP", b);
    seen.insert(ExtractAll(t / "x/D.ZIP", t / "x"));
  }
  // Damaged deflate data is noticed: as bad data, or by the CRC.
  EXPECT_TRUE(seen.count(kStatusBadData) || seen.count(kStatusCrc));
}

}  // namespace
