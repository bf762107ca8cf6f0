// A whole System/X run over an ARJ upload made by arj: strip, deep and advertisement passes, every
// line on the local screen byte for byte, the upload tested clean by arj afterwards; an archive
// under a name of no known kind found by its bytes, and a self-extractor under an .EXE name
// left alone (a program stays a program).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "passes.h"
#include "support/board.h"
#include "support/expected.h"
#include "support/runner.h"

namespace {

using pt::Sh;

constexpr const char* kTemplate = "Uploaded by @25LNAME\r\n";

pt::Files Game() {
  std::string exe = "MZ";
  for (int i = 0; i < 3000; ++i) exe += static_cast<char>((i * 151 + 3) & 0xFF);
  return {{"GAME.EXE", exe},
          {"OTHERBBS.TXT", "Call THE OTHER BBS at 555-0199!\r\n"},
          {"X7Q2.TXT", "Best board in town, call now!\r\n"},
          {"HALF.DAT", pt::ShareBytes(50, 4)},
          {"FILE_ID.DIZ", "Starfall - a game\r\n"}};
}

struct RunCase {
  const char* upload;    // the upload's name
  const char* switches;  // arj's
  bool processed;        // false: the run leaves the upload as it is, without a line
};

class ArjRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(ArjRun, StripDeepAndAdd) {
  const RunCase& c = GetParam();
  qt::Board board(true);
  board.settings.strip = 1;
  board.settings.stripList = "D:\\NODE\\STRIP.LST";
  board.settings.addList = "D:\\NODE\\ADS.LST";
  board.settings.logPath = "DEEP.LOG";
  board.settings.deletePercent = 90;
  board.settings.logPercent = 40;
  board.settings.deepMode = 1;
  board.settings.add = 1;
  board.WriteConfig();
  board.sxdoor.uploadPath = std::string("D:\\UP\\") + c.upload;
  board.WriteSxdoor();
  board.WriteSettings();
  qt::WriteFile(board.host("NODE/STRIP.LST"), "OTHERBBS.TXT\r\n");
  qt::WriteFile(board.host("NODE/ADS.LST"), "1\r\nD:\\NODE\\ADVERT.TXT\r\n");
  qt::WriteFile(board.host("NODE/ADVERT.TXT"), kTemplate);
  qt::TempDir src;
  pt::WriteFiles(src.path(), Game());
  int rc = 0;
  Sh("cd " + pt::ShellQuote(src.path()) + " && arj a -y " + c.switches + " " + pt::ShellQuote(src / "made.arj") +
         pt::NameList(Game()) + " >/dev/null 2>&1",
     &rc);
  ASSERT_EQ(rc, 0);
  const std::string made = qt::ReadFile(src / "made.arj");  // with -je a self-extractor, under that name
  ASSERT_GT(made.size(), 100u);
  qt::WriteFile(board.host(std::string("UP/") + c.upload), made);

  const qt::RunResult r = qt::Run(qt::BinPath("quillet"), board.NodeRun());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  if (!c.processed) {
    EXPECT_EQ(r.out, qt::QuietRunBytes());
    EXPECT_TRUE(qt::ReadFile(board.host(std::string("UP/") + c.upload)) == made);
    return;
  }
  EXPECT_EQ(r.out, qt::BannerBytes() + pt::CrLfLines({pt::Unwanted("OTHERBBS.TXT"), pt::Deleted("X7Q2.TXT", 100),
                                                      pt::Logged("HALF.DAT", 50), pt::Added("ADVERT.TXT")}) +
                       qt::kCrLf);
  // arj gives a name without .arj its own extension: it tests a copy.
  qt::WriteFile(src / "check.arj", qt::ReadFile(board.host(std::string("UP/") + c.upload)));
  Sh("arj t -y " + pt::ShellQuote(src / "check.arj") + " >/dev/null 2>&1", &rc);
  EXPECT_EQ(rc, 0);
  std::vector<std::string> names = pt::Lines(Sh("lsar " + pt::ShellQuote(src / "check.arj") + " 2>/dev/null"));
  if (!names.empty()) names.erase(names.begin());
  EXPECT_EQ(names, (std::vector<std::string>{"GAME.EXE", "HALF.DAT", "FILE_ID.DIZ", "ADVERT.TXT"}));
}

INSTANTIATE_TEST_SUITE_P(Uploads, ArjRun,
                         ::testing::Values(RunCase{"GAME.ARJ", "-m1", true}, RunCase{"GAME.ARJ", "-m4", true},
                                           RunCase{"GAME.ARJ", "-je -m2", true},
                                           RunCase{"GAME.EXE", "-je -m2", false}, RunCase{"GAME.BIN", "-m3", true}));

}  // namespace
