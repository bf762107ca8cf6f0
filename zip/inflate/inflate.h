// The inflate decoder (deflate, RFC 1951): ZIP compression method 8.
#pragma once

#include <cstdint>

// Decodes the current member. Called by the extraction driver with the archive positioned at
// the member's data, the I/O state prepared by StartMemberIO, the output file open and
// ArchiveStatus 0. Every decoded byte goes into the output buffer in order, flushed whenever
// it holds 8193 bytes; the rest is left there for the driver's final flush. ArchiveStatus: 0,
// 8 (no memory), 9964 (bad or truncated data), 100 (the archive file ends before the member's
// compressed size) or the file system's code of a failed read or write.
void ZipInflate();

// --- Decode tables (shared with the tests) ----------------------------------------------------

// One table entry, packed into 32 bits: bits 0-7 the bits to consume at this level, bits 8-15
// the kind (below), bits 16-31 the value (literal byte, length or distance base, sub-table
// offset).
using DecodeEntry = uint32_t;
enum : uint32_t {
  kEntryLiteral = 0x00,   // value is the byte
  kEntryBase = 0x10,      // value is a length or distance base; low 4 bits: extra bits
  kEntryEnd = 0x20,       // end of block
  kEntrySub = 0x40,       // value is the sub-table's offset; low 4 bits: its index bits
  kEntryInvalid = 0x80,   // no symbol has this bit pattern
};

// Space a table needs, in entries, for rootBits lookup bits and n symbols of at most 15 bits.
constexpr uint32_t DecodeTableSpace(uint32_t rootBits, uint32_t n) {
  return (1u << rootBits) + n * (1u << (15 - rootBits));
}

// Builds a decode table for n code lengths (0..15; 0 = not in use) in space entries. Symbols
// below s are plain (literals below 256, end of block at 256); a symbol v >= s gets the base
// bases[v - s] and extra bits extras[v - s], where 99 extra bits make it an invalid code.
// rootBits goes in as the lookup bits wanted and comes out as those used (at most the longest
// code). Result: 0 complete (or a single one-bit code), 1 incomplete, 2 over-subscribed. Bit
// patterns without a symbol, and every pattern of an all-zero code, decode as invalid.
int BuildDecodeTable(const uint8_t* lengths, int n, int s, const uint16_t* bases, const uint8_t* extras,
                     DecodeEntry* table, uint32_t space, uint32_t& rootBits);
