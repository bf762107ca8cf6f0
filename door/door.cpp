// The door layer's common part: start-up checks, line output, the two small helpers.
#include "door/door.h"

#include <poll.h>
#include <signal.h>
#include <sys/time.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "door/line.h"
#include "door/startfile.h"
#include "door/sxfiles.h"
#include "dos/console.h"
#include "dos/dos.h"

namespace {

DoorNode gNode;
bool gLineUp = false;  // open and not hung up
bool gDoneRegistered = false;
int gDescriptorLine = -1;  // the line of a run without DoorInit, when it has one
Text gUsageNote;           // shown after the usage line; empty for none

// Every start-up failure looks the same on the local screen; the exit code is 0 so that
// System/X goes on with the rest of its batch file.
[[noreturn]] void DoorFail(const std::vector<std::string>& lines) {
  ConClearScreen();
  ConWriteLine(kDoorKitName);
  ConWriteLine(Text::Repeat('-', std::strlen(kDoorKitName)));
  for (const std::string& l : lines) ConWriteLine(l);
  ConFlush();
  std::exit(0);
}
[[noreturn]] void DoorFail(std::initializer_list<Text> lines) {
  std::vector<std::string> v;
  for (const Text& l : lines) v.push_back(l.str());
  DoorFail(v);
}

Text Marked(const char* message) { return Text() + kDoorMark + message; }

// The node number: decimal digits only (leading zeros allowed, so "01" is node 1), value 1 to
// 255. Blanks and signs are not accepted: System/X always passes a plain number.
bool ParseNodeNumber(const char* s, int* number) {
  if (!*s) return false;
  int v = 0;
  for (; *s; ++s) {
    if (*s < '0' || *s > '9') return false;
    v = v * 10 + (*s - '0');
    if (v > 255) return false;
  }
  if (v < 1) return false;
  *number = v;
  return true;
}

// The directory with a closing separator; "/" counts as one, as it does for DOS.
Text WithSeparator(const Text& dir) {
  if (dir.empty() || dir.back() == '\\' || dir.back() == '/') return dir;
  return dir + '\\';
}

// Reads the start of a node file into buf, zero-filled when the file is shorter: the kit
// needs only a few fields, and a record cut short is the main program's to report. Otherwise
// the DOS error of the look-up or the open (5 for a directory).
uint16_t ReadNodeFile(const Text& path, uint8_t* buf, size_t size) {
  std::memset(buf, 0, size);
  uint8_t attr = 0;
  uint16_t err = path.empty() ? kDosFileNotFound : DosGetAttr(path, &attr);
  if (err != kDosOk) return err;
  if (attr & (kAttrDirectory | kAttrVolume)) return kDosAccessDenied;
  DosFile f;
  err = DosOpen(f, path, DosMode::ReadOnly);
  if (err != kDosOk) return err;
  size_t have = 0;
  while (have < size) {
    uint32_t got = 0;
    if (DosRead(f, buf + have, static_cast<uint32_t>(size - have), &got) != kDosOk || got == 0)
      break;
    have += got;
  }
  DosClose(f);
  return kDosOk;
}

// Looks for dir + name; on failure the message shows the directory in capitals, and the line
// after it the file as the host sees it.
void ReadOrFail(const Text& dir, const char* name, uint8_t* buf, size_t size) {
  Text d = WithSeparator(dir);
  const uint16_t err = ReadNodeFile(d + name, buf, size);
  if (err != kDosOk)
    DoorFail({(Marked(" File Not Found: ") + UpperCase(d) + name).str(),
              "  " + DosPathNote(err, d + name)});
}

int32_t LittleEndian32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 |
                              static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

void DoorSetUsageNote(const Text& note) { gUsageNote = note; }

void DoorInit(int argc, char** argv) {
  // A caller who hangs up must not kill the run half-way through rewriting an upload: writes
  // to a dead line fail with EPIPE instead, and the line is then dropped.
  signal(SIGPIPE, SIG_IGN);

  if (argc < 2 || argv[1] == nullptr || argv[1][0] == '\0') {
    if (gUsageNote.empty()) DoorFail({Text("Usage  : DOORNAME <Node Number>")});
    DoorFail({Text("Usage  : DOORNAME <Node Number>"), gUsageNote});
  }
  int number = 0;
  if (!ParseNodeNumber(argv[1], &number)) DoorFail({Marked(" Invalid Node Number!")});
  std::vector<std::string> startFileMessage;
  if (!DoorReadStartFile(argc, argv, &startFileMessage)) DoorFail(startFileMessage);

  Text system = DosGetEnv("SYSTEM");
  if (system.empty())
    DoorFail({Marked(" You Must have enviroment SYSTEM set to point to your bbs path!"),
              Marked(" Example: SET SYSTEM=C:\\BBS\\")});

  // The kit's own file names use the node as a plain number: node "01" reads CONFIG.1.
  Text suffix = NumText(number);
  static uint8_t config[kConfigRecordSize];
  static uint8_t sxdoor[kSxdoorRecordSize];
  ReadOrFail(system, (Text("CONFIG.") + suffix).str().c_str(), config, sizeof config);
  ReadOrFail(Text::FromRecord(config + kConfigDoorFileDir),
             (Text("SXDOOR.") + suffix).str().c_str(), sxdoor, sizeof sxdoor);

  gNode.number = number;
  gNode.baudRate = LittleEndian32(sxdoor + kSxdoorBaudRate);
  gNode.recordPort = sxdoor[kSxdoorComPort];
  gNode.hasLine = false;

  // A speed of 0 is a local log-on; a negative one can't be a caller's speed either, so it is
  // treated the same way: no line, output to the local screen only.
  if (gNode.baudRate > 0) {
    Text failure;
    std::string note;
    if (!DoorLineOpen(gNode, &failure, &note)) DoorFail({failure.str(), "  " + note});
    gNode.hasLine = true;
    gLineUp = true;
  }
  if (!gDoneRegistered) {
    gDoneRegistered = true;
    std::atexit(DoorDone);
  }
}

void DoorWriteLine(const Text& line) {
  if (gLineUp) {
    // Each byte may grow to three (backspace, space, backspace), plus CR LF.
    char out[Text::kMax * 3 + 2];
    size_t n = 0;
    for (int i = 0; i < line.size(); ++i) {
      if (line[i] == '\b') {
        out[n++] = '\b';
        out[n++] = ' ';
        out[n++] = '\b';
      } else {
        out[n++] = line[i];
      }
    }
    out[n++] = '\r';
    out[n++] = '\n';
    const bool sent =
        gDescriptorLine >= 0 ? DoorWriteAll(gDescriptorLine, out, n) : DoorLineWrite(out, n);
    if (!sent) gLineUp = false;
  }
  ConWriteLine(line);
  ConFlush();
}

Text UpperCase(const Text& s) {
  Text r = s;
  for (int i = 0; i < r.size(); ++i)
    if (r[i] >= 'a' && r[i] <= 'z') r[i] = static_cast<char>(r[i] - 'a' + 'A');
  return r;
}

bool FileExists(const Text& path) {
  if (path.empty()) return false;
  uint8_t attr = 0;
  if (DosGetAttr(path, &attr) != kDosOk) return false;
  return (attr & (kAttrDirectory | kAttrVolume)) == 0;
}

const DoorNode& DoorNodeInfo() { return gNode; }

void DoorUseDescriptorLine(int fd) {
  gDescriptorLine = fd;
  gLineUp = fd >= 0;
}

void DoorDone() {
  if (!gNode.hasLine) return;
  ConFlush();
  DoorLineClose();
  gNode.hasLine = false;
  gLineUp = false;
}

namespace {

long long NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void Tick(int) {}

// While it lives, a blocked write or drain on the line is interrupted every tenth of a second
// (SIGALRM, handled without SA_RESTART, so the call returns EINTR or the count it wrote) and
// the caller looks at the clock. The signal's old handling is given back at the end.
class LineTimer {
 public:
  LineTimer() {
    struct sigaction sa {};
    sa.sa_handler = Tick;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(SIGALRM, &sa, &old_);
    itimerval every{{0, 100000}, {0, 100000}};
    setitimer(ITIMER_REAL, &every, nullptr);
  }
  ~LineTimer() {
    // Disarmed first: a tick already due is delivered to Tick before the old handling returns.
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &old_, nullptr);
  }
  LineTimer(const LineTimer&) = delete;
  LineTimer& operator=(const LineTimer&) = delete;

 private:
  struct sigaction old_ {};
};

}  // namespace

bool DoorWriteAll(int fd, const char* bytes, size_t n) {
  LineTimer timer;
  const long long start = NowMs();
  long long progress = start;
  while (n > 0) {
    const long long now = NowMs();
    if (now - progress >= kDoorStallMs || now - start >= kDoorWriteMs) return false;
    ssize_t w = write(fd, bytes, n);
    if (w > 0) {
      bytes += w;
      n -= static_cast<size_t>(w);
      progress = NowMs();
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A line handed over in non-blocking mode: wait until it takes more.
      pollfd p{fd, POLLOUT, 0};
      int r = poll(&p, 1, 100);
      if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return false;
      if (r < 0 && errno != EINTR) return false;
      continue;
    }
    return false;  // EIO, EPIPE: the caller is gone
  }
  return true;
}

bool DoorDrain(int fd) {
  LineTimer timer;
  const long long start = NowMs();
  for (;;) {
    if (tcdrain(fd) == 0) return true;
    if (errno != EINTR || NowMs() - start >= kDoorWriteMs) return false;
  }
}
