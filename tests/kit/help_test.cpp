// -h, --help and --version of the four programs, the Linux way: taken from the first argument
// before anything else, answered on standard output with LF line ends and exit code 0, and
// nothing else done (no door start-up, no settings file, the upload untouched). Every other
// first argument keeps the meaning it had.
#include <gtest/gtest.h>

#include <tuple>

#include "kit/example.h"
#include "support/board.h"
#include "support/expected.h"
#include "support/oracle.h"
#include "support/runner.h"
#include "support/tempdir.h"

namespace {

const char* const kPrograms[] = {"quillet", "quilletfos", "quilcfg", "quilarc"};
const std::string kVersion = QUILLET_VERSION;

// A board on which node 1 does something visible: a text upload that the advertisement pass
// appends to. The editor's answers are piped in, so a quilcfg that took the option for a node
// would write a settings file.
class Kit : public ::testing::Test {
 protected:
  Kit() {
    board.sxdoor.uploadPath = board.Path("UP\\GAME.TXT");
    board.settings.add = 1;
    board.settings.addList = board.Path("ADS.LST");
    board.WriteConfig();
    board.WriteSxdoor();
    board.WriteSettings();
    board.WriteUpload("the upload\r\n", "GAME.TXT");
    qt::WriteFile(board.host("ADS.LST"), "1\r\n" + board.Path("AD.TXT") + "\r\n");
    qt::WriteFile(board.host("AD.TXT"), "Uploaded by @20LNAME\r\n");
  }
  qt::RunResult RunIn(const std::string& program, std::vector<std::string> args) const {
    qt::RunOptions o = board.NodeRun();
    o.args = std::move(args);
    o.input = "yyADS.LST\nyS.LST\ny95\n70\nQ.LOG\n";
    return qt::Run(qt::BinPath(program), o);
  }
  qt::Board board;
};

class Answers : public Kit, public ::testing::WithParamInterface<std::tuple<const char*, const char*>> {};

TEST_P(Answers, OnStandardOutputAndNothingElse) {
  const std::string program = std::get<0>(GetParam());
  const std::string option = std::get<1>(GetParam());
  const std::string before = qt::TreeSnapshot(board.root());
  // Alone, and with a node number after it: the option is what counts.
  for (std::vector<std::string> args : {std::vector<std::string>{option}, std::vector<std::string>{option, "1"}}) {
    qt::RunResult r = RunIn(program, args);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.find('\r'), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("System/X DoorKit"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Quillet v1.0"), std::string::npos) << r.out;
    EXPECT_EQ(qt::TreeSnapshot(board.root()), before) << program << " " << option;
    if (option == "--version") {
      EXPECT_EQ(r.out, program + " " + kVersion + "\nCopyright (c) 2026 The Quillet developers. MIT licence.\n");
    } else {
      const std::string first = program == "quilarc" ? "quilarc: " : "Usage: " + program + " NODE";
      EXPECT_EQ(r.out.rfind(first, 0), 0u) << r.out;
      EXPECT_NE(r.out.find("--version"), std::string::npos) << r.out;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, Answers,
                         ::testing::Combine(::testing::ValuesIn(kPrograms), ::testing::Values("--help", "-h", "--version")),
                         [](const auto& info) {
                           const std::string o = std::get<1>(info.param);
                           return std::string(std::get<0>(info.param)) +
                                  (o == "--help" ? "_Help" : o == "-h" ? "_H" : "_Version");
                         });

// -h is --help, byte for byte.
TEST_F(Kit, ShortHelpIsTheHelp) {
  for (const char* program : kPrograms) EXPECT_EQ(RunIn(program, {"-h"}).out, RunIn(program, {"--help"}).out) << program;
}

// The fixture's board really does show a run: the advertisement is appended.
TEST_F(Kit, TheBoardRunsWithTheNodeNumber) {
  qt::RunResult r = RunIn("quillet", {"1"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.out.rfind(qt::BannerBytes(), 0), 0u) << r.out;
  EXPECT_NE(qt::ReadFile(board.host("UP/GAME.TXT")), "the upload\r\n");
}

// Each build says in its help which line it uses.
TEST_F(Kit, HelpNamesTheBuildsLine) {
  EXPECT_NE(RunIn("quillet", {"--help"}).out.find("DOSCOM<n>"), std::string::npos);
  EXPECT_EQ(RunIn("quillet", {"--help"}).out.find("FOSSIL_FD"), std::string::npos);
  EXPECT_NE(RunIn("quilletfos", {"--help"}).out.find("FOSSIL_FD"), std::string::npos);
  EXPECT_EQ(RunIn("quilletfos", {"--help"}).out.find("DOSCOM"), std::string::npos);
}

// An answer that can't be written out is a failure, as for any Linux program.
TEST(KitOutput, AFullStandardOutputFails) {
  for (const char* program : kPrograms) {
    for (const char* option : {"--help", "--version"}) {
      int rc = -1;
      qt::Sh(qt::ShellQuote(qt::BinPath(program)) + " " + option + " >/dev/full 2>/dev/null", &rc);
      EXPECT_EQ(rc, 1) << program << " " << option;
    }
  }
}

// Other first arguments mean what they meant: the door's own messages, the editor's node text.
TEST_F(Kit, OtherArgumentsAsBefore) {
  for (const char* program : {"quillet", "quilletfos"}) {
    qt::RunResult r = RunIn(program, {});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, qt::DoorStopBytes(qt::DoorUsageMessage(program))) << program;
    for (const char* arg : {"-H", "--HELP", "help", "--help=1", "-V", "--versions", "-hv"}) {
      r = RunIn(program, {arg});
      EXPECT_EQ(r.exitCode, 0);
      EXPECT_EQ(r.out, qt::DoorStopBytes("\xFE Invalid Node Number!")) << program << " " << arg;
    }
  }
  for (const char* arg : {"-H", "--Show", "--helpme"}) {
    qt::RunResult r = RunIn("quilcfg", {arg, "1"});
    EXPECT_EQ(r.exitCode, 0) << arg << ": " << r.out;
    EXPECT_EQ(qt::ReadFile(board.host("NODE/quillet." + std::string(arg))).size(), 189u) << arg;
  }
  for (const char* arg : {"--helpme", "-H"}) {
    qt::RunResult r = RunIn("quilarc", {arg});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("usage: quilarc ", 0), 0u) << r.err;
  }
}

// The example of quilcfg's help, run as printed, gives the settings it describes.
TEST(KitHelpExample, QuilcfgScriptWritesWhatItSays) {
  qt::RunOptions o;
  o.args = {"--help"};
  kit::ExpectExampleWritesItsSettings(qt::Run(qt::BinPath("quilcfg"), o).out, "D:\\");
}

}  // namespace
