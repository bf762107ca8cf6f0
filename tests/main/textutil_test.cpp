// The main program's small text helpers.
#include <gtest/gtest.h>

#include "main/textutil.h"

namespace {

// Padding goes after the text for Left and before it for Right, so "97" in width 3 becomes " 97".
// A text exactly as wide as asked comes back unchanged, and a width of zero or below gives an
// empty text.
TEST(PadText, CutsPadsOrKeeps) {
  const struct {
    const char* text;
    int width;
    Align align;
    const char* want;
  } cases[] = {
      {"ADS.TXT", 12, Align::Left, "ADS.TXT     "},
      {"97", 3, Align::Right, " 97"},
      {"5", 3, Align::Right, "  5"},
      {"100", 3, Align::Right, "100"},
      {"ADVERTISEMENT.TXT", 12, Align::Left, "ADVERTISEMEN"},
      {"ADVERTISEMENT.TXT", 12, Align::Right, "ADVERTISEMEN"},  // a cut keeps the start either way
      {"JOHN DOE", 2, Align::Left, "JO"},
      {"1", 3, Align::Right, "  1"},
      {"EXACT", 5, Align::Left, "EXACT"},
      {"EXACT", 5, Align::Right, "EXACT"},
      {"", 4, Align::Left, "    "},
      {"", 4, Align::Right, "    "},
      {"TEXT", 0, Align::Left, ""},
      {"TEXT", -3, Align::Right, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PadText(Text(c.text), c.width, c.align).str(), c.want) << c.text << " / " << c.width;
}

TEST(PadText, WidthBeyondTheTextLimitStopsAt255) {
  // The width is capped, not wrapped: 300 cut to one byte would give 44.
  EXPECT_EQ(PadText(Text("A"), 300, Align::Left).size(), 255);
  // 254 spaces and the "A" make exactly 255, with the text still at the right end.
  EXPECT_EQ(PadText(Text("A"), 255, Align::Right), Text::Repeat(' ', 254) + "A");
}

// The backslash alone is searched for, so a slash or a drive colon stays in the result, and a path
// ending in a backslash gives an empty name.
TEST(FileNamePart, AfterTheLastBackslash) {
  const struct {
    const char* path;
    const char* want;
  } cases[] = {
      {"C:\\BBS\\UP\\GAME.ZIP", "GAME.ZIP"},
      {"GAME.ZIP", "GAME.ZIP"},  // no backslash: the whole text
      {"SUB\\ADS.TXT", "ADS.TXT"},
      {"SUB/ADS.TXT", "SUB/ADS.TXT"},  // only a backslash separates here
      {"C:GAME.ZIP", "C:GAME.ZIP"},
      {"C:\\BBS\\", ""},
      {"\\", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FileNamePart(Text(c.path)).str(), c.want) << c.path;
}

// Two is a minimum width only: 7 becomes "07", while 123 keeps all its digits.
TEST(TwoDigits, ZeroBeforeASingleDigit) {
  const struct {
    int n;
    const char* want;
  } cases[] = {{0, "00"}, {7, "07"}, {9, "09"}, {10, "10"}, {12, "12"}, {59, "59"}, {123, "123"}};
  for (const auto& c : cases) EXPECT_EQ(TwoDigits(c.n).str(), c.want) << c.n;
}

// The year is reduced to its last two digits, so 2000 gives "00". In the first row the 4 and the
// 99 appear in neither text.
TEST(DateTimeText, MonthDayYearAndTwentyFourHourClock) {
  const struct {
    DosDateTime t;
    const char* date;
    const char* time;
  } cases[] = {
      {{1996, 3, 7, 4, 9, 5, 3, 99}, "03-07-96", "09:05:03"},
      {{1999, 12, 31, 5, 0, 0, 9, 0}, "12-31-99", "00:00:09"},
      {{2000, 1, 1, 6, 23, 59, 59, 50}, "01-01-00", "23:59:59"},
      {{2024, 10, 10, 4, 12, 30, 0, 0}, "10-10-24", "12:30:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DateText(c.t).str(), c.date);
    EXPECT_EQ(TimeText(c.t).str(), c.time);
  }
}

// No dot is needed: GAMEZIP gives "ZIP". Case is kept, and a text shorter than three characters
// comes back whole.
TEST(UploadKind, LastThreeCharactersExactly) {
  const struct {
    const char* path;
    const char* want;
  } cases[] = {
      {"C:\\UP\\GAME.ZIP", "ZIP"}, {"C:\\UP\\GAME.zip", "zip"}, {"C:\\UP\\ARC.LZH", "LZH"},
      {"C:\\UP\\ARC.LHA", "LHA"},  {"C:\\UP\\NOTE.TXT", "TXT"}, {"C:\\UP\\GAMEZIP", "ZIP"},
      {"ZIP", "ZIP"},              {"IP", "IP"},                {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(UploadKind(Text(c.path)).str(), c.want) << c.path;
}

}  // namespace
