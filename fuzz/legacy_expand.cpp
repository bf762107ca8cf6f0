// libFuzzer target: the expand (methods 2 to 5) decoder on arbitrary data. Byte 0 picks the
// compression factor, bytes 1 to 3 the uncompressed size (up to 256 KiB).
// The rest is the member's compressed data, read through the engine's own input reader from a
// memory file; the output goes to /dev/null. Every run must end, leave the engine heap as it
// found it, and stop at the uncompressed size but for the last match.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "arcsupport/arcsupport.h"
#include "dos/dos.h"
#include "zip/legacy/legacy.h"
#include "zip/zipio.h"

namespace {

bool Setup() {
  ZipIo.input = static_cast<uint8_t*>(DosGetMem(kZipInputSize));
  ZipIo.output = static_cast<uint8_t*>(DosGetMem(kZipOutputSize));
  ZipArchiveFile.fd = memfd_create("member", 0);
  ZipOutputFile.fd = open("/dev/null", O_WRONLY);
  return ZipIo.input && ZipIo.output && ZipArchiveFile.fd >= 0 && ZipOutputFile.fd >= 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Setup();
  if (!ready) abort();
  if (size < 4) return 0;
  const uint8_t* body = data + 4;
  const size_t n = size - 4;
  if (ftruncate(ZipArchiveFile.fd, 0) != 0 || pwrite(ZipArchiveFile.fd, body, n, 0) != static_cast<ssize_t>(n) ||
      lseek(ZipArchiveFile.fd, 0, SEEK_SET) != 0)
    abort();
  CentralRecord rec;
  rec.method = static_cast<uint16_t>(2 + data[0] % 4);
  rec.uncompressedSize = static_cast<uint32_t>(data[1]) | static_cast<uint32_t>(data[2]) << 8 |
                         static_cast<uint32_t>(data[3] & 0x03) << 16;
  rec.compressedSize = static_cast<uint32_t>(n);
  ZipIo.member = rec;
  StartMemberIO(rec.compressedSize, rec.uncompressedSize);
  ArchiveStatus = 0;
  const size_t heap = DosHeapInUse();
  ZipExpand();
  if (DosHeapInUse() != heap) abort();
  if (ZipIo.outputTotal > rec.uncompressedSize + 3 + 127 + 255) abort();
  if (ArchiveStatus != 0 && ArchiveStatus != kStatusBadData) abort();
  if (ZipIo.outputFill != 0 && ArchiveStatus == 0) FlushOutput();
  return 0;
}
