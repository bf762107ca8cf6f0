// The drop-file readers over files written as the boards write them: which line feeds which
// fact in each form, what a form lacks (empty), and every way a file is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "anyboard/dropfiles.h"
#include "door/dropfile.h"

namespace {

using dt::Caller;
using dt::Joined;

struct Good {
  const char* name;
  const char* fileName;
  std::string bytes;
  DropForm form;
  std::string who, location, conference, baud;
  int node, commType, handle;
};

Caller Plain() { return Caller(); }
Caller NoAlias() {
  Caller c;
  c.alias = "";
  return c;
}
Caller Local() {
  Caller c;
  c.port = "COM0:";
  c.baud = "0";
  c.node = "12";
  return c;
}

std::vector<Good> GoodCases() {
  std::vector<std::string> door52Lf = dt::DoorSysLines(Plain(), true);
  std::vector<std::string> chainLocal = dt::ChainLines(Plain(), "KB");
  std::vector<std::string> door31Blank = dt::DoorSysLines(Plain(), false);
  door31Blank[3] = "";   // no node
  door31Blank[10] = "";  // nowhere
  std::vector<std::string> dorInfo12 = dt::DorInfoLines(Plain());
  dorInfo12.pop_back();  // the closing "-1" some boards leave out
  return {
      {"DoorSys52", "DOOR.SYS", Joined(dt::DoorSysLines(Plain(), true)), DropForm::DoorSys52, "Sparrow",
       "Lewisville, Tx.", "7", "38400", 3, 0, -1},
      {"DoorSys52LowerCaseNameLf", "door.sys", Joined(door52Lf, "\n"), DropForm::DoorSys52, "Sparrow",
       "Lewisville, Tx.", "7", "38400", 3, 0, -1},
      {"DoorSys52WithoutAlias", "DOOR.SYS", Joined(dt::DoorSysLines(NoAlias(), true)), DropForm::DoorSys52,
       "Rick Greer", "Lewisville, Tx.", "7", "38400", 3, 0, -1},
      {"DoorSys31", "DOOR.SYS", Joined(dt::DoorSysLines(Plain(), false)), DropForm::DoorSys31, "Rick Greer",
       "Lewisville, Tx.", "7", "38400", 3, 0, -1},
      {"DoorSys31Local", "DOOR.SYS", Joined(dt::DoorSysLines(Local(), false)), DropForm::DoorSys31, "Rick Greer",
       "Lewisville, Tx.", "7", "0", 12, 0, -1},
      {"DoorSys31BlankFacts", "DOOR.SYS", Joined(door31Blank), DropForm::DoorSys31, "Rick Greer", "", "7", "38400",
       0, 0, -1},
      {"DoorSysEndMark", "DOOR.SYS", Joined(dt::DoorSysLines(Plain(), true)) + "\x1A" + "garbage", DropForm::DoorSys52,
       "Sparrow", "Lewisville, Tx.", "7", "38400", 3, 0, -1},
      {"Door32Telnet", "door32.sys", Joined(dt::Door32Lines(Plain(), 2, 5)), DropForm::Door32, "Sparrow", "", "",
       "38400", 3, 2, 5},
      {"Door32Local", "DOOR32.SYS", Joined(dt::Door32Lines(Plain(), 0, 0)), DropForm::Door32, "Sparrow", "", "",
       "38400", 3, 0, 0},
      {"Door32NoAlias", "door32.sys", Joined(dt::Door32Lines(NoAlias(), 1, 7)), DropForm::Door32, "Rick Greer", "",
       "", "38400", 3, 1, 7},
      {"DorInfo1", "DORINFO1.DEF", Joined(dt::DorInfoLines(Plain())), DropForm::DorInfo, "Rick Greer",
       "Lewisville, Tx.", "", "2400", 1, 0, -1},
      {"DorInfo7TwelveLines", "dorinfo7.def",
       Joined(dorInfo12),
       DropForm::DorInfo, "Rick Greer", "Lewisville, Tx.", "", "2400", 7, 0, -1},
      {"DorInfoLocal", "DORINFO.DEF", Joined(dt::DorInfoLines(Plain(), "COM0", "0 BAUD,N,8,1")), DropForm::DorInfo,
       "Rick Greer", "Lewisville, Tx.", "", "0", 0, 0, -1},
      {"Chain", "CHAIN.TXT", Joined(dt::ChainLines(Plain())), DropForm::ChainTxt, "Sparrow", "", "", "2400", 0, 0, -1},
      {"ChainLocal", "chain.txt", Joined(chainLocal), DropForm::ChainTxt, "Sparrow", "", "", "0", 0, 0, -1},
  };
}

class DropFileGood : public ::testing::TestWithParam<Good> {};

TEST_P(DropFileGood, GivesEachFactFromItsLine) {
  const Good& c = GetParam();
  DropFacts f;
  std::string why;
  ASSERT_TRUE(ParseDropFile(std::string("/srv/bbs/node1/") + c.fileName, c.bytes, &f, &why)) << why;
  EXPECT_EQ(f.form, c.form);
  EXPECT_EQ(f.name, c.who);
  EXPECT_EQ(f.location, c.location);
  EXPECT_EQ(f.conference, c.conference);
  EXPECT_EQ(f.baud, c.baud);
  EXPECT_EQ(f.node, c.node);
  EXPECT_EQ(f.commType, c.commType);
  EXPECT_EQ(f.handle, c.handle);
}

INSTANTIATE_TEST_SUITE_P(Forms, DropFileGood, ::testing::ValuesIn(GoodCases()),
                         [](const auto& info) { return std::string(info.param.name); });

struct Bad {
  const char* name;
  const char* fileName;
  std::string bytes;
  const char* why;  // a part of the reason
};

std::vector<std::string> With(std::vector<std::string> lines, size_t n, const std::string& v) {
  lines[n - 1] = v;
  return lines;
}

std::vector<Bad> BadCases() {
  const std::vector<std::string> d52 = dt::DoorSysLines(Plain(), true);
  const std::vector<std::string> d32 = dt::Door32Lines(Plain(), 2, 5);
  return {
      {"UnknownName", "USERINFO.DAT", Joined(d52), "not a drop file"},
      {"DorInfoWrongMiddle", "DORINFOXY.DEF", Joined(dt::DorInfoLines(Plain())), "not a drop file"},
      {"Empty", "DOOR.SYS", "", "cut short: 0 lines"},
      {"DoorSysCutShort", "DOOR.SYS", Joined(std::vector<std::string>(d52.begin(), d52.begin() + 20)),
       "cut short: 20 lines"},
      {"Door32CutShort", "door32.sys", Joined(std::vector<std::string>(d32.begin(), d32.begin() + 10)),
       "cut short: 10 lines"},
      {"ChainCutShort", "CHAIN.TXT", Joined({"27", "Sparrow"}), "cut short: 2 lines"},
      {"DorInfoCutShort", "DORINFO1.DEF", Joined({"BBS", "Dick"}), "cut short: 2 lines"},
      {"DoorSysSpeedWord", "DOOR.SYS", Joined(With(d52, 2, "fast")), "line 2 (\"fast\") is not a speed"},
      {"DoorSysNegativeNode", "DOOR.SYS", Joined(With(d52, 4, "-3")), "line 4"},
      {"DoorSysNodeZero", "DOOR.SYS", Joined(With(d52, 4, "0")), "a node number (1 to 65535)"},
      {"DoorSysHugeNode", "DOOR.SYS", Joined(With(d52, 4, "99999999")), "a node number (1 to 65535)"},
      {"DoorSysLongLine", "DOOR.SYS", Joined(With(d52, 10, std::string(300, 'x'))), "longer than 255"},
      {"DoorSysEscape", "DOOR.SYS", Joined(With(d52, 10, "Rick\x1b[2JGreer")), "control byte"},
      {"DoorSysNul", "DOOR.SYS", Joined(With(d52, 11, std::string("Lewis\0ville", 11))), "control byte"},
      {"Door32CommType", "door32.sys", Joined(With(d32, 1, "3")), "comm type"},
      {"Door32HandleWord", "door32.sys", Joined(With(d32, 2, "sock")), "descriptor number"},
      {"Door32TelnetNoHandle", "door32.sys", Joined(With(d32, 2, "")), "descriptor number"},
      {"Door32NodeWord", "door32.sys", Joined(With(d32, 11, "one")), "node number"},
      {"DorInfoSpeedWord", "DORINFO1.DEF", Joined(dt::DorInfoLines(Plain(), "COM1", "BAUD,N,8,1")), "a speed"},
      {"ChainSpeedWord", "CHAIN.TXT", Joined(dt::ChainLines(Plain(), "fast")), "a speed"},
  };
}

class DropFileBad : public ::testing::TestWithParam<Bad> {};

TEST_P(DropFileBad, IsRefusedWithItsReason) {
  const Bad& c = GetParam();
  DropFacts f;
  f.name = "untouched";
  std::string why;
  EXPECT_FALSE(ParseDropFile(c.fileName, c.bytes, &f, &why));
  EXPECT_NE(why.find(c.why), std::string::npos) << why;
  EXPECT_EQ(f.name, "untouched");
}

INSTANTIATE_TEST_SUITE_P(Forms, DropFileBad, ::testing::ValuesIn(BadCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
