// Whether an upload is refused: the one place that decides the exit code 1 of quillet --upload,
// and that a System/X run asks too.
#pragma once

#include <cstdint>
#include <string>

#include "dos/text.h"
#include "main/settings/keys.h"

enum class UploadVerdict { Fine, Refuse };

// What the checks take from the run: the test's settings, the work directory (its scratch
// space), the log (empty: none) and the weighing limit (0 for the default).
struct UploadChecks {
  CheckSettings settings;
  Text workDir;
  Text logPath;
  uint64_t limit = 0;
};

// Asked once, after the upload is locked and the banner shown, before any pass touches it, so
// that a refused upload is left byte for byte as it came. kind is "ZIP", "LZH", "ARJ", "TXT" or
// "" (none). With TEST on, an archive whose test (TestUpload) finds damage, or the weigh limit,
// is refused: its result line, the log line and the quarantine move are done here
// (ReportDamaged), and *why is the reason for standard error ("MEMBER: a CRC error").
UploadVerdict JudgeUpload(const Text& uploadPath, const Text& kind, const UploadChecks& checks,
                          std::string* why);
