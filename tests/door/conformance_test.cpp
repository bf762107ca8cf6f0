// The door layer's line at the edges of a run: a signal that ends the program while the UART
// build holds the port raw, and a descriptor handed to the FOSSIL build that cannot carry
// anything to the caller.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/board.h"
#include "support/expected.h"
#include "support/runner.h"

namespace {

using qt::Board;
using qt::RunOptions;

bool SameTermios(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         cfgetospeed(&a) == cfgetospeed(&b) && cfgetispeed(&a) == cfgetispeed(&b);
}

// A signal that ends the UART build half-way through its run gives the port its old settings
// back before the program dies, as the normal exit does. The run is held inside its own steps
// by a settings file that is a FIFO nobody writes to: opening it waits, after the door has
// set the port raw and sent the banner.
class UartSignal : public ::testing::TestWithParam<int> {};

TEST_P(UartSignal, PortRestoredWhenASignalEndsTheRun) {
  const int sig = GetParam();
  Board board;
  board.sxdoor.baudRate = 9600;
  board.WriteAll();
  std::remove(board.host("NODE/quillet.1").c_str());
  ASSERT_EQ(mkfifo(board.host("NODE/quillet.1").c_str(), 0644), 0);

  qt::Pty pty;
  termios before;
  ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
  before.c_lflag |= ICANON | ECHO | ISIG;
  before.c_oflag |= OPOST | ONLCR;
  cfsetospeed(&before, B1200);
  cfsetispeed(&before, B1200);
  ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &before), 0);
  ASSERT_EQ(tcgetattr(pty.slave, &before), 0);

  RunOptions o;
  o.args = {"1"};
  o.env = board.Env();
  o.env["DOSCOM1"] = pty.slaveName;
  o.cwd = board.nodeDir();
  qt::Child child = qt::Spawn(qt::BinPath("quillet"), o);

  // The banner on the line means the port is open and raw and the run is past the door.
  std::string line;
  bool banner = qt::ReadUntil(pty.master, line, qt::BannerBytes(), 20000);
  termios during;
  ASSERT_EQ(tcgetattr(pty.slave, &during), 0);
  // Give the program a moment to reach the open of the settings file.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  kill(child.pid, sig);
  qt::RunResult r = qt::Collect(child, o);

  ASSERT_TRUE(banner) << "the run never reached the banner";
  EXPECT_FALSE(during.c_lflag & ICANON) << "the port was not raw while the run went on";
  EXPECT_EQ(r.exitCode, -1) << "the signal did not end the program";
  EXPECT_FALSE(r.timedOut);
  termios after;
  ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
  EXPECT_TRUE(SameTermios(before, after)) << "signal " << sig << " left the port raw";
}

INSTANTIATE_TEST_SUITE_P(Door, UartSignal, ::testing::Values(SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGABRT),
                         [](const ::testing::TestParamInfo<int>& i) {
                           switch (i.param) {
                             case SIGTERM: return std::string("Term");
                             case SIGHUP: return std::string("Hup");
                             case SIGINT: return std::string("Int");
                             case SIGQUIT: return std::string("Quit");
                             default: return std::string("Abrt");
                           }
                         });

// The FOSSIL build's line is the descriptor in FOSSIL_FD. One that is open but only for
// reading carries nothing to the caller: that is no usable driver, and the start-up says so
// instead of running on with a caller who sees nothing. The write end of the same pipe is a
// line like any other.
TEST(FossilDescriptor, OnlyADescriptorOpenForWritingIsADriver) {
  for (bool readEnd : {true, false}) {
    SCOPED_TRACE(readEnd ? "read end" : "write end");
    Board board;
    board.sxdoor.baudRate = 2400;
    board.WriteAll();
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    int handed = readEnd ? p[0] : p[1];
    int ours = readEnd ? p[1] : p[0];
    RunOptions o;
    o.args = {"1"};
    o.env = board.Env();
    o.env["FOSSIL_FD"] = std::to_string(handed);
    o.inherit = {handed};
    o.cwd = board.nodeDir();
    if (!readEnd) o.lineFd = ours;
    qt::RunResult r = qt::Run(qt::BinPath("quilletfos"), o);
    close(p[0]);
    close(p[1]);
    EXPECT_EQ(r.exitCode, 0);
    if (readEnd) {
      EXPECT_EQ(r.out, qt::DoorStopBytes("\xFE ERROR: There is no Fossil Driver Resident in Memory.\r\n  FOSSIL_FD=" +
                                         std::to_string(handed) + ": descriptor " + std::to_string(handed) +
                                         " is open for reading only"));
    } else {
      EXPECT_EQ(r.out, qt::QuietRunBytes());
      EXPECT_EQ(r.line, qt::QuietRunBytes());
    }
  }
}

// The door-file directory comes from CONFIG.<node>; the start-up's "File Not Found" shows it.
// On a sysop's terminal in the C locale an escape sequence in it must arrive as text: the only
// control sequence the screen gets is the kit's own clearing of the screen.
TEST(DoorScreen, OutsideBytesInAStartUpMessageCannotDriveTheTerminal) {
  Board board;
  board.config.doorFileDir = "C:\\\x1b]0;owned\x07\x1b[2J\x9b" "31m";
  board.WriteAll();
  qt::Pty pty;
  termios t;
  ASSERT_EQ(tcgetattr(pty.slave, &t), 0);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &t), 0);
  RunOptions o;
  o.args = {"1"};
  o.env = board.Env();
  o.cwd = board.nodeDir();
  o.ttyFd = pty.slave;
  qt::Child child = qt::Spawn(qt::BinPath("quillet"), o);
  std::string shown;
  bool ended = qt::ReadUntil(pty.master, shown, "31m)\r\n", 20000);
  EXPECT_EQ(qt::WaitExit(child.pid), 0);
  ASSERT_TRUE(ended) << shown;
  const std::string clear = "\x1b[2J\x1b[H";
  ASSERT_EQ(shown.compare(0, clear.size(), clear), 0) << "the kit clears the screen first";
  std::string rest = shown.substr(clear.size());
  // The line after it, with the host's spelling, is tamed the same way.
  EXPECT_EQ(rest, qt::DoorStopBytes("\xFE File Not Found: C:\\?]0;OWNED??[2J?31M\\SXDOOR.1\r\n"
                                    "  C:\\?]0;owned??[2J?31m\\SXDOOR.1: path not found (no directory /?]0;owned??[2J?31m)"));
}

}  // namespace
