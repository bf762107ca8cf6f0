// quilarc on LZH archives: l, x, t, d and a, run as a program.
#include <gtest/gtest.h>

#include "lzh_quilarc.h"

namespace {

using namespace lzhtest;

using QuilarcLzhTest = LzhQuilarcTest;

TEST_F(QuilarcLzhTest, ListShowsEveryMemberAndTheStatus) {
  Put("ARC.LZH", qt::ReadFile(CorpusDir() + "/lha213/subdir.lzh"));
  Put("THREE.LZH", qt::ReadFile(CorpusDir() + "/LH113.LZH"));
  int rc = -1;
  // l: the stored names only, as on the ZIP side.
  EXPECT_EQ(Lines(Quilarc({"l", "ARC.LZH"}, &rc)), (std::vector<std::string>{"SUBDIR\\SUBDIR2\\HELLO.TXT", "status 0"}));
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(Lines(Quilarc({"l", "THREE.LZH"}, &rc)),
            (std::vector<std::string>{"TESTDAT1.TXT", "TESTDAT2.TXT", "TESTDAT3.TXT", "status 0"}));
  // v: method, header level, unpacked and packed sizes, CRC-16, time stamp, attribute, name.
  auto lines = Lines(Quilarc({"v", "ARC.LZH"}, &rc));
  EXPECT_EQ(rc, 0);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "-lh0-   L1           12         35 9778 2010-01-01 00:00:00 20  SUBDIR\\SUBDIR2\\HELLO.TXT");
  EXPECT_EQ(lines[1], "status 0");
  lines = Lines(Quilarc({"v", "THREE.LZH"}, &rc));
  ASSERT_EQ(lines.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(lines[i].substr(lines[i].size() - 12), "TESTDAT" + std::to_string(i + 1) + ".TXT");

  Put("NOT.LZH", "no archive here");
  for (const char* cmd : {"l", "v"}) {
    EXPECT_EQ(Lines(Quilarc({cmd, "NOT.LZH"}, &rc)),
              std::vector<std::string>{"status 9965: not an LZH archive (no header in the first 2048 bytes)"});
    EXPECT_EQ(rc, 1);
  }
}

TEST_F(QuilarcLzhTest, ExtractIntoADirectory) {
  Put("ARC.LZH", qt::ReadFile(CorpusDir() + "/LH5.LZH"));
  MkDir("into");
  int rc = -1;
  EXPECT_EQ(Lines(Quilarc({"x", "ARC.LZH", "into"}, &rc)), std::vector<std::string>{"status 0"});
  EXPECT_EQ(rc, 0);
  auto oracle = LhasaExtract(Host("ARC.LZH"), Host("lhasa"));
  EXPECT_EQ(FilesIn("into"), (std::vector<std::string>{"TESTDAT1.TXT", "TESTDAT2.TXT", "TESTDAT3.TXT"}));
  for (const std::string& f : FilesIn("into")) EXPECT_TRUE(Get("into/" + f) == oracle[f]) << f;
  // Without a directory: the current one.
  EXPECT_EQ(Lines(Quilarc({"x", "ARC.LZH"}, &rc)), std::vector<std::string>{"status 0"});
  EXPECT_TRUE(Get("TESTDAT3.TXT") == oracle["TESTDAT3.TXT"]);
}

TEST_F(QuilarcLzhTest, TestReportsEachMember) {
  MkDir("tmp");
  Put("GOOD.LZH", qt::ReadFile(CorpusDir() + "/LH113.LZH"));
  std::string bad = qt::ReadFile(CorpusDir() + "/LH5.LZH");
  bad[1000] ^= 0x10;  // inside the second member's packed data
  Put("BAD.LZH", bad);
  int rc = -1;
  auto lines = Lines(Quilarc({"t", "GOOD.LZH"}, &rc));
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(lines, (std::vector<std::string>{"    0  TESTDAT1.TXT", "    0  TESTDAT2.TXT", "    0  TESTDAT3.TXT",
                                             "status 0"}));
  lines = Lines(Quilarc({"t", "BAD.LZH"}, &rc));
  EXPECT_EQ(rc, 1);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "    0  TESTDAT1.TXT");
  EXPECT_TRUE(lines[1] == " 9964  TESTDAT2.TXT" || lines[1] == " 9962  TESTDAT2.TXT") << lines[1];
  EXPECT_EQ(lines[2], "    0  TESTDAT3.TXT");
  EXPECT_EQ(lines[3].rfind("status " + lines[1].substr(1, 4) + ": ", 0), 0u) << lines[3];
  // The scratch directory is gone, and nothing was extracted here.
  EXPECT_TRUE(std::filesystem::is_empty(Host("tmp")));
  EXPECT_EQ(FilesIn(""), (std::vector<std::string>{"BAD.LZH", "GOOD.LZH"}));
}

// With C: mapped and TMPDIR on no drive, the scratch directory is made below the current
// directory instead, and removed again.
TEST_F(QuilarcLzhTest, TestWithoutADosPathToTmpdir) {
  MkDir("tmp");
  Put("work/GOOD.LZH", qt::ReadFile(CorpusDir() + "/LH113.LZH"));
  run_.cwd = Host("work");
  run_.env = {{"DOSDRIVE_C", Host("work")}, {"TMPDIR", Host("tmp")}};
  int rc = -1;
  EXPECT_EQ(Lines(Quilarc({"t", "GOOD.LZH"}, &rc)),
            (std::vector<std::string>{"    0  TESTDAT1.TXT", "    0  TESTDAT2.TXT", "    0  TESTDAT3.TXT", "status 0"}));
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(std::filesystem::is_empty(Host("tmp")));
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(Host("work"))) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"GOOD.LZH"});
}

TEST_F(QuilarcLzhTest, DeleteAndAdd) {
  Put("ARC.LZH", qt::ReadFile(CorpusDir() + "/LH5.LZH"));
  int rc = -1;
  EXPECT_EQ(Lines(Quilarc({"d", "ARC.LZH", "TESTDAT2.TXT"}, &rc)), std::vector<std::string>{"status 0"});
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(LhasaTests(Host("ARC.LZH")));
  auto lines = Lines(Quilarc({"l", "ARC.LZH"}, &rc));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("TESTDAT1.TXT"), std::string::npos);
  EXPECT_NE(lines[1].find("TESTDAT3.TXT"), std::string::npos);
  // The add keeps both members and brings the new one in; lhasa still tests the archive clean.
  Put("NEW.TXT", "new");
  EXPECT_EQ(Lines(Quilarc({"a", "ARC.LZH", "NEW.TXT"}, &rc)), std::vector<std::string>{"status 0"});
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(LhasaTests(Host("ARC.LZH")));
  lines = Lines(Quilarc({"l", "ARC.LZH"}, &rc));
  ASSERT_EQ(lines.size(), 4u);
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  for (const char* name : {"TESTDAT1.TXT", "TESTDAT3.TXT", "NEW.TXT"}) EXPECT_NE(all.find(name), std::string::npos) << all;
}

}  // namespace
