// quilarc a on LZH archives, run as a program: adding to an existing archive, starting a new
// one, and the failures that leave nothing behind.
#include <gtest/gtest.h>

#include "lh5_test_util.h"
#include "lzh/lzh_quilarc.h"

namespace {

using namespace lh5test;

// quilarc's last line ("status N") and its exit code.
class QuilarcAddTest : public LzhQuilarcTest {
 protected:
  std::string Quilarc(std::vector<std::string> args, int* rc) {
    const std::vector<std::string> lines = Lines(LzhQuilarcTest::Quilarc(std::move(args), rc));
    return lines.empty() ? std::string() : lines.back();
  }
};

TEST_F(QuilarcAddTest, AddsToAnExistingArchive) {
  Put("ARC.LZH", qt::ReadFile(CorpusDir() + "/LH5.LZH"));
  const std::string text = TextData(30000, 140);
  Put("NEW.TXT", text);
  int rc = -1;
  EXPECT_EQ(Quilarc({"a", "ARC.LZH", "NEW.TXT"}, &rc), "status 0");
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(LhasaTests(Host("ARC.LZH")));
  const auto files = LhasaExtract(Host("ARC.LZH"), Host("OUT"));
  ASSERT_TRUE(files.count("NEW.TXT"));
  EXPECT_TRUE(files.at("NEW.TXT") == text);
  EXPECT_EQ(files.size(), 4u);  // the three members of LH5.LZH and the new one
}

// A missing archive is started as an empty one; when nothing can be added it is not left
// behind. A file that is not an archive is not touched.
TEST_F(QuilarcAddTest, NewArchivesAndFailures) {
  const std::string text = TextData(5000, 141);
  Put("A.TXT", text);
  Put("B.TXT", "bee");
  int rc = -1;
  EXPECT_EQ(Quilarc({"a", "NEW.LZH", "*.TXT"}, &rc), "status 0");
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(LhasaTests(Host("NEW.LZH")));
  const auto files = LhasaExtract(Host("NEW.LZH"), Host("OUT"));
  EXPECT_EQ(files.size(), 2u);
  EXPECT_TRUE(files.count("A.TXT") && files.at("A.TXT") == text);

  EXPECT_EQ(Quilarc({"a", "NONE.LZH", "MISSING.TXT"}, &rc), "status 2: file not found");
  EXPECT_EQ(rc, 1);
  EXPECT_FALSE(Exists("NONE.LZH"));

  Put("TEXT.LZH", "not an archive at all\r\n");
  EXPECT_EQ(Quilarc({"a", "TEXT.LZH", "A.TXT"}, &rc), "status 9965: not an LZH archive (no header in the first 2048 bytes)");
  EXPECT_EQ(Get("TEXT.LZH"), "not an archive at all\r\n");
}

}  // namespace
