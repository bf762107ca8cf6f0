// Helpers of the deflate and add tests: reproducible data, the engine's deflate and inflate run
// on files of a temporary directory, zlib's raw inflate, and a small deflate reader of the
// tests' own that reports every block and every match (to check the encoder's choices against
// the rules, not only that the bytes come back).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/oracle.h"
#include "support/tempdir.h"
#include "support/zipdata.h"

namespace addtest {

using Bytes = std::string;
using qt::BinaryData;  // bytes of all values with some repeats
using qt::Crc32;
using qt::NextRandom;
using qt::Sh;
using qt::ShellQuote;
using qt::TextData;  // words and line ends
using qt::UnzipP;
using qt::UnzipTestOk;

// --- Data ------------------------------------------------------------------------------------

Bytes RandomData(size_t n, uint32_t seed);   // incompressible
Bytes Executables(size_t n);                 // n bytes of programs (qt::ProgramsLike)
Bytes TextFiles(size_t n);                   // n bytes of documentation (qt::DocumentLike)

// --- The engine ------------------------------------------------------------------------------

struct DeflateRun {
  uint16_t status = 0;
  Bytes out;                 // the bytes written to the output file
  uint32_t written = 0;      // the archive written counter: the compressed size reported
  uint32_t crc = 0;          // the complemented CRC register
  uint32_t bytesRead = 0;
  uint16_t method = 0, flags = 0;
  uint8_t textFlag = 0;
  size_t heapAfter = 0, heapBefore = 0;
};
// ZipDeflate(level) over data, from a file in dir into another file in dir. failNth: the
// allocation of the compressor that is to fail (DosFailNthAlloc), 0 for none.
DeflateRun EngineDeflate(const std::string& dir, const Bytes& data, uint8_t level = 5, uint32_t failNth = 0);
// The engine's inflate over a raw deflate stream; *status gets its ArchiveStatus.
Bytes EngineInflate(const std::string& dir, const Bytes& raw, uint16_t* status);
// zlib's raw inflate; *ok false when zlib reports an error or the stream does not end.
Bytes ZlibInflate(const Bytes& raw, bool* ok);
// The compressed data of the member of that name in a ZIP archive's bytes, as its central
// record and local header place it ("" when there is no such member).
Bytes MemberData(const Bytes& zip, const std::string& name);

// --- A deflate reader of the tests' own ------------------------------------------------------

struct Match {
  uint32_t length, distance;
  size_t at;  // offset in the output
};
struct BlockInfo {
  int type = -1;  // 0 stored, 1 fixed, 2 dynamic
  bool final = false;
  size_t start = 0, length = 0;  // the block's output
  size_t symbols = 0;            // literals and matches (stored blocks: 0)
  size_t matches = 0;
  int hlit = 0, hdist = 0, hclen = 0;
  int maxLitLen = 0;                       // longest literal/length code (dynamic blocks)
  int maxBitLenLen = 0;                    // longest code-length code
  std::vector<uint32_t> litFreq;           // per literal/length symbol, end of block included
  size_t bits = 0;       // the block's exact size in bits, its 3 header bits included (coded blocks)
  size_t fixedBits = 0;  // what the same symbols would take in a fixed-code block, header included
};
struct Parsed {
  bool ok = false;
  std::string error;
  Bytes out;
  std::vector<BlockInfo> blocks;
  std::vector<Match> matches;
  size_t bytesUsed = 0;
};
Parsed ParseDeflate(const Bytes& raw);

// The depth of an unlimited Huffman code over the non-zero frequencies (0 for fewer than two).
int HuffmanDepth(const std::vector<uint32_t>& freq);

}  // namespace addtest
