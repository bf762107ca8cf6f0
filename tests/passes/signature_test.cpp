// Signature lines of the strip list: how a line is read, what it matches in ZIP uploads (the
// central directory's sizes and CRCs, no member data) and LZH uploads (members of a listed size
// copied into scratch space), what `quilarc sig` prints and how its lines strip through a list,
// and the signatures the deep pass learns beside its log.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>

#include "lzh/lzh_test_util.h"
#include "main/deep.h"
#include "main/strip.h"
#include "passes.h"
#include "support/runner.h"

namespace {

using ::testing::ExitedWithCode;
using pt::Files;

enum class Kind { Zip, Lzh };
std::string KindName(const ::testing::TestParamInfo<Kind>& info) { return info.param == Kind::Zip ? "InfoZip" : "Jlha"; }

// --- Reading and writing signature lines -----------------------------------------------------

struct ParseCase {
  const char* line;
  bool ok;
  uint64_t size;
  uint32_t crc;
};

const ParseCase kParse[] = {
    {"=7:46CE8AAC", true, 7, 0x46CE8AAC},
    {"=7:46ce8aac", true, 7, 0x46CE8AAC},
    {" \t =7:46CE8AAC \t ", true, 7, 0x46CE8AAC},
    {"=7:46CE8AAC ; AD.TXT in GAME.ZIP", true, 7, 0x46CE8AAC},
    {"=7:46CE8AAC;no blank before the comment", true, 7, 0x46CE8AAC},
    {"=7:46CE8AAC ;", true, 7, 0x46CE8AAC},
    {"=0007:46CE8AAC", true, 7, 0x46CE8AAC},
    {"=0:00000000", true, 0, 0},
    {"=18446744073709551615:FFFFFFFF", true, UINT64_MAX, 0xFFFFFFFF},
    // Not signatures: names, as they always were.
    {"", false, 0, 0},
    {"=", false, 0, 0},
    {"=ADS.TXT", false, 0, 0},
    {"=7", false, 0, 0},
    {"=7:", false, 0, 0},
    {"=:46CE8AAC", false, 0, 0},
    {"=7:46CE8AA", false, 0, 0},           // seven digits
    {"=7:46CE8AAC0", false, 0, 0},         // nine
    {"=7:46CE8AAG", false, 0, 0},
    {"= 7:46CE8AAC", false, 0, 0},
    {"=7 :46CE8AAC", false, 0, 0},
    {"=7: 46CE8AAC", false, 0, 0},
    {"=-7:46CE8AAC", false, 0, 0},
    {"=+7:46CE8AAC", false, 0, 0},
    {"=0x7:46CE8AAC", false, 0, 0},
    {"=18446744073709551616:FFFFFFFF", false, 0, 0},  // 2^64
    {"=7:46CE8AAC AD.TXT", false, 0, 0},   // a comment needs its ";"
    {"7:46CE8AAC", false, 0, 0},
    {"X=7:46CE8AAC", false, 0, 0},
    {";=7:46CE8AAC", false, 0, 0},
};

TEST(SignatureLine, ReadsExactlyTheDocumentedForm) {
  for (const ParseCase& c : kParse) {
    StripSignature sig{12345, 0xABCDEF01};
    EXPECT_EQ(ParseSignatureLine(Text(c.line), &sig), c.ok) << c.line;
    EXPECT_EQ(sig.size, c.ok ? c.size : 12345u) << c.line;
    EXPECT_EQ(sig.crc, c.ok ? c.crc : 0xABCDEF01u) << c.line;
  }
}

TEST(SignatureLine, WrittenAsItIsRead) {
  EXPECT_EQ(SignatureLine({7, 0x46CE8AAC}, Text("AD.TXT")).str(), "=7:46CE8AAC ; AD.TXT");
  EXPECT_EQ(SignatureLine({0, 0x0000ABCD}, Text()).str(), "=0:0000ABCD");
  // A name's control bytes would break the line or drive a terminal: "?" for each.
  EXPECT_EQ(SignatureLine({UINT64_MAX, 0xFFFFFFFF}, Text("\x1B[2J\r\nA\x9B\x7F\x82\xE9.TXT")).str(),
            "=18446744073709551615:FFFFFFFF ; ?[2J??A???\xE9.TXT");
  for (const StripSignature s : {StripSignature{7, 0x46CE8AAC}, StripSignature{UINT64_MAX, 1}, StripSignature{0, 0}}) {
    StripSignature back;
    ASSERT_TRUE(ParseSignatureLine(SignatureLine(s, Text("A;B ; C")), &back));
    EXPECT_EQ(back.size, s.size);
    EXPECT_EQ(back.crc, s.crc);
  }
}

class StripListFile : public pt::DriveTest {
 protected:
  ~StripListFile() override { FreeStripList(list_); }
  void Load(const std::vector<std::string>& lines) {
    Put("STRIP.LST", pt::CrLfLines(lines));
    list_ = LoadStripList(Text("D:\\STRIP.LST"));
  }
  StripList list_;
};

// Every line stays the name entry it always was (capitals, cut to 30, empty lines and lines
// that merely begin with "=" included); the signature lines give their signatures besides.
TEST_F(StripListFile, EveryLineIsStillANameAndSignaturesComeBeside) {
  const std::vector<std::string> lines = {"OTHERBBS.TXT", "", "=ads.txt", "=12:XYZ", "=7:46CE8AA", "= 7:46CE8AAC",
                                          "file_id.bbs ", std::string(40, 'x'), "=7:46ce8aac ; AD.TXT", "  =5:D9583520",
                                          "=7:46CE8AAC ; the same one again"};
  Load(lines);
  std::vector<std::string> names, want;
  for (const StripEntry* e = list_.head; e; e = e->next) names.push_back(e->name.str());
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    std::string n = it->substr(0, 30);
    for (char& c : n) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    want.push_back(n);
  }
  EXPECT_EQ(names, want);
  EXPECT_TRUE(IsUnwanted(list_, Text("=ADS.TXT")));
  EXPECT_TRUE(IsUnwanted(list_, Text("")));
  EXPECT_TRUE(IsUnwanted(list_, Text("=12:xyz")));
  EXPECT_FALSE(IsUnwanted(list_, Text("FILE_ID.BBS")));

  EXPECT_EQ(list_.signatures.count, 2u);
  EXPECT_TRUE(IsUnwantedContent(list_, {7, 0x46CE8AAC}));
  EXPECT_TRUE(IsUnwantedContent(list_, {5, 0xD9583520}));
  EXPECT_FALSE(IsUnwantedContent(list_, {7, 0x46CE8AAD}));
  EXPECT_FALSE(IsUnwantedContent(list_, {8, 0x46CE8AAC}));
  EXPECT_FALSE(IsUnwantedContent(list_, {12, 0}));
  EXPECT_TRUE(HasSignatureOfSize(list_, 7));
  EXPECT_TRUE(HasSignatureOfSize(list_, 5));
  EXPECT_FALSE(HasSignatureOfSize(list_, 12));
  EXPECT_FALSE(HasSignatureOfSize(list_, 0));
}

// Ten thousand signatures, many of one size: each is found, and nothing else is.
TEST_F(StripListFile, TenThousandSignatures) {
  std::mt19937 rng(12);
  std::set<std::pair<uint64_t, uint32_t>> sigs;
  std::vector<std::string> lines;
  for (int i = 0; i < 10000; ++i) {
    const uint64_t size = i < 5000 ? static_cast<uint64_t>(i % 300) : (static_cast<uint64_t>(rng()) << 20 | rng());
    const uint32_t crc = rng();
    sigs.insert({size, crc});
    char line[64];
    std::snprintf(line, sizeof line, "=%llu:%08x ; member %d", static_cast<unsigned long long>(size), crc, i);
    lines.push_back(line);
  }
  Load(lines);
  EXPECT_EQ(list_.signatures.count, sigs.size());
  for (const auto& [size, crc] : sigs) {
    ASSERT_TRUE(IsUnwantedContent(list_, {size, crc})) << size;
    ASSERT_EQ(IsUnwantedContent(list_, {size, crc ^ 1}), sigs.count({size, crc ^ 1}) == 1) << size;
    ASSERT_EQ(IsUnwantedContent(list_, {size + 1, crc}), sigs.count({size + 1, crc}) == 1) << size;
    ASSERT_TRUE(HasSignatureOfSize(list_, size));
  }
  EXPECT_FALSE(HasSignatureOfSize(list_, 300));
}

TEST_F(StripListFile, AHeapThatRunsOutStopsTheRun) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "=" + std::to_string(i) + ":0000ABCD\r\n";
  Put("STRIP.LST", text);
  EXPECT_EXIT(
      {
        DosSetHeapBudget(DosHeapInUse() + 64 * 1024);
        LoadStripList(Text("D:\\STRIP.LST"));
      },
      ExitedWithCode(203), "");
}

// --- The strip pass ----------------------------------------------------------------------------

// An advertisement of another board as it travels from upload to upload under new names.
const std::string kAd = "*** Call THE OTHER BOARD at 555-0199, 24 hours a day! ***\r\n";

// Bytes followed by their own CRC-32 (little-endian): every such string has the CRC-32
// 0x2144DF1C, whatever its length, so two of them are members of one CRC and different sizes.
std::string WithOwnCrc(const std::string& s) {
  const uint32_t c = pt::Crc32(s);
  std::string out = s;
  for (int i = 0; i < 4; ++i) out += static_cast<char>(c >> (8 * i));
  return out;
}

std::string Exe() {
  std::string exe = "MZ";
  for (int i = 0; i < 5000; ++i) exe += static_cast<char>((i * 131 + 7) & 0xFF);
  return exe;
}

class SignatureStrip : public pt::DriveTest, public ::testing::WithParamInterface<Kind> {
 protected:
  SignatureStrip() {
    MkDir("UP");
    MkDir("WORK");
    MkDir("NODE");
    EXPECT_EQ(DosChangeDir(Text("D:\\NODE")), 0);
  }
  ~SignatureStrip() override { FreeStripList(list_); }

  bool zip() const { return GetParam() == Kind::Zip; }
  std::string Archive() const { return Host(zip() ? "UP/GAME.ZIP" : "UP/GAME.LZH"); }
  Text DosArchive() const { return Text(zip() ? "D:\\UP\\GAME.ZIP" : "D:\\UP\\GAME.LZH"); }
  void Make(const Files& files) {
    files_ = files;
    std::remove(Archive().c_str());
    if (zip())
      pt::MakeZip(Host("UP"), "GAME.ZIP", files);
    else
      pt::MakeLzh(Host("UP"), "GAME.LZH", files);
  }
  void List(const std::vector<std::string>& lines) {
    FreeStripList(list_);
    Put("NODE/STRIP.LST", pt::CrLfLines(lines));
    list_ = LoadStripList(Text("D:\\NODE\\STRIP.LST"));
  }
  std::string Strip(const std::string& work = "D:\\WORK") {
    return pt::Screen([&] { StripPass(list_, DosArchive(), Text(work)); });
  }
  std::vector<std::string> Names() const { return zip() ? pt::ZipNames(Archive()) : pt::LzhNames(Archive()); }
  std::string Stored(std::string n) const {
    if (!zip()) std::replace(n.begin(), n.end(), '/', '\\');
    return n;
  }
  // The members left are the ones named, in order, with their bytes; the archive tests clean.
  void ExpectKept(const std::vector<std::string>& kept) {
    EXPECT_EQ(Names(), kept);
    const auto members = zip() ? pt::ZipMembers(Archive()) : pt::LzhMembers(Archive(), Host("PEER"));
    EXPECT_EQ(members.size(), kept.size());
    for (const auto& [name, bytes] : members)
      for (const auto& f : files_)
        if (f.first == name) {
          EXPECT_TRUE(f.second == bytes) << name;
        }
    EXPECT_TRUE(zip() ? pt::ZipTestsClean(Archive()) : pt::LzhTestsClean(Archive()));
  }
  // Everything on the drive but the upload.
  std::string Elsewhere() const {
    return qt::TreeSnapshot(Host("NODE")) + qt::TreeSnapshot(Host("WORK")) + "\n" + Get("NODE/STRIP.LST");
  }

  Files files_;
  StripList list_;
};

// The advertisement under new names and directories goes by its signature alone (and with its
// listed name, once); members of its size with other bytes, and of its CRC with another size,
// stay; so does a member of a listed size whose CRC is not listed.
TEST_P(SignatureStrip, ARenamedAdvertisementGoesByItsSignature) {
  std::string sameSize = kAd;
  sameSize[4] = 'K';
  const std::string ownCrcA = WithOwnCrc("an advertisement that carries its own CRC\r\n");
  const std::string ownCrcB = WithOwnCrc("and a file of another length with the same CRC-32\r\n");
  ASSERT_EQ(pt::Crc32(ownCrcA), pt::Crc32(ownCrcB));
  ASSERT_NE(ownCrcA.size(), ownCrcB.size());
  Make({{"README.TXT", "The game.\r\n"},
        {"ZQ81X.TXT", kAd},
        {"SAMESIZE.TXT", sameSize},
        {"SUB/X.DOC", kAd},
        {"OTHERBBS.TXT", kAd},
        {"OWNCRC.TXT", ownCrcA},
        {"SAMECRC.TXT", ownCrcB},
        {"GAME.EXE", Exe()}});
  List({"OTHERBBS.TXT", pt::SigLine(kAd, "the other board's advertisement"), pt::SigLine(ownCrcA),
        // SAMECRC.TXT's size with a CRC that is not its own: it is looked at, and stays.
        "=" + std::to_string(ownCrcB.size()) + ":12345678 ; something of that size"});
  const std::string before = Elsewhere();
  EXPECT_EQ(Strip(), pt::CrLfLines({pt::Unwanted("ZQ81X.TXT"), pt::Unwanted(Stored("SUB/X.DOC")),
                                    pt::Unwanted("OTHERBBS.TXT"), pt::Unwanted("OWNCRC.TXT")}));
  ExpectKept({"README.TXT", "SAMESIZE.TXT", "SAMECRC.TXT", "GAME.EXE"});
  // The LZH copies were made, weighed and erased in scratch space of their own: nothing is left
  // anywhere, nothing else was written.
  EXPECT_EQ(Elsewhere(), before);
}

// A strip list without signature lines, or whose signatures match nothing, leaves the upload as
// it was, byte for byte, and no member is copied.
TEST_P(SignatureStrip, NothingListedNothingChanged) {
  Make({{"README.TXT", "The game.\r\n"}, {"AD.TXT", kAd}});
  const std::string bytes = qt::ReadFile(Archive());
  for (const std::vector<std::string>& list :
       {std::vector<std::string>{"OTHER.TXT", "", "=AD.TXT"}, std::vector<std::string>{pt::SigLine(kAd + "!")},
        std::vector<std::string>{"=" + std::to_string(kAd.size()) + ":00000000"}}) {
    List(list);
    const std::string before = Elsewhere();
    EXPECT_EQ(Strip(), "") << list[0];
    EXPECT_TRUE(qt::ReadFile(Archive()) == bytes) << list[0];
    EXPECT_EQ(Elsewhere(), before);
  }
}

// The work directory holds the board's files and a link under the advertisement's name, and so
// does the directory the pass starts in: no copy is made over any of them or through the link;
// each stays as it was and the advertisement still goes.
TEST_P(SignatureStrip, NoCopyOutsideTheScratchDirectory) {
  Make({{"ZQ81X.TXT", kAd}, {"KEEP.TXT", "keep\r\n"}});
  List({pt::SigLine(kAd)});
  Put("WORK/ZQ81X.TXT", "a file of the board's");
  Put("NODE/ZQ81X.TXT", "another");
  Put("NODE/TARGET.TXT", "what the link points at");
  MkDir("WORK/QUILLET.000");  // as a run killed half-way would leave its own directory
  std::filesystem::create_symlink(Host("NODE/TARGET.TXT"), Host("WORK/QUILLET.001"));
  const std::string before = Elsewhere();
  EXPECT_EQ(Strip(), pt::CrLfLines({pt::Unwanted("ZQ81X.TXT")}));
  ExpectKept({"KEEP.TXT"});
  EXPECT_EQ(Elsewhere(), before);
  EXPECT_EQ(DosFullCurDir().str(), "D:\\NODE");
}

// Without a work directory (none given, or a missing one) an LZH member's CRC-32 can't be had:
// it is matched by name only, silently; a ZIP member's comes from the directory all the same.
TEST_P(SignatureStrip, WithoutAWorkDirectory) {
  for (const char* work : {"", "D:\\NOWORK"}) {
    Make({{"ZQ81X.TXT", kAd}, {"OTHERBBS.TXT", kAd}, {"KEEP.TXT", "keep\r\n"}});
    List({"OTHERBBS.TXT", pt::SigLine(kAd)});
    const std::string before = Elsewhere();
    if (zip()) {
      EXPECT_EQ(Strip(work), pt::CrLfLines({pt::Unwanted("ZQ81X.TXT"), pt::Unwanted("OTHERBBS.TXT")})) << work;
      ExpectKept({"KEEP.TXT"});
    } else {
      EXPECT_EQ(Strip(work), pt::CrLfLines({pt::Unwanted("OTHERBBS.TXT")})) << work;
      ExpectKept({"ZQ81X.TXT", "KEEP.TXT"});
    }
    EXPECT_EQ(Elsewhere(), before);
    EXPECT_FALSE(Exists("NOWORK"));
  }
}

// A rewrite the engine refuses (another entry answers to the upload's name): the member found by
// its signature stays, and its line says so.
TEST_P(SignatureStrip, ARefusedRewriteSaysSo) {
  Make({{"ZQ81X.TXT", kAd}, {"KEEP.TXT", "keep\r\n"}});
  List({pt::SigLine(kAd)});
  Put(zip() ? "UP/game.zip" : "UP/game.lzh", "another upload");
  const std::string before = qt::ReadFile(Archive());
  EXPECT_EQ(Strip(), pt::CrLfLines({pt::UnwantedKept("ZQ81X.TXT"), pt::Reason(pt::kAccessDenied, Archive())}));
  EXPECT_TRUE(qt::ReadFile(Archive()) == before);
  EXPECT_TRUE(std::filesystem::is_empty(Host("WORK")));
}

// A relative upload path and a relative work directory, from the directory the pass starts in.
TEST_P(SignatureStrip, RelativePaths) {
  Make({{"ZQ81X.TXT", kAd}, {"KEEP.TXT", "keep\r\n"}});
  List({pt::SigLine(kAd)});
  ASSERT_EQ(DosChangeDir(Text("D:\\UP")), 0);
  const std::string screen =
      pt::Screen([&] { StripPass(list_, Text(zip() ? "GAME.ZIP" : "GAME.LZH"), Text("..\\WORK")); });
  EXPECT_EQ(screen, pt::CrLfLines({pt::Unwanted("ZQ81X.TXT")}));
  ExpectKept({"KEEP.TXT"});
  EXPECT_TRUE(std::filesystem::is_empty(Host("WORK")));
  EXPECT_EQ(DosFullCurDir().str(), "D:\\UP");
}

INSTANTIATE_TEST_SUITE_P(Peers, SignatureStrip, ::testing::Values(Kind::Zip, Kind::Lzh), KindName);

class SignatureStripOnly : public SignatureStrip {};

// "=0:00000000" is every empty member; directory entries are no members and stay.
TEST_F(SignatureStripOnly, EmptyMembersButNoDirectories) {
  // ZIP: Info-ZIP with a directory entry.
  qt::MakeDirs(Host("SRC/DOCS"));
  qt::WriteFile(Host("SRC/EMPTY.TXT"), "");
  qt::WriteFile(Host("SRC/DOCS/A.TXT"), "a\r\n");
  int rc = 0;
  pt::Sh("cd " + pt::ShellQuote(Host("SRC")) + " && zip -q -X ../UP/GAME.ZIP DOCS/ DOCS/A.TXT EMPTY.TXT", &rc);
  ASSERT_EQ(rc, 0);
  Put("NODE/STRIP.LST", "=0:00000000\r\n");
  list_ = LoadStripList(Text("D:\\NODE\\STRIP.LST"));
  EXPECT_EQ(pt::Screen([&] { StripPass(list_, Text("D:\\UP\\GAME.ZIP"), Text("D:\\WORK")); }),
            pt::CrLfLines({pt::Unwanted("EMPTY.TXT")}));
  EXPECT_EQ(pt::ZipNames(Host("UP/GAME.ZIP")), (std::vector<std::string>{"DOCS/", "DOCS/A.TXT"}));
  // LZH: a -lhd- entry and one whose name ends in a separator, both empty.
  lzhtest::Member dir = lzhtest::Stored("DOCS", "");
  dir.method = "-lhd-";
  Put("UP/GAME.LZH", lzhtest::Archive({dir, lzhtest::Stored("SUB\\", ""), lzhtest::Stored("EMPTY.TXT", ""),
                                       lzhtest::Stored("A.TXT", "a\r\n")}));
  EXPECT_EQ(pt::Screen([&] { StripPass(list_, Text("D:\\UP\\GAME.LZH"), Text("D:\\WORK")); }),
            pt::CrLfLines({pt::Unwanted("EMPTY.TXT")}));
  EXPECT_EQ(pt::LzhNames(Host("UP/GAME.LZH")).size(), 3u);
  EXPECT_TRUE(lzhtest::LhasaTests(Host("UP/GAME.LZH")));
  EXPECT_TRUE(std::filesystem::is_empty(Host("WORK")));
}

// A ZIP member's signature is its directory record's: a member whose data is damaged beyond
// reading, and an encrypted one, go by it; the members kept test clean.
TEST_F(SignatureStripOnly, ZipReadsNoMemberData) {
  const std::string arc = pt::MakeZip(Host("UP"), "GAME.ZIP", {{"ZQ81X.TXT", kAd}, {"KEEP.TXT", "keep this\r\n"}});
  std::string bytes = qt::ReadFile(arc);
  // The first member's data starts after its 30-byte local header and its 9-character name.
  for (size_t i = 30 + 9; i < 30 + 9 + 20; ++i) bytes[i] = static_cast<char>(0xFF);
  qt::WriteFile(arc, bytes);
  ASSERT_FALSE(pt::ZipTestsClean(arc));
  Put("NODE/STRIP.LST", pt::SigLine(kAd) + "\r\n");
  list_ = LoadStripList(Text("D:\\NODE\\STRIP.LST"));
  EXPECT_EQ(pt::Screen([&] { StripPass(list_, Text("D:\\UP\\GAME.ZIP")); }), pt::CrLfLines({pt::Unwanted("ZQ81X.TXT")}));
  EXPECT_EQ(pt::ZipNames(arc), std::vector<std::string>{"KEEP.TXT"});
  EXPECT_TRUE(pt::ZipTestsClean(arc));

  qt::WriteFile(Host("SRC/SECRET.TXT"), kAd);
  qt::WriteFile(Host("SRC/KEEP.TXT"), "keep this\r\n");
  int rc = 0;
  pt::Sh("cd " + pt::ShellQuote(Host("SRC")) + " && zip -q -X -P pw ../UP/CRYPT.ZIP SECRET.TXT && zip -q -X ../UP/CRYPT.ZIP KEEP.TXT",
         &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(pt::Screen([&] { StripPass(list_, Text("D:\\UP\\CRYPT.ZIP")); }), pt::CrLfLines({pt::Unwanted("SECRET.TXT")}));
  EXPECT_EQ(pt::ZipNames(Host("UP/CRYPT.ZIP")), std::vector<std::string>{"KEEP.TXT"});
}

// An LZH member is matched only when its copy comes out clean: one whose CRC-16 is wrong is not
// the advertisement for sure, and stays; a read-only copy is erased like any other.
TEST_F(SignatureStripOnly, LzhMembersMatchOnlyWhenTheyExtractClean) {
  lzhtest::Member bad = lzhtest::Stored("BAD.TXT", kAd);
  bad.crc ^= 0x5555;
  lzhtest::Member readOnly = lzhtest::Stored("RO.TXT", kAd);
  readOnly.attr = 0x21;
  Put("UP/GAME.LZH", lzhtest::Archive({bad, readOnly, lzhtest::Stored("KEEP.TXT", "keep\r\n")}));
  Put("NODE/STRIP.LST", pt::SigLine(kAd) + "\r\n");
  list_ = LoadStripList(Text("D:\\NODE\\STRIP.LST"));
  EXPECT_EQ(pt::Screen([&] { StripPass(list_, Text("D:\\UP\\GAME.LZH"), Text("D:\\WORK")); }),
            pt::CrLfLines({pt::Unwanted("RO.TXT")}));
  EXPECT_EQ(pt::LzhNames(Host("UP/GAME.LZH")), (std::vector<std::string>{"BAD.TXT", "KEEP.TXT"}));
  EXPECT_TRUE(std::filesystem::is_empty(Host("WORK")));
}

// --- quilarc sig -------------------------------------------------------------------------------

class QuilarcSig : public SignatureStrip {
 protected:
  QuilarcSig() { MkDir("TMP"); }
  // quilarc sig ARCHIVE [NAME] in the drive's root; its scratch space in TMP, which must be
  // empty again afterwards. Its status line is on standard error.
  qt::RunResult Sig(const std::string& archive, const std::string& name = "") {
    qt::RunOptions o;
    o.args = {"sig", archive};
    if (!name.empty()) o.args.push_back(name);
    o.cwd = root_;
    o.env = {{"DOSDRIVE_D", root_}, {"TMPDIR", Host("TMP")}};
    qt::RunResult r = qt::Run(qt::BinPath("quilarc"), o);
    EXPECT_TRUE(std::filesystem::is_empty(Host("TMP"))) << "quilarc left its scratch space behind";
    return r;
  }
  void MakeAs(bool asZip, const std::string& archive, const Files& files) {
    if (asZip)
      pt::MakeZip(Host("UP"), archive, files);
    else
      pt::MakeLzh(Host("UP"), archive, files);
  }
};

const Files kLearnFrom = {{"AD.TXT", kAd}, {"SUB/CALL.NOW", "Call us now, 555-0142!\r\n"}, {"GAME.EXE", Exe()}, {"EMPTY.TXT", ""}};

// One line per member, its name as the comment, in the archive's order, the CRC-32 of its bytes
// as an independent CRC gives it; NAME picks members by name, case and slash ignored.
TEST_P(QuilarcSig, OneLinePerMember) {
  const std::string ext = zip() ? ".ZIP" : ".LZH";
  MakeAs(zip(), "LEARN" + ext, kLearnFrom);
  qt::RunResult r = Sig("D:\\UP\\LEARN" + ext);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::string want;
  for (const auto& [name, bytes] : kLearnFrom) want += pt::SigLine(bytes, Stored(name)) + "\n";
  EXPECT_EQ(r.out, want);
  EXPECT_EQ(r.err, "status 0\n");

  r = Sig("D:\\UP\\LEARN" + ext, "ad.txt");
  EXPECT_EQ(r.out, pt::SigLine(kAd, "AD.TXT") + "\n");
  EXPECT_EQ(r.err, "status 0\n");
  for (const char* name : {"sub\\call.now", "SUB/CALL.NOW"}) {
    r = Sig("D:\\UP\\LEARN" + ext, name);
    EXPECT_EQ(r.out, pt::SigLine(kLearnFrom[1].second, Stored("SUB/CALL.NOW")) + "\n") << name;
  }
  r = Sig("D:\\UP\\LEARN" + ext, "CALL.NOW");  // the whole stored name, not its last part
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "quilarc: D:\\UP\\LEARN" + ext + ": no member matches (status 19906)\n" +
                       "status 19906: no member matches\n");
  EXPECT_EQ(r.exitCode, 1);
}

// quilarc sig's output added to a strip list as it stands strips exactly the members with those
// contents, whatever their names, in an upload of either kind (and no member named like a status
// line: there is none in it).
TEST_P(QuilarcSig, RoundTripsThroughTheStripList) {
  const std::string ext = zip() ? ".ZIP" : ".LZH";
  MakeAs(zip(), "LEARN" + ext, kLearnFrom);
  const std::string all = Sig("D:\\UP\\LEARN" + ext).out;
  const std::string one = Sig("D:\\UP\\LEARN" + ext, "AD.TXT").out;
  const Files upload = {{"README.TXT", "The game.\r\n"}, {"X1.TXT", kAd},         {"X2.DOC", kLearnFrom[1].second},
                        {"PLAY.EXE", Exe()},            {"ZERO.DAT", ""},        {"NEAR.TXT", kAd + " "},
                        {"STATUS 0", "a member the status line names\r\n"}};
  for (const bool uploadZip : {true, false}) {
    SCOPED_TRACE(uploadZip ? "into a ZIP upload" : "into an LZH upload");
    const std::string up = std::string("GAME") + (uploadZip ? ".ZIP" : ".LZH");
    for (const bool whole : {false, true}) {
      std::remove(Host("UP/" + up).c_str());
      MakeAs(uploadZip, up, upload);
      Put("NODE/STRIP.LST", whole ? all : one);
      StripList list = LoadStripList(Text("D:\\NODE\\STRIP.LST"));
      const std::string screen = pt::Screen([&] { StripPass(list, Text("D:\\UP\\" + up), Text("D:\\WORK")); });
      FreeStripList(list);
      const std::vector<std::string> left =
          uploadZip ? pt::ZipNames(Host("UP/" + up)) : pt::LzhNames(Host("UP/" + up));
      if (whole) {
        EXPECT_EQ(screen, pt::CrLfLines({pt::Unwanted("X1.TXT"), pt::Unwanted("X2.DOC"), pt::Unwanted("PLAY.EXE"),
                                         pt::Unwanted("ZERO.DAT")}));
        EXPECT_EQ(left, (std::vector<std::string>{"README.TXT", "NEAR.TXT", "STATUS 0"}));
      } else {
        EXPECT_EQ(screen, pt::CrLfLines({pt::Unwanted("X1.TXT")}));
        EXPECT_EQ(left, (std::vector<std::string>{"README.TXT", "X2.DOC", "PLAY.EXE", "ZERO.DAT", "NEAR.TXT", "STATUS 0"}));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Peers, QuilarcSig, ::testing::Values(Kind::Zip, Kind::Lzh), KindName);

// A member that does not extract gets no line, and its failure is the status; the rest are
// still signed. A ZIP needs no extraction: even a damaged member has its record's signature.
TEST_F(QuilarcSig, AnLzhMemberThatDoesNotExtract) {
  lzhtest::Member bad = lzhtest::Stored("BAD.TXT", kAd);
  bad.crc ^= 0x5555;
  Put("UP/BAD.LZH", lzhtest::Archive({bad, lzhtest::Stored("GOOD.TXT", kAd)}));
  qt::RunResult r = Sig("D:\\UP\\BAD.LZH");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, pt::SigLine(kAd, "GOOD.TXT") + "\n");
  EXPECT_EQ(r.err, "quilarc: D:\\UP\\BAD.LZH: member 1: no signature (status 19962)\nstatus 19962: CRC error\n");
}

// The command's name is "sig" and nothing shorter or longer; --help lists it.
TEST_F(QuilarcSig, TheCommandLine) {
  pt::MakeZip(Host("UP"), "A.ZIP", {{"AD.TXT", kAd}});
  for (const std::vector<std::string>& args : {std::vector<std::string>{"sig"}, std::vector<std::string>{"s", "D:\\UP\\A.ZIP"},
                                              std::vector<std::string>{"sigs", "D:\\UP\\A.ZIP"},
                                              std::vector<std::string>{"SIG", "D:\\UP\\A.ZIP"}}) {
    qt::RunOptions o;
    o.args = args;
    o.env = {{"DOSDRIVE_D", root_}};
    const qt::RunResult r = qt::Run(qt::BinPath("quilarc"), o);
    EXPECT_EQ(r.exitCode, 2) << args[0];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("usage: quilarc l|v|x|t|d|a|sig ", 0), 0u) << r.err;
  }
  qt::RunOptions o;
  o.args = {"--help"};
  EXPECT_NE(qt::Run(qt::BinPath("quilarc"), o).out.find("\n  sig ARCHIVE [NAME]  "), std::string::npos);
}

// --- What the deep pass learns -----------------------------------------------------------------

TEST(LearnedSignatures, BesideTheLog) {
  const std::pair<const char*, const char*> cases[] = {
      {"D:\\BBS\\QUILLET.LOG", "D:\\BBS\\QUILLET.SIG"},
      {"DEEP.LOG", "DEEP.SIG"},
      {"D:\\BBS.DIR\\DEEPLOG", "D:\\BBS.DIR\\DEEPLOG.SIG"},
      {"D:/LOGS/deep.log", "D:/LOGS/deep.SIG"},
      {"D:DEEP", "D:DEEP.SIG"},
      {"A.B.C", "A.B.SIG"},
      {"D:\\BBS\\QUILLET.SIG", ""},  // its own learned file
      {"D:\\BBS\\QUILLET.sig", ""},
      {"", ""},
      {"D:\\BBS\\", ""},
  };
  for (const auto& [log, learned] : cases) EXPECT_EQ(LearnedSignaturesPath(Text(log)).str(), learned) << log;
}

class DeepLearning : public pt::DriveTest {
 protected:
  DeepLearning() {
    MkDir("UP");
    MkDir("WORK");
    MkDir("NODE");
    EXPECT_EQ(DosChangeDir(Text("D:\\NODE")), 0);
  }
  std::string Deep(const std::string& upload, const std::string& log = "D:\\NODE\\DEEP.LOG") {
    return pt::Screen([&] { DeepPass(90, 50, Text(upload), Text("D:\\WORK"), Text(log)); });
  }
};

// One line per member deleted, none for a member logged, kept, spared or not deleted, and none
// for one whose copy came out damaged (its bytes are not the member's for sure); the file is
// added to, never shortened, and not made when there is nothing to write into it.
TEST_F(DeepLearning, OneLinePerDeletionAndNoneForAnythingElse) {
  Put("NODE/DEEP.SIG", "=1:00000000 ; learned before\r\n");
  const std::string ad2 = "Another board, another advertisement!\r\n";
  pt::MakeZip(Host("UP"), "GAME.ZIP",
              {{"AD.TXT", kAd}, {"HALF.DAT", pt::ShareBytes(60, 3)}, {"GAME.EXE", Exe()}, {"FILE_ID.DIZ", "spared\r\n"},
               {"SUB/AD2.TXT", ad2}});
  EXPECT_EQ(Deep("D:\\UP\\GAME.ZIP"),
            pt::CrLfLines({pt::Deleted("AD.TXT", 100), pt::Logged("HALF.DAT", 60), pt::Deleted("SUB/AD2.TXT", 100)}));
  const std::string learned = "=1:00000000 ; learned before\r\n" +
                              pt::CrLfLines({pt::SigLine(kAd, "AD.TXT in GAME.ZIP"), pt::SigLine(ad2, "SUB/AD2.TXT in GAME.ZIP")});
  EXPECT_EQ(Get("NODE/DEEP.SIG"), learned);

  // The rewrite is refused (another entry answers to the upload's name): the members stay, and
  // nothing is learned.
  pt::MakeLzh(Host("UP"), "GAME.LZH", {{"AD.TXT", kAd}, {"KEEP.EXE", Exe()}});
  Put("UP/game.lzh", "another upload");
  const std::string refused = pt::Reason(pt::kAccessDenied, Host("UP/GAME.LZH"));
  EXPECT_EQ(Deep("D:\\UP\\GAME.LZH"), pt::CrLfLines({pt::NotDeleted("AD.TXT", 100), refused}));
  EXPECT_EQ(Get("NODE/DEEP.SIG"), learned);
  // ... and with no learned file yet, none is made.
  EXPECT_EQ(Deep("D:\\UP\\GAME.LZH", "D:\\NODE\\OTHER.LOG"), pt::CrLfLines({pt::NotDeleted("AD.TXT", 100), refused}));
  EXPECT_TRUE(Exists("NODE/OTHER.LOG"));
  EXPECT_FALSE(Exists("NODE/OTHER.SIG"));

  // A text member whose record's CRC is wrong: deleted by its share, not learned.
  std::string zip = qt::ReadFile(pt::MakeZip(Host("UP"), "BAD.ZIP", {{"BAD.TXT", kAd}, {"AD.TXT", kAd}}));
  pt::FirstZipMember(zip).Crc(0x12345678);
  qt::WriteFile(Host("UP/BAD.ZIP"), zip);
  EXPECT_EQ(Deep("D:\\UP\\BAD.ZIP"), pt::CrLfLines({pt::Deleted("BAD.TXT", 100), pt::Deleted("AD.TXT", 100)}));
  EXPECT_EQ(Get("NODE/DEEP.SIG"), learned + pt::SigLine(kAd, "AD.TXT in BAD.ZIP") + "\r\n");

  // Without a log there is no learned file.
  pt::MakeZip(Host("UP"), "NOLOG.ZIP", {{"AD.TXT", kAd}});
  EXPECT_EQ(Deep("D:\\UP\\NOLOG.ZIP", ""), pt::CrLfLines({pt::Deleted("AD.TXT", 100)}));
  std::set<std::string> node;
  for (const auto& e : std::filesystem::directory_iterator(Host("NODE"))) node.insert(e.path().filename().string());
  EXPECT_EQ(node, (std::set<std::string>{"DEEP.LOG", "DEEP.SIG", "OTHER.LOG"}));
}

// The loop the README describes: the deep pass deletes an advertisement and learns it; its
// line, copied into the strip list, strips the same advertisement under another name from the
// next upload, of either kind, with deep mode then only logging.
TEST_F(DeepLearning, TheLearningLoop) {
  for (const bool zip : {true, false}) {
    SCOPED_TRACE(zip ? "ZIP" : "LZH");
    const std::string first = zip ? "FIRST.ZIP" : "FIRST.LZH", next = zip ? "NEXT.ZIP" : "NEXT.LZH";
    std::remove(Host("NODE/DEEP.SIG").c_str());
    auto make = [&](const std::string& name, const Files& files) {
      if (zip)
        pt::MakeZip(Host("UP"), name, files);
      else
        pt::MakeLzh(Host("UP"), name, files);
    };
    make(first, {{"ZQ81X.TXT", kAd}, {"GAME.EXE", Exe()}});
    EXPECT_EQ(Deep("D:\\UP\\" + first), pt::CrLfLines({pt::Deleted("ZQ81X.TXT", 100)}));
    const std::string learned = Get("NODE/DEEP.SIG");
    EXPECT_EQ(learned, pt::SigLine(kAd, "ZQ81X.TXT in " + first) + "\r\n");

    Put("NODE/STRIP.LST", "OTHERBBS.TXT\r\n" + learned);
    StripList list = LoadStripList(Text("D:\\NODE\\STRIP.LST"));
    make(next, {{"B4U2.TXT", kAd}, {"GAME.EXE", Exe()}});
    EXPECT_EQ(pt::Screen([&] { StripPass(list, Text("D:\\UP\\" + next), Text("D:\\WORK")); }),
              pt::CrLfLines({pt::Unwanted("B4U2.TXT")}));
    FreeStripList(list);
    EXPECT_EQ(zip ? pt::ZipNames(Host("UP/" + next)) : pt::LzhNames(Host("UP/" + next)), std::vector<std::string>{"GAME.EXE"});
  }
}

}  // namespace
