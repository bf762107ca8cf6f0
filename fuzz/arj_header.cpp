// Fuzzes the ARJ header reader, the self-extractor search, extraction and the delete's rewrite:
// the input is the archive.
#include "arj_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  arjfuzz::WriteArchive(data, size);
  arjfuzz::Run(true);
  return 0;
}
