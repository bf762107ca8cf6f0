// quillet --check: everything a run would read, looked at without changing anything, one line
// per finding.
//
//   quillet --check NODE [-f FILE]                 a System/X run of node NODE
//   quillet --check -f FILE [--upload PATH]        a run of quillet --upload with that start-up
//                                                  file (and that upload)
//
// Nothing is written, created, locked, renamed or erased: files are looked at with stat and
// faccessat (as the user the check runs as), read with read-only opens, and never locked; no
// log line, no scratch directory, no line to the caller. The line of a System/X run is looked
// at, not opened.
//
// Each finding is one line on standard output: a tag of five characters, the thing, ": ", and
// what was found, with the host path where there is one:
//
//   ok   CONFIG.1: /srv/bbs/BBS/CONFIG.1: 10000 bytes, read and written by uid 1000
//   WARN strip list, line 3: /srv/bbs/STRIP.LST: "*.AD" is a mask; ...
//   FAIL upload directory: /srv/bbs/UP: can't be written by uid 1000; ...
//
// "ok   " the thing is as the run needs it; "WARN " the run works, but the thing does not do
// what it looks meant to (a list line that matches nothing, a macro that stays as written);
// "FAIL " the run would stop, or would do nothing it is set up to do. The last line counts
// them. Exit code 0 without a FAIL, 1 with one, 2 for a command line that is no check (on
// standard error).
#pragma once

// True for a command line whose first argument is --check.
bool IsCheckCall(int argc, char** argv);

// The check; returns the exit code.
int RunCheck(int argc, char** argv);
