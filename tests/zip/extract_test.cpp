// The extraction driver: output names, refusals, time stamps, CRC checks, failures.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "zip/ziptest.h"

using namespace ziptest;

namespace {

TEST(OutputName, LastPartOnly) {
  struct {
    const char* stored;
    const char* out;
  } cases[] = {
      {"ADS/INFO.TXT", "INFO.TXT"}, {"a\\b\\c.txt", "c.txt"}, {"../../etc/passwd", "passwd"},
      {"C:evil.bat", "evil.bat"},   {"/abs/path", "path"},    {"dir/", ""},
      {"plain", "plain"},           {"..", ".."},
  };
  for (auto& c : cases) EXPECT_EQ(OutputName(c.stored).str(), c.out) << c.stored;
  EXPECT_EQ(OutputName(Text(std::string_view("sub/A.TXT\0/etc/passwd", 22))).str(), "A.TXT");  // ends at a NUL
  std::string deep = std::string(70, 'd') + "/" + std::string(70, 'n');
  EXPECT_EQ(OutputName(Text(deep)).str(), std::string(79 - 71, 'n'));  // cut to 79 first
  EXPECT_EQ(OutputName(Text("x/" + std::string(70, 'n'))).str(), std::string(64, 'n'));
}

struct ExtractCase {
  const char* name;
  std::vector<RawMember> members;
  uint16_t status;
  std::vector<std::pair<std::string, Bytes>> files;  // what the output directory holds
};

RawMember With(RawMember m, void (*f)(RawMember&)) {
  f(m);
  return m;
}

std::vector<ExtractCase> Cases() {
  Bytes big = TextData(20000, 4);
  return {
      {"empty stored member", {Stored("ZERO.DAT", "")}, 0, {{"ZERO.DAT", ""}}},
      {"same last part: the later wins",
       {Stored("A/README.TXT", "first"), Stored("B/README.TXT", "second")},
       0,
       {{"README.TXT", "second"}}},
      {"directory entry is skipped",
       {Stored("DIR/", ""), Stored("DIR/F.TXT", "f")},
       0,
       {{"F.TXT", "f"}}},
      {"encrypted member stops the loop",
       {Stored("1.TXT", "one"), With(Stored("2.TXT", "two"), [](RawMember& m) { m.flags = 1; }),
        Stored("3.TXT", "three")},
       kStatusEncrypted,
       {{"1.TXT", "one"}}},
      {"damaged data: CRC error, file kept, loop stops",
       {Stored("1.TXT", "one"), With(Stored("2.TXT", big), [](RawMember& m) { m.crc ^= 1; }),
        Stored("3.TXT", "three")},
       kStatusCrc,
       {{"1.TXT", "one"}, {"2.TXT", big}}},
      {"version 2.0 made elsewhere is accepted",
       {With(Stored("V.TXT", "v"), [](RawMember& m) { m.versionNeeded = 0x0B14; })},
       0,
       {{"V.TXT", "v"}}},
      {"version 2.1 is refused",
       {With(Stored("V.TXT", "v"), [](RawMember& m) { m.versionNeeded = 21; })},
       kStatusUnsupported,
       {}},
      {"method 7 is refused", {With(Stored("M.TXT", "m"), [](RawMember& m) { m.method = 7; })}, kStatusUnsupported, {}},
      {"method 10 is refused", {With(Stored("M.TXT", "m"), [](RawMember& m) { m.method = 10; })}, kStatusUnsupported, {}},
      {"method 12 whose data is no bzip2 stream is damaged",
       {With(Stored("M.TXT", "m"), [](RawMember& m) { m.method = 12; })}, kStatusBadData, {}},
      {"method 14 is refused", {With(Stored("M.TXT", "m"), [](RawMember& m) { m.method = 14; })}, kStatusUnsupported, {}},
      {"method 12 needing version 4.7 is refused",
       {With(Stored("M.TXT", "m"), [](RawMember& m) { m.method = 12; m.versionNeeded = 47; })}, kStatusUnsupported, {}},
      {"version 4.5 (Zip64 records, read by the directory reader) is accepted",
       {With(Stored("V.TXT", "v"), [](RawMember& m) { m.versionNeeded = 0x032D; })},
       0,
       {{"V.TXT", "v"}}},
      {"version 4.6 is refused",
       {With(Stored("V.TXT", "v"), [](RawMember& m) { m.versionNeeded = 46; })},
       kStatusUnsupported,
       {}},
      {"stored data beyond the declared size: damaged, nothing left",
       {With(Stored("L.TXT", big), [](RawMember& m) {
          m.usize = 100;
          m.crc = Crc32(m.data.substr(0, 100));
        })},
       kStatusBadData,
       {}},
      {"a name holding a NUL is written under the part before it",
       {Stored(std::string("N.TXT\0comment", 13), "n")},
       0,
       {{"N.TXT", "n"}}},
  };
}

TEST(ZipExtract, Cases) {
  for (const ExtractCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    qt::TempDir t;
    qt::WriteFile(t / "X.ZIP", BuildZip(c.members));
    qt::MakeDirs(t / "out");
    size_t heap = DosHeapInUse();
    EXPECT_EQ(ExtractAll(t / "X.ZIP", t / "out"), c.status);
    EXPECT_EQ(DosHeapInUse(), heap);
    std::vector<std::string> want;
    for (auto& [n, b] : c.files) {
      want.push_back("/" + n);
      EXPECT_TRUE(qt::ReadFile(t / ("out/" + n)) == b) << n;
    }
    EXPECT_EQ(FilesBelow(t / "out"), want);
  }
}

// Deflated data that decodes to far more than the member's declared size (a hostile record):
// nothing beyond the declared size is written (a write past it would fail with 101 here), the
// member is damaged and its output erased; the member after it is not extracted.
TEST(ZipExtract, NeverWritesMoreThanTheDeclaredSize) {
  qt::TempDir t;
  for (uint32_t declared : {0u, 10u, 8193u, 100000u}) {
    SCOPED_TRACE(declared);
    Bytes data(300000, 'x');
    RawMember m = Deflated("BOMB.TXT", PyDeflate(t.path(), data, 9), data);
    m.usize = declared;
    qt::WriteFile(t / "B.ZIP", BuildZip({m, Stored("NEXT.TXT", "next")}));
    qt::MakeDirs(t / "out");
    DosFailWritesAfter(declared);
    uint16_t st = ExtractAll(t / "B.ZIP", t / "out");
    DosFailWritesAfter(-1);
    EXPECT_EQ(st, kStatusBadData);
    EXPECT_EQ(FilesBelow(t / "out"), std::vector<std::string>{});
  }
}

TEST(ZipExtract, TimeStampFromTheRecord) {
  qt::TempDir t;
  RawMember m = Stored("T.TXT", "");
  m.date = static_cast<uint16_t>(((1996 - 1980) << 9) | (7 << 5) | 14);
  m.time = static_cast<uint16_t>((13 << 11) | (45 << 5) | (30 / 2));
  qt::WriteFile(t / "T.ZIP", BuildZip({m}));
  qt::MakeDirs(t / "out");
  ASSERT_EQ(ExtractAll(t / "T.ZIP", t / "out"), 0);
  struct stat st;
  ASSERT_EQ(stat((t / "out/T.TXT").c_str(), &st), 0);
  struct tm lt;
  localtime_r(&st.st_mtime, &lt);
  EXPECT_EQ(lt.tm_year + 1900, 1996);
  EXPECT_EQ(lt.tm_mon + 1, 7);
  EXPECT_EQ(lt.tm_mday, 14);
  EXPECT_EQ(lt.tm_hour, 13);
  EXPECT_EQ(lt.tm_min, 45);
  EXPECT_EQ(lt.tm_sec, 30);
}

TEST(ZipExtract, OutputThatCannotBeCreated) {
  qt::TempDir t;
  qt::WriteFile(t / "R.ZIP", BuildZip({Stored("RO.TXT", "new")}));
  qt::MakeDirs(t / "out");
  qt::WriteFile(t / "out/RO.TXT", "old");
  chmod((t / "out/RO.TXT").c_str(), 0444);
  EXPECT_EQ(ExtractAll(t / "R.ZIP", t / "out"), kStatusCannotCreate);
  EXPECT_EQ(qt::ReadFile(t / "out/RO.TXT"), "old");
  // A directory of the member's name cannot be written either.
  qt::WriteFile(t / "D.ZIP", BuildZip({Stored("SUB", "x")}));
  qt::MakeDirs(t / "out/SUB");
  EXPECT_EQ(ExtractAll(t / "D.ZIP", t / "out"), kStatusCannotCreate);
}

TEST(ZipExtract, FullDiskErasesThePartialFile) {
  qt::TempDir t;
  Bytes data = TextData(60000, 2);
  qt::WriteFile(t / "F.ZIP", DeflatedZip(PyDeflate(t.path(), data, 6), data, "F.TXT") );
  RawMember s = Stored("S.TXT", data);
  qt::WriteFile(t / "S.ZIP", BuildZip({s}));
  qt::MakeDirs(t / "out");
  for (const char* zip : {"F.ZIP", "S.ZIP"}) {
    for (long long after : {0LL, 1LL, 8193LL, 20000LL, 59999LL}) {
      SCOPED_TRACE(std::string(zip) + " " + std::to_string(after));
      DosFailWritesAfter(after);
      uint16_t st = ExtractAll(t / zip, t / "out");
      DosFailWritesAfter(-1);
      EXPECT_EQ(st, kDosWriteFault);
      EXPECT_EQ(FilesBelow(t / "out"), std::vector<std::string>{});
    }
  }
}

TEST(ZipExtract, MemoryShortage) {
  qt::TempDir t;
  qt::WriteFile(t / "M.ZIP", BuildZip({Stored("A.TXT", "aaa"), Stored("B.TXT", "bbb")}));
  qt::MakeDirs(t / "out");
  size_t heap = DosHeapInUse();
  bool done = false;
  for (uint32_t n = 1; n < 60 && !done; ++n) {
    SCOPED_TRACE(n);
    DosFailNthAlloc(n);
    uint16_t st = ExtractAll(t / "M.ZIP", t / "out");
    DosFailNthAlloc(0);
    EXPECT_EQ(DosHeapInUse(), heap);
    if (st == 0)
      done = true;
    else
      EXPECT_EQ(st, kStatusNoMemory);
  }
  EXPECT_TRUE(done);
  EXPECT_EQ(qt::ReadFile(t / "out/B.TXT"), "bbb");
}

// The archive position is restored after each member, so extraction mixes with other reads.
TEST(ZipExtract, RestoresTheArchivePosition) {
  qt::TempDir t;
  qt::WriteFile(t / "P.ZIP", BuildZip({Stored("A.TXT", "aaa")}));
  qt::MakeDirs(t / "out");
  ZipOpen(Text(t / "P.ZIP"));
  ASSERT_EQ(ArchiveStatus, 0);
  ASSERT_EQ(DosSeek(ZipArchiveFile, 7), 0);
  ReadResult r = ReadNames(t / "P.ZIP");  // reopens; take the record
  ZipOpen(Text(t / "P.ZIP"));
  DosSeek(ZipArchiveFile, 7);
  Text home = DosFullCurDir();
  DosChangeDir(Text(t / "out"));
  ZipExtractEntry(r.records[0], "A.TXT");
  DosChangeDir(home);
  EXPECT_EQ(ArchiveStatus, 0);
  uint32_t pos = 0;
  DosTell(ZipArchiveFile, &pos);
  EXPECT_EQ(pos, 7u);
  ZipClose();
  EXPECT_EQ(qt::ReadFile(t / "out/A.TXT"), "aaa");
}

}  // namespace
