// The LZH engine: archives of the LHarc/LHA family (a sequence of member headers, each
// followed by its packed data, ended by a zero byte). Each archive is worked in an LzhEngine
// record that every operation is given; every operation returns its status.
//
// Reads header levels 0 to 3; extracts "-lh0-" (stored), "-lh1-", the lh5 family ("-lh4-",
// "-lh5-", "-lh6-", "-lh7-") and LArc's "-lz4-" (stored), "-lz5-" and "-lzs-"; deletes and adds
// members by rewriting the archive next to itself (temporary names ".)1(" and ".)2("), kept members
// copied byte for byte; added files are packed "-lh5-" with a level-1 header, or stored "-lh0-"
// with a level-0 header when packing does not pay.
#pragma once

#include <cstddef>
#include <cstdint>

#include "arcsupport/arcsupport.h"
#include "arcsupport/entryname.h"
#include "arcsupport/plan.h"
#include "arcsupport/rewrite.h"
#include "dos/dos.h"
#include "dos/text.h"
#include "lzh/lh5/lh5enc.h"
#include "lzh/lzhconst.h"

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
  bool lone = false;       // allocated on its own, not from the directory's slabs
  LzhEntryHeader header;   // last: its name's characters follow the entry
};

// The first few entries are allocated on their own, the rest from slabs of a few hundred
// (EntrySlab), which go with the directory.
struct LzhDirectory {
  LzhEntry* first = nullptr;
  LzhEntry* last = nullptr;
  uint16_t count = 0;
  EntrySlab* slabs = nullptr;
};

// --- The engine ------------------------------------------------------------------------------

// The open archive.
struct LzhArchiveState {
  DosFile file;
  Text name;             // the path given to LzhOpen, cut to 79 and upper-cased
  Text hostName;         // the path with the name part as the host spells it (see LzhOpen)
  uint32_t firstHeader = 0;
  uint32_t headerPos = 0;  // offset of the next header to read
  bool levelFlag = false;  // the last header read had a level above 0
  uint16_t firstExtSize = 0;
  // The result of the open (or of the reopen after a rewrite): a rewrite is only done on an
  // archive that opened as one.
  uint16_t openStatus = kDosFileNotOpen;
  // The archive's bytes from bufPos on, bufLen of them, as last read for the header reader.
  // Emptied whenever the file is closed, so it never holds another file's bytes.
  uint32_t bufPos = 0;
  uint32_t bufLen = 0;
  uint8_t buf[kLzhHeaderBuffer];
};

// During a rewrite the engine's archive file (arc.file) is the old archive, open under its
// own name and only read; the new archive is written under a temporary name of the run's own
// and put in its place by the shared rewrite transaction (arcsupport/rewrite.h).
struct LzhRewriteState {
  RewriteTxn txn;             // the names, and the new archive's creation
  DosFile newFile;            // the new archive
  uint8_t* inBuf = nullptr;   // kLzhInputSize
  uint8_t* outBuf = nullptr;  // kLzhOutputSize
  bool active = false;
};

// Everything one archive's work needs: the open archive, the rewrite under way and the lh5
// encoder of its adds. Each operation takes the engine it works on, so any number of archives
// can be worked at once, each in an engine of its own (one thread at a time per engine); a
// check inside a commit opens the file it checks in a fresh engine of its own. Not copyable:
// it owns an open file.
struct LzhEngine {
  LzhArchiveState arc;
  LzhRewriteState rw;
  Lh5EncodeState enc;

  LzhEngine() = default;
  LzhEngine(const LzhEngine&) = delete;
  LzhEngine& operator=(const LzhEngine&) = delete;
  ~LzhEngine();
};

// Every operation returns its status (an ArchiveStatus value) and sets ArchiveStatus to it as
// well, for callers that still read it.

// Opens the file as the engine's archive and finds its first header; an empty file and the
// end marker alone open as an archive with no members. The file may stay open even when
// the status reports a failure, so LzhClose is always due.
uint16_t LzhOpen(LzhEngine& lzh, const Text& path);
// Closes the archive if it is open; ArchiveStatus is not changed.
void LzhClose(LzhEngine& lzh);

// Empties the directory record and sets ArchiveStatus to 0.
void LzhInitDirectory(LzhDirectory& directory);
// Appends one entry per member whose name matches the specifications, in archive order;
// 19906 when none does.
uint16_t LzhReadDirectory(LzhEngine& lzh, LzhDirectory& directory, const FileSpecList& specs);
// Releases every entry; ArchiveStatus is not changed.
void LzhFreeDirectory(LzhDirectory& directory);

// Removes every member matching the specification (cut to 79 characters).
uint16_t LzhDeleteMembers(LzhEngine& lzh, const Text& spec);
// Removes the members whose stored name equals name, case ignored: no mask, so a name with
// "?" or "*" in it, a long name or one in a directory removes only members of that name.
uint16_t LzhDeleteNamedMembers(LzhEngine& lzh, const Text& name);
// Removes, in one rewrite, the members whose headers start at these file offsets (the
// headerPos of a directory read from the open archive): each entry a pass has looked at goes,
// and no other, whatever the names. A position that names no member's header gives 9964.
uint16_t LzhDeleteEntries(LzhEngine& lzh, const uint32_t* headerPositions, size_t count);
// Adds every file the specification (cut to 79 characters) finds on disk, in the order of
// their directories, names and extensions, merged into the members; a member of the same
// name is replaced. An empty specification gives 9967.
uint16_t LzhAddMembers(LzhEngine& lzh, const Text& spec);
// The plan's changes in one rewrite: the members at its drop positions (the headerPos of a
// directory read from the open archive) left out; those at its replace positions packed anew
// from their files as an add packs ("-lh5-", or "-lh0-" when packing does not pay) under their
// own headers (stored name and path, level, time stamp, attributes and OS id kept; method,
// sizes and CRCs those of the new data); every other member copied byte for byte; then each
// add specification merged in as LzhAddMembers merges it. An empty plan changes nothing
// (status 0); a position that names no member's header gives 9964 and changes nothing.
uint16_t LzhRewrite(LzhEngine& lzh, const RewritePlan& plan);

// Every rewrite is one transaction (arcsupport/rewrite.h): the new archive is written under
// D + N + ".)2(" and renamed over the archive once it is complete and flushed.

// Locks the archive (or, while its name is missing, a leftover that can take it back) for the
// rest of the process, waiting up to waitMs for another process (no engine: it works on the
// names alone). The status (also in ArchiveStatus): 0, 32 when
// another process kept it locked the whole time, or the host's error.
uint16_t LzhLockArchive(const Text& path, uint32_t waitMs);
// Finishes what a killed rewrite left next to the archive, before it is opened: leftovers
// ".)1(" and ".)2(" are erased when the archive is sound; when it is missing or damaged, a
// sound ".)1(" (the old archive of an older rewrite) or else a complete ".)2(" takes its name;
// otherwise everything stays. The status, also in ArchiveStatus.
uint16_t LzhRecoverArchive(const Text& path);

// Writes every selected entry to the current directory under the last part of its name.
// Directory entries ("-lhd-", or a name ending in "\" or "/") are passed over with status 0;
// no member is written beyond its unpacked size.
// options: the extraction's bits of ArchiveOptions (OptCreateNew: an output name that already
// answers is not replaced; OptSinkOutput: the bytes are decoded and checked, not kept).
uint16_t LzhExtractMembers(LzhEngine& lzh, LzhDirectory& directory, uint16_t options);
// Whether the entry stands for a directory (or a link) rather than a file: method "-lhd-", or
// a name ending in a separator.
bool LzhIsDirectoryEntry(const LzhEntry& entry);
// The output path of a member: the name with "/" turned into "\", then only what follows the
// last "\" or ":".
Text LzhOutputPath(const Text& memberName);
