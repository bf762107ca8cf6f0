// quilarc: the command line of the archive engines. The ZIP, LZH and ARJ sides implement the
// same commands; quilarc.cpp picks the engine by the archive name's extension (.ARJ, or a file
// of any other name that holds an ARJ main header, is ARJ).
//
//   l ARCHIVE            the stored name of every entry of the directory read with "*.*",
//                        one a line
//   v ARCHIVE            the same entries in columns: method, header level (LZH, "L1"),
//                        version needed (ZIP, "v2.0") or the ARJ version that wrote it
//                        ("A11"), unpacked and packed size, CRC (CRC-16 for LZH, CRC-32 for
//                        ZIP and ARJ, in hex), date and time, DOS attributes (hex), name
//   x ARCHIVE [DIR]      extract every member into DIR (default: the current directory)
//   t ARCHIVE            extract into a scratch directory, removed afterwards; one line per
//                        member with its name and its status
//   d ARCHIVE NAME       delete the members matching NAME
//   a ARCHIVE FILESPEC   add the files FILESPEC finds
//   sig ARCHIVE [NAME]   one strip-list signature line per member ("=SIZE:CRC ; name", the
//                        CRC-32 of its contents), or only for the members stored as NAME; ZIP
//                        from the central directory, LZH by extracting each member into a
//                        scratch directory (as t does). Directory entries get no line; an LZH
//                        member that does not extract clean gets none either, and its failure
//                        is the command's status (19906 when NAME matches no member)
//
// Lines end in LF (a host tool) and go out through ConWrite, so a stored name is shown as CP437
// glyphs on a terminal. Every command ends with the line "status N" (the command's status, as
// its engine operations returned it); the exit code is 0 when N is 0, 1 otherwise.
#pragma once

#include "dos/text.h"

// cmd is the command letter ('s' for sig); args the words after it (args[0] is the archive).
// Returns that status. The usage check is done by the caller.
unsigned QuilarcZip(char cmd, int nargs, char** args);
unsigned QuilarcLzh(char cmd, int nargs, char** args);
unsigned QuilarcArj(char cmd, int nargs, char** args);
// Whether the file at path holds an ARJ main header, at its start or behind a self-extracting
// program (how an archive whose name has another extension is taken for ARJ).
bool QuilarcIsArj(const char* path);
