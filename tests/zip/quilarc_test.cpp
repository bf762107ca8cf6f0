// quilarc's ZIP side, run as a program.
#include <gtest/gtest.h>

#include <map>

#include "support/runner.h"
#include "zip/ziptest.h"

using namespace ziptest;

namespace {

qt::RunResult Quilarc(const std::string& cwd, std::vector<std::string> args,
                      std::map<std::string, std::string> env = {}) {
  qt::RunOptions o;
  o.args = std::move(args);
  o.cwd = cwd;
  o.env = std::move(env);
  return qt::Run(qt::BinPath("quilarc"), o);
}

class QuilarcZip : public ::testing::Test {
 protected:
  void SetUp() override {
    qt::WriteFile(t / "src/a.txt", TextData(30000, 1));
    qt::WriteFile(t / "src/sub/b.bin", BinaryData(20000, 2));
    qt::WriteFile(t / "src/sub/c.txt", "c");
    int rc = 0;
    Sh("cd " + ShellQuote(t / "src") + " && zip -q -r ../T.ZIP .", &rc);
    ASSERT_EQ(rc, 0);
  }
  qt::TempDir t;
};

TEST_F(QuilarcZip, ListEqualsZipinfo) {
  qt::RunResult r = Quilarc(t.path(), {"l", "T.ZIP"});
  EXPECT_EQ(r.exitCode, 0);
  std::string want;
  for (const std::string& n : ZipinfoNames(t / "T.ZIP")) want += n + "\n";
  EXPECT_EQ(r.out, want + "status 0\n");
}

TEST_F(QuilarcZip, ExtractTestDelete) {
  qt::MakeDirs(t / "out");
  qt::RunResult x = Quilarc(t.path(), {"x", "T.ZIP", "out"});
  EXPECT_EQ(x.exitCode, 0);
  EXPECT_EQ(x.out, "status 0\n");
  EXPECT_TRUE(qt::ReadFile(t / "out/a.txt") == qt::ReadFile(t / "src/a.txt"));
  EXPECT_TRUE(qt::ReadFile(t / "out/b.bin") == qt::ReadFile(t / "src/sub/b.bin"));
  EXPECT_EQ(qt::ReadFile(t / "out/c.txt"), "c");

  qt::RunResult tt = Quilarc(t.path(), {"t", "T.ZIP"});
  EXPECT_EQ(tt.exitCode, 0);
  std::string want;
  for (const std::string& n : ZipinfoNames(t / "T.ZIP")) want += n + " 0\n";
  EXPECT_EQ(tt.out, want + "status 0\n");
  for (const std::string& f : FilesBelow(t.path())) EXPECT_NE(f.substr(0, 2), "/Q") << f;  // scratch removed

  qt::RunResult d = Quilarc(t.path(), {"d", "T.ZIP", "sub/*.txt"});
  EXPECT_EQ(d.exitCode, 0);
  EXPECT_EQ(d.out, "status 0\n");
  std::vector<std::string> names = ZipinfoNames(t / "T.ZIP");
  EXPECT_EQ(std::count(names.begin(), names.end(), "sub/c.txt"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "sub/b.bin"), 1);
  EXPECT_TRUE(UnzipTestOk(t / "T.ZIP"));
}

// With C: mapped and TMPDIR on no drive, the test's scratch directory is made below the
// current directory instead, and removed again.
TEST_F(QuilarcZip, TestWithoutADosPathToTmpdir) {
  qt::MakeDirs(t / "tmp");
  qt::WriteFile(t / "work/T.ZIP", qt::ReadFile(t / "T.ZIP"));
  qt::RunResult r = Quilarc(t / "work", {"t", "T.ZIP"}, {{"DOSDRIVE_C", t / "work"}, {"TMPDIR", t / "tmp"}});
  EXPECT_EQ(r.exitCode, 0);
  std::string want;
  for (const std::string& n : ZipinfoNames(t / "T.ZIP")) want += n + " 0\n";
  EXPECT_EQ(r.out, want + "status 0\n");
  EXPECT_EQ(FilesBelow(t / "tmp"), std::vector<std::string>{});
  EXPECT_EQ(FilesBelow(t / "work"), std::vector<std::string>{"/T.ZIP"});
}

TEST_F(QuilarcZip, Failures) {
  qt::WriteFile(t / "BAD.ZIP", "not an archive at all");
  qt::RunResult l = Quilarc(t.path(), {"l", "BAD.ZIP"});
  EXPECT_EQ(l.exitCode, 1);
  EXPECT_EQ(l.out, "status 9966: not a ZIP archive (no end record)\n");
  qt::RunResult m = Quilarc(t.path(), {"x", "MISSING.ZIP"});
  EXPECT_EQ(m.exitCode, 1);
  EXPECT_EQ(m.out, "status 2: file not found\n");
  // An add to a file that is no archive, or of a file that is not there, changes nothing.
  Bytes before = qt::ReadFile(t / "T.ZIP");
  qt::RunResult a = Quilarc(t.path(), {"a", "BAD.ZIP", "src/a.txt"});
  EXPECT_EQ(a.exitCode, 1);
  EXPECT_EQ(a.out, "status 9966: not a ZIP archive (no end record)\n");
  EXPECT_EQ(qt::ReadFile(t / "BAD.ZIP"), "not an archive at all");
  qt::RunResult n = Quilarc(t.path(), {"a", "T.ZIP", "src/none.txt"});
  EXPECT_EQ(n.exitCode, 1);
  EXPECT_TRUE(qt::ReadFile(t / "T.ZIP") == before);
}

}  // namespace
