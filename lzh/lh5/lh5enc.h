// The "-lh5-" encoder: LZSS over an 8192-byte dictionary with matches of 3 to 256 bytes, found
// by hash chains of the dictionary's positions, lazy evaluation, and blocks coded with static
// Huffman codes in the stream layout the decoder reads. Internal to the LZH engine.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dos/dos.h"
#include "lzh/lzhconst.h"

// --- Match finder and choice of tokens ---------------------------------------------------------

// Every position is in the chain of a hash of its first four bytes, newest first, and is the
// newest entry of a hash of its first three bytes (a table without chains). A search takes the
// 3-byte table's entry, when it lies in the dictionary (at most 8191 bytes back), as the first
// candidate, then looks at the first kLh5ChainDepth positions of the chain that lie in the
// dictionary, and keeps the longest match, the first found of equally long ones; it ends early
// at a match of kLh5NiceLength bytes. A 3-byte match counts only when its bits cost less than
// its three literals' (below).
constexpr int kLh5HashBits = 14;
constexpr int kLh5NearBits = 13;
constexpr int kLh5ChainDepth = 64;
constexpr int kLh5NiceLength = 128;
// Lazy evaluation: a match of kLh5LazyLength bytes or more is stored at once. A shorter one is
// stored unless the next position has a longer match that pays: the literal and the longer
// match must cost fewer bits than the match and, for each byte the longer one covers beyond
// it, kLh5ByteBits. The next position's search looks at a quarter of the chain depth when the
// match has kLh5GoodLength bytes or more.
constexpr int kLh5GoodLength = 16;
constexpr int kLh5LazyLength = 64;
constexpr int kLh5ByteBits = 6;
// Bits of a token are estimated from the codes of the last block sent: a literal its c-length,
// a match the c-length of its length plus the p-length of its distance's bit count j and its
// j - 1 extra bits (j above 1). A symbol the last block did not use counts kLh5AbsentBits.
// Before the first block every literal and length counts kLh5FirstCLen bits and every p-code
// kLh5FirstPLen.
constexpr int kLh5AbsentBits = 12;
constexpr int kLh5FirstCLen = 8;
constexpr int kLh5FirstPLen = 4;

// The chain of a position by its first four bytes.
constexpr unsigned Lh5ChainHash(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  const unsigned key = unsigned{a} << 24 | unsigned{b} << 16 | unsigned{c} << 8 | d;
  return key * 2654435761u >> (32 - kLh5HashBits);
}
// The 3-byte table's entry of a position.
constexpr unsigned Lh5NearHash(uint8_t a, uint8_t b, uint8_t c) {
  return ((unsigned{a} << 16 | unsigned{b} << 8 | c) * 2654435761u) >> (32 - kLh5NearBits);
}

// --- Work memory ------------------------------------------------------------------------------

// Three areas, each used from its first 16-byte boundary (hence 15 bytes more): the chain heads
// (16384 positions) and the 3-byte table (8192), the chain links (8192 positions), and a third
// the finder does not use.
// Their sizes are those the memory need was fixed with, so that the need, and with it the
// block buffer size for a given free memory, stays the same.
constexpr size_t kLh5NextArea = 49152;
constexpr size_t kLh5ParentArea = 49664;
constexpr size_t kLh5PrevArea = 49664;
constexpr size_t kLh5AreaSlack = 15;
// What the three areas take as allocated; the block buffer comes on top.
constexpr size_t kLh5TreeNeed =
    kLh5NextArea + kLh5ParentArea + kLh5PrevArea + 3 * kLh5AreaSlack;  // 148525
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

// The block buffer size for the free memory: the need is the tree areas plus the buffer; 0 when
// even the 4096-byte buffer does not fit, else the largest step whose need is still below the
// free memory.
uint32_t Lh5BlockBufferSize(size_t freeBytes);
// Allocates the work memory into the state: the window area first, then, sized from the memory
// left, the tree areas and the block buffer. False with ArchiveStatus 8 and nothing held when
// memory is short.
bool Lh5GetEncodeMem(Lh5EncodeState& s);
// Releases whatever Lh5GetEncodeMem obtained (safe to call again).
void Lh5FreeEncodeMem(Lh5EncodeState& s);

// Packs the source into the output. Returns (and sets ArchiveStatus to) 0, a read error's DOS
// code, or a write error's code (101 for a short write). The packed size is the budget used.
uint16_t Lh5Encode(Lh5EncodeState& s);
// Writes the bytes left in the output buffer; false with ArchiveStatus set on a failed write.
bool Lh5FlushOutput(Lh5EncodeState& s);

// One encoder state for the process, for callers that keep no state of their own (ARJ's add,
// tests); the LZH engine's adds use their engine's.
extern Lh5EncodeState Lh5Enc;
inline bool Lh5GetEncodeMem() { return Lh5GetEncodeMem(Lh5Enc); }
inline void Lh5FreeEncodeMem() { Lh5FreeEncodeMem(Lh5Enc); }
inline void Lh5Encode() { Lh5Encode(Lh5Enc); }
inline bool Lh5FlushOutput() { return Lh5FlushOutput(Lh5Enc); }

// The code lengths the encoder's Huffman construction gives n symbols (1 to 510) of these
// frequencies (their sum below 65536, as in a block): at most 16 bits each, 0 for a symbol that
// does not occur, and all 0 when fewer than two occur (the single-symbol form). For tests;
// false when its work memory cannot be had.
bool Lh5CodeLengths(const uint16_t* freq, int n, uint8_t* len);
