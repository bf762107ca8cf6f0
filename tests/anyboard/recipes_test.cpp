// The README's recipe for each board, run as that board runs its upload tester: the command
// line with the board's own specifiers filled in as the board fills them, the drop file as it
// writes it, the environment it gives the program, and the exit code read as it reads it.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <map>
#include <string>
#include <vector>

#include "anyboard/anyboard.h"
#include "support/expected.h"

namespace {

using at::Board;

// A board's command line with its specifiers replaced, split at blanks as the board splits it
// (none of the values here holds a blank, but ENiGMA's, which is given as an argument list).
std::vector<std::string> Expand(const std::string& line, const std::map<std::string, std::string>& values) {
  std::vector<std::string> words;
  std::string w;
  for (size_t i = 0; i <= line.size(); ++i) {
    if (i == line.size() || line[i] == ' ') {
      if (!w.empty()) words.push_back(w);
      w.clear();
      continue;
    }
    bool replaced = false;
    for (const auto& [marker, value] : values)
      if (line.compare(i, marker.size(), marker) == 0) {
        w += value;
        i += marker.size() - 1;
        replaced = true;
        break;
      }
    if (!replaced) w += line[i];
  }
  return words;
}

std::string StrippedRun() { return qt::BannerBytes() + pt::Unwanted("OTHERBBS.TXT") + qt::kCrLf + qt::kCrLf; }

// Synchronet (native Linux), Testable Files: one entry per extension, the command line
// "/usr/bin/quillet --upload %f --dropfile %nDOOR.SYS --node %# -f /sbbs/ctrl/quillet.env";
// %f the file's full path, %n the node directory (with its closing slash), %# the node number.
// Synchronet writes DOOR.SYS (52 lines, CR LF) into the node directory first and sets SBBSNODE
// and SBBSNNUM; an exit code of 0 passes the file, any other fails it.
TEST(Recipe, SynchronetTestableFiles) {
  Board b;
  const std::string up = b.Zip("coolgame-v1.2.zip");
  dt::Caller caller;
  caller.node = "2";
  b.DropFile("DOOR.SYS", dt::DoorSysLines(caller, true));
  qt::WriteFile(b.advertTemplate, "Uploaded by @20LNAME to node @02LNODE\r\n");
  b.Settings("STRIP_LIST=" + b.stripList + "\r\nADD=yes\r\nADVERT_LIST=" + b.advertList + "\r\n");
  const std::vector<std::string> argv =
      Expand("--upload %f --dropfile %nDOOR.SYS --node %# -f " + b.settings,
             {{"%f", up}, {"%n", b.node + "/"}, {"%#", "2"}});
  qt::RunOptions o;
  o.env = {{"SBBSNODE", b.node + "/"}, {"SBBSNNUM", "2"}, {"SBBSCTRL", b.root + "/ctrl/"}};
  o.cwd = b.node;
  const qt::RunResult r = b.Run(argv, o);
  EXPECT_EQ(r.exitCode, 0) << r.err;  // Synchronet: the file passes
  EXPECT_EQ(r.out, qt::BannerBytes() + pt::Unwanted("OTHERBBS.TXT") + qt::kCrLf + pt::Added("ADVERT.TXT") +
                       qt::kCrLf + qt::kCrLf);
  EXPECT_EQ(at::SortedNames(up), (std::vector<std::string>{"ADVERT.TXT", "GAME.EXE"}));
  EXPECT_EQ(pt::ZipMember(up, "ADVERT.TXT"), "Uploaded by Sparrow              to node 2 \r\n");
  EXPECT_TRUE(pt::ZipTestsClean(up));

  // A drop file the board left half-written fails the file the same way, touching nothing.
  b.DropFile("DOOR.SYS", {"COM0:", "0"});
  const std::string before = qt::ReadFile(up);
  const qt::RunResult bad = b.Run(argv, o);
  EXPECT_NE(bad.exitCode, 0);
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_EQ(qt::ReadFile(up), before);
}

// Mystic (native Linux): its upload test's command line "/usr/bin/quillet --upload FILE
// --dropfile %Pdoor32.sys --node %N" (%P the node's directory of drop files, %N the node; pass
// level 0), with the
// caller's socket left open at the descriptor that line 2 of door32.sys names (comm type 2);
// and Mystic's stdio way, the caller on standard input and output, with door.sys as the drop
// file (it names no line, so the lines go to standard output, which is the caller).
TEST(Recipe, MysticDoor32Socket) {
  Board b;
  const std::string up = b.Zip("demo.zip");
  b.StripSettings();
  qt::SocketPair caller;
  b.DropFile("door32.sys", dt::Door32Lines(dt::Caller(), 2, caller.fds[1]));
  const std::vector<std::string> argv = Expand("--upload FILE --dropfile %Pdoor32.sys --node %N -f " + b.settings,
                                               {{"FILE", up}, {"%P", b.node + "/"}, {"%N", "3"}});
  qt::RunOptions o;
  o.inherit = {caller.fds[1]};
  o.lineFd = caller.fds[0];
  const qt::RunResult r = b.Run(argv, o);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.line, StrippedRun());  // what the caller sees
  EXPECT_EQ(r.out, StrippedRun());   // the local screen
  EXPECT_EQ(at::SortedNames(up), std::vector<std::string>{"GAME.EXE"});
}

TEST(Recipe, MysticStdio) {
  Board b;
  const std::string up = b.Zip("demo.zip");
  b.StripSettings();
  b.DropFile("door.sys", dt::DoorSysLines(dt::Caller(), true));
  const std::vector<std::string> argv = Expand("--upload FILE --dropfile %Pdoor.sys --node %N -f " + b.settings,
                                               {{"FILE", up}, {"%P", b.node + "/"}, {"%N", "3"}});
  // The caller's socket is the program's standard input and output.
  qt::SocketPair caller;
  qt::RunOptions o;
  o.ttyFd = caller.fds[1];
  o.args = argv;
  o.env["TMPDIR"] = b.tmp;
  o.cwd = b.root;
  qt::Child c = qt::Spawn(qt::BinPath("quillet"), o);
  close(caller.fds[1]);
  caller.fds[1] = -1;
  std::string seen;
  EXPECT_TRUE(qt::ReadUntil(caller.fds[0], seen, pt::Unwanted("OTHERBBS.TXT") + qt::kCrLf + qt::kCrLf));
  EXPECT_EQ(qt::WaitExit(c.pid), 0);
  EXPECT_EQ(seen, StrippedRun());
  EXPECT_EQ(at::SortedNames(up), std::vector<std::string>{"GAME.EXE"});
}

// ENiGMA½ (Node.js on Linux): the list action of its ZIP archiver, a program and an argument
// list in which it fills {archivePath}, run on the upload in its temporary upload directory
// (under the name the caller gave it, blanks and all) before the file enters the base. The
// README's script runs Quillet (its lines to standard error) and then the lister, whose output
// ENiGMA½ reads; no drop file, no terminal. Here the lister is 7zz.
TEST(Recipe, EnigmaListAction) {
  Board b;
  int rc = -1;
  qt::Sh("command -v 7zz >/dev/null 2>&1", &rc);
  if (rc != 0) GTEST_SKIP() << "7zz is not installed (scripts/install-deps.sh)";
  const std::string temp = b.tmp + "/enigma-upload-4xQ2";
  const std::string up = b.Zip("Cool Game (v1.2).zip", at::Members(), temp);
  b.StripSettings();
  const std::string script = b.root + "/quillet-then-list";
  qt::WriteFile(script, "#!/bin/sh\n" + qt::BinPath("quillet") + " --upload \"$1\" -f " + b.settings +
                            " >&2 || exit $?\nexec 7zz l \"$1\"\n");
  chmod(script.c_str(), 0755);
  std::vector<std::string> args = {"{archivePath}"};
  for (std::string& a : args)
    if (a == "{archivePath}") a = up;
  qt::RunOptions o;
  o.cwd = "/";
  o.env["TMPDIR"] = b.root;  // the board's own temporary directory is where the upload is
  o.args = args;
  const qt::RunResult r = qt::Run(script, o);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, StrippedRun());
  // What ENiGMA½ reads: the listing of the cleaned upload.
  EXPECT_NE(r.out.find("GAME.EXE"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("OTHERBBS.TXT"), std::string::npos) << r.out;
  EXPECT_EQ(at::SortedNames(up), std::vector<std::string>{"GAME.EXE"});
  EXPECT_TRUE(pt::ZipTestsClean(up));

  // A run that can't go ahead fails the listing, and the upload is as it came.
  const std::string second = b.Zip("Other Game.zip", at::Members(), temp);
  const std::string before = qt::ReadFile(second);
  b.Settings("STRIP_LIST=" + b.root + "/GONE.LST\n");
  o.args = {second};
  const qt::RunResult bad = qt::Run(script, o);
  EXPECT_EQ(bad.exitCode, 2) << bad.err;
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(qt::ReadFile(second), before);
}

// A DOS board under dosemu2 (PCBoard's PCBTEST.BAT: %1 the upload, %2 "UPLOAD", %3 its
// description file). The batch file's line "UNIX /usr/bin/quillet --upload %1 -f
// /srv/bbs/quillet.env" runs Quillet with the emulator's Linux environment (not the board's),
// in the emulator's Linux directory, with %1 a DOS path; the start-up file gives the drives.
// "IF ERRORLEVEL 1" then makes PCBFAIL.TXT (a refused upload); ERRORLEVEL 2 is "could not
// run": the batch file lets the upload through untouched.
TEST(Recipe, DosBoardPcbTestUnderDosemu) {
  Board b;
  const std::string c = b.root + "/c";
  const std::string upDir = c + "/PCB/UPLOAD";
  const std::string up = b.Zip("GAME.ZIP", at::Members(), upDir);
  qt::WriteFile(c + "/PCB/NODE1/DOOR.SYS", dt::Joined(dt::DoorSysLines(dt::Caller(), true)));
  // The file lies outside the emulator's drives: DIR names the directory to run in.
  b.Settings("# PCBoard in dosemu2\r\nDOSDRIVE_C=" + c + "\r\nDIR=C:\\PCB\r\nSTRIP_LIST=STRIP.LST\r\n");
  qt::WriteFile(c + "/PCB/STRIP.LST", "OTHERBBS.TXT\r\n");
  const std::string batchLine = "UNIX /usr/bin/quillet --upload %1 --dropfile C:\\PCB\\NODE1\\DOOR.SYS -f " + b.settings;
  const std::vector<std::string> words =
      Expand(batchLine, {{"%1", "C:\\PCB\\UPLOAD\\GAME.ZIP"}, {"%2", "UPLOAD"}, {"%3", "C:\\PCB\\DESC.TXT"}});
  ASSERT_GE(words.size(), 2u);
  const std::vector<std::string> argv(words.begin() + 2, words.end());  // after UNIX and the program
  qt::RunOptions o;
  // The emulator's own environment and directory, nothing of the board's.
  o.env = {{"HOME", b.root}, {"SYSTEM", "C:\\WRONG"}, {"DOSDRIVE_C", "/nonexistent"}};
  o.cwd = b.tmp;
  qt::RunResult r = b.Run(argv, o);
  EXPECT_EQ(r.exitCode, 0) << r.err;  // ERRORLEVEL 0: no PCBFAIL.TXT
  EXPECT_EQ(r.out, StrippedRun());
  EXPECT_EQ(at::SortedNames(up), std::vector<std::string>{"GAME.EXE"});

  // A strip list that went missing: ERRORLEVEL 2, and the upload as it came.
  const std::string second = b.Zip("GAME2.ZIP", at::Members(), upDir);
  std::remove((c + "/PCB/STRIP.LST").c_str());
  const std::string before = qt::ReadFile(second);
  const std::vector<std::string> again =
      Expand(batchLine, {{"%1", "C:\\PCB\\UPLOAD\\GAME2.ZIP"}, {"%2", "UPLOAD"}, {"%3", "C:\\PCB\\DESC.TXT"}});
  r = b.Run(std::vector<std::string>(again.begin() + 2, again.end()), o);
  EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
  EXPECT_EQ(qt::ReadFile(second), before);
}

}  // namespace
