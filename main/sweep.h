// A whole file base at once: every archive under some directories through the same run as
// quillet --upload, in parallel worker processes, resumable, with a report of every action.
//
//   quillet --sweep DIR... [-f FILE] [--jobs N] [--dry-run] [--report FILE] [--journal FILE]
//                          [--shard K/N]
//   quillet --merge-reports REPORT... [--report MERGED]
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The exit codes of a sweep.
constexpr int kSweepAllDone = 0;      // every file listed was done (changed, untouched, refused)
constexpr int kSweepSomeLeft = 1;     // some were left (busy, failed, unreadable, vanished)
constexpr int kSweepCouldNotRun = 2;  // the call, the settings, the report: no file was touched

// How long a sweep's run waits for another run on the same file before it reports it busy.
constexpr uint32_t kSweepLockWaitMs = 5000;

// True for a command line of this form: the first argument is --sweep or --merge-reports, or
// one of the sweep's options with --sweep later.
bool IsSweepCall(int argc, char** argv);

// The whole sweep (or merge); returns the exit code.
int RunSweep(int argc, char** argv);

// The share of a file that --shard K/N gives to job K: FNV-1a 64 of the path relative to the
// DIR argument it was found under (bytes as on disk, "/" between the parts), modulo N, is K-1.
uint64_t SweepPathHash(std::string_view relativePath);

// One row of a report: one per file, and one per action on a member of it.
struct SweepRow {
  std::string path;     // the file as the host names it
  std::string kind;     // ZIP, LZH, ARJ, TXT
  std::string verdict;  // the file's: changed, untouched, refused, busy, failed, ...; a
                        // member's: removed, added, kept; "summary" for a sweep's own row
  std::string member;   // the member as the result line names it; empty in a file's row
  std::string reason;   // the result line's verdict, or why the file was not done
  int64_t before = -1;  // bytes of the file before and after; -1 when not known
  int64_t after = -1;
};

// The two forms of a report, by the name's ending: ".jsonl" (or ".json") is one JSON object a
// line, anything else CSV (RFC 4180, a header line first).
bool SweepReportIsJson(const std::string& path);
std::string SweepCsvHeader();
std::string SweepCsvRow(const SweepRow& row);
std::string SweepJsonRow(const SweepRow& row);
// A line of either form read back (without its line end); false for the CSV header and for a
// line that is not a row (a torn last line).
bool SweepParseCsvRow(const std::string& line, SweepRow* row);
bool SweepParseJsonRow(const std::string& line, SweepRow* row);
