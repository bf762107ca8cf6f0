// Files and directories of the program's own: the open of a file it keeps writing into (never
// through a link, never into a file with a second name), the open of a file that must be a
// regular one (never waiting on a named pipe), what a name stands for in words, and the
// directories of a run with their marker, removed with what is in them, and those of runs that
// are gone recognised.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include "dos/dos_fixture.h"
#include "support/runmarker.h"

namespace {

using dostest::DosTest;

class OwnFileTest : public DosTest {
 protected:
  // Writes text at the start of the file that DosOpenOwn gives; its error.
  uint16_t WriteOwn(const char* path, const std::string& text) {
    DosFile f;
    const uint16_t e = DosOpenOwn(f, Text(path));
    if (e != kDosOk) return e;
    EXPECT_EQ(DosWrite(f, text.data(), static_cast<uint32_t>(text.size())), kDosOk);
    EXPECT_EQ(DosClose(f), kDosOk);
    return kDosOk;
  }
};

struct OwnCase {
  const char* name;
  std::function<void(const dostest::TempTree&)> setup;
  uint16_t error;
  const char* words;       // DosEntryWords of D:\LOG.TXT before the open
  const char* logAfter;    // LOG.TXT's bytes afterwards (read through links); nullptr: none there
};

const char* const kOutside = "outside";

const OwnCase kOwnCases[] = {
    {"Missing", [](const dostest::TempTree&) {}, kDosOk, "nothing", "new"},
    {"RegularFile", [](const dostest::TempTree& t) { t.Write("LOG.TXT", "old lines"); }, kDosOk, "a regular file",
     "new lines"},
    {"SymbolicLink",
     [](const dostest::TempTree& t) {
       t.Write("OUT/TARGET.TXT", kOutside);
       ASSERT_EQ(symlink(t.Host("OUT/TARGET.TXT").c_str(), t.Host("LOG.TXT").c_str()), 0);
     },
     kDosAccessDenied, "a symbolic link", kOutside},
    {"DanglingLink",
     [](const dostest::TempTree& t) {
       t.MkDir("OUT");
       ASSERT_EQ(symlink(t.Host("OUT/NOWHERE.TXT").c_str(), t.Host("LOG.TXT").c_str()), 0);
     },
     kDosAccessDenied, "a symbolic link", nullptr},
    {"HardLink",
     [](const dostest::TempTree& t) {
       t.Write("OUT/TARGET.TXT", kOutside);
       ASSERT_EQ(link(t.Host("OUT/TARGET.TXT").c_str(), t.Host("LOG.TXT").c_str()), 0);
     },
     kDosAccessDenied, "a file with 2 names (a hard link)", kOutside},
    {"NamedPipe", [](const dostest::TempTree& t) { ASSERT_EQ(mkfifo(t.Host("LOG.TXT").c_str(), 0644), 0); },
     kDosAccessDenied, "a named pipe", nullptr},
    {"Directory", [](const dostest::TempTree& t) { t.MkDir("LOG.TXT"); }, kDosAccessDenied, "a directory", nullptr},
    {"ReadOnly",
     [](const dostest::TempTree& t) {
       t.Write("LOG.TXT", "kept");
       ASSERT_EQ(chmod(t.Host("LOG.TXT").c_str(), 0444), 0);
     },
     kDosAccessDenied, "a read-only file", "kept"},
};

class OwnFileOpen : public OwnFileTest, public ::testing::WithParamInterface<OwnCase> {};

TEST_P(OwnFileOpen, RegularFileOfOneNameOrNew) {
  const OwnCase& c = GetParam();
  c.setup(tree_);
  EXPECT_EQ(DosEntryWords(Text("D:\\LOG.TXT")), c.words);
  const std::string text = c.logAfter && std::string(c.logAfter) == "new" ? "new" : "new lines";
  EXPECT_EQ(WriteOwn("D:\\LOG.TXT", text), c.error);
  struct stat st;
  if (c.logAfter) {
    ASSERT_EQ(stat(tree_.Host("LOG.TXT").c_str(), &st), 0);
    if (S_ISREG(st.st_mode)) {
      EXPECT_EQ(tree_.Read("LOG.TXT"), c.logAfter);
    }
  }
  // Whatever was there is still there, and a target outside was never written.
  if (tree_.Exists("OUT/TARGET.TXT")) {
    EXPECT_EQ(tree_.Read("OUT/TARGET.TXT"), kOutside);
  }
  EXPECT_FALSE(tree_.Exists("OUT/NOWHERE.TXT"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, OwnFileOpen, ::testing::ValuesIn(kOwnCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The file must be a regular one: a named pipe is refused at once (no writer needed for the
// open to return), a regular file opens as DosOpen opens it and reads block-wise as ever.
TEST_F(OwnFileTest, RegularOpenRefusesAPipeAtOnce) {
  ASSERT_EQ(mkfifo(tree_.Host("PIPE.LZH").c_str(), 0644), 0);
  for (DosMode mode : {DosMode::ReadOnly, DosMode::ReadWrite}) {
    DosFile f;
    EXPECT_EQ(DosOpenRegular(f, Text("D:\\PIPE.LZH"), mode), kDosAccessDenied);
    EXPECT_FALSE(f.IsOpen());
  }
  tree_.Write("GAME.LZH", "archive bytes");
  DosFile f;
  ASSERT_EQ(DosOpenRegular(f, Text("D:\\game.lzh"), DosMode::ReadWrite), kDosOk);
  char buf[32];
  uint32_t got = 0;
  EXPECT_EQ(DosRead(f, buf, sizeof buf, &got), kDosOk);
  EXPECT_EQ(std::string(buf, got), "archive bytes");
  // Back to blocking: the descriptor behaves as one of DosOpen's.
  EXPECT_EQ(fcntl(f.fd, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(DosClose(f), kDosOk);
}

// What a name stands for, its last part not followed, and whether an upload may be read.
TEST_F(OwnFileTest, RegularOrMissingLooksAtTheNameItself) {
  tree_.Write("FILE.ZIP", "x");
  tree_.MkDir("SUB.ZIP");
  ASSERT_EQ(symlink(tree_.Host("FILE.ZIP").c_str(), tree_.Host("LINK.ZIP").c_str()), 0);
  ASSERT_EQ(mkfifo(tree_.Host("PIPE.ZIP").c_str(), 0644), 0);
  ASSERT_EQ(link(tree_.Host("FILE.ZIP").c_str(), tree_.Host("TWICE.ZIP").c_str()), 0);
  const struct {
    const char* path;
    bool readable;
  } cases[] = {{"D:\\FILE.ZIP", true},  {"D:\\TWICE.ZIP", true}, {"D:\\NONE.ZIP", true}, {"D:\\NODIR\\X.ZIP", true},
               {"D:\\LINK.ZIP", false}, {"D:\\PIPE.ZIP", false}, {"D:\\SUB.ZIP", false}};
  for (const auto& c : cases) EXPECT_EQ(DosRegularOrMissing(Text(c.path)), c.readable) << c.path;
}

// --- Directories of a run -----------------------------------------------------------------

bool Pattern(std::string_view name) { return name.size() == 7 && name.substr(0, 4) == "RUN."; }

using qt::DeadPid;
using qt::HostName;
using qt::StartOf;
std::string Marker(const std::string& host, pid_t pid, const std::string& start) {
  return qt::RunMarker(host, pid, start);
}

class RunDirTest : public DosTest {
 protected:
  // A directory as a run leaves it: the marker and a partial copy.
  void Left(const std::string& rel, const std::string& marker) const {
    tree_.Write(rel + "/PARTIAL.EXE", std::string(4096, 'p'));
    if (!marker.empty()) tree_.Write(rel + "/QUILLET:RUN", marker);
  }
};

TEST_F(RunDirTest, MarkerNamesThisRunAndTheDirectoryGoesWithWhatIsInIt) {
  ASSERT_EQ(DosMkRunDir(Text("D:\\RUN.000")), kDosOk);
  EXPECT_EQ(tree_.Read("RUN.000/QUILLET:RUN"), Marker(HostName(), getpid(), StartOf(getpid())));
  // A second one of the name is refused as DosMkDir refuses it.
  EXPECT_EQ(DosMkRunDir(Text("D:\\run.000")), kDosAccessDenied);
  // The run's own is never taken for a gone one.
  EXPECT_EQ(DosRemoveAbandonedRunDirs(Text("D:\\"), Pattern), 0);
  tree_.Write("RUN.000/COPY.TXT", "copy");
  tree_.Write("RUN.000/SUB/INNER.TXT", "inner");
  ASSERT_EQ(chmod(tree_.Host("RUN.000/COPY.TXT").c_str(), 0444), 0);
  tree_.Write("OUT/TARGET.TXT", kOutside);
  ASSERT_EQ(symlink(tree_.Host("OUT").c_str(), tree_.Host("RUN.000/LINK").c_str()), 0);
  ASSERT_EQ(DosChDir(Text("D:\\RUN.000")), kDosOk);
  EXPECT_EQ(DosRmRunDir(Text("D:\\RUN.000")), kDosCurrentDirectory);
  EXPECT_TRUE(tree_.Exists("RUN.000/COPY.TXT"));
  ASSERT_EQ(DosChDir(Text("D:\\")), kDosOk);
  EXPECT_EQ(DosRmRunDir(Text("D:\\RUN.000")), kDosOk);
  EXPECT_FALSE(tree_.Exists("RUN.000"));
  // A link inside went as a name; what it led to stays.
  EXPECT_EQ(tree_.Read("OUT/TARGET.TXT"), kOutside);
}

// Only a directory of the pattern with a marker of this host and process-number space whose run
// is gone (no such process, or the number given to a process started at another time) goes.
TEST_F(RunDirTest, OnlyDirectoriesOfRunsThatAreGoneAreRemoved) {
  const pid_t dead = DeadPid();
  const std::string host = HostName();
  const struct {
    const char* rel;
    std::string marker;
    bool removed;
  } cases[] = {
      {"RUN.000", Marker(host, dead, "12345"), true},
      {"RUN.001", Marker(host, getpid(), StartOf(getpid())), false},             // alive
      {"RUN.002", Marker(host, getpid(), StartOf(getpid()) + "7"), true},        // number reused
      {"RUN.003", "", false},                                                    // no marker
      {"RUN.004", Marker("elsewhere.example", dead, "12345"), false},            // another machine
      {"RUN.005", "someone else's file\n", false},                               // not our marker
      {"RUN.006", "quillet-run " + host + " pid:[1] " + std::to_string(dead) + " 1\n", false},  // container
      {"RUNS.07", Marker(host, dead, "12345"), false},                           // not the pattern
  };
  for (const auto& c : cases) Left(c.rel, c.marker);
  // A link of the pattern's name leads to a gone run's directory elsewhere: never followed.
  Left("OUT/RUN.009", Marker(host, dead, "12345"));
  ASSERT_EQ(symlink(tree_.Host("OUT/RUN.009").c_str(), tree_.Host("RUN.009").c_str()), 0);
  // A file of the pattern's name.
  tree_.Write("RUN.010", "a file");

  EXPECT_EQ(DosRemoveAbandonedRunDirs(Text("D:\\"), Pattern), 2);
  for (const auto& c : cases) EXPECT_EQ(tree_.Exists(c.rel), !c.removed) << c.rel;
  EXPECT_TRUE(tree_.Exists("RUN.001/PARTIAL.EXE"));
  EXPECT_TRUE(tree_.Exists("RUN.009"));
  EXPECT_TRUE(tree_.Exists("OUT/RUN.009/PARTIAL.EXE"));
  EXPECT_EQ(tree_.Read("RUN.010"), "a file");
  // Relative to the current directory, as for "".
  Left("SUB/RUN.000", Marker(host, dead, "1"));
  ASSERT_EQ(DosChangeDir(Text("D:\\SUB")), kDosOk);
  EXPECT_EQ(DosRemoveAbandonedRunDirs(Text(""), Pattern), 1);
  EXPECT_FALSE(tree_.Exists("SUB/RUN.000"));
}

}  // namespace
