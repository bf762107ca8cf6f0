// The "-lh5-" encoder: LZSS over an 8192-byte dictionary with matches of 3 to 256 bytes, found
// by a tree of the dictionary's positions, one step of lazy evaluation, and blocks coded with
// static Huffman codes in the stream layout the decoder reads. Internal to the LZH engine.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dos/dos.h"
#include "lzh/lzhconst.h"

// --- Work memory ------------------------------------------------------------------------------

// The three tree areas, each used from its first 16-byte boundary (hence 15 bytes more):
// next links of the 16384 nodes and the heads of the 8192 hash chains; a 6-byte record per
// internal node (parent link, recorded position, depth, child count); prev links of the 16384
// nodes and the leaves' parent links. Their sizes are those of the layout the memory need was
// fixed with (parent links and positions; prev links, depths and child counts), so that the
// need, and with it the block buffer size, stays the same.
constexpr size_t kLh5NextArea = 49152;
constexpr size_t kLh5ParentArea = 49664;
constexpr size_t kLh5PrevArea = 49664;
constexpr size_t kLh5AreaSlack = 15;
// What the tree areas take as allocated; the block buffer comes on top.
constexpr size_t kLh5TreeNeed = kLh5NextArea + kLh5ParentArea + kLh5PrevArea + 3 * kLh5AreaSlack;  // 148525
// The block buffer grows in steps of 4096 bytes and stays below 16384. A block is sent when a
// new group of eight tokens starts less than 24 bytes before the buffer's end (a group takes at
// most 1 flag byte and 8 matches of 3 bytes).
constexpr uint32_t kLh5BlockStep = 4096;
constexpr uint32_t kLh5BlockLimit = 16384;
constexpr uint32_t kLh5BlockSlack = 24;

// The encoder's work memory and its input and output, set by the caller before Lh5Encode.
struct Lh5EncodeState {
  // Work memory (Lh5GetEncodeMem / Lh5FreeEncodeMem).
  void* window = nullptr;  // kLh5WorkAlloc bytes: text buffer, code tables, Huffman work
  void* nextArea = nullptr;
  void* parentArea = nullptr;
  void* prevArea = nullptr;
  uint8_t* block = nullptr;
  uint32_t blockSize = 0;

  // Input: the source, read for at most sourceLeft more bytes (its size when it was opened, so
  // that a file growing meanwhile does not make the data longer than its header says).
  DosFile* source = nullptr;
  uint32_t sourceLeft = 0;
  // Output: completed bytes collect in outBuf (kLzhOutputSize bytes) and go to out 4096 at a
  // time; outLen bytes are still in it when Lh5Encode returns.
  DosFile* out = nullptr;
  uint8_t* outBuf = nullptr;
  uint32_t outLen = 0;
  // Every byte completed counts against the budget (the unpacked size); when it is used up the
  // byte is not written, unpackable is set and nothing more is coded.
  uint32_t budget = 0;
  bool unpackable = false;

  // The width of the position table's count: 4 bits in "-lh5-"; 5 in ARJ's methods, whose
  // decoders read the same block layout with that one field wider. Lh5FreeEncodeMem gives it
  // and the hook below their lh5 values back.
  int pBits = kLh5PBits;
  // When set, every byte read from the source is handed to it (another format's CRC).
  void (*onRead)(void* ctx, const uint8_t* bytes, uint32_t n) = nullptr;
  void* readCtx = nullptr;

  // Results: CRC-16 of the bytes read, and their count.
  uint16_t crc = 0;
  uint32_t bytesRead = 0;
};
extern Lh5EncodeState Lh5Enc;

// The block buffer size for the free memory: the need is the tree areas plus the buffer; 0 when
// even the 4096-byte buffer does not fit, else the largest step whose need is still below the
// free memory.
uint32_t Lh5BlockBufferSize(size_t freeBytes);
// Allocates the work memory into Lh5Enc: the window area first, then, sized from the memory
// left, the tree areas and the block buffer. False with ArchiveStatus 8 and nothing held when
// memory is short.
bool Lh5GetEncodeMem();
// Releases whatever Lh5GetEncodeMem obtained (safe to call again).
void Lh5FreeEncodeMem();

// Packs the source into the output. Sets ArchiveStatus: 0, a read error's DOS code, or a write
// error's code (101 for a short write). The packed size is the budget used.
void Lh5Encode();
// Writes the bytes left in the output buffer; false with ArchiveStatus set on a failed write.
bool Lh5FlushOutput();

// The code lengths the encoder's Huffman construction gives n symbols (1 to 510) of these
// frequencies (their sum below 65536, as in a block): at most 16 bits each, 0 for a symbol that
// does not occur, and all 0 when fewer than two occur (the single-symbol form). For tests;
// false when its work memory cannot be had.
bool Lh5CodeLengths(const uint16_t* freq, int n, uint8_t* len);
