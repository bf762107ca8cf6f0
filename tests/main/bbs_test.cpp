// LoadBbsContext and the macro values, in this process, over board trees written byte by byte.
// Its failures end the program and are tested through the built program (runerror_test.cpp).
#include <gtest/gtest.h>

#include <cstdlib>

#include "dos/dos.h"
#include "main/bbs.h"
#include "main/textutil.h"
#include "support/board.h"
#include "support/runner.h"

namespace {

// A board on drive D: (as in an emulator), made the process's environment.
class BbsContextTest : public ::testing::Test {
 protected:
  BbsContextTest() : board(true) {
    setenv("DOSDRIVE_D", board.root().c_str(), 1);
    setenv("SYSTEM", board.SystemDir().c_str(), 1);
    DosResetForTests();
  }
  ~BbsContextTest() override {
    unsetenv("DOSDRIVE_D");
    unsetenv("SYSTEM");
    DosResetForTests();
  }
  std::string Value(int i) const { return ctx.Macros.entries[i].value.str(); }
  std::string Name(int i) const { return std::string(ctx.Macros.entries[i].name, 4); }

  qt::Board board;
  BbsContext ctx;
};

TEST_F(BbsContextTest, FillsPathsAndTheNineMacrosInOrder) {
  board.sxdoor.userName = "JOHN DOE";
  board.sxdoor.location = "SPRINGFIELD, IL";
  board.sxdoor.conference = "GAMES";
  board.sxdoor.baudRate = 28800;
  board.WriteAll();
  DosDateTime before = DosNow();
  LoadBbsContext(Text("1"), ctx);
  DosDateTime after = DosNow();

  EXPECT_EQ(ctx.UploadPath.str(), "D:\\UP\\GAME.ZIP");
  EXPECT_EQ(ctx.WorkDir.str(), "D:\\WORK");
  const char* names[] = {"NAME", "LOCA", "BAUD", "NODE", "TBYT", "CONF", "UPFL", "DATE", "TIME"};
  for (int i = 0; i < kMacroCount; ++i) EXPECT_EQ(Name(i), names[i]);
  EXPECT_EQ(Value(0), "JOHN DOE");
  EXPECT_EQ(Value(1), "SPRINGFIELD, IL");
  EXPECT_EQ(Value(2), "28800");
  EXPECT_EQ(Value(3), "1");
  EXPECT_EQ(Value(4), "7");  // 1000 bytes
  EXPECT_EQ(Value(5), "GAMES");
  EXPECT_EQ(Value(6), "GAME.ZIP");
  // The clock is read once inside; the texts are those of a moment between before and after.
  EXPECT_TRUE(Value(7) == DateText(before).str() || Value(7) == DateText(after).str()) << Value(7);
  EXPECT_TRUE(Value(8) == TimeText(before).str() || Value(8) == TimeText(after).str()) << Value(8);
  // Both records are kept whole.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(ctx.config), sizeof ctx.config), qt::ConfigBytes(board.config));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(ctx.sxdoor), sizeof ctx.sxdoor), qt::SxdoorBytes(board.sxdoor));
}

// The size in whole 128-byte records, rounded down.
TEST_F(BbsContextTest, UploadSizeInRecords) {
  const struct {
    size_t bytes;
    const char* tbyt;
  } cases[] = {{0, "0"}, {127, "0"}, {128, "1"}, {255, "1"}, {256, "2"}, {1000, "7"}, {128000, "1000"}};
  board.WriteConfig();
  board.WriteSxdoor();
  for (const auto& c : cases) {
    board.WriteUpload(std::string(c.bytes, '\x1A'));
    LoadBbsContext(Text("1"), ctx);
    EXPECT_EQ(Value(4), c.tbyt) << c.bytes << " bytes";
  }
}

TEST_F(BbsContextTest, BaudRateAsSignedDecimal) {
  const struct {
    int32_t baud;
    const char* text;
  } cases[] = {{0, "0"}, {300, "300"}, {115200, "115200"}, {-1, "-1"}, {2147483647, "2147483647"},
               {-2147483647 - 1, "-2147483648"}};
  board.WriteConfig();
  board.WriteUpload("x");
  for (const auto& c : cases) {
    board.sxdoor.baudRate = c.baud;
    board.WriteSxdoor();
    LoadBbsContext(Text("1"), ctx);
    EXPECT_EQ(Value(2), c.text);
  }
}

// The node text as typed: "01" reads Config.01 and Sxdoor.01 (not the node 1 files) and is the
// NODE value.
TEST_F(BbsContextTest, NodeTextAsTyped) {
  board.WriteAll();  // node 1, user JOHN DOE
  board.sxdoor.userName = "NODE ZERO ONE";
  board.WriteConfig("CONFIG.01");
  board.WriteSxdoor("SXDOOR.01");
  LoadBbsContext(Text("01"), ctx);
  EXPECT_EQ(Value(0), "NODE ZERO ONE");
  EXPECT_EQ(Value(3), "01");
}

// UPFL is the part after the last backslash, the whole text when there is none.
TEST_F(BbsContextTest, UploadNameWithoutBackslashIsWholeText) {
  board.sxdoor.uploadPath = "GAME.ZIP";
  board.WriteAll();
  qt::WriteFile(board.host("NODE/GAME.ZIP"), std::string(300, 'g'));
  ASSERT_EQ(DosChangeDir(Text("D:\\NODE")), kDosOk);
  LoadBbsContext(Text("1"), ctx);
  EXPECT_EQ(Value(6), "GAME.ZIP");
  EXPECT_EQ(Value(4), "2");  // the relative name is taken from the current directory
}

// The name field holds at most 30 characters; a longer length byte does not reach into the
// location behind it.
TEST_F(BbsContextTest, UserNameCutAtItsField) {
  board.WriteConfig();
  board.WriteUpload("x");
  std::string rec = qt::SxdoorBytes(board.sxdoor);
  std::string name = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  rec[0] = static_cast<char>(name.size());
  for (size_t i = 0; i < 30; ++i) rec[1 + i] = name[i];
  qt::WriteFile(board.host("BBS/DOOR/SXDOOR.1"), rec);
  LoadBbsContext(Text("1"), ctx);
  EXPECT_EQ(Value(0), name.substr(0, 30));
}

// Long texts: a full 255-character upload path and location come through whole.
TEST_F(BbsContextTest, FieldsOfFullLength) {
  board.sxdoor.location = std::string(255, 'L');
  std::string longDir = "D:\\UP\\" + std::string(100, 'D') + "\\" + std::string(100, 'E');
  board.sxdoor.uploadPath = longDir + "\\" + std::string(255 - longDir.size() - 1, 'F');
  board.WriteConfig();
  board.WriteSxdoor();
  qt::WriteFile(board.host("UP/" + std::string(100, 'D') + "/" + std::string(100, 'E') + "/" +
                           std::string(255 - longDir.size() - 1, 'F')),
                std::string(640, 'x'));
  LoadBbsContext(Text("1"), ctx);
  EXPECT_EQ(ctx.UploadPath.size(), 255);
  EXPECT_EQ(Value(1), std::string(255, 'L'));
  EXPECT_EQ(Value(4), "5");
  EXPECT_EQ(Value(6), std::string(255 - longDir.size() - 1, 'F'));
}

TEST(FindMacro, LooksUpTheNineNames) {
  MacroTable t;
  const char* names[] = {"NAME", "LOCA", "BAUD", "NODE", "TBYT", "CONF", "UPFL", "DATE", "TIME"};
  for (int i = 0; i < kMacroCount; ++i) {
    std::memcpy(t.entries[i].name, names[i], 4);
    t.entries[i].value = Text(std::string("value of ") + names[i]);
  }
  for (const char* n : names) {
    const Text* v = FindMacro(t, Text(n));
    ASSERT_NE(v, nullptr) << n;
    EXPECT_EQ(v->str(), std::string("value of ") + n);
  }
  EXPECT_EQ(FindMacro(t, Text("XXXX")), nullptr);
  EXPECT_EQ(FindMacro(t, Text("name")), nullptr);  // callers turn the name into capitals
  EXPECT_EQ(FindMacro(t, Text("NAM")), nullptr);
  EXPECT_EQ(FindMacro(t, Text("NAMES")), nullptr);
}

// The clock: LoadBbsContext takes DATE and TIME from the host's clock (through the DOS
// layer), tested in a child process of this program with its wall clock fixed. Nine seconds past
// midnight on 31 December 1999 give 12-31-99 and 00:00:09.
TEST(BbsContextClock, NinePastMidnightOnNewYearsEve) {
  qt::Board board(true);
  board.WriteAll();
  qt::RunOptions o;
  o.args = {"--gtest_filter=BbsContextClockChild.DISABLED_PrintDateAndTime", "--gtest_also_run_disabled_tests"};
  o.env = board.Env();
  o.env["QUILLET_CLOCK_CHILD"] = "1";
  o.fixedTime = "1999-12-31 00:00:09";
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  qt::RunResult r = qt::Run(std::string(self, static_cast<size_t>(n)), o);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[DATE=12-31-99 TIME=00:00:09]"), std::string::npos) << r.out;
}

// Not a test of its own: the child's side of the one above, run only by it.
TEST(BbsContextClockChild, DISABLED_PrintDateAndTime) {
  ASSERT_NE(std::getenv("QUILLET_CLOCK_CHILD"), nullptr);
  static BbsContext ctx;
  LoadBbsContext(Text("1"), ctx);
  std::printf("[DATE=%s TIME=%s]\n", ctx.Macros.entries[7].value.str().c_str(),
              ctx.Macros.entries[8].value.str().c_str());
}

}  // namespace
