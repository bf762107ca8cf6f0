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

// quilarc a stores a file under its bare name, as archivers do without a path option, whether
// the specification names it alone (from its directory), with a relative directory or with an
// absolute host path; and it finds FOO.BIN once, though FOO.BIN.GZ beside it has the 8.3 form
// FOO.BIN too. The peers list one member FOO.BIN with the bytes of FOO.BIN.
TEST_F(QuilarcAddTest, AFileIsAddedOnceUnderItsBareName) {
  const std::string foo = "the file itself\r\n";
  Put("SRC/FOO.BIN", foo);
  Put("SRC/FOO.BIN.GZ", "not this one, which is longer\r\n");
  Put("SRC/OLD.TXT", "old\r\n");
  int rc = -1;
  Sh("cd " + ShellQuote(Host("SRC")) + " && zip -q -X ../BASE.ZIP OLD.TXT", &rc);
  ASSERT_EQ(rc, 0);
  struct Case {
    const char* what;
    const char* cwd;  // below the fixture's directory
    const char* up;   // from there to the archive's directory
    std::string spec;
  } cases[] = {
      {"the name alone", "SRC", "..\\", "FOO.BIN"},
      {"a relative directory", "", "", "SRC\\FOO.BIN"},
      {"an absolute host path", "", "", Host("SRC/FOO.BIN")},
  };
  for (const Case& c : cases) {
    for (const char* kind : {"ZIP", "LZH"}) {
      SCOPED_TRACE(std::string(c.what) + ", " + kind);
      const std::string archive = Host(std::string("ARC.") + kind);
      std::remove(archive.c_str());
      if (std::string(kind) == "ZIP") qt::WriteFile(archive, Get("BASE.ZIP"));
      run_.cwd = Host(c.cwd);
      EXPECT_EQ(Quilarc({"a", std::string(c.up) + "ARC." + kind, c.spec}, &rc), "status 0");
      EXPECT_EQ(rc, 0);
      if (std::string(kind) == "ZIP") {
        EXPECT_EQ(Sh("unzip -Z1 " + ShellQuote(archive)), "OLD.TXT\nFOO.BIN\n");
        EXPECT_TRUE(Sh("unzip -p " + ShellQuote(archive) + " FOO.BIN") == foo);
        Sh("unzip -tqq " + ShellQuote(archive) + " >/dev/null 2>&1", &rc);
        EXPECT_EQ(rc, 0);
      } else {
        // lhasa's list shows MS-DOS names in lower case.
        const std::vector<std::string> list = Lines(Sh("lhasa l " + ShellQuote(archive)));
        ASSERT_GE(list.size(), 3u);
        EXPECT_NE(list[2].find(" foo.bin"), std::string::npos) << list[2];
        EXPECT_EQ(list[2].find('/'), std::string::npos) << list[2];
        EXPECT_NE(list.back().find(" 1 file "), std::string::npos) << list.back();
        EXPECT_TRUE(LhasaTests(archive));
        const auto files = LhasaExtract(archive, Host("OUT"));
        EXPECT_EQ(files.size(), 1u);
        EXPECT_TRUE(files.count("FOO.BIN") && files.at("FOO.BIN") == foo);
        Sh("rm -rf " + ShellQuote(Host("OUT")));
      }
    }
  }
}

}  // namespace
