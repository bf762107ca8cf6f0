// Fuzzes the lh1 decoder: input = 3 bytes of unpacked size, then the packed stream.
#include "lzh_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lzhfuzz::RunStream("-lh1-", data, size);
  return 0;
}
