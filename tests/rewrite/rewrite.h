// Helpers of the rewrite tests: the three engines behind one face (archive kind, temporary
// names, peers' view of an archive), a board whose upload the whole program rewrites, the
// upload used there, and the files of a directory.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "passes/passes.h"
#include "support/board.h"
#include "support/runner.h"
#include "support/tempdir.h"
#include "support/zipdata.h"

namespace rt {

enum class Kind { Zip, Lzh, Arj };

inline const char* Ext(Kind k) { return k == Kind::Zip ? "ZIP" : k == Kind::Lzh ? "LZH" : "ARJ"; }
inline std::string KindName(Kind k) { return k == Kind::Zip ? "Zip" : k == Kind::Lzh ? "Lzh" : "Arj"; }
inline void PrintTo(Kind k, std::ostream* os) { *os << KindName(k); }

// The engine's mark: the extension of its older fixed name for the new archive.
inline const char* Mark(Kind k) { return k == Kind::Zip ? ".!!!" : k == Kind::Lzh ? ".)2(" : ".)J("; }

// The temporary name the new archive is written under, and the one the older scheme kept the
// old archive under, for the archive STEM.<ext> (ZIP and ARJ have one fixed name for both).
inline std::string NewTemp(Kind k, const std::string& stem) { return stem + Mark(k); }
inline std::string OldTemp(Kind k, const std::string& stem) { return stem + (k == Kind::Lzh ? ".)1(" : Mark(k)); }

// What every temporary name of a run's own for the archive NAME begins with ("." + NAME + "." +
// the engine's mark + "-"), and the side record's ending.
inline std::string OwnPrefix(Kind k, const std::string& archive) { return "." + archive + Mark(k) + "-"; }
inline const char* kRecordSuffix = ".tie";

// The entries of dir whose names begin with the archive NAME's temporary names of a run's own.
inline std::vector<std::string> OwnLeftovers(Kind k, const std::string& dir, const std::string& archive);

// Runs program held at a call (QT_PAUSE_AT of tests/support/pause.cpp: "rename:N", "fsync:N"),
// then sends it sig there, with SIGCONT after it so that a signal it catches is acted on as the
// program goes on. *held: whether the program reached that call at all.
inline qt::RunResult RunHeldThenSignalled(const std::string& program, qt::RunOptions o, const std::string& at,
                                          int sig, bool* held) {
  o.env["LD_PRELOAD"] = std::string(QUILLET_BIN_DIR) + "/libqt_pause.so";
  o.env["QT_PAUSE_AT"] = at;
  const char* asan = std::getenv("ASAN_OPTIONS");
  o.env["ASAN_OPTIONS"] = std::string(asan && *asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
  qt::Child child = qt::Spawn(program, o);
  // Waits for the stop or the end, without reaping: the collection below reaps it.
  siginfo_t info{};
  *held = waitid(P_PID, static_cast<id_t>(child.pid), &info, WSTOPPED | WEXITED | WNOWAIT) == 0 &&
          info.si_code == CLD_STOPPED;
  if (*held) {
    kill(child.pid, sig);
    kill(child.pid, SIGCONT);
  }
  return qt::Collect(child, o);
}

// A leftover as a killed rewrite leaves it at its last moment before the rename: quilarc's
// delete of spec from dir/name, held at the rename and killed there. Its complete new archive
// and the record that ties it to that archive stay next to it. The leftover's two names, and
// the new archive's bytes.
struct Made {
  std::vector<std::string> names;
  std::string bytes;
};
inline Made KilledBeforeTheRename(Kind k, const std::string& dir, const std::string& name,
                                  const std::string& spec = "OTHERBBS.TXT") {
  qt::RunOptions o;
  o.cwd = dir;
  o.args = {"d", name, spec};
  bool held = false;
  qt::RunResult r = RunHeldThenSignalled(qt::BinPath("quilarc"), o, "rename:1", SIGKILL, &held);
  EXPECT_TRUE(held) << r.out << r.err;
  Made m;
  m.names = OwnLeftovers(k, dir, name);
  EXPECT_EQ(m.names.size(), 2u);
  for (const std::string& n : m.names)
    if (n.find(kRecordSuffix) == std::string::npos) m.bytes = qt::ReadFile(dir + "/" + n);
  return m;
}

// An archive of the files made by the peer of its kind (Info-ZIP zip, jlha, arj) in dir.
inline std::string MakeArchive(Kind k, const std::string& dir, const std::string& name, const pt::Files& files) {
  if (k == Kind::Arj) return pt::MakeArj(dir, name, files);
  return k == Kind::Zip ? pt::MakeZip(dir, name, files) : pt::MakeLzh(dir, name, files);
}

// Whether the peers test the archive clean (unzip -t; lhasa -t; arj t, 7zz t and lsar -t).
inline bool TestsClean(Kind k, const std::string& archive) {
  if (k == Kind::Arj) {
    int sevenZip = 0, unar = 0;
    qt::Sh("7zz t " + qt::ShellQuote(archive) + " >/dev/null 2>&1", &sevenZip);
    qt::Sh("lsar -t " + qt::ShellQuote(archive) + " >/dev/null 2>&1", &unar);
    return sevenZip == 0 && unar == 0 && pt::ArjTestsClean(archive);
  }
  return k == Kind::Zip ? pt::ZipTestsClean(archive) : pt::LzhTestsClean(archive);
}

// The member names as the peer lists them (Python's zipfile; lsar).
inline std::vector<std::string> NamesOf(Kind k, const std::string& archive) {
  if (k == Kind::Arj) return pt::ArjNames(archive);
  return k == Kind::Zip ? pt::ZipNames(archive) : pt::LzhNames(archive);
}

// Every member's size and CRC-32 as the peers read its data (Python's zipfile, which checks the
// CRC as it reads; 7zz's extraction for LZH and ARJ, told the format as pt::LzhNames is (lsar
// guesses it from the first bytes and can take an LZH header for gzip), which checks the CRC-16
// or CRC-32), by name.
using Digests = std::map<std::string, std::string>;
inline Digests MemberDigests(Kind k, const std::string& archive, const std::string& scratch) {
  const std::string py =
      "import sys, os, zlib, zipfile\n"
      "def dig(b): return '%d %08x' % (len(b), zlib.crc32(b))\n"
      "if sys.argv[1] == 'zip':\n"
      "    z = zipfile.ZipFile(sys.argv[2])\n"
      "    for n in z.namelist(): print(n + '\\t' + dig(z.read(n)))\n"
      "else:\n"
      "    for d, _, fs in os.walk(sys.argv[2]):\n"
      "        for f in fs:\n"
      "            p = os.path.join(d, f)\n"
      "            print(os.path.relpath(p, sys.argv[2]) + '\\t' + dig(open(p, 'rb').read()))\n";
  std::string cmd;
  if (k == Kind::Zip) {
    cmd = "python3 -c " + qt::ShellQuote(py) + " zip " + qt::ShellQuote(archive);
  } else {
    cmd = "rm -rf " + qt::ShellQuote(scratch) + " && mkdir -p " + qt::ShellQuote(scratch) + " && 7zz x -t" + (k == Kind::Arj ? "arj" : "lzh") + " -y -o" +
          qt::ShellQuote(scratch) + " " + qt::ShellQuote(archive) + " >/dev/null 2>&1 && python3 -c " +
          qt::ShellQuote(py) + " tree " + qt::ShellQuote(scratch);
  }
  Digests d;
  for (const std::string& line : pt::Lines(qt::Sh(cmd + " 2>/dev/null"))) {
    const size_t tab = line.rfind('\t');
    if (tab != std::string::npos) d[line.substr(0, tab)] = line.substr(tab + 1);
  }
  return d;
}
inline std::string Digest(const std::string& bytes) {
  char b[32];
  std::snprintf(b, sizeof b, "%zu %08x", bytes.size(), qt::Crc32(bytes));
  return b;
}

// Bytes that no compressor shrinks, so that the archivers store them and every rewrite copies
// them as they are.
inline std::string RandomBytes(size_t n, uint32_t seed) {
  std::string b(n, '\0');
  uint32_t s = seed | 1;
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<char>(qt::NextRandom(s) >> 13);
  return b;
}

// Names of the entries directly in a host directory, sorted.
inline std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

inline std::vector<std::string> OwnLeftovers(Kind k, const std::string& dir, const std::string& archive) {
  std::vector<std::string> own;
  for (const std::string& e : Entries(dir))
    if (e.rfind(OwnPrefix(k, archive), 0) == 0) own.push_back(e);
  return own;
}

// Whether the entries of dir other than the archive NAME are what a killed run may leave of its
// rewrite: nothing, or its new archive under a name of its own ("." + NAME + mark + "-" + 16
// lowercase hexadecimal digits), its side record (that name + ".tie"), or both, of one run.
inline ::testing::AssertionResult OnlyOneRunsOwnLeftovers(Kind k, const std::string& dir, const std::string& archive) {
  const std::string prefix = OwnPrefix(k, archive);
  std::string id;
  for (const std::string& e : Entries(dir)) {
    if (e == archive) continue;
    const bool record = e.size() > 4 && e.compare(e.size() - 4, 4, kRecordSuffix) == 0;
    const std::string stem = record ? e.substr(0, e.size() - 4) : e;
    const std::string digits = stem.rfind(prefix, 0) == 0 ? stem.substr(prefix.size()) : "";
    const bool hex = digits.size() == 16 && digits.find_first_not_of("0123456789abcdef") == std::string::npos;
    if (!hex) return ::testing::AssertionFailure() << e << " is no name of a run's own";
    if (!id.empty() && id != digits) return ::testing::AssertionFailure() << e << " is of another run than " << id;
    id = digits;
  }
  return ::testing::AssertionSuccess();
}

inline struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

// The upload of the whole-program tests: a game with another board's advertisement (on the
// strip list), an advertisement under a made-up name that deep mode deletes (all text), a
// member of middling share that deep mode logs, a description file it spares, and megabytes of
// binary data that nobody touches.
struct Upload {
  pt::Files files;
  std::map<std::string, std::string> kept;  // members that must survive every run, with digests
  std::vector<std::string> gone;            // members the passes delete
};
inline Upload GameUpload(size_t binaryBytes) {
  Upload u;
  u.files = {{"GAME.EXE", RandomBytes(binaryBytes / 2 + 1000, 7)},
             {"OTHERBBS.TXT", "Call THE OTHER BBS at 555-0199!\r\n"},
             {"X7Q2.TXT", qt::TextData(20000, 3)},
             {"HALF.DAT", pt::ShareBytes(50, 40)},
             {"DATA.BIN", RandomBytes(binaryBytes / 2, 11)},
             {"FILE_ID.DIZ", "Starfall - a game\r\n"}};
  for (const char* k : {"GAME.EXE", "HALF.DAT", "DATA.BIN", "FILE_ID.DIZ"})
    for (const auto& f : u.files)
      if (f.first == k) u.kept[k] = Digest(f.second);
  u.gone = {"OTHERBBS.TXT", "X7Q2.TXT"};
  return u;
}

// A board on drive D: with the strip pass (OTHERBBS.TXT on the list), deep mode (delete at 90 %
// printable, log above 40 %) and the advertisement pass (one template, no random names),
// whose upload is D:\UP\GAME.<ext>.
struct RunBoard {
  qt::Board board{true};
  Kind kind;
  explicit RunBoard(Kind k, int nodes = 1) : kind(k) {
    board.settings.strip = 1;
    board.settings.deepMode = 1;
    board.settings.add = 1;
    board.settings.stripList = "D:\\NODE\\STRIP.LST";
    board.settings.addList = "D:\\NODE\\ADS.LST";
    board.settings.logPath = "DEEP.LOG";
    board.settings.deletePercent = 90;
    board.settings.logPercent = 40;
    board.sxdoor.uploadPath = std::string("D:\\UP\\GAME.") + Ext(k);
    for (int n = 1; n <= nodes; ++n) {
      const std::string node = std::to_string(n);
      board.WriteConfig("CONFIG." + node);
      board.WriteSxdoor("SXDOOR." + node);
      board.WriteSettings("quillet." + node);
    }
    qt::WriteFile(board.host("NODE/STRIP.LST"), "OTHERBBS.TXT\r\n");
    qt::WriteFile(board.host("NODE/ADS.LST"), "1\r\nD:\\NODE\\ADVERT.TXT\r\n");
    qt::WriteFile(board.host("NODE/ADVERT.TXT"), "Uploaded by @25LNAME to the best board in town\r\n");
  }
  std::string UpDir() const { return board.host("UP"); }
  std::string UploadName() const { return std::string("GAME.") + Ext(kind); }
  std::string UploadHost() const { return UpDir() + "/" + UploadName(); }
  std::string Host(const std::string& rel) const { return board.host(rel); }
  // A run of the given node, as the board starts it.
  qt::RunOptions NodeRun(int node = 1) const {
    qt::RunOptions o = board.NodeRun();
    o.args = {std::to_string(node)};
    return o;
  }
};

// What a finished run must leave of the upload: a peer tests it clean, every kept member holds
// its bytes, the deleted ones are gone, the advertisement is in (under one name or another: a
// second run adds it again under its whole path when the first one had added it already), and
// nothing but the upload is left in its directory.
inline void ExpectProcessed(const RunBoard& b, const Upload& u, const std::string& scratch) {
  const std::string arc = b.UploadHost();
  EXPECT_TRUE(TestsClean(b.kind, arc));
  const Digests members = MemberDigests(b.kind, arc, scratch);
  for (const auto& [name, digest] : u.kept) {
    auto it = members.find(name);
    if (it == members.end())
      ADD_FAILURE() << name << " is missing";
    else
      EXPECT_EQ(it->second, digest) << name << " changed";
  }
  for (const std::string& g : u.gone) EXPECT_EQ(members.count(g), 0u) << g << " is still there";
  bool advert = false;
  for (const auto& [name, digest] : members) advert = advert || name.find("ADVERT.TXT") != std::string::npos;
  EXPECT_TRUE(advert) << "no advertisement";
  EXPECT_EQ(Entries(b.UpDir()), std::vector<std::string>{b.UploadName()});
}

}  // namespace rt
