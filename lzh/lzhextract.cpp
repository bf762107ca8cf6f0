// Extracting LZH members: stored ("-lh0-") members are copied, "-lh1-" and "-lh5-" members
// decoded; every file goes to the current directory under the last part of its name, gets
// the member's time stamp, and its CRC-16 is checked.
#include <cstring>
#include <new>

#include "arcsupport/arcsupport.h"
#include "dos/dos.h"
#include "lzh/crc16.h"
#include "lzh/lh1/lh1.h"
#include "lzh/lh5/lh5.h"
#include "lzh/lzh.h"
#include "lzh/lzhconst.h"
#include "lzh/lzhint.h"

namespace {

// Releases what an extraction allocated, on every way out.
struct Buffers {
  uint8_t* in = nullptr;
  uint8_t* out = nullptr;
  Lh1Work* lh1 = nullptr;
  void* lh5 = nullptr;
  ~Buffers() {
    FreeMemAndClear(in, kLzhInputSize);
    FreeMemAndClear(out, kLzhOutputSize);
    FreeMemAndClear(lh1, sizeof(Lh1Work));
    FreeMemAndClear(lh5, kLh5WorkAlloc);
  }
};

uint32_t Stamp(const LzhHeader& h) { return static_cast<uint32_t>(h.dosDate) << 16 | h.dosTime; }

void LzhUnpackLh0Lh1(const LzhEntry& e, const Text& path) {
  const LzhHeader& h = e.header;
  const char method = h.method[3];
  Buffers b;
  if (!TryGetMem(b.out, kLzhOutputSize) || !TryGetMem(b.in, kLzhInputSize) ||
      (method == '1' && !TryGetMem(b.lh1, sizeof(Lh1Work)))) {
    ArchiveStatus = kStatusNoMemory;
    return;
  }
  ArchiveStatus = DosSeek(LzhArc.file, e.dataPos);
  if (ArchiveStatus != 0) return;
  // A method this path cannot unpack (a directory entry "-lhd-", a symbolic link, "-lh6-")
  // is refused before the output file is created, so that an existing file of that name is
  // neither truncated nor erased.
  if (method != '0' && method != '1') {
    ArchiveStatus = kStatusUnsupported;
    return;
  }
  DosFile f;
  CreateOutputFile(f, path);
  if (ArchiveStatus != 0) {
    const uint16_t rc = ArchiveStatus;
    if (rc != kDosPathNotFound && rc != kDosInvalidDrive && rc != kDosWriteFault &&
        rc != kDosDriveNotReady)
      ArchiveStatus = kStatusCannotCreate;
    return;
  }
  LzhOutput out;
  out.file = &f;
  if (method == '0') {
    uint32_t left = h.unpackedSize;
    while (left > 0) {
      const uint32_t chunk = left < kLzhInputSize ? left : kLzhInputSize;
      uint32_t got = 0;
      uint16_t rc = DosRead(LzhArc.file, b.in, chunk, &got);
      if (rc == 0 && got != chunk) rc = kDosReadPastEnd;
      if (rc != 0) {
        ArchiveStatus = rc;
        break;
      }
      if (!LzhWriteOutput(out, b.in, chunk)) break;
      left -= chunk;
    }
  } else {
    new (b.lh1) Lh1Work;
    Lh1Decode(*b.lh1, b.in, b.out, out, h.unpackedSize);
  }
  DosSetFTime(f, Stamp(h));
  const uint16_t rc = DosClose(f);
  if (ArchiveStatus == 0) ArchiveStatus = rc;
  if (ArchiveStatus != 0) {
    DosErase(path);
    return;
  }
  if (out.crc != h.crc) ArchiveStatus = kStatusCrc;
}

void LzhUnpackLh5(const LzhEntry& e, const Text& path) {
  const LzhHeader& h = e.header;
  uint16_t crc = 0;
  Buffers b;
  if (!TryGetMem(b.lh5, kLh5WorkAlloc) || !TryGetMem(b.in, kLzhInputSize)) {
    ArchiveStatus = kStatusNoMemory;
    return;
  }
  ArchiveStatus = DosSeek(LzhArc.file, e.dataPos);
  if (ArchiveStatus != 0) return;
  if (std::memcmp(h.method, "-lh5-", 5) != 0) {
    ArchiveStatus = kStatusLzhNotLh5;
    return;
  }
  DosFile f;
  CreateOutputFile(f, path);
  if (ArchiveStatus != 0) return;
  // The packed data is the packed size less the extended headers, every one of them (those
  // of types the reader drops too): they lie between the base header and the data.
  uint32_t extBytes = 0;
  if (h.level > 0) {
    const uint32_t headerBytes = e.dataPos - e.headerPos;
    const uint32_t base = static_cast<uint32_t>(h.headerSize) + 2;
    if (e.dataPos >= e.headerPos && headerBytes >= base) extBytes = headerBytes - base;
    if (extBytes > h.packedSize) extBytes = h.packedSize;
  }
  Lh5Decode(b.lh5, b.in, f, h.unpackedSize, h.packedSize - extBytes, crc);
  FreeMemAndClear(b.lh5, kLh5WorkAlloc);
  DosSetFTime(f, Stamp(h));
  DosClose(f);
  if (ArchiveStatus != 0) return;
  if (crc != h.crc) {
    ArchiveStatus = kStatusLzhCrc;
    return;
  }
  // The copy gets the member's attributes except read-only: extracted copies are work files
  // that later steps erase or overwrite (a second member of the same name, the deep pass's
  // clean-up), and a read-only copy would stop them. The archive keeps the attribute.
  DosSetAttr(path, static_cast<uint8_t>(h.attr & ~kAttrReadOnly));
}

}  // namespace

bool LzhWriteOutput(LzhOutput& out, const uint8_t* bytes, uint32_t n) {
  out.crc = Crc16(out.crc, bytes, n);
  out.produced += n;
  uint32_t put = 0;
  uint16_t rc = DosWrite(*out.file, bytes, n, &put);
  if (rc == 0 && put != n) rc = kDosWriteFault;
  ArchiveStatus = rc;
  return rc == 0;
}

Text LzhOutputPath(const Text& memberName) {
  Text name = memberName.first(kLzhMaxName);
  for (int i = 0; i < name.size(); ++i)
    if (name[i] == '/') name[i] = '\\';
  return BaseName(name);
}

void LzhExtractMembers(LzhDirectory& directory) {
  ArchiveStatus = 0;
  for (LzhEntry* e = directory.first; e && ArchiveStatus == 0; e = e->next) {
    if (!e->selected) continue;
    const Text path = LzhOutputPath(e->header.name);
    if (e->header.method[3] == '5')
      LzhUnpackLh5(*e, path);
    else
      LzhUnpackLh0Lh1(*e, path);
  }
}
