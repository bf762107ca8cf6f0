// quillet --sweep over a small file base: the same end state as one quillet --upload per
// file, whatever the number of workers; a killed sweep resumed without doing a file twice; a
// dry run that writes nothing; shards that split the list exactly; merged reports; a file held
// by another run reported busy; what can't be read passed over.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "anyboard/anyboard.h"
#include "main/sweep.h"

namespace {

namespace fs = std::filesystem;

constexpr char kAdvert[] = "Visit the Quillet Test BBS!\r\n";

// The file base: archives of the three kinds with the other board's advertisement, a text
// file, a clean archive, a file no pass touches, names a report must quote, nested folders,
// and a link to an archive outside (never followed).
struct Base : at::Board {
  std::string tree = root + "/base";
  std::string outside = root + "/outside.zip";

  Base() {
    qt::WriteFile(advertTemplate, kAdvert);
    qt::MakeDirs(tmp);
  }
  void Place(const std::string& made, const std::string& rel) const {
    const std::string to = tree + "/" + rel;
    qt::MakeDirs(fs::path(to).parent_path().string());
    ASSERT_EQ(std::rename(made.c_str(), to.c_str()), 0) << to;
  }
  void MakeTree() {
    Place(pt::MakeZip(root, "m.zip", at::Members()), "one.zip");
    Place(pt::MakeLzh(root, "m.lzh", at::Members()), "area/two.lzh");
    Place(pt::MakeArj(root, "m.arj", at::Members()), "area/deeper/three.arj");
    Place(pt::MakeZip(root, "m.zip", {{"GAME.EXE", qt::BinaryData(2000, 3)}}), "area/deeper/clean.zip");
    Place(pt::MakeZip(root, "m.zip", at::Members()), "area/odd, \"name\".zip");
    qt::WriteFile(tree + "/area/notes.txt", "Some notes\r\n");
    qt::WriteFile(tree + "/picture.gif", qt::BinaryData(500, 9));
    Place(pt::MakeZip(root, "m.zip", at::Members()), "../outside.zip");
    ASSERT_EQ(symlink(outside.c_str(), (tree + "/link.zip").c_str()), 0);
  }
  std::string AllSettings() const {
    return Settings("STRIP=yes\nSTRIP_LIST=" + stripList + "\nADD=yes\nADVERT_LIST=" + advertList + "\n");
  }
  qt::RunResult Sweep(std::vector<std::string> args, qt::RunOptions o = {}) const {
    args.insert(args.begin(), "--sweep");
    return Run(args, o);
  }
};

// Every file and link below root by its path below root: its bytes, or where it leads.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = it->path().lexically_relative(root).string();
    if (it->is_symlink())
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_regular_file())
      out[rel] = qt::ReadFile(it->path().string());
    else
      out[rel] = "(dir)";
  }
  return out;
}

// The same with each file's mode and time of last change: what a dry run must leave.
std::string Stamps(const std::string& root) {
  std::string out;
  for (const auto& [rel, bytes] : Snapshot(root)) {
    struct stat st {};
    lstat((root + "/" + rel).c_str(), &st);
    out += rel + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(bytes.size()) + "\n" + bytes + "\n";
  }
  return out;
}

std::vector<SweepRow> ReportRows(const std::string& file) {
  std::vector<SweepRow> rows;
  const bool json = SweepReportIsJson(file);
  for (const std::string& line : pt::Lines(qt::ReadFile(file))) {
    std::string l = line;
    if (!l.empty() && l.back() == '\r') l.pop_back();
    SweepRow r;
    if (json ? SweepParseJsonRow(l, &r) : SweepParseCsvRow(l, &r)) rows.push_back(r);
  }
  return rows;
}

// The file rows (no member, no summary) by path.
std::map<std::string, std::vector<SweepRow>> FileRows(const std::vector<SweepRow>& rows) {
  std::map<std::string, std::vector<SweepRow>> out;
  for (const SweepRow& r : rows)
    if (r.member.empty() && r.verdict != "summary") out[r.path].push_back(r);
  return out;
}

std::string Verdict(const std::vector<SweepRow>& rows, const std::string& path) {
  for (const SweepRow& r : rows)
    if (r.path == path && r.member.empty()) return r.verdict;
  return "(no row)";
}

int Count(const std::vector<std::string>& names, const std::string& name) {
  return static_cast<int>(std::count(names.begin(), names.end(), name));
}

class Jobs : public ::testing::TestWithParam<int> {};

// The swept tree is byte for byte what one quillet --upload per file leaves, with 1 and 4
// workers; the link's archive outside stays as it was; the report inside the tree is not swept.
// (Without the advertisement: its member takes the time its copy is written.)
TEST_P(Jobs, SameTreeAsOneUploadRunPerFile) {
  Base b;
  b.MakeTree();
  const std::string settings = b.Settings("STRIP=yes\nSTRIP_LIST=" + b.stripList + "\nDEEP=yes\n");
  const std::string copy = b.root + "/copy";
  fs::copy(b.tree, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  const std::string outsideBefore = qt::ReadFile(b.outside);

  for (auto it = fs::recursive_directory_iterator(copy); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_symlink() || !it->is_regular_file()) continue;
    const qt::RunResult r = b.Run({"--upload", it->path().string(), "-f", settings});
    ASSERT_EQ(r.exitCode, 0) << it->path() << r.out << r.err;
  }
  const std::string report = b.tree + "/area/report.csv";
  const qt::RunResult r =
      b.Sweep({b.tree, "-f", settings, "--jobs", std::to_string(GetParam()), "--report", report});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;

  std::map<std::string, std::string> swept = Snapshot(b.tree), single = Snapshot(copy);
  ASSERT_EQ(swept.erase("area/report.csv"), 1u);
  ASSERT_EQ(swept.erase("area/report.csv.journal"), 1u);
  EXPECT_EQ(swept.size(), single.size());
  for (const auto& [rel, bytes] : single) {
    const auto it = swept.find(rel);
    ASSERT_NE(it, swept.end()) << rel;
    EXPECT_TRUE(it->second == bytes) << rel << " differs from its --upload run's";
  }
  EXPECT_EQ(qt::ReadFile(b.outside), outsideBefore);
  EXPECT_TRUE(pt::ZipTestsClean(b.tree + "/one.zip"));
  EXPECT_TRUE(pt::LzhTestsClean(b.tree + "/area/two.lzh"));
  EXPECT_TRUE(pt::ArjTestsClean(b.tree + "/area/deeper/three.arj"));

  const std::vector<SweepRow> rows = ReportRows(report);
  const std::map<std::string, std::vector<SweepRow>> files = FileRows(rows);
  EXPECT_EQ(files.count(report), 0u);
  EXPECT_EQ(files.count(report + ".journal"), 0u);
  EXPECT_EQ(files.count(b.tree + "/picture.gif"), 0u);  // a kind no pass touches
  EXPECT_EQ(Verdict(rows, b.tree + "/one.zip"), "changed");
  EXPECT_EQ(Verdict(rows, b.tree + "/area/odd, \"name\".zip"), "changed");
  EXPECT_EQ(Verdict(rows, b.tree + "/link.zip"), "skipped");
  int removed = 0;
  for (const SweepRow& row : rows)
    if (row.verdict == "removed") {
      EXPECT_EQ(row.member, "OTHERBBS.TXT");
      ++removed;
    }
  EXPECT_EQ(removed, 4);  // one in each of the four archives that had it
  EXPECT_NE(r.out.find("Members removed: 4\n"), std::string::npos) << r.out;
  // Off a terminal: no status line drawn in place, and none of the runs' own lines.
  EXPECT_EQ(r.out.find('\r'), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("UNWANTED"), std::string::npos) << r.out;
  EXPECT_TRUE(b.TmpEmpty());
}

INSTANTIATE_TEST_SUITE_P(Workers, Jobs, ::testing::Values(1, 4));

// A sweep killed with its workers half-way, then run again: every archive ends with one
// advertisement and without the unwanted member, and no file finished before the kill is
// run again (its row is not repeated).
TEST(Sweep, KilledThenResumedDoesNoFileTwice) {
  Base b;
  constexpr int kFiles = 48;
  for (int i = 0; i < kFiles; ++i)
    b.Place(pt::MakeZip(b.root, "m.zip", at::Members()), "f" + std::to_string(100 + i) + ".zip");
  const std::string settings = b.AllSettings();
  const std::string report = b.root + "/r.jsonl";

  qt::RunOptions o;
  o.args = {"--sweep", b.tree, "-f", settings, "--jobs", "2", "--report", report};
  o.env["TMPDIR"] = b.tmp;
  o.cwd = b.root;
  qt::Child c = qt::Spawn(qt::BinPath("quillet"), o);
  // Killed, with everything it started, once some files are done.
  for (int i = 0; i < 3000 && FileRows(ReportRows(report)).size() < 6; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  kill(-c.pid, SIGKILL);
  int status = 0;
  waitpid(c.pid, &status, 0);
  close(c.outFd);
  close(c.errFd);
  const std::map<std::string, std::vector<SweepRow>> first = FileRows(ReportRows(report));
  ASSERT_GE(first.size(), 6u);
  ASSERT_LT(first.size(), static_cast<size_t>(kFiles)) << "the sweep ended before the kill";

  const qt::RunResult r = b.Sweep({b.tree, "-f", settings, "--jobs", "2", "--report", report});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::map<std::string, std::vector<SweepRow>> all = FileRows(ReportRows(report));
  EXPECT_EQ(all.size(), static_cast<size_t>(kFiles));
  for (const auto& [path, rows] : first) EXPECT_EQ(all.at(path).size(), 1u) << path << " was run again";
  for (const auto& [path, rows] : all) {
    const std::vector<std::string> names = pt::ZipNames(path);
    EXPECT_EQ(Count(names, "ADVERT.TXT"), 1) << path;
    EXPECT_EQ(Count(names, "OTHERBBS.TXT"), 0) << path;
    EXPECT_EQ(Count(names, "GAME.EXE"), 1) << path;
    EXPECT_TRUE(pt::ZipTestsClean(path)) << path;
  }
  EXPECT_NE(r.out.find("Done before:     " + std::to_string(first.size())), std::string::npos) << r.out;

  // A third run finds every file done.
  const qt::RunResult again = b.Sweep({b.tree, "-f", settings, "--report", report});
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_NE(again.out.find("Files seen:      0\n"), std::string::npos) << again.out;
  EXPECT_EQ(FileRows(ReportRows(report)).size(), static_cast<size_t>(kFiles));
}

// A journal lost (a power cut before its flush, or removed by hand) makes the next sweep run
// its files again: that run adds nothing twice, to a text file as to an archive.
TEST(Sweep, ARunAgainWithoutItsJournalAddsNothingTwice) {
  Base b;
  b.MakeTree();
  const std::string settings = b.AllSettings();
  const std::string report = b.root + "/r.csv";
  const std::string journal = b.root + "/r.journal";
  const std::vector<std::string> args = {b.tree, "-f", settings, "--report", report, "--journal", journal};
  const qt::RunResult first = b.Sweep(args);
  ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
  const std::map<std::string, std::string> after = Snapshot(b.tree);
  ASSERT_NE(qt::ReadFile(b.tree + "/area/notes.txt"), "Some notes\r\n") << "no advertisement added";
  std::remove(journal.c_str());
  const qt::RunResult second = b.Sweep(args);
  ASSERT_EQ(second.exitCode, 0) << second.out << second.err;
  EXPECT_EQ(Snapshot(b.tree), after);
}

// On a terminal the status line is redrawn in place (a carriage return, the line, the rest of
// the line erased), the runs' own lines stay off the screen, and the summary follows.
TEST(Sweep, StatusLineOnATerminal) {
  Base b;
  for (int i = 0; i < 3; ++i) b.Place(pt::MakeZip(b.root, "m.zip", at::Members()), "t" + std::to_string(i) + ".zip");
  qt::Pty pty;
  qt::RunOptions o;
  o.args = {"--sweep", b.tree, "-f", b.StripSettings(), "--jobs", "1"};
  o.env["TMPDIR"] = b.tmp;
  o.cwd = b.root;
  o.ttyFd = pty.slave;
  qt::Child c = qt::Spawn(qt::BinPath("quillet"), o);
  std::string screen;
  EXPECT_TRUE(qt::ReadUntil(pty.master, screen, "Time:", 60000)) << screen;
  int status = 0;
  waitpid(c.pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(screen.find("\r1/3 files, "), std::string::npos) << screen;
  EXPECT_NE(screen.find(" MB/s, ETA "), std::string::npos) << screen;
  EXPECT_NE(screen.find("\033[K"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("UNWANTED"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Members removed: 3"), std::string::npos) << screen;
}

// Runs in parallel share the deep-mode log: every deletion's line is in it, none written over
// by another run's.
TEST(Sweep, ParallelRunsKeepEveryLogLine) {
  Base b;
  constexpr int kFiles = 40;
  const pt::Files members = {{"README.DOC", std::string(3000, 'x') + "\r\n"},
                             {"GAME.EXE", qt::BinaryData(3000, 7)}};
  for (int i = 0; i < kFiles; ++i)
    b.Place(pt::MakeZip(b.root, "m.zip", members), "g" + std::to_string(i) + ".zip");
  const std::string log = b.root + "/QUILLET.LOG";
  const std::string settings = b.Settings("STRIP=yes\nDEEP=yes\nLOG=" + log + "\n");
  const qt::RunResult r = b.Sweep({b.tree, "-f", settings, "--jobs", "8"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  std::set<std::string> uploads;
  for (const std::string& line : pt::Lines(qt::ReadFile(log)))
    if (line.find("README.DOC") != std::string::npos) uploads.insert(line.substr(2, 12));
  EXPECT_EQ(uploads.size(), static_cast<size_t>(kFiles)) << qt::ReadFile(log);
  EXPECT_EQ(pt::Lines(qt::ReadFile(log)).size(), static_cast<size_t>(kFiles)) << qt::ReadFile(log);
}

// A file that changes or goes after the sweep listed it is reported and left alone: the bytes
// added to it stay as they are, nothing else is written. (The files run one at a time in name
// order, so the last two are still waiting when the first row is in the report.)
TEST(Sweep, FileThatChangesOrGoesIsLeftAlone) {
  Base b;
  for (int i = 0; i < 30; ++i)
    b.Place(pt::MakeZip(b.root, "m.zip", at::Members()), "a" + std::to_string(100 + i) + ".zip");
  b.Place(pt::MakeZip(b.root, "m.zip", at::Members()), "y.zip");
  b.Place(pt::MakeZip(b.root, "m.zip", at::Members()), "z.zip");
  const std::string report = b.root + "/r.csv", grown = b.tree + "/z.zip";
  qt::RunOptions o;
  o.args = {"--sweep", b.tree, "-f", b.StripSettings(), "--jobs", "1", "--report", report};
  o.env["TMPDIR"] = b.tmp;
  o.cwd = b.root;
  qt::Child c = qt::Spawn(qt::BinPath("quillet"), o);
  for (int i = 0; i < 6000 && FileRows(ReportRows(report)).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const std::string bytes = qt::ReadFile(grown) + "more";
  qt::WriteFile(grown, bytes);
  ASSERT_EQ(unlink((b.tree + "/y.zip").c_str()), 0);
  const qt::RunResult r = qt::Collect(c, o);
  EXPECT_EQ(r.exitCode, kSweepSomeLeft) << r.out << r.err;
  const std::vector<SweepRow> rows = ReportRows(report);
  EXPECT_EQ(Verdict(rows, b.tree + "/a129.zip"), "changed");
  EXPECT_EQ(Verdict(rows, grown), "changing");
  EXPECT_EQ(Verdict(rows, b.tree + "/y.zip"), "vanished");
  EXPECT_EQ(qt::ReadFile(grown), bytes);
  EXPECT_NE(r.out.find("Vanished:        2"), std::string::npos) << r.out;
}

// A dry run writes no byte anywhere (tree, times, modes; no journal, no log, no scratch
// left) and reports what would go.
TEST(Sweep, DryRunChangesNothingAndReportsWhatWouldGo) {
  Base b;
  b.MakeTree();
  const std::string log = b.root + "/deep.log";
  const std::string settings = b.Settings("STRIP=yes\nSTRIP_LIST=" + b.stripList + "\nADD=yes\nADVERT_LIST=" +
                                          b.advertList + "\nDEEP=yes\nLOG=" + log + "\n");
  const std::string report = b.root + "/dry.csv";
  const std::string before = Stamps(b.tree) + qt::ReadFile(b.outside);
  const qt::RunResult r = b.Sweep({b.tree, "-f", settings, "--dry-run", "--report", report});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(Stamps(b.tree) + qt::ReadFile(b.outside), before);
  EXPECT_FALSE(qt::PathExists(report + ".journal"));
  EXPECT_FALSE(qt::PathExists(log));
  EXPECT_TRUE(b.TmpEmpty());
  const std::vector<SweepRow> rows = ReportRows(report);
  EXPECT_EQ(Verdict(rows, b.tree + "/one.zip"), "would change");
  EXPECT_EQ(Verdict(rows, b.tree + "/area/notes.txt"), "would change");  // the advertisement
  int removed = 0, added = 0;
  for (const SweepRow& row : rows) {
    removed += row.verdict == "removed";
    added += row.verdict == "added";
  }
  EXPECT_GE(removed, 4);  // the unwanted member (deep mode may find more text)
  EXPECT_EQ(added, 6);    // five archives and the text file
}

// --shard K/N for K = 1..N splits the list into parts that share no file and together hold
// every one; --merge-reports joins their reports and counts the whole.
TEST(Sweep, ShardsPartitionTheListAndMergeBack) {
  Base b;
  constexpr int kFiles = 30;
  for (int i = 0; i < kFiles; ++i)
    b.Place(pt::MakeZip(b.root, "m.zip", at::Members()), "d" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".zip");
  const std::string settings = b.StripSettings();
  std::set<std::string> seen;
  size_t total = 0;
  std::vector<std::string> reports;
  for (int k = 1; k <= 3; ++k) {
    const std::string report = b.root + "/share" + std::to_string(k) + (k == 2 ? ".jsonl" : ".csv");
    reports.push_back(report);
    const qt::RunResult r = b.Sweep({b.tree, "-f", settings, "--dry-run", "--shard", std::to_string(k) + "/3",
                                     "--report", report});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto files = FileRows(ReportRows(report));
    EXPECT_GT(files.size(), 0u);
    total += files.size();
    for (const auto& [path, rows] : files) {
      seen.insert(path);
      // The share is the one the path's hash below the swept directory gives.
      EXPECT_EQ(SweepPathHash(path.substr(b.tree.size() + 1)) % 3, static_cast<uint64_t>(k - 1)) << path;
    }
  }
  EXPECT_EQ(total, static_cast<size_t>(kFiles));
  EXPECT_EQ(seen.size(), static_cast<size_t>(kFiles));

  const std::string merged = b.root + "/merged.jsonl";
  std::vector<std::string> args = {"--merge-reports"};
  args.insert(args.end(), reports.begin(), reports.end());
  args.insert(args.end(), {"--report", merged});
  const qt::RunResult m = b.Run(args);
  ASSERT_EQ(m.exitCode, 0) << m.err;
  EXPECT_EQ(FileRows(ReportRows(merged)).size(), static_cast<size_t>(kFiles));
  EXPECT_NE(m.out.find("Files seen:      30\n"), std::string::npos) << m.out;
  EXPECT_NE(m.out.find("Would remove:    30\n"), std::string::npos) << m.out;
  // Without --report the merged rows are standard output (CSV like the first report), the
  // summary standard error.
  const qt::RunResult s = b.Run({"--merge-reports", reports[0], reports[1], reports[2]});
  ASSERT_EQ(s.exitCode, 0);
  size_t rows = 0;
  for (const std::string& l : pt::Lines(s.out)) {
    SweepRow row;
    std::string line = l;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    rows += SweepParseCsvRow(line, &row) && row.member.empty() && row.verdict != "summary";
  }
  EXPECT_EQ(rows, static_cast<size_t>(kFiles));
  EXPECT_NE(s.err.find("Files seen:      30\n"), std::string::npos) << s.err;
}

// The hash that machines agree on is FNV-1a 64 (its published values).
TEST(Sweep, ShardHashIsFnv1a64) {
  EXPECT_EQ(SweepPathHash(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(SweepPathHash("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(SweepPathHash("foobar"), 0x85944171f73967e8ULL);
}

// A file another run holds is left as it is and reported busy after the bounded wait; the
// others are done; the busy one is not in the journal, so the next sweep takes it.
TEST(Sweep, FileHeldByAnotherRunIsBusy) {
  Base b;
  b.Place(pt::MakeZip(b.root, "m.zip", at::Members()), "held.zip");
  b.Place(pt::MakeZip(b.root, "m.zip", at::Members()), "free.zip");
  const std::string held = b.tree + "/held.zip", report = b.root + "/r.csv";
  const std::string bytes = qt::ReadFile(held);
  const int fd = open(held.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  const qt::RunResult r = b.Sweep({b.tree, "-f", b.StripSettings(), "--report", report});
  close(fd);
  EXPECT_EQ(r.exitCode, kSweepSomeLeft) << r.out << r.err;
  const std::vector<SweepRow> rows = ReportRows(report);
  EXPECT_EQ(Verdict(rows, held), "busy");
  EXPECT_EQ(Verdict(rows, b.tree + "/free.zip"), "changed");
  EXPECT_EQ(qt::ReadFile(held), bytes);
  EXPECT_NE(r.out.find("Busy:            1\n"), std::string::npos) << r.out;

  const qt::RunResult again = b.Sweep({b.tree, "-f", b.StripSettings(), "--report", report});
  EXPECT_EQ(again.exitCode, 0) << again.out;
  EXPECT_EQ(FileRows(ReportRows(report))[held].back().verdict, "changed");
}

// A directory and a file the sweep can't read are reported and passed over; the rest is done.
// Run as another user when the tests run as root (root reads everything).
TEST(Sweep, UnreadableIsReportedAndPassedOver) {
  Base b;
  b.Place(pt::MakeZip(b.root, "m.zip", at::Members()), "ok.zip");
  b.Place(pt::MakeZip(b.root, "m.zip", at::Members()), "locked/inside.zip");
  b.Place(pt::MakeZip(b.root, "m.zip", at::Members()), "secret.zip");
  const std::string settings = b.StripSettings(), report = b.root + "/r.csv";
  std::vector<std::string> args = {"--sweep", b.tree, "-f", settings, "--report", report};
  std::string program = qt::BinPath("quillet");
  if (geteuid() == 0) {
    for (const auto& e : fs::recursive_directory_iterator(b.root)) lchown(e.path().c_str(), 65534, 65534);
    lchown(b.root.c_str(), 65534, 65534);
    args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", program});
    program = "/usr/bin/setpriv";
    if (!qt::PathExists(program)) GTEST_SKIP() << "no setpriv to run as another user";
  }
  ASSERT_EQ(chmod((b.tree + "/locked").c_str(), 0), 0);
  ASSERT_EQ(chmod((b.tree + "/secret.zip").c_str(), 0), 0);
  qt::RunOptions o;
  o.args = args;
  o.env["TMPDIR"] = b.tmp;
  o.cwd = b.root;
  const qt::RunResult r = qt::Run(program, o);
  chmod((b.tree + "/locked").c_str(), 0755);
  EXPECT_EQ(r.exitCode, kSweepSomeLeft) << r.out << r.err;
  const std::vector<SweepRow> rows = ReportRows(report);
  EXPECT_EQ(Verdict(rows, b.tree + "/ok.zip"), "changed");
  EXPECT_EQ(Verdict(rows, b.tree + "/locked"), "unreadable");
  EXPECT_EQ(Verdict(rows, b.tree + "/secret.zip"), "failed");
  EXPECT_EQ(Count(pt::ZipNames(b.tree + "/locked/inside.zip"), "OTHERBBS.TXT"), 1);
}

// A call that can't be a sweep stops before any file is touched, exit code 2, why on standard
// error.
TEST(Sweep, BadCallsTouchNothing) {
  Base b;
  b.Place(pt::MakeZip(b.root, "m.zip", at::Members()), "one.zip");
  const std::string settings = b.StripSettings();
  const std::string bad = b.Settings("STRIP=sometimes\n");
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--sweep"}, "names the directories"},
      {{"--sweep", b.tree, "--jobs", "0"}, "--jobs 0"},
      {{"--sweep", b.tree, "--shard", "4/3"}, "--shard 4/3"},
      {{"--sweep", b.tree, "--shard", "1"}, "K/N"},
      {{"--sweep", b.tree, "--frobnicate"}, "unknown argument"},
      {{"--sweep", b.root + "/nowhere"}, "can't be swept"},
      {{"--sweep", b.tree, "-f", bad}, "STRIP"},
      {{"--sweep", b.tree, "--report", b.root + "/no/such/dir/r.csv"}, "can't open the report"},
      {{"--merge-reports"}, "names the reports"},
      {{"--merge-reports", b.root + "/none.csv"}, "can't read the report"},
  };
  const std::string before = Stamps(b.tree);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const qt::RunResult r = b.Run(c.args);
    EXPECT_EQ(r.exitCode, kSweepCouldNotRun) << r.out << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  EXPECT_EQ(Stamps(b.tree), before);
  (void)settings;
}

// Report rows read back as written: names with commas, quotes, blanks, CP437 and UTF-8 bytes;
// controls masked in CSV, escaped in JSON; a torn last line is no row.
TEST(SweepReport, RowsReadBack) {
  const SweepRow rows[] = {
      {"/srv/files/plain.zip", "ZIP", "changed", "", "", 100, 90},
      {"/srv/files/a, b.zip", "ZIP", "removed", "OTHER,BBS", "[UNWANTED!]", -1, -1},
      {"/srv/\"quoted\".lzh", "LZH", "kept", " lead", "[ 50% ASCII, LOGGED!]", -1, -1},
      {std::string("/srv/\x8E\x99.arj"), "ARJ", "untouched", "", "", 0, 0},
      {"/srv/caf\xC3\xA9.txt", "TXT", "added", "AD.TXT", "[ADDED!]", -1, -1},
      {std::string("/srv/bell\x07\x1B[2J.zip"), "ZIP", "failed", "", "why\r\nnext", 5, 5},
  };
  for (const SweepRow& row : rows) {
    SCOPED_TRACE(row.path);
    SweepRow back;
    std::string json = SweepJsonRow(row);
    ASSERT_EQ(json.back(), '\n');
    json.pop_back();
    EXPECT_EQ(json.find_first_of(std::string("\x07\x1B\r\n", 4)), std::string::npos);
    ASSERT_TRUE(SweepParseJsonRow(json, &back)) << json;
    EXPECT_EQ(back.path, row.path);
    EXPECT_EQ(back.member, row.member);
    EXPECT_EQ(back.reason, row.reason);
    EXPECT_EQ(back.before, row.before);
    EXPECT_EQ(back.after, row.after);
    EXPECT_FALSE(SweepParseJsonRow(json.substr(0, json.size() - 3), &back));

    std::string csv = SweepCsvRow(row);
    ASSERT_EQ(csv.substr(csv.size() - 2), "\r\n");
    csv.resize(csv.size() - 2);
    EXPECT_EQ(csv.find_first_of(std::string("\x07\x1B\r\n", 4)), std::string::npos);
    ASSERT_TRUE(SweepParseCsvRow(csv, &back)) << csv;
    std::string masked = row.path;
    for (char& ch : masked)
      if (static_cast<unsigned char>(ch) < 0x20) ch = '?';
    EXPECT_EQ(back.path, masked);
    EXPECT_EQ(back.member, row.member);
    EXPECT_EQ(back.verdict, row.verdict);
    EXPECT_EQ(back.before, row.before);
  }
  SweepRow header;
  EXPECT_FALSE(SweepParseCsvRow("path,kind,verdict,member,reason,bytes_before,bytes_after", &header));
  EXPECT_FALSE(SweepParseCsvRow("\"/srv/cut, off", &header));
}

}  // namespace
