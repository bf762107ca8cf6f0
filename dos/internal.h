// Shared between the layer's own files; nothing outside dos/ includes this but the layer's own
// tests (for the directory cache's test hooks at the end).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos.h"

namespace dosimpl {

// --- What each thread keeps of its own --------------------------------------------------------

// True on the process's first thread (the one main runs on).
bool OnFirstThread();

// One T for each thread, made when the thread first asks for it. A thread other than the first
// frees its T when it ends; the first thread's T lasts as long as the process, so that whatever
// runs at exit (handlers, destructors of static objects) still finds the run's state. A use
// after a thread's T was freed (a destructor that runs later at the thread's end) gets a new
// T, never freed.
template <class T>
class PerThread {
 public:
  static T& Get() {
    if (T* p = ptr_) return *p;
    return Make();
  }

 private:
  struct Owner {
    bool armed = false;
    ~Owner() {
      if (!armed) return;
      delete ptr_;
      ptr_ = nullptr;
      ended_ = true;
    }
  };
  static T& Make() {
    ptr_ = new T();
    // Touching owner_ registers its destructor for this thread's end.
    if (!ended_ && !OnFirstThread()) owner_.armed = true;
    return *ptr_;
  }
  static inline thread_local T* ptr_ = nullptr;
  static inline thread_local bool ended_ = false;
  static inline thread_local Owner owner_;
};

// The last part of a DOS path starts after its last separator or the colon of its drive (0
// when it has neither).
inline size_t LastPartStart(std::string_view path) {
  size_t start = 0;
  for (size_t i = 0; i < path.size(); ++i)
    if (IsDosSeparator(path[i]) || path[i] == ':') start = i + 1;
  return start;
}

// A DOS path spelt as a host path: every backslash read as a slash.
std::string HostSpelling(std::string_view path);

// One drive letter: the host directory it stands for and its current directory, kept as the
// host names of the directories below the drive's root (the names as they are on disk, so
// that a remembered directory always resolves again, even where 8.3 forms tie).
struct Drive {
  bool valid = false;
  std::string host;  // absolute, without a trailing slash except for "/"
  std::vector<std::string> cur;
};

// The drives of one thread: its mappings (those of the environment, and those DosMapFreeDrive
// made in this thread), its current drive and the current directory of each drive.
struct State {
  bool ready = false;
  Drive drives[26];
  uint8_t current = 2;  // C:
  mode_t umask = 022;   // the process's, as read when the state was made
};

// The calling thread's state, initialised from the environment and the working directory on
// its first use.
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
//
// With exactToo (the exact spelling not looked at yet) the current listing answers for the exact
// spelling too: when it holds that spelling, *exactListed is set and nothing is looked up (the
// caller looks at the name itself).
bool FindOtherSpelling(const std::string& dir, const struct stat* dirSt, std::string_view name,
                       std::string* found, struct stat* st, bool* dirMissing,
                       bool exactToo = false, bool* exactListed = nullptr);

// Calls visit with every name in the directory ("." and ".." left out); dirSt is a stat of dir
// taken by the caller. False when the directory cannot be read (errno tells why).
bool ForEachEntry(const std::string& dir, const struct stat& dirSt,
                  void (*visit)(std::string_view, void*), void* ctx);

// Whether name, spelt exactly so, is missing from the last listing kept of the host directory
// dir (by this thread): a guess, made without a system call, that decides only which look comes
// first. Resolve then asks FindOtherSpelling with exactToo, which trusts the listing only once
// it is current.
bool ListedAsMissing(const std::string& dir, std::string_view name);

// The layer created, erased or renamed the entry at this host path (present: whether the name
// is there now): a listing of its directory that is not kept by change events is read again.
void EntryChanged(const std::string& hostPath, bool present);

// Test hooks, for the calling thread's listings. How listings are kept from now on (the ones
// kept so far are forgotten): by change events where the host has them (the default), or by
// the stamp alone; with the clock taken as far ahead as clockAheadSeconds (so that a directory
// just made counts as old enough), and with stamps kept in whole seconds (as on a file system
// that has no finer ones).
enum class CacheMode { Events, StampOnly };
void DirCacheForTests(CacheMode mode, int clockAheadSeconds = 0, bool wholeSeconds = false);
// Directory listings the calling thread read from the host since it started.
uint64_t DirReadsForTests();

// Whether path is the name of the calling thread's weighing sink (DosWeighSinks) once opened;
// EraseWeighingSink marks its bytes erased.
bool NameOfWeighingSink(const Text& path);
void EraseWeighingSink();
// Test hook: the files the calling thread created through the layer (DosCreate of a new name,
// DosCreateNew, DosOpenOwn making one) since it started.
uint64_t FilesMadeForTests();

}  // namespace dosimpl
