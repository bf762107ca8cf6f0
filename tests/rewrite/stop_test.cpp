// Runs stopped by a signal at chosen steps of a rewrite, entries planted at the older fixed
// temporary names and at names of a run's own kind, and leftovers of a run's own that are, or are not, tied to the upload they
// lie next to. Each run is held at an exact call (tests/support/pause.cpp) before the signal
// is sent, so every case lands where it says.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "rewrite/rewrite.h"

namespace {

using rt::Kind;

// The strip pass alone (OTHERBBS.TXT on its list): one rewrite per run.
struct StripBoard : rt::RunBoard {
  explicit StripBoard(Kind k) : rt::RunBoard(k) {
    board.settings.deepMode = 0;
    board.settings.add = 0;
    board.WriteSettings();
  }
  std::string Up(const std::string& name) const { return UpDir() + "/" + name; }
};

const pt::Files kFiles = {{"GAME.EXE", rt::RandomBytes(300000, 3)},
                          {"OTHERBBS.TXT", "Call THE OTHER BBS!\r\n"},
                          {"README.TXT", qt::TextData(4000, 8)}};
const std::vector<std::string> kStripped = {"GAME.EXE", "README.TXT"};

using rt::NamesOf;

const char* SignalName(int sig) { return sig == SIGTERM ? "SIGTERM" : sig == SIGINT ? "SIGINT" : "SIGHUP"; }

// --- A signal at a step of the rewrite ----------------------------------------------------------

struct StopCase {
  Kind kind;
  const char* at;   // the call the run is held at
  bool replaced;    // whether the rewrite is past giving up there (the rename itself)
  int sig;
  const char* label;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << rt::Ext(c.kind) << " " << c.label; }

class StopAtAStep : public ::testing::TestWithParam<StopCase> {};

// Held at the flush of the complete new archive (the rewrite's copying is done, nothing is in
// place yet), the signal makes the run give the rewrite up: the upload byte for byte as it was
// and nothing next to it. Held at the rename, the rewrite is past giving up: it finishes, and
// the run stops at the next safe point with the stripped upload in place. Either way the run
// says why on the local screen, ends with 128 + the signal's number, and no temporary file or
// record stays.
TEST_P(StopAtAStep, TheRunEndsWithTheUploadWholeAndNothingLeft) {
  const StopCase c = GetParam();
  StripBoard b(c.kind);
  rt::MakeArchive(c.kind, b.UpDir(), b.UploadName(), kFiles);
  const std::string original = qt::ReadFile(b.UploadHost());
  bool held = false;
  qt::RunResult r = rt::RunHeldThenSignalled(qt::BinPath("quillet"), b.NodeRun(), c.at, c.sig, &held);
  ASSERT_TRUE(held) << "the run never reached " << c.at << "\n" << r.out;
  EXPECT_EQ(r.exitCode, 128 + c.sig) << r.out << r.err;
  EXPECT_NE(r.out.find(std::string("** ERROR ** Run stopped by ") + SignalName(c.sig) + "\r\n  " + b.UploadHost() +
                       ": whole; no rewrite of it is left unfinished\r\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(rt::Entries(b.UpDir()), std::vector<std::string>{b.UploadName()});
  EXPECT_TRUE(rt::TestsClean(c.kind, b.UploadHost()));
  if (c.replaced) {
    EXPECT_EQ(NamesOf(c.kind, b.UploadHost()), kStripped);
  } else {
    EXPECT_TRUE(qt::ReadFile(b.UploadHost()) == original) << "the upload changed";
    EXPECT_NE(r.out.find("[UNWANTED, NOT DELETED!]"), std::string::npos) << r.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, StopAtAStep,
    ::testing::Values(StopCase{Kind::Zip, "fsync:1", false, SIGTERM, "FlushTerm"},
                      StopCase{Kind::Zip, "fsync:1", false, SIGINT, "FlushInt"},
                      StopCase{Kind::Zip, "fsync:1", false, SIGHUP, "FlushHup"},
                      StopCase{Kind::Zip, "rename:1", true, SIGTERM, "RenameTerm"},
                      StopCase{Kind::Lzh, "fsync:1", false, SIGTERM, "FlushTerm"},
                      StopCase{Kind::Lzh, "fsync:1", false, SIGINT, "FlushInt"},
                      StopCase{Kind::Lzh, "rename:1", true, SIGHUP, "RenameHup"},
                      StopCase{Kind::Arj, "fsync:1", false, SIGTERM, "FlushTerm"},
                      StopCase{Kind::Arj, "fsync:1", false, SIGHUP, "FlushHup"},
                      StopCase{Kind::Arj, "rename:1", true, SIGTERM, "RenameTerm"},
                      StopCase{Kind::Arj, "rename:1", true, SIGINT, "RenameInt"}),
    [](const auto& info) { return rt::KindName(info.param.kind) + "_" + info.param.label; });

// A signal while the deep pass has its scratch directory (held at its creation): the pass ends
// at once with the directory gone and nothing deleted, and the run stops before the
// advertisement pass, with the upload as it came (the strip pass's deletion waited for the
// run's one rewrite) and the work directory as it was before the run.
TEST(DeepStop, TheScratchDirectoryGoesAndTheRunEnds) {
  for (Kind k : {Kind::Zip, Kind::Lzh, Kind::Arj}) {
    SCOPED_TRACE(rt::KindName(k));
    rt::RunBoard b(k);
    const rt::Upload u = rt::GameUpload(100000);
    rt::MakeArchive(k, b.UpDir(), b.UploadName(), u.files);
    const std::vector<std::string> work = rt::Entries(b.Host("WORK"));
    bool held = false;
    qt::RunResult r = rt::RunHeldThenSignalled(qt::BinPath("quillet"), b.NodeRun(), "mkdir:1", SIGTERM, &held);
    ASSERT_TRUE(held) << r.out;
    EXPECT_EQ(r.exitCode, 128 + SIGTERM) << r.out << r.err;
    EXPECT_NE(r.out.find("** ERROR ** Run stopped by SIGTERM\r\n"), std::string::npos) << r.out;
    EXPECT_EQ(rt::Entries(b.Host("WORK")), work);
    EXPECT_EQ(rt::Entries(b.UpDir()), std::vector<std::string>{b.UploadName()});
    const std::vector<std::string> names = NamesOf(k, b.UploadHost());
    // The run's one rewrite comes after the last pass: stopped in the deep pass, the strip
    // pass's deletion is not made either.
    EXPECT_EQ(std::count(names.begin(), names.end(), "OTHERBBS.TXT"), 1) << "deleted after the stop";
    EXPECT_EQ(std::count(names.begin(), names.end(), "X7Q2.TXT"), 1) << "the deep pass deleted after the stop";
    for (const std::string& n : names) EXPECT_EQ(n.find("ADVERT"), std::string::npos) << n;
    EXPECT_EQ(r.out.find("DELETED"), std::string::npos) << r.out;
  }
}

// quilarc's rewrites stop the same way: held at the new archive's flush, SIGTERM leaves the
// archive as it was and nothing beside it; status 19965, exit code 128 + 15.
TEST(QuilarcStop, ADeleteGivenUpLeavesTheArchiveAsItWas) {
  for (Kind k : {Kind::Zip, Kind::Lzh, Kind::Arj}) {
    SCOPED_TRACE(rt::KindName(k));
    qt::TempDir t;
    const std::string name = std::string("GAME.") + rt::Ext(k);
    rt::MakeArchive(k, t.path(), name, kFiles);
    const std::string original = qt::ReadFile(t.path() + "/" + name);
    qt::RunOptions o;
    o.cwd = t.path();
    o.args = {"d", name, "OTHERBBS.TXT"};
    bool held = false;
    qt::RunResult r = rt::RunHeldThenSignalled(qt::BinPath("quilarc"), o, "fsync:1", SIGTERM, &held);
    ASSERT_TRUE(held) << r.out << r.err;
    EXPECT_EQ(r.exitCode, 128 + SIGTERM) << r.out << r.err;
    EXPECT_EQ(r.out, "status 19965: stopped by a signal (nothing changed)\n");
    EXPECT_TRUE(qt::ReadFile(t.path() + "/" + name) == original);
    EXPECT_EQ(rt::Entries(t.path()), std::vector<std::string>{name});
  }
}

// --- Entries planted at the older fixed temporary names, and at the run's kind of names --------

enum class Plant { Directory, LinkToFile, DanglingLink, ReadOnlyFile };
// Where the entry is planted: the fixed name the new archive used to be written under; LZH's
// ".)1("; a name of the kind a run gives its new archive ("." + NAME + mark + "-" + 16 digits).
enum class At { FixedNew, FixedOld, OwnKind };
struct PlantCase {
  Kind kind;
  At at;
  Plant plant;
  const char* label;
};

void PrintTo(const PlantCase& c, std::ostream* os) { *os << rt::Ext(c.kind) << " " << c.label; }

class PlantedEntry : public ::testing::TestWithParam<PlantCase> {};

// Something that is not a leftover of the engine at a fixed temporary name or at a name of the
// run's kind (a directory, a link, a read-only file nobody may erase) no longer keeps the upload
// from being stripped: the run's new archive has a name of its own. A directory or link stays as
// it was and is never followed; nothing of the run's own is left beside what was planted.
TEST_P(PlantedEntry, DoesNotBlockTheRewrite) {
  const PlantCase c = GetParam();
  StripBoard b(c.kind);
  rt::MakeArchive(c.kind, b.UpDir(), b.UploadName(), kFiles);
  const std::string plantedName = c.at == At::FixedOld   ? rt::OldTemp(c.kind, "GAME")
                                  : c.at == At::FixedNew ? rt::NewTemp(c.kind, "GAME")
                                                         : rt::OwnPrefix(c.kind, b.UploadName()) + "0123456789abcdef";
  const std::string planted = b.Up(plantedName);
  const std::string target = b.Host("ELSEWHERE.DAT");
  qt::WriteFile(target, "precious");
  switch (c.plant) {
    case Plant::Directory:
      ASSERT_EQ(mkdir(planted.c_str(), 0755), 0);
      qt::WriteFile(planted + "/INSIDE.DAT", "kept");
      break;
    case Plant::LinkToFile: ASSERT_EQ(symlink(target.c_str(), planted.c_str()), 0); break;
    case Plant::DanglingLink: ASSERT_EQ(symlink(b.Host("NOWHERE.DAT").c_str(), planted.c_str()), 0); break;
    case Plant::ReadOnlyFile:
      qt::WriteFile(planted, "read-only, in the way");
      ASSERT_EQ(chmod(planted.c_str(), 0444), 0);
      break;
  }
  qt::RunResult r = qt::Run(qt::BinPath("quillet"), b.NodeRun());
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("NOT DELETED"), std::string::npos) << r.out;
  EXPECT_EQ(NamesOf(c.kind, b.UploadHost()), kStripped);
  EXPECT_TRUE(rt::TestsClean(c.kind, b.UploadHost()));
  EXPECT_EQ(qt::ReadFile(target), "precious");
  EXPECT_FALSE(qt::PathExists(b.Host("NOWHERE.DAT")));
  EXPECT_EQ(rt::OwnLeftovers(c.kind, b.UpDir(), b.UploadName()),
            c.at == At::OwnKind ? std::vector<std::string>{plantedName} : std::vector<std::string>{});
  struct stat st {};
  ASSERT_EQ(lstat(planted.c_str(), &st), 0) << "the planted entry is gone";
  if (c.plant == Plant::Directory) {
    EXPECT_EQ(qt::ReadFile(planted + "/INSIDE.DAT"), "kept");
  }
  if (c.plant == Plant::LinkToFile || c.plant == Plant::DanglingLink) {
    EXPECT_TRUE(S_ISLNK(st.st_mode));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, PlantedEntry,
    ::testing::Values(PlantCase{Kind::Zip, At::FixedNew, Plant::Directory, "Directory"},
                      PlantCase{Kind::Zip, At::FixedNew, Plant::LinkToFile, "LinkToFile"},
                      PlantCase{Kind::Zip, At::FixedNew, Plant::DanglingLink, "DanglingLink"},
                      PlantCase{Kind::Zip, At::FixedNew, Plant::ReadOnlyFile, "ReadOnlyFile"},
                      PlantCase{Kind::Lzh, At::FixedNew, Plant::Directory, "Directory"},
                      PlantCase{Kind::Lzh, At::FixedNew, Plant::ReadOnlyFile, "ReadOnlyFile"},
                      PlantCase{Kind::Lzh, At::FixedOld, Plant::Directory, "OldDirectory"},
                      PlantCase{Kind::Lzh, At::FixedOld, Plant::DanglingLink, "OldDanglingLink"},
                      PlantCase{Kind::Arj, At::FixedNew, Plant::Directory, "Directory"},
                      PlantCase{Kind::Arj, At::FixedNew, Plant::LinkToFile, "LinkToFile"},
                      PlantCase{Kind::Arj, At::FixedNew, Plant::DanglingLink, "DanglingLink"},
                      PlantCase{Kind::Arj, At::FixedNew, Plant::ReadOnlyFile, "ReadOnlyFile"},
                      PlantCase{Kind::Arj, At::OwnKind, Plant::Directory, "OwnKindDirectory"},
                      PlantCase{Kind::Arj, At::OwnKind, Plant::LinkToFile, "OwnKindLinkToFile"},
                      PlantCase{Kind::Arj, At::OwnKind, Plant::DanglingLink, "OwnKindDanglingLink"},
                      PlantCase{Kind::Arj, At::OwnKind, Plant::ReadOnlyFile, "OwnKindReadOnlyFile"}),
    [](const auto& info) { return rt::KindName(info.param.kind) + "_" + info.param.label; });

// A leftover of the run's kind that cannot be erased (read-only) is never taken for a file to
// add, also when its 8.3 form, shared with the new archive being written, answers to neither:
// an add of every file next to the archive adds the one new file and nothing of the rewrite's.
TEST(UnerasableLeftover, IsNeverAdded) {
  for (Kind k : {Kind::Zip, Kind::Lzh, Kind::Arj}) {
    SCOPED_TRACE(rt::KindName(k));
    qt::TempDir t;
    const std::string name = std::string("S.") + rt::Ext(k);
    rt::MakeArchive(k, t.path(), name, {kFiles[0]});
    const std::string leftover = t.path() + "/" + rt::OwnPrefix(k, name) + "1-deadbeef";
    qt::WriteFile(leftover, "an unfinished new archive");
    ASSERT_EQ(chmod(leftover.c_str(), 0444), 0);
    qt::WriteFile(t.path() + "/NEW.TXT", "new");
    qt::RunOptions o;
    o.cwd = t.path();
    o.args = {"a", name, "*.*"};
    qt::RunResult r = qt::Run(qt::BinPath("quilarc"), o);
    EXPECT_EQ(r.out, "status 0\n") << r.err;
    std::vector<std::string> names = NamesOf(k, t.path() + "/" + name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"GAME.EXE", "NEW.TXT"}));
    EXPECT_EQ(qt::ReadFile(leftover), "an unfinished new archive");
    EXPECT_EQ(rt::OwnLeftovers(k, t.path(), name).size(), 1u);
  }
}

// --- Leftovers tied, or not, to the upload -----------------------------------------------------

enum class Tie { Own, OwnDamagedInPlace, OtherDirectory, OtherArchiveName, ReplacedUpload, RecordChanged };
struct TieCase {
  Kind kind;
  Tie tie;
  bool takenBack;
  const char* label;
};

void PrintTo(const TieCase& c, std::ostream* os) { *os << rt::Ext(c.kind) << " " << c.label; }

class TiedLeftover : public ::testing::TestWithParam<TieCase> {};

// The upload's name is missing or holds a damaged archive, and a complete new archive lies next
// to it under a temporary name of a run's own. The run takes it back only when its record ties
// it to this very upload: made here, from this archive (still the same file, of the same size,
// time stamp and end, when it is damaged in place). One made from another upload (in another
// directory, or from another archive, copied over under this one's names; from the upload
// this one replaced) or with a record changed stays where it is, and so does the upload.
TEST_P(TiedLeftover, IsTakenBackOnlyWhenItIsThisUploads) {
  const TieCase c = GetParam();
  StripBoard b(c.kind);
  const std::string name = b.UploadName();
  rt::MakeArchive(c.kind, b.UpDir(), name, kFiles);
  const std::string original = qt::ReadFile(b.UploadHost());
  rt::Made m;
  auto copyOver = [&](const std::string& fromDir, const std::string& fromName) {
    // Each name of the leftover, under the same run's names for this upload.
    for (const std::string& n : m.names) {
      std::string to = rt::OwnPrefix(c.kind, name) + n.substr(rt::OwnPrefix(c.kind, fromName).size());
      qt::WriteFile(b.Up(to), qt::ReadFile(fromDir + "/" + n));
      std::remove((fromDir + "/" + n).c_str());
    }
  };
  switch (c.tie) {
    case Tie::Own:
    case Tie::RecordChanged:
      m = rt::KilledBeforeTheRename(c.kind, b.UpDir(), name);
      std::remove(b.UploadHost().c_str());
      break;
    case Tie::OwnDamagedInPlace: {
      m = rt::KilledBeforeTheRename(c.kind, b.UpDir(), name);
      // Its first bytes overwritten, its size and time stamp kept: the same file, damaged.
      struct stat st = rt::StatOf(b.UploadHost());
      FILE* f = std::fopen(b.UploadHost().c_str(), "r+b");
      ASSERT_NE(f, nullptr);
      std::fputs("XXXXXXXX", f);
      std::fclose(f);
      const struct timespec times[2] = {st.st_atim, st.st_mtim};
      ASSERT_EQ(utimensat(AT_FDCWD, b.UploadHost().c_str(), times, 0), 0);
      break;
    }
    case Tie::OtherDirectory: {
      const std::string other = b.Host("OTHERUP");
      std::filesystem::create_directories(other);
      rt::MakeArchive(c.kind, other, name, kFiles);
      m = rt::KilledBeforeTheRename(c.kind, other, name);
      copyOver(other, name);
      std::remove(b.UploadHost().c_str());
      break;
    }
    case Tie::OtherArchiveName: {
      const std::string otherName = std::string("OTHER.") + rt::Ext(c.kind);
      rt::MakeArchive(c.kind, b.UpDir(), otherName, kFiles);
      m = rt::KilledBeforeTheRename(c.kind, b.UpDir(), otherName);
      copyOver(b.UpDir(), otherName);
      std::remove(b.Up(otherName).c_str());
      std::remove(b.UploadHost().c_str());
      break;
    }
    case Tie::ReplacedUpload:
      m = rt::KilledBeforeTheRename(c.kind, b.UpDir(), name);
      // A new upload of the same name, cut short: another file, not the one the leftover is of.
      std::remove(b.UploadHost().c_str());
      qt::WriteFile(b.UploadHost(), original.substr(0, original.size() / 2));
      break;
  }
  if (c.tie == Tie::RecordChanged) {
    for (const std::string& n : m.names) {
      if (n.find(rt::kRecordSuffix) == std::string::npos) continue;
      std::string text = qt::ReadFile(b.Up(n));
      const size_t at = text.find("\nnew ");
      ASSERT_NE(at, std::string::npos) << text;
      text[at + 5] = text[at + 5] == '9' ? '8' : '9';
      qt::WriteFile(b.Up(n), text);
    }
  }
  ASSERT_FALSE(m.bytes.empty());
  ASSERT_EQ(rt::OwnLeftovers(c.kind, b.UpDir(), name).size(), 2u);
  const std::string before = qt::TreeSnapshot(b.UpDir());
  qt::RunResult r = qt::Run(qt::BinPath("quillet"), b.NodeRun());
  if (c.takenBack) {
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(qt::ReadFile(b.UploadHost()) == m.bytes) << "not the leftover";
    EXPECT_EQ(rt::Entries(b.UpDir()), std::vector<std::string>{name});
    EXPECT_EQ(NamesOf(c.kind, b.UploadHost()), kStripped);
  } else {
    EXPECT_EQ(qt::TreeSnapshot(b.UpDir()), before) << r.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ties, TiedLeftover,
    ::testing::Values(TieCase{Kind::Zip, Tie::Own, true, "Own"},
                      TieCase{Kind::Zip, Tie::OwnDamagedInPlace, true, "OwnDamagedInPlace"},
                      TieCase{Kind::Zip, Tie::OtherDirectory, false, "OtherDirectory"},
                      TieCase{Kind::Zip, Tie::OtherArchiveName, false, "OtherArchiveName"},
                      TieCase{Kind::Zip, Tie::ReplacedUpload, false, "ReplacedUpload"},
                      TieCase{Kind::Zip, Tie::RecordChanged, false, "RecordChanged"},
                      TieCase{Kind::Lzh, Tie::Own, true, "Own"},
                      TieCase{Kind::Lzh, Tie::OwnDamagedInPlace, true, "OwnDamagedInPlace"},
                      TieCase{Kind::Lzh, Tie::OtherDirectory, false, "OtherDirectory"},
                      TieCase{Kind::Lzh, Tie::OtherArchiveName, false, "OtherArchiveName"},
                      TieCase{Kind::Lzh, Tie::ReplacedUpload, false, "ReplacedUpload"},
                      TieCase{Kind::Arj, Tie::Own, true, "Own"},
                      TieCase{Kind::Arj, Tie::OwnDamagedInPlace, true, "OwnDamagedInPlace"},
                      TieCase{Kind::Arj, Tie::OtherDirectory, false, "OtherDirectory"},
                      TieCase{Kind::Arj, Tie::OtherArchiveName, false, "OtherArchiveName"},
                      TieCase{Kind::Arj, Tie::ReplacedUpload, false, "ReplacedUpload"},
                      TieCase{Kind::Arj, Tie::RecordChanged, false, "RecordChanged"}),
    [](const auto& info) { return rt::KindName(info.param.kind) + "_" + info.param.label; });

}  // namespace
