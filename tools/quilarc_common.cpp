// quilarc: the output line and the directory changes both engine sides make.
#include "tools/quilarc_common.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "arcsupport/arcsupport.h"
#include "arcsupport/pathsep.h"
#include "dos/console.h"
#include "dos/dos.h"
#include "main/textutil.h"

namespace {

std::string gArchive;  // as given on the command line, control bytes shown as "?"
bool gSaid = false;

// A name from the command line as a message shows it: control bytes as "?".
std::string Shown(const char* name) {
  std::string out;
  for (const char* p = name; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    out += c < 0x20 || c == 0x7F ? '?' : *p;
  }
  return out;
}

// The DOS path of a host directory: through a mapped drive that holds it, else through the
// unmapped C: (the host root). Empty when neither applies.
Text HostToDos(const std::string& host) {
  for (char l = 'A'; l <= 'Z'; ++l) {
    std::string var = std::string("DOSDRIVE_") + l;
    const char* root = std::getenv(var.c_str());
    if (!root || !*root) continue;
    std::string r = root;
    while (r.size() > 1 && r.back() == '/') r.pop_back();
    if (host.compare(0, r.size(), r) == 0 && (host.size() == r.size() || host[r.size()] == '/'))
      return Text(std::string(1, l) + ":" +
                  (host.size() == r.size() ? "\\" : host.substr(r.size())));
  }
  if (!std::getenv("DOSDRIVE_C")) return Text("C:" + host);
  return Text();
}

// A new directory in TMPDIR (else /tmp) that a DOS path reaches; false when there is none.
bool MakeInTmp(std::string& host, Text& dos) {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/quilarc-t-XXXXXX";
  if (!mkdtemp(tmpl.data())) return false;
  dos = HostToDos(tmpl);
  if (dos.empty()) {
    rmdir(tmpl.c_str());
    return false;
  }
  host = tmpl;
  return true;
}

// A new directory below the current one, named Q and up to seven digits (a DOS name).
uint16_t MakeHere(std::string& host, Text& dos) {
  for (int i = 0; i < 100; ++i) {
    long tag = (static_cast<long>(getpid()) * 100 + i) % 10000000L;
    Text name = Text("Q") + NumText(tag);
    if (DosMkDir(name) != 0) continue;
    if (DosHostPath(name, &host) != 0) {
      DosRmDir(name);
      break;
    }
    dos = name;
    return 0;
  }
  host.clear();
  return kDosAccessDenied;
}

// Every parent of dir that does not exist, then dir itself. A drive ("D:") and the root are
// never made. 0 when dir exists afterwards, else the error of the last step that failed.
uint16_t MakeDirs(const std::string& dir) {
  uint16_t last = 0;
  for (size_t i = 0; i <= dir.size(); ++i) {
    if (i < dir.size() && !IsPathSeparator(dir[i])) continue;
    const std::string part = dir.substr(0, i);
    if (part.empty() || (part.size() == 2 && part[1] == ':')) continue;
    uint8_t attr = 0;
    if (DosGetAttr(Text(part), &attr) == 0) {
      last = (attr & kAttrDirectory) ? 0 : kDosAccessDenied;  // a file where a directory goes
      continue;
    }
    last = DosMkDir(Text(part));
  }
  return last;
}

}  // namespace

void QuilarcSetArchive(const char* archive) {
  gArchive = Shown(archive);
  gSaid = false;
}

void QuilarcError(const char* format, ...) {
  std::fprintf(stderr, "quilarc: %s: ", gArchive.c_str());
  va_list ap;
  va_start(ap, format);
  std::vfprintf(stderr, format, ap);
  va_end(ap);
  std::fputc('\n', stderr);
  gSaid = true;
}

bool QuilarcErrorSaid() { return gSaid; }

uint16_t QuilarcPickMembers(size_t count, const std::function<Text(size_t)>& storedAt, int masks,
                            char** mask, std::vector<uint8_t>* picked) {
  picked->assign(count, 0);
  uint16_t rc = 0;
  for (int m = 0; m < masks; ++m) {
    FileSpecList one;
    InitSpecList(one);
    if (!AddMaskSpec(Text(mask[m]).first(79), one)) {
      FreeSpecList(one);
      picked->assign(count, 0);
      return kStatusNoMemory;
    }
    bool any = false;
    for (size_t i = 0; i < count; ++i) {
      if (!MatchSpecList(storedAt(i), one)) continue;
      (*picked)[i] = 1;
      any = true;
    }
    FreeSpecList(one);
    if (!any) {
      QuilarcError("no member matches %s; nothing was deleted", Shown(mask[m]).c_str());
      rc = kStatusNoMatch;
    }
  }
  if (rc != 0) picked->assign(count, 0);
  return rc;
}

void QuilarcLine(const Text& t) { ConWrite(t + "\n"); }

bool QuilarcNameIs(const Text& stored, const char* name) {
  if (!name) return true;
  auto key = [](char c) {
    if (IsPathSeparator(c)) return '\\';
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  };
  const std::string_view want(name);
  if (want.size() != static_cast<size_t>(stored.size())) return false;
  for (size_t i = 0; i < want.size(); ++i)
    if (key(want[i]) != key(stored[static_cast<int>(i)])) return false;
  return true;
}

Text QuilarcColumnsLine(const QuilarcColumns& c) {
  char b[128];
  std::snprintf(
      b, sizeof b, "%-7.*s %-4.*s %10llu %10llu %0*x %04u-%02u-%02u %02u:%02u:%02u %02x  ",
      c.method.size(), c.method.s, c.version.size(), c.version.s,
      static_cast<unsigned long long>(c.unpacked), static_cast<unsigned long long>(c.packed),
      c.crcDigits, c.crc, 1980u + (c.dosDate >> 9), (c.dosDate >> 5) & 15u, c.dosDate & 31u,
      c.dosTime >> 11u, (c.dosTime >> 5) & 63u, (c.dosTime & 31u) * 2, c.attr);
  return Text(b) + c.name;
}

uint16_t QuilarcEnterDir(const char* dir, QuilarcDirChange& c, bool make) {
  c.changed = false;
  if (!dir) return 0;
  c.home = DosFullCurDir();
  uint16_t rc = DosChangeDir(Text(dir));
  if (rc != 0 && make) {
    const uint16_t made = MakeDirs(dir);
    rc = made != 0 ? made : DosChangeDir(Text(dir));
    if (rc != 0) {
      QuilarcError("cannot make the directory %s (DOS error %u)", Shown(dir).c_str(), rc);
      return rc;
    }
  }
  if (rc != 0) {
    QuilarcError("cannot change into %s (DOS error %u)", Shown(dir).c_str(), rc);
    return rc;
  }
  c.changed = true;
  return 0;
}

void QuilarcLeaveDir(QuilarcDirChange& c) {
  if (c.changed) DosChangeDir(c.home);
  c.changed = false;
}

unsigned QuilarcAddBare(const Text& archive, const Text& spec,
                        unsigned (*add)(const Text&, const Text&)) {
  const int cut = LastPathMark(spec);
  // No directory, or nothing after it (which names no file either way): the add as given.
  if (cut < 0 || cut + 1 == spec.size()) return add(archive, spec);
  // The directory without its last separator, but for a root ("\", "D:\") and a drive ("D:").
  const bool root = cut == 0 || spec[cut] == ':' || (cut == 2 && spec[1] == ':');
  const Text dir = spec.first(root ? cut + 1 : cut);
  const Text full = AbsolutePath(archive);
  QuilarcDirChange c;
  c.home = DosFullCurDir();
  if (uint16_t rc = DosChangeDir(dir)) return rc;
  c.changed = true;
  const unsigned status = add(full, spec.sub(cut + 1, Text::kMax));
  QuilarcLeaveDir(c);
  return status;
}

// TMPDIR first, so that testing an archive leaves the current directory untouched and works
// where it is read-only; below the current directory when no DOS path reaches TMPDIR (C: mapped
// elsewhere).
uint16_t QuilarcEnterScratch(QuilarcScratch& s) {
  Text dos;
  uint16_t rc = MakeInTmp(s.host, dos) ? 0 : MakeHere(s.host, dos);
  if (rc == 0) {
    s.change.home = DosFullCurDir();
    rc = DosChangeDir(dos);
    s.change.changed = rc == 0;
  }
  if (rc != 0) QuilarcError("no scratch directory for the test (DOS error %u)", rc);
  return rc;
}

void QuilarcLeaveScratch(QuilarcScratch& s) {
  QuilarcLeaveDir(s.change);
  if (s.host.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(s.host, ec);
  s.host.clear();
}
