// The most members a directory may hold (65,535): listed, extracted and deleted from, with the
// engine's heap held to a bound per member, so that an entry that grows fails here.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "zip/ziptest.h"

using namespace ziptest;

namespace {

constexpr uint32_t kMembers = 65535;
// Each member's name, as listed: ten characters.
std::string MemberName(uint32_t i) {
  char b[16];
  std::snprintf(b, sizeof b, "F%05u.DAT", i);
  return b;
}
// What the directory may take per member: the entry of today (88 bytes) and its ten name
// characters, with a few bytes to spare. A 256-byte Text or another pointer per entry fails.
constexpr size_t kBytesPerMember = 100;
// Besides the entries: the directory reader's block and small buffers.
constexpr size_t kFixedBytes = 64 * 1024;

TEST(ZipMembers, TheMostADirectoryHoldsCostTheirNamesAndABoundedEntry) {
  qt::TempDir t;
  std::vector<RawMember> members;
  for (uint32_t i = 0; i < kMembers; ++i) members.push_back(Stored(MemberName(i), Bytes(1, static_cast<char>('a' + i % 26))));
  qt::WriteFile(t / "BIG.ZIP", BuildZip(members));
  members.clear();
  const size_t base = DosHeapInUse();
  {
    ZipOpen(Text(t / "BIG.ZIP"));
    ASSERT_EQ(ArchiveStatus, 0);
    Dir d;
    AddMaskSpec("*.*", d.specs);
    ZipReadDirectory(d.d, d.specs);
    ASSERT_EQ(ArchiveStatus, 0);
    EXPECT_EQ(d.d.count, kMembers);
    EXPECT_LE(DosHeapInUse() - base, kMembers * kBytesPerMember + kFixedBytes);
    uint32_t i = 0;
    bool inOrder = true;
    for (const ZipEntry* e = d.d.head; e; e = e->next, ++i) inOrder = inOrder && e->name.view() == MemberName(i);
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(i, kMembers);
  }
  EXPECT_EQ(DosHeapInUse(), base);

  std::filesystem::create_directory(t / "OUT");
  EXPECT_EQ(ExtractAll(t / "BIG.ZIP", t / "OUT"), 0);
  EXPECT_EQ(DosHeapInUse(), base);
  size_t files = 0;
  for (const auto& f : std::filesystem::directory_iterator(t / "OUT")) files += f.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, kMembers);
  EXPECT_EQ(qt::ReadFile(t / ("OUT/" + MemberName(12345))), "v");  // 'a' + 12345 % 26

  EXPECT_EQ(Delete(t / "BIG.ZIP", MemberName(40000)), 0);
  EXPECT_EQ(DosHeapInUse(), base);
  ReadResult r = ReadNames(t / "BIG.ZIP");
  ASSERT_EQ(r.readStatus, 0);
  ASSERT_EQ(r.names.size(), kMembers - 1);
  EXPECT_EQ(r.names[39999], MemberName(39999));
  EXPECT_EQ(r.names[40000], MemberName(40001));
  EXPECT_EQ(DosHeapInUse(), base);
  EXPECT_TRUE(qt::UnzipTestOk(t / "BIG.ZIP"));
}

}  // namespace
