// The caller's line through the resident driver. On the host the board hands the line over
// already open, as an inherited descriptor whose number is in the environment variable
// FOSSIL_FD (a socket or a terminal). The descriptor is the board's: the kit writes to it and
// never changes its settings or closes it.
#include <fcntl.h>

#include "door/line.h"
#include "dos/dos.h"

namespace {

int gFd = -1;

// A plain decimal descriptor number; anything else means no driver.
bool ParseDescriptor(const Text& v, int* fd) {
  if (v.empty() || v.size() > 9) return false;
  int n = 0;
  for (int i = 0; i < v.size(); ++i) {
    if (v[i] < '0' || v[i] > '9') return false;
    n = n * 10 + (v[i] - '0');
  }
  *fd = n;
  return true;
}

// Usable means open and open for writing: a descriptor the board opened for reading only
// would swallow every line, and the caller would see nothing while the run looked fine.
bool Writable(int fd) {
  int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

}  // namespace

bool DoorLineOpen(const DoorNode&, Text* failure) {
  int fd = -1;
  if (!ParseDescriptor(DosGetEnv("FOSSIL_FD"), &fd) || !Writable(fd)) {
    *failure = Text() + kDoorMark + " ERROR: There is no Fossil Driver Resident in Memory.";
    return false;
  }
  gFd = fd;
  return true;
}

bool DoorLineWrite(const char* bytes, size_t n) {
  if (gFd < 0) return false;
  return DoorWriteAll(gFd, bytes, n);
}

void DoorLineClose() { gFd = -1; }
