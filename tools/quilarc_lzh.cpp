// quilarc, LZH side: list, extract, test, delete and add through the LZH engine.
#include <cstdio>
#include <vector>

#include "arcsupport/arcsupport.h"
#include "dos/dos.h"
#include "lzh/lzh.h"
#include "main/strip.h"
#include "tools/quilarc.h"
#include "tools/quilarc_common.h"

namespace {

// Opens the archive and lists it with "*.*". Returns the listing's status (0 for an archive
// with no members); the directory
// holds the entries read before any failure.
uint16_t OpenAndList(LzhEngine& lzh, const Text& archive, LzhDirectory& dir) {
  if (uint16_t rc = LzhOpen(lzh, archive)) return rc;
  FileSpecList all;
  InitSpecList(all);
  LzhInitDirectory(dir);
  if (!AddMaskSpec(Text("*.*"), all)) {
    FreeSpecList(all);
    return kStatusNoMemory;
  }
  const uint16_t status = LzhReadDirectory(lzh, dir, all);
  FreeSpecList(all);
  // "*.*" takes every member: no match means an archive with no members (an empty file, the
  // end marker alone), which lists, extracts and tests clean with nothing to show.
  return status == kStatusNoMatch ? uint16_t{0} : status;
}

// The `v` columns of one member.
Text ListLine(const LzhEntry& e) {
  const LzhHeader& h = e.header;
  QuilarcColumns c;
  c.method = Text(std::string_view(h.method, sizeof h.method));
  c.version = Text("L") + NumText(h.level);
  c.unpacked = h.unpackedSize;
  c.packed = h.packedSize;
  c.crc = h.crc;
  c.crcDigits = 4;
  c.dosDate = h.dosDate;
  c.dosTime = h.dosTime;
  c.attr = h.attr;
  c.name = h.name;
  return QuilarcColumnsLine(c);
}

// `l` (names only) or `v` (columns).
unsigned List(const Text& archive, bool columns) {
  LzhEngine lzh;
  LzhDirectory dir;
  uint16_t status = OpenAndList(lzh, archive, dir);
  for (const LzhEntry* e = dir.first; e; e = e->next)
    QuilarcLine(columns ? ListLine(*e) : e->header.name);
  LzhFreeDirectory(dir);
  LzhClose(lzh);
  return status;
}

unsigned Extract(const Text& archive, const char* target) {
  LzhEngine lzh;
  LzhDirectory dir;
  uint16_t status = OpenAndList(lzh, archive, dir);
  if (dir.first) {
    uint16_t rc = QuilarcInDir(target, [&] {
      return LzhExtractMembers(lzh, dir, 0);
    });
    if (rc != 0) status = rc;
  }
  LzhFreeDirectory(dir);
  LzhClose(lzh);
  return status;
}

// Every member on its own into a scratch directory, one line per member: its status, its
// name. The result is the first member's failure, else the listing's status.
unsigned Test(const Text& archive) {
  LzhEngine lzh;
  LzhDirectory dir;
  uint16_t listing = OpenAndList(lzh, archive, dir);
  uint16_t first = 0;
  if (dir.first) {
    first = QuilarcInScratch([&] {
      uint16_t failed = 0;
      for (LzhEntry* e = dir.first; e; e = e->next) e->selected = 0;
      for (LzhEntry* e = dir.first; e; e = e->next) {
        e->selected = 1;
        uint16_t st = LzhExtractMembers(lzh, dir, 0);
        e->selected = 0;
        if (st != 0 && failed == 0) failed = st;
        char b[16];
        std::snprintf(b, sizeof b, "%5u  ", st);
        QuilarcLine(Text(b) + e->header.name);
        DosErase(LzhOutputPath(e->header.name));
      }
      return failed;
    });
  }
  LzhFreeDirectory(dir);
  LzhClose(lzh);
  return first != 0 ? first : listing;
}

// The copies pass through this buffer for their CRC-32.
uint8_t gCrcBuffer[32768];

// One signature line per member (or per member stored as name): each extracted on its own into
// a scratch directory, the CRC-32 taken from the copy, the copy erased. A member that does not
// extract clean gets no line (a note on standard error instead); the first such failure is the
// result, else the listing's status.
unsigned Signatures(const Text& archive, const char* name) {
  LzhEngine lzh;
  LzhDirectory dir;
  uint16_t listing = OpenAndList(lzh, archive, dir);
  uint16_t first = 0;
  bool any = false;
  if (dir.first) {
    first = QuilarcInScratch([&] {
      uint16_t failed = 0;
      int number = 0;
      for (LzhEntry* e = dir.first; e; e = e->next) e->selected = 0;
      for (LzhEntry* e = dir.first; e; e = e->next) {
        ++number;
        if (LzhIsDirectoryEntry(*e) || !QuilarcNameIs(e->header.name, name)) continue;
        any = true;
        e->selected = 1;
        uint16_t st = LzhExtractMembers(lzh, dir, 0);
        e->selected = 0;
        const Text out = LzhOutputPath(e->header.name);
        StripSignature sig;
        if (st == 0) st = FileCrc32(out, gCrcBuffer, sizeof gCrcBuffer, &sig.size, &sig.crc);
        if (st == 0 && sig.size != e->header.unpackedSize) st = kStatusBadData;
        if (st == 0) {
          QuilarcLine(SignatureLine(sig, e->header.name));
        } else {
          QuilarcError("member %d: no signature (status %u)", number, st);
          if (failed == 0) failed = st;
        }
        DosSetAttr(out, kAttrArchive);  // a copy given the read-only attribute is erased too
        DosErase(out);
      }
      return failed;
    });
  }
  LzhFreeDirectory(dir);
  LzhClose(lzh);
  if (first != 0) return first;
  if (listing == 0 && !any) return kStatusNoMatch;
  return listing;
}

// The members the masks match, in one rewrite; nothing when one of the masks matches none.
unsigned Delete(const Text& archive, int masks, char** mask) {
  if (uint16_t rc = QuilarcLockAndRecover(archive, LzhLockArchive, LzhRecoverArchive)) return rc;
  LzhEngine lzh;
  LzhDirectory dir;
  uint16_t status = OpenAndList(lzh, archive, dir);
  if (status == 0) {
    std::vector<uint32_t> positions;
    status = QuilarcPickPositions(
        dir.first, [](const LzhEntry& e) { return Text(e.header.name); },
        [](const LzhEntry& e) { return e.headerPos; }, masks, mask, &positions);
    LzhFreeDirectory(dir);  // the rewrite reads the headers again
    if (status == 0) status = LzhDeleteEntries(lzh, positions.data(), positions.size());
  }
  LzhFreeDirectory(dir);
  LzhClose(lzh);
  return status;
}

// Adds the files the specification finds. A missing archive is made first as an empty one
// (the end marker alone), and erased again when the add fails, so that `a` also starts a new
// archive; an existing file is never replaced.
unsigned Add(const Text& archive, const Text& spec) {
  if (uint16_t rc = QuilarcLockAndRecover(archive, LzhLockArchive, LzhRecoverArchive)) return rc;
  DosFile probe;
  uint16_t rc = DosOpen(probe, archive, DosMode::ReadOnly);
  bool created = false;
  if (rc == 0) {
    DosClose(probe);
  } else if (rc == kDosFileNotFound) {
    rc = DosCreate(probe, archive);
    if (rc != 0) return rc;
    const uint8_t endMarker = 0;
    rc = DosWrite(probe, &endMarker, 1);
    uint16_t closed = DosClose(probe);
    if (rc == 0) rc = closed;
    if (rc != 0) {
      DosErase(archive);
      return rc;
    }
    created = true;
  }
  LzhEngine lzh;
  LzhOpen(lzh, archive);
  const uint16_t status = LzhAddMembers(lzh, spec);
  LzhClose(lzh);
  if (status != 0 && created) DosErase(archive);
  return status;
}

}  // namespace

unsigned QuilarcLzh(char cmd, int nargs, char** args) {
  const Text archive(args[0]);
  switch (cmd) {
    case 'l':
    case 'v':
      return List(archive, cmd == 'v');
    case 'x':
      return Extract(archive, nargs > 1 ? args[1] : nullptr);
    case 't':
      return Test(archive);
    case 'd':
      return Delete(archive, nargs - 1, args + 1);
    case 'a':
      return QuilarcAddBare(archive, Text(args[1]), Add);
    case 's':
      return Signatures(archive, nargs > 1 ? args[1] : nullptr);
    default:
      return kStatusUnsupported;
  }
}
