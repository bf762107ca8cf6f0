// The passes' own files through the functions, on a scratch drive D:: the strip list, the
// measured copies, the log, the directory helpers, the advertisement list, template and copy,
// and the text append. Stops of the program are run as death tests (exit code; the report
// itself is checked through the real program in run_test.cpp).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <cstring>
#include <map>
#include <regex>

#include "main/advert.h"
#include "main/deep.h"
#include "main/strip.h"
#include "main/textutil.h"
#include "lzh/lzh_test_util.h"
#include "passes.h"

namespace {

using pt::DriveTest;
using ::testing::ExitedWithCode;

// --- Strip list ---------------------------------------------------------------------------

class StripListTest : public DriveTest {};

std::vector<std::string> Entries(const StripList& l) {
  std::vector<std::string> out;
  for (const StripEntry* e = l.head; e; e = e->next) out.push_back(e->name.str());
  return out;
}

TEST_F(StripListTest, EveryLineInCapitalsCutTo30LastLineFirst) {
  Put("STRIP.LST", "file_id.diz\r\nTrailing \r\n\r\nabcdefghijklmnopqrstuvwxyz0123456789\r\n" + std::string(300, 'q') +
                       "\r\nlast");
  StripList l = LoadStripList(Text("D:\\STRIP.LST"));
  EXPECT_EQ(Entries(l), (std::vector<std::string>{"LAST", std::string(30, 'Q'), "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", "",
                                                  "TRAILING ", "FILE_ID.DIZ"}));
  FreeStripList(l);
  EXPECT_EQ(l.head, nullptr);
}

TEST_F(StripListTest, MatchingIsExactInCapitals) {
  Put("STRIP.LST", "file_id.diz\r\nREADME.TXT \r\nADS.TXT\r\nADS.TXT\r\nSUB\\ADS.TXT\r\n" + std::string(30, 'L') + "\r\n");
  StripList l = LoadStripList(Text("D:\\STRIP.LST"));
  const struct {
    const char* member;
    bool unwanted;
  } cases[] = {
      {"FILE_ID.DIZ", true},  {"file_id.diz", true},  {"File_Id.Diz", true}, {"README.TXT", false},
      {"README.TXT ", true},  {"ADS.TXT", true},      {"SUB\\ADS.TXT", true}, {"SUB/ADS.TXT", false},
      {"OTHER\\ADS.TXT", false}, {"ADS.TX", false},   {"ADS.TXTX", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsUnwanted(l, Text(c.member)), c.unwanted) << c.member;
  // A member name longer than 30 never matches, though its first 30 characters are listed.
  EXPECT_TRUE(IsUnwanted(l, Text(std::string(30, 'L'))));
  EXPECT_FALSE(IsUnwanted(l, Text(std::string(31, 'L'))));
  FreeStripList(l);
}

TEST_F(StripListTest, EmptyPathIsAnEmptyListAndAnEmptyFileToo) {
  StripList l = LoadStripList(Text(""));
  EXPECT_EQ(l.head, nullptr);
  Put("EMPTY.LST", "");
  l = LoadStripList(Text("D:\\EMPTY.LST"));
  EXPECT_EQ(l.head, nullptr);
}

TEST_F(StripListTest, NoMemoryForAnEntryStopsTheProgram) {
  Put("STRIP.LST", "A\r\nB\r\n");
  EXPECT_EXIT(
      {
        DosFailNthAlloc(2);
        LoadStripList(Text("D:\\STRIP.LST"));
      },
      ExitedWithCode(203), "");
}

TEST_F(StripListTest, MissingListStopsTheProgram) {
  EXPECT_EXIT(LoadStripList(Text("D:\\NONE.LST")), ExitedWithCode(2), "");
  EXPECT_EXIT(LoadStripList(Text("D:\\NODIR\\STRIP.LST")), ExitedWithCode(3), "");
  MkDir("ADIR");
  EXPECT_EXIT(LoadStripList(Text("D:\\ADIR")), ExitedWithCode(5), "");
}

// --- Measuring ------------------------------------------------------------------------------------

class MeasureTest : public DriveTest {};

TEST_F(MeasureTest, ShareOfTheFirst64000BytesAndTheCopyErased) {
  const struct {
    const char* name;
    std::string bytes;
    int share;
  } cases[] = {
      {"EMPTY.TXT", "", 100},
      {"LINES.TXT", std::string(30, 'a') + "\r\n" + std::string(30, 'b') + "\r\n", 100},
      {"HALF.BIN", std::string(50, 'x') + std::string(50, '\0'), 50},
      // Only the first 64000 bytes are looked at.
      {"TEXTHEAD.BIN", std::string(64000, 'A') + std::string(1, '\0'), 100},
      {"BINHEAD.TXT", std::string(64000, '\0') + std::string(64000, 'A'), 0},
      {"CRLF.TXT", std::string(64000, '\n') + std::string(100, '\0'), 100},
  };
  for (const auto& c : cases) {
    Put(c.name, c.bytes);
    EXPECT_EQ(MeasureText(Text(std::string("D:\\") + c.name)), c.share) << c.name;
    EXPECT_FALSE(Exists(c.name)) << c.name << " left behind";
  }
}

TEST_F(MeasureTest, AReadOnlyCopyIsMeasuredAndErased) {
  Put("RO.TXT", "read only text");
  chmod(Host("RO.TXT").c_str(), 0444);
  EXPECT_EQ(MeasureText(Text("D:\\RO.TXT")), 100);
  EXPECT_FALSE(Exists("RO.TXT"));
}

TEST_F(MeasureTest, AMissingCopyStopsTheProgram) {
  EXPECT_EXIT(MeasureText(Text("D:\\GONE.TXT")), ExitedWithCode(2), "");
}

// --- The log ------------------------------------------------------------------------------

class LogTest : public DriveTest {};

TEST_F(LogTest, CreatedThenAppendedOneLineAtATime) {
  AppendLog(Text("D:\\Q.LOG"), Text("! GAME.ZIP     ADS.TXT      97% Ascii"));
  EXPECT_EQ(Get("Q.LOG"), "! GAME.ZIP     ADS.TXT      97% Ascii\r\n");
  AppendLog(Text("D:\\q.log"), Text("? second"));
  EXPECT_EQ(Get("Q.LOG"), "! GAME.ZIP     ADS.TXT      97% Ascii\r\n? second\r\n");
  // A line of 255 characters keeps its line end.
  AppendLog(Text("D:\\Q.LOG"), Text(std::string(255, 'z')));
  EXPECT_EQ(Get("Q.LOG").substr(Get("Q.LOG").size() - 257), std::string(255, 'z') + "\r\n");
}

TEST_F(LogTest, AnEndMarkAtTheEndIsWrittenOverAndNothingElse) {
  Put("A.LOG", "old\r\n\x1A");
  AppendLog(Text("D:\\A.LOG"), Text("new"));
  EXPECT_EQ(Get("A.LOG"), "old\r\nnew\r\n");
  // Bytes after an end mark are the sysop's: the line goes after them, nothing is cut.
  Put("B.LOG", "old\r\n\x1Ajunk");
  AppendLog(Text("D:\\B.LOG"), Text("new"));
  EXPECT_EQ(Get("B.LOG"), "old\r\n\x1Ajunknew\r\n");
}

// Runs on several nodes append to one log at the same moment: each line lands whole, once, on
// a line of its own, whichever of them the kernel lets write first; an end mark left by an
// editor is written over once, not between two runs' lines. Without the lock two appends
// that read the same end both write there, and one line is lost or cut.
TEST_F(LogTest, AppendsOfManyProcessesAtOnceKeepEveryLineWhole) {
  constexpr int kProcesses = 6, kLines = 150;
  for (const char* start : {"", "old\r\n\x1A"}) {
    Put("N.LOG", start);
    std::vector<pid_t> kids;
    for (int p = 0; p < kProcesses; ++p) {
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        for (int i = 0; i < kLines; ++i)
          AppendLog(Text("D:\\N.LOG"), Text("node " + std::to_string(p) + " line " +
                                              std::to_string(i) + std::string(100, 'x')));
        _exit(0);
      }
      kids.push_back(pid);
    }
    for (pid_t pid : kids) {
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::string log = Get("N.LOG");
    const std::string head = std::string(start).empty() ? "" : "old\r\n";
    ASSERT_EQ(log.compare(0, head.size(), head), 0);
    log.erase(0, head.size());
    std::map<std::string, int> seen;
    size_t pos = 0;
    while (pos < log.size()) {
      const size_t end = log.find("\r\n", pos);
      ASSERT_NE(end, std::string::npos) << "a line without its end at " << pos;
      ++seen[log.substr(pos, end - pos)];
      pos = end + 2;
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kProcesses * kLines));
    for (int p = 0; p < kProcesses; ++p)
      for (int i = 0; i < kLines; ++i)
        EXPECT_EQ((seen["node " + std::to_string(p) + " line " + std::to_string(i) +
                        std::string(100, 'x')]), 1)
            << p << " " << i;
  }
}

TEST_F(LogTest, ALogThatCannotBeWrittenStopsTheProgram) {
  EXPECT_EXIT(AppendLog(Text("D:\\NODIR\\Q.LOG"), Text("x")), ExitedWithCode(3), "");
  Put("RO.LOG", "x\r\n");
  chmod(Host("RO.LOG").c_str(), 0444);
  EXPECT_EXIT(AppendLog(Text("D:\\RO.LOG"), Text("x")), ExitedWithCode(5), "");
  EXPECT_EQ(Get("RO.LOG"), "x\r\n");
  DosFailWritesAfter(3);
  EXPECT_EXIT(AppendLog(Text("D:\\FULL.LOG"), Text("longer than three")), ExitedWithCode(101), "");
}

// --- Directories ----------------------------------------------------------------------------

TEST(StripTrailingBackslash, OneBackslashUnlessARoot) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"C:\\WORK\\", "C:\\WORK"}, {"C:\\WORK", "C:\\WORK"}, {"C:\\", "C:\\"}, {"\\", "\\"},
      {"WORK\\", "WORK"},         {"X\\", "X"},             {"", ""},         {"C:\\WORK\\\\", "C:\\WORK\\"},
      {"C:", "C:"},               {"/srv/work/", "/srv/work/"},
  };
  for (const auto& c : cases) EXPECT_EQ(StripTrailingBackslash(Text(c.in)).str(), c.out) << c.in;
}

class DirTest : public DriveTest {
 protected:
  DirTest() : other_(pt::RealPath(otherDir_.path())), e_("DOSDRIVE_E", other_.c_str()) {
    DosResetForTests();
    MkDir("WORK");
    MkDir("START");
    qt::MakeDirs(otherDir_ / "EHOME");
    qt::MakeDirs(otherDir_ / "ELSE");
    EXPECT_EQ(DosChangeDir(Text("E:\\EHOME")), 0);
    EXPECT_EQ(DosChangeDir(Text("D:\\START")), 0);
  }
  // Current drive, its directory, and E:'s directory.
  std::string State() {
    Text e;
    DosGetCurDir(5, &e);
    return DosFullCurDir().str() + "|" + e.str();
  }
  qt::TempDir otherDir_;
  std::string other_;
  pt::EnvVar e_;
};

TEST_F(DirTest, DirExistsLeavesEveryDriveAsItWas) {
  const std::string before = State();
  EXPECT_EQ(before, "D:\\START|EHOME");
  const struct {
    const char* dir;
    bool exists;
  } cases[] = {
      {"D:\\WORK", true}, {"d:\\work", true}, {"WORK", false},  // relative to D:\START
      {"..\\WORK", true}, {"D:\\", true},     {"E:\\ELSE", true}, {"E:ELSE", false}, {"E:\\NOPE", false},
      {"D:\\NOPE", false}, {"", false},       {"Q:\\", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DirExists(Text(c.dir)), c.exists) << c.dir;
    EXPECT_EQ(State(), before) << c.dir;
  }
  // A file is no directory.
  Put("WORK/FILE", "x");
  EXPECT_FALSE(DirExists(Text("D:\\WORK\\FILE")));
}

TEST_F(DirTest, ChangeDirTakesTheDriveAndIgnoresFailures) {
  ChangeDir(Text("D:\\WORK\\"));
  EXPECT_EQ(State(), "D:\\WORK|EHOME");
  ChangeDir(Text("E:\\ELSE"));
  EXPECT_EQ(DosFullCurDir().str(), "E:\\ELSE");
  ChangeDir(Text("D:\\NOPE"));
  EXPECT_EQ(DosFullCurDir().str(), "E:\\ELSE");
  ChangeDir(Text("D:\\"));
  EXPECT_EQ(DosFullCurDir().str(), "D:\\");
}

// --- Advertisement list -------------------------------------------------------------------------

class PickTest : public DriveTest {};

TEST_F(PickTest, OneEntryIsAlwaysTakenAndLinesAfterTheCountNever) {
  Put("ADS.LST", "1 entry\r\nD:\\FIRST.TXT\r\nD:\\SECOND.TXT\r\nD:\\THIRD.TXT\r\n");
  for (uint32_t seed = 0; seed < 50; ++seed) {
    SeedRandom(seed * 7919u);
    EXPECT_EQ(PickAdvert(Text("D:\\ADS.LST")).str(), "D:\\FIRST.TXT");
  }
}

TEST_F(PickTest, EveryEntryIsDrawnAboutEvenly) {
  Put("ADS.LST", "\r\n  3\r\nONE.TXT\r\nTWO.TXT\r\nTHREE.TXT\r\nFOUR.TXT\r\n");
  std::map<std::string, int> hits;
  SeedRandom(4242);
  for (int i = 0; i < 3000; ++i) ++hits[PickAdvert(Text("D:\\ADS.LST")).str()];
  EXPECT_EQ(hits.size(), 3u);
  for (const char* n : {"ONE.TXT", "TWO.TXT", "THREE.TXT"}) EXPECT_NEAR(hits[n], 1000, 120) << n;
  // The draw follows the seed.
  SeedRandom(77);
  const std::string a = PickAdvert(Text("D:\\ADS.LST")).str();
  SeedRandom(77);
  EXPECT_EQ(PickAdvert(Text("D:\\ADS.LST")).str(), a);
}

TEST_F(PickTest, FewerLinesThanTheCountDrawsAmongThoseThere) {
  Put("ADS.LST", "5\r\nONE.TXT\r\nTWO.TXT");
  std::map<std::string, int> hits;
  SeedRandom(1);
  for (int i = 0; i < 400; ++i) ++hits[PickAdvert(Text("D:\\ADS.LST")).str()];
  EXPECT_EQ(hits.size(), 2u);
  EXPECT_GT(hits["ONE.TXT"], 100);
  EXPECT_GT(hits["TWO.TXT"], 100);
}

TEST_F(PickTest, BadListsStopTheProgram) {
  const struct {
    const char* name;
    std::string bytes;
    int code;
  } cases[] = {
      {"no number", "ads\r\nONE.TXT\r\n", 106}, {"number glued to text", "2ads\r\nONE.TXT\r\n", 106},
      {"empty", "", 106},                          {"count zero", "0\r\nONE.TXT\r\n", 106},
      {"count negative", "-1\r\nONE.TXT\r\n", 106}, {"no entry lines", "2\r\n", 100},
  };
  for (const auto& c : cases) {
    Put("BAD.LST", c.bytes);
    EXPECT_EXIT(PickAdvert(Text("D:\\BAD.LST")), ExitedWithCode(c.code), "") << c.name;
  }
  EXPECT_EXIT(PickAdvert(Text("D:\\NONE.LST")), ExitedWithCode(2), "");
  EXPECT_EXIT(PickAdvert(Text("")), ExitedWithCode(2), "");
}

// --- Building the copy ------------------------------------------------------------------------

class BuildTest : public DriveTest {
 protected:
  BuildTest() {
    MkDir("WORK");
    MkDir("ADS");
    MkDir("UP");
    Put("UP/GAME.ZIP", "upload");
    for (int i = 0; i < kMacroCount; ++i) std::memcpy(macros_.entries[i].name, kNames[i], 4);
    macros_.entries[0].value = Text("JOHN DOE");
    macros_.entries[3].value = Text("1");
  }
  static constexpr const char* kNames[kMacroCount] = {"NAME", "LOCA", "BAUD", "NODE", "TBYT",
                                                      "CONF", "UPFL", "DATE", "TIME"};
  MacroTable macros_;
};

TEST_F(BuildTest, ExpandedCopyInTheWorkDirectoryEveryLineEndingCrLf) {
  Put("ADS/AD.TXT", "By @10LNAME!\r\nNode @02RNODE\nlast line" "\x1A" "ignored\r\n");
  for (const char* work : {"D:\\WORK", "D:\\WORK\\"}) {
    std::remove(Host("WORK/AD.TXT").c_str());
    Text copy = BuildAdvert(false, Text("D:\\ADS\\AD.TXT"), Text(work), macros_, Text("D:\\UP\\GAME.ZIP"));
    // The run's own copy, in its scratch directory in the work directory, under the name the
    // board keeps it by; then moved to its place.
    EXPECT_TRUE(std::regex_match(copy.str(), std::regex("D:\\\\WORK\\\\QUILLET\\.[0-9]{3}\\\\AD\\.TXT"))) << copy.str();
    EXPECT_FALSE(Exists("WORK/AD.TXT")) << work;
    EXPECT_EQ(LeaveAdvert(copy).str(), "D:\\WORK\\AD.TXT") << work;
    EXPECT_EQ(Get("WORK/AD.TXT"), "By JOHN DOE  !\r\nNode  1\r\nlast line\r\n");
    EXPECT_EQ(qt::Sh("ls " + qt::ShellQuote(Host("WORK"))), "AD.TXT\n") << "the scratch directory stays";
  }
  // An existing copy is replaced.
  Put("WORK/AD.TXT", std::string(5000, 'o'));
  LeaveAdvert(BuildAdvert(false, Text("D:\\ADS\\AD.TXT"), Text("D:\\WORK"), macros_, Text("D:\\UP\\GAME.ZIP")));
  EXPECT_EQ(Get("WORK/AD.TXT"), "By JOHN DOE  !\r\nNode  1\r\nlast line\r\n");
}

TEST_F(BuildTest, RandomNameInTheCurrentDirectory) {
  Put("ADS/AD.TXT", "@04LNODE\r\n");
  ASSERT_EQ(DosChangeDir(Text("D:\\UP")), 0);
  SeedRandom(5);
  const Text copy =
      LeaveAdvert(BuildAdvert(true, Text("D:\\ADS\\AD.TXT"), Text("D:\\WORK"), macros_, Text("D:\\UP\\GAME.ZIP")));
  std::smatch m;
  const std::string path = copy.str();
  ASSERT_TRUE(std::regex_match(path, m, std::regex("D:\\\\UP\\\\([0-9]{8}\\.[0-9]{3})"))) << path;
  EXPECT_EQ(Get("UP/" + m[1].str()), "1   \r\n");
  EXPECT_FALSE(Exists("WORK/AD.TXT"));
}

TEST_F(BuildTest, NeverWritesOverTheTemplateOrTheUpload) {
  // A template kept in the work directory would be its own copy.
  Put("WORK/AD.TXT", "@08LNAME\r\n");
  EXPECT_EXIT(BuildAdvert(false, Text("D:\\WORK\\AD.TXT"), Text("D:\\WORK"), macros_, Text("D:\\UP\\GAME.ZIP")),
              ExitedWithCode(5), "");
  EXPECT_EXIT(BuildAdvert(false, Text("d:\\work\\ad.txt"), Text("D:\\WORK\\"), macros_, Text("D:\\UP\\GAME.ZIP")),
              ExitedWithCode(5), "");
  EXPECT_EQ(Get("WORK/AD.TXT"), "@08LNAME\r\n");
  // An upload lying in the work directory under the template's name.
  Put("ADS/GAME.TXT", "ad\r\n");
  Put("WORK/GAME.TXT", "the caller's text");
  EXPECT_EXIT(BuildAdvert(false, Text("D:\\ADS\\GAME.TXT"), Text("D:\\WORK"), macros_, Text("D:\\WORK\\GAME.TXT")),
              ExitedWithCode(5), "");
  EXPECT_EQ(Get("WORK/GAME.TXT"), "the caller's text");
}

TEST_F(BuildTest, MissingTemplateOrUnwritableCopyStopsTheProgram) {
  EXPECT_EXIT(BuildAdvert(false, Text("D:\\ADS\\NONE.TXT"), Text("D:\\WORK"), macros_, Text("D:\\UP\\GAME.ZIP")),
              ExitedWithCode(2), "");
  Put("ADS/AD.TXT", "x\r\n");
  EXPECT_EXIT(BuildAdvert(false, Text("D:\\ADS\\AD.TXT"), Text("D:\\NOWORK"), macros_, Text("D:\\UP\\GAME.ZIP")),
              ExitedWithCode(3), "");
  DosFailWritesAfter(1);
  EXPECT_EXIT(BuildAdvert(false, Text("D:\\ADS\\AD.TXT"), Text("D:\\WORK"), macros_, Text("D:\\UP\\GAME.ZIP")),
              ExitedWithCode(101), "");
}

// Without random names the copy goes to the work directory: an empty one is refused as the deep
// pass refuses a missing one, and nothing is written at the drive's root.
TEST_F(BuildTest, AnEmptyWorkDirectoryIsRefused) {
  Put("ADS/AD.TXT", "ad\r\n");
  const std::string before = qt::TreeSnapshot(root_);
  EXPECT_EXIT(BuildAdvert(false, Text("D:\\ADS\\AD.TXT"), Text(""), macros_, Text("D:\\UP\\GAME.ZIP")),
              ExitedWithCode(100), "");
  EXPECT_EQ(qt::TreeSnapshot(root_), before);
  EXPECT_FALSE(Exists("AD.TXT"));
}

// The copy is named after the template's file name, whichever separator its path uses (the
// host layer takes "/" as well as "\\", and a drive-relative path has a colon before it).
TEST_F(BuildTest, TheCopyTakesTheTemplatesFileNameWhateverTheSeparator) {
  Put("ADS/AD.TXT", "By @10LNAME!\r\n");
  for (const char* tpl : {"D:/ADS/AD.TXT", "/ADS/AD.TXT", "D:\\ADS/AD.TXT", "D:AD.TXT"}) {
    SCOPED_TRACE(tpl);
    if (std::string(tpl) == "D:AD.TXT") {
      ASSERT_EQ(DosChangeDir(Text("D:\\ADS")), 0);
    }
    std::remove(Host("WORK/AD.TXT").c_str());
    const Text copy = LeaveAdvert(BuildAdvert(false, Text(tpl), Text("D:\\WORK"), macros_, Text("D:\\UP\\GAME.ZIP")));
    EXPECT_EQ(copy.str(), "D:\\WORK\\AD.TXT");
    EXPECT_EQ(Get("WORK/AD.TXT"), "By JOHN DOE  !\r\n");
  }
}

// --- The text append -------------------------------------------------------------------------

class AppendTest : public DriveTest {};

// The copy goes at the end of the text: on a line of its own, before the 0x1A bytes that end
// the text (they stay the last bytes), the text itself unchanged.
TEST_F(AppendTest, TheCopyEndsTheTextOnALineOfItsOwn) {
  const std::string copy = "Uploaded to THE BOARD\r\ncall 555-0100\r\n";
  const struct {
    const char* name;
    std::string upload, after;
  } cases[] = {
      {"ends in CR LF", "line one\r\nline two\r\n", "line one\r\nline two\r\n" + copy},
      {"ends in LF", "host text\n", "host text\n" + copy},
      {"no line end", "glued", "glued\r\n" + copy},
      {"ends in CR alone", "old mac\r", "old mac\r\r\n" + copy},
      {"end mark", "text\r\n\x1A", "text\r\n" + copy + "\x1A"},
      {"end mark after a line without end", "text\x1A", "text\r\n" + copy + "\x1A"},
      {"records padded with end marks", "text\r\n\x1A\x1A\x1A\x1A", "text\r\n" + copy + "\x1A\x1A\x1A\x1A"},
      {"only an end mark", "\x1A", copy + "\x1A"},
      {"empty", "", copy},
      // Bytes after an end mark that is not the last (a record behind the text) are not the
      // text's end: the copy follows them.
      {"an end mark inside", "text\x1A" "SAUCE", "text\x1A" "SAUCE\r\n" + copy},
  };
  Put("AD.TXT", copy);
  for (const auto& c : cases) {
    Put("GAME.TXT", c.upload);
    const std::string screen = pt::Screen([] { InsertAdvert(Text("D:\\AD.TXT"), Text("D:\\GAME.TXT")); });
    EXPECT_TRUE(Get("GAME.TXT") == c.after) << c.name;
    EXPECT_EQ(screen, pt::CrLfLines({pt::Added("AD.TXT")})) << c.name;
  }
}

TEST_F(AppendTest, ACopyLongerThanTheBufferIsAddedWhole) {
  std::string copy(150000, 'c');
  for (size_t i = 0; i < copy.size(); i += 97) copy[i] = static_cast<char>('0' + i % 10);
  // The run of end marks is longer than the buffer too.
  const std::string marks(70000, '\x1A');
  Put("GAME.TXT", "head\r\n" + marks);
  Put("AD.TXT", copy);
  pt::Screen([] { InsertAdvert(Text("D:\\AD.TXT"), Text("D:\\GAME.TXT")); });
  EXPECT_TRUE(Get("GAME.TXT") == "head\r\n" + copy + marks);
}

// A write that fails half-way gives the text upload back as it was before the run stops with
// the run-time error: on a really full file system (a small tmpfs) with end marks to put back,
// and with the host layer's full-disk hook, which fails every later write, for a text without.
TEST_F(AppendTest, AFailedWriteLeavesTheUploadAsItWas) {
  Put("AD.TXT", std::string(200000, 'a'));
  Put("GAME.TXT", "no end");
  EXPECT_EXIT(
      {
        DosFailWritesAfter(1000);
        InsertAdvert(Text("D:\\AD.TXT"), Text("D:\\GAME.TXT"));
      },
      ExitedWithCode(101), "");
  EXPECT_EQ(Get("GAME.TXT"), "no end");

  qt::SmallTmpfs fs(Host("FULL"), "64k");
  if (!fs.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  const std::string upload = "text\r\n" + std::string(300, '\x1A');
  Put("FULL/GAME.TXT", upload);
  {
    std::ofstream filler(Host("FULL/FILLER"), std::ios::binary);
    const std::string block(4096, 'f');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }
  EXPECT_EXIT(InsertAdvert(Text("D:\\AD.TXT"), Text("D:\\FULL\\GAME.TXT")), ExitedWithCode(101), "");
  EXPECT_TRUE(Get("FULL/GAME.TXT") == upload);
}

TEST_F(AppendTest, OtherKindsGetNothingAndNoLine) {
  Put("AD.TXT", "ad");
  for (const char* up : {"GAME.txt", "GAME.ARC", "GAME.arj", "GAME.zip", "GAME.Lzh"}) {
    Put(up, "upload");
    EXPECT_EQ(pt::Screen([&] { InsertAdvert(Text("D:\\AD.TXT"), Text(std::string("D:\\") + up)); }), "") << up;
    EXPECT_EQ(Get(up), "upload") << up;
  }
}

TEST_F(AppendTest, AnUploadThatCannotBeWrittenStopsTheProgram) {
  Put("AD.TXT", "ad");
  Put("GAME.TXT", "upload");
  chmod(Host("GAME.TXT").c_str(), 0444);
  EXPECT_EXIT(InsertAdvert(Text("D:\\AD.TXT"), Text("D:\\GAME.TXT")), ExitedWithCode(5), "");
  EXPECT_EXIT(InsertAdvert(Text("D:\\AD.TXT"), Text("D:\\NONE.TXT")), ExitedWithCode(2), "");
  chmod(Host("GAME.TXT").c_str(), 0644);
  EXPECT_EXIT(InsertAdvert(Text("D:\\GONE.TXT"), Text("D:\\GAME.TXT")), ExitedWithCode(2), "");
  EXPECT_EQ(Get("GAME.TXT"), "upload");
}

// --- Adding the copy to an archive -----------------------------------------------------------

class InsertIntoArchiveTest : public DriveTest, public ::testing::WithParamInterface<bool> {
 protected:
  InsertIntoArchiveTest() {
    MkDir("UP");
    MkDir("WORK");
  }
  bool zip() const { return GetParam(); }
  std::string Upload() const { return zip() ? "GAME.ZIP" : "GAME.LZH"; }
  void Make(const pt::Files& files) {
    if (zip())
      pt::MakeZip(Host("UP"), Upload(), files);
    else
      pt::MakeLzh(Host("UP"), Upload(), files);
  }
  // Every member with its bytes as a peer extracts it.
  std::vector<std::pair<std::string, std::string>> Members() const {
    return zip() ? pt::ZipMembers(Host("UP/" + Upload())) : pt::LzhMembers(Host("UP/" + Upload()), Host("PEER"));
  }
  bool Clean() const {
    return zip() ? pt::ZipTestsClean(Host("UP/" + Upload())) : pt::LzhTestsClean(Host("UP/" + Upload()));
  }
  std::string Insert(const std::string& copy) {
    return pt::Screen([&] { InsertAdvert(Text(copy), Text("D:\\UP\\" + Upload())); });
  }
};

// The copy is stored under its file name alone, never with the board's drive and directories.
TEST_P(InsertIntoArchiveTest, TheCopyIsStoredUnderItsBareName) {
  Make({{"GAME.EXE", std::string(3000, '\x90')}, {"README.TXT", "the game\r\n"}});
  Put("WORK/ADVERT.TXT", "Call our board!\r\n");
  EXPECT_EQ(Insert("D:\\WORK\\ADVERT.TXT"), pt::CrLfLines({pt::Added("ADVERT.TXT")}));
  const std::vector<std::pair<std::string, std::string>> want = {
      {"GAME.EXE", std::string(3000, '\x90')}, {"README.TXT", "the game\r\n"}, {"ADVERT.TXT", "Call our board!\r\n"}};
  auto got = Members();
  std::sort(got.begin(), got.end());
  auto sorted = want;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(got, sorted);
  EXPECT_TRUE(Clean());
  EXPECT_EQ(DosFullCurDir().str(), "D:\\");
}

// An upload that already holds a member of the copy's name (in any case) keeps that member as
// it was, and the copy takes the first free name of the ~1 row: ADVERT~1.TXT, then ADVERT~2.TXT
// when that is taken too; the line shows the name the copy is stored under.
TEST_P(InsertIntoArchiveTest, AMemberOfTheCopysNameIsKeptAndTheCopyTakesAFreeName) {
  const struct {
    pt::Files own;
    const char* stored;
  } cases[] = {
      {{{"ADVERT.TXT", "the uploader's own file\r\n"}}, "ADVERT~1.TXT"},
      {{{"advert.txt", "the uploader's own file\r\n"}}, "ADVERT~1.TXT"},
      {{{"ADVERT.TXT", "the uploader's own file\r\n"}, {"Advert~1.txt", "and another\r\n"}}, "ADVERT~2.TXT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    std::remove(Host("UP/" + Upload()).c_str());
    pt::Files files = c.own;
    files.emplace_back("GAME.EXE", std::string(3000, '\x90'));
    Make(files);
    Put("WORK/ADVERT.TXT", "Call our board!\r\n");
    EXPECT_EQ(Insert("D:\\WORK\\ADVERT.TXT"), pt::CrLfLines({pt::Added(c.stored)}));
    auto got = Members();
    std::sort(got.begin(), got.end());
    auto want = files;
    want.emplace_back(c.stored, "Call our board!\r\n");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    EXPECT_TRUE(Clean());
    // Nothing of the add is left beside the copy.
    EXPECT_EQ(pt::Lines(pt::Sh("ls " + pt::ShellQuote(Host("WORK")))), std::vector<std::string>{"ADVERT.TXT"});
  }
}

// An earlier pass's copy, byte for byte the copy (under its name or under another), is left as
// it is: nothing is added, the archive is not rewritten, and the line names that member.
TEST_P(InsertIntoArchiveTest, AnEarlierPassesCopyIsNotDoubled) {
  Put("WORK/ADVERT.TXT", "Call our board!\r\n");
  for (const char* earlier : {"ADVERT.TXT", "12345678.901"}) {
    SCOPED_TRACE(earlier);
    std::remove(Host("UP/" + Upload()).c_str());
    Make({{"GAME.EXE", std::string(3000, '\x90')}, {earlier, "Call our board!\r\n"}});
    const std::string before = Get("UP/" + Upload());
    EXPECT_EQ(Insert("D:\\WORK\\ADVERT.TXT"), pt::CrLfLines({pt::AlreadyAdded(earlier)}));
    EXPECT_TRUE(Get("UP/" + Upload()) == before);
  }
  // Three passes over one upload that holds the uploader's ADVERT.TXT: the first adds the copy
  // as ADVERT~1.TXT, the next two find it there.
  std::remove(Host("UP/" + Upload()).c_str());
  Make({{"ADVERT.TXT", "the uploader's own file\r\n"}});
  EXPECT_EQ(Insert("D:\\WORK\\ADVERT.TXT"), pt::CrLfLines({pt::Added("ADVERT~1.TXT")}));
  const std::string once = Get("UP/" + Upload());
  for (int pass = 2; pass <= 3; ++pass) {
    EXPECT_EQ(Insert("D:\\WORK\\ADVERT.TXT"), pt::CrLfLines({pt::AlreadyAdded("ADVERT~1.TXT")})) << pass;
    EXPECT_TRUE(Get("UP/" + Upload()) == once) << pass;
  }
  EXPECT_EQ(Members().size(), 2u);
}

// A member of the copy's size and CRC whose bytes differ is not the copy: the copy is added (for
// LZH with a real CRC-16 twin, for ZIP with a member whose headers claim the copy's CRC-32).
TEST_P(InsertIntoArchiveTest, TheSameSizeAndCrcAreNotTheSameBytes) {
  const std::string copy = "Call our board at 555-0100, twenty-four hours a day!\r\n";
  std::string twin = copy;
  twin[0] = 'c';
  if (zip()) {
    // A member whose headers claim the copy's CRC-32 over other bytes of the same size.
    Make({{"ADVERT.TXT", twin}});
    std::string bytes = Get("UP/" + Upload());
    pt::FirstZipMember m(bytes);
    m.Crc(qt::Crc32(copy));
    Put("UP/" + Upload(), bytes);
  } else {
    // CRC-16: two bytes at the end of the twin chosen to give the copy's CRC.
    const uint16_t want = lzhtest::Crc16(copy);
    const std::string head = twin.substr(0, twin.size() - 2);
    bool found = false;
    for (int v = 0; v < 65536 && !found; ++v) {
      const std::string t = head + static_cast<char>(v & 0xFF) + static_cast<char>(v >> 8);
      if (lzhtest::Crc16(t) == want) {
        twin = t;
        found = true;
      }
    }
    ASSERT_TRUE(found);
    ASSERT_NE(twin, copy);
    Put("UP/" + Upload(), lzhtest::Archive({lzhtest::Stored("ADVERT.TXT", twin)}));
  }
  Put("WORK/ADVERT.TXT", copy);
  EXPECT_EQ(Insert("D:\\WORK\\ADVERT.TXT"), pt::CrLfLines({pt::Added("ADVERT~1.TXT")}));
  const std::string arc = Host("UP/" + Upload());
  EXPECT_EQ(zip() ? pt::ZipNames(arc) : pt::LzhNames(arc), (std::vector<std::string>{"ADVERT.TXT", "ADVERT~1.TXT"}));
}

// An upload the engine cannot add to: the line says so, and the upload is as it was.
TEST_P(InsertIntoArchiveTest, NotAddedWhenTheEngineCannotAdd) {
  Put("WORK/ADVERT.TXT", "Call our board!\r\n");
  // The engine's word on each: not a ZIP (9966) or LZH (9965) archive; a ZIP end record cut
  // short (read past the end, 100).
  const std::pair<std::string, std::string> uploads[] = {
      {"this is no archive at all", pt::EngineCause(zip() ? 9966 : 9965)},
      {zip() ? "PK\x05\x06" : "\x15\x00-lh0-",
       zip() ? pt::DosCause("read past the end (the file is cut short)", 100) : pt::EngineCause(9965)}};
  for (const auto& [bytes, cause] : uploads) {
    Put("UP/" + Upload(), bytes);
    EXPECT_EQ(Insert("D:\\WORK\\ADVERT.TXT"),
              pt::CrLfLines({pt::NotAdded("ADVERT.TXT"), pt::Reason(cause, Host("UP/" + Upload()))}));
    EXPECT_TRUE(Get("UP/" + Upload()) == bytes);
  }
  EXPECT_EQ(pt::Lines(pt::Sh("ls " + pt::ShellQuote(Host("WORK")))), std::vector<std::string>{"ADVERT.TXT"});
}

// The copy on another drive, the upload named from the current drive's root: the copy is still
// added by its bare name, and every drive's current directory is given back.
TEST_P(InsertIntoArchiveTest, ACopyOnAnotherDriveAndEveryDirectoryGivenBack) {
  qt::TempDir other;
  pt::EnvVar e("DOSDRIVE_E", pt::RealPath(other.path()).c_str());
  DosResetForTests();
  qt::MakeDirs(other / "EHOME");
  qt::WriteFile(other / "ADS/AD.TXT", "Call our board!\r\n");
  MkDir("NODE");
  ASSERT_EQ(DosChangeDir(Text("E:\\EHOME")), 0);
  ASSERT_EQ(DosChangeDir(Text("D:\\NODE")), 0);
  Make({{"README.TXT", "the game\r\n"}});
  const std::string screen =
      pt::Screen([&] { InsertAdvert(Text("E:\\ADS\\AD.TXT"), Text("\\UP\\" + Upload())); });
  EXPECT_EQ(screen, pt::CrLfLines({pt::Added("AD.TXT")}));
  auto got = Members();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"AD.TXT", "Call our board!\r\n"},
                                                                    {"README.TXT", "the game\r\n"}}));
  EXPECT_EQ(DosFullCurDir().str(), "D:\\NODE");
  Text eDir;
  ASSERT_EQ(DosGetCurDir(5, &eDir), 0);
  EXPECT_EQ(eDir.str(), "EHOME");
}

INSTANTIATE_TEST_SUITE_P(Engines, InsertIntoArchiveTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Zip" : "Lzh"; });

}  // namespace
