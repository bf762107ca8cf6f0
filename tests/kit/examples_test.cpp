// The examples the package installs (packaging/examples/) do what they say: the start-up file
// is read to its last line, the strip list and the advertisement list work on the demo's upload,
// and the cleanup script removes the old random-name copies and nothing else.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/expected.h"
#include "support/oracle.h"
#include "support/runner.h"
#include "support/tempdir.h"
#include "support/zipdata.h"

namespace {

// The lines of text (each ended by LF), sorted.
std::vector<std::string> SortedLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = text.find('\n', pos);
    lines.push_back(text.substr(pos, end - pos));
    pos = end == std::string::npos ? text.size() : end + 1;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The members' names as Info-ZIP's zipinfo lists them.
std::vector<std::string> ZipNames(const std::string& archive) {
  return SortedLines(qt::Sh("zipinfo -1 " + qt::ShellQuote(archive)));
}

std::string Example(const std::string& name) { return std::string(QUILLET_SOURCE_DIR) + "/packaging/examples/" + name; }

// The number of the first line of file that starts with prefix; 0 when none does.
int LineStarting(const std::string& file, const std::string& prefix) {
  std::ifstream in(file);
  std::string line;
  for (int n = 1; std::getline(in, line); ++n)
    if (line.rfind(prefix, 0) == 0) return n;
  return 0;
}

// Every line is a setting Quillet takes: the start-up stops only at DIR, the last one, whose
// directory does not exist on this machine.
TEST(Examples, TheStartUpFileIsReadToItsLastSetting) {
  const std::string file = Example("quillet.env");
  const int dir = LineStarting(file, "DIR=");
  ASSERT_GT(dir, 0);
  for (const char* program : {"quillet", "quilletfos"}) {
    qt::RunOptions o;
    o.args = {"1", "-f", file};
    qt::TempDir cwd;
    o.cwd = cwd.path();
    const qt::RunResult r = qt::Run(qt::BinPath(program), o);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, qt::DoorStopBytes("\xFE Can't change to DIR of line " + std::to_string(dir) + " in " + file +
                                       qt::kCrLf + "  D:\\NODES: path not found"))
        << program;
  }
}

// The demo's upload holds three other boards' advertisements: one by a name the example list
// names, two that only its signature lines know (under names it does not hold). The example
// advertisement list adds one of its two templates.
TEST(Examples, TheListsWorkOnTheDemoUpload) {
  qt::TempDir board;
  int rc = -1;
  qt::Sh("python3 " + qt::ShellQuote(std::string(QUILLET_SOURCE_DIR) + "/demo/make-board.py") + " " +
             qt::ShellQuote(std::string(QUILLET_SOURCE_DIR) + "/demo/board") + " " + qt::ShellQuote(board.path()),
         &rc);
  ASSERT_EQ(rc, 0);
  // The list names its templates on D:\BBS\QUILLET, as the demo board has them.
  qt::WriteFile(board / "BBS/QUILLET/ADVERT.TXT", qt::ReadFile(Example("ADVERT.TXT")));
  qt::WriteFile(board / "BBS/QUILLET/ADVERT2.TXT", qt::ReadFile(Example("ADVERT2.TXT")));
  qt::WriteFile(board / "EXAMPLE.LST", qt::ReadFile(Example("ADS.LST")));
  qt::WriteFile(board / "upload.env", "DOSDRIVE_D=" + board.path() + "\nSTRIP=yes\nSTRIP_LIST=" +
                                          Example("STRIP.LST") + "\nADD=yes\nADVERT_LIST=D:\\EXAMPLE.LST\n");
  const std::string upload = board / "UPLOAD/STARFALL.ZIP";
  qt::RunOptions o;
  o.args = {"--upload", upload, "-f", board / "upload.env"};
  o.cwd = board.path();
  const qt::RunResult r = qt::Run(qt::BinPath("quillet"), o);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  for (const char* gone : {"OTHERBBS.TXT", "ZQ81X.TXT", "WELCOME.ANS"})
    EXPECT_NE(r.out.find(std::string("[") + gone), std::string::npos) << gone << "\n" << r.out;
  std::vector<std::string> names = ZipNames(upload);
  const bool first = std::count(names.begin(), names.end(), "ADVERT.TXT") == 1;
  const bool second = std::count(names.begin(), names.end(), "ADVERT2.TXT") == 1;
  EXPECT_NE(first, second) << "one template, and only one, is added";
  names.erase(std::remove_if(names.begin(), names.end(),
                             [](const std::string& n) { return n == "ADVERT.TXT" || n == "ADVERT2.TXT"; }),
              names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"FILE_ID.DIZ", "STARFALL.DOC", "STARFALL.EXE"}));
  EXPECT_TRUE(qt::UnzipTestOk(upload));
}

// Ages in days of the files, directories and links the cleanup finds in a node directory.
struct Entry {
  const char* name;
  enum { kFile, kDirectory, kLink } kind;
  int days;
  bool goes;
};

const Entry kNodeDirectory[] = {
    {"48213907.615", Entry::kFile, 10, true},
    {"00000000.000", Entry::kFile, 30, true},
    {"11111111.111", Entry::kFile, 1, false},     // too young
    {"1234567.123", Entry::kFile, 10, false},     // seven digits
    {"12345678.1234", Entry::kFile, 10, false},   // four after the stop
    {"123456789.123", Entry::kFile, 10, false},
    {"1234567A.123", Entry::kFile, 10, false},
    {"quillet.1", Entry::kFile, 10, false},
    {"QUILLET.LOG", Entry::kFile, 10, false},
    {"22222222.222", Entry::kDirectory, 10, false},
    {"33333333.333", Entry::kLink, 10, false},    // a link, to an old file of another name
    {"TARGET.TXT", Entry::kFile, 10, false},
};

void SetAge(const std::string& path, int days) {
  struct timespec t[2];
  clock_gettime(CLOCK_REALTIME, &t[0]);
  t[0].tv_sec -= static_cast<time_t>(days) * 86400 + 3600;
  t[1] = t[0];
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), t, AT_SYMLINK_NOFOLLOW), 0) << path;
}

void MakeNodeDirectory(const std::string& dir) {
  qt::MakeDirs(dir + "/SUB");
  for (const Entry& e : kNodeDirectory) {
    const std::string p = dir + "/" + e.name;
    if (e.kind == Entry::kFile) qt::WriteFile(p, "an advertisement copy\r\n");
    if (e.kind == Entry::kDirectory) qt::MakeDirs(p);
    if (e.kind == Entry::kLink) std::filesystem::create_symlink("TARGET.TXT", p);
  }
  // One level below: never looked at.
  qt::WriteFile(dir + "/SUB/44444444.444", "an old copy in a directory below\r\n");
  SetAge(dir + "/SUB/44444444.444", 10);
  for (const Entry& e : kNodeDirectory) SetAge(dir + "/" + e.name, e.days);
}

qt::RunResult Cleanup(std::vector<std::string> args) {
  qt::RunOptions o;
  o.args = std::move(args);
  return qt::Run(Example("quillet-cleanup"), o);
}

TEST(ExamplesCleanup, RemovesTheOldRandomNameCopiesOnly) {
  qt::TempDir t;
  const std::string a = t / "NODE1", b = t / "NODE2";
  MakeNodeDirectory(a);
  MakeNodeDirectory(b);
  const std::string before = qt::TreeSnapshot(t.path());

  // -n lists what would go and removes nothing.
  qt::RunResult r = Cleanup({"-n", "7", a, b});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(qt::TreeSnapshot(t.path()), before);
  std::string want;
  for (const std::string& dir : {a, b})
    for (const Entry& e : kNodeDirectory)
      if (e.goes) want += dir + "/" + e.name + "\n";
  EXPECT_EQ(SortedLines(r.out), SortedLines(want));

  r = Cleanup({"7", a, b});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  for (const std::string& dir : {a, b}) {
    for (const Entry& e : kNodeDirectory) {
      struct stat st {};
      EXPECT_EQ(lstat((dir + "/" + e.name).c_str(), &st) != 0, e.goes) << dir << "/" << e.name;
    }
    EXPECT_TRUE(qt::PathExists(dir + "/SUB/44444444.444"));
  }
  // A second run finds nothing more.
  r = Cleanup({"7", a, b});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
}

TEST(ExamplesCleanup, RefusesWhatItDoesNotTake) {
  qt::TempDir t;
  MakeNodeDirectory(t / "NODE1");
  const std::string before = qt::TreeSnapshot(t.path());
  const struct {
    std::vector<std::string> args;
    int exitCode;
  } cases[] = {
      {{}, 2},
      {{"7"}, 2},
      {{"x7", t / "NODE1"}, 2},
      {{"-7", t / "NODE1"}, 2},
      {{"", t / "NODE1"}, 2},
      {{"7", t / "MISSING"}, 1},
      {{"7", t / "NODE1/quillet.1"}, 1},  // a file, not a directory
  };
  for (const auto& c : cases) {
    const qt::RunResult r = Cleanup(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << (c.args.empty() ? "(none)" : c.args[0]);
    EXPECT_NE(r.err, "");
  }
  EXPECT_EQ(qt::TreeSnapshot(t.path()), before);
}

}  // namespace
