// quilarc, ZIP side: list, extract, test and delete through the ZIP engine.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "arcsupport/arcsupport.h"
#include "dos/console.h"
#include "tools/quilarc.h"
#include "zip/zip.h"

namespace {

// Opens the archive and reads its whole directory; the status tells how far it got.
void OpenAndRead(const Text& archive, ZipDirectory& dir) {
  ZipInitDirectory(dir);
  ZipOpen(archive);
  if (ArchiveStatus != 0) return;
  FileSpecList all;
  InitSpecList(all);
  if (!AddMaskSpec("*.*", all)) {
    ArchiveStatus = kStatusNoMemory;
    return;
  }
  ZipReadDirectory(dir, all);
  FreeSpecList(all);
}

unsigned List(const Text& archive) {
  ZipDirectory dir;
  OpenAndRead(archive, dir);
  uint16_t status = ArchiveStatus;
  for (const ZipEntry* e = dir.head; e; e = e->next) ConWrite(e->name + "\n");
  ZipFreeDirectory(dir);
  ZipClose();
  return status;
}

unsigned Extract(const Text& archive, const char* into) {
  ZipDirectory dir;
  OpenAndRead(archive, dir);
  uint16_t status = ArchiveStatus;
  if (status == 0) {
    Text home = DosFullCurDir();
    if (into) status = DosChangeDir(Text(into));
    if (status == 0) {
      ZipExtractMembers(dir);
      status = ArchiveStatus;
      if (into) DosChangeDir(home);
    }
  }
  ZipFreeDirectory(dir);
  ZipClose();
  return status;
}

// A scratch directory for the test: a fresh one below the current directory.
bool MakeScratch(Text& scratch) {
  for (int i = 0; i < 100; ++i) {
    long tag = (static_cast<long>(getpid()) * 100 + i) % 100000000L;
    Text name = Text("Q") + NumText(tag % 10000000L);
    if (DosMkDir(name) == 0) {
      scratch = name;
      return true;
    }
  }
  return false;
}

unsigned TestArchive(const Text& archive) {
  ZipDirectory dir;
  OpenAndRead(archive, dir);
  uint16_t status = ArchiveStatus;
  Text scratch;
  if (status == 0 && !MakeScratch(scratch)) status = kDosAccessDenied;
  if (status == 0) {
    Text home = DosFullCurDir();
    status = DosChangeDir(scratch);
    if (status == 0) {
      // Every member is tested, each extracted and erased again; the first failure is the
      // command's status.
      for (const ZipEntry* e = dir.head; e; e = e->next) {
        Text out = OutputName(e->name);
        ZipExtractEntry(e->record, out);
        uint16_t s = ArchiveStatus;
        if (!out.empty()) DosErase(out);
        ConWrite(e->name + " " + NumText(s) + "\n");
        if (status == 0) status = s;
      }
      DosChangeDir(home);
    }
    DosRmDir(scratch);
  }
  ZipFreeDirectory(dir);
  ZipClose();
  return status;
}

unsigned Delete(const Text& archive, const Text& name) {
  ZipOpen(archive);
  uint16_t status = ArchiveStatus;
  if (status == 0) {
    ZipDeleteMembers(name);
    status = ArchiveStatus;
  }
  ZipClose();
  return status;
}

}  // namespace

unsigned QuilarcZip(char cmd, int nargs, char** args) {
  Text archive(args[0]);
  switch (cmd) {
    case 'l':
      return List(archive);
    case 'x':
      return Extract(archive, nargs > 1 ? args[1] : nullptr);
    case 't':
      return TestArchive(archive);
    case 'd':
      return Delete(archive, Text(args[1]));
    case 'a':
      // The ZIP add arrives with the deflate compressor; until then it changes nothing.
      ConWrite("quilarc: adding to a ZIP archive is not available yet\n");
      ZipAddMembers(Text(args[1]));
      return ArchiveStatus;
    default:
      return 1;
  }
}
