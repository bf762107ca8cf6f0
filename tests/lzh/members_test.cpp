// The most members a directory may hold (65,535): listed, extracted and deleted from, with the
// engine's heap held to a bound per member, so that an entry that grows fails here.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "lzh_test_util.h"

namespace {

using namespace lzhtest;

constexpr uint32_t kMembers = 65535;
// Each member's name, as listed: ten characters.
std::string MemberName(uint32_t i) {
  char b[16];
  std::snprintf(b, sizeof b, "F%05u.DAT", i);
  return b;
}
// What the directory may take per member: the entry of today (56 bytes) and its ten name
// characters, with a few bytes to spare. A name held as a whole Text (256 bytes) fails.
constexpr size_t kBytesPerMember = 72;
constexpr size_t kFixedBytes = 64 * 1024;

class LzhMembers : public LzhTest {};

TEST_F(LzhMembers, TheMostADirectoryHoldsCostTheirNamesAndABoundedEntry) {
  std::vector<Member> members;
  for (uint32_t i = 0; i < kMembers; ++i) members.push_back(Stored(MemberName(i), std::string(1, static_cast<char>('a' + i % 26))));
  Put("BIG.LZH", Archive(members));
  members.clear();
  const size_t base = DosHeapInUse();
  ASSERT_EQ(LzhOpen(lzhtest::Engine(), Dos("BIG.LZH")), 0);
  FileSpecList all;
  InitSpecList(all);
  ASSERT_TRUE(AddMaskSpec("*.*", all));
  LzhDirectory d;
  LzhInitDirectory(d);
  ASSERT_EQ(LzhReadDirectory(lzhtest::Engine(), d, all), 0);
  EXPECT_EQ(d.count, kMembers);
  EXPECT_LE(DosHeapInUse() - base, kMembers * kBytesPerMember + kFixedBytes);
  uint32_t i = 0;
  bool inOrder = true;
  for (const LzhEntry* e = d.first; e; e = e->next, ++i) inOrder = inOrder && e->header.name == MemberName(i);
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(i, kMembers);
  std::filesystem::create_directory(Host("OUT"));
  ASSERT_EQ(DosChangeDir(Dos("OUT")), 0);
  EXPECT_EQ(LzhExtractMembers(lzhtest::Engine(), d, 0), 0);
  ASSERT_EQ(DosChangeDir(Text("D:\\")), 0);
  LzhFreeDirectory(d);
  FreeSpecList(all);
  LzhClose(lzhtest::Engine());
  EXPECT_EQ(DosHeapInUse(), base);
  size_t files = 0;
  for (const auto& f : std::filesystem::directory_iterator(Host("OUT"))) files += f.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, kMembers);
  EXPECT_EQ(qt::ReadFile(Host("OUT/" + MemberName(12345))), "v");  // 'a' + 12345 % 26

  ASSERT_EQ(LzhOpen(lzhtest::Engine(), Dos("BIG.LZH")), 0);
  EXPECT_EQ(LzhDeleteMembers(lzhtest::Engine(), Text(MemberName(40000))), 0);
  LzhClose(lzhtest::Engine());
  EXPECT_EQ(DosHeapInUse(), base);
  uint16_t status = 1;
  const std::vector<Listed> listed = ListArchive(Dos("BIG.LZH"), &status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(listed.size(), kMembers - 1);
  EXPECT_EQ(listed[39999].name, MemberName(39999));
  EXPECT_EQ(listed[40000].name, MemberName(40001));
  EXPECT_EQ(DosHeapInUse(), base);
  EXPECT_TRUE(LhasaTests(Host("BIG.LZH")));
}

}  // namespace
