// libFuzzer target: the unshrink (method 1) decoder on arbitrary data; the whole input is the
// compressed stream.
#include "zip/legacy/legacy.h"
#include "zip_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CentralRecord rec;
  rec.method = 1;
  zipfuzz::RunDecoder(ZipUnshrink, rec, data, size);
  return 0;
}
