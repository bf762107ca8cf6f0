// Fuzzes the LZH header reader (open, listing), the extraction of what it lists and the
// delete's rewrite, on whole archive files.
#include "lzh_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  lzhfuzz::WriteArchive(data, size);
  lzhfuzz::Run(true);
  return 0;
}
