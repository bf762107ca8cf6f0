// The directory cache: what a kept listing could get wrong. Every answer must be the one a fresh
// reading of the directory gives, whether the change came through the layer or behind its back
// (plain host calls, another process), at once and within one clock tick; and a directory is
// read at most once per operation.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/internal.h"
#include "dos_fixture.h"

namespace {

using dosimpl::CacheMode;
using dostest::DosTest;

struct Mode {
  const char* name;
  CacheMode mode;
  int clockAhead;
  bool wholeSeconds;
};

// Kept by events; by the stamp alone (a directory changed lately is read by every operation),
// in nanoseconds and as a file system with whole seconds keeps it; by the stamp with every
// directory counting as old (the listing answers while its stamp holds: a change behind the
// back in the stamp's tick is not seen, which is why only old directories are trusted).
const Mode kEvents{"Events", CacheMode::Events, 0, false};
const Mode kStamp{"Stamp", CacheMode::StampOnly, 0, false};
const Mode kCoarseStamp{"CoarseStamp", CacheMode::StampOnly, 0, true};
const Mode kOldStamp{"OldStamp", CacheMode::StampOnly, 3600, false};
const Mode kCoarseOldStamp{"CoarseOldStamp", CacheMode::StampOnly, 3600, true};
constexpr const char* kNotOld = "changes behind the back of a directory taken for old may leave its stamp";
void PrintTo(const Mode& m, std::ostream* os) { *os << m.name; }

class DirCache : public DosTest, public ::testing::WithParamInterface<Mode> {
 protected:
  DirCache() { dosimpl::DirCacheForTests(GetParam().mode, GetParam().clockAhead, GetParam().wholeSeconds); }
  ~DirCache() override { dosimpl::DirCacheForTests(CacheMode::Events); }

  // The host name (relative to the drive) a DOS path finds; "" when it finds nothing.
  std::string Finds(const std::string& dosPath) {
    uint8_t attr = 0;
    if (DosGetAttr(Text(dosPath), &attr) != kDosOk) return "";
    std::string host;
    EXPECT_EQ(DosHostPath(Text(dosPath), &host), kDosOk);
    return host.size() > tree_.root().size() ? host.substr(tree_.root().size() + 1) : std::string();
  }
  // The names a directory search lists.
  std::vector<std::string> Lists(const std::string& mask) {
    std::vector<std::string> out;
    DosSearchRec rec;
    for (uint16_t e = DosFindFirst(Text(mask), kAttrAnyFile, rec); e == kDosOk; e = DosFindNext(rec))
      out.push_back(rec.name.str());
    return out;
  }
  void Create(const std::string& dosPath) {
    DosFile f;
    ASSERT_EQ(DosCreate(f, Text(dosPath)), kDosOk) << dosPath;
    ASSERT_EQ(DosClose(f), kDosOk);
  }
  struct timespec CTime(const std::string& rel) {
    struct stat st {};
    EXPECT_EQ(stat(tree_.Host(rel).c_str(), &st), 0);
    return st.st_ctim;
  }
};

using V = std::vector<std::string>;

TEST_P(DirCache, ChangesThroughTheLayerAreSeenAtOnce) {
  EXPECT_EQ(Finds("D:\\ALPHA.TXT"), "");  // the root's listing is read, and kept
  Create("D:\\Alpha.Txt");
  EXPECT_EQ(Finds("D:\\ALPHA.TXT"), "Alpha.Txt");
  Create("D:\\LongName One.txt");
  EXPECT_EQ(Finds("D:\\LONGNAME.TXT"), "LongName One.txt");
  DosFile f;
  ASSERT_EQ(DosCreateNew(f, "D:\\gamma.bin"), kDosOk);
  ASSERT_EQ(DosClose(f), kDosOk);
  EXPECT_EQ(Finds("D:\\GAMMA.BIN"), "gamma.bin");

  ASSERT_EQ(DosErase("D:\\ALPHA.TXT"), kDosOk);
  EXPECT_EQ(Finds("D:\\ALPHA.TXT"), "");
  ASSERT_EQ(DosRename("D:\\LONGNAME.TXT", "D:\\Beta.dat"), kDosOk);
  EXPECT_EQ(Finds("D:\\LONGNAME.TXT"), "");
  EXPECT_EQ(Finds("D:\\BETA.DAT"), "Beta.dat");
  ASSERT_EQ(DosMkDir("D:\\SubDir"), kDosOk);
  EXPECT_EQ(Finds("D:\\SUBDIR"), "SubDir");
  ASSERT_EQ(DosRename("D:\\BETA.DAT", "D:\\SUBDIR\\moved.dat"), kDosOk);
  EXPECT_EQ(Finds("D:\\BETA.DAT"), "");
  EXPECT_EQ(Finds("D:\\SUBDIR\\MOVED.DAT"), "SubDir/moved.dat");
  EXPECT_EQ(Lists("D:\\*.*"), (V{"GAMMA.BIN", "SUBDIR"}));
  ASSERT_EQ(DosErase("D:\\SUBDIR\\MOVED.DAT"), kDosOk);
  ASSERT_EQ(DosRmDir("D:\\SUBDIR"), kDosOk);
  EXPECT_EQ(Finds("D:\\SUBDIR"), "");
  EXPECT_EQ(Lists("D:\\*.*"), (V{"GAMMA.BIN"}));
}

// Rounds of create, rename and erase by plain host calls, each seen by the next operation. The
// rounds follow each other within microseconds, so most fall in one second and many in one tick
// of the clock that stamps the directory.
TEST_P(DirCache, ChangesBehindTheBackAreSeenAtOnce) {
  if (GetParam().clockAhead) GTEST_SKIP() << kNotOld;
  int sameSecond = 0;
  EXPECT_EQ(Finds("D:\\ANYTHING"), "");  // the listing read
  const uint64_t reads = dosimpl::DirReadsForTests();
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    const std::string n = std::to_string(i);
    time_t before = CTime("").tv_sec;
    EXPECT_EQ(Finds("D:\\ROUND" + n + ".TXT"), "");
    tree_.Write("Round" + n + ".Txt", "r");
    EXPECT_EQ(Finds("D:\\ROUND" + n + ".TXT"), "Round" + n + ".Txt");
    EXPECT_EQ(Lists("D:\\ROUND" + n + ".*"), V{"ROUND" + n + ".TXT"});
    ASSERT_EQ(rename(tree_.Host("Round" + n + ".Txt").c_str(), tree_.Host("moved" + n + ".txt").c_str()), 0);
    EXPECT_EQ(Finds("D:\\ROUND" + n + ".TXT"), "");
    EXPECT_EQ(Finds("D:\\MOVED" + n + ".TXT"), "moved" + n + ".txt");
    ASSERT_EQ(unlink(tree_.Host("moved" + n + ".txt").c_str()), 0);
    EXPECT_EQ(Finds("D:\\MOVED" + n + ".TXT"), "");
    EXPECT_EQ(Lists("D:\\*.*"), V{});
    ASSERT_EQ(mkdir(tree_.Host("Dir" + n).c_str(), 0777), 0);
    EXPECT_EQ(Finds("D:\\DIR" + n), "Dir" + n);
    ASSERT_EQ(rmdir(tree_.Host("Dir" + n).c_str()), 0);
    EXPECT_EQ(Finds("D:\\DIR" + n), "");
    if (CTime("").tv_sec == before) ++sameSecond;
  }
  // A check of whole seconds alone would have missed these rounds' changes.
  EXPECT_GT(sameSecond, 0);
  // Events tell every change: the listing was never read again.
  if (GetParam().mode == CacheMode::Events) {
    EXPECT_EQ(dosimpl::DirReadsForTests(), reads);
  }
}

TEST_P(DirCache, EightThreeTiesComeAndGo) {
  if (GetParam().clockAhead) GTEST_SKIP() << kNotOld;
  // "+name" made and "-name" erased behind the back; "e PATH" erased and "r FROM TO" renamed
  // through the layer. (A name cannot be created through the layer where another answers to
  // it: that one is opened instead.)
  struct Step {
    const char* op;
    const char* ask;
    const char* finds;
  } steps[] = {
      {"+TwinNameOne.dat", "D:\\TWINNAME.DAT", "TwinNameOne.dat"},
      {"+TwinNameTwo.dat", "D:\\TWINNAME.DAT", ""},  // two long names, one 8.3 form: neither
      {"+twinname.dat", "D:\\TWINNAME.DAT", "twinname.dat"},  // the name in another case first
      {"e D:\\twinname.dat", "D:\\TWINNAME.DAT", ""},
      {"-TwinNameOne.dat", "D:\\TWINNAME.DAT", "TwinNameTwo.dat"},
      {"+TwinNameThree.dat", "D:\\TWINNAME.DAT", ""},
      {"e D:\\TwinNameTwo.dat", "D:\\TWINNAME.DAT", "TwinNameThree.dat"},
      {"r D:\\TWINNAME.DAT D:\\Single.dat", "D:\\TWINNAME.DAT", ""},
      {"+TwinNameFour.dat", "D:\\TWINNAME.DAT", "TwinNameFour.dat"},
      // A name that is its own 8.3 form ties with a long name of that form.
      {"+longfile.txt", "D:\\LONGFILEXYZ.TXT", "longfile.txt"},
      {"+LongFileName.txt", "D:\\LONGFILEXYZ.TXT", ""},
      {"+LONGFILE.TXT", "D:\\LONGFILEXYZ.TXT", ""},
      {"-longfile.txt", "D:\\LONGFILEXYZ.TXT", ""},
      {"e D:\\LONGFILE.TXT", "D:\\LONGFILEXYZ.TXT", "LongFileName.txt"},
      {"r D:\\LongFileName.txt D:\\longfile.dat", "D:\\LONGFILEXYZ.TXT", ""},
      // Names differing only in case: the smallest host name.
      {"+readme.txt", "D:\\ReadMe.TXT", "readme.txt"},
      {"+README.txt", "D:\\ReadMe.TXT", "README.txt"},
      {"+README.TXT", "D:\\ReadMe.TXT", "README.TXT"},
      {"-README.TXT", "D:\\ReadMe.TXT", "README.txt"},
      {"e D:\\README.txt", "D:\\ReadMe.TXT", "readme.txt"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.op);
    std::string op = s.op;
    if (op[0] == '+') {
      tree_.Write(op.substr(1), "x");
    } else if (op[0] == '-') {
      ASSERT_EQ(unlink(tree_.Host(op.substr(1)).c_str()), 0);
    } else if (op[0] == 'e') {
      ASSERT_EQ(DosErase(Text(op.substr(2))), kDosOk);
    } else {
      size_t blank = op.find(' ', 2);
      ASSERT_EQ(DosRename(Text(op.substr(2, blank - 2)), Text(op.substr(blank + 1))), kDosOk);
    }
    EXPECT_EQ(Finds(s.ask), s.finds);
  }
}

TEST_P(DirCache, ADirectoryReplacedUnderItsNameIsReadAfresh) {
  if (GetParam().clockAhead) GTEST_SKIP() << kNotOld;
  tree_.Write("Work/File.Txt", "1");
  tree_.Write("Top/Work/first.txt", "1");
  EXPECT_EQ(Finds("D:\\WORK\\FILE.TXT"), "Work/File.Txt");
  EXPECT_EQ(Finds("D:\\TOP\\WORK\\FIRST.TXT"), "Top/Work/first.txt");

  // Moved away, and a new one made under the name.
  ASSERT_EQ(rename(tree_.Host("Work").c_str(), tree_.Host("Work.Old").c_str()), 0);
  tree_.Write("Work/other.txt", "2");
  EXPECT_EQ(Finds("D:\\WORK\\FILE.TXT"), "");
  EXPECT_EQ(Finds("D:\\WORK\\OTHER.TXT"), "Work/other.txt");
  EXPECT_EQ(Finds("D:\\WORK.OLD\\FILE.TXT"), "Work.Old/File.Txt");

  // Removed, and a new one made (which may get the old one's inode number).
  ASSERT_EQ(unlink(tree_.Host("Work/other.txt").c_str()), 0);
  ASSERT_EQ(rmdir(tree_.Host("Work").c_str()), 0);
  tree_.Write("Work/third.txt", "3");
  EXPECT_EQ(Finds("D:\\WORK\\OTHER.TXT"), "");
  EXPECT_EQ(Finds("D:\\WORK\\THIRD.TXT"), "Work/third.txt");
  EXPECT_EQ(Lists("D:\\WORK\\*.*"), V{"THIRD.TXT"});

  // The directory above moved away: the path leads to another directory, with no event on the
  // one read before.
  ASSERT_EQ(rename(tree_.Host("Top").c_str(), tree_.Host("Top2").c_str()), 0);
  tree_.Write("Top/Work/second.txt", "2");
  EXPECT_EQ(Finds("D:\\TOP\\WORK\\FIRST.TXT"), "");
  EXPECT_EQ(Finds("D:\\TOP\\WORK\\SECOND.TXT"), "Top/Work/second.txt");
  EXPECT_EQ(Finds("D:\\TOP2\\WORK\\FIRST.TXT"), "Top2/Work/first.txt");
}

// An exchange of two names is told as moves away and moves in; both names stay.
TEST_P(DirCache, ExchangedNamesStayInPlace) {
  tree_.Write("A/first.txt", "first");
  tree_.Write("B/second.txt", "second");
  tree_.Write("A/one.txt", "one");
  tree_.Write("A/two.txt", "two");
  EXPECT_EQ(Finds("D:\\A\\FIRST.TXT"), "A/first.txt");
  EXPECT_EQ(Finds("D:\\B\\SECOND.TXT"), "B/second.txt");
  const uint64_t reads = dosimpl::DirReadsForTests();
  constexpr unsigned kExchange = 2;  // RENAME_EXCHANGE
  if (syscall(SYS_renameat2, AT_FDCWD, tree_.Host("A/first.txt").c_str(), AT_FDCWD,
              tree_.Host("B/second.txt").c_str(), kExchange) != 0)
    GTEST_SKIP() << "no RENAME_EXCHANGE here: " << errno;
  ASSERT_EQ(syscall(SYS_renameat2, AT_FDCWD, tree_.Host("A/one.txt").c_str(), AT_FDCWD,
                    tree_.Host("A/two.txt").c_str(), kExchange),
            0);
  EXPECT_EQ(Finds("D:\\A\\FIRST.TXT"), "A/first.txt");
  EXPECT_EQ(Finds("D:\\B\\SECOND.TXT"), "B/second.txt");
  EXPECT_EQ(Finds("D:\\A\\ONE.TXT"), "A/one.txt");
  EXPECT_EQ(Finds("D:\\A\\TWO.TXT"), "A/two.txt");
  EXPECT_EQ(tree_.Read("A/first.txt"), "second");
  EXPECT_EQ(Lists("D:\\A\\*.*"), (V{"FIRST.TXT", "ONE.TXT", "TWO.TXT"}));
  // With events the names moved away are looked at one by one, not the directories read again.
  if (GetParam().mode == CacheMode::Events) {
    EXPECT_EQ(dosimpl::DirReadsForTests(), reads);
  }
}

// Two paths to one directory (a link): a change under either is seen under both.
TEST_P(DirCache, ALinkedDirectoryIsOneDirectory) {
  if (GetParam().clockAhead) GTEST_SKIP() << kNotOld;
  tree_.MkDir("Real");
  ASSERT_EQ(symlink(tree_.Host("Real").c_str(), tree_.Host("Alias").c_str()), 0);
  EXPECT_EQ(Finds("D:\\ALIAS\\NEW.TXT"), "");
  EXPECT_EQ(Finds("D:\\REAL\\NEW.TXT"), "");
  tree_.Write("Real/new.txt", "n");
  EXPECT_EQ(Finds("D:\\ALIAS\\NEW.TXT"), "Alias/new.txt");
  Create("D:\\REAL\\Other.txt");
  EXPECT_EQ(Finds("D:\\ALIAS\\OTHER.TXT"), "Alias/Other.txt");
  ASSERT_EQ(DosErase("D:\\ALIAS\\NEW.TXT"), kDosOk);
  EXPECT_EQ(Finds("D:\\REAL\\NEW.TXT"), "");
}

// At most one reading of a directory per operation; with events, one for any number of
// operations in it.
TEST_P(DirCache, ADirectoryIsReadAtMostOncePerOperation) {
  // The directory spelt as on disk, so that only its own listing is wanted.
  tree_.MkDir("Out");
  const uint64_t start = dosimpl::DirReadsForTests();
  uint64_t most = 0;
  for (int i = 0; i < 300; ++i) {
    const std::string n = std::to_string(i);
    const uint64_t before = dosimpl::DirReadsForTests();
    Create("D:\\Out\\File" + n + ".Dat");
    most = std::max(most, dosimpl::DirReadsForTests() - before);
    // Another spelling of the name, for the listing to answer.
    const Text other("D:\\Out\\FILE" + n + ".DAT");
    uint8_t attr = 0;
    const uint64_t between = dosimpl::DirReadsForTests();
    EXPECT_EQ(DosGetAttr(other, &attr), kDosOk);
    most = std::max(most, dosimpl::DirReadsForTests() - between);
  }
  EXPECT_LE(most, 1u);
  if (GetParam().mode == CacheMode::Events) {
    EXPECT_LE(dosimpl::DirReadsForTests() - start, 2u);
  }
}

// A directory that kept its stamp is not read again; a change that moves the stamp is seen.
TEST_P(DirCache, AnOldUnchangedStampKeepsTheListing) {
  if (!GetParam().clockAhead) GTEST_SKIP() << "only a directory taken for old is trusted by its stamp";
  if (GetParam().wholeSeconds) GTEST_SKIP() << "the stamp would move only with the next second";
  tree_.Write("Quiet/Lower.txt", "q");
  EXPECT_EQ(Finds("D:\\QUIET\\LOWER.TXT"), "Quiet/Lower.txt");
  const uint64_t before = dosimpl::DirReadsForTests();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(Finds("D:\\QUIET\\MISSING" + std::to_string(i) + ".TXT"), "");
  EXPECT_EQ(dosimpl::DirReadsForTests(), before);
  // A new name behind the back; more until the directory's change time has moved (a change in
  // the very tick of the stamp read would not move it, which is why a directory changed lately
  // is not trusted).
  const struct timespec was = CTime("Quiet");
  int made = 0;
  for (;;) {
    tree_.Write("Quiet/new" + std::to_string(made++) + ".txt", "n");
    struct timespec now = CTime("Quiet");
    if (now.tv_sec != was.tv_sec || now.tv_nsec != was.tv_nsec) break;
  }
  EXPECT_EQ(Finds("D:\\QUIET\\NEW0.TXT"), "Quiet/new0.txt");
  EXPECT_EQ(Finds("D:\\QUIET\\NEW" + std::to_string(made - 1) + ".TXT"),
            "Quiet/new" + std::to_string(made - 1) + ".txt");
}

INSTANTIATE_TEST_SUITE_P(Modes, DirCache, ::testing::Values(kEvents, kStamp, kCoarseStamp, kOldStamp, kCoarseOldStamp),
                         [](const ::testing::TestParamInfo<Mode>& i) { return std::string(i.param.name); });

class DirCacheEvents : public DosTest {
 protected:
  std::string Finds(const std::string& dosPath) {
    uint8_t attr = 0;
    if (DosGetAttr(Text(dosPath), &attr) != kDosOk) return "";
    std::string host;
    EXPECT_EQ(DosHostPath(Text(dosPath), &host), kDosOk);
    return host.substr(tree_.root().size() + 1);
  }
};

// More changes than the kernel's event queue holds: the events lost, the listing is read again.
TEST_F(DirCacheEvents, AnOverflowingEventQueueHasTheDirectoryReadAgain) {
  std::ifstream limit("/proc/sys/fs/inotify/max_queued_events");
  long queued = 0;
  if (!(limit >> queued) || queued <= 0 || queued > 100000) GTEST_SKIP() << "event queue of " << queued;
  tree_.MkDir("Many");
  EXPECT_EQ(Finds("D:\\Many\\LAST.TXT"), "");
  for (long i = 0; i <= queued; ++i) {
    int fd = open(tree_.Host("Many/f" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  tree_.Write("Many/last.txt", "l");
  const uint64_t before = dosimpl::DirReadsForTests();
  EXPECT_EQ(Finds("D:\\Many\\LAST.TXT"), "Many/last.txt");
  EXPECT_EQ(Finds("D:\\Many\\F0"), "Many/f0");
  EXPECT_EQ(dosimpl::DirReadsForTests(), before + 1);
}

// A forked child shares the parent's event queue: what it reads from there the parent would
// never see. Child and parent both see every change.
TEST_F(DirCacheEvents, AForkedChildLeavesTheParentsEventsAlone) {
  EXPECT_EQ(Finds("D:\\BEFORE.TXT"), "");
  tree_.Write("Before.Txt", "b");  // its event waits in the queue
  std::fflush(nullptr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    bool ok = Finds("D:\\BEFORE.TXT") == "Before.Txt";
    DosFile f;
    ok = ok && DosCreate(f, "D:\\Child.Txt") == kDosOk && DosClose(f) == kDosOk;
    ok = ok && Finds("D:\\CHILD.TXT") == "Child.Txt";
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const uint64_t reads = dosimpl::DirReadsForTests();
  EXPECT_EQ(Finds("D:\\BEFORE.TXT"), "Before.Txt");
  EXPECT_EQ(Finds("D:\\CHILD.TXT"), "Child.Txt");
  // Both changes came to the parent as events (none was taken by the child).
  EXPECT_EQ(dosimpl::DirReadsForTests(), reads);
}

// An entry the listing names but that cannot be looked at (a link to nothing) is not found, as
// with a fresh reading, and a file that replaced it under another case is.
TEST_F(DirCacheEvents, AnEntryThatCannotBeLookedAtIsNotFound) {
  ASSERT_EQ(symlink(tree_.Host("nowhere").c_str(), tree_.Host("dangling.lnk").c_str()), 0);
  EXPECT_EQ(Finds("D:\\DANGLING.LNK"), "");
  EXPECT_EQ(Finds("D:\\DANGLING.LNK"), "");
  ASSERT_EQ(unlink(tree_.Host("dangling.lnk").c_str()), 0);
  tree_.Write("Dangling.lnk", "now a file");
  EXPECT_EQ(Finds("D:\\DANGLING.LNK"), "Dangling.lnk");
}

}  // namespace
