// quilarc, ZIP side: list, extract, test, delete and add through the ZIP engine.
#include <vector>

#include "arcsupport/arcsupport.h"
#include "main/strip.h"
#include "tools/quilarc.h"
#include "tools/quilarc_common.h"
#include "zip/zip.h"
#include "zip/zipmethods.h"

namespace {

// Opens the archive and reads its whole directory; the status tells how far it got.
uint16_t OpenAndRead(const Text& archive, ZipDirectory& dir) {
  ZipInitDirectory(dir);
  if (uint16_t e = ZipOpen(archive)) return e;
  FileSpecList all;
  InitSpecList(all);
  uint16_t status = kStatusNoMemory;
  if (AddMaskSpec("*.*", all)) status = ZipReadDirectory(dir, all);
  FreeSpecList(all);
  return status;
}

// The same for the commands that read member data: an archive whose members share bytes is
// damaged (9964) before any member is decoded, so that a ZIP bomb of central records
// pointing into one member writes nothing; so is one whose member has another name in its
// local header than in its central record (another archiver would give it the other name).
uint16_t OpenAndReadForData(const Text& archive, ZipDirectory& dir) {
  uint16_t status = OpenAndRead(archive, dir);
  if (status == 0) status = ZipCheckOverlap(dir);
  if (status == 0) status = ZipCheckLocalNames(dir);
  return status;
}

// A method's short name for the `v` columns.
// The engine's methods are named by its table; the others as other archivers name them.
Text MethodName(uint16_t method) {
  if (const ZipMethod* m = ZipFindMethod(method)) return m->name;
  switch (method) {
    case 7: return "token";
    case 14: return "lzma";
    case 93: return "zstd";
    case 95: return "xz";
    case 98: return "ppmd";
    case 99: return "aes";
    default: return Text("m") + NumText(method);
  }
}

// The `v` columns of one member; the uncompressed size is the whole Zip64 one.
Text ListLine(const ZipEntry& e) {
  const CentralRecord& r = e.record;
  QuilarcColumns c;
  c.method = MethodName(r.method);
  unsigned v = r.versionNeeded & 0xFF;
  c.version = Text("v") + NumText(v / 10) + "." + NumText(v % 10);
  c.unpacked = static_cast<uint64_t>(r.uncompressedHigh) << 32 | r.uncompressedSize;
  c.packed = r.compressedSize;
  c.crc = r.crc32;
  c.dosDate = r.modDate;
  c.dosTime = r.modTime;
  c.attr = static_cast<uint8_t>(r.externalAttributes);
  c.name = e.name;
  return QuilarcColumnsLine(c);
}

// `l` (names only) or `v` (columns).
unsigned List(const Text& archive, bool columns) {
  ZipDirectory dir;
  uint16_t status = OpenAndRead(archive, dir);
  for (const ZipEntry* e = dir.head; e; e = e->next)
    QuilarcLine(columns ? ListLine(*e) : Text(e->name));
  ZipFreeDirectory(dir);
  ZipClose();
  return status;
}

// One signature line per member (or per member stored as name), from the central directory:
// no member data is read. Directory entries have none.
unsigned Signatures(const Text& archive, const char* name) {
  ZipDirectory dir;
  uint16_t status = OpenAndRead(archive, dir);
  bool any = false;
  for (const ZipEntry* e = dir.head; e; e = e->next) {
    if (ZipSide::IsDirectory(*e) || !QuilarcNameIs(e->name, name)) continue;
    any = true;
    QuilarcLine(SignatureLine({ZipSide::WholeSize(*e), ZipSide::Crc(*e)}, e->name));
  }
  if (status == 0 && !any) status = kStatusNoMatch;
  ZipFreeDirectory(dir);
  ZipClose();
  return status;
}

unsigned Extract(const Text& archive, const char* into) {
  ZipDirectory dir;
  uint16_t status = OpenAndReadForData(archive, dir);
  if (status == 0) {
    status = QuilarcInDir(into, [&] { return ZipExtractMembers(dir); });
  }
  ZipFreeDirectory(dir);
  ZipClose();
  return status;
}

unsigned TestArchive(const Text& archive) {
  ZipDirectory dir;
  uint16_t status = OpenAndReadForData(archive, dir);
  if (status == 0) {
    // Every member is tested, each extracted and erased again; the first failure is the
    // command's status.
    status = QuilarcInScratch([&] {
      uint16_t first = 0;
      for (const ZipEntry* e = dir.head; e; e = e->next) {
        Text out = OutputName(e->name);
        const uint16_t s = ZipExtractEntry(e->record, out);
        if (!out.empty()) DosErase(out);
        QuilarcLine(e->name + " " + NumText(s));
        if (first == 0) first = s;
      }
      return first;
    });
  }
  ZipFreeDirectory(dir);
  ZipClose();
  return status;
}

// The members the masks match, in one rewrite; nothing when one of the masks matches none.
unsigned Delete(const Text& archive, int masks, char** mask) {
  if (uint16_t rc = QuilarcLockAndRecover(archive, ZipLockArchive, ZipRecoverArchive)) return rc;
  ZipDirectory dir;
  uint16_t status = OpenAndRead(archive, dir);
  if (status == 0) {
    std::vector<uint32_t> offsets;
    status = QuilarcPickPositions(
        dir.head, [](const ZipEntry& e) { return Text(e.name); },
        [](const ZipEntry& e) { return e.record.localHeaderOffset; }, masks, mask, &offsets);
    ZipFreeDirectory(dir);  // the rewrite reads the directory again, with its buffers
    if (status == 0) status = ZipDeleteEntries(offsets.data(), offsets.size());
  }
  ZipFreeDirectory(dir);
  ZipClose();
  return status;
}

// Adds the files the specification finds (deflated, or stored when that is not smaller).
unsigned Add(const Text& archive, const Text& spec) {
  if (uint16_t rc = QuilarcLockAndRecover(archive, ZipLockArchive, ZipRecoverArchive)) return rc;
  uint16_t status = ZipOpen(archive);
  if (status == 0) status = ZipAddMembers(spec);
  ZipClose();
  return status;
}

}  // namespace

unsigned QuilarcZip(char cmd, int nargs, char** args) {
  Text archive(args[0]);
  switch (cmd) {
    case 'l':
    case 'v':
      return List(archive, cmd == 'v');
    case 'x':
      return Extract(archive, nargs > 1 ? args[1] : nullptr);
    case 't':
      return TestArchive(archive);
    case 'd':
      return Delete(archive, nargs - 1, args + 1);
    case 'a':
      return QuilarcAddBare(archive, Text(args[1]), Add);
    case 's':
      return Signatures(archive, nargs > 1 ? args[1] : nullptr);
    default:
      return 1;
  }
}
