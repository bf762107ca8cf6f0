// Real archives made by LHarc 1.13, LHA 2.13 and 2.55, LH/2 and others: every member lists
// under the name the header gives (directory included) as lhasa lists it, and extracts to the
// bytes lhasa gives; directory and link entries extract to nothing with status 0.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "lzh_test_util.h"

namespace {

using namespace lzhtest;

std::vector<std::string> CorpusFiles() {
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(CorpusDir()))
    if (e.is_regular_file() && e.path().filename() != "README")
      files.push_back(std::filesystem::relative(e.path(), CorpusDir()).string());
  std::sort(files.begin(), files.end());
  return files;
}

// Offset of the first "-l??-" method id whose header would start inside the file, as the
// open looks for it.
long FirstMethodId(const std::string& bytes) {
  for (size_t i = 2; i + 5 < bytes.size(); ++i)
    if (bytes[i] == '-' && bytes[i + 1] == 'l' && bytes[i + 4] == '-') return static_cast<long>(i);
  return -1;
}

class CorpusTest : public LzhTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(CorpusTest, ListsAsLhasaAndExtractsTheSameBytes) {
  const std::string rel = GetParam();
  const std::string src = CorpusDir() + "/" + rel;
  const std::string bytes = qt::ReadFile(src);
  Put("ARC.LZH", bytes);

  uint16_t status = 0;
  std::vector<Listed> listed = ListArchive(Dos("ARC.LZH"), &status);
  const long id = FirstMethodId(bytes);
  if (id < 0 || id + 5 >= static_cast<long>(kLzhSearchSize)) {
    // A stub longer than the search (LH/2's self-extractor) is not an LZH archive here.
    EXPECT_EQ(status, kStatusNotLzh) << rel;
    EXPECT_TRUE(listed.empty());
    return;
  }
  // The packed data of truncated.lzh ends early in the file (TruncatedLh5KeepsTheRingsWritten).
  std::map<std::string, uint16_t> statuses;
  if (rel == "regression/truncated.lzh") statuses["GPL-2"] = kStatusBadData;
  ExpectAsPeers(src, {"lhasa"}, statuses);
  // Nothing was written outside OUT (absolute paths, "..", links).
  std::set<std::string> top;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) top.insert(e.path().filename().string());
  EXPECT_EQ(top, (std::set<std::string>{"ARC.LZH"}));
  EXPECT_FALSE(qt::PathExists("/tmp/absolute_path.txt"));
}

INSTANTIATE_TEST_SUITE_P(Lzh, CorpusTest, ::testing::ValuesIn(CorpusFiles()),
                         [](const ::testing::TestParamInfo<std::string>& p) {
                           std::string n = p.param;
                           for (char& c : n)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

// A member whose packed data ends early in the file: decoding runs into the end of the file
// and stops with 9964 at once. What was written stays: the whole rings decoded before, which
// are the start of the real member. truncated.lzh is LHA 2.13's lh5.lzh cut at 3000 bytes
// (less than one ring of output); the long member is cut here at several places.
TEST_F(LzhTest, TruncatedLh5KeepsTheRingsWritten) {
  const std::string longArc = qt::ReadFile(CorpusDir() + "/lha213/lh5_long.lzh");
  auto full = LhasaExtract(CorpusDir() + "/lha213/lh5_long.lzh", Host("LHASA"));
  ASSERT_EQ(full.count("LONG.TXT"), 1u);
  struct Case {
    std::string bytes;
    std::string out;
    std::string whole;
  } cases[] = {
      {qt::ReadFile(CorpusDir() + "/regression/truncated.lzh"), "GPL-2", ""},
      {longArc.substr(0, 5000), "LONG.TXT", full["LONG.TXT"]},
      {longArc.substr(0, 42000), "LONG.TXT", full["LONG.TXT"]},
      {longArc.substr(0, longArc.size() - 3), "LONG.TXT", full["LONG.TXT"]},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    Put("ARC.LZH", c.bytes);
    ReadArchive a(Dos("ARC.LZH"));
    ASSERT_EQ(a.status, 0);
    EXPECT_EQ(LzhExtractMembers(lzhtest::Engine(), a.dir, 0), kStatusBadData);
    ASSERT_TRUE(Exists(c.out));
    std::string part = Get(c.out);
    EXPECT_EQ(part.size() % 16384, 0u);
    if (!c.whole.empty()) {
      EXPECT_LT(part.size(), c.whole.size());
      EXPECT_EQ(part, c.whole.substr(0, part.size()));
    }
  }
}

// The whole directory at once, as the deep pass does it: the members are written in order and
// the first failing member ends the extraction.
TEST_F(LzhTest, ExtractAllStopsAtTheFirstFailingMember) {
  struct Case {
    const char* archive;
    uint16_t status;
    std::vector<std::string> files;
  } cases[] = {
      {"LH113.LZH", 0, {"TESTDAT1.TXT", "TESTDAT2.TXT", "TESTDAT3.TXT"}},
      {"lh2_222/eas.lzh", 0, {"Apply-Ea.Cmd", "hello.txt"}},
      // The link entry comes first: passed over, the file after it extracted.
      {"regression/symlink1.lzh", 0, {"foo.txt"}},
      {"regression/dir.lzh", 0, {}},
      {"regression/dotdot.lzh", 0, {"evil1.txt", "evil2.txt"}},
      {"regression/truncated.lzh", kStatusBadData, {"GPL-2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    Put("ARC.LZH", qt::ReadFile(CorpusDir() + "/" + c.archive));
    std::filesystem::remove_all(Host("OUT"));
    EnterDir("OUT");
    {
      ReadArchive a(Dos("ARC.LZH"));
      ASSERT_EQ(a.status, 0);
      EXPECT_EQ(LzhExtractMembers(lzhtest::Engine(), a.dir, 0), c.status);
      EXPECT_EQ(FilesIn("OUT"), c.files);
    }
    ASSERT_EQ(DosChangeDir(Text("D:\\")), 0);
  }
}

}  // namespace
