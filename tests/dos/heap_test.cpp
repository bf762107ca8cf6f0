// The heap budget: shortage made real, the n-th allocation failing once, leak bookkeeping.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dos/dos.h"

namespace {

class DosHeap : public ::testing::Test {
 protected:
  DosHeap() : base_(DosHeapInUse()) {}
  ~DosHeap() override {
    DosFailNthAlloc(0);
    DosSetHeapBudget(0);
  }
  size_t base_;
};

TEST_F(DosHeap, BudgetBoundsAllocationsAndFreeingGivesItBack) {
  DosSetHeapBudget(base_ + 1000);
  EXPECT_EQ(DosMemAvail(), 1000u);
  EXPECT_EQ(DosMaxAvail(), 1000u);
  void* a = DosGetMem(600);
  ASSERT_NE(a, nullptr);
  std::memset(a, 0xAB, 600);  // really usable memory
  EXPECT_EQ(DosHeapInUse(), base_ + 600);
  EXPECT_EQ(DosMemAvail(), 400u);
  EXPECT_EQ(DosGetMem(401), nullptr);
  EXPECT_EQ(DosHeapInUse(), base_ + 600);
  void* b = DosGetMem(400);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(DosMemAvail(), 0u);
  EXPECT_EQ(DosGetMem(1), nullptr);
  DosFreeMem(a, 600);
  DosFreeMem(b, 400);
  EXPECT_EQ(DosHeapInUse(), base_);
  EXPECT_EQ(DosMemAvail(), 1000u);
  DosFreeMem(nullptr, 123);
  EXPECT_EQ(DosHeapInUse(), base_);
  // A budget below what is in use leaves nothing, without wrapping around.
  void* c = DosGetMem(100);
  ASSERT_NE(c, nullptr);
  DosSetHeapBudget(base_ + 50);
  EXPECT_EQ(DosMemAvail(), 0u);
  EXPECT_EQ(DosGetMem(1), nullptr);
  DosFreeMem(c, 100);
}

TEST_F(DosHeap, DefaultBudgetIsLarge) {
  DosSetHeapBudget(0);
  EXPECT_GE(DosMemAvail() + DosHeapInUse(), size_t{64} << 20);
  // Far more than any real allocation of the system, far less than the address space.
  EXPECT_EQ(DosGetMem(size_t{1} << 40), nullptr);
}

TEST_F(DosHeap, NthAllocationFailsExactlyOnce) {
  for (uint32_t n : {1u, 2u, 5u}) {
    SCOPED_TRACE(n);
    DosFailNthAlloc(n);
    std::vector<void*> got;
    for (uint32_t i = 1; i <= 8; ++i) got.push_back(DosGetMem(16));
    for (uint32_t i = 1; i <= 8; ++i) EXPECT_EQ(got[i - 1] == nullptr, i == n) << i;
    for (void* p : got) DosFreeMem(p, 16);
    EXPECT_EQ(DosHeapInUse(), base_);
  }
  DosFailNthAlloc(0);
  void* p = DosGetMem(0);
  EXPECT_NE(p, nullptr);
  DosFreeMem(p, 0);
  EXPECT_EQ(DosHeapInUse(), base_);
}

}  // namespace
