// quilcfg -f FILE: the nine answers written as the settings keys of a start-up file, every other
// line kept, and read back by quillet --upload; quilcfg --show -f FILE in words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/oracle.h"
#include "support/runner.h"
#include "support/tempdir.h"

namespace {

class KeysFile : public ::testing::Test {
 protected:
  qt::RunResult Quilcfg(std::vector<std::string> args, const std::string& input = "") {
    qt::RunOptions o;
    o.args = std::move(args);
    o.cwd = dir.path();
    o.input = input;
    return qt::Run(qt::BinPath("quilcfg"), o);
  }
  qt::TempDir dir;
  std::string file = dir / "quillet.env";
};

// add yes, random no, the list, strip yes, its list, deep no, 90, 60, the log.
const char kAnswers[] = "ynADS.LST\nySTRIP.LST\nn90\n60\nQ.LOG\n";

TEST_F(KeysFile, ANewFileGetsTheNineKeys) {
  const qt::RunResult r = Quilcfg({"-f", file}, kAnswers);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(qt::ReadFile(file),
            "ADD=yes\nRANDOM_NAMES=no\nADVERT_LIST=ADS.LST\nSTRIP=yes\nSTRIP_LIST=STRIP.LST\nDEEP=no\n"
            "DELETE_PERCENT=90\nLOG_PERCENT=60\nLOG=Q.LOG\n");
}

TEST_F(KeysFile, AnExistingFileKeepsItsOtherLinesAndLineEnds) {
  qt::WriteFile(file, "# node 3\r\nDOSDRIVE_D=/srv/bbs\r\nDEEP=yes\r\nWORK=/srv/work\r\nDEEP=yes\r\nSTRIP=no\r\n");
  const qt::RunResult r = Quilcfg({"-f", file}, kAnswers);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(qt::ReadFile(file),
            "# node 3\r\nDOSDRIVE_D=/srv/bbs\r\nDEEP=no\r\nWORK=/srv/work\r\nSTRIP=yes\r\n"
            "ADD=yes\r\nRANDOM_NAMES=no\r\nADVERT_LIST=ADS.LST\r\nSTRIP_LIST=STRIP.LST\r\n"
            "DELETE_PERCENT=90\r\nLOG_PERCENT=60\r\nLOG=Q.LOG\r\n");
  EXPECT_FALSE(qt::PathExists(file + ".quilcfg-new"));
}

struct Refusal {
  const char* name;
  std::string before;  // the file's bytes ("" none)
  std::string input;
  int exitCode;
};

const Refusal kRefusals[] = {
    {"PercentAbove100", "DIR=/srv\n", "ynA\nyB\nn101\n60\nL\n", 106},
    {"PercentWord", "DIR=/srv\n", "ynA\nyB\nnlots\n60\nL\n", 106},
    {"InputEndsEarly", "DIR=/srv\n", "yn", 100},
    {"BadKeyInTheFile", "DEEP=perhaps\n", kAnswers, 106},
};

class KeysFileRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(KeysFileRefusal, WritesNothing) {
  qt::TempDir dir;
  const std::string file = dir / "q.env";
  qt::WriteFile(file, GetParam().before);
  qt::RunOptions o;
  o.args = {"-f", file};
  o.cwd = dir.path();
  o.input = GetParam().input;
  const qt::RunResult r = qt::Run(qt::BinPath("quilcfg"), o);
  EXPECT_EQ(r.exitCode, GetParam().exitCode) << r.out << r.err;
  EXPECT_EQ(qt::TreeSnapshot(dir.path()), dir.path() + "/q.env\n" + GetParam().before + "\n");
}

INSTANTIATE_TEST_SUITE_P(Answers, KeysFileRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KeysFile, AFileWithAddButNoListCanBeMended) {
  qt::WriteFile(file, "ADD=yes\n");
  const qt::RunResult r = Quilcfg({"-f", file}, kAnswers);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(qt::ReadFile(file).find("ADVERT_LIST=ADS.LST\n"), std::string::npos);
}

TEST_F(KeysFile, WhatItWritesQuilletRuns) {
  qt::WriteFile(dir / "STRIP.LST", "OTHERBBS.TXT\r\n");
  qt::WriteFile(dir / "up/OTHERBBS.TXT", "an advert\r\n");
  qt::WriteFile(dir / "up/GAME.EXE", std::string(500, '\x01'));
  int rc = 0;
  qt::Sh("cd " + qt::ShellQuote(dir / "up") + " && zip -q -X game.zip OTHERBBS.TXT GAME.EXE", &rc);
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(Quilcfg({"-f", file}, "nnX\nySTRIP.LST\nn95\n70\n\n").exitCode, 0);
  qt::RunOptions o;
  o.args = {"--upload", dir / "up/game.zip", "-f", file};
  const qt::RunResult r = qt::Run(qt::BinPath("quillet"), o);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("[OTHERBBS.TXT] ....."), std::string::npos) << r.out;
}

TEST_F(KeysFile, ShowSaysEachKeyAndItsDefault) {
  qt::WriteFile(file, "\xEF\xBB\xBF" "DOSDRIVE_D=/srv\r\nDEEP=yes\r\nLOG_PERCENT=80\r\n");
  const std::string before = qt::TreeSnapshot(dir.path());
  const qt::RunResult r = Quilcfg({"--show", "-f", file});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(qt::TreeSnapshot(dir.path()), before);
  auto has = [&](const std::string& s) { EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out; };
  has("Put add in files?                 no: no advertisement is added (the default)\n");
  has("Strip adds from files?            yes: members named in the strip list are deleted (the default)\n");
  has("Deepmode analyze for adds?        yes: every member is weighed after the strip pass\n");
  has("Ascii-percentage to delete files  95: members 95 % printable or more are deleted (the default)\n");
  has("Ascii-percentage to log files     80: members 81 % to 94 % printable are logged\n");
  has("Work directory (WORK)               (none): a private one");
  has("(other lines, checked by quillet: DOSDRIVE_D)\n");
}

TEST_F(KeysFile, ShowNamesWhatIsWrong) {
  EXPECT_EQ(Quilcfg({"--show", "-f", dir / "none.env"}).exitCode, 2);
  qt::WriteFile(file, "STRIP=yes\nSTRIP=often\n");
  const qt::RunResult r = Quilcfg({"--show", "-f", file});
  EXPECT_EQ(r.exitCode, 106);
  EXPECT_NE(r.err.find("line 2: STRIP is yes or no"), std::string::npos) << r.err;
  qt::MakeDirs(dir / "adir");
  EXPECT_EQ(Quilcfg({"--show", "-f", dir / "adir"}).exitCode, 5);
  EXPECT_EQ(Quilcfg({"--show", "-f"}).exitCode, 100);
}

}  // namespace
