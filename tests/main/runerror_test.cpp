// The main program's own stops, through the built programs: every missing, unreadable or short
// file of its own gives "Runtime error", DOS's number and the place, on the local screen only,
// with the number as exit code; the refusal outside Extdiz.Bat gives exit code 100. Nothing is
// written in any of these runs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "support/board.h"
#include "support/env.h"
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
  // The line after it that says what to fix (none after the refusal).
  std::function<std::string(const Board&)> note;
};

// A file of the board as the host sees it.
std::string HostOf(const Board& b, const std::string& rel) { return qt::RealPath(b.root()) + "/" + rel; }
std::function<std::string(const Board&)> At(const std::string& rel, const std::string& words,
                                            const std::string& before = "") {
  return [=](const Board& b) { return before + HostOf(b, rel) + ": " + words; };
}
const std::string kShort = "read past the end (the file is cut short)";
const std::string kMissing = "file not found";
const std::string kReadOnly = "access denied (read-only: no write permission)";
const std::string kDirectory = "access denied (a directory, not a file)";
const std::string kQuilcfg1 = " (quilcfg 1 writes it, in the directory Quillet runs in)";

std::string RunError(int code, const char* place) {
  return "Runtime error " + std::to_string(code) + " at " + place + ".";
}

void ReadOnly(const std::string& path) { chmod(path.c_str(), 0444); }

// Node "01": the door reads CONFIG.1 and SXDOOR.1, the program Config.01, Sxdoor.01, quillet.01.
void Node01(RunOptions& o) { o.args = {"01"}; }

const StopCase kStopCases[] = {
    {"ConfigForTypedNodeMissing", [](Board&, RunOptions& o) { Node01(o); }, 2,
     RunError(2, "LoadBbsContext.Config"), At("BBS/Config.01", kMissing)},
    {"ConfigShort",
     [](Board& b, RunOptions&) { qt::WriteFile(b.host("BBS/CONFIG.1"), qt::ConfigBytes(b.config).substr(0, 9999)); },
     100, RunError(100, "LoadBbsContext.Config"), At("BBS/CONFIG.1", kShort)},
    // The configuration is opened for reading and writing.
    {"ConfigReadOnly", [](Board& b, RunOptions&) { ReadOnly(b.host("BBS/CONFIG.1")); }, 5,
     RunError(5, "LoadBbsContext.Config"), At("BBS/CONFIG.1", kReadOnly)},
    {"SxdoorForTypedNodeMissing",
     [](Board& b, RunOptions& o) {
       Node01(o);
       b.WriteConfig("Config.01");
     },
     2, RunError(2, "LoadBbsContext.Sxdoor"), At("BBS/DOOR/Sxdoor.01", kMissing)},
    {"SxdoorShort",
     [](Board& b, RunOptions&) {
       qt::WriteFile(b.host("BBS/DOOR/SXDOOR.1"), qt::SxdoorBytes(b.sxdoor).substr(0, 1452));
     },
     100, RunError(100, "LoadBbsContext.Sxdoor"), At("BBS/DOOR/SXDOOR.1", kShort)},
    {"NoUploadRecorded",
     [](Board& b, RunOptions&) {
       b.sxdoor.uploadPath = "";
       b.WriteSxdoor();
     },
     100, "** ERROR ** Quillet _MUST_ be used in Extdiz.Bat", nullptr},
    // The refusal comes before the upload or the settings are looked at.
    {"NoUploadRecordedNoSettings",
     [](Board& b, RunOptions&) {
       b.sxdoor.uploadPath = "";
       b.WriteSxdoor();
       std::remove(b.host("NODE/quillet.1").c_str());
     },
     100, "** ERROR ** Quillet _MUST_ be used in Extdiz.Bat", nullptr},
    {"UploadMissing", [](Board& b, RunOptions&) { std::remove(b.host("UP/GAME.ZIP").c_str()); }, 2,
     RunError(2, "LoadBbsContext.Upload"), At("UP/GAME.ZIP", kMissing)},
    {"UploadDirectoryMissing",
     [](Board& b, RunOptions&) {
       b.sxdoor.uploadPath = b.Path("GONE\\GAME.ZIP");
       b.WriteSxdoor();
     },
     3, RunError(3, "LoadBbsContext.Upload"),
     [](const Board& b) { return b.Path("GONE\\GAME.ZIP") + ": path not found (no directory " + HostOf(b, "GONE") + ")"; }},
    // The upload is opened for reading and writing: a write-protected one is refused.
    {"UploadReadOnly", [](Board& b, RunOptions&) { ReadOnly(b.host("UP/GAME.ZIP")); }, 5,
     RunError(5, "LoadBbsContext.Upload"), At("UP/GAME.ZIP", kReadOnly)},
    {"UploadIsDirectory",
     [](Board& b, RunOptions&) { b.DirectoryInstead("UP/GAME.ZIP"); },
     5, RunError(5, "LoadBbsContext.Upload"), At("UP/GAME.ZIP", kDirectory)},
    // An upload that is not a regular file itself is never opened: a named pipe (whose read
    // would wait for a writer for ever), a symbolic link (to a file elsewhere, which the passes
    // would read and then replace).
    {"UploadIsNamedPipe",
     [](Board& b, RunOptions&) {
       b.sxdoor.uploadPath = b.Path("UP\\GAME.LZH");
       b.WriteSxdoor();
       ASSERT_EQ(mkfifo(b.host("UP/GAME.LZH").c_str(), 0644), 0);
     },
     5, RunError(5, "LoadBbsContext.Upload"), At("UP/GAME.LZH", "access denied (a named pipe, not a file)")},
    {"UploadIsSymbolicLink",
     [](Board& b, RunOptions&) {
       qt::WriteFile(b.host("BBS/OUTSIDE.ZIP"), "the board's own file");
       std::remove(b.host("UP/GAME.ZIP").c_str());
       ASSERT_EQ(symlink(b.host("BBS/OUTSIDE.ZIP").c_str(), b.host("UP/GAME.ZIP").c_str()), 0);
     },
     5, RunError(5, "LoadBbsContext.Upload"), At("UP/GAME.ZIP", "access denied (a symbolic link, not followed)")},
    {"SettingsMissing", [](Board& b, RunOptions&) { std::remove(b.host("NODE/quillet.1").c_str()); }, 2,
     RunError(2, "LoadSettings"), At("NODE/quillet.1", kMissing + kQuilcfg1, "Settings file ")},
    {"SettingsShort",
     [](Board& b, RunOptions&) { qt::WriteFile(b.host("NODE/quillet.1"), qt::SettingsBytes(b.settings).substr(0, 188)); },
     100, RunError(100, "LoadSettings"), At("NODE/quillet.1", kShort, "Settings file ")},
    {"SettingsEmpty", [](Board& b, RunOptions&) { qt::WriteFile(b.host("NODE/quillet.1"), ""); }, 100,
     RunError(100, "LoadSettings"), At("NODE/quillet.1", kShort, "Settings file ")},
    {"SettingsIsDirectory",
     [](Board& b, RunOptions&) { b.DirectoryInstead("NODE/quillet.1"); },
     5, RunError(5, "LoadSettings"), At("NODE/quillet.1", kDirectory, "Settings file ")},
    // "01" and "1" name different settings files.
    {"SettingsForTypedNodeMissing",
     [](Board& b, RunOptions& o) {
       Node01(o);
       b.WriteConfig("Config.01");
       b.WriteSxdoor("Sxdoor.01");
     },
     2, RunError(2, "LoadSettings"),
     At("NODE/quillet.01", kMissing + " (quilcfg 01 writes it, in the directory Quillet runs in)", "Settings file ")},
    // The settings file is looked for in the directory the program was started in; the report
    // says where that was.
    {"SettingsInAnotherDirectory", [](Board& b, RunOptions& o) { o.cwd = b.host("WORK"); }, 2,
     RunError(2, "LoadSettings"), At("WORK/quillet.1", kMissing + kQuilcfg1, "Settings file ")},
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
  EXPECT_EQ(r.out, qt::BannerBytes() + c.report + qt::kCrLf + (c.note ? "  " + c.note(board) + qt::kCrLf : ""));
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
