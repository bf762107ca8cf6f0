// Archive support library: options, path and string helpers, masks, matching, sorting, the
// disk scan and the output-file creation.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "arcsupport/arcsupport.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;

namespace {

// A fresh host directory, removed afterwards, and files made in it.
struct TempDir {
  qt::TempDir dir;
  const std::string path = dir.path();
  void Write(const std::string& rel, const std::string& data = "x") const { qt::WriteFile(dir / rel, data); }
};

std::vector<std::string> Names(const FileSpecList& l) {
  std::vector<std::string> v;
  for (const FileSpec* s = l.head; s; s = s->next)
    v.push_back(HeapText(s->dir).str() + "|" + s->nameMask.str() + "|" + s->extMask.str());
  return v;
}

TEST(Options, SetClearTest) {
  uint16_t saved = ArchiveOptions;
  ArchiveOptions = OptStripDotDot;  // the start value
  EXPECT_TRUE(TestOptions(OptStripDotDot));
  EXPECT_FALSE(TestOptions(OptReadExtras | OptReadComments));
  SetOptions(OptReadExtras);
  EXPECT_FALSE(TestOptions(0x8004));  // only one of the two bits
  SetOptions(OptReadComments);
  EXPECT_TRUE(TestOptions(0x8004));
  ClearOptions(OptReadExtras);
  EXPECT_EQ(ArchiveOptions, OptStripDotDot | OptReadComments);
  EXPECT_TRUE(TestOptions(0));
  ArchiveOptions = saved;
}

struct PathCase {
  const char* in;
  const char* dirPart;
  const char* baseName;
  const char* withBackslash;
};

TEST(PathHelpers, DirectoryBaseBackslash) {
  const PathCase cases[] = {
      {"C:\\", "C:\\", "", "C:\\"},
      {"C:X", "C:", "X", "C:X\\"},
      {"\\A", "\\", "A", "\\A\\"},
      {"C:\\ADS\\", "C:\\ADS", "", "C:\\ADS\\"},
      {"C:\\ADS\\AD.TXT", "C:\\ADS", "AD.TXT", "C:\\ADS\\AD.TXT\\"},
      {"NAME.TXT", "", "NAME.TXT", "NAME.TXT\\"},
      {"", "", "", ""},
      {"A\\B\\C", "A\\B", "C", "A\\B\\C\\"},
      {"D:", "D:", "", "D:"},
      {"a/b", "", "a/b", "a/b\\"},  // a slash is no separator here
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(DirectoryPart(c.in).str(), c.dirPart);
    EXPECT_EQ(BaseName(c.in).str(), c.baseName);
    EXPECT_EQ(AddBackslash(c.in).str(), c.withBackslash);
  }
  std::string longName(100, 'N');
  EXPECT_EQ(BaseName(Text("X\\") + longName).str(), std::string(64, 'N'));
}

TEST(StringHelpers, UpcasePadSearch) {
  EXPECT_EQ(UpcaseStr("abz{`AZ\x81\xe4").str(), "ABZ{`AZ\x81\xe4");  // only a..z change
  EXPECT_EQ(PadStr("AB", '.', 5).str(), "AB...");
  EXPECT_EQ(PadStr("ABCDEF", '.', 5).str(), "ABCDEF");
  EXPECT_EQ(PadStr("AB", '.', -1).str(), "AB");

  const uint8_t buf[] = {'P', 'K', 5, 'P', 'K', 5, 6, 'P', 'K'};
  const uint8_t eocd[] = {'P', 'K', 5, 6};
  const uint8_t tail[] = {6, 'P', 'K'};
  const uint8_t none[] = {'K', 'K'};
  EXPECT_EQ(SearchBytes(buf, 9, eocd, 4), 3);
  EXPECT_EQ(SearchBytes(buf, 6, eocd, 4), -1);  // the match ends beyond n
  EXPECT_EQ(SearchBytes(buf, 9, tail, 3), 6);   // a match that ends on the last byte
  EXPECT_EQ(SearchBytes(buf, 9, none, 2), -1);
  EXPECT_EQ(SearchBytes(buf, 2, eocd, 4), -1);  // n < m
  EXPECT_EQ(SearchBytes(buf, 9, buf, 1), 0);
}

TEST(SplitFileName, Rule) {
  struct {
    const char* in;
    const char* dir;
    const char* name;
    const char* ext;
  } cases[] = {
      {"A.B.C", "", "A", ".B.C"},
      {"LONGFILENAME.TEXT", "", "LONGFILE", ".TEX"},
      {"C:\\X\\NAME", "C:\\X\\", "NAME", ""},
      {"D:F.", "D:", "F", "."},
      {"\\.PROFILE", "\\", "", ".PRO"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    SplitPath sp = SplitFileName(c.in);
    EXPECT_EQ(sp.dir.str(), c.dir);
    EXPECT_EQ(sp.name.str(), c.name);
    EXPECT_EQ(sp.ext.str(), c.ext);
  }
  // The directory part is cut to 67 characters.
  std::string deep = std::string(70, 'D') + "\\F.X";
  EXPECT_EQ(SplitFileName(Text(deep)).dir.str(), std::string(67, 'D'));
}

struct MaskCase {
  const char* spec;
  bool exact;
  const char* expect;  // dir|name|ext
};

TEST(FileSpecs, MaskExpansion) {
  const MaskCase cases[] = {
      {"*.*", false, "|????????|???"},
      {"NAME", false, "|NAME|???"},
      {"name.", false, "|NAME|"},
      {"A*B", false, "|A???????|???"},
      {"a*.t*x", false, "|A???????|T??"},
      {"*", false, "|????????|???"},
      {".*", false, "|????????|???"},
      {"ads/bbs.ad", false, "ADS\\|BBS|AD"},
      {"c:\\dir\\", false, "C:\\DIR\\|????????|???"},
      {"x:f.doc", false, "X:|F|DOC"},
      {"LONGFILENAME.TXT", false, "|LONGFILE|TXT"},
      {"*.*", true, "|*|*"},
      {"NAME", true, "|NAME|"},
      {"name.", true, "|NAME|"},
      {"a/b.c", true, "A\\|B|C"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    FileSpecList l;
    InitSpecList(l);
    ASSERT_TRUE(c.exact ? AddExactSpec(c.spec, l) : AddMaskSpec(c.spec, l));
    EXPECT_EQ(Names(l), std::vector<std::string>{c.expect});
    EXPECT_EQ(l.head, l.tail);
    FreeSpecList(l);
    EXPECT_EQ(l.head, nullptr);
  }
}

struct MatchCase {
  const char* mask;
  const char* name;
  bool match;
};

TEST(FileSpecs, Matching) {
  const MatchCase cases[] = {
      {"*.*", "ANYTHING.TXT", true},
      {"*.*", "NOEXT", true},
      {"*.*", "DIR/SUB/FILE.C", true},
      {"*.*", "dir\\x", true},
      {"NAME", "NAME", true},
      {"NAME", "name.txt", true},
      {"NAME", "NAME.C", true},
      {"NAME", "NAMES", false},
      {"NAME", "NAM", false},
      {"NAME.", "NAME", true},
      {"NAME.", "NAME.TXT", false},
      {"ads/bbs.ad", "ADS/BBS.AD", true},
      {"ads/bbs.ad", "ads\\bbs.ad", true},
      {"ads/bbs.ad", "BBS.AD", false},
      {"ads/bbs.ad", "ADS/BBS.ADX", false},
      {"ads/bbs.ad", "OTHER/ADS/BBS.AD", false},
      {"A?C.*", "ABC.TXT", true},
      {"A?C.*", "AC.TXT", false},
      {"A?.*", "A.TXT", true},  // a "?" at the end stands for no character too
      {"A*", "A", true},
      {"A*", "B", false},
      {"*.T?", "X.T", true},
      {"*.T?", "X.TXT", false},
      {"LONGFILENAME.TXT", "LONGFILEXYZ.TXT", true},
      {"LONGFILEXYZ.TXT", "LONGFILENAME.TXT", true},
      {"F.TXT", "F.TXTX", true},  // both cut to four characters with the dot
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mask) + " vs " + c.name);
    FileSpecList l;
    InitSpecList(l);
    ASSERT_TRUE(AddMaskSpec(c.mask, l));
    EXPECT_EQ(MatchSpecList(c.name, l), c.match);
    FreeSpecList(l);
  }
}

TEST(FileSpecs, ListsAndExactSpecs) {
  FileSpecList l;
  InitSpecList(l);
  EXPECT_TRUE(MatchSpecList("ANY.THING", l));  // an empty list takes everything
  // An exact specification made from a stored name matches that name, case aside, and no
  // wildcard in it is expanded.
  ASSERT_TRUE(AddExactSpec("Docs/Read.Me", l));
  EXPECT_TRUE(MatchSpecList("DOCS/READ.ME", l));
  EXPECT_FALSE(MatchSpecList("READ.ME", l));
  EXPECT_FALSE(MatchSpecList("DOCS/READ.MEE", l));
  ASSERT_TRUE(AddExactSpec("*.*", l));
  EXPECT_FALSE(MatchSpecList("ABC.TXT", l));
  EXPECT_TRUE(MatchSpecList("*.*", l));
  ASSERT_TRUE(AddMaskSpec("*.ZIP", l));  // the second spec of three matches
  EXPECT_TRUE(MatchSpecList("X.ZIP", l));
  EXPECT_EQ(Names(l).size(), 3u);
  FreeSpecList(l);
}

TEST(FileSpecs, SortExchangesContents) {
  FileSpecList l;
  InitSpecList(l);
  const char* in[] = {"B\\X.C", "A.B", "B\\X.A", "AB.A", "A.", "\\A.A", "A.B"};
  for (const char* s : in) ASSERT_TRUE(AddExactSpec(s, l));
  std::vector<FileSpec*> nodes;
  for (FileSpec* s = l.head; s; s = s->next) nodes.push_back(s);
  SortSpecList(l);
  std::vector<std::string> want = {"|A|", "|A|B", "|A|B", "|AB|A", "B\\|X|A", "B\\|X|C", "\\|A|A"};
  EXPECT_EQ(Names(l), want);
  // The links stay where they are: the same nodes in the same order.
  size_t i = 0;
  for (FileSpec* s = l.head; s; s = s->next, ++i) EXPECT_EQ(s, nodes[i]);
  EXPECT_EQ(l.tail, nodes.back());
  FreeSpecList(l);
}

TEST(FileSpecs, MemoryShortage) {
  size_t base = DosHeapInUse();
  FileSpecList l;
  InitSpecList(l);
  ASSERT_TRUE(AddMaskSpec("KEEP.ME", l));
  size_t withOne = DosHeapInUse();

  // No memory for the directory string: status 8.
  ArchiveStatus = 1234;
  DosFailNthAlloc(1);
  EXPECT_FALSE(AddMaskSpec("DIR\\A.B", l));
  EXPECT_EQ(ArchiveStatus, kStatusNoMemory);
  // No memory for the specification itself: status unchanged, and the directory string that
  // was already made is released again.
  ArchiveStatus = 1234;
  DosFailNthAlloc(2);
  EXPECT_FALSE(AddMaskSpec("DIR\\A.B", l));
  EXPECT_EQ(ArchiveStatus, 1234);
  DosFailNthAlloc(0);
  EXPECT_EQ(DosHeapInUse(), withOne);
  EXPECT_EQ(Names(l).size(), 1u);  // the list is as it was
  FreeSpecList(l);
  EXPECT_EQ(DosHeapInUse(), base);
  ArchiveStatus = 0;
}

TEST(HeapStrings, NewAndDispose) {
  size_t base = DosHeapInUse();
  HeapStr p = NewStr("HELLO");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(DosHeapInUse(), base + 6);  // its length plus the length byte
  EXPECT_EQ(HeapText(p).str(), "HELLO");
  DisposeStr(p);
  EXPECT_EQ(p, nullptr);
  DisposeStr(p);  // none is ignored
  EXPECT_EQ(DosHeapInUse(), base);
  DosSetHeapBudget(base + 3);
  EXPECT_EQ(NewStr("HELLO"), nullptr);
  DosSetHeapBudget(0);
  void* m = nullptr;
  DosFailNthAlloc(1);
  EXPECT_FALSE(TryGetMem(m, 10));
  EXPECT_EQ(m, nullptr);
  ASSERT_TRUE(TryGetMem(m, 10));
  FreeMemAndClear(m, 10);
  EXPECT_EQ(m, nullptr);
  EXPECT_EQ(DosHeapInUse(), base);
}

// The disk scan runs in a fresh tree; the current DOS directory is the process's.
class ScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DosResetForTests();
    t.Write("ADS/AD.TXT");
    t.Write("ADS/BB.TXT");
    t.Write("ADS/NOTE.DOC");
    t.Write("ADS/SUB.TXT/INNER");  // a directory that the mask would match
    t.Write("TOP.TXT");
    chmod((t.path + "/ADS/BB.TXT").c_str(), 0444);  // read-only files are found too
    InitSpecList(specs);
    InitSpecList(found);
    home = DosFullCurDir();
  }
  void TearDown() override {
    FreeSpecList(specs);
    FreeSpecList(found);
    EXPECT_EQ(DosFullCurDir(), home);  // the scan always returns
  }
  // The temporary directory as a DOS path: the host root is C:.
  Text Dos(const std::string& rel) { return Text("C:" + t.path + "/" + rel); }
  std::vector<std::string> FoundPaths() {
    // Relative to the temporary directory, as stored: upper case with backslashes.
    std::string root = UpcaseStr(Dos("")).str();
    for (char& c : root)
      if (c == '/') c = '\\';
    std::vector<std::string> v;
    for (const FileSpec* s = found.head; s; s = s->next) {
      std::string dir = HeapText(s->dir).str();
      if (dir.rfind(root, 0) == 0) dir = dir.substr(root.size());
      v.push_back(dir + "|" + s->nameMask.str() + "." + s->extMask.str());
    }
    return v;
  }
  TempDir t;
  FileSpecList specs, found;
  Text home;
};

TEST_F(ScanTest, FindsFilesAndReturns) {
  ASSERT_TRUE(AddMaskSpec(Dos("ADS/*.TXT"), specs));
  ASSERT_TRUE(AddMaskSpec(Dos("TOP.TXT"), specs));
  ASSERT_TRUE(AddMaskSpec(Dos("ADS/AD.TXT"), specs));  // listed twice
  ScanSpecFiles(specs, found);
  EXPECT_EQ(ArchiveStatus, 0);
  std::vector<std::string> want = {"ADS\\|AD.TXT", "ADS\\|BB.TXT", "|TOP.TXT", "ADS\\|AD.TXT"};
  EXPECT_EQ(FoundPaths(), want);
  // Every found specification names the file exactly, with its directory.
  std::string dir = UpcaseStr(Text("C:" + t.path + "/ADS/")).str();
  for (char& c : dir)
    if (c == '/') c = '\\';
  EXPECT_EQ(HeapText(found.head->dir).str(), dir);
  EXPECT_TRUE(MatchSpecList(Dos("ADS/AD.TXT"), found));
  EXPECT_FALSE(MatchSpecList(Dos("ADS/NOTE.DOC"), found));
}

TEST_F(ScanTest, SpecWithoutDirectoryUsesCurrentDirectory) {
  ASSERT_EQ(DosChangeDir(Dos("ADS")), 0);
  Text inAds = DosFullCurDir();
  ASSERT_TRUE(AddMaskSpec("*.DOC", specs));
  ScanSpecFiles(specs, found);
  EXPECT_EQ(ArchiveStatus, 0);
  EXPECT_EQ(FoundPaths(), std::vector<std::string>{"|NOTE.DOC"});
  EXPECT_EQ(DosFullCurDir(), inAds);
  DosChangeDir(home);
}

TEST_F(ScanTest, MissingDirectorySkipsUntilNextDirectory) {
  ASSERT_TRUE(AddMaskSpec(Dos("NOPE/*.TXT"), specs));
  ASSERT_TRUE(AddMaskSpec("*.*", specs));  // skipped: no directory part, status still 3
  ASSERT_TRUE(AddMaskSpec(Dos("ADS/NOTE.DOC"), specs));
  ScanSpecFiles(specs, found);
  EXPECT_EQ(ArchiveStatus, 0);  // the last one started afresh
  EXPECT_EQ(FoundPaths(), std::vector<std::string>{"ADS\\|NOTE.DOC"});

  FreeSpecList(specs);
  FreeSpecList(found);
  ASSERT_TRUE(AddMaskSpec(Dos("NOPE/*.TXT"), specs));
  ScanSpecFiles(specs, found);
  EXPECT_EQ(ArchiveStatus, kDosPathNotFound);
  EXPECT_EQ(found.head, nullptr);
}

TEST_F(ScanTest, NoFileEndsTheScanWithStatus2) {
  ASSERT_TRUE(AddMaskSpec(Dos("ADS/*.EXE"), specs));
  ASSERT_TRUE(AddMaskSpec(Dos("TOP.TXT"), specs));  // not reached
  ScanSpecFiles(specs, found);
  EXPECT_EQ(ArchiveStatus, kDosFileNotFound);
  EXPECT_EQ(found.head, nullptr);
}

TEST_F(ScanTest, MemoryShortageReleasesTheResult) {
  ASSERT_TRUE(AddMaskSpec(Dos("ADS/*.TXT"), specs));
  size_t base = DosHeapInUse();
  // Each found file takes two allocations: the first four fail, the fifth run succeeds.
  for (uint32_t n = 1; n <= 5; ++n) {
    SCOPED_TRACE(n);
    DosFailNthAlloc(n);
    ScanSpecFiles(specs, found);
    DosFailNthAlloc(0);
    if (n <= 4) {
      EXPECT_EQ(ArchiveStatus, kStatusNoMemory);
      EXPECT_EQ(found.head, nullptr);
      EXPECT_EQ(DosHeapInUse(), base);
    } else {
      EXPECT_EQ(ArchiveStatus, 0);
      EXPECT_EQ(FoundPaths().size(), 2u);
      FreeSpecList(found);
    }
  }
}

TEST(CreateOutputFile, CreatesTruncatesAndFailsCleanly) {
  TempDir t;
  std::string host = t.path + "/OUT.BIN";
  qt::WriteFile(host, "old contents");
  DosFile f;
  CreateOutputFile(f, Text("C:" + host));
  ASSERT_EQ(ArchiveStatus, 0);
  ASSERT_TRUE(f.IsOpen());
  EXPECT_EQ(DosWrite(f, "ab", 2), 0);
  EXPECT_EQ(DosClose(f), 0);
  EXPECT_EQ(fs::file_size(host), 2u);

  DosFile g;
  CreateOutputFile(g, Text("C:" + t.path + "/MISSING/OUT.BIN"));
  EXPECT_EQ(ArchiveStatus, kDosPathNotFound);
  EXPECT_FALSE(g.IsOpen());
  EXPECT_FALSE(fs::exists(t.path + "/MISSING"));

  // The name is cut to 79 characters.
  std::string stem = "C:" + t.path + "/";
  std::string longName = stem + std::string(79 - stem.size(), 'L') + "TAIL";
  DosFile h;
  CreateOutputFile(h, Text(longName));
  ASSERT_EQ(ArchiveStatus, 0);
  DosClose(h);
  EXPECT_TRUE(fs::exists(t.path + "/" + std::string(79 - stem.size(), 'L')));
  ArchiveStatus = 0;
}

}  // namespace
