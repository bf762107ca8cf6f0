// quilarc's ZIP side, run as a program.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "support/runner.h"
#include "zip/ziptest.h"

using namespace ziptest;

namespace {

// Runs the quilarc program as a separate process and compares its exit code and printed text with
// what zipinfo, unzip and Python's zipfile make of the same archive. The fixture zips a small
// source tree into T.ZIP before each test, and the helper starts quilarc with a given current
// directory, so relative names in the arguments resolve there. Listings are compared as whole
// strings, so member order, column widths and the closing status line all count. Tests that delete
// or add also read the archive back from disk.
qt::RunResult Quilarc(const std::string& cwd, std::vector<std::string> args,
                      std::map<std::string, std::string> env = {}) {
  qt::RunOptions o;
  o.args = std::move(args);
  o.cwd = cwd;
  o.env = std::move(env);
  return qt::Run(qt::BinPath("quilarc"), o);
}

// quilarc v's lines as Python's zipfile reads the archive: method, version needed, sizes, CRC-32,
// date and time, DOS attributes, name; then the status.
std::string PyColumns(const std::string& dir, const std::string& archive) {
  // The archive path lands inside a single-quoted Python literal, so it must hold no quote or
  // backslash. Version 20 prints as v2.0, and the 0xFF mask drops the Unix mode that zip keeps in
  // the upper half of external_attr. A method missing from the table raises KeyError before
  // columns.txt is written.
  const std::string script =
      "import zipfile\n"
      "names = {0: 'stored', 1: 'shrunk', 2: 'reduce1', 3: 'reduce2', 4: 'reduce3', 5: 'reduce4',\n"
      "         6: 'implode', 8: 'deflate', 9: 'defl64'}\n"
      "out = ''\n"
      "for i in zipfile.ZipFile('" + archive + "').infolist():\n"
      "    out += '%-7s v%d.%d %10d %10d %08x %04d-%02d-%02d %02d:%02d:%02d %02x  %s\\n' % ((names[i.compress_type],\n"
      "        i.extract_version // 10, i.extract_version % 10, i.file_size, i.compress_size, i.CRC) +\n"
      "        i.date_time + (i.external_attr & 0xFF, i.filename))\n"
      "open('columns.txt', 'w').write(out + 'status 0\\n')\n";
  // The text goes back as the expected value, so a Python failure shows up as a mismatch in the
  // calling test.
  if (!Py(dir, script)) return "python failed";
  return qt::ReadFile(dir + "/columns.txt");
}

// GoogleTest builds a new fixture object for each test, so one test's delete can't affect the
// archive another one reads.
class QuilarcZip : public ::testing::Test {
 protected:
  void SetUp() override {
    qt::WriteFile(t / "src/a.txt", TextData(30000, 1));
    qt::WriteFile(t / "src/sub/b.bin", BinaryData(20000, 2));
    qt::WriteFile(t / "src/sub/c.txt", "c");
    int rc = 0;
    // The cd makes zip store names relative to src, such as sub/c.txt.
    Sh("cd " + ShellQuote(t / "src") + " && zip -q -r ../T.ZIP .", &rc);
    // A fatal failure in SetUp keeps the test body from running without its archive.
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

TEST_F(QuilarcZip, ColumnsEqualPythonsReading) {
  int rc = -1;
  Sh("cd " + ShellQuote(t / "src") + " && zip -q -fz -r ../Z.ZIP .", &rc);  // Zip64 fields
  ASSERT_EQ(rc, 0);
  for (const char* zip : {"T.ZIP", "Z.ZIP"}) {
    qt::RunResult r = Quilarc(t.path(), {"v", zip});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, PyColumns(t.path(), t / zip)) << zip;
  }
}

// Every archive of the corpus (PKZIP 0.8 to 2.04, hwzip: every method up to deflate) lists as
// zipinfo and Python's zipfile read it.
TEST_F(QuilarcZip, CorpusListsAsThePeersReadIt) {
  // Counted so that an empty corpus directory can't pass unnoticed; the total at the end must
  // change whenever an archive is added or removed.
  int archives = 0;
  for (const auto& f : std::filesystem::directory_iterator(qt::CorpusPath("zip"))) {
    std::string ext = f.path().extension().string();
    if (ext != ".ZIP" && ext != ".zip") continue;
    ++archives;
    const std::string zip = f.path().string();
    SCOPED_TRACE(zip);
    qt::RunResult l = Quilarc(t.path(), {"l", zip});
    EXPECT_EQ(l.exitCode, 0);
    std::string want;
    for (const std::string& n : ZipinfoNames(zip)) want += n + "\n";
    EXPECT_EQ(l.out, want + "status 0\n");
    qt::RunResult v = Quilarc(t.path(), {"v", zip});
    EXPECT_EQ(v.out, PyColumns(t.path(), zip));
  }
  EXPECT_EQ(archives, 9);
}

TEST_F(QuilarcZip, ExtractTestDelete) {
  qt::MakeDirs(t / "out");
  qt::RunResult x = Quilarc(t.path(), {"x", "T.ZIP", "out"});
  EXPECT_EQ(x.exitCode, 0);
  EXPECT_EQ(x.out, "status 0\n");
  // Extraction drops stored directories: sub/b.bin arrives as out/b.bin. Comparing inside
  // EXPECT_TRUE keeps a mismatch from printing tens of kilobytes.
  EXPECT_TRUE(qt::ReadFile(t / "out/a.txt") == qt::ReadFile(t / "src/a.txt"));
  EXPECT_TRUE(qt::ReadFile(t / "out/b.bin") == qt::ReadFile(t / "src/sub/b.bin"));
  EXPECT_EQ(qt::ReadFile(t / "out/c.txt"), "c");

  qt::RunResult tt = Quilarc(t.path(), {"t", "T.ZIP"});
  EXPECT_EQ(tt.exitCode, 0);
  std::string want;
  for (const std::string& n : ZipinfoNames(t / "T.ZIP")) want += n + " 0\n";
  EXPECT_EQ(tt.out, want + "status 0\n");
  // FilesBelow gives paths starting with a slash, so this prefix catches names beginning with Q
  // directly below the test directory.
  for (const std::string& f : FilesBelow(t.path())) EXPECT_NE(f.substr(0, 2), "/Q") << f;  // scratch removed

  // The delete comes last because it changes the archive that the steps above read.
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
  // tmp is a sibling of work, outside the directory mapped to C:, so the archive is copied into
  // work to be reachable.
  qt::RunResult r = Quilarc(t / "work", {"t", "T.ZIP"}, {{"DOSDRIVE_C", t / "work"}, {"TMPDIR", t / "tmp"}});
  EXPECT_EQ(r.exitCode, 0);
  std::string want;
  for (const std::string& n : ZipinfoNames(t / "T.ZIP")) want += n + " 0\n";
  EXPECT_EQ(r.out, want + "status 0\n");
  EXPECT_EQ(FilesBelow(t / "tmp"), std::vector<std::string>{});
  EXPECT_EQ(FilesBelow(t / "work"), std::vector<std::string>{"/T.ZIP"});
}

// A member whose local header names it otherwise than its central record is damage before
// any member is read: another archiver would extract it under the other name.
TEST_F(QuilarcZip, TestAndExtractRefuseALocalNameThatDiffersFromTheCentralOne) {
  Bytes b = qt::ReadFile(t / "T.ZIP");
  const size_t last = b.rfind(std::string("PK\x03\x04"));
  ASSERT_NE(last, std::string::npos);
  b[last + 30] = b[last + 30] == 'Z' ? 'Y' : 'Z';
  qt::WriteFile(t / "TWO.ZIP", b);
  qt::RunResult tt = Quilarc(t.path(), {"t", "TWO.ZIP"});
  EXPECT_EQ(tt.exitCode, 1);
  EXPECT_EQ(tt.out, "status 9964: damaged archive or data\n");
  EXPECT_TRUE(qt::ReadFile(t / "TWO.ZIP") == b);
  // unzip says so too, and extraction writes nothing under either name.
  int rc = 0;
  Sh("unzip -tqq " + ShellQuote(t / "TWO.ZIP") + " >/dev/null 2>&1", &rc);
  EXPECT_NE(rc, 0);
  std::filesystem::create_directories(t / "out");
  qt::RunResult xx = Quilarc(t.path(), {"x", "TWO.ZIP", "out"});
  EXPECT_EQ(xx.exitCode, 1);
  EXPECT_EQ(xx.out, "status 9964: damaged archive or data\n");
  EXPECT_EQ(FilesBelow(t / "out"), std::vector<std::string>{});
}

TEST_F(QuilarcZip, Failures) {
  // These 21 bytes are one short of the smallest end record, which takes 22.
  qt::WriteFile(t / "BAD.ZIP", "not an archive at all");
  qt::RunResult l = Quilarc(t.path(), {"l", "BAD.ZIP"});
  // The exit code is 1 for status 9966 and for status 2 alike; the printed line tells them apart.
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
