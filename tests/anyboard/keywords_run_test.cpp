// KEYWORDS=FILE: an advertisement whose share deep mode would keep (an ANSI screen) is deleted
// by its words, learned, and logged; documentation and programs that hold a word or two stay.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "anyboard/anyboard.h"

namespace {

using at::Board;

// An ANSI screen of another board: escape codes and block characters (about 60 % printable).
std::string AnsiAdvert() {
  std::string s;
  for (int i = 0; i < 20; ++i) s += "\x1B[1;3" + std::to_string(i % 8) + "m\xDB\xDB\xB1\xB1\xB0";
  return s + "\r\n  THE DARK STAR BBS  *  Sysop: Vega  *  (555) 555-0199  *  darkstar.example.com:2323\r\n" + s;
}

const pt::Files kMembers = {
    {"WELCOME.ANS", AnsiAdvert()},
    {"README.TXT", "Starfall 1.2. Runs on any node of a network game. Press F1 for help.\r\n"},
    {"GAME.EXE", std::string("MZ\0\0", 4) + "BBS Sysop baud node 555-1234" + qt::BinaryData(2000, 3)},
};

struct Kind {
  const char* name;
};
const Kind kKinds[] = {{"Zip"}, {"Lzh"}, {"Arj"}};

class ByWords : public ::testing::TestWithParam<Kind> {};

TEST_P(ByWords, AnAnsiAdvertisementGoesTheRestStays) {
  const std::string kind = GetParam().name;
  Board b;
  const std::string up = kind == "Zip" ? b.Zip("game.zip", kMembers)
                         : kind == "Lzh" ? b.Lzh("game.lzh", kMembers)
                                         : b.Arj("game.arj", kMembers);
  qt::WriteFile(b.root + "/WORDS.LST",
                "; other boards\r\nTHRESHOLD 10\r\n4 BBS\r\n3 sysop\r\n2 node\r\n2 baud\r\n5 #phone\r\n5 #telnet\r\n");
  b.Settings("STRIP_LIST=" + b.stripList + "\nKEYWORDS=WORDS.LST\nLOG=QUILLET.LOG\n");
  const qt::RunResult r = b.Run({"--upload", up, "-f", b.settings});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("[WELCOME.ANS ] " + pt::Dots(32) + " [ADVERT WORDS, DELETED!]"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("README"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("GAME.EXE"), std::string::npos) << r.out;
  std::vector<std::string> names = kind == "Zip" ? pt::ZipNames(up) : kind == "Lzh" ? pt::LzhNames(up) : pt::ArjNames(up);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"GAME.EXE", "README.TXT"}));
  EXPECT_TRUE(kind == "Zip" ? pt::ZipTestsClean(up) : kind == "Lzh" ? pt::LzhTestsClean(up) : pt::ArjTestsClean(up));
  const std::string log = qt::ReadFile(b.root + "/QUILLET.LOG");
  EXPECT_NE(log.find("! " + pt::Left("game." + std::string(kind == "Zip" ? "zip" : kind == "Lzh" ? "lzh" : "arj"), 12) +
                     " WELCOME.ANS  "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("% Ascii, advert words 17 of 10\r\n"), std::string::npos) << log;
  EXPECT_EQ(qt::ReadFile(b.root + "/QUILLET.SIG"),
            pt::SigLine(AnsiAdvert(), "WELCOME.ANS in game." + std::string(kind == "Zip" ? "zip" : kind == "Lzh" ? "lzh" : "arj")) +
                "\r\n");
}

INSTANTIATE_TEST_SUITE_P(Kinds, ByWords, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ByWords, ABadKeywordFileStopsTheRunBeforeAnything) {
  Board b;
  const std::string up = b.Zip("game.zip", kMembers);
  const std::string before = qt::ReadFile(up);
  qt::WriteFile(b.root + "/WORDS.LST", "THRESHOLD 10\r\n4 BBS\r\nsysop 3\r\n");
  b.Settings("STRIP_LIST=" + b.stripList + "\nKEYWORDS=WORDS.LST\n");
  qt::RunResult r = b.Run({"--upload", up, "-f", b.settings});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("WORDS.LST: line 3: a line is THRESHOLD n"), std::string::npos) << r.err;
  EXPECT_EQ(qt::ReadFile(up), before);
  b.Settings("STRIP_LIST=" + b.stripList + "\nKEYWORDS=NONE.LST\n");
  r = b.Run({"--upload", up, "-f", b.settings});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("KEYWORDS=NONE.LST"), std::string::npos) << r.err;
  EXPECT_EQ(qt::ReadFile(up), before);
}

}  // namespace
