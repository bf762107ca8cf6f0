// Shared between the layer's own files; nothing outside dos/ includes this but the layer's own
// tests (for the directory cache's test hooks at the end).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace dosimpl {

// One drive letter: the host directory it stands for and its current directory, kept as the
// host names of the directories below the drive's root (the names as they are on disk, so
// that a remembered directory always resolves again, even where 8.3 forms tie).
struct Drive {
  bool valid = false;
  std::string host;  // absolute, without a trailing slash except for "/"
  std::vector<std::string> cur;
};

struct State {
  bool ready = false;
  Drive drives[26];
  uint8_t current = 2;  // C:
  mode_t umask = 022;
};

// The layer's state, initialised from the environment on first use.
State& St();

// A DOS path resolved to the host.
struct Resolved {
  uint8_t drive = 0;
  std::vector<std::string> comps;  // host names below the drive's root
  std::string host;                // absolute host path
  bool exists = false;             // the last component was found (or the path is a directory)
  bool isDir = false;
  struct stat st {};               // valid when exists
};

// Resolves a DOS path. With lastMayBeMissing a missing last component is kept as given (a
// file or directory to create); otherwise it gives 2. A missing or non-directory component
// on the way gives 3, a bad drive 15.
uint16_t Resolve(std::string_view path, bool lastMayBeMissing, Resolved* r);

// The host path of a drive's directory given by its components.
std::string HostOf(const Drive& d, const std::vector<std::string>& comps);
// The host path of a name in a host directory.
std::string JoinHost(const std::string& dir, std::string_view name);

// The 8.3 form of a name: the part before the first dot cut to 8, the part after it cut to
// 3, upper case (ASCII), joined by a dot when the extension is not empty.
std::string ShortForm(std::string_view name);
// The same into out (at most 12 bytes, not terminated); gives its length.
size_t ShortFormInto(std::string_view name, char out[12]);
// Equal but for the case of ASCII letters.
bool IEquals(std::string_view a, std::string_view b);

// Read-only on the host: no write permission bit at all.
inline bool IsReadOnlyMode(mode_t m) { return (m & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }
// DOS attribute byte of a stat result.
uint8_t AttrOf(const struct stat& st);
// DOS packed stamp of a host time, and back.
uint32_t StampOf(time_t t);
time_t TimeOf(uint32_t stamp);

// --- The directory cache (dircache.cpp) ------------------------------------------------------
//
// What the layer read of a directory, kept for the next operation in it: the names, indexed by
// their upper-case spelling and by their 8.3 form. A listing is trusted only while it is known
// to be the directory's: kept up to date by the kernel's change events for the directory
// (inotify), or, where there are none, by a directory whose change time is unchanged and was
// old enough when it was read that any later change moves it.

// After the exact spelling of name was not found in the host directory dir: the entry that
// answers to it the DOS way (a case-insensitive match, the smallest host name when several
// differ only in case; else the one entry with the same 8.3 form). dirSt is a stat of dir taken
// by the caller before this call (nullptr: taken here). False when nothing (or a tie of 8.3
// forms) answers; *dirMissing tells whether the directory itself could not be read.
bool FindOtherSpelling(const std::string& dir, const struct stat* dirSt, std::string_view name,
                       std::string* found, struct stat* st, bool* dirMissing);

// Calls visit with every name in the directory ("." and ".." left out); dirSt is a stat of dir
// taken by the caller. False when the directory cannot be read (errno tells why).
bool ForEachEntry(const std::string& dir, const struct stat& dirSt, void (*visit)(std::string_view, void*),
                  void* ctx);

// The layer created, erased or renamed the entry at this host path: a listing of its directory
// that is not kept by change events is read again.
void EntryChanged(const std::string& hostPath);

// Test hooks. How listings are kept from now on (the ones kept so far are forgotten): by change
// events where the host has them (the default), or by the stamp alone; with the clock taken as
// far ahead as clockAheadSeconds (so that a directory just made counts as old enough), and with
// stamps kept in whole seconds (as on a file system that has no finer ones).
enum class CacheMode { Events, StampOnly };
void DirCacheForTests(CacheMode mode, int clockAheadSeconds = 0, bool wholeSeconds = false);
// Directory listings read from the host since the program started.
uint64_t DirReadsForTests();

}  // namespace dosimpl
