// quilarc on ARJ archives: every command, the kind found by the extension or by the bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arj/arj_test_util.h"
#include "support/runner.h"

namespace arjtest {
namespace {

class QuilarcArjTest : public ArjTest {
 protected:
  std::vector<std::string> Quilarc(std::vector<std::string> args, int* rc, std::string* err = nullptr) {
    qt::RunOptions o;
    o.cwd = dir_.path();
    o.env = {{"DOSDRIVE_D", dir_.path()}, {"TMPDIR", Host("tmp")}};
    qt::MakeDirs(Host("tmp"));
    o.args = std::move(args);
    const qt::RunResult r = qt::Run(qt::BinPath("quilarc"), o);
    *rc = r.exitCode;
    if (err) *err = r.err;
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < r.out.size()) {
      const size_t end = r.out.find('\n', pos);
      lines.push_back(r.out.substr(pos, end - pos));
      pos = end == std::string::npos ? r.out.size() : end + 1;
    }
    return lines;
  }
  void MakeArchive(const std::string& name) {
    Member bad = Stored("BAD.TXT", "bad bytes");
    bad.crc ^= 1;
    Put(name, Archive({Stored("ONE.TXT", "one\r\n"), Stored("SUB\\TWO.TXT", "two\r\n"), bad}));
  }
};

// The kind by the name's extension, or by a main header in the file when the name says nothing.
TEST_F(QuilarcArjTest, ListByExtensionAndByBytes) {
  for (const char* name : {"ARC.ARJ", "arc.arj", "UPLOAD.DAT", "NOEXT"}) {
    MakeArchive(name);
    int rc = 0;
    EXPECT_EQ(Quilarc({"l", name}, &rc),
              (std::vector<std::string>{"ONE.TXT", "SUB\\TWO.TXT", "BAD.TXT", "status 0"}))
        << name;
    EXPECT_EQ(rc, 0);
  }
  Put("JUNK.DAT", "not an archive");
  int rc = 0;
  std::string err;
  EXPECT_EQ(Quilarc({"l", "JUNK.DAT"}, &rc, &err), std::vector<std::string>{});
  EXPECT_EQ(rc, 2);
  Put("JUNK.ARJ", "not an archive");
  EXPECT_EQ(Quilarc({"l", "JUNK.ARJ"}, &rc), std::vector<std::string>{"status 9965: not an ARJ archive (no main header)"});
  EXPECT_EQ(rc, 1);
}

TEST_F(QuilarcArjTest, ColumnsTestAndSignatures) {
  MakeArchive("ARC.ARJ");
  int rc = 0;
  const auto v = Quilarc({"v", "ARC.ARJ"}, &rc);
  ASSERT_EQ(v.size(), 4u);
  EXPECT_EQ(v[0].substr(0, 8), "stored  ");
  EXPECT_NE(v[0].find(" A11 "), std::string::npos);
  EXPECT_NE(v[0].find("2025-01-01 12:25:56"), std::string::npos);
  EXPECT_EQ(Quilarc({"t", "ARC.ARJ"}, &rc),
            (std::vector<std::string>{"    0  ONE.TXT", "    0  SUB\\TWO.TXT", "19962  BAD.TXT", "status 19962: CRC error"}));
  EXPECT_EQ(rc, 1);
  char sig[64];
  std::snprintf(sig, sizeof sig, "=5:%08X ; ONE.TXT", qt::Crc32(std::string("one\r\n")));
  const auto s = Quilarc({"sig", "ARC.ARJ", "ONE.TXT"}, &rc);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].substr(0, s[0].find(" ;")), std::string(sig).substr(0, std::string(sig).find(" ;")));
}

TEST_F(QuilarcArjTest, ExtractDeleteAndAdd) {
  MakeArchive("ARC.ARJ");
  int rc = 0;
  qt::MakeDirs(Host("into"));
  Quilarc({"x", "ARC.ARJ", "into"}, &rc);
  EXPECT_EQ(Get("into/ONE.TXT"), "one\r\n");
  EXPECT_EQ(Get("into/TWO.TXT"), "two\r\n");
  EXPECT_FALSE(Exists("into/BAD.TXT"));
  EXPECT_EQ(Quilarc({"d", "ARC.ARJ", "BAD.TXT"}, &rc), std::vector<std::string>{"status 0"});
  Put("NEW.TXT", std::string(5000, 'n'));
  EXPECT_EQ(Quilarc({"a", "ARC.ARJ", "NEW.TXT"}, &rc), std::vector<std::string>{"status 0"});
  EXPECT_EQ(Quilarc({"l", "ARC.ARJ"}, &rc), (std::vector<std::string>{"ONE.TXT", "SUB\\TWO.TXT", "NEW.TXT", "status 0"}));
  int peer = 0;
  Sh("arj t " + ShellQuote(Host("ARC.ARJ")) + " >/dev/null 2>&1", &peer);
  EXPECT_EQ(peer, 0);
  // A missing archive is started; one whose add fails is not left behind.
  EXPECT_EQ(Quilarc({"a", "FRESH.ARJ", "NEW.TXT"}, &rc), std::vector<std::string>{"status 0"});
  Sh("arj t " + ShellQuote(Host("FRESH.ARJ")) + " >/dev/null 2>&1", &peer);
  EXPECT_EQ(peer, 0);
  EXPECT_EQ(Quilarc({"a", "NONE.ARJ", "MISSING.TXT"}, &rc), std::vector<std::string>{"status 2: file not found"});
  EXPECT_FALSE(Exists("NONE.ARJ"));
  Put("JUNK.ARJ", "not an archive");
  EXPECT_EQ(Quilarc({"a", "JUNK.ARJ", "NEW.TXT"}, &rc), std::vector<std::string>{"status 9965: not an ARJ archive (no main header)"});
  EXPECT_EQ(Get("JUNK.ARJ"), "not an archive");
}

// A file named with a directory is stored under its bare name, once, whatever lies beside it
// (FOO.BIN.GZ answers to the 8.3 form FOO.BIN too, and is no second member).
TEST_F(QuilarcArjTest, AFileIsAddedOnceUnderItsBareName) {
  const std::string foo = "the file itself\r\n";
  Put("SRC/FOO.BIN", foo);
  Put("SRC/FOO.BIN.GZ", "not this one, which is longer\r\n");
  const std::string specs[] = {"SRC\\FOO.BIN", Host("SRC/FOO.BIN")};
  for (const std::string& spec : specs) {
    SCOPED_TRACE(spec);
    std::remove(Host("ARC.ARJ").c_str());
    int rc = -1;
    EXPECT_EQ(Quilarc({"a", "ARC.ARJ", spec}, &rc), std::vector<std::string>{"status 0"});
    EXPECT_EQ(Quilarc({"l", "ARC.ARJ"}, &rc), (std::vector<std::string>{"FOO.BIN", "status 0"}));
    Put("check.arj", Get("ARC.ARJ"));
    const qt::RunResult t = qt::Run("/bin/sh", [&] {
      qt::RunOptions o;
      o.args = {"-c", "arj t -y " + Host("check.arj") + " >/dev/null 2>&1"};
      return o;
    }());
    EXPECT_EQ(t.exitCode, 0);
  }
}

}  // namespace
}  // namespace arjtest
