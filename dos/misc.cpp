// Error numbers, time stamps, the clock, the environment, the heap and run-time errors.
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "dos/console.h"
#include "dos/dos.h"
#include "dos/internal.h"

// The one table from host errors to DOS numbers. ENOENT is "file not found"; where a directory
// on the way is missing, path resolution has already given 3 before any system call. Errors
// with no DOS counterpart are "access denied" (5), the code DOS itself gives for most refusals.
uint16_t DosErrorFromErrno(int err) {
  switch (err) {
    case 0: return kDosOk;
    case ENOENT: return kDosFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return kDosPathNotFound;
    case EMFILE:
    case ENFILE: return kDosTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EEXIST:
    case ENOTEMPTY:
    case EBUSY:
    case ETXTBSY: return kDosAccessDenied;
    case EBADF: return kDosInvalidHandle;
    case ENOMEM: return kDosOutOfMemory;
    case EXDEV: return kDosNotSameDevice;
    case ENOSPC:
    case EFBIG:
    case EDQUOT: return kDosWriteFault;
    case EIO:
    case ENXIO:
    case ENODEV: return kDosDriveNotReady;
    default: return kDosAccessDenied;
  }
}

namespace dosimpl {

uint8_t AttrOf(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return kAttrDirectory;
  uint8_t a = kAttrArchive;
  if (IsReadOnlyMode(st.st_mode)) a |= kAttrReadOnly;
  return a;
}

uint32_t StampOf(time_t t) {
  struct tm tm;
  if (!localtime_r(&t, &tm)) return DosPackTime(DosDateTime{1980, 1, 1, 0, 0, 0, 0, 0});
  DosDateTime d{};
  d.year = static_cast<uint16_t>(tm.tm_year + 1900);
  d.month = static_cast<uint8_t>(tm.tm_mon + 1);
  d.day = static_cast<uint8_t>(tm.tm_mday);
  d.hour = static_cast<uint8_t>(tm.tm_hour);
  d.minute = static_cast<uint8_t>(tm.tm_min);
  d.second = static_cast<uint8_t>(tm.tm_sec);
  if (tm.tm_year + 1900 < 1980) return DosPackTime(DosDateTime{1980, 1, 1, 0, 0, 0, 0, 0});
  return DosPackTime(d);
}

namespace {

// The zone's offset east of UTC at t, in seconds.
bool OffsetAt(time_t t, long* offset) {
  struct tm l {};
  if (!localtime_r(&t, &l)) return false;
  *offset = l.tm_gmtoff;
  return true;
}

// The offset the last mktime of this thread found, and the TZ it was found under.
struct ZoneSeen {
  bool known = false;
  bool tzSet = false;
  std::string tz;
  long offset = 0;
};

}  // namespace

// Out-of-range fields (month 0, day 0, second 60 and up, as a damaged archive may carry) are
// taken the way mktime normalises them; the file gets a valid time either way.
//
// mktime reads the zone's rules again on every call (a stat of /etc/localtime when TZ is not
// set: one system call for each file an extraction stamps). The offset the last call found is
// taken again, while TZ reads as it did, for a local time it gives unambiguously: the offset
// holds at the moment and a day either side of it, so no change to or from summer time is
// near and the local time is that moment's alone, the one mktime gives (timegm normalises
// the fields as mktime does). Anything else is mktime's.
time_t TimeOf(uint32_t stamp) {
  DosDateTime d = DosUnpackTime(stamp);
  struct tm tm {};
  tm.tm_year = d.year - 1900;
  tm.tm_mon = d.month - 1;
  tm.tm_mday = d.day;
  tm.tm_hour = d.hour;
  tm.tm_min = d.minute;
  tm.tm_sec = d.second;
  tm.tm_isdst = -1;
  thread_local ZoneSeen zone;
  const char* tz = std::getenv("TZ");
  if (zone.known && zone.tzSet == (tz != nullptr) && (!tz || zone.tz == tz)) {
    struct tm asUtc = tm;
    const time_t u = timegm(&asUtc);
    constexpr time_t kDay = 24 * 60 * 60;
    long at = 0, before = 0, after = 0;
    const time_t t = u - zone.offset;
    if (u != static_cast<time_t>(-1) && OffsetAt(t, &at) && at == zone.offset &&
        OffsetAt(t - kDay, &before) && before == zone.offset && OffsetAt(t + kDay, &after) &&
        after == zone.offset)
      return t;
  }
  time_t t = mktime(&tm);
  if (t == static_cast<time_t>(-1)) return 0;
  long offset = 0;
  if (OffsetAt(t, &offset)) {
    zone.known = true;
    zone.tzSet = tz != nullptr;
    zone.tz = tz ? tz : "";
    zone.offset = offset;
  }
  return t;
}

}  // namespace dosimpl

// --- Clock and environment ---------------------------------------------------------------

DosDateTime DosNow() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm {};
  localtime_r(&ts.tv_sec, &tm);
  DosDateTime d{};
  d.year = static_cast<uint16_t>(tm.tm_year + 1900);
  d.month = static_cast<uint8_t>(tm.tm_mon + 1);
  d.day = static_cast<uint8_t>(tm.tm_mday);
  d.dayOfWeek = static_cast<uint8_t>(tm.tm_wday);  // 0 = Sunday, as DOS gives it
  d.hour = static_cast<uint8_t>(tm.tm_hour);
  d.minute = static_cast<uint8_t>(tm.tm_min);
  d.second = static_cast<uint8_t>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
  d.hundredths = static_cast<uint8_t>(ts.tv_nsec / 10000000);
  return d;
}

uint32_t DosStampOfUnixTime(int64_t seconds) {
  return dosimpl::StampOf(static_cast<time_t>(seconds));
}

// Date in the high half: bits 15-9 years since 1980, 8-5 month, 4-0 day; time in the low half:
// bits 15-11 hour, 10-5 minute, 4-0 seconds / 2. Years before 1980 become 1980-01-01 00:00:00,
// years after 2107 (the last the 7 bits hold) 2107-12-31 23:59:58.
uint32_t DosPackTime(const DosDateTime& t) {
  if (t.year < 1980) return (((0u << 9) | (1u << 5) | 1u) << 16);
  if (t.year > 2107)
    return ((127u << 9) | (12u << 5) | 31u) << 16 | ((23u << 11) | (59u << 5) | 29u);
  uint32_t date =
      (static_cast<uint32_t>(t.year - 1980) << 9) | ((t.month & 15u) << 5) | (t.day & 31u);
  uint32_t time = ((t.hour & 31u) << 11) | ((t.minute & 63u) << 5) | ((t.second / 2u) & 31u);
  return date << 16 | time;
}

DosDateTime DosUnpackTime(uint32_t stamp) {
  uint32_t date = stamp >> 16, time = stamp & 0xFFFF;
  DosDateTime d{};
  d.year = static_cast<uint16_t>(1980 + (date >> 9));
  d.month = static_cast<uint8_t>((date >> 5) & 15);
  d.day = static_cast<uint8_t>(date & 31);
  d.hour = static_cast<uint8_t>(time >> 11);
  d.minute = static_cast<uint8_t>((time >> 5) & 63);
  d.second = static_cast<uint8_t>((time & 31) * 2);
  // Day of the week from the calendar (Sakamoto's method), 0 = Sunday.
  static const int kT[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  int y = d.year, m = d.month >= 1 && d.month <= 12 ? d.month : 1;
  if (m < 3) --y;
  d.dayOfWeek = static_cast<uint8_t>((y + y / 4 - y / 100 + y / 400 + kT[m - 1] + d.day) % 7);
  return d;
}

Text DosGetEnv(const char* name) {
  const char* v = name ? std::getenv(name) : nullptr;
  return Text(v ? v : "");
}

// --- Heap ----------------------------------------------------------------------------------

namespace {

// The calling thread's: each upload draws on a budget of its own, as each DOS program had.
constexpr size_t kDefaultBudget = 256u << 20;
thread_local size_t tBudget = kDefaultBudget;
thread_local size_t tInUse = 0;
thread_local uint32_t tFailIn = 0;  // the allocation that fails, counted down; 0: none

}  // namespace

void* DosGetMem(size_t n) {
  if (tFailIn && --tFailIn == 0) return nullptr;
  if (n > tBudget || tInUse > tBudget - n) return nullptr;
  void* p = std::malloc(n ? n : 1);
  if (!p) return nullptr;
  tInUse += n;
  return p;
}

void DosFreeMem(void* p, size_t n) {
  if (!p) return;
  std::free(p);
  tInUse = n > tInUse ? 0 : tInUse - n;
}

size_t DosMemAvail() { return tInUse < tBudget ? tBudget - tInUse : 0; }
size_t DosMaxAvail() { return DosMemAvail(); }
size_t DosHeapInUse() { return tInUse; }
void DosSetHeapBudget(size_t bytes) { tBudget = bytes ? bytes : kDefaultBudget; }
void DosFailNthAlloc(uint32_t n) { tFailIn = n; }

// --- Run-time errors -----------------------------------------------------------------------

namespace {

std::atomic<int (*)(int)> gExitFilter{nullptr};

}  // namespace

void DosSetExitFilter(int (*filter)(int code)) { gExitFilter.store(filter); }

void DosExit(int code) {
  std::fflush(nullptr);
  int (*const filter)(int) = gExitFilter.load();
  std::exit(filter ? filter(code) : code);
}

namespace {

[[noreturn]] void RunErrorReport(uint16_t code, const char* place, const std::string* note) {
  ConFlush();
  Text line("Runtime error ");
  line += NumText(code);
  line += " at ";
  line += place ? place : "";
  line += '.';
  ConWriteLine(line);
  // The second line is the host's text (a host path may be longer than any DOS text).
  if (note) ConWriteLine("  " + *note);
  ConFlush();
  std::fflush(nullptr);
  DosExit(code);
}

// The directory on the way to path that does not exist, as a host path (its parent in the
// host's case, the missing name as given); empty when none is missing.
std::string MissingDirectory(const Text& path) {
  const std::string_view p = path.view();
  size_t i = p.size() >= 2 && p[1] == ':' ? 2 : 0;
  while (i < p.size()) {
    size_t j = i;
    while (j < p.size() && !IsDosSeparator(p[j])) ++j;
    if (j == p.size()) break;  // the last name: not a directory on the way
    if (j > i) {
      const Text prefix(p.substr(0, j));
      uint8_t attr = 0;
      if (DosGetAttr(prefix, &attr) != kDosOk || !(attr & kAttrDirectory)) {
        std::string host;
        return DosHostPath(prefix, &host) == kDosOk ? host : prefix.str();
      }
    }
    i = j + 1;
  }
  return std::string();
}

// A rooted path without a drive letter whose directory exists on the host, which would be a host
// path if a drive held it (see DosHostPath); it is read the DOS way instead.
bool HostDirectoryWithoutDrive(const Text& path) {
  if (path.empty() || !IsDosSeparator(path[0])) return false;
  const std::string host = dosimpl::HostSpelling(path.view());
  struct stat st {};
  const size_t cut = host.find_last_of('/');
  const bool dir = (stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ||
                   (cut != 0 && cut != std::string::npos &&
                    stat(host.substr(0, cut).c_str(), &st) == 0 && S_ISDIR(st.st_mode));
  Text withDrive;
  return dir && host != "/" && !DosDrivePath(path, &withDrive);
}

}  // namespace

const char* DosErrorWords(uint16_t code) {
  switch (code) {
    case kDosOk: return "no error";
    case kDosFileNotFound: return "file not found";
    case kDosPathNotFound: return "path not found";
    case kDosTooManyOpenFiles: return "too many open files";
    case kDosAccessDenied: return "access denied";
    case kDosInvalidHandle: return "invalid handle";
    case kDosOutOfMemory: return "not enough memory";
    case kDosInvalidDrive: return "invalid drive";
    case kDosNotSameDevice: return "not the same drive";
    case kDosNoMoreFiles: return "no more files";
    case kDosReadPastEnd: return "read past the end (the file is cut short)";
    case kDosWriteFault: return "write failed (the disk is full)";
    case kDosFileNotOpen: return "file not open";
    case kDosInvalidNumber: return "invalid number";
    case kDosDriveNotReady: return "device not ready";
    case 203: return "out of memory";
    default: return "DOS error";
  }
}

std::string DosHostPathText(const Text& path) {
  std::string host;
  return DosHostPath(path, &host) == kDosOk ? host : path.str();
}

std::string DosPathNote(uint16_t code, const Text& path) {
  if (path.empty()) return std::string("(an empty path): ") + DosErrorWords(code);
  std::string host;
  const uint16_t found = DosHostPath(path, &host);
  if (found == kDosInvalidDrive) {
    const char l = static_cast<char>(path[0] >= 'a' && path[0] <= 'z' ? path[0] - 32 : path[0]);
    return path.str() + ": " + DosErrorWords(code) + " (drive " + l +
           ": is not mapped: no DOSDRIVE_" + l + ")";
  }
  if (found != kDosOk) {
    if (HostDirectoryWithoutDrive(path))
      return path.str() + ": " + DosErrorWords(code) +
             " (a host directory that no drive holds: with C: mapped, map a drive to it or give"
             " a DOS path)";
    const std::string missing = MissingDirectory(path);
    return path.str() + ": " + DosErrorWords(code) +
           (missing.empty() ? "" : " (no directory " + missing + ")");
  }
  std::string words = DosErrorWords(code);
  uint8_t attr = 0;
  if (code == kDosAccessDenied && DosGetAttr(path, &attr) == kDosOk) {
    const std::string what = DosEntryWords(path);
    if (attr & kAttrDirectory)
      words += " (a directory, not a file)";
    else if (what == "a named pipe" || what == "a device" || what == "a socket")
      words += " (" + what + ", not a file)";
    else if (attr & kAttrReadOnly)
      words += " (read-only: no write permission)";
    else if (what == "a symbolic link")
      words += " (a symbolic link, not followed)";
    else if (what.find("(a hard link)") != std::string::npos)
      words += " (" + what.substr(0, what.find(" (")) + ": a hard link)";
  }
  return host + ": " + words;
}

void DosRunError(uint16_t code, const char* place) { RunErrorReport(code, place, nullptr); }

void DosRunError(uint16_t code, const char* place, const Text& path) {
  const std::string note = DosPathNote(code, path);
  RunErrorReport(code, place, &note);
}

void DosRunErrorNote(uint16_t code, const char* place, std::string_view note) {
  const std::string n(note);
  RunErrorReport(code, place, &n);
}
