// The inflate decoder (deflate, RFC 1951): ZIP compression method 8, and Deflate64, method 9.
#pragma once

#include <cstddef>
#include <cstdint>

// Decodes the current member and returns its status (ZipDecodeRun). Called by the extraction
// driver with the I/O state prepared by StartMemberIO, its source at the member's data and its
// sink open. Every decoded byte is handed to the output writer in order (WriteOutput);
// the output buffer stays empty, so the driver's final flush has nothing to do. ArchiveStatus: 0,
// 8 (no memory), 9964 (bad or truncated data), 100 (the archive file ends before the member's
// compressed size) or the file system's code of a failed read or write.
uint16_t ZipInflate();
// The same for Deflate64 (method 9): a 64 KiB window, length symbol 285 with 16 extra bits,
// distance symbols 30 and 31.
uint16_t ZipInflate64();
// The work memory each takes from the engine heap (tables, window and output chunk).
size_t ZipInflateWorkSize();
size_t ZipInflate64WorkSize();

// --- Decode tables (shared with the tests) ----------------------------------------------------

// One table entry, packed into 32 bits:
//   bits 0-7    the bits this entry takes at its level: its code's bits there, plus the extra
//               bits that follow a length or distance code;
//   bits 8-13   the code's bits at this level alone (the extra bits come after them); for a
//               link to a sub-table, the bits that index it;
//   bits 14-15  the kind: a length or distance base, a link, the end of block, invalid;
//   bits 16-31  the value: a length or distance base, or a sub-table's offset. A literal
//               entry holds its byte in bits 16-23 and has bit 31 set, which no value of a
//               literal/length table reaches.
using DecodeEntry = uint32_t;
enum : uint32_t {
  kEntryBase = 0x0000,         // a length or distance base
  kEntrySub = 0x4000,          // a link to a sub-table
  kEntryEnd = 0x8000,          // end of block
  kEntryInvalid = 0xC000,      // no symbol has this bit pattern
  kEntryExceptional = 0xC000,  // a link, the end of block or an invalid pattern
  kEntryLiteral = 0x80000000,  // a literal byte
  kEntryKindMask = 0x8000C000,
};

// Space a table needs, in entries, for rootBits lookup bits and n symbols of at most 15 bits.
constexpr uint32_t DecodeTableSpace(uint32_t rootBits, uint32_t n) {
  return (1u << rootBits) + n * (1u << (15 - rootBits));
}

// Builds a decode table for n code lengths (0..15; 0 = not in use) in space entries. Symbols
// below s are plain (literals below 256, end of block at 256); a symbol v >= s gets the base
// bases[v - s] and extra bits extras[v - s], where 99 extra bits make it an invalid code.
// rootBits goes in as the lookup bits wanted and comes out as those used. Result: 0 complete
// (or a single one-bit code), 1 incomplete, 2 over-subscribed (or more space needed). Bit
// patterns without a symbol, and every pattern of an all-zero code, decode as invalid.
int BuildDecodeTable(const uint8_t* lengths, int n, int s, const uint16_t* bases,
                     const uint8_t* extras, DecodeEntry* table, uint32_t space, uint32_t& rootBits);
