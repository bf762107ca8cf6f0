// Host paths in a board that runs on a mapped drive: a rooted path whose directory exists on the
// host is that host directory, even while the start directory lies in a mapped drive; a rooted
// DOS path is on the current drive. Through the built program, with every pass.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "passes/passes.h"
#include "support/board.h"
#include "support/env.h"
#include "support/expected.h"
#include "support/runner.h"
#include "support/tempdir.h"

namespace {

using qt::Board;
using qt::RunOptions;

// The board's files on drive D: (DOSDRIVE_D is the board's root), node 1 started in D:\NODE.
RunOptions OnDriveD(const Board& board) { return board.NodeRun(); }

struct SystemCase {
  const char* name;
  std::function<std::string(const Board&, const qt::TempDir&)> system;
};

const SystemCase kSystems[] = {
    // Outside every mapped drive: the host directory.
    {"HostPathOutsideTheDrive",
     [](const Board& b, const qt::TempDir& sys) {
       qt::WriteFile(sys / "CONFIG.1", qt::ConfigBytes(b.config));
       return sys.path();
     }},
    // Inside the mapped drive: the same directory as D:\BBS.
    {"HostPathInsideTheDrive", [](const Board& b, const qt::TempDir&) { return b.host("BBS"); }},
    // A DOS path from the root of the current drive, D:.
    {"DosPathFromTheRoot", [](const Board&, const qt::TempDir&) { return std::string("\\BBS"); }},
    {"DosPathFromTheRootLowerCase", [](const Board&, const qt::TempDir&) { return std::string("/bbs/"); }},
};

class RootedSystem : public ::testing::TestWithParam<SystemCase> {};

TEST_P(RootedSystem, TheBoardRunsFromAMappedDrive) {
  Board board(true);
  board.WriteAll();
  qt::TempDir sys;
  RunOptions o = OnDriveD(board);
  o.env["SYSTEM"] = GetParam().system(board, sys);
  qt::RunResult r = qt::Run(qt::BinPath("quillet"), o);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.out, qt::QuietRunBytes());
}

INSTANTIATE_TEST_SUITE_P(Main, RootedSystem, ::testing::ValuesIn(kSystems),
                         [](const auto& info) { return std::string(info.param.name); });

// A host SYSTEM that does not exist is reported with where it was looked for.
TEST(RootedSystemMissing, TheReportNamesTheHostDirectory) {
  Board board(true);
  board.WriteAll();
  qt::TempDir sys;
  RunOptions o = OnDriveD(board);
  o.env["SYSTEM"] = sys / "gone";
  qt::RunResult r = qt::Run(qt::BinPath("quillet"), o);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, qt::DoorStopBytes("\xFE File Not Found: " + qt::Upper(sys / "gone") + "\\CONFIG.1\r\n  " +
                                     sys / "gone" + "\\CONFIG.1: path not found (no directory " +
                                     qt::RealPath(sys.path()) + "/gone)"));
}

// Every pass with host paths outside the board's drive: the strip list, the advertisement list
// and its template, the log, and the work directory of CONFIG.1. The copies are made, weighed
// and erased in the host work directory, the log is written where its path says, and the
// advertisement lands in the upload.
TEST(RootedPasses, HostPathsOutsideTheDriveWorkInEveryPass) {
  Board board(true);
  qt::TempDir host;
  const std::string lists = host / "lists", work = host / "work", logs = host / "logs";
  for (const std::string& d : {lists, work, logs}) qt::MakeDirs(d);
  if ((lists + "/STRIP.LST").size() > 60) GTEST_SKIP() << "the temporary directory's path is too long for settings";
  qt::WriteFile(lists + "/STRIP.LST", "OTHERBBS.TXT\r\n");
  qt::WriteFile(lists + "/ADS.LST", "1\r\n" + lists + "/AD.TXT\r\n");
  qt::WriteFile(lists + "/AD.TXT", "Uploaded by @20LNAME\r\n");
  board.config.workDir = work;
  board.settings.strip = 1;
  board.settings.deepMode = 1;
  board.settings.add = 1;
  board.settings.stripList = lists + "/STRIP.LST";
  board.settings.addList = lists + "/ADS.LST";
  board.settings.logPath = logs + "/DEEP.LOG";
  board.settings.deletePercent = 101;
  board.settings.logPercent = 50;
  board.WriteConfig();
  board.WriteSxdoor();
  board.WriteSettings();
  const std::string zip = pt::MakeZip(board.host("UP"), "GAME.ZIP",
                                      {{"OTHERBBS.TXT", "Call the other board!\r\n"},
                                       {"README.TXT", "Read me.\r\n"},
                                       {"DATA.BIN", pt::ShareBytes(20)}});
  const std::string driveBefore = qt::TreeSnapshot(board.host("NODE"));

  qt::RunResult r = qt::Run(qt::BinPath("quillet"), OnDriveD(board));
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.out, qt::BannerBytes() + pt::CrLfLines({pt::Unwanted("OTHERBBS.TXT"), pt::Logged("README.TXT", 100),
                                                      pt::Added("AD.TXT"), ""}));
  EXPECT_EQ(qt::ReadFile(logs + "/DEEP.LOG"), pt::LogLine(false, "GAME.ZIP", "README.TXT", 100) + "\r\n");
  EXPECT_EQ(qt::ReadFile(work + "/AD.TXT"), "Uploaded by " + pt::Left("JOHN DOE", 20) + "\r\n");
  EXPECT_EQ(pt::ZipNames(zip), (std::vector<std::string>{"README.TXT", "DATA.BIN", "AD.TXT"}));
  EXPECT_TRUE(pt::ZipTestsClean(zip));
  // Nothing of the passes' own is left behind, and nothing went to the start directory.
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(work)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"AD.TXT"});
  EXPECT_EQ(qt::TreeSnapshot(board.host("NODE")), driveBefore);
}

}  // namespace
