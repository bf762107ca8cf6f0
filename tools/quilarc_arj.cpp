// quilarc, ARJ side: list, extract, test, delete, add and signatures through the ARJ engine.
#include <cstdio>
#include <vector>

#include "arcsupport/arcsupport.h"
#include "arj/arj.h"
#include "arj/arjcodec.h"
#include "dos/dos.h"
#include "main/strip.h"
#include "tools/quilarc.h"
#include "tools/quilarc_common.h"

namespace {

// Opens the archive and lists it with "*.*"; the directory holds the entries read before any
// failure.
uint16_t OpenAndList(ArjEngine& arc, const Text& archive, ArjDirectory& dir) {
  if (uint16_t rc = ArjOpen(arc, archive)) return rc;
  FileSpecList all;
  InitSpecList(all);
  if (!AddMaskSpec(Text("*.*"), all)) {
    FreeSpecList(all);
    return kStatusNoMemory;
  }
  const uint16_t rc = ArjReadDirectory(arc, dir, all);
  FreeSpecList(all);
  return rc;
}

// The `v` columns of one member: the method's name ("garbled" marks an encrypted one), the
// version of ARJ that wrote it, and the DOS attributes of its stored mode.
Text ListLine(const ArjEntry& e) {
  QuilarcColumns c;
  const ArjCodec* codec = ArjCodecOf(e.method);
  c.method = codec ? Text(codec->name) : Text("m") + NumText(e.method);
  if (e.flags & 0x01) c.method = Text("garbled");
  c.version = Text("A") + NumText(e.version);
  c.unpacked = e.originalSize;
  c.packed = e.packedSize;
  c.crc = e.crc;
  c.dosDate = static_cast<uint16_t>(e.stamp >> 16);
  c.dosTime = static_cast<uint16_t>(e.stamp);
  c.attr = e.attr;
  c.name = e.name;
  return QuilarcColumnsLine(c);
}

unsigned List(const Text& archive, bool columns) {
  ArjEngine arc;
  ArjDirectory dir;
  const uint16_t status = OpenAndList(arc, archive, dir);
  for (const ArjEntry* e = dir.first; e; e = e->next)
    QuilarcLine(columns ? ListLine(*e) : Text(e->name));
  ArjFreeDirectory(dir);
  ArjClose(arc);
  return status;
}

unsigned Extract(const Text& archive, const char* target) {
  ArjEngine arc;
  ArjDirectory dir;
  uint16_t status = OpenAndList(arc, archive, dir);
  if (dir.first) {
    const uint16_t rc = QuilarcInDir(target, [&] { return ArjExtractMembers(arc, dir, 0); });
    if (rc != 0) status = rc;
  }
  ArjFreeDirectory(dir);
  ArjClose(arc);
  return status;
}

// Every member on its own into a scratch directory, one line per member: its status, its name.
unsigned Test(const Text& archive) {
  ArjEngine arc;
  ArjDirectory dir;
  const uint16_t listing = OpenAndList(arc, archive, dir);
  uint16_t first = 0;
  if (dir.first) {
    first = QuilarcInScratch([&] {
      uint16_t failed = 0;
      for (ArjEntry* e = dir.first; e; e = e->next) {
        const Text out = ArjOutputPath(e->name);
        const uint16_t st = ArjIsDirectoryEntry(*e) ? 0 : ArjExtractEntry(arc, *e, out, 0);
        if (st != 0 && failed == 0) failed = st;
        char b[16];
        std::snprintf(b, sizeof b, "%5u  ", st);
        QuilarcLine(Text(b) + Text(e->name));
        DosErase(out);
      }
      return failed;
    });
  }
  ArjFreeDirectory(dir);
  ArjClose(arc);
  return first != 0 ? first : listing;
}

// One signature line per member (or per member stored as name), from the headers: ARJ keeps
// each member's CRC-32, so no data is read.
unsigned Signatures(const Text& archive, const char* name) {
  ArjEngine arc;
  ArjDirectory dir;
  const uint16_t listing = OpenAndList(arc, archive, dir);
  bool any = false;
  for (const ArjEntry* e = dir.first; e; e = e->next) {
    if (ArjIsDirectoryEntry(*e) || !QuilarcNameIs(e->name, name)) continue;
    any = true;
    QuilarcLine(SignatureLine({e->originalSize, e->crc}, e->name));
  }
  ArjFreeDirectory(dir);
  ArjClose(arc);
  if (listing == 0 && !any) return kStatusNoMatch;
  return listing;
}

// Before `d` and `a`: the archive locked (as a run locks its upload), then what a killed
// rewrite left next to it finished. 0, or the lock's status.
uint16_t LockAndRecover(const Text& archive) {
  if (uint16_t rc = ArjLockArchive(archive, kQuilarcLockWaitMs)) return rc;
  ArjRecoverArchive(archive);
  return 0;
}

// The members the masks match, in one rewrite; nothing when one of the masks matches none.
unsigned Delete(const Text& archive, int masks, char** mask) {
  if (uint16_t rc = LockAndRecover(archive)) return rc;
  ArjEngine arc;
  ArjDirectory dir;
  uint16_t status = OpenAndList(arc, archive, dir);
  if (status == 0) {
    std::vector<uint32_t> positions;
    status = QuilarcPickPositions(
        dir.first, [](const ArjEntry& e) { return Text(e.name); },
        [](const ArjEntry& e) { return e.headerPos; }, masks, mask, &positions);
    if (status == 0) status = ArjDeleteEntries(arc, positions.data(), positions.size());
  }
  ArjFreeDirectory(dir);
  ArjClose(arc);
  return status;
}

// Adds the files the specification finds; a missing archive is started as an empty one and
// erased again when the add fails. An existing file is never replaced.
unsigned Add(const Text& archive, const Text& spec) {
  if (uint16_t rc = LockAndRecover(archive)) return rc;
  DosFile probe;
  uint16_t rc = DosOpen(probe, archive, DosMode::ReadOnly);
  bool created = false;
  if (rc == 0) {
    DosClose(probe);
  } else if (rc == kDosFileNotFound) {
    if ((rc = ArjCreateEmpty(archive)) != 0) return rc;
    created = true;
  }
  ArjEngine arc;
  uint16_t status = ArjOpen(arc, archive);
  if (status == 0) status = ArjAddMembers(arc, spec);
  ArjClose(arc);
  if (status != 0 && created) DosErase(archive);
  return status;
}

}  // namespace

unsigned QuilarcArj(char cmd, int nargs, char** args) {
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

bool QuilarcIsArj(const char* path) {
  // The engine's own open: the main header at the start or behind a self-extracting program.
  ArjEngine arc;
  const bool ok = ArjOpen(arc, Text(path)) == 0;
  ArjClose(arc);
  return ok;
}
