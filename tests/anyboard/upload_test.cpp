// quillet --upload end to end: the exit codes, every stop before the upload is touched (and the
// upload byte for byte as it was after it), the kinds found from host names and first bytes,
// the macro values from each drop file, and the caller's line of a DOOR32.SYS.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "anyboard/anyboard.h"
#include "support/expected.h"

namespace {

using at::Board;
using Setup = std::function<std::vector<std::string>(Board&, qt::RunOptions&)>;

// A ZIP upload whose strip list names a member: a run that went ahead would change it.
std::string StrippableUpload(Board& b) { return b.Zip("coolgame-v1.2.zip"); }
std::vector<std::string> Call(Board& b, const std::string& upload) {
  return {"--upload", upload, "-f", b.StripSettings()};
}

struct Stop {
  const char* name;
  Setup setup;
  const char* message;  // a part of standard error
};

const Stop kStops[] = {
    {"NoUploadOption", [](Board& b, qt::RunOptions&) {
       StrippableUpload(b);
       return std::vector<std::string>{"--node", "1", "--upload"};
     }, "--upload needs a value"},
    {"UnknownArgument", [](Board& b, qt::RunOptions&) {
       auto a = Call(b, StrippableUpload(b));
       a.push_back("--fast");
       return a;
     }, "unknown argument \"--fast\""},
    {"OptionTwice", [](Board& b, qt::RunOptions&) {
       auto a = Call(b, StrippableUpload(b));
       a.insert(a.end(), {"--node", "2", "--node", "3"});
       return a;
     }, "--node is given twice"},
    {"NodeZero", [](Board& b, qt::RunOptions&) {
       auto a = Call(b, StrippableUpload(b));
       a.insert(a.end(), {"--node", "0"});
       return a;
     }, "a node number is 1 to 65535"},
    {"NodeWord", [](Board& b, qt::RunOptions&) {
       auto a = Call(b, StrippableUpload(b));
       a.insert(a.end(), {"--node", "one"});
       return a;
     }, "a node number is 1 to 65535"},
    {"MissingUpload", [](Board& b, qt::RunOptions&) {
       StrippableUpload(b);
       return Call(b, b.files + "/nothere.zip");
     }, "can't be found"},
    {"UploadIsADirectory", [](Board& b, qt::RunOptions&) {
       StrippableUpload(b);
       return Call(b, b.files);
     }, "is a directory, not a file"},
    {"UploadIsALink", [](Board& b, qt::RunOptions&) {
       const std::string real = StrippableUpload(b);
       const std::string link = b.files + "/link.zip";
       EXPECT_EQ(symlink(real.c_str(), link.c_str()), 0);
       return Call(b, link);
     }, "is a symbolic link"},
    {"UploadReadOnly", [](Board& b, qt::RunOptions&) {
       const std::string up = StrippableUpload(b);
       chmod(up.c_str(), 0444);
       return Call(b, up);
     }, "read"},
    {"UnmappedDrive", [](Board& b, qt::RunOptions&) {
       StrippableUpload(b);
       return Call(b, "Q:\\FILES\\COOLGAME.ZIP");
     }, "drive Q: is not mapped"},
    {"SettingsMissing", [](Board& b, qt::RunOptions&) {
       return std::vector<std::string>{"--upload", StrippableUpload(b), "-f", b.root + "/none.env"};
     }, "can't read the settings file"},
    {"UnknownKey", [](Board& b, qt::RunOptions&) {
       const std::string up = StrippableUpload(b);
       b.Settings("STRIP=yes\r\nSTRIP_LIST=" + b.stripList + "\r\nSTRIPLIST=x\r\n");
       return std::vector<std::string>{"--upload", up, "-f", b.settings};
     }, "quillet.env, line 3: unknown key STRIPLIST"},
    {"BadValue", [](Board& b, qt::RunOptions&) {
       const std::string up = StrippableUpload(b);
       b.Settings("\xEF\xBB\xBFSTRIP_LIST=" + b.stripList + "\r\nDEEP=sometimes\r\n");
       return std::vector<std::string>{"--upload", up, "-f", b.settings};
     }, "line 2: DEEP is yes or no"},
    {"BadHostSetting", [](Board& b, qt::RunOptions&) {
       const std::string up = StrippableUpload(b);
       b.Settings("STRIP_LIST=" + b.stripList + "\nFOSSIL_FD=three\n");
       return std::vector<std::string>{"--upload", up, "-f", b.settings};
     }, "line 2: FOSSIL_FD is the number of an open descriptor"},
    {"AddWithoutList", [](Board& b, qt::RunOptions&) {
       const std::string up = StrippableUpload(b);
       b.Settings("STRIP_LIST=" + b.stripList + "\nADD=yes\n");
       return std::vector<std::string>{"--upload", up, "-f", b.settings};
     }, "line 2: ADD=yes needs ADVERT_LIST"},
    {"MissingStripList", [](Board& b, qt::RunOptions&) {
       const std::string up = StrippableUpload(b);
       b.Settings("STRIP_LIST=" + b.root + "/GONE.LST\n");
       return std::vector<std::string>{"--upload", up, "-f", b.settings};
     }, "the upload is as it was"},
    {"MissingAdvertList", [](Board& b, qt::RunOptions&) {
       const std::string up = StrippableUpload(b);
       b.Settings("STRIP_LIST=" + b.stripList + "\nADD=yes\nADVERT_LIST=" + b.root + "/GONE.LST\n");
       return std::vector<std::string>{"--upload", up, "-f", b.settings};
     }, "the upload is as it was"},
    {"MissingTemplate", [](Board& b, qt::RunOptions&) {
       const std::string up = StrippableUpload(b);
       b.Settings("STRIP_LIST=" + b.stripList + "\nADD=yes\nADVERT_LIST=" + b.advertList + "\n");
       return std::vector<std::string>{"--upload", up, "-f", b.settings};
     }, "the upload is as it was"},
    {"MissingWork", [](Board& b, qt::RunOptions&) {
       const std::string up = StrippableUpload(b);
       b.Settings("STRIP_LIST=" + b.stripList + "\nDEEP=yes\nWORK=" + b.root + "/nowork\n");
       return std::vector<std::string>{"--upload", up, "-f", b.settings};
     }, "is no directory"},
    {"LogInMissingDirectory", [](Board& b, qt::RunOptions&) {
       const std::string up = StrippableUpload(b);
       b.Settings("STRIP_LIST=" + b.stripList + "\nDEEP=yes\nLOG=" + b.root + "/nolog/Q.LOG\n");
       return std::vector<std::string>{"--upload", up, "-f", b.settings};
     }, "LOG="},
    {"DropFileMissing", [](Board& b, qt::RunOptions&) {
       auto a = Call(b, StrippableUpload(b));
       a.insert(a.end(), {"--dropfile", b.node + "/DOOR.SYS"});
       return a;
     }, "the drop file"},
    {"DropFileOfNoForm", [](Board& b, qt::RunOptions&) {
       auto a = Call(b, StrippableUpload(b));
       a.insert(a.end(), {"--dropfile", b.DropFile("EXITINFO.BBS", dt::DoorSysLines(dt::Caller(), true))});
       return a;
     }, "not a drop file Quillet reads"},
    {"DropFileCutShort", [](Board& b, qt::RunOptions&) {
       auto lines = dt::DoorSysLines(dt::Caller(), true);
       lines.resize(12);
       auto a = Call(b, StrippableUpload(b));
       a.insert(a.end(), {"--dropfile", b.DropFile("DOOR.SYS", lines)});
       return a;
     }, "cut short: 12 lines"},
    {"DropFileAbsurdLine", [](Board& b, qt::RunOptions&) {
       auto lines = dt::Door32Lines(dt::Caller(), 2, 5);
       lines[2] = "very fast";
       auto a = Call(b, StrippableUpload(b));
       a.insert(a.end(), {"--dropfile", b.DropFile("door32.sys", lines)});
       return a;
     }, "line 3 (\"very fast\") is not a speed"},
    {"Door32DescriptorNotOpen", [](Board& b, qt::RunOptions&) {
       auto a = Call(b, StrippableUpload(b));
       a.insert(a.end(), {"--dropfile", b.DropFile("door32.sys", dt::Door32Lines(dt::Caller(), 2, 77))});
       return a;
     }, "descriptor 77 is not open in Quillet"},
    {"Door32DescriptorNotASocket", [](Board& b, qt::RunOptions& o) {
       // A file left open at 9, not a socket.
       int fd = open((b.root + "/notasocket").c_str(), O_RDWR | O_CREAT, 0644);
       EXPECT_GE(fd, 0);
       EXPECT_GE(dup2(fd, 9), 0);
       close(fd);
       o.inherit = {9};
       auto a = Call(b, StrippableUpload(b));
       a.insert(a.end(), {"--dropfile", b.DropFile("door32.sys", dt::Door32Lines(dt::Caller(), 2, 9))});
       return a;
     }, "descriptor 9 is not a socket"},
};

class UploadStop : public ::testing::TestWithParam<Stop> {};

TEST_P(UploadStop, IsExitCode2WithTheUploadAsItWas) {
  Board b;
  qt::RunOptions o;
  const std::vector<std::string> args = GetParam().setup(b, o);
  const std::string before = qt::TreeSnapshot(b.files);
  const qt::RunResult r = b.Run(args, o);
  if (o.inherit == std::vector<int>{9}) close(9);
  EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
  EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
  EXPECT_EQ(qt::TreeSnapshot(b.files), before);
  EXPECT_EQ(r.out.find("UNWANTED"), std::string::npos) << r.out;
  EXPECT_TRUE(b.TmpEmpty());
}

INSTANTIATE_TEST_SUITE_P(Calls, UploadStop, ::testing::ValuesIn(kStops),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Upload, AnotherRunHoldingTheUploadIsExitCode2) {
  Board b;
  const std::string up = StrippableUpload(b);
  const std::string before = qt::ReadFile(up);
  int fd = open(up.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  qt::RunOptions o;
  o.monotonicRate = 1000;  // the minute's wait passes at once
  const qt::RunResult r = b.Run(Call(b, up), o);
  close(fd);
  EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
  EXPECT_NE(r.out.find("Upload is in use by another run"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("the upload is as it was"), std::string::npos) << r.err;
  EXPECT_EQ(qt::ReadFile(up), before);
}

TEST(Upload, StripsALongLowerCaseHostNameAndExitsWith0) {
  Board b;
  // A directory far longer than the engines' 79 characters, and a name with no 8.3 form.
  const std::string deep = b.files + "/" + std::string(90, 'd') + "/" + std::string(90, 'e');
  const std::string up = b.Zip("coolgame-v1.2.final.zip", at::Members(), deep);
  const qt::RunResult r = b.Run(Call(b, up));
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out, qt::BannerBytes() + pt::Unwanted("OTHERBBS.TXT") + qt::kCrLf + qt::kCrLf);
  EXPECT_EQ(at::SortedNames(up), std::vector<std::string>{"GAME.EXE"});
  EXPECT_TRUE(pt::ZipTestsClean(up));
  EXPECT_EQ(pt::ZipMember(up, "GAME.EXE"), at::Members()[1].second);
  EXPECT_TRUE(b.TmpEmpty());
  // Nothing else was left next to the upload.
  EXPECT_EQ(qt::TreeSnapshot(deep).find(".!!!"), std::string::npos);
}

TEST(Upload, ACleanUploadIsExitCode0AndUntouched) {
  Board b;
  const std::string up = b.Zip("clean.zip", {{"GAME.EXE", qt::BinaryData(2000, 3)}});
  const std::string before = qt::ReadFile(up);
  const qt::RunResult r = b.Run(Call(b, up));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, qt::QuietRunBytes());
  EXPECT_EQ(qt::ReadFile(up), before);
}

TEST(Upload, ADosPathThroughTheDrivesOfTheSettingsFile) {
  Board b;
  const std::string up = b.Zip("GAME.ZIP");
  b.Settings("DOSDRIVE_E=" + b.root + "\r\nSTRIP_LIST=E:\\STRIP.LST\r\n");
  const qt::RunResult r = b.Run({"--upload", "E:\\FILES\\MAIN\\GAME.ZIP", "-f", b.settings});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(at::SortedNames(up), std::vector<std::string>{"GAME.EXE"});
}

// Which uploads each pass takes, from the host's name in any case, or from the first bytes of
// a name that has no extension.
struct Kind {
  const char* name;
  const char* file;
  const char* made;  // "zip", "lzh", "arj" or "text"
  bool stripped;     // archives: the listed member is gone
  bool advertised;   // the advertisement went in (or onto the text)
};

const Kind kKinds[] = {
    {"LowerCaseZip", "coolgame.zip", "zip", true, true},
    {"MixedCaseZip", "CoolGame.Zip", "zip", true, true},
    {"LowerCaseLzh", "demo.lzh", "lzh", true, true},
    {"LhaExtension", "DEMO.lha", "lzh", true, true},
    {"ZipWithoutExtension", "coolgame", "zip", true, true},
    {"LzhWithoutExtension", "demo", "lzh", true, true},
    {"LowerCaseArj", "coolgame.arj", "arj", true, true},
    {"ArjWithoutExtension", "coolgame", "arj", true, true},
    {"TextWithoutExtension", "README", "text", false, true},
    {"LowerCaseText", "readme.txt", "text", false, true},
    {"ZipBytesOtherExtension", "library.jar", "zip", false, false},
    {"TextOtherExtension", "notes.doc", "text", false, false},
};

class UploadKind : public ::testing::TestWithParam<Kind> {};

TEST_P(UploadKind, IsFoundFromTheNameOrTheBytes) {
  const Kind& k = GetParam();
  Board b;
  std::string up;
  const std::string text = "Some notes of the uploader.\r\n";
  if (std::string(k.made) == "zip") up = b.Zip(k.file);
  if (std::string(k.made) == "lzh") up = b.Lzh(k.file);
  if (std::string(k.made) == "arj") up = b.Arj(k.file);
  if (std::string(k.made) == "text") {
    up = b.files + "/" + k.file;
    qt::WriteFile(up, text);
  }
  qt::WriteFile(b.advertTemplate, "Uploaded to node @02LNODE\r\n");
  b.Settings("STRIP_LIST=" + b.stripList + "\nADD=yes\nADVERT_LIST=" + b.advertList + "\n");
  const std::string before = qt::ReadFile(up);
  const qt::RunResult r = b.Run({"--upload", up, "-f", b.settings});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  if (std::string(k.made) == "zip") {
    std::vector<std::string> names = at::SortedNames(up);
    EXPECT_EQ(std::count(names.begin(), names.end(), "OTHERBBS.TXT"), k.stripped ? 0 : 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "ADVERT.TXT"), k.advertised ? 1 : 0);
    EXPECT_TRUE(pt::ZipTestsClean(up));
  } else if (std::string(k.made) == "lzh") {
    std::vector<std::string> names = pt::LzhNames(up);
    EXPECT_EQ(std::count(names.begin(), names.end(), "OTHERBBS.TXT"), k.stripped ? 0 : 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "ADVERT.TXT"), k.advertised ? 1 : 0);
    EXPECT_TRUE(pt::LzhTestsClean(up));
  } else if (std::string(k.made) == "arj") {
    std::vector<std::string> names = pt::ArjNames(up);
    EXPECT_EQ(std::count(names.begin(), names.end(), "OTHERBBS.TXT"), k.stripped ? 0 : 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "ADVERT.TXT"), k.advertised ? 1 : 0);
    EXPECT_TRUE(pt::ArjTestsClean(up));
  } else {
    EXPECT_EQ(qt::ReadFile(up), k.advertised ? text + "Uploaded to node 1 \r\n" : text);
  }
  if (!k.stripped && !k.advertised) {
    EXPECT_EQ(qt::ReadFile(up), before);
  }
  EXPECT_TRUE(b.TmpEmpty());
}

INSTANTIATE_TEST_SUITE_P(Names, UploadKind, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

// The macro values each drop file gives, as the advertisement quotes them (NAME, LOCA, BAUD,
// NODE, CONF, UPFL; the expected row of each case is written out in ExpectedRow).
struct Facts {
  const char* name;
  const char* dropName;
  std::function<std::vector<std::string>()> lines;
  std::vector<std::string> extra;  // more arguments
};

const char kMacroLine[] = "@20LNAME|@20LLOCA|@06LBAUD|@05LNODE|@03LCONF|@20LUPFL";

std::string Row(const std::string& name, const std::string& loca, const std::string& baud, const std::string& node,
                const std::string& conf) {
  return pt::Left(name, 20) + "|" + pt::Left(loca, 20) + "|" + pt::Left(baud, 6) + "|" + pt::Left(node, 5) + "|" +
         pt::Left(conf, 3) + "|" + pt::Left("coolgame-v1.2.zip", 20) + "\r\n";
}

const Facts kFacts[] = {
    {"NoDropFile", nullptr, nullptr, {}},
    {"DoorSys52", "DOOR.SYS", [] { return dt::DoorSysLines(dt::Caller(), true); }, {}},
    {"DoorSys31", "DOOR.SYS", [] { return dt::DoorSysLines(dt::Caller(), false); }, {}},
    {"Door32Local", "door32.sys", [] { return dt::Door32Lines(dt::Caller(), 0, 0); }, {}},
    {"DorInfo4", "DORINFO4.DEF", [] { return dt::DorInfoLines(dt::Caller()); }, {}},
    {"Chain", "CHAIN.TXT", [] { return dt::ChainLines(dt::Caller()); }, {}},
    {"NodeOptionFirst", "DOOR.SYS", [] { return dt::DoorSysLines(dt::Caller(), true); }, {"--node", "42"}},
};

std::string ExpectedRow(const std::string& test) {
  if (test == "NoDropFile") return Row("", "", "", "1", "");
  if (test == "DoorSys52") return Row("Sparrow", "Lewisville, Tx.", "38400", "3", "7");
  if (test == "DoorSys31") return Row("Rick Greer", "Lewisville, Tx.", "38400", "3", "7");
  if (test == "Door32Local") return Row("Sparrow", "", "38400", "3", "");
  if (test == "DorInfo4") return Row("Rick Greer", "Lewisville, Tx.", "2400", "4", "");
  if (test == "Chain") return Row("Sparrow", "", "2400", "1", "");
  return Row("Sparrow", "Lewisville, Tx.", "38400", "42", "7");
}

class UploadFacts : public ::testing::TestWithParam<Facts> {};

TEST_P(UploadFacts, FillTheMacrosOfTheAdvertisement) {
  const Facts& f = GetParam();
  Board b;
  const std::string up = b.Zip("coolgame-v1.2.zip");
  qt::WriteFile(b.advertTemplate, std::string(kMacroLine) + "\r\n");
  b.Settings("STRIP=no\nADD=yes\nADVERT_LIST=" + b.advertList + "\n");
  std::vector<std::string> args = {"--upload", up, "-f", b.settings};
  if (f.dropName) args.insert(args.end(), {"--dropfile", b.DropFile(f.dropName, f.lines())});
  args.insert(args.end(), f.extra.begin(), f.extra.end());
  const qt::RunResult r = b.Run(args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(pt::ZipMember(up, "ADVERT.TXT"), ExpectedRow(f.name));
}

INSTANTIATE_TEST_SUITE_P(DropFiles, UploadFacts, ::testing::ValuesIn(kFacts),
                         [](const auto& info) { return std::string(info.param.name); });

// DOOR32.SYS comm type 2: the lines go to the socket the board left open, and to the local
// screen; type 0 leaves a descriptor alone.
TEST(Upload, Door32TelnetLineGetsEveryLine) {
  for (const char* program : {"quillet", "quilletfos"}) {
    Board b;
    const std::string up = StrippableUpload(b);
    qt::SocketPair line;
    qt::RunOptions o;
    o.inherit = {line.fds[1]};
    o.lineFd = line.fds[0];
    const std::string drop = b.DropFile("door32.sys", dt::Door32Lines(dt::Caller(), 2, line.fds[1]));
    std::vector<std::string> args = Call(b, up);
    args.insert(args.end(), {"--dropfile", drop});
    const qt::RunResult r = b.Run(args, o, program);
    const std::string seen = qt::BannerBytes() + pt::Unwanted("OTHERBBS.TXT") + qt::kCrLf + qt::kCrLf;
    EXPECT_EQ(r.exitCode, 0) << program << r.err;
    EXPECT_EQ(r.line, seen) << program;
    EXPECT_EQ(r.out, seen) << program;
  }
}

TEST(Upload, Door32LocalWritesOnlyToStandardOutput) {
  Board b;
  const std::string up = StrippableUpload(b);
  qt::SocketPair line;
  qt::RunOptions o;
  o.inherit = {line.fds[1]};
  o.lineFd = line.fds[0];
  std::vector<std::string> args = Call(b, up);
  args.insert(args.end(), {"--dropfile", b.DropFile("door32.sys", dt::Door32Lines(dt::Caller(), 0, line.fds[1]))});
  const qt::RunResult r = b.Run(args, o);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.line, "");
  EXPECT_EQ(r.out, qt::BannerBytes() + pt::Unwanted("OTHERBBS.TXT") + qt::kCrLf + qt::kCrLf);
}

TEST(Upload, DeepModeInTheGivenWorkDirectoryLogsBesideTheSettings) {
  Board b;
  const std::string work = b.root + "/work";
  qt::MakeDirs(work);
  qt::WriteFile(work + "/KEEP.ME", "the sysop's");
  const std::string up = b.Zip("coolgame.zip", {{"GAME.EXE", qt::BinaryData(3000, 9)},
                                                {"AD.NEW", pt::ShareBytes(100)}});
  b.Settings("STRIP_LIST=" + b.stripList + "\nDEEP=yes\nDELETE_PERCENT=95\nLOG=QUILLET.LOG\nWORK=" + work + "\n");
  const qt::RunResult r = b.Run({"--upload", up, "-f", b.settings});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find(pt::Deleted("AD.NEW", 100)), std::string::npos) << r.out;
  EXPECT_EQ(at::SortedNames(up), std::vector<std::string>{"GAME.EXE"});
  // A relative LOG is taken from the directory the run is in: the settings file's.
  EXPECT_NE(qt::ReadFile(b.root + "/QUILLET.LOG").find("AD.NEW"), std::string::npos);
  // The work directory holds what it held: the deep pass's own directory went again.
  EXPECT_EQ(qt::TreeSnapshot(work), work + "/KEEP.ME\nthe sysop's\n");
}

}  // namespace

namespace {

// A file operation that fails after a pass has changed the upload (the log on a full disk):
// still exit code 2, and the line on standard error says that the upload was changed, and is
// whole.
TEST(Upload, AFailureAfterAPassSaysTheUploadWasChanged) {
  Board b;
  qt::SmallTmpfs fs(b.root + "/full", "64k");
  if (!fs.Mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
  qt::WriteFile(b.root + "/full/Q.LOG", "");
  qt::Sh("dd if=/dev/zero of=" + qt::ShellQuote(b.root + "/full/fill") + " bs=1k count=1000 2>/dev/null");
  const std::string up = b.Zip("coolgame.zip", {{"OTHERBBS.TXT", "Call the Other BBS!\r\n"},
                                                {"GAME.EXE", qt::BinaryData(3000, 9)},
                                                {"AD.NEW", pt::ShareBytes(100)}});
  b.Settings("STRIP_LIST=" + b.stripList + "\nDEEP=yes\nLOG=" + b.root + "/full/Q.LOG\n");
  const qt::RunResult r = b.Run({"--upload", up, "-f", b.settings});
  EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
  EXPECT_NE(r.out.find("Runtime error 101 at"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("the upload had been changed by the passes before"), std::string::npos) << r.err;
  const std::vector<std::string> names = at::SortedNames(up);
  EXPECT_EQ(std::count(names.begin(), names.end(), "OTHERBBS.TXT"), 0);
  EXPECT_TRUE(pt::ZipTestsClean(up));
  EXPECT_TRUE(b.TmpEmpty());
}

}  // namespace
