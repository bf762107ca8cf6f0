// Archives written by jlha (lh5, lh6 and lh7 at levels 0, 1 and 2, with subdirectories,
// directory entries, empty files, long names and files over 1 MB) list and extract as lhasa
// lists and extracts them, and to the bytes 7zz and unar give.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "lzh_test_util.h"

namespace {

using namespace lzhtest;

class JlhaTest : public LzhTest {
 protected:
  void SetUp() override {
    LzhTest::SetUp();
    std::mt19937 rng(11);
    static const char* words[] = {"upload", "board", "sysop", "caller", "modem", "node", "archive",
                                  "door", "baud", "file", "the", "a", "of", "and", "to", "in"};
    std::string text;
    while (text.size() < 1300000) {
      text += words[rng() % 16];
      text += rng() % 12 ? " " : ".\r\n";
    }
    // Something like an executable: runs of code-like bytes, tables and noise.
    std::string bin;
    while (bin.size() < 1100000) {
      unsigned kind = rng() % 3;
      for (int i = 0; i < 300; ++i) {
        if (kind == 0) bin.push_back(static_cast<char>(rng()));
        if (kind == 1) bin.push_back(static_cast<char>(i & 0x0F ? 0 : rng() % 8));
        if (kind == 2) bin.push_back(static_cast<char>(0x55 + (i % 7) * 3));
      }
    }
    files_ = {{"text.txt", text}, {"prog.exe", bin}, {"sub/deep/small.txt", "small file in a subdirectory\r\n"},
              {"empty.txt", ""}, {"sub/empty.dat", ""}};
    std::string list;
    for (const auto& [name, bytes] : files_) {
      Put("src/" + name, bytes);
      list += " " + name;
    }
    fileList_ = list;
  }

  // Runs jlha in src/ with the given command letters on the files (and the extra names); the
  // archive's host path.
  std::string Make(const std::string& letters, const std::string& archive, const std::string& extra = "") {
    int rc = 0;
    Sh("cd " + ShellQuote(Host("src")) + " && jlha " + letters + "q " + ShellQuote(Host(archive)) + fileList_ +
           extra + " >/dev/null 2>&1",
       &rc);
    EXPECT_EQ(rc, 0) << letters;
    return Host(archive);
  }

  std::vector<std::pair<std::string, std::string>> files_;
  std::string fileList_;
};

TEST_F(JlhaTest, Level0And1Lh5ListAndExtractAsLhasa) {
  for (const char* level : {"0", "1"}) {
    SCOPED_TRACE(std::string("level ") + level);
    const std::string arc = std::string("J") + level + ".LZH";
    const std::string host = Make(std::string("c") + level, arc);
    uint16_t status = 1;
    std::vector<Listed> listed = ListArchive(Dos(arc), &status);
    ASSERT_EQ(status, 0);
    auto lhasa = LhasaList(host);
    ASSERT_EQ(listed.size(), files_.size());
    ASSERT_EQ(lhasa.size(), files_.size());
    for (size_t i = 0; i < listed.size(); ++i) {
      EXPECT_EQ(listed[i].level, level[0] - '0');
      EXPECT_EQ(listed[i].method, lhasa[i].first);
      EXPECT_EQ(LhasaForm(listed[i].name, true), Upper(lhasa[i].second));
      // The stored name, directory included, is the path jlha was given.
      std::string expect = files_[i].first;
      std::replace(expect.begin(), expect.end(), '/', '\\');
      EXPECT_EQ(Upper(listed[i].name), Upper(expect));
    }
    std::filesystem::remove_all(Host("LHASA"));
    auto oracle = LhasaExtract(host, Host("LHASA"));
    EnterDir("OUT");
    size_t i = 0;
    ExtractEach(Dos(arc), &status, [&](const Extracted& x, const LzhEntry& e) {
      const std::string& src = files_[i++].second;
      EXPECT_EQ(x.status, 0) << x.name;
      const std::string out = Get("OUT/" + LzhOutputPath(e.header.name).str());
      EXPECT_TRUE(out == src) << x.name;
      EXPECT_TRUE(oracle[LhasaForm(x.name, false)] == out) << x.name << " differs from lhasa";
    });
    EXPECT_EQ(i, files_.size());
    ASSERT_EQ(DosChangeDir(Text("D:\\")), 0);
    std::filesystem::remove_all(Host("OUT"));
  }
}

// Each level with each method: jlha's own default (level 2, lh5), lh6 and lh7 at every level.
// A directory named to jlha becomes a directory entry, extracted to nothing; a long name
// (jlha's level 0 takes up to about 74 characters) is kept at level 1 in the file-name header,
// and is the member's name.
TEST_F(JlhaTest, EveryLevelAndMethodAsThePeers) {
  const std::string longName = std::string(70, 'n') + ".txt";
  Put("src/" + longName, "a long name\r\n");
  MkDir("src/emptydir");
  struct Case {
    const char* letters;
    int level;
    const char* method;  // of the large members
  } cases[] = {
      {"c", 2, "-lh5-"}, {"c0o6", 0, "-lh6-"}, {"c1o6", 1, "-lh6-"}, {"c2o6", 2, "-lh6-"},
      {"c0o7", 0, "-lh7-"}, {"c1o7", 1, "-lh7-"}, {"c2o7", 2, "-lh7-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.letters);
    const std::string host = Make(c.letters, "J.LZH", " " + longName + " emptydir");
    ASSERT_TRUE(LhasaTests(host));
    uint16_t status = 1;
    const std::vector<Listed> listed = ListArchive(Dos("J.LZH"), &status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(listed.size(), files_.size() + 2);
    std::set<std::string> methods;
    for (const Listed& l : listed) {
      EXPECT_EQ(l.level, c.level) << l.name;
      methods.insert(l.method);
    }
    EXPECT_TRUE(methods.count(c.method));
    EXPECT_EQ(listed[files_.size()].name, longName);
    EXPECT_EQ(listed[files_.size() + 1].name, "emptydir\\");
    EXPECT_EQ(listed[files_.size() + 1].method, "-lhd-");
    ExpectAsPeers(host, {"lhasa", "7zz", "unar"});
    // And the bytes are the files jlha was given.
    EnterDir("OUT");
    size_t i = 0;
    ExtractEach(Dos("J.LZH"), &status, [&](const Extracted& x, const LzhEntry& e) {
      if (i < files_.size()) {
        EXPECT_EQ(x.status, 0) << x.name;
        EXPECT_TRUE(Get("OUT/" + LzhOutputPath(e.header.name).str()) == files_[i].second) << x.name;
      }
      ++i;
    });
    ASSERT_EQ(DosChangeDir(Text("D:\\")), 0);
    std::filesystem::remove_all(Host("OUT"));
  }
}

}  // namespace
