// The start-up file named by "-f FILE" after the node: its settings put in force over the
// environment, the directory to run in, and every way a file can be wrong, each stopping the
// start-up with a message that names the file and the line (exit code 0, nothing written).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "door/startfile.h"
#include "support/board.h"
#include "support/env.h"
#include "support/expected.h"
#include "support/runner.h"
#include "support/tempdir.h"
#include "support/zipdata.h"

namespace {

using qt::Board;
using qt::RunOptions;

const std::string kMark = "\xFE";

// A board on drive D: (DOSDRIVE_D is the board's root), and a run of node 1 as an emulator
// would start it: in a directory of its own that has nothing to do with the board, with an
// environment that holds no setting of the board (or wrong ones), and the file option.
struct FileRun {
  FileRun() : board(true) {
    board.WriteAll();
    o.args = {"1", "-f", board.host("quillet.env")};
    o.cwd = elsewhere.path();
  }
  void File(const std::string& text) const { qt::WriteFile(board.host("quillet.env"), text); }
  qt::RunResult Run(const char* program = "quillet") const { return qt::Run(qt::BinPath(program), o); }
  // The settings that make the board work from anywhere.
  std::string Good() const { return "SYSTEM=D:\\BBS\nDOSDRIVE_D=" + board.root() + "\nDIR=D:\\NODE\n"; }

  Board board;
  qt::TempDir elsewhere;
  RunOptions o;
};

struct GoodFile {
  const char* name;
  std::function<void(FileRun&)> setup;
};

const GoodFile kGoodFiles[] = {
    {"AllInTheFile", [](FileRun& r) { r.File(r.Good()); }},
    // The file's settings win over the environment's.
    {"OverTheEnvironment",
     [](FileRun& r) {
       r.o.env["SYSTEM"] = "C:\\NOWHERE";
       r.o.env["DOSDRIVE_D"] = "/nonexistent";
       r.File(r.Good());
     }},
    // What the file does not name comes from the environment.
    {"PartlyFromTheEnvironment",
     [](FileRun& r) {
       r.o.env["SYSTEM"] = "D:\\BBS";
       r.File("DOSDRIVE_D=" + r.board.root() + "\nDIR=D:\\NODE\n");
     }},
    // DOS text, comments, blanks, names in any case; a 0x1A ends the text.
    {"DosTextCommentsAndBlanks",
     [](FileRun& r) {
       r.File("# the board\r\n; another comment\r\n\r\n   system =  D:\\BBS  \r\n\tDosDrive_d\t=" + r.board.root() +
              "\r\ndir=D:\\NODE\r\n\x1A" + "this is not read\r\n");
     }},
    // A later line wins (an empty value, which takes the variable away: ThePortComesFromTheFile).
    {"LaterLineWins", [](FileRun& r) { r.File("SYSTEM=C:\\NOWHERE\nDIR=D:\\NOPE\n" + r.Good()); }},
    // DIR as a host path, and relative to the file's own directory.
    {"DirAsHostPath",
     [](FileRun& r) { r.File("SYSTEM=D:\\BBS\nDOSDRIVE_D=" + r.board.root() + "\nDIR=" + r.board.host("NODE") + "\n"); }},
    {"DirRelativeToTheFile", [](FileRun& r) { r.File("SYSTEM=D:\\BBS\nDOSDRIVE_D=" + r.board.root() + "\nDIR=NODE\n"); }},
    // Without DIR the program runs in the file's directory; a relative mapping is taken from
    // there too.
    {"DirIsTheFilesDirectory",
     [](FileRun& r) {
       qt::WriteFile(r.board.host("NODE/quillet.env"), "SYSTEM=D:\\BBS\nDOSDRIVE_D=..\n");
       r.o.args = {"1", "-f", r.board.host("NODE/quillet.env")};
     }},
    // A byte-order mark in front of the text is no part of the first name.
    {"ByteOrderMark", [](FileRun& r) { r.File("\xEF\xBB\xBF" + r.Good()); }},
    // A link to the file: relative paths are taken from where the link lies, as it is named.
    {"LinkedFileKeepsItsDirectory",
     [](FileRun& r) {
       qt::WriteFile(r.elsewhere / "real.env", "SYSTEM=D:\\BBS\nDOSDRIVE_D=.\nDIR=NODE\n");
       ASSERT_EQ(symlink((r.elsewhere / "real.env").c_str(), r.board.host("quillet.env").c_str()), 0);
     }},
    // The form is "-f FILE" right after the node; any other argument after it is ignored, as before.
    {"OtherArgumentsIgnored",
     [](FileRun& r) {
       r.o.env = r.board.Env();
       r.o.cwd = r.board.nodeDir();
       r.o.args = {"1", "extra", "-f", "/nonexistent"};
     }},
    {"OptionInAnotherCaseIsNoOption",
     [](FileRun& r) {
       r.o.env = r.board.Env();
       r.o.cwd = r.board.nodeDir();
       r.o.args = {"1", "-F", "/nonexistent"};
     }},
};

class StartFileGood : public ::testing::TestWithParam<std::tuple<GoodFile, const char*>> {};

TEST_P(StartFileGood, RunsFromAnywhere) {
  const auto& [c, program] = GetParam();
  FileRun r;
  c.setup(r);
  qt::RunResult res = r.Run(program);
  EXPECT_EQ(res.exitCode, 0) << res.out;
  EXPECT_EQ(res.out, qt::QuietRunBytes());
}

INSTANTIATE_TEST_SUITE_P(Door, StartFileGood, ::testing::ValuesIn(qt::ForBothBuilds(kGoodFiles)),
                         qt::CaseAndBuildName());

// The settings of the file reach the line too: an empty DOSCOM_NODE1 takes away the
// environment's (which names no device), and DOSCOM1 of the file is the caller's terminal.
TEST(StartFileLine, ThePortComesFromTheFile) {
  FileRun r;
  qt::Pty pty;
  r.board.sxdoor.baudRate = 9600;
  r.board.WriteSxdoor();
  r.o.env["DOSCOM_NODE1"] = "/nonexistent/tty";
  r.o.env["DOSCOM1"] = "/nonexistent/tty";
  r.File(r.Good() + "DOSCOM_NODE1=\nDOSCOM1=" + pty.slaveName + "\n");
  r.o.lineFd = pty.master;
  qt::RunResult res = r.Run();
  EXPECT_EQ(res.exitCode, 0) << res.out;
  EXPECT_EQ(res.line, qt::QuietRunBytes());
}

// And FOSSIL_FD, for the FOSSIL build.
TEST(StartFileLine, TheFossilDescriptorComesFromTheFile) {
  FileRun r;
  qt::SocketPair sp;
  r.board.sxdoor.baudRate = 9600;
  r.board.WriteSxdoor();
  r.o.env["FOSSIL_FD"] = "99";
  r.o.inherit = {sp.fds[1]};
  r.o.lineFd = sp.fds[0];
  r.File(r.Good() + "FOSSIL_FD=" + std::to_string(sp.fds[1]) + "\n");
  qt::RunResult res = r.Run("quilletfos");
  EXPECT_EQ(res.exitCode, 0) << res.out;
  EXPECT_EQ(res.line, qt::QuietRunBytes());
}

// The settings file is looked for in DIR: without one there, the main program's report names
// the file where it was looked for.
TEST(StartFileDir, TheSettingsFileIsLookedForInDir) {
  FileRun r;
  qt::MakeDirs(r.board.host("OTHER"));
  r.File("SYSTEM=D:\\BBS\nDOSDRIVE_D=" + r.board.root() + "\nDIR=D:\\OTHER\n");
  qt::RunResult res = r.Run();
  EXPECT_EQ(res.exitCode, 2);
  EXPECT_EQ(res.out, qt::BannerBytes() + "Runtime error 2 at LoadSettings.\r\n  Settings file " +
                         qt::RealPath(r.board.host("OTHER")) + "/quillet.1: file not found (quilcfg 1 writes it, in "
                                                               "the directory Quillet runs in)\r\n");
}

struct BadFile {
  const char* name;
  std::function<void(FileRun&)> setup;
  std::function<std::string(const FileRun&)> message;  // after the kit's name and the hyphens
};

std::string BadLine(const FileRun& r, int n, const std::string& why, const std::string& line) {
  return kMark + " Bad line " + std::to_string(n) + " in " + r.board.host("quillet.env") + ": " + why + qt::kCrLf +
         "  " + line;
}

const BadFile kBadFiles[] = {
    {"OptionWithoutFile", [](FileRun& r) { r.o.args = {"1", "-f"}; },
     [](const FileRun&) { return kMark + " -f needs the name of the start-up file: quillet NODE -f FILE"; }},
    {"OptionWithEmptyFile", [](FileRun& r) { r.o.args = {"1", "-f", ""}; },
     [](const FileRun&) { return kMark + " -f needs the name of the start-up file: quillet NODE -f FILE"; }},
    {"FileMissing", [](FileRun&) {},
     [](const FileRun& r) {
       return kMark + " Can't read the start-up file " + r.board.host("quillet.env") + ": No such file or directory";
     }},
    {"FileIsADirectory", [](FileRun& r) { qt::MakeDirs(r.board.host("quillet.env")); },
     [](const FileRun& r) { return kMark + " Can't read the start-up file " + r.board.host("quillet.env") + ": not a file"; }},
    // A FIFO is no file either, and opening it does not wait for a writer.
    {"FileIsAFifo", [](FileRun& r) { ASSERT_EQ(mkfifo(r.board.host("quillet.env").c_str(), 0644), 0); },
     [](const FileRun& r) { return kMark + " Can't read the start-up file " + r.board.host("quillet.env") + ": not a file"; }},
    // A relative file name is taken from the directory the program was started in.
    {"RelativeFileFromTheStartDirectory",
     [](FileRun& r) {
       r.File(r.Good());
       r.o.args = {"1", "-f", "quillet.env"};
     },
     [](const FileRun&) { return kMark + " Can't read the start-up file quillet.env: No such file or directory"; }},
    {"NoEquals", [](FileRun& r) { r.File(r.Good() + "\n# fine\nSYSTEM D:\\BBS\n"); },
     [](const FileRun& r) { return BadLine(r, 6, "a setting is NAME=VALUE", "SYSTEM D:\\BBS"); }},
    {"UnknownName", [](FileRun& r) { r.File("SYSEM=D:\\BBS\n"); },
     [](const FileRun& r) {
       return BadLine(r, 1, "no such setting (SYSTEM, DOSDRIVE_<L>, DOSCOM<n>, DOSCOM_NODE<n>, FOSSIL_FD, DIR)",
                      "SYSEM=D:\\BBS");
     }},
    {"EmptyName", [](FileRun& r) { r.File("=D:\\BBS\n"); },
     [](const FileRun& r) {
       return BadLine(r, 1, "no such setting (SYSTEM, DOSDRIVE_<L>, DOSCOM<n>, DOSCOM_NODE<n>, FOSSIL_FD, DIR)",
                      "=D:\\BBS");
     }},
    {"DriveNotALetter", [](FileRun& r) { r.File("DOSDRIVE_1=/srv\n"); },
     [](const FileRun& r) {
       return BadLine(r, 1, "no such setting (SYSTEM, DOSDRIVE_<L>, DOSCOM<n>, DOSCOM_NODE<n>, FOSSIL_FD, DIR)",
                      "DOSDRIVE_1=/srv");
     }},
    {"ComNumberZero", [](FileRun& r) { r.File("DOSCOM0=/dev/ttyS0\n"); },
     [](const FileRun& r) { return BadLine(r, 1, "DOSCOM is followed by a COM number, 1 to 255", "DOSCOM0=/dev/ttyS0"); }},
    // The programs look the variable up as DOSCOM1: DOSCOM01 would be set and never read.
    {"ComNumberLeadingZero", [](FileRun& r) { r.File("DOSCOM01=/dev/ttyS0\n"); },
     [](const FileRun& r) { return BadLine(r, 1, "DOSCOM is followed by a COM number, 1 to 255", "DOSCOM01=/dev/ttyS0"); }},
    {"ComDeviceNotAPath", [](FileRun& r) { r.File("DOSCOM2=ttyS1\n"); },
     [](const FileRun& r) { return BadLine(r, 1, "DOSCOM2 is a device path, such as /dev/ttyS1", "DOSCOM2=ttyS1"); }},
    {"NodeNumberTooLarge", [](FileRun& r) { r.File("DOSCOM_NODE256=1\n"); },
     [](const FileRun& r) { return BadLine(r, 1, "DOSCOM_NODE is followed by a node number, 1 to 255", "DOSCOM_NODE256=1"); }},
    {"NodePortNeitherNumberNorPath", [](FileRun& r) { r.File("DOSCOM_NODE3=COM2\n"); },
     [](const FileRun& r) {
       return BadLine(r, 1, "DOSCOM_NODE3 is a COM number (1 to 255) or a device path", "DOSCOM_NODE3=COM2");
     }},
    {"FossilNotANumber", [](FileRun& r) { r.File("FOSSIL_FD=five\n"); },
     [](const FileRun& r) { return BadLine(r, 1, "FOSSIL_FD is the number of an open descriptor", "FOSSIL_FD=five"); }},
    {"DirFromTheRootOfNoKnownDrive", [](FileRun& r) { r.File("DIR=\\NODE\n"); },
     [](const FileRun& r) { return BadLine(r, 1, "DIR is a DOS path with its drive (D:\\NODE1) or a host path", "DIR=\\NODE"); }},
    {"DirEmpty", [](FileRun& r) { r.File("DIR=\n"); },
     [](const FileRun& r) { return BadLine(r, 1, "DIR needs a directory", "DIR="); }},
    {"ValueTooLong", [](FileRun& r) { r.File("SYSTEM=" + std::string(256, 'x') + "\n"); },
     [](const FileRun& r) {
       return BadLine(r, 1, "the value is longer than 255 characters", "SYSTEM=" + std::string(256, 'x'));
     }},
    // The settings are checked line by line: nothing after a bad line is put in force, and
    // the stop comes before the environment's SYSTEM is looked at.
    {"BadLineBeforeSystemCheck",
     [](FileRun& r) { r.File("DOSDRIVE_D=" + r.board.root() + "\nDIR=D:\\NODE\nSYSTEM\n"); },
     [](const FileRun& r) { return BadLine(r, 3, "a setting is NAME=VALUE", "SYSTEM"); }},
    {"DirMissing", [](FileRun& r) { r.File(r.Good() + "DIR=D:\\NOPE\n"); },
     [](const FileRun& r) {
       return kMark + " Can't change to DIR of line 4 in " + r.board.host("quillet.env") + qt::kCrLf + "  " +
              qt::RealPath(r.board.root()) + "/NOPE: path not found";
     }},
    {"DirOnAnUnmappedDrive", [](FileRun& r) { r.File(r.Good() + "DIR=Q:\\NODE\n"); },
     [](const FileRun& r) {
       return kMark + " Can't change to DIR of line 4 in " + r.board.host("quillet.env") + qt::kCrLf +
              "  Q:\\NODE: invalid drive (drive Q: is not mapped: no DOSDRIVE_Q)";
     }},
    {"DirIsAFile", [](FileRun& r) { r.File(r.Good() + "DIR=D:\\NODE\\QUILLET.1\n"); },
     [](const FileRun& r) {
       return kMark + " Can't change to DIR of line 4 in " + r.board.host("quillet.env") + qt::kCrLf + "  " +
              qt::RealPath(r.board.host("NODE")) + "/quillet.1: path not found";
     }},
};

class StartFileBad : public ::testing::TestWithParam<std::tuple<BadFile, const char*>> {};

TEST_P(StartFileBad, StopsWithTheFileAndTheLineNamed) {
  const auto& [c, program] = GetParam();
  FileRun r;
  c.setup(r);
  const std::string before = qt::TreeSnapshot(r.board.root());
  qt::RunResult res = r.Run(program);
  EXPECT_EQ(res.exitCode, 0);
  EXPECT_EQ(res.out, qt::DoorStopBytes(c.message(r)));
  EXPECT_EQ(res.err, "");
  EXPECT_EQ(qt::TreeSnapshot(r.board.root()), before) << "a stopped start-up wrote a file";
}

INSTANTIATE_TEST_SUITE_P(Door, StartFileBad, ::testing::ValuesIn(qt::ForBothBuilds(kBadFiles)),
                         qt::CaseAndBuildName());

// The node number is checked first: a bad one is reported before the file is looked at.
TEST(StartFileOrder, TheNodeNumberComesFirst) {
  FileRun r;
  r.o.args = {"0", "-f", "/nonexistent"};
  qt::RunResult res = r.Run();
  EXPECT_EQ(res.exitCode, 0);
  EXPECT_EQ(res.out, qt::DoorStopBytes(kMark + " Invalid Node Number!"));
}

}  // namespace

namespace {

// The byte counts of WEIGH_LIMIT: digits and one optional unit, nothing else.
TEST(StartFileWeighLimit, ByteCounts) {
  struct Case {
    const char* text;
    bool ok;
    uint64_t bytes;
  } cases[] = {
      {"0", true, 0},
      {"65536", true, 65536},
      {"64K", true, 64u << 10},
      {"64k", true, 64u << 10},
      {"10M", true, 10u << 20},
      {"2G", true, uint64_t{2} << 30},
      {"18446744073709551615", true, UINT64_MAX},
      {"17179869183G", true, uint64_t{17179869183} << 30},
      {"18446744073709551616", false, 0},  // 2^64
      {"17179869184G", false, 0},          // 2^64 in G
      {"", false, 0},
      {"K", false, 0},
      {"64MB", false, 0},
      {"1T", false, 0},
      {"-1", false, 0},
      {"+1", false, 0},
      {"1 M", false, 0},
      {"0x10", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint64_t bytes = 7;
    EXPECT_EQ(ParseByteCount(c.text, &bytes), c.ok);
    EXPECT_EQ(bytes, c.ok ? c.bytes : 7u);
  }
}

// WEIGH_LIMIT from the file (or the environment) reaches the deep pass: an upload of one
// 2000-byte text member is weighed and deleted under the default, and not begun under a
// limit of 1000 bytes. A value that is no byte count stops the start-up at its line, or, in
// the environment, the run with run-time error 106 before any pass.
TEST(StartFileWeighLimit, TheLimitReachesTheDeepPass) {
  const std::string limitLine = "[M0000.BIN   ] " + std::string(29, '.') + " [WEIGH LIMIT, NOT WEIGHED!]";
  const std::string deletedLine = "[M0000.BIN   ] " + std::string(34, '.') + " [100% ASCII, DELETED!]";
  struct Case {
    const char* name;
    std::string fileLine;
    std::string envValue;  // none when empty
    std::string expected;  // a line of the output
    bool untouched;        // the upload byte for byte as it was
  } cases[] = {
      {"Default", "", "", deletedLine, false},
      {"ZeroIsTheDefault", "WEIGH_LIMIT=0\n", "", deletedLine, false},
      {"FromTheFile", "WEIGH_LIMIT=1000\n", "", limitLine, true},
      {"InKilobytes", "weigh_limit = 1k\n", "", limitLine, true},
      {"TheFileOverTheEnvironment", "WEIGH_LIMIT=1M\n", "1000", deletedLine, false},
      {"FromTheEnvironment", "", "1000", limitLine, true},
      {"BadInTheFile", "WEIGH_LIMIT=1000 bytes\n", "",
       kMark + " Bad line 4 in %FILE%: WEIGH_LIMIT is a number of bytes, K, M or G after it (0: the default)", true},
      {"BadInTheEnvironment", "", "lots", "Runtime error 106 at WeighLimit.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileRun r;
    r.board.settings.strip = 1;
    r.board.settings.deepMode = 1;
    r.board.settings.deletePercent = 90;
    r.board.settings.logPercent = 40;
    r.board.WriteSettings();
    const std::string upload = qt::OverlapBomb(std::string(2000, 'A'), 1);  // one record: a sound archive
    r.board.WriteUpload(upload);
    r.File(r.Good() + c.fileLine);
    if (!c.envValue.empty()) r.o.env["WEIGH_LIMIT"] = c.envValue;
    const qt::RunResult res = r.Run();
    std::string expected = c.expected;
    const size_t at = expected.find("%FILE%");
    if (at != std::string::npos) expected.replace(at, 6, r.board.host("quillet.env"));
    EXPECT_NE(res.out.find(expected + "\r\n"), std::string::npos) << res.out;
    EXPECT_EQ(qt::ReadFile(r.board.host("UP/GAME.ZIP")) == upload, c.untouched);
  }
}

}  // namespace
