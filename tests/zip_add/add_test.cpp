// ZipAddMembers: files found on disk become new members behind the old ones, deflated or stored,
// with their headers, time stamps and attributes; archives of other archivers keep everything
// they held. Every archive written is tested by unzip, 7-Zip and Python's zipfile, and the added
// members extract with unzip to the files' bytes. A refused or failed add (nothing to add to,
// nothing found, a full disk at every byte, no memory at every allocation) leaves the archive
// byte for byte as it was and no temporary file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>

#include "addtest.h"
#include "arcsupport/arcsupport.h"
#include "zip/zip.h"

using namespace addtest;
namespace fs = std::filesystem;

namespace {

// --- Oracles -----------------------------------------------------------------------------------

// Python's view: the archive comment, then per member one line of fields (the local header's
// name and extra field read from the file itself), then testzip's verdict.
struct PyMember {
  std::string name, line;  // line: every field, for "unchanged" comparisons
  int method = -1, createVersion = -1, createSystem = -1, extractVersion = -1, flags = -1;
  int internalAttr = -1;
  long externalAttr = -1;
  std::string dateTime;
  size_t compressSize = 0, fileSize = 0;
};
struct PyView {
  bool ok = false;
  std::string comment, testzip;
  std::vector<PyMember> members;
};

PyView PyInspect(const std::string& zip) {
  std::string script =
      "import sys, zipfile, struct\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "raw = open(sys.argv[1], 'rb').read()\n"
      "print('comment', z.comment.hex())\n"
      "for i in z.infolist():\n"
      "    o = i.header_offset\n"
      "    n, e = struct.unpack('<HH', raw[o+26:o+30])\n"
      "    lname = raw[o+30:o+30+n].decode('cp437')\n"
      "    lextra = raw[o+30+n:o+30+n+e].hex()\n"
      "    f = [i.filename, i.compress_type, i.create_version, i.create_system, i.extract_version,\n"
      "         i.flag_bits, i.internal_attr, i.external_attr, '%04d-%02d-%02d %02d:%02d:%02d' % i.date_time,\n"
      "         '%08x' % i.CRC, i.compress_size, i.file_size, i.extra.hex(), i.comment.hex(), lname, lextra]\n"
      "    print('\\t'.join(str(x) for x in f))\n"
      "print('testzip', z.testzip())\n";
  std::string py = zip + ".py";
  qt::WriteFile(py, script);
  int rc = 0;
  std::string out = Sh("python3 " + ShellQuote(py) + " " + ShellQuote(zip) + " 2>&1", &rc);
  fs::remove(py);
  PyView v;
  if (rc != 0) {
    v.testzip = out;
    return v;
  }
  for (const std::string& l : qt::Lines(out)) {
    if (l.rfind("comment ", 0) == 0) {
      v.comment = l.substr(8);
    } else if (l.rfind("testzip ", 0) == 0) {
      v.testzip = l.substr(8);
    } else {
      std::vector<std::string> f;
      size_t p = 0;
      for (;;) {
        size_t tab = l.find('\t', p);
        f.push_back(l.substr(p, tab - p));
        if (tab == std::string::npos) break;
        p = tab + 1;
      }
      if (f.size() != 16) continue;
      PyMember m;
      m.name = f[0];
      m.line = l;
      m.method = std::stoi(f[1]);
      m.createVersion = std::stoi(f[2]);
      m.createSystem = std::stoi(f[3]);
      m.extractVersion = std::stoi(f[4]);
      m.flags = std::stoi(f[5]);
      m.internalAttr = std::stoi(f[6]);
      m.externalAttr = std::stol(f[7]);
      m.dateTime = f[8];
      m.compressSize = std::stoul(f[10]);
      m.fileSize = std::stoul(f[11]);
      EXPECT_EQ(f[14], m.name) << "the local header names the member as the central one does";
      v.members.push_back(m);
    }
  }
  v.ok = true;
  return v;
}

bool SevenZipTest(const std::string& zip, std::string* log) {
  int rc = 0;
  *log = Sh("7zz t " + ShellQuote(zip) + " 2>&1", &rc);
  return rc == 0;
}

// Every test the peers have: unzip, 7-Zip, Python (testzip and the headers it reads).
void ExpectPeersAccept(const std::string& zip) {
  std::string log;
  EXPECT_TRUE(UnzipTestOk(zip, &log)) << log;
  EXPECT_TRUE(SevenZipTest(zip, &log)) << log;
  PyView v = PyInspect(zip);
  EXPECT_TRUE(v.ok) << v.testzip;
  EXPECT_EQ(v.testzip, "None");
}

std::vector<std::string> FilesBelow(const std::string& root) {
  std::vector<std::string> v;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) v.push_back(e.path().string().substr(root.size()));
  std::sort(v.begin(), v.end());
  return v;
}

// A fixed modification time, 2001-02-03 04:05:06 local time (an even second, as DOS keeps it).
void SetStamp(const std::string& path) {
  std::tm tm{};
  tm.tm_year = 101;
  tm.tm_mon = 1;
  tm.tm_mday = 3;
  tm.tm_hour = 4;
  tm.tm_min = 5;
  tm.tm_sec = 6;
  tm.tm_isdst = -1;
  utimbuf u{std::mktime(&tm), std::mktime(&tm)};
  utime(path.c_str(), &u);
}
constexpr const char* kStamp = "2001-02-03 04:05:06";

// --- The engine, with the DOS current directory in a test's temporary directory ------------------

class ZipAdd : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = DosFullCurDir();
    ASSERT_EQ(DosChangeDir(Text(t.path())), 0);
    heap_ = DosHeapInUse();
  }
  void TearDown() override {
    DosFailWritesAfter(-1);
    DosFailNthAlloc(0);
    DosChangeDir(home_);
    SetOptions(OptStripDotDot);
    EXPECT_EQ(DosHeapInUse(), heap_) << "the engine's memory is all back";
  }
  // Opens the archive, adds, closes; the add's status (or the open's).
  uint16_t Add(const std::string& archive, const std::string& spec) {
    uint16_t st = ZipOpen(Text(archive));
    if (st == 0) st = ZipAddMembers(Text(spec));
    ZipClose();
    return st;
  }
  // Makes dir/ with the files and runs cmd (an archiver) in it.
  void MakeArchive(const std::string& dir, const std::map<std::string, Bytes>& files, const std::string& cmd) {
    for (const auto& [name, data] : files) qt::WriteFile(t / (dir + "/" + name), data);
    int rc = 0;
    std::string out = Sh("cd " + ShellQuote(t / dir) + " && " + cmd + " 2>&1", &rc);
    ASSERT_EQ(rc, 0) << out;
  }

  qt::TempDir t;
  Text home_;
  size_t heap_ = 0;
};

struct AddedFile {
  const char* name;
  Bytes data;
  bool stored;  // deflating does not make it smaller
  int text;     // the text flag
};

// Binary data that deflate can shrink without any match: bytes from a small set of values, none
// of them text.
Bytes SmallAlphabet(size_t n, uint32_t seed) {
  static const uint8_t values[] = {0x00, 0x01, 0x02, 0x80, 0x81, 0x90, 0xA0, 0xB5, 0xC3, 0xD0, 0xE1, 0xFF};
  Bytes b(n, '\0');
  uint32_t s = seed | 1;
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<char>(values[NextRandom(s) % sizeof values]);
  return b;
}

// The files added in one go: names are 8.3, upper case, in the order the directory search
// gives them (sorted).
std::vector<AddedFile> FilesToAdd() {
  Bytes dist1;
  while (dist1.size() < 40000) dist1 += "ab";
  Bytes far = RandomData(16121, 31);
  std::vector<AddedFile> v = {
      {"A0EMPTY.TXT", "", true, 1},
      {"A1BYTE.TXT", "x", true, 1},
      {"B16383.TXT", TextData(16383, 1), false, 1},
      {"B16384.TXT", TextData(16384, 2), false, 1},
      {"B16385.BIN", SmallAlphabet(16385, 3), false, 0},
      {"C32767.BIN", SmallAlphabet(32767, 4), false, 0},
      {"C32768.TXT", TextData(32768, 5), false, 1},
      {"C32769.TXT", TextData(32769, 6), false, 1},
      {"D65535.TXT", TextData(65535, 7), false, 1},
      {"D65536.BIN", SmallAlphabet(65536, 8), false, 0},
      {"D65537.TXT", TextData(65537, 9), false, 1},
      {"EBIG.TXT", TextData(1300000, 10), false, 1},
      {"FEXE.BIN", Executables(700000), false, 0},
      {"GRANDOM.BIN", RandomData(70000, 11), true, 0},
      {"HRUN.DAT", Bytes(300000, '\x07'), false, 1},
      {"IDIST1.TXT", dist1, false, 1},
      {"JFAR.BIN", "x" + far + far, false, 0},
      {"KDOCS.TXT", TextFiles(200000), false, 1},
  };
  return v;
}

TEST_F(ZipAdd, ToArchivesOfOtherArchivers) {
  std::map<std::string, Bytes> old = {
      {"readme.txt", TextData(5000, 40)}, {"data.bin", BinaryData(20000, 41)}, {"sub/inner.txt", TextData(800, 42)}};
  struct Maker {
    const char* name;
    std::string cmd;
  };
  std::string comments = " && yes 'member comment' | head -3 | zip -q -c ../A.ZIP readme.txt data.bin sub/inner.txt"
                         " >/dev/null && echo 'the archive comment' | zip -q -z ../A.ZIP";
  std::vector<Maker> makers = {
      {"zip -6 with comments", "zip -q -6 -r ../A.ZIP ." + comments},
      {"zip -0, streamed (data descriptors)", "zip -q -0 -r - . | cat > ../A.ZIP"},
      {"7-Zip", "7zz a -bd -tzip -mx=9 ../A.ZIP . >/dev/null"},
  };
  std::vector<AddedFile> files = FilesToAdd();
  for (const AddedFile& f : files) {
    qt::WriteFile(t / ("ADD/" + std::string(f.name)), f.data);
    SetStamp(t / ("ADD/" + std::string(f.name)));
  }
  for (const Maker& m : makers) {
    SCOPED_TRACE(m.name);
    fs::remove_all(t / "src");
    fs::remove(t / "A.ZIP");
    MakeArchive("src", old, m.cmd);
    PyView before = PyInspect(t / "A.ZIP");
    ASSERT_TRUE(before.ok) << before.testzip;
    std::map<std::string, Bytes> oldBytes;
    for (const PyMember& pm : before.members) oldBytes[pm.name] = UnzipP(t / "A.ZIP", pm.name);

    ASSERT_EQ(Add("a.zip", "add\\*.*"), 0);
    EXPECT_FALSE(qt::PathExists(t / "A.!!!"));
    ExpectPeersAccept(t / "A.ZIP");
    PyView after = PyInspect(t / "A.ZIP");
    ASSERT_EQ(after.members.size(), before.members.size() + files.size());
    EXPECT_EQ(after.comment, before.comment) << "the archive comment survives";
    for (size_t i = 0; i < before.members.size(); ++i) {
      // Everything Python sees of an old member is as it was, but where its header now lies.
      EXPECT_EQ(after.members[i].line, before.members[i].line);
      EXPECT_TRUE(UnzipP(t / "A.ZIP", after.members[i].name) == oldBytes[after.members[i].name]);
    }
    for (size_t k = 0; k < files.size(); ++k) {
      const AddedFile& f = files[k];
      const PyMember& pm = after.members[before.members.size() + k];
      SCOPED_TRACE(f.name);
      EXPECT_EQ(pm.name, "ADD/" + std::string(f.name));
      EXPECT_TRUE(UnzipP(t / "A.ZIP", pm.name) == f.data);
      EXPECT_EQ(pm.fileSize, f.data.size());
      EXPECT_EQ(pm.method, f.stored ? 0 : 8);
      EXPECT_EQ(pm.extractVersion, f.stored ? 10 : 20);
      if (f.stored) {
        EXPECT_EQ(pm.compressSize, f.data.size());
      } else {
        EXPECT_LT(pm.compressSize, f.data.size());
      }
      EXPECT_EQ(pm.flags, 0);
      EXPECT_EQ(pm.createVersion, 20);
      EXPECT_EQ(pm.createSystem, 0) << "made on DOS";
      EXPECT_EQ(pm.internalAttr, f.text);
      EXPECT_EQ(pm.externalAttr, kAttrArchive);
      EXPECT_EQ(pm.dateTime, kStamp);
    }
  }
  // The files added are untouched.
  for (const AddedFile& f : files) EXPECT_TRUE(qt::ReadFile(t / ("ADD/" + std::string(f.name))) == f.data);
}

// The end record's offset when it ends the archive exactly (with its comment), else npos.
size_t EndRecordAtTheEnd(const Bytes& z) {
  size_t at = z.rfind(std::string("PK\x05\x06", 4));
  if (at == std::string::npos || at + 22 > z.size()) return std::string::npos;
  size_t commentLength = static_cast<uint8_t>(z[at + 20]) | static_cast<uint8_t>(z[at + 21]) << 8;
  return at + 22 + commentLength == z.size() ? at : std::string::npos;
}

// Files that deflating does not make smaller are stored after all, over the deflated data, which
// is cut off: the member (the last before the central directory) is followed by the directory
// and the end record and nothing else. "xABCDABC\x04" deflates to exactly its 9 bytes: 6 fixed
// literals of 8 bits and one 3-byte match at distance 4 (7 + 5 bits), 3 + 48 + 12 + 7 = 70 bits;
// not smaller, so stored. 2 MB of random data deflate to stored blocks of 16383 bytes, 5 bytes
// of block header each, some 640 bytes more than the file: more than the central directory and
// end record written behind the stored member.
TEST_F(ZipAdd, StoredAfterAllAndCutOff) {
  struct Case {
    const char* name;
    Bytes data;
    uint16_t method;
  };
  const Bytes exact("xABCDABC\x04", 9);
  std::vector<Case> cases = {
      {"EMPTY.TXT", "", 0},
      {"EXACT.BIN", exact, 0},
      {"SHORTER.BIN", exact + exact.substr(1, 4), 8},  // one more 4-byte match: smaller
      {"RAND1.BIN", RandomData(300, 61), 0},
      {"RAND2.BIN", RandomData(2000000, 62), 0},
  };
  {
    qt::TempDir scratch;
    ASSERT_EQ(EngineDeflate(scratch.path(), exact).out.size(), exact.size())
        << "the case of a deflated size equal to the file's";
    ASSERT_GT(EngineDeflate(scratch.path(), cases.back().data).out.size(), cases.back().data.size() + 512)
        << "the case of deflated data longer than the stored member and the directory together";
  }
  for (bool comment : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (comment ? ", an archive comment" : ""));
      fs::remove_all(t / "src");
      fs::remove(t / "C.ZIP");
      MakeArchive("src", {{"old.txt", TextData(3000, 60)}},
                  std::string("zip -q ../C.ZIP old.txt") + (comment ? " && echo remark | zip -q -z ../C.ZIP" : ""));
      PyView before = PyInspect(t / "C.ZIP");
      ASSERT_EQ(before.comment.empty(), !comment);
      qt::WriteFile(t / c.name, c.data);
      ASSERT_EQ(Add("C.ZIP", c.name), 0);
      Bytes z = qt::ReadFile(t / "C.ZIP");
      EXPECT_NE(EndRecordAtTheEnd(z), std::string::npos) << "nothing of the deflated data is left behind the end record";
      ExpectPeersAccept(t / "C.ZIP");
      PyView v = PyInspect(t / "C.ZIP");
      ASSERT_EQ(v.members.size(), 2u);
      const PyMember& m = v.members[1];
      EXPECT_EQ(m.method, c.method);
      EXPECT_EQ(m.extractVersion, c.method == 0 ? 10 : 20);
      if (c.method == 0) {
        EXPECT_EQ(m.compressSize, c.data.size());
      } else {
        EXPECT_LT(m.compressSize, c.data.size());
      }
      EXPECT_EQ(m.fileSize, c.data.size());
      EXPECT_TRUE(UnzipP(t / "C.ZIP", c.name) == c.data);
      EXPECT_EQ(v.comment, before.comment);
    }
  }
}

// The name of a member: the specification's directory part and the name found, upper case (the
// scan gives DOS names), with slashes; one leading ".." removed.
TEST_F(ZipAdd, StoredNames) {
  MakeArchive("src", {{"old.txt", "old"}}, "zip -q ../N.ZIP old.txt");
  qt::WriteFile(t / "sub/x.txt", "x file");
  qt::WriteFile(t / "sub/noext", "no extension");
  qt::WriteFile(t / "sub/longfilename.text", "a long name");
  qt::WriteFile(t / "up.txt", "one level up");
  std::string abs = t.path();
  Text absUpper = UpcaseStr(Text(abs));
  std::string absName;
  for (int i = 0; i < absUpper.size(); ++i) absName += absUpper[i] == '\\' ? '/' : absUpper[i];
  struct Case {
    const char* spec;
    const char* cwd;  // below the temporary directory
    bool stripDotDot;
    std::string stored;
    Bytes data;
  };
  std::vector<Case> cases = {
      {"SUB\\X.TXT", "", true, "SUB/X.TXT", "x file"},
      {"sub/x.txt", "", true, "SUB/X.TXT", "x file"},
      {"x.txt", "sub", true, "X.TXT", "x file"},
      {"noext", "sub", true, "NOEXT", "no extension"},
      {"longfilename.text", "sub", true, "LONGFILE.TEX", "a long name"},
      {"..\\up.txt", "sub", true, "UP.TXT", "one level up"},
      {"..\\up.txt", "sub", false, "../UP.TXT", "one level up"},
      {"", "", true, absName + "/UP.TXT", "one level up"},  // an absolute host path
  };
  Bytes original = qt::ReadFile(t / "N.ZIP");
  for (const Case& c : cases) {
    std::string spec = *c.spec ? c.spec : abs + "/up.txt";
    SCOPED_TRACE(spec);
    qt::WriteFile(t / "N.ZIP", original);
    ASSERT_EQ(DosChangeDir(Text(t / c.cwd)), 0);
    if (!c.stripDotDot) ClearOptions(OptStripDotDot);
    uint16_t st = Add(t / "N.ZIP", spec);
    SetOptions(OptStripDotDot);
    ASSERT_EQ(st, 0);
    PyView v = PyInspect(t / "N.ZIP");
    ASSERT_EQ(v.members.size(), 2u);
    EXPECT_EQ(v.members[1].name, c.stored);
    EXPECT_TRUE(UnzipP(t / "N.ZIP", c.stored) == c.data);
  }
}

// A file whose full name a member has already is not added again (the add still succeeds and
// rewrites the same bytes); a member in other case or without the directory part is another
// name.
TEST_F(ZipAdd, AFileOfAMembersNameIsNotAddedAgain) {
  qt::WriteFile(t / "ADD/A.TXT", TextData(3000, 1));
  MakeArchive("src", {{"add/a.txt", "lower case"}, {"A.TXT", "no directory"}}, "zip -q -r -D ../S.ZIP .");
  ASSERT_EQ(Add(t / "S.ZIP", "ADD\\A.TXT"), 0);
  Bytes once = qt::ReadFile(t / "S.ZIP");
  PyView v = PyInspect(t / "S.ZIP");
  ASSERT_EQ(v.members.size(), 3u);
  EXPECT_EQ(v.members[2].name, "ADD/A.TXT");
  ASSERT_EQ(Add(t / "S.ZIP", "ADD\\A.TXT"), 0);
  EXPECT_TRUE(qt::ReadFile(t / "S.ZIP") == once);
  ASSERT_EQ(Add(t / "S.ZIP", "add\\*.*"), 0);
  EXPECT_TRUE(qt::ReadFile(t / "S.ZIP") == once);
}

// The archive and its temporary copy lie in the directory searched: neither is added, whatever
// the spelling of the archive's name.
TEST_F(ZipAdd, TheArchiveNeverAddsItself) {
  for (std::string opened : {"game.zip", "Game.zip", "GAME.ZIP", "./GAME.ZIP"}) {
    SCOPED_TRACE(opened);
    fs::remove_all(t / "src");
    fs::remove(t / "Game.zip");
    MakeArchive("src", {{"one.txt", "1"}}, "zip -q ../Game.zip one.txt");
    qt::WriteFile(t / "OTHER.TXT", "other");
    for (std::string spec : {std::string("*.*"), t.path() + "/*.*"}) {
      ASSERT_EQ(Add(opened, spec), 0);
    }
    PyView v = PyInspect(t / "Game.zip");
    std::vector<std::string> names;
    for (const PyMember& m : v.members) names.push_back(m.name);
    std::string other = UpcaseStr(Text(t.path() + "/OTHER.TXT")).str();
    std::replace(other.begin(), other.end(), '\\', '/');
    EXPECT_EQ(names, (std::vector<std::string>{"one.txt", "OTHER.TXT", other}));
    ExpectPeersAccept(t / "Game.zip");
    EXPECT_FALSE(qt::PathExists(t / "Game.!!!"));
    EXPECT_TRUE(qt::PathExists(t / "Game.zip")) << "the host spelling is kept";
  }
}

// Adds that cannot be done change nothing: the archive is byte for byte as it was and no
// temporary file is left.
TEST_F(ZipAdd, RefusedAddsChangeNothing) {
  qt::WriteFile(t / "FILE.TXT", "a file");
  qt::WriteFile(t / "RO.TXT", "read-only");
  chmod((t / "RO.TXT").c_str(), 0444);
  MakeArchive("src", {{"m.txt", "member"}}, "zip -q ../M.ZIP m.txt");
  std::string endOnly("PK\x05\x06", 4);
  endOnly += Bytes(18, '\0');
  struct Case {
    const char* name;
    Bytes archive;
    const char* spec;
    uint16_t status;
  };
  std::vector<Case> cases = {
      {"an archive without members", endOnly, "FILE.TXT", kStatusNoMatch},
      {"not a ZIP archive", "just some text, no end record", "FILE.TXT", kStatusNotZip},
      {"no file matches", qt::ReadFile(t / "M.ZIP"), "NOSUCH.*", kDosFileNotFound},
      {"a directory that is missing", qt::ReadFile(t / "M.ZIP"), "NODIR\\*.*", kDosPathNotFound},
      {"a read-only file", qt::ReadFile(t / "M.ZIP"), "RO.TXT", kDosAccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qt::WriteFile(t / "T.ZIP", c.archive);
    EXPECT_EQ(Add(t / "T.ZIP", c.spec), c.status);
    // A closed archive (its open failed) is still the one a later add or delete acts on.
    ZipAddMembers(Text(c.spec));
    EXPECT_EQ(ArchiveStatus, c.status);
    EXPECT_TRUE(qt::ReadFile(t / "T.ZIP") == c.archive);
    EXPECT_FALSE(qt::PathExists(t / "T.!!!"));
  }
  EXPECT_EQ(Add(t / "NONE.ZIP", "FILE.TXT"), kDosFileNotFound);
  EXPECT_FALSE(qt::PathExists(t / "NONE.ZIP"));
}

// Old members are carried over unchanged; a disk file of a member's name is opened and closed
// again but not changed, and a directory of that name does not stop the add.
TEST_F(ZipAdd, DiskFilesOfMembersNamesAreLeftAlone) {
  MakeArchive("src", {{"KEEP.TXT", "in the archive"}, {"SUBDIR/X.TXT", "x"}}, "zip -q -r ../K.ZIP .");
  qt::WriteFile(t / "KEEP.TXT", "on disk");
  SetStamp(t / "KEEP.TXT");
  qt::MakeDirs(t / "SUBDIR/X.TXT");  // a directory where the member's file would be
  qt::WriteFile(t / "NEW.TXT", "new");
  ASSERT_EQ(Add("K.ZIP", "NEW.TXT"), 0);
  EXPECT_EQ(qt::ReadFile(t / "KEEP.TXT"), "on disk");
  struct stat st;
  ASSERT_EQ(stat((t / "KEEP.TXT").c_str(), &st), 0);
  Bytes probe = t / "PROBE";
  qt::WriteFile(probe, "");
  SetStamp(probe);
  struct stat want;
  ASSERT_EQ(stat(probe.c_str(), &want), 0);
  EXPECT_EQ(st.st_mtime, want.st_mtime);
  PyView v = PyInspect(t / "K.ZIP");
  ASSERT_EQ(v.members.size(), 4u);  // SUBDIR/ is a member too
  EXPECT_EQ(v.members.back().name, "NEW.TXT");
  ExpectPeersAccept(t / "K.ZIP");
}

// Adds and deletes one after another in one open, each on the rewritten archive.
TEST_F(ZipAdd, AddsAndDeletesInOneOpen) {
  MakeArchive("src", {{"a.txt", TextData(2000, 1)}}, "zip -q ../O.ZIP a.txt");
  qt::WriteFile(t / "B.TXT", TextData(5000, 2));
  qt::WriteFile(t / "C.BIN", RandomData(3000, 3));
  ZipOpen(Text("O.ZIP"));
  ASSERT_EQ(ArchiveStatus, 0);
  ZipAddMembers("B.TXT");
  EXPECT_EQ(ArchiveStatus, 0);
  ZipDeleteMembers("a.txt");
  EXPECT_EQ(ArchiveStatus, 0);
  ZipAddMembers("C.BIN");
  EXPECT_EQ(ArchiveStatus, 0);
  ZipClose();
  PyView v = PyInspect(t / "O.ZIP");
  ASSERT_EQ(v.members.size(), 2u);
  EXPECT_EQ(v.members[0].name, "B.TXT");
  EXPECT_EQ(v.members[1].name, "C.BIN");
  ExpectPeersAccept(t / "O.ZIP");
  EXPECT_TRUE(UnzipP(t / "O.ZIP", "C.BIN") == RandomData(3000, 3));
}

// A small add: an old archive of two members, one file deflated and one stored.
struct SmallCase {
  Bytes archive;
  std::string spec = "NEW\\*.*";
};
SmallCase MakeSmallCase(const qt::TempDir& t) {
  qt::WriteFile(t / "NEW/TEXT.TXT", TextData(3000, 7));
  qt::WriteFile(t / "NEW/RAND.BIN", RandomData(400, 7));
  qt::WriteFile(t / "src/old1.txt", TextData(700, 8));
  qt::WriteFile(t / "src/old2.bin", BinaryData(300, 8));
  Sh("cd " + ShellQuote(t / "src") + " && zip -q ../F.ZIP old1.txt old2.bin && echo comment | zip -q -z ../F.ZIP");
  return {qt::ReadFile(t / "F.ZIP")};
}

TEST_F(ZipAdd, FullDiskAtEveryByteChangesNothing) {
  SmallCase c = MakeSmallCase(t);
  ASSERT_EQ(Add(t / "F.ZIP", c.spec), 0);
  Bytes added = qt::ReadFile(t / "F.ZIP");
  ExpectPeersAccept(t / "F.ZIP");
  size_t fails = 0;
  for (long long after = 0; after < static_cast<long long>(added.size()); ++after) {
    qt::WriteFile(t / "F.ZIP", c.archive);
    DosFailWritesAfter(after);
    uint16_t st = Add(t / "F.ZIP", c.spec);
    DosFailWritesAfter(-1);
    if (st != kDosWriteFault || qt::ReadFile(t / "F.ZIP") != c.archive || qt::PathExists(t / "F.!!!")) {
      ADD_FAILURE() << "a full disk after " << after << " bytes: status " << st;
      if (++fails > 5) break;
    }
  }
  // And the disk room back: the same add gives the same archive.
  qt::WriteFile(t / "F.ZIP", c.archive);
  ASSERT_EQ(Add(t / "F.ZIP", c.spec), 0);
  EXPECT_TRUE(qt::ReadFile(t / "F.ZIP") == added);
}

TEST_F(ZipAdd, MemoryShortageAtEveryAllocationChangesNothing) {
  SmallCase c = MakeSmallCase(t);
  bool done = false;
  uint32_t n = 1;
  for (; n < 200 && !done; ++n) {
    SCOPED_TRACE(n);
    qt::WriteFile(t / "F.ZIP", c.archive);
    ZipOpen(Text(t / "F.ZIP"));
    ASSERT_EQ(ArchiveStatus, 0);
    size_t heap = DosHeapInUse();
    DosFailNthAlloc(n);
    ZipAddMembers(Text(c.spec));
    uint16_t st = ArchiveStatus;
    DosFailNthAlloc(0);
    EXPECT_EQ(DosHeapInUse(), heap);
    ZipClose();
    EXPECT_FALSE(qt::PathExists(t / "F.!!!"));
    if (st == 0) {
      done = true;
      ExpectPeersAccept(t / "F.ZIP");
    } else {
      EXPECT_EQ(st, kStatusNoMemory);
      EXPECT_TRUE(qt::ReadFile(t / "F.ZIP") == c.archive);
    }
  }
  EXPECT_TRUE(done);
  EXPECT_GT(n, 40u) << "the add's allocations (two files, twenty compressor blocks each) were all tried";
}

// A really full file system: a small tmpfs (needs root; skipped where mounting is not allowed).
TEST_F(ZipAdd, RealFullFileSystem) {
  std::string mnt = t / "mnt";
  qt::SmallTmpfs fs(mnt, "1m");
  if (!fs.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  Bytes old = RandomData(400000, 51);
  qt::WriteFile(t / "src/old.bin", old);
  Sh("cd " + ShellQuote(t / "src") + " && zip -q -0 " + ShellQuote(mnt + "/FULL.ZIP") + " old.bin");
  Bytes z = qt::ReadFile(mnt + "/FULL.ZIP");
  ASSERT_GT(z.size(), 400000u);
  qt::WriteFile(t / "BIG.BIN", RandomData(450000, 52));
  EXPECT_EQ(Add(mnt + "/FULL.ZIP", t.path() + "/BIG.BIN"), kDosWriteFault);
  EXPECT_TRUE(qt::ReadFile(mnt + "/FULL.ZIP") == z);
  EXPECT_EQ(FilesBelow(mnt), std::vector<std::string>{"/FULL.ZIP"});
  // A file that fits once deflated is added.
  qt::WriteFile(t / "TEXT.TXT", TextData(100000, 53));
  EXPECT_EQ(Add(mnt + "/FULL.ZIP", t.path() + "/TEXT.TXT"), 0);
  ExpectPeersAccept(mnt + "/FULL.ZIP");
}

// quilarc a runs the add.
TEST_F(ZipAdd, QuilarcAdd) {
  MakeArchive("src", {{"old.txt", "old"}}, "zip -q ../Q.ZIP old.txt");
  qt::WriteFile(t / "NEW.TXT", TextData(20000, 5));
  int rc = 0;
  std::string out = Sh("cd " + ShellQuote(t.path()) + " && " + ShellQuote(std::string(QUILLET_BIN_DIR) + "/quilarc") +
                           " a Q.ZIP new.txt 2>&1",
                       &rc);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(out, "status 0\n");
  ExpectPeersAccept(t / "Q.ZIP");
  EXPECT_TRUE(UnzipP(t / "Q.ZIP", "NEW.TXT") == TextData(20000, 5));
  out = Sh("cd " + ShellQuote(t.path()) + " && " + ShellQuote(std::string(QUILLET_BIN_DIR) + "/quilarc") +
               " a Q.ZIP nothing.here 2>&1",
           &rc);
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(out, "quilarc: Q.ZIP: file not found (status 2)\nstatus 2: file not found\n");
}

}  // namespace
