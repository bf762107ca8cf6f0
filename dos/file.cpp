// Open files: open, create, block read and write, seek, size, truncate, close, time stamps.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "dos/dos.h"
#include "dos/internal.h"

using namespace dosimpl;

namespace {

// Bytes that may still be written before the full-disk hook cuts writes short; negative: off.
// Both counts are the calling thread's.
thread_local long long tWritesLeft = -1;
// Every byte written so far (DosBytesWritten).
thread_local uint64_t tBytesWritten = 0;
// Files the layer created (FilesMadeForTests).
thread_local uint64_t tFilesMade = 0;

// DOS file sizes and positions are 32-bit; a host file beyond that cannot be handled as one.
constexpr off_t kMaxDosOffset = 0xFFFFFFFFLL;

// The DOS number of a failed read or write. The host says EBADF both for a descriptor that is
// not open and for one used against its open mode; DOS tells them apart, and the handles here
// are always open (a closed DosFile is caught before), so EBADF on an open descriptor is a
// read through a write-only handle or a write through a read-only one: access denied.
uint16_t IoError(int err, int fd) {
  if (err == EBADF && fcntl(fd, F_GETFL) >= 0) return kDosAccessDenied;
  return DosErrorFromErrno(err);
}

}  // namespace

void DosFailWritesAfter(long long bytes) { tWritesLeft = bytes < 0 ? -1 : bytes; }

uint64_t DosBytesWritten() { return tBytesWritten; }

namespace {
// The weighing the calling thread's sinks keep into (DosWeighSinks).
thread_local DosWeighing* tWeighing = nullptr;

void Keep(DosWeighing& w, const uint8_t* bytes, uint32_t n) {
  if (w.kept < w.cap) {
    const uint32_t take = n < w.cap - w.kept ? n : w.cap - w.kept;
    std::memcpy(w.head + w.kept, bytes, take);
    w.kept += take;
  }
  w.count += n;
  if (w.tap && n > 0) w.tap(w.tapCtx, bytes, n);
}
}  // namespace

void DosWeighSinks(DosWeighing* w) { tWeighing = w; }

uint64_t dosimpl::FilesMadeForTests() { return tFilesMade; }

bool dosimpl::NameOfWeighingSink(const Text& path) {
  DosWeighing* w = tWeighing;
  return w && w->opened && path.view() == w->name.view();
}

void dosimpl::EraseWeighingSink() {
  if (tWeighing) tWeighing->erased = true;
}

namespace {

// DosOpen, and with regularOnly DosOpenRegular.
uint16_t OpenExisting(DosFile& f, const Text& path, DosMode mode, bool regularOnly) {
  Resolved r;
  uint16_t e = Resolve(path.view(), false, &r);
  if (e) return e;
  if (r.isDir) return kDosAccessDenied;
  if (regularOnly && !S_ISREG(r.st.st_mode)) return kDosAccessDenied;
  // Root ignores permission bits; DOS does not, and neither do we.
  if (mode != DosMode::ReadOnly && IsReadOnlyMode(r.st.st_mode)) return kDosAccessDenied;
  int flags = mode == DosMode::ReadOnly ? O_RDONLY : mode == DosMode::WriteOnly ? O_WRONLY : O_RDWR;
  // A file that must be a regular one is opened non-blocking, so that a name that became a
  // named pipe meanwhile never holds the open waiting for a writer; it is refused once open.
  if (regularOnly) flags |= O_NONBLOCK;
  int fd;
  do fd = ::open(r.host.c_str(), flags | O_CLOEXEC | O_NOCTTY);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return DosErrorFromErrno(errno);
  struct stat st;
  if (regularOnly && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
                      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)) {
    ::close(fd);
    return kDosAccessDenied;
  }
  f.fd = fd;
  f.timePending = false;
  f.pendingTime = 0;
  return kDosOk;
}

}  // namespace

uint16_t DosOpen(DosFile& f, const Text& path, DosMode mode) {
  return OpenExisting(f, path, mode, false);
}

uint16_t DosOpenRegular(DosFile& f, const Text& path, DosMode mode) {
  return OpenExisting(f, path, mode, true);
}

uint16_t DosCreate(DosFile& f, const Text& path) {
  Resolved r;
  uint16_t e = Resolve(path.view(), true, &r);
  if (e) return e;
  int fd;
  if (r.exists) {
    if (r.isDir || IsReadOnlyMode(r.st.st_mode)) return kDosAccessDenied;
    do fd = ::open(r.host.c_str(), O_RDWR | O_TRUNC | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
  } else {
    // A new name: O_EXCL, so that a dangling symbolic link is never followed out of the drive.
    do fd = ::open(r.host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      EntryChanged(r.host, true);
      ++tFilesMade;
    }
  }
  if (fd < 0) return DosErrorFromErrno(errno);
  f.fd = fd;
  f.timePending = false;
  f.pendingTime = 0;
  return kDosOk;
}

uint16_t DosCreateNew(DosFile& f, const Text& path, uint32_t mode) {
  Resolved r;
  uint16_t e = Resolve(path.view(), true, &r);
  if (e) return e;
  if (r.exists) return kDosAccessDenied;
  // O_EXCL fails on any entry of the name, a symbolic link included (dangling or not), and
  // O_NOFOLLOW says so twice.
  int fd;
  const mode_t bits = static_cast<mode_t>(mode);
  const int flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
  do fd = ::open(r.host.c_str(), flags, bits);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return DosErrorFromErrno(errno);
  EntryChanged(r.host, true);
  ++tFilesMade;
  f.fd = fd;
  f.timePending = false;
  f.pendingTime = 0;
  return kDosOk;
}

namespace {

// The host's null device, opened once for every sink of the process and never closed: a sink
// costs no system call to open, to write or to close (a write there always takes every byte).
int NullDevice() {
  static std::atomic<int> shared{-1};
  int fd = shared.load(std::memory_order_acquire);
  if (fd >= 0) return fd;
  static std::mutex opening;
  std::lock_guard<std::mutex> hold(opening);
  fd = shared.load(std::memory_order_acquire);
  if (fd >= 0) return fd;
  do fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC | O_NOCTTY);
  while (fd < 0 && errno == EINTR);
  if (fd >= 0) shared.store(fd, std::memory_order_release);
  return fd;
}

}  // namespace

uint16_t DosOpenSink(DosFile& f) {
  const int fd = NullDevice();
  if (fd < 0) return DosErrorFromErrno(errno);
  f.fd = fd;
  f.timePending = false;
  f.pendingTime = 0;
  f.sink = true;
  f.weighing = tWeighing;
  if (f.weighing) {
    f.weighing->opened = true;
    f.weighing->erased = false;
  }
  return kDosOk;
}

uint16_t DosOpenHeadSink(DosFile& f, DosWeighing* w) {
  DosWeighing* const armed = tWeighing;
  tWeighing = w;
  const uint16_t err = DosOpenSink(f);
  tWeighing = armed;
  return err;
}

uint16_t DosOpenOwn(DosFile& f, const Text& path) {
  Resolved r;
  uint16_t e = Resolve(path.view(), true, &r);
  if (e) return e;
  // A name made, replaced or taken away by another process between the look and the open (a
  // node that shares the work directory renames its copy over the name) is looked at again. A
  // file with no name left (st_nlink 0) was just replaced: its inode is on its way out, and the
  // name holds another file now. Only what stays after a few looks is refused.
  constexpr int kLooks = 8;
  for (int attempt = 0; attempt < kLooks; ++attempt) {
    struct stat before;
    int fd;
    if (::lstat(r.host.c_str(), &before) != 0) {
      if (errno != ENOENT) return DosErrorFromErrno(errno);
      const int create = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
      do fd = ::open(r.host.c_str(), create, 0666);
      while (fd < 0 && errno == EINTR);
      if (fd < 0 && errno == EEXIST) continue;
      if (fd < 0) return DosErrorFromErrno(errno);
      EntryChanged(r.host, true);
      ++tFilesMade;
    } else {
      if (S_ISREG(before.st_mode) && before.st_nlink == 0) continue;
      if (!S_ISREG(before.st_mode) || before.st_nlink != 1 || IsReadOnlyMode(before.st_mode))
        return kDosAccessDenied;
      do fd = ::open(r.host.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
      while (fd < 0 && errno == EINTR);
      if (fd < 0 && errno == ENOENT) continue;
      if (fd < 0) return errno == ELOOP ? kDosAccessDenied : DosErrorFromErrno(errno);
      // The file opened must be the one looked at: still one name, still a regular file. One
      // that another file replaced meanwhile (another inode, or no name left) is looked at again.
      struct stat now;
      if (::fstat(fd, &now) != 0) {
        const int err = errno;
        ::close(fd);
        return DosErrorFromErrno(err);
      }
      if (now.st_dev != before.st_dev || now.st_ino != before.st_ino || now.st_nlink == 0) {
        ::close(fd);
        continue;
      }
      if (!S_ISREG(now.st_mode) || now.st_nlink != 1 ||
          ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return kDosAccessDenied;
      }
    }
    f.fd = fd;
    f.timePending = false;
    f.pendingTime = 0;
    return kDosOk;
  }
  return kDosAccessDenied;
}

std::string DosEntryWords(const Text& path) {
  Resolved r;
  struct stat st;
  if (Resolve(path.view(), true, &r) != kDosOk || ::lstat(r.host.c_str(), &st) != 0)
    return "nothing";
  // A regular file with no name left is one that another process has just renamed a file over
  // (the look found the name before the rename, the inode after): the name is looked at again.
  for (int look = 0; S_ISREG(st.st_mode) && st.st_nlink == 0 && look < 8; ++look)
    if (::lstat(r.host.c_str(), &st) != 0) return "nothing";
  if (S_ISREG(st.st_mode) && st.st_nlink == 0) return "nothing";
  if (S_ISLNK(st.st_mode)) return "a symbolic link";
  if (S_ISDIR(st.st_mode)) return "a directory";
  if (S_ISFIFO(st.st_mode)) return "a named pipe";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (st.st_nlink != 1)
    return "a file with " + std::to_string(st.st_nlink) + " names (a hard link)";
  if (IsReadOnlyMode(st.st_mode)) return "a read-only file";
  return "a regular file";
}

DosSmallFile DosReadSmallHostFile(const std::string& hostPath, size_t maxBytes, std::string* bytes,
                                  std::string* why, bool* missing) {
  if (missing) *missing = false;
  bytes->clear();
  const int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (missing) *missing = errno == ENOENT;
    *why = std::strerror(errno);
    return DosSmallFile::Failed;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *why = S_ISDIR(st.st_mode) ? "a directory, not a file" : "not a file";
    ::close(fd);
    return DosSmallFile::Failed;
  }
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = std::strerror(errno);
      ::close(fd);
      return DosSmallFile::Failed;
    }
    if (n == 0) break;
    bytes->append(buf, static_cast<size_t>(n));
    if (bytes->size() > maxBytes) {
      ::close(fd);
      return DosSmallFile::TooLarge;
    }
  }
  ::close(fd);
  return DosSmallFile::Read;
}

bool DosRegularOrMissing(const Text& path) {
  Resolved r;
  struct stat st;
  if (Resolve(path.view(), true, &r) != kDosOk) return true;  // the way there is missing
  if (::lstat(r.host.c_str(), &st) != 0) return true;  // nothing there, or not ours to look at
  return S_ISREG(st.st_mode);
}

uint16_t DosRead(DosFile& f, void* buf, uint32_t n, uint32_t* got) {
  *got = 0;
  if (f.fd < 0) return kDosFileNotOpen;
  ssize_t k;
  do k = ::read(f.fd, buf, n);
  while (k < 0 && errno == EINTR);
  if (k < 0) return IoError(errno, f.fd);
  *got = static_cast<uint32_t>(k);
  return kDosOk;
}

uint16_t DosWrite(DosFile& f, const void* buf, uint32_t n, uint32_t* put) {
  if (put) *put = 0;
  if (f.fd < 0) return kDosFileNotOpen;
  uint32_t want = n;
  if (tWritesLeft >= 0 && static_cast<long long>(want) > tWritesLeft)
    want = static_cast<uint32_t>(tWritesLeft);
  const char* p = static_cast<const char*>(buf);
  uint32_t done = 0;
  uint16_t err = kDosOk;
  if (f.sink) {
    done = want;
    if (f.weighing) Keep(*f.weighing, static_cast<const uint8_t*>(buf), done);
  }
  while (done < want) {
    ssize_t k = ::write(f.fd, p + done, want - done);
    if (k < 0) {
      if (errno == EINTR) continue;
      err = IoError(errno, f.fd);
      break;
    }
    if (k == 0) break;
    done += static_cast<uint32_t>(k);
  }
  if (tWritesLeft >= 0) tWritesLeft -= done;
  tBytesWritten += done;
  if (put) *put = done;
  if (err) return err;
  return done < n ? kDosWriteFault : kDosOk;
}

uint16_t DosCopyRange(DosFile& from, DosFile& to, uint32_t n, uint32_t* copied) {
  *copied = 0;
  if (from.fd < 0 || to.fd < 0) return kDosFileNotOpen;
  // The full-disk hook counts every byte written, so while it is on the copy goes through
  // DosWrite. Otherwise the kernel copies; a host that cannot (another file system on an old
  // kernel, a file system without support) falls back to the buffer on the first call.
  bool kernel = tWritesLeft < 0 && !to.sink;  // the kernel copies into no device
  std::unique_ptr<char[]> buf;
  while (*copied < n) {
    uint32_t want = n - *copied;
    if (kernel) {
      ssize_t k = ::copy_file_range(from.fd, nullptr, to.fd, nullptr, want, 0);
      if (k > 0) {
        *copied += static_cast<uint32_t>(k);
        tBytesWritten += static_cast<uint64_t>(k);
        continue;
      }
      if (k == 0) return kDosOk;  // from ends here
      if (errno == EINTR) continue;
      // Both descriptors open: one of them is used against its open mode (5).
      if (errno == EBADF && fcntl(from.fd, F_GETFL) >= 0 && fcntl(to.fd, F_GETFL) >= 0)
        return kDosAccessDenied;
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return DosErrorFromErrno(errno);
      kernel = false;
    }
    // The buffer is the call's own (threads copy side by side), taken when first needed.
    constexpr uint32_t kBuffer = 64 * 1024;
    if (!buf) buf.reset(new char[kBuffer]);
    uint32_t chunk = want < kBuffer ? want : kBuffer;
    uint32_t got = 0;
    uint16_t e = DosRead(from, buf.get(), chunk, &got);
    if (e) return e;
    if (got == 0) return kDosOk;
    uint32_t put = 0;
    e = DosWrite(to, buf.get(), got, &put);
    *copied += put;
    if (e) return e;
  }
  return kDosOk;
}

uint16_t DosSeek(DosFile& f, uint32_t pos) {
  if (f.fd < 0) return kDosFileNotOpen;
  if (::lseek(f.fd, static_cast<off_t>(pos), SEEK_SET) < 0) return DosErrorFromErrno(errno);
  return kDosOk;
}

uint16_t DosSeekBy(DosFile& f, int32_t delta) {
  if (f.fd < 0) return kDosFileNotOpen;
  // One seek: the host refuses one before the start (EINVAL, the position stays); one beyond
  // 32 bits is taken back. Both are refused, as before the start.
  const off_t to = ::lseek(f.fd, static_cast<off_t>(delta), SEEK_CUR);
  if (to < 0) return errno == EINVAL ? kDosAccessDenied : DosErrorFromErrno(errno);
  if (to > kMaxDosOffset) {
    ::lseek(f.fd, to - delta, SEEK_SET);
    return kDosAccessDenied;
  }
  return kDosOk;
}

uint16_t DosTell(DosFile& f, uint32_t* pos) {
  if (f.fd < 0) return kDosFileNotOpen;
  off_t cur = ::lseek(f.fd, 0, SEEK_CUR);
  if (cur < 0) return DosErrorFromErrno(errno);
  if (cur > kMaxDosOffset) return kDosAccessDenied;
  *pos = static_cast<uint32_t>(cur);
  return kDosOk;
}

uint16_t DosFileSize(DosFile& f, uint32_t* size) {
  if (f.fd < 0) return kDosFileNotOpen;
  struct stat st;
  if (fstat(f.fd, &st) != 0) return DosErrorFromErrno(errno);
  // A file beyond 4 GiB - 1 has no DOS size; refusing it beats handing out a wrong one.
  if (st.st_size > kMaxDosOffset) return kDosAccessDenied;
  *size = static_cast<uint32_t>(st.st_size);
  return kDosOk;
}

uint16_t DosTruncate(DosFile& f) {
  if (f.fd < 0) return kDosFileNotOpen;
  off_t cur = ::lseek(f.fd, 0, SEEK_CUR);
  if (cur < 0) return DosErrorFromErrno(errno);
  if (::ftruncate(f.fd, cur) != 0) return DosErrorFromErrno(errno);
  return kDosOk;
}

uint16_t DosClose(DosFile& f) {
  if (f.fd < 0) return kDosFileNotOpen;
  uint16_t err = kDosOk;
  if (f.timePending) {
    struct timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = TimeOf(f.pendingTime);
    ts[0].tv_nsec = ts[1].tv_nsec = 0;
    if (futimens(f.fd, ts) != 0) err = DosErrorFromErrno(errno);
  }
  // close(2) must not be retried on EINTR on Linux: the descriptor is gone either way. A sink's
  // descriptor is the process's null device, kept open.
  if (!f.sink && ::close(f.fd) != 0 && errno != EINTR && !err) err = DosErrorFromErrno(errno);
  f.fd = -1;
  f.timePending = false;
  f.sink = false;
  f.weighing = nullptr;
  return err;
}

uint16_t DosGetFTime(DosFile& f, uint32_t* stamp) {
  if (f.fd < 0) return kDosFileNotOpen;
  if (f.timePending) {
    *stamp = f.pendingTime;
    return kDosOk;
  }
  struct stat st;
  if (fstat(f.fd, &st) != 0) return DosErrorFromErrno(errno);
  *stamp = StampOf(st.st_mtime);
  return kDosOk;
}

uint16_t DosSetFTime(DosFile& f, uint32_t stamp) {
  if (f.fd < 0) return kDosFileNotOpen;
  if (f.sink) return kDosOk;
  f.timePending = true;
  f.pendingTime = stamp;
  return kDosOk;
}
