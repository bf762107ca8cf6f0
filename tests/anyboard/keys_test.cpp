// The settings keys of the start-up file: each key's values, the defaults of the keys a file
// lacks, the last of two lines winning, the file forms (a byte-order mark, CR LF, an end mark),
// and the lines that are refused, with their line number.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/settings/keys.h"

namespace {

KeySettings Parse(const std::string& text, bool* ok, std::string* reason = nullptr, int* badLine = nullptr) {
  std::vector<StartLine> lines;
  SplitStartLines(text, &lines);
  KeySettings s;
  size_t bad = 0;
  std::string why;
  *ok = ParseSettingKeys(lines, &s, &bad, &why);
  if (reason) *reason = why;
  if (badLine) *badLine = !*ok && bad < lines.size() ? lines[bad].number : 0;
  return s;
}

TEST(SettingKeys, AFileWithoutKeysGivesTheDefaults) {
  bool ok = false;
  const KeySettings s = Parse("# nothing but a comment\nDOSDRIVE_D=/srv/bbs\n", &ok);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(s.strip);
  EXPECT_FALSE(s.deep);
  EXPECT_FALSE(s.add);
  EXPECT_FALSE(s.randomNames);
  EXPECT_EQ(s.deletePercent, 95);
  EXPECT_EQ(s.logPercent, 70);
  EXPECT_EQ(s.stripList, "");
  EXPECT_EQ(s.work, "");
  for (int line : s.line) EXPECT_EQ(line, 0);
}

struct Good {
  const char* name;
  std::string text;
  bool strip, deep, add, randomNames;
  int deletePercent, logPercent;
  std::string stripList, advertList, log, work;
};

const Good kGood[] = {
    {"AllKeys",
     "STRIP=no\nDEEP=yes\nADD=yes\nRANDOM_NAMES=yes\nSTRIP_LIST=/srv/s.lst\nADVERT_LIST=D:\\ADS.LST\n"
     "LOG=q.log\nDELETE_PERCENT=100\nLOG_PERCENT=0\nWORK=/srv/work\n",
     false, true, true, true, 100, 0, "/srv/s.lst", "D:\\ADS.LST", "q.log", "/srv/work"},
    {"CaseAndBlanks", "  strip = N \n\tDeep=Y\nlog_percent = 007\n", false, true, false, false, 95, 7, "", "", "", ""},
    {"CrLfAndByteOrderMark", "\xEF\xBB\xBFSTRIP=no\r\nDEEP=yes\r\nSTRIP_LIST=a b.lst\r\n", false, true, false, false,
     95, 70, "a b.lst", "", "", ""},
    {"LastOfTwoWins", "DEEP=yes\nDELETE_PERCENT=50\nDEEP=no\nDELETE_PERCENT=60\n", true, false, false, false, 60, 70,
     "", "", "", ""},
    {"EmptyValueIsTheDefault", "STRIP=no\nSTRIP=\nDELETE_PERCENT=10\nDELETE_PERCENT=\n", true, false, false, false,
     95, 70, "", "", "", ""},
    {"EndMarkEndsTheFile", "DEEP=yes\n\x1A" "DEEP=maybe\n", true, true, false, false, 95, 70, "", "", "", ""},
    {"CommentsPassedOver", "; STRIP=no\n# DEEP=banana\n\nDEEP=yes\n", true, true, false, false, 95, 70, "", "", "",
     ""},
};

class SettingKeysGood : public ::testing::TestWithParam<Good> {};

TEST_P(SettingKeysGood, PutsEachKeyInForce) {
  const Good& c = GetParam();
  bool ok = false;
  std::string reason;
  const KeySettings s = Parse(c.text, &ok, &reason);
  ASSERT_TRUE(ok) << reason;
  EXPECT_EQ(s.strip, c.strip);
  EXPECT_EQ(s.deep, c.deep);
  EXPECT_EQ(s.add, c.add);
  EXPECT_EQ(s.randomNames, c.randomNames);
  EXPECT_EQ(s.deletePercent, c.deletePercent);
  EXPECT_EQ(s.logPercent, c.logPercent);
  EXPECT_EQ(s.stripList, c.stripList);
  EXPECT_EQ(s.advertList, c.advertList);
  EXPECT_EQ(s.log, c.log);
  EXPECT_EQ(s.work, c.work);
}

INSTANTIATE_TEST_SUITE_P(Files, SettingKeysGood, ::testing::ValuesIn(kGood),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SettingKeys, RemembersTheLineOfEachKey) {
  bool ok = false;
  const KeySettings s = Parse("# one\r\nDEEP=yes\r\n\r\nLOG=x\r\nDEEP=no\r\n", &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(s.line[kKeyDeep], 5);
  EXPECT_EQ(s.line[kKeyLog], 4);
  EXPECT_EQ(s.line[kKeyStrip], 0);
}

struct Bad {
  const char* name;
  std::string text;
  int line;
  const char* why;
};

const Bad kBad[] = {
    {"YesNoWord", "STRIP=maybe\n", 1, "STRIP is yes or no, not \"maybe\""},
    {"YesNoNumber", "DEEP=yes\nRANDOM_NAMES=1\n", 2, "RANDOM_NAMES is yes or no"},
    {"PercentAbove100", "\n\nDELETE_PERCENT=101\n", 3, "DELETE_PERCENT is a whole number from 0 to 100"},
    {"PercentSign", "LOG_PERCENT=-5\n", 1, "LOG_PERCENT is a whole number"},
    {"PercentWithSymbol", "LOG_PERCENT=70%\n", 1, "LOG_PERCENT"},
    {"PercentLong", "LOG_PERCENT=0070\n", 1, "LOG_PERCENT"},
    {"PathTooLong", "STRIP_LIST=" + std::string(256, 'a') + "\n", 1, "STRIP_LIST: the path is longer than 255"},
    {"NulInValue", std::string("LOG=a\0b\n", 8), 1, "NUL"},
    {"AddWithoutList", "STRIP=yes\nADD=yes\n", 2, "ADD=yes needs ADVERT_LIST"},
    {"BadLineAfterDuplicate", "DEEP=yes\nDEEP=nein\n", 2, "DEEP is yes or no"},
};

class SettingKeysBad : public ::testing::TestWithParam<Bad> {};

TEST_P(SettingKeysBad, IsRefusedNamingTheLineAndTheKey) {
  const Bad& c = GetParam();
  bool ok = true;
  std::string reason;
  int line = 0;
  Parse(c.text, &ok, &reason, &line);
  EXPECT_FALSE(ok);
  EXPECT_EQ(line, c.line);
  EXPECT_NE(reason.find(c.why), std::string::npos) << reason;
}

INSTANTIATE_TEST_SUITE_P(Files, SettingKeysBad, ::testing::ValuesIn(kBad),
                         [](const auto& info) { return std::string(info.param.name); });

KeySettings Answers() {
  KeySettings s;
  s.add = true;
  s.advertList = "/srv/ADS.LST";
  s.strip = false;
  s.deep = true;
  s.deletePercent = 90;
  s.logPercent = 60;
  s.log = "Q.LOG";
  return s;
}

TEST(SettingKeys, WrittenKeysReadBackAsWritten) {
  const KeySettings s = Answers();
  bool ok = false;
  const KeySettings back = Parse(WithSettingKeys("", s), &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(back.add, s.add);
  EXPECT_EQ(back.advertList, s.advertList);
  EXPECT_EQ(back.strip, s.strip);
  EXPECT_EQ(back.deep, s.deep);
  EXPECT_EQ(back.deletePercent, s.deletePercent);
  EXPECT_EQ(back.logPercent, s.logPercent);
  EXPECT_EQ(back.log, s.log);
  EXPECT_EQ(back.randomNames, s.randomNames);
  EXPECT_EQ(back.stripList, s.stripList);
}

TEST(SettingKeys, WritingKeepsEveryOtherLineAndTheLineEnds) {
  const std::string before =
      "# node 1\r\nDOSDRIVE_D=/srv/bbs\r\nSTRIP=yes\r\nWORK=/srv/work\r\nSTRIP=no\r\nDIR=D:\\NODE1\r\n\x1A";
  const std::string after = WithSettingKeys(before, Answers());
  EXPECT_EQ(after,
            "# node 1\r\nDOSDRIVE_D=/srv/bbs\r\nSTRIP=no\r\nWORK=/srv/work\r\nDIR=D:\\NODE1\r\n"
            "ADD=yes\r\nRANDOM_NAMES=no\r\nADVERT_LIST=/srv/ADS.LST\r\nSTRIP_LIST=\r\nDEEP=yes\r\n"
            "DELETE_PERCENT=90\r\nLOG_PERCENT=60\r\nLOG=Q.LOG\r\n\x1A");
}

// The upload checks' keys are not asked: their lines stay as they stand, a second one too.
TEST(SettingKeys, WritingKeepsTheKeysItDoesNotAsk) {
  const std::string before =
      "DUPES=/srv/DUPES.IDX\nDUPES_ACTION=log\nKEYWORDS = WORDS.LST\nDUPES=/srv/OTHER.IDX\nSTRIP=no\n";
  const std::string after = WithSettingKeys(before, Answers());
  EXPECT_EQ(after.substr(0, 80), "DUPES=/srv/DUPES.IDX\nDUPES_ACTION=log\nKEYWORDS = WORDS.LST\nDUPES=/srv/OTHER.IDX\n");
}

TEST(SettingKeys, TheUploadChecksKeys) {
  const struct {
    const char* text;
    bool ok;
    const char* dupes;
    bool refuse;
    const char* keywords;
  } cases[] = {
      {"DUPES=/srv/D.IDX\n", true, "/srv/D.IDX", true, ""},
      {"DUPES_ACTION=LOG\n", true, "", false, ""},
      {"DUPES_ACTION=log\nDUPES_ACTION=\n", true, "", true, ""},
      {"DUPES_ACTION=refuse\n", true, "", true, ""},
      {"keywords=W.LST\n", true, "", true, "W.LST"},
      {"DUPES_ACTION=delete\n", false, "", true, ""},
  };
  for (const auto& c : cases) {
    std::vector<StartLine> lines;
    SplitStartLines(c.text, &lines);
    KeySettings s;
    size_t bad = 0;
    std::string why;
    EXPECT_EQ(ParseSettingKeys(lines, &s, &bad, &why), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_NE(why.find("DUPES_ACTION is refuse or log"), std::string::npos) << why;
      continue;
    }
    EXPECT_EQ(s.dupes, c.dupes);
    EXPECT_EQ(s.dupesRefuse, c.refuse) << c.text;
    EXPECT_EQ(s.keywords, c.keywords);
  }
}

TEST(SettingKeys, WritingAFileOfLfLinesWithoutAFinalLineEnd) {
  const std::string after = WithSettingKeys("\xEF\xBB\xBF" "DIR=/srv/n1", Answers());
  EXPECT_EQ(after.substr(0, 18), "\xEF\xBB\xBF" "DIR=/srv/n1\nADD");
  EXPECT_EQ(after.find('\r'), std::string::npos);
}

}  // namespace
