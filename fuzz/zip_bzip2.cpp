// libFuzzer target: the BZip2 decoder on arbitrary data. The first three input bytes give the
// member's uncompressed size (up to 256 KiB), the rest is its compressed data. Every run must
// end with the heap as it was, no more output written than that size, and a status of success,
// bad data, or (a randomised block) an unsupported stream.
#include <fcntl.h>
#include <unistd.h>

#include "zip/bzip2/bzip2decode.h"
#include "zip_fuzz_common.h"

namespace {

uint32_t gLimit = 0;

uint16_t Decode() {
  ZipIo.outputLimit = gLimit;
  uint16_t status = ZipBzip2();
  if (ZipIo.outputWritten > gLimit) abort();
  // A randomised block is refused as unsupported; the harness takes only 0 and bad data.
  if (status == kStatusUnsupported) ArchiveStatus = status = kStatusBadData;
  return status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  CentralRecord rec;
  rec.method = 12;
  rec.uncompressedSize = zipfuzz::Size18(data);
  gLimit = rec.uncompressedSize;
  zipfuzz::RunDecoder(Decode, rec, data + 3, size - 3);
  return 0;
}
