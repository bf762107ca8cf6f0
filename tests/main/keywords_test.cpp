// The keyword file's form and the score of a member's bytes.
#include <gtest/gtest.h>

#include <string>

#include "main/keywords.h"

namespace {

KeywordList Parse(const std::string& text) {
  KeywordList l;
  int line = 0;
  std::string why;
  EXPECT_TRUE(ParseKeywords(text, &l, &line, &why)) << why;
  return l;
}

int Score(const KeywordList& l, const std::string& bytes) {
  return KeywordScore(l, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TEST(KeywordFile, Form) {
  const KeywordList l = Parse("; words\r\n\r\n  THRESHOLD 10 \r\n4 BBS\r\n-2\tlicense\n+3 the Dark   Star\n5 #Phone\n");
  EXPECT_EQ(l.threshold, 10);
  ASSERT_EQ(l.phrases.size(), 4u);
  EXPECT_EQ(l.phrases[0].text, "BBS");
  EXPECT_EQ(l.phrases[1].weight, -2);
  EXPECT_EQ(l.phrases[1].text, "LICENSE");
  EXPECT_EQ(l.phrases[2].text, "THE DARK   STAR");
  EXPECT_EQ(l.phrases[3].kind, KeywordList::Phrase::Phone);
}

TEST(KeywordFile, Errors) {
  const struct {
    std::string text;
    int line;
    const char* why;
  } cases[] = {
      {"4 BBS\n", 0, "no THRESHOLD line"},
      {"THRESHOLD 0\n", 1, "THRESHOLD is a whole number"},
      {"THRESHOLD ten\n", 1, "THRESHOLD is a whole number"},
      {"THRESHOLD 5\nTHRESHOLD 6\n", 2, "a second THRESHOLD"},
      {"THRESHOLD 5\nBBS 4\n", 2, "a weight (-1000 to 1000) and a phrase"},
      {"THRESHOLD 5\n1001 BBS\n", 2, "a weight (-1000 to 1000)"},
      {"THRESHOLD 5\n4\n", 2, "a weight without a phrase"},
      {"THRESHOLD 5\n4 #fax\n", 2, "the patterns are #phone and #telnet"},
      {"THRESHOLD 5\n4 " + std::string(81, 'x') + "\n", 2, "at most 80"},
  };
  for (const auto& c : cases) {
    KeywordList l;
    int line = -1;
    std::string why;
    EXPECT_FALSE(ParseKeywords(c.text, &l, &line, &why)) << c.text;
    EXPECT_EQ(line, c.line) << c.text;
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
}

TEST(KeywordScore, PhrasesPatternsAndWholeWords) {
  const KeywordList l =
      Parse("THRESHOLD 1\n1 BBS\n10 sysop\n100 #phone\n1000 #telnet\n-500 the end\n");
  const struct {
    const char* name;
    std::string bytes;
    int score;
  } cases[] = {
      {"nothing", "A game of cards.", 0},
      {"a word in any case", "call our bbs", 1},
      {"counted once", "BBS BBS BBS", 1},
      {"part of a word is none", "BBSES and NOSYSOPS", 0},
      {"punctuation bounds a word", "(BBS), sysop!", 11},
      {"seven digits", "Call 555-1234 now", 100},
      {"with the area code", "(555) 555-1234", 100},
      {"dots", "555.555.1234", 100},
      {"eight digits after are no number", "555-12345", 0},
      {"a date is no number", "12-25-1996", 0},
      {"telnet scheme", "TELNET://games.example.com", 1000},
      {"a host and a port", "games.example.com:2323", 1000},
      {"an address and a port", "10.0.0.1:23", 1000},
      {"a time is no host", "at 12:30 or 3.5:10", 0},
      {"a negative weight", "BBS the end", 1 - 500},
  };
  for (const auto& c : cases) EXPECT_EQ(Score(l, c.bytes), c.score) << c.name;
}

TEST(KeywordScore, TextHasNoNul) {
  const std::string text = "\x1B[1;33mCall THE BBS\xB0\xB1\xB2\r\n";
  const std::string program = std::string("MZ\x90\0\x03\0", 6) + "BBS";
  EXPECT_TRUE(IsTextForWords(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  EXPECT_FALSE(IsTextForWords(reinterpret_cast<const uint8_t*>(program.data()), program.size()));
}

}  // namespace
