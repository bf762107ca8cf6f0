// quilarc's delete of an ARJ archive killed (SIGKILL) or stopped (SIGTERM) at random moments:
// after every signal the archive's name holds the old archive or the new one, whole (arj tests
// it clean); a stopped run leaves nothing beside it, a killed one at most its new archive under
// its own name and that name's record; and the next command clears what the kill left.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <random>
#include <thread>

#include "arj/arj_test_util.h"
#include "passes/passes.h"
#include "rewrite/rewrite.h"
#include "support/runner.h"

namespace arjtest {
namespace {

struct SignalCase {
  int sig;
  const char* name;
};

class KilledDelete : public ArjTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(KilledDelete, LeavesAWholeArchiveAndOnlyTheRunsOwnFiles) {
  const SignalCase c = GetParam();
  std::mt19937 rng(17);
  std::vector<Member> members;
  for (int i = 0; i < 8; ++i) {
    std::string data(1u << 20, '\0');
    for (char& ch : data) ch = static_cast<char>(rng());
    members.push_back(Stored("PART" + std::to_string(i) + ".BIN", data));
  }
  const std::string original = Archive(members);
  members.erase(members.begin() + 3);
  const std::string deleted = Archive(members);
  qt::RunOptions o;
  o.cwd = dir_.path();
  o.env = {{"DOSDRIVE_D", dir_.path()}};
  o.args = {"d", "ARC.ARJ", "PART3.BIN"};
  const std::vector<std::string> alone = {"ARC.ARJ"};
  // The length of a whole delete, over which the signals are spread.
  Put("ARC.ARJ", original);
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(qt::Run(qt::BinPath("quilarc"), o).exitCode, 0);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_TRUE(Get("ARC.ARJ") == deleted);
  ASSERT_EQ(rt::Entries(dir_.path()), alone);
  std::uniform_int_distribution<long long> moment(0, micros);
  int inside = 0;
  for (int trial = 0; trial < 24; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    Put("ARC.ARJ", original);
    qt::Child child = qt::Spawn(qt::BinPath("quilarc"), o);
    std::this_thread::sleep_for(std::chrono::microseconds(moment(rng)));
    kill(child.pid, c.sig);
    const qt::RunResult r = qt::Collect(child, o);
    const std::string now = Get("ARC.ARJ");
    ASSERT_TRUE(now == original || now == deleted) << "the archive is not whole after the signal";
    ASSERT_TRUE(pt::ArjTestsClean(Host("ARC.ARJ")));
    if (c.sig == SIGKILL) {
      EXPECT_TRUE(rt::OnlyOneRunsOwnLeftovers(rt::Kind::Arj, dir_.path(), "ARC.ARJ"));
      if (rt::Entries(dir_.path()).size() > 1) ++inside;
    } else {
      // Stopped inside the rewrite (128 + 15, the archive as it was or already replaced), or
      // ended by the signal before or after it, or finished first: nothing is left beside it.
      EXPECT_EQ(rt::Entries(dir_.path()), alone) << r.out;
      if (r.exitCode == 128 + c.sig) ++inside;
    }
    // The next command on the archive (a listing does not; a delete does) clears the leftover,
    // also one that then deletes nothing: its name matches no member (status 19906).
    qt::RunOptions again = o;
    again.args = {"d", "ARC.ARJ", "NOSUCH.BIN"};
    const qt::RunResult cleared = qt::Run(qt::BinPath("quilarc"), again);
    ASSERT_EQ(cleared.exitCode, 1);
    ASSERT_EQ(cleared.out, "status 19906: no member matches\n");
    EXPECT_EQ(rt::Entries(dir_.path()), alone);
    EXPECT_TRUE(Get("ARC.ARJ") == now);
  }
  std::printf("[kill trials] ARJ delete, %s: 24 trials over %lld ms runs, %d inside the rewrite\n", c.name,
              static_cast<long long>(micros / 1000), inside);
}

INSTANTIATE_TEST_SUITE_P(Signals, KilledDelete,
                         ::testing::Values(SignalCase{SIGKILL, "SIGKILL"}, SignalCase{SIGTERM, "SIGTERM"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace arjtest
