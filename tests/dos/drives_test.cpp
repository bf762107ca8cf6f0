// Drives and current directories: mapping through DOSDRIVE_<L>, the start state taken from the
// working directory, one current directory per drive, DOS 3Bh against Pascal's ChDir.
#include <limits.h>
#include <unistd.h>

#include <string>

#include "dos/dos.h"
#include "dos_fixture.h"

namespace {

using dostest::DosTest;
using dostest::EnvVar;
using dostest::TempTree;

// The process's working directory changed for one scope (the layer never changes it itself).
class InDir {
 public:
  explicit InDir(const std::string& d) {
    char buf[PATH_MAX];
    old_ = getcwd(buf, sizeof buf) ? buf : "/";
    EXPECT_EQ(chdir(d.c_str()), 0) << d;
  }
  ~InDir() { EXPECT_EQ(chdir(old_.c_str()), 0); }

 private:
  std::string old_;
};

class DosDrives : public DosTest {};

TEST_F(DosDrives, UnmappedCIsTheHostRootAndOtherLettersAreInvalid) {
  EnvVar noC("DOSDRIVE_C", nullptr);
  DosResetForTests();
  tree_.Write("f.txt", "x");
  std::string host;
  // The host path of the tree, written as a C: path with DOS separators.
  std::string dosPath = "C:" + tree_.Host("F.TXT");
  for (char& c : dosPath)
    if (c == '/') c = '\\';
  ASSERT_EQ(DosHostPath(dosPath, &host), kDosOk);
  EXPECT_EQ(host, tree_.Host("f.txt"));
  // A plain host path works unchanged while the current drive is C:.
  ASSERT_EQ(DosSetDrive(2), kDosOk);
  ASSERT_EQ(DosHostPath(tree_.Host("f.txt"), &host), kDosOk);
  EXPECT_EQ(host, tree_.Host("f.txt"));
  EXPECT_EQ(DosHostPath("E:\\X", &host), kDosInvalidDrive);
  EXPECT_EQ(DosSetDrive(4), kDosInvalidDrive);
  EXPECT_EQ(DosSetDrive(26), kDosInvalidDrive);
  Text dir;
  EXPECT_EQ(DosGetCurDir(5, &dir), kDosInvalidDrive);
  EXPECT_EQ(DosChDir("E:\\"), kDosInvalidDrive);
}

TEST_F(DosDrives, StartStateComesFromTheWorkingDirectoryLongestMatch) {
  TempTree inner;  // a second tree, mapped as E:, and a third drive inside D:
  tree_.MkDir("Bbs/Work/Deep");
  EnvVar f("DOSDRIVE_F", tree_.Host("Bbs").c_str());
  EnvVar e("DOSDRIVE_E", inner.root().c_str());
  {
    InDir in(tree_.Host("Bbs/Work/Deep"));
    DosResetForTests();
    // F: holds the working directory more closely than D:.
    EXPECT_EQ(DosGetDrive(), 5);
    EXPECT_EQ(DosFullCurDir(), "F:\\Work\\Deep");
    Text dir;
    ASSERT_EQ(DosGetCurDir(0, &dir), kDosOk);
    EXPECT_EQ(dir, "Work\\Deep");
    // Other drives start at their root.
    ASSERT_EQ(DosGetCurDir(4, &dir), kDosOk);
    EXPECT_EQ(dir, "");
    ASSERT_EQ(DosGetCurDir(5, &dir), kDosOk);
    EXPECT_EQ(dir, "");
    // A relative path is taken from there.
    std::string host;
    ASSERT_EQ(DosHostPath("..\\X.TXT", &host), kDosOk);
    EXPECT_EQ(host, tree_.Host("Bbs/Work/X.TXT"));
  }
  {
    InDir in(tree_.Host(""));
    DosResetForTests();
    EXPECT_EQ(DosGetDrive(), 3);
    EXPECT_EQ(DosFullCurDir(), "D:\\");
  }
  {
    // Outside every mapped drive: C:, the host root, with the whole working directory.
    InDir in("/tmp");
    DosResetForTests();
    EXPECT_EQ(DosGetDrive(), 2);
    EXPECT_EQ(DosFullCurDir(), "C:\\tmp");
  }
  {
    // A mapped C: that does not hold the working directory starts at its root.
    EnvVar c("DOSDRIVE_C", inner.root().c_str());
    InDir in("/tmp");
    DosResetForTests();
    EXPECT_EQ(DosGetDrive(), 2);
    EXPECT_EQ(DosFullCurDir(), "C:\\");
  }
}

TEST_F(DosDrives, RelativeMappingIsTakenFromTheWorkingDirectory) {
  tree_.Write("Node1/A.TXT", "a");
  InDir in(tree_.Host(""));
  EnvVar g("DOSDRIVE_G", "Node1");
  DosResetForTests();
  std::string host;
  ASSERT_EQ(DosHostPath("G:\\A.TXT", &host), kDosOk);
  EXPECT_EQ(host, tree_.Host("Node1/A.TXT"));
}

TEST_F(DosDrives, EachDriveKeepsItsOwnCurrentDirectory) {
  TempTree other;
  EnvVar e("DOSDRIVE_E", other.root().c_str());
  DosResetForTests();
  tree_.MkDir("Up/Load");
  other.MkDir("Work");
  ASSERT_EQ(DosChangeDir("D:\\UP"), kDosOk);
  EXPECT_EQ(DosGetDrive(), 3);
  // DOS 3Bh: E:'s directory changes, the current drive stays D:.
  ASSERT_EQ(DosChDir("E:\\WORK"), kDosOk);
  EXPECT_EQ(DosGetDrive(), 3);
  EXPECT_EQ(DosFullCurDir(), "D:\\Up");
  Text dir;
  ASSERT_EQ(DosGetCurDir(5, &dir), kDosOk);
  EXPECT_EQ(dir, "Work");
  // Relative to the current directory of the drive named, and of the current drive.
  ASSERT_EQ(DosChDir("LOAD"), kDosOk);
  EXPECT_EQ(DosFullCurDir(), "D:\\Up\\Load");
  std::string host;
  ASSERT_EQ(DosHostPath("E:NEW.TXT", &host), kDosOk);
  EXPECT_EQ(host, other.Host("Work/NEW.TXT"));
  // Pascal's ChDir with a drive makes it the current drive too.
  ASSERT_EQ(DosChangeDir("E:"), kDosOk);
  EXPECT_EQ(DosGetDrive(), 4);
  EXPECT_EQ(DosFullCurDir(), "E:\\Work");
  ASSERT_EQ(DosChangeDir("D:\\UP\\LOAD\\"), kDosOk);
  EXPECT_EQ(DosFullCurDir(), "D:\\Up\\Load");
  ASSERT_EQ(DosChangeDir("\\"), kDosOk);
  EXPECT_EQ(DosFullCurDir(), "D:\\");
  ASSERT_EQ(DosGetCurDir(5, &dir), kDosOk);
  EXPECT_EQ(dir, "Work");
  ASSERT_EQ(DosSetDrive(4), kDosOk);
  EXPECT_EQ(DosFullCurDir(), "E:\\Work");
}

TEST_F(DosDrives, FailedChangesLeaveEverythingAsItWas) {
  tree_.Write("Up/file.txt", "f");
  ASSERT_EQ(DosChangeDir("D:\\UP"), kDosOk);
  struct Case {
    const char* path;
    uint16_t err;
  } cases[] = {
      {"D:\\NOWHERE", kDosPathNotFound}, {"D:\\NO\\WHERE", kDosPathNotFound},
      {"D:\\UP\\FILE.TXT", kDosPathNotFound}, {"", kDosPathNotFound},
      {"Q:\\", kDosInvalidDrive},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(DosChDir(c.path), c.err);
    EXPECT_EQ(DosChangeDir(c.path), c.err);
    EXPECT_EQ(DosGetDrive(), 3);
    EXPECT_EQ(DosFullCurDir(), "D:\\Up");
  }
  // A round trip through the remembered full path always works.
  Text back = DosFullCurDir();
  ASSERT_EQ(DosChangeDir("C:\\"), kDosOk);
  ASSERT_EQ(DosChangeDir(back), kDosOk);
  EXPECT_EQ(DosFullCurDir(), "D:\\Up");
}

TEST_F(DosDrives, DotDotAtTheRootStaysAtTheRoot) {
  tree_.MkDir("A");
  ASSERT_EQ(DosChangeDir("D:\\A"), kDosOk);
  ASSERT_EQ(DosChDir("..\\..\\..\\.."), kDosOk);
  EXPECT_EQ(DosFullCurDir(), "D:\\");
  std::string host;
  ASSERT_EQ(DosHostPath("..", &host), kDosOk);
  EXPECT_EQ(host, tree_.root());
}

}  // namespace
