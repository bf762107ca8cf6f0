// The plan of one rewrite: its normal form and the member walk every engine's rewrite makes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arcsupport/plan.h"

namespace {

// An archive of members at the given positions; the walk's steps recorded as letters.
struct FakeSteps {
  struct Member {
    uint32_t at = 0;
  };
  std::vector<uint32_t> members;
  size_t next = 0;
  int64_t failCopyAt = -1;  // a member position whose copy fails with 29 (write fault)
  uint16_t failNextAfter = 0;  // the walk's reader fails with 9964 after this many members
  std::string log;

  bool Next(Member& m, uint16_t& status) {
    if (failNextAfter != 0 && next == failNextAfter) {
      status = kStatusBadData;
      return false;
    }
    if (next == members.size()) return false;
    m.at = members[next++];
    return true;
  }
  uint32_t Position(const Member& m) const { return m.at; }
  uint16_t Copy(Member& m) {
    log += "K" + std::to_string(m.at) + " ";
    return static_cast<int64_t>(m.at) == failCopyAt ? 29 : 0;
  }
  uint16_t Replace(Member& m, const Text& file) {
    log += "R" + std::to_string(m.at) + "=" + std::string(file.view()) + " ";
    return 0;
  }
  void Dropped(Member& m) { log += "D" + std::to_string(m.at) + " "; }
};

TEST(RewritePlanTest, NormaliseSortsMergesAndLetsADropWin) {
  RewritePlan plan;
  plan.drop = {40, 10, 40};
  plan.replace = {{30, Text("B.ZIP")}, {10, Text("A.ZIP")}, {30, Text("C.ZIP")}};
  plan.Normalise();
  EXPECT_EQ(plan.drop, (std::vector<uint32_t>{10, 40}));
  ASSERT_EQ(plan.replace.size(), 1u);
  EXPECT_EQ(plan.replace[0].position, 30u);
  EXPECT_EQ(std::string(plan.replace[0].file.view()), "B.ZIP");  // the first of a position
  const Text* file = nullptr;
  EXPECT_EQ(plan.FateOf(10), MemberFate::Drop);
  EXPECT_EQ(plan.FateOf(30, &file), MemberFate::Replace);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(plan.FateOf(20), MemberFate::Keep);
  EXPECT_FALSE(plan.Empty());
  EXPECT_TRUE(RewritePlan{}.Empty());
}

TEST(RewritePlanTest, WalkGivesEveryMemberItsFateInArchiveOrder) {
  RewritePlan plan;
  plan.drop = {20};
  plan.replace = {{30, Text("IN.ZIP")}};
  plan.Normalise();
  FakeSteps steps;
  steps.members = {0, 20, 30, 45};
  EXPECT_EQ(WalkMembers(plan, steps), 0);
  EXPECT_EQ(steps.log, "K0 D20 R30=IN.ZIP K45 ");
}

TEST(RewritePlanTest, WalkStopsAtTheFirstFailure) {
  RewritePlan plan;
  FakeSteps copyFails;
  copyFails.members = {0, 20, 30};
  copyFails.failCopyAt = 20;
  EXPECT_EQ(WalkMembers(plan, copyFails), 29);
  EXPECT_EQ(copyFails.log, "K0 K20 ");  // nothing after the failed copy

  FakeSteps readFails;
  readFails.members = {0, 20, 30};
  readFails.failNextAfter = 1;
  EXPECT_EQ(WalkMembers(plan, readFails), kStatusBadData);
  EXPECT_EQ(readFails.log, "K0 ");
}

}  // namespace
