// An earlier run's advertisement known by its template: macro fields of any value (or the
// macro's own text where its value was empty), lines cut at 255 characters, and a text that
// ends with such a copy.
#include <gtest/gtest.h>

#include <string>

#include "main/adpattern.h"
#include "passes/passes.h"

namespace {

AdvertPattern Of(const std::string& templ) {
  AdvertPattern p;
  size_t start = 0;
  while (start < templ.size()) {
    size_t end = templ.find("\r\n", start);
    p.lines.push_back(LinePattern(Text(templ.substr(start, end - start))));
    start = end + 2;
  }
  // The measures as the loader takes them, through a template file.
  return p;
}

class PatternTest : public pt::DriveTest {
 protected:
  AdvertPattern Load(const std::string& templ) {
    Put("AD.TXT", templ);
    AdvertPattern p;
    EXPECT_TRUE(LoadAdvertPattern(Text("D:\\AD.TXT"), &p));
    EXPECT_EQ(p.lines.size(), Of(templ).lines.size());
    return p;
  }
};

TEST_F(PatternTest, CopiesOfTheTemplateMatchWhateverTheValues) {
  const struct {
    const char* name;
    std::string templ, copy;
    bool match;
  } cases[] = {
      {"the time differs", "Got it @08RTIME\r\n", "Got it 09:05:03\r\n", true},
      {"another width of value is no copy", "Got it @08RTIME\r\n", "Got it 9:05:03\r\n", false},
      {"a field's width is any bytes", "[@05RTBYT]\r\n", "[  500]\r\n", true},
      {"the literal text around a field must be there", "[@05RTBYT]\r\n", "(  500)\r\n", false},
      {"an empty value left the macro's own text", "From @20LLOCA!\r\n", "From @20LLOCA!\r\n", true},
      {"the macro's text in capitals only", "From @20lloca!\r\n", "From @20lloca!\r\n", false},
      {"small letters after a width become capitals", "x @20lfoo y\r\n", "x @20LFOO y\r\n", true},
      {"an unknown name stays as it stands", "x @20LFOO y\r\n", "x abcdefghijklmnopqrst y\r\n", false},
      {"a width of 00 gives nothing", "a@00LNAMEb\r\n", "ab\r\n", true},
      {"a hexadecimal width", "[@$ALNAME]\r\n", "[JOHN DOE  ]\r\n", true},
      {"a blank and a digit", "[@ 3RNODE]\r\n", "[  1]\r\n", true},
      {"two lines, both needed", "Line one @02LNODE\r\nThe Board BBS\r\n", "Line one 7 \r\nThe Board BBS\r\n", true},
      {"a line missing", "Line one @02LNODE\r\nThe Board BBS\r\n", "Line one 7 \r\n", false},
      {"a line too many", "A\r\n", "A\r\nB\r\n", false},
      {"no CR LF at the end", "A @02LNODE\r\n", "A 1 ", false},
      {"the other board's text", "Uploaded to THE BOARD\r\n", "Uploaded to OTHER BBS\r\n", false},
      {"a line cut at 255 inside a field", std::string(240, 'x') + "@20LNAME\r\n",
       std::string(240, 'x') + "JOHN DOE       \r\n", true},
      // A template line is read up to 255 characters: a macro cut there is text.
      {"a macro cut off by the line's length", std::string(250, 'x') + "@20LNAME\r\n",
       std::string(250, 'x') + "@20LN\r\n", true},
      {"a line cut at 255 in the text after a field", "@10LNAME" + std::string(250, 'y') + "\r\n",
       "JOHN DOE  " + std::string(245, 'y') + "\r\n", true},
      {"a cut line must have 255", "@10LNAME" + std::string(250, 'y') + "\r\n",
       "JOHN DOE  " + std::string(244, 'y') + "\r\n", false},
  };
  for (const auto& c : cases) {
    const AdvertPattern p = Load(c.templ);
    EXPECT_EQ(MatchesAdvertPattern(p, c.copy), c.match) << c.name;
  }
}

// Thirty fields in one line, each either its width or its own text: the match is found (or
// refused) without trying every combination.
TEST_F(PatternTest, ManyFieldsInALine) {
  std::string templ, copy;
  for (int i = 0; i < 30; ++i) {
    templ += "@08LNAME";
    copy += i % 3 == 0 ? "@08LNAME" : "12345678";
  }
  const AdvertPattern p = Load(templ + "\r\n");
  EXPECT_TRUE(MatchesAdvertPattern(p, copy + "\r\n"));
  EXPECT_FALSE(MatchesAdvertPattern(p, copy + "x\r\n"));
}

TEST_F(PatternTest, ATextEndingWithACopy) {
  const std::string templ = "Call @20LNAME at @08RTIME\r\nTHE BOARD BBS\r\n";
  const std::string copy = "Call JOHN DOE             at 12:00:01\r\nTHE BOARD BBS\r\n";
  const struct {
    const char* name;
    std::string text;
    size_t at;  // npos: none
  } cases[] = {
      {"after a line end", "notes\r\n" + copy, 7},
      {"the whole text", copy, 0},
      {"not on a line of its own", "notes" + copy, std::string::npos},
      {"text after it", "notes\r\n" + copy + "more\r\n", std::string::npos},
      {"only the last line", "notes\r\nTHE BOARD BBS\r\n", std::string::npos},
      {"a lone LF before it", "notes\n" + copy, 6},
      {"empty", "", std::string::npos},
  };
  const AdvertPattern p = Load(templ);
  for (const auto& c : cases) EXPECT_EQ(AdvertAtTextEnd(p, c.text), c.at) << c.name;
}

TEST(LiteralPattern, OnlyTheVeryBytes) {
  const AdvertPattern p = LiteralPattern("ad @08RTIME");
  EXPECT_TRUE(MatchesAdvertPattern(p, "ad @08RTIME"));
  EXPECT_FALSE(MatchesAdvertPattern(p, "ad 12:00:00"));
  EXPECT_EQ(AdvertAtTextEnd(p, "x\r\nad @08RTIME"), 3u);
  EXPECT_EQ(AdvertAtTextEnd(p, "xad @08RTIME"), std::string::npos);
  EXPECT_EQ(AdvertAtTextEnd(LiteralPattern(""), "text"), std::string::npos);
}

}  // namespace
