// The run's queue of lines: in the passes' order, a line that reports a change held for the
// commit and told its outcome, the others said as soon as every line before them is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arcsupport/arcsupport.h"
#include "main/onerun.h"

namespace {

TEST(RunLines, HeldLinesWaitForTheCommitAndKeepTheOrder) {
  std::vector<std::string> said;
  RunRewrite run;
  run.Say([&] { said.push_back("weighed A"); });
  run.Hold([&](bool c) { said.push_back(c ? "deleted B" : "not deleted B"); });
  run.Say([&] { said.push_back("weighed C"); });
  run.Pump();
  // The line before the held one is said; the one after it waits in its place.
  EXPECT_EQ(said, std::vector<std::string>{"weighed A"});
  run.Finish(false);
  EXPECT_EQ(said, (std::vector<std::string>{"weighed A", "not deleted B", "weighed C"}));
  // A second Finish says nothing again.
  run.Finish(true);
  EXPECT_EQ(said.size(), 3u);
}

// Lines told another commit's outcome (a nested archive's, said with the outer run's) see that
// commit's status while they are said.
TEST(RunLines, FinishGivenAStatusIsTheOneTheLinesSee) {
  RunRewrite run;
  EXPECT_TRUE(run.Commit(Text("D:\\NONE.ZIP")));  // nothing to rewrite
  EXPECT_EQ(run.Status(), 0);
  uint16_t seen = 0;
  run.Hold([&](bool) { seen = run.Status(); });
  run.Finish(false, 152);
  EXPECT_EQ(seen, 152);
}

TEST(RunLines, AnEmptyPlanCommitsNothingAndARefusedRunFails) {
  RunRewrite run;
  EXPECT_TRUE(run.Commit(Text("D:\\NONE.ZIP")));  // nothing to rewrite
  run.Refuse();
  EXPECT_FALSE(run.Commit(Text("D:\\NONE.ZIP")));
  EXPECT_EQ(run.Status(), kStatusBadData);
  bool committed = true;
  run.Hold([&](bool c) { committed = c; });
  run.Finish(run.Commit(Text("D:\\NONE.ZIP")));
  EXPECT_FALSE(committed);
}

TEST(RunLines, ANestedRunSaysNothingBeforeItsFinish) {
  std::vector<std::string> said;
  RunRewrite inner;
  inner.Detach();
  inner.HoldEveryLine();
  inner.Say([&] { said.push_back("logged"); });
  inner.Pump();
  inner.Tick();
  EXPECT_TRUE(said.empty());
  inner.Finish(true);
  EXPECT_EQ(said, std::vector<std::string>{"logged"});
}

}  // namespace
