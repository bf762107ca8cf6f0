// What quilcfg tells without asking anything: its help and the settings in force. Both write
// to standard output with LF line ends (answers for a host shell, unlike the questions' CR LF
// console) and change nothing.
#pragma once

// The usage, each question with the answers it takes, the exit codes. Returns the exit code.
int QuilcfgHelp();

// The settings in "quillet.<node>" in the current directory, field by field in words, in the
// order of the questions. Returns 0; 2 when there is no such file; 5 when it can't be read (a
// directory of that name, no read permission); 100 when it is shorter than one record. Each
// failure is said on standard error.
int QuilcfgShow(const char* node);

// The same for the settings keys of a start-up file (quilcfg --show -f FILE): the nine, what a
// key the file lacks defaults to, WORK, and the names of the file's other settings (the host
// settings, checked by quillet). 0; 2 no such file; 5 it can't be read; 106 a bad line (named).
int QuilcfgShowFile(const char* file);
