// A second run on an upload adds nothing twice: the advertisement an earlier run left (another
// time of day, another caller, another of the board's templates) is known by its template.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "anyboard/anyboard.h"

namespace {

using at::Board;

struct Kind {
  const char* name;
  const char* file;
};
const Kind kKinds[] = {{"Zip", "game.zip"}, {"Lzh", "game.lzh"}, {"Arj", "game.arj"}, {"Text", "notes.txt"}};

std::vector<std::string> Names(const std::string& kind, const std::string& up) {
  if (kind == "Zip") return pt::ZipNames(up);
  if (kind == "Lzh") return pt::LzhNames(up);
  return pt::ArjNames(up);
}

bool TestsClean(const std::string& kind, const std::string& up) {
  if (kind == "Zip") return pt::ZipTestsClean(up);
  if (kind == "Lzh") return pt::LzhTestsClean(up);
  return pt::ArjTestsClean(up);
}

class Rerun : public ::testing::TestWithParam<Kind> {};

// Two templates that both quote the time, the caller and the upload; runs at other times by
// other callers, each drawing either template: the upload holds one advertisement.
TEST_P(Rerun, AddsTheAdvertisementOnce) {
  const std::string kind = GetParam().name;
  Board b;
  std::string up;
  if (kind == "Zip") up = b.Zip(GetParam().file);
  if (kind == "Lzh") up = b.Lzh(GetParam().file);
  if (kind == "Arj") up = b.Arj(GetParam().file);
  if (kind == "Text") {
    up = b.files + "/" + GetParam().file;
    qt::WriteFile(up, "The uploader's notes.\r\n\x1A\x1A");
  }
  qt::WriteFile(b.advertTemplate, "Uploaded by @20LNAME at @08RTIME on @08LDATE\r\nTHE BOARD BBS @12LUPFL\r\n");
  qt::WriteFile(b.root + "/ADVERT2.TXT", "THE BOARD BBS, node @02LNODE, @05RTBYT blocks at @08RTIME\r\n");
  qt::WriteFile(b.advertList, "2\r\n" + b.advertTemplate + "\r\n" + b.root + "/ADVERT2.TXT\r\n");
  b.Settings("STRIP=no\nADD=yes\nADVERT_LIST=" + b.advertList + "\n");
  const char* times[] = {"1996-03-07 09:05:03", "1996-03-08 17:41:59", "1997-01-01 00:00:00",
                         "1998-06-30 12:34:56", "1999-12-31 23:59:58", "2000-02-29 01:02:03"};
  std::string afterFirst;
  for (int i = 0; i < 6; ++i) {
    qt::RunOptions o;
    o.fixedTime = times[i];
    std::vector<std::string> args = {"--upload", up, "-f", b.settings, "--node", std::to_string(i + 1)};
    const std::string caller = i % 2 ? "Rick Greer" : "Sparrow";
    dt::Caller c = dt::Caller();
    c.name = caller;
    c.alias = caller;
    args.insert(args.end(), {"--dropfile", b.DropFile("DOOR.SYS", dt::DoorSysLines(c, true))});
    const qt::RunResult r = b.Run(args, o);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    if (i == 0) {
      afterFirst = qt::ReadFile(up);
      EXPECT_EQ(r.out.find("[ALREADY ADDED!]"), std::string::npos) << r.out;
    } else {
      EXPECT_NE(r.out.find("[ALREADY ADDED!]"), std::string::npos) << i << r.out;
      EXPECT_TRUE(qt::ReadFile(up) == afterFirst) << i;
    }
  }
  if (kind == "Text") {
    const std::string text = qt::ReadFile(up);
    EXPECT_EQ(text.substr(0, 23), "The uploader's notes.\r\n");
    EXPECT_EQ(text.substr(text.size() - 2), "\x1A\x1A");
  } else {
    const std::vector<std::string> names = Names(kind, up);
    EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.rfind("ADVERT", 0) == 0; }),
              1);
    EXPECT_TRUE(TestsClean(kind, up));
  }
}

// A text that ends with another board's advertisement, or one that differs in a line of the
// template's own words, gets the board's.
TEST(Rerun, AnotherAdvertisementIsNoCopy) {
  Board b;
  const std::string up = b.files + "/notes.txt";
  qt::WriteFile(b.advertTemplate, "Uploaded at @08RTIME\r\nTHE BOARD BBS\r\n");
  qt::WriteFile(b.advertList, "1\r\n" + b.advertTemplate + "\r\n");
  b.Settings("STRIP=no\nADD=yes\nADVERT_LIST=" + b.advertList + "\n");
  for (const std::string tail : {"Uploaded at 10:00:00\r\nTHE OTHER BBS\r\n", "THE BOARD BBS\r\n",
                                 "Uploaded at 10:00:00 THE BOARD BBS\r\n"}) {
    const std::string text = "notes\r\n" + tail;
    qt::WriteFile(up, text);
    qt::RunOptions o;
    o.fixedTime = "1996-03-07 09:05:03";
    const qt::RunResult r = b.Run({"--upload", up, "-f", b.settings}, o);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("[ADDED!]"), std::string::npos) << tail;
    EXPECT_EQ(qt::ReadFile(up), text + "Uploaded at 09:05:03\r\nTHE BOARD BBS\r\n") << tail;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, Rerun, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
