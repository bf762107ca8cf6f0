// quillet --check, through the built program: a sound board gives only "ok" lines and exit code
// 0; each faulty setup its FAIL or WARN line and its exit code; and no check changes a byte, a
// mode or a time stamp anywhere in the board. Then the reasons of a run on the local screen: a
// read-only upload directory says "access denied" and the directory after every NOT DELETED and
// NOT ADDED line, while the caller's line stays as it was; an unreadable board tree is access
// denied, not path not found.
//
// Rights are looked at for the user a run is: where the tests run as root (who may write
// anything), the cases that need a right withheld run the program as nobody (setpriv).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "passes/passes.h"
#include "support/board.h"
#include "support/env.h"
#include "support/runner.h"

namespace {

using qt::Board;
using qt::RunOptions;
using qt::RunResult;
namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;
constexpr char kTemplate[] = "Uploaded by @25LNAME from @25LLOCA at @06RBAUD on node @02LNODE\r\n";

// A board whose run would work: strip with a list, deep mode with a log, add with one template,
// a ZIP upload with another board's advertisement in it. Node 1 on drive D:.
struct CheckBoard {
  Board board{true};
  CheckBoard() {
    board.settings.strip = 1;
    board.settings.deepMode = 1;
    board.settings.add = 1;
    board.settings.stripList = "D:\\NODE\\STRIP.LST";
    board.settings.addList = "D:\\NODE\\ADS.LST";
    board.settings.logPath = "DEEP.LOG";
    board.settings.deletePercent = 90;
    board.settings.logPercent = 40;
    board.sxdoor.uploadPath = "D:\\UP\\GAME.ZIP";
    board.WriteConfig();
    board.WriteSxdoor();
    board.WriteSettings();
    Put("NODE/STRIP.LST", "OTHERBBS.TXT\r\nADS.TXT\r\n");
    Put("NODE/ADS.LST", "1\r\nD:\\NODE\\ADVERT.TXT\r\n");
    Put("NODE/ADVERT.TXT", kTemplate);
    pt::MakeZip(board.host("UP"), "GAME.ZIP",
                {{"GAME.EXE", std::string(3000, '\x01')}, {"OTHERBBS.TXT", "Call Other BBS!\r\n"}});
  }
  void Put(const std::string& rel, const std::string& bytes) const {
    qt::WriteFile(board.host(rel), bytes);
  }
  std::string Host(const std::string& rel) const { return qt::RealPath(board.root()) + "/" + rel; }
};

// Everything below root as lstat and the bytes give it: type and mode, size, the times of the
// last change of the data (mtime) and of the entry (ctime: a chmod, a rename, a new link), and
// each file's bytes. A directory's times change with any entry made or removed in it, so a lock
// file, a scratch directory or a log line would show. Access times are left out: reading moves
// them.
std::string Snapshot(const std::string& root) {
  std::vector<std::string> names{root};
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::none, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    names.push_back(it->path().string());
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string& n : names) {
    struct stat st {};
    if (lstat(n.c_str(), &st) != 0) continue;
    out += n + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " " +
           std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec) + "\n";
    if (S_ISREG(st.st_mode)) out += qt::ReadFile(n) + "\n";
  }
  return out;
}

// Gives the board to nobody, so that a right withheld below is withheld from the run (root
// would pass over it). False when the tests run as root and setpriv is missing.
bool ToNobody(const CheckBoard& b) {
  if (geteuid() != 0) return true;
  if (!qt::PathExists("/usr/bin/setpriv")) return false;
  lchown(b.board.root().c_str(), kNobody, kNobody);
  for (const auto& e : fs::recursive_directory_iterator(b.board.root()))
    lchown(e.path().c_str(), kNobody, kNobody);
  return true;
}

// The program run as the board starts it (node 1, in the node directory), as nobody where the
// tests run as root and asNobody asks for it.
RunResult RunBoard(const CheckBoard& b, const std::string& program, std::vector<std::string> args,
                   bool asNobody, RunOptions o = RunOptions()) {
  const RunOptions base = b.board.NodeRun();
  o.env.insert(base.env.begin(), base.env.end());
  o.cwd = base.cwd;
  std::string bin = qt::BinPath(program);
  if (asNobody && geteuid() == 0) {
    args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", bin});
    bin = "/usr/bin/setpriv";
  }
  o.args = args;
  return qt::Run(bin, o);
}

// The lines of a program's output, without their line ends (CR LF on the local screen).
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out = pt::Lines(text);
  for (std::string& l : out)
    if (!l.empty() && l.back() == '\r') l.pop_back();
  return out;
}

int CountTag(const std::string& out, const std::string& tag) {
  int n = 0;
  for (const std::string& l : Lines(out)) n += l.compare(0, tag.size(), tag) == 0;
  return n;
}

TEST(Check, SoundBoardIsOkAndChangesNothing) {
  CheckBoard b;
  const std::string before = Snapshot(b.board.root());
  const RunResult r = RunBoard(b, "quillet", {"--check", "1"}, false);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(CountTag(r.out, "WARN "), 0) << r.out;
  EXPECT_EQ(CountTag(r.out, "FAIL "), 0) << r.out;
  for (const std::string& want : std::vector<std::string>{
           "ok   CONFIG.1: " + b.Host("BBS/CONFIG.1") + ": 10000 bytes, read and written by uid ",
           "ok   SXDOOR.1: " + b.Host("BBS/DOOR/SXDOOR.1") + ": 1453 bytes, read by uid ",
           "ok   settings quillet.1: " + b.Host("NODE/quillet.1") + ": 189 bytes",
           std::string("ok   line: a local log-on (speed 0): no line\n"),
           "ok   upload kind: " + b.Host("UP/GAME.ZIP") + ": a ZIP archive, named so\n",
           "ok   upload directory: " + b.Host("UP") + ": written and entered by uid ",
           "ok   strip list: " + b.Host("NODE/STRIP.LST") + ": 2 lines: 2 names, 0 signatures",
           "ok   work directory: " + b.Host("WORK") + ": a directory read, written and entered",
           "ok   log: " + b.Host("WORK/DEEP.LOG") + ": not there yet",
           "ok   template 1: " + b.Host("NODE/ADVERT.TXT") + ": " +
               std::to_string(sizeof kTemplate - 1) + " bytes",
           std::string("0 failures, 0 warnings: a run would work\n")})
    EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;
  EXPECT_TRUE(Snapshot(b.board.root()) == before) << "the check changed the board";
  // And the run itself does what the check said it would.
  const RunResult run = RunBoard(b, "quillet", {"1"}, false);
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_NE(run.out.find(pt::Unwanted("OTHERBBS.TXT")), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(pt::Added("ADVERT.TXT")), std::string::npos) << run.out;
}

// The any-board form: the start-up file's keys and what they name, and the upload given.
TEST(Check, AnyBoardFormReadsTheStartFile) {
  CheckBoard b;
  b.Put("NODE/quillet.env",
        "STRIP=yes\nSTRIP_LIST=STRIP.LST\nADD=yes\nADVERT_LIST=ADS.LST\n"
        "DEEP=yes\nLOG=deep.log\nWORK=" +
            b.board.host("WORK") +
            "\n"
            "DOSDRIVE_D=" +
            b.board.root() + "\n");
  const std::string before = Snapshot(b.board.root());
  RunResult r = RunBoard(
      b, "quillet",
      {"--check", "-f", b.board.host("NODE/quillet.env"), "--upload", b.board.host("UP/GAME.ZIP")},
      false);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(CountTag(r.out, "WARN ") + CountTag(r.out, "FAIL "), 0) << r.out;
  EXPECT_NE(r.out.find("ok   LOG: " + b.Host("NODE/deep.log") + ": not there yet"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("ok   upload kind: " + b.Host("UP/GAME.ZIP") + ": a ZIP archive, named so"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(Snapshot(b.board.root()) == before) << "the check changed the board";
  // A bad key is a FAIL with its line; the check goes no further.
  b.Put("NODE/bad.env", "STRIP=sometimes\n");
  r = RunBoard(b, "quillet", {"--check", "-f", b.board.host("NODE/bad.env")}, false);
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.out.find("FAIL start-up file: " + b.board.host("NODE/bad.env") + ", line 1: "),
            std::string::npos)
      << r.out;
}

struct FaultCase {
  const char* name;
  std::function<void(CheckBoard&)> setup;
  bool asNobody;  // a right is withheld: run as nobody where the tests run as root
  int exitCode;
  std::function<std::string(const CheckBoard&)> line;  // the start of the finding's line
};

const FaultCase kFaults[] = {
    {"ConfigMissing", [](CheckBoard& b) { std::remove(b.board.host("BBS/CONFIG.1").c_str()); },
     false, 1,
     [](const CheckBoard& b) {
       return "FAIL CONFIG.1: " + b.Host("BBS/Config.1") + ": file not found";
     }},
    {"SxdoorShort",
     [](CheckBoard& b) {
       b.Put("BBS/DOOR/SXDOOR.1", qt::SxdoorBytes(b.board.sxdoor).substr(0, 1452));
     },
     false, 1,
     [](const CheckBoard& b) {
       return "FAIL SXDOOR.1: " + b.Host("BBS/DOOR/SXDOOR.1") +
              ": 1452 bytes, shorter than its record of 1453 (run-time error 100)";
     }},
    {"SettingsMissing", [](CheckBoard& b) { std::remove(b.board.host("NODE/quillet.1").c_str()); },
     false, 1,
     [](const CheckBoard& b) {
       return "FAIL settings quillet.1: " + b.Host("NODE/quillet.1") + ": file not found";
     }},
    {"ByteOrderMark",
     [](CheckBoard& b) { b.Put("NODE/STRIP.LST", "\xEF\xBB\xBFOTHERBBS.TXT\r\n"); }, false, 0,
     [](const CheckBoard& b) {
       return "WARN strip list, line 1: " + b.Host("NODE/STRIP.LST") +
              ": \"OTHERBBS.TXT\" starts with a UTF-8 byte-order mark";
     }},
    {"TrailingBlank",
     [](CheckBoard& b) { b.Put("NODE/STRIP.LST", "OTHERBBS.TXT\r\nADS.TXT \r\n"); }, false, 0,
     [](const CheckBoard& b) {
       return "WARN strip list, line 2: " + b.Host("NODE/STRIP.LST") +
              ": \"ADS.TXT \" ends in a blank";
     }},
    {"Mask", [](CheckBoard& b) { b.Put("NODE/STRIP.LST", "*.ADS\r\n*.AD\r\n"); }, false, 0,
     [](const CheckBoard& b) {
       return "WARN strip list, line 2: " + b.Host("NODE/STRIP.LST") + ": \"*.AD\" is a mask";
     }},
    {"BadSignatureLine", [](CheckBoard& b) { b.Put("NODE/STRIP.LST", "=1234:ABCDEF\r\n"); }, false,
     0,
     [](const CheckBoard& b) {
       return "WARN strip list, line 1: " + b.Host("NODE/STRIP.LST") +
              ": \"=1234:ABCDEF\" is no signature line";
     }},
    {"UnknownMacro", [](CheckBoard& b) { b.Put("NODE/ADVERT.TXT", "From @20LCITY\r\n"); }, false, 0,
     [](const CheckBoard& b) {
       return "WARN template 1, line 1: " + b.Host("NODE/ADVERT.TXT") +
              ": \"@20LCITY\" is no macro";
     }},
    {"OneDigitWidth",
     [](CheckBoard& b) { b.Put("NODE/ADVERT.TXT", "Ok @20LNAME\r\nAt @5LBAUD baud\r\n"); }, false,
     0,
     [](const CheckBoard& b) {
       return "WARN template 1, line 2: " + b.Host("NODE/ADVERT.TXT") +
              ": \"@5LBAUD\" has a width of one digit, which is no macro: every advertisement gets "
              "it as written; the width takes two digits (@05LBAUD)";
     }},
    {"NoCount", [](CheckBoard& b) { b.Put("NODE/ADS.LST", "D:\\NODE\\ADVERT.TXT\r\n"); }, false, 1,
     [](const CheckBoard& b) {
       return "FAIL advertisement list: " + b.Host("NODE/ADS.LST") +
              ": the first line holds no count";
     }},
    {"LowerCaseZip",
     [](CheckBoard& b) {
       fs::rename(b.board.host("UP/GAME.ZIP"), b.board.host("UP/game.zip"));
       b.board.sxdoor.uploadPath = "D:\\UP\\game.zip";
       b.board.WriteSxdoor();
     },
     false, 1,
     [](const CheckBoard& b) {
       return "FAIL upload kind: " + b.Host("UP/game.zip") +
              ": its bytes are a ZIP archive, but the run "
              "takes the kind from the last three characters of the name, case included";
     }},
    {"ZipNamedLzh",
     [](CheckBoard& b) {
       fs::rename(b.board.host("UP/GAME.ZIP"), b.board.host("UP/GAME.LZH"));
       b.board.sxdoor.uploadPath = "D:\\UP\\GAME.LZH";
       b.board.WriteSxdoor();
     },
     false, 1,
     [](const CheckBoard& b) {
       return "FAIL upload kind: " + b.Host("UP/GAME.LZH") +
              ": named as an LZH archive but its bytes are a ZIP archive";
     }},
    {"WorkDirectoryMissing",
     [](CheckBoard& b) {
       b.board.config.workDir = "D:\\NOWORK";
       b.board.WriteConfig();
     },
     false, 1,
     [](const CheckBoard& b) {
       return "FAIL work directory: " + b.Host("NOWORK") + ": path not found";
     }},
    {"LineIsNoDevice",
     [](CheckBoard& b) {
       b.board.sxdoor.baudRate = 2400;
       b.board.WriteSxdoor();
       b.Put("NODE/notatty", "");
     },
     false, 1,
     [](const CheckBoard& b) {
       return "FAIL line: COM1 (DOSCOM_NODE1) is DOSCOM1=" + b.board.host("NODE/notatty") + ": " +
              b.board.host("NODE/notatty") + ": not a device";
     }},
    {"ReadOnlyUploadDirectory", [](CheckBoard& b) { chmod(b.board.host("UP").c_str(), 0555); },
     true, 1,
     [](const CheckBoard& b) {
       return "FAIL upload directory: " + b.Host("UP") +
              ": access denied (it can't be written by uid " +
              std::to_string(geteuid() == 0 ? kNobody : geteuid()) + ")";
     }},
    {"UnreadableBoardDirectory", [](CheckBoard& b) { chmod(b.board.host("BBS").c_str(), 0); }, true,
     1,
     [](const CheckBoard& b) {
       return "FAIL CONFIG.1: D:\\BBS\\Config.1: access denied (the directory " + b.Host("BBS") +
              " can't be read or entered by uid " +
              std::to_string(geteuid() == 0 ? kNobody : geteuid()) + ")";
     }},
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class CheckFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(CheckFaults, GiveTheirLineAndExitCode) {
  const FaultCase& c = GetParam();
  CheckBoard b;
  if (c.asNobody && !ToNobody(b)) GTEST_SKIP() << "no setpriv to run as another user";
  c.setup(b);
  RunOptions o;
  if (std::string(c.name) == "LineIsNoDevice") {
    o.env["DOSCOM_NODE1"] = "1";
    o.env["DOSCOM1"] = b.board.host("NODE/notatty");
  }
  const std::string before = Snapshot(b.board.root());
  const RunResult r = RunBoard(b, "quillet", {"--check", "1"}, c.asNobody, o);
  // Taken before any mode is given back (a chmod moves the change time, whatever the mode).
  const bool unchanged = Snapshot(b.board.root()) == before;
  for (const char* d : {"UP", "BBS"}) chmod(b.board.host(d).c_str(), 0755);
  EXPECT_TRUE(unchanged) << "the check changed the board";
  EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
  const std::string want = c.line(b);
  bool found = false;
  for (const std::string& l : Lines(r.out)) found = found || l.compare(0, want.size(), want) == 0;
  EXPECT_TRUE(found) << want << "\n" << r.out;
  EXPECT_EQ(CountTag(r.out, "FAIL ") > 0, c.exitCode == 1) << r.out;
  // The unreadable tree is access denied, never path not found.
  if (std::string(c.name) == "UnreadableBoardDirectory") {
    EXPECT_EQ(r.out.find("path not found"), std::string::npos) << r.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Setups, CheckFaults, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// The FOSSIL build's line is the descriptor the board hands over: missing, it is a FAIL; handed
// over, it is looked at and not written to.
TEST(Check, TheFossilLineIsLookedAtNotWritten) {
  CheckBoard b;
  b.board.sxdoor.baudRate = 2400;
  b.board.WriteSxdoor();
  RunResult r = RunBoard(b, "quilletfos", {"--check", "1"}, false);
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.out.find("FAIL line: FOSSIL_FD=: FOSSIL_FD is not set"), std::string::npos) << r.out;
  qt::SocketPair line;
  RunOptions o;
  qt::HandOverFossilLine(o, line);
  r = RunBoard(b, "quilletfos", {"--check", "1"}, false, o);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("ok   line: FOSSIL_FD=" + std::to_string(line.fds[1]) + ", at 2400 bit/s"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.line, "");
}

TEST(Check, UsageErrorsAreExitTwo) {
  CheckBoard b;
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--check"},
                                             {"--check", "abc"},
                                             {"--check", "256"},
                                             {"--check", "1", "--upload", "x.zip"},
                                             {"--check", "1", "-f"},
                                             {"--check", "1", "--frobnicate", "x"}}) {
    const RunResult r = RunBoard(b, "quillet", args, false);
    EXPECT_EQ(r.exitCode, 2) << args.back() << "\n" << r.out << r.err;
    EXPECT_NE(r.err.find("Usage: quillet --check NODE"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// A run with a read-only upload directory: every NOT DELETED and NOT ADDED line is followed on
// the local screen by its reason, the caller's line gets the result lines alone.
TEST(RunReasons, ReadOnlyUploadDirectoryIsAccessDenied) {
  CheckBoard b;
  if (!ToNobody(b)) GTEST_SKIP() << "no setpriv to run as another user";
  pt::MakeZip(b.board.host("UP"), "GAME.ZIP",
              {{"GAME.EXE", std::string(3000, '\x01')},
               {"OTHERBBS.TXT", "Call Other BBS!\r\n"},
               {"NOTES.TXT", "plain text, deleted in deep mode\r\n"}});
  b.board.sxdoor.baudRate = 2400;
  b.board.WriteSxdoor();
  ToNobody(b);
  chmod(b.board.host("UP").c_str(), 0555);
  const std::string before = qt::ReadFile(b.board.host("UP/GAME.ZIP"));
  qt::SocketPair line;
  RunOptions o;
  qt::HandOverFossilLine(o, line);
  const RunResult r = RunBoard(b, "quilletfos", {"1"}, true, o);
  chmod(b.board.host("UP").c_str(), 0755);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string reason = "  reason: access denied (DOS error 5): " + b.Host("UP") +
                             ": the directory can't be written by uid " +
                             std::to_string(geteuid() == 0 ? kNobody : geteuid()) +
                             "; a rewrite makes the new archive beside the upload";
  const std::vector<std::string> shown = Lines(r.out);
  int notDone = 0;
  std::string withoutReasons;
  for (size_t i = 0; i < shown.size(); ++i) {
    if (shown[i].find("NOT DELETED!]") != std::string::npos ||
        shown[i].find("NOT ADDED!]") != std::string::npos) {
      ++notDone;
      ASSERT_LT(i + 1, shown.size());
      EXPECT_EQ(shown[i + 1], reason) << r.out;
    }
    if (shown[i].compare(0, 10, "  reason: ") != 0) withoutReasons += shown[i] + "\r\n";
  }
  // OTHERBBS.TXT by name (the deep pass does not weigh a member the run's plan drops already),
  // NOTES.TXT by its share, and the advertisement: all three in the run's one failed rewrite.
  EXPECT_EQ(notDone, 3) << r.out;
  EXPECT_NE(r.out.find(pt::UnwantedKept("OTHERBBS.TXT")), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(pt::NotAdded("ADVERT.TXT")), std::string::npos) << r.out;
  // The caller saw the result lines as ever, and no reason.
  EXPECT_EQ(r.line, withoutReasons);
  EXPECT_EQ(r.line.find("reason"), std::string::npos);
  EXPECT_EQ(qt::ReadFile(b.board.host("UP/GAME.ZIP")), before);
}

// A board tree the run's user can't read: the door's stop names the node file and says access
// denied (DOS error 5), not path not found (3).
TEST(RunReasons, UnreadableBoardTreeIsAccessDenied) {
  CheckBoard b;
  if (!ToNobody(b)) GTEST_SKIP() << "no setpriv to run as another user";
  chmod(b.board.host("BBS").c_str(), 0);
  const RunResult r = RunBoard(b, "quillet", {"1"}, true);
  chmod(b.board.host("BBS").c_str(), 0755);
  EXPECT_NE(
      r.out.find("File Not Found: D:\\BBS\\CONFIG.1\r\n  D:\\BBS\\CONFIG.1: access denied\r\n"),
      std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("path not found"), std::string::npos) << r.out;
}

// A work directory the run's user can't write: deep mode weighs nothing, and says why.
TEST(RunReasons, UnwritableWorkDirectoryIsSaid) {
  CheckBoard b;
  b.board.settings.add = 0;
  b.board.WriteSettings();
  if (!ToNobody(b)) GTEST_SKIP() << "no setpriv to run as another user";
  chmod(b.board.host("WORK").c_str(), 0555);
  const RunResult r = RunBoard(b, "quillet", {"1"}, true);
  chmod(b.board.host("WORK").c_str(), 0755);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("\r\n  reason: nothing is weighed: access denied (DOS error 5): " + b.Host("WORK") +
                       ": the work directory can't be written by uid " +
                       std::to_string(geteuid() == 0 ? kNobody : geteuid()) + ","),
            std::string::npos)
      << r.out;
}

// The work directory missing: the stop's message as it stands, then the directory looked for.
TEST(RunReasons, MissingWorkDirectoryIsNamed) {
  CheckBoard b;
  b.board.config.workDir = "D:\\NOWORK";
  b.board.WriteConfig();
  const RunResult r = RunBoard(b, "quillet", {"1"}, false);
  EXPECT_EQ(r.exitCode, 100) << r.out;
  EXPECT_NE(r.out.find("** ERROR ** Work-directory doesn't exist\r\n  " + b.Host("NOWORK") +
                       ": path not found\r\n"),
            std::string::npos)
      << r.out;
}

}  // namespace
