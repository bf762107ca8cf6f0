// Shared between the layer's own files; nothing outside dos/ includes this.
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

// The 8.3 form of a name: the part before the first dot cut to 8, the part after it cut to
// 3, upper case (ASCII), joined by a dot when the extension is not empty.
std::string ShortForm(std::string_view name);

// Read-only on the host: no write permission bit at all.
inline bool IsReadOnlyMode(mode_t m) { return (m & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }
// DOS attribute byte of a stat result.
uint8_t AttrOf(const struct stat& st);
// DOS packed stamp of a host time, and back.
uint32_t StampOf(time_t t);
time_t TimeOf(uint32_t stamp);

}  // namespace dosimpl
