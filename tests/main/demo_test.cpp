// The bundled demo board: the generator lays it out, and the program runs on it as the demo
// script runs it (drive D:, SYSTEM=D:\BBS, started in the node's directory).
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/expected.h"
#include "support/oracle.h"
#include "support/runner.h"
#include "support/tempdir.h"

namespace {

TEST(Demo, BoardRunsToItsClosingEmptyLine) {
  qt::TempDir dir;
  std::string run = dir / "run";
  qt::RunOptions gen;
  gen.args = {"python3", std::string(QUILLET_SOURCE_DIR) + "/demo/make-board.py",
              std::string(QUILLET_SOURCE_DIR) + "/demo/board", run};
  qt::RunResult g = qt::Run("/usr/bin/env", gen);
  ASSERT_EQ(g.exitCode, 0) << g.out << g.err;
  for (const char* f : {"BBS/CONFIG.1", "BBS/DOOR/SXDOOR.1", "NODE1/quillet.1", "UPLOAD/STARFALL.ZIP",
                        "BBS/QUILLET/STRIP.LST", "BBS/QUILLET/ADS.LST", "BBS/QUILLET/ADVERT.TXT"})
    EXPECT_TRUE(qt::PathExists(run + "/" + f)) << f;
  EXPECT_EQ(qt::ReadFile(run + "/BBS/CONFIG.1").size(), 10000u);
  EXPECT_EQ(qt::ReadFile(run + "/BBS/DOOR/SXDOOR.1").size(), 1453u);
  EXPECT_EQ(qt::ReadFile(run + "/NODE1/quillet.1").size(), 189u);

  qt::RunOptions o;
  o.args = {"1"};
  o.env = {{"DOSDRIVE_D", run}, {"SYSTEM", "D:\\BBS"}};
  o.cwd = run + "/NODE1";
  qt::RunResult r = qt::Run(qt::BinPath("quillet"), o);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  // What the README says the demo shows, one line for each of the passes' findings, and each
  // true: the other board's advertisement gone by name, the ANSI screen renamed WELCOME.ANS gone
  // by its signature, the manual logged, the made-up name gone by its share, the board's
  // advertisement added.
  EXPECT_EQ(r.out, qt::BannerBytes() +
                       "[OTHERBBS.TXT] ............................................. [UNWANTED!]\r\n"
                       "[WELCOME.ANS ] ............................................. [UNWANTED!]\r\n"
                       "[STARFALL.DOC] ................................... [ 72% ASCII, LOGGED!]\r\n"
                       "[ZQ81X.TXT   ] .................................. [100% ASCII, DELETED!]\r\n"
                       "[ADVERT.TXT  ] ................................................ [ADDED!]\r\n"
                       "\r\n");
  int rc = 0;
  const std::string names = qt::Sh("unzip -Z1 " + qt::ShellQuote(run + "/UPLOAD/STARFALL.ZIP"), &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(names, "FILE_ID.DIZ\nSTARFALL.DOC\nSTARFALL.EXE\nADVERT.TXT\n");
  // The deleted advertisement's signature, learned beside the log, as the README quotes it; and
  // the strip list's signature line is the ANSI screen's as quilarc sig gives it.
  EXPECT_EQ(qt::ReadFile(run + "/BBS/QUILLET/QUILLET.SIG"), "=111:909DCC75 ; ZQ81X.TXT in STARFALL.ZIP\r\n");
  const std::string fresh = dir / "fresh";
  gen.args.back() = fresh;
  g = qt::Run("/usr/bin/env", gen);
  ASSERT_EQ(g.exitCode, 0) << g.err;
  qt::RunOptions sig;
  sig.args = {"sig", fresh + "/UPLOAD/STARFALL.ZIP", "WELCOME.ANS"};
  EXPECT_EQ(qt::Run(qt::BinPath("quilarc"), sig).out, "=205:3E2AB598 ; WELCOME.ANS\n");
  EXPECT_NE(qt::ReadFile(run + "/BBS/QUILLET/STRIP.LST").find("\r\n=205:3E2AB598 ; DARKSTAR.ANS"), std::string::npos);
}

}  // namespace
