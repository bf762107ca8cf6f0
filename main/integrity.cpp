#include "main/integrity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "arcsupport/arcsupport.h"
#include "door/door.h"
#include "dos/console.h"
#include "dos/dos.h"
#include "main/deep.h"
#include "main/textutil.h"
#include "main/upload.h"

namespace {

std::string Words(uint16_t status) {
  switch (status) {
    case kStatusCrc:
    case kStatusLzhCrc:
      return "a CRC error";
    case kStatusBadData:
      return "damaged data";
    case kDosReadPastEnd:
      return "cut short";
    case kStatusUnsupported:
    case kStatusLzhNotLh5:
      return "a method Quillet can't decode";
    case kStatusEncrypted:
      return "encrypted";
    case kStatusMultiVolume:
      return "split across volumes";
    case kStatusNotZip:
      return "no ZIP directory (cut short, or no ZIP archive)";
    case kStatusNotLzh:
      return "no LZH header";
    default:
      return "error " + std::to_string(status);
  }
}

IntegrityReport Fault(uint16_t status, const std::string& member, const std::string& why = "") {
  IntegrityReport r;
  r.health = UploadHealth::Damaged;
  r.status = status;
  r.member = member;
  r.why = why.empty() ? Words(status) : why;
  return r;
}

template <typename Side>
IntegrityReport TestArchive(const Text& uploadPath, const Text& workHere, bool refuseEncrypted,
                            WeighBudget& budget) {
  const uint16_t opened = Side::Open(uploadPath);
  if (opened != 0) {
    const uint16_t st = opened;
    Side::Close();
    if (st == kStatusNoMemory) DosRunError(kDosOutOfMemory, "TestUpload");
    return Fault(st, "");
  }
  typename Side::Directory dir;
  const uint16_t read = Side::Read(dir, true);
  IntegrityReport report;
  auto done = [&](IntegrityReport r) {
    Side::Free(dir);
    Side::Close();
    if (r.status == kStatusNoMemory) DosRunError(kDosOutOfMemory, "TestUpload");
    return r;
  };
  if (read != 0) return done(Fault(read, ""));
  if constexpr (std::is_same_v<Side, ZipSide>) {
    const uint16_t overlap = Side::First(dir) ? ZipCheckOverlap(dir) : 0;
    if (overlap != 0) return done(Fault(overlap, "", "members overlap"));
    const uint16_t names = ZipCheckLocalNames(dir);
    if (names != 0) return done(Fault(names, "", "a local name differs from its central one"));
  }
  const Text scratch = MakeScratchDirectory(workHere);
  if (scratch.empty() || DosChDir(scratch) != kDosOk) {
    if (!scratch.empty()) DosRmRunDir(scratch);
    Side::Free(dir);
    Side::Close();
    DosRunErrorNote(kDosAccessDenied, "TestUpload",
                    "no directory of Quillet's own can be made in the work directory " +
                        DosHostPathText(workHere));
  }
  const uint16_t options = ExtractionOptions(OptSinkOutput);
  for (typename Side::Entry* e = Side::First(dir); e; e = e->next) {
    if (Side::IsDirectory(*e) || Side::Output(*e).empty()) continue;
    const std::string name(Side::Name(*e).view());
    uint16_t st = 0;
    if (!ExtractWithin<Side>(budget, *e, options, &st)) {
      report.health = UploadHealth::WeighLimit;
      report.member = name;
      report.why = "weigh limit reached";
      break;
    }
    if (st == 0 || (st == kStatusEncrypted && !refuseEncrypted)) continue;
    report = Fault(st, name);
    break;
  }
  DosChDir(workHere);
  DosRmRunDir(scratch);
  return done(report);
}

// A host path of the setting's value: a DOS path with its drive, a host path, or a path taken
// from the current directory.
bool HostOf(const std::string& value, std::string* host) {
  if (!value.empty() && value[0] == '/') {
    *host = value;
    return true;
  }
  return DosHostPath(AbsolutePath(Text(value)), host) == kDosOk;
}

// The upload's bytes into a new file of the quarantine's own at to (never one already there),
// flushed and read back against the upload. False with why; a copy that went wrong is removed.
bool CopyAcross(const std::string& from, const std::string& to, std::string* why) {
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) {
    *why = from + ": " + std::strerror(errno);
    return false;
  }
  const int out = open(to.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    *why = to + ": " + std::strerror(errno);
    close(in);
    return false;
  }
  static char a[64 * 1024], b[64 * 1024];
  bool ok = true;
  for (;;) {
    const ssize_t n = read(in, a, sizeof a);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    for (ssize_t put = 0; ok && put < n;) {
      const ssize_t k = write(out, a + put, static_cast<size_t>(n - put));
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) ok = false;
      else put += k;
    }
    if (!ok) break;
  }
  if (ok && fsync(out) != 0) ok = false;
  // Read back: the copy holds the upload's bytes, as many as it has.
  if (ok && (lseek(in, 0, SEEK_SET) != 0 || lseek(out, 0, SEEK_SET) != 0)) ok = false;
  while (ok) {
    const ssize_t n = read(in, a, sizeof a);
    if (n < 0) {
      ok = false;
      break;
    }
    ssize_t got = 0;
    while (got < n) {
      const ssize_t k = read(out, b + got, static_cast<size_t>(n - got));
      if (k <= 0) break;
      got += k;
    }
    if (got != n || std::memcmp(a, b, static_cast<size_t>(n)) != 0) ok = false;
    if (n == 0) {
      ok = ok && read(out, b, 1) == 0;
      break;
    }
  }
  if (!ok && why->empty()) *why = to + ": the copy could not be written and read back whole";
  close(in);
  if (close(out) != 0) ok = false;
  if (!ok) unlink(to.c_str());
  return ok;
}

void SyncDirectory(const std::string& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

IntegrityReport TestUpload(const Text& uploadPath, const Text& workDir, bool refuseEncrypted,
                           uint64_t limit) {
  const Text kind = UploadKind(uploadPath);
  const bool zip = kind == "ZIP", lzh = kind == "LHA" || kind == "LZH";
  const bool arj = !zip && !lzh && IsArjUpload(uploadPath);
  if (!zip && !lzh && !arj) return IntegrityReport();
  const Text work = StripTrailingBackslash(workDir);
  if (!DirExists(work)) RefuseWorkDirectory(work);
  // A budget of its own: the test's decoding takes nothing from what the passes may weigh.
  WeighBudget budget = MakeWeighBudget(limit, uploadPath);
  const DirState st = SaveDirs(work);
  ChangeDir(work);
  const Text here = DosFullCurDir();
  IntegrityReport r;
  if (zip)
    r = TestArchive<ZipSide>(uploadPath, here, refuseEncrypted, budget);
  else if (lzh)
    r = TestArchive<LzhSide>(uploadPath, here, refuseEncrypted, budget);
  else
    r = TestArchive<ArjSide>(uploadPath, here, refuseEncrypted, budget);
  RestoreDirs(st);
  return r;
}

Text DamagedLine(const Text& uploadPath, UploadHealth health) {
  return ResultLine(FileNamePart(uploadPath), health == UploadHealth::WeighLimit
                                                  ? "[WEIGH LIMIT, NOT PROCESSED!]"
                                                  : "[DAMAGED, NOT PROCESSED!]");
}

Text DamagedLogLine(const Text& uploadPath, const IntegrityReport& r) {
  const Text why = r.health == UploadHealth::WeighLimit
                       ? Text("weigh limit reached while testing, not processed")
                       : Text("damaged (") + Text(r.why) + "), not processed";
  return ControlsTamed(Text("? ") + PadText(FileNamePart(uploadPath), 12, Align::Left) + " " +
                       PadText(Text(r.member), 12, Align::Left) + " " + why);
}

void ReportDamaged(const Text& uploadPath, const IntegrityReport& r, const Text& logPath,
                   const std::string& quarantine) {
  if (!logPath.empty()) AppendLog(logPath, DamagedLogLine(uploadPath, r));
  DoorWriteLine(DamagedLine(uploadPath, r.health));
  const std::string member =
      r.member.empty() ? std::string() : ControlsTamed(Text(r.member)).str() + ": ";
  ConWriteLine("  " + member + r.why + "; the upload is left as it came");
  if (quarantine.empty()) return;
  std::string where, why;
  if (Quarantine(uploadPath, quarantine, &where, &why))
    ConWriteLine("  moved to the quarantine: " + where);
  else
    ConWriteLine("  not moved to the quarantine: " + why);
}

bool Quarantine(const Text& uploadPath, const std::string& dir, std::string* where,
                std::string* why) {
  std::string from, into;
  if (DosHostPath(uploadPath, &from) != kDosOk) {
    *why = "the upload's host path can't be told";
    return false;
  }
  if (!HostOf(dir, &into)) {
    *why = "QUARANTINE=" + dir + ": no such directory";
    return false;
  }
  struct stat st {};
  if (stat(into.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *why = "QUARANTINE=" + dir + ": " + into + " is no directory";
    return false;
  }
  while (into.size() > 1 && into.back() == '/') into.pop_back();
  const std::string name = from.substr(from.rfind('/') + 1);
  const size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  const std::string ext = stem.size() == name.size() ? "" : name.substr(dot);
  for (int n = 0; n < 1000; ++n) {
    const std::string to =
        into + "/" + (n == 0 ? name : stem + "." + std::to_string(n) + ext);
    struct stat there {};
    if (lstat(to.c_str(), &there) == 0 || errno != ENOENT) continue;
    // A rename that replaces nothing: a name taken meanwhile is passed over as well.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
      SyncDirectory(into);
      SyncDirectory(from.substr(0, from.rfind('/') == 0 ? 1 : from.rfind('/')));
      *where = to;
      return true;
    }
    if (errno == EEXIST) continue;
    if (errno != EXDEV) {
      *why = to + ": " + std::strerror(errno);
      return false;
    }
    // Another file system: a copy under a name of its own first, then the upload's name.
    const std::string part = into + "/.quillet-" + std::to_string(getpid()) + ".part";
    why->clear();
    if (!CopyAcross(from, part, why)) return false;
    bool placed = false;
    for (; n < 1000 && !placed; ++n) {
      const std::string target =
          into + "/" + (n == 0 ? name : stem + "." + std::to_string(n) + ext);
      if (renameat2(AT_FDCWD, part.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
        placed = true;
        *where = target;
      } else if (errno != EEXIST) {
        break;
      }
    }
    if (!placed) {
      unlink(part.c_str());
      *why = into + ": the copy could not be given a free name";
      return false;
    }
    SyncDirectory(into);
    if (unlink(from.c_str()) != 0) {
      *why = from + ": copied to " + *where + " but not removed: " + std::strerror(errno);
      return false;
    }
    SyncDirectory(from.substr(0, from.rfind('/') == 0 ? 1 : from.rfind('/')));
    return true;
  }
  *why = into + ": NAME.1 to NAME.999 are all taken";
  return false;
}
