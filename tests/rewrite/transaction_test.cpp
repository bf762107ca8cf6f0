// The rewrite transaction of the three engines, in this process: every step of it failing in turn
// (the archive's name holds a complete archive throughout, and the next rewrite finishes the
// job), an abort that cannot clean up, the recovery's steps failing in turn, a link or another
// file at each temporary name, the upload's owner, group and mode, and an add to an archive that
// did not open.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "rewrite/engines.h"

namespace {

using rt::Kind;

class TxnTest : public pt::DriveTest {
 protected:
  ~TxnTest() override {
    RewriteFailStep(0);
    DosUnlockAllForTests();
    ZipClose();
  }
  // The archive ARC.<ext> made by the peer: two small texts and a binary member.
  std::string MakeArc(Kind k) {
    rt::MakeArchive(k, root_, Arc(k), {{"A.TXT", qt::TextData(3000, 1)}, {"B.TXT", "bravo\r\n"},
                                       {"C.BIN", rt::RandomBytes(20000, 5)}});
    return Get(Arc(k));
  }
  static std::string Arc(Kind k) { return std::string("ARC.") + rt::Ext(k); }
  static std::string Dos(Kind k) { return "D:\\" + Arc(k); }
  std::vector<std::string> Here() const { return rt::Entries(root_); }
};

// --- Every step of a rewrite failing in turn --------------------------------------------------

struct StepCase {
  Kind kind;
  bool add;
};

void PrintTo(const StepCase& c, std::ostream* os) { *os << rt::Ext(c.kind) << (c.add ? " add" : " delete"); }

class FaultAtEveryStep : public TxnTest, public ::testing::WithParamInterface<StepCase> {};

// With leftovers of earlier runs next to the archive and the run's lock on it, the n-th step of
// the rewrite fails, for every n: until the new archive is in place the archive is byte for
// byte the old one; after that (the directory's flush, the record's erase failing) it is the
// new one; a leftover that cannot be erased does not stop the rewrite; either way a
// peer tests it clean, the lock is on the file the name holds, and the next rewrite clears what
// is left and does the job. The steps come in the order that keeps those promises: the new
// archive gets its owner and mode, is flushed, recorded and locked before it replaces the old one.
TEST_P(FaultAtEveryStep, TheArchiveIsWholeAndTheNextRewriteFinishes) {
  const Kind k = GetParam().kind;
  const bool add = GetParam().add;
  const std::string original = MakeArc(k);
  Put("NEW.TXT", qt::TextData(5000, 9));
  auto op = [&] { return add ? rt::AddIn(k, Dos(k), "NEW.TXT") : rt::DeleteIn(k, Dos(k), "B.TXT"); };
  ASSERT_EQ(op(), 0);
  const std::string result = Get(Arc(k));
  ASSERT_NE(result, original);
  const std::vector<std::string> clean = rt::Entries(root_);

  std::vector<std::string> failed;
  bool finished = false;
  for (uint32_t n = 1; n < 40 && !finished; ++n) {
    SCOPED_TRACE(n);
    Put(Arc(k), original);
    Put(rt::NewTemp(k, "ARC"), "an unfinished new archive");
    if (k == Kind::Lzh) Put(rt::OldTemp(k, "ARC"), "a stale copy");
    // An unfinished new archive of an earlier run of the current kind, and a record left alone.
    Put(rt::OwnPrefix(k, Arc(k)) + "1-0000abcd", "an unfinished new archive");
    Put(rt::OwnPrefix(k, Arc(k)) + "2-0000abcd" + rt::kRecordSuffix, "a record of a finished run");
    ASSERT_EQ(rt::LockIn(k, Dos(k), 0), 0);
    RewriteFailStep(n);
    const uint16_t st = op();
    const char* step = RewriteFailedStep();
    RewriteFailStep(0);
    if (!step) {
      finished = true;
      EXPECT_EQ(st, 0);
      EXPECT_TRUE(Get(Arc(k)) == result);
      EXPECT_EQ(Here(), clean);
    } else {
      failed.push_back(step);
      // A leftover or the finished rewrite's record that cannot be erased is in nobody's way:
      // the rewrite goes on, and the next one erases it.
      const std::string s(step);
      const bool cleanUp = s == "erase a leftover" || s == "erase the side record";
      EXPECT_EQ(st, cleanUp ? 0 : kDosDriveNotReady) << step;
      const bool newInPlace = cleanUp || s == "flush the directory";
      EXPECT_TRUE(Get(Arc(k)) == (newInPlace ? result : original)) << step;
    }
    EXPECT_TRUE(rt::TestsClean(k, Host(Arc(k))));
    EXPECT_TRUE(rt::LockedNow(Host(Arc(k))));
    EXPECT_EQ(DosLocksHeld(), 1);
    DosUnlockAllForTests();
    ASSERT_EQ(op(), 0);
    EXPECT_TRUE(Get(Arc(k)) == result);
    EXPECT_EQ(Here(), clean);
  }
  EXPECT_TRUE(finished);
  std::vector<std::string> want = {"erase a leftover",
                                   "erase a leftover",
                                   "erase a leftover",
                                   "create the new archive",
                                   "give the new archive the old one's owner and mode",
                                   "flush the new archive",
                                   "write the side record",
                                   "lock the new archive",
                                   "put the new archive in place",
                                   "flush the directory",
                                   "erase the side record"};
  if (k == Kind::Lzh) want.insert(want.begin(), "erase a leftover");
  EXPECT_EQ(failed, want);
}

INSTANTIATE_TEST_SUITE_P(Engines, FaultAtEveryStep,
                         ::testing::Values(StepCase{Kind::Zip, false}, StepCase{Kind::Zip, true},
                                           StepCase{Kind::Lzh, false}, StepCase{Kind::Lzh, true},
                                           StepCase{Kind::Arj, false}, StepCase{Kind::Arj, true}),
                         [](const auto& info) {
                           return rt::KindName(info.param.kind) + (info.param.add ? "_Add" : "_Delete");
                         });

class Engines : public TxnTest, public ::testing::WithParamInterface<Kind> {};

// A rewrite that fails (a full disk) and then cannot erase its unfinished new archive leaves
// the archive as it was and the unfinished file behind; the next rewrite erases it.
TEST_P(Engines, AnAbortThatCannotEraseLeavesWhatTheNextRewriteClears) {
  const Kind k = GetParam();
  const std::string original = MakeArc(k);
  DosFailWritesAfter(0);
  RewriteFailStep(2);  // the creation of the new archive, then the abort's erase
  EXPECT_EQ(rt::DeleteIn(k, Dos(k), "B.TXT"), kDosWriteFault);
  DosFailWritesAfter(-1);
  ASSERT_STREQ(RewriteFailedStep(), "erase the new archive");
  RewriteFailStep(0);
  EXPECT_TRUE(Get(Arc(k)) == original);
  EXPECT_EQ(rt::OwnLeftovers(k, root_, Arc(k)).size(), 1u);
  EXPECT_EQ(rt::DeleteIn(k, Dos(k), "B.TXT"), 0);
  EXPECT_EQ(Here(), std::vector<std::string>{Arc(k)});
  EXPECT_TRUE(rt::TestsClean(k, Host(Arc(k))));
}

// --- The recovery's steps failing in turn -----------------------------------------------------

// A rewrite was killed right before its rename: its complete new archive and the record that
// ties it to the archive lie next to the archive, and the archive has since been damaged in
// place (its first bytes, its size and time stamp kept: still the same file). The run holds its
// lock on the name. Each step of the recovery fails in turn: the new archive is never lost (it
// is under one name or the other), the lock is on whatever holds the name, and a second
// recovery finishes.
TEST_P(Engines, RecoveryFaultAtEveryStep) {
  const Kind k = GetParam();
  // Large enough that its first bytes lie before the last 64 KiB, of which the record keeps a
  // CRC-32: damage there leaves the file what the record saw. The large member first, so that
  // no other header is near enough to the damaged first one to be taken for the first.
  rt::MakeArchive(k, root_, Arc(k), {{"C.BIN", rt::RandomBytes(100000, 5)}, {"A.TXT", qt::TextData(3000, 1)},
                                     {"B.TXT", "bravo\r\n"}});
  const std::string original = Get(Arc(k));
  std::vector<std::string> failed;
  bool finished = false;
  for (uint32_t n = 1; n < 20 && !finished; ++n) {
    SCOPED_TRACE(n);
    Put(Arc(k), original);
    const rt::Made made = rt::KilledBeforeTheRename(k, root_, Arc(k), "B.TXT");
    ASSERT_EQ(made.names.size(), 2u);
    std::string temp;
    for (const std::string& name : made.names)
      if (name.find(rt::kRecordSuffix) == std::string::npos) temp = name;
    // The same file as the record saw, damaged: written over in place, its time stamp put back.
    const struct stat before = rt::StatOf(Host(Arc(k)));
    FILE* f = std::fopen(Host(Arc(k)).c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fputs("XXXXXXXX", f);
    std::fclose(f);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, Host(Arc(k)).c_str(), times, 0), 0);
    ASSERT_EQ(rt::LockIn(k, Dos(k), 0), 0);
    RewriteFailStep(n);
    const uint16_t st = rt::RecoverIn(k, Dos(k));
    const char* step = RewriteFailedStep();
    RewriteFailStep(0);
    EXPECT_TRUE(Get(Arc(k)) == made.bytes || Get(temp) == made.bytes);
    if (!step) {
      finished = true;
      EXPECT_EQ(st, 0);
    } else {
      failed.push_back(step);
      EXPECT_EQ(st, kDosDriveNotReady);
    }
    EXPECT_TRUE(rt::LockedNow(Host(Arc(k))));
    EXPECT_EQ(DosLocksHeld(), 1);
    EXPECT_EQ(rt::RecoverIn(k, Dos(k)), 0);
    EXPECT_TRUE(Get(Arc(k)) == made.bytes);
    EXPECT_EQ(Here(), std::vector<std::string>{Arc(k)});
    DosUnlockAllForTests();
  }
  EXPECT_TRUE(finished);
  const std::vector<std::string> want = {"lock the leftover", "take the leftover back", "flush the directory",
                                         "erase a leftover"};
  EXPECT_EQ(failed, want);
}

// --- Links and other files at the temporary names ---------------------------------------------

// A symbolic link at a fixed temporary name, to a file or to nothing, is not the engine's: no
// rewrite or recovery writes through it or erases it, and it keeps no rewrite from working
// (the new archive has a name of the run's own); next to a truncated archive it is no leftover
// either, and the archive stays as it is.
TEST_P(Engines, ALinkAtATemporaryNameIsNeverFollowed) {
  const Kind k = GetParam();
  const std::string original = MakeArc(k);
  Put("OUT/TARGET.DAT", "precious");
  Put("NEW.TXT", "new");
  std::vector<std::string> temps = {rt::NewTemp(k, "ARC")};
  if (k == Kind::Lzh) temps.push_back(rt::OldTemp(k, "ARC"));
  for (const std::string& temp : temps) {
    for (const char* target : {"OUT/TARGET.DAT", "OUT/NOTHING.DAT"}) {
      SCOPED_TRACE(temp + " -> " + target);
      Put(Arc(k), original);
      ASSERT_EQ(symlink(Host(target).c_str(), Host(temp).c_str()), 0);
      EXPECT_EQ(rt::DeleteIn(k, Dos(k), "B.TXT"), 0);
      EXPECT_EQ(rt::AddIn(k, Dos(k), "NEW.TXT"), 0);
      EXPECT_TRUE(rt::TestsClean(k, Host(Arc(k))));
      EXPECT_EQ(rt::RecoverIn(k, Dos(k)), 0);
      Put(Arc(k), original.substr(0, 40));  // a truncated archive does not make the link a leftover either
      EXPECT_EQ(rt::RecoverIn(k, Dos(k)), 0);
      EXPECT_EQ(Get(Arc(k)), original.substr(0, 40));
      EXPECT_TRUE(S_ISLNK(rt::StatOf(Host(temp)).st_mode));
      EXPECT_EQ(Get("OUT/TARGET.DAT"), "precious");
      EXPECT_FALSE(Exists("OUT/NOTHING.DAT"));
      EXPECT_TRUE(rt::OwnLeftovers(k, root_, Arc(k)).empty());
      ASSERT_EQ(unlink(Host(temp).c_str()), 0);
    }
  }
}

// A regular file at a temporary name next to a sound archive is a leftover: its name is erased
// and the new archive created fresh, so a file it is a hard link of keeps its bytes.
TEST_P(Engines, AnotherFileAtATemporaryNameIsNeverWrittenInto) {
  const Kind k = GetParam();
  MakeArc(k);
  Put("OUT/TARGET.DAT", "precious");
  ASSERT_EQ(link(Host("OUT/TARGET.DAT").c_str(), Host(rt::NewTemp(k, "ARC")).c_str()), 0);
  EXPECT_EQ(rt::DeleteIn(k, Dos(k), "B.TXT"), 0);
  EXPECT_EQ(Get("OUT/TARGET.DAT"), "precious");
  EXPECT_EQ(rt::StatOf(Host("OUT/TARGET.DAT")).st_nlink, 1u);
  EXPECT_EQ(Here(), (std::vector<std::string>{Arc(k), "OUT"}));
  EXPECT_TRUE(rt::TestsClean(k, Host(Arc(k))));
}

// An upload that is itself a symbolic link is not rewritten (its rewrite would put a file in
// place of the link, and the file it points to would stay as it was): 5, nothing changes.
TEST_P(Engines, AnArchiveThatIsALinkIsNotRewritten) {
  const Kind k = GetParam();
  const std::string original = MakeArc(k);
  const std::string linkName = std::string("LINK.") + rt::Ext(k);
  ASSERT_EQ(symlink(Host(Arc(k)).c_str(), Host(linkName).c_str()), 0);
  EXPECT_EQ(rt::DeleteIn(k, "D:\\" + linkName, "B.TXT"), kDosAccessDenied);
  EXPECT_TRUE(S_ISLNK(rt::StatOf(Host(linkName)).st_mode));
  EXPECT_TRUE(Get(Arc(k)) == original);
  EXPECT_EQ(Here(), (std::vector<std::string>{Arc(k), linkName}));
}

// --- Owner, group and mode ----------------------------------------------------------------------

// The rewritten archive is a new file with the old one's owner, group and permission bits.
TEST_P(Engines, OwnerGroupAndModeAreKept) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another owner needs root";
  const Kind k = GetParam();
  MakeArc(k);
  const std::string arc = Host(Arc(k));
  ASSERT_EQ(chown(arc.c_str(), 1234, 5678), 0);
  for (mode_t mode : {mode_t{0640}, mode_t{0604}, mode_t{06750}}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(chmod(arc.c_str(), mode), 0);
    const ino_t before = rt::StatOf(arc).st_ino;
    ASSERT_EQ(rt::DeleteIn(k, Dos(k), "NOSUCH.TXT"), 0);
    const struct stat st = rt::StatOf(arc);
    EXPECT_NE(st.st_ino, before) << "not rewritten";
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
    EXPECT_EQ(st.st_mode & 07777, mode);
  }
}

// A run that is not root cannot give the new archive away: it keeps itself as owner, keeps the
// old group when it is a member of it, keeps the permission bits, and drops a set-ID bit whose
// owner or group it could not keep.
TEST_P(Engines, NotRootKeepsWhatTheHostAllows) {
  if (geteuid() != 0) GTEST_SKIP() << "switching to another user needs root";
  const Kind k = GetParam();
  MakeArc(k);
  const std::string arc = Host(Arc(k));
  ASSERT_EQ(chmod(root_.c_str(), 0777), 0);  // the other user may make files here
  struct Case {
    const char* what;
    bool member;  // the user is a member of the archive's group
    gid_t gid;
    mode_t mode;
  } cases[] = {{"another group", false, 4321, 0666}, {"a group of the user's", true, 5678, 02666}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(chown(arc.c_str(), 1234, 5678), 0);
    ASSERT_EQ(chmod(arc.c_str(), 06666), 0);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const gid_t groups[] = {5678};
      uint16_t st = 1;
      if (setgroups(c.member ? 1 : 0, groups) == 0 && setgid(4321) == 0 && setuid(4321) == 0)
        st = rt::DeleteIn(k, Dos(k), "NOSUCH.TXT");
      ssize_t w = write(pipeFds[1], &st, sizeof st);
      _exit(w == sizeof st ? 0 : 1);
    }
    close(pipeFds[1]);
    uint16_t st = 0xFFFF;
    ASSERT_EQ(read(pipeFds[0], &st, sizeof st), static_cast<ssize_t>(sizeof st));
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(st, 0);
    const struct stat s = rt::StatOf(arc);
    EXPECT_EQ(s.st_uid, 4321u);
    EXPECT_EQ(s.st_gid, c.gid);
    EXPECT_EQ(s.st_mode & 07777, c.mode);
    EXPECT_TRUE(rt::TestsClean(k, arc));
  }
}

// --- An archive that did not open -------------------------------------------------------------

// The name holds no archive (cut short, or something else) while the intact old archive lies
// under the fixed temporary name, as an older version's rewrite left them when it was killed:
// an add (which the advertisement pass makes whatever the open said) is refused before
// anything is erased or created, and both files stay. Nothing ties the old copy to this upload,
// so the recovery leaves both for the sysop too; once the old copy has its name back, the add
// works.
TEST_P(Engines, AnAddToAnArchiveThatDidNotOpenIsRefused) {
  const Kind k = GetParam();
  const std::string original = MakeArc(k);
  Put("NEW.TXT", "new");
  const std::string old = rt::OldTemp(k, "ARC");
  for (const std::string& broken : {original.substr(0, original.size() / 2), std::string("no archive at all")}) {
    SCOPED_TRACE(broken.size());
    Put(Arc(k), broken);
    Put(old, original);
    EXPECT_NE(rt::AddIn(k, Dos(k), "NEW.TXT"), 0);
    EXPECT_NE(rt::DeleteIn(k, Dos(k), "B.TXT"), 0);
    EXPECT_EQ(Get(Arc(k)), broken);
    EXPECT_TRUE(Get(old) == original);
    EXPECT_NE(rt::RecoverIn(k, Dos(k)), 0);
    EXPECT_EQ(Get(Arc(k)), broken);
    EXPECT_TRUE(Get(old) == original);
    ASSERT_EQ(std::rename(Host(old).c_str(), Host(Arc(k)).c_str()), 0);
    EXPECT_EQ(rt::AddIn(k, Dos(k), "NEW.TXT"), 0);
    EXPECT_EQ(Here(), (std::vector<std::string>{Arc(k), "NEW.TXT"}));
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, Engines, ::testing::Values(Kind::Zip, Kind::Lzh, Kind::Arj),
                         [](const auto& info) { return rt::KindName(info.param); });

}  // namespace
