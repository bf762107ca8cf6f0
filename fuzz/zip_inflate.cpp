// libFuzzer target: the inflate decoder on arbitrary data; the whole input is the deflate
// stream (no uncompressed size is known, as for a member whose record says 0).
#include "zip/inflate/inflate.h"
#include "zip_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CentralRecord rec;
  rec.method = 8;
  zipfuzz::RunDecoder(ZipInflate, rec, data, size);
  return 0;
}
