// Directories of many members (65,535, the most a 16-bit count holds, and 70,000): listed,
// extracted and rewritten, with the engine's heap held to a bound per member, so that an entry
// that grows fails here.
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

// More members than a 16-bit count holds, as Python's zipfile writes them (a Zip64 end
// record, the end record's counts 0xFFFF): listed, extracted and rewritten. A rewrite of more
// than 65,535 members writes a Zip64 end record and locator; one of fewer writes the 32-bit
// end record alone. Every rewrite tests clean with unzip, 7zz and Python's zipfile.
constexpr uint32_t kZip64Members = 70000;
std::string SmallName(uint32_t i) {
  char b[16];
  std::snprintf(b, sizeof b, "f%05u.txt", i);
  return b;
}
std::string SmallData(uint32_t i) { return std::to_string(i * 7u); }

// unzip -t, 7zz t and Python's testzip() find nothing wrong; Python's count of members.
void ExpectPeersClean(const std::string& zip, size_t members) {
  std::string log;
  EXPECT_TRUE(qt::UnzipTestOk(zip, &log)) << log.substr(0, 2000);
  int rc = -1;
  Sh("7zz t " + ShellQuote(zip) + " >/dev/null 2>&1", &rc);
  EXPECT_EQ(rc, 0);
  std::string out = Sh("python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                       "print(z.testzip(), len(z.infolist()))' " + ShellQuote(zip), &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(out, "None " + std::to_string(members) + "\n");
}

bool HasZip64End(const std::string& zip) { return qt::ReadFile(zip).find("PK\x06\x06") != std::string::npos; }

TEST(ZipMembers, MoreThanACountOf16BitsListExtractAndRewrite) {
  qt::TempDir t;
  ASSERT_TRUE(Py(t.path(), "import zipfile\n"
                           "with zipfile.ZipFile('BIG.ZIP', 'w', zipfile.ZIP_STORED) as z:\n"
                           "  for i in range(" + std::to_string(kZip64Members) + "):\n"
                           "    z.writestr('f%05d.txt' % i, str(i * 7))\n"));
  const std::string zip = t / "BIG.ZIP";
  ASSERT_TRUE(HasZip64End(zip));
  const size_t base = DosHeapInUse();
  {
    ZipOpen(Text(zip));
    ASSERT_EQ(ArchiveStatus, 0);
    Dir d;
    AddMaskSpec("*.*", d.specs);
    ZipReadDirectory(d.d, d.specs);
    ASSERT_EQ(ArchiveStatus, 0);
    EXPECT_EQ(d.d.count, kZip64Members);
    EXPECT_LE(DosHeapInUse() - base, kZip64Members * kBytesPerMember + kFixedBytes);
    uint32_t i = 0;
    bool inOrder = true;
    for (const ZipEntry* e = d.d.head; e; e = e->next, ++i) inOrder = inOrder && e->name.view() == SmallName(i);
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(i, kZip64Members);
  }
  EXPECT_EQ(DosHeapInUse(), base);

  std::filesystem::create_directory(t / "OUT");
  EXPECT_EQ(ExtractAll(zip, t / "OUT"), 0);
  size_t files = 0, right = 0;
  for (const auto& f : std::filesystem::directory_iterator(t / "OUT")) {
    files += f.is_regular_file() ? 1 : 0;
    const std::string n = f.path().filename().string();
    uint32_t i = static_cast<uint32_t>(std::stoul(n.substr(1, 5)));
    right += qt::ReadFile(f.path().string()) == SmallData(i) ? 1 : 0;
  }
  EXPECT_EQ(files, kZip64Members);
  EXPECT_EQ(right, kZip64Members);
  std::filesystem::remove_all(t / "OUT");

  // A delete of the first member and an add: still more than 65,535.
  EXPECT_EQ(Delete(zip, SmallName(0)), 0);
  qt::WriteFile(t / "ADD.TXT", "added");
  ZipOpen(Text(zip));
  ZipAddMembers(Text(t / "ADD.TXT"));
  EXPECT_EQ(ArchiveStatus, 0);
  ZipClose();
  EXPECT_EQ(DosHeapInUse(), base);
  EXPECT_TRUE(HasZip64End(zip));
  ExpectPeersClean(zip, kZip64Members);
  EXPECT_TRUE(UnzipP(zip, SmallName(69999)) == SmallData(69999));
  ReadResult r = ReadNames(zip);
  ASSERT_EQ(r.readStatus, 0);
  ASSERT_EQ(r.names.size(), kZip64Members);
  EXPECT_EQ(r.names.front(), SmallName(1));
  EXPECT_TRUE(r.names.back().ends_with("/ADD.TXT")) << r.names.back();  // the path as given
  EXPECT_TRUE(UnzipP(zip, r.names.back()) == "added");

  // Down to 60,000 members: the 32-bit end record alone.
  EXPECT_EQ(Delete(zip, "f6????.txt"), 0);
  EXPECT_FALSE(HasZip64End(zip));
  ExpectPeersClean(zip, kZip64Members - 10000);
}

}  // namespace
