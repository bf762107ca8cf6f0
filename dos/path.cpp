// Drives, current directories and the resolution of DOS paths to host paths.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "dos/dos.h"
#include "dos/internal.h"

namespace dosimpl {

namespace {

State g;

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

void Init() {
  g = State();
  g.ready = true;
  mode_t m = ::umask(0);
  ::umask(m);
  g.umask = m;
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
  // The current drive holds the working directory (longest match; the first letter on a tie;
  // C: when none holds it); its current directory is the rest of the working directory.
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) return;
  std::string w = cwd;
  int best = -1;
  size_t bestLen = 0;
  for (int i = 0; i < 26; ++i) {
    const Drive& d = g.drives[i];
    if (!d.valid) continue;
    bool holds = d.host == "/" || w == d.host ||
                 (w.size() > d.host.size() && w.compare(0, d.host.size(), d.host) == 0 &&
                  w[d.host.size()] == '/');
    if (holds && (best < 0 || d.host.size() > bestLen)) {
      best = i;
      bestLen = d.host.size();
    }
  }
  if (best < 0) return;
  g.current = static_cast<uint8_t>(best);
  SplitHost(std::string_view(w).substr(g.drives[best].host == "/" ? 0 : bestLen),
            &g.drives[best].cur);
}

void AppendName(std::string& p, std::string_view name) {
  if (p.empty() || p.back() != '/') p += '/';
  p += name;
}

// Finds `name` in the host directory `dir` the DOS way: the exact name, then another spelling
// (the directory cache). dirSt: a stat of dir the caller has, or nullptr.
bool Lookup(const std::string& dir, const struct stat* dirSt, std::string_view name, std::string* found,
            struct stat* st, bool* dirMissing) {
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
bool HostRootedStart(const State& s, std::string_view path, uint8_t* drive, std::vector<std::string>* comps,
                     std::string_view* rest) {
  std::string host(path);
  for (char& c : host)
    if (c == '\\') c = '/';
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
  int best = -1;
  size_t bestLen = 0;
  for (int i = 0; i < 26; ++i) {
    const Drive& d = s.drives[i];
    if (!d.valid) continue;
    const bool holds = d.host == "/" || r == d.host ||
                       (r.size() > d.host.size() && r.compare(0, d.host.size(), d.host) == 0 && r[d.host.size()] == '/');
    if (holds && (best < 0 || d.host.size() > bestLen)) {
      best = i;
      bestLen = d.host.size();
    }
  }
  if (best < 0) return false;
  *drive = static_cast<uint8_t>(best);
  SplitHost(std::string_view(r).substr(s.drives[best].host == "/" ? 0 : bestLen), comps);
  *rest = cut < path.size() ? path.substr(cut + 1) : std::string_view();
  return true;
}

}  // namespace

State& St() {
  if (!g.ready) Init();
  return g;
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
  const bool rooted = !path.empty() && (path[0] == '\\' || path[0] == '/');
  std::vector<std::string> start;
  if (rooted && !letter) HostRootedStart(s, path, &drive, &start, &path);
  const Drive& d = s.drives[drive];
  if (!d.valid) return kDosInvalidDrive;
  r->drive = drive;
  r->comps = rooted ? std::move(start) : d.cur;

  // The tokens between separators; "." and ".." are taken lexically and never climb above
  // the drive's root, so no DOS path reaches outside its drive's host directory.
  std::vector<std::string_view> tok;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = i;
    while (j < path.size() && path[j] != '\\' && path[j] != '/') ++j;
    if (j > i) tok.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  size_t last = tok.size();
  for (size_t k = 0; k < tok.size(); ++k)
    if (tok[k] != "." && tok[k] != "..") last = k;

  std::string dir = HostOf(d, r->comps);
  bool isLastName = false;
  size_t k0 = 0;              // the first token still to resolve
  bool exactMissing = false;  // tok[k0] is not there under its exact spelling
  struct stat dirSt {};       // a stat of dir, when dirKnown
  bool dirKnown = false;

  // Without "..", a path whose names are all spelt as on disk is found by one stat of the whole
  // path: every directory on the way is then one. When only the last name is spelt otherwise,
  // a stat of its directory settles the rest of the way (and serves the directory cache).
  bool plain = last < tok.size();
  for (std::string_view t : tok)
    if (t == ".." || t.find('\0') != std::string_view::npos) plain = false;
  if (plain) {
    std::string parent = dir;
    for (size_t k = 0; k < last; ++k)
      if (tok[k] != ".") AppendName(parent, tok[k]);
    std::string full = JoinHost(parent, tok[last]);
    struct stat st {};
    if (stat(full.c_str(), &st) == 0) {
      for (std::string_view t : tok)
        if (t != ".") r->comps.emplace_back(t);
      r->host = full;
      r->exists = true;
      r->isDir = S_ISDIR(st.st_mode);
      r->st = st;
      return kDosOk;
    }
    bool onTheWay = parent.size() != dir.size();  // directories named before the last name
    if (!onTheWay || (stat(parent.c_str(), &dirSt) == 0 && S_ISDIR(dirSt.st_mode))) {
      for (size_t k = 0; k < last; ++k)
        if (tok[k] != ".") r->comps.emplace_back(tok[k]);
      dir = parent;
      dirKnown = onTheWay;
      k0 = last;
      exactMissing = true;
    }
  }

  for (size_t k = k0; k < tok.size(); ++k) {
    std::string_view t = tok[k];
    if (t == ".") continue;
    if (t == "..") {
      if (!r->comps.empty()) r->comps.pop_back();
      dir = HostOf(d, r->comps);
      dirKnown = false;
      continue;
    }
    // A NUL byte cannot be part of a host name; such a name is never found.
    if (t.find('\0') != std::string_view::npos) return kDosPathNotFound;
    std::string found;
    struct stat st {};
    bool dirMissing = false;
    errno = 0;  // a directory that can't be read sets it: EACCES is 5 below, not 3
    bool ok = exactMissing && k == k0
                  ? FindOtherSpelling(dir, dirKnown ? &dirSt : nullptr, t, &found, &st, &dirMissing)
                  : Lookup(dir, dirKnown ? &dirSt : nullptr, t, &found, &st, &dirMissing);
    if (k == last) {
      isLastName = true;
      if (ok) {
        r->comps.push_back(found);
        r->exists = true;
        r->isDir = S_ISDIR(st.st_mode);
        r->st = st;
      } else if (dirMissing) {
        return errno == EACCES ? kDosAccessDenied : kDosPathNotFound;
      } else if (lastMayBeMissing) {
        r->comps.emplace_back(t);
      } else {
        return kDosFileNotFound;
      }
      dir = HostOf(d, r->comps);
      dirKnown = false;
      continue;
    }
    if (!ok && dirMissing && errno == EACCES) return kDosAccessDenied;
    if (!ok || !S_ISDIR(st.st_mode)) return kDosPathNotFound;
    r->comps.push_back(found);
    dir = HostOf(d, r->comps);
    dirSt = st;
    dirKnown = true;
  }
  r->host = dir;
  if (!isLastName) {
    // The path names a directory (the root, the current one, or one reached through "..").
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kDosPathNotFound;
    r->exists = true;
    r->isDir = true;
    r->st = st;
  }
  return kDosOk;
}

}  // namespace dosimpl

using namespace dosimpl;

void DosResetForTests() { St() = State(); }

uint16_t DosMapFreeDrive(const std::string& hostDir, char* letter) {
  State& s = St();
  const std::string host = NormaliseHostDir(hostDir.c_str());
  struct stat st {};
  if (host.empty() || stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kDosPathNotFound;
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
  if (p.empty() || (p[0] != '\\' && p[0] != '/')) return false;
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
