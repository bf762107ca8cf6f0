// Archive support library: what the ZIP, LZH and ARJ engines share. The engine status word and the
// option bits, file-specification lists with DOS 8.3 masks, the disk scan, the output-file
// creation of extractions, and the small string, path and memory helpers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dos/dos.h"
#include "dos/text.h"

// --- Status word and options ----------------------------------------------------------------

// The engines' internal status word, kept per thread (engines worked on two threads do not see
// each other's status): their leaf steps set it, and every operation a caller uses returns the
// status it leaves, which is what callers read. No caller (the programs, quilarc, the passes)
// reads it; only the engines' own code and the tests of their leaf steps do. 0 is success;
// codes not named below are DOS's own (2, 3, 4, 5, 15, 100-163) passed through.
extern thread_local uint16_t ArchiveStatus;
// The run's option bits; OptStripDotDot is set from program start and the programs keep them.
// An extraction is given its own bits (the run's with OptCreateNew or OptSinkOutput added).
extern uint16_t ArchiveOptions;

enum : uint16_t {
  kStatusNoMemory = 8,
  kStatusLzhNotLh5 = 9960,         // an LZH member in the lh5 path whose id is not "-lh5-"
  kStatusLzhCrc = 9962,            // CRC-16 of an extracted lh5 member differs
  kStatusBadData = 9964,           // bad header or bad compressed data
  kStatusNotLzh = 9965,            // no method id in the first 2048 bytes
  kStatusNotZip = 9966,            // no end-of-central-directory record
  kStatusEmptySpecList = 9967,     // an LZH add given no specification
  kStatusNoMatch = 19906,          // no member matched the specification list
  kStatusUnsupported = 19960,      // method or version the engine does not decode
  kStatusEncrypted = 19961,        // encrypted ZIP member
  kStatusCrc = 19962,              // CRC of an extracted member differs
  kStatusCannotCreate = 19963,     // output file of an extraction cannot be created
  kStatusMultiVolume = 19964,      // a member or archive split across volumes (ARJ)
  kStatusStopped = 19965,          // the run was asked to stop (a signal): nothing was changed
};

enum : uint16_t {
  OptReadComments = 0x0004,
  // The output file of an extraction is only ever a new file: CreateOutputFile never opens,
  // truncates or follows (as a symbolic link) anything already there, and fails with 5
  // instead. The deep pass sets it, so that its work directory stays scratch space; other
  // extractions replace a file of the member's name.
  OptCreateNew = 0x0010,
  // The output file of an extraction is a sink (DosOpenSink): the member is decoded and its CRC
  // checked, nothing written to the disk. An integrity test sets it inside an empty directory
  // of its own, where the engines' erase of a failed copy's name finds nothing.
  OptSinkOutput = 0x0020,
  OptStripDotDot = 0x0800,
  OptReadExtras = 0x8000,
};

void SetOptions(uint16_t bits);
void ClearOptions(uint16_t bits);
bool TestOptions(uint16_t bits);

// --- Memory ---------------------------------------------------------------------------------

// Allocation through the host layer's heap; false with p none when memory is short.
bool TryGetMem(void*& p, size_t size);
template <typename T>
bool TryGetMem(T*& p, size_t size) {
  void* v = nullptr;
  bool ok = TryGetMem(v, size);
  p = static_cast<T*>(v);
  return ok;
}
// Releases p's size bytes when p is set, then sets p to none.
void FreeMemAndClear(void*& p, size_t size);
template <typename T>
void FreeMemAndClear(T*& p, size_t size) {
  void* v = p;
  FreeMemAndClear(v, size);
  p = nullptr;
}

// A heap copy of a text taking exactly its length plus the length byte: byte 0 is the length,
// the characters follow. None when memory is short.
using HeapStr = uint8_t*;
HeapStr NewStr(const Text& s);
void DisposeStr(HeapStr& p);
Text HeapText(const uint8_t* p);  // empty for none

// --- Strings and paths ----------------------------------------------------------------------

Text UpcaseStr(const Text& s);
Text PadStr(const Text& s, char ch, int width);
// s with a backslash appended, except when s is empty or already ends in "\" or ":".
Text AddBackslash(const Text& s);
// The directory of a path without its trailing separator, for changing into it (C:\ stays).
Text DirectoryPart(const Text& path);
// The text after the last "\" or ":", at most 64 characters.
Text BaseName(const Text& path);
// 0-based index of the first occurrence of pattern in the first n bytes of buffer, or -1.
long SearchBytes(const uint8_t* buffer, long n, const uint8_t* pattern, long m);

// Splitting a path: directory up to and including the last "\" or ":" (cut to 67), name up to
// the first dot (cut to 8), extension from that dot on, dot included (cut to 4).
struct SplitPath {
  Text dir;
  Text name;
  Text ext;
};
SplitPath SplitFileName(const Text& path);

// --- File-specification lists ---------------------------------------------------------------

struct FileSpec {
  HeapStr dir = nullptr;  // upper case, ending in "\" or ":" when not empty
  Text nameMask;          // at most 8 characters, "?" for any
  Text extMask;           // at most 3 characters, without the dot
  FileSpec* next = nullptr;
};

struct FileSpecList {
  FileSpec* head = nullptr;
  FileSpec* tail = nullptr;
};

void InitSpecList(FileSpecList& list);
// Adds a specification with wildcard expansion ("*" fills with "?", empty parts match all).
bool AddMaskSpec(const Text& spec, FileSpecList& list);
// Adds a specification taken literally.
bool AddExactSpec(const Text& spec, FileSpecList& list);
bool MatchSpec(const Text& name, const FileSpec& spec);
// True when the list is empty or some specification matches.
bool MatchSpecList(const Text& name, const FileSpecList& list);
void FreeSpecList(FileSpecList& list);
// Ascending by (dir, nameMask, extMask), by exchanging contents.
void SortSpecList(FileSpecList& list);
// Appends an exact specification for every file on disk that a specification of specs finds.
void ScanSpecFiles(const FileSpecList& specs, FileSpecList& found);

// Creates or truncates the output file of an extraction; with OptCreateNew only creates a new
// one (anything already answering to the name, a link included, gives 5). Sets ArchiveStatus.
// No directory is ever created.
void CreateOutputFile(DosFile& f, const Text& name);
// The same with the option bits given (OptSinkOutput, OptCreateNew); the status, and
// ArchiveStatus untouched.
uint16_t CreateOutputFile(DosFile& f, const Text& name, uint16_t options);
