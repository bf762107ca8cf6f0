// The table of LZH methods: every id the engine reads is found there with its decoder and work
// area, the lh5 family's areas are the decoder's own sizes, and ids it does not read are not.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lzh/larc/larc.h"
#include "lzh/lh1/lh1.h"
#include "lzh/lh5/lh5.h"
#include "lzh/lzhcodec.h"

namespace {

struct MethodCase {
  const char* id;
  LzhCodecKind kind;
  int dicBits;
  size_t workSize;
};

TEST(LzhMethods, EveryMethodReadIsListedOnce) {
  const MethodCase cases[] = {
      {"-lh0-", LzhCodecKind::Stream, 0, 0},
      {"-lh1-", LzhCodecKind::Stream, 0, sizeof(Lh1Work)},
      {"-lh4-", LzhCodecKind::Lh5Family, 12, Lh5WorkSize(12)},
      {"-lh5-", LzhCodecKind::Lh5Family, 13, kLh5WorkAlloc},
      {"-lh6-", LzhCodecKind::Lh5Family, 15, Lh5WorkSize(15)},
      {"-lh7-", LzhCodecKind::Lh5Family, 16, Lh5WorkSize(16)},
      {"-lhd-", LzhCodecKind::Directory, 0, 0},
      {"-lz4-", LzhCodecKind::Stream, 0, 0},
      {"-lz5-", LzhCodecKind::Stream, 0, sizeof(LarcWork)},
      {"-lzs-", LzhCodecKind::Stream, 0, sizeof(LarcWork)},
  };
  size_t count = 0;
  const LzhMethod* all = LzhMethods(&count);
  EXPECT_EQ(count, sizeof cases / sizeof cases[0]);
  for (const MethodCase& c : cases) {
    SCOPED_TRACE(c.id);
    const LzhMethod* m = LzhFindMethod(c.id);
    ASSERT_NE(m, nullptr);
    EXPECT_GE(m, all);
    EXPECT_LT(m, all + count);
    EXPECT_EQ(m->kind, c.kind);
    EXPECT_EQ(m->dicBits, c.dicBits);
    EXPECT_EQ(m->workSize, c.workSize);
    EXPECT_EQ(m->decode == nullptr, c.kind == LzhCodecKind::Directory);
    if (c.kind == LzhCodecKind::Lh5Family) {
      EXPECT_EQ(Lh5DicBitsOf(c.id), c.dicBits);
    }
  }
}

TEST(LzhMethods, IdsNotReadAreNotFound) {
  for (const char* id : {"-lh2-", "-lh3-", "-lh8-", "-lz7-", "-pm2-", "-LH5-", "-lh5 "}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(LzhFindMethod(id), nullptr);
  }
}

}  // namespace
