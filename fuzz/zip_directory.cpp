// libFuzzer target: opening an arbitrary file as a ZIP archive and reading its whole central
// directory, with and without extra fields and comments (byte 0 picks the options), Zip64 end
// records and fields and a program in front of the archive included; then the rewrite's checks
// of the same file while it is open, the readers' overlap check of the directory read, the
// way to every entry's data, and a rewrite keeping every member. Every run must end with
// a status, every entry's name must be at most 79 characters without a NUL, the check must
// leave the engine's state as it found it, and the directory and everything the engine
// allocated must be released again.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "arcsupport/arcsupport.h"
#include "dos/dos.h"
#include "zip/zip.h"
#include "zip/zipint.h"

namespace {

// The archive in a directory of its own, under a DOS name, so that a rewrite can put its new
// archive next to it.
std::string Path() {
  char tmpl[] = "/tmp/fuzz-zipdir-XXXXXX";
  if (!mkdtemp(tmpl)) abort();
  return std::string(tmpl) + "/F.ZIP";
}

// Whether a second end record signature lies in the last 64 bytes before the real one: the
// end-record search takes the first signature of its last window, so a kept central record
// whose extra field holds one (here only a fuzzed one does) is read as an empty directory.
bool EndSignatureInLastWindow(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) abort();
  std::string z;
  char b[4096];
  for (size_t got; (got = fread(b, 1, sizeof b, f)) > 0;) z.append(b, got);
  fclose(f);
  const size_t from = z.size() > 64 ? z.size() - 64 : 0;
  const size_t first = z.find("PK\x05\x06", from);
  return first != std::string::npos && z.find("PK\x05\x06", first + 1) != std::string::npos;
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
    uint16_t options = 0;
    if (data[0] & 1) options |= OptReadExtras;
    if (data[0] & 2) options |= OptReadComments;
    FileSpecList specs;
    InitSpecList(specs);
    AddMaskSpec(data[0] & 4 ? "*.TXT" : "*.*", specs);
    ZipDirectory dir;
    ZipInitDirectory(dir);
    const uint16_t readStatus = ZipReadDirectory(ZipDefaultEngine(), dir, specs, options);
    unsigned n = 0;
    for (ZipEntry* e = dir.head; e; e = e->next) {
      if (!e->selected || e->name.size() > 79) abort();
      if (std::memchr(e->name.view().data(), 0, e->name.view().size())) abort();
      // The whole stored name is held exactly when the held one is not all of it.
      if (e->fullName() && !(data[0] & 1)) abort();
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
    if (readStatus == 0 && (data[0] & 4) == 0 && ZipCheckArchive(Text(path)) == 0 && overlap != 0)
      abort();
    // A rewrite that keeps every member of a sound archive (Zip64 records and fields, data
    // descriptors and a program in front included) writes one the check finds sound again,
    // with as many members.
    const bool rewrite =
        readStatus == 0 && (data[0] & 36) == 32 && ZipCheckArchive(Text(path)) == 0;
    ZipFreeDirectory(dir);
    FreeSpecList(specs);
    if (rewrite) {
      ZipDeleteEntries(nullptr, 0);
      if (ArchiveStatus == 0) {
        if (ZipCheckArchive(Text(path)) != 0) abort();
        InitSpecList(specs);
        AddMaskSpec("*.*", specs);
        ZipReadDirectory(dir, specs);
        const bool same = ArchiveStatus == 0 && dir.count == n;
        if (!same && !(ArchiveStatus == kStatusNoMatch && EndSignatureInLastWindow(path))) abort();
        ZipFreeDirectory(dir);
        FreeSpecList(specs);
      } else if (ArchiveStatus != kStatusNoMemory && ArchiveStatus != kStatusBadData &&
                 ArchiveStatus != kDosReadPastEnd) {
        abort();
      }
    }
  }
  ZipClose();
  if (DosHeapInUse() != heap) abort();
  return 0;
}
