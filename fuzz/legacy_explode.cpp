// libFuzzer target: the explode (method 6) decoder on arbitrary data. Byte 0 gives the general
// purpose flags (bit 1: 8 KiB dictionary, bit 2: literal tree), bytes 1 to 3 the uncompressed
// size (up to 256 KiB), the rest is the compressed stream. The output stops at the
// uncompressed size but for the last match (a length of at most 3 + 63 + 255).
#include "zip/legacy/legacy.h"
#include "zip_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  CentralRecord rec;
  rec.method = 6;
  rec.flags = static_cast<uint16_t>(data[0] & 0x06);
  rec.uncompressedSize = zipfuzz::Size18(data + 1);
  zipfuzz::RunDecoder(ZipExplode, rec, data + 4, size - 4,
                      uint64_t{rec.uncompressedSize} + 3 + 63 + 255);
  return 0;
}
