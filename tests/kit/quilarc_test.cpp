// quilarc's command line over its three engines: several names for d (all deleted in one
// rewrite, or none when one name matches nothing), x making its directory, failures named with
// the archive on standard error, and command lines it does not take. Each archive is made by
// the format's own peer program and read back by lsar (unar), which knows all three.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/oracle.h"
#include "support/runner.h"
#include "support/tempdir.h"

namespace {

struct Format {
  const char* name;
  const char* archive;  // the archive's name in the test directory
  const char* make;     // the peer's command that packs the files named after it
};

const Format kFormats[] = {
    {"Zip", "T.ZIP", "zip -q T.ZIP"},
    {"Lzh", "T.LZH", "jlha a T.LZH"},
    {"Arj", "T.ARJ", "arj a -y T.ARJ"},
};

const char* const kMembers[] = {"A.TXT", "B.TXT", "C.DAT", "D.DAT"};

class QuilarcCli : public ::testing::TestWithParam<Format> {
 protected:
  void SetUp() override {
    std::string names;
    for (const char* m : kMembers) {
      qt::WriteFile(dir / m, std::string(m) + " holds these bytes\r\n");
      names += std::string(" ") + m;
    }
    int rc = -1;
    qt::Sh("cd " + qt::ShellQuote(dir.path()) + " && " + GetParam().make + names + " >/dev/null 2>&1", &rc);
    ASSERT_EQ(rc, 0) << GetParam().make;
    for (const char* m : kMembers) std::remove((dir / m).c_str());
    ASSERT_EQ(Members(), std::vector<std::string>(std::begin(kMembers), std::end(kMembers)));
  }
  std::string Archive() const { return GetParam().archive; }
  qt::RunResult Quilarc(std::vector<std::string> args) const {
    qt::RunOptions o;
    o.args = std::move(args);
    o.cwd = dir.path();
    o.env = {{"TMPDIR", dir.path()}};
    return qt::Run(qt::BinPath("quilarc"), o);
  }
  // The members as lsar reads them (its first line names the archive and its kind).
  std::vector<std::string> Members() const {
    const std::string out = qt::Sh("lsar " + qt::ShellQuote(dir / Archive()));
    std::vector<std::string> names;
    size_t pos = out.find('\n');
    while (pos != std::string::npos && pos + 1 < out.size()) {
      const size_t end = out.find('\n', pos + 1);
      names.push_back(out.substr(pos + 1, end - pos - 1));
      pos = end;
    }
    return names;
  }
  bool PeerTestsClean() const {
    int rc = -1;
    qt::Sh("lsar -t " + qt::ShellQuote(dir / Archive()) + " >/dev/null 2>&1", &rc);
    return rc == 0;
  }
  qt::TempDir dir;
};

struct DeleteCase {
  std::vector<std::string> masks;
  std::vector<std::string> left;
};

// Every name counts: two names, a mask and a name, masks that overlap, a name in another case.
const DeleteCase kDeletes[] = {
    {{"A.TXT", "C.DAT"}, {"B.TXT", "D.DAT"}},
    {{"A.TXT", "*.DAT"}, {"B.TXT"}},
    {{"*.TXT", "A.TXT", "?.TXT"}, {"C.DAT", "D.DAT"}},
    {{"b.txt"}, {"A.TXT", "C.DAT", "D.DAT"}},
    {{"D.DAT", "C.DAT", "B.TXT"}, {"A.TXT"}},
};

TEST_P(QuilarcCli, DeletesEveryNamedMember) {
  const std::string original = qt::ReadFile(dir / Archive());
  for (const DeleteCase& c : kDeletes) {
    qt::WriteFile(dir / Archive(), original);
    std::vector<std::string> args = {"d", Archive()};
    args.insert(args.end(), c.masks.begin(), c.masks.end());
    const qt::RunResult r = Quilarc(args);
    SCOPED_TRACE(c.masks.front() + " and " + std::to_string(c.masks.size() - 1) + " more");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "status 0\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Members(), c.left);
    EXPECT_TRUE(PeerTestsClean());
  }
}

// One name that matches nothing: nothing is deleted (not even what the other names match), the
// status says so and standard error names the archive and the name.
TEST_P(QuilarcCli, ANameThatMatchesNothingDeletesNothing) {
  const std::string before = qt::ReadFile(dir / Archive());
  for (const std::vector<std::string>& masks :
       {std::vector<std::string>{"A.TXT", "NOPE.TXT"}, std::vector<std::string>{"NOPE.TXT", "*.*"},
        std::vector<std::string>{"*.EXE"}}) {
    std::vector<std::string> args = {"d", Archive()};
    args.insert(args.end(), masks.begin(), masks.end());
    const qt::RunResult r = Quilarc(args);
    const std::string missing = masks[0] == "A.TXT" ? masks[1] : masks[0];
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "status 19906: no member matches\n");
    EXPECT_EQ(r.err, "quilarc: " + Archive() + ": no member matches " + missing + "; nothing was deleted\n");
    EXPECT_TRUE(qt::ReadFile(dir / Archive()) == before) << missing;
  }
}

TEST_P(QuilarcCli, ExtractMakesTheDirectoryAndItsParents) {
  for (const char* into : {"OUT", "new/deeper/still", "OUT"}) {  // the last: it exists now
    const qt::RunResult r = Quilarc({"x", Archive(), into});
    EXPECT_EQ(r.exitCode, 0) << into << ": " << r.err;
    EXPECT_EQ(r.out, "status 0\n");
    for (const char* m : kMembers)
      EXPECT_EQ(qt::ReadFile(dir / (std::string(into) + "/" + m)), std::string(m) + " holds these bytes\r\n");
  }
}

// A file where the directory would go: the archive and the directory are named, nothing is
// extracted, and the file stays as it was.
TEST_P(QuilarcCli, ExtractIntoAFileFails) {
  qt::WriteFile(dir / "PLAIN", "a file");
  for (const char* into : {"PLAIN", "PLAIN/SUB"}) {
    const qt::RunResult r = Quilarc({"x", Archive(), into});
    EXPECT_EQ(r.exitCode, 1) << into;
    EXPECT_EQ(r.err.rfind("quilarc: " + Archive() + ": cannot make the directory " + into + " (DOS error ", 0), 0u)
        << r.err;
    EXPECT_EQ(r.out.rfind("status ", 0), 0u) << r.out;
    EXPECT_NE(r.out, "status 0\n");
  }
  EXPECT_EQ(qt::ReadFile(dir / "PLAIN"), "a file");
  for (const char* m : kMembers) EXPECT_FALSE(qt::PathExists(dir / m)) << m;
}

// Every failure is said once on standard error with the archive's name; standard output keeps
// its status line.
TEST_P(QuilarcCli, FailuresNameTheArchive) {
  const std::string ext = Archive().substr(Archive().find('.'));
  const std::string missing = "GONE" + ext;
  const qt::RunResult m = Quilarc({"t", missing});
  EXPECT_EQ(m.exitCode, 1);
  EXPECT_EQ(m.out, "status 2: file not found\n");
  EXPECT_EQ(m.err, "quilarc: " + missing + ": file not found (status 2)\n");

  const std::string junk = "JUNK" + ext;
  qt::WriteFile(dir / junk, std::string(3000, 'j'));
  const qt::RunResult j = Quilarc({"l", junk});
  EXPECT_EQ(j.exitCode, 1);
  ASSERT_EQ(j.out.rfind("status 99", 0), 0u) << j.out;
  // "status N: words\n" on standard output, "quilarc: NAME: words (status N)\n" on standard error
  const std::string number = j.out.substr(7, j.out.find(':') - 7);
  const std::string words = j.out.substr(j.out.find(": ") + 2, j.out.size() - j.out.find(": ") - 3);
  EXPECT_EQ(j.err, "quilarc: " + junk + ": " + words + " (status " + number + ")\n");
}

// Command lines quilarc does not take: the usage and what was wrong on standard error, exit
// code 2, the archive untouched and nothing made.
TEST_P(QuilarcCli, CommandLinesItDoesNotTake) {
  const std::string before = qt::ReadFile(dir / Archive());
  const std::string snapshot = qt::TreeSnapshot(dir.path());
  const std::string a = Archive();
  const std::vector<std::vector<std::string>> lines = {
      {"d", a},         {"a", a},          {"x", a, "OUT", "MORE"}, {"l", a, "A.TXT"},
      {"t", a, "A.TXT"}, {"v", a, "x", "y"}, {"sig", a, "A.TXT", "B.TXT"}, {"a", a, "A.TXT", "B.TXT"},
      {"x"},            {"d"},             {"q", a},                 {"d", "", "A.TXT"},
  };
  for (const std::vector<std::string>& args : lines) {
    const qt::RunResult r = Quilarc(args);
    std::string shown;
    for (const std::string& w : args) shown += " " + w;
    EXPECT_EQ(r.exitCode, 2) << shown;
    EXPECT_EQ(r.out, "") << shown;
    EXPECT_EQ(r.err.rfind("usage: quilarc ", 0), 0u) << shown << ": " << r.err;
    const size_t last = r.err.rfind("\nquilarc: ");
    EXPECT_NE(last, std::string::npos) << shown << ": no reason given";
  }
  EXPECT_TRUE(qt::ReadFile(dir / Archive()) == before);
  EXPECT_EQ(qt::TreeSnapshot(dir.path()), snapshot);
}

INSTANTIATE_TEST_SUITE_P(Engines, QuilarcCli, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
