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
  void* work = nullptr;  // the method's work area, workSize bytes
  size_t workSize = 0;
  ~Buffers() {
    FreeMemAndClear(in, kLzhInputSize);
    FreeMemAndClear(out, kLzhOutputSize);
    FreeMemAndClear(work, workSize);
  }
};

// The archive's file as a decoder's input, and an output file as its output.
uint16_t ReadArchive(void* ctx, uint8_t* buf, uint32_t n, uint32_t* got) {
  return DosRead(*static_cast<DosFile*>(ctx), buf, n, got);
}
uint16_t WriteFile(void* ctx, const uint8_t* bytes, uint32_t n) {
  uint32_t put = 0;
  const uint16_t rc = DosWrite(*static_cast<DosFile*>(ctx), bytes, n, &put);
  return rc == 0 && put != n ? uint16_t{kDosWriteFault} : rc;
}

// Creates the output file of an extraction (only a new one with OptCreateNew; none, a sink
// that takes the bytes, with OptSinkOutput): 0 or the host's error.
uint16_t CreateOutput(DosFile& f, const Text& name, uint16_t options) {
  const Text path = name.first(kLzhMaxName);
  if (options & OptSinkOutput) return DosOpenSink(f);
  return options & OptCreateNew ? DosCreateNew(f, path) : DosCreate(f, path);
}

// The decoding of the entry's member from the engine's archive (at its data) into the file f,
// through the buffers b.
LzhDecodeJob JobOf(LzhEngine& lzh, const LzhEntry& e, const Buffers& b, DosFile& f,
                   const LzhMethod& method) {
  LzhDecodeJob job;
  job.work = b.work;
  job.inBuf = b.in;
  job.outBuf = b.out;
  job.in.read = ReadArchive;
  job.in.ctx = &lzh.arc.file;
  job.out.write = WriteFile;
  job.out.ctx = &f;
  job.packedSize = e.dataSize;
  job.unpackedSize = e.header.unpackedSize;
  job.dicBits = method.dicBits;
  return job;
}

uint32_t Stamp(const LzhEntryHeader& h) {
  return static_cast<uint32_t>(h.dosDate) << 16 | h.dosTime;
}

// The byte-stream methods: stored, "-lh1-", "-lz5-" and "-lzs-".
void LzhUnpackStream(LzhEngine& lzh, const LzhEntry& e, const Text& path, const LzhMethod* method,
                     uint16_t options) {
  const LzhEntryHeader& h = e.header;
  // A method this path cannot unpack ("-lh2-", "-pm2-", ...) is refused before the output
  // file is created, so that an existing file of that name is neither truncated nor erased.
  if (!method || method->kind != LzhCodecKind::Stream) {
    ArchiveStatus = kStatusUnsupported;
    return;
  }
  // LArc's decoders hold their buffers in their work area; the others take the engine's
  // input and output buffers beside theirs.
  Buffers b;
  const bool larc = method->ownBuffers;
  b.workSize = method->workSize;
  if (larc ? !TryGetMem(b.work, b.workSize)
           : (!TryGetMem(b.out, kLzhOutputSize) || !TryGetMem(b.in, kLzhInputSize) ||
              (b.workSize != 0 && !TryGetMem(b.work, b.workSize)))) {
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
  LzhDecodeJob job = JobOf(lzh, e, b, f, *method);
  method->decode(job);
  const LzhCodecOut& out = job.out;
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
void LzhUnpackLh5(LzhEngine& lzh, const LzhEntry& e, const Text& path, const LzhMethod& method,
                  uint16_t options) {
  const LzhEntryHeader& h = e.header;
  Buffers b;
  b.workSize = method.workSize;
  if (!TryGetMem(b.work, b.workSize) || !TryGetMem(b.in, kLzhInputSize)) {
    ArchiveStatus = kStatusNoMemory;
    return;
  }
  ArchiveStatus = DosSeek(lzh.arc.file, e.dataPos);
  if (ArchiveStatus != 0) return;
  DosFile f;
  ArchiveStatus = CreateOutput(f, path, options);
  if (ArchiveStatus != 0) return;
  // The packed data lies after every extended header (at level 1 the packed size counts them
  // too, those of types the reader drops included).
  LzhDecodeJob job = JobOf(lzh, e, b, f, method);
  method.decode(job);
  FreeMemAndClear(b.work, b.workSize);
  DosSetFTime(f, Stamp(h));
  DosClose(f);
  // A stream that would have produced more than the member's size holds something else than
  // the member: what was written of it goes.
  if (job.overrun) DosErase(path);
  if (ArchiveStatus != 0) return;
  if (job.out.crc != h.crc) {
    ArchiveStatus = kStatusLzhCrc;
    return;
  }
  // The copy gets the member's attributes except read-only: extracted copies are work files
  // that later steps erase or overwrite (a second member of the same name, the deep pass's
  // clean-up), and a read-only copy would stop them. The archive keeps the attribute.
  DosSetAttr(path, static_cast<uint8_t>(h.attr & ~kAttrReadOnly));
}

}  // namespace

bool LzhWriteOutput(LzhCodecOut& out, const uint8_t* bytes, uint32_t n) {
  out.crc = Crc16(out.crc, bytes, n);
  out.produced += n;
  const uint16_t rc = out.write(out.ctx, bytes, n);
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
    const LzhMethod* method = LzhFindMethod(e->header.method);
    if (method && method->kind == LzhCodecKind::Lh5Family)
      LzhUnpackLh5(lzh, *e, path, *method, options);
    else
      LzhUnpackStream(lzh, *e, path, method, options);
  }
  return ArchiveStatus;
}
