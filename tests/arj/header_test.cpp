// Header forms no peer here writes: extended headers (on the main header and on members), a DOS
// host's attributes and stamp, a Unix host's mode and time, long names, a larger fixed part;
// each read as the format says, and a delete keeps them byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arj/arj_test_util.h"

namespace arjtest {
namespace {

struct FormCase {
  const char* what;
  Member member;
  uint8_t attr;       // as the entry gives it
  uint32_t stamp;     // as the entry gives it
  std::string name;   // as the entry holds it
};

Member Dos(Member m, uint16_t mode) {
  m.host = 0;
  m.mode = mode;
  return m;
}
Member Unix(Member m, uint16_t mode, uint32_t seconds) {
  m.host = 2;
  m.mode = mode;
  m.stamp = seconds;
  return m;
}
Member Extended(Member m, std::vector<std::string> x) {
  m.extended = std::move(x);
  return m;
}

std::vector<FormCase> FormCases() {
  const Member base = Stored("DIR/SUB/FILE.TXT", "contents\r\n");
  const std::string longName = std::string(200, 'n') + "/" + std::string(100, 'm') + ".TXT";
  return {
      {"DOS attributes", Dos(base, 0x21), 0x21, 0x5A21633C, "DIR\\SUB\\FILE.TXT"},
      {"DOS name with backslashes", Dos(Stored("A\\B.TXT", "x"), 0x20), 0x20, 0x5A21633C, "A\\B.TXT"},
      {"Unix read-only", Unix(base, 0x8124, 1735734600), 0x21, DosStampOfUnixTime(1735734600), "DIR\\SUB\\FILE.TXT"},
      {"Unix writable", Unix(base, 0x81A4, 1735734600), 0x20, DosStampOfUnixTime(1735734600), "DIR\\SUB\\FILE.TXT"},
      {"extended headers", Extended(base, {"first extended header", std::string(3000, 'e')}), 0x20, 0x5A21633C,
       "DIR\\SUB\\FILE.TXT"},
      {"a 255-byte name held of a longer one", Stored(longName, "x"), 0x20, 0x5A21633C,
       [&] {
         std::string n = longName.substr(0, 255);
         std::replace(n.begin(), n.end(), '/', '\\');
         return n;
       }()},
  };
}

class ArjForms : public ArjTest, public ::testing::WithParamInterface<FormCase> {};

TEST_P(ArjForms, ReadExtractedAndKeptByADelete) {
  const FormCase& c = GetParam();
  Member other = Stored("OTHER.TXT", "other");
  const std::string main = MainHeader("X.ARJ", "comment");
  std::string bytes = Header(main, {"main's extended header"}) + MemberHeader(c.member) + c.member.data +
                      MemberHeader(other) + other.data + std::string("\x60\xEA\0\0", 4);
  Put("ARC.ARJ", bytes);
  {
    ReadArchive r(Text("D:\\ARC.ARJ"));
    ASSERT_EQ(r.status, 0) << c.what;
    EXPECT_EQ(std::string(r.arc.comment.view()), "comment");
    EXPECT_EQ(std::string(r.arc.archiveName.view()), "X.ARJ");
    const auto entries = r.Entries();
    ASSERT_EQ(entries.size(), 2u);
    const ArjEntry& e = *entries[0];
    EXPECT_EQ(e.attr, c.attr) << c.what;
    EXPECT_EQ(e.stamp, c.stamp) << c.what;
    EXPECT_EQ(std::string(e.name.view()), c.name) << c.what;
    EXPECT_EQ(e.nameLength, c.member.name.size()) << c.what;
    e.next->selected = 0;
    ASSERT_EQ(ArjExtractMembers(r.arc, r.dir, 0), 0) << c.what;
    const std::string out = std::string(ArjOutputPath(e.name).view());
    EXPECT_EQ(Get(out), c.member.data) << c.what;
    uint8_t attr = 0;
    ASSERT_EQ(DosGetAttr(Text(out), &attr), 0);
    EXPECT_EQ(attr & kAttrReadOnly, 0) << "copies are never read-only";
    ASSERT_EQ(ArjDeleteMembers(r.arc, Text("OTHER.TXT")), 0) << c.what;
  }
  const std::string expected = Header(main, {"main's extended header"}) + MemberHeader(c.member) + c.member.data +
                               std::string("\x60\xEA\0\0", 4);
  EXPECT_TRUE(Get("ARC.ARJ") == expected) << c.what;
  EXPECT_EQ(ArjCheckArchive(Text("D:\\ARC.ARJ")), 0);
}

INSTANTIATE_TEST_SUITE_P(Forms, ArjForms, ::testing::ValuesIn(FormCases()));

// Directory entries, volume and chapter labels hold no data to write.
TEST_F(ArjTest, DirectoriesAndLabelsArePassedOver) {
  std::vector<Member> ms;
  for (uint8_t type : {3, 4, 5}) {
    Member m = Stored(std::string("ENTRY") + char('0' + type), "");
    m.fileType = type;
    ms.push_back(m);
  }
  Put("ARC.ARJ", Archive(ms));
  ReadArchive r(Text("D:\\ARC.ARJ"));
  ASSERT_EQ(r.status, 0);
  for (const ArjEntry* e : r.Entries()) EXPECT_TRUE(ArjIsDirectoryEntry(*e));
  EXPECT_EQ(ArjExtractMembers(r.arc, r.dir, 0), 0);
  for (const char* n : {"ENTRY3", "ENTRY4", "ENTRY5"}) EXPECT_FALSE(Exists(n));
}

// A program before the archive whose bytes hold header ids is searched only so far.
TEST_F(ArjTest, MainHeaderSearchedInTheFirstMiB) {
  const std::string arc = Archive({Stored("A.TXT", "a")});
  Put("NEAR.EXE", std::string((1u << 20) - 100, 'p') + arc);
  Put("FAR.EXE", std::string((1u << 20) + 100, 'p') + arc);
  ArjEngine a;
  EXPECT_EQ(ArjOpen(a, Text("D:\\NEAR.EXE")), 0);
  EXPECT_EQ(a.mainPos, (1u << 20) - 100);
  EXPECT_EQ(ArjOpen(a, Text("D:\\FAR.EXE")), kStatusNotLzh);
  ArjClose(a);
}

}  // namespace
}  // namespace arjtest
