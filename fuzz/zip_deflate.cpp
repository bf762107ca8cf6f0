// libFuzzer target: a round trip through the deflate compressor and the inflate decoder. The
// first input byte picks the level (0 and anything above 9 mean 5, as the engine takes them),
// the rest is the file being added. The compressed stream must inflate to exactly those bytes,
// its size must be the size reported, the CRC-32 must be the input's, and the engine heap must
// be as it was.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "arcsupport/arcsupport.h"
#include "dos/dos.h"
#include "zip/deflate/deflate.h"
#include "zip/inflate/inflate.h"
#include "zip/zipio.h"

namespace {

struct Files {
  int source = -1, compressed = -1, restored = -1;
  bool ready = false;
  Files() {
    source = memfd_create("source", 0);
    compressed = memfd_create("compressed", 0);
    restored = memfd_create("restored", 0);
    ZipIo.input = static_cast<uint8_t*>(DosGetMem(kZipInputSize));
    ZipIo.output = static_cast<uint8_t*>(DosGetMem(kZipOutputSize));
    ready = source >= 0 && compressed >= 0 && restored >= 0 && ZipIo.input && ZipIo.output;
  }
};

void Reset(int fd, const uint8_t* data, size_t n) {
  if (ftruncate(fd, 0) != 0 || (n && pwrite(fd, data, n, 0) != static_cast<ssize_t>(n)) ||
      lseek(fd, 0, SEEK_SET) != 0)
    abort();
}

// A reference CRC-32, bit by bit.
uint32_t Crc(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Files f;
  if (!f.ready) abort();
  uint8_t level = size ? data[0] : 5;
  const uint8_t* body = size ? data + 1 : data;
  size_t n = size ? size - 1 : 0;

  Reset(f.source, body, n);
  Reset(f.compressed, nullptr, 0);
  ZipSourceFile.fd = f.source;
  ZipNewArchiveFile.fd = f.compressed;
  const size_t heap = DosHeapInUse();
  if (ZipDeflate(level) != 0 || DosHeapInUse() != heap) abort();
  if (~ZipIo.crc != Crc(body, n) || ZipCompress.bytesRead != n) abort();
  const uint32_t packed = ZipIo.archiveWritten;
  if (lseek(f.compressed, 0, SEEK_END) != static_cast<off_t>(packed)) abort();

  lseek(f.compressed, 0, SEEK_SET);
  Reset(f.restored, nullptr, 0);
  ZipArchiveFile.fd = f.compressed;
  ZipOutputFile.fd = f.restored;
  CentralRecord rec;
  rec.method = 8;
  rec.compressedSize = packed;
  rec.uncompressedSize = static_cast<uint32_t>(n);
  ZipIo.member = rec;
  StartMemberIO(rec.compressedSize, rec.uncompressedSize);
  if (ZipInflate() != 0 || DosHeapInUse() != heap || ZipIo.outputTotal != n) abort();
  std::vector<uint8_t> back(n);
  if (n && pread(f.restored, back.data(), n, 0) != static_cast<ssize_t>(n)) abort();
  if (n && std::memcmp(back.data(), body, n) != 0) abort();
  return 0;
}
