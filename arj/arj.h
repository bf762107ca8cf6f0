// The ARJ engine: archives of Robert Jung's ARJ (a main header with the archive's name and
// comment, then one header per member followed by its packed data, ended by a header of size
// 0). Every header carries a CRC-32 over its basic header, and each extended header one of its
// own. The engine's state is one record, ArjEngine, passed to every operation; each operation
// returns its status (the ArchiveStatus numbers) and sets ArchiveStatus to it too.
//
// Reads archives behind a self-extracting program; extracts methods 0 (stored) and 1 to 4;
// refuses garbled (encrypted) members with 19961 and members split across volumes with 19964;
// deletes and adds members by rewriting the archive through the shared rewrite transaction,
// kept members copied byte for byte; added files are packed with method 1 (the lh5 family's
// encoder), or stored when packing does not pay.
#pragma once

#include <cstddef>
#include <cstdint>

#include "arcsupport/arcsupport.h"
#include "arcsupport/entryname.h"
#include "arcsupport/plan.h"
#include "arcsupport/rewrite.h"
#include "dos/dos.h"
#include "dos/text.h"

// What a directory entry keeps of its member's header.
struct ArjEntry {
  ArjEntry* next = nullptr;
  uint32_t headerPos = 0;   // file offset of the member's header id
  uint32_t dataPos = 0;     // file offset of its first packed byte
  uint32_t packedSize = 0;
  uint32_t originalSize = 0;
  uint32_t crc = 0;         // CRC-32 of the original file
  uint32_t stamp = 0;       // DOS date (high word) and time
  uint16_t mode = 0;        // as stored: DOS attributes, or a Unix mode from a Unix host
  uint16_t nameLength = 0;  // of the whole stored name; name holds its first 255 bytes
  uint8_t attr = 0;         // the DOS attribute byte of the mode
  uint8_t method = 0;
  uint8_t flags = 0;
  uint8_t fileType = 0;
  uint8_t hostOs = 0;
  uint8_t version = 0;
  uint8_t selected = 0;     // 1 when read; extraction handles only selected entries
  // The stored path with "\" for each separator, its characters behind the entry.
  EntryName name;
};

struct ArjDirectory {
  ArjEntry* first = nullptr;
  ArjEntry* last = nullptr;
  uint32_t count = 0;
};

struct ArjEngine {
  DosFile file;
  Text name;            // the path given to ArjOpen, cut to 79 and upper-cased
  Text hostName;        // the same with its last part as the host spells it
  uint32_t fileSize = 0;
  uint32_t mainPos = 0;      // the main header's offset (the length of a program before it)
  uint32_t firstMember = 0;  // the offset of the first member header
  uint8_t mainFlags = 0;
  uint8_t hostOs = 0;
  Text archiveName;     // as the main header stores it
  Text comment;         // the archive comment's first 255 bytes
  uint16_t openStatus = kDosFileNotOpen;
  // The rewrite under way.
  RewriteTxn txn;
  DosFile newFile;
  uint8_t* buf = nullptr;  // kArjIoSize
  bool rewriting = false;
};

// Opens the file as the engine's archive and finds its main header (at the start, or behind a
// self-extracting program within its first MiB). The file may stay open on a failure, so
// ArjClose is always due. 9965 when no main header is found.
uint16_t ArjOpen(ArjEngine& arc, const Text& path);
void ArjClose(ArjEngine& arc);

// Appends one entry per member whose name matches the specifications, in archive order.
// 19906 when none does; 9964 for a damaged header or a member that runs past the file's end.
uint16_t ArjReadDirectory(ArjEngine& arc, ArjDirectory& dir, const FileSpecList& specs);
void ArjFreeDirectory(ArjDirectory& dir);

// Writes every selected entry to the current directory under the last part of its name.
// Directories, volume and chapter labels are passed over.
uint16_t ArjExtractMembers(ArjEngine& arc, ArjDirectory& dir);
// Extracts one member to path: 19961 garbled, 19964 split across volumes, 19960 a method the
// engine does not know, 9964 damaged data, 19962 a CRC that differs. A failed copy is erased.
uint16_t ArjExtractEntry(ArjEngine& arc, const ArjEntry& e, const Text& path);
bool ArjIsDirectoryEntry(const ArjEntry& e);
// The output path of a member: the last part of its name.
Text ArjOutputPath(const Text& memberName);

// Carries out a plan in one rewrite: the members walked in archive order, each kept copied
// byte for byte, each dropped left out, each replaced packed anew from its file as an add packs
// it (method 1 or stored) under its old header (stored name, comment, time stamp, mode, host,
// file type and the flags that do not describe the data kept; no extended header); then the
// plan's files added as ArjAddMembers adds them (a member of an added file's name is left out).
// An empty plan changes nothing (0); a position that names no member's header gives 9964 and
// leaves the archive as it was, as every failure does.
uint16_t ArjRewrite(ArjEngine& arc, const RewritePlan& plan);
// Removes every member matching the specification, in one rewrite.
uint16_t ArjDeleteMembers(ArjEngine& arc, const Text& spec);
// Removes, in one rewrite, the members whose headers start at these offsets (ArjRewrite).
uint16_t ArjDeleteEntries(ArjEngine& arc, const uint32_t* headerPositions, size_t count);
// Adds every file the specification finds on disk (a member of the same name is replaced),
// packed with method 1 or stored. An empty specification gives 9967.
uint16_t ArjAddMembers(ArjEngine& arc, const Text& spec);
// Writes an empty archive (main header and end) to a new file at path.
uint16_t ArjCreateEmpty(const Text& path);

// The check of a file as an ARJ archive a rewrite can take: 0 when sound, a damage status
// when not.
uint16_t ArjCheckArchive(const Text& path);
// Locks the archive for the rest of the process (see RewriteLock).
void ArjLockArchive(const Text& path, uint32_t waitMs);
// Finishes what a killed rewrite left next to the archive (see RewriteRecover).
void ArjRecoverArchive(const Text& path);

// Whether these first bytes of a file (n of them) start an ARJ archive: a main header whose
// basic header CRC holds.
bool ArjLooksLikeArchive(const uint8_t* bytes, size_t n);
