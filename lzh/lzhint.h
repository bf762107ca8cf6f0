// The LZH engine's internals shared by its units: the open-archive state, the header reader,
// the rewrite steps and the output routine of the lh0/lh1 path.
#pragma once

#include <cstdint>

#include "arcsupport/plan.h"
#include "arcsupport/rewrite.h"
#include "dos/dos.h"
#include "dos/text.h"
#include "lzh/lzh.h"
#include "lzh/lzhcodec.h"
#include "lzh/lzhconst.h"

// Reads the header at lzh.arc.headerPos, of any level, through the header buffer; false at
// the end of the archive (ArchiveStatus 0) or on a failure (ArchiveStatus set). On true,
// dataPos is the offset of the first packed byte and lzh.arc.headerPos has moved to the next
// header, just after the member's data. The file position is left anywhere.
bool LzhReadHeader(LzhEngine& lzh, LzhHeader& header, uint32_t& dataPos);
// Checksum of a header about to be written: the low 8 bits of the sum of its base-header
// bytes from offset 2 (level 0 through the CRC-16, level 1 through the first
// extended-header size). The name field must hold the base-header name.
uint8_t LzhHeaderChecksum(const LzhHeader& header);
// Lays out the base header of a record in the on-disk order; returns its length
// (headerSize + 2). The name field must hold the base-header name; level 1 takes the
// directory header size as the first extended-header size.
int LzhBuildBaseHeader(const LzhHeader& header, uint8_t* out);

// --- Rewrite ---------------------------------------------------------------------------------

// The checks of an LZH file a rewrite runs (RewriteNames::check): sound, an archive a rewrite
// can take whole; complete, one as this engine writes it. Each opens the file in an engine of
// its own.
uint16_t LzhCheckSound(const Text& path);
uint16_t LzhCheckComplete(const Text& path);
// The names of the rewrite of the archive opened as name (cut to 79, upper case), whose last
// part the host spells as in hostName.
RewriteNames LzhRewriteNames(const Text& name, const Text& hostName);

// Checks the archive and clears what killed rewrites left next to it, creates the new archive
// and allocates the work buffers. Not 0 (ArchiveStatus set too) when the rewrite cannot start;
// the archive is then as it was, open under its name.
uint16_t LzhBeginRewrite(LzhEngine& lzh);
// Erases the new archive and releases the buffers; the old archive, never touched, stays the
// engine's archive. ArchiveStatus keeps the failure that caused the abort.
void LzhAbortRewrite(LzhEngine& lzh);
// Ends the new archive, puts it in the archive's place and makes it the engine's archive; on a
// failure the rewrite is aborted. The status (ArchiveStatus too).
uint16_t LzhCommitRewrite(LzhEngine& lzh);

// --- Adding members ---------------------------------------------------------------------------

// Packs the file at path into the new archive at its current position: "-lh5-" with a level-1
// header (directory header and common header when the path has a directory), or "-lh0-" with a
// level-0 header for an empty file and when packing does not pay. The position ends after the
// member. False with ArchiveStatus set on a failure (the rewrite is then to be abandoned).
bool LzhPackLh5(LzhEngine& lzh, const Text& path);
// Completes the header (checksum, header CRC), writes it at memberStart in the new archive and
// moves on over the member's data. False with ArchiveStatus set on a failure.
bool LzhWriteHeader(LzhEngine& lzh, LzhHeader& header, uint32_t memberStart);
// CRC-16 of a new level-1 member's whole header as written, its own CRC field taken as 0.
uint16_t LzhHeaderCrc(const LzhHeader& header);

// --- Rewriting by plan ------------------------------------------------------------------------

// The one-element list of a delete or an add: the specification cut to 79 characters, as a
// mask. False with ArchiveStatus 8 and the list empty when memory runs out.
bool LzhOneSpecList(const Text& spec, FileSpecList& specs);
// A drive letter and colon at the front of a path go: stored names never carry a drive.
Text LzhWithoutDrive(const Text& path);
// The name a member packed from the file at path is listed under: its directory (no drive)
// and name, cut to 79 characters.
Text LzhNewMemberName(const Text& path);

// What LzhPackBody wrote.
struct LzhPacked {
  bool stored = false;    // "-lh0-"; else "-lh5-"
  uint32_t dataSize = 0;  // bytes of data written
  uint16_t crc = 0;       // CRC-16 of the file's bytes
};
// Writes the size bytes of src into the new archive: packed "-lh5-" from lh5Start, or, for an
// empty file and when packing does not pay, stored from storeStart. The position ends after
// the data. False with ArchiveStatus set on a failure.
bool LzhPackBody(LzhEngine& lzh, DosFile& src, uint32_t size, uint32_t lh5Start,
                 uint32_t storeStart, LzhPacked& out);
// Writes, at the new archive's position, the member whose header lies at headerPos in the old
// archive (its data at dataPos) with the file at path as its data: the header's bytes as they
// stand (name, path, level, time stamp, attributes, OS id, every extended header) but for the
// method, sizes and CRC-16 of the new data, the checksum and the header CRC. The position ends
// after the member. False with ArchiveStatus set on a failure.
bool LzhPackReplacement(LzhEngine& lzh, uint32_t headerPos, uint32_t dataPos, const Text& path);

// The rewrite of a plan, in one transaction: the members in archive order, kept ones copied,
// dropped ones left out, replaced ones packed anew; each add specification merged in as an
// add merges it (files by directory, name and extension among the members; a member of an
// added file's name replaced). With exactName, the members whose stored name equals it (case
// ignored) are dropped too. An empty plan is rewritten only with whenEmpty. Returns the status
// and sets ArchiveStatus to it.
uint16_t LzhRunPlan(LzhEngine& lzh, const RewritePlan& plan, const Text* exactName,
                    bool whenEmpty);
