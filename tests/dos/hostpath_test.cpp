// Rooted paths without a drive letter, both ways: one whose directory exists on the host (spelt
// as on the host) is that host directory, on the drive that holds it; any other starts at the
// root of the current drive, as on DOS. And the notes that say where a path leads when an
// operation on it fails.
#include <sys/stat.h>

#include <string>

#include "dos/dos.h"
#include "dos_fixture.h"
#include "support/env.h"
#include "support/expected.h"
#include "support/tempdir.h"

namespace {

using dostest::DosTest;
using dostest::EnvVar;
using dostest::TempTree;

// The current drive is D: (the scratch tree), at D:\NODE: as a board in an emulator starts a
// door. other is a tree outside every mapped drive; C: stays the unmapped host root.
class RootedPaths : public DosTest {
 protected:
  RootedPaths() {
    tree_.Write("BBS/CONFIG.1", "dos");
    tree_.MkDir("NODE");
    other_.Write("sys/CONFIG.1", "host");
    EXPECT_EQ(DosChangeDir("D:\\NODE"), kDosOk);
  }
  static std::string Backslashed(std::string p) {
    for (char& c : p)
      if (c == '/') c = '\\';
    return p;
  }
  static std::string Read(const Text& path) {
    DosFile f;
    if (DosOpen(f, path, DosMode::ReadOnly) != kDosOk) return "(not opened)";
    char buf[16];
    uint32_t got = 0;
    DosRead(f, buf, sizeof buf, &got);
    DosClose(f);
    return std::string(buf, got);
  }
  TempTree other_;
};

bool DosIsHostPath(const Text& path) {
  Text withDrive;
  return DosDrivePath(path, &withDrive);
}
std::string DrivePath(const Text& path) {
  Text withDrive;
  return DosDrivePath(path, &withDrive) ? withDrive.str() : "(none)";
}

TEST_F(RootedPaths, AHostDirectoryOutsideTheDrivesIsThatDirectory) {
  // The directory part exists on the host: the file is found there, from a mapped current drive.
  const std::string host = other_.Host("sys/CONFIG.1");
  for (const std::string& p : {host, Backslashed(host), other_.Host("sys") + "\\Config.1"}) {
    SCOPED_TRACE(p);
    EXPECT_TRUE(DosIsHostPath(p));
    std::string h;
    ASSERT_EQ(DosHostPath(p, &h), kDosOk);
    EXPECT_EQ(h, host);
    EXPECT_EQ(Read(p), "host");
  }
  // Its DOS form is on C:, the host root, in the host's names; the last name as given.
  EXPECT_EQ(DrivePath(other_.Host("sys") + "\\Config.1"), "C:" + Backslashed(other_.Host("sys")) + "\\Config.1");
  EXPECT_EQ(DrivePath(other_.Host("sys") + "/"), "C:" + Backslashed(other_.Host("sys")));
  EXPECT_EQ(DrivePath(other_.Host("sys")), "C:" + Backslashed(other_.Host("sys")));
  // A new file in a host directory is made there.
  DosFile f;
  ASSERT_EQ(DosCreate(f, other_.Host("sys/NEW.TXT")), kDosOk);
  DosClose(f);
  EXPECT_TRUE(other_.Exists("sys/NEW.TXT"));
  EXPECT_FALSE(tree_.Exists("NODE/NEW.TXT"));
  // Nothing of the current drive changed.
  EXPECT_EQ(DosFullCurDir(), "D:\\NODE");
}

TEST_F(RootedPaths, ADosPathStartsAtTheRootOfTheCurrentDrive) {
  // "\BBS" exists on D: but not on the host: DOS's reading.
  for (const char* p : {"\\BBS\\CONFIG.1", "/bbs/config.1", "\\BBS\\..\\BBS\\CONFIG.1"}) {
    SCOPED_TRACE(p);
    EXPECT_FALSE(DosIsHostPath(p));
    std::string h;
    ASSERT_EQ(DosHostPath(p, &h), kDosOk);
    EXPECT_EQ(h, tree_.Host("BBS/CONFIG.1"));
    EXPECT_EQ(Read(p), "dos");
  }
  // The root itself, and a name right below it, are the current drive's: the host root
  // never counts as a host directory.
  std::string h;
  ASSERT_EQ(DosHostPath("\\", &h), kDosOk);
  EXPECT_EQ(h, tree_.root());
  ASSERT_EQ(DosHostPath("\\CONFIG.1", &h), kDosOk);
  EXPECT_EQ(h, tree_.Host("CONFIG.1"));
  EXPECT_FALSE(DosIsHostPath("\\"));
  EXPECT_FALSE(DosIsHostPath("\\CONFIG.1"));
  // A drive letter always means that drive.
  EXPECT_FALSE(DosIsHostPath("D:\\BBS\\CONFIG.1"));
  EXPECT_FALSE(DosIsHostPath(Text("C:" + other_.Host("sys/CONFIG.1"))));
  // Relative paths are never host paths.
  EXPECT_FALSE(DosIsHostPath("BBS\\CONFIG.1"));
}

TEST_F(RootedPaths, TheHostSpellingCounts) {
  // The host's own case: a directory that exists only in another case is no host directory.
  const std::string upper = qt::Upper(other_.Host("sys"));
  if (upper == other_.Host("sys")) GTEST_SKIP() << "the temporary directory has no lower-case letters";
  struct stat st {};
  if (stat(upper.c_str(), &st) == 0) GTEST_SKIP() << "the host's names do not differ in case";
  EXPECT_FALSE(DosIsHostPath(upper + "\\CONFIG.1"));
  std::string h;
  EXPECT_EQ(DosHostPath(upper + "\\CONFIG.1", &h), kDosPathNotFound);
  // The last name is found the DOS way once the directory is the host's.
  EXPECT_EQ(Read(other_.Host("sys") + "/config.1"), "host");
}

TEST_F(RootedPaths, AHostDirectoryInsideAMappedDriveIsOnThatDrive) {
  // The tree is D:; its host spelling is D:\BBS.
  EXPECT_EQ(DrivePath(tree_.Host("BBS")), "D:\\BBS");
  EXPECT_EQ(DrivePath(tree_.Host("BBS") + "/config.1"), "D:\\BBS\\config.1");
  EXPECT_EQ(DrivePath(tree_.Host("NEW.TXT")), "D:\\NEW.TXT");
  ASSERT_EQ(DosChangeDir(tree_.Host("BBS")), kDosOk);
  EXPECT_EQ(DosFullCurDir(), "D:\\BBS");
  EXPECT_EQ(Read("CONFIG.1"), "dos");
}

TEST_F(RootedPaths, ChangingIntoAHostDirectoryChangesTheDrive) {
  // Outside every mapped drive: the host root, C:. Pascal's ChDir makes it the current drive,
  // as a drive letter would; DOS 3Bh only sets C:'s current directory.
  const std::string sys = other_.Host("sys");
  ASSERT_EQ(DosChDir(sys), kDosOk);
  EXPECT_EQ(DosFullCurDir(), "D:\\NODE");
  Text cDir;
  ASSERT_EQ(DosGetCurDir(3, &cDir), kDosOk);
  EXPECT_EQ("\\" + cDir.str(), Backslashed(sys));
  ASSERT_EQ(DosChangeDir(sys), kDosOk);
  EXPECT_EQ(DosFullCurDir(), Text("C:" + Backslashed(sys)));
  EXPECT_EQ(Read("CONFIG.1"), "host");
  // Back with the full path that was remembered.
  ASSERT_EQ(DosChangeDir("D:\\NODE"), kDosOk);
  EXPECT_EQ(DosFullCurDir(), "D:\\NODE");
}

TEST_F(RootedPaths, WithoutADriveForItAHostPathIsADosPath) {
  // C: mapped elsewhere: nothing holds the other tree, so the path is the current drive's.
  TempTree c;
  EnvVar mapC("DOSDRIVE_C", c.root().c_str());
  DosResetForTests();
  ASSERT_EQ(DosChangeDir("D:\\NODE"), kDosOk);
  EXPECT_FALSE(DosIsHostPath(other_.Host("sys/CONFIG.1")));
  std::string h;
  EXPECT_EQ(DosHostPath(other_.Host("sys/CONFIG.1"), &h), kDosPathNotFound);
  // The note says why such a path leads nowhere.
  EXPECT_EQ(DosPathNote(3, other_.Host("sys/CONFIG.1")),
            other_.Host("sys/CONFIG.1") +
                ": path not found (a host directory that no drive holds: with C: mapped, map a drive to it or give "
                "a DOS path)");
}

// --- Notes ------------------------------------------------------------------------------------

class PathNotes : public DosTest {};

TEST_F(PathNotes, SayWhereThePathLeadsAndWhatTheNumberMeans) {
  tree_.Write("Bbs/Config.1", "x");
  tree_.MkDir("Bbs/Sub");
  tree_.Write("Bbs/RO.TXT", "x");
  chmod(tree_.Host("Bbs/RO.TXT").c_str(), 0444);
  const std::string r = tree_.root();
  const struct {
    uint16_t code;
    const char* path;
    std::string note;
  } cases[] = {
      // The host's own case for what exists, the missing last name as given.
      {2, "D:\\BBS\\CONFIG.7", r + "/Bbs/CONFIG.7: file not found"},
      {100, "d:\\bbs\\config.1", r + "/Bbs/Config.1: read past the end (the file is cut short)"},
      {5, "D:\\BBS\\SUB", r + "/Bbs/Sub: access denied (a directory, not a file)"},
      {5, "D:\\BBS\\RO.TXT", r + "/Bbs/RO.TXT: access denied (read-only: no write permission)"},
      {5, "D:\\BBS\\CONFIG.1", r + "/Bbs/Config.1: access denied"},
      // The first directory that is missing, from where the host has it.
      {3, "D:\\BBS\\GONE\\DEEPER\\X.LST", "D:\\BBS\\GONE\\DEEPER\\X.LST: path not found (no directory " + r + "/Bbs/GONE)"},
      {2, "D:\\BBS\\CONFIG.1\\X", "D:\\BBS\\CONFIG.1\\X: file not found (no directory " + r + "/Bbs/Config.1)"},
      {15, "Q:\\X.LST", "Q:\\X.LST: invalid drive (drive Q: is not mapped: no DOSDRIVE_Q)"},
      {2, "", "(an empty path): file not found"},
      {106, "D:\\BBS\\CONFIG.1", r + "/Bbs/Config.1: invalid number"},
      {101, "D:\\BBS\\CONFIG.1", r + "/Bbs/Config.1: write failed (the disk is full)"},
      {203, "D:\\BBS\\CONFIG.1", r + "/Bbs/Config.1: out of memory"},
      {77, "D:\\BBS\\CONFIG.1", r + "/Bbs/Config.1: DOS error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(DosPathNote(c.code, c.path), c.note);
  }
  // Relative paths are taken from the current directory, as the operation took them.
  ASSERT_EQ(DosChangeDir("D:\\BBS\\SUB"), kDosOk);
  EXPECT_EQ(DosPathNote(2, "..\\quillet.1"), r + "/Bbs/quillet.1: file not found");
  EXPECT_EQ(DosHostPathText("..\\CONFIG.1"), r + "/Bbs/Config.1");
  EXPECT_EQ(DosHostPathText("Q:\\X"), "Q:\\X");
}

}  // namespace
