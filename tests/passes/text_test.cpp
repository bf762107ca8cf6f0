// The pieces of text the passes are made of: DOS text files read line by line and the list
// count, macro expansion, the printable share, the result and log lines, and the random names.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

#include "main/advert.h"
#include "main/deep.h"
#include "main/strip.h"
#include "main/textutil.h"
#include "passes.h"

namespace {

using pt::DriveTest;

class TextFileTest : public DriveTest {
 protected:
  std::vector<std::string> ReadAll(const std::string& bytes) {
    Put("F.TXT", bytes);
    TextFile t;
    EXPECT_EQ(TextOpen(t, Text("D:\\F.TXT")), 0);
    std::vector<std::string> lines;
    Text line;
    while (TextReadLine(t, line)) lines.push_back(line.str());
    EXPECT_EQ(t.error, 0);
    TextClose(t);
    return lines;
  }
};

TEST_F(TextFileTest, LinesEndInCrLfLfOrCrAndAControlZEndsTheText) {
  const struct {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"dos", "one\r\ntwo\r\n", {"one", "two"}},
      {"host", "one\ntwo\n", {"one", "two"}},
      {"lone cr", "one\rtwo", {"one", "two"}},
      {"no final line end", "one\r\ntwo", {"one", "two"}},
      {"empty lines count", "\r\n\r\nx\r\n", {"", "", "x"}},
      {"empty file", "", {}},
      {"control z ends", "one\r\n\x1Atwo\r\n", {"one"}},
      {"control z inside a line", "on\x1A" "e\r\n", {"on"}},
      {"blanks kept", " a \t\r\n", {" a \t"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadAll(c.bytes), c.lines) << c.name;
}

TEST_F(TextFileTest, ALongLineIsCutAt255AndTheRestDropped) {
  // The cut falls across the 4096-byte buffer too.
  const std::string longLine = std::string(5000, 'x');
  auto lines = ReadAll(longLine + "\r\nnext\r\n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string(255, 'x'));
  EXPECT_EQ(lines[1], "next");
  // A CR LF split by the buffer boundary is one line end.
  lines = ReadAll(std::string(4095, 'y') + "\r\nz");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "z");
}

TEST_F(TextFileTest, NumberAsADosReadOfAnInteger) {
  const struct {
    std::string bytes;
    uint16_t err;
    int32_t value;
    const char* nextLine;  // the line read after the number
  } cases[] = {
      {"3\r\nA\r\n", 0, 3, "A"},
      {"  \r\n\r\n\t 12 entries follow\r\nA\r\n", 0, 12, "A"},
      {"+4\tx\nA", 0, 4, "A"},
      {"-2 y\r\nA", 0, -2, "A"},
      {"7", 0, 7, nullptr},
      {"0012\r\nA", 0, 12, "A"},
      {"abc\r\n", 106, 0, nullptr},
      {"3abc\r\n", 106, 0, nullptr},
      {"3.5\r\n", 106, 0, nullptr},
      {"$10\r\n", 106, 0, nullptr},
      {"", 106, 0, nullptr},
      {"\r\n\r\n", 106, 0, nullptr},
      {"-\r\n", 106, 0, nullptr},
      {"99999999999\r\n", 106, 0, nullptr},
      {"\x1A" "3\r\n", 106, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    Put("N.LST", c.bytes);
    TextFile t;
    ASSERT_EQ(TextOpen(t, Text("D:\\N.LST")), 0);
    int32_t v = -999;
    EXPECT_EQ(TextReadNumber(t, &v), c.err);
    if (c.err == 0) {
      EXPECT_EQ(v, c.value);
      Text line;
      EXPECT_EQ(TextReadLine(t, line), c.nextLine != nullptr);
      if (c.nextLine) {
        EXPECT_EQ(line.str(), c.nextLine);
      }
    }
    TextClose(t);
  }
}

// --- Macros -----------------------------------------------------------------------------------

MacroTable Macros(const std::map<std::string, std::string>& over = {}) {
  std::map<std::string, std::string> v = {{"NAME", "JOHN DOE"}, {"LOCA", "SPRINGFIELD, IL"}, {"BAUD", "2400"},
                                          {"NODE", "1"},        {"TBYT", "7"},               {"CONF", "MAIN"},
                                          {"UPFL", "GAME.ZIP"}, {"DATE", "12-31-99"},        {"TIME", "00:00:09"}};
  for (const auto& [k, val] : over) v[k] = val;
  MacroTable t;
  const char* order[] = {"NAME", "LOCA", "BAUD", "NODE", "TBYT", "CONF", "UPFL", "DATE", "TIME"};
  for (int i = 0; i < kMacroCount; ++i) {
    std::memcpy(t.entries[i].name, order[i], 4);
    t.entries[i].value = Text(v[order[i]]);
  }
  return t;
}

TEST(ExpandLine, MacrosAndWhatStaysText) {
  using pt::Left;
  const struct {
    const char* name;
    std::string line;
    std::string want;
    std::map<std::string, std::string> values = {};
  } cases[] = {
      {"two widening macros", "Uploaded by @25LNAME from @25LLOCA",
       "Uploaded by " + Left("JOHN DOE", 25) + " from " + Left("SPRINGFIELD, IL", 25)},
      {"right-aligned node", "@03RNODE", "  1"},
      {"cut to the width", "@02LNAME", "JO"},
      {"empty value stays", "@20LLOCA", "@20LLOCA", {{"LOCA", ""}}},
      {"unknown name stays in capitals", "@20Lxxxx", "@20LXXXX"},
      {"capitals even when nothing matches", "the text @20lfoo!", "the text @20LFOO!"},
      {"letters in either case", "@08lname|", "JOHN DOE|"},
      {"any other alignment letter is right", "@05xTBYT", "    7"},
      {"at the very end of the line", "Name: @08LNAME", "Name: JOHN DOE"},
      {"fewer than seven after the @", "x @20LNAM", "x @20LNAM"},
      {"a line of seven", "@08LNAM", "@08LNAM"},
      {"an inserted value is not expanded again", "[@08LNAME]", "[@04LNODE]", {{"NAME", "@04LNODE"}}},
      {"adjacent macros", "@04LNODE@04LNODE", "1   1   "},
      {"an @ before a macro", "@@08LNAME", "@JOHN DOE"},
      {"width 0 gives no text", "a@00LNAMEb", "ab"},
      {"blank before the digit", "@ 5LNAME", "JOHN "},
      {"plus sign", "@+3LNAME", "JOH"},
      {"minus sign: no text", "<@-1LNAME>", "<>"},
      {"hexadecimal width", "@$ALNAME|", "JOHN DOE  |"},
      {"hexadecimal width in lower case", "@$aLNAME|", "JOHN DOE  |"},
      {"digit then blank is no number", "@5 lname", "@5 lname"},
      {"0x is no number", "@0xlname", "@0xlname"},
      {"all nine names", "@08LDATE @08LTIME @04RBAUD @04LCONF @08LUPFL",
       "12-31-99 00:00:09 2400 MAIN GAME.ZIP"},
  };
  for (const auto& c : cases) {
    MacroTable t = Macros(c.values);
    EXPECT_EQ(ExpandLine(Text(c.line), t).str(), c.want) << c.name;
  }
}

TEST(ExpandLine, AGrowingLineIsCutAt255) {
  MacroTable t = Macros();
  std::string line = std::string(240, '-') + "@99LNAME" + "tail";
  std::string want = (std::string(240, '-') + pt::Left("JOHN DOE", 99) + "tail").substr(0, 255);
  EXPECT_EQ(ExpandLine(Text(line), t).str(), want);
}

// --- Printable share ----------------------------------------------------------------------

TEST(PrintableShare, CountsPrintableAmongCountedBytes) {
  const struct {
    const char* name;
    std::string bytes;
    int share;
  } cases[] = {
      {"empty", "", 100},
      {"only line ends", "\r\n\r\n\n\r", 100},
      {"60 letters in lines", std::string(20, 'a') + "\r\n" + std::string(20, 'b') + "\r\n" + std::string(20, 'c') + "\r\n", 100},
      {"50 letters, 50 NUL", std::string(50, 'x') + std::string(50, '\0'), 50},
      {"space and tilde are printable", " ~", 100},
      {"tab, DEL, 0x1F, 0x80 are not", "A\tB\x7F" "C\x1F" "D\x80", 50},
      {"rounded down", "ab\x01", 66},
      {"one printable in 101", "a" + std::string(100, '\xFF'), 0},
      {"all binary", std::string(10, '\0'), 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PrintableShare(reinterpret_cast<const uint8_t*>(c.bytes.data()), static_cast<uint32_t>(c.bytes.size())),
              c.share)
        << c.name;
  for (int p : {0, 1, 49, 50, 97, 99, 100}) {
    const std::string b = pt::ShareBytes(p, 3);
    EXPECT_EQ(PrintableShare(reinterpret_cast<const uint8_t*>(b.data()), static_cast<uint32_t>(b.size())), p);
  }
}

// --- Result and log lines ------------------------------------------------------------------------

TEST(ResultLines, SeventyTwoCharactersEach) {
  const struct {
    std::string got, want;
  } cases[] = {
      {UnwantedLine(Text("ADS.TXT")).str(), "[ADS.TXT     ] " + pt::Dots(45) + " [UNWANTED!]"},
      {UnwantedLine(Text("ADVERTISEMENT.TXT")).str(), "[ADVERTISEMEN] " + pt::Dots(45) + " [UNWANTED!]"},
      {UnwantedLine(Text("SUB\\ADS.TXT")).str(), "[ADS.TXT     ] " + pt::Dots(45) + " [UNWANTED!]"},
      {UnwantedLine(Text("SUB/ADS.TXT")).str(), "[SUB/ADS.TXT ] " + pt::Dots(45) + " [UNWANTED!]"},
      {UnwantedLine(Text("ADS.TXT"), false).str(), "[ADS.TXT     ] " + pt::Dots(32) + " [UNWANTED, NOT DELETED!]"},
      {DeepResultLine(DeepOutcome::Deleted, Text("ADS.TXT"), 97).str(),
       "[ADS.TXT     ] " + pt::Dots(34) + " [ 97% ASCII, DELETED!]"},
      {DeepResultLine(DeepOutcome::Deleted, Text("E"), 100).str(), "[E           ] " + pt::Dots(34) + " [100% ASCII, DELETED!]"},
      {DeepResultLine(DeepOutcome::NotDeleted, Text("ADS.TXT"), 97).str(),
       "[ADS.TXT     ] " + pt::Dots(30) + " [ 97% ASCII, NOT DELETED!]"},
      {DeepResultLine(DeepOutcome::Logged, Text("SUB/ADS.TXT"), 5).str(),
       "[SUB/ADS.TXT ] " + pt::Dots(35) + " [  5% ASCII, LOGGED!]"},
      {DeepResultLine(DeepOutcome::Logged, Text("A/LONG/NAME.TXT"), 0).str(),
       "[A/LONG/NAME.] " + pt::Dots(35) + " [  0% ASCII, LOGGED!]"},
      {DeepResultLine(DeepOutcome::NameTaken, Text("STRIP.LST"), 0).str(),
       "[STRIP.LST   ] " + pt::Dots(30) + " [NAME TAKEN, NOT WEIGHED!]"},
      {AddedLine(Text("D:\\WORK\\ADVERT.TXT")).str(), "[ADVERT.TXT  ] " + pt::Dots(48) + " [ADDED!]"},
      {AddedLine(Text("48213907.615")).str(), "[48213907.615] " + pt::Dots(48) + " [ADDED!]"},
      {AddedLine(Text("ADVERT.TXT"), AddOutcome::NotAdded).str(), "[ADVERT.TXT  ] " + pt::Dots(44) + " [NOT ADDED!]"},
      {AddedLine(Text("ADVERT~1.TXT"), AddOutcome::AlreadyThere).str(),
       "[ADVERT~1.TXT] " + pt::Dots(40) + " [ALREADY ADDED!]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got, c.want);
    EXPECT_EQ(c.got.size(), 72u) << c.got;
  }
}

TEST(ResultLines, LogLineFields) {
  EXPECT_EQ(DeepLogLine(true, Text("D:\\UP\\GAME.ZIP"), Text("ADS.TXT"), 97).str(),
            std::string("! GAME.ZIP") + std::string(5, ' ') + "ADS.TXT" + std::string(6, ' ') + "97% Ascii");
  EXPECT_EQ(DeepLogLine(false, Text("C:\\UPLOADS\\VERYLONGNAME.ZIP"), Text("SUB/README.TXT"), 100).str(),
            std::string("? VERYLONGNAME SUB/README.T 100% Ascii"));
  EXPECT_EQ(DeepLogLine(false, Text("GAME.LZH"), Text("X"), 0).str(), std::string("? GAME.LZH") + std::string(5, ' ') + "X" + std::string(12, ' ') + "0% Ascii");
  // Control bytes of the names (an escape sequence that clears the screen, a bell, a C1 CSI)
  // are written as "?"; printable bytes and CP437 letters above 0x9F stay.
  EXPECT_EQ(DeepLogLine(true, Text("UP\\\x07GAME.ZIP"), Text("\x1B[2J\x9B" "1m\xA4.TXT"), 99).str(),
            std::string("! ?GAME.ZIP    ?[2J?1m\xA4.TXT 99% Ascii"));
  EXPECT_EQ(DeepLogLine(false, Text("A.ZIP"), Text(std::string("\0\x7F\r\n", 4)), 1).str(),
            std::string("? A.ZIP        ????         1% Ascii"));
}

// --- Random names and draws -----------------------------------------------------------------

TEST(Random, NamesAreEightDigitsADotAndThree) {
  const std::regex shape("[0-9]{8}\\.[0-9]{3}");
  std::set<std::string> seen;
  int digitCount[10] = {};
  SeedRandom(12345);
  for (int i = 0; i < 2000; ++i) {
    const std::string n = RandomAdvertName().str();
    ASSERT_TRUE(std::regex_match(n, shape)) << n;
    seen.insert(n);
    for (char c : n)
      if (c != '.') ++digitCount[c - '0'];
  }
  EXPECT_GT(seen.size(), 1990u) << "names repeat";
  // 22000 digits: each of the ten about 2200 times.
  for (int d = 0; d < 10; ++d) EXPECT_NEAR(digitCount[d], 2200, 250) << d;
}

TEST(Random, DrawsAreEvenAndFollowTheSeed) {
  for (uint32_t n : {1u, 2u, 3u, 7u, 10u}) {
    std::vector<int> hits(n);
    SeedRandom(1);
    for (int i = 0; i < 70000; ++i) {
      uint32_t r = RandomBelow(n);
      ASSERT_LT(r, n);
      ++hits[r];
    }
    for (uint32_t k = 0; k < n; ++k) EXPECT_NEAR(hits[k], 70000.0 / n, 70000.0 / n * 0.05) << n << " " << k;
  }
  // The same seed gives the same draws; another seed others.
  std::vector<uint32_t> a, b, c;
  SeedRandom(99);
  for (int i = 0; i < 20; ++i) a.push_back(RandomBelow(1000));
  SeedRandom(99);
  for (int i = 0; i < 20; ++i) b.push_back(RandomBelow(1000));
  SeedRandom(100);
  for (int i = 0; i < 20; ++i) c.push_back(RandomBelow(1000));
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
}

}  // namespace
