// The caller's line through the resident driver. On the host the board hands the line over
// already open, as an inherited descriptor whose number is in the environment variable
// FOSSIL_FD (a socket or a terminal). The descriptor is the board's: the kit writes to it and
// never changes its settings or closes it.
#include <fcntl.h>

#include <string>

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
// would swallow every line, and the caller would see nothing while the run looked fine. When
// it is not, *why says what is wrong with it.
bool Writable(int fd, std::string* why) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) {
    *why = "descriptor " + std::to_string(fd) +
           " is not open in Quillet (the board must leave it open for the program it starts)";
    return false;
  }
  if ((flags & O_ACCMODE) == O_RDONLY) {
    *why = "descriptor " + std::to_string(fd) + " is open for reading only";
    return false;
  }
  return true;
}

}  // namespace

bool DoorLineOpen(const DoorNode&, Text* failure, std::string* note) {
  const Text value = DosGetEnv("FOSSIL_FD");
  int fd = -1;
  std::string why;
  if (value.empty())
    *note =
        "FOSSIL_FD is not set: the board hands the caller's line over as an open descriptor and "
        "puts its number there";
  else if (!ParseDescriptor(value, &fd))
    *note = "FOSSIL_FD=" + value.str() + " is not a descriptor number";
  else if (!Writable(fd, &why))
    *note = "FOSSIL_FD=" + value.str() + ": " + why;
  else {
    gFd = fd;
    return true;
  }
  *failure = Text() + kDoorMark + " ERROR: There is no Fossil Driver Resident in Memory.";
  return false;
}

bool DoorLineCheck(const DoorNode&, std::string* what, std::string* problem) {
  const Text value = DosGetEnv("FOSSIL_FD");
  int fd = -1;
  std::string why;
  *what = "FOSSIL_FD=" + value.str();
  if (value.empty())
    *problem = "FOSSIL_FD is not set: the board hands the caller's line over as an open "
               "descriptor and puts its number there";
  else if (!ParseDescriptor(value, &fd))
    *problem = "not a descriptor number";
  else if (!Writable(fd, &why))
    *problem = why;
  else
    return true;
  return false;
}

bool DoorLineWrite(const char* bytes, size_t n) {
  if (gFd < 0) return false;
  return DoorWriteAll(gFd, bytes, n);
}

void DoorLineClose() { gFd = -1; }
