// BZip2 members (method 12, version 4.6), as Info-ZIP zip -Z bzip2 and Python's zipfile write
// them: every member extracts to the bytes unzip and 7-Zip give. Hand-made members around
// streams from Python's bz2 cover concatenated streams, every way a stream can be damaged and
// a lack of work memory.
#include <gtest/gtest.h>

#include <map>

#include "support/samples.h"
#include "support/encoder_inputs.h"
#include "support/runner.h"
#include "zip/bzip2/bzip2decode.h"
#include "zip/zipconsts.h"
#include "zip/zipio.h"
#include "zip/ziptest.h"

using namespace ziptest;

namespace {

Bytes SevenZipX(const std::string& zip, const std::string& member, bool* ok) {
  int rc = 0;
  Bytes b = Sh("7zz x -so " + ShellQuote(zip) + " " + ShellQuote(member) + " 2>/dev/null", &rc);
  *ok = rc == 0;
  return b;
}

// A bzip2 stream of data by Python's bz2 at this block size (1 to 9).
Bytes PyBzip2(const std::string& dir, const Bytes& data, int level) {
  qt::WriteFile(dir + "/bz.in", data);
  Py(dir, "import bz2\nd = open('bz.in','rb').read()\nopen('bz.out','wb').write(bz2.compress(d, " +
              std::to_string(level) + "))\n");
  Bytes b = qt::ReadFile(dir + "/bz.out");
  std::filesystem::remove(dir + "/bz.in");
  std::filesystem::remove(dir + "/bz.out");
  return b;
}

RawMember Bzip2Member(const Bytes& stream, const Bytes& expected) {
  RawMember m;
  m.name = "M.BIN";
  m.data = stream;
  m.method = kZipBzip2;
  m.versionNeeded = 46;
  m.crc = Crc32(expected);
  m.usize = static_cast<uint32_t>(expected.size());
  return m;
}

// Every byte value up and down, and runs of 1 to 300 equal bytes (the run-length stage's 4 +
// count form at and around its 255 limit).
Bytes RunEdges() {
  Bytes b;
  for (int v = 0; v < 256; ++v) b += static_cast<char>(v);
  for (int v = 255; v >= 0; --v) b += static_cast<char>(v);
  for (int n = 1; n <= 300; ++n) b += Bytes(static_cast<size_t>(n), static_cast<char>('a' + n % 26));
  return b;
}

class Bzip2Archive : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new qt::TempDir;
    const std::string src = *dir / "src";
    members = {
        {"text.txt", qt::DocumentLike(1200000, 1)},
        {"programs.bin", qt::ProgramsLike(1000000, 1)},
        {"runs.bin", qt::RunsData(400000, 7)},
        {"random.bin", qt::RandomBytes(250000, 3)},
        {"zeros.bin", Bytes(1000000, '\0')},
        {"edges.bin", RunEdges()},
        {"small.txt", "a few words\r\n"},
    };
    for (const auto& [name, bytes] : members) qt::WriteFile(src + "/" + name, bytes);
    int rc = 0;
    Sh("cd " + ShellQuote(src) + " && zip -q -Z bzip2 ../Z.ZIP * >/dev/null 2>&1", &rc);
    made = rc == 0;
    // Python's zipfile at the smallest and the largest block size.
    for (int level : {1, 9})
      made = made && Py(dir->path(), "import zipfile, os\nz = zipfile.ZipFile('P" + std::to_string(level) +
                                  ".ZIP', 'w', zipfile.ZIP_BZIP2, compresslevel=" + std::to_string(level) +
                                  ")\nfor n in sorted(os.listdir('src')):\n  z.write('src/' + n, n)\nz.close()\n");
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  static qt::TempDir* dir;
  static std::map<std::string, Bytes> members;
  static bool made;
};
qt::TempDir* Bzip2Archive::dir = nullptr;
std::map<std::string, Bytes> Bzip2Archive::members;
bool Bzip2Archive::made = false;

TEST_F(Bzip2Archive, EveryMemberExtractsAsThePeersExtractIt) {
  ASSERT_TRUE(made);
  for (const char* archive : {"Z.ZIP", "P1.ZIP", "P9.ZIP"}) {
    SCOPED_TRACE(archive);
    const std::string zip = *dir / archive;
    ReadResult r = ReadNames(zip);
    ASSERT_EQ(r.openStatus, 0);
    ASSERT_EQ(r.readStatus, 0);
    ASSERT_EQ(r.names.size(), members.size());
    qt::MakeDirs(*dir / "out");
    ZipOpen(Text(zip));
    ASSERT_EQ(ArchiveStatus, 0);
    Text home = DosFullCurDir();
    ASSERT_EQ(DosChangeDir(Text(*dir / "out")), 0);
    int bzip2 = 0;
    for (size_t i = 0; i < r.names.size(); ++i) {
      const std::string& n = r.names[i];
      SCOPED_TRACE(n);
      const CentralRecord& rec = r.records[i];
      if (rec.method == kZipBzip2) {
        ++bzip2;
        EXPECT_EQ(rec.versionNeeded & 0xFF, 46);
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
    EXPECT_GE(bzip2, 6);  // zip may store the tiny member
  }
}

// quilarc tests the archive clean, as unzip does.
TEST_F(Bzip2Archive, QuilarcTestsItClean) {
  ASSERT_TRUE(made);
  int rc = -1;
  const std::string out = Sh(qt::BinPath("quilarc") + " t " + ShellQuote(*dir / "Z.ZIP") + " 2>&1", &rc);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("status 0"), std::string::npos) << out;
  EXPECT_TRUE(UnzipTestOk(*dir / "Z.ZIP"));
}

// The bit offset of the end-of-stream mark 0x177245385090 in the last bytes of a stream.
size_t EndMarkBit(const Bytes& s) {
  const uint64_t mark = 0x177245385090ull;
  const size_t bits = s.size() * 8;
  auto bit = [&](size_t i) { return static_cast<uint64_t>(static_cast<uint8_t>(s[i / 8]) >> (7 - i % 8) & 1); };
  for (size_t at = bits - 48 - 32; at + 48 + 32 + 8 > bits; --at) {
    uint64_t v = 0;
    for (size_t k = 0; k < 48; ++k) v = v << 1 | bit(at + k);
    if (v == mark) return at;
  }
  return 0;
}

class Bzip2Stream : public ::testing::Test {
 protected:
  void SetUp() override {
    heapBase_ = DosHeapInUse();
    home_ = DosFullCurDir();
    ASSERT_EQ(DosChangeDir(Text(dir_.path())), 0);
  }
  void TearDown() override {
    DosSetHeapBudget(0);
    DosChangeDir(home_);
  }
  // Extracts the one member of the archive bytes as M.OUT; the status, and the output when
  // one is left.
  uint16_t Extract(const Bytes& zipBytes, Bytes* out, bool* left) {
    const std::string zip = dir_ / "T.ZIP";
    qt::WriteFile(zip, zipBytes);
    ReadResult r = ReadNames(zip);
    EXPECT_EQ(r.readStatus, 0);
    if (r.records.size() != 1) return 0xFFFF;
    ZipOpen(Text(zip));
    ZipExtractEntry(r.records[0], "M.OUT");
    const uint16_t status = ArchiveStatus;
    ZipClose();
    *left = qt::PathExists(dir_ / "M.OUT");
    *out = *left ? qt::ReadFile(dir_ / "M.OUT") : Bytes();
    std::filesystem::remove(dir_ / "M.OUT");
    EXPECT_EQ(DosHeapInUse(), heapBase_);
    return status;
  }
  qt::TempDir dir_;
  size_t heapBase_ = 0;
  Text home_;
};

TEST_F(Bzip2Stream, ConcatenatedStreamsAreOneMember) {
  const Bytes a = TextData(150000, 5), b = qt::RunsData(120000, 9), c = "end";
  const Bytes stream = PyBzip2(dir_.path(), a, 1) + PyBzip2(dir_.path(), b, 9) + PyBzip2(dir_.path(), c, 3);
  Bytes out;
  bool left = false;
  EXPECT_EQ(Extract(BuildZip({Bzip2Member(stream, a + b + c)}), &out, &left), 0);
  EXPECT_TRUE(out == a + b + c);
  // A stream of no blocks (what bzip2 makes of an empty file) gives nothing.
  EXPECT_EQ(Extract(BuildZip({Bzip2Member(PyBzip2(dir_.path(), "", 9), "")}), &out, &left), 0);
  EXPECT_TRUE(left);
  EXPECT_TRUE(out.empty());
}

TEST_F(Bzip2Stream, DamagedStreamsAreRefusedAndLeaveNothing) {
  const Bytes data = TextData(250000, 4);  // three blocks at block size 1
  const Bytes sound = PyBzip2(dir_.path(), data, 1);
  ASSERT_GT(sound.size(), 100u);
  ASSERT_TRUE(sound.compare(0, 4, "BZh1") == 0);
  auto changed = [&](size_t at, uint8_t x) {
    Bytes s = sound;
    s[at] = static_cast<char>(s[at] ^ x);
    return s;
  };
  const size_t end = EndMarkBit(sound);
  ASSERT_GT(end, 0u);
  const size_t streamCrcBit = end + 48 + 5;
  RawMember oneShort = Bzip2Member(sound, data);
  oneShort.usize -= 1;
  RawMember badCrc32 = Bzip2Member(sound, data);
  badCrc32.crc ^= 1;
  RawMember cutData = Bzip2Member(sound.substr(0, sound.size() - 10), data);
  struct Case {
    const char* what;
    Bytes zip;
    uint16_t status;
  } cases[] = {
      {"sound", BuildZip({Bzip2Member(sound, data)}), 0},
      {"block CRC differs", BuildZip({Bzip2Member(changed(10, 0x01), data)}), kStatusBadData},
      {"combined CRC differs",
       BuildZip({Bzip2Member(changed(streamCrcBit / 8, static_cast<uint8_t>(0x80 >> streamCrcBit % 8)), data)}),
       kStatusBadData},
      {"randomised block", BuildZip({Bzip2Member(changed(14, 0x80), data)}), kStatusUnsupported},
      {"origin beyond the block", BuildZip({Bzip2Member(changed(15, 0xF0), data)}), kStatusBadData},
      {"block size 0", BuildZip({Bzip2Member(changed(3, '1' ^ '0'), data)}), kStatusBadData},
      {"not a bzip2 stream", BuildZip({Bzip2Member(changed(0, 0x20), data)}), kStatusBadData},
      {"block mark changed", BuildZip({Bzip2Member(changed(4, 0x01), data)}), kStatusBadData},
      {"symbols damaged", BuildZip({Bzip2Member(changed(sound.size() / 2, 0xFF), data)}), kStatusBadData},
      {"bytes after the stream", BuildZip({Bzip2Member(sound + "junk", data)}), kStatusBadData},
      {"compressed size cut short", BuildZip({cutData}), kStatusBadData},
      {"more output than the member's size", BuildZip({oneShort}), kStatusBadData},
      {"CRC-32 of the member differs", BuildZip({badCrc32}), kStatusCrc},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes out;
    bool left = false;
    EXPECT_EQ(Extract(c.zip, &out, &left), c.status);
    // Only a member whose data decoded whole but differs in its CRC leaves its file.
    EXPECT_EQ(left, c.status == 0 || c.status == kStatusCrc);
    if (c.status == 0) {
      EXPECT_TRUE(out == data);
    }
  }
  // The archive file ends inside the member's data: read past the end (the file is cut once
  // the archive is open and its directory read).
  const std::string zip = dir_ / "C.ZIP";
  qt::WriteFile(zip, BuildZip({Bzip2Member(sound, data)}));
  ReadResult r = ReadNames(zip);
  ASSERT_EQ(r.records.size(), 1u);
  ZipOpen(Text(zip));
  ASSERT_EQ(ArchiveStatus, 0);
  std::filesystem::resize_file(zip, 30 + 5 + sound.size() / 2);  // header, name, half the data
  ZipExtractEntry(r.records[0], "M.OUT");
  EXPECT_EQ(ArchiveStatus, kDosReadPastEnd);
  ZipClose();
  EXPECT_FALSE(qt::PathExists(dir_ / "M.OUT"));
  EXPECT_EQ(DosHeapInUse(), heapBase_);
}

// The block's vector (4 bytes per byte of block size) comes from the heap: without room for it
// the member is refused with 8 and nothing is written.
TEST_F(Bzip2Stream, NoMemoryForTheBlock) {
  const Bytes data = TextData(5000, 6);
  struct Case {
    int level;
    size_t budget;
    uint16_t status;
  } cases[] = {{9, 3u << 20, kStatusNoMemory}, {1, 3u << 20, 0}, {9, 6u << 20, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.level) + " " + std::to_string(c.budget));
    DosSetHeapBudget(c.budget);
    Bytes out;
    bool left = false;
    EXPECT_EQ(Extract(BuildZip({Bzip2Member(PyBzip2(dir_.path(), data, c.level), data)}), &out, &left), c.status);
    EXPECT_EQ(left, c.status == 0);
    DosSetHeapBudget(0);
  }
}

// The block CRC is bzip2's (the CRC-32 polynomial taken most significant bit first).
TEST(Bzip2Crc, KnownValues) {
  struct {
    const char* text;
    uint32_t crc;
  } cases[] = {{"", 0x00000000}, {"a", 0x19939B6B}, {"123456789", 0xFC891918}};
  for (const auto& c : cases) {
    const std::string s = c.text;
    EXPECT_EQ(~Bzip2CrcUpdate(0xFFFFFFFFu, reinterpret_cast<const uint8_t*>(s.data()), s.size()), c.crc) << s;
  }
}

}  // namespace
