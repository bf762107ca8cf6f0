// libFuzzer target: opening an arbitrary file as a ZIP archive and reading its whole central
// directory, with and without extra fields and comments (byte 0 picks the options), Zip64 end
// records and fields and a program in front of the archive included; then the rewrite's checks
// of the same file while it is open, the readers' overlap check of the directory read, and the
// way to every entry's data. Every run must end with
// a status, every entry's name must be at most 79 characters without a NUL, the check must
// leave the engine's state as it found it, and the directory and everything the engine
// allocated must be released again.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "arcsupport/arcsupport.h"
#include "dos/dos.h"
#include "zip/zip.h"
#include "zip/zipint.h"

namespace {

std::string Path() {
  char tmpl[] = "/tmp/fuzz-zipdir-XXXXXX";
  int fd = mkstemp(tmpl);
  if (fd < 0) abort();
  close(fd);
  return tmpl;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = Path();
  if (size < 1) return 0;
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) abort();
  if (size > 1 && fwrite(data + 1, 1, size - 1, f) != size - 1) abort();
  fclose(f);
  const size_t heap = DosHeapInUse();
  ZipOpen(Text(path));
  const uint16_t opened = ArchiveStatus;
  (void)ZipCheckArchive(Text(path));
  if (ArchiveStatus != opened) abort();
  if (ArchiveStatus == 0) {
    uint16_t saved = ArchiveOptions;
    if (data[0] & 1) SetOptions(OptReadExtras);
    if (data[0] & 2) SetOptions(OptReadComments);
    FileSpecList specs;
    InitSpecList(specs);
    AddMaskSpec(data[0] & 4 ? "*.TXT" : "*.*", specs);
    ZipDirectory dir;
    ZipInitDirectory(dir);
    ZipReadDirectory(dir, specs);
    unsigned n = 0;
    const uint16_t readStatus = ArchiveStatus;
    for (ZipEntry* e = dir.head; e; e = e->next) {
      if (!e->selected || e->name.size() > 79) abort();
      if (std::memchr(e->name.view().data(), 0, e->name.view().size())) abort();
      // The whole stored name is held exactly when the held one is not all of it.
      if (e->fullName && !(data[0] & 1)) abort();
      ++n;
      (void)OutputName(e->name);
      if (data[0] & 8) (void)ZipSeekMemberData(e->record);
    }
    if (n != dir.count) abort();
    if (readStatus == 0 && n == 0) abort();
    if (data[0] & 16) {
      bool ok = ZipRewriteSupported();
      if (ok != (ArchiveStatus == 0)) abort();
    }
    // The readers' overlap check: a verdict, in ArchiveStatus too, and one that agrees with
    // the rewrite's check wherever that one finds the layout sound.
    const uint16_t overlap = ZipCheckOverlap(dir);
    if (overlap != ArchiveStatus) abort();
    if (overlap != 0 && overlap != kStatusBadData && overlap != kStatusNoMemory) abort();
    if (readStatus == 0 && (data[0] & 4) == 0 && ZipCheckArchive(Text(path)) == 0 && overlap != 0) abort();
    ZipFreeDirectory(dir);
    FreeSpecList(specs);
    ArchiveOptions = saved;
  }
  ZipClose();
  if (DosHeapInUse() != heap) abort();
  return 0;
}
