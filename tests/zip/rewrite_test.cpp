// Deleting members: what the new archive holds, and that a failed delete changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include <filesystem>

#include "support/runner.h"
#include "zip/ziptest.h"

using namespace ziptest;

namespace {

// Python's view of an archive: per member its name, central extra field, comment and CRC, the
// local extra field read from the local header, and the archive comment.
std::string PyDump(const std::string& dir, const std::string& zip) {
  std::string script =
      "import zipfile, struct\n"
      "z = zipfile.ZipFile(" + std::string("'") + zip + "')\n"
      "raw = open('" + zip + "','rb').read()\n"
      "out = ['comment ' + z.comment.hex()]\n"
      "for i in z.infolist():\n"
      "    o = i.header_offset\n"
      "    n, e = struct.unpack('<HH', raw[o+26:o+30])\n"
      "    local = raw[o+30+n:o+30+n+e]\n"
      "    out.append(' '.join([i.filename, i.extra.hex(), i.comment.hex(), '%08x' % i.CRC, local.hex()]))\n"
      "open('dump.txt','w').write('\\n'.join(out))\n";
  if (!Py(dir, script)) return "python failed";
  return qt::ReadFile(dir + "/dump.txt");
}

std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> v;
  size_t p = 0;
  while (p <= s.size()) {
    size_t nl = s.find('\n', p);
    if (nl == std::string::npos) nl = s.size();
    v.push_back(s.substr(p, nl - p));
    p = nl + 1;
  }
  return v;
}

struct DeleteCase {
  const char* name;
  std::vector<RawMember> members;
  const char* spec;
  std::vector<std::string> kept;
};

RawMember Ex(RawMember m, const Bytes& local, const Bytes& central, const Bytes& comment = "") {
  m.localExtra = local;
  m.centralExtra = central;
  m.comment = comment;
  return m;
}
RawMember Desc(RawMember m, bool sig) {
  m.descriptor = true;
  m.descriptorSig = sig;
  return m;
}
RawMember Gap(RawMember m, size_t n) {
  m.gapBefore = Bytes(n, 'G');
  return m;
}

std::vector<DeleteCase> Cases() {
  Bytes ut = Bytes("UT\x05\x00\x01\x10\x20\x30\x40", 9);
  Bytes utLocal = Bytes("UT\x09\x00\x03\x10\x20\x30\x40\x11\x21\x31\x41", 13);
  std::string longName = "dir/" + std::string(120, 'N') + ".txt";
  return {
      {"middle member", {Stored("A.TXT", "a"), Stored("B.TXT", "b"), Stored("C.TXT", "c")}, "B.TXT", {"A.TXT", "C.TXT"}},
      {"first member", {Stored("A.TXT", "a"), Stored("B.TXT", "b")}, "a.txt", {"B.TXT"}},
      {"last member", {Stored("A.TXT", "a"), Stored("B.TXT", "b")}, "B.TXT", {"A.TXT"}},
      {"names differing in case", {Stored("Read.Me", "1"), Stored("READ.ME", "2"), Stored("X", "x")}, "read.me", {"X"}},
      {"a wildcard in a directory",
       {Stored("ads/one.ad", "1"), Stored("ads/two.ad", "2"), Stored("one.ad", "3")},
       "ads/*.ad",
       {"one.ad"}},
      {"extra fields and comments survive",
       {Ex(Stored("A.TXT", TextData(3000, 1)), utLocal, ut, "member comment"), Stored("B.TXT", "b"),
        Ex(Stored("C.TXT", "c"), utLocal, ut, "another")},
       "B.TXT",
       {"A.TXT", "C.TXT"}},
      {"local extra fields longer than the central ones",
       {Ex(Stored("A", "aaaa"), utLocal, ut), Ex(Stored("B", "bbbb"), utLocal, ""), Stored("C", "cccc")},
       "A",
       {"B", "C"}},
      {"members not back to back",
       {Gap(Stored("A", "aaa"), 17), Stored("B", "bbb"), Gap(Stored("C", "ccc"), 100)},
       "B",
       {"A", "C"}},
      {"data descriptors with and without signature",
       {Desc(Stored("A", TextData(500, 2)), true), Desc(Stored("B", "bb"), false), Desc(Stored("C", "cc"), true)},
       "B",
       {"A", "C"}},
      {"a name longer than 79 characters is kept whole",
       {Stored(longName, "long"), Stored("X", "x")},
       "X",
       {longName}},
  };
}

TEST(ZipDelete, Cases) {
  for (const DeleteCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    qt::TempDir t;
    std::string zip = t / "D.ZIP";
    qt::WriteFile(zip, BuildZip(c.members, "the archive comment"));
    std::vector<std::string> before = Lines(PyDump(t.path(), zip));
    std::map<std::string, Bytes> bytes;
    for (const RawMember& m : c.members) bytes[m.name] = UnzipP(zip, m.name);
    size_t heap = DosHeapInUse();
    ASSERT_EQ(Delete(zip, c.spec), 0);
    EXPECT_EQ(DosHeapInUse(), heap);
    EXPECT_FALSE(qt::PathExists(t / "D.!!!"));
    std::string log;
    EXPECT_TRUE(UnzipTestOk(zip, &log)) << log;
    EXPECT_EQ(ZipinfoNames(zip), c.kept);
    for (const std::string& n : c.kept) EXPECT_TRUE(UnzipP(zip, n) == bytes[n]) << n;
    // Everything Python sees of the kept members, local extra fields included, and the archive
    // comment are as they were.
    std::vector<std::string> after = Lines(PyDump(t.path(), zip));
    std::vector<std::string> want = {before[0]};
    for (size_t i = 1; i < before.size(); ++i)
      for (const std::string& k : c.kept)
        if (before[i].rfind(k + " ", 0) == 0) want.push_back(before[i]);
    EXPECT_EQ(after, want);
  }
}

TEST(ZipDelete, NoMatchRewritesTheSameBytes) {
  qt::TempDir t;
  Bytes z = BuildZip({Stored("A.TXT", "a"), Ex(Stored("B.TXT", "bb"), "LX\x02\x00zz", "LX\x02\x00zz", "c")}, "cmt");
  qt::WriteFile(t / "N.ZIP", z);
  EXPECT_EQ(Delete(t / "N.ZIP", "NOSUCH.TXT"), 0);
  EXPECT_TRUE(qt::ReadFile(t / "N.ZIP") == z);
}

TEST(ZipDelete, TheOnlyMemberLeavesAnEmptyArchive) {
  qt::TempDir t;
  qt::WriteFile(t / "O.ZIP", BuildZip({Stored("ONLY.TXT", "x")}, "kept comment"));
  EXPECT_EQ(Delete(t / "O.ZIP", "ONLY.TXT"), 0);
  EXPECT_EQ(qt::ReadFile(t / "O.ZIP"), BuildZip({}, "kept comment"));
  // And nothing more can be deleted from it: no members, 19906, the file unchanged.
  EXPECT_EQ(Delete(t / "O.ZIP", "*.*"), kStatusNoMatch);
  EXPECT_EQ(qt::ReadFile(t / "O.ZIP"), BuildZip({}, "kept comment"));
  EXPECT_FALSE(qt::PathExists(t / "O.!!!"));
}

// The delete by name: only members whose whole stored name equals the name (case ignored)
// go, where the same text taken as a mask would take others with it.
TEST(ZipDelete, NamedDeleteTakesOnlyThatName) {
  const std::vector<std::string> members = {"*.*", "A?.TXT", "AB.TXT", "ADS.TXT", "sub/ADS.TXT",
                                            "ADVERTISEMENT.TXT", "ADVERTISXX.TXT", "ads.txt"};
  struct Case {
    const char* name;
    std::vector<std::string> gone;
  } cases[] = {
      {"*.*", {"*.*"}},
      {"A?.TXT", {"A?.TXT"}},
      {"ADS.TXT", {"ADS.TXT", "ads.txt"}},
      {"SUB/ads.txt", {"sub/ADS.TXT"}},
      {"ADVERTISEMENT.TXT", {"ADVERTISEMENT.TXT"}},
      {"NOTHERE.TXT", {}},
  };
  std::vector<RawMember> built;
  for (const auto& n : members) built.push_back(Stored(n, "data of " + n));
  const Bytes original = BuildZip(built, "comment");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qt::TempDir t;
    qt::WriteFile(t / "N.ZIP", original);
    ZipOpen(Text(t / "N.ZIP"));
    ASSERT_EQ(ArchiveStatus, 0);
    ZipDeleteNamedMembers(Text(c.name));
    EXPECT_EQ(ArchiveStatus, 0);
    ZipClose();
    std::vector<std::string> expected;
    for (const auto& n : members)
      if (std::find(c.gone.begin(), c.gone.end(), n) == c.gone.end()) expected.push_back(n);
    EXPECT_EQ(ZipinfoNames(t / "N.ZIP"), expected);
    EXPECT_TRUE(UnzipTestOk(t / "N.ZIP"));
    EXPECT_FALSE(qt::PathExists(t / "N.!!!"));
  }
}

// Several deletes while the archive stays open: each works on the rewritten file.
TEST(ZipDelete, OneAfterAnotherInOneOpen) {
  qt::TempDir t;
  qt::WriteFile(t / "S.ZIP", BuildZip({Stored("A", "a"), Stored("B", "b"), Stored("C", "c")}));
  ZipOpen(Text(t / "S.ZIP"));
  ASSERT_EQ(ArchiveStatus, 0);
  ZipDeleteMembers("A");
  EXPECT_EQ(ArchiveStatus, 0);
  ZipDeleteMembers("C");
  EXPECT_EQ(ArchiveStatus, 0);
  ZipClose();
  EXPECT_EQ(ZipinfoNames(t / "S.ZIP"), std::vector<std::string>{"B"});
  EXPECT_TRUE(UnzipTestOk(t / "S.ZIP"));
}

// A member whose local header is missing fails the delete before anything is written and
// leaves the archive as it was. A leftover of the temporary name is erased only next to a
// sound archive: next to this one it might be the only complete copy, and it stays.
TEST(ZipDelete, BadLocalHeaderChangesNothing) {
  qt::TempDir t;
  Bytes z = BuildZip({Stored("A", "a"), Stored("B", "b")});
  size_t second = z.find("PK\x03\x04", 4);
  z[second + 3] = 9;
  qt::WriteFile(t / "B.ZIP", z);
  qt::WriteFile(t / "B.!!!", "leftover");
  EXPECT_EQ(Delete(t / "B.ZIP", "A"), kStatusBadData);
  EXPECT_TRUE(qt::ReadFile(t / "B.ZIP") == z);
  EXPECT_EQ(qt::ReadFile(t / "B.!!!"), "leftover");
  qt::WriteFile(t / "B.ZIP", BuildZip({Stored("A", "a"), Stored("B", "b")}));
  EXPECT_EQ(Delete(t / "B.ZIP", "A"), 0);
  EXPECT_FALSE(qt::PathExists(t / "B.!!!"));
}

// The temporary name sits next to the archive, whatever the directory's length; an archive that
// has the temporary extension itself is not rewritten (it would be erased as a leftover).
TEST(ZipDelete, TemporaryNameNextToTheArchive) {
  qt::TempDir t;
  std::string deep = t / std::string(70 - t.path().size() - 1, 'd');  // 70 characters
  qt::MakeDirs(deep);
  std::string zip = deep + "/LONG.ZIP";
  ASSERT_LE(zip.size(), 79u);
  ASSERT_GT(zip.rfind('/'), 67u);
  qt::WriteFile(zip, BuildZip({Stored("A", "a"), Stored("B", "b")}));
  // Where a temporary name made from the directory cut to 67 characters would point.
  std::string elsewhere = t.path() + "/" + std::string(67 - t.path().size() - 1, 'd') + "LONG.!!!";
  qt::WriteFile(elsewhere, "someone else's file");
  DosFailWritesAfter(10);
  EXPECT_EQ(Delete(zip, "A"), kDosWriteFault);
  DosFailWritesAfter(-1);
  EXPECT_EQ(Delete(zip, "A"), 0);
  EXPECT_EQ(ZipinfoNames(zip), std::vector<std::string>{"B"});
  EXPECT_EQ(qt::ReadFile(elsewhere), "someone else's file");
  EXPECT_EQ(FilesBelow(deep), std::vector<std::string>{"/LONG.ZIP"});

  Bytes z = BuildZip({Stored("A", "a")});
  qt::WriteFile(t / "SELF.!!!", z);
  EXPECT_EQ(Delete(t / "SELF.!!!", "A"), kDosAccessDenied);
  EXPECT_TRUE(qt::ReadFile(t / "SELF.!!!") == z);
}

Bytes SampleArchive(const std::string& dir) {
  Bytes data = TextData(40000, 3);
  RawMember d = Deflated("DEFL.TXT", PyDeflate(dir, data, 6), data);
  return BuildZip({d, Stored("GONE.TXT", "delete me"), Ex(Stored("KEEP.BIN", BinaryData(30000, 1)), "", "XY\x00\x00", "c")},
                  "comment");
}

TEST(ZipDelete, FullDiskChangesNothing) {
  qt::TempDir t;
  Bytes z = SampleArchive(t.path());
  std::string zip = t / "F.ZIP";
  qt::WriteFile(zip, z);
  ASSERT_EQ(Delete(zip, "GONE.TXT"), 0);
  long long newSize = static_cast<long long>(qt::ReadFile(zip).size());
  // Short writes at every kind of place: the first local header, inside the first member's
  // data, the second member, the central directory, the end record and its comment.
  for (long long after : {0LL, 1LL, 29LL, 30LL, 31LL, 1000LL, newSize / 2, newSize - 80, newSize - 30,
                          newSize - 23, newSize - 1}) {
    SCOPED_TRACE(after);
    qt::WriteFile(zip, z);
    DosFailWritesAfter(after);
    uint16_t st = Delete(zip, "GONE.TXT");
    DosFailWritesAfter(-1);
    EXPECT_EQ(st, kDosWriteFault);
    EXPECT_TRUE(qt::ReadFile(zip) == z);
    EXPECT_FALSE(qt::PathExists(t / "F.!!!"));
  }
}

TEST(ZipDelete, MemoryShortageChangesNothing) {
  qt::TempDir t;
  Bytes z = SampleArchive(t.path());
  std::string zip = t / "M.ZIP";
  size_t heap = DosHeapInUse();
  bool done = false;
  for (uint32_t n = 1; n < 60 && !done; ++n) {
    SCOPED_TRACE(n);
    qt::WriteFile(zip, z);
    ZipOpen(Text(zip));
    ASSERT_EQ(ArchiveStatus, 0);
    DosFailNthAlloc(n);
    ZipDeleteMembers("GONE.TXT");
    uint16_t st = ArchiveStatus;
    DosFailNthAlloc(0);
    ZipClose();
    EXPECT_EQ(DosHeapInUse(), heap);
    EXPECT_FALSE(qt::PathExists(t / "M.!!!"));
    if (st == 0) {
      done = true;
      EXPECT_EQ(ZipinfoNames(zip), (std::vector<std::string>{"DEFL.TXT", "KEEP.BIN"}));
    } else {
      EXPECT_EQ(st, kStatusNoMemory);
      EXPECT_TRUE(qt::ReadFile(zip) == z);
    }
  }
  EXPECT_TRUE(done);
}

// A really full file system: a small tmpfs (needs root; skipped where mounting is not allowed).
TEST(ZipDelete, RealFullFileSystem) {
  qt::TempDir t;
  std::string mnt = t / "mnt";
  qt::SmallTmpfs fs(mnt, "1m");
  if (!fs.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  // 600 KB of incompressible data: the copy of the kept member does not fit next to the old one.
  Bytes big = BinaryData(600000, 11);
  for (char& c : big) c = static_cast<char>(c ^ 0x5A);
  Bytes z = BuildZip({Stored("BIG.BIN", big), Stored("SMALL.TXT", "x")}, "c");
  std::string zip = mnt + "/FULL.ZIP";
  qt::WriteFile(zip, z);
  EXPECT_EQ(Delete(zip, "SMALL.TXT"), kDosWriteFault);
  EXPECT_TRUE(qt::ReadFile(zip) == z);
  EXPECT_FALSE(qt::PathExists(mnt + "/FULL.!!!"));
  EXPECT_EQ(FilesBelow(mnt), std::vector<std::string>{"/FULL.ZIP"});
}

// --- Members that share bytes -------------------------------------------------------------------

uint32_t Le32At(const Bytes& z, size_t at) {
  return static_cast<uint8_t>(z[at]) | static_cast<uint8_t>(z[at + 1]) << 8 | static_cast<uint8_t>(z[at + 2]) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(z[at + 3])) << 24;
}
uint16_t Le16At(const Bytes& z, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(z[at]) | static_cast<uint8_t>(z[at + 1]) << 8);
}
void PutLe(Bytes& z, size_t at, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) z[at + i] = static_cast<char>(v >> (8 * i));
}

// Where the central directory starts, by the end record.
size_t CentralStart(const Bytes& z) { return Le32At(z, z.rfind("PK\x05\x06") + 16); }

// Offset of the central header of entry i (in directory order).
size_t CentralEntry(const Bytes& z, size_t i) {
  size_t at = CentralStart(z);
  for (size_t k = 0; k < i; ++k) at += 46 + Le16At(z, at + 28) + Le16At(z, at + 30) + Le16At(z, at + 32);
  return at;
}

// The archive with entry i's local header offset changed to offset.
Bytes Repoint(Bytes z, size_t i, uint32_t offset) {
  PutLe(z, CentralEntry(z, i) + 42, offset, 4);
  return z;
}

// One stored member of n bytes listed under `entries` central entries, all pointing at it (as in
// a ZIP bomb of overlapping entries): every entry a copy of the first with another name of the
// same length.
Bytes ManyEntriesOneMember(size_t n, int entries) {
  const Bytes one = BuildZip({Stored("M0000.BIN", BinaryData(n, 4))});
  const size_t cd = CentralStart(one);
  const size_t end = one.rfind("PK\x05\x06");
  const Bytes entry = one.substr(cd, end - cd);
  Bytes z = one.substr(0, cd);
  for (int i = 0; i < entries; ++i) {
    Bytes e = entry;
    char name[16];
    std::snprintf(name, sizeof name, "M%04d.BIN", i);
    e.replace(46, 9, name);
    z += e;
  }
  Bytes eocd = one.substr(end);
  PutLe(eocd, 8, static_cast<uint32_t>(entries), 2);
  PutLe(eocd, 10, static_cast<uint32_t>(entries), 2);
  PutLe(eocd, 12, static_cast<uint32_t>(z.size() - cd), 4);
  return z + eocd;
}

// Archives whose members share bytes with one another, or with the central directory and end
// record, and the same layouts without the sharing.
struct SharedBytesCase {
  const char* name;
  Bytes archive;
};
struct SharedBytesArchives {
  std::vector<SharedBytesCase> shared;
  std::vector<Bytes> sound;
};
SharedBytesArchives SharedBytesLayouts() {
  const Bytes bravo = "bravo";
  // B's own local header and name and data, as BuildZip lays them out, to be put elsewhere.
  const Bytes plain = BuildZip({Stored("A.TXT", "alpha"), Stored("B.TXT", bravo)});
  const size_t bAt = Le32At(plain, CentralEntry(plain, 1) + 42);
  const Bytes bLocal = plain.substr(bAt, 30 + 5 + bravo.size());
  // A's data holds a copy of B's local header and data, 100 bytes in.
  const Bytes inside = BuildZip({Stored("A.TXT", Bytes(100, 'x') + bLocal + Bytes(50, 'y')), Stored("B.TXT", bravo)});
  // The archive comment holds one.
  const Bytes inComment = BuildZip({Stored("A.TXT", "alpha"), Stored("B.TXT", bravo)}, bLocal);
  const size_t commentAt = inComment.size() - bLocal.size();
  return {{
              {"a thousand entries on one stored member", ManyEntriesOneMember(1u << 20, 1000)},
              {"two entries on one local header", Repoint(plain, 1, 0)},
              {"an entry inside another member's data", Repoint(inside, 1, 30 + 5 + 100)},
              {"an entry inside the archive comment", Repoint(inComment, 1, static_cast<uint32_t>(commentAt))},
              {"an entry at the central directory", Repoint(plain, 1, static_cast<uint32_t>(CentralStart(plain)))},
          },
          {plain, inside, inComment}};
}

// Members that share bytes with one another, or with the central directory and end record, make
// the archive damaged for a rewrite (9964): a delete, a delete by offsets and an add all refuse
// it before anything is written, so no byte is copied twice (one stored megabyte under a
// thousand central entries would otherwise come out as a gigabyte), and the archive is left as
// it was. Info-ZIP's unzip refuses the same archives.
TEST(ZipRewrite, MembersThatShareBytesAreDamage) {
  const SharedBytesArchives layouts = SharedBytesLayouts();
  for (const SharedBytesCase& c : layouts.shared) {
    SCOPED_TRACE(c.name);
    qt::TempDir t;
    const std::string zip = t / "O.ZIP";
    qt::WriteFile(zip, c.archive);
    qt::WriteFile(t / "NEW.TXT", "new");
    EXPECT_FALSE(UnzipTestOk(zip));
    EXPECT_EQ(ZipCheckArchive(Text(zip)), kStatusBadData);
    EXPECT_EQ(Delete(zip, "NOSUCH.TXT"), kStatusBadData);
    ZipOpen(Text(zip));
    ASSERT_EQ(ArchiveStatus, 0);
    const uint32_t offsets[] = {0};
    ZipDeleteEntries(offsets, 1);
    EXPECT_EQ(ArchiveStatus, kStatusBadData);
    ZipAddMembers(Text(t / "NEW.TXT"));
    EXPECT_EQ(ArchiveStatus, kStatusBadData);
    ZipClose();
    EXPECT_TRUE(qt::ReadFile(zip) == c.archive);
    EXPECT_EQ(FilesBelow(t.path()), (std::vector<std::string>{"/NEW.TXT", "/O.ZIP"}));
  }
  // Without the overlap, the same layouts are sound.
  EXPECT_EQ(ZipCheckArchive(Text("no such archive")), kDosFileNotFound);
  qt::TempDir t;
  for (const Bytes& sound : layouts.sound) {
    qt::WriteFile(t / "S.ZIP", sound);
    EXPECT_EQ(ZipCheckArchive(Text(t / "S.ZIP")), 0);
  }
}

// quilarc run on an archive; its output.
std::string QuilarcOut(const std::string& cwd, std::vector<std::string> args, int* exitCode) {
  qt::RunOptions o;
  o.args = std::move(args);
  o.cwd = cwd;
  const qt::RunResult r = qt::Run(qt::BinPath("quilarc"), o);
  *exitCode = r.exitCode;
  return r.out;
}

// The readers of member data refuse the same archives before they decode a member: the
// engine's check over a directory read as a test or an extraction reads it, and quilarc's t
// and x, which say 9964 and write nothing (not one copy of the megabyte, let alone a
// thousand). Without the sharing, they read the archives as ever.
TEST(ZipReaders, MembersThatShareBytesAreDamage) {
  const SharedBytesArchives layouts = SharedBytesLayouts();
  auto overlap = [](const std::string& zip) {
    ZipOpen(Text(zip));
    EXPECT_EQ(ArchiveStatus, 0);
    ZipDirectory dir;
    ZipInitDirectory(dir);
    FileSpecList all;
    InitSpecList(all);
    AddMaskSpec("*.*", all);
    ZipReadDirectory(dir, all);
    EXPECT_EQ(ArchiveStatus, 0);
    const uint16_t verdict = ZipCheckOverlap(dir);
    EXPECT_EQ(ArchiveStatus, verdict);
    FreeSpecList(all);
    ZipFreeDirectory(dir);
    ZipClose();
    return verdict;
  };
  for (const SharedBytesCase& c : layouts.shared) {
    SCOPED_TRACE(c.name);
    qt::TempDir t;
    const std::string zip = t / "O.ZIP";
    qt::WriteFile(zip, c.archive);
    EXPECT_EQ(overlap(zip), kStatusBadData);
    qt::MakeDirs(t / "out");
    int rc = 0;
    EXPECT_EQ(QuilarcOut(t.path(), {"t", "O.ZIP"}, &rc), "status 9964: damaged archive or data\n");
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(QuilarcOut(t.path(), {"x", "O.ZIP", "out"}, &rc), "status 9964: damaged archive or data\n");
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(FilesBelow(t.path()), (std::vector<std::string>{"/O.ZIP", "/out"}));
    EXPECT_TRUE(qt::ReadFile(zip) == c.archive);
  }
  for (const Bytes& sound : layouts.sound) {
    qt::TempDir t;
    qt::WriteFile(t / "S.ZIP", sound);
    EXPECT_EQ(overlap(t / "S.ZIP"), 0);
    int rc = 0;
    QuilarcOut(t.path(), {"t", "S.ZIP"}, &rc);
    EXPECT_EQ(rc, 0);
  }
}

}  // namespace

// The delete by position: the members whose local headers lie at the given offsets go, in one
// rewrite, and no other, even where names repeat or differ only in case.
TEST(ZipDelete, EntriesGoByTheirOffsets) {
  const std::vector<std::string> members = {"A.TXT", "A.TXT", "a.txt", "SUB/A.TXT", "B.TXT"};
  std::vector<RawMember> built;
  for (size_t i = 0; i < members.size(); ++i) built.push_back(Stored(members[i], "data " + std::to_string(i)));
  const Bytes original = BuildZip(built, "comment");
  struct Case {
    const char* name;
    std::vector<size_t> drop;  // indexes in central directory order
  } cases[] = {
      {"the second of two equal names", {1}},
      {"two at once, one of them in a directory", {0, 3}},
      {"every member", {0, 1, 2, 3, 4}},
      {"none", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qt::TempDir t;
    qt::WriteFile(t / "P.ZIP", original);
    ZipOpen(Text(t / "P.ZIP"));
    ASSERT_EQ(ArchiveStatus, 0);
    ZipDirectory dir;
    ZipInitDirectory(dir);
    FileSpecList all;
    InitSpecList(all);
    ZipReadDirectory(dir, all);
    ASSERT_EQ(ArchiveStatus, 0);
    std::vector<uint32_t> offsets;
    size_t i = 0;
    std::vector<std::string> keptData;
    for (const ZipEntry* e = dir.head; e; e = e->next, ++i) {
      if (std::find(c.drop.begin(), c.drop.end(), i) != c.drop.end())
        offsets.push_back(e->record.localHeaderOffset);
      else
        keptData.push_back("data " + std::to_string(i));
    }
    ZipFreeDirectory(dir);
    FreeSpecList(all);
    ZipDeleteEntries(offsets.data(), offsets.size());
    EXPECT_EQ(ArchiveStatus, 0);
    ZipClose();
    EXPECT_FALSE(qt::PathExists(t / "P.!!!"));
    std::string log;
    // (unzip calls an archive without members a failure of its own.)
    if (!keptData.empty()) {
      EXPECT_TRUE(UnzipTestOk(t / "P.ZIP", &log)) << log;
    }
    // What is left, by content: exactly the members not dropped, in their order.
    std::string script =
        "import zipfile\nz = zipfile.ZipFile('P.ZIP')\n"
        "open('left.txt','w').write('|'.join(z.read(i).decode() for i in z.infolist()))\n";
    ASSERT_TRUE(Py(t.path(), script));
    std::string want;
    for (size_t k = 0; k < keptData.size(); ++k) want += (k ? "|" : "") + keptData[k];
    EXPECT_EQ(qt::ReadFile(t / "left.txt"), want);
  }
}
