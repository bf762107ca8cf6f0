// The rewrite transaction both engines use. A rewrite never moves the archive: the new archive
// is created fresh under a temporary name of this run's own next to it, written, given the old
// archive's owner and mode, flushed to the disk, tied to the old archive by a side record
// (flushed too), renamed over the archive in one step, and the directory is flushed.
//
// The invariant, at every moment of a run however it ends: the archive's name holds a complete
// archive (the old one until the new one is on the disk, then the new one), and no leftover
// that may be the only complete copy of the upload is ever erased. Where a kill can land:
//   before the new archive is created: nothing of the run is on the disk;
//   while it is written or flushed: an unfinished file under the run's temporary name, no
//     record; the name holds the old archive, which the next rewrite or recovery checks and
//     keeps, erasing the unfinished file;
//   after the record is flushed, before the rename: the new archive is complete and recorded;
//     the old one still holds the name, matches the record, and the leftover is erased as not
//     needed; should the old one be gone or damaged meanwhile, the record lets the leftover
//     (and only one tied to this very upload) take the name back;
//   after the rename: the new archive holds the name; at most the record is left, which ties
//     to nothing and is erased by the next run.
//
// The temporary name is "." + the archive's name + "." + the engine's mark (ZIP "!!!", LZH
// ")2(", ARJ ")J(", the extension of the engine's fixed name for the new archive) + "-" +
// sixteen random hexadecimal digits (drawn from the host's random source), created only when
// nothing answers to it (O_EXCL, O_NOFOLLOW), so that nothing planted next to the archive can
// block a rewrite; its side record is the same name + ".tie". The engines' fixed names (ZIP
// ".!!!", LZH ".)1(" and ".)2(", ARJ ".)J(") are still looked at, for leftovers of older
// versions: regular files there are erased next to a sound archive, and otherwise kept for the
// sysop (they carry no record, so nothing ties them to this upload); anything else there is
// left alone and blocks nothing.
//
// A run asked to stop (DosStopSignal) is refused a new rewrite. From just before the new archive
// is created to the end of the commit or the abort, stop requests are held (DosHoldStops): one
// that comes is acted on at the next safe point (the engines' copy loops; a commit looks before
// the new archive is checked and again right before the rename, never after it): ArchiveStatus
// 19964, the new archive and its record erased, the old archive as it was.
#pragma once

#include <cstdint>

#include "arcsupport/arcsupport.h"
#include "dos/dos.h"
#include "dos/text.h"

// Checks the file at path as an engine would take it. 0 when it is sound (an archive with no
// members included); a damage status (9964, 9965, 9966, 100) when it is not a complete archive;
// any other status (8, a host error) when no verdict could be reached.
using ArchiveCheck = uint16_t (*)(const Text& path);

// The names of one archive's rewrite.
struct RewriteNames {
  Text archive;                  // the archive, its last part spelt as the host spells it
  Text dosName;                  // the archive as the engine opens it (at most 79 characters)
  ArchiveCheck check = nullptr;  // what the archive (by dosName) must pass to be rewritten or kept
  // The engine's older fixed temporary names next to the archive, each with the check a new
  // archive of that engine must pass. newIndex is the one the new archive used to be written
  // under: its extension is the mark of the run's own temporary names, and its check is what
  // the new archive must pass before it replaces the archive or is taken back.
  Text temps[2];
  ArchiveCheck tempCheck[2] = {nullptr, nullptr};
  int count = 0;
  int newIndex = 0;
};

// One rewrite under way.
struct RewriteTxn {
  RewriteNames names;
  DosFile* file = nullptr;  // the engine's file of the new archive
  bool created = false;     // the new archive exists under its temporary name
  Text temp;                // the run's own temporary name of the new archive
  Text record;              // its side record
  bool recorded = false;    // the side record exists
  bool holding = false;     // stop requests are held (DosHoldStops) until the end
};

// Starts a rewrite of names.archive: refused (19964) when the run is asked to stop; refused (5)
// when the archive is one of its own temporary names, when another entry answers to its DOS
// name (another case, the same 8.3 form), or when it is not a regular file (a symbolic link);
// refused with the check's status when the archive does not pass its check. Otherwise
// leftovers (regular files under the older fixed names, the run's kind of temporary names and
// their records) are erased as far as they can be (a sound archive holds the name, so none of
// them is the only copy; one that cannot be erased stays and is in nobody's way), and newFile
// is created fresh under a temporary name of the run's own (txn.temp), readable by its owner
// only until the commit gives it the old archive's mode. False with ArchiveStatus set; nothing
// has changed then.
bool RewriteBegin(RewriteTxn& txn, const RewriteNames& names, DosFile& newFile);
// Puts the new archive, completely written, in place of the old one (oldFile, still open): it
// is checked as a leftover would be to be taken back (so a sound archive is never replaced by
// one that is not), given the old archive's owner, group and mode, flushed, tied to the old
// archive by its side record (the old archive's size, time stamp, identity and the CRC-32 of
// its last 64 KiB, the new archive's size; flushed), locked when the old archive is locked by
// this process, renamed over the archive, the lock released from the old file, the directory
// flushed, the record erased. A run asked to stop gives up before the check or, at the latest,
// right before the rename (19964). True when the new archive holds the name: its file stays
// open (it is the archive now) and ArchiveStatus is 0, or the code of a directory flush that
// failed afterwards. False with ArchiveStatus set when nothing was replaced; the caller then
// aborts.
bool RewriteCommit(RewriteTxn& txn, DosFile& oldFile);
// Erases the new archive (and its record) and closes it; the old archive was never touched.
void RewriteAbort(RewriteTxn& txn);

// Finishes what a killed rewrite left next to the archive, before the archive is opened. No
// leftover: nothing to do. The archive's name holds a sound archive: the leftovers are erased.
// It is missing or damaged: a leftover of the run's kind takes the name back only when its
// record ties it to this upload (the record is whole, names this archive, this directory and
// this very temporary file, whose size it gives; the file passes the new archive's check; and
// the damaged archive, when there is one, is still the file, of the size, time stamp and last
// 64 KiB the record saw), and only when exactly one does: the others are erased then. When
// none does, everything stays as it is and ArchiveStatus says why. Leftovers under the older
// fixed names are never taken back. Anything at those names but a regular file is left alone.
void RewriteRecover(const RewriteNames& names);
// Locks the archive for the rest of the run (when its name is missing, the first leftover that
// would take it back), waiting up to waitMs for another process: ArchiveStatus 0, 32 when
// another kept it the whole time (or the run was asked to stop meanwhile), or the host's error.
void RewriteLock(const RewriteNames& names, uint32_t waitMs);

// Whether path names this rewrite's own files: the archive, its older fixed temporary names,
// the run's new archive or any other name of its kind next to the archive (compared as the
// host finds them).
bool RewriteOwnsFile(const RewriteTxn& txn, const Text& path);

// The path with its last part spelt as the host spells the existing file (DOS names are
// case-insensitive, the host's are not: "GAME.ZIP" finds "Game.zip", and a rewrite must give
// the new archive that name); the path as given when nothing answers to it.
Text HostSpelledPath(const Text& path);

// Test hooks. The n-th step of the transactions from now on (1 the next one, 0 none) fails
// as a failing disk would (152) without being done; the steps are the erase of a leftover, the
// creation of the new archive, the owner and mode, each flush, the side record's write and
// erase, each lock, each rename and the abort's erase. RewriteFailedStep names the step that was
// failed (none yet: nullptr).
void RewriteFailStep(uint32_t n);
const char* RewriteFailedStep();
