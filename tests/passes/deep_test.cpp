// The deep pass over archives made by the peers: the thresholds, the lines and the log, the
// members left, the copies in the work directory, the current directory given back, and the
// hazards: a member named like the upload in its own directory, two members with the same
// last name part, a member the engine cannot extract and a stale file of its name.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "main/deep.h"
#include "passes.h"

namespace {

using ::testing::ExitedWithCode;
using pt::Files;

enum class Kind { Zip, Lzh };

struct Member {
  std::string name;  // as given to the peer, "/" for directories
  std::string bytes;
  int share;         // the printable share, worked out from how the bytes were made
  bool spared;       // NFO, DIZ or INI in the name
};

std::vector<Member> WeighedMembers() {
  std::string big(64000, 'T');
  big += std::string(20000, '\0');  // past the first 64000 bytes: never looked at
  return {
      {"TEXT.TXT", pt::ShareBytes(100, 5), 100, false},
      {"HALF.DAT", pt::ShareBytes(50, 5), 50, false},
      {"MOSTLY.DOC", pt::ShareBytes(97, 5), 97, false},
      {"BIN.EXE", pt::ShareBytes(0, 5), 0, false},
      {"EMPTY.TXT", "", 100, false},
      {"LOW.DAT", pt::ShareBytes(49, 5), 49, false},
      {"FILE_ID.DIZ", "A game\r\n", 100, true},
      {"README.NFO", "Info\r\n", 100, true},
      {"SETUP.INI", "[setup]\r\n", 100, true},
      {"INIT.EXE", pt::ShareBytes(0, 2), 0, true},
      {"info.nfo", "lower case is measured\r\n", 100, false},
      {"SUB/ADS.TXT", pt::ShareBytes(99, 3), 99, false},
      {"BIG.TXT", big, 100, false},
  };
}

class DeepPassTest : public pt::DriveTest {
 protected:
  DeepPassTest() {
    MkDir("UP");
    MkDir("WORK");
    MkDir("NODE");
    EXPECT_EQ(DosChangeDir(Text("D:\\NODE")), 0);
  }
  static std::string UploadName(Kind k) { return k == Kind::Zip ? "GAME.ZIP" : "GAME.LZH"; }
  std::string Archive(Kind k) const { return Host("UP/" + UploadName(k)); }
  void Make(Kind k, const Files& files, const std::string& dir = "UP") {
    if (k == Kind::Zip)
      pt::MakeZip(Host(dir), UploadName(k), files);
    else
      pt::MakeLzh(Host(dir), UploadName(k), files);
  }
  std::vector<std::string> Names(Kind k, const std::string& archive) const {
    return k == Kind::Zip ? pt::ZipNames(archive) : pt::LzhNames(archive);
  }
  bool Clean(Kind k, const std::string& archive) const {
    return k == Kind::Zip ? pt::ZipTestsClean(archive) : pt::LzhTestsClean(archive);
  }
  static std::string Stored(Kind k, std::string n) {
    if (k == Kind::Lzh) std::replace(n.begin(), n.end(), '/', '\\');
    return n;
  }
  std::string Deep(uint8_t del, uint8_t log, const std::string& upload, const std::string& work = "D:\\WORK",
                   const std::string& logPath = "DEEP.LOG") {
    return pt::Screen([&] { DeepPass(del, log, Text(upload), Text(work), Text(logPath)); });
  }
  std::set<std::string> WorkFiles() const {
    std::set<std::string> s;
    for (const auto& e : std::filesystem::directory_iterator(Host("WORK"))) s.insert(e.path().filename().string());
    return s;
  }
};

struct Thresholds {
  uint8_t del, log;
};

class DeepThresholds : public DeepPassTest, public ::testing::WithParamInterface<std::tuple<Kind, Thresholds>> {};

TEST_P(DeepThresholds, LinesLogMembersAndCopies) {
  const auto [kind, t] = GetParam();
  const std::vector<Member> members = WeighedMembers();
  Files files;
  for (const auto& m : members) files.emplace_back(m.name, m.bytes);
  Make(kind, files);
  Put("WORK/DEEP.LOG", "earlier run\r\n");

  const std::string screen = Deep(t.del, t.log, "D:\\UP\\" + UploadName(kind));

  // What each member should come to: deleted at or above the delete percentage, logged above
  // the log percentage, nothing otherwise; the spared ones are not weighed at all.
  std::vector<std::string> lines, log = {"earlier run"}, kept;
  std::set<std::string> copies = {"DEEP.LOG"};
  for (const auto& m : members) {
    const std::string name = Stored(kind, m.name);
    if (m.spared) {
      kept.push_back(m.name);
      copies.insert(m.name.substr(m.name.rfind('/') + 1));
      continue;
    }
    if (m.share >= t.del) {
      lines.push_back(pt::Deleted(name, m.share));
      log.push_back(pt::LogLine(true, UploadName(kind), name, m.share));
    } else {
      kept.push_back(m.name);
      if (m.share > t.log) {
        lines.push_back(pt::Logged(name, m.share));
        log.push_back(pt::LogLine(false, UploadName(kind), name, m.share));
      }
    }
  }
  EXPECT_EQ(screen, pt::CrLfLines(lines));
  EXPECT_EQ(Get("WORK/DEEP.LOG"), pt::CrLfLines(log));
  EXPECT_EQ(Names(kind, Archive(kind)), kept);
  EXPECT_TRUE(Clean(kind, Archive(kind)));
  // Measured copies are gone; the spared ones stay.
  EXPECT_EQ(WorkFiles(), copies);
  EXPECT_EQ(DosFullCurDir().str(), "D:\\NODE");
}

INSTANTIATE_TEST_SUITE_P(Peers, DeepThresholds,
                         ::testing::Combine(::testing::Values(Kind::Zip, Kind::Lzh),
                                            ::testing::Values(Thresholds{90, 80}, Thresholds{50, 49},
                                                              Thresholds{50, 50}, Thresholds{90, 50},
                                                              Thresholds{101, 49}, Thresholds{100, 100},
                                                              Thresholds{0, 0}, Thresholds{255, 255},
                                                              Thresholds{97, 255})),
                         [](const auto& info) {
                           const Thresholds t = std::get<1>(info.param);
                           return std::string(std::get<0>(info.param) == Kind::Zip ? "InfoZip" : "Jlha") +
                                  "_Delete" + std::to_string(t.del) + "_Log" + std::to_string(t.log);
                         });

class DeepHazards : public DeepPassTest, public ::testing::WithParamInterface<Kind> {};

// The work directory is the upload's own: a member named like the upload is never extracted
// over it, and one named like the log never over the log.
TEST_P(DeepHazards, TheUploadAndTheLogAreNeverWrittenOver) {
  const Kind k = GetParam();
  const std::string up = UploadName(k);
  Make(k, {{up, "a member named like the upload\r\n"}, {"QUILLET.LOG", "a member named like the log\r\n"},
           {"AD.TXT", "Call our board!\r\n"}});
  Put("UP/QUILLET.LOG", "sysop's log\r\n");
  const std::string before = qt::ReadFile(Archive(k));
  const std::string screen = Deep(90, 50, "D:\\UP\\" + up, "D:\\UP\\", "QUILLET.LOG");
  EXPECT_EQ(screen, pt::CrLfLines({pt::Deleted("AD.TXT", 100)}));
  EXPECT_EQ(Get("UP/QUILLET.LOG"), "sysop's log\r\n" + pt::LogLine(true, up, "AD.TXT", 100) + "\r\n");
  EXPECT_EQ(Names(k, Archive(k)), (std::vector<std::string>{up, "QUILLET.LOG"}));
  EXPECT_TRUE(Clean(k, Archive(k)));
  EXPECT_NE(qt::ReadFile(Archive(k)), before);
}

// Two members with the same last name part are each weighed from their own copy.
TEST_P(DeepHazards, SameLastNamePartEachWeighedOnItsOwn) {
  const Kind k = GetParam();
  Make(k, {{"A/README.TXT", pt::ShareBytes(0, 4)}, {"B/README.TXT", pt::ShareBytes(100, 4)}, {"C/README.TXT", pt::ShareBytes(60, 4)}});
  const std::string screen = Deep(90, 50, "D:\\UP\\" + UploadName(k));
  EXPECT_EQ(screen, pt::CrLfLines({pt::Deleted(Stored(k, "B/README.TXT"), 100), pt::Logged(Stored(k, "C/README.TXT"), 60)}));
  EXPECT_EQ(Names(k, Archive(k)), (std::vector<std::string>{"A/README.TXT", "C/README.TXT"}));
  EXPECT_TRUE(WorkFiles() == std::set<std::string>{"DEEP.LOG"});
}

TEST_P(DeepHazards, WorkDirectoryMissingEndsTheProgram) {
  const Kind k = GetParam();
  Make(k, {{"AD.TXT", "ad\r\n"}});
  const std::string up = "D:\\UP\\" + UploadName(k);
  for (const char* work : {"D:\\NOWORK", "D:\\NOWORK\\", "", "D:\\UP\\" "GAME.ZIP"})
    EXPECT_EXIT(DeepPass(0, 0, Text(up), Text(work), Text("DEEP.LOG")), ExitedWithCode(100), "") << work;
}

INSTANTIATE_TEST_SUITE_P(Peers, DeepHazards, ::testing::Values(Kind::Zip, Kind::Lzh),
                         [](const auto& info) { return info.param == Kind::Zip ? "InfoZip" : "Jlha"; });

// A member the engine cannot extract (encrypted) ends the extraction, as the engine's own loop
// does: it and the members after it are not weighed, and a file of its name already in the
// work directory is not taken for its copy.
TEST_F(DeepPassTest, AFailedExtractionWeighsNothingAfterIt) {
  int rc = 0;
  qt::WriteFile(Host("SRC/EARLY.TXT"), "early text\r\n");
  qt::WriteFile(Host("SRC/AD.TXT"), "secret ad text\r\n");
  qt::WriteFile(Host("SRC/LATER.TXT"), "later text\r\n");
  const std::string arc = Host("UP/GAME.ZIP");
  pt::Sh("cd " + pt::ShellQuote(Host("SRC")) + " && zip -q -X " + pt::ShellQuote(arc) + " EARLY.TXT && zip -q -X -P pw " +
             pt::ShellQuote(arc) + " AD.TXT && zip -q -X " + pt::ShellQuote(arc) + " LATER.TXT",
         &rc);
  ASSERT_EQ(rc, 0);
  Put("WORK/AD.TXT", "a stale copy of an earlier run");
  Put("WORK/LATER.TXT", "another stale file");
  const std::string screen = Deep(90, 50, "D:\\UP\\GAME.ZIP");
  EXPECT_EQ(screen, pt::CrLfLines({pt::Deleted("EARLY.TXT", 100)}));
  EXPECT_EQ(pt::ZipNames(arc), (std::vector<std::string>{"AD.TXT", "LATER.TXT"}));
  EXPECT_EQ(Get("WORK/AD.TXT"), "a stale copy of an earlier run");
  EXPECT_EQ(Get("WORK/LATER.TXT"), "another stale file");
}

// A relative work directory and log path; the drive and directory the pass started in are
// given back, on another drive too.
TEST_F(DeepPassTest, RelativeWorkDirectoryAndTheStartDirectoryGivenBack) {
  Make(Kind::Zip, {{"AD.TXT", "ad\r\n"}, {"BIN.EXE", std::string(100, '\0')}});
  ASSERT_EQ(DosChangeDir(Text("D:\\")), 0);
  const std::string screen = Deep(90, 50, "D:\\UP\\GAME.ZIP", "WORK", "LOGS.TXT");
  EXPECT_EQ(screen, pt::CrLfLines({pt::Deleted("AD.TXT", 100)}));
  EXPECT_EQ(Get("WORK/LOGS.TXT"), pt::LogLine(true, "GAME.ZIP", "AD.TXT", 100) + "\r\n");
  EXPECT_EQ(DosFullCurDir().str(), "D:\\");

  qt::TempDir other;
  pt::EnvVar e("DOSDRIVE_E", pt::RealPath(other.path()).c_str());
  DosResetForTests();
  qt::MakeDirs(other / "HOME");
  ASSERT_EQ(DosChangeDir(Text("D:\\NODE")), 0);
  ASSERT_EQ(DosChangeDir(Text("E:\\HOME\\")), 0);
  Make(Kind::Zip, {{"AD2.TXT", "ad\r\n"}});
  Deep(90, 50, "D:\\UP\\GAME.ZIP", "D:\\WORK\\");
  EXPECT_EQ(DosFullCurDir().str(), "E:\\HOME");
  Text d;
  DosGetCurDir(4, &d);
  EXPECT_EQ(d.str(), "NODE");
}

// Other kinds: only the work directory is checked.
TEST_F(DeepPassTest, OtherKindsOnlyCheckTheWorkDirectory) {
  pt::MakeZip(Host("UP"), "game.zip", {{"AD.TXT", "ad\r\n"}});
  Put("UP/GAME.TXT", "text upload\r\n");
  for (const char* up : {"GAME.TXT", "game.zip"}) {
    const std::string before = Get(std::string("UP/") + up);
    EXPECT_EQ(Deep(0, 0, std::string("D:\\UP\\") + up), "") << up;
    EXPECT_TRUE(Get(std::string("UP/") + up) == before);
    EXPECT_TRUE(WorkFiles().empty());
  }
  EXPECT_EXIT(DeepPass(0, 0, Text("D:\\UP\\GAME.TXT"), Text("D:\\NOWORK"), Text("L")), ExitedWithCode(100), "");
}

// No log path: deletions and lines as usual, no log anywhere.
TEST_F(DeepPassTest, EmptyLogPathWritesNoLog) {
  Make(Kind::Zip, {{"AD.TXT", "ad\r\n"}, {"HALF.DAT", pt::ShareBytes(50)}});
  EXPECT_EQ(Deep(90, 10, "D:\\UP\\GAME.ZIP", "D:\\WORK", ""),
            pt::CrLfLines({pt::Deleted("AD.TXT", 100), pt::Logged("HALF.DAT", 50)}));
  EXPECT_TRUE(WorkFiles().empty());
  EXPECT_FALSE(Exists("NODE/DEEP.LOG"));
}

}  // namespace
