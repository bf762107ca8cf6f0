// The description file's text: other boards' lines removed by the strip list's ~ lines, the
// board's tag added once within 45 columns and 10 lines, the line ends and end mark kept.
#include <gtest/gtest.h>

#include <string>

#include "main/describe.h"
#include "main/strip.h"
#include "passes.h"

namespace {

using pt::DriveTest;

struct CleanCase {
  const char* name;
  const char* list;  // the strip list's lines
  const char* tag;
  std::string in, out;  // out empty: unchanged
};

const std::string kGame = "Cool Game v1.2\r\nThe best game of the year\r\n";
const std::string kTen = [] {
  std::string s;
  for (int i = 1; i <= 10; ++i) s += "line " + std::to_string(i) + "\r\n";
  return s;
}();

const CleanCase kClean[] = {
    {"NothingAsked", "", "", kGame + "Uploaded to Other BBS\r\n", ""},
    {"PatternLineRemovedInAnyCase", "~other bbs\r\n", "", kGame + "-- Uploaded to OTHER BBS --\r\n",
     kGame},
    {"EveryPatternCounts", "~other bbs\r\n~555-0199\r\nGAME.EXE\r\n", "",
     "Call 555-0199\r\n" + kGame + "other bbs rules\r\n", kGame},
    {"NamesAndSignaturesAreNoPatterns", "Cool Game\r\n=10:0000ABCD\r\n~\r\n", "", kGame, ""},
    {"TagAdded", "", "Checked by Quillet BBS", kGame, kGame + "Checked by Quillet BBS\r\n"},
    {"TagNotTwice", "", "Checked by Quillet BBS", kGame + "checked by quillet bbs  \r\n", ""},
    {"TagCutTo45Columns", "", "0123456789012345678901234567890123456789012345678", kGame,
     kGame + "012345678901234567890123456789012345678901234\r\n"},
    {"TagNotPastTenLines", "", "Checked by Quillet BBS", kTen, ""},
    {"RemovedLinesMakeRoomForTheTag", "~line 10\r\n", "Checked by Quillet BBS", kTen,
     kTen.substr(0, kTen.find("line 10")) + "Checked by Quillet BBS\r\n"},
    {"TrailingBlankLinesGoBeforeTheTag", "", "Ours", kGame + "\r\n\r\n", kGame + "Ours\r\n"},
    {"UnixLineEndsKept", "~other", "Ours", "Game\nOther BBS\n", "Game\nOurs\n"},
    {"EndMarkKeptAtTheEnd", "", "Ours", kGame + "\x1A", kGame + "Ours\r\n\x1A"},
    {"NoLineEndAtTheEnd", "", "Ours", "Game", "Game\r\nOurs\r\n"},
};

class Clean : public DriveTest, public ::testing::WithParamInterface<CleanCase> {};

TEST_P(Clean, Lines) {
  const CleanCase& c = GetParam();
  Put("STRIP.LST", c.list);
  StripList list = LoadStripList(Text("D:\\STRIP.LST"));
  bool changed = true;
  const std::string got = CleanDescription(c.in, &list, c.tag, &changed);
  const std::string want = c.out.empty() ? c.in : c.out;
  EXPECT_EQ(got, want);
  EXPECT_EQ(changed, !c.out.empty());
  FreeStripList(list);
}

INSTANTIATE_TEST_SUITE_P(Descriptions, Clean, ::testing::ValuesIn(kClean),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
