// The deep pass over archives made by the peers: the thresholds, the lines and the log, the
// members left, the copies in the work directory, the current directory given back, and the
// hazards: a member named like the upload in its own directory, two members with the same
// last name part, members the engine cannot extract ahead of an advertisement, files and links
// of the board in the work directory, members that share a name, a case or a long prefix, and
// a rewrite that fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "lzh/lzh_test_util.h"
#include "main/deep.h"
#include "main/engines.h"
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
      // Spared by exact names and extensions only: these are weighed as any member.
      {"INIT.EXE", pt::ShareBytes(0, 2), 0, false},
      {"BBSINFO.TXT", pt::ShareBytes(100, 2), 100, false},
      {"info.nfo", "lower case is spared too\r\n", 100, true},
      {"Readme.Diz", pt::ShareBytes(0, 2), 0, true},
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
  std::vector<std::string> lines, log = {"earlier run"}, kept, learned;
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
      // Every deleted member is learned, with all of its bytes (BIG.TXT's beyond 64000 too).
      learned.push_back(pt::SigLine(m.bytes, name + " in " + UploadName(kind)));
      copies.insert("DEEP.SIG");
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
  EXPECT_EQ(Exists("WORK/DEEP.SIG") ? Get("WORK/DEEP.SIG") : "(none)", learned.empty() ? "(none)" : pt::CrLfLines(learned));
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
// over it, and one named like the log never over the log; both are weighed all the same (from
// copies of the pass's own), the binary one kept and the text one deleted.
TEST_P(DeepHazards, TheUploadAndTheLogAreNeverWrittenOver) {
  const Kind k = GetParam();
  const std::string up = UploadName(k);
  Make(k, {{up, std::string(500, '\0')}, {"QUILLET.LOG", "a member named like the log\r\n"},
           {"AD.TXT", "Call our board!\r\n"}});
  Put("UP/QUILLET.LOG", "sysop's log\r\n");
  const std::string before = qt::ReadFile(Archive(k));
  const std::string screen = Deep(90, 50, "D:\\UP\\" + up, "D:\\UP\\", "QUILLET.LOG");
  EXPECT_EQ(screen, pt::CrLfLines({pt::Deleted("QUILLET.LOG", 100), pt::Deleted("AD.TXT", 100)}));
  EXPECT_EQ(Get("UP/QUILLET.LOG"), "sysop's log\r\n" + pt::LogLine(true, up, "QUILLET.LOG", 100) + "\r\n" +
                                       pt::LogLine(true, up, "AD.TXT", 100) + "\r\n");
  EXPECT_EQ(Names(k, Archive(k)), (std::vector<std::string>{up}));
  EXPECT_TRUE(Clean(k, Archive(k)));
  EXPECT_NE(qt::ReadFile(Archive(k)), before);
  // Nothing of the pass is left in the directory.
  std::set<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(Host("UP"))) files.insert(e.path().filename().string());
  EXPECT_EQ(files, (std::set<std::string>{up, "QUILLET.LOG", "QUILLET.SIG"}));
  EXPECT_EQ(Get("UP/QUILLET.SIG"), pt::CrLfLines({pt::SigLine("a member named like the log\r\n", "QUILLET.LOG in " + up),
                                                 pt::SigLine("Call our board!\r\n", "AD.TXT in " + up)}));
}

// Two members with the same last name part are each weighed from their own copy.
TEST_P(DeepHazards, SameLastNamePartEachWeighedOnItsOwn) {
  const Kind k = GetParam();
  Make(k, {{"A/README.TXT", pt::ShareBytes(0, 4)}, {"B/README.TXT", pt::ShareBytes(100, 4)}, {"C/README.TXT", pt::ShareBytes(60, 4)}});
  const std::string screen = Deep(90, 50, "D:\\UP\\" + UploadName(k));
  EXPECT_EQ(screen, pt::CrLfLines({pt::Deleted(Stored(k, "B/README.TXT"), 100), pt::Logged(Stored(k, "C/README.TXT"), 60)}));
  EXPECT_EQ(Names(k, Archive(k)), (std::vector<std::string>{"A/README.TXT", "C/README.TXT"}));
  EXPECT_TRUE(WorkFiles() == (std::set<std::string>{"DEEP.LOG", "DEEP.SIG"}));
  EXPECT_EQ(Get("WORK/DEEP.SIG"),
            pt::SigLine(pt::ShareBytes(100, 4), Stored(k, "B/README.TXT") + " in " + UploadName(k)) + "\r\n");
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

// The member names as our own engine lists them (the damaged archives below are beyond what
// some peers list).
std::vector<std::string> EngineNames(bool zip, const std::string& dosArchive) {
  std::vector<std::string> names;
  if (zip) {
    ZipOpen(Text(dosArchive));
    ZipDirectory d;
    ReadWholeDirectory(d);
    for (const ZipEntry* e = d.head; e; e = e->next) names.push_back(e->name.str());
    ZipFreeDirectory(d);
    ZipClose();
  } else {
    LzhEngine lzh;
    LzhOpen(lzh, Text(dosArchive));
    LzhDirectory d;
    ReadWholeDirectory(lzh, d);
    for (const LzhEntry* e = d.first; e; e = e->next) names.push_back(e->header.name.str());
    LzhFreeDirectory(d);
    LzhClose(lzh);
  }
  return names;
}

// One member that cannot be extracted (or whose copy is of no use) ahead of a pure text
// advertisement and a binary file: the advertisement is still weighed and deleted, and the
// pass leaves nothing in the work directory.
struct BlockerCase {
  const char* name;
  bool zip;
  // Writes the upload (GAME.ZIP or GAME.LZH) into the host directory dir; the blocker first,
  // then AD.TXT (100 %) and BIN.EXE (0 %).
  std::function<void(const std::string& dir)> make;
  std::vector<std::string> left;  // the members left afterwards, as our engine lists them
};

const pt::Files kAfterTheBlocker = {{"AD.TXT", "Call THE OTHER BOARD, 555-0199!\r\n"}, {"BIN.EXE", std::string(300, '\0')}};

// Info-ZIP's archive of the blocker and the two files behind it, the blocker then given its
// damage.
void ZipWithBlocker(const std::string& dir, const pt::Files& blocker, const std::function<void(pt::FirstZipMember&)>& damage) {
  pt::Files files = blocker;
  files.insert(files.end(), kAfterTheBlocker.begin(), kAfterTheBlocker.end());
  const std::string arc = pt::MakeZip(dir, "GAME.ZIP", files);
  std::string bytes = qt::ReadFile(arc);
  pt::FirstZipMember first(bytes);
  damage(first);
  qt::WriteFile(arc, bytes);
}

void LzhWithBlocker(const std::string& dir, const lzhtest::Member& blocker) {
  std::vector<lzhtest::Member> members = {blocker};
  for (const auto& [name, bytes] : kAfterTheBlocker) members.push_back(lzhtest::Stored(name, bytes));
  qt::WriteFile(dir + "/GAME.LZH", lzhtest::Archive(members));
}

lzhtest::Member LzhMember(const std::string& method, const std::string& name, const std::string& data,
                          uint32_t unpacked, int level = 0) {
  lzhtest::Member m = lzhtest::Stored(name, data, level);
  m.method = method;
  m.unpacked = unpacked;
  return m;
}

const std::string kBinary = std::string(200, '\x01') + std::string(200, '\xF0');

const BlockerCase kBlockers[] = {
    {"ZipEncrypted", true,
     [](const std::string& dir) {
       int rc = 0;
       qt::WriteFile(dir + "/src/SECRET.TXT", "an encrypted advertisement\r\n");
       pt::WriteFiles(dir + "/src", kAfterTheBlocker);
       pt::Sh("cd " + pt::ShellQuote(dir + "/src") + " && zip -q -X -P pw ../GAME.ZIP SECRET.TXT && zip -q -X ../GAME.ZIP AD.TXT BIN.EXE", &rc);
       EXPECT_EQ(rc, 0);
       pt::Sh("rm -rf " + pt::ShellQuote(dir + "/src"));
     },
     {"SECRET.TXT", "BIN.EXE"}},
    {"ZipUnsupportedMethod", true,
     [](const std::string& dir) { ZipWithBlocker(dir, {{"ODD.DAT", "method 99\r\n"}}, [](auto& m) { m.Method(99); }); },
     {"ODD.DAT", "BIN.EXE"}},
    {"ZipWrongCrc", true,
     // The copy is complete and the member's own: it is weighed (0 %), and the pass goes on.
     [](const std::string& dir) { ZipWithBlocker(dir, {{"BAD.BIN", kBinary}}, [](auto& m) { m.Crc(0x12345678); }); },
     {"BAD.BIN", "BIN.EXE"}},
    {"ZipNameThatMakesNoFile", true,
     [](const std::string& dir) {
       // A name whose last part is empty after its drive-like colon: there is no file to make.
       ZipWithBlocker(dir, {{"AXB.TXT", "a name that names no file\r\n"}}, [](auto& m) { m.NameByte(6, ':'); });
     },
     {"AXB.TX:", "BIN.EXE"}},
    {"ZipClaims4GiB", true,
     // A member declared as 4 GiB whose data is a few hundred bytes.
     [](const std::string& dir) { ZipWithBlocker(dir, {{"HUGE.BIN", kBinary}}, [](auto& m) { m.UncompressedSize(0xFFFFFFF0u); }); },
     {"HUGE.BIN", "BIN.EXE"}},
    {"ZipDirectoryEntry", true,
     [](const std::string& dir) {
       int rc = 0;
       qt::MakeDirs(dir + "/src/DOCS");
       pt::WriteFiles(dir + "/src", kAfterTheBlocker);
       pt::Sh("cd " + pt::ShellQuote(dir + "/src") + " && zip -q -X ../GAME.ZIP DOCS/ AD.TXT BIN.EXE", &rc);
       EXPECT_EQ(rc, 0);
       pt::Sh("rm -rf " + pt::ShellQuote(dir + "/src"));
     },
     {"DOCS/", "BIN.EXE"}},
    {"ZipInflatesPastItsSize", true,
     // Declared as 10 bytes, the member inflates to 64 KiB of binary: weighed as it came out,
     // or refused as damaged by an engine that stops at the declared size; either way the pass
     // goes on and nothing is left behind.
     [](const std::string& dir) {
       ZipWithBlocker(dir, {{"BOMB.BIN", std::string(65536, '\x02')}}, [](auto& m) { m.UncompressedSize(10); });
     },
     {"BOMB.BIN", "BIN.EXE"}},
    {"LzhDirectoryFirst", false,
     [](const std::string& dir) { LzhWithBlocker(dir, LzhMember("-lhd-", "DOCS", "", 0)); },
     {"DOCS", "BIN.EXE"}},
    {"LzhNameEndingInASeparator", false,
     [](const std::string& dir) { LzhWithBlocker(dir, lzhtest::Stored("SUB\\", "text of a name that is a directory\r\n")); },
     {"SUB\\", "BIN.EXE"}},
    {"LzhUnsupportedMethod", false,
     [](const std::string& dir) { LzhWithBlocker(dir, LzhMember("-lh9-", "NEW.TXT", "no such method\r\n", 15)); },
     {"NEW.TXT", "BIN.EXE"}},
    {"LzhWrongCrc", false,
     [](const std::string& dir) {
       lzhtest::Member m = lzhtest::Stored("BAD.BIN", kBinary);
       m.crc ^= 0x5555;
       LzhWithBlocker(dir, m);
     },
     {"BAD.BIN", "BIN.EXE"}},
    {"LzhClaims4GiB", false,
     [](const std::string& dir) { LzhWithBlocker(dir, LzhMember("-lh0-", "HUGE.TXT", "claims 4 GiB\r\n", 0xFFFFFFF0u)); },
     {"HUGE.TXT", "BIN.EXE"}},
};

class DeepPassesOver : public DeepPassTest, public ::testing::WithParamInterface<BlockerCase> {};

TEST_P(DeepPassesOver, AMemberThatCannotBeExtractedHidesNothingAfterIt) {
  const BlockerCase& c = GetParam();
  c.make(Host("UP"));
  const std::string up = c.zip ? "D:\\UP\\GAME.ZIP" : "D:\\UP\\GAME.LZH";
  const std::string screen = Deep(90, 50, up);
  EXPECT_EQ(screen, pt::CrLfLines({pt::Deleted("AD.TXT", 100)}));
  EXPECT_EQ(Get("WORK/DEEP.LOG"), pt::CrLfLines({pt::LogLine(true, c.zip ? "GAME.ZIP" : "GAME.LZH", "AD.TXT", 100)}));
  EXPECT_EQ(EngineNames(c.zip, up), c.left);
  EXPECT_EQ(WorkFiles(), (std::set<std::string>{"DEEP.LOG", "DEEP.SIG"}));
  EXPECT_EQ(Get("WORK/DEEP.SIG"), pt::SigLine(kAfterTheBlocker[0].second, std::string("AD.TXT in ") + (c.zip ? "GAME.ZIP" : "GAME.LZH")) + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(Blockers, DeepPassesOver, ::testing::ValuesIn(kBlockers),
                         [](const auto& info) { return std::string(info.param.name); });

// The work directory holds files of the board, a copy left by an earlier run, a directory and
// links: no member is extracted over any of them, through a link or into a directory, and every
// member is weighed all the same (here each is an advertisement, and goes); what was there is as
// it was. A description file's copy is kept in the work directory only where its name is free,
// but for the board's own FILE_ID.DIZ, which replaces a plain file an earlier upload left.
TEST_P(DeepHazards, TheWorkDirectoryIsScratchSpace) {
  const Kind k = GetParam();
  const std::string text = "Call our board, 555-0100!\r\n";
  Make(k, {{"STRIP.LST", text},
           {"quillet.1", text},
           {"CONFIG.1", text},
           {"LEFTOVER.TXT", text},
           {"SUBDIR.TXT", text},
           {"LINK.TXT", text},
           {"DANGLE.TXT", text},
           {"QUILLET.000", text},
           {"FILE_ID.DIZ", "this upload's description\r\n"},
           {"NEW.NFO", "a description file new to the work directory\r\n"}});
  Put("WORK/strip.lst", "OTHERBBS.TXT\r\n");  // another case: the same DOS name
  Put("WORK/QUILLET.1", std::string(189, '\x01'));
  Put("WORK/CONFIG.1", std::string(10000, '\0'));
  Put("WORK/LEFTOVER.TXT", "a copy an earlier run left");
  Put("WORK/FILE_ID.DIZ", "an earlier upload's description");
  MkDir("WORK/SUBDIR.TXT");
  MkDir("WORK/QUILLET.000");  // as a run killed half-way would leave its own directory
  Put("NODE/TARGET.TXT", "the board's file a link points at");
  std::filesystem::create_symlink(Host("NODE/TARGET.TXT"), Host("WORK/LINK.TXT"));
  std::filesystem::create_symlink(Host("NODE/NOT-THERE.TXT"), Host("WORK/DANGLE.TXT"));
  const std::string before = qt::TreeSnapshot(Host("NODE")) + qt::TreeSnapshot(Host("WORK"));

  const std::string screen = Deep(90, 50, "D:\\UP\\" + UploadName(k), "D:\\WORK", "D:\\NODE\\DEEP.LOG");
  std::vector<std::string> lines, learned;
  for (const char* n : {"STRIP.LST", "quillet.1", "CONFIG.1", "LEFTOVER.TXT", "SUBDIR.TXT", "LINK.TXT", "DANGLE.TXT",
                        "QUILLET.000"}) {
    lines.push_back(pt::Deleted(n, 100));
    learned.push_back(pt::SigLine(text, n + (" in " + UploadName(k))));
  }
  EXPECT_EQ(screen, pt::CrLfLines(lines));
  // Only the log and the new description file's copy are new, and the board's description is
  // this upload's (an earlier upload's would be imported with it); every other file,
  // directory and link is as it was, and nothing was created where the dangling link points.
  EXPECT_EQ(Get("WORK/NEW.NFO"), "a description file new to the work directory\r\n");
  EXPECT_EQ(Get("WORK/FILE_ID.DIZ"), "this upload's description\r\n");
  Put("WORK/FILE_ID.DIZ", "an earlier upload's description");
  EXPECT_EQ(Get("NODE/DEEP.SIG"), pt::CrLfLines(learned));
  std::filesystem::remove(Host("NODE/DEEP.LOG"));
  std::filesystem::remove(Host("NODE/DEEP.SIG"));
  std::filesystem::remove(Host("WORK/NEW.NFO"));
  EXPECT_EQ(qt::TreeSnapshot(Host("NODE")) + qt::TreeSnapshot(Host("WORK")), before);
  EXPECT_FALSE(Exists("NODE/NOT-THERE.TXT"));
  EXPECT_EQ(Names(k, Archive(k)), (std::vector<std::string>{"FILE_ID.DIZ", "NEW.NFO"}));
}

// A delete takes exactly the members weighed: of two members of one name, of two differing only
// in case, of two whose names share their first 79 characters, only the text one goes.
TEST_P(DeepHazards, ADeleteTakesExactlyTheMembersWeighed) {
  const Kind k = GetParam();
  const std::string dir = std::string(70, 'd') + "/";
  const std::string longA = dir + "SAME_PREFIX_1.TXT", longB = dir + "SAME_PREFIX_2.TXT";
  const std::string text = pt::ShareBytes(100, 2), binary = pt::ShareBytes(0, 2);
  // Two members stored as A.TXT (no archiver makes them on request; Python's zipfile does for
  // ZIP, the tests' own writer for LZH), readme.txt and README.TXT, and the two long names.
  if (k == Kind::Zip) {
    qt::WriteFile(Host("UP/t.bin"), text);
    qt::WriteFile(Host("UP/b.bin"), binary);
    int rc = 0;
    pt::Sh("cd " + pt::ShellQuote(Host("UP")) +
               " && python3 -W ignore -c 'import zipfile,sys; t=open(\"t.bin\",\"rb\").read(); b=open(\"b.bin\",\"rb\").read(); "
               "z=zipfile.ZipFile(\"GAME.ZIP\",\"w\"); [z.writestr(n, d) for n, d in ((\"A.TXT\", b), (\"A.TXT\", t), "
               "(\"readme.txt\", b), (\"README.TXT\", t), (sys.argv[1], t), (sys.argv[2], b))]; z.close()' " +
               pt::ShellQuote(longA) + " " + pt::ShellQuote(longB),
           &rc);
    ASSERT_EQ(rc, 0);
  } else {
    std::string a = longA, b = longB;
    std::replace(a.begin(), a.end(), '/', '\\');
    std::replace(b.begin(), b.end(), '/', '\\');
    qt::WriteFile(Archive(k), lzhtest::Archive({lzhtest::Stored("A.TXT", binary), lzhtest::Stored("A.TXT", text),
                                                lzhtest::Stored("readme.txt", binary), lzhtest::Stored("README.TXT", text),
                                                lzhtest::Stored(a, text), lzhtest::Stored(b, binary)}));
  }
  const std::string up = "D:\\UP\\" + UploadName(k);
  const std::vector<std::string> before = EngineNames(k == Kind::Zip, up);
  ASSERT_EQ(before.size(), 6u);
  // The long names are held cut to the same 79 characters.
  ASSERT_EQ(before[4], before[5]);
  const std::string screen = Deep(90, 50, up);
  EXPECT_EQ(screen, pt::CrLfLines({pt::Deleted("A.TXT", 100), pt::Deleted("README.TXT", 100), pt::Deleted(before[4], 100)}));
  EXPECT_EQ(EngineNames(k == Kind::Zip, up), (std::vector<std::string>{"A.TXT", "readme.txt", before[5]}));
  // What is left is the binary members' bytes.
  if (k == Kind::Zip) {
    for (const auto& [name, bytes] : pt::ZipMembers(Archive(k))) EXPECT_TRUE(bytes == binary) << name;
    EXPECT_TRUE(pt::ZipTestsClean(Archive(k)));
  } else {
    EXPECT_TRUE(lzhtest::LhasaTests(Archive(k)));
  }
}

// Many members to delete: one rewrite takes them all, and every line and log line is written.
TEST_P(DeepHazards, ManyDeletionsInOneRewrite) {
  const Kind k = GetParam();
  pt::Files files;
  for (int i = 0; i < 300; ++i) files.emplace_back("AD" + std::to_string(i) + ".TXT", "Advertisement " + std::to_string(i) + "\r\n");
  files.emplace_back("KEEP.EXE", std::string(100, '\0'));
  Make(k, files);
  const std::string screen = Deep(90, 50, "D:\\UP\\" + UploadName(k));
  std::vector<std::string> lines, log;
  for (int i = 0; i < 300; ++i) {
    lines.push_back(pt::Deleted("AD" + std::to_string(i) + ".TXT", 100));
    log.push_back(pt::LogLine(true, UploadName(k), "AD" + std::to_string(i) + ".TXT", 100));
  }
  EXPECT_EQ(screen, pt::CrLfLines(lines));
  EXPECT_EQ(Get("WORK/DEEP.LOG"), pt::CrLfLines(log));
  EXPECT_EQ(Names(k, Archive(k)), std::vector<std::string>{"KEEP.EXE"});
  EXPECT_TRUE(Clean(k, Archive(k)));
}

// A rewrite that fails (here on a full disk): every member stays and the lines say
// "NOT DELETED!" (the log's marks are checked with a refused rewrite, in run_test.cpp).
TEST_P(DeepHazards, AFailedDeleteSaysSo) {
  const Kind k = GetParam();
  const pt::Files files = {{"AD.TXT", "Call our board!\r\n"}, {"HALF.DAT", pt::ShareBytes(50, 3)}, {"AD2.TXT", "And another one!\r\n"}};
  Make(k, files);
  long long copies = 0;
  for (const auto& f : files) copies += static_cast<long long>(f.second.size());
  const std::string before = qt::ReadFile(Archive(k));
  const std::string screen = pt::Screen([&] {
    // The disk takes the copies and is full when the rewrite begins.
    DosFailWritesAfter(copies);
    DeepPass(90, 40, Text("D:\\UP\\" + UploadName(k)), Text("D:\\WORK"), Text(""));
    DosFailWritesAfter(-1);
  });
  const std::string full = pt::Reason(pt::kDiskFull, Archive(k));
  EXPECT_EQ(screen, pt::CrLfLines({pt::NotDeleted("AD.TXT", 100), full, pt::Logged("HALF.DAT", 50),
                                   pt::NotDeleted("AD2.TXT", 100), full}));
  EXPECT_TRUE(qt::ReadFile(Archive(k)) == before);
  EXPECT_TRUE(WorkFiles().empty());
}

// A member's name with control bytes in it reaches the log and the result line with "?" for
// each.
TEST_F(DeepPassTest, ControlBytesOfNamesAreTamedInTheLog) {
  Make(Kind::Zip, {{"\x1B[2J\x07.TXT", "Call our board!\r\n"}});
  const std::string screen = Deep(90, 50, "D:\\UP\\GAME.ZIP");
  EXPECT_EQ(screen, pt::CrLfLines({pt::Deleted("?[2J?.TXT", 100)}));
  EXPECT_EQ(Get("WORK/DEEP.LOG"), pt::CrLfLines({pt::LogLine(true, "GAME.ZIP", "?[2J?.TXT", 100)}));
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
