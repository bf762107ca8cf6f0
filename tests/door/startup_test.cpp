// The door layer's start-up checks, run through the built programs: each failure's message on
// the local screen, in the order of the checks, with exit code 0 and nothing sent to the
// caller; and the runs that pass every check.
#include <gtest/gtest.h>

#include <functional>

#include "support/board.h"
#include "support/env.h"
#include "support/expected.h"
#include "support/runner.h"

namespace {

using qt::Board;
using qt::RunOptions;

const std::string kMark = "\xFE";

enum Builds { kUart = 1, kFossil = 2, kBoth = 3 };

struct StartupCase {
  const char* name;
  int builds;
  // Changes the board (already written for node 1, local log-on) and the run.
  std::function<void(Board&, RunOptions&)> setup;
  // The message line (after the kit's name and the hyphens).
  std::function<std::string(const Board&)> message;
};

std::string Msg(const std::string& m) { return kMark + m; }
// The usage stop, which names the program: the case gives this line, the test the program.
const std::string kUsage = "Usage  : DOORNAME <Node Number>";
// The line after a message that says what to fix.
std::string Note(const std::string& n) { return qt::kCrLf + "  " + n; }
// A board file as the host sees it (the layer resolves links, in case the temporary directory
// lies behind one).
std::string HostOf(const Board& b, const std::string& rel) { return qt::RealPath(b.root()) + "/" + rel; }

const StartupCase kStartupCases[] = {
    {"NoArgument", kBoth, [](Board&, RunOptions& o) { o.args.clear(); },
     [](const Board&) { return kUsage; }},
    {"EmptyArgument", kBoth, [](Board&, RunOptions& o) { o.args = {""}; },
     [](const Board&) { return kUsage; }},
    // The argument is checked before anything else is looked at.
    {"NoArgumentNoSystem", kBoth, [](Board&, RunOptions& o) { o.args.clear(); o.env.erase("SYSTEM"); },
     [](const Board&) { return kUsage; }},
    {"NodeZero", kBoth, [](Board&, RunOptions& o) { o.args = {"0"}; },
     [](const Board&) { return Msg(" Invalid Node Number!"); }},
    {"Node256", kBoth, [](Board&, RunOptions& o) { o.args = {"256"}; },
     [](const Board&) { return Msg(" Invalid Node Number!"); }},
    {"NodeLetters", kBoth, [](Board&, RunOptions& o) { o.args = {"abc"}; },
     [](const Board&) { return Msg(" Invalid Node Number!"); }},
    {"NodeTrailingLetter", kBoth, [](Board&, RunOptions& o) { o.args = {"1x"}; },
     [](const Board&) { return Msg(" Invalid Node Number!"); }},
    {"NodeNegative", kBoth, [](Board&, RunOptions& o) { o.args = {"-1"}; },
     [](const Board&) { return Msg(" Invalid Node Number!"); }},
    {"NodeHuge", kBoth, [](Board&, RunOptions& o) { o.args = {"4294967297"}; },
     [](const Board&) { return Msg(" Invalid Node Number!"); }},
    {"NodeBadBeforeSystem", kBoth, [](Board&, RunOptions& o) { o.args = {"x"}; o.env.erase("SYSTEM"); },
     [](const Board&) { return Msg(" Invalid Node Number!"); }},
    {"SystemUnset", kBoth, [](Board&, RunOptions& o) { o.env.erase("SYSTEM"); },
     [](const Board&) {
       return Msg(" You Must have enviroment SYSTEM set to point to your bbs path!") + qt::kCrLf +
              Msg(" Example: SET SYSTEM=C:\\BBS\\");
     }},
    {"SystemEmpty", kBoth, [](Board&, RunOptions& o) { o.env["SYSTEM"] = ""; },
     [](const Board&) {
       return Msg(" You Must have enviroment SYSTEM set to point to your bbs path!") + qt::kCrLf +
              Msg(" Example: SET SYSTEM=C:\\BBS\\");
     }},
    // The path looked for, its directory in capitals; the kit adds the separator.
    {"ConfigMissing", kBoth, [](Board& b, RunOptions&) { std::remove(b.host("BBS/CONFIG.1").c_str()); },
     [](const Board& b) {
       return Msg(" File Not Found: ") + qt::Upper(b.host("BBS")) + "\\CONFIG.1" +
              Note(HostOf(b, "BBS/CONFIG.1") + ": file not found");
     }},
    {"ConfigMissingSystemEndsInSeparator", kBoth,
     [](Board& b, RunOptions& o) {
       std::remove(b.host("BBS/CONFIG.1").c_str());
       o.env["SYSTEM"] = b.host("BBS") + "/";
     },
     [](const Board& b) {
       return Msg(" File Not Found: ") + qt::Upper(b.host("BBS")) + "/CONFIG.1" +
              Note(HostOf(b, "BBS/CONFIG.1") + ": file not found");
     }},
    // The kit's own files take the node as a plain number: 07 reads CONFIG.7.
    {"ConfigMissingLeadingZero", kBoth, [](Board&, RunOptions& o) { o.args = {"07"}; },
     [](const Board& b) {
       return Msg(" File Not Found: ") + qt::Upper(b.host("BBS")) + "\\CONFIG.7" +
              Note(HostOf(b, "BBS/CONFIG.7") + ": file not found");
     }},
    {"ConfigMissingNode255", kBoth, [](Board&, RunOptions& o) { o.args = {"255"}; },
     [](const Board& b) {
       return Msg(" File Not Found: ") + qt::Upper(b.host("BBS")) + "\\CONFIG.255" +
              Note(HostOf(b, "BBS/CONFIG.255") + ": file not found");
     }},
    {"ConfigIsDirectory", kBoth,
     [](Board& b, RunOptions&) { b.DirectoryInstead("BBS/CONFIG.1"); },
     [](const Board& b) {
       return Msg(" File Not Found: ") + qt::Upper(b.host("BBS")) + "\\CONFIG.1" +
              Note(HostOf(b, "BBS/CONFIG.1") + ": access denied (a directory, not a file)");
     }},
    {"SxdoorMissing", kBoth, [](Board& b, RunOptions&) { std::remove(b.host("BBS/DOOR/SXDOOR.1").c_str()); },
     [](const Board& b) {
       return Msg(" File Not Found: ") + qt::Upper(b.host("BBS/DOOR")) + "\\SXDOOR.1" +
              Note(HostOf(b, "BBS/DOOR/SXDOOR.1") + ": file not found");
     }},
    // The door-file directory comes from CONFIG.
    {"SxdoorDirFromConfig", kBoth,
     [](Board& b, RunOptions&) {
       b.config.doorFileDir = b.host("elsewhere/door");
       b.WriteConfig();
     },
     [](const Board& b) {
       return Msg(" File Not Found: ") + qt::Upper(b.host("elsewhere/door")) + "\\SXDOOR.1" +
              Note(b.host("elsewhere/door") + "\\SXDOOR.1: path not found (no directory " + HostOf(b, "elsewhere") +
                   ")");
     }},
    // A missing file is reported before the port is tried.
    {"SxdoorMissingBeforePort", kUart,
     [](Board& b, RunOptions& o) {
       std::remove(b.host("BBS/DOOR/SXDOOR.1").c_str());
       o.env["DOSCOM1"] = "/nonexistent/tty";
     },
     [](const Board& b) {
       return Msg(" File Not Found: ") + qt::Upper(b.host("BBS/DOOR")) + "\\SXDOOR.1" +
              Note(HostOf(b, "BBS/DOOR/SXDOOR.1") + ": file not found");
     }},
    // The UART build: the port can't be opened; the DOS error number follows, and on the next
    // line the port, the setting that chose it, its device and what the number means there.
    {"PortMissing", kUart,
     [](Board& b, RunOptions& o) {
       b.sxdoor.baudRate = 2400;
       b.WriteSxdoor();
       o.env["DOSCOM1"] = b.host("no-such-tty");
     },
     [](const Board& b) {
       return Msg(" Failed to open port: 2") +
              Note("COM1 (the default: byte 1118 of SXDOOR.1 is 0, no DOSCOM_NODE1) is DOSCOM1=" + b.host("no-such-tty") +
                   ": file not found (No such file or directory)");
     }},
    {"PortPathThroughFile", kUart,
     [](Board& b, RunOptions& o) {
       b.sxdoor.baudRate = 2400;
       b.WriteSxdoor();
       o.env["DOSCOM1"] = b.host("BBS/CONFIG.1") + "/tty";
     },
     [](const Board& b) {
       return Msg(" Failed to open port: 3") +
              Note("COM1 (the default: byte 1118 of SXDOOR.1 is 0, no DOSCOM_NODE1) is DOSCOM1=" +
                   b.host("BBS/CONFIG.1") + "/tty: path not found (Not a directory)");
     }},
    {"PortIsDirectory", kUart,
     [](Board& b, RunOptions& o) {
       b.sxdoor.baudRate = 2400;
       b.WriteSxdoor();
       o.env["DOSCOM1"] = b.host("WORK");
     },
     [](const Board& b) {
       return Msg(" Failed to open port: 5") +
              Note("COM1 (the default: byte 1118 of SXDOOR.1 is 0, no DOSCOM_NODE1) is DOSCOM1=" + b.host("WORK") +
                   ": access denied (Is a directory)");
     }},
    // A file that is no terminal can't carry the caller's line.
    {"PortIsNoTerminal", kUart,
     [](Board& b, RunOptions& o) {
       b.sxdoor.baudRate = 2400;
       b.WriteSxdoor();
       o.env["DOSCOM1"] = b.host("BBS/CONFIG.1");
     },
     [](const Board& b) {
       return Msg(" Failed to open port: 5") +
              Note("COM1 (the default: byte 1118 of SXDOOR.1 is 0, no DOSCOM_NODE1) is DOSCOM1=" +
                   b.host("BBS/CONFIG.1") + ": access denied (not a terminal)");
     }},
    // The COM number is taken from the record: COM2 is tried, not COM1.
    {"PortFromRecord", kUart,
     [](Board& b, RunOptions& o) {
       b.sxdoor.baudRate = 9600;
       b.sxdoor.comPort = 2;
       b.WriteSxdoor();
       o.env["DOSCOM1"] = "/dev/null";
       o.env["DOSCOM2"] = b.host("no-such-tty");
     },
     [](const Board& b) {
       return Msg(" Failed to open port: 2") + Note("COM2 (byte 1118 of SXDOOR.1) is DOSCOM2=" + b.host("no-such-tty") +
                                                   ": file not found (No such file or directory)");
     }},
    // Without DOSCOM<n> the device is the serial port's own; the note says so.
    {"PortDefaultDevice", kUart,
     [](Board& b, RunOptions&) {
       b.sxdoor.baudRate = 9600;
       b.sxdoor.comPort = 200;
       b.WriteSxdoor();
     },
     [](const Board&) {
       return Msg(" Failed to open port: 2") +
              Note("COM200 (byte 1118 of SXDOOR.1) is /dev/ttyS199 (no DOSCOM200): file not found (No such file or "
                   "directory)");
     }},
    // The node's own port comes before the record's: COM3, not the record's COM2.
    {"PortFromNodeSetting", kUart,
     [](Board& b, RunOptions& o) {
       b.sxdoor.baudRate = 9600;
       b.sxdoor.comPort = 2;
       b.WriteSxdoor();
       o.env["DOSCOM2"] = "/dev/null";
       o.env["DOSCOM3"] = b.host("no-such-tty");
       o.env["DOSCOM_NODE1"] = "3";
     },
     [](const Board& b) {
       return Msg(" Failed to open port: 2") + Note("COM3 (DOSCOM_NODE1) is DOSCOM3=" + b.host("no-such-tty") +
                                                   ": file not found (No such file or directory)");
     }},
    // ... and may name the device itself.
    {"PortDeviceFromNodeSetting", kUart,
     [](Board& b, RunOptions& o) {
       b.sxdoor.baudRate = 9600;
       b.sxdoor.comPort = 2;
       b.WriteSxdoor();
       o.env["DOSCOM2"] = "/dev/null";
       o.env["DOSCOM_NODE1"] = b.host("node-tty");
     },
     [](const Board& b) {
       return Msg(" Failed to open port: 2") +
              Note("DOSCOM_NODE1=" + b.host("node-tty") + ": file not found (No such file or directory)");
     }},
    // A setting of another node is not this node's.
    {"PortOfAnotherNode", kUart,
     [](Board& b, RunOptions& o) {
       b.sxdoor.baudRate = 9600;
       b.WriteSxdoor();
       o.env["DOSCOM_NODE2"] = "/dev/null";
       o.env["DOSCOM1"] = b.host("no-such-tty");
     },
     [](const Board& b) {
       return Msg(" Failed to open port: 2") +
              Note("COM1 (the default: byte 1118 of SXDOOR.1 is 0, no DOSCOM_NODE1) is DOSCOM1=" + b.host("no-such-tty") +
                   ": file not found (No such file or directory)");
     }},
    // Neither a COM number nor a full path: not opened relative to wherever the program runs.
    {"PortNodeSettingNeitherNumberNorPath", kUart,
     [](Board& b, RunOptions& o) {
       b.sxdoor.baudRate = 9600;
       b.WriteSxdoor();
       o.env["DOSCOM_NODE1"] = "ttyS1";
     },
     [](const Board&) {
       return Msg(" Failed to open port: 2") +
              Note("DOSCOM_NODE1=ttyS1: not a full device path nor a COM number (1 to 255)");
     }},
    // The FOSSIL build: no usable descriptor while the caller is remote; the next line says
    // what is wrong with FOSSIL_FD.
    {"FossilUnset", kFossil,
     [](Board& b, RunOptions&) {
       b.sxdoor.baudRate = 2400;
       b.WriteSxdoor();
     },
     [](const Board&) {
       return Msg(" ERROR: There is no Fossil Driver Resident in Memory.") +
              Note("FOSSIL_FD is not set: the board hands the caller's line over as an open descriptor and puts its "
                   "number there");
     }},
    {"FossilNotANumber", kFossil,
     [](Board& b, RunOptions& o) {
       b.sxdoor.baudRate = 2400;
       b.WriteSxdoor();
       o.env["FOSSIL_FD"] = "three";
     },
     [](const Board&) {
       return Msg(" ERROR: There is no Fossil Driver Resident in Memory.") +
              Note("FOSSIL_FD=three is not a descriptor number");
     }},
    {"FossilClosedDescriptor", kFossil,
     [](Board& b, RunOptions& o) {
       b.sxdoor.baudRate = 2400;
       b.WriteSxdoor();
       o.env["FOSSIL_FD"] = "77";
     },
     [](const Board&) {
       return Msg(" ERROR: There is no Fossil Driver Resident in Memory.") +
              Note("FOSSIL_FD=77: descriptor 77 is not open in Quillet (the board must leave it open for the program "
                   "it starts)");
     }},
};

class StartupFailure : public ::testing::TestWithParam<std::tuple<StartupCase, const char*>> {};

TEST_P(StartupFailure, ShowsTheKitMessageAndExitsZero) {
  const auto& [c, program] = GetParam();
  Board board;
  board.WriteAll();
  RunOptions o = board.NodeRun();
  c.setup(board, o);
  std::string before = qt::TreeSnapshot(board.root());
  qt::RunResult r = qt::Run(qt::BinPath(program), o);
  EXPECT_EQ(r.exitCode, 0);
  const std::string message = c.message(board);
  EXPECT_EQ(r.out, qt::DoorStopBytes(message == kUsage ? qt::DoorUsageMessage(program) : message));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(qt::TreeSnapshot(board.root()), before) << "a stopped start-up wrote a file";
}

std::vector<std::tuple<StartupCase, const char*>> CasesFor() {
  std::vector<std::tuple<StartupCase, const char*>> v;
  for (const StartupCase& c : kStartupCases) {
    if (c.builds & kUart) v.emplace_back(c, "quillet");
    if (c.builds & kFossil) v.emplace_back(c, "quilletfos");
  }
  return v;
}

INSTANTIATE_TEST_SUITE_P(Door, StartupFailure, ::testing::ValuesIn(CasesFor()),
                         qt::CaseAndBuildName());

// The runs that pass every check: a local log-on needs no line in either build, and a record
// cut short is not the kit's business (the main program reports it).
struct PassCase {
  const char* name;
  std::function<void(Board&, RunOptions&)> setup;
};

const PassCase kPassCases[] = {
    {"LocalLogOnNeedsNoPort", [](Board&, RunOptions& o) { o.env["DOSCOM1"] = "/nonexistent/tty"; }},
    {"LocalLogOnNeedsNoFossil", [](Board&, RunOptions& o) { o.env.erase("FOSSIL_FD"); }},
    {"NegativeSpeedIsLocal",
     [](Board& b, RunOptions& o) {
       b.sxdoor.baudRate = -2400;
       b.WriteSxdoor();
       o.env["DOSCOM1"] = "/nonexistent/tty";
     }},
    {"LowerCaseNodeFileNames",
     [](Board& b, RunOptions&) {
       std::remove(b.host("BBS/CONFIG.1").c_str());
       std::remove(b.host("BBS/DOOR/SXDOOR.1").c_str());
       b.WriteConfig("config.1");
       b.WriteSxdoor("sxdoor.1");
     }},
    {"FurtherArgumentsIgnored", [](Board&, RunOptions& o) { o.args = {"1", "extra", "words"}; }},
};

class StartupPass : public ::testing::TestWithParam<std::tuple<PassCase, const char*>> {};

TEST_P(StartupPass, ShowsTheBannerAndTheEmptyLine) {
  const auto& [c, program] = GetParam();
  Board board;
  board.WriteAll();
  RunOptions o = board.NodeRun();
  c.setup(board, o);
  qt::RunResult r = qt::Run(qt::BinPath(program), o);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, qt::QuietRunBytes());
}

INSTANTIATE_TEST_SUITE_P(Door, StartupPass, ::testing::ValuesIn(qt::ForBothBuilds(kPassCases)),
                         qt::CaseAndBuildName());

}  // namespace
