// The run for an upload that any board hands over: its path on the command line, the
// uploader's facts from the board's drop file, the settings from the start-up file's
// NAME=VALUE lines, the verdict as the exit code.
//
//   quillet --upload PATH [-f FILE] [--dropfile FILE] [--node N]
#pragma once

// The exit codes of the run.
constexpr int kUploadFine = 0;         // the upload is fine, cleaned or untouched
constexpr int kUploadRefused = 1;      // the board should refuse it (JudgeUpload)
constexpr int kUploadCouldNotRun = 2;  // usage, settings, drop file, a list: nothing was done

// True for a command line of this form: the first argument is --upload, or one of its options
// with --upload after it. (A System/X node number is digits; these were never one.)
bool IsUploadCall(int argc, char** argv);

// The whole run; returns the exit code or ends the program with it.
int RunUpload(int argc, char** argv);
