// Archives written by jlha (lh5 at levels 0 and 1, with subdirectories, empty files and files
// over 1 MB) list and extract as lhasa lists and extracts them; its level-2 archives and its
// lh6/lh7 members give the statuses of headers and methods the engine does not read.
#include <gtest/gtest.h>

#include <random>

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

  // Runs jlha in src/ with the given command letters; the archive's host path.
  std::string Make(const std::string& letters, const std::string& archive) {
    int rc = 0;
    Sh("cd " + ShellQuote(Host("src")) + " && jlha " + letters + "q " + ShellQuote(Host(archive)) + fileList_ +
           " >/dev/null 2>&1",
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

TEST_F(JlhaTest, Level2AndOtherMethods) {
  // Level 2 (jlha's default): its first header is refused.
  Make("c", "L2.LZH");
  uint16_t status = 0;
  EXPECT_TRUE(ListArchive(Dos("L2.LZH"), &status).empty());
  EXPECT_EQ(status, kStatusBadData);

  // lh6 and lh7 at levels 0 and 1 list, and are refused at extraction: only the stored
  // (empty) members come out.
  for (const char* letters : {"c0o6", "c1o7"}) {
    SCOPED_TRACE(letters);
    Make(letters, "L67.LZH");
    EnterDir("OUT");
    ExtractEach(Dos("L67.LZH"), &status, [&](const Extracted& x, const LzhEntry& e) {
      if (e.header.unpackedSize == 0 || x.name.find("small") != std::string::npos) {
        EXPECT_EQ(x.status, 0) << x.name;
      } else {
        EXPECT_TRUE(x.method == "-lh6-" || x.method == "-lh7-") << x.method;
        EXPECT_EQ(x.status, kStatusUnsupported) << x.name;
        EXPECT_TRUE(FilesIn("OUT").empty());
      }
    });
    EXPECT_EQ(status, 0);
    ASSERT_EQ(DosChangeDir(Text("D:\\")), 0);
    std::filesystem::remove_all(Host("OUT"));
  }
}

}  // namespace
