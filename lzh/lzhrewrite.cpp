// Rewriting an LZH archive: the old archive moves to a temporary name, a complete new one is
// written under a second temporary name and takes the archive's name at the end; on any
// failure the new file is erased and the old one gets its name back.
#include <cstring>
#include <string>

#include "arcsupport/arcsupport.h"
#include "dos/dos.h"
#include "lzh/lzh.h"
#include "lzh/lzhconst.h"
#include "lzh/lzhint.h"

LzhRewriteState LzhRw;

namespace {

// D + N for an archive path: D up to and including the last "\", "/" or ":" ("/" counts
// because DOS takes both separators, and a dot in a directory must not be taken for the
// name's), N the rest up to its first dot.
Text RewriteStem(const Text& path) {
  int d = -1;
  for (int i = 0; i < path.size(); ++i)
    if (path[i] == '\\' || path[i] == '/' || path[i] == ':') d = i;
  int dot = path.find('.', d + 1);
  return dot < 0 ? path : path.first(dot);
}

void ReleaseBuffers() {
  FreeMemAndClear(LzhRw.inBuf, kLzhInputSize);
  FreeMemAndClear(LzhRw.outBuf, kLzhOutputSize);
}

// The archive under its own name again as the engine's open archive, so that the operations
// that follow a failed rewrite (the next delete of a strip pass, say) still find it.
void ReopenArchive() {
  LzhClose();
  LzhArc.openStatus = DosOpen(LzhArc.file, LzhArc.hostName, DosMode::ReadWrite);
  LzhArc.headerPos = LzhArc.firstHeader;
}

// Whether the archive can be moved to its temporary name and be given its name back. Not when
// the old copy's name finds the archive itself (an archive named "X.)1(", or a longer name
// whose 8.3 form is that): the stale copy erased first would be the archive. Nor when
// another entry answers to the archive's name, as the host layer finds names (another case,
// or the same 8.3 form: "game.lzh" beside "GAME.LZH", "LONGFILEXYZ.LZH" beside
// "LONGFILENAME.LZH"): once the archive is moved that entry holds the name, so neither the
// new archive nor, on an abort, the old one could take it, and the next rewrite would erase
// the old one as a stale copy. Such an archive is not rewritten (5, as a rename onto a name
// in use) and stays open as it is.
bool ArchiveNameComesBack() {
  std::string archiveHost, oldHost;
  if (DosHostPath(LzhArc.name, &archiveHost) == 0 && DosHostPath(LzhRw.oldName, &oldHost) == 0 &&
      archiveHost == oldHost)
    return false;
  DosSearchRec rec;
  int entries = 0;
  for (uint16_t rc = DosFindFirst(LzhArc.name, kAttrAnyFile, rec); rc == 0; rc = DosFindNext(rec)) ++entries;
  return entries <= 1;
}

}  // namespace

bool LzhBeginRewrite() {
  Text stem = RewriteStem(LzhArc.name);
  LzhRw.oldName = stem + ".)1(";
  LzhRw.newName = stem + ".)2(";
  LzhRw.newFile = DosFile{};
  LzhRw.inBuf = nullptr;
  LzhRw.outBuf = nullptr;
  if (!ArchiveNameComesBack()) {
    ArchiveStatus = kDosAccessDenied;
    return false;
  }
  LzhClose();
  DosErase(LzhRw.oldName);
  uint16_t rc = DosRename(LzhArc.name, LzhRw.oldName);
  if (rc == 0) {
    rc = DosOpen(LzhArc.file, LzhRw.oldName, DosMode::ReadOnly);
    // The old archive cannot be read under its new name: it goes back at once.
    if (rc != 0) DosRename(LzhRw.oldName, LzhArc.hostName);
  }
  if (rc != 0) {
    ArchiveStatus = rc;
    ReopenArchive();
    return false;
  }
  LzhRw.active = true;
  rc = DosCreate(LzhRw.newFile, LzhRw.newName);
  if (rc != 0) {
    ArchiveStatus = rc;
    LzhAbortRewrite();
    return false;
  }
  if (!TryGetMem(LzhRw.inBuf, kLzhInputSize) || !TryGetMem(LzhRw.outBuf, kLzhOutputSize)) {
    LzhAbortRewrite();
    ArchiveStatus = kStatusNoMemory;
    return false;
  }
  ArchiveStatus = 0;
  return true;
}

void LzhAbortRewrite() {
  if (LzhRw.newFile.IsOpen()) DosClose(LzhRw.newFile);
  LzhRw.newFile = DosFile{};
  DosErase(LzhRw.newName);
  LzhClose();
  DosRename(LzhRw.oldName, LzhArc.hostName);
  ReleaseBuffers();
  ReopenArchive();
  LzhRw.active = false;
}

void LzhCommitRewrite() {
  const uint8_t endMarker = 0;
  // The end marker is a write like any other: a full disk here fails the rewrite.
  uint16_t rc = DosWrite(LzhRw.newFile, &endMarker, 1);
  if (rc == 0) rc = DosClose(LzhRw.newFile);
  if (rc == 0) {
    LzhRw.newFile = DosFile{};
    rc = DosRename(LzhRw.newName, LzhArc.hostName);
  }
  if (rc != 0) {
    ArchiveStatus = rc;
    LzhAbortRewrite();
    return;
  }
  LzhClose();
  ArchiveStatus = DosErase(LzhRw.oldName);
  ReleaseBuffers();
  LzhRw.active = false;
  // Leading data before the first header (a self-extracting stub) was not copied.
  LzhArc.firstHeader = 0;
  LzhArc.headerPos = 0;
  rc = DosOpen(LzhArc.file, LzhArc.hostName, DosMode::ReadWrite);
  LzhArc.openStatus = rc;
  if (rc != 0) ArchiveStatus = rc;
}

bool LzhCopyMember() {
  const uint32_t start = LzhArc.headerPos;
  LzhHeader h;
  uint32_t dataPos = 0;
  if (!LzhReadHeader(h, dataPos)) {
    // No member where one was expected: stopping keeps it from being dropped silently.
    if (ArchiveStatus == 0) ArchiveStatus = kStatusBadData;
    return false;
  }
  // The member is copied byte for byte: base header, every extended header whatever its
  // type and order, and the packed data. Its header was verified just now; copying the bytes
  // (rather than writing the record back) keeps names over 79 characters, extended headers of
  // other archivers' layouts and level-0 headers with extra bytes intact.
  uint32_t left = LzhArc.headerPos - start;
  uint16_t rc = DosSeek(LzhArc.file, start);
  while (rc == 0 && left > 0) {
    uint32_t chunk = left < kLzhInputSize ? left : kLzhInputSize;
    uint32_t got = 0;
    rc = DosRead(LzhArc.file, LzhRw.inBuf, chunk, &got);
    if (rc == 0 && got != chunk) rc = kDosReadPastEnd;
    if (rc == 0) {
      uint32_t put = 0;
      rc = DosWrite(LzhRw.newFile, LzhRw.inBuf, chunk, &put);
      if (rc == 0 && put != chunk) rc = kDosWriteFault;
    }
    left -= chunk;
  }
  ArchiveStatus = rc;
  return rc == 0;
}

void LzhDeleteMembers(const Text& spec) {
  // A file that did not open as an archive is not rewritten: its members cannot be found,
  // and "keeping every member" of it would leave one 0 byte of a file that was something
  // else. The open's status is given again.
  if (LzhArc.openStatus != 0) {
    ArchiveStatus = LzhArc.openStatus;
    return;
  }
  ArchiveStatus = 0;
  FileSpecList specs;
  InitSpecList(specs);
  if (!AddMaskSpec(spec.first(kLzhMaxName), specs)) {
    ArchiveStatus = kStatusNoMemory;
    FreeSpecList(specs);
    return;
  }
  // The members to drop, in archive order. A listing that matched nothing still leads to a
  // rewrite that keeps every member; one cut short by a memory shortage would drop only some
  // of the matches while reporting success, so it ends the delete with 8 instead.
  LzhDirectory drop;
  LzhInitDirectory(drop);
  LzhReadDirectory(drop, specs);
  if (ArchiveStatus != kStatusNoMemory && LzhBeginRewrite()) {
    ArchiveStatus = DosSeek(LzhArc.file, LzhArc.firstHeader);
    LzhArc.headerPos = LzhArc.firstHeader;
    const LzhEntry* next = drop.first;
    while (ArchiveStatus == 0) {
      const uint32_t start = LzhArc.headerPos;
      LzhHeader h;
      uint32_t dataPos = 0;
      if (!LzhReadHeader(h, dataPos)) break;  // end of the archive, or a bad header
      if (next && next->header.name == h.name) {
        next = next->next;
        continue;
      }
      LzhArc.headerPos = start;
      if (!LzhCopyMember()) break;
    }
    if (ArchiveStatus == 0)
      LzhCommitRewrite();
    else
      LzhAbortRewrite();
  }
  LzhFreeDirectory(drop);
  FreeSpecList(specs);
}

// Adding members (LzhAddMembers, with LzhPackLh5, LzhWriteHeader and LzhHeaderCrc) builds on
// the same rewrite steps: LzhBeginRewrite, a merge of the sorted file list with the kept
// members (each copied with LzhCopyMember from its entry's headerPos), then LzhCommitRewrite
// or LzhAbortRewrite. The packed copies are written to LzhRw.newFile through LzhRw.outBuf.
