// The run for an upload that any board hands over: its path on the command line, the
// uploader's facts from the board's drop file, the settings from the start-up file's
// NAME=VALUE lines, the verdict as the exit code.
//
//   quillet --upload PATH [-f FILE] [--dropfile FILE] [--node N]
#pragma once

#include <cstdint>
#include <string>

#include "door/dropfile.h"
#include "dos/text.h"
#include "main/settings/keys.h"
#include "main/upload.h"

// The exit codes of the run.
constexpr int kUploadFine = 0;         // the upload is fine, cleaned or untouched
constexpr int kUploadRefused = 1;      // the board should refuse it (JudgeUpload)
constexpr int kUploadCouldNotRun = 2;  // usage, settings, drop file, a list: nothing was done
// Only in a sweep's run: another run held the upload for the whole (shorter) wait, and it was
// left as it was.
constexpr int kUploadBusy = 3;

// True for a command line of this form: the first argument is --upload, or one of its options
// with --upload after it. (A System/X node number is digits; these were never one.)
bool IsUploadCall(int argc, char** argv);

// The whole run; returns the exit code or ends the program with it.
int RunUpload(int argc, char** argv);

// What a run on one file takes from its call, read and checked before any file is looked at.
struct UploadCall {
  KeySettings keys;        // the start-up file's keys (their defaults without one)
  DropFacts facts;         // the uploader's facts
  bool haveFacts = false;  // a drop file gave them
  int node = 1;
  // One file of a sweep of a whole file base (quillet --sweep), not an upload a board has just
  // received: checks whose defaults differ for old files look at this.
  bool sweep = false;
  uint32_t lockWaitMs = kUploadLockWaitMs;  // the wait for another run on the same file
};

// The run on one file from the checks of the upload on: the same for quillet --upload and for
// every file of a sweep, which calls it in a child process of its own per file. Returns the
// exit code (kUploadFine, kUploadRefused) or ends the process with one (kUploadCouldNotRun,
// and kUploadBusy in a sweep's run).
int RunUploadFile(const UploadCall& call, const std::string& uploadPath);

// The program's name in the messages on standard error (the last part of argv[0]).
void SetUploadProgram(const char* argv0);
// The start-up file's keys with its host settings put in force, as -f FILE reads them; a bad
// line ends the process with kUploadCouldNotRun and the line named on standard error.
KeySettings ReadUploadSettings(const std::string& startFile);
// The kind that quillet --upload finds for the file at this host path: "ZIP", "LZH", "ARJ",
// "TXT", or "" for a file no pass touches.
Text UploadKindOf(const std::string& hostPath);
// The kind its first bytes alone give, whatever its name says: the rule for a name without an
// extension.
Text UploadKindByBytes(const std::string& hostPath);
