// quilcfg --show: the settings file written byte by byte here, shown field by field in words,
// and nothing changed; a file that isn't there or can't be a record says so with its code.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/board.h"
#include "support/env.h"
#include "support/runner.h"
#include "support/tempdir.h"

namespace {

class Show : public ::testing::Test {
 protected:
  qt::RunResult Run(std::vector<std::string> args) {
    qt::RunOptions o;
    o.args = std::move(args);
    o.cwd = dir.path();
    o.input = "yyA\nyB\ny1\n2\nC\n";  // would be answers, were the editor to ask
    return qt::Run(qt::BinPath("quilcfg"), o);
  }
  // Shows the record and checks that nothing in the directory changed.
  std::string Shown(const std::string& bytes, const std::string& node = "1") {
    qt::WriteFile(dir / ("quillet." + node), bytes);
    const std::string before = qt::TreeSnapshot(dir.path());
    qt::RunResult r = Run({"--show", node});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(qt::TreeSnapshot(dir.path()), before);
    return r.out;
  }
  qt::TempDir dir;
};

// The label of question n, padded as the output pads it.
std::string L(int n, const std::string& label) {
  std::string head = "  " + std::to_string(n) + " " + label;
  head.resize(38, ' ');
  return head;
}

TEST_F(Show, EveryFieldInWords) {
  qt::SettingsFields s;
  s.strip = 1;
  s.add = 1;
  s.stripList = "D:\\BBS\\QUILLET\\STRIP.LST";
  s.addList = std::string(60, 'A');  // a path of the field's full 60 characters
  s.logPath = "QUILLET.LOG";
  s.randomNames = 0;
  s.deepMode = 1;
  s.deletePercent = 95;
  s.logPercent = 70;
  EXPECT_EQ(Shown(qt::SettingsBytes(s)),
            "Settings of node 1 in quillet.1:\n" +
                L(1, "Put add in files?") + "yes: an advertisement is added to every upload\n" +
                L(2, "Use Random Addfilenames?") + "no: the template's name, made in the work directory\n" +
                L(3, "Filename+Path for AddfileList") + std::string(60, 'A') + "\n" +
                L(4, "Strip adds from files?") + "yes: members named in the strip list are deleted\n" +
                L(5, "Filename+Path for StripfileList") + "D:\\BBS\\QUILLET\\STRIP.LST\n" +
                L(6, "Deepmode analyze for adds?") + "yes: every member is weighed after the strip pass\n" +
                L(7, "Ascii-percentage to delete files") + "95: members 95 % printable or more are deleted\n" +
                L(8, "Ascii-percentage to log files") + "70: members 71 % to 94 % printable are logged\n" +
                L(9, "Filename+Path for Logfile") + "QUILLET.LOG\n");
}

// Booleans: 0 is no, 1 yes, and any other byte reads as yes and is named; deep mode without
// stripping never runs, so the percentages and the log are unused.
TEST_F(Show, BooleansAsTheProgramReadsThem) {
  qt::SettingsFields s;
  s.add = 2;
  s.randomNames = 2;
  s.deepMode = 2;
  s.deletePercent = 90;
  s.logPercent = 10;
  const std::string out = Shown(qt::SettingsBytes(s));
  const char* const want[] = {
      "yes: an advertisement is added to every upload (stored as 2)\n",
      "yes: a random name, made in the start directory (stored as 2)\n",
      "(empty)\n",
      "no: nothing is stripped; deep mode does not run\n",
      "(empty)\n",
      "yes, but it does not run while stripping is off (stored as 2)\n",
      "90: members 90 % printable or more are deleted (unused: deep mode does not run)\n",
      "10: members 11 % to 89 % printable are logged (unused: deep mode does not run)\n",
      "(empty) (unused: deep mode does not run)\n",
  };
  for (int i = 0; i < 9; ++i)
    EXPECT_NE(out.find("  " + std::to_string(i + 1) + " "), std::string::npos);
  size_t at = out.find('\n') + 1;
  for (const char* w : want) {
    const size_t end = out.find('\n', at) + 1;
    EXPECT_EQ(out.substr(at + 38, end - at - 38), w);
    at = end;
  }
  EXPECT_EQ(at, out.size());

  s.strip = 1;
  s.add = 0;
  s.randomNames = 0;
  s.deepMode = 0;
  const std::string off = Shown(qt::SettingsBytes(s));
  EXPECT_NE(off.find(L(1, "Put add in files?") + "no: no advertisement is added\n"), std::string::npos) << off;
  EXPECT_NE(off.find(L(6, "Deepmode analyze for adds?") + "no: members are not weighed\n"), std::string::npos) << off;
  EXPECT_NE(off.find("(unused: deep mode does not run)"), std::string::npos) << off;
}

// The two percentages: what a share does, with the edges of the delete and log rules (a share
// is deleted at or above the one, logged above the other and below the first).
TEST_F(Show, PercentagesInWords) {
  const struct {
    int del, log;
    const char* deleted;
    const char* logged;
  } cases[] = {
      {95, 70, "95: members 95 % printable or more are deleted", "70: members 71 % to 94 % printable are logged"},
      {0, 0, "0: every member weighed is deleted", "0: nothing is logged"},
      {100, 99, "100: members 100 % printable or more are deleted", "99: nothing is logged"},
      {100, 98, "100: members 100 % printable or more are deleted", "98: members 99 % printable are logged"},
      {101, 90, "101: nothing is deleted", "90: members above 90 % printable are logged"},
      {255, 100, "255: nothing is deleted", "100: nothing is logged"},
      {50, 50, "50: members 50 % printable or more are deleted", "50: nothing is logged"},
      {50, 49, "50: members 50 % printable or more are deleted", "49: nothing is logged"},
      {50, 200, "50: members 50 % printable or more are deleted", "200: nothing is logged"},
  };
  for (const auto& c : cases) {
    qt::SettingsFields s;
    s.strip = s.deepMode = 1;
    s.deletePercent = static_cast<uint8_t>(c.del);
    s.logPercent = static_cast<uint8_t>(c.log);
    const std::string out = Shown(qt::SettingsBytes(s));
    EXPECT_NE(out.find(L(7, "Ascii-percentage to delete files") + c.deleted + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find(L(8, "Ascii-percentage to log files") + c.logged + "\n"), std::string::npos) << out;
  }
}

// A length byte beyond the field is taken as 60 and named; bytes after the record are never
// read and are named too; the node text is used as typed; a write-protected file is shown.
TEST_F(Show, WhatTheRecordHoldsBeyondItsFields) {
  std::string rec = qt::SettingsBytes({});
  rec[2] = 75;
  for (int i = 3; i < 63; ++i) rec[i] = static_cast<char>('a' + i % 26);
  const std::string out = Shown(rec + "trailing bytes");
  EXPECT_NE(out.find(L(5, "Filename+Path for StripfileList") + rec.substr(3, 60) +
                     " (the length byte says 75; its first 60 characters are used)\n"),
            std::string::npos)
      << out;
  const std::string tail = "\n(the 14 bytes after the record are never read)\n";
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);

  qt::SettingsFields s;
  s.logPath = "NODE01.LOG";
  qt::WriteFile(dir / "quillet.01", qt::SettingsBytes(s));
  chmod((dir / "quillet.01").c_str(), 0444);
  qt::RunResult r = Run({"--show", "01"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.rfind("Settings of node 01 in quillet.01:\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find(L(9, "Filename+Path for Logfile") + "NODE01.LOG"), std::string::npos) << r.out;
}

// What can't be shown: a clear message on standard error, nothing on standard output, nothing
// written, and the code: 2 no file, 5 unreadable, 100 no node or a file shorter than a record.
TEST_F(Show, FailuresSayWhy) {
  qt::WriteFile(dir / "quillet.3", std::string(188, '\x01'));
  qt::MakeDirs(dir / "quillet.4");
  // The host path as the host layer resolves the current directory (in case /tmp is a link).
  const std::string here = qt::RealPath(dir.path()) + "/";
  const struct {
    std::vector<std::string> args;
    int exitCode;
    std::string message;
  } cases[] = {
      {{"--show", "1"}, 2, "quilcfg: there is no settings file " + (here + "quillet.1") + " (quilcfg 1 writes one)\n"},
      {{"--show", "3"}, 100,
       "quilcfg: the settings file " + (here + "quillet.3") +
           " holds 188 bytes, less than one record of 189; quillet stops on it with run-time error 100\n"},
      {{"--show", "4"}, 5, "quilcfg: the settings file " + (here + "quillet.4") + " can't be read (DOS error 5)\n"},
      {{"--show"}, 100, "quilcfg: --show needs the node: quilcfg --show NODE\n"},
      {{"--show", ""}, 100, "quilcfg: --show needs the node: quilcfg --show NODE\n"},
  };
  for (const auto& c : cases) {
    const std::string before = qt::TreeSnapshot(dir.path());
    qt::RunResult r = Run(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(qt::TreeSnapshot(dir.path()), before);
  }
}

}  // namespace
