// Archive forms beyond the plain one, each listed and extracted as the peers do: Zip64 end
// records and fields, a program in front of the archive with and without offsets adjusted for
// it, names holding a NUL, a member larger than any host file; and the archives that zip,
// 7zz and bsdtar write in such forms here; and their rewrites, which keep the forms and test
// clean with every peer.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "support/runner.h"
#include "support/samples.h"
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

// Python's zipfile reads the archive and testzip() finds every member's CRC-32 right.
bool PyTestClean(const std::string& archive) {
  int rc = -1;
  Sh("python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
     "sys.exit(1 if z.testzip() is not None else 0)' " + ShellQuote(archive) + " >/dev/null 2>&1", &rc);
  return rc == 0;
}

// 7zz t of the archive finds nothing wrong.
bool SevenZipTestClean(const std::string& archive) {
  int rc = -1;
  Sh("7zz t " + ShellQuote(archive) + " >/dev/null 2>&1", &rc);
  return rc == 0;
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

  // A rewrite keeps a stubbed archive correct (the rewritten one starts at its first member),
  // and Zip64 fields with the offsets they give moved to where the members now lie.
  auto [supported, status] = RewriteSupported(zip);
  EXPECT_TRUE(supported);
  EXPECT_EQ(status, 0);
  ZipOpen(Text(zip));
  ZipDeleteNamedMembers("README.TXT");
  EXPECT_EQ(ArchiveStatus, 0);
  ZipClose();
  std::string log;
  EXPECT_TRUE(UnzipTestOk(zip, &log)) << log;  // no warning about extra bytes either
  int rc = -1;
  Sh("7zz t " + ShellQuote(zip) + " >/dev/null 2>&1", &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(PyTestClean(zip));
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
  bool sevenZip, unar;  // the other peers that read it
};

std::vector<PeerForm> PeerForms() {
  return {
      {"zipFz", "zip -q -fz -r ../A.ZIP .", true, false},
      {"zipFromAPipe", "cat text.txt | zip -q > ../A.ZIP", true, true},
      {"sevenZipCopy", "7zz a -bd -tzip -mm=Copy ../A.ZIP . >/dev/null", true, true},
      {"sevenZipFastest", "7zz a -bd -tzip -mx=1 ../A.ZIP . >/dev/null", true, true},
      // bsdtar picks the format from a lower-case suffix.
      {"bsdtar", "bsdtar -a -cf ../a.zip . && mv ../a.zip ../A.ZIP", true, true},
      {"bsdtarStored", "bsdtar --format zip --options zip:compression=store -cf ../A.ZIP .", true, true},
      {"selfExtractor", "zip -q -r ../B.ZIP . && cat ../STUB.EXE ../B.ZIP > ../A.ZIP", false, false},
      {"selfExtractorAdjusted", "zip -q -r ../B.ZIP . && cat ../STUB.EXE ../B.ZIP > ../A.ZIP && zip -q -A ../A.ZIP",
       true, true},
      {"selfExtractorZip64", "zip -q -fz -r ../B.ZIP . && cat ../STUB.EXE ../B.ZIP > ../A.ZIP", false, false},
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
  qt::WriteFile(t / "STUB.EXE", qt::ProgramsLike(40000, 5));  // a self-extractor's program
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
  EXPECT_TRUE(supported);
  EXPECT_EQ(status, 0);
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

// Zip64 archives as the peers write them, rewritten: a delete of the first member moves every
// other one, an add puts a member behind them. Each rewrite tests clean with unzip, 7zz and
// Python's zipfile, and every member kept comes out as its source file.
struct Zip64Form {
  const char* name;
  std::string cmd;  // run in the source tree (a.txt, b.dat, c.txt); writes ../Z.ZIP
  // Members with a Zip64 data descriptor (24 bytes with its signature), before and after the
  // delete of the first member.
  int descriptors, descriptorsLeft;
};

// Whether the archive holds n data descriptors, each of the Zip64 form: a header follows it
// 24 bytes on. (A descriptor cut to 16 bytes would leave a gap no peer's test notices.)
bool Zip64Descriptors(const Bytes& z, int n) {
  int seen = 0;
  for (size_t p = z.find("PK\x07\x08"); p != std::string::npos; p = z.find("PK\x07\x08", p + 1), ++seen) {
    const std::string next = z.substr(p + 24, 4);
    if (next != "PK\x03\x04" && next != "PK\x01\x02") return false;
  }
  return seen == n;
}

std::vector<Zip64Form> Zip64Forms() {
  return {
      // Zip64 local fields, escaped local sizes.
      {"zipFz", "zip -q -fz ../Z.ZIP a.txt b.dat c.txt", 0, 0},
      // Standard input streamed ("-", here a.txt): a Zip64 data descriptor, a Zip64 end record.
      {"zipFromStandardInput", "cat a.txt | zip -q - - | cat > ../Z.ZIP", 1, 0},
      // Every member streamed with a Zip64 descriptor, the directory offset escaped with no
      // Zip64 end record (no peer reads it; the rewrite's end record gives the offset).
      {"zipFzToAPipe", "zip -q -fz - a.txt b.dat c.txt | cat > ../Z.ZIP", 3, 2},
      {"python",
       "python3 -c 'import zipfile\nwith zipfile.ZipFile(\"../Z.ZIP\", \"w\", zipfile.ZIP_DEFLATED) as z:\n"
       "  for n in (\"a.txt\", \"b.dat\", \"c.txt\"):\n"
       "    with open(n, \"rb\") as s, z.open(n, \"w\", force_zip64=True) as d: d.write(s.read())'",
       0, 0},
  };
}

class Zip64Rewrite : public ::testing::TestWithParam<Zip64Form> {};

TEST_P(Zip64Rewrite, DeletesAndAddsKeepTheFormAndTestClean) {
  const Zip64Form& f = GetParam();
  qt::TempDir t;
  qt::WriteFile(t / "src/a.txt", TextData(20000, 1));
  qt::WriteFile(t / "src/b.dat", BinaryData(30000, 2));
  qt::WriteFile(t / "src/c.txt", TextData(9000, 3));
  qt::WriteFile(t / "ADD.TXT", TextData(4000, 4));
  int rc = -1;
  Sh("cd " + ShellQuote(t / "src") + " && " + f.cmd + " 2>&1", &rc);
  ASSERT_EQ(rc, 0) << f.cmd;
  const std::string zip = t / "Z.ZIP";
  const Listing before = List(zip);
  ASSERT_EQ(before.r.readStatus, 0);
  ASSERT_GE(before.r.names.size(), 1u);
  std::map<std::string, Bytes> want;
  for (const std::string& n : before.r.names) want[n] = qt::ReadFile(t / ("src/" + (n == "-" ? "a.txt" : n)));
  ASSERT_TRUE(Zip64Descriptors(qt::ReadFile(zip), f.descriptors));
  auto expectClean = [&](const std::vector<std::string>& names) {
    std::string log;
    EXPECT_TRUE(UnzipTestOk(zip, &log)) << log;
    EXPECT_TRUE(SevenZipTestClean(zip));
    EXPECT_TRUE(PyTestClean(zip));
    EXPECT_EQ(ZipinfoNames(zip), names);
    for (const std::string& n : names) {
      bool ok = false;
      EXPECT_TRUE(UnzipMember(zip, n, &ok) == want.at(n)) << n;
      EXPECT_TRUE(ok) << n;
    }
  };

  // The add: every old member stays where it was, one follows them.
  ZipOpen(Text(zip));
  ASSERT_EQ(ArchiveStatus, 0);
  ZipAddMembers(Text(t / "ADD.TXT"));
  EXPECT_EQ(ArchiveStatus, 0);
  ZipClose();
  // (The member takes the path as the add was given it.)
  std::vector<std::string> names = before.r.names;
  const std::string added = ZipinfoNames(zip).back();
  EXPECT_TRUE(added.ends_with("/ADD.TXT")) << added;
  names.push_back(added);
  want[added] = qt::ReadFile(t / "ADD.TXT");
  {
    SCOPED_TRACE("after the add");
    expectClean(names);
  }

  EXPECT_TRUE(Zip64Descriptors(qt::ReadFile(zip), f.descriptors));

  // The delete of the first member: every other one moves.
  ZipOpen(Text(zip));
  ZipDeleteNamedMembers(Text(names[0]));
  EXPECT_EQ(ArchiveStatus, 0);
  ZipClose();
  names.erase(names.begin());
  {
    SCOPED_TRACE("after the delete");
    expectClean(names);
  }
  EXPECT_TRUE(Zip64Descriptors(qt::ReadFile(zip), f.descriptorsLeft));
  EXPECT_FALSE(qt::PathExists(zip.substr(0, zip.size() - 4) + ".!!!"));
}

INSTANTIATE_TEST_SUITE_P(Peers, Zip64Rewrite, ::testing::ValuesIn(Zip64Forms()),
                         [](const ::testing::TestParamInfo<Zip64Form>& i) { return std::string(i.param.name); });

// A hand-made Zip64 archive: every member's sizes and offset in Zip64 fields, central and
// local, and a Zip64 end record. After a delete of the first member the kept member's central
// record still escapes its offset, and its Zip64 field gives where the member now lies (0);
// its local header keeps the escaped sizes. The data descriptor forms are copied as they are.
TEST(ZipForms, AZip64RewriteMovesTheOffsetInTheZip64Field) {
  qt::TempDir t;
  std::vector<RawMember> ms = {Stored("A.TXT", TextData(3000, 1)), Stored("B.TXT", TextData(2000, 2)),
                               Stored("C.TXT", TextData(1000, 3))};
  for (RawMember& m : ms) {
    m.zip64 = true;
    m.versionNeeded = 45;
  }
  ms[2].descriptor = true;
  const std::string zip = t / "H.ZIP";
  qt::WriteFile(zip, BuildZip(ms, "", ZipForm{{}, false, true}));
  ZipOpen(Text(zip));
  ASSERT_EQ(ArchiveStatus, 0);
  ZipDeleteNamedMembers("A.TXT");
  EXPECT_EQ(ArchiveStatus, 0);
  ZipClose();
  const Bytes z = qt::ReadFile(zip);
  // The first central record now is B.TXT's, at offset 0.
  const size_t c = z.find("PK\x01\x02");
  ASSERT_NE(c, std::string::npos);
  auto le = [&](size_t at, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(z[at + i]);
    return v;
  };
  EXPECT_EQ(le(c + 42, 4), 0xFFFFFFFFu);  // the local header offset: escaped
  EXPECT_EQ(le(c + 20, 4), 0xFFFFFFFFu);  // the sizes as well
  EXPECT_EQ(le(c + 24, 4), 0xFFFFFFFFu);
  const size_t extra = c + 46 + le(c + 28, 2);
  ASSERT_EQ(le(extra, 2), 1u);  // the Zip64 field, first in the extra field
  ASSERT_GE(le(extra + 2, 2), 24u);
  EXPECT_EQ(le(extra + 4, 8), 2000u);
  EXPECT_EQ(le(extra + 12, 8), 2000u);
  EXPECT_EQ(le(extra + 20, 8), 0u);  // B.TXT now starts the archive
  EXPECT_EQ(le(18, 4), 0xFFFFFFFFu);  // its local header's sizes are still escaped
  EXPECT_TRUE(Zip64Descriptors(z, 1));  // C.TXT's
  std::string log;
  EXPECT_TRUE(UnzipTestOk(zip, &log)) << log;
  EXPECT_TRUE(SevenZipTestClean(zip));
  EXPECT_TRUE(PyTestClean(zip));
  EXPECT_TRUE(UnzipP(zip, "B.TXT") == TextData(2000, 2));
  EXPECT_TRUE(UnzipP(zip, "C.TXT") == TextData(1000, 3));
}

}  // namespace
