// The index of accepted uploads (DUPES=FILE of quillet --upload): one line per upload the
// board took, so that a re-upload of the same bytes is known under any name.
//
//   <SHA-256 in 64 hexadecimal digits> <size in bytes> <name it was accepted under>
//
// LF or CR LF line ends; empty lines and lines starting with "#" are comments; a line of
// another form (one cut short by a crash) is passed over. Read and appended under an
// exclusive flock of the file, waited for at most kDupesLockWaitMs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr uint64_t kDupesLockWaitMs = 30000;

struct DupeEntry {
  std::string sha256;  // 64 lower-case hexadecimal digits
  uint64_t size = 0;
  std::string name;
};

// One line of the index; false for a comment or a line of no form.
bool ParseDupeLine(std::string_view line, DupeEntry* e);
// The entry's line, LF at its end; control bytes of the name as "?".
std::string DupeLine(const DupeEntry& e);

// Whether the index can be used: a regular file of one name that can be read and written,
// or a missing one whose directory can take it. false with the reason.
bool CheckDupeIndex(const std::string& host, std::string* why);

enum class DupeLookup { Found, NotFound, Failed };
// Looks the digest and size up; *earlier the entry found, *why the reason of a failure (a lock
// not given in time, a file that can't be read).
DupeLookup FindDupe(const std::string& host, const std::string& sha256, uint64_t size,
                    DupeEntry* earlier, std::string* why);
// Appends the entries whose digest and size the index does not hold yet (read again under the
// same lock), making the file when it is missing. false with the reason.
bool AppendDupes(const std::string& host, const std::vector<DupeEntry>& entries, std::string* why);
