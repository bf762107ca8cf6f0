// libFuzzer target: the inflate decoder on arbitrary data, read through the engine's member
// input from a memory file; the output goes to /dev/null. Every run must end, leave the engine
// heap as it found it, and report success or one of the decoder's statuses.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "arcsupport/arcsupport.h"
#include "dos/dos.h"
#include "zip/inflate/inflate.h"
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
  if (ftruncate(ZipArchiveFile.fd, 0) != 0 || pwrite(ZipArchiveFile.fd, data, size, 0) != static_cast<ssize_t>(size) ||
      lseek(ZipArchiveFile.fd, 0, SEEK_SET) != 0)
    abort();
  CentralRecord rec;
  rec.method = 8;
  rec.compressedSize = static_cast<uint32_t>(size);
  ZipIo.member = rec;
  StartMemberIO(rec.compressedSize, 0);
  ArchiveStatus = 0;
  const size_t heap = DosHeapInUse();
  ZipInflate();
  if (DosHeapInUse() != heap) abort();
  if (ArchiveStatus != 0 && ArchiveStatus != kStatusBadData) abort();
  if (ZipIo.outputFill != 0 && ArchiveStatus == 0) FlushOutput();
  return 0;
}
