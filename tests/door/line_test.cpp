// The caller's line in both builds, against a real peer: a pseudo-terminal for the UART build,
// a socket pair for the FOSSIL build. Every byte the caller receives is compared.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <cstring>

#include "door/door.h"
#include "door/uart/uart.h"
#include "dos/console.h"
#include "dos/dos.h"
#include "support/board.h"
#include "support/expected.h"
#include "support/runner.h"

namespace {

using qt::Board;
using qt::Pty;
using qt::RunOptions;

// A literal's bytes, NUL bytes and all.
template <size_t N>
std::string Bytes(const char (&s)[N]) { return std::string(s, N - 1); }

RunOptions Remote(Board& board, int32_t baud, uint8_t comPort = 0) {
  board.sxdoor.baudRate = baud;
  board.sxdoor.comPort = comPort;
  board.WriteAll();
  return board.NodeRun();
}

bool SameTermios(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         cfgetospeed(&a) == cfgetospeed(&b) && cfgetispeed(&a) == cfgetispeed(&b);
}

// The UART build over a pseudo-terminal: the caller gets exactly the banner and the empty line
// with CR LF, although the terminal was cooked before (with output processing, CR LF would
// arrive as CR CR LF); afterwards the terminal has its old settings back.
TEST(UartLine, CallerGetsEveryByteAndThePortIsRestored) {
  Board board;
  qt::Pty pty;
  termios before;
  ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
  before.c_oflag |= OPOST | ONLCR;
  before.c_lflag |= ICANON | ECHO;
  cfsetospeed(&before, B1200);
  cfsetispeed(&before, B1200);
  ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &before), 0);
  ASSERT_EQ(tcgetattr(pty.slave, &before), 0);

  RunOptions o = Remote(board, 14400);
  o.env["DOSCOM1"] = pty.slaveName;
  o.lineFd = pty.master;
  qt::RunResult r = qt::Run(qt::BinPath("quillet"), o);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.line, qt::QuietRunBytes());
  EXPECT_EQ(r.out, qt::QuietRunBytes());

  termios after;
  ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
  EXPECT_TRUE(SameTermios(before, after)) << "the port's settings were not restored";
}

// A run that stops with a run-time error or the refusal ends through the same exit: the port
// gets its settings back there too, and the caller has seen the banner only.
TEST(UartLine, PortRestoredAfterAStop) {
  for (bool refuse : {false, true}) {
    Board board;
    qt::Pty pty;
    termios before;
    ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
    RunOptions o = Remote(board, 2400);
    if (refuse) {
      board.sxdoor.uploadPath = "";
      board.WriteSxdoor();
    } else {
      std::remove(board.host("NODE/quillet.1").c_str());
    }
    o.env["DOSCOM1"] = pty.slaveName;
    o.lineFd = pty.master;
    qt::RunResult r = qt::Run(qt::BinPath("quillet"), o);
    EXPECT_EQ(r.exitCode, refuse ? 100 : 2);
    EXPECT_EQ(r.line, qt::BannerBytes());
    termios after;
    ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
    EXPECT_TRUE(SameTermios(before, after)) << (refuse ? "refusal" : "run-time error");
  }
}

// The port named by the record's COM number, through DOSCOM<n>; COM1 stays untouched.
TEST(UartLine, ComNumberFromTheRecordChoosesTheDevice) {
  Board board;
  qt::Pty com3, com1;
  RunOptions o = Remote(board, 2400, 3);
  o.env["DOSCOM3"] = com3.slaveName;
  o.env["DOSCOM1"] = com1.slaveName;
  o.lineFd = com3.master;
  qt::RunResult r = qt::Run(qt::BinPath("quillet"), o);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.line, qt::QuietRunBytes());
  std::string other;
  qt::SetNonBlocking(com1.master);
  qt::Drain(com1.master, other);
  EXPECT_EQ(other, "");
}

// The FOSSIL build writes to the descriptor handed over in FOSSIL_FD and leaves it alone: no
// shutdown, so the board's end is still usable after the program has ended.
TEST(FossilLine, CallerGetsEveryByteAndTheLineStaysOpen) {
  Board board;
  qt::SocketPair sp;
  RunOptions o = Remote(board, 28800);
  qt::HandOverFossilLine(o, sp);
  qt::RunResult r = qt::Run(qt::BinPath("quilletfos"), o);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.line, qt::QuietRunBytes());
  EXPECT_EQ(r.out, qt::QuietRunBytes());
  // The test still holds the child's end: the line must still carry bytes both ways.
  ASSERT_EQ(write(sp.fds[1], "ok", 2), 2);
  char buf[4] = {};
  ASSERT_EQ(read(sp.fds[0], buf, sizeof buf), 2);
  EXPECT_EQ(std::string(buf, 2), "ok");
}

// A local log-on has no line, even when a descriptor is handed over.
TEST(FossilLine, LocalLogOnSendsNothing) {
  Board board;
  qt::SocketPair sp;
  RunOptions o = Remote(board, 0);
  qt::HandOverFossilLine(o, sp);
  qt::RunResult r = qt::Run(qt::BinPath("quilletfos"), o);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.line, "");
  EXPECT_EQ(r.out, qt::QuietRunBytes());
}

// A caller who hangs up does not stop the run: the local screen gets everything, exit code 0.
TEST(FossilLine, HangUpDoesNotStopTheRun) {
  Board board;
  qt::SocketPair sp;
  RunOptions o = Remote(board, 2400);
  close(sp.fds[0]);
  sp.fds[0] = -1;
  qt::HandOverFossilLine(o, sp);
  qt::RunResult r = qt::Run(qt::BinPath("quilletfos"), o);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, qt::QuietRunBytes());
}

// --- A caller who stops reading ----------------------------------------------------------------

// The far end takes no more: the line is filled through a description of its own, opened
// non-blocking, so that the program's first write finds it full and the descriptor the program
// gets keeps its own flags. The terminal is set raw at 2400 bit/s first, as the UART build sets
// it: a change of the settings after the filling would let more bytes in.
void FillTerminal(const Pty& pty) {
  termios t;
  ASSERT_EQ(tcgetattr(pty.slave, &t), 0);
  cfmakeraw(&t);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  cfsetispeed(&t, B2400);
  cfsetospeed(&t, B2400);
  ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &t), 0);
  int fd = open(pty.slaveName.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY);
  ASSERT_GE(fd, 0);
  char block[1024];
  std::memset(block, 'f', sizeof block);
  // Until it stays full: the terminal moves bytes on to its far end's buffer a little later.
  for (int round = 0; round < 3; ++round) {
    while (write(fd, block, sizeof block) > 0) {
    }
    usleep(50000);
  }
  close(fd);
}
void FillSocket(int fd) {
  char block[4096];
  std::memset(block, 'f', sizeof block);
  while (send(fd, block, sizeof block, MSG_DONTWAIT) > 0) {
  }
}

// A bound far above the ten seconds a stalled line is given, for a loaded machine: the run must
// end on its own, not be killed by the runner.
constexpr int kGenerousMs = 120000;

// The UART build over a pseudo-terminal that nobody reads: the caller is dropped as one who
// hangs up, the run goes on to its end on the local screen, and the port gets its settings back
// (what was queued for the caller is discarded rather than waited on).
TEST(UartLine, ACallerWhoStopsReadingIsDropped) {
  Board board;
  qt::Pty pty;
  FillTerminal(pty);
  termios before;
  ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
  RunOptions o = Remote(board, 2400);
  o.env["DOSCOM1"] = pty.slaveName;
  o.timeoutMs = kGenerousMs;
  qt::RunResult r = qt::Run(qt::BinPath("quillet"), o);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, qt::QuietRunBytes());
  termios after;
  ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
  EXPECT_TRUE(SameTermios(before, after)) << "the port's settings were not restored";
}

// The FOSSIL build over the board's blocking descriptor whose far end stops reading: a socket
// (a telnet caller) and a terminal. The caller is dropped, the run ends normally, and the
// descriptor, which is the board's, has the flags and settings it had.
TEST(FossilLine, ACallerWhoStopsReadingIsDroppedOverASocket) {
  Board board;
  qt::SocketPair sp;
  FillSocket(sp.fds[1]);
  const int flags = fcntl(sp.fds[1], F_GETFL);
  RunOptions o = Remote(board, 28800);
  qt::HandOverFossilLine(o, sp);
  o.lineFd = -1;  // nobody reads
  o.timeoutMs = kGenerousMs;
  qt::RunResult r = qt::Run(qt::BinPath("quilletfos"), o);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, qt::QuietRunBytes());
  EXPECT_EQ(fcntl(sp.fds[1], F_GETFL), flags);
}

TEST(FossilLine, ACallerWhoStopsReadingIsDroppedOverATerminal) {
  Board board;
  qt::Pty pty;
  FillTerminal(pty);
  termios before;
  ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
  const int flags = fcntl(pty.slave, F_GETFL);
  RunOptions o = Remote(board, 2400);
  o.env["FOSSIL_FD"] = std::to_string(pty.slave);
  o.inherit = {pty.slave};
  o.timeoutMs = kGenerousMs;
  qt::RunResult r = qt::Run(qt::BinPath("quilletfos"), o);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, qt::QuietRunBytes());
  EXPECT_EQ(fcntl(pty.slave, F_GETFL), flags);
  termios after;
  ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
  EXPECT_TRUE(SameTermios(before, after));
}

// DoorInit and DoorWriteLine themselves, in a child process of this test: the port is set raw
// 8N1 at the caller's speed; a backspace goes to the line as backspace, space, backspace, and
// to the local screen as it is; other bytes pass unchanged.
TEST(DoorWriteLine, BackspaceRuleOnTheLineOnly) {
  Board board;
  qt::Pty pty;
  board.sxdoor.baudRate = 19200;
  board.WriteAll();
  int screen[2];
  ASSERT_EQ(pipe(screen), 0);
  const std::string text = Bytes("AB\bC\b\bD\xFE\x01 e");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(screen[1], 1);
    setenv("SYSTEM", board.SystemDir().c_str(), 1);
    setenv("DOSCOM1", pty.slaveName.c_str(), 1);
    setenv("LANG", "C", 1);
    setenv("LC_ALL", "C", 1);
    char prog[] = "quillet";
    char node[] = "1";
    char* argv[] = {prog, node, nullptr};
    DoorInit(2, argv);
    if (!DoorNodeInfo().hasLine || DoorNodeInfo().number != 1 || DoorNodeInfo().baudRate != 19200) _exit(3);
    // While open, the port is raw 8N1 at the caller's speed.
    termios t;
    if (tcgetattr(pty.slave, &t) != 0) _exit(4);
    if (cfgetospeed(&t) != B19200 || cfgetispeed(&t) != B19200) _exit(5);
    if ((t.c_cflag & CSIZE) != CS8 || (t.c_cflag & (PARENB | CSTOPB | CRTSCTS)) || !(t.c_cflag & CLOCAL)) _exit(6);
    if ((t.c_oflag & OPOST) || (t.c_lflag & (ICANON | ECHO | ISIG)) || (t.c_iflag & (IXON | ICRNL))) _exit(7);
    DoorWriteLine(Text(text));
    DoorWriteLine(Text());
    DoorDone();
    ConFlush();
    _exit(0);
  }
  close(screen[1]);
  std::string shown;
  std::string line;
  for (;;) {
    char buf[256];
    ssize_t n = read(screen[0], buf, sizeof buf);
    if (n <= 0) break;
    shown.append(buf, static_cast<size_t>(n));
  }
  close(screen[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  ASSERT_TRUE(qt::ReadUntil(pty.master, line, "\r\n\r\n", 5000));
  EXPECT_EQ(line, Bytes("AB\b \bC\b \b\b \bD\xFE\x01 e\r\n\r\n"));
  EXPECT_EQ(shown, text + "\r\n\r\n");
}

TEST(DoorHelpers, UpperCaseTurnsOnlyAsciiLetters) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"file_id.diz", "FILE_ID.DIZ"},
      {"MiXeD 123 az AZ", "MIXED 123 AZ AZ"},
      {"`az{", "`AZ{"},  // the neighbours of a and z stay
      {"\x84\x94\x81", "\x84\x94\x81"},  // CP437 letters with accents are not letters here
  };
  for (const auto& c : cases) EXPECT_EQ(UpperCase(Text(c.in)).str(), c.out) << c.in;
  Text full = Text::Repeat('q', 255);
  EXPECT_EQ(UpperCase(full), Text::Repeat('Q', 255));
}

TEST(DoorHelpers, FileExistsOnlyForFiles) {
  qt::TempDir dir;
  qt::WriteFile(dir / "FILE.TXT", "x");
  qt::WriteFile(dir / "empty", "");
  qt::MakeDirs(dir / "SUB");
  EXPECT_TRUE(FileExists(Text(dir / "FILE.TXT")));
  EXPECT_TRUE(FileExists(Text(dir / "file.txt")));  // DOS names ignore case
  EXPECT_TRUE(FileExists(Text(dir / "empty")));
  EXPECT_FALSE(FileExists(Text(dir / "SUB")));
  EXPECT_FALSE(FileExists(Text(dir / "MISSING.TXT")));
  EXPECT_FALSE(FileExists(Text(dir / "NODIR/FILE.TXT")));
  EXPECT_FALSE(FileExists(Text("")));
}

TEST(UartSpeed, NearestSupportedSpeedTiesGoFaster) {
  const struct {
    int32_t baud;
    long bps;
  } cases[] = {
      {1, 300},          {300, 300},        {450, 600},         {1200, 1200},     {2400, 2400},
      {7200, 9600},      {12000, 9600},     {14400, 19200},  // 4800 either way: the faster one
      {16800, 19200},    {28800, 38400},    {31200, 38400},     {33600, 38400},   {48000, 57600},
      {56000, 57600},    {64000, 57600},    {115200, 115200},   {2000000000, 921600},
  };
  for (const auto& c : cases) EXPECT_EQ(UartSpeedValue(UartSpeedFor(c.baud)), c.bps) << c.baud;
}

TEST(UartSpeed, DevicePathFollowsComNumberUnlessOverridden) {
  unsetenv("DOSCOM1");
  unsetenv("DOSCOM4");
  EXPECT_EQ(UartDevicePath(1).str(), "/dev/ttyS0");
  EXPECT_EQ(UartDevicePath(4).str(), "/dev/ttyS3");
  setenv("DOSCOM4", "/dev/ttyUSB0", 1);
  EXPECT_EQ(UartDevicePath(4).str(), "/dev/ttyUSB0");
  EXPECT_EQ(UartDevicePath(1).str(), "/dev/ttyS0");
  unsetenv("DOSCOM4");
}

}  // namespace
