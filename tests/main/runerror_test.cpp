// The main program's own stops, through the built programs: every missing, unreadable or short
// file of its own gives "Runtime error", DOS's number and the place, on the local screen only,
// with the number as exit code; the refusal outside Extdiz.Bat gives exit code 100. Nothing is
// written in any of these runs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>

#include "support/board.h"
#include "support/expected.h"
#include "support/runner.h"

namespace {

using qt::Board;
using qt::RunOptions;

struct StopCase {
  const char* name;
  std::function<void(Board&, RunOptions&)> setup;  // the board is written for node 1 first
  int exitCode;
  std::string report;  // the local screen's line after the banner
};

std::string RunError(int code, const char* place) {
  return "Runtime error " + std::to_string(code) + " at " + place + ".";
}

void ReadOnly(const std::string& path) { chmod(path.c_str(), 0444); }

// Node "01": the door reads CONFIG.1 and SXDOOR.1, the program Config.01, Sxdoor.01, quillet.01.
void Node01(RunOptions& o) { o.args = {"01"}; }

const StopCase kStopCases[] = {
    {"ConfigForTypedNodeMissing", [](Board&, RunOptions& o) { Node01(o); }, 2,
     RunError(2, "LoadBbsContext.Config")},
    {"ConfigShort",
     [](Board& b, RunOptions&) { qt::WriteFile(b.host("BBS/CONFIG.1"), qt::ConfigBytes(b.config).substr(0, 9999)); },
     100, RunError(100, "LoadBbsContext.Config")},
    // The configuration is opened for reading and writing.
    {"ConfigReadOnly", [](Board& b, RunOptions&) { ReadOnly(b.host("BBS/CONFIG.1")); }, 5,
     RunError(5, "LoadBbsContext.Config")},
    {"SxdoorForTypedNodeMissing",
     [](Board& b, RunOptions& o) {
       Node01(o);
       b.WriteConfig("Config.01");
     },
     2, RunError(2, "LoadBbsContext.Sxdoor")},
    {"SxdoorShort",
     [](Board& b, RunOptions&) {
       qt::WriteFile(b.host("BBS/DOOR/SXDOOR.1"), qt::SxdoorBytes(b.sxdoor).substr(0, 1452));
     },
     100, RunError(100, "LoadBbsContext.Sxdoor")},
    {"NoUploadRecorded",
     [](Board& b, RunOptions&) {
       b.sxdoor.uploadPath = "";
       b.WriteSxdoor();
     },
     100, "** ERROR ** Quillet _MUST_ be used in Extdiz.Bat"},
    // The refusal comes before the upload or the settings are looked at.
    {"NoUploadRecordedNoSettings",
     [](Board& b, RunOptions&) {
       b.sxdoor.uploadPath = "";
       b.WriteSxdoor();
       std::remove(b.host("NODE/quillet.1").c_str());
     },
     100, "** ERROR ** Quillet _MUST_ be used in Extdiz.Bat"},
    {"UploadMissing", [](Board& b, RunOptions&) { std::remove(b.host("UP/GAME.ZIP").c_str()); }, 2,
     RunError(2, "LoadBbsContext.Upload")},
    {"UploadDirectoryMissing",
     [](Board& b, RunOptions&) {
       b.sxdoor.uploadPath = b.Path("GONE\\GAME.ZIP");
       b.WriteSxdoor();
     },
     3, RunError(3, "LoadBbsContext.Upload")},
    // The upload is opened for reading and writing: a write-protected one is refused.
    {"UploadReadOnly", [](Board& b, RunOptions&) { ReadOnly(b.host("UP/GAME.ZIP")); }, 5,
     RunError(5, "LoadBbsContext.Upload")},
    {"UploadIsDirectory",
     [](Board& b, RunOptions&) { b.DirectoryInstead("UP/GAME.ZIP"); },
     5, RunError(5, "LoadBbsContext.Upload")},
    {"SettingsMissing", [](Board& b, RunOptions&) { std::remove(b.host("NODE/quillet.1").c_str()); }, 2,
     RunError(2, "LoadSettings")},
    {"SettingsShort",
     [](Board& b, RunOptions&) { qt::WriteFile(b.host("NODE/quillet.1"), qt::SettingsBytes(b.settings).substr(0, 188)); },
     100, RunError(100, "LoadSettings")},
    {"SettingsEmpty", [](Board& b, RunOptions&) { qt::WriteFile(b.host("NODE/quillet.1"), ""); }, 100,
     RunError(100, "LoadSettings")},
    {"SettingsIsDirectory",
     [](Board& b, RunOptions&) { b.DirectoryInstead("NODE/quillet.1"); },
     5, RunError(5, "LoadSettings")},
    // "01" and "1" name different settings files.
    {"SettingsForTypedNodeMissing",
     [](Board& b, RunOptions& o) {
       Node01(o);
       b.WriteConfig("Config.01");
       b.WriteSxdoor("Sxdoor.01");
     },
     2, RunError(2, "LoadSettings")},
    // The settings file is looked for in the directory the program was started in.
    {"SettingsInAnotherDirectory", [](Board& b, RunOptions& o) { o.cwd = b.host("WORK"); }, 2,
     RunError(2, "LoadSettings")},
};

class MainStop : public ::testing::TestWithParam<std::tuple<StopCase, const char*>> {};

TEST_P(MainStop, ReportsOnTheLocalScreenAndWritesNothing) {
  const auto& [c, program] = GetParam();
  Board board;
  board.WriteAll();
  RunOptions o = board.NodeRun();
  c.setup(board, o);
  std::string before = qt::TreeSnapshot(board.root());
  qt::RunResult r = qt::Run(qt::BinPath(program), o);
  EXPECT_EQ(r.exitCode, c.exitCode);
  EXPECT_EQ(r.out, qt::BannerBytes() + c.report + qt::kCrLf);
  EXPECT_EQ(qt::TreeSnapshot(board.root()), before) << "a stopped run wrote a file";
}

INSTANTIATE_TEST_SUITE_P(Main, MainStop,
                         ::testing::Combine(::testing::ValuesIn(kStopCases), ::testing::Values("quillet", "quilletfos")),
                         qt::CaseAndBuildName());

// The report and the refusal go to the local screen only: the caller sees the banner.
TEST(MainStopLine, CallerSeesOnlyTheBanner) {
  for (bool refuse : {false, true}) {
    Board board;
    board.sxdoor.baudRate = 2400;
    if (refuse) board.sxdoor.uploadPath = "";
    board.WriteAll();
    if (!refuse) std::remove(board.host("NODE/quillet.1").c_str());
    qt::SocketPair sp;
    RunOptions o = board.NodeRun();
    qt::HandOverFossilLine(o, sp);
    qt::RunResult r = qt::Run(qt::BinPath("quilletfos"), o);
    EXPECT_EQ(r.exitCode, refuse ? 100 : 2);
    EXPECT_EQ(r.line, qt::BannerBytes());
    EXPECT_NE(r.out.find(refuse ? "** ERROR **" : "Runtime error 2"), std::string::npos);
  }
}

// Runs that get through: bytes after the settings record are never read, SYSTEM may end in a
// separator, and a board on a mapped DOS drive works as one on host paths.
struct GoodCase {
  const char* name;
  bool useDrive;
  std::function<void(Board&, RunOptions&)> setup;
};

const GoodCase kGoodCases[] = {
    {"SettingsLongerThanARecord", false,
     [](Board& b, RunOptions&) {
       qt::WriteFile(b.host("NODE/quillet.1"), qt::SettingsBytes(b.settings) + std::string(300, '\xFF'));
     }},
    {"BoardOnDriveD", true, [](Board&, RunOptions&) {}},
    {"BoardOnDriveDSystemEndsInBackslash", true, [](Board&, RunOptions& o) { o.env["SYSTEM"] = "D:\\BBS\\"; }},
    {"NodeTextAsTypedForAllFiles", false,
     [](Board& b, RunOptions& o) {
       Node01(o);
       b.WriteConfig("Config.01");
       b.WriteSxdoor("Sxdoor.01");
       b.WriteSettings("quillet.01");
     }},
    {"EmptyUploadFile", false, [](Board& b, RunOptions&) { b.WriteUpload(""); }},
};

class MainQuietRun : public ::testing::TestWithParam<GoodCase> {};

TEST_P(MainQuietRun, BannerAndOneEmptyLine) {
  const GoodCase& c = GetParam();
  Board board(c.useDrive);
  board.WriteAll();
  RunOptions o = board.NodeRun();
  c.setup(board, o);
  std::string before = qt::TreeSnapshot(board.root());
  qt::RunResult r = qt::Run(qt::BinPath("quillet"), o);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, qt::QuietRunBytes());
  EXPECT_EQ(qt::TreeSnapshot(board.root()), before);
}

INSTANTIATE_TEST_SUITE_P(Main, MainQuietRun, ::testing::ValuesIn(kGoodCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
