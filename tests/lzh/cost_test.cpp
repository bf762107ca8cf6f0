// What listing and extracting many members costs in system calls: headers are read through a
// buffer, so a listing takes a read per buffer of headers, not reads per field; an extraction
// a few calls per member. Counted by the kernel (/proc/self/io), not timed.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "lzh_test_util.h"

namespace {

using namespace lzhtest;

// Read system calls of this process so far.
long ReadCalls() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long value = -1;
  while (io >> key >> value)
    if (key == "syscr:") return value;
  return -1;
}

// n small members of levels 0, 1 and 2 in turn, each in a directory.
std::string ManyMembers(int n) {
  std::vector<Member> members;
  for (int i = 0; i < n; ++i) {
    const std::string name = "F" + std::to_string(i) + ".TXT";
    const std::string data = "member " + std::to_string(i);
    if (i % 3 == 0) {
      members.push_back(Stored("DIR\\" + name, data));
    } else {
      Member m = Stored(name, data, i % 3);
      m.ext = {{0x02, "DIR\xFF"}};
      members.push_back(m);
    }
  }
  return Archive(members);
}

TEST_F(LzhTest, ListingAndExtractingCostCallsInProportionToTheMembers) {
  if (ReadCalls() < 0) GTEST_SKIP() << "no /proc/self/io";
  const long probe = ReadCalls();
  const long overhead = ReadCalls() - probe;  // what one look at the counter costs
  // (The extraction is kept to a few thousand members: the host layer's creation of a file
  // still reads the directory.)
  for (int n : {300, 3000}) {
    SCOPED_TRACE(n);
    Put("ARC.LZH", ManyMembers(n));
    EnterDir("OUT");
    {
      const long before = ReadCalls();
      ReadArchive a(Dos("ARC.LZH"));
      const long listing = ReadCalls() - before - overhead;
      ASSERT_EQ(a.status, 0);
      ASSERT_EQ(a.dir.count, n);
      // About 40 bytes a member: a 4096-byte buffer holds some 100 headers.
      EXPECT_LE(listing, n / 50 + 4) << listing << " reads";
      std::printf("%d members: listing %ld reads", n, listing);

      const long start = ReadCalls();
      const uint16_t extracted = LzhExtractMembers(lzhtest::Engine(), a.dir, 0);
      const long extracting = ReadCalls() - start - overhead;
      EXPECT_EQ(extracted, 0);
      EXPECT_LE(extracting, 2L * n + 4) << extracting << " reads";
      std::printf(", extracting %ld reads\n", extracting);
      EXPECT_EQ(Get("OUT/F7.TXT"), "member 7");
    }
    ASSERT_EQ(DosChangeDir(Text("D:\\")), 0);
    std::filesystem::remove_all(Host("OUT"));
  }
}

}  // namespace
