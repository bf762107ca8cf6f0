// The files a run writes and reads, through the real program in a board tree on drive D:: the
// advertisement copy, the log and the learned signatures never written through a link or into
// a file with a second name; an upload that is no regular file never opened; nodes that share
// one work directory each adding their own advertisement; and the scratch directories that
// killed runs left, removed by the next run.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

#include "arcsupport/arcsupport.h"
#include "lzh/lzh.h"
#include "passes.h"
#include "zip/zip.h"
#include "support/board.h"
#include "support/expected.h"
#include "support/runmarker.h"
#include "support/runner.h"

namespace {

using qt::Board;
using qt::RunOptions;
using qt::RunResult;

const char* const kSecret = "the board's own file, never to be written";
const char* const kTemplate = "Uploaded by @20LNAME on node @02LNODE: @12LUPFL\r\n";

// A game archive with another board's advertisement (stripped by name), a text that deep mode
// deletes (100 %), one that it logs (50 %), a binary and a description file.
pt::Files Game() {
  return {{"GAME.EXE", std::string(3000, '\0') + "MZ"},
          {"OTHERBBS.TXT", "Call THE OTHER BBS at 555-0199!\r\n"},
          {"X7Q2.TXT", "Best board in town, call now!\r\n"},
          {"HALF.DAT", pt::ShareBytes(50, 4)},
          {"FILE_ID.DIZ", "Starfall - a game\r\n"}};
}

// The board with every pass on: strip list, deep mode with its log in the work directory
// (relative), the advertisement from one template.
struct LinkBoard {
  Board board{true};
  std::string kind;
  explicit LinkBoard(const std::string& k) : kind(k) {
    board.settings.strip = 1;
    board.settings.add = 1;
    board.settings.deepMode = 1;
    board.settings.stripList = "D:\\NODE\\STRIP.LST";
    board.settings.addList = "D:\\NODE\\ADS.LST";
    board.settings.logPath = "DEEP.LOG";
    board.settings.deletePercent = 90;
    board.settings.logPercent = 40;
    board.sxdoor.uploadPath = "D:\\UP\\GAME." + kind;
    board.WriteConfig();
    board.WriteSxdoor();
    board.WriteSettings();
    Put("NODE/STRIP.LST", "OTHERBBS.TXT\r\n");
    Put("NODE/ADS.LST", "1\r\nD:\\NODE\\ADVERT.TXT\r\n");
    Put("NODE/ADVERT.TXT", kTemplate);
    Put("BBS/SECRET.TXT", kSecret);
  }
  void Put(const std::string& rel, const std::string& bytes) const { qt::WriteFile(board.host(rel), bytes); }
  std::string Get(const std::string& rel) const { return qt::ReadFile(board.host(rel)); }
  std::string Host(const std::string& rel) const { return board.host(rel); }
  void MakeUpload() const {
    if (kind == "ZIP")
      pt::MakeZip(board.host("UP"), "GAME.ZIP", Game());
    else
      pt::MakeLzh(board.host("UP"), "GAME.LZH", Game());
  }
  RunResult Run(int timeoutMs = 60000) const {
    RunOptions o = board.NodeRun();
    o.timeoutMs = timeoutMs;
    return qt::Run(qt::BinPath("quillet"), o);
  }
  // The note's "@" made the board's root as the host sees it.
  std::string Note(std::string note) const {
    note.replace(note.find('@'), 1, qt::RealPath(board.root()));
    return note;
  }
};

std::string Filled(const std::string& name, const std::string& node, const std::string& upload) {
  return "Uploaded by " + pt::Left(name, 20) + " on node " + pt::Left(node, 2) + ": " + pt::Left(upload, 12) + "\r\n";
}

void SymbolicLink(const LinkBoard& b, const std::string& rel) {
  ASSERT_EQ(symlink(b.Host("BBS/SECRET.TXT").c_str(), b.Host(rel).c_str()), 0);
}
void HardLink(const LinkBoard& b, const std::string& rel) {
  ASSERT_EQ(link(b.Host("BBS/SECRET.TXT").c_str(), b.Host(rel).c_str()), 0);
}

// --- Files of the run's own behind a link ----------------------------------------------------

struct LinkCase {
  const char* name;
  std::function<void(const LinkBoard&)> setup;
  const char* place;                     // where the run stops
  std::vector<std::string> linesBefore;  // what the caller saw first
  std::string note;                      // "@" the board's root
};

const std::vector<std::string> kStripped = {pt::Unwanted("OTHERBBS.TXT")};
const std::vector<std::string> kWeighed = {pt::Unwanted("OTHERBBS.TXT"), pt::Deleted("X7Q2.TXT", 100),
                                           pt::Logged("HALF.DAT", 50)};
std::string NotOwn(const std::string& what) { return what + ", not a file of its own; nothing is written to it"; }

const LinkCase kLinkCases[] = {
    {"AdvertisementCopyIsASymbolicLink", [](const LinkBoard& b) { SymbolicLink(b, "WORK/ADVERT.TXT"); },
     "BuildAdvert", kWeighed, NotOwn("@/WORK/ADVERT.TXT: a symbolic link")},
    {"AdvertisementCopyIsAHardLink", [](const LinkBoard& b) { HardLink(b, "WORK/ADVERT.TXT"); }, "BuildAdvert",
     kWeighed, NotOwn("@/WORK/ADVERT.TXT: a file with 2 names (a hard link)")},
    // A directory there is refused as it always was.
    {"AdvertisementCopyIsADirectory", [](const LinkBoard& b) { qt::MakeDirs(b.Host("WORK/ADVERT.TXT")); },
     "BuildAdvert", kWeighed, "@/WORK/ADVERT.TXT: access denied (a directory, not a file)"},
    {"LogIsADirectory", [](const LinkBoard& b) { qt::MakeDirs(b.Host("WORK/DEEP.LOG")); }, "AppendLog", kStripped,
     "@/WORK/DEEP.LOG: access denied (a directory, not a file)"},
    {"LogIsASymbolicLink", [](const LinkBoard& b) { SymbolicLink(b, "WORK/DEEP.LOG"); }, "AppendLog", kStripped,
     NotOwn("@/WORK/DEEP.LOG: a symbolic link")},
    {"LogIsAHardLink", [](const LinkBoard& b) { HardLink(b, "WORK/DEEP.LOG"); }, "AppendLog", kStripped,
     NotOwn("@/WORK/DEEP.LOG: a file with 2 names (a hard link)")},
    {"LogIsADanglingLink",
     [](const LinkBoard& b) { ASSERT_EQ(symlink(b.Host("BBS/NEW.LOG").c_str(), b.Host("WORK/DEEP.LOG").c_str()), 0); },
     "AppendLog", kStripped, NotOwn("@/WORK/DEEP.LOG: a symbolic link")},
    {"LogIsANamedPipe", [](const LinkBoard& b) { ASSERT_EQ(mkfifo(b.Host("WORK/DEEP.LOG").c_str(), 0644), 0); },
     "AppendLog", kStripped, NotOwn("@/WORK/DEEP.LOG: a named pipe")},
    {"LearnedSignaturesAreASymbolicLink", [](const LinkBoard& b) { SymbolicLink(b, "WORK/DEEP.SIG"); }, "AppendLog",
     kStripped, NotOwn("@/WORK/DEEP.SIG: a symbolic link")},
    {"LearnedSignaturesAreAHardLink", [](const LinkBoard& b) { HardLink(b, "WORK/DEEP.SIG"); }, "AppendLog",
     kStripped, NotOwn("@/WORK/DEEP.SIG: a file with 2 names (a hard link)")},
};

class LinkedFiles : public ::testing::TestWithParam<std::tuple<LinkCase, const char*>> {};

// The run stops before it writes a byte through the link: the member names and the uploader's
// name never reach the file behind it, which stays as it was, and so does the link.
TEST_P(LinkedFiles, RefusedWithNothingWritten) {
  const auto& [c, kind] = GetParam();
  LinkBoard b(kind);
  b.MakeUpload();
  c.setup(b);
  RunResult r = b.Run();
  EXPECT_EQ(r.exitCode, 5);
  EXPECT_EQ(r.out, qt::BannerBytes() + pt::CrLfLines(c.linesBefore) + "Runtime error 5 at " + c.place + ".\r\n  " +
                       b.Note(c.note) + "\r\n");
  EXPECT_EQ(b.Get("BBS/SECRET.TXT"), kSecret);
  EXPECT_FALSE(qt::PathExists(b.Host("BBS/NEW.LOG")));
  // Nothing of the run's scratch is left behind in the work directory.
  for (const auto& e : std::filesystem::directory_iterator(b.Host("WORK")))
    EXPECT_NE(e.path().filename().string().rfind("QUILLET.", 0), 0u) << e.path();
}

INSTANTIATE_TEST_SUITE_P(Files, LinkedFiles,
                         ::testing::Combine(::testing::ValuesIn(kLinkCases), ::testing::Values("ZIP", "LZH")),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
                         });

// The same board without the links: every line, the copy left in the work directory, the log
// and the learned file written, the archive holding the advertisement.
TEST(LinkedFilesBaseline, WithoutLinksEverythingIsWritten) {
  for (const char* kind : {"ZIP", "LZH"}) {
    SCOPED_TRACE(kind);
    LinkBoard b(kind);
    b.MakeUpload();
    RunResult r = b.Run();
    EXPECT_EQ(r.exitCode, 0);
    std::vector<std::string> lines = kWeighed;
    lines.push_back(pt::Added("ADVERT.TXT"));
    EXPECT_EQ(r.out, qt::BannerBytes() + pt::CrLfLines(lines) + qt::kCrLf);
    const std::string copy = Filled("JOHN DOE", "1", std::string("GAME.") + kind);
    EXPECT_EQ(b.Get("WORK/ADVERT.TXT"), copy);
    EXPECT_NE(b.Get("WORK/DEEP.LOG").find("X7Q2.TXT"), std::string::npos);
    EXPECT_NE(b.Get("WORK/DEEP.SIG").find("X7Q2.TXT in GAME."), std::string::npos);
    const std::string upload = b.Host(std::string("UP/GAME.") + kind);
    if (std::string(kind) == "ZIP") {
      EXPECT_EQ(pt::ZipMember(upload, "ADVERT.TXT"), copy);
      EXPECT_TRUE(pt::ZipTestsClean(upload));
    } else {
      EXPECT_TRUE(pt::LzhTestsClean(upload));
    }
    // The description file's copy is in the work directory; no scratch directory is left.
    EXPECT_EQ(qt::Sh("ls " + qt::ShellQuote(b.Host("WORK"))), "ADVERT.TXT\nDEEP.LOG\nDEEP.SIG\nFILE_ID.DIZ\n");
  }
}

// The description file's copy goes into the work directory only where its name is free: a link
// of that name stays a link, and the file it leads to is not written.
TEST(LinkedFilesBaseline, DescriptionCopyNeverReplacesALink) {
  LinkBoard b("ZIP");
  b.MakeUpload();
  SymbolicLink(b, "WORK/FILE_ID.DIZ");
  RunResult r = b.Run();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(std::filesystem::is_symlink(b.Host("WORK/FILE_ID.DIZ")));
  EXPECT_EQ(b.Get("BBS/SECRET.TXT"), kSecret);
}

// --- Uploads that are no regular file --------------------------------------------------------

struct UploadCase {
  const char* name;
  // Makes the upload's name something else; false when the host can't (a device without root).
  std::function<bool(const LinkBoard&, const std::string& upload)> setup;
  const char* words;
};

const UploadCase kUploadCases[] = {
    {"NamedPipe", [](const LinkBoard&, const std::string& up) { return mkfifo(up.c_str(), 0644) == 0; },
     "a named pipe, not a file"},
    {"Device",
     [](const LinkBoard&, const std::string& up) { return mknod(up.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; },
     "a device, not a file"},
    {"SymbolicLinkToAnArchiveOutside",
     [](const LinkBoard& b, const std::string& up) {
       // A real archive of the board's, outside the upload directory: never read, never changed.
       if (b.kind == "ZIP")
         pt::MakeZip(b.Host("BBS"), "OUTSIDE.ZIP", Game());
       else
         pt::MakeLzh(b.Host("BBS"), "OUTSIDE.LZH", Game());
       return symlink(b.Host("BBS/OUTSIDE." + b.kind).c_str(), up.c_str()) == 0;
     },
     "a symbolic link, not followed"},
};

class UploadNotAFile : public ::testing::TestWithParam<std::tuple<UploadCase, const char*>> {};

// Refused before its first read, with every pass switched on: the run never waits on a pipe
// (the LZH engine's first read used to), nor reads or changes a file the link leads to.
TEST_P(UploadNotAFile, RefusedAtOnce) {
  const auto& [c, kind] = GetParam();
  LinkBoard b(kind);
  const std::string upload = b.Host(std::string("UP/GAME.") + kind);
  if (!c.setup(b, upload)) GTEST_SKIP() << "the host can't make this kind of file here";
  const std::string before = qt::TreeSnapshot(b.board.root());
  // A run that waited on the pipe would be ended by the runner, not hang the suite.
  RunResult r = b.Run(20000);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 5);
  EXPECT_EQ(r.out, qt::BannerBytes() + "Runtime error 5 at LoadBbsContext.Upload.\r\n  " +
                       b.Note(std::string("@/UP/GAME.") + kind + ": access denied (" + c.words + ")") + "\r\n");
  EXPECT_EQ(qt::TreeSnapshot(b.board.root()), before);
}

INSTANTIATE_TEST_SUITE_P(Files, UploadNotAFile,
                         ::testing::Combine(::testing::ValuesIn(kUploadCases), ::testing::Values("ZIP", "LZH")),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
                         });

// The engines open an archive as a regular file only: one whose name has become a named pipe
// (after the run's own look at the upload) gives 5 at the open, with no writer there and with
// one that never writes (the LZH engine's first read used to wait for ever). Each open runs in
// a child that an alarm would end, so that a wait fails the test instead of holding the suite.
class EnginesOnAPipe : public pt::DriveTest {};

TEST_F(EnginesOnAPipe, OpenRefusesAtOnce) {
  MkDir("UP");
  for (const char* name : {"GAME.LZH", "GAME.ZIP"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(mkfifo(Host(std::string("UP/") + name).c_str(), 0644), 0);
    const Text path(std::string("D:\\UP\\") + name);
    const bool lzh = std::string(name) == "GAME.LZH";
    for (bool writer : {false, true}) {
      EXPECT_EXIT(
          {
            alarm(30);
            // A writer that never writes: a blocking open would return, its read would not.
            if (writer && open(Host(std::string("UP/") + name).c_str(), O_RDWR | O_NONBLOCK) < 0) std::exit(2);
            uint16_t status;
            if (lzh) {
              LzhEngine engine;
              status = LzhOpen(engine, path);
            } else {
              status = ZipOpen(path);
            }
            std::exit(status == kDosAccessDenied ? 0 : 1);
          },
          ::testing::ExitedWithCode(0), "")
          << (writer ? "with a writer" : "without a writer");
    }
  }
}

// --- Nodes sharing one work directory --------------------------------------------------------

// Three nodes of one board, one work directory and one template, started at the same moment
// round after round: every upload gets its own node's advertisement (its caller, its node, its
// name), every run says so and stops for nothing, and no scratch directory is left.
TEST(SharedWorkDirectory, EveryNodeAddsItsOwnAdvertisement) {
  LinkBoard b("ZIP");
  const int kNodes = 3, kRounds = 20;
  for (int n = 1; n <= kNodes; ++n) {
    const std::string node = std::to_string(n);
    b.board.sxdoor.userName = "CALLER " + node;
    b.board.sxdoor.uploadPath = "D:\\UP\\G" + node + ".ZIP";
    b.board.WriteConfig("CONFIG." + node);
    b.board.WriteSxdoor("SXDOOR." + node);
    b.board.settings.logPath = "";
    b.board.settings.deletePercent = 101;  // the deep pass weighs every member in the shared directory
    b.board.settings.logPercent = 100;
    b.board.WriteSettings("quillet." + node);
  }
  std::set<std::string> fills;
  for (int n = 1; n <= kNodes; ++n)
    fills.insert(Filled("CALLER " + std::to_string(n), std::to_string(n), "G" + std::to_string(n) + ".ZIP"));
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (int n = 1; n <= kNodes; ++n) {
      std::remove(b.Host("UP/G" + std::to_string(n) + ".ZIP").c_str());  // zip would add to it
      pt::MakeZip(b.Host("UP"), "G" + std::to_string(n) + ".ZIP", Game());
    }
    std::vector<RunResult> results(kNodes);
    std::vector<std::thread> runs;
    for (int n = 1; n <= kNodes; ++n)
      runs.emplace_back([&, n] {
        RunOptions o = b.board.NodeRun();
        o.args = {std::to_string(n)};
        results[static_cast<size_t>(n - 1)] = qt::Run(qt::BinPath("quillet"), o);
      });
    for (std::thread& t : runs) t.join();
    for (int n = 1; n <= kNodes; ++n) {
      const std::string node = std::to_string(n);
      const RunResult& r = results[static_cast<size_t>(n - 1)];
      EXPECT_EQ(r.exitCode, 0) << "node " << node << ": " << r.out;
      EXPECT_EQ(r.out, qt::BannerBytes() + pt::CrLfLines({pt::Unwanted("OTHERBBS.TXT"), pt::Added("ADVERT.TXT")}) +
                           qt::kCrLf)
          << "node " << node;
      const std::string upload = b.Host("UP/G" + node + ".ZIP");
      EXPECT_EQ(pt::ZipMember(upload, "ADVERT.TXT"), Filled("CALLER " + node, node, "G" + node + ".ZIP"))
          << "node " << node;
      EXPECT_TRUE(pt::ZipTestsClean(upload)) << "node " << node;
    }
    // The copy left in the work directory is one node's whole advertisement.
    EXPECT_EQ(fills.count(b.Get("WORK/ADVERT.TXT")), 1u) << b.Get("WORK/ADVERT.TXT");
    EXPECT_EQ(qt::Sh("ls " + qt::ShellQuote(b.Host("WORK"))), "ADVERT.TXT\nFILE_ID.DIZ\n");
    if (::testing::Test::HasFailure()) break;
  }
}

// --- Scratch directories of killed runs -------------------------------------------------------

using qt::StartOf;
std::string Marker(pid_t pid, const std::string& start) { return qt::RunMarker(qt::HostName(), pid, start); }

// A killed run's directory (its marker names a process that is gone) goes, with the partial
// copy in it, at the next run's first pass that makes one; a live run's, a directory of the same
// name without the marker, and a link of that name stay, and the numbers they hold are skipped.
TEST(KilledRunScratch, RemovedByTheNextRunInThatDirectory) {
  for (const char* kind : {"ZIP", "LZH"}) {
    SCOPED_TRACE(kind);
    LinkBoard b(kind);
    b.MakeUpload();
    const pid_t dead = qt::DeadPid();
    const std::string partial(64 * 1024, 'p');
    b.Put("WORK/QUILLET.000/GAME.EXE", partial);
    b.Put("WORK/QUILLET.000/QUILLET:RUN", Marker(dead, "4242"));
    b.Put("WORK/QUILLET.002/GAME.EXE", partial);
    b.Put("WORK/QUILLET.002/QUILLET:RUN", Marker(dead, "4242"));
    b.Put("WORK/QUILLET.001/GAME.EXE", partial);  // a live run's: this test's own process
    b.Put("WORK/QUILLET.001/QUILLET:RUN", Marker(getpid(), StartOf(getpid())));
    b.Put("WORK/QUILLET.003/SYSOP.TXT", "the sysop's own directory");
    b.Put("BBS/ELSEWHERE/QUILLET:RUN", Marker(dead, "4242"));
    b.Put("BBS/ELSEWHERE/KEEP.TXT", "kept");
    ASSERT_EQ(symlink(b.Host("BBS/ELSEWHERE").c_str(), b.Host("WORK/QUILLET.004").c_str()), 0);
    RunResult r = b.Run();
    EXPECT_EQ(r.exitCode, 0) << r.out;
    std::vector<std::string> lines = kWeighed;
    lines.push_back(pt::Added("ADVERT.TXT"));
    EXPECT_EQ(r.out, qt::BannerBytes() + pt::CrLfLines(lines) + qt::kCrLf);
    EXPECT_FALSE(qt::PathExists(b.Host("WORK/QUILLET.000")));
    EXPECT_FALSE(qt::PathExists(b.Host("WORK/QUILLET.002")));
    EXPECT_EQ(b.Get("WORK/QUILLET.001/GAME.EXE"), partial);
    EXPECT_EQ(b.Get("WORK/QUILLET.003/SYSOP.TXT"), "the sysop's own directory");
    EXPECT_TRUE(std::filesystem::is_symlink(b.Host("WORK/QUILLET.004")));
    EXPECT_EQ(b.Get("BBS/ELSEWHERE/KEEP.TXT"), "kept");
    EXPECT_EQ(qt::Sh("ls " + qt::ShellQuote(b.Host("WORK"))),
              "ADVERT.TXT\nDEEP.LOG\nDEEP.SIG\nFILE_ID.DIZ\nQUILLET.001\nQUILLET.003\nQUILLET.004\n");
  }
}

}  // namespace
