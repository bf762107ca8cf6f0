// Extracting LZH members: stored ("-lh0-", LArc's "-lz4-") members are copied, "-lh1-"
// members, those of the lh5 family ("-lh4-" to "-lh7-") and LArc's "-lz5-" and "-lzs-"
// decoded; every file goes to the current directory under the last part of its name, gets the
// member's time stamp, and its CRC-16 is checked.
// Directory entries are passed over.
#include <cstring>
#include <new>

#include "arcsupport/arcsupport.h"
#include "dos/dos.h"
#include "lzh/crc16.h"
#include "lzh/larc/larc.h"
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
  LarcWork* larc = nullptr;
  void* lh5 = nullptr;
  size_t lh5Size = 0;
  ~Buffers() {
    FreeMemAndClear(in, kLzhInputSize);
    FreeMemAndClear(out, kLzhOutputSize);
    FreeMemAndClear(lh1, sizeof(Lh1Work));
    FreeMemAndClear(larc, sizeof(LarcWork));
    FreeMemAndClear(lh5, lh5Size);
  }
};

// How a member's data is coded, by its whole method id.
enum class Codec { Stored, Lh1, Lh5Family, Lz5, Lzs, Unknown };

Codec CodecOf(const char m[5]) {
  if (m[0] != '-' || m[1] != 'l' || m[4] != '-') return Codec::Unknown;
  if (m[2] == 'h') {
    if (m[3] == '0') return Codec::Stored;
    if (m[3] == '1') return Codec::Lh1;
    if (m[3] >= '4' && m[3] <= '7') return Codec::Lh5Family;
  } else if (m[2] == 'z') {
    if (m[3] == '4') return Codec::Stored;
    if (m[3] == '5') return Codec::Lz5;
    if (m[3] == 's') return Codec::Lzs;
  }
  return Codec::Unknown;
}

// Creates the output file of an extraction (only a new one with OptCreateNew; none, a sink
// that takes the bytes, with OptSinkOutput): 0 or the host's error.
uint16_t CreateOutput(DosFile& f, const Text& name, uint16_t options) {
  const Text path = name.first(kLzhMaxName);
  if (options & OptSinkOutput) return DosOpenSink(f);
  return options & OptCreateNew ? DosCreateNew(f, path) : DosCreate(f, path);
}

uint32_t Stamp(const LzhEntryHeader& h) { return static_cast<uint32_t>(h.dosDate) << 16 | h.dosTime; }

// The byte-stream methods: stored, "-lh1-", "-lz5-" and "-lzs-".
void LzhUnpackStream(LzhEngine& lzh, const LzhEntry& e, const Text& path, Codec codec,
                     uint16_t options) {
  const LzhEntryHeader& h = e.header;
  // A method this path cannot unpack ("-lh2-", "-pm2-", ...) is refused before the output
  // file is created, so that an existing file of that name is neither truncated nor erased.
  if (codec == Codec::Unknown || codec == Codec::Lh5Family) {
    ArchiveStatus = kStatusUnsupported;
    return;
  }
  Buffers b;
  const bool larc = codec == Codec::Lz5 || codec == Codec::Lzs;
  if (larc ? !TryGetMem(b.larc, sizeof(LarcWork))
           : (!TryGetMem(b.out, kLzhOutputSize) || !TryGetMem(b.in, kLzhInputSize) ||
              (codec == Codec::Lh1 && !TryGetMem(b.lh1, sizeof(Lh1Work))))) {
    ArchiveStatus = kStatusNoMemory;
    return;
  }
  ArchiveStatus = DosSeek(lzh.arc.file, e.dataPos);
  if (ArchiveStatus != 0) return;
  DosFile f;
  ArchiveStatus = CreateOutput(f, path, options);
  if (ArchiveStatus != 0) {
    const uint16_t rc = ArchiveStatus;
    if (rc != kDosPathNotFound && rc != kDosInvalidDrive && rc != kDosWriteFault &&
        rc != kDosDriveNotReady)
      ArchiveStatus = kStatusCannotCreate;
    return;
  }
  LzhOutput out;
  out.file = &f;
  if (codec == Codec::Stored) {
    uint32_t left = h.unpackedSize;
    while (left > 0) {
      const uint32_t chunk = left < kLzhInputSize ? left : kLzhInputSize;
      uint32_t got = 0;
      uint16_t rc = DosRead(lzh.arc.file, b.in, chunk, &got);
      if (rc == 0 && got != chunk) rc = kDosReadPastEnd;
      if (rc != 0) {
        ArchiveStatus = rc;
        break;
      }
      if (!LzhWriteOutput(out, b.in, chunk)) break;
      left -= chunk;
    }
  } else if (codec == Codec::Lh1) {
    new (b.lh1) Lh1Work;
    Lh1Decode(*b.lh1, lzh.arc.file, b.in, b.out, out, h.unpackedSize);
  } else {
    new (b.larc) LarcWork;
    LarcDecode(*b.larc, lzh.arc.file, codec == Codec::Lz5, e.dataSize, out, h.unpackedSize);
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

// The lh5 family: "-lh4-", "-lh5-", "-lh6-", "-lh7-".
void LzhUnpackLh5(LzhEngine& lzh, const LzhEntry& e, const Text& path, uint16_t options) {
  const LzhEntryHeader& h = e.header;
  Lh5Stream stream;
  stream.dicBits = Lh5DicBitsOf(h.method);
  Buffers b;
  b.lh5Size = Lh5WorkSize(stream.dicBits ? stream.dicBits : kLh5DicBits);
  if (!TryGetMem(b.lh5, b.lh5Size) || !TryGetMem(b.in, kLzhInputSize)) {
    ArchiveStatus = kStatusNoMemory;
    return;
  }
  ArchiveStatus = DosSeek(lzh.arc.file, e.dataPos);
  if (ArchiveStatus != 0) return;
  if (stream.dicBits == 0) {
    ArchiveStatus = kStatusLzhNotLh5;
    return;
  }
  DosFile f;
  ArchiveStatus = CreateOutput(f, path, options);
  if (ArchiveStatus != 0) return;
  // The packed data lies after every extended header (at level 1 the packed size counts them
  // too, those of types the reader drops included).
  stream.unpackedSize = h.unpackedSize;
  stream.packedSize = e.dataSize;
  stream.in = &lzh.arc.file;
  Lh5Decode(b.lh5, b.in, f, stream);
  FreeMemAndClear(b.lh5, b.lh5Size);
  DosSetFTime(f, Stamp(h));
  DosClose(f);
  // A stream that would have produced more than the member's size holds something else than
  // the member: what was written of it goes.
  if (stream.overrun) DosErase(path);
  if (ArchiveStatus != 0) return;
  if (stream.crc != h.crc) {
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

bool LzhIsDirectoryEntry(const LzhEntry& e) {
  const Text& name = e.header.name;
  return std::memcmp(e.header.method, "-lhd-", 5) == 0 ||
         (!name.empty() && (name.back() == '\\' || name.back() == '/'));
}

uint16_t LzhExtractMembers(LzhEngine& lzh, LzhDirectory& directory, uint16_t options) {
  ArchiveStatus = 0;
  for (LzhEntry* e = directory.first; e && ArchiveStatus == 0; e = e->next) {
    if (!e->selected) continue;
    // A directory (or a link, which LHA for Unix stores as "-lhd-" too) has no data to write;
    // the current directory takes every member under its last name anyway.
    if (LzhIsDirectoryEntry(*e)) continue;
    const Text path = LzhOutputPath(e->header.name);
    const Codec codec = CodecOf(e->header.method);
    if (codec == Codec::Lh5Family)
      LzhUnpackLh5(lzh, *e, path, options);
    else
      LzhUnpackStream(lzh, *e, path, codec, options);
  }
  return ArchiveStatus;
}
