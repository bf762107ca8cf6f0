// The test of an upload before any pass changes it: every member decoded and its CRC checked,
// as an archiver's test command does, and a damaged upload left as it came (and, when the
// sysop asks, moved aside).
#pragma once

#include <cstdint>
#include <string>

#include "dos/text.h"
#include "main/engines.h"

enum class UploadHealth { Sound, Damaged, WeighLimit };

struct IntegrityReport {
  UploadHealth health = UploadHealth::Sound;
  uint16_t status = 0;  // the engine's status of the first fault (0 for a limit)
  std::string member;   // the first member at fault; empty for the archive as a whole
  std::string why;      // in words: "a CRC error", "cut short", ...
};

// Tests a "ZIP", "LHA"/"LZH" or ARJ upload; any other is Sound untested. The archive must open
// and its directory read whole; a ZIP upload's members must not share bytes (ZipCheckOverlap)
// and each local header must name its member as the central record does (ZipCheckLocalNames);
// then every member that is not a directory is decoded into a sink (no byte on the disk,
// inside a fresh directory of the passes' own in workDir, which the engines' clean-up of a
// failed copy's name then finds empty) and its CRC checked. A CRC error, data cut short or
// damaged, a method the engines can't decode or a member split across volumes is damage; an
// encrypted member is damage when refuseEncrypted, otherwise it is passed over untested. The
// decoding is bounded by limit bytes as the weighing is (MakeWeighBudget's 0 for the default):
// an upload that runs into it is WeighLimit (a bomb, or more than the sysop allows).
// A work directory that is missing stops the run as deep mode does ("** ERROR **
// Work-directory doesn't exist", exit code 100); no memory for the test stops it with run-time
// error 8 at TestUpload. Nothing in the upload or the work directory is changed.
IntegrityReport TestUpload(const Text& uploadPath, const Text& workDir, bool refuseEncrypted,
                           uint64_t limit);

// "[GAME.ZIP    ] ......... [DAMAGED, NOT PROCESSED!]", or "[WEIGH LIMIT, NOT PROCESSED!]":
// the upload's file name, 72 characters.
Text DamagedLine(const Text& uploadPath, UploadHealth health);
// The log line: "? ", the upload's file name padded to 12, a space, the member's name padded
// to 12 (blank for the archive as a whole), a space, "damaged (WHY), not processed" or "weigh
// limit reached while testing, not processed"; control bytes of the names as "?".
Text DamagedLogLine(const Text& uploadPath, const IntegrityReport& r);

// Reports a damaged upload: the result line on the caller's line and the local screen, the
// member and why on the local screen, a log line when logPath is set; then, with a quarantine
// directory, moves the upload there (Quarantine). The upload itself is not written.
void ReportDamaged(const Text& uploadPath, const IntegrityReport& r, const Text& logPath,
                   const std::string& quarantine);

// Moves the upload (the run holds its lock) into the directory dir (a DOS path with its drive,
// a host path, or a path taken from the current directory): under its own name, or the first
// free of NAME.1.EXT to NAME.999.EXT. Nothing there is ever replaced: a file, a link or a
// directory of the name is passed over. On one file system a rename that replaces nothing;
// across file systems a new file of the quarantine's own (0600) copied, flushed and compared,
// given its name without replacing, and only then the upload's name removed. A crash leaves
// the upload where it was, or both copies whole. True with *where (the host path) when it is
// moved; false with *why (the upload then stays where it was).
bool Quarantine(const Text& uploadPath, const std::string& dir, std::string* where,
                std::string* why);
