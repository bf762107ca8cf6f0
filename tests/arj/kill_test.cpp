// quilarc's delete of an ARJ archive killed at random moments: after every kill the archive's
// name holds the old archive or the new one, whole (arj tests it clean), and the next command
// finishes what the kill left next to it.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <random>
#include <thread>

#include "arj/arj_test_util.h"
#include "support/runner.h"

namespace arjtest {
namespace {

TEST_F(ArjTest, KilledDeleteLeavesAWholeArchive) {
  std::mt19937 rng(17);
  std::vector<Member> members;
  for (int i = 0; i < 8; ++i) {
    std::string data(1u << 20, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    members.push_back(Stored("PART" + std::to_string(i) + ".BIN", data));
  }
  const std::string original = Archive(members);
  members.erase(members.begin() + 3);
  const std::string deleted = Archive(members);
  qt::RunOptions o;
  o.cwd = dir_.path();
  o.env = {{"DOSDRIVE_D", dir_.path()}};
  o.args = {"d", "ARC.ARJ", "PART3.BIN"};
  // The length of a whole delete, over which the kills are spread.
  Put("ARC.ARJ", original);
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(qt::Run(qt::BinPath("quilarc"), o).exitCode, 0);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_TRUE(Get("ARC.ARJ") == deleted);
  std::uniform_int_distribution<long long> moment(0, micros);
  int inside = 0;
  for (int trial = 0; trial < 24; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    Put("ARC.ARJ", original);
    qt::Child child = qt::Spawn(qt::BinPath("quilarc"), o);
    std::this_thread::sleep_for(std::chrono::microseconds(moment(rng)));
    kill(child.pid, SIGKILL);
    qt::Collect(child, o);
    if (Exists("ARC.)J(")) ++inside;
    const std::string now = Get("ARC.ARJ");
    ASSERT_TRUE(now == original || now == deleted) << "the archive is not whole after the kill";
    // The next command on the archive (a listing does not; a delete does) clears the leftover,
    // also one that then deletes nothing: its name matches no member (status 19906).
    qt::RunOptions again = o;
    again.args = {"d", "ARC.ARJ", "NOSUCH.BIN"};
    const qt::RunResult cleared = qt::Run(qt::BinPath("quilarc"), again);
    ASSERT_EQ(cleared.exitCode, 1);
    ASSERT_EQ(cleared.out, "status 19906: no member matches\n");
    EXPECT_FALSE(Exists("ARC.)J("));
    const std::string after = Get("ARC.ARJ");
    EXPECT_TRUE(after == now);
  }
  std::printf("[kill trials] ARJ delete: 24 trials over %lld ms runs, %d inside the rewrite\n",
              static_cast<long long>(micros / 1000), inside);
}

}  // namespace
}  // namespace arjtest
