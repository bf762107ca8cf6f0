// The LZH engine's internals shared by its units: the open-archive state, the header reader,
// the rewrite steps and the output routine of the lh0/lh1 path.
#pragma once

#include <cstdint>

#include "arcsupport/plan.h"
#include "arcsupport/rewrite.h"
#include "dos/dos.h"
#include "dos/text.h"
#include "lzh/lzh.h"
#include "lzh/lzhconst.h"

// The one open archive.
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
extern LzhArchiveState LzhArc;

// Reads the header at LzhArc.headerPos, of any level, through the header buffer; false at
// the end of the archive (ArchiveStatus 0) or on a failure (ArchiveStatus set). On true,
// dataPos is the offset of the first packed byte and LzhArc.headerPos has moved to the next
// header, just after the member's data. The file position is left anywhere.
bool LzhReadHeader(LzhHeader& header, uint32_t& dataPos);
// Checksum of a header about to be written: the low 8 bits of the sum of its base-header
// bytes from offset 2 (level 0 through the CRC-16, level 1 through the first
// extended-header size). The name field must hold the base-header name.
uint8_t LzhHeaderChecksum(const LzhHeader& header);
// Lays out the base header of a record in the on-disk order; returns its length
// (headerSize + 2). The name field must hold the base-header name; level 1 takes the
// directory header size as the first extended-header size.
int LzhBuildBaseHeader(const LzhHeader& header, uint8_t* out);

// --- Rewrite ---------------------------------------------------------------------------------

// During a rewrite the engine's archive file (LzhArc.file) is the old archive, open under its
// own name and only read; the new archive is written under D + N + ".)2(" and put in its place
// by the shared rewrite transaction (arcsupport/rewrite.h).
struct LzhRewriteState {
  RewriteTxn txn;             // the names (D + N + ".)1(" and ".)2("), and the new archive's creation
  DosFile newFile;            // the new archive D + N + ".)2("
  uint8_t* inBuf = nullptr;   // kLzhInputSize
  uint8_t* outBuf = nullptr;  // kLzhOutputSize
  bool active = false;
};
extern LzhRewriteState LzhRw;

// Checks the archive and clears what killed rewrites left next to it, creates the new archive
// and allocates the work buffers. False (ArchiveStatus set) when the rewrite cannot start; the
// archive is then as it was, open under its name.
bool LzhBeginRewrite();
// Erases the new archive and releases the buffers; the old archive, never touched, stays the
// engine's archive. ArchiveStatus keeps the failure that caused the abort.
void LzhAbortRewrite();
// Ends the new archive, puts it in the archive's place and makes it the engine's archive.
void LzhCommitRewrite();
// Copies the member whose header starts at LzhArc.headerPos to the new archive. False with
// ArchiveStatus set on a failure.
bool LzhCopyMember();

// --- Adding members ---------------------------------------------------------------------------

// Packs the file at path into the new archive at its current position: "-lh5-" with a level-1
// header (directory header and common header when the path has a directory), or "-lh0-" with a
// level-0 header for an empty file and when packing does not pay. The position ends after the
// member. False with ArchiveStatus set on a failure (the rewrite is then to be abandoned).
bool LzhPackLh5(const Text& path);
// Completes the header (checksum, header CRC), writes it at memberStart in the new archive and
// moves on over the member's data. False with ArchiveStatus set on a failure.
bool LzhWriteHeader(LzhHeader& header, uint32_t memberStart);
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
bool LzhPackBody(DosFile& src, uint32_t size, uint32_t lh5Start, uint32_t storeStart,
                 LzhPacked& out);
// Writes, at the new archive's position, the member whose header lies at headerPos in the old
// archive (its data at dataPos) with the file at path as its data: the header's bytes as they
// stand (name, path, level, time stamp, attributes, OS id, every extended header) but for the
// method, sizes and CRC-16 of the new data, the checksum and the header CRC. The position ends
// after the member. False with ArchiveStatus set on a failure.
bool LzhPackReplacement(uint32_t headerPos, uint32_t dataPos, const Text& path);

// The rewrite of a plan, in one transaction: the members in archive order, kept ones copied,
// dropped ones left out, replaced ones packed anew; each add specification merged in as an
// add merges it (files by directory, name and extension among the members; a member of an
// added file's name replaced). With exactName, the members whose stored name equals it (case
// ignored) are dropped too. An empty plan is rewritten only with whenEmpty. Returns the status
// and sets ArchiveStatus to it.
uint16_t LzhRunPlan(const RewritePlan& plan, const Text* exactName, bool whenEmpty);

// --- Output of the lh0/lh1 path --------------------------------------------------------------

struct LzhOutput {
  DosFile* file = nullptr;
  uint16_t crc = 0;
  uint32_t produced = 0;
};
// Updates the CRC over the bytes, counts them and writes them. False with ArchiveStatus set
// (the DOS code, or 101 for a short write) when the write fails.
bool LzhWriteOutput(LzhOutput& out, const uint8_t* bytes, uint32_t n);
