// Archive forms beyond the plain one, each listed and extracted as the peers do: Zip64 end
// records and fields, a program in front of the archive with and without offsets adjusted for
// it, names holding a NUL, a member larger than any host file; and the archives that zip,
// 7zz and bsdtar write in such forms here. The rewrite's check for what it can keep correct,
// and the refusal that waits on it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "support/runner.h"
#include "zip/zipconsts.h"
#include "zip/ziptest.h"

using namespace ziptest;

namespace {

// A peer's extraction of the whole archive into dir (7zz or unar); false when it cannot.
bool PeerExtract(const std::string& peer, const std::string& archive, const std::string& dir) {
  int rc = -1;
  if (peer == "7zz")
    Sh("7zz x -y -bd -o" + ShellQuote(dir) + " " + ShellQuote(archive) + " >/dev/null 2>&1", &rc);
  else
    Sh("unar -q -D -o " + ShellQuote(dir) + " " + ShellQuote(archive) + " >/dev/null 2>&1", &rc);
  return rc == 0;
}

// A stored name as a path below a peer's output directory ("./a/b" and "a/b" alike).
std::string PeerPath(std::string n) {
  while (n.rfind("./", 0) == 0) n = n.substr(2);
  return n;
}

// Reads the archive with "*.*": names, records, and what the reader found around them.
struct Listing {
  ReadResult r;
  bool zip64 = false;
  int64_t shift = 0;
};
Listing List(const std::string& archive) {
  Listing l;
  l.r = ReadNames(archive);
  l.zip64 = ZipArchive.zip64;
  l.shift = ZipArchive.shift;
  return l;
}

// Extracts member i of a listing to OUT.BIN in dir; the status.
uint16_t ExtractOne(const std::string& archive, const Listing& l, size_t i, const std::string& dir) {
  ZipOpen(Text(archive));
  if (ArchiveStatus != 0) return ArchiveStatus;
  Text home = DosFullCurDir();
  uint16_t st = DosChangeDir(Text(dir));
  if (st == 0) {
    ZipExtractEntry(l.r.records[i], "OUT.BIN");
    st = ArchiveStatus;
    DosChangeDir(home);
  }
  ZipClose();
  return st;
}

// Whether the rewrite may go ahead on the archive, and the check's status; the archive must
// be left as it was.
std::pair<bool, uint16_t> RewriteSupported(const std::string& archive) {
  Bytes before = qt::ReadFile(archive);
  ZipOpen(Text(archive));
  EXPECT_EQ(ArchiveStatus, 0);
  bool ok = ZipRewriteSupported();
  uint16_t st = ArchiveStatus;
  ZipClose();
  EXPECT_TRUE(qt::ReadFile(archive) == before);
  return {ok, st};
}

// --- Hand-made forms ----------------------------------------------------------------------------

struct HandForm {
  const char* name;
  ZipForm form;
  bool zip64Members;   // every member's sizes and offset in a Zip64 extra field
  bool sevenZipReads;  // 7zz reads it (not an archive behind a stub it was not adjusted for)
};

Bytes Stub() { return BinaryData(3000, 77); }

std::vector<HandForm> HandForms() {
  ZipForm stub{Stub(), false, false}, adjusted{Stub(), true, false};
  return {
      {"plain", {}, false, true},
      {"zip64Fields", {}, true, true},
      {"zip64EndRecords", {{}, false, true}, false, true},
      {"zip64Both", {{}, false, true}, true, true},
      {"stub", stub, false, false},
      {"stubAdjusted", adjusted, false, true},
      {"stubZip64", {Stub(), false, true}, true, false},
      {"stubZip64Adjusted", {Stub(), true, true}, true, true},
  };
}

class HandMade : public ::testing::TestWithParam<HandForm> {};

TEST_P(HandMade, ListsExtractsAndRewritesAsThePeersDo) {
  const HandForm& f = GetParam();
  qt::TempDir t;
  const Bytes text = TextData(3000, 1), bin = BinaryData(40000, 2), last = TextData(9000, 3);
  std::vector<RawMember> ms = {Stored("README.TXT", text), Deflated("DATA/BIN.DAT", PyDeflate(t.path(), bin, 6), bin),
                               Stored("DATA/", ""), Deflated("LAST.TXT", PyDeflate(t.path(), last, 9), last)};
  ms[3].comment = "the last member";
  for (RawMember& m : ms) {
    m.zip64 = f.zip64Members;
    if (m.zip64) m.versionNeeded = 45;
  }
  const std::string zip = t / "F.ZIP";
  qt::WriteFile(zip, BuildZip(ms, "archive comment", f.form));
  const std::map<std::string, Bytes> want = {{"README.TXT", text}, {"DATA/BIN.DAT", bin}, {"LAST.TXT", last}};

  // The listing: unzip's, and the shift of every offset behind a stub not adjusted for it.
  Listing l = List(zip);
  ASSERT_EQ(l.r.openStatus, 0);
  ASSERT_EQ(l.r.readStatus, 0);
  EXPECT_EQ(l.r.names, (std::vector<std::string>{"README.TXT", "DATA/BIN.DAT", "DATA/", "LAST.TXT"}));
  EXPECT_EQ(l.r.names, ZipinfoNames(zip));
  EXPECT_EQ(l.zip64, f.form.zip64End);
  EXPECT_EQ(l.shift, f.form.adjusted ? 0 : static_cast<int64_t>(f.form.stub.size()));
  for (const CentralRecord& r : l.r.records) EXPECT_EQ(r.uncompressedHigh, 0u);

  // Every member's bytes: ours, unzip's and, where it reads the form, 7zz's.
  qt::MakeDirs(t / "out");
  bool sevenOk = f.sevenZipReads && PeerExtract("7zz", zip, t / "7z");
  EXPECT_EQ(sevenOk, f.sevenZipReads);
  for (size_t i = 0; i < l.r.names.size(); ++i) {
    const std::string& n = l.r.names[i];
    if (n.back() == '/') continue;
    SCOPED_TRACE(n);
    EXPECT_EQ(l.r.records[i].uncompressedSize, want.at(n).size());
    EXPECT_EQ(ExtractOne(zip, l, i, t / "out"), 0);
    EXPECT_TRUE(qt::ReadFile(t / "out/OUT.BIN") == want.at(n));
    bool ok = false;
    EXPECT_TRUE(UnzipMember(zip, n, &ok) == want.at(n));
    EXPECT_TRUE(ok);
    if (sevenOk) {
      EXPECT_TRUE(qt::ReadFile(t / ("7z/" + n)) == want.at(n));
    }
  }

  // A rewrite keeps a stubbed archive correct (the rewritten one starts at its first member);
  // it cannot keep Zip64 records.
  const bool zip64 = f.zip64Members || f.form.zip64End;
  auto [supported, status] = RewriteSupported(zip);
  EXPECT_EQ(supported, !zip64);
  EXPECT_EQ(status, zip64 ? kStatusUnsupported : 0);
  if (zip64) return;
  ZipOpen(Text(zip));
  ZipDeleteNamedMembers("README.TXT");
  EXPECT_EQ(ArchiveStatus, 0);
  ZipClose();
  std::string log;
  EXPECT_TRUE(UnzipTestOk(zip, &log)) << log;  // no warning about extra bytes either
  int rc = -1;
  Sh("7zz t " + ShellQuote(zip) + " >/dev/null 2>&1", &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(qt::ReadFile(zip).substr(0, 4), "PK\x03\x04");
  EXPECT_EQ(ZipinfoNames(zip), (std::vector<std::string>{"DATA/BIN.DAT", "DATA/", "LAST.TXT"}));
  for (const char* n : {"DATA/BIN.DAT", "LAST.TXT"}) EXPECT_TRUE(UnzipP(zip, n) == want.at(n)) << n;
}

INSTANTIATE_TEST_SUITE_P(Forms, HandMade, ::testing::ValuesIn(HandForms()),
                         [](const ::testing::TestParamInfo<HandForm>& i) { return std::string(i.param.name); });

// The end records point at nothing that starts a directory, and no directory ends where the
// records begin: the archive is damaged, not shifted.
TEST(ZipForms, ADirectoryFoundNowhereIsDamage) {
  qt::TempDir t;
  Bytes z = BuildZip({Stored("A.TXT", "a"), Stored("B.TXT", "b")});
  Bytes moved = z;
  // The directory size one byte too large: the expected place is one byte early.
  size_t end = moved.rfind("PK\x05\x06");
  moved[end + 12] = static_cast<char>(moved[end + 12] + 1);
  qt::WriteFile(t / "D.ZIP", Stub() + moved);
  Listing l = List(t / "D.ZIP");
  EXPECT_EQ(l.r.openStatus, 0);
  EXPECT_EQ(l.r.readStatus, kStatusBadData);
  EXPECT_TRUE(l.r.names.empty());
  // An empty archive behind a stub: the end record itself ends the empty directory.
  qt::WriteFile(t / "E.ZIP", Stub() + BuildZip({}));
  l = List(t / "E.ZIP");
  EXPECT_EQ(l.r.readStatus, kStatusNoMatch);
  EXPECT_EQ(l.shift, 3000);
}

// A Zip64 end record whose directory offset lies beyond any file (here beyond 63 bits), with a
// directory found where it must end: no shift is taken from such an offset (it could not be
// applied, and worked out it would overflow); the archive is damaged. Inputs the fuzz target
// found; their first byte is the target's option byte.
TEST(ZipForms, AZip64OffsetBeyondAnyFileGivesNoShift) {
  for (const char* seed : {"zip64_offset_beyond_63_bits.bin", "zip64_offset_beyond_63_bits_2.bin"}) {
    SCOPED_TRACE(seed);
    qt::TempDir t;
    const std::string input = qt::ReadFile(std::string(QUILLET_SOURCE_DIR) + "/fuzz/seeds/zip_directory/" + seed);
    ASSERT_GT(input.size(), 1u);
    qt::WriteFile(t / "O.ZIP", input.substr(1));
    Listing l = List(t / "O.ZIP");
    EXPECT_EQ(l.r.readStatus, kStatusBadData);
    EXPECT_TRUE(l.r.names.empty());
  }
}

// A member of 5 GiB (a Zip64 size) is listed with its whole size and refused by extraction
// before anything is created; the member after it extracts.
TEST(ZipForms, AMemberBeyondFourGibIsListedAndNeverCutShort) {
  qt::TempDir t;
  Bytes zeros(100000, '\0');
  RawMember huge = Deflated("HUGE.BIN", PyDeflate(t.path(), zeros, 9), zeros);
  huge.zip64 = true;
  huge.versionNeeded = 45;
  huge.bigSize = 5ull << 30;
  qt::WriteFile(t / "H.ZIP", BuildZip({huge, Stored("AFTER.TXT", "after")}));
  Listing l = List(t / "H.ZIP");
  ASSERT_EQ(l.r.readStatus, 0);
  ASSERT_EQ(l.r.names, (std::vector<std::string>{"HUGE.BIN", "AFTER.TXT"}));
  EXPECT_EQ(l.r.records[0].uncompressedHigh, 1u);
  EXPECT_EQ(l.r.records[0].uncompressedSize, 1u << 30);
  qt::MakeDirs(t / "out");
  EXPECT_EQ(ExtractOne(t / "H.ZIP", l, 0, t / "out"), kStatusUnsupported);
  EXPECT_EQ(FilesBelow(t / "out"), std::vector<std::string>{});
  EXPECT_EQ(ExtractOne(t / "H.ZIP", l, 1, t / "out"), 0);
  EXPECT_EQ(qt::ReadFile(t / "out/OUT.BIN"), "after");

  // quilarc v shows the size Python's zipfile reads.
  qt::RunOptions o;
  o.args = {"v", t / "H.ZIP"};
  qt::RunResult v = qt::Run(qt::BinPath("quilarc"), o);
  ASSERT_TRUE(Py(t.path(), "import zipfile\nopen('size.txt','w').write(str(zipfile.ZipFile('H.ZIP').getinfo('HUGE.BIN').file_size))\n"));
  EXPECT_EQ(qt::ReadFile(t / "size.txt"), "5368709120");
  EXPECT_NE(v.out.find(" 5368709120 "), std::string::npos) << v.out;
}

// A name ends at its first NUL (another archiver's comment follows), as unzip, 7zz and Python
// read it: for listing, matching, output and deletes. A rewrite copies the stored bytes.
TEST(ZipForms, NamesEndAtTheirFirstNul) {
  qt::TempDir t;
  const std::string raw("A.TXT\0made by another archiver", 30);
  const std::string longRaw = std::string(90, 'L') + std::string("\0tail", 5);
  qt::WriteFile(t / "N.ZIP", BuildZip({Stored(raw, "alpha\r\n"), Stored("B.TXT", "bravo\r\n"), Stored(longRaw, "long")}));
  Listing l = List(t / "N.ZIP");
  ASSERT_EQ(l.r.readStatus, 0);
  EXPECT_EQ(l.r.names, (std::vector<std::string>{"A.TXT", "B.TXT", std::string(79, 'L')}));
  EXPECT_EQ(ZipinfoNames(t / "N.ZIP")[0], "A.TXT");
  qt::MakeDirs(t / "out");
  EXPECT_EQ(ExtractAll(t / "N.ZIP", t / "out"), 0);
  bool ok = false;
  EXPECT_EQ(qt::ReadFile(t / "out/A.TXT"), UnzipMember(t / "N.ZIP", "A.TXT", &ok));
  EXPECT_TRUE(ok);
  ASSERT_TRUE(PeerExtract("7zz", t / "N.ZIP", t / "7z"));
  EXPECT_EQ(qt::ReadFile(t / "7z/A.TXT"), "alpha\r\n");

  // A spec sees the name before the NUL.
  ZipOpen(Text(t / "N.ZIP"));
  Dir d;
  AddMaskSpec("*.TXT", d.specs);
  ZipReadDirectory(d.d, d.specs);
  EXPECT_EQ(ArchiveStatus, 0);
  EXPECT_EQ(d.d.count, 2u);

  // Deleting B keeps A's and the long member's stored names byte for byte; deleting A by its
  // name takes it.
  ZipClose();
  ZipOpen(Text(t / "N.ZIP"));
  ZipDeleteNamedMembers("B.TXT");
  EXPECT_EQ(ArchiveStatus, 0);
  ZipDeleteNamedMembers("a.txt");
  EXPECT_EQ(ArchiveStatus, 0);
  ZipClose();
  Bytes after = qt::ReadFile(t / "N.ZIP");
  EXPECT_EQ(std::count(after.begin(), after.end(), 'B'), 0);
  EXPECT_EQ(after.find(raw), std::string::npos);
  size_t first = after.find(longRaw);
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(after.find(longRaw, first + 1), std::string::npos);  // local and central header
  std::string log;
  EXPECT_TRUE(UnzipTestOk(t / "N.ZIP", &log)) << log;
}

// --- Archives the peers write here in these forms --------------------------------------------

struct PeerForm {
  const char* name;
  std::string cmd;  // run in the source tree; writes ../A.ZIP
  bool zip64;       // Zip64 records: listed and extracted, never rewritten
  bool sevenZip, unar;  // the other peers that read it
};

std::vector<PeerForm> PeerForms() {
  return {
      {"zipFz", "zip -q -fz -r ../A.ZIP .", true, true, false},
      {"zipFromAPipe", "cat text.txt | zip -q > ../A.ZIP", true, true, true},
      {"sevenZipCopy", "7zz a -bd -tzip -mm=Copy ../A.ZIP . >/dev/null", false, true, true},
      {"sevenZipFastest", "7zz a -bd -tzip -mx=1 ../A.ZIP . >/dev/null", false, true, true},
      // bsdtar picks the format from a lower-case suffix.
      {"bsdtar", "bsdtar -a -cf ../a.zip . && mv ../a.zip ../A.ZIP", false, true, true},
      {"bsdtarStored", "bsdtar --format zip --options zip:compression=store -cf ../A.ZIP .", false, true, true},
      {"selfExtractor", "zip -q -r ../B.ZIP . && cat /usr/bin/true ../B.ZIP > ../A.ZIP", false, false, false},
      {"selfExtractorAdjusted", "zip -q -r ../B.ZIP . && cat /usr/bin/true ../B.ZIP > ../A.ZIP && zip -q -A ../A.ZIP",
       false, true, true},
      {"selfExtractorZip64", "zip -q -fz -r ../B.ZIP . && cat /usr/bin/true ../B.ZIP > ../A.ZIP", true, false, false},
  };
}

class PeerForms_ : public ::testing::TestWithParam<PeerForm> {};

TEST_P(PeerForms_, ListAndExtractAsThePeers) {
  const PeerForm& f = GetParam();
  qt::TempDir t;
  qt::WriteFile(t / "src/text.txt", TextData(60000, 1));
  qt::WriteFile(t / "src/bin.dat", BinaryData(200000, 2));
  qt::WriteFile(t / "src/empty.dat", "");
  qt::WriteFile(t / "src/sub/nested.txt", TextData(7000, 3));
  int rc = -1;
  Sh("cd " + ShellQuote(t / "src") + " && " + f.cmd + " 2>&1", &rc);
  ASSERT_EQ(rc, 0) << f.cmd;
  const std::string zip = t / "A.ZIP";

  Listing l = List(zip);
  ASSERT_EQ(l.r.openStatus, 0);
  ASSERT_EQ(l.r.readStatus, 0);
  EXPECT_EQ(l.r.names, ZipinfoNames(zip));
  ASSERT_FALSE(l.r.names.empty());

  bool seven = f.sevenZip && PeerExtract("7zz", zip, t / "7z");
  bool unar = f.unar && PeerExtract("unar", zip, t / "un");
  EXPECT_EQ(seven, f.sevenZip);
  EXPECT_EQ(unar, f.unar);
  qt::MakeDirs(t / "out");
  for (size_t i = 0; i < l.r.names.size(); ++i) {
    const std::string& n = l.r.names[i];
    if (n.back() == '/') continue;
    SCOPED_TRACE(n);
    bool ok = false;
    Bytes peer = UnzipMember(zip, n, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ExtractOne(zip, l, i, t / "out"), 0);
    Bytes ours = qt::ReadFile(t / "out/OUT.BIN");
    EXPECT_TRUE(ours == peer);
    if (seven) {
      EXPECT_TRUE(qt::ReadFile(t / ("7z/" + PeerPath(n))) == peer);
    }
    if (unar) {
      EXPECT_TRUE(qt::ReadFile(t / ("un/" + PeerPath(n))) == peer);
    }
  }
  auto [supported, status] = RewriteSupported(zip);
  EXPECT_EQ(supported, !f.zip64);
  EXPECT_EQ(status, f.zip64 ? kStatusUnsupported : 0);
}

INSTANTIATE_TEST_SUITE_P(Peers, PeerForms_, ::testing::ValuesIn(PeerForms()),
                         [](const ::testing::TestParamInfo<PeerForm>& i) { return std::string(i.param.name); });

// zip -fz writing to a pipe leaves no Zip64 end record for its escaped directory offset, so
// unzip and 7zz give up; the directory still ends where the end record begins, and the
// members' own offsets stand.
TEST(ZipForms, ZipFzWrittenToAPipe) {
  qt::TempDir t;
  qt::WriteFile(t / "src/a.txt", TextData(30000, 1));
  qt::WriteFile(t / "src/b.dat", BinaryData(30000, 2));
  int rc = -1;
  Sh("cd " + ShellQuote(t / "src") + " && zip -q -fz - a.txt b.dat | cat > ../P.ZIP", &rc);
  ASSERT_EQ(rc, 0);
  Listing l = List(t / "P.ZIP");
  ASSERT_EQ(l.r.readStatus, 0);
  EXPECT_EQ(l.r.names, (std::vector<std::string>{"a.txt", "b.dat"}));
  EXPECT_EQ(l.shift, 0);
  qt::MakeDirs(t / "out");
  EXPECT_EQ(ExtractAll(t / "P.ZIP", t / "out"), 0);
  for (const char* n : {"a.txt", "b.dat"})
    EXPECT_TRUE(qt::ReadFile(t / ("out/" + std::string(n))) == qt::ReadFile(t / ("src/" + std::string(n)))) << n;
}

// The rewrite asks ZipRewriteSupported before it starts: a delete or an add on a Zip64
// archive is refused with 19960 and leaves the upload byte for byte as it was.
TEST(ZipForms, RewritesOfZip64ArchivesAreRefusedAndLeaveThemAsTheyWere) {
  qt::TempDir t;
  qt::WriteFile(t / "src/a.txt", TextData(5000, 1));
  qt::WriteFile(t / "src/b.txt", TextData(5000, 2));
  int rc = -1;
  Sh("cd " + ShellQuote(t / "src") + " && zip -q -fz ../Z.ZIP a.txt b.txt", &rc);
  ASSERT_EQ(rc, 0);
  RawMember m = Stored("A.TXT", "a");
  m.zip64 = true;
  m.versionNeeded = 45;
  qt::WriteFile(t / "H.ZIP", BuildZip({m, Stored("B.TXT", "b")}, "", ZipForm{{}, false, true}));
  qt::WriteFile(t / "ADD.TXT", "to be added");
  for (const char* archive : {"Z.ZIP", "H.ZIP"}) {
    SCOPED_TRACE(archive);
    const std::string zip = t / archive;
    const Bytes before = qt::ReadFile(zip);
    ZipOpen(Text(zip));
    ASSERT_EQ(ArchiveStatus, 0);
    ZipDeleteNamedMembers("a.txt");
    EXPECT_EQ(ArchiveStatus, kStatusUnsupported);
    ZipAddMembers(Text(t / "ADD.TXT"));
    EXPECT_EQ(ArchiveStatus, kStatusUnsupported);
    ZipClose();
    EXPECT_TRUE(qt::ReadFile(zip) == before);
    EXPECT_FALSE(qt::PathExists(zip.substr(0, zip.size() - 4) + ".!!!"));
  }
}

}  // namespace
