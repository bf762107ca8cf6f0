// One run at a time per upload: two real runs on one upload at once, a run that finds the
// upload locked for the whole wait, and the lock following the upload from file to file when a
// rewrite replaces it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "rewrite/engines.h"

namespace {

using rt::Kind;

class Runs : public ::testing::TestWithParam<Kind> {};

// Nodes 1 and 2 process the same upload at the same moment, again and again: each run has the
// upload to itself (the second waits for the first), both end normally, and the upload ends up
// processed, whole and alone in its directory.
TEST_P(Runs, TwoRunsOnOneUploadAtOnce) {
  const Kind k = GetParam();
  rt::RunBoard b(k, 2);
  const rt::Upload u = rt::GameUpload(4u << 20);
  rt::MakeArchive(k, b.UpDir(), b.UploadName(), u.files);
  const std::string original = qt::ReadFile(b.UploadHost());
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    qt::WriteFile(b.UploadHost(), original);
    qt::RunOptions o1 = b.NodeRun(1), o2 = b.NodeRun(2);
    qt::Child c1 = qt::Spawn(qt::BinPath("quillet"), o1);
    qt::Child c2 = qt::Spawn(qt::BinPath("quillet"), o2);
    qt::RunResult r1 = qt::Collect(c1, o1);
    qt::RunResult r2 = qt::Collect(c2, o2);
    ASSERT_EQ(r1.exitCode, 0) << r1.out << r1.err;
    ASSERT_EQ(r2.exitCode, 0) << r2.out << r2.err;
    rt::ExpectProcessed(b, u, b.Host("SCRATCH"));
    if (HasFailure()) break;
  }
}

// A file kept locked by another process for the whole wait (its clock made to run fast, so the
// wait ends at once): the run says so on the local screen, ends with 100 and leaves the upload,
// and anything next to it, as they were. Once the lock is gone, the next run does the job.
TEST_P(Runs, AnUploadLockedForTheWholeWaitIsLeftAlone) {
  const Kind k = GetParam();
  rt::RunBoard b(k);
  const rt::Upload u = rt::GameUpload(100000);
  rt::MakeArchive(k, b.UpDir(), b.UploadName(), u.files);
  const std::string original = qt::ReadFile(b.UploadHost());
  // The upload itself, or, with its name missing, the leftover that would take it back: the
  // new archive of a rewrite (of the strip list's member) killed right before its rename.
  for (bool missing : {false, true}) {
    SCOPED_TRACE(missing ? "a leftover in the missing upload's place" : "the upload");
    std::string locked = b.UploadHost();
    if (missing) {
      const rt::Made made = rt::KilledBeforeTheRename(k, b.UpDir(), b.UploadName());
      for (const std::string& n : made.names)
        if (n.find(rt::kRecordSuffix) == std::string::npos) locked = b.UpDir() + "/" + n;
      std::remove(b.UploadHost().c_str());
    }
    const std::string before = qt::TreeSnapshot(b.UpDir());
    int fd = open(locked.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    qt::RunOptions o = b.NodeRun();
    o.monotonicRate = 1000;
    qt::RunResult r = qt::Run(qt::BinPath("quillet"), o);
    EXPECT_EQ(r.exitCode, 100);
    EXPECT_NE(r.out.find("** ERROR ** Upload is in use by another run\r\n  " + b.UploadHost() +
                         ": another run held it for a minute; it is left as it is\r\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(qt::TreeSnapshot(b.UpDir()), before);
    close(fd);
    r = qt::Run(qt::BinPath("quillet"), b.NodeRun());
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    rt::ExpectProcessed(b, u, b.Host("SCRATCH"));
    qt::WriteFile(b.UploadHost(), original);
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, Runs, ::testing::Values(Kind::Zip, Kind::Lzh, Kind::Arj),
                         [](const auto& info) { return rt::KindName(info.param); });

class LockTest : public pt::DriveTest {
 protected:
  ~LockTest() override { DosUnlockAllForTests(); }
};

// The run's lock goes with the upload: after a rewrite the new archive is locked, the old file
// (no name refers to it any more) is not, and the process holds one lock.
TEST_F(LockTest, TheLockFollowsTheRewrite) {
  for (Kind k : {Kind::Zip, Kind::Lzh, Kind::Arj}) {
    SCOPED_TRACE(rt::Ext(k));
    const std::string arc = std::string("ARC.") + rt::Ext(k);
    rt::MakeArchive(k, root_, arc, {{"A.TXT", "alpha"}, {"B.TXT", "bravo"}});
    ASSERT_EQ(rt::LockIn(k, "D:\\" + arc, 0), 0);
    int old = open(Host(arc).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(old, 0);
    EXPECT_NE(flock(old, LOCK_EX | LOCK_NB), 0);
    ASSERT_EQ(rt::DeleteIn(k, "D:\\" + arc, "A.TXT"), 0);
    EXPECT_TRUE(rt::LockedNow(Host(arc)));
    EXPECT_EQ(flock(old, LOCK_EX | LOCK_NB), 0) << "the old file is still locked";
    close(old);
    EXPECT_EQ(DosLocksHeld(), 1);
    DosUnlockAllForTests();
    EXPECT_FALSE(rt::LockedNow(Host(arc)));
  }
}

// A run waiting for the lock looks at the name again and again: when the process holding it
// replaces the upload with a new file (locked first) and lets the old one go, the waiting run
// does not take the old file's lock for the upload's, but waits on for the new file, and gets
// it when that is let go.
TEST_F(LockTest, AWaitingRunFollowsTheName) {
  Put("UP.ZIP", "the old file");
  int oldFd = open(Host("UP.ZIP").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(oldFd, LOCK_EX), 0);
  std::atomic<bool> done{false};
  uint16_t status = 0xFFFF;
  std::thread waiter([&] {
    status = DosLockUpload(Text("D:\\UP.ZIP"), nullptr, 0, 60000);
    done = true;
  });
  Put("NEW.TMP", "the new file");
  int newFd = open(Host("NEW.TMP").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(newFd, LOCK_EX), 0);
  ASSERT_EQ(rename(Host("NEW.TMP").c_str(), Host("UP.ZIP").c_str()), 0);
  close(oldFd);
  // The waiter polls every few milliseconds; a while of it must not end the wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(done.load()) << "the lock of a file no longer the upload was taken";
  close(newFd);
  waiter.join();
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(rt::LockedNow(Host("UP.ZIP")));
}

}  // namespace
