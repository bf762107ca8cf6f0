// Shared by the ZIP decoder fuzz targets: the engine's I/O state set up once (its two buffers,
// a memory file as the archive, /dev/null as the output file), then per input one member whose
// compressed data is the fuzz input (after a few leading bytes a target may use for the record)
// run through one decoder. The member is read through the engine's own input reader.
//
// Every run must end, leave the engine heap as it found it, report nothing but success or bad
// data, and, where the target gives a limit, write no more than that many bytes.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "arcsupport/arcsupport.h"
#include "dos/dos.h"
#include "zip/zipio.h"

namespace zipfuzz {

inline bool SetUpEngineIo() {
  ZipIo.input = static_cast<uint8_t*>(DosGetMem(kZipInputSize));
  ZipIo.output = static_cast<uint8_t*>(DosGetMem(kZipOutputSize));
  ZipArchiveFile.fd = memfd_create("member", 0);
  ZipOutputFile.fd = open("/dev/null", O_WRONLY);
  return ZipIo.input && ZipIo.output && ZipArchiveFile.fd >= 0 && ZipOutputFile.fd >= 0;
}

// An uncompressed size of up to 256 KiB from three input bytes, little-endian (18 bits).
inline uint32_t Size18(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2] & 0x03) << 16;
}

// Makes the n bytes at body the member of record rec (its compressed size set here), runs
// decode over it and checks the run. maxOutput: the most bytes the decoder may hand on.
inline void RunDecoder(uint16_t (*decode)(), CentralRecord rec, const uint8_t* body, size_t n,
                       uint64_t maxOutput = UINT64_MAX) {
  static const bool ready = SetUpEngineIo();
  if (!ready) abort();
  if (ftruncate(ZipArchiveFile.fd, 0) != 0 ||
      pwrite(ZipArchiveFile.fd, body, n, 0) != static_cast<ssize_t>(n) ||
      lseek(ZipArchiveFile.fd, 0, SEEK_SET) != 0)
    abort();
  rec.compressedSize = static_cast<uint32_t>(n);
  ZipIo.member = rec;
  StartMemberIO(rec.compressedSize, rec.uncompressedSize);
  const size_t heap = DosHeapInUse();
  const uint16_t status = decode();
  if (DosHeapInUse() != heap) abort();
  if (ZipIo.outputTotal > maxOutput) abort();
  if (status != ArchiveStatus || (status != 0 && status != kStatusBadData)) abort();
}

}  // namespace zipfuzz
