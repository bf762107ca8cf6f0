// The LZH engine: archives of the LHarc/LHA family (a sequence of member headers, each
// followed by its packed data, ended by a zero byte). One archive is open at a time, in the
// engine's own state; every operation reports through ArchiveStatus (LzhRewrite returns its
// status as well).
//
// Reads header levels 0 to 3; extracts "-lh0-" (stored), "-lh1-", the lh5 family ("-lh4-",
// "-lh5-", "-lh6-", "-lh7-") and LArc's "-lz4-" (stored), "-lz5-" and "-lzs-"; deletes and adds members by rewriting the archive next to itself
// (temporary names ".)1(" and ".)2("), kept members copied byte for byte; added files are
// packed "-lh5-" with a level-1 header, or stored "-lh0-" with a level-0 header when packing
// does not pay.
#pragma once

#include <cstddef>
#include <cstdint>

#include "arcsupport/arcsupport.h"
#include "arcsupport/entryname.h"
#include "arcsupport/plan.h"
#include "dos/text.h"

struct LzhEntryHeader;

// One member header as read (or about to be written). Every size field of an extended header
// is 0 when that header is absent (and holds at most 0xFFFF for a larger level-3 one). The
// record is cleared before each read.
struct LzhHeader {
  uint8_t headerSize = 0;    // levels 0 and 1: base-header bytes after the first two; else 0
  uint8_t checksum = 0;      // levels 0 and 1: low 8 bits of the sum of the base-header bytes
                             // from offset 2
  char method[5] = {};       // "-lh5-" and so on
  uint32_t packedSize = 0;   // level 1: extended headers included; levels 2 and 3: the data only
  uint32_t unpackedSize = 0;
  uint16_t dosTime = 0;      // levels 2 and 3: their Unix time as local DOS time and date
  uint16_t dosDate = 0;
  uint8_t attr = 0;          // MS-DOS attribute byte (levels 2 and 3: the attribute header's,
                             // when there is one)
  uint8_t level = 0;
  Text name;                 // as read: directory + name, at most 79 characters
  uint16_t crc = 0;          // CRC-16 of the unpacked data
  uint8_t osId = 0;          // levels 1 to 3
  // Directory extended header (type 0x02): the path with "\" for every 0xFF, and a final
  // "\" when the archiver left it out.
  uint16_t dirSize = 0;
  uint8_t dirType = 0;
  Text dir;
  // Attribute extended header (type 0x40).
  uint16_t attrSize = 0;
  uint8_t attrType = 0;
  uint16_t extAttr = 0;
  // File-name extended header (type 0x01). It gives the member's name when the base header
  // holds none (always at levels 2 and 3) or holds its first characters only.
  uint16_t nameSize = 0;
  uint8_t nameType = 0;
  Text extName;
  // Common extended header (type 0x00): the CRC-16 of the whole header.
  uint16_t commonSize = 0;
  uint8_t commonType = 0;
  uint16_t headerCrc = 0;
  // Size of the extended header after the last one read (0 ends the chain).
  uint16_t nextSize = 0;

  LzhHeader() = default;
  // The fields a directory entry keeps; the extended headers' fields stay empty.
  LzhHeader(const LzhEntryHeader& kept);
};

// What a directory entry keeps of its member's header: the base-header fields and the name.
// The extended headers' own fields are needed only while a header is read or written, and
// would triple an entry's size.
struct LzhEntryHeader {
  uint8_t headerSize = 0;
  char method[5] = {};
  uint32_t packedSize = 0;
  uint32_t unpackedSize = 0;
  uint16_t dosTime = 0;
  uint16_t dosDate = 0;
  uint8_t attr = 0;
  uint8_t level = 0;
  uint16_t crc = 0;
  uint8_t osId = 0;
  // As read (directory + name, at most 79 characters); its characters follow the entry, so
  // this is the last member here and the header the entry's last.
  EntryName name;

  LzhEntryHeader() = default;
  // Takes the kept fields of a header as read, the name as far as the entry has room for it.
  LzhEntryHeader& operator=(const LzhHeader& read);
};

struct LzhEntry {
  LzhEntry* next = nullptr;
  uint32_t dataPos = 0;    // file offset of the first packed byte
  // File offset of the member's header. Added to the record so that a kept member can be
  // copied byte for byte whatever its extended-header layout.
  uint32_t headerPos = 0;
  // Bytes of packed data from dataPos: the packed size less the extended headers at level 1,
  // the packed size at levels 2 and 3.
  uint32_t dataSize = 0;
  uint8_t selected = 0;    // 1 when created; extraction handles only selected entries
  LzhEntryHeader header;   // last: its name's characters follow the entry
};

struct LzhDirectory {
  LzhEntry* first = nullptr;
  LzhEntry* last = nullptr;
  uint16_t count = 0;
};

// Opens the file as the engine's archive and finds its first header; an empty file and the
// end marker alone open as an archive with no members. The file may stay open even when
// ArchiveStatus reports a failure, so LzhClose is always due.
void LzhOpen(const Text& path);
// Closes the archive if it is open; ArchiveStatus is not changed.
void LzhClose();

// Empties the directory record and sets ArchiveStatus to 0.
void LzhInitDirectory(LzhDirectory& directory);
// Appends one entry per member whose name matches the specifications, in archive order.
void LzhReadDirectory(LzhDirectory& directory, const FileSpecList& specs);
// Releases every entry; ArchiveStatus is not changed.
void LzhFreeDirectory(LzhDirectory& directory);

// Removes every member matching the specification (cut to 79 characters).
void LzhDeleteMembers(const Text& spec);
// Removes the members whose stored name equals name, case ignored: no mask, so a name with
// "?" or "*" in it, a long name or one in a directory removes only members of that name.
void LzhDeleteNamedMembers(const Text& name);
// Removes, in one rewrite, the members whose headers start at these file offsets (the
// headerPos of a directory read from the open archive): each entry a pass has looked at goes,
// and no other, whatever the names.
void LzhDeleteEntries(const uint32_t* headerPositions, size_t count);
// Adds every file the specification (cut to 79 characters) finds on disk, in the order of
// their directories, names and extensions, merged into the members; a member of the same
// name is replaced. An empty specification gives 9967.
void LzhAddMembers(const Text& spec);
// The plan's changes in one rewrite: the members at its drop positions (the headerPos of a
// directory read from the open archive) left out; those at its replace positions packed anew
// from their files as an add packs ("-lh5-", or "-lh0-" when packing does not pay) under their
// own headers (stored name and path, level, time stamp, attributes and OS id kept; method,
// sizes and CRCs those of the new data); every other member copied byte for byte; then each
// add specification merged in as LzhAddMembers merges it. An empty plan changes nothing
// (status 0); a position that names no member's header gives 9964 and changes nothing.
// Returns the status (ArchiveStatus is set to it too).
uint16_t LzhRewrite(const RewritePlan& plan);

// Every rewrite is one transaction (arcsupport/rewrite.h): the new archive is written under
// D + N + ".)2(" and renamed over the archive once it is complete and flushed.

// Locks the archive (or, while its name is missing, a leftover that can take it back) for the
// rest of the process, waiting up to waitMs for another process. ArchiveStatus 0, 32 when
// another process kept it locked the whole time, or the host's error.
void LzhLockArchive(const Text& path, uint32_t waitMs);
// Finishes what a killed rewrite left next to the archive, before it is opened: leftovers
// ".)1(" and ".)2(" are erased when the archive is sound; when it is missing or damaged, a
// sound ".)1(" (the old archive of an older rewrite) or else a complete ".)2(" takes its name;
// otherwise everything stays.
void LzhRecoverArchive(const Text& path);

// Writes every selected entry to the current directory under the last part of its name.
// Directory entries ("-lhd-", or a name ending in "\" or "/") are passed over with status 0;
// no member is written beyond its unpacked size.
void LzhExtractMembers(LzhDirectory& directory);
// Whether the entry stands for a directory (or a link) rather than a file: method "-lhd-", or
// a name ending in a separator.
bool LzhIsDirectoryEntry(const LzhEntry& entry);
// The output path of a member: the name with "/" turned into "\", then only what follows the
// last "\" or ":".
Text LzhOutputPath(const Text& memberName);
