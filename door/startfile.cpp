#include "door/startfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "door/line.h"
#include "dos/dos.h"

namespace {

// A start-up file is a few lines; anything larger is not one.
constexpr size_t kMaxFileBytes = 64 * 1024;
// What a DOS text (and so every value the programs read) holds.
constexpr size_t kMaxValue = 255;

std::string Marked(const std::string& message) { return std::string(1, kDoorMark) + message; }

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return u;
}

// A number 1 to 255 in plain decimal (no sign, no leading zero), as COM and node numbers are
// written in the variables' names.
bool PlainNumber(std::string_view s, int* n) {
  if (s.empty() || s.size() > 3 || s[0] == '0') return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > 255) return false;
  *n = v;
  return true;
}

bool Digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The directory part of a host path ("." for a bare name).
std::string HostDirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A host path taken from base when it is relative.
std::string FromBase(const std::string& base, std::string_view value) {
  if (!value.empty() && value[0] == '/') return std::string(value);
  return base == "/" ? "/" + std::string(value) : base + "/" + std::string(value);
}

bool IsDosPathWithDrive(std::string_view v) {
  return v.size() >= 2 && v[1] == ':' &&
         ((v[0] >= 'A' && v[0] <= 'Z') || (v[0] >= 'a' && v[0] <= 'z'));
}

DoorStartKeyCheck gExtraKeys = nullptr;

// Checks one setting; on success *name is the variable's name as the programs look it up.
// Otherwise the reason, for the message.
bool CheckSetting(const std::string& key, std::string_view value, std::string* name,
                  std::string* reason) {
  if (value.size() > kMaxValue) {
    *reason = "the value is longer than 255 characters";
    return false;
  }
  if (value.find('\0') != std::string_view::npos) {
    *reason = "the value holds a NUL byte";
    return false;
  }
  int n = 0;
  if (gExtraKeys) {
    const int ok = gExtraKeys(key, value, reason);
    if (ok >= 0) {
      *name = key;
      return ok == 1;
    }
  }
  if (key == "SYSTEM") {
    *name = key;
    return true;
  }
  if (key == "DIR") {
    if (value.empty()) {
      *reason = "DIR needs a directory";
      return false;
    }
    // "\NODE1" would be on whatever drive the emulator's directory happens to be.
    if (value[0] == '\\') {
      *reason = "DIR is a DOS path with its drive (D:\\NODE1) or a host path";
      return false;
    }
    *name = key;
    return true;
  }
  if (key == "FOSSIL_FD") {
    if (!value.empty() && !Digits(value)) {
      *reason = "FOSSIL_FD is the number of an open descriptor";
      return false;
    }
    *name = key;
    return true;
  }
  if (key == kWeighLimitSetting) {
    uint64_t bytes = 0;
    if (!value.empty() && !ParseByteCount(value, &bytes)) {
      *reason = "WEIGH_LIMIT is a number of bytes, K, M or G after it (0: the default)";
      return false;
    }
    *name = key;
    return true;
  }
  if (key.size() == 10 && key.compare(0, 9, "DOSDRIVE_") == 0 && key[9] >= 'A' && key[9] <= 'Z') {
    *name = key;
    return true;
  }
  if (key.compare(0, 11, "DOSCOM_NODE") == 0) {
    if (!PlainNumber(std::string_view(key).substr(11), &n)) {
      *reason = "DOSCOM_NODE is followed by a node number, 1 to 255";
      return false;
    }
    int com = 0;
    if (!value.empty() && !PlainNumber(value, &com) && value[0] != '/') {
      *reason = "DOSCOM_NODE" + std::to_string(n) + " is a COM number (1 to 255) or a device path";
      return false;
    }
    *name = key;
    return true;
  }
  if (key.compare(0, 6, "DOSCOM") == 0 && key.size() > 6 && key[6] >= '0' && key[6] <= '9') {
    if (!PlainNumber(std::string_view(key).substr(6), &n)) {
      *reason = "DOSCOM is followed by a COM number, 1 to 255";
      return false;
    }
    if (!value.empty() && value[0] != '/') {
      *reason = key + " is a device path, such as /dev/ttyS1";
      return false;
    }
    *name = key;
    return true;
  }
  *reason = "no such setting (SYSTEM, DOSDRIVE_<L>, DOSCOM<n>, DOSCOM_NODE<n>, FOSSIL_FD, DIR)";
  return false;
}

bool ReadWhole(const std::string& path, std::string* bytes, std::string* why) {
  // Non-blocking, so that a FIFO of that name does not hold the start-up (it is no file anyway).
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *why = std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *why = "not a file";
    close(fd);
    return false;
  }
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = std::strerror(errno);
      close(fd);
      return false;
    }
    if (n == 0) break;
    bytes->append(buf, static_cast<size_t>(n));
    if (bytes->size() > kMaxFileBytes) {
      *why = "larger than 64 KiB: not a start-up file";
      close(fd);
      return false;
    }
  }
  close(fd);
  return true;
}

}  // namespace

bool ParseByteCount(std::string_view text, uint64_t* bytes) {
  uint64_t unit = 1;
  if (!text.empty()) {
    const char last = text.back();
    const char u = last >= 'a' && last <= 'z' ? static_cast<char>(last - 'a' + 'A') : last;
    const int shift = u == 'K' ? 10 : u == 'M' ? 20 : u == 'G' ? 30 : 0;
    if (shift) {
      unit = uint64_t{1} << shift;
      text.remove_suffix(1);
    }
  }
  if (!Digits(text)) return false;
  uint64_t v = 0;
  for (char c : text) {
    const uint64_t d = static_cast<uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  if (v > UINT64_MAX / unit) return false;
  *bytes = v * unit;
  return true;
}

bool DoorReadStartFile(int argc, char** argv, std::vector<std::string>* message) {
  if (argc < 3 || argv[2] == nullptr || std::strcmp(argv[2], kStartFileOption) != 0) return true;
  if (argc < 4 || argv[3] == nullptr || argv[3][0] == '\0') {
    *message = {Marked(" -f needs the name of the start-up file: quillet NODE -f FILE")};
    return false;
  }
  return DoorReadStartFileAt(argv[3], message);
}

bool DoorReadStartFileAt(const std::string& file, std::vector<std::string>* message,
                         bool (*skip)(const std::string& name)) {
  std::string bytes, why;
  if (!ReadWhole(file, &bytes, &why)) {
    *message = {Marked(" Can't read the start-up file " + file + ": " + why)};
    return false;
  }
  // The directory the file lies in (as named: a link to the file does not move it), for a
  // relative DIR and drive mapping and as the default DIR; the directory the program was
  // started in is the emulator's, not the sysop's choice.
  std::string named = file;
  char buf[PATH_MAX];
  if (named[0] != '/' && getcwd(buf, sizeof buf)) named = std::string(buf) + "/" + named;
  const std::string base =
      realpath(HostDirectoryOf(named).c_str(), buf) ? std::string(buf) : HostDirectoryOf(named);

  const size_t end = bytes.find('\x1A');
  if (end != std::string::npos) bytes.resize(end);
  // A byte-order mark, as some editors put in front of a text, is no part of the first name.
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
  std::string dir = base;
  int dirLine = 0;
  int lineNo = 0;
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t nl = bytes.find('\n', pos);
    if (nl == std::string::npos) nl = bytes.size();
    std::string_view raw(bytes.data() + pos, nl - pos);
    pos = nl + 1;
    ++lineNo;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    const std::string_view line = Trimmed(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    const size_t eq = line.find('=');
    std::string name, reason;
    const std::string key =
        eq == std::string_view::npos ? std::string() : Upper(Trimmed(line.substr(0, eq)));
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view() : Trimmed(line.substr(eq + 1));
    if (eq != std::string_view::npos && skip && skip(key)) continue;
    if (eq == std::string_view::npos) reason = "a setting is NAME=VALUE";
    if (eq == std::string_view::npos || !CheckSetting(key, value, &name, &reason)) {
      *message = {Marked(" Bad line " + std::to_string(lineNo) + " in " + file + ": " + reason),
                  "  " + std::string(line)};
      return false;
    }
    if (name == "DIR") {
      dir = IsDosPathWithDrive(value) ? std::string(value) : FromBase(base, value);
      dirLine = lineNo;
      continue;
    }
    std::string v(value);
    if (name.compare(0, 9, "DOSDRIVE_") == 0 && !v.empty()) v = FromBase(base, v);
    if (v.empty())
      unsetenv(name.c_str());
    else
      setenv(name.c_str(), v.c_str(), 1);
  }

  // The drives are known now: the directory may be a DOS path as well as a host path.
  const uint16_t err = dir.size() > kMaxValue ? kDosPathNotFound : DosChangeDir(Text(dir));
  if (err != kDosOk) {
    const std::string from = dirLine ? "DIR of line " + std::to_string(dirLine) + " in " + file
                                     : "the directory of " + file;
    *message = {Marked(" Can't change to " + from), "  " + DosPathNote(err, Text(dir))};
    return false;
  }
  return true;
}

void DoorAcceptStartKeys(DoorStartKeyCheck check) { gExtraKeys = check; }

bool DoorCheckStartSetting(const std::string& name, std::string_view value, std::string* reason) {
  std::string checked;
  return CheckSetting(name, value, &checked, reason);
}
