// What a rewrite needs beyond DOS: flushing a file and a directory entry to the disk, the host's
// rename that replaces its target in one step, the old file's owner and mode for the new one,
// and the exclusive lock that keeps other processes off an upload.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "dos/dos.h"
#include "dos/internal.h"

using namespace dosimpl;

namespace {

// One lock of this process: an flock on a descriptor of its own, so that it stays when the
// descriptors the engines read and write through are closed. dev and ino name the file.
struct HeldLock {
  int fd;
  dev_t dev;
  ino_t ino;
};
std::vector<HeldLock> gLocks;

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

HeldLock* FindLock(const struct stat& st) {
  for (HeldLock& l : gLocks)
    if (l.dev == st.st_dev && l.ino == st.st_ino) return &l;
  return nullptr;
}

uint16_t FromErrno() { return DosErrorFromErrno(errno); }

// The regular file a DOS path names now, as an open finds it. 2 when the name is missing; 5
// when it names something that is not a regular file; 3 or 15 for the way there.
uint16_t RegularFileAt(const Text& path, Resolved* r) {
  uint16_t e = Resolve(path.view(), false, r);
  if (e) return e;
  if (!S_ISREG(r->st.st_mode)) return kDosAccessDenied;
  return kDosOk;
}

// Milliseconds of the monotonic clock (never set back, unlike the wall clock).
uint64_t NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

void SleepMs(uint64_t ms) {
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(ms / 1000);
  ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// The errors of a file system that has no locks at all.
bool NoLocksHere(int err) { return err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS || err == EINVAL; }

// The lock is asked for this often while another process holds it.
constexpr uint64_t kLockPollMs = 25;

// The file the lock of an upload goes on: the upload itself, or, when its name is missing, the
// first stand-in there is. False when there is nothing to lock.
bool LockTarget(const Text& path, const Text* standIns, int count, Resolved* r, int* which) {
  uint16_t e = RegularFileAt(path, r);
  *which = -1;
  if (e == kDosOk) return true;
  if (e != kDosFileNotFound) return false;
  for (int i = 0; i < count; ++i) {
    if (RegularFileAt(standIns[i], r) == kDosOk) {
      *which = i;
      return true;
    }
  }
  return false;
}

}  // namespace

uint16_t DosFlush(DosFile& f) {
  if (f.fd < 0) return kDosFileNotOpen;
  int r;
  do r = ::fsync(f.fd);
  while (r != 0 && errno == EINTR);
  return r == 0 ? kDosOk : FromErrno();
}

uint16_t DosFlushDirectory(const Text& path) {
  Resolved r;
  uint16_t e = Resolve(path.view(), true, &r);
  if (e) return e;
  size_t slash = r.host.rfind('/');
  std::string dir = slash == 0 || slash == std::string::npos ? "/" : r.host.substr(0, slash);
  int fd;
  do fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return FromErrno();
  int rc;
  do rc = ::fsync(fd);
  while (rc != 0 && errno == EINTR);
  // Some file systems (network ones, FUSE) cannot flush a directory; there is nothing more to do.
  uint16_t err = rc == 0 || errno == EINVAL ? kDosOk : FromErrno();
  ::close(fd);
  return err;
}

DosEntry DosEntryKind(const Text& path) {
  Resolved r;
  if (Resolve(path.view(), true, &r) != kDosOk) return DosEntry::None;
  struct stat st;
  if (::lstat(r.host.c_str(), &st) != 0) return DosEntry::None;
  return S_ISREG(st.st_mode) ? DosEntry::File : DosEntry::Other;
}

uint16_t DosReplaceWith(DosFile& f, const Text& from, const Text& to) {
  if (f.fd < 0) return kDosFileNotOpen;
  Resolved a, b;
  uint16_t e = Resolve(from.view(), false, &a);
  if (e) return e;
  struct stat own, cur;
  if (::fstat(f.fd, &own) != 0) return FromErrno();
  // The name must still be this very file, not a link to it or another file put there.
  if (::lstat(a.host.c_str(), &cur) != 0) return FromErrno();
  if (!S_ISREG(cur.st_mode) || !SameFile(own, cur)) return kDosAccessDenied;
  e = Resolve(to.view(), true, &b);
  if (e) return e;
  struct stat target;
  if (::lstat(b.host.c_str(), &target) == 0 && (!S_ISREG(target.st_mode) || SameFile(target, own)))
    return kDosAccessDenied;
  if (::rename(a.host.c_str(), b.host.c_str()) != 0) return FromErrno();
  EntryChanged(a.host);
  EntryChanged(b.host);
  return kDosOk;
}

uint16_t DosEraseOwn(DosFile& f, const Text& path) {
  if (f.fd < 0) return kDosFileNotOpen;
  Resolved r;
  uint16_t e = Resolve(path.view(), false, &r);
  if (e) return e;
  struct stat own, cur;
  if (::fstat(f.fd, &own) != 0 || ::lstat(r.host.c_str(), &cur) != 0) return FromErrno();
  if (!S_ISREG(cur.st_mode) || !SameFile(own, cur)) return kDosAccessDenied;
  if (::unlink(r.host.c_str()) != 0) return FromErrno();
  EntryChanged(r.host);
  return kDosOk;
}

uint16_t DosCopyOwnerAndMode(DosFile& from, DosFile& to) {
  if (from.fd < 0 || to.fd < 0) return kDosFileNotOpen;
  struct stat old, now;
  if (::fstat(from.fd, &old) != 0 || ::fstat(to.fd, &now) != 0) return FromErrno();
  if (now.st_uid != old.st_uid || now.st_gid != old.st_gid) {
    // Only root may give a file away; another process keeps itself as owner and tries the group
    // alone (allowed when it is a member of that group).
    if (::fchown(to.fd, old.st_uid, old.st_gid) != 0) {
      if (errno != EPERM) return FromErrno();
      if (::fchown(to.fd, static_cast<uid_t>(-1), old.st_gid) != 0 && errno != EPERM) return FromErrno();
    }
    if (::fstat(to.fd, &now) != 0) return FromErrno();
  }
  mode_t mode = old.st_mode & 07777;
  // A set-ID bit belongs to its owner or group: on a file of another owner it would hand the
  // upload's content that owner's rights.
  if (now.st_uid != old.st_uid) mode &= static_cast<mode_t>(~S_ISUID);
  if (now.st_gid != old.st_gid) mode &= static_cast<mode_t>(~S_ISGID);
  if (::fchmod(to.fd, mode) != 0) return FromErrno();
  return kDosOk;
}

uint16_t DosLockUpload(const Text& path, const Text* standIns, int standInCount, uint32_t waitMs) {
  const uint64_t deadline = NowMs() + waitMs;
  for (;;) {
    Resolved r;
    int which = -1;
    if (!LockTarget(path, standIns, standInCount, &r, &which)) return kDosOk;  // nothing to lock
    if (FindLock(r.st)) return kDosOk;
    int fd;
    // Non-blocking, so that a name that turned into a pipe meanwhile cannot hang the open.
    do fd = ::open(r.host.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno != ENOENT) return FromErrno();
    if (fd >= 0) {
      struct stat st;
      if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return kDosOk;
      }
      int rc;
      do rc = ::flock(fd, LOCK_EX | LOCK_NB);
      while (rc != 0 && errno == EINTR);
      if (rc == 0) {
        // The lock is on the file, the name may have moved on meanwhile (a rewrite of the other
        // process replaced the upload, or gave a stand-in back its name): it holds only when
        // the name still gives this file, and, for a stand-in, the upload's name is still free.
        Resolved again;
        const Text& name = which < 0 ? path : standIns[which];
        bool still = RegularFileAt(name, &again) == kDosOk && SameFile(again.st, st);
        if (still && which >= 0) still = Resolve(path.view(), false, &again) == kDosFileNotFound;
        if (still) {
          gLocks.push_back({fd, st.st_dev, st.st_ino});
          return kDosOk;
        }
        ::close(fd);
        if (NowMs() >= deadline) return kDosSharingViolation;
        continue;
      }
      int err = errno;
      ::close(fd);
      // A file system without locks (some network ones) cannot keep other runs off; the run
      // goes on without the lock rather than never running there.
      if (NoLocksHere(err)) return kDosOk;
      if (err != EWOULDBLOCK) return DosErrorFromErrno(err);
    }
    const uint64_t now = NowMs();
    if (now >= deadline) return kDosSharingViolation;
    SleepMs(deadline - now < kLockPollMs ? deadline - now : kLockPollMs);
  }
}

bool DosLockHeld(DosFile& f) {
  struct stat st;
  return f.fd >= 0 && ::fstat(f.fd, &st) == 0 && FindLock(st) != nullptr;
}

int DosLocksHeld() { return static_cast<int>(gLocks.size()); }

uint16_t DosLockAlso(DosFile& f) {
  if (f.fd < 0) return kDosFileNotOpen;
  struct stat st;
  if (::fstat(f.fd, &st) != 0) return FromErrno();
  if (FindLock(st)) return kDosOk;
  int fd = ::fcntl(f.fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return FromErrno();
  int rc;
  do rc = ::flock(fd, LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    int err = errno;
    ::close(fd);
    if (NoLocksHere(err)) return kDosOk;
    return err == EWOULDBLOCK ? kDosSharingViolation : DosErrorFromErrno(err);
  }
  gLocks.push_back({fd, st.st_dev, st.st_ino});
  return kDosOk;
}

void DosLockDrop(DosFile& f) {
  struct stat st;
  if (f.fd < 0 || ::fstat(f.fd, &st) != 0) return;
  for (size_t i = 0; i < gLocks.size(); ++i) {
    if (gLocks[i].dev == st.st_dev && gLocks[i].ino == st.st_ino) {
      ::close(gLocks[i].fd);
      gLocks.erase(gLocks.begin() + static_cast<long>(i));
      return;
    }
  }
}

void DosLockDropUnnamed() {
  for (size_t i = 0; i < gLocks.size();) {
    struct stat st;
    if (::fstat(gLocks[i].fd, &st) == 0 && st.st_nlink == 0) {
      ::close(gLocks[i].fd);
      gLocks.erase(gLocks.begin() + static_cast<long>(i));
    } else {
      ++i;
    }
  }
}

void DosUnlockAllForTests() {
  for (const HeldLock& l : gLocks) ::close(l.fd);
  gLocks.clear();
}
