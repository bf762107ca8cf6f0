// The strip pass over archives made by the peers (Info-ZIP zip, jlha): the lines on the local
// screen byte for byte, the members left as the peers list them, the archive testing clean
// with the peers, and the kept members' bytes unchanged.
#include <gtest/gtest.h>

#include "main/advert.h"
#include "lzh/lzh_test_util.h"
#include "main/strip.h"
#include "passes.h"

namespace {

using pt::Files;

enum class Kind { Zip, Lzh };

class StripPassTest : public pt::DriveTest, public ::testing::WithParamInterface<Kind> {
 protected:
  StripPassTest() { MkDir("UP"); }
  ~StripPassTest() override { FreeStripList(list_); }

  bool zip() const { return GetParam() == Kind::Zip; }
  std::string Archive() const { return Host(zip() ? "UP/GAME.ZIP" : "UP/GAME.LZH"); }
  Text DosArchive() const { return Text(zip() ? "D:\\UP\\GAME.ZIP" : "D:\\UP\\GAME.LZH"); }

  void Make(const Files& files) {
    files_ = files;
    if (zip())
      pt::MakeZip(Host("UP"), "GAME.ZIP", files);
    else
      pt::MakeLzh(Host("UP"), "GAME.LZH", files);
  }
  void List(const std::string& text) {
    Put("STRIP.LST", text);
    list_ = LoadStripList(Text("D:\\STRIP.LST"));
  }
  std::string Strip() {
    return pt::Screen([&] { StripPass(list_, DosArchive()); });
  }
  std::vector<std::string> Names() const { return zip() ? pt::ZipNames(Archive()) : pt::LzhNames(Archive()); }
  bool Clean() const { return zip() ? pt::ZipTestsClean(Archive()) : pt::LzhTestsClean(Archive()); }
  // The name the archive stores for a file given to the peer with "/".
  std::string Stored(const std::string& n) const {
    if (zip()) return n;
    std::string s = n;
    for (char& c : s)
      if (c == '/') c = '\\';
    return s;
  }
  // Every member that should be left has its bytes, as a peer extracts them.
  void ExpectKept(const std::vector<std::string>& kept) {
    EXPECT_EQ(Names(), kept);
    EXPECT_TRUE(Clean());
    if (zip()) {
      for (const auto& [name, bytes] : files_)
        for (const auto& k : kept)
          if (k == name) {
            EXPECT_TRUE(pt::ZipMember(Archive(), name) == bytes) << name;
          }
    } else {
      for (const auto& [name, bytes] : pt::LzhMembers(Archive(), Host("PEER")))
        for (const auto& f : files_)
          if (f.first == name) {
            EXPECT_TRUE(f.second == bytes) << name;
          }
    }
  }

  Files files_;
  StripList list_;
};

Files GameFiles() {
  std::string exe = "MZ";
  for (int i = 0; i < 5000; ++i) exe += static_cast<char>((i * 131 + 7) & 0xFF);
  return {{"README.TXT", "The game.\r\n"},
          {"OTHERBBS.TXT", "Call THE OTHER BBS!\r\n"},
          {"SUB/ADS.TXT", "More ads.\r\n"},
          {"ADVERTISEMENT.TXT", "Yet another board.\r\n"},
          {"file_id.diz", "A game\r\n"},
          {"GAME.EXE", exe}};
}

TEST_P(StripPassTest, ListedMembersAreReportedAndDeleted) {
  Make(GameFiles());
  // Listed twice, in another case, with a trailing space (matches nothing), and a directory
  // written the way the archive stores it.
  List("OTHERBBS.TXT\r\n" + std::string(zip() ? "sub/ads.txt" : "sub\\ads.txt") +
       "\r\nADVERTISEMENT.TXT\r\nFILE_ID.DIZ\r\nREADME.TXT \r\nOTHERBBS.TXT\r\n");
  const std::string screen = Strip();
  EXPECT_EQ(screen, pt::CrLfLines({pt::Unwanted("OTHERBBS.TXT"), pt::Unwanted(Stored("SUB/ADS.TXT")),
                                   pt::Unwanted("ADVERTISEMENT.TXT"), pt::Unwanted("file_id.diz")}));
  // What the lines show, written out: the ZIP name whole, the LZH one after its backslash.
  EXPECT_NE(screen.find(zip() ? "[SUB/ADS.TXT ] ....." : "[ADS.TXT     ] ....."), std::string::npos);
  EXPECT_NE(screen.find("[ADVERTISEMEN] ....."), std::string::npos);
  ExpectKept({"README.TXT", "GAME.EXE"});
}

TEST_P(StripPassTest, AListEntryWithoutTheDirectoryMatchesOnlyMembersStoredWithout) {
  Make({{"ADS.TXT", "top\r\n"}, {"SUB/ADS.TXT", "below\r\n"}, {"KEEP.TXT", "keep\r\n"}});
  List("ADS.TXT\r\n");
  // ADS.TXT as a mask would take SUB/ADS.TXT too; by name only the member itself goes.
  EXPECT_EQ(Strip(), pt::CrLfLines({pt::Unwanted("ADS.TXT")}));
  ExpectKept({"SUB/ADS.TXT", "KEEP.TXT"});
}

TEST_P(StripPassTest, WildcardNamesDeleteOnlyThemselves) {
  Make({{"*.*", "all\r\n"},
        {"A?.TXT", "q\r\n"},
        {"AB.TXT", "ab\r\n"},
        {"LONGFILENAME.TXT", "long\r\n"},
        {"LONGFILEXYZ.TXT", "other long\r\n"},
        {"Q*.TXT", "star\r\n"},
        {"KEEP.DOC", "keep\r\n"}});
  List("*.*\r\nA?.TXT\r\nLONGFILENAME.TXT\r\nQ*.TXT\r\n");
  EXPECT_EQ(Strip(), pt::CrLfLines({pt::Unwanted("*.*"), pt::Unwanted("A?.TXT"), pt::Unwanted("LONGFILENAME.TXT"),
                                   pt::Unwanted("Q*.TXT")}));
  // As masks, *.* would have taken every member, A?.TXT also AB.TXT, LONGFILENAME.TXT also
  // LONGFILEXYZ.TXT (the same 8.3 form).
  ExpectKept({"AB.TXT", "LONGFILEXYZ.TXT", "KEEP.DOC"});
}

TEST_P(StripPassTest, NothingListedNothingWritten) {
  Make(GameFiles());
  const std::string before = qt::ReadFile(Archive());
  List("NOT.HERE\r\n\r\n");
  EXPECT_EQ(Strip(), "");
  EXPECT_TRUE(qt::ReadFile(Archive()) == before) << "an archive without unwanted members was rewritten";
}

TEST_P(StripPassTest, EveryMemberUnwanted) {
  Make({{"A.TXT", "a\r\n"}, {"B.TXT", "b\r\n"}});
  List("a.txt\r\nb.txt\r\n");
  EXPECT_EQ(Strip(), pt::CrLfLines({pt::Unwanted("A.TXT"), pt::Unwanted("B.TXT")}));
  EXPECT_TRUE(Names().empty());
  if (zip()) {
    // An empty archive is still a ZIP archive the peers open.
    int rc = 0;
    pt::Sh("python3 -c 'import sys,zipfile; sys.exit(len(zipfile.ZipFile(sys.argv[1]).namelist()))' " +
               pt::ShellQuote(Archive()),
           &rc);
    EXPECT_EQ(rc, 0);
  } else {
    EXPECT_EQ(qt::ReadFile(Archive()), std::string(1, '\0'));
  }
}

// An LZH archive the strip pass left with no members (the end marker alone), or an LZH upload
// that was an empty file: the advertisement is added to it, and the result tests clean with
// the peers.
TEST_P(StripPassTest, AnLzhArchiveWithNoMembersTakesTheAdvertisement) {
  if (zip()) GTEST_SKIP() << "LZH only";
  for (const bool emptyFile : {false, true}) {
    SCOPED_TRACE(emptyFile ? "empty file" : "every member stripped");
    std::remove(Archive().c_str());
    if (emptyFile) {
      qt::WriteFile(Archive(), "");
    } else {
      Make({{"A.TXT", "a\r\n"}});
      List("a.txt\r\n");
      EXPECT_EQ(Strip(), pt::CrLfLines({pt::Unwanted("A.TXT")}));
      ASSERT_TRUE(Names().empty());
    }
    Put("AD.TXT", "Called the best board in town\r\n");
    const std::string screen = pt::Screen([&] { InsertAdvert(Text("D:\\AD.TXT"), DosArchive()); });
    EXPECT_EQ(screen, pt::CrLfLines({pt::Added("AD.TXT")}));
    EXPECT_EQ(Names(), std::vector<std::string>{"AD.TXT"});
    EXPECT_TRUE(Clean());
  }
}

// A listed member goes alone: members in a long directory whose names the engines hold cut to
// the same 79 characters (one of them listed in full, which no 30-character list entry can
// match) stay, as does everything not listed.
TEST_P(StripPassTest, OnlyTheListedMembersGoWhateverTheirNeighbours) {
  const std::string dir = std::string(75, 'x') + "/";
  Make({{"ADS.TXT", "ad\r\n"}, {dir + "ADS.TXT", "deep\r\n"}, {dir + "ADS.TXX", "deeper\r\n"}, {"KEEP.TXT", "keep\r\n"}});
  List("ADS.TXT\r\n" + Stored(dir + "ADS.TXT") + "\r\n");
  // The long name is longer than any list entry (30 characters): it never matches.
  EXPECT_EQ(Strip(), pt::CrLfLines({pt::Unwanted("ADS.TXT")}));
  ExpectKept({dir + "ADS.TXT", dir + "ADS.TXX", "KEEP.TXT"});
}

// A rewrite the engine cannot make: another entry answers to the upload's name (game.zip beside
// GAME.ZIP), or the disk is full. Every member stays and each line says it was not deleted.
TEST_P(StripPassTest, ARewriteThatFailsSaysSo) {
  for (const bool clash : {true, false}) {
    SCOPED_TRACE(clash ? "name clash" : "full disk");
    std::remove(Archive().c_str());
    Make(GameFiles());
    const std::string other = Host(zip() ? "UP/game.zip" : "UP/game.lzh");
    if (clash) qt::WriteFile(other, "another upload");
    const std::string before = qt::ReadFile(Archive());
    List("OTHERBBS.TXT\r\nADVERTISEMENT.TXT\r\n");
    if (!clash) DosFailWritesAfter(0);
    const std::string screen = Strip();
    DosFailWritesAfter(-1);
    const std::string why = pt::Reason(clash ? pt::kAccessDenied : pt::kDiskFull, Archive());
    EXPECT_EQ(screen, pt::CrLfLines({pt::UnwantedKept("OTHERBBS.TXT"), why, pt::UnwantedKept("ADVERTISEMENT.TXT"), why}));
    EXPECT_TRUE(qt::ReadFile(Archive()) == before);
    if (clash) {
      EXPECT_EQ(qt::ReadFile(other), "another upload");
    }
    std::remove(other.c_str());
    FreeStripList(list_);
  }
}

// A thousand members on the list go in one rewrite, each with its line.
TEST_P(StripPassTest, AThousandUnwantedMembers) {
  Files files;
  std::string list;
  std::vector<std::string> lines;
  for (int i = 0; i < 1000; ++i) {
    const std::string n = "AD" + std::to_string(i) + ".TXT";
    files.emplace_back(n, "ad " + std::to_string(i) + "\r\n");
    list += n + "\r\n";
    lines.push_back(pt::Unwanted(n));
  }
  files.emplace_back("GAME.EXE", std::string(500, '\x90'));
  Make(files);
  List(list);
  EXPECT_EQ(Strip(), pt::CrLfLines(lines));
  ExpectKept({"GAME.EXE"});
}

INSTANTIATE_TEST_SUITE_P(Peers, StripPassTest, ::testing::Values(Kind::Zip, Kind::Lzh),
                         [](const auto& info) { return info.param == Kind::Zip ? "InfoZip" : "Jlha"; });

// Uploads of another kind, or a file that is no archive, are left alone and give no line.
class StripOtherKinds : public pt::DriveTest {};

// Two central records that name one local header (a crafted ZIP): a delete by that position
// would take the member that is to stay as well, so the listed one stays too, and its line
// says so.
TEST_F(StripOtherKinds, AMemberSharingItsDataWithAKeptOneStays) {
  MkDir("UP");
  const std::string arc = pt::MakeZip(Host("UP"), "GAME.ZIP", {{"ADS.TXT", "ad\r\n"}, {"KEEP.TXT", "keep\r\n"}});
  std::string bytes = qt::ReadFile(arc);
  pt::FirstZipMember first(bytes);
  // The second central record, after the first one's 46 bytes and its name (no extra field, no
  // comment), is given the first member's local header offset (field at 42).
  first.Put(first.central + 46 + 7 + 42, 0, 4);
  qt::WriteFile(arc, bytes);
  Put("STRIP.LST", "ADS.TXT\r\n");
  StripList list = LoadStripList(Text("D:\\STRIP.LST"));
  EXPECT_EQ(pt::Screen([&] { StripPass(list, Text("D:\\UP\\GAME.ZIP")); }),
            pt::CrLfLines({pt::UnwantedKept("ADS.TXT"), pt::SharesDataReason(arc)}));
  EXPECT_TRUE(qt::ReadFile(arc) == bytes);
  FreeStripList(list);
}

// A name ends at its first NUL (other archivers put a comment behind it): "ADS.TXT", then a
// NUL and more, is the member ADS.TXT for the list, and goes.
TEST_F(StripOtherKinds, ANameEndsAtItsFirstNul) {
  MkDir("UP");
  const std::string arc = pt::MakeZip(Host("UP"), "GAME.ZIP", {{"ADS.TXTXCMT", "ad\r\n"}, {"KEEP.TXT", "keep\r\n"}});
  std::string bytes = qt::ReadFile(arc);
  pt::FirstZipMember first(bytes);
  first.NameByte(7, '\0');
  qt::WriteFile(arc, bytes);
  Put("STRIP.LST", "ADS.TXT\r\n");
  StripList list = LoadStripList(Text("D:\\STRIP.LST"));
  EXPECT_EQ(pt::Screen([&] { StripPass(list, Text("D:\\UP\\GAME.ZIP")); }), pt::CrLfLines({pt::Unwanted("ADS.TXT")}));
  EXPECT_EQ(pt::ZipNames(arc), std::vector<std::string>{"KEEP.TXT"});
  FreeStripList(list);
}

// "LHA" is an LZH upload too.
TEST_F(StripOtherKinds, LhaIsAnLzhArchive) {
  MkDir("UP");
  const std::string arc = pt::MakeLzh(Host("UP"), "GAME.LHA", {{"ADS.TXT", "ad\r\n"}, {"GAME.DOC", "doc\r\n"}});
  Put("STRIP.LST", "ADS.TXT\r\n");
  StripList list = LoadStripList(Text("D:\\STRIP.LST"));
  EXPECT_EQ(pt::Screen([&] { StripPass(list, Text("D:\\UP\\GAME.LHA")); }), pt::CrLfLines({pt::Unwanted("ADS.TXT")}));
  EXPECT_EQ(pt::LzhNames(arc), std::vector<std::string>{"GAME.DOC"});
  EXPECT_TRUE(pt::LzhTestsClean(arc));
  FreeStripList(list);
}

// The stripped archive's first header is a sound level-0 header of 31 bytes that sums to 0xA1,
// so the archive starts with the bytes a gzip file starts with (1F A1), as one file time in 256
// makes it of a 9-character name. The peers read it as the LZH archive it is.
TEST_F(StripOtherKinds, AnArchiveStartingWithGzipBytesIsListedAsLzh) {
  MkDir("UP");
  lzhtest::Member kept = lzhtest::Stored("ABCDE.TXT", "kept\r\n");
  std::string first;
  for (uint32_t minute = 0; minute < 60 && (first.size() < 2 || first[1] != '\xA1'); ++minute)
    for (uint32_t twoSeconds = 0; twoSeconds < 30 && (first.size() < 2 || first[1] != '\xA1'); ++twoSeconds) {
      kept.stamp = 0x3C210000u | minute << 5 | twoSeconds;  // 2010-01-01 00:MM:SS
      first = lzhtest::Build(kept);
    }
  ASSERT_EQ(first.substr(0, 2), "\x1F\xA1");
  const std::string arc = Host("UP/GAME.LZH");
  qt::WriteFile(arc, lzhtest::Archive({lzhtest::Stored("ADS.TXT", "ad\r\n"), kept}));
  Put("STRIP.LST", "ADS.TXT\r\n");
  StripList list = LoadStripList(Text("D:\\STRIP.LST"));
  EXPECT_EQ(pt::Screen([&] { StripPass(list, Text("D:\\UP\\GAME.LZH")); }), pt::CrLfLines({pt::Unwanted("ADS.TXT")}));
  EXPECT_EQ(qt::ReadFile(arc), first + std::string(1, '\0'));
  EXPECT_EQ(pt::LzhNames(arc), std::vector<std::string>{"ABCDE.TXT"});
  EXPECT_TRUE(pt::LzhTestsClean(arc));
  const auto members = pt::LzhMembers(arc, Host("PEER"));
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0].second, "kept\r\n");
  FreeStripList(list);
}

TEST_F(StripOtherKinds, UntouchedAndSilent) {
  MkDir("UP");
  pt::MakeZip(Host("UP"), "game.zip", {{"ADS.TXT", "ad\r\n"}});
  Put("UP/GAME.TXT", "ADS.TXT\r\n");
  Put("UP/GAME.ARJ", "ADS.TXT");
  Put("UP/BROKEN.ZIP", "this is no archive at all, ADS.TXT");
  Put("UP/BROKEN.LZH", "nor is this, ADS.TXT");
  Put("STRIP.LST", "ADS.TXT\r\n");
  StripList list = LoadStripList(Text("D:\\STRIP.LST"));
  for (const char* up : {"game.zip", "GAME.TXT", "GAME.ARJ", "BROKEN.ZIP", "BROKEN.LZH"}) {
    const std::string before = Get(std::string("UP/") + up);
    EXPECT_EQ(pt::Screen([&] { StripPass(list, Text(std::string("D:\\UP\\") + up)); }), "") << up;
    EXPECT_TRUE(Get(std::string("UP/") + up) == before) << up;
  }
  FreeStripList(list);
}

}  // namespace
