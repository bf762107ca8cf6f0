// Extracting ARJ members: each file goes to the current directory under the last part of its
// name, through the codec of its method, gets the member's time stamp and attributes, and its
// CRC-32 is checked.
#include <cstring>

#include "arcsupport/arcsupport.h"
#include "arcsupport/pathsep.h"
#include "arj/arj.h"
#include "arj/arjcodec.h"
#include "arj/arjconst.h"
#include "dos/dos.h"

namespace {

uint16_t Done(uint16_t status) {
  ArchiveStatus = status;
  return status;
}

// Releases what one extraction allocated, on every way out.
struct Work {
  uint8_t* in = nullptr;
  void* area = nullptr;
  size_t areaSize = 0;
  ~Work() {
    FreeMemAndClear(in, kArjIoSize);
    FreeMemAndClear(area, areaSize);
  }
};

}  // namespace

bool ArjIsDirectoryEntry(const ArjEntry& e) {
  return e.fileType == kArjDirectory || e.fileType == kArjLabel || e.fileType == kArjChapter ||
         (!e.name.empty() && e.name[e.name.size() - 1] == '\\');
}

Text ArjOutputPath(const Text& memberName) { return BaseName(ToBackslashes(memberName.first(79))); }

uint16_t ArjExtractEntry(ArjEngine& arc, const ArjEntry& e, const Text& path, uint16_t options) {
  if (arc.openStatus != 0) return Done(arc.openStatus);
  // Everything that refuses the member is found before the output file is created, so that
  // an existing file of its name is neither truncated nor erased.
  if (e.flags & kArjGarbled) return Done(kStatusEncrypted);
  if (e.flags & (kArjVolume | kArjExtFile)) return Done(kStatusMultiVolume);
  const ArjCodec* codec = ArjCodecOf(e.method);
  if (!codec) return Done(kStatusUnsupported);
  Work w;
  w.areaSize = codec->workSize();
  if (!TryGetMem(w.in, kArjIoSize) || (w.areaSize && !TryGetMem(w.area, w.areaSize))) {
    if (!w.area) w.areaSize = 0;
    return Done(kStatusNoMemory);
  }
  uint16_t rc = DosSeek(arc.file, e.dataPos);
  if (rc != 0) return Done(rc);
  DosFile f;
  rc = CreateOutputFile(f, path, options);
  if (rc != 0) {
    if (rc != kDosPathNotFound && rc != kDosInvalidDrive && rc != kDosWriteFault &&
        rc != kDosDriveNotReady)
      rc = kStatusCannotCreate;
    return Done(rc);
  }
  ArjStream s;
  s.in = &arc.file;
  s.packedSize = e.packedSize;
  s.originalSize = e.originalSize;
  s.out = &f;
  rc = codec->decode(s, w.area, w.in);
  DosSetFTime(f, e.stamp);
  const uint16_t closed = DosClose(f);
  if (rc == 0) rc = closed;
  if (rc == 0 && ~s.crcReg != e.crc) rc = kStatusCrc;
  if (rc != 0) {
    // A copy that is not the member does not stay.
    DosErase(path);
    return Done(rc);
  }
  // The copy gets the member's attributes except read-only (the later steps erase or replace
  // extracted copies); the archive keeps the attribute.
  DosSetAttr(path, static_cast<uint8_t>((e.attr & ~kAttrReadOnly & ~kAttrDirectory & ~kAttrVolume) |
                                        kAttrArchive));
  return Done(0);
}

uint16_t ArjExtractMembers(ArjEngine& arc, ArjDirectory& dir, uint16_t options) {
  uint16_t rc = 0;
  for (ArjEntry* e = dir.first; e && rc == 0; e = e->next) {
    if (!e->selected || ArjIsDirectoryEntry(*e)) continue;
    rc = ArjExtractEntry(arc, *e, ArjOutputPath(e->name), options);
  }
  return Done(rc);
}
