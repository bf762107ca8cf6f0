// The three passes through the real programs, in a board tree on drive D: as System/X runs them:
// every byte the caller receives (a pseudo-terminal for quillet, a socket pair for quilletfos)
// and the local screen, the upload, the log and the built copy afterwards, the fixed clock
// from a fixed clock, and the program's stops with their exit codes.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>

#include "passes.h"
#include "support/board.h"
#include "support/expected.h"
#include "support/runner.h"
#include "support/zipdata.h"

namespace {

using qt::Board;
using qt::RunOptions;
using qt::RunResult;

// The board with the passes' files: the strip list, an advertisement list with one template,
// and the log in the work directory.
struct PassBoard {
  Board board{true};
  PassBoard() {
    board.settings.strip = 1;
    board.settings.stripList = "D:\\NODE\\STRIP.LST";
    board.settings.addList = "D:\\NODE\\ADS.LST";
    board.settings.logPath = "DEEP.LOG";
    board.settings.deletePercent = 90;
    board.settings.logPercent = 40;
    board.WriteConfig();
    board.WriteSxdoor();
    board.WriteSettings();
    Put("NODE/STRIP.LST", "OTHERBBS.TXT\r\n");
    Put("NODE/ADS.LST", "1\r\nD:\\NODE\\ADVERT.TXT\r\n");
    Put("NODE/ADVERT.TXT", kTemplate);
  }
  void Put(const std::string& rel, const std::string& bytes) const { qt::WriteFile(board.host(rel), bytes); }
  std::string Get(const std::string& rel) const { return qt::ReadFile(board.host(rel)); }
  void Upload(const std::string& name) {
    board.sxdoor.uploadPath = "D:\\UP\\" + name;
    board.WriteSxdoor();
  }
  RunResult Run(const std::string& program = "quillet", const std::string& when = "") {
    RunOptions o = board.NodeRun();
    o.fixedTime = when;
    return qt::Run(qt::BinPath(program), o);
  }
  static constexpr const char* kTemplate =
      "Uploaded by @25LNAME from @25LLOCA\r\n"
      "@06RBAUD baud, node @02LNODE, @05RTBYT blocks, @12LUPFL in @10lconf\r\n"
      "on @08LDATE at @08LTIME; @20LXXXX stays\n";
};

// The template above, filled in by hand for the board's caller and an upload of that many
// 128-byte blocks, made at nine seconds past midnight on 31 December 1999.
std::string FilledTemplate(const std::string& upload, const std::string& baud, size_t blocks = 7) {
  return "Uploaded by " + pt::Left("JOHN DOE", 25) + " from " + pt::Left("SPRINGFIELD, IL", 25) + "\r\n" +
         pt::Right(baud, 6) + " baud, node 1 , " + pt::Right(std::to_string(blocks), 5) + " blocks, " +
         pt::Left(upload, 12) + " in " + pt::Left("MAIN", 10) +
         "\r\n" + "on 12-31-99 at 00:00:09; @20LXXXX stays\r\n";
}
const char* kClock = "1999-12-31 00:00:09";

std::string Expected(const std::vector<std::string>& lines) { return qt::BannerBytes() + pt::CrLfLines(lines) + qt::kCrLf; }

// A game archive with another board's advertisement, a randomly named one, a text of middling
// share and a description file.
pt::Files Game() {
  std::string exe = "MZ";
  for (int i = 0; i < 3000; ++i) exe += static_cast<char>((i * 151 + 3) & 0xFF);
  return {{"GAME.EXE", exe},
          {"OTHERBBS.TXT", "Call THE OTHER BBS at 555-0199!\r\n"},
          {"X7Q2.TXT", "Best board in town, call now!\r\n"},
          {"HALF.DAT", pt::ShareBytes(50, 4)},
          {"FILE_ID.DIZ", "Starfall - a game\r\n"}};
}

// --- Strip and deep over the caller's line ----------------------------------------------------

// Runs the build over the caller's line it speaks: COM1 a pseudo-terminal for quillet, a
// socket pair handed over for quilletfos. r.line is every byte the caller received.
RunResult RunOverTheLine(const std::string& program, PassBoard& b, const std::string& when = "") {
  RunOptions o = b.board.NodeRun();
  o.fixedTime = when;
  qt::Pty pty;
  qt::SocketPair sp;
  if (program == "quillet") {
    o.env["DOSCOM1"] = pty.slaveName;
    o.lineFd = pty.master;
  } else {
    qt::HandOverFossilLine(o, sp);
  }
  return qt::Run(qt::BinPath(program), o);
}

class OverTheLine : public ::testing::TestWithParam<const char*> {};

class StripAndDeepOverTheLine : public ::testing::TestWithParam<std::tuple<const char*, const char*>> {};

TEST_P(StripAndDeepOverTheLine, EveryLineByteForByte) {
  const std::string program = std::get<0>(GetParam());
  const std::string kind = std::get<1>(GetParam());
  const bool zip = kind == "ZIP";
  PassBoard b;
  b.board.sxdoor.baudRate = zip ? 2400 : 9600;
  b.board.settings.deepMode = 1;
  b.board.WriteSettings();
  b.Upload("GAME." + kind);
  if (zip)
    pt::MakeZip(b.board.host("UP"), "GAME.ZIP", Game());
  else
    pt::MakeLzh(b.board.host("UP"), "GAME.LZH", Game());

  RunResult r = RunOverTheLine(program, b);
  const std::string want =
      Expected({pt::Unwanted("OTHERBBS.TXT"), pt::Deleted("X7Q2.TXT", 100), pt::Logged("HALF.DAT", 50)});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.line, want);
  EXPECT_EQ(r.out, want);
  const std::string arc = b.board.host("UP/GAME." + kind);
  EXPECT_EQ(zip ? pt::ZipNames(arc) : pt::LzhNames(arc),
            (std::vector<std::string>{"GAME.EXE", "HALF.DAT", "FILE_ID.DIZ"}));
  EXPECT_TRUE(zip ? pt::ZipTestsClean(arc) : pt::LzhTestsClean(arc));
  EXPECT_EQ(b.Get("WORK/DEEP.LOG"), pt::CrLfLines({pt::LogLine(true, "GAME." + kind, "X7Q2.TXT", 100),
                                                   pt::LogLine(false, "GAME." + kind, "HALF.DAT", 50)}));
  // The description file's copy stays in the work directory; the weighed ones are gone.
  EXPECT_EQ(b.Get("WORK/FILE_ID.DIZ"), "Starfall - a game\r\n");
  for (const char* gone : {"GAME.EXE", "X7Q2.TXT", "HALF.DAT"})
    EXPECT_FALSE(qt::PathExists(b.board.host(std::string("WORK/") + gone))) << gone;
}

INSTANTIATE_TEST_SUITE_P(Builds, StripAndDeepOverTheLine,
                         ::testing::Combine(::testing::Values("quillet", "quilletfos"),
                                            ::testing::Values("ZIP", "LZH")),
                         [](const auto& info) {
                           const bool uart = std::string(std::get<0>(info.param)) == "quillet";
                           return std::string(uart ? "Uart_" : "Fossil_") + std::get<1>(info.param);
                         });

// The work directory missing while deep mode runs: the strip pass's lines went out, then the
// message on the local screen only, and exit code 100.
TEST_P(OverTheLine, WorkDirectoryMissing) {
  const std::string program = GetParam();
  PassBoard b;
  b.board.sxdoor.baudRate = 2400;
  b.board.config.workDir = "D:\\NOWORK";
  b.board.WriteConfig();
  b.board.settings.deepMode = 1;
  b.board.settings.add = 1;
  b.board.WriteSettings();
  b.Upload("GAME.ZIP");
  pt::MakeZip(b.board.host("UP"), "GAME.ZIP", Game());
  RunResult r = RunOverTheLine(program, b);
  EXPECT_EQ(r.exitCode, 100);
  const std::string shown = qt::BannerBytes() + pt::CrLfLines({pt::Unwanted("OTHERBBS.TXT")});
  EXPECT_EQ(r.line, shown);
  // The stop's own line, then the directory looked for (local screen only).
  EXPECT_EQ(r.out, shown + "** ERROR ** Work-directory doesn't exist\r\n  " + b.board.host("NOWORK") +
                       ": path not found\r\n");
  EXPECT_EQ(pt::ZipNames(b.board.host("UP/GAME.ZIP")),
            (std::vector<std::string>{"GAME.EXE", "X7Q2.TXT", "HALF.DAT", "FILE_ID.DIZ"}));
}

INSTANTIATE_TEST_SUITE_P(Builds, OverTheLine, ::testing::Values("quillet", "quilletfos"),
                         [](const auto& info) { return std::string(info.param) == "quillet" ? "Uart" : "Fossil"; });

// --- What the lines say when an engine fails --------------------------------------------------

// Each case sets the board up (false when the machine cannot, a mount needing root), and the
// run's lines must say what happened: no line claims a deletion or an add that did not happen.
struct TruthCase {
  const char* name;
  std::function<bool(PassBoard&, std::unique_ptr<qt::SmallTmpfs>&)> setup;
  std::vector<std::string> lines;
  bool uploadUnchanged;
  // The reason on the local screen after each line that says NOT DELETED or NOT ADDED, for the
  // upload as the host names it (UP/ and its name).
  std::function<std::string(const std::string& upload)> reason;
  std::vector<std::string> namesAfter = {};  // the members of a changed upload
};

// The lines with the reason after each one that says something was not done: the local
// screen's lines (the caller's line has none).
std::vector<std::string> WithReasons(const std::vector<std::string>& lines, const std::string& reason) {
  std::vector<std::string> out;
  for (const std::string& l : lines) {
    out.push_back(l);
    if (l.find("NOT DELETED!]") != std::string::npos || l.find("NOT ADDED!]") != std::string::npos)
      out.push_back(reason);
  }
  return out;
}

// The game archive as the strip, deep and add passes find it, unable to rewrite it: the run's
// one rewrite (the strip pass's and the deep pass's deletions and the add) fails, and every
// line says so. The deep pass does not weigh the member the strip pass's plan drops.
const std::vector<std::string> kNothingRewritten = {
    pt::UnwantedKept("OTHERBBS.TXT"), pt::NotDeleted("X7Q2.TXT", 100), pt::Logged("HALF.DAT", 50),
    pt::NotAdded("ADVERT.TXT")};

// Info-ZIP's archive of the files, made outside the board and put where the board has its
// upload (a small file system would not hold zip's sources and its output).
void PutZip(PassBoard& b, const pt::Files& files) {
  qt::TempDir scratch;
  b.Put("UP/GAME.ZIP", qt::ReadFile(pt::MakeZip(scratch.path(), "GAME.ZIP", files)));
}

const TruthCase kTruth[] = {
    {"ZipEmptiedByTheStripPass",
     [](PassBoard& b, auto&) {
       PutZip(b, {{"OTHERBBS.TXT", "Call THE OTHER BBS!\r\n"}});
       return true;
     },
     // One rewrite drops the only member and adds the advertisement (it was two, and the add
     // found no archive left to add to).
     {pt::Unwanted("OTHERBBS.TXT"), pt::Added("ADVERT.TXT")}, false,
     [](const std::string&) { return std::string(); }, {"ADVERT.TXT"}},
    {"ZipThatIsNoArchive",
     [](PassBoard& b, auto&) {
       b.Put("UP/GAME.ZIP", "this text was uploaded as GAME.ZIP");
       return true;
     },
     {pt::NotAdded("ADVERT.TXT")}, true,
     [](const std::string& up) { return pt::Reason(pt::EngineCause(9966), up); }},
    {"LzhTheEngineRefuses",
     [](PassBoard& b, auto&) {
       b.Upload("GAME.LZH");
       // A header whose checksum is wrong.
       b.Put("UP/GAME.LZH", std::string("\x1A\x00-lh0-", 7) + std::string(40, 'x'));
       return true;
     },
     {pt::NotAdded("ADVERT.TXT")}, true,
     [](const std::string& up) { return pt::Reason(pt::EngineCause(9964), up); }},
    {"RewriteRefusedForANameClash",
     [](PassBoard& b, auto&) {
       PutZip(b, Game());
       b.Put("UP/game.zip", "another upload, another case");
       return true;
     },
     kNothingRewritten, true, [](const std::string& up) { return pt::Reason(pt::kAccessDenied, up); }},
    {"UploadDirectoryNotWritable",
     [](PassBoard& b, std::unique_ptr<qt::SmallTmpfs>& fs) {
       fs = std::make_unique<qt::SmallTmpfs>(b.board.host("UP"), "1m");
       if (!fs->Mounted()) return false;
       PutZip(b, Game());
       // The directory read-only, the upload itself writable (a bind mount of its own): the
       // program opens it for reading and writing, but no rename is made in the directory.
       const std::string up = b.board.host("UP/GAME.ZIP");
       return mount(up.c_str(), up.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
              mount(nullptr, b.board.host("UP").c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
     },
     kNothingRewritten, true,
     [](const std::string& up) {
       return "  reason: " + pt::kAccessDenied + ": " + up.substr(0, up.rfind('/')) +
              ": the directory can't be written (a read-only file system); a rewrite makes the new archive "
              "beside the upload";
     }},
    {"FullDisk",
     [](PassBoard& b, std::unique_ptr<qt::SmallTmpfs>& fs) {
       fs = std::make_unique<qt::SmallTmpfs>(b.board.host("UP"), "1m");
       if (!fs->Mounted()) return false;
       // 600 kB that do not shrink: the upload fits, a second copy of it does not.
       pt::Files files = Game();
       files.emplace_back("DATA.BIN", qt::BinaryData(600000, 7));
       PutZip(b, files);
       return true;
     },
     kNothingRewritten, true, [](const std::string& up) { return pt::Reason(pt::kDiskFull, up); }},
};

class TruthfulLines : public ::testing::TestWithParam<TruthCase> {};

TEST_P(TruthfulLines, EveryLineSaysWhatHappened) {
  const TruthCase& c = GetParam();
  PassBoard b;
  b.board.settings.deepMode = 1;
  b.board.settings.add = 1;
  b.board.WriteSettings();
  b.Upload("GAME.ZIP");
  std::unique_ptr<qt::SmallTmpfs> fs;
  if (!c.setup(b, fs)) GTEST_SKIP() << "cannot mount a tmpfs here";
  const std::string upload = b.board.sxdoor.uploadPath.substr(b.board.sxdoor.uploadPath.rfind('\\') + 1);
  const std::string before = b.Get("UP/" + upload);
  RunResult r = b.Run("quillet", kClock);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, Expected(WithReasons(c.lines, c.reason(qt::RealPath(b.board.root()) + "/UP/" + upload))));
  if (c.uploadUnchanged) {
    EXPECT_TRUE(b.Get("UP/" + upload) == before) << "the upload was changed";
  } else {
    EXPECT_EQ(pt::ZipNames(b.board.host("UP/" + upload)), c.namesAfter);
  }
  // The log holds a line for every member weighed, and none says "deleted" for a member kept.
  if (c.lines == kNothingRewritten) {
    EXPECT_EQ(b.Get("WORK/DEEP.LOG"), pt::CrLfLines({pt::LogLine(false, "GAME.ZIP", "X7Q2.TXT", 100),
                                                     pt::LogLine(false, "GAME.ZIP", "HALF.DAT", 50)}));
  }
  // No copy, no scratch directory is left in the work directory but the built advertisement,
  // the description file's copy and the log; and no learned signatures where nothing was
  // deleted by the deep pass.
  std::set<std::string> work;
  for (const auto& e : std::filesystem::directory_iterator(b.board.host("WORK"))) work.insert(e.path().filename().string());
  work.erase("DEEP.LOG");
  work.erase("FILE_ID.DIZ");
  EXPECT_EQ(work, std::set<std::string>{"ADVERT.TXT"});
}

INSTANTIATE_TEST_SUITE_P(Passes, TruthfulLines, ::testing::ValuesIn(kTruth),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Which passes run ----------------------------------------------------------------------

TEST(Passes, DeepModeNeedsStripping) {
  PassBoard b;
  b.board.settings.strip = 0;
  b.board.settings.deepMode = 1;
  b.board.config.workDir = "D:\\NOWORK";  // would stop a deep pass
  b.board.WriteConfig();
  b.board.WriteSettings();
  b.Upload("GAME.ZIP");
  pt::MakeZip(b.board.host("UP"), "GAME.ZIP", Game());
  const std::string before = qt::TreeSnapshot(b.board.root());
  RunResult r = b.Run();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, qt::QuietRunBytes());
  EXPECT_EQ(qt::TreeSnapshot(b.board.root()), before);
}

// The program gives the strip pass the node's work directory: an LZH upload's members are
// copied there (in a directory of the pass's own, removed again) for their CRC-32, and an
// advertisement under a new name goes by its signature. The deep pass runs after it and the
// learned signatures lie beside its log; the work directory holds only the log afterwards.
TEST(Passes, AnLzhUploadIsStrippedBySignature) {
  PassBoard b;
  b.board.settings.deepMode = 1;
  b.board.settings.deletePercent = 101;  // deep mode only logs
  b.board.WriteSettings();
  b.Upload("GAME.LZH");
  const std::string ad = "Call THE OTHER BBS at 555-0199!\r\n";
  b.Put("NODE/STRIP.LST", "OTHERBBS.TXT\r\n" + pt::SigLine(ad, "OTHERBBS.TXT") + "\r\n");
  pt::Files files = Game();
  files.emplace_back("ZQ81X.TXT", ad);
  pt::MakeLzh(b.board.host("UP"), "GAME.LZH", files);
  RunResult r = b.Run();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, Expected({pt::Unwanted("OTHERBBS.TXT"), pt::Unwanted("ZQ81X.TXT"), pt::Logged("X7Q2.TXT", 100),
                             pt::Logged("HALF.DAT", 50)}));
  EXPECT_EQ(pt::LzhNames(b.board.host("UP/GAME.LZH")),
            (std::vector<std::string>{"GAME.EXE", "X7Q2.TXT", "HALF.DAT", "FILE_ID.DIZ"}));
  std::set<std::string> work;
  for (const auto& e : std::filesystem::directory_iterator(b.board.host("WORK"))) work.insert(e.path().filename().string());
  EXPECT_EQ(work, (std::set<std::string>{"DEEP.LOG", "FILE_ID.DIZ"}));
}

// An extension in lower case is no kind: the archive is not touched, but the template is still
// expanded into its copy.
TEST(Passes, LowerCaseExtensionIsNoKind) {
  PassBoard b;
  b.board.settings.deepMode = 1;
  b.board.settings.deletePercent = 0;
  b.board.settings.add = 1;
  b.board.WriteSettings();
  b.Upload("game.zip");
  pt::MakeZip(b.board.host("UP"), "game.zip", Game());
  const std::string before = b.Get("UP/game.zip");
  RunResult r = b.Run("quillet", kClock);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, qt::QuietRunBytes());
  EXPECT_TRUE(b.Get("UP/game.zip") == before);
  EXPECT_EQ(b.Get("WORK/ADVERT.TXT"), FilledTemplate("game.zip", "0", before.size() / 128));
}

// A text upload: the strip pass does nothing, the deep pass only checks the work directory,
// then the copy is appended.
TEST(Passes, TextUploadGetsTheAdvertisementAppended) {
  PassBoard b;
  b.board.sxdoor.baudRate = 2400;
  b.board.settings.deepMode = 1;
  b.board.settings.add = 1;
  b.board.WriteSettings();
  b.Upload("GAME.TXT");
  std::string text;
  for (int i = 0; i < 1000; ++i) text += static_cast<char>(i % 50 == 49 ? '\n' : 'a' + i % 26);
  b.Put("UP/GAME.TXT", text);
  RunResult r = RunOverTheLine("quilletfos", b, kClock);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, Expected({pt::Added("ADVERT.TXT")}));
  EXPECT_EQ(r.line, r.out);
  const std::string copy = FilledTemplate("GAME.TXT", "2400");
  EXPECT_EQ(b.Get("WORK/ADVERT.TXT"), copy);
  EXPECT_EQ(b.Get("UP/GAME.TXT"), text + copy);

  // The same with the work directory missing: stopped before the append.
  b.board.config.workDir = "D:\\NOWORK";
  b.board.WriteConfig();
  b.Put("UP/GAME.TXT", text);
  r = b.Run("quillet", kClock);
  EXPECT_EQ(r.exitCode, 100);
  EXPECT_EQ(r.out, qt::BannerBytes() + "** ERROR ** Work-directory doesn't exist\r\n  " +
                       b.board.host("NOWORK") + ": path not found\r\n");
  EXPECT_EQ(b.Get("UP/GAME.TXT"), text);
}

// A second run on the same upload, another day and time (and so another size in blocks for the
// text): the advertisement is there once, in a text upload and in a ZIP.
TEST(Passes, ASecondRunAddsTheAdvertisementNotAgain) {
  for (const std::string name : {"GAME.TXT", "GAME.ZIP"}) {
    PassBoard b;
    b.board.settings.add = 1;
    b.board.WriteSettings();
    b.Upload(name);
    if (name == "GAME.TXT")
      b.Put("UP/GAME.TXT", "The uploader's notes.\r\n\x1A");
    else
      qt::WriteFile(b.board.host("UP/GAME.ZIP"),
                    qt::ReadFile(pt::MakeZip(b.board.host(""), "made.zip", {{"GAME.EXE", qt::BinaryData(900, 2)}})));
    RunResult r = b.Run("quillet", kClock);
    ASSERT_EQ(r.exitCode, 0) << name;
    EXPECT_EQ(r.out, Expected({pt::Added("ADVERT.TXT")})) << name;
    const std::string once = b.Get("UP/" + name);
    r = b.Run("quillet", "2000-01-02 13:14:15");
    EXPECT_EQ(r.exitCode, 0) << name;
    EXPECT_EQ(r.out, Expected({pt::AlreadyAdded("ADVERT.TXT")})) << name;
    EXPECT_TRUE(b.Get("UP/" + name) == once) << name;
    if (name == "GAME.ZIP") {
      EXPECT_TRUE(pt::ZipTestsClean(b.board.host("UP/GAME.ZIP")));
    }
  }
}

TEST(Passes, RandomNameShownAndTheCopyInTheStartDirectory) {
  PassBoard b;
  b.board.settings.strip = 0;
  b.board.settings.add = 1;
  b.board.settings.randomNames = 1;
  b.board.WriteSettings();
  b.Upload("GAME.TXT");
  b.Put("UP/GAME.TXT", std::string(1000, 't'));
  RunResult r = b.Run("quillet", kClock);
  EXPECT_EQ(r.exitCode, 0);
  std::smatch m;
  const std::regex line("\\[([0-9]{8}\\.[0-9]{3})\\] \\.{48} \\[ADDED!\\]\r\n");
  const std::string body = r.out.substr(std::min(r.out.size(), qt::BannerBytes().size()));
  ASSERT_TRUE(std::regex_search(body, m, line)) << r.out;
  EXPECT_EQ(r.out, Expected({pt::Added(m[1].str())}));
  const std::string copy = FilledTemplate("GAME.TXT", "0");
  EXPECT_EQ(b.Get("NODE/" + m[1].str()), copy);
  // The text had no line end: the advertisement starts on a line of its own.
  EXPECT_EQ(b.Get("UP/GAME.TXT"), std::string(1000, 't') + "\r\n" + copy);
  EXPECT_FALSE(qt::PathExists(b.board.host("WORK/ADVERT.TXT")));
}

// The clock seeds the draw: the same moment picks the same template, other moments the others;
// with a count of 1 only the first entry is ever taken.
TEST(Passes, TheClockSeedsThePick) {
  PassBoard b;
  b.board.settings.strip = 0;
  b.board.settings.add = 1;
  b.board.WriteSettings();
  b.Upload("GAME.ARC");  // no kind: the copy is built, nothing inserted
  b.Put("UP/GAME.ARC", "arc");
  for (const char* t : {"ONE", "TWO", "THREE"}) b.Put(std::string("NODE/") + t + ".TXT", std::string(t) + "\r\n");
  auto pickAt = [&](const std::string& when) {
    for (const char* t : {"ONE", "TWO", "THREE"}) std::remove(b.board.host(std::string("WORK/") + t + ".TXT").c_str());
    RunResult r = b.Run("quillet", when);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out, qt::QuietRunBytes());
    std::string picked;
    for (const char* t : {"ONE", "TWO", "THREE"})
      if (qt::PathExists(b.board.host(std::string("WORK/") + t + ".TXT"))) picked += t;
    return picked;
  };
  b.Put("NODE/ADS.LST", "3\r\nONE.TXT\r\nTWO.TXT\r\nTHREE.TXT\r\n");
  std::set<std::string> picks;
  for (int s = 0; s < 12; ++s) {
    const std::string when = "2001-05-06 07:08:" + std::string(s < 10 ? "0" : "") + std::to_string(s);
    const std::string p = pickAt(when);
    ASSERT_TRUE(p == "ONE" || p == "TWO" || p == "THREE") << p;
    picks.insert(p);
    if (s == 3) {
      EXPECT_EQ(pickAt(when), p) << "the same moment picked another template";
    }
  }
  EXPECT_EQ(picks.size(), 3u);

  b.Put("NODE/ADS.LST", "1\r\nTWO.TXT\r\nONE.TXT\r\nTHREE.TXT\r\n");
  for (int s = 0; s < 5; ++s) EXPECT_EQ(pickAt("2001-05-06 07:08:1" + std::to_string(s)), "TWO");
}

class AddToArchive : public ::testing::TestWithParam<std::tuple<const char*, bool>> {};

// The copy becomes a member under its file name alone (a random one, or the template's name
// for the copy in the work directory), checked by the peers.
TEST_P(AddToArchive, TheCopyBecomesAMember) {
  const std::string kind = std::get<0>(GetParam());
  const bool random = std::get<1>(GetParam());
  PassBoard b;
  b.board.settings.add = 1;
  b.board.settings.randomNames = random ? 1 : 0;
  b.board.WriteSettings();
  b.Upload("GAME." + kind);
  const std::string arc = b.board.host("UP/GAME." + kind);
  if (kind == "ZIP")
    pt::MakeZip(b.board.host("UP"), "GAME.ZIP", Game());
  else
    pt::MakeLzh(b.board.host("UP"), "GAME.LZH", Game());
  const size_t blocks = qt::ReadFile(arc).size() / 128;
  RunResult r = b.Run("quillet", kClock);
  EXPECT_EQ(r.exitCode, 0);
  std::string name = "ADVERT.TXT";
  if (random) {
    std::smatch m;
    const std::string body = r.out.substr(std::min(r.out.size(), qt::BannerBytes().size()));
    ASSERT_TRUE(std::regex_search(body, m, std::regex("\\[([0-9]{8}\\.[0-9]{3})\\]"))) << r.out;
    name = m[1].str();
  }
  EXPECT_EQ(r.out, Expected({pt::Unwanted("OTHERBBS.TXT"), pt::Added(name)}));
  const std::string copy = FilledTemplate("GAME." + kind, "0", blocks);
  EXPECT_EQ(b.Get((random ? "NODE/" : "WORK/") + name), copy);
  if (kind == "ZIP") {
    EXPECT_TRUE(pt::ZipTestsClean(arc));
    EXPECT_EQ(pt::ZipNames(arc), (std::vector<std::string>{"GAME.EXE", "X7Q2.TXT", "HALF.DAT", "FILE_ID.DIZ", name}));
    EXPECT_EQ(pt::ZipMember(arc, name), copy);
  } else {
    EXPECT_TRUE(pt::LzhTestsClean(arc));
    std::vector<std::string> names = pt::LzhNames(arc);
    std::sort(names.begin(), names.end());
    std::vector<std::string> want = {"GAME.EXE", "X7Q2.TXT", "HALF.DAT", "FILE_ID.DIZ", name};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names, want);
    for (const auto& [n, bytes] : pt::LzhMembers(arc, b.board.host("PEER")))
      if (n == name) {
        EXPECT_EQ(bytes, copy);
      }
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, AddToArchive,
                         ::testing::Combine(::testing::Values("ZIP", "LZH"), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param)) +
                                  (std::get<1>(info.param) ? "_RandomName" : "_WorkDirectoryCopy");
                         });

// --- The program's stops ------------------------------------------------------------------

struct StopCase {
  const char* name;
  std::function<void(PassBoard&)> setup;
  int exitCode;
  std::vector<std::string> linesBefore;
  std::string report;
  // The line after the report, with "@" for the board's root as the host sees it.
  std::string note;
};

const StopCase kStops[] = {
    {"StripListMissing", [](PassBoard& b) { std::remove(b.board.host("NODE/STRIP.LST").c_str()); }, 2, {},
     "Runtime error 2 at LoadStripList.", "@/NODE/STRIP.LST: file not found"},
    {"StripListDirectoryMissing",
     [](PassBoard& b) {
       b.board.settings.stripList = "D:\\GONE\\STRIP.LST";
       b.board.WriteSettings();
     },
     3, {}, "Runtime error 3 at LoadStripList.", "D:\\GONE\\STRIP.LST: path not found (no directory @/GONE)"},
    {"AddListMissing",
     [](PassBoard& b) {
       b.board.settings.add = 1;
       b.board.WriteSettings();
       std::remove(b.board.host("NODE/ADS.LST").c_str());
     },
     2, {pt::Unwanted("OTHERBBS.TXT")}, "Runtime error 2 at PickAdvert.", "@/NODE/ADS.LST: file not found"},
    {"AddListWithoutNumber",
     [](PassBoard& b) {
       b.board.settings.add = 1;
       b.board.WriteSettings();
       b.Put("NODE/ADS.LST", "D:\\NODE\\ADVERT.TXT\r\n");
     },
     106, {pt::Unwanted("OTHERBBS.TXT")}, "Runtime error 106 at PickAdvert.",
     "Advertisement list @/NODE/ADS.LST: its first line is not a number (the count of template lines that follow)"},
    {"TemplateMissing",
     [](PassBoard& b) {
       b.board.settings.add = 1;
       b.board.WriteSettings();
       std::remove(b.board.host("NODE/ADVERT.TXT").c_str());
     },
     2, {pt::Unwanted("OTHERBBS.TXT")}, "Runtime error 2 at BuildAdvert.", "@/NODE/ADVERT.TXT: file not found"},
    {"TemplateInTheWorkDirectory",
     [](PassBoard& b) {
       b.board.settings.add = 1;
       b.board.WriteSettings();
       b.Put("WORK/ADVERT.TXT", PassBoard::kTemplate);
       b.Put("NODE/ADS.LST", "1\r\nD:\\WORK\\ADVERT.TXT\r\n");
     },
     5, {pt::Unwanted("OTHERBBS.TXT")}, "Runtime error 5 at BuildAdvert.",
     "Template @/WORK/ADVERT.TXT lies in the work directory: its copy would be written over it (switch random names "
     "on, or move it)"},
    {"LogDirectoryMissing",
     [](PassBoard& b) {
       b.board.settings.deepMode = 1;
       b.board.settings.logPath = "D:\\NOLOGS\\DEEP.LOG";
       b.board.WriteSettings();
     },
     3, {pt::Unwanted("OTHERBBS.TXT")}, "Runtime error 3 at AppendLog.",
     "D:\\NOLOGS\\DEEP.LOG: path not found (no directory @/NOLOGS)"},
};

class Stops : public ::testing::TestWithParam<StopCase> {};

TEST_P(Stops, ReportOnTheLocalScreenAndTheExitCode) {
  const StopCase& c = GetParam();
  PassBoard b;
  b.Upload("GAME.ZIP");
  pt::MakeZip(b.board.host("UP"), "GAME.ZIP", Game());
  c.setup(b);
  RunResult r = b.Run();
  EXPECT_EQ(r.exitCode, c.exitCode);
  std::string note = c.note;
  note.replace(note.find('@'), 1, qt::RealPath(b.board.root()));
  EXPECT_EQ(r.out, qt::BannerBytes() + pt::CrLfLines(c.linesBefore) + c.report + "\r\n  " + note + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(Passes, Stops, ::testing::ValuesIn(kStops),
                         [](const auto& info) { return std::string(info.param.name); });

// A template in the work directory (with random names off) would be its own copy: the build is
// refused, and the template and the upload stay as they were.
TEST(Passes, TemplateInTheWorkDirectoryIsNotTouched) {
  PassBoard b;
  b.board.settings.strip = 0;
  b.board.settings.add = 1;
  b.board.WriteSettings();
  b.Upload("GAME.TXT");
  b.Put("UP/GAME.TXT", "text");
  b.Put("WORK/ADVERT.TXT", PassBoard::kTemplate);
  b.Put("NODE/ADS.LST", "1\r\nd:\\work\\advert.txt\r\n");
  RunResult r = b.Run();
  EXPECT_EQ(r.exitCode, 5);
  EXPECT_EQ(b.Get("WORK/ADVERT.TXT"), PassBoard::kTemplate);
  EXPECT_EQ(b.Get("UP/GAME.TXT"), "text");
}

}  // namespace
