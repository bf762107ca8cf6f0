// The settings editor, run as a sysop would: through a pseudo-terminal, key by key, and with
// the answers piped in. The record written is compared byte for byte against one built here.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>

#include <chrono>
#include <thread>

#include "support/board.h"
#include "support/env.h"
#include "support/runner.h"
#include "support/tempdir.h"

namespace {

const std::string kTitle = "*** Config for Quillet v1.0 - beta-version ***\r\n";
const char* const kPrompts[] = {
    "* Put add in files? >: ",
    "* Use Random Addfilenames? >: ",
    "* Filename+Path for AddfileList >: ",
    "* Strip adds from files? >: ",
    "* Filename+Path for StripfileList >: ",
    "* Deepmode analyze for adds? >: ",
    "* Ascii-percentage to delete files >: ",
    "* Ascii-percentage to log files >: ",
    "* Filename+Path for Logfile >: ",
};

// The answers of one session, in the order of the questions.
struct Answers {
  bool add = false, random = false;
  std::string addList;
  bool strip = false;
  std::string stripList;
  bool deep = false;
  std::string deletePercent = "0", logPercent = "0";
  std::string logPath;
};

// The session as piped input: a key for each yes/no question, a line for the others.
std::string Piped(const Answers& a) {
  auto yn = [](bool b) { return std::string(b ? "y" : "n"); };
  return yn(a.add) + yn(a.random) + a.addList + "\n" + yn(a.strip) + a.stripList + "\n" + yn(a.deep) +
         a.deletePercent + "\n" + a.logPercent + "\n" + a.logPath + "\n";
}

// The 189 bytes, built field by field at the record's offsets over base (the old record,
// whose path bytes behind the new text stay).
std::string Record(bool strip, bool add, const std::string& stripList, const std::string& addList,
                   const std::string& logPath, bool random, bool deep, int del, int log,
                   std::string base = std::string(189, '\0')) {
  std::string r = base;
  r[0] = strip;
  r[1] = add;
  auto put = [&](size_t off, const std::string& t) {
    std::string c = t.substr(0, 60);
    r[off] = static_cast<char>(c.size());
    r.replace(off + 1, c.size(), c);
  };
  put(2, stripList);
  put(63, addList);
  put(124, logPath);
  r[185] = random;
  r[186] = deep;
  r[187] = static_cast<char>(del);
  r[188] = static_cast<char>(log);
  return r;
}

class Quilcfg : public ::testing::Test {
 protected:
  qt::RunResult RunPiped(const std::string& input, std::vector<std::string> args = {"1"}) {
    qt::RunOptions o;
    o.args = std::move(args);
    o.cwd = dir.path();
    o.input = input;
    return qt::Run(qt::BinPath("quilcfg"), o);
  }
  std::string Settings(const std::string& name = "quillet.1") { return qt::ReadFile(dir / name); }
  qt::TempDir dir;
};

TEST_F(Quilcfg, WithoutANodeShowsTheSyntax) {
  for (std::vector<std::string> args : {std::vector<std::string>{}, std::vector<std::string>{""}}) {
    qt::RunResult r = RunPiped("yy", args);
    EXPECT_EQ(r.exitCode, 100);
    EXPECT_EQ(r.out, "* Syntax: Quilcfg <Node>\r\n");
    EXPECT_EQ(qt::TreeSnapshot(dir.path()), "");
  }
}

TEST_F(Quilcfg, PipedSessionWritesTheExactRecord) {
  Answers a;
  a.add = true;
  a.random = false;
  a.addList = "C:\\BBS\\ADS.LST";
  a.strip = true;
  a.stripList = "C:\\BBS\\STRIP.LST";
  a.deep = true;
  a.deletePercent = "95";
  a.logPercent = "80";
  a.logPath = "C:\\BBS\\QUILLET.LOG";
  // Keys other than y and n are ignored while a yes/no question waits.
  std::string input = "x?" + Piped(a);
  qt::RunResult r = RunPiped(input);
  ASSERT_EQ(r.exitCode, 0) << r.out;
  std::string rec = Settings();
  ASSERT_EQ(rec.size(), 189u);
  EXPECT_EQ(rec, Record(true, true, a.stripList, a.addList, a.logPath, false, true, 95, 80));
  // The title, then every prompt in order, each yes/no answer shown as Yup or Nah.
  ASSERT_EQ(r.out.rfind(kTitle, 0), 0u) << r.out;
  size_t at = kTitle.size();
  const char* shown[] = {"Yup\r\n", "Nah\r\n", "", "Yup\r\n", "", "Yup\r\n", "", "", ""};
  for (int i = 0; i < 9; ++i) {
    std::string want = std::string(kPrompts[i]) + shown[i];
    ASSERT_EQ(r.out.compare(at, want.size(), want), 0) << "question " << i + 1 << " in: " << r.out;
    at += want.size();
  }
  EXPECT_EQ(at, r.out.size());
}

// A number: blanks, a sign, digits, then a blank or the end; the byte holds it modulo 256.
TEST_F(Quilcfg, NumbersModulo256) {
  const struct {
    const char* typed;
    int stored;
  } cases[] = {
      {"300", 44},          {"-1", 255},         {"0", 0},         {"100", 100},   {"256", 0},
      {"-256", 0},          {"-300", 212},       {"  +7", 7},      {"\t12", 12},   {"50 percent", 50},
      {"007", 7},           {"123456789012345678901", 53},          {"255   ", 255},
  };
  for (const auto& c : cases) {
    Answers a;
    a.deletePercent = c.typed;
    a.logPercent = c.typed;
    qt::RunResult r = RunPiped(Piped(a));
    ASSERT_EQ(r.exitCode, 0) << c.typed << ": " << r.out;
    std::string rec = Settings();
    ASSERT_EQ(rec.size(), 189u);
    EXPECT_EQ(static_cast<uint8_t>(rec[187]), c.stored) << c.typed;
    EXPECT_EQ(static_cast<uint8_t>(rec[188]), c.stored) << c.typed;
  }
}

// Text at a number prompt stops the editor with 106 before anything is written: an existing
// settings file stays as it was, a missing one is not created.
TEST_F(Quilcfg, NotANumberStopsWith106AndWritesNothing) {
  const char* bad[] = {"abc", "", "   ", "12abc", "- 5", "+", "-", "5.5", "0x10", "1,000"};
  std::string old = Record(true, true, "OLD.STR", "OLD.ADS", "OLD.LOG", true, true, 90, 50);
  for (bool existing : {false, true}) {
    for (const char* typed : bad) {
      std::remove((dir / "quillet.1").c_str());
      if (existing) qt::WriteFile(dir / "quillet.1", old);
      for (int prompt : {7, 8}) {
        Answers a;
        (prompt == 7 ? a.deletePercent : a.logPercent) = typed;
        qt::RunResult r = RunPiped(Piped(a));
        EXPECT_EQ(r.exitCode, 106) << "\"" << typed << "\" at prompt " << prompt;
        // The next line says what was typed and what is wanted.
        EXPECT_NE(r.out.find(std::string(kPrompts[prompt - 1]) + "Runtime error 106 at ReadNumber.\r\n  \"" + typed +
                             "\" is not a whole number (a percentage, 0 to 100); nothing was written\r\n"),
                  std::string::npos)
            << r.out;
        if (existing)
          EXPECT_EQ(Settings(), old);
        else
          EXPECT_FALSE(qt::PathExists(dir / "quillet.1"));
      }
    }
  }
}

// Paths keep their first 60 characters; the bytes behind a shorter new path are what the old
// record held there.
TEST_F(Quilcfg, PathsCutAtSixtyAndOldBytesBehindKept) {
  std::string base(189, '\0');
  for (size_t i = 0; i < base.size(); ++i) base[i] = static_cast<char>('A' + i % 26);
  qt::WriteFile(dir / "quillet.1", base);
  Answers a;
  a.addList = std::string(70, 'a');
  a.stripList = "S";
  a.logPath = "";
  qt::RunResult r = RunPiped(Piped(a));
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(Settings(), Record(false, false, "S", std::string(60, 'a'), "", false, false, 0, 0, base));
}

// Running twice: the nine fields hold only the second run's answers.
TEST_F(Quilcfg, SecondRunReplacesEveryAnswer) {
  Answers first;
  first.add = first.random = first.strip = first.deep = true;
  first.addList = "FIRST.ADS";
  first.stripList = "FIRST.STR";
  first.logPath = "FIRST.LOG";
  first.deletePercent = "90";
  first.logPercent = "70";
  ASSERT_EQ(RunPiped(Piped(first)).exitCode, 0);
  Answers second;
  second.addList = "2ND.ADS";
  second.stripList = "2ND.STR";
  second.logPath = "2ND.LOG";
  second.deletePercent = "10";
  second.logPercent = "5";
  ASSERT_EQ(RunPiped(Piped(second)).exitCode, 0);
  std::string rec = Settings();
  EXPECT_EQ(rec, Record(false, false, "2ND.STR", "2ND.ADS", "2ND.LOG", false, false, 10, 5,
                        Record(true, true, "FIRST.STR", "FIRST.ADS", "FIRST.LOG", true, true, 90, 70)));
}

// The node text as typed names the file.
TEST_F(Quilcfg, FileNamedAfterTheNodeText) {
  ASSERT_EQ(RunPiped(Piped(Answers{}), {"01"}).exitCode, 0);
  EXPECT_TRUE(qt::PathExists(dir / "quillet.01"));
  EXPECT_FALSE(qt::PathExists(dir / "quillet.1"));
  EXPECT_EQ(Settings("quillet.01").size(), 189u);
}

// Failed file operations of its own: each stops with its number and writes nothing.
TEST_F(Quilcfg, FileFailuresStopWithTheirNumber) {
  // A short existing file: stopped while loading, before the title.
  qt::WriteFile(dir / "quillet.1", std::string(188, '\x01'));
  qt::RunResult r = RunPiped(Piped(Answers{}));
  EXPECT_EQ(r.exitCode, 100);
  const std::string here = qt::RealPath(dir.path());
  EXPECT_EQ(r.out, "Runtime error 100 at LoadSettings.\r\n  Settings file " + here +
                       "/quillet.1: read past the end (the file is cut short)\r\n");
  EXPECT_EQ(Settings(), std::string(188, '\x01'));

  // A write-protected file is read, but can't be written anew.
  std::string old = Record(true, false, "A", "B", "C", false, true, 1, 2);
  qt::WriteFile(dir / "quillet.1", old);
  chmod((dir / "quillet.1").c_str(), 0444);
  r = RunPiped(Piped(Answers{}));
  EXPECT_EQ(r.exitCode, 5);
  EXPECT_NE(r.out.find("Runtime error 5 at WriteSettings.\r\n  " + here +
                       "/quillet.1: access denied (read-only: no write permission)\r\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(Settings(), old);
  chmod((dir / "quillet.1").c_str(), 0644);

  // A directory of that name can't be opened (so nothing is loaded) nor created.
  std::remove((dir / "quillet.2").c_str());
  qt::MakeDirs(dir / "quillet.2");
  r = RunPiped(Piped(Answers{}), {"2"});
  EXPECT_EQ(r.exitCode, 5);
  EXPECT_NE(r.out.find("Runtime error 5 at WriteSettings.\r\n  " + here +
                       "/quillet.2: access denied (a directory, not a file)\r\n"),
            std::string::npos)
      << r.out;
}

// Input that ends before the last answer: nothing is written. A last line without its line
// end is still a whole answer.
TEST_F(Quilcfg, EndOfInputBeforeTheLastAnswerWritesNothing) {
  Answers a;
  a.logPath = "LOG";
  std::string full = Piped(a);
  for (size_t cut : {size_t(0), size_t(1), size_t(2), size_t(4), full.size() - 4}) {
    qt::RunResult r = RunPiped(full.substr(0, cut));
    EXPECT_EQ(r.exitCode, 100) << "input cut at " << cut << ": " << r.out;
    EXPECT_NE(r.out.find("Runtime error 100 at "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(".\r\n  The input ended before the nine questions were answered; nothing was written\r\n"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(qt::PathExists(dir / "quillet.1"));
  }
  qt::RunResult r = RunPiped(full.substr(0, full.size() - 1));
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(Settings(), Record(false, false, "", "", "LOG", false, false, 0, 0));
}

// Through a terminal, as the sysop types: a yes/no key is read at once and never echoed (x,
// then y, shows only "Yup"); lines are typed with the terminal's own editing (a rubout
// removes the character before it) and echoed.
TEST_F(Quilcfg, TypedAtATerminal) {
  qt::Pty pty;
  termios t;
  ASSERT_EQ(tcgetattr(pty.slave, &t), 0);
  t.c_lflag |= ICANON | ECHO | ECHOE;
  t.c_iflag |= ICRNL;
  t.c_oflag |= OPOST | ONLCR;
  t.c_cc[VERASE] = 0x7F;
  ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &t), 0);

  qt::RunOptions o;
  o.args = {"1"};
  o.cwd = dir.path();
  o.ttyFd = pty.slave;
  qt::Child child = qt::Spawn(qt::BinPath("quilcfg"), o);
  std::string screen;
  size_t from = 0;
  // Waits for the prompt, then types: a key only once the editor reads without echo.
  auto key = [&](const char* prompt, const std::string& keys) {
    ASSERT_TRUE(qt::ReadUntil(pty.master, screen, prompt, 10000, from)) << screen;
    from = screen.find(prompt, from) + std::strlen(prompt);
    for (char k : keys) {
      ASSERT_TRUE(qt::WaitEchoOff(pty.master)) << "no raw read at: " << prompt;
      qt::Type(pty.master, std::string(1, k));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  };
  auto line = [&](const char* prompt, const std::string& typed) {
    ASSERT_TRUE(qt::ReadUntil(pty.master, screen, prompt, 10000, from)) << screen;
    from = screen.find(prompt, from) + std::strlen(prompt);
    qt::Type(pty.master, typed);
  };
  key(kPrompts[0], "xy");
  key(kPrompts[1], "qN");
  line(kPrompts[2], "C:\\BBS\\ADX\x7FS.LST\r");
  key(kPrompts[3], "Y");
  line(kPrompts[4], "C:\\BBS\\STRIP.LST\r");
  key(kPrompts[5], "n");
  line(kPrompts[6], "300\r");
  line(kPrompts[7], "-1\r");
  line(kPrompts[8], "C:\\BBS\\QUILLET.LOG\r");
  int code = qt::WaitExit(child.pid);
  qt::ReadUntil(pty.master, screen, "QUILLET.LOG\r\n", 2000, from);
  ASSERT_EQ(code, 0) << screen;

  // The terminal turns each LF into CR LF on its way out (as terminals do), so the lines are
  // compared without CRs. Exactly "Yup" after the first prompt: neither x nor y was echoed.
  std::string shown;
  for (char c : screen)
    if (c != '\r') shown += c;
  auto has = [&](const std::string& s) { return shown.find(s) != std::string::npos; };
  EXPECT_TRUE(has(std::string(kPrompts[0]) + "Yup\n" + kPrompts[1] + "Nah\n" + kPrompts[2])) << shown;
  EXPECT_TRUE(has(std::string(kPrompts[3]) + "Yup\n" + kPrompts[4])) << shown;
  EXPECT_TRUE(has(std::string(kPrompts[5]) + "Nah\n" + kPrompts[6])) << shown;
  // The typed lines are echoed by the terminal, the rubout as backspace, space, backspace.
  EXPECT_TRUE(has(std::string(kPrompts[2]) + "C:\\BBS\\ADX\b \bS.LST\n" + kPrompts[3])) << shown;
  EXPECT_TRUE(has(std::string(kPrompts[6]) + "300\n" + kPrompts[7] + "-1\n" + kPrompts[8])) << shown;
  EXPECT_EQ(Settings(), Record(true, true, "C:\\BBS\\STRIP.LST", "C:\\BBS\\ADS.LST", "C:\\BBS\\QUILLET.LOG", false,
                               false, 44, 255));
}

// A settings file written by the editor with every answer "no" makes the main program show
// only its banner and the closing empty line.
TEST(QuilcfgThenQuillet, AllNoGivesAQuietRun) {
  qt::Board board;
  board.WriteAll();
  std::remove(board.host("NODE/quillet.1").c_str());
  qt::RunOptions e;
  e.args = {"1"};
  e.cwd = board.nodeDir();
  e.input = Piped(Answers{});
  ASSERT_EQ(qt::Run(qt::BinPath("quilcfg"), e).exitCode, 0);
  EXPECT_EQ(qt::ReadFile(board.host("NODE/quillet.1")), std::string(189, '\0'));

  qt::RunResult r = qt::Run(qt::BinPath("quillet"), board.NodeRun());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, std::string(".") + std::string(38, '-') + ".\r\n| Quillet v1.0" + std::string(24, ' ') +
                       " |\r\n| Strips, scans and tags your uploads! |\r\n`" + std::string(38, '-') + "'\r\n\r\n");
}

}  // namespace
