// Deep mode: every member of the uploaded archive is extracted into the work directory and
// its share of printable characters measured. A member at or above the delete percentage is
// taken for an advertisement, logged and deleted; one above the log percentage is logged.
// Description and information files (names holding NFO, DIZ or INI) are spared.
#pragma once

#include <cstdint>

#include "dos/text.h"

// Checks the work directory (missing: "** ERROR ** Work-directory doesn't exist" on the local
// screen, exit code 100, whatever the upload's kind), changes into it, weighs the members of a
// "ZIP" or "LHA"/"LZH" upload, and changes back to the drive and directory it started in.
// A relative logPath is taken from the work directory. An empty logPath writes no log.
void DeepPass(uint8_t deletePercent, uint8_t logPercent, const Text& uploadPath, const Text& workDir,
              const Text& logPath);

// The printable share of a file's first 64000 bytes, 0 to 100, and the file erased. Bytes 0x20
// to 0x7E are printable, CR and LF are not counted at all, every other byte counts as not
// printable. An empty file, or one whose first 64000 bytes are all CR and LF, has the share
// 100. A copy that can't be opened, read or erased stops the program with a run-time error
// at MeasureText; a read-only copy has the attribute taken off before it is erased.
int MeasureText(const Text& path);
// The same count over bytes in memory.
int PrintableShare(const uint8_t* data, uint32_t n);

// Adds the line and CR LF at the end of the log file (created when missing). A 0x1A as the
// file's last byte (an editor's end mark) is written over, so the line is part of the text.
// Failures stop the program with a run-time error at AppendLog.
void AppendLog(const Text& logPath, const Text& line);

// The log line: "! " (deleted) or "? " (logged), the upload's file name padded to 12, a space,
// the member's whole stored name padded to 12, a space, the share and "% Ascii".
Text DeepLogLine(bool deleted, const Text& uploadPath, const Text& memberName, int share);
// The caller's line: "[NAME        ] .... [ 97% ASCII, DELETED!]" or "... LOGGED!]", 72
// characters.
Text DeepResultLine(bool deleted, const Text& memberName, int share);

// The current drive and its directory, and the current directory of the drive of a path about
// to be changed into, when that is another drive: what a change of directory would move.
struct DirState {
  uint8_t drive = 0;
  Text here;        // the current directory, with its drive
  bool other = false;
  Text otherDrive;  // "E:"
  Text otherDir;    // E:'s current directory, without drive and leading backslash
};
DirState SaveDirs(const Text& target);
void RestoreDirs(const DirState& st);

// True when the current directory can be changed into dir. The current drive, its current
// directory and the current directory of dir's own drive are given back afterwards.
bool DirExists(const Text& dir);
// Drops one trailing backslash (StripTrailingBackslash), makes the path's drive the current
// drive when it starts with a drive letter and a colon, and changes into the directory. A
// failure is ignored.
void ChangeDir(const Text& dir);
// The text without its one trailing backslash when it is longer than one character and the
// backslash does not follow a colon (C:\ and \ stay).
Text StripTrailingBackslash(const Text& t);
