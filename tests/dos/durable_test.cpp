// What the host layer gives a rewrite beyond DOS: the replacing rename and the erase that both
// act only on the file they were given, the kind of a name without following a link, the
// flushes, and the lock on an upload with its stand-ins.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dos/dos_fixture.h"

namespace {

using dostest::DosTest;

class DurableTest : public DosTest {
 protected:
  ~DurableTest() override { DosUnlockAllForTests(); }
  bool LockedElsewhere(const std::string& rel) const {
    int fd = open(tree_.Host(rel).c_str(), O_RDONLY | O_CLOEXEC);
    const bool busy = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0;
    if (fd >= 0) close(fd);
    return busy;
  }
};

TEST_F(DurableTest, EntryKindsDoNotFollowLinks) {
  tree_.Write("FILE.DAT", "x");
  tree_.MkDir("SUB");
  ASSERT_EQ(symlink(tree_.Host("FILE.DAT").c_str(), tree_.Host("LINK.DAT").c_str()), 0);
  ASSERT_EQ(symlink(tree_.Host("NOWHERE").c_str(), tree_.Host("DANGLING.DAT").c_str()), 0);
  EXPECT_EQ(DosEntryKind("D:\\file.dat"), DosEntry::File);
  EXPECT_EQ(DosEntryKind("D:\\LINK.DAT"), DosEntry::Other);
  EXPECT_EQ(DosEntryKind("D:\\DANGLING.DAT"), DosEntry::Other);
  EXPECT_EQ(DosEntryKind("D:\\SUB"), DosEntry::Other);
  EXPECT_EQ(DosEntryKind("D:\\NONE.DAT"), DosEntry::None);
  EXPECT_EQ(DosEntryKind("D:\\NODIR\\NONE.DAT"), DosEntry::None);
}

// Names of the program's own are the host's alone: looked up and created by their exact
// spelling, never answered for by another spelling or by an 8.3 form, and a new file is never
// made over anything already there. The names of a directory found by their beginning, sorted.
TEST_F(DurableTest, ExactNamesAndNamesByTheirBeginning) {
  tree_.Write(".Game.zip.!!!-1-aa", "a leftover");
  tree_.MkDir(".Game.zip.!!!-2-dir");
  ASSERT_EQ(symlink(tree_.Host("NOWHERE").c_str(), tree_.Host(".Game.zip.!!!-3-link").c_str()), 0);
  struct Case {
    const char* path;
    DosEntry kind;       // DosEntryKindExact
    uint16_t create;     // DosCreateNewExact
  } cases[] = {
      {"D:\\.Game.zip.!!!-1-aa", DosEntry::File, kDosAccessDenied},
      {"D:\\.GAME.ZIP.!!!-1-AA", DosEntry::None, kDosOk},    // another spelling is another name
      {"D:\\.GAM", DosEntry::None, kDosOk},                  // the 8.3 form answers for nothing
      {"D:\\.Game.zip.!!!-2-dir", DosEntry::Other, kDosAccessDenied},
      {"D:\\.Game.zip.!!!-3-link", DosEntry::Other, kDosAccessDenied},
      {"D:\\NODIR\\.Game.zip.!!!-4", DosEntry::None, kDosPathNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(DosEntryKindExact(c.path), c.kind);
    DosFile f;
    EXPECT_EQ(DosCreateNewExact(f, c.path, 0600), c.create);
    if (f.IsOpen()) DosClose(f);
  }
  EXPECT_EQ(tree_.Read(".Game.zip.!!!-1-aa"), "a leftover");
  EXPECT_FALSE(std::filesystem::exists(tree_.Host("NOWHERE")));
  std::vector<std::string> names;
  ASSERT_EQ(DosNamesBeginningWith("D:\\GAME.ZIP", ".Game.zip.!!!-", &names), 0);
  EXPECT_EQ(names, (std::vector<std::string>{".Game.zip.!!!-1-aa", ".Game.zip.!!!-2-dir", ".Game.zip.!!!-3-link"}));
  EXPECT_EQ(DosNamesBeginningWith("D:\\NODIR\\GAME.ZIP", ".Game", &names), kDosPathNotFound);
}

// A read at a position leaves the file's own position where it was.
TEST_F(DurableTest, ReadAtKeepsThePosition) {
  tree_.Write("DATA.BIN", "0123456789");
  DosFile f;
  ASSERT_EQ(DosOpen(f, "D:\\DATA.BIN", DosMode::ReadOnly), 0);
  ASSERT_EQ(DosSeek(f, 3), 0);
  char buf[8] = {};
  uint32_t got = 0;
  ASSERT_EQ(DosReadAt(f, 6, buf, 8, &got), 0);
  EXPECT_EQ(std::string(buf, got), "6789");
  uint32_t pos = 0;
  ASSERT_EQ(DosTell(f, &pos), 0);
  EXPECT_EQ(pos, 3u);
  DosFileFacts facts;
  ASSERT_EQ(DosFactsOf(f, &facts), 0);
  EXPECT_EQ(facts.size, 10u);
  DosClose(f);
}

// The replacing rename takes the open file's name only while the name is still that file, and
// replaces only a regular file; the erase likewise.
TEST_F(DurableTest, ReplaceAndEraseActOnlyOnTheirOwnFile) {
  tree_.Write("OLD.ZIP", "old");
  DosFile f;
  ASSERT_EQ(DosCreateNew(f, "D:\\NEW.TMP", 0600), 0);
  ASSERT_EQ(DosWrite(f, "new", 3), 0);
  EXPECT_EQ(DosFlush(f), 0);
  struct stat st;
  ASSERT_EQ(stat(tree_.Host("NEW.TMP").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Another file put under the name meanwhile: neither replaced nor erased.
  ASSERT_EQ(rename(tree_.Host("NEW.TMP").c_str(), tree_.Host("MINE.TMP").c_str()), 0);
  tree_.Write("NEW.TMP", "someone else's");
  EXPECT_EQ(DosReplaceWith(f, "D:\\NEW.TMP", "D:\\OLD.ZIP"), kDosAccessDenied);
  EXPECT_EQ(DosEraseOwn(f, "D:\\NEW.TMP"), kDosAccessDenied);
  EXPECT_EQ(tree_.Read("NEW.TMP"), "someone else's");
  EXPECT_EQ(tree_.Read("OLD.ZIP"), "old");

  // A link or a directory is never replaced.
  tree_.MkDir("DIR.ZIP");
  ASSERT_EQ(symlink(tree_.Host("OLD.ZIP").c_str(), tree_.Host("LINK.ZIP").c_str()), 0);
  EXPECT_EQ(DosReplaceWith(f, "D:\\MINE.TMP", "D:\\DIR.ZIP"), kDosAccessDenied);
  EXPECT_EQ(DosReplaceWith(f, "D:\\MINE.TMP", "D:\\LINK.ZIP"), kDosAccessDenied);

  EXPECT_EQ(DosReplaceWith(f, "D:\\MINE.TMP", "D:\\old.zip"), 0);
  EXPECT_EQ(tree_.Read("OLD.ZIP"), "new");
  EXPECT_FALSE(tree_.Exists("MINE.TMP"));
  EXPECT_EQ(DosFlushDirectory("D:\\OLD.ZIP"), 0);
  EXPECT_EQ(DosEraseOwn(f, "D:\\OLD.ZIP"), 0);
  EXPECT_FALSE(tree_.Exists("OLD.ZIP"));
  DosClose(f);
}

TEST_F(DurableTest, OwnerAndModeOfAnotherFile) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
  tree_.Write("FROM.DAT", "from");
  ASSERT_EQ(chown(tree_.Host("FROM.DAT").c_str(), 321, 654), 0);
  ASSERT_EQ(chmod(tree_.Host("FROM.DAT").c_str(), 02751), 0);
  DosFile from, to;
  ASSERT_EQ(DosOpen(from, "D:\\FROM.DAT", DosMode::ReadOnly), 0);
  ASSERT_EQ(DosCreateNew(to, "D:\\TO.DAT", 0600), 0);
  EXPECT_EQ(DosCopyOwnerAndMode(from, to), 0);
  DosClose(from);
  DosClose(to);
  struct stat st;
  ASSERT_EQ(stat(tree_.Host("TO.DAT").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 321u);
  EXPECT_EQ(st.st_gid, 654u);
  EXPECT_EQ(st.st_mode & 07777, 02751u);
}

// The lock is on the upload; with the upload missing, on the first stand-in there is; with
// neither, nothing is locked. Another process's lock is waited on, then reported as 32.
TEST_F(DurableTest, TheLockOnAnUploadAndItsStandIns) {
  const Text standIns[2] = {"D:\\UP.)1(", "D:\\UP.)2("};
  EXPECT_EQ(DosLockUpload("D:\\UP.LZH", standIns, 2, 0), 0);
  EXPECT_EQ(DosLocksHeld(), 0);

  tree_.Write("UP.)2(", "the new one");
  EXPECT_EQ(DosLockUpload("D:\\UP.LZH", standIns, 2, 0), 0);
  EXPECT_TRUE(LockedElsewhere("UP.)2("));
  DosUnlockAllForTests();

  tree_.Write("UP.LZH", "the upload");
  int fd = open(tree_.Host("UP.LZH").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  EXPECT_EQ(DosLockUpload("D:\\UP.LZH", standIns, 2, 50), kDosSharingViolation);
  EXPECT_EQ(DosLocksHeld(), 0);
  close(fd);
  EXPECT_EQ(DosLockUpload("D:\\up.lzh", standIns, 2, 0), 0);
  EXPECT_TRUE(LockedElsewhere("UP.LZH"));
  EXPECT_FALSE(LockedElsewhere("UP.)2("));
  // Locking it again, or a file it is already locked through, changes nothing.
  EXPECT_EQ(DosLockUpload("D:\\UP.LZH", nullptr, 0, 0), 0);
  DosFile f;
  ASSERT_EQ(DosOpen(f, "D:\\UP.LZH", DosMode::ReadOnly), 0);
  EXPECT_TRUE(DosLockHeld(f));
  EXPECT_EQ(DosLockAlso(f), 0);
  EXPECT_EQ(DosLocksHeld(), 1);
  // Once no name refers to the file, its lock goes.
  ASSERT_EQ(unlink(tree_.Host("UP.LZH").c_str()), 0);
  DosLockDropUnnamed();
  EXPECT_EQ(DosLocksHeld(), 0);
  DosClose(f);
}

}  // namespace
