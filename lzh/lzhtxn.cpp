// The begin, commit and abort of an LZH rewrite around the shared transaction
// (arcsupport/rewrite.h), and the copy of a kept member: the engine's steps of every rewrite.
// (They take the engine and give a status; the transaction's own part is engine-neutral.)
#include "arcsupport/arcsupport.h"
#include "arcsupport/rewrite.h"
#include "dos/dos.h"
#include "lzh/lzh.h"
#include "lzh/lzhconst.h"
#include "lzh/lzhint.h"

namespace {

void ReleaseBuffers(LzhEngine& lzh) {
  FreeMemAndClear(lzh.rw.inBuf, kLzhInputSize);
  FreeMemAndClear(lzh.rw.outBuf, kLzhOutputSize);
}

}  // namespace

uint16_t LzhBeginRewrite(LzhEngine& lzh) {
  lzh.rw.newFile = DosFile{};
  lzh.rw.inBuf = nullptr;
  lzh.rw.outBuf = nullptr;
  const RewriteNames names = LzhRewriteNames(lzh.arc.name, lzh.arc.hostName);
  if (!RewriteBegin(lzh.rw.txn, names, lzh.rw.newFile)) return ArchiveStatus;
  lzh.rw.active = true;
  if (!TryGetMem(lzh.rw.inBuf, kLzhInputSize) || !TryGetMem(lzh.rw.outBuf, kLzhOutputSize)) {
    LzhAbortRewrite(lzh);
    return ArchiveStatus = kStatusNoMemory;
  }
  return ArchiveStatus = 0;
}

void LzhAbortRewrite(LzhEngine& lzh) {
  RewriteAbort(lzh.rw.txn);
  lzh.rw.newFile = DosFile{};
  ReleaseBuffers(lzh);
  // The operations that follow a failed rewrite (the next delete of a strip pass, say) read the
  // archive, unchanged, from its first header again.
  lzh.arc.headerPos = lzh.arc.firstHeader;
  lzh.rw.active = false;
}

uint16_t LzhCommitRewrite(LzhEngine& lzh) {
  const uint8_t endMarker = 0;
  // The end marker is a write like any other: a full disk here fails the rewrite.
  uint16_t rc = DosWrite(lzh.rw.newFile, &endMarker, 1);
  if (rc != 0 || !RewriteCommit(lzh.rw.txn, lzh.arc.file)) {
    const uint16_t e = rc != 0 ? rc : ArchiveStatus;
    LzhAbortRewrite(lzh);
    return ArchiveStatus = e;
  }
  const uint16_t flushed = ArchiveStatus;
  LzhClose(lzh);
  lzh.arc.file = lzh.rw.newFile;
  lzh.rw.newFile = DosFile{};
  ReleaseBuffers(lzh);
  lzh.rw.active = false;
  // Leading data before the first header (a self-extracting stub) was not copied.
  lzh.arc.firstHeader = 0;
  lzh.arc.headerPos = 0;
  lzh.arc.openStatus = 0;
  return ArchiveStatus = flushed;
}
