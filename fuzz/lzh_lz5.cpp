// Fuzzes LArc's decoders: input = one byte choosing the method (bit 0 set: "-lzs-", else
// "-lz5-"), 3 bytes of unpacked size, then the packed stream.
#include "lzh_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  lzhfuzz::RunStream(data[0] & 1 ? "-lzs-" : "-lz5-", data + 1, size - 1);
  return 0;
}
