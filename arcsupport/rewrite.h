// The rewrite transaction both engines use. A rewrite never moves the archive: the new archive
// is created fresh under a temporary name next to it, written, given the old archive's owner
// and mode, flushed to the disk, renamed over the archive in one step, and the directory is
// flushed. At every moment the archive's name holds a complete archive, the old one until the
// new one is on the disk, then the new one; a run killed at any moment leaves at most an
// unfinished new archive under the temporary name, which the next rewrite or recovery erases.
//
// Leftovers of the older scheme (the archive moved to the temporary name while a new one grew
// under its own name) are taken back by RewriteRecover when the archive's name holds no sound
// archive, and are never erased while they might be the only complete copy.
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
  // The engine's temporary names next to the archive, in the order in which a leftover is
  // taken back, each with what it must pass for that.
  Text temps[2];
  ArchiveCheck tempCheck[2] = {nullptr, nullptr};
  int count = 0;
  int newIndex = 0;  // the temporary name the new archive is written under
};

// One rewrite under way.
struct RewriteTxn {
  RewriteNames names;
  DosFile* file = nullptr;  // the engine's file of the new archive
  bool created = false;     // the new archive exists under its temporary name
};

// Starts a rewrite of names.archive: refused (5) when the archive is one of its own temporary
// names, when another entry answers to its DOS name (another case, the same 8.3 form), when it
// is not a regular file (a symbolic link), or when a temporary name is taken by anything but a
// regular file; refused with the check's status when the archive does not pass its check.
// Otherwise leftovers under the temporary names are erased (a sound archive holds the name, so
// none of them is the only copy) and newFile is created fresh, readable by its owner only
// until the commit gives it the old archive's mode. False with ArchiveStatus set; nothing has
// changed then.
bool RewriteBegin(RewriteTxn& txn, const RewriteNames& names, DosFile& newFile);
// Puts the new archive, completely written, in place of the old one (oldFile, still open): it
// is checked as a leftover of its name would be (so a sound archive is never replaced by one
// that is not), given the old archive's owner, group and mode, flushed, locked when the old archive is locked by this
// process, renamed over the archive, the lock released from the old file, the directory
// flushed. True when the new archive holds the name: its file stays open (it is the archive
// now) and ArchiveStatus is 0, or the code of a directory flush that failed afterwards. False
// with ArchiveStatus set when nothing was replaced; the caller then aborts.
bool RewriteCommit(RewriteTxn& txn, DosFile& oldFile);
// Erases the new archive and closes it; the old archive was never touched.
void RewriteAbort(RewriteTxn& txn);

// Finishes what a killed rewrite left next to the archive, before the archive is opened. No
// leftover: nothing to do. The archive's name holds a sound archive: the leftovers are erased.
// It is missing or damaged: the first leftover that passes its check takes the name (the
// others are erased); when none does, everything stays as it is and ArchiveStatus says why.
// A name taken by anything but a regular file is left alone (5).
void RewriteRecover(const RewriteNames& names);
// Locks the archive for the rest of the run (the first leftover that exists when its name is
// missing), waiting up to waitMs for another process: ArchiveStatus 0, 32 when another kept
// it the whole time, or the host's error.
void RewriteLock(const RewriteNames& names, uint32_t waitMs);

// The path with its last part spelt as the host spells the existing file (DOS names are
// case-insensitive, the host's are not: "GAME.ZIP" finds "Game.zip", and a rewrite must give
// the new archive that name); the path as given when nothing answers to it.
Text HostSpelledPath(const Text& path);

// Test hooks. The n-th step of the transactions from now on (1 the next one, 0 none) fails
// as a failing disk would (152) without being done; the steps are the erase of a leftover, the
// creation of the new archive, the owner and mode, each flush, each lock, each rename and the
// abort's erase. RewriteFailedStep names the step that was failed (none yet: nullptr).
void RewriteFailStep(uint32_t n);
const char* RewriteFailedStep();
