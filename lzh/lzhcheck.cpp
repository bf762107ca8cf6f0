// The checks a rewrite's transaction runs on an LZH file (the archive before it is rewritten,
// a leftover before it is taken back, the new archive before it replaces the old one): each
// opens the file in a fresh engine of its own, so the engine of the rewrite under way is not
// touched.
#include <cstring>
#include <vector>

#include "arcsupport/arcsupport.h"
#include "arcsupport/rewrite.h"
#include "dos/dos.h"
#include "lzh/crc16.h"
#include "lzh/lh5/lh5enc.h"
#include "lzh/lzh.h"
#include "lzh/lzhconst.h"
#include "lzh/lzhint.h"

namespace {

// Reads the members of the engine's open archive from its first header to the end, each header
// checked, each member's data inside the file (size bytes). complete: the file must end with an
// end marker as its last byte.
uint16_t CheckMembers(LzhEngine& lzh, uint32_t size, bool complete) {
  lzh.arc.headerPos = lzh.arc.firstHeader;
  for (;;) {
    const uint32_t start = lzh.arc.headerPos;
    LzhHeader h;
    uint32_t dataPos = 0;
    if (LzhReadHeader(lzh, h, dataPos)) {
      if (lzh.arc.headerPos > size) return kDosReadPastEnd;  // the member runs past the file's end
      continue;
    }
    if (ArchiveStatus != 0) return ArchiveStatus;
    // The end: the end marker at start, or the end of the file without one.
    if (start >= size) return complete ? uint16_t{kStatusBadData} : kDosOk;
    return complete && start + 1 != size ? uint16_t{kStatusBadData} : kDosOk;
  }
}

// The check of a file as an LZH archive a rewrite can take whole (an empty file or the end
// marker alone included: an archive with no members, as deleting every member leaves it); with
// complete, only one as this engine writes it: members from offset 0 and an end marker as the
// last byte. That is what the new archive must be before it is taken back: an unfinished one
// can read as an archive that ends early (the room kept for the header of a member being
// packed is zeros, the end marker), but never has its end marker last. The file is opened in
// an engine of the check's own; ArchiveStatus is given back as it was.
uint16_t CheckFile(const Text& path, bool complete) {
  const uint16_t savedStatus = ArchiveStatus;
  LzhEngine lzh;
  LzhOpen(lzh, path);
  uint16_t verdict = ArchiveStatus;
  uint32_t size = 0;
  if (lzh.arc.file.IsOpen() && (verdict == 0 || verdict == kStatusNotLzh)) {
    uint16_t e = DosFileSize(lzh.arc.file, &size);
    if (e != 0) verdict = e;
  }
  if (verdict == kStatusNotLzh) {
    uint8_t first = 1;
    uint32_t got = 0;
    if (size == 0 && !complete)
      verdict = kDosOk;
    else if (size == 1 && DosSeek(lzh.arc.file, 0) == 0 &&
             DosRead(lzh.arc.file, &first, 1, &got) == 0 && got == 1 && first == 0)
      verdict = kDosOk;
  } else if (verdict == 0) {
    verdict = complete && lzh.arc.firstHeader != 0 ? uint16_t{kStatusBadData}
                                                    : CheckMembers(lzh, size, complete);
  }
  LzhClose(lzh);
  ArchiveStatus = savedStatus;
  return verdict;
}
}  // namespace

uint16_t LzhCheckSound(const Text& path) { return CheckFile(path, false); }
uint16_t LzhCheckComplete(const Text& path) { return CheckFile(path, true); }
