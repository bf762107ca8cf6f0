// The whole path as dosemu2 takes it: System/X's Extdiz.Bat runs "UNIX quillet %1 -f FILE",
// which starts Quillet with the emulator's own Linux environment (nothing of the board's) in the
// directory the emulator was started in, while the emulator holds the caller's line open (its
// COM1 tied to a pseudo-terminal) and goes on writing to it.
//
// Here: a board tree on three mapped drives (C: the system, D: the board's data, E: the
// uploads), an environment that holds the emulator's values (wrong ones for the board), Quillet
// started elsewhere with only the start-up file, and a second process writing its own numbered
// marks to the same terminal the whole time. The caller's side must get every byte of Quillet's
// lines, each line whole (the marks may come between lines, never inside one), and every mark
// of the other writer, in order.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "passes/passes.h"
#include "support/board.h"
#include "support/expected.h"
#include "support/runner.h"
#include "support/tempdir.h"

namespace {

bool SameTermios(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         cfgetospeed(&a) == cfgetospeed(&b) && cfgetispeed(&a) == cfgetispeed(&b);
}

// The emulator's side of the line: a child process that opens the terminal itself and writes
// "{E00000}", "{E00001}", ... one write each, until it is told to stop; then "{END}".
class OtherWriter {
 public:
  explicit OtherWriter(const std::string& tty) {
    if (pipe(stop_) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      close(stop_[1]);
      int fd = open(tty.c_str(), O_WRONLY | O_NOCTTY);
      if (fd < 0) _exit(2);
      for (int n = 0;; ++n) {
        char mark[16];
        int len = std::snprintf(mark, sizeof mark, "{E%05d}", n % 100000);
        if (write(fd, mark, static_cast<size_t>(len)) != len) _exit(3);
        pollfd p{stop_[0], POLLIN, 0};
        if (poll(&p, 1, 0) > 0) break;
        usleep(300);
      }
      if (write(fd, "{END}", 5) != 5) _exit(3);
      _exit(0);
    }
    close(stop_[0]);
  }
  // Stops the writer; its exit status (0 when every write went through).
  int Stop() {
    if (write(stop_[1], "x", 1) != 1) return -1;
    close(stop_[1]);
    int st = 0;
    waitpid(pid_, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }

 private:
  pid_t pid_ = -1;
  int stop_[2] = {-1, -1};
};

// Everything that arrives on the caller's side, read on a thread of its own until "{END}".
class CallerSide {
 public:
  explicit CallerSide(int master) : master_(master), thread_([this] { Loop(); }) {}
  ~CallerSide() {
    quit_ = true;
    thread_.join();
  }
  // Waits until the bytes hold needle (bounded); then what has arrived.
  bool WaitFor(const std::string& needle, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard<std::mutex> l(mu_);
        if (bytes_.find(needle) != std::string::npos) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  std::string Bytes() {
    std::lock_guard<std::mutex> l(mu_);
    return bytes_;
  }

 private:
  void Loop() {
    char buf[4096];
    while (!quit_) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) continue;
      std::lock_guard<std::mutex> l(mu_);
      bytes_.append(buf, static_cast<size_t>(n));
    }
  }
  int master_;
  std::mutex mu_;
  std::string bytes_;
  std::atomic<bool> quit_{false};
  std::thread thread_;
};

// The board on three drives below one root, and the start-up file the emulator's batch file
// names; its drive mappings are relative to the file's own directory.
struct EmulatedBoard {
  EmulatedBoard() {
    for (const char* d : {"c/SX", "d/DOOR", "d/WORK", "d/NODE1", "e/UP"}) qt::MakeDirs(root / d);
    qt::ConfigFields config{"D:\\DOOR", "D:\\WORK"};
    qt::WriteFile(root / "c/SX/CONFIG.1", qt::ConfigBytes(config));
    sxdoor.userName = "JOHN DOE";
    sxdoor.location = "SPRINGFIELD, IL";
    sxdoor.conference = "MAIN";
    sxdoor.uploadPath = "E:\\UP\\GAME.ZIP";
    sxdoor.baudRate = 33600;
    sxdoor.comPort = 1;  // the board's own view: COM1, which is every node's under the emulator
    qt::WriteFile(root / "d/DOOR/SXDOOR.1", qt::SxdoorBytes(sxdoor));
    qt::SettingsFields s;
    s.strip = s.add = s.deepMode = 1;
    s.stripList = "D:\\NODE1\\STRIP.LST";
    s.addList = "D:\\NODE1\\ADS.LST";
    s.logPath = "DEEP.LOG";
    s.deletePercent = 95;
    s.logPercent = 50;
    qt::WriteFile(root / "d/NODE1/quillet.1", qt::SettingsBytes(s));
    qt::WriteFile(root / "d/NODE1/STRIP.LST", "OTHERBBS.TXT\r\n");
    qt::WriteFile(root / "d/NODE1/ADS.LST", "1\r\nC:\\SX\\ADVERT.TXT\r\n");
    qt::WriteFile(root / "c/SX/ADVERT.TXT", "Uploaded by @20LNAME on node @02LNODE\r\n");
    upload = pt::MakeZip(root / "e/UP", "GAME.ZIP",
                         {{"OTHERBBS.TXT", "Call the other board!\r\n"},
                          {"AD2.TXT", "Call us too!\r\n"},
                          {"MANUAL.DOC", pt::ShareBytes(70)},
                          {"PROG.EXE", pt::ShareBytes(20)}});
  }
  std::string File(const std::string& line) const {
    return "# node 1 of the board, for UNIX quillet %1 -f " + (root / "quillet.env") +
           "\r\nSYSTEM=C:\\SX\r\nDOSDRIVE_C=c\r\nDOSDRIVE_D=d\r\nDOSDRIVE_E=e\r\nDIR=D:\\NODE1\r\n" + line + "\r\n";
  }

  qt::TempDir root;
  qt::SxdoorFields sxdoor;
  std::string upload;
};

// What the caller must see of Quillet: the banner, one line per action, the empty line.
std::string QuilletLines() {
  return qt::BannerBytes() + pt::CrLfLines({pt::Unwanted("OTHERBBS.TXT"), pt::Deleted("AD2.TXT", 100),
                                            pt::Logged("MANUAL.DOC", 70), pt::Added("ADVERT.TXT"), ""});
}

TEST(Dosemu, TheCallerGetsQuilletsLinesWholeBetweenTheEmulatorsBytes) {
  EmulatedBoard board;
  qt::TempDir emulatorCwd;  // where dosemu2 was started: nothing of the board's
  qt::Pty pty;

  // The emulator has set its COM1 terminal raw, as it drives it.
  termios raw;
  ASSERT_EQ(tcgetattr(pty.slave, &raw), 0);
  cfmakeraw(&raw);
  cfsetispeed(&raw, B57600);
  cfsetospeed(&raw, B57600);
  ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &raw), 0);
  ASSERT_EQ(tcgetattr(pty.slave, &raw), 0);

  qt::WriteFile(board.root / "quillet.env", board.File("DOSCOM_NODE1=" + pty.slaveName));

  qt::RunOptions o;
  o.args = {"1", "-f", board.root / "quillet.env"};
  o.cwd = emulatorCwd.path();
  // The emulator's own environment: none of it is the board's.
  o.env = {{"SYSTEM", "C:\\DOSEMU"}, {"DOSDRIVE_C", emulatorCwd.path()}, {"DOSCOM1", "/nonexistent/ttyS0"}};

  // The writer is forked before the reading thread starts.
  OtherWriter emulator(pty.slaveName);
  CallerSide caller(pty.master);
  ASSERT_TRUE(caller.WaitFor("{E00000}", 20000)) << "the other writer never wrote";
  qt::RunResult r = qt::Run(qt::BinPath("quillet"), o);
  ASSERT_EQ(emulator.Stop(), 0) << "a write of the other writer failed";
  ASSERT_TRUE(caller.WaitFor("{END}", 20000));
  const std::string seen = caller.Bytes();

  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.out, QuilletLines()) << "the local screen";

  // Take the other writer's marks out, noting where each one was.
  const std::regex mark("\\{E([0-9]{5})\\}|\\{END\\}");
  std::string quillet;
  std::vector<int> numbers;
  bool ended = false, markInsideALine = false;
  size_t from = 0;
  for (std::sregex_iterator it(seen.begin(), seen.end(), mark), end; it != end; ++it) {
    quillet += seen.substr(from, static_cast<size_t>(it->position()) - from);
    from = static_cast<size_t>(it->position() + it->length());
    // A mark may come before Quillet's first byte or after one of its line ends only.
    if (!quillet.empty() && quillet.size() < QuilletLines().size() && quillet.compare(quillet.size() - 2, 2, "\r\n") != 0)
      markInsideALine = true;
    if ((*it)[1].matched)
      numbers.push_back(std::stoi((*it)[1].str()));
    else
      ended = from == seen.size();
  }
  quillet += seen.substr(from);
  EXPECT_EQ(quillet, QuilletLines()) << "the caller's bytes from Quillet";
  EXPECT_FALSE(markInsideALine) << "the other writer's bytes came inside one of Quillet's lines";
  EXPECT_TRUE(ended) << "{END} was not the last thing on the line";
  ASSERT_FALSE(numbers.empty());
  for (size_t i = 0; i < numbers.size(); ++i) ASSERT_EQ(numbers[i], static_cast<int>(i)) << "a mark was lost";

  // The emulator's terminal has its settings back; the upload and the log are as the passes
  // left them, on the drives the file named.
  termios after;
  ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
  EXPECT_TRUE(SameTermios(raw, after));
  EXPECT_EQ(pt::ZipNames(board.upload), (std::vector<std::string>{"MANUAL.DOC", "PROG.EXE", "ADVERT.TXT"}));
  EXPECT_TRUE(pt::ZipTestsClean(board.upload));
  EXPECT_EQ(qt::ReadFile(board.root / "d/WORK/DEEP.LOG"), pt::LogLine(true, "GAME.ZIP", "AD2.TXT", 100) + "\r\n" +
                                                              pt::LogLine(false, "GAME.ZIP", "MANUAL.DOC", 70) + "\r\n");
  EXPECT_EQ(qt::ReadFile(board.root / "d/WORK/ADVERT.TXT"), "Uploaded by " + pt::Left("JOHN DOE", 20) + " on node 1 \r\n");
  EXPECT_FALSE(qt::PathExists(emulatorCwd / "quillet.1"));
}

// The node's port by COM number in the file, with the device of that COM number: the record's
// COM1 (the emulator's view) is not used.
TEST(Dosemu, ThePortByComNumberFromTheFile) {
  EmulatedBoard board;
  qt::TempDir emulatorCwd;
  qt::Pty pty;
  qt::WriteFile(board.root / "quillet.env",
                board.File("DOSCOM_NODE1=4\r\nDOSCOM4=" + pty.slaveName + "\r\nDOSCOM1=/nonexistent/ttyS0"));
  qt::RunOptions o;
  o.args = {"1", "-f", board.root / "quillet.env"};
  o.cwd = emulatorCwd.path();
  o.lineFd = pty.master;
  qt::RunResult r = qt::Run(qt::BinPath("quillet"), o);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.line, QuilletLines());
}

// A start-up file that names a directory the emulator's side can't see stops the start-up on
// the local screen (which under dosemu2 is the DOS screen) and lets the batch file go on.
TEST(Dosemu, AWrongDirectoryStopsTheStartUpAndTheBoardGoesOn) {
  EmulatedBoard board;
  qt::TempDir emulatorCwd;
  qt::WriteFile(board.root / "quillet.env", board.File("DIR=D:\\NODE9"));
  qt::RunOptions o;
  o.args = {"1", "-f", board.root / "quillet.env"};
  o.cwd = emulatorCwd.path();
  const std::string before = qt::TreeSnapshot(board.root.path());
  qt::RunResult r = qt::Run(qt::BinPath("quillet"), o);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, qt::DoorStopBytes("\xFE Can't change to DIR of line 7 in " + (board.root / "quillet.env") +
                                     "\r\n  " + qt::RealPath(board.root / "d") + "/NODE9: path not found"));
  EXPECT_EQ(qt::TreeSnapshot(board.root.path()), before);
}

}  // namespace
