// One upload per thread: each thread has its own drives, current directories, directory cache,
// heap budget, write count and locks, and sees what another thread changes on the disk as it
// sees another process's changes. Run these under ThreadSanitizer too (see README, "Threads").
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "dos/dos.h"
#include "dos/internal.h"
#include "dos_fixture.h"

namespace {

using dosimpl::CacheMode;
using dostest::DosTest;

class Threads : public DosTest {
 protected:
  std::string HostOf(const std::string& dosPath) {
    std::string host;
    return DosHostPath(Text(dosPath), &host) == kDosOk ? host : "(" + dosPath + " not found)";
  }
  std::string ReadDos(const std::string& dosPath) {
    DosFile f;
    if (DosOpen(f, Text(dosPath), DosMode::ReadOnly) != kDosOk) return "(no file)";
    char buf[64];
    uint32_t got = 0;
    DosRead(f, buf, sizeof buf, &got);
    DosClose(f);
    return std::string(buf, got);
  }
};

// Two threads, each in its own directory of D:, resolve the same relative paths (spelt in
// another case, so that the directory cache answers) and change directory down and up again,
// over and over at once: each gets its own directory's files, and the first thread's current
// directory stays as it was.
TEST_F(Threads, EachThreadResolvesRelativePathsInItsOwnCurrentDirectory) {
  for (const char* d : {"ONE", "TWO"}) {
    tree_.MkDir(std::string(d) + "/Sub");
    tree_.Write(std::string(d) + "/Sub/Data.txt", d);
    tree_.Write(std::string(d) + "/Top.txt", std::string("top of ") + d);
  }
  ASSERT_EQ(DosChangeDir(Text("D:\\")), kDosOk);
  const Text before = DosFullCurDir();
  constexpr int kRounds = 400;
  std::atomic<int> wrong{0};
  std::vector<std::string> firstWrong(2);
  auto work = [&](int n, const std::string& dir) {
    if (DosChangeDir(Text("D:\\" + dir)) != kDosOk) {
      ++wrong;
      return;
    }
    const std::string data = tree_.Host(dir + "/Sub/Data.txt");
    for (int i = 0; i < kRounds; ++i) {
      std::string bad;
      if (HostOf("sub\\DATA.TXT") != data) bad = "host path " + HostOf("sub\\DATA.TXT");
      if (ReadDos("SUB\\data.txt") != dir) bad = "read " + ReadDos("SUB\\data.txt");
      if (ReadDos("top.TXT") != "top of " + dir) bad = "read top " + ReadDos("top.TXT");
      if (DosChDir(Text("sub")) != kDosOk || ReadDos("Data.Txt") != dir) bad = "below";
      if (DosChDir(Text("..")) != kDosOk || DosFullCurDir().str() != "D:\\" + dir) bad = "up";
      if (!bad.empty() && wrong++ == 0) firstWrong[static_cast<size_t>(n)] = bad;
    }
  };
  std::thread a(work, 0, "ONE"), b(work, 1, "TWO");
  a.join();
  b.join();
  EXPECT_EQ(wrong.load(), 0) << firstWrong[0] << firstWrong[1];
  EXPECT_EQ(DosFullCurDir(), before);
}

// A new thread starts as the program started: on the drive that holds the working directory,
// not on the drive or in the directory another thread moved to, and without the drives another
// thread mapped.
TEST_F(Threads, ANewThreadStartsFromTheWorkingDirectory) {
  tree_.MkDir("ELSEWHERE");
  tree_.MkDir("MAPPED");
  const Text atStart = DosFullCurDir();
  const uint8_t driveAtStart = DosGetDrive();
  ASSERT_EQ(DosChangeDir(Text("D:\\ELSEWHERE")), kDosOk);
  char letter = 0;
  ASSERT_EQ(DosMapFreeDrive(tree_.Host("MAPPED"), &letter), kDosOk);
  const std::string mappedRoot = std::string(1, letter) + ":\\";
  Text seen;
  uint8_t seenDrive = 0xFF;
  uint16_t mapped = 0, ownLetter = 0;
  char own = 0;
  std::thread t([&] {
    seen = DosFullCurDir();
    seenDrive = DosGetDrive();
    std::string host;
    mapped = DosHostPath(Text(mappedRoot + "X"), &host);
    // Its own mapping takes the same free letter: the letters are the thread's.
    ownLetter = DosMapFreeDrive(tree_.Host("ELSEWHERE"), &own);
  });
  t.join();
  EXPECT_EQ(seen, atStart);
  EXPECT_EQ(seenDrive, driveAtStart);
  EXPECT_EQ(mapped, kDosInvalidDrive);
  EXPECT_EQ(ownLetter, kDosOk);
  EXPECT_EQ(own, letter);
  EXPECT_EQ(HostOf(mappedRoot + "X"), tree_.Host("MAPPED") + "/X");
  EXPECT_EQ(DosFullCurDir().str(), "D:\\ELSEWHERE");
}

struct CacheCase {
  const char* name;
  CacheMode mode;
};
void PrintTo(const CacheCase& c, std::ostream* os) { *os << c.name; }

class ThreadCache : public Threads, public ::testing::WithParamInterface<CacheCase> {};

// One thread makes and erases files in a directory while another looks names up there in other
// spellings, each through its own directory cache. Step by step (the maker waits until the
// looker has seen each change), every change made before a look is seen by it: the name made
// is found by another case and by its 8.3 form, the name erased is gone. Between the steps
// the looker keeps finding the files that stay, whatever the maker is doing.
TEST_P(ThreadCache, ChangesOfAnotherThreadAreSeenByTheNextLook) {
  tree_.MkDir("WORK");
  tree_.Write("WORK/Stays.txt", "stays");
  tree_.Write("WORK/StayingLonger.text", "long");
  constexpr int kSteps = 300;
  std::atomic<int> made{-1}, seenMade{-1}, erased{-1}, seenErased{-1};
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::string firstWrong;
  auto note = [&](const std::string& what) {
    if (wrong++ == 0) firstWrong = what;
  };
  auto wait = [&](std::atomic<int>& v, int want) {
    while (v.load() != want && !stop.load()) std::this_thread::yield();
  };
  std::thread maker([&] {
    dosimpl::DirCacheForTests(GetParam().mode);
    for (int i = 0; i < kSteps && !stop.load(); ++i) {
      const std::string name = "D:\\WORK\\Made" + std::to_string(i) + "Long.Txt";
      DosFile f;
      if (DosCreateNew(f, Text(name)) != kDosOk || DosClose(f) != kDosOk) note("make " + name);
      made = i;
      wait(seenMade, i);
      if (DosErase(Text(name)) != kDosOk) note("erase " + name);
      erased = i;
      wait(seenErased, i);
    }
  });
  std::thread looker([&] {
    dosimpl::DirCacheForTests(GetParam().mode);
    uint8_t attr = 0;
    for (int i = 0; i < kSteps && !stop.load(); ++i) {
      const std::string n = std::to_string(i);
      // The 8.3 form of MadeNLong.Txt: the first eight of the name, upper case.
      const std::string shortForm = ("MADE" + n + "LONG").substr(0, 8) + ".TXT";
      wait(made, i);
      if (DosGetAttr(Text("d:\\work\\made" + n + "long.txt"), &attr) != kDosOk)
        note("not found after it was made: made" + n + "long.txt");
      if (HostOf("D:\\WORK\\" + shortForm) != tree_.Host("WORK/Made" + n + "Long.Txt"))
        note("8.3 form " + shortForm + " gives " + HostOf("D:\\WORK\\" + shortForm));
      seenMade = i;
      wait(erased, i);
      if (DosGetAttr(Text("D:\\WORK\\MADE" + n + "LONG.TXT"), &attr) != kDosFileNotFound)
        note("still found after it was erased: " + n);
      if (DosGetAttr(Text("d:\\work\\stays.TXT"), &attr) != kDosOk) note("Stays.txt lost");
      if (HostOf("D:\\WORK\\STAYINGL.TEX") != tree_.Host("WORK/StayingLonger.text"))
        note("STAYINGL.TEX gives " + HostOf("D:\\WORK\\STAYINGL.TEX"));
      seenErased = i;
    }
  });
  maker.join();
  looker.join();
  EXPECT_EQ(wrong.load(), 0) << firstWrong;
  EXPECT_EQ(seenErased.load(), kSteps - 1);
}

// Free running: one thread makes and erases files as fast as it can, the other looks up the
// files that stay (another case, the 8.3 form of a long name) and searches the directory, all
// at once. The looker never misses a file that stays, nor lists one twice.
TEST_P(ThreadCache, FilesThatStayAreFoundWhileAnotherThreadChurns) {
  tree_.MkDir("WORK");
  tree_.Write("WORK/Stays.txt", "stays");
  tree_.Write("WORK/StayingLonger.text", "long");
  std::atomic<bool> done{false};
  std::atomic<int> churned{0}, wrong{0};
  std::string firstWrong;
  std::thread churner([&] {
    dosimpl::DirCacheForTests(GetParam().mode);
    for (int i = 0; !done.load() && i < 20000; ++i) {
      const std::string name = "D:\\WORK\\churn" + std::to_string(i % 50) + "name.dat";
      DosFile f;
      if (DosCreateNew(f, Text(name)) == kDosOk) {
        DosClose(f);
        DosErase(Text(name));
      }
      ++churned;
    }
  });
  dosimpl::DirCacheForTests(GetParam().mode);
  for (int i = 0; i < 1500; ++i) {
    uint8_t attr = 0;
    std::string bad;
    if (DosGetAttr(Text("D:\\work\\STAYS.TXT"), &attr) != kDosOk) bad = "Stays.txt";
    if (HostOf("D:\\WORK\\stayingl.tex") != tree_.Host("WORK/StayingLonger.text")) bad = "8.3";
    DosSearchRec rec;
    int stays = 0;
    for (uint16_t e = DosFindFirst(Text("D:\\WORK\\ST*.*"), kAttrAnyFile, rec); e == kDosOk;
         e = DosFindNext(rec))
      stays += rec.name.str() == "STAYS.TXT" || rec.name.str() == "STAYINGL.TEX";
    if (stays != 2) bad = "search found " + std::to_string(stays) + " of 2";
    if (!bad.empty() && wrong++ == 0) firstWrong = bad;
  }
  done = true;
  churner.join();
  dosimpl::DirCacheForTests(CacheMode::Events);
  EXPECT_EQ(wrong.load(), 0) << firstWrong;
  EXPECT_GT(churned.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, ThreadCache,
                         ::testing::Values(CacheCase{"Events", CacheMode::Events},
                                           CacheCase{"Stamp", CacheMode::StampOnly}),
                         [](const auto& info) { return std::string(info.param.name); });

// A lock is the thread's that took it: another thread asking for the same upload waits as
// another process would, and gets it once the holder lets it go; each counts only its own.
TEST_F(Threads, AnUploadLockedByOneThreadIsBusyForAnother) {
  tree_.Write("UP.ZIP", "an upload");
  ASSERT_EQ(DosLockUpload(Text("D:\\UP.ZIP"), nullptr, 0, 0), kDosOk);
  EXPECT_EQ(DosLocksHeld(), 1);
  uint16_t busy = 0xFFFF, later = 0xFFFF;
  int heldThere = -1;
  std::atomic<bool> tried{false}, dropped{false};
  std::thread other([&] {
    busy = DosLockUpload(Text("D:\\UP.ZIP"), nullptr, 0, 50);
    heldThere = DosLocksHeld();
    tried = true;
    while (!dropped.load()) std::this_thread::yield();
    later = DosLockUpload(Text("D:\\UP.ZIP"), nullptr, 0, 5000);
  });
  while (!tried.load()) std::this_thread::yield();
  DosFile f;
  ASSERT_EQ(DosOpen(f, Text("D:\\UP.ZIP"), DosMode::ReadOnly), kDosOk);
  EXPECT_TRUE(DosLockHeld(f));
  DosLockDrop(f);
  EXPECT_FALSE(DosLockHeld(f));
  DosClose(f);
  dropped = true;
  other.join();
  EXPECT_EQ(busy, kDosSharingViolation);
  EXPECT_EQ(heldThere, 0);
  EXPECT_EQ(later, kDosOk);
  EXPECT_EQ(DosLocksHeld(), 0) << "the other thread's lock is not this one's";
  DosUnlockAllForTests();
}

// The heap budget, its failure hook and the count of bytes written are each thread's: what one
// thread allocates or writes does not show in another's counts.
TEST_F(Threads, HeapAndWriteCountsAreEachThreadsOwn) {
  const uint64_t writtenBefore = DosBytesWritten();
  const size_t inUseBefore = DosHeapInUse();
  DosFailNthAlloc(1);  // this thread's next allocation fails, not the other's
  uint64_t wroteThere = 0;
  size_t inUseThere = 0;
  bool gotThere = false;
  std::thread t([&] {
    void* p = DosGetMem(1000);
    gotThere = p != nullptr;
    inUseThere = DosHeapInUse();
    DosFreeMem(p, 1000);
    DosFile f;
    if (DosCreate(f, Text("D:\\OUT.BIN")) == kDosOk) {
      DosWrite(f, "0123456789", 10);
      DosClose(f);
    }
    wroteThere = DosBytesWritten();
  });
  t.join();
  EXPECT_TRUE(gotThere);
  EXPECT_EQ(inUseThere, 1000u);
  EXPECT_EQ(wroteThere, 10u);
  EXPECT_EQ(DosBytesWritten(), writtenBefore);
  EXPECT_EQ(DosHeapInUse(), inUseBefore);
  EXPECT_EQ(DosGetMem(16), nullptr) << "the failure hook was this thread's";
  EXPECT_EQ(tree_.Read("OUT.BIN"), "0123456789");
}

}  // namespace
