#include "main/dupes.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr uint64_t kPollMs = 25;

uint64_t NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The index opened (made when missing and make is set) and locked: a regular file of one
// name, never through a link. -1 with why.
int OpenLocked(const std::string& host, bool make, std::string* why) {
  const int fd =
      open(host.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (make ? O_CREAT : 0), 0644);
  if (fd < 0) {
    *why = errno == ELOOP ? "a symbolic link, not a file of its own" : std::strerror(errno);
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
    *why = !S_ISREG(st.st_mode) ? "not a regular file"
                                : "a file with more than one name (a hard link)";
    close(fd);
    return -1;
  }
  const uint64_t until = NowMs() + kDupesLockWaitMs;
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK || NowMs() >= until) {
      *why = errno == EWOULDBLOCK
                 ? "held by another run for " + std::to_string(kDupesLockWaitMs / 1000) + " seconds"
                 : std::string("can't be locked: ") + std::strerror(errno);
      close(fd);
      return -1;
    }
    struct timespec ts {
      0, static_cast<long>(kPollMs) * 1000000L
    };
    nanosleep(&ts, nullptr);
  }
  return fd;
}

bool ReadAll(int fd, std::string* bytes, std::string* why) {
  bytes->clear();
  char buf[65536];
  if (lseek(fd, 0, SEEK_SET) < 0) {
    *why = std::strerror(errno);
    return false;
  }
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = std::strerror(errno);
      return false;
    }
    if (n == 0) return true;
    bytes->append(buf, static_cast<size_t>(n));
  }
}

// The entry of the bytes with this digest and size, if any.
bool Holds(const std::string& bytes, const std::string& sha256, uint64_t size, DupeEntry* found) {
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t nl = bytes.find('\n', pos);
    if (nl == std::string::npos) nl = bytes.size();
    DupeEntry e;
    if (ParseDupeLine(std::string_view(bytes).substr(pos, nl - pos), &e) && e.size == size &&
        e.sha256 == sha256) {
      if (found) *found = e;
      return true;
    }
    pos = nl + 1;
  }
  return false;
}

}  // namespace

bool ParseDupeLine(std::string_view line, DupeEntry* e) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.size() < 64 + 2 || line[0] == '#') return false;
  std::string hex;
  for (size_t i = 0; i < 64; ++i) {
    if (!IsHex(line[i])) return false;
    hex += Lower(line[i]);
  }
  if (line[64] != ' ') return false;
  size_t i = 65;
  uint64_t size = 0;
  const size_t digits = i;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
    const uint64_t d = static_cast<uint64_t>(line[i] - '0');
    if (size > (UINT64_MAX - d) / 10) return false;
    size = size * 10 + d;
    ++i;
  }
  if (i == digits || i - digits > 20) return false;
  if (i < line.size() && line[i] != ' ') return false;
  e->sha256 = hex;
  e->size = size;
  e->name = i < line.size() ? std::string(line.substr(i + 1)) : std::string();
  return true;
}

std::string DupeLine(const DupeEntry& e) {
  std::string name = e.name;
  for (char& c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || (u >= 0x80 && u <= 0x9F)) c = '?';
  }
  return e.sha256 + " " + std::to_string(e.size) + " " + name + "\n";
}

bool CheckDupeIndex(const std::string& host, std::string* why) {
  struct stat st {};
  if (lstat(host.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) {
      *why = "a symbolic link, not a file of its own";
      return false;
    }
    if (!S_ISREG(st.st_mode)) {
      *why = S_ISDIR(st.st_mode) ? "a directory, not a file" : "not a regular file";
      return false;
    }
    if (st.st_nlink != 1) {
      *why = "a file with more than one name (a hard link)";
      return false;
    }
    if (access(host.c_str(), R_OK | W_OK) != 0) {
      *why = std::string("can't be read and written: ") + std::strerror(errno);
      return false;
    }
    return true;
  }
  const size_t slash = host.rfind('/');
  const std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : host.substr(0, slash);
  if (access(dir.c_str(), W_OK | X_OK) != 0) {
    *why = "no file can be made in " + dir;
    return false;
  }
  return true;
}

DupeLookup FindDupe(const std::string& host, const std::string& sha256, uint64_t size,
                    DupeEntry* earlier, std::string* why) {
  struct stat st {};
  if (lstat(host.c_str(), &st) != 0 && errno == ENOENT) return DupeLookup::NotFound;
  const int fd = OpenLocked(host, false, why);
  if (fd < 0) return DupeLookup::Failed;
  std::string bytes;
  const bool read = ReadAll(fd, &bytes, why);
  close(fd);
  if (!read) return DupeLookup::Failed;
  return Holds(bytes, sha256, size, earlier) ? DupeLookup::Found : DupeLookup::NotFound;
}

bool AppendDupes(const std::string& host, const std::vector<DupeEntry>& entries, std::string* why) {
  const int fd = OpenLocked(host, true, why);
  if (fd < 0) return false;
  std::string bytes;
  if (!ReadAll(fd, &bytes, why)) {
    close(fd);
    return false;
  }
  std::string add;
  // A last line cut short (a run killed half-way) is ended first, so that the new line is one.
  if (!bytes.empty() && bytes.back() != '\n') add = "\n";
  for (const DupeEntry& e : entries) {
    if (Holds(bytes, e.sha256, e.size, nullptr) || Holds(add, e.sha256, e.size, nullptr)) continue;
    add += DupeLine(e);
  }
  bool ok = true;
  size_t done = 0;
  if (!add.empty()) {
    if (lseek(fd, 0, SEEK_END) < 0) ok = false;
    while (ok && done < add.size()) {
      const ssize_t n = write(fd, add.data() + done, add.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = false;
        break;
      }
      done += static_cast<size_t>(n);
    }
    if (ok && fsync(fd) != 0) ok = false;
    if (!ok) {
      *why = std::strerror(errno);
      // A line written in part is taken back: the index holds whole lines only.
      if (ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) {
      }
    }
  }
  close(fd);
  return ok;
}
