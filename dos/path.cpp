// Drives, current directories and the resolution of DOS paths to host paths.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "dos/dos.h"
#include "dos/internal.h"

namespace dosimpl {

namespace {

// Absolute, without "." / ".." / doubled slashes, symlinks resolved when the directory exists
// (so that it can be compared with getcwd(), which gives the resolved path).
std::string NormaliseHostDir(const char* value) {
  std::string p = value;
  if (p.empty()) return p;
  if (p[0] != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd)) p = std::string(cwd) + "/" + p;
  }
  char real[PATH_MAX];
  if (realpath(p.c_str(), real)) p = real;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

void SplitHost(std::string_view rest, std::vector<std::string>* out) {
  out->clear();
  size_t i = 0;
  while (i < rest.size()) {
    size_t j = rest.find('/', i);
    if (j == std::string_view::npos) j = rest.size();
    if (j > i) out->emplace_back(rest.substr(i, j - i));
    i = j + 1;
  }
}

// The process's umask, read without changing it: setting it to read it back would leave
// another thread's file made in between without it. The kernel gives it in /proc (since Linux
// 4.7); without that, it is read the old way, once per process, before any file of ours.
mode_t ProcessUmask() {
  int fd;
  do fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd >= 0) {
    char buf[4096];
    ssize_t n;
    do n = ::read(fd, buf, sizeof buf - 1);
    while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n > 0) {
      buf[n] = '\0';
      if (const char* at = std::strstr(buf, "\nUmask:")) {
        char* end = nullptr;
        const unsigned long m = std::strtoul(at + 7, &end, 8);
        if (end != at + 7 && m <= 0777) return static_cast<mode_t>(m);
      }
    }
  }
  static std::once_flag once;
  static mode_t old = 022;
  std::call_once(once, [] {
    old = ::umask(0);
    ::umask(old);
  });
  return old;
}

// The valid drive that holds the absolute, resolved host path p: the longest mapping, the first
// letter on a tie; -1 when none does.
int DriveHolding(const State& s, const std::string& p) {
  int best = -1;
  size_t bestLen = 0;
  for (int i = 0; i < 26; ++i) {
    const Drive& d = s.drives[i];
    if (!d.valid) continue;
    const bool holds = d.host == "/" || p == d.host ||
                       (p.size() > d.host.size() && p.compare(0, d.host.size(), d.host) == 0 &&
                        p[d.host.size()] == '/');
    if (holds && (best < 0 || d.host.size() > bestLen)) {
      best = i;
      bestLen = d.host.size();
    }
  }
  return best;
}

// The names of the directories below drive's root that lead to the host path p, which the
// drive holds.
void CompsBelow(const State& s, int drive, const std::string& p, std::vector<std::string>* out) {
  const std::string& root = s.drives[drive].host;
  SplitHost(std::string_view(p).substr(root == "/" ? 0 : root.size()), out);
}

void Init(State& g) {
  g = State();
  g.ready = true;
  g.umask = ProcessUmask();
  for (int i = 0; i < 26; ++i) {
    char var[] = "DOSDRIVE_A";
    var[9] = static_cast<char>('A' + i);
    const char* v = std::getenv(var);
    if (v && *v) {
      g.drives[i].host = NormaliseHostDir(v);
      g.drives[i].valid = !g.drives[i].host.empty();
    }
  }
  if (!g.drives[2].valid) {
    g.drives[2].valid = true;
    g.drives[2].host = "/";
  }
  // The current drive holds the working directory (C: when none holds it); its current
  // directory is the rest of the working directory.
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) return;
  const std::string w = cwd;
  const int best = DriveHolding(g, w);
  if (best < 0) return;
  g.current = static_cast<uint8_t>(best);
  CompsBelow(g, best, w, &g.drives[best].cur);
}

void AppendName(std::string& p, std::string_view name) {
  if (p.empty() || p.back() != '/') p += '/';
  p += name;
}

// Finds `name` in the host directory `dir` the DOS way: the exact name, then another spelling
// (the directory cache). dirSt: a stat of dir the caller has, or nullptr.
bool Lookup(const std::string& dir, const struct stat* dirSt, std::string_view name,
            std::string* found, struct stat* st, bool* dirMissing) {
  *dirMissing = false;
  if (stat(JoinHost(dir, name).c_str(), st) == 0) {
    *found = name;
    return true;
  }
  return FindOtherSpelling(dir, dirSt, name, found, st, dirMissing);
}

// The rooted path's host reading: the path itself, or the path without its last name, spelt
// as on the host ("\\" read as "/"), is an existing host directory other than the host root,
// and a drive holds it (the longest mapping). Then *drive is that drive, *comps the real names
// of the directories below its root, and *rest what is left of the path (its last name, or
// nothing). False otherwise: the path starts at the root of the current drive, as on DOS.
bool HostRootedStart(const State& s, std::string_view path, uint8_t* drive,
                     std::vector<std::string>* comps, std::string_view* rest) {
  const std::string host = HostSpelling(path);
  if (host.find('\0') != std::string::npos) return false;
  size_t cut = host.size();
  struct stat st {};
  if (stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    size_t end = host.size();
    while (end > 1 && host[end - 1] == '/') --end;
    cut = host.find_last_of('/', end - 1);
    if (cut == 0 || cut == std::string::npos) return false;
    if (stat(host.substr(0, cut).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  }
  char real[PATH_MAX];
  if (!realpath(host.substr(0, cut).c_str(), real) || std::strcmp(real, "/") == 0) return false;
  const std::string r = real;
  const int best = DriveHolding(s, r);
  if (best < 0) return false;
  *drive = static_cast<uint8_t>(best);
  CompsBelow(s, best, r, comps);
  *rest = cut < path.size() ? path.substr(cut + 1) : std::string_view();
  return true;
}

// One resolution of a DOS path, once its drive and starting directory are known: the names
// between separators taken one by one below the start. "." and ".." are taken lexically and
// never climb above the drive's root, so no DOS path reaches outside its drive's host directory.
class Resolution {
 public:
  Resolution(const Drive& d, std::string_view path, bool lastMayBeMissing, Resolved* r)
      : d_(d), lastMayBeMissing_(lastMayBeMissing), r_(r) {
    size_t i = 0;
    while (i <= path.size()) {
      size_t j = i;
      while (j < path.size() && !IsDosSeparator(path[j])) ++j;
      if (j > i) tok_.push_back(path.substr(i, j - i));
      i = j + 1;
    }
    last_ = tok_.size();
    for (size_t k = 0; k < tok_.size(); ++k)
      if (tok_[k] != "." && tok_[k] != "..") last_ = k;
    dir_ = HostOf(d_, r_->comps);
  }

  uint16_t Run() {
    uint16_t e = kDosOk;
    if (Plain(&e)) return e;
    return Walk();
  }

 private:
  // Without "..", a path whose names are all spelt as on disk is found by one stat of the whole
  // path: every directory on the way is then one. When only the last name is spelt otherwise,
  // a stat of its directory settles the rest of the way (and serves the directory cache). A
  // last name the directory's listing lacks is looked for in the listing first: a name to be
  // made (most names looked for in a work directory) then costs no failing stat. True when the
  // path is settled (*e its result); false leaves the rest to Walk.
  bool Plain(uint16_t* e) {
    if (last_ >= tok_.size()) return false;
    for (std::string_view t : tok_)
      if (t == ".." || t.find('\0') != std::string_view::npos) return false;
    std::string parent = dir_;
    for (size_t k = 0; k < last_; ++k)
      if (tok_[k] != ".") AppendName(parent, tok_[k]);
    const bool onTheWay = parent.size() != dir_.size();  // directories named before the last
    const std::string_view name = tok_[last_];
    if (ListedAsMissing(parent, name)) {
      struct stat pst {};
      if (onTheWay && (stat(parent.c_str(), &pst) != 0 || !S_ISDIR(pst.st_mode))) return false;
      std::string found;
      struct stat st {};
      bool dirMissing = false, exactListed = false;
      errno = 0;  // a directory that can't be read sets it: EACCES is 5, not 3
      const bool ok = FindOtherSpelling(parent, onTheWay ? &pst : nullptr, name, &found, &st,
                                        &dirMissing, true, &exactListed);
      denied_ = dirMissing && errno == EACCES;
      if (!exactListed) {
        TakeWay();
        *e = TakeLast(ok, found, st, dirMissing, name);
        if (*e == kDosOk) r_->host = dir_;
        return true;
      }
    }
    const std::string full = JoinHost(parent, name);
    struct stat st {};
    if (stat(full.c_str(), &st) == 0) {
      for (std::string_view t : tok_)
        if (t != ".") r_->comps.emplace_back(t);
      r_->host = full;
      r_->exists = true;
      r_->isDir = S_ISDIR(st.st_mode);
      r_->st = st;
      *e = kDosOk;
      return true;
    }
    if (!onTheWay || (stat(parent.c_str(), &dirSt_) == 0 && S_ISDIR(dirSt_.st_mode))) {
      TakeWay();
      dir_ = parent;
      dirKnown_ = onTheWay;
      k0_ = last_;
      exactMissing_ = true;
    }
    return false;
  }

  // The directories named before the last name, known to be there as spelt.
  void TakeWay() {
    for (size_t k = 0; k < last_; ++k)
      if (tok_[k] != ".") r_->comps.emplace_back(tok_[k]);
    dir_ = HostOf(d_, r_->comps);
  }

  // The last name, found (or not) in dir_.
  uint16_t TakeLast(bool ok, const std::string& found, const struct stat& st, bool dirMissing,
                    std::string_view t) {
    isLastName_ = true;
    if (ok) {
      r_->comps.push_back(found);
      r_->exists = true;
      r_->isDir = S_ISDIR(st.st_mode);
      r_->st = st;
    } else if (dirMissing) {
      return denied_ ? kDosAccessDenied : kDosPathNotFound;
    } else if (lastMayBeMissing_) {
      r_->comps.emplace_back(t);
    } else {
      return kDosFileNotFound;
    }
    dir_ = HostOf(d_, r_->comps);
    dirKnown_ = false;
    return kDosOk;
  }

  // The names from k0_ on, one at a time.
  uint16_t Walk() {
    for (size_t k = k0_; k < tok_.size(); ++k) {
      const std::string_view t = tok_[k];
      if (t == ".") continue;
      if (t == "..") {
        if (!r_->comps.empty()) r_->comps.pop_back();
        dir_ = HostOf(d_, r_->comps);
        dirKnown_ = false;
        continue;
      }
      // A NUL byte cannot be part of a host name; such a name is never found.
      if (t.find('\0') != std::string_view::npos) return kDosPathNotFound;
      std::string found;
      struct stat st {};
      bool dirMissing = false;
      const struct stat* dirSt = dirKnown_ ? &dirSt_ : nullptr;
      errno = 0;  // a directory that can't be read sets it: EACCES is 5, not 3
      const bool ok = exactMissing_ && k == k0_
                          ? FindOtherSpelling(dir_, dirSt, t, &found, &st, &dirMissing)
                          : Lookup(dir_, dirSt, t, &found, &st, &dirMissing);
      denied_ = dirMissing && errno == EACCES;
      if (k == last_) {
        const uint16_t e = TakeLast(ok, found, st, dirMissing, t);
        if (e) return e;
        continue;
      }
      if (!ok && denied_) return kDosAccessDenied;
      if (!ok || !S_ISDIR(st.st_mode)) return kDosPathNotFound;
      r_->comps.push_back(found);
      dir_ = HostOf(d_, r_->comps);
      dirSt_ = st;
      dirKnown_ = true;
    }
    r_->host = dir_;
    if (!isLastName_) {
      // The path names a directory (the root, the current one, or one reached through "..").
      struct stat st {};
      if (stat(dir_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kDosPathNotFound;
      r_->exists = true;
      r_->isDir = true;
      r_->st = st;
    }
    return kDosOk;
  }

  const Drive& d_;
  bool denied_ = false;  // the last look found its directory unreadable (EACCES)
  const bool lastMayBeMissing_;
  Resolved* r_;
  std::vector<std::string_view> tok_;
  size_t last_ = 0;           // the last token that is a name (tok_.size() when none is)
  std::string dir_;           // the host directory reached so far
  struct stat dirSt_ {};      // a stat of dir_, when dirKnown_
  bool dirKnown_ = false;
  size_t k0_ = 0;              // the first token Walk resolves
  bool exactMissing_ = false;  // tok_[k0_] is not there under its exact spelling
  bool isLastName_ = false;
};

}  // namespace

// On Linux the first thread's id is the process's.
bool OnFirstThread() { return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid(); }

State& St() {
  State& g = PerThread<State>::Get();
  if (!g.ready) Init(g);
  return g;
}

std::string HostSpelling(std::string_view path) {
  std::string host(path);
  for (char& c : host)
    if (c == '\\') c = '/';
  return host;
}

std::string JoinHost(const std::string& dir, std::string_view name) {
  std::string p = dir;
  AppendName(p, name);
  return p;
}

std::string HostOf(const Drive& d, const std::vector<std::string>& comps) {
  std::string h = d.host;
  for (const std::string& c : comps) AppendName(h, c);
  return h;
}

bool IEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

size_t ShortFormInto(std::string_view name, char out[12]) {
  size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (base.size() > 8) base = base.substr(0, 8);
  if (ext.size() > 3) ext = ext.substr(0, 3);
  size_t n = 0;
  for (char c : base) out[n++] = c;
  if (!ext.empty()) {
    out[n++] = '.';
    for (char c : ext) out[n++] = c;
  }
  for (size_t i = 0; i < n; ++i)
    if (out[i] >= 'a' && out[i] <= 'z') out[i] = static_cast<char>(out[i] - 32);
  return n;
}

std::string ShortForm(std::string_view name) {
  char b[12];
  return std::string(b, ShortFormInto(name, b));
}

uint16_t Resolve(std::string_view path, bool lastMayBeMissing, Resolved* r) {
  State& s = St();
  *r = Resolved();
  uint8_t drive = s.current;
  const bool letter = path.size() >= 2 && path[1] == ':';
  if (letter) {
    char l = path[0];
    if (l >= 'a' && l <= 'z') l = static_cast<char>(l - 32);
    if (l < 'A' || l > 'Z') return kDosInvalidDrive;
    drive = static_cast<uint8_t>(l - 'A');
    path.remove_prefix(2);
  }
  const bool rooted = !path.empty() && IsDosSeparator(path[0]);
  std::vector<std::string> start;
  if (rooted && !letter) HostRootedStart(s, path, &drive, &start, &path);
  const Drive& d = s.drives[drive];
  if (!d.valid) return kDosInvalidDrive;
  r->drive = drive;
  r->comps = rooted ? std::move(start) : d.cur;
  return Resolution(d, path, lastMayBeMissing, r).Run();
}

}  // namespace dosimpl

using namespace dosimpl;

void DosResetForTests() { St() = State(); }

uint16_t DosMapFreeDrive(const std::string& hostDir, char* letter) {
  State& s = St();
  const std::string host = NormaliseHostDir(hostDir.c_str());
  struct stat st {};
  if (host.empty() || stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return kDosPathNotFound;
  for (int i = 25; i >= 3; --i) {
    if (s.drives[i].valid) continue;
    s.drives[i].valid = true;
    s.drives[i].host = host;
    s.drives[i].cur.clear();
    *letter = static_cast<char>('A' + i);
    return kDosOk;
  }
  return kDosInvalidDrive;
}

uint16_t DosHostPath(const Text& path, std::string* host) {
  Resolved r;
  uint16_t e = Resolve(path.view(), true, &r);
  if (e) return e;
  *host = r.host;
  return kDosOk;
}

uint8_t DosGetDrive() { return St().current; }

uint16_t DosSetDrive(uint8_t drive) {
  State& s = St();
  if (drive >= 26 || !s.drives[drive].valid) return kDosInvalidDrive;
  s.current = drive;
  return kDosOk;
}

uint16_t DosGetCurDir(uint8_t drive, Text* dir) {
  State& s = St();
  uint8_t d = drive == 0 ? s.current : static_cast<uint8_t>(drive - 1);
  if (d >= 26 || !s.drives[d].valid) return kDosInvalidDrive;
  Text t;
  for (size_t i = 0; i < s.drives[d].cur.size(); ++i) {
    if (i) t += '\\';
    t += s.drives[d].cur[i];
  }
  *dir = t;
  return kDosOk;
}

Text DosFullCurDir() {
  Text t;
  t += static_cast<char>('A' + St().current);
  t += ":\\";
  Text rest;
  DosGetCurDir(0, &rest);
  t += rest;
  return t;
}

namespace {

// DOS 3Bh: the current directory of the path's drive; *drive is that drive.
uint16_t ChangeDirOf(const Text& path, uint8_t* drive) {
  // DOS gives "path not found" for an empty name.
  if (path.empty()) return kDosPathNotFound;
  Resolved r;
  uint16_t e = Resolve(path.view(), false, &r);
  if (e == kDosFileNotFound) return kDosPathNotFound;
  if (e) return e;
  if (!r.isDir) return kDosPathNotFound;
  St().drives[r.drive].cur = r.comps;
  *drive = r.drive;
  return kDosOk;
}

}  // namespace

uint16_t DosChDir(const Text& path) {
  uint8_t drive = 0;
  return ChangeDirOf(path, &drive);
}

uint16_t DosChangeDir(const Text& path) {
  // A path without a drive letter is on the current drive, unless it is a host path.
  uint8_t drive = 0;
  uint16_t e = ChangeDirOf(path, &drive);
  if (e) return e;
  St().current = drive;
  return kDosOk;
}

bool DosDrivePath(const Text& path, Text* withDrive) {
  const std::string_view p = path.view();
  if (p.empty() || !IsDosSeparator(p[0])) return false;
  uint8_t drive = 0;
  std::vector<std::string> comps;
  std::string_view rest;
  if (!HostRootedStart(St(), p, &drive, &comps, &rest)) return false;
  std::string d(1, static_cast<char>('A' + drive));
  d += ":\\";
  for (size_t i = 0; i < comps.size(); ++i) {
    if (i) d += '\\';
    d += comps[i];
  }
  if (!rest.empty()) {
    if (!comps.empty()) d += '\\';
    d += rest;
  }
  if (d.size() > static_cast<size_t>(Text::kMax)) return false;
  *withDrive = Text(d);
  return true;
}
