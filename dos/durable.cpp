// What a rewrite needs beyond DOS: flushing a file and a directory entry to the disk, the host's
// rename that replaces its target in one step, the old file's owner and mode for the new one,
// and the exclusive lock that keeps other processes off an upload.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/internal.h"

using namespace dosimpl;

namespace {

// One lock of this process: an flock on a descriptor of its own, so that it stays when the
// descriptors the engines read and write through are closed. dev and ino name the file; owner
// the thread that took it (its upload's).
struct HeldLock {
  int fd;
  dev_t dev;
  ino_t ino;
  uint64_t owner;
};
std::mutex gLocksMutex;
std::vector<HeldLock> gLocks;  // every lock of the process, under gLocksMutex

// The calling thread's number as an owner of locks: never given twice, unlike a thread id.
uint64_t Me() {
  static std::atomic<uint64_t> next{1};
  thread_local uint64_t me = 0;
  if (me == 0) me = next.fetch_add(1);
  return me;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the calling thread holds a lock on the file. A lock another thread holds is another
// upload's: the caller asks flock for one, and waits as it would on another process.
bool HoldsLock(const struct stat& st) {
  std::lock_guard<std::mutex> hold(gLocksMutex);
  for (const HeldLock& l : gLocks)
    if (l.owner == Me() && l.dev == st.st_dev && l.ino == st.st_ino) return true;
  return false;
}

void KeepLock(int fd, const struct stat& st) {
  std::lock_guard<std::mutex> hold(gLocksMutex);
  gLocks.push_back({fd, st.st_dev, st.st_ino, Me()});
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
bool NoLocksHere(int err) {
  return err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS || err == EINVAL;
}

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
  EntryChanged(a.host, false);
  EntryChanged(b.host, true);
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
  EntryChanged(r.host, false);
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
      if (::fchown(to.fd, static_cast<uid_t>(-1), old.st_gid) != 0 && errno != EPERM)
        return FromErrno();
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
    if (HoldsLock(r.st)) return kDosOk;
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
          KeepLock(fd, st);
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
    // A run asked to stop does not wait on: nothing is locked, the caller looks at the request.
    if (now >= deadline || DosStopSignal() != 0) return kDosSharingViolation;
    SleepMs(deadline - now < kLockPollMs ? deadline - now : kLockPollMs);
  }
}

bool DosLockHeld(DosFile& f) {
  struct stat st;
  return f.fd >= 0 && ::fstat(f.fd, &st) == 0 && HoldsLock(st);
}

int DosLocksHeld() {
  std::lock_guard<std::mutex> hold(gLocksMutex);
  int n = 0;
  for (const HeldLock& l : gLocks) n += l.owner == Me();
  return n;
}

uint16_t DosLockAlso(DosFile& f) {
  if (f.fd < 0) return kDosFileNotOpen;
  struct stat st;
  if (::fstat(f.fd, &st) != 0) return FromErrno();
  if (HoldsLock(st)) return kDosOk;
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
  KeepLock(fd, st);
  return kDosOk;
}

void DosLockDrop(DosFile& f) {
  struct stat st;
  if (f.fd < 0 || ::fstat(f.fd, &st) != 0) return;
  std::lock_guard<std::mutex> hold(gLocksMutex);
  for (size_t i = 0; i < gLocks.size(); ++i) {
    const HeldLock& l = gLocks[i];
    if (l.owner == Me() && l.dev == st.st_dev && l.ino == st.st_ino) {
      ::close(l.fd);
      gLocks.erase(gLocks.begin() + static_cast<long>(i));
      return;
    }
  }
}

void DosLockDropUnnamed() {
  std::lock_guard<std::mutex> hold(gLocksMutex);
  for (size_t i = 0; i < gLocks.size();) {
    struct stat st;
    if (gLocks[i].owner == Me() && ::fstat(gLocks[i].fd, &st) == 0 && st.st_nlink == 0) {
      ::close(gLocks[i].fd);
      gLocks.erase(gLocks.begin() + static_cast<long>(i));
    } else {
      ++i;
    }
  }
}

void DosUnlockAllForTests() {
  std::lock_guard<std::mutex> hold(gLocksMutex);
  for (const HeldLock& l : gLocks) ::close(l.fd);
  gLocks.clear();
}

namespace {

void FactsOfStat(const struct stat& st, DosFileFacts* facts) {
  facts->size = static_cast<uint64_t>(st.st_size);
  facts->mtimeSec = static_cast<int64_t>(st.st_mtim.tv_sec);
  facts->mtimeNsec = static_cast<int64_t>(st.st_mtim.tv_nsec);
  facts->dev = static_cast<uint64_t>(st.st_dev);
  facts->ino = static_cast<uint64_t>(st.st_ino);
}

// Whether the directory that holds path is the one its part before the last name gives: the last
// part is a name (not "." or ".."), after a separator or the drive's colon, and the path is not
// rooted without a drive (whose host reading depends on the whole path).
bool DirectoryPartHolds(std::string_view p, size_t start) {
  const std::string_view last = p.substr(start);
  if (last.empty() || last == "." || last == ".." || last.find('\0') != std::string_view::npos)
    return false;
  if (start > 0 && !IsDosSeparator(p[start - 1]) && start != 2) return false;
  const bool letter = p.size() >= 2 && p[1] == ':';
  return letter || p.empty() || !IsDosSeparator(p[0]);
}

// The host directory that holds path. The last part is not looked for where the directory
// alone tells (it may well be missing: a name to be made).
uint16_t HostDirectoryOf(const Text& path, std::string* dir) {
  const std::string_view p = path.view();
  const size_t start = LastPartStart(p);
  Resolved r;
  if (DirectoryPartHolds(p, start)) {
    const uint16_t e = Resolve(p.substr(0, start), false, &r);
    if (e == kDosFileNotFound || (e == kDosOk && !r.isDir)) return kDosPathNotFound;
    if (e) return e;
    *dir = r.host;
    return kDosOk;
  }
  uint16_t e = Resolve(p, true, &r);
  if (e) return e;
  size_t slash = r.host.rfind('/');
  *dir = slash == 0 || slash == std::string::npos ? "/" : r.host.substr(0, slash);
  return kDosOk;
}

// path's directory on the host, joined with its last part exactly as given.
uint16_t ExactHostPath(const Text& path, std::string* host) {
  std::string dir;
  uint16_t e = HostDirectoryOf(path, &dir);
  if (e) return e;
  const std::string last(path.view().substr(LastPartStart(path.view())));
  if (last.empty() || last == "." || last == "..") return kDosPathNotFound;
  *host = JoinHost(dir, last);
  return kDosOk;
}

// The process's, as signals are: lock-free atomics, safe in a handler and across threads.
std::atomic<int> gStopSignal{0};
std::atomic<int> gHolds{0};
static_assert(std::atomic<int>::is_always_lock_free);

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};
std::mutex gCatchMutex;  // DosCatchStopSignals, should two threads call it
struct sigaction gBefore[3];
bool gCaught[3] = {false, false, false};

int StopIndex(int sig) {
  for (int i = 0; i < 3; ++i)
    if (kStopSignals[i] == sig) return i;
  return -1;
}

void NoteStop(int sig) {
  int none = 0;
  gStopSignal.compare_exchange_strong(none, sig);
  if (gHolds.load() > 0) return;
  // Nothing is under way that a signal must not cut: the run ends now, as the signal ended it
  // before (through the handling it had, the door's, which gives the port back), with a line.
  const char* line = sig == SIGTERM  ? "** ERROR ** Run stopped by SIGTERM\r\n"
                     : sig == SIGINT ? "** ERROR ** Run stopped by SIGINT\r\n"
                                     : "** ERROR ** Run stopped by SIGHUP\r\n";
  ssize_t w = ::write(STDOUT_FILENO, line, std::char_traits<char>::length(line));
  (void)w;
  const int i = StopIndex(sig);
  struct sigaction before {};
  if (i >= 0) before = gBefore[i];
  sigaction(sig, &before, nullptr);
  const bool handler = !(before.sa_flags & SA_SIGINFO) && before.sa_handler != SIG_DFL &&
                       before.sa_handler != SIG_IGN;
  if (handler)
    before.sa_handler(sig);
  else
    raise(sig);  // delivered with the default action once this handler returns
}

}  // namespace

uint16_t DosFactsOf(DosFile& f, DosFileFacts* facts) {
  if (f.fd < 0) return kDosFileNotOpen;
  struct stat st;
  if (::fstat(f.fd, &st) != 0) return FromErrno();
  FactsOfStat(st, facts);
  return kDosOk;
}

uint16_t DosDirectoryFacts(const Text& path, DosFileFacts* facts) {
  std::string dir;
  uint16_t e = HostDirectoryOf(path, &dir);
  if (e) return e;
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return FromErrno();
  FactsOfStat(st, facts);
  return kDosOk;
}

uint16_t DosReadAt(DosFile& f, uint64_t pos, void* buf, uint32_t n, uint32_t* got) {
  *got = 0;
  if (f.fd < 0) return kDosFileNotOpen;
  ssize_t k;
  do k = ::pread(f.fd, buf, n, static_cast<off_t>(pos));
  while (k < 0 && errno == EINTR);
  if (k < 0) return FromErrno();
  *got = static_cast<uint32_t>(k);
  return kDosOk;
}

uint16_t DosNamesBeginningWith(const Text& path, std::string_view prefix,
                               std::vector<std::string>* names) {
  names->clear();
  std::string dir;
  uint16_t e = HostDirectoryOf(path, &dir);
  if (e) return e;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return FromErrno();
  errno = 0;
  while (const struct dirent* ent = ::readdir(d)) {
    const std::string_view name(ent->d_name);
    if (name.size() >= prefix.size() && name.substr(0, prefix.size()) == prefix)
      names->emplace_back(name);
  }
  const int err = errno;
  ::closedir(d);
  if (err != 0) return DosErrorFromErrno(err);
  std::sort(names->begin(), names->end());
  return kDosOk;
}

void DosCatchStopSignals() {
  std::lock_guard<std::mutex> once(gCatchMutex);
  struct sigaction sa {};
  sa.sa_handler = NoteStop;
  sigemptyset(&sa.sa_mask);
  for (int s : kStopSignals) sigaddset(&sa.sa_mask, s);
  sa.sa_flags = SA_RESTART;
  for (int i = 0; i < 3; ++i) {
    if (gCaught[i]) continue;
    struct sigaction old {};
    if (sigaction(kStopSignals[i], nullptr, &old) != 0) continue;
    if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN) continue;
    gBefore[i] = old;
    gCaught[i] = true;
    sigaction(kStopSignals[i], &sa, nullptr);
  }
}

void DosHoldStops(bool hold) { gHolds.fetch_add(hold ? 1 : -1); }

int DosStopSignal() { return gStopSignal.load(); }

void DosRequestStopForTests(int sig) { gStopSignal.store(sig); }

DosEntry DosEntryKindExact(const Text& path) {
  std::string host;
  if (ExactHostPath(path, &host) != kDosOk) return DosEntry::None;
  struct stat st;
  if (::lstat(host.c_str(), &st) != 0) return DosEntry::None;
  return S_ISREG(st.st_mode) ? DosEntry::File : DosEntry::Other;
}

uint16_t DosCreateNewExact(DosFile& f, const Text& path, uint32_t mode) {
  std::string host;
  uint16_t e = ExactHostPath(path, &host);
  if (e) return e;
  int fd;
  const int flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
  do fd = ::open(host.c_str(), flags, static_cast<mode_t>(mode));
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno == EEXIST ? kDosAccessDenied : FromErrno();
  EntryChanged(host, true);
  f.fd = fd;
  f.timePending = false;
  f.pendingTime = 0;
  return kDosOk;
}
