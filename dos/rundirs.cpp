// Directories of a run's own: made with a marker that names the run, removed with what is left
// in them, and those of runs that are gone (killed, the machine reset) recognised and removed.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "dos/dos.h"
#include "dos/internal.h"

using namespace dosimpl;

namespace {

constexpr const char* kMarkerName = "QUILLET:RUN";
// The marker's first word: a file of that name that does not start with it is not ours.
constexpr const char* kMarkerWord = "quillet-run";

// The whole of a small file (at most 512 bytes) opened below dirfd without following a link;
// false when it is missing, not a regular file or unreadable.
bool ReadSmall(int dirfd, const char* name, std::string* out) {
  int fd;
  do fd = ::openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  char buf[512];
  ssize_t n = 0;
  if (ok) {
    do n = ::read(fd, buf, sizeof buf);
    while (n < 0 && errno == EINTR);
    ok = n >= 0;
  }
  ::close(fd);
  if (ok) out->assign(buf, static_cast<size_t>(n));
  return ok;
}

// A process's start time in clock ticks since boot (field 22 of /proc/PID/stat); "0" when it
// can't be read.
std::string StartTime(const std::string& pid) {
  std::string stat;
  int proc = ::open(("/proc/" + pid).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return "0";
  const bool read = ReadSmall(proc, "stat", &stat);
  ::close(proc);
  if (!read) return "0";
  // The command name (field 2) is in parentheses and may hold blanks: count from its end.
  size_t at = stat.rfind(')');
  if (at == std::string::npos) return "0";
  for (int field = 2; field < 22 && at != std::string::npos; ++field) at = stat.find(' ', at + 1);
  if (at == std::string::npos) return "0";
  const size_t end = stat.find(' ', at + 1);
  return stat.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
}

// Which host and which process-number space a process number belongs to: a run of another
// machine sharing the directory, or of another container, is never judged from here.
std::string HostWord() {
  char name[256] = {0};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "-";
  for (char* p = name; *p; ++p)
    if (*p == ' ' || *p == '\n') *p = '_';
  return name;
}
std::string PidSpaceWord() {
  char link[128];
  const ssize_t n = ::readlink("/proc/self/ns/pid", link, sizeof link - 1);
  if (n <= 0) return "-";
  std::string s(link, static_cast<size_t>(n));
  for (char& c : s)
    if (c == ' ' || c == '\n') c = '_';
  return s;
}

// The marker of this process: "quillet-run HOST PIDSPACE PID START".
std::string OwnMarker() {
  const std::string pid = std::to_string(static_cast<long>(::getpid()));
  return std::string(kMarkerWord) + " " + HostWord() + " " + PidSpaceWord() + " " + pid + " " +
         StartTime(pid) + "\n";
}

// True when the marker names a run of this host and process-number space that is gone: no
// process of that number, or one that started at another time (the number was given again).
bool RunGone(const std::string& marker) {
  std::string words[5];
  size_t at = 0;
  for (std::string& w : words) {
    const size_t end = marker.find_first_of(" \n", at);
    if (end == std::string::npos) return false;
    w = marker.substr(at, end - at);
    at = end + 1;
  }
  if (words[0] != kMarkerWord || words[1] != HostWord() || words[2] != PidSpaceWord()) return false;
  char* end = nullptr;
  const long pid = std::strtol(words[3].c_str(), &end, 10);
  if (*end != '\0' || pid <= 0 || words[3].empty()) return false;
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
  const std::string start = StartTime(words[3]);
  return start != "0" && words[4] != "0" && start != words[4];
}

// Removes everything below the open directory dirfd (closed here): files and links as names,
// directories emptied first; a link is never followed.
void EmptyTree(int dirfd) {
  DIR* d = ::fdopendir(dirfd);
  if (!d) {
    ::close(dirfd);
    return;
  }
  while (struct dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (::unlinkat(dirfd, name.c_str(), 0) == 0) continue;
    if (errno != EISDIR && errno != EPERM) continue;
    const int sub = ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) continue;
    EmptyTree(sub);
    ::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR);
  }
  ::closedir(d);
}

// Whether the host directory is some drive's current one (DOS never removes that).
bool IsCurrentSomewhere(const std::string& host) {
  const State& s = St();
  for (int i = 0; i < 26; ++i)
    if (s.drives[i].valid && HostOf(s.drives[i], s.drives[i].cur) == host) return true;
  return false;
}

}  // namespace

uint16_t DosMkRunDir(const Text& path) {
  uint16_t e = DosMkDir(path);
  if (e) return e;
  Resolved r;
  e = Resolve(path.view(), false, &r);
  if (e) return e;
  // The marker is made new in the new directory; where it can't be made (a file system that
  // takes no colon in a name) the directory is still the run's, only never recognised later.
  const int dirfd = ::open(r.host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dirfd < 0) return kDosOk;
  const int create = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  const int fd = ::openat(dirfd, kMarkerName, create, 0644);
  if (fd >= 0) {
    const std::string m = OwnMarker();
    if (::write(fd, m.data(), m.size()) != static_cast<ssize_t>(m.size()))
      ::unlinkat(dirfd, kMarkerName, 0);
    ::close(fd);
  }
  ::close(dirfd);
  return kDosOk;
}

uint16_t DosRmRunDir(const Text& path) {
  Resolved r;
  uint16_t e = Resolve(path.view(), false, &r);
  if (e == kDosFileNotFound) return kDosPathNotFound;
  if (e) return e;
  if (!r.isDir) return kDosPathNotFound;
  if (IsCurrentSomewhere(r.host)) return kDosCurrentDirectory;
  const int dirfd = ::open(r.host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dirfd < 0) return DosErrorFromErrno(errno);
  EmptyTree(dirfd);
  return DosRmDir(path);
}

int DosRemoveAbandonedRunDirs(const Text& parent, bool (*ours)(std::string_view name)) {
  Resolved r;
  const Text where = parent.empty() ? DosFullCurDir() : parent;
  if (Resolve(where.view(), false, &r) != kDosOk || !r.isDir) return 0;
  const int parentFd = ::open(r.host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parentFd < 0) return 0;
  const int listFd = ::dup(parentFd);
  DIR* d = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
  if (!d) {
    if (listFd >= 0) ::close(listFd);
    ::close(parentFd);
    return 0;
  }
  int removed = 0;
  while (struct dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (!ours(name)) continue;
    // A real directory only (a link of that name leads elsewhere), with our marker in it.
    const int dirfd =
        ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirfd < 0) continue;
    std::string marker;
    if (!ReadSmall(dirfd, kMarkerName, &marker) || !RunGone(marker) ||
        IsCurrentSomewhere(JoinHost(r.host, name))) {
      ::close(dirfd);
      continue;
    }
    struct stat was, now;
    const bool known = ::fstat(dirfd, &was) == 0;
    EmptyTree(dirfd);
    // The name goes only while it is still that directory: another run that removed it first
    // may have made a new one of the name meanwhile, not yet marked.
    if (!known || ::fstatat(parentFd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        now.st_dev != was.st_dev || now.st_ino != was.st_ino)
      continue;
    if (::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) == 0) {
      EntryChanged(JoinHost(r.host, name), false);
      ++removed;
    }
  }
  ::closedir(d);
  ::close(parentFd);
  return removed;
}
