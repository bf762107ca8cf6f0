// The one rule of path separators: "\" and "/" alike, a drive's colon ending the directory part.
#include "arcsupport/pathsep.h"

#include <gtest/gtest.h>

namespace {

struct MarkCase {
  const char* path;
  // Zero-based index of the rightmost mark, or -1 without one: "D:\A\B.C" has marks at 1, 2 and 4,
  // giving 4.
  int last;  // LastPathMark
};

TEST(PathSep, LastMark) {
  const MarkCase cases[] = {
      {"", -1},          {"NAME.TXT", -1},       {"\\", 0},          {"/", 0},
      {"D:", 1},         {"D:NAME", 1},          {"D:\\A\\B.C", 4},  {"A/B\\C/D", 5},
      {"SUB\\", 3},      {"A:B/C", 3},           {"..\\..\\X", 5},   {"D:/DIR/F", 6},
  };
  for (const MarkCase& c : cases) EXPECT_EQ(LastPathMark(Text(c.path)), c.last) << c.path;
}

TEST(PathSep, SeparatorsBothWays) {
  // The counter is an int because a char can't reach 256, so the loop would never end.
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    EXPECT_EQ(IsPathSeparator(ch), ch == '\\' || ch == '/') << c;
    EXPECT_EQ(IsPathMark(ch), ch == '\\' || ch == '/' || ch == ':') << c;
  }
  // Separators convert one for one: a doubled pair stays doubled, and the colon is kept.
  EXPECT_EQ(ToBackslashes(Text("a/b\\c//d:/")), Text("a\\b\\c\\\\d:\\"));
  EXPECT_EQ(ToSlashes(Text("a/b\\c\\\\d:\\")), Text("a/b/c//d:/"));
  EXPECT_EQ(ToBackslashes(Text("")), Text(""));
  // Converting back doesn't restore a mixed path, since both marks have become one.
  EXPECT_EQ(ToSlashes(ToBackslashes(Text("X/Y\\Z"))), Text("X/Y/Z"));
}

}  // namespace
