// The test of an upload before any pass: every kind of damage in ZIP, LZH and ARJ uploads
// leaves the upload byte for byte as it came with one result line and exit code 1; the
// quarantine move; encrypted members by the setting; the same test in a System/X run from its
// start-up file; description files placed fresh; control bytes of member names on the screen.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <tuple>
#include <string>
#include <vector>

#include "anyboard/anyboard.h"
#include "support/board.h"
#include "support/expected.h"

namespace {

using Damage = std::function<void(std::string&)>;

uint16_t Le16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}
void PutLe32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i) & 0xFF);
}
std::vector<size_t> Find(const std::string& b, const std::string& what) {
  std::vector<size_t> at;
  for (size_t p = b.find(what); p != std::string::npos; p = b.find(what, p + 1)) at.push_back(p);
  return at;
}

// The members: another board's advertisement (on the strip list, so that a run that went
// ahead changes the upload) and 3000 bytes that don't shrink, whose middle is member data in
// every format.
pt::Files Members() {
  return {{"OTHERBBS.TXT", "Call the Other BBS at 555-0199!\r\n"}, {"GAME.EXE", qt::BinaryData(3000, 7)}};
}

void FlipMiddle(std::string& b) { b[1500] = static_cast<char>(b[1500] ^ 0x5A); }
void CutShort(std::string& b) { b.resize(b.size() * 6 / 10); }

// A method no engine decodes, in the first member's headers (and the ZIP central record).
void ZipUnknownMethod(std::string& b) {
  b[Find(b, "PK\x03\x04")[0] + 8] = 99;
  b[Find(b, "PK\x01\x02")[0] + 10] = 99;
}
void LzhUnknownMethod(std::string& b) {
  const size_t m = b.find("-lh");
  ASSERT_NE(m, std::string::npos);
  // Level 1: the header starts two bytes before the method, its sum in its second byte.
  const int delta = '9' - b[m + 3];
  b[m + 3] = '9';
  b[m - 1] = static_cast<char>(static_cast<uint8_t>(b[m - 1]) + delta);
}
void ArjUnknownMethod(std::string& b) {
  // The first member's header follows the main header: id, size, basic header, CRC-32, and an
  // extended header size of 0.
  const size_t h = 4 + Le16(b, 2) + 4 + 2;
  ASSERT_EQ(static_cast<uint8_t>(b[h]), 0x60);
  const size_t size = Le16(b, h + 2);
  b[h + 4 + 5] = 9;
  PutLe32(b, h + 4 + size, pt::Crc32(b.substr(h + 4, size)));
}
// ZIP only: the second local header names its member otherwise than the central record.
void ZipLocalNameDiffers(std::string& b) { b[Find(b, "PK\x03\x04")[1] + 30] = 'H'; }
// ZIP only: both central records point at the first member's bytes.
void ZipOverlap(std::string& b) {
  const std::vector<size_t> c = Find(b, "PK\x01\x02");
  for (int i = 0; i < 4; ++i) b[c[1] + 42 + i] = b[c[0] + 42 + i];
}

struct DamageCase {
  const char* name;
  const char* format;  // "zip", "lzh", "arj"
  Damage damage;
  const char* why;  // a part of the reason on standard error
};

const DamageCase kDamage[] = {
    {"ZipCrc", "zip", FlipMiddle, "GAME.EXE: a CRC error"},
    {"LzhCrc", "lzh", FlipMiddle, "GAME.EXE: a CRC error"},
    {"ArjCrc", "arj", FlipMiddle, "GAME.EXE: a CRC error"},
    {"ZipCut", "zip", CutShort, "no ZIP directory"},
    {"LzhCut", "lzh", CutShort, "GAME.EXE: cut short"},
    {"ArjCut", "arj", CutShort, "damaged"},
    {"ZipMethod", "zip", ZipUnknownMethod, "OTHERBBS.TXT: a method Quillet can't decode"},
    {"LzhMethod", "lzh", LzhUnknownMethod, "OTHERBBS.TXT: a method Quillet can't decode"},
    {"ArjMethod", "arj", ArjUnknownMethod, "OTHERBBS.TXT: a method Quillet can't decode"},
    {"ZipLocalName", "zip", ZipLocalNameDiffers, "a local name differs from its central one"},
    {"ZipOverlap", "zip", ZipOverlap, "members overlap"},
};

std::string Make(at::Board& b, const std::string& format, const std::string& name,
                 const pt::Files& members = Members()) {
  if (format == "zip") return b.Zip(name, members);
  if (format == "lzh") return b.Lzh(name, members);
  return b.Arj(name, members);
}

std::string DamagedLine(const std::string& upload, const char* verdict = "[DAMAGED, NOT PROCESSED!]") {
  const std::string head = "[" + pt::Left(upload, 12) + "] ";
  return head + pt::Dots(72 - static_cast<int>(head.size()) - 1 - static_cast<int>(std::strlen(verdict))) + " " +
         verdict;
}

class Damaged : public ::testing::TestWithParam<DamageCase> {};

TEST_P(Damaged, LeftByteForByteWithOneLineAndExitCode1) {
  const DamageCase& c = GetParam();
  at::Board b;
  const std::string name = std::string("GAME.") + c.format;
  const std::string path = Make(b, c.format, name);
  std::string bytes = qt::ReadFile(path);
  c.damage(bytes);
  qt::WriteFile(path, bytes);
  b.Settings("STRIP=yes\r\nSTRIP_LIST=" + b.stripList + "\r\nDEEP=yes\r\nLOG=" + b.root + "/Q.LOG\r\n");
  const qt::RunResult r = b.Run({"--upload", path, "-f", b.settings});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_TRUE(qt::ReadFile(path) == bytes) << "the damaged upload was changed";
  EXPECT_NE(r.out.find(DamagedLine(name) + "\r\n"), std::string::npos) << r.out;
  // The one result line, and no other line in the result layout.
  EXPECT_EQ(r.out.find("] ...."), r.out.find(DamagedLine(name)) + 13) << r.out;
  EXPECT_EQ(r.out.rfind("] ...."), r.out.find("] ....")) << r.out;
  EXPECT_NE(r.err.find("is refused: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
  const std::string log = qt::ReadFile(b.root + "/Q.LOG");
  EXPECT_EQ(log.compare(0, 2 + 13, "? " + pt::Left(name, 12) + " "), 0) << log;
  EXPECT_NE(log.find("), not processed\r\n"), std::string::npos) << log;
  EXPECT_TRUE(b.TmpEmpty());

  // With TEST=no the same upload is processed as before: the strip pass takes the member.
  b.Settings("STRIP=yes\r\nSTRIP_LIST=" + b.stripList + "\r\nTEST=no\r\n");
  const qt::RunResult off = b.Run({"--upload", path, "-f", b.settings});
  EXPECT_EQ(off.out.find("[DAMAGED"), std::string::npos) << off.out;
  EXPECT_NE(off.exitCode, 1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Damaged, ::testing::ValuesIn(kDamage),
                         [](const auto& i) { return std::string(i.param.name); });

// The same uploads whole: tested clean, then processed (the advertisement stripped).
class Sound : public ::testing::TestWithParam<const char*> {};

TEST_P(Sound, TestedThenProcessed) {
  at::Board b;
  const std::string path = Make(b, GetParam(), std::string("GAME.") + GetParam());
  const std::string before = qt::ReadFile(path);
  const qt::RunResult r = b.Run({"--upload", path, "-f", b.StripSettings()});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("NOT PROCESSED"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(pt::Unwanted("OTHERBBS.TXT")), std::string::npos) << r.out;
  EXPECT_FALSE(qt::ReadFile(path) == before);
}

INSTANTIATE_TEST_SUITE_P(Formats, Sound, ::testing::Values("zip", "lzh", "arj"));

// A damaged ZIP upload, made once for the quarantine cases.
std::string DamagedZip(at::Board& b, const std::string& name = "GAME.ZIP") {
  const std::string path = b.Zip(name, Members());
  std::string bytes = qt::ReadFile(path);
  FlipMiddle(bytes);
  qt::WriteFile(path, bytes);
  return path;
}

struct QuarantineCase {
  const char* name;
  std::function<void(const std::string& q)> taken;  // what stands in the quarantine before
  const char* movedTo;                              // the name it gets there
};

const QuarantineCase kQuarantine[] = {
    {"Free", [](const std::string&) {}, "GAME.ZIP"},
    {"AFileThere", [](const std::string& q) { qt::WriteFile(q + "/GAME.ZIP", "older"); }, "GAME.1.ZIP"},
    {"ALinkAndADirectoryThere",
     [](const std::string& q) {
       ASSERT_EQ(symlink("/nonexistent/target", (q + "/GAME.ZIP").c_str()), 0);
       qt::MakeDirs(q + "/GAME.1.ZIP");
     },
     "GAME.2.ZIP"},
};

class Quarantined : public ::testing::TestWithParam<QuarantineCase> {};

TEST_P(Quarantined, MovedUnderAFreeNameReplacingNothing) {
  const QuarantineCase& c = GetParam();
  at::Board b;
  const std::string q = b.root + "/quarantine";
  qt::MakeDirs(q);
  c.taken(q);
  const std::string before = qt::TreeSnapshot(q);
  const std::string path = DamagedZip(b);
  const std::string bytes = qt::ReadFile(path);
  b.Settings("STRIP=yes\r\nSTRIP_LIST=" + b.stripList + "\r\nQUARANTINE=quarantine\r\n");
  const qt::RunResult r = b.Run({"--upload", path, "-f", b.settings});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  struct stat st {};
  EXPECT_NE(lstat(path.c_str(), &st), 0) << "the upload is still in the file area";
  EXPECT_TRUE(qt::ReadFile(q + "/" + c.movedTo) == bytes);
  EXPECT_NE(r.out.find("moved to the quarantine: " + q + "/" + c.movedTo), std::string::npos) << r.out;
  // What stood there stands as it was.
  std::string after = qt::TreeSnapshot(q);
  EXPECT_NE(after.find(c.movedTo), std::string::npos);
  EXPECT_EQ(lstat((q + "/GAME.ZIP").c_str(), &st), 0);
  if (std::string(c.name) == "AFileThere") {
    EXPECT_EQ(qt::ReadFile(q + "/GAME.ZIP"), "older");
  }
  if (std::string(c.name) == "ALinkAndADirectoryThere") {
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(lstat((q + "/GAME.1.ZIP").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
  }
  (void)before;
}

INSTANTIATE_TEST_SUITE_P(Targets, Quarantined, ::testing::ValuesIn(kQuarantine),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(Quarantine, ASoundUploadStaysAndAMissingQuarantineStopsFirst) {
  at::Board b;
  const std::string q = b.root + "/quarantine";
  qt::MakeDirs(q);
  const std::string sound = b.Zip("SOUND.ZIP", Members());
  b.Settings("STRIP=yes\r\nSTRIP_LIST=" + b.stripList + "\r\nQUARANTINE=" + q + "\r\n");
  qt::RunResult r = b.Run({"--upload", sound, "-f", b.settings});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(qt::TreeSnapshot(q).empty());
  EXPECT_EQ(at::SortedNames(sound), (std::vector<std::string>{"GAME.EXE"}));

  const std::string path = DamagedZip(b);
  const std::string bytes = qt::ReadFile(path);
  b.Settings("STRIP=yes\r\nSTRIP_LIST=" + b.stripList + "\r\nQUARANTINE=" + b.root + "/nowhere\r\n");
  r = b.Run({"--upload", path, "-f", b.settings});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("QUARANTINE="), std::string::npos) << r.err;
  EXPECT_TRUE(qt::ReadFile(path) == bytes);
}

// Encrypted members can't be tested: passed by default, refused with ENCRYPTED=refuse.
TEST(Encrypted, PassedByDefaultRefusedBySetting) {
  for (const char* setting : {"", "ENCRYPTED=pass\r\n", "ENCRYPTED=refuse\r\n"}) {
    at::Board b;
    pt::WriteFiles(b.root + "/src", Members());
    int rc = 0;
    qt::Sh("cd " + qt::ShellQuote(b.root + "/src") + " && zip -q -X -P secret " +
               qt::ShellQuote(b.files + "/LOCKED.ZIP") + " OTHERBBS.TXT GAME.EXE",
           &rc);
    ASSERT_EQ(rc, 0);
    const std::string path = b.files + "/LOCKED.ZIP";
    const std::string bytes = qt::ReadFile(path);
    b.Settings("STRIP=yes\r\nSTRIP_LIST=" + b.stripList + "\r\n" + setting);
    const qt::RunResult r = b.Run({"--upload", path, "-f", b.settings});
    if (std::string(setting).find("refuse") != std::string::npos) {
      EXPECT_EQ(r.exitCode, 1) << r.out;
      EXPECT_TRUE(qt::ReadFile(path) == bytes);
      EXPECT_NE(r.err.find("OTHERBBS.TXT: encrypted"), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
      EXPECT_EQ(at::SortedNames(path), (std::vector<std::string>{"GAME.EXE"}));
    }
  }
}

TEST(TestSettings, BadValuesStopBeforeTheUploadIsLookedAt) {
  for (const char* line : {"TEST=maybe", "ENCRYPTED=sometimes"}) {
    at::Board b;
    const std::string path = DamagedZip(b);
    b.Settings(std::string(line) + "\r\n");
    const qt::RunResult r = b.Run({"--upload", path, "-f", b.settings});
    EXPECT_EQ(r.exitCode, 2) << line;
    EXPECT_NE(r.err.find(std::string(line).substr(0, std::string(line).find('='))), std::string::npos) << r.err;
  }
}

// A System/X run tests only when its start-up file (or the environment) says TEST=yes.
TEST(SystemXRun, TestsWhenItsStartUpFileSaysSo) {
  for (const char* test : {"", "TEST=yes\n"}) {
    qt::Board board(true);
    board.settings.strip = 1;
    board.settings.stripList = "D:\\NODE\\STRIP.LST";
    board.WriteConfig();
    board.sxdoor.uploadPath = "D:\\UP\\GAME.ZIP";
    board.WriteSxdoor();
    board.WriteSettings();
    qt::WriteFile(board.host("NODE/STRIP.LST"), "OTHERBBS.TXT\r\n");
    at::Board maker;
    std::string bytes = qt::ReadFile(maker.Zip("GAME.ZIP", Members()));
    FlipMiddle(bytes);
    board.WriteUpload(bytes);
    const std::string start = board.host("NODE/quillet.env");
    qt::WriteFile(start, "SYSTEM=D:\\BBS\nDOSDRIVE_D=" + board.root() + "\n" + test);
    qt::RunOptions o = board.NodeRun();
    o.args = {"1", "-f", start};
    const qt::RunResult r = qt::Run(qt::BinPath("quillet"), o);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const bool same = qt::ReadFile(board.host("UP/GAME.ZIP")) == bytes;
    if (*test) {
      EXPECT_TRUE(same);
      EXPECT_NE(r.out.find(DamagedLine("GAME.ZIP")), std::string::npos) << r.out;
    } else {
      EXPECT_FALSE(same) << "TEST is off by default in a System/X run";
      EXPECT_NE(r.out.find(pt::Unwanted("OTHERBBS.TXT")), std::string::npos) << r.out;
    }
  }
}

// --- Description files ----------------------------------------------------------------------

// What stands in the work directory as FILE_ID.DIZ before the run.
struct DizCase {
  const char* name;
  std::function<void(const std::string& work)> before;
  bool placed;
};

const DizCase kDiz[] = {
    {"Nothing", [](const std::string&) {}, true},
    {"AStaleOne", [](const std::string& w) { qt::WriteFile(w + "/FILE_ID.DIZ", "The previous upload\r\n"); }, true},
    {"AStaleOneInLowerCase", [](const std::string& w) { qt::WriteFile(w + "/file_id.diz", "The previous upload\r\n"); },
     true},
    {"ALink",
     [](const std::string& w) {
       qt::WriteFile(w + "/elsewhere.txt", "not to be written");
       ASSERT_EQ(symlink("elsewhere.txt", (w + "/FILE_ID.DIZ").c_str()), 0);
     },
     false},
    {"ADirectory", [](const std::string& w) { qt::MakeDirs(w + "/FILE_ID.DIZ"); }, false},
};

class Description : public ::testing::TestWithParam<DizCase> {};

TEST_P(Description, TheUploadsOwnIsPlacedFresh) {
  const DizCase& c = GetParam();
  at::Board b;
  const std::string work = b.root + "/work";
  qt::MakeDirs(work);
  c.before(work);
  const std::string diz = "Cool Game v1.2 - the real one\r\n";
  const std::string path = b.Zip("COOL.ZIP", {{"FILE_ID.DIZ", diz}, {"GAME.EXE", qt::BinaryData(3000, 3)}});
  b.Settings("STRIP=yes\r\nDEEP=yes\r\nWORK=" + work + "\r\n");
  const qt::RunResult r = b.Run({"--upload", path, "-f", b.settings});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(at::SortedNames(path), (std::vector<std::string>{"FILE_ID.DIZ", "GAME.EXE"}));
  struct stat st {};
  if (c.placed) {
    EXPECT_EQ(qt::ReadFile(work + "/" + (std::string(c.name) == "AStaleOneInLowerCase" ? "file_id.diz" : "FILE_ID.DIZ")),
              diz);
    EXPECT_EQ(r.out.find("NOT PLACED"), std::string::npos) << r.out;
  } else {
    EXPECT_NE(r.out.find(DamagedLine("FILE_ID.DIZ", "[NAME TAKEN, NOT PLACED!]")), std::string::npos) << r.out;
    ASSERT_EQ(lstat((work + "/FILE_ID.DIZ").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode));
    if (S_ISLNK(st.st_mode)) {
      EXPECT_EQ(qt::ReadFile(work + "/elsewhere.txt"), "not to be written");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(WorkDirectory, Description, ::testing::ValuesIn(kDiz),
                         [](const auto& i) { return std::string(i.param.name); });

// Spared by exact names and extensions, not by three letters anywhere in the name.
TEST(DescriptionNames, ExactNamesAreSparedOthersWeighed) {
  at::Board b;
  const std::string text = "Call our board, the best in town, at 555-0100 today!\r\n";
  const pt::Files members = {{"INFO.TXT", text},    {"BBSINFO.TXT", text}, {"MINING.TXT", text},
                             {"INIT.BAT", text},    {"README.NFO", text},  {"OTHER.DIZ", text},
                             {"SETUP.INI", text},   {"DESC.SDI", text},    {"file_id.diz", text},
                             {"GAME.EXE", qt::BinaryData(3000, 5)}};
  const std::string path = b.Zip("NAMES.ZIP", members);
  b.Settings("STRIP=yes\r\nDEEP=yes\r\n");
  const qt::RunResult r = b.Run({"--upload", path, "-f", b.settings});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(at::SortedNames(path), (std::vector<std::string>{"DESC.SDI", "GAME.EXE", "OTHER.DIZ", "README.NFO",
                                                             "SETUP.INI", "file_id.diz"}));
  for (const char* weighed : {"INFO.TXT", "BBSINFO.TXT", "MINING.TXT", "INIT.BAT"})
    EXPECT_NE(r.out.find(pt::Deleted(weighed, 100)), std::string::npos) << weighed << "\n" << r.out;
}

// --- Control bytes of member names ----------------------------------------------------------

TEST(MemberNames, EveryControlByteShowsAsAQuestionMark) {
  at::Board b;
  const std::string path = b.files + "/CTRL.ZIP";
  // Python's zipfile writes any bytes as a name (flag bit 11 off: CP437).
  int rc = 0;
  qt::Sh("python3 -c \"import zipfile; z = zipfile.ZipFile('" + path +
             "', 'w'); z.writestr(zipfile.ZipInfo('A\\rB\\bC\\x07D.TXT'), 'Visit our board today!\\r\\n' * 20); "
             "z.close()\"",
         &rc);
  ASSERT_EQ(rc, 0);
  b.Settings("STRIP=yes\r\nDEEP=yes\r\n");
  // The caller's line: a telnet socket a DOOR32.SYS names; the local screen: standard output.
  qt::SocketPair line;
  qt::RunOptions o;
  o.inherit = {line.fds[1]};
  o.lineFd = line.fds[0];
  const std::string drop = b.DropFile("door32.sys", dt::Door32Lines(dt::Caller(), 2, line.fds[1]));
  const qt::RunResult r = b.Run({"--upload", path, "-f", b.settings, "--dropfile", drop}, o);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  for (const std::string* seen : {&r.out, &r.line}) {
    EXPECT_NE(seen->find(pt::Deleted("A?B?C?D.TXT", 100) + "\r\n"), std::string::npos) << *seen;
    EXPECT_EQ(seen->find('\b'), std::string::npos);
    EXPECT_EQ(seen->find('\x07'), std::string::npos);
    EXPECT_EQ(seen->find("A\rB"), std::string::npos);
  }
}

}  // namespace

namespace {

// The description cleaned, tagged and, with DIZ_UPDATE, written back: the archive then tests
// clean with the format's peer and holds the new text; without it the archive is as it came.
class DescriptionUpdate : public ::testing::TestWithParam<std::tuple<const char*, bool>> {};

bool PeerClean(const std::string& format, const std::string& path) {
  if (format == "zip") return pt::ZipTestsClean(path);
  if (format == "lzh") return pt::LzhTestsClean(path);
  return pt::ArjTestsClean(path);
}

TEST_P(DescriptionUpdate, CleanedTaggedAndWrittenBack) {
  const auto [format, update] = GetParam();
  at::Board b;
  const std::string work = b.root + "/work";
  qt::MakeDirs(work);
  qt::WriteFile(work + "/FILE_ID.DIZ", "The previous upload\r\n");
  const std::string game = "Cool Game v1.2\r\nThe best game of the year\r\n";
  const std::string path = Make(b, format, std::string("COOL.") + format,
                                {{"FILE_ID.DIZ", game + "-- Uploaded to Other BBS, 555-0199 --\r\n"},
                                 {"GAME.EXE", qt::BinaryData(3000, 9)}});
  const std::string before = qt::ReadFile(path);
  qt::WriteFile(b.stripList, "OTHERBBS.TXT\r\n~other bbs\r\n");
  b.Settings("STRIP=yes\r\nSTRIP_LIST=" + b.stripList + "\r\nWORK=" + work +
             "\r\nDIZ_TAG=Checked by Quillet BBS\r\nDIZ_UPDATE=" + (update ? "yes" : "no") + "\r\n");
  const qt::RunResult r = b.Run({"--upload", path, "-f", b.settings});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string now = game + "Checked by Quillet BBS\r\n";
  EXPECT_EQ(qt::ReadFile(work + "/FILE_ID.DIZ"), now);
  EXPECT_NE(r.out.find(DamagedLine("FILE_ID.DIZ", update ? "[DESCRIPTION UPDATED!]" : "[DESCRIPTION CLEANED!]")),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(PeerClean(format, path));
  if (!update) {
    EXPECT_TRUE(qt::ReadFile(path) == before);
    return;
  }
  EXPECT_EQ(qt::Sh("7zz e -so " + qt::ShellQuote(path) + " FILE_ID.DIZ 2>/dev/null"), now);
  // The member is replaced, not added a second time.
  std::vector<std::string> names = std::string(format) == "zip"   ? pt::ZipNames(path)
                                   : std::string(format) == "lzh" ? pt::LzhNames(path)
                                                                  : pt::ArjNames(path);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"FILE_ID.DIZ", "GAME.EXE"}));
  EXPECT_EQ(qt::Sh("7zz e -so " + qt::ShellQuote(path) + " GAME.EXE 2>/dev/null"), qt::BinaryData(3000, 9));
  // A second run finds its own line there and changes nothing.
  const std::string after = qt::ReadFile(path);
  const qt::RunResult again = b.Run({"--upload", path, "-f", b.settings});
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_EQ(again.out.find("DESCRIPTION"), std::string::npos) << again.out;
  EXPECT_TRUE(qt::ReadFile(path) == after);
}

INSTANTIATE_TEST_SUITE_P(Formats, DescriptionUpdate,
                         ::testing::Combine(::testing::Values("zip", "lzh", "arj"), ::testing::Bool()));

TEST(DescriptionSettings, BadValuesStopBeforeTheUploadIsLookedAt) {
  for (const std::string& line : {std::string("DIZ_UPDATE=perhaps"), "DIZ_TAG=" + std::string(46, 'x')}) {
    at::Board b;
    const std::string path = b.Zip("GAME.ZIP", Members());
    const std::string bytes = qt::ReadFile(path);
    b.Settings(line + "\r\n");
    const qt::RunResult r = b.Run({"--upload", path, "-f", b.settings});
    EXPECT_EQ(r.exitCode, 2) << line;
    EXPECT_NE(r.err.find(line.substr(0, line.find('='))), std::string::npos) << r.err;
    EXPECT_TRUE(qt::ReadFile(path) == bytes);
  }
}

}  // namespace

namespace {

// A quarantine on another file system: the upload is copied, flushed and compared there under a
// free name, and only then is its own name removed; nothing of the copy's own name is left.
TEST(Quarantine, AcrossFileSystemsByACheckedCopy) {
  char shm[] = "/dev/shm/quillet-q-XXXXXX";
  if (!mkdtemp(shm)) GTEST_SKIP() << "no /dev/shm to put a quarantine on";
  const std::string q = shm;
  at::Board b;
  struct stat a {}, c {};
  if (stat(q.c_str(), &a) != 0 || stat(b.root.c_str(), &c) != 0 || a.st_dev == c.st_dev) {
    rmdir(shm);
    GTEST_SKIP() << "/dev/shm is on the board's file system";
  }
  qt::WriteFile(q + "/GAME.ZIP", "older");
  const std::string path = DamagedZip(b);
  const std::string bytes = qt::ReadFile(path);
  b.Settings("STRIP=yes\r\nSTRIP_LIST=" + b.stripList + "\r\nQUARANTINE=" + q + "\r\n");
  const qt::RunResult r = b.Run({"--upload", path, "-f", b.settings});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  struct stat st {};
  EXPECT_NE(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(qt::ReadFile(q + "/GAME.1.ZIP") == bytes);
  EXPECT_EQ(qt::ReadFile(q + "/GAME.ZIP"), "older");
  EXPECT_NE(r.out.find("moved to the quarantine: " + q + "/GAME.1.ZIP"), std::string::npos) << r.out;
  const std::string left = qt::TreeSnapshot(q);
  EXPECT_EQ(left.find(".part"), std::string::npos) << left;
  qt::Sh("rm -rf " + qt::ShellQuote(q));
}

}  // namespace

namespace {

// The test decodes into nothing: under a file size limit of 200 KiB a member of 2 MiB is
// tested whole (a copy on the disk would be stopped by the limit), and the upload processed.
// With WEIGH_LIMIT below the member's size the upload may be a bomb: refused as it came.
TEST(TestDecoding, IntoASinkBoundedByTheWeighLimit) {
  at::Board b;
  const std::string path = b.Zip("BIG.ZIP", {{"OTHERBBS.TXT", "Call the Other BBS!\r\n"},
                                             {"ZEROS.DAT", std::string(2 << 20, '\0')}});
  const std::string bytes = qt::ReadFile(path);
  ASSERT_LT(bytes.size(), 100u * 1024);
  auto run = [&](const std::string& extra, int* rc) {
    b.Settings("STRIP=yes\r\nSTRIP_LIST=" + b.stripList + "\r\n" + extra);
    return qt::Sh("cd " + qt::ShellQuote(b.root) + " && TMPDIR=" + qt::ShellQuote(b.tmp) +
                      " sh -c 'ulimit -f 200; exec \"$0\" --upload \"$1\" -f \"$2\"' " +
                      qt::ShellQuote(qt::BinPath("quillet")) + " " + qt::ShellQuote(path) + " " +
                      qt::ShellQuote(b.settings) + " 2>&1",
                  rc);
  };
  int rc = -1;
  std::string out = run("WEIGH_LIMIT=1M\r\n", &rc);
  EXPECT_EQ(rc, 1) << out;
  EXPECT_NE(out.find(DamagedLine("BIG.ZIP", "[WEIGH LIMIT, NOT PROCESSED!]")), std::string::npos) << out;
  EXPECT_TRUE(qt::ReadFile(path) == bytes);
  out = run("", &rc);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(at::SortedNames(path), (std::vector<std::string>{"ZEROS.DAT"}));
  EXPECT_TRUE(pt::ZipTestsClean(path));
}

}  // namespace

namespace {

// NESTED: a run for another board opens the archives inside the upload by default (the line
// names the member by its path), NESTED=0 leaves them as they are, and a value that is no
// number of levels from 0 to 8 stops the run before the upload is looked at.
TEST(NestedSetting, OnByDefaultForOtherBoards) {
  for (const char* setting : {"", "NESTED=0\r\n", "NESTED=9\r\n"}) {
    SCOPED_TRACE(setting);
    at::Board b;
    qt::TempDir t;
    const pt::Files files = {{"OTHERBBS.TXT", "Call the Other BBS!\r\n"},
                             {"GAME.EXE", qt::BinaryData(3000, 9)}};
    const std::string inner = qt::ReadFile(pt::MakeZip(t.path(), "IN.ZIP", files));
    const std::string path = b.Zip("UP.ZIP", {{"GAME.ZIP", inner}});
    const std::string before = qt::ReadFile(path);
    qt::WriteFile(b.stripList, "OTHERBBS.TXT\r\n");
    b.Settings("STRIP=yes\r\nSTRIP_LIST=" + b.stripList + "\r\n" + setting);
    const qt::RunResult r = b.Run({"--upload", path, "-f", b.settings});
    if (std::string(setting).find('9') != std::string::npos) {
      EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
      EXPECT_NE(r.err.find("NESTED"), std::string::npos) << r.err;
      EXPECT_TRUE(qt::ReadFile(path) == before);
      continue;
    }
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(pt::ZipTestsClean(path));
    if (*setting) {
      EXPECT_TRUE(qt::ReadFile(path) == before);
      EXPECT_EQ(r.out.find("UNWANTED"), std::string::npos) << r.out;
      continue;
    }
    const std::string line = "[GAME.ZIP\\OTHERBBS.TXT] " + pt::Dots(36) + " [UNWANTED!]";
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
    qt::WriteFile(t.path() + "/BACK.ZIP", pt::ZipMember(path, "GAME.ZIP"));
    EXPECT_EQ(pt::ZipNames(t.path() + "/BACK.ZIP"), std::vector<std::string>{"GAME.EXE"});
  }
}

}  // namespace

namespace {

// A System/X run opens no archive inside the upload unless its start-up file (or the
// environment) gives NESTED: its settings record has no room for it.
TEST(SystemXRun, OpensNestedArchivesWhenItsStartUpFileSaysSo) {
  for (const char* nested : {"", "NESTED=1\n"}) {
    SCOPED_TRACE(nested);
    qt::Board board(true);
    board.settings.strip = 1;
    board.settings.stripList = "D:\\NODE\\STRIP.LST";
    board.WriteConfig();
    board.sxdoor.uploadPath = "D:\\UP\\GAME.ZIP";
    board.WriteSxdoor();
    board.WriteSettings();
    qt::WriteFile(board.host("NODE/STRIP.LST"), "OTHERBBS.TXT\r\n");
    qt::TempDir t;
    const pt::Files files = {{"OTHERBBS.TXT", "Call the Other BBS!\r\n"},
                             {"GAME.EXE", qt::BinaryData(3000, 9)}};
    const std::string inner = qt::ReadFile(pt::MakeZip(t.path(), "IN.ZIP", files));
    const std::string bytes =
        qt::ReadFile(pt::MakeZip(t.path(), "GAME.ZIP", {{"DISK1.ZIP", inner}}));
    board.WriteUpload(bytes);
    const std::string start = board.host("NODE/quillet.env");
    qt::WriteFile(start, "SYSTEM=D:\\BBS\nDOSDRIVE_D=" + board.root() + "\n" + nested);
    qt::RunOptions o = board.NodeRun();
    o.args = {"1", "-f", start};
    const qt::RunResult r = qt::Run(qt::BinPath("quillet"), o);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const bool same = qt::ReadFile(board.host("UP/GAME.ZIP")) == bytes;
    const std::string line = "[DISK1.ZIP\\OTHERBBS.TXT] " + pt::Dots(35) + " [UNWANTED!]";
    EXPECT_EQ(same, !*nested);
    EXPECT_EQ(r.out.find(line) != std::string::npos, *nested != 0) << r.out;
    EXPECT_TRUE(pt::ZipTestsClean(board.host("UP/GAME.ZIP")));
  }
}

}  // namespace
