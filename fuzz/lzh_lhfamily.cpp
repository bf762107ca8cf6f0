// Fuzzes the other windows of the lh5 family: input = 1 byte choosing the method (its value
// modulo 3: -lh4-, -lh6-, -lh7-), 3 bytes of unpacked size, then the packed stream.
#include "lzh_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char* const methods[] = {"-lh4-", "-lh6-", "-lh7-"};
  lzhfuzz::RunStream(methods[data[0] % 3], data + 1, size - 1);
  return 0;
}
