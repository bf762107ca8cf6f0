// The ZIP engine: one open archive a record (ZipEngine). Open it, read its central directory
// into a ZipDirectory, delete, extract or add members by name, free the directory, close it.
// Every operation returns its status and also leaves it in ArchiveStatus, for the callers that
// still read that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "arcsupport/arcsupport.h"
#include "arcsupport/entryname.h"
#include "arcsupport/plan.h"
#include "dos/text.h"
#include "zip/zipio.h"

// The 18 bytes after the end-of-central-directory signature.
struct ZipEndRecord {
  uint16_t diskNumber = 0;
  uint16_t directoryDisk = 0;
  uint16_t entriesOnDisk = 0;
  uint16_t totalEntries = 0;
  uint32_t directorySize = 0;
  uint32_t directoryOffset = 0;  // from the start of the file
  uint16_t commentLength = 0;
};

// The engine's single archive state. The archive file itself is ZipArchiveFile (zipio.h).
struct ZipArchiveState {
  Text name;                  // as given to ZipOpen, at most 79 characters
  int32_t endPosition = -1;   // first byte after the end record's signature; -1 not yet located
  ZipEndRecord end;           // as last read
  uint8_t* comment = nullptr;  // archive comment (end.commentLength bytes), kept for a rewrite
  uint16_t commentSize = 0;    // size of the comment buffer
  uint8_t DeflateLevel = 5;
  // What the last directory read found beyond the end record: a Zip64 end record in use, and
  // the shift of an archive behind a program (a self-extractor) whose offsets were not
  // adjusted for it: the central directory lies shift bytes after the offset the end record
  // gives, and so does every member. The entries' local header offsets have it added already.
  bool zip64 = false;
  int64_t shift = 0;
};

// One ZIP archive's engine: the archive's state and its open file. Two records work two
// archives at the same time; the operations without a record work on the default one
// (ZipDefaultEngine, whose parts ZipArchive and ZipArchiveFile name).
struct ZipEngine {
  ZipArchiveState archive;
  DosFile file;  // the open archive
};
ZipEngine& ZipDefaultEngine();
extern ZipArchiveState& ZipArchive;

// A member's stored name as its directory entry holds it: up to its first NUL (the rest is
// another archiver's comment, not the name), at most 79 characters. An entry from the
// directory reader has room for its own name, one made by AppendEntry for 79 characters.
using ZipName = EntryName;

// The buffers few entries have: each is set only when the directory read was asked for it
// (a rewrite's), and the record exists only when one of them is.
struct ZipEntryKept {
  uint8_t* comment = nullptr;  // record.commentLength bytes, with OptReadComments
  uint8_t* extra = nullptr;    // record.extraLength bytes, with OptReadExtras
  // The whole stored name as it stands (record.nameLength bytes) when the held name is not
  // all of it: longer than 79 characters, or holding a NUL. Read with OptReadExtras, so that a
  // rewrite keeps such a member under its own name, byte for byte.
  uint8_t* fullName = nullptr;
};

struct ZipEntry {
  ZipEntry* next = nullptr;
  CentralRecord record;  // as read; a rewrite writes it back
  ZipEntryKept* kept = nullptr;  // the entry's own (one allocation), when it holds a buffer
  bool selected = false;
  // A member made by an add: its name came from a disk path and is written with slashes. Kept
  // members are written back with their names byte for byte.
  bool added = false;
  bool lone = false;  // allocated on its own, not from the directory's slabs
  ZipName name;  // stored name, separators as stored; its characters follow the entry

  uint8_t* comment() const { return kept ? kept->comment : nullptr; }
  uint8_t* extra() const { return kept ? kept->extra : nullptr; }
  uint8_t* fullName() const { return kept ? kept->fullName : nullptr; }
};

// A directory holds any number of entries its archive's file can give: every central record
// takes at least 46 bytes of the file, so a file below 4 GiB bounds the count. The first few
// entries are allocated on their own, the rest from slabs of a few hundred (EntrySlab), which
// go with the directory (a directory that finds no memory for an entry is refused with 8).
struct ZipDirectory {
  ZipEntry* head = nullptr;
  ZipEntry* tail = nullptr;
  uint32_t count = 0;
  EntrySlab* slabs = nullptr;
};

// --- Opening and the directory -----------------------------------------------------------------

uint16_t ZipOpen(const Text& name);
void ZipClose();
// The same on a record of the caller's: the open status (also in ArchiveStatus); the option
// bits stay as they are.
uint16_t ZipOpen(ZipEngine& z, const Text& name);
void ZipClose(ZipEngine& z);
void ZipInitDirectory(ZipDirectory& dir);
// Appends an entry for every central directory entry whose name matches specs.
uint16_t ZipReadDirectory(ZipDirectory& dir, const FileSpecList& specs);
// The same on a record of the caller's, with the option bits given (OptReadExtras,
// OptReadComments); the status, also in ArchiveStatus.
uint16_t ZipReadDirectory(ZipEngine& z, ZipDirectory& dir, const FileSpecList& specs,
                          uint16_t options);
void ZipFreeDirectory(ZipDirectory& dir);

// --- Rewriting --------------------------------------------------------------------------------

// Removes every member whose name matches spec, taken as a mask.
uint16_t ZipDeleteMembers(const Text& spec);
// Removes the members whose stored name equals name, case ignored: no mask, so a name with
// "?" or "*" in it, a long name or one in a directory removes only members of that name.
uint16_t ZipDeleteNamedMembers(const Text& name);
// Removes, in one rewrite, the members whose central records give one of these local header
// offsets (as a directory read from the open archive holds them): each entry a pass has
// looked at goes, and no other, whatever the names.
uint16_t ZipDeleteEntries(const uint32_t* localHeaderOffsets, size_t count);
// Adds every file on disk that spec finds, taken as a mask.
uint16_t ZipAddMembers(const Text& spec);
// One rewrite by plan (arcsupport/plan.h), one transaction: the open archive's members in
// order, those the plan drops left out, those it replaces packed anew from its file (deflated
// at the archive's level, or stored when that is not smaller, as an add packs) under their own
// stored name, comment, time stamp, external attributes and version made by, every other one
// copied as a delete copies it; then each add specification added as ZipAddMembers adds it
// (never over a member of the file's name). An empty plan rewrites nothing: 0. A position
// that names no member of the archive is refused (9964) and nothing changes. Returns the
// status, also in ArchiveStatus.
uint16_t ZipRewrite(const RewritePlan& plan);
// Whether a rewrite can keep the open archive correct; called before a rewrite starts. False,
// with ArchiveStatus set, for an archive whose directory cannot be read (that read's status);
// the archive is left as it is. True with ArchiveStatus 0 otherwise, an archive without
// members, a Zip64 archive (its records and fields are written back as they stand) and one
// behind an unadjusted self-extractor stub included: the directory reader gives every entry
// its real offset, and the rewritten archive starts at its first member.
bool ZipRewriteSupported();
bool ZipRewriteSupported(ZipEngine& z);

// Every rewrite is one transaction (arcsupport/rewrite.h): the new archive is written under
// the temporary name ".!!!" and renamed over the archive once it is complete and flushed.

// Locks the archive (or, while its name is missing, a leftover that can take it back) for the
// rest of the process, waiting up to waitMs for another process. ArchiveStatus 0, 32 when
// another process kept it locked the whole time, or the host's error.
uint16_t ZipLockArchive(const Text& name, uint32_t waitMs);
// Finishes what a killed rewrite left next to the archive, before it is opened: a leftover
// ".!!!" is erased when the archive is sound, takes the archive's name when the archive is
// missing or damaged and the leftover is sound, and stays (with the archive) otherwise.
uint16_t ZipRecoverArchive(const Text& name);
// 0 when the file is a ZIP archive a rewrite can take whole: its central directory reads (no
// member at all counts), each member's local header is at its recorded offset, its data and
// data descriptor lie inside the file, and no two members, nor a member and the central
// directory, share a byte. Else the status: 9964 (damaged, overlapping), 9966, 100 (cut
// short), or what kept the check from a verdict (8, a host error). The engine's open archive
// is left as it was.
uint16_t ZipCheckArchive(const Text& path);

// --- Extraction -------------------------------------------------------------------------------

// Whether the members of a directory read from the open archive share bytes with one another
// or with the central directory, as the bytes an extraction reads go: each member's local
// header, local name and extra field, and data up to the end of the file. 9964 when they do
// (a ZIP bomb of central records pointing into one member's data, or a member whose data runs
// into another's), 8 when the check finds no memory, 0 otherwise; also in ArchiveStatus. Every
// reader of member data (a test, an extraction, a weighing) asks before it decodes any: a
// member that shares bytes would be read, and written out, again for every record. What is
// wrong with a single member (no local header, data cut short) is left to its extraction.
// One read of a local header a member and one sort: linear but for the sort.
uint16_t ZipCheckOverlap(const ZipDirectory& dir);
uint16_t ZipCheckOverlap(ZipEngine& z, const ZipDirectory& dir);
// Whether every member's local header is where its central record says and names it as the
// central record does (the same length and bytes): 9964 (also in ArchiveStatus) at the first
// that does not, a header cut short or missing included; 0 otherwise. An extraction takes the
// central name, another archiver the local one: a member of two names is damage, which an
// integrity test (quilarc t, the run's test of an upload) reports before any member is read.
uint16_t ZipCheckLocalNames(const ZipDirectory& dir);

// Extracts every selected entry, in directory order, to the current directory.
uint16_t ZipExtractMembers(const ZipDirectory& dir);
// Extracts one member to the file outputName. Never writes more than the record's uncompressed
// size: data that decodes to more is damaged (9964) and the output erased.
uint16_t ZipExtractEntry(const CentralRecord& record, const Text& outputName);
// The same with the output's option bits given (OptCreateNew, OptSinkOutput), not the run's.
uint16_t ZipExtractEntry(const CentralRecord& record, const Text& outputName, uint16_t options);
// The same from a record's archive; the output file is the extraction's own.
uint16_t ZipExtractMembers(ZipEngine& z, const ZipDirectory& dir);
uint16_t ZipExtractEntry(ZipEngine& z, const CentralRecord& record, const Text& outputName);
// The file a member is extracted to: the last part of its stored name (empty for a directory).
Text OutputName(const Text& storedName);

// --- Steps shared by the reader, the rewrite and the extraction ---------------------------------

// Positions the archive file just after the end record's signature.
void LocateEndRecord();
void LocateEndRecord(ZipEngine& z);
// Reads the end record into ZipArchive and its comment into a new buffer (none when empty).
void ReadEndRecord(uint8_t*& comment);
// Reads one central header after its signature, at the archive file's position, and leaves the
// file after it. name ends at the stored name's first NUL and holds at most 79 characters;
// fullName is set only with OptReadExtras, for a name longer than that or holding a NUL. Zip64
// values of the extra field are taken into the record. Returns ArchiveStatus == 0.
bool ReadCentralEntry(CentralRecord& record, Text& name, uint8_t*& comment, uint8_t*& extra,
                      uint8_t*& fullName);
// Reads a local header after its signature and its name, skips its extra field.
bool ReadLocalHeader(CentralRecord& header, Text& name);
// Takes over comment, extra and fullName; false when memory runs out (they stay the caller's).
// The entry has room for a name of 79 characters (name is cut to that).
bool AppendEntry(ZipDirectory& dir, const CentralRecord& record, uint8_t* comment, uint8_t* extra,
                 uint8_t* fullName, const Text& name);
// Unlinks entry and releases its buffers, and the entry when it is one of the first few (the
// others' bytes go with the directory's slabs).
void RemoveEntry(ZipDirectory& dir, ZipEntry* entry);
// Releases one entry's buffers and the entry.
void FreeEntry(ZipEntry*& entry);

// Little-endian access.
inline uint16_t GetLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t GetLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t GetLE64(const uint8_t* p) {
  return static_cast<uint64_t>(GetLE32(p)) | static_cast<uint64_t>(GetLE32(p + 4)) << 32;
}
inline void PutLE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutLE64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
