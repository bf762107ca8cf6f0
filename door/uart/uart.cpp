// The caller's line over a host serial device.
#include "door/uart/uart.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "door/line.h"
#include "dos/dos.h"

namespace {

struct SpeedEntry {
  long bps;
  speed_t speed;
};
// The speeds every Linux serial driver knows, slowest first.
constexpr SpeedEntry kSpeeds[] = {
    {300, B300},       {600, B600},       {1200, B1200},     {2400, B2400},     {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
    {230400, B230400}, {460800, B460800}, {921600, B921600},
};

// Read by the signal handler too: set before the handlers go in, cleared when the port closes.
volatile sig_atomic_t gFd = -1;
termios gSaved;
// A write that did not end: the caller stopped reading (or hung up). What is still queued for
// them is dropped at the close instead of waited on.
bool gDropped = false;

// The signals whose default action ends the program, a crash's among them. The port must get
// its old settings back then too, or the board finds its serial line raw at the wrong speed
// after the door.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT, SIGQUIT, SIGTERM, SIGABRT,
                                  SIGSEGV, SIGBUS, SIGFPE,  SIGILL};

void RestorePortAndDie(int sig) {
  // tcsetattr is async-signal-safe; nothing is drained, a signal must not wait on the line.
  int fd = gFd;
  if (fd >= 0) tcsetattr(fd, TCSANOW, &gSaved);
  signal(sig, SIG_DFL);
  raise(sig);  // delivered with the default action once this handler returns
}

// Only signals left at their default get the handler: one the board ignores (nohup) or
// handles stays as it is.
void GuardPortAgainstSignals() {
  struct sigaction sa {};
  sa.sa_handler = RestorePortAndDie;
  sigemptyset(&sa.sa_mask);
  for (int s : kEndingSignals) sigaddset(&sa.sa_mask, s);
  for (int s : kEndingSignals) {
    struct sigaction old {};
    if (sigaction(s, nullptr, &old) != 0) continue;
    if ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) continue;
    sigaction(s, &sa, nullptr);
  }
}

}  // namespace

speed_t UartSpeedFor(int32_t baud) {
  const SpeedEntry* best = &kSpeeds[0];
  for (const SpeedEntry& e : kSpeeds) {
    long d = e.bps - baud;
    long bestD = best->bps - baud;
    if (d < 0) d = -d;
    if (bestD < 0) bestD = -bestD;
    if (d <= bestD) best = &e;  // on a tie the later, faster entry wins
  }
  return best->speed;
}

long UartSpeedValue(speed_t speed) {
  for (const SpeedEntry& e : kSpeeds)
    if (e.speed == speed) return e.bps;
  return 0;
}

Text UartDevicePath(int comPort) {
  Text name = Text("DOSCOM") + NumText(comPort);
  Text over = DosGetEnv(name.str().c_str());
  if (!over.empty()) return over;
  return Text("/dev/ttyS") + NumText(comPort - 1);
}

UartPort UartPortFor(const DoorNode& node) {
  UartPort p;
  const std::string nodeVar = "DOSCOM_NODE" + std::to_string(node.number);
  const Text own = DosGetEnv(nodeVar.c_str());
  const std::string sxdoor = "SXDOOR." + std::to_string(node.number);
  int com = 0;
  bool number = !own.empty() && own[0] != '0' && own.size() <= 3;
  for (int i = 0; number && i < own.size(); ++i) {
    number = own[i] >= '0' && own[i] <= '9';
    com = com * 10 + (own[i] - '0');
  }
  if (!own.empty() && !(number && com <= 255)) {
    // Not a COM number: the device itself (what it is not is shown when it can't be opened).
    p.device = own;
    p.from = nodeVar + "=" + own.str();
    return p;
  }
  if (!own.empty()) {
    p.com = com;
    p.from = "COM" + std::to_string(com) + " (" + nodeVar + ")";
  } else if (node.recordPort != 0) {
    p.com = node.recordPort;
    p.from = "COM" + std::to_string(p.com) + " (byte 1118 of " + sxdoor + ")";
  } else {
    p.com = 1;
    p.from = "COM1 (the default: byte 1118 of " + sxdoor + " is 0, no " + nodeVar + ")";
  }
  const std::string comVar = "DOSCOM" + std::to_string(p.com);
  p.device = UartDevicePath(p.com);
  p.from += DosGetEnv(comVar.c_str()).empty() ? " is " + p.device.str() + " (no " + comVar + ")"
                                               : " is " + comVar + "=" + p.device.str();
  return p;
}

bool DoorLineCheck(const DoorNode& node, std::string* what, std::string* problem) {
  const UartPort port = UartPortFor(node);
  *what = port.from;
  const std::string path = port.device.str();
  struct stat st {};
  if (path.empty() || path[0] != '/')
    *problem = "not a full device path";
  else if (stat(path.c_str(), &st) != 0)
    *problem = path + ": " + std::strerror(errno);
  else if (!S_ISCHR(st.st_mode))
    *problem = path + ": not a device (a serial line is a character device)";
  else if (faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) != 0)
    *problem = path + ": can't be opened for reading and writing: " + std::strerror(errno);
  else
    return true;
  return false;
}

bool DoorLineOpen(const DoorNode& node, Text* failure, std::string* note) {
  const UartPort port = UartPortFor(node);
  auto fail = [&](int err) {
    const uint16_t code = DosErrorFromErrno(err);
    *failure = Text() + kDoorMark + " Failed to open port: " + NumText(code);
    *note = port.from + ": " + DosErrorWords(code) + " (" +
            (err == ENOTTY ? "not a terminal" : std::strerror(err)) + ")";
    return false;
  };
  const Text path = port.device;
  // A device is named by its full path: a relative one would be looked for in whatever
  // directory the program happened to be started in.
  if (path.empty() || path[0] != '/') {
    *failure = Text() + kDoorMark + " Failed to open port: " + NumText(kDosFileNotFound);
    *note = port.from + ": not a full device path" +
            (port.com == 0 ? " nor a COM number (1 to 255)" : "");
    return false;
  }
  // Non-blocking for the open only, so that a modem line without carrier does not hang it.
  int fd = open(path.str().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(errno);
  termios t;
  if (tcgetattr(fd, &gSaved) != 0) {
    int err = errno;
    close(fd);
    return fail(err);
  }
  t = gSaved;
  cfmakeraw(&t);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  speed_t speed = UartSpeedFor(node.baudRate);
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  if (tcsetattr(fd, TCSANOW, &t) != 0) {
    int err = errno;
    close(fd);
    return fail(err);
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  gFd = fd;
  GuardPortAgainstSignals();
  return true;
}

bool DoorLineWrite(const char* bytes, size_t n) {
  if (gFd < 0 || gDropped) return false;
  if (!DoorWriteAll(gFd, bytes, n)) gDropped = true;
  return !gDropped;
}

void DoorLineClose() {
  if (gFd < 0) return;
  // Let what was sent leave the port before its old settings come back, unless the caller
  // stopped reading: then, as after a drain that does not end, it is discarded.
  int fd = gFd;
  if (gDropped || !DoorDrain(fd)) tcflush(fd, TCOFLUSH);
  tcsetattr(fd, TCSANOW, &gSaved);
  gFd = -1;
  close(fd);
}
