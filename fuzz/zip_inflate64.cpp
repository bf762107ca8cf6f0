// libFuzzer target: the inflate decoder in its Deflate64 form (method 9) on arbitrary data; the
// whole input is the stream, as for fuzz_zip_inflate.
#include "zip/inflate/inflate.h"
#include "zip_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CentralRecord rec;
  rec.method = 9;
  rec.versionNeeded = 21;
  zipfuzz::RunDecoder(ZipInflate64, rec, data, size);
  return 0;
}
