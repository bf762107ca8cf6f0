// Operations on names: erase, rename, attributes, directories, and the directory search.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "dos/dos.h"
#include "dos/internal.h"

using namespace dosimpl;

namespace {

// rename(2) that never replaces an existing target. Linux's RENAME_NOREPLACE closes the race
// between the check and the rename; a file system without it gets the plain rename after the
// check already made by the caller.
int RenameNoReplace(const char* from, const char* to) {
#if defined(SYS_renameat2)
  constexpr unsigned kNoReplace = 1;  // RENAME_NOREPLACE
  long r = syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, kNoReplace);
  if (r == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
#endif
  return ::rename(from, to);
}

bool IsDriveRoot(const Resolved& r) { return r.comps.empty(); }

}  // namespace

uint16_t DosErase(const Text& path) {
  if (NameOfWeighingSink(path)) {
    EraseWeighingSink();
    return kDosOk;
  }
  Resolved r;
  uint16_t e = Resolve(path.view(), false, &r);
  if (e) return e;
  if (r.isDir) return kDosAccessDenied;
  if (IsReadOnlyMode(r.st.st_mode)) return kDosAccessDenied;
  if (::unlink(r.host.c_str()) != 0) return DosErrorFromErrno(errno);
  EntryChanged(r.host, false);
  return kDosOk;
}

uint16_t DosRename(const Text& from, const Text& to) {
  Resolved a, b;
  uint16_t e = Resolve(from.view(), false, &a);
  if (e) return e;
  if (IsDriveRoot(a)) return kDosAccessDenied;
  e = Resolve(to.view(), true, &b);
  if (e) return e;
  // The target found the DOS way (any case, or its 8.3 form) is an existing file: never
  // replaced, even when it is the source itself under another spelling.
  if (b.exists) return kDosAccessDenied;
  if (a.drive != b.drive) return kDosNotSameDevice;
  // A directory cannot be moved into itself.
  if (a.isDir && b.comps.size() > a.comps.size() &&
      std::equal(a.comps.begin(), a.comps.end(), b.comps.begin()))
    return kDosAccessDenied;
  if (RenameNoReplace(a.host.c_str(), b.host.c_str()) != 0) return DosErrorFromErrno(errno);
  EntryChanged(a.host, false);
  EntryChanged(b.host, true);
  return kDosOk;
}

uint16_t DosGetAttr(const Text& path, uint8_t* attr) {
  Resolved r;
  uint16_t e = Resolve(path.view(), false, &r);
  if (e) return e;
  *attr = AttrOf(r.st);
  return kDosOk;
}

uint16_t DosSetAttr(const Text& path, uint8_t attr) {
  if (NameOfWeighingSink(path)) return kDosOk;
  Resolved r;
  uint16_t e = Resolve(path.view(), false, &r);
  if (e) return e;
  // As DOS: the volume and directory bits cannot be set this way.
  if (attr & (kAttrVolume | kAttrDirectory)) return kDosAccessDenied;
  // Read-only does not stop DOS from creating files in a directory; on the host it would.
  if (r.isDir) return kDosOk;
  mode_t m = r.st.st_mode & 07777;
  mode_t w = S_IWUSR | S_IWGRP | S_IWOTH;
  mode_t nm;
  if (attr & kAttrReadOnly) {
    nm = m & ~w;
  } else if (IsReadOnlyMode(m)) {
    // Write permission where there is read permission, as the umask allows; the owner always.
    nm = m | ((((m & (S_IRUSR | S_IRGRP | S_IROTH)) >> 1) & ~St().umask) | S_IWUSR);
  } else {
    nm = m;
  }
  if (nm != m && ::chmod(r.host.c_str(), nm) != 0) return DosErrorFromErrno(errno);
  return kDosOk;
}

uint16_t DosMkDir(const Text& path) {
  Resolved r;
  uint16_t e = Resolve(path.view(), true, &r);
  if (e) return e;
  if (r.exists) return kDosAccessDenied;
  if (::mkdir(r.host.c_str(), 0777) != 0) return DosErrorFromErrno(errno);
  EntryChanged(r.host, true);
  return kDosOk;
}

uint16_t DosRmDir(const Text& path) {
  Resolved r;
  uint16_t e = Resolve(path.view(), false, &r);
  if (e == kDosFileNotFound) return kDosPathNotFound;
  if (e) return e;
  if (!r.isDir) return kDosPathNotFound;
  if (IsDriveRoot(r)) return kDosAccessDenied;
  // DOS refuses to remove a directory that is some drive's current one.
  const State& s = St();
  for (int i = 0; i < 26; ++i)
    if (s.drives[i].valid && HostOf(s.drives[i], s.drives[i].cur) == r.host)
      return kDosCurrentDirectory;
  if (::rmdir(r.host.c_str()) != 0) return DosErrorFromErrno(errno);
  EntryChanged(r.host, false);
  return kDosOk;
}

// --- Directory search ------------------------------------------------------------------------

namespace {

// A name or mask in the 11-byte directory form: name part padded with blanks to 8, extension
// padded to 3. In a mask "*" fills the rest of its part with "?".
void Fcb(std::string_view s, bool mask, char out[11]) {
  std::fill(out, out + 11, ' ');
  size_t dot = s.find('.');
  const std::string_view ext =
      dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
  std::string_view parts[2] = {s.substr(0, dot), ext};
  const int width[2] = {8, 3};
  char* o = out;
  for (int p = 0; p < 2; ++p) {
    int n = 0;
    for (char c : parts[p]) {
      if (n == width[p]) break;
      if (mask && c == '*') {
        while (n < width[p]) o[n++] = '?';
        break;
      }
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      o[n++] = c;
    }
    o += width[p];
  }
}

// "?" matches any byte, including the blank fill at the end of a part (a missing character).
bool FcbMatch(const char* mask, const char* name) {
  for (int i = 0; i < 11; ++i)
    if (mask[i] != '?' && mask[i] != name[i]) return false;
  return true;
}

// One directory search over the names of its directory: every entry whose 8.3 form matches the
// mask, with that form.
struct FindScan {
  char want[11];
  std::vector<std::pair<std::string, std::string>> hits;  // 8.3 form, host name
};

void FindVisit(std::string_view n, void* ctx) {
  FindScan& s = *static_cast<FindScan*>(ctx);
  std::string sf = ShortForm(n);
  char have[11];
  Fcb(sf, false, have);
  if (FcbMatch(s.want, have)) s.hits.emplace_back(std::move(sf), std::string(n));
}

// The search's record of the entry, when it is one the search lists (a file, or a directory
// when attr asks for them; devices, pipes and sockets do not exist for DOS).
bool FoundRecord(const std::string& host, const std::string& name, uint8_t attr,
                 DosSearchRec::Found* f) {
  struct stat st;
  if (stat(host.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) {
    if (!(attr & kAttrDirectory)) return false;
  } else if (!S_ISREG(st.st_mode)) {
    return false;
  }
  f->name = Text(name);
  f->attr = AttrOf(st);
  f->time = StampOf(st.st_mtime);
  f->size = S_ISDIR(st.st_mode) ? 0
            : st.st_size > 0xFFFFFFFFLL ? 0xFFFFFFFFu
                                        : static_cast<uint32_t>(st.st_size);
  return true;
}

void Hand(DosSearchRec& rec) {
  const DosSearchRec::Found& f = rec.found[rec.next++];
  rec.name = f.name;
  rec.attr = f.attr;
  rec.time = f.time;
  rec.size = f.size;
}

}  // namespace

namespace {

// The search of DosFindFirst; with every, DosFindEveryEntry's.
uint16_t Search(const Text& mask, uint8_t attr, DosSearchRec& rec, bool every) {
  rec.found.clear();
  rec.next = 0;
  rec.name = Text();
  rec.attr = 0;
  rec.time = rec.size = 0;
  std::string_view m = mask.view();
  const size_t start = LastPartStart(m);
  const std::string_view dirPart = m.substr(0, start);
  const std::string_view namePart = m.substr(start);
  Resolved r;
  uint16_t e = Resolve(dirPart, false, &r);
  if (e == kDosFileNotFound) return kDosPathNotFound;
  if (e) return e;
  if (!r.isDir) return kDosPathNotFound;
  if (namePart.empty()) return kDosFileNotFound;

  FindScan scan{};
  Fcb(namePart, true, scan.want);
  if (!ForEachEntry(r.host, r.st, FindVisit, &scan)) {
    uint16_t oe = DosErrorFromErrno(errno);
    return oe == kDosFileNotFound ? kDosPathNotFound : oe;
  }
  // By name, which is what a sysop expects (the host has no directory order worth keeping),
  // and the entries of one 8.3 form together, by host name.
  std::sort(scan.hits.begin(), scan.hits.end());
  const std::string base = r.host == "/" ? std::string("/") : r.host + "/";
  for (size_t i = 0; i < scan.hits.size();) {
    const std::string& form = scan.hits[i].first;
    size_t end = i + 1;
    while (end < scan.hits.size() && scan.hits[end].first == form) ++end;
    // A name is found once, as the entry it opens: where several entries have its 8.3 form
    // ("FOO.BIN" and "FOO.BIN.GZ", "foo.bin" and "FOO.BIN"), the one the look-up of the form
    // finds, so that a file is never found twice and the record is the file's that opens. When
    // the look-up finds none of them (two long names of the form) the form is found once, with
    // the record of the smallest host name, and opens nothing.
    if (every) {
      for (size_t k = i; k < end; ++k) {
        DosSearchRec::Found f;
        if (FoundRecord(base + scan.hits[k].second, form, attr, &f)) rec.found.push_back(f);
      }
      i = end;
      continue;
    }
    std::string name = scan.hits[i].second;
    if (end - i > 1) {
      const auto first = scan.hits.begin() + static_cast<long>(i);
      const auto last = scan.hits.begin() + static_cast<long>(end);
      auto among = [&](const std::string& n) {
        return std::any_of(first, last, [&](const auto& h) { return h.second == n; });
      };
      std::string answer;
      struct stat st;
      bool dirMissing = false;
      if (among(form))
        name = form;
      else if (FindOtherSpelling(r.host, &r.st, form, &answer, &st, &dirMissing) && among(answer))
        name = answer;
    }
    DosSearchRec::Found f;
    if (FoundRecord(base + name, form, attr, &f)) rec.found.push_back(f);
    i = end;
  }
  if (rec.found.empty()) return kDosFileNotFound;
  Hand(rec);
  return kDosOk;
}

}  // namespace

uint16_t DosFindFirst(const Text& mask, uint8_t attr, DosSearchRec& rec) {
  return Search(mask, attr, rec, false);
}

uint16_t DosFindEveryEntry(const Text& mask, uint8_t attr, DosSearchRec& rec) {
  return Search(mask, attr, rec, true);
}

uint16_t DosFindNext(DosSearchRec& rec) {
  if (rec.next >= rec.found.size()) return kDosNoMoreFiles;
  Hand(rec);
  return kDosOk;
}
