// The begin, commit and abort of an engine's rewrite around the transaction (rewrite.h), the
// same for every engine: an engine keeps its open archive and the new archive in two files,
// and after a commit that went through the new archive's file is the archive's. What is the
// engine's own (its buffers, an end marker written before the commit, its place in the old
// archive) stays with the engine, before or after these steps.
#pragma once

#include <cstdint>

#include "arcsupport/arcsupport.h"
#include "arcsupport/rewrite.h"
#include "dos/dos.h"

// The two files of one rewrite: the archive (open, only read) and the new archive.
struct RewriteFiles {
  DosFile& archive;
  DosFile& newArchive;
};

// Starts the rewrite of names.archive. An archive file that is closed (its open failed, or it
// was closed since) is opened again by names.dosName first: the rewrite works on the archive's
// name, and the transaction's check refuses a file that is not a sound archive before
// anything is created. The status (also in ArchiveStatus); nothing has changed unless it is 0.
inline uint16_t BeginEngineRewrite(RewriteTxn& txn, const RewriteNames& names, RewriteFiles f) {
  if (!f.archive.IsOpen()) {
    ArchiveStatus = DosOpenRegular(f.archive, names.dosName, DosMode::ReadWrite);
    if (ArchiveStatus != 0) return ArchiveStatus;
  }
  RewriteBegin(txn, names, f.newArchive);
  return ArchiveStatus;
}

// Erases the new archive; the old archive was only read and stays open, unchanged.
inline void AbortEngineRewrite(RewriteTxn& txn) { RewriteAbort(txn); }

// Puts the completely written new archive in the archive's place. True when it holds the
// name: the old file is closed and the new archive's file is the archive's (ArchiveStatus 0,
// or the code of a directory flush that failed afterwards). False when nothing was replaced:
// the rewrite is aborted and ArchiveStatus keeps the commit's failure.
inline bool CommitEngineRewrite(RewriteTxn& txn, RewriteFiles f) {
  if (!RewriteCommit(txn, f.archive)) {
    const uint16_t e = ArchiveStatus;
    RewriteAbort(txn);
    ArchiveStatus = e;
    return false;
  }
  DosClose(f.archive);
  f.archive = f.newArchive;
  f.newArchive = DosFile{};
  return true;
}
