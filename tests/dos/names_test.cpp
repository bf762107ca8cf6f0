// Names: the DOS way of finding a host name, rename and erase rules, and the directory search.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos_fixture.h"

namespace {

using dostest::DosTest;

class DosNames : public DosTest {};

TEST_F(DosNames, LookupExactThenAnyCaseThenUnique83Form) {
  tree_.Write("Uploads/LongFileName.txt", "long");
  tree_.Write("Uploads/readme", "lower");
  tree_.Write("Uploads/Verylongname.Document", "doc");
  // Two names that differ only in case: the exact one first, otherwise the smaller host name.
  tree_.Write("Uploads/case.txt", "lower case");
  tree_.Write("Uploads/CASE.TXT", "upper case");
  tree_.Write("Uploads/Case.Txt", "mixed case");
  // Two long names with one 8.3 form: neither is found under it.
  tree_.Write("Uploads/TwinNameOne.dat", "1");
  tree_.Write("Uploads/TwinNameTwo.dat", "2");
  struct Case {
    const char* path;
    uint16_t err;
    const char* host;  // relative to the drive, when found
  } cases[] = {
      {"D:\\UPLOADS\\LONGFILE.TXT", kDosOk, "Uploads/LongFileName.txt"},
      {"D:\\uploads\\longfile.txt", kDosOk, "Uploads/LongFileName.txt"},
      {"D:\\UPLOADS\\LONGFILENAME.TXT", kDosOk, "Uploads/LongFileName.txt"},
      // The 8.3 form of the name asked for counts, so a different long tail still finds it.
      {"D:\\UPLOADS\\LONGFILEXYZ.TXTX", kDosOk, "Uploads/LongFileName.txt"},
      {"D:/Uploads/README", kDosOk, "Uploads/readme"},
      {"D:\\UPLOADS\\VERYLONG.DOC", kDosOk, "Uploads/Verylongname.Document"},
      {"D:\\UPLOADS\\CASE.TXT", kDosOk, "Uploads/CASE.TXT"},
      {"D:\\UPLOADS\\case.txt", kDosOk, "Uploads/case.txt"},
      {"D:\\UPLOADS\\cAsE.tXt", kDosOk, "Uploads/CASE.TXT"},
      {"D:\\UPLOADS\\TWINNAME.DAT", kDosFileNotFound, nullptr},
      {"D:\\UPLOADS\\TwinNameOne.dat", kDosOk, "Uploads/TwinNameOne.dat"},
      {"D:\\UPLOADS\\LONGFILE.TX", kDosFileNotFound, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    DosFile f;
    ASSERT_EQ(DosOpen(f, c.path, DosMode::ReadOnly), c.err);
    if (c.err) continue;
    std::string host;
    ASSERT_EQ(DosHostPath(c.path, &host), kDosOk);
    EXPECT_EQ(host, tree_.Host(c.host));
    char buf[32];
    uint32_t got = 0;
    ASSERT_EQ(DosRead(f, buf, sizeof buf, &got), kDosOk);
    EXPECT_EQ(std::string(buf, got), tree_.Read(c.host));
    EXPECT_EQ(DosClose(f), kDosOk);
  }
}

TEST_F(DosNames, DirectoriesOnTheWayAreFoundTheSameWay) {
  tree_.Write("Board Files/LongDirectory/inner.txt", "in");
  std::string host;
  ASSERT_EQ(DosHostPath("D:\\BOARD FI\\LONGDIRE\\INNER.TXT", &host), kDosOk);
  EXPECT_EQ(host, tree_.Host("Board Files/LongDirectory/inner.txt"));
  // A new file keeps the name as given, in the directory found.
  ASSERT_EQ(DosHostPath("d:\\board files\\longdirectory\\New.TXT", &host), kDosOk);
  EXPECT_EQ(host, tree_.Host("Board Files/LongDirectory/New.TXT"));
}

TEST_F(DosNames, DotDotNeverClimbsAboveTheDrive) {
  tree_.Write("inside.txt", "i");
  tree_.Write("sub/deep.txt", "d");
  struct Case {
    const char* path;
    const char* host;
  } cases[] = {
      {"D:\\..\\..\\..\\INSIDE.TXT", "inside.txt"},
      {"D:..\\..\\sub\\..\\..\\sub\\DEEP.TXT", "sub/deep.txt"},
      {"D:\\SUB\\.\\..\\.\\INSIDE.TXT", "inside.txt"},
      {"D:\\..", ""},
      {"D:/../../etc/passwd", "etc/passwd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string host;
    uint16_t e = DosHostPath(c.path, &host);
    if (std::string(c.host).find("etc") == 0) {
      // The host's /etc is not reachable: its directory is looked for inside the drive.
      EXPECT_EQ(e, kDosPathNotFound);
      continue;
    }
    ASSERT_EQ(e, kDosOk);
    EXPECT_EQ(host, tree_.Host(c.host));
  }
  DosFile f;
  EXPECT_EQ(DosCreate(f, "D:\\..\\ESCAPE.TXT"), kDosOk);
  EXPECT_EQ(DosClose(f), kDosOk);
  EXPECT_TRUE(tree_.Exists("ESCAPE.TXT"));
}

TEST_F(DosNames, RenameNeverReplacesAnExistingFile) {
  tree_.Write("a.txt", "A");
  tree_.Write("B.TXT", "B");
  tree_.Write("LongTargetName.txt", "L");
  EXPECT_EQ(DosRename("D:\\A.TXT", "D:\\B.TXT"), kDosAccessDenied);
  EXPECT_EQ(DosRename("D:\\A.TXT", "D:\\b.txt"), kDosAccessDenied);
  EXPECT_EQ(DosRename("D:\\A.TXT", "D:\\LONGTARG.TXT"), kDosAccessDenied);
  // Renaming to itself under another spelling is a rename onto an existing file as well.
  EXPECT_EQ(DosRename("D:\\A.TXT", "D:\\A.TXT"), kDosAccessDenied);
  EXPECT_EQ(tree_.Read("a.txt"), "A");
  EXPECT_EQ(tree_.Read("B.TXT"), "B");
  EXPECT_EQ(DosRename("D:\\MISSING.TXT", "D:\\C.TXT"), kDosFileNotFound);
  EXPECT_EQ(DosRename("D:\\A.TXT", "D:\\NODIR\\C.TXT"), kDosPathNotFound);

  tree_.MkDir("SUB");
  ASSERT_EQ(DosRename("D:\\A.TXT", "D:\\SUB\\Moved.!!!"), kDosOk);
  EXPECT_FALSE(tree_.Exists("a.txt"));
  EXPECT_EQ(tree_.Read("SUB/Moved.!!!"), "A");
}

TEST_F(DosNames, RenameAcrossDrivesIsRefused) {
  dostest::TempTree other;
  dostest::EnvVar e("DOSDRIVE_E", other.root().c_str());
  DosResetForTests();
  tree_.Write("x.txt", "x");
  EXPECT_EQ(DosRename("D:\\X.TXT", "E:\\X.TXT"), kDosNotSameDevice);
  EXPECT_TRUE(tree_.Exists("x.txt"));
  EXPECT_FALSE(other.Exists("X.TXT"));
}

TEST_F(DosNames, EraseRules) {
  tree_.Write("gone.txt", "g");
  tree_.Write("ro.txt", "r");
  tree_.MkDir("Dir");
  ASSERT_EQ(chmod(tree_.Host("ro.txt").c_str(), 0444), 0);
  EXPECT_EQ(DosErase("D:\\GONE.TXT"), kDosOk);
  EXPECT_FALSE(tree_.Exists("gone.txt"));
  EXPECT_EQ(DosErase("D:\\GONE.TXT"), kDosFileNotFound);
  EXPECT_EQ(DosErase("D:\\NODIR\\GONE.TXT"), kDosPathNotFound);
  EXPECT_EQ(DosErase("D:\\RO.TXT"), kDosAccessDenied);
  EXPECT_TRUE(tree_.Exists("ro.txt"));
  EXPECT_EQ(DosErase("D:\\DIR"), kDosAccessDenied);
  EXPECT_TRUE(tree_.Exists("Dir"));
  ASSERT_EQ(DosSetAttr("D:\\RO.TXT", 0), kDosOk);
  EXPECT_EQ(DosErase("D:\\RO.TXT"), kDosOk);
  EXPECT_FALSE(tree_.Exists("ro.txt"));
}

TEST_F(DosNames, AttributesOfFilesAndDirectories) {
  tree_.Write("f.txt", "f");
  tree_.MkDir("Dir");
  uint8_t a = 0;
  ASSERT_EQ(DosGetAttr("D:\\F.TXT", &a), kDosOk);
  EXPECT_EQ(a, kAttrArchive);
  ASSERT_EQ(DosGetAttr("D:\\DIR", &a), kDosOk);
  EXPECT_EQ(a, kAttrDirectory);
  EXPECT_EQ(DosGetAttr("D:\\NONE", &a), kDosFileNotFound);
  EXPECT_EQ(DosSetAttr("D:\\F.TXT", kAttrDirectory), kDosAccessDenied);
  // Hidden and system have nothing to stand for on the host: accepted, not kept.
  ASSERT_EQ(DosSetAttr("D:\\F.TXT", kAttrHidden | kAttrSystem | kAttrArchive), kDosOk);
  ASSERT_EQ(DosGetAttr("D:\\F.TXT", &a), kDosOk);
  EXPECT_EQ(a, kAttrArchive);
}

TEST_F(DosNames, MakeAndRemoveDirectories) {
  EXPECT_EQ(DosMkDir("D:\\Work"), kDosOk);
  EXPECT_TRUE(tree_.Exists("Work"));
  EXPECT_EQ(DosMkDir("D:\\WORK"), kDosAccessDenied);
  EXPECT_EQ(DosMkDir("D:\\NO\\WORK"), kDosPathNotFound);
  tree_.Write("Work/file", "x");
  EXPECT_EQ(DosRmDir("D:\\WORK"), kDosAccessDenied);
  ASSERT_EQ(DosErase("D:\\WORK\\FILE"), kDosOk);
  ASSERT_EQ(DosChDir("D:\\WORK"), kDosOk);
  EXPECT_EQ(DosRmDir("D:\\WORK"), kDosCurrentDirectory);
  ASSERT_EQ(DosChDir("D:\\"), kDosOk);
  EXPECT_EQ(DosRmDir("D:\\WORK"), kDosOk);
  EXPECT_FALSE(tree_.Exists("Work"));
  EXPECT_EQ(DosRmDir("D:\\WORK"), kDosPathNotFound);
  EXPECT_EQ(DosRmDir("D:\\"), kDosAccessDenied);
}

// --- Directory search ------------------------------------------------------------------------

class DosFind : public DosTest {
 protected:
  void SetUp() override {
    for (const char* n : {"GAME.ZIP", "game2.zip", "ReadMe.txt", "NAME", "NAME.C", "NAME.TXT", "ABC.TXT",
                          "AC.TXT", "A.B", "LongFileName.Text", ".hidden", "x.tar.gz"})
      tree_.Write(std::string("dir/") + n, n);
    tree_.MkDir("dir/SubDir");
    tree_.MkDir("dir/LongDirectoryName");
  }
  std::vector<std::string> Find(const char* mask, uint8_t attr, uint16_t* first = nullptr) {
    std::vector<std::string> out;
    DosSearchRec rec;
    uint16_t e = DosFindFirst(mask, attr, rec);
    if (first) *first = e;
    while (e == kDosOk) {
      out.push_back(rec.name.str());
      e = DosFindNext(rec);
    }
    EXPECT_TRUE(e == kDosNoMoreFiles || out.empty()) << e;
    return out;
  }
};

TEST_F(DosFind, MasksAreDos83Masks) {
  using V = std::vector<std::string>;
  struct Case {
    const char* mask;
    uint8_t attr;
    V names;
  } cases[] = {
      {"D:\\DIR\\*.*", 0x21,
       V{".HID", "A.B", "ABC.TXT", "AC.TXT", "GAME.ZIP", "GAME2.ZIP", "LONGFILE.TEX", "NAME", "NAME.C",
         "NAME.TXT", "README.TXT", "X.TAR"}},
      {"D:\\DIR\\*.*", 0x31,
       V{".HID", "A.B", "ABC.TXT", "AC.TXT", "GAME.ZIP", "GAME2.ZIP", "LONGDIRE", "LONGFILE.TEX", "NAME",
         "NAME.C", "NAME.TXT", "README.TXT", "SUBDIR", "X.TAR"}},
      {"D:\\DIR\\*.ZIP", 0x21, V{"GAME.ZIP", "GAME2.ZIP"}},
      {"D:\\dir\\game?.zip", 0x21, V{"GAME.ZIP", "GAME2.ZIP"}},
      {"D:\\DIR\\GAME.ZIP", 0x21, V{"GAME.ZIP"}},
      // "?" takes the C, and the third position then finds only the fill.
      {"D:\\DIR\\A?C.*", 0x21, V{"ABC.TXT"}},
      // No dot: the extension must be empty.
      {"D:\\DIR\\NAME", 0x21, V{"NAME"}},
      {"D:\\DIR\\NAME.", 0x21, V{"NAME"}},
      {"D:\\DIR\\NAME.?", 0x21, V{"NAME", "NAME.C"}},
      {"D:\\DIR\\*", 0x21, V{"NAME"}},
      {"D:\\DIR\\*.", 0x21, V{"NAME"}},
      {"D:\\DIR\\*.T*", 0x21, V{"ABC.TXT", "AC.TXT", "LONGFILE.TEX", "NAME.TXT", "README.TXT", "X.TAR"}},
      // Long names are matched in their 8.3 form, and so is a long mask.
      {"D:\\DIR\\LONGFILE.TEX", 0x21, V{"LONGFILE.TEX"}},
      {"D:\\DIR\\LONGFILENAME.TEXT", 0x21, V{"LONGFILE.TEX"}},
      {"D:\\DIR\\LONG*.*", 0x31, V{"LONGDIRE", "LONGFILE.TEX"}},
      {"D:\\DIR\\????????.???", 0x10, V{".HID", "A.B", "ABC.TXT", "AC.TXT", "GAME.ZIP", "GAME2.ZIP",
                                        "LONGDIRE", "LONGFILE.TEX", "NAME", "NAME.C", "NAME.TXT",
                                        "README.TXT", "SUBDIR", "X.TAR"}},
      {"D:\\DIR\\SUBDIR", 0x21, V{}},
      {"D:\\DIR\\SUBDIR", 0x10, V{"SUBDIR"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    uint16_t first = 0;
    V got = Find(c.mask, c.attr, &first);
    EXPECT_EQ(got, c.names);
    EXPECT_EQ(first, c.names.empty() ? kDosFileNotFound : kDosOk);
  }
}

TEST_F(DosFind, FoundRecordsCarrySizeAttributeAndNoDotEntries) {
  ASSERT_EQ(chmod(tree_.Host("dir/ABC.TXT").c_str(), 0444), 0);
  DosSearchRec rec;
  ASSERT_EQ(DosFindFirst("D:\\DIR\\A*.*", 0x31, rec), kDosOk);
  EXPECT_EQ(rec.name, "A.B");
  EXPECT_EQ(rec.size, 3u);
  EXPECT_EQ(rec.attr, kAttrArchive);
  ASSERT_EQ(DosFindNext(rec), kDosOk);
  EXPECT_EQ(rec.name, "ABC.TXT");
  EXPECT_EQ(rec.attr, kAttrArchive | kAttrReadOnly);
  ASSERT_EQ(DosFindNext(rec), kDosOk);
  EXPECT_EQ(rec.name, "AC.TXT");
  EXPECT_EQ(DosFindNext(rec), kDosNoMoreFiles);
  EXPECT_EQ(DosFindNext(rec), kDosNoMoreFiles);
  // "." and ".." are never found, not even by a mask made for them.
  EXPECT_EQ(Find("D:\\DIR\\SUBDIR\\*.*", 0x10), std::vector<std::string>{});
}

TEST_F(DosFind, MissingDirectoryIsThreeAndTheCurrentDirectoryIsSearched) {
  uint16_t first = 0;
  Find("D:\\NODIR\\*.*", 0x21, &first);
  EXPECT_EQ(first, kDosPathNotFound);
  Find("D:\\DIR\\NOTHING.*", 0x21, &first);
  EXPECT_EQ(first, kDosFileNotFound);
  Find("D:\\DIR\\GAME.ZIP\\*.*", 0x21, &first);
  EXPECT_EQ(first, kDosPathNotFound);
  ASSERT_EQ(DosChangeDir("D:\\DIR"), kDosOk);
  EXPECT_EQ(Find("*.ZIP", 0x21), (std::vector<std::string>{"GAME.ZIP", "GAME2.ZIP"}));
  EXPECT_EQ(Find("subdir\\..\\G*.Z*", 0x21), (std::vector<std::string>{"GAME.ZIP", "GAME2.ZIP"}));
  // Every found name opens again, the long ones through their 8.3 form.
  DosSearchRec rec;
  for (uint16_t e = DosFindFirst("*.*", 0x21, rec); e == kDosOk; e = DosFindNext(rec)) {
    SCOPED_TRACE(rec.name.str());
    DosFile f;
    ASSERT_EQ(DosOpen(f, rec.name, DosMode::ReadOnly), kDosOk);
    uint32_t size = 0;
    ASSERT_EQ(DosFileSize(f, &size), kDosOk);
    EXPECT_EQ(size, rec.size);
    EXPECT_EQ(DosClose(f), kDosOk);
  }
}

}  // namespace

namespace {

// Entries of one 8.3 form: the search finds the form once, as the entry the form opens, so that
// no file is found twice (FOO.BIN beside FOO.BIN.GZ) and the record found is the one opened.
// Each file holds its own host name, so the sizes tell the files apart.
TEST_F(DosNames, OneFoundNamePerEightThreeFormAsTheFileItOpens) {
  struct Case {
    std::vector<std::string> entries;  // "NAME/" a directory
    const char* mask;
    uint8_t attr;
    std::vector<std::string> found;
    std::vector<std::string> opens;  // the host entry each found name opens; "" none
  } cases[] = {
      {{"FOO.BIN", "FOO.BIN.GZ"}, "FOO.BIN", 0x21, {"FOO.BIN"}, {"FOO.BIN"}},
      {{"FOO.BIN", "FOO.BIN.GZ", "FOO.TXT"}, "*.*", 0x21, {"FOO.BIN", "FOO.TXT"}, {"FOO.BIN", "FOO.TXT"}},
      {{"foo.bin", "FOO.BIN.GZ"}, "F*.B*", 0x21, {"FOO.BIN"}, {"foo.bin"}},
      // A long name alone is found under its 8.3 form, and opens under it.
      {{"FOO.BIN.GZ"}, "*.*", 0x21, {"FOO.BIN"}, {"FOO.BIN.GZ"}},
      {{"x.tar.gz", "X.TAR", "x.tar.bz2"}, "X.*", 0x21, {"X.TAR"}, {"X.TAR"}},
      // Names differing only in case: the exact one, else the smallest host name.
      {{"foo.bin", "FOO.BIN", "Foo.Bin"}, "*.BIN", 0x21, {"FOO.BIN"}, {"FOO.BIN"}},
      {{"foo.bin", "Foo.Bin"}, "*.BIN", 0x21, {"FOO.BIN"}, {"Foo.Bin"}},
      // Two long names of one form: found once, opening neither.
      {{"TwinNameOne.dat", "TwinNameTwo.dat", "OTHER.DAT"}, "*.DAT", 0x21, {"OTHER.DAT", "TWINNAME.DAT"},
       {"OTHER.DAT", ""}},
      // The form is a directory's: a search for files finds nothing under it.
      {{"FOO.BIN/", "FOO.BIN.GZ"}, "*.*", 0x21, {}, {}},
      {{"FOO.BIN/", "FOO.BIN.GZ"}, "*.*", 0x31, {"FOO.BIN"}, {"FOO.BIN/"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string dir = "case" + std::to_string(++n);
    SCOPED_TRACE(dir + " " + c.mask);
    tree_.MkDir(dir);
    for (const std::string& e : c.entries)
      if (e.back() == '/')
        tree_.MkDir(dir + "/" + e);
      else
        tree_.Write(dir + "/" + e, e);
    const std::string dosDir = "D:\\" + dir + "\\";
    std::vector<std::string> found;
    std::vector<uint32_t> sizes;
    DosSearchRec rec;
    for (uint16_t e = DosFindFirst(Text(dosDir + c.mask), c.attr, rec); e == kDosOk; e = DosFindNext(rec)) {
      found.push_back(rec.name.str());
      sizes.push_back(rec.size);
    }
    ASSERT_EQ(found, c.found);
    for (size_t i = 0; i < found.size(); ++i) {
      SCOPED_TRACE(found[i]);
      DosFile f;
      const uint16_t e = DosOpen(f, Text(dosDir + found[i]), DosMode::ReadOnly);
      if (c.opens[i].empty()) {
        EXPECT_EQ(e, kDosFileNotFound);
        continue;
      }
      if (c.opens[i].back() == '/') {
        EXPECT_EQ(e, kDosAccessDenied);  // a directory
        EXPECT_EQ(sizes[i], 0u);
        continue;
      }
      ASSERT_EQ(e, kDosOk);
      char buf[64];
      uint32_t got = 0;
      ASSERT_EQ(DosRead(f, buf, sizeof buf, &got), kDosOk);
      EXPECT_EQ(std::string(buf, got), c.opens[i]);
      EXPECT_EQ(sizes[i], got);
      EXPECT_EQ(DosClose(f), kDosOk);
    }
  }
}

}  // namespace
