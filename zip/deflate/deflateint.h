// The deflate compressor's own state, shared by its two halves: the match finder
// (deflate.cpp) and the block and Huffman encoder (trees.cpp). Not for the rest of the engine.
#pragma once

#include <cstdint>
#include <cstring>

#include "zip/zipconsts.h"

namespace zipdeflate {

// --- Sizes ---------------------------------------------------------------------------------

// The match window is deflate's 32 KiB; the buffer holds two of them, so that the window slides
// by 32 KiB at a time (once per 32 KiB of input) and a match reaches back 32506 bytes.
constexpr uint32_t kWindowSize = 32768;
constexpr uint32_t kWindowBuffer = 2 * kWindowSize;
constexpr int32_t kMinMatch = 3;
constexpr int32_t kMaxMatchLen = kMaxMatch;              // 258
constexpr int32_t kMinLookahead = kMaxMatch + kMinMatch + 1;  // 262
constexpr int32_t kMaxDistance = kWindowSize - kMinLookahead;  // 32506
// The chains link positions with the same key of their first 5 bytes: 16-bit keys. Two more
// tables hold, per 15-bit key of the first 4 and of the first 3 bytes, only the latest position:
// the candidates for 4- and 3-byte matches when the chain gives nothing as long.
constexpr uint32_t kHashBits = 16;
constexpr uint32_t kHashSize = 1u << kHashBits;
constexpr uint32_t kShortHashBits = 15;
constexpr uint32_t kShortHashSize = 1u << kShortHashBits;
constexpr int32_t kTooFar = 4096;          // a 3-byte match farther back than this is dropped
// Bytes kept readable behind the buffer. Near the end of the input the hash looks at the 4
// bytes from the position and the string comparison at up to 258 bytes, read 8 at a time;
// these bytes only steer the search (a match is cut to the lookahead). At the end of the input
// the bytes after it are cleared, so that what they steer depends on the input alone. (A key
// takes 8 bytes from the position.)
constexpr uint32_t kWindowSlack = 512;

constexpr int kLiteralSymbols = 286;   // 0-255, 256 end of block, 257-285 lengths
constexpr int kLiteralNodes = 2 * kLiteralSymbols + 1;  // 573, internal nodes included
constexpr int kDistanceSymbols = 30;
constexpr int kDistanceNodes = 2 * kDistanceSymbols + 1;  // 61
constexpr int kBitLengthSymbols = 19;
constexpr int kBitLengthNodes = 2 * kBitLengthSymbols + 1;  // 39
constexpr int kFixedLiteralSymbols = 288;
constexpr int kEndOfBlock = 256;
constexpr int kMaxBits = 15;        // literal/length and distance code length limit
constexpr int kMaxBitLengthBits = 7;
constexpr int kLengthCodes = 29;
constexpr uint32_t kBufferSymbols = 16384;  // literal and distance buffers
constexpr uint32_t kFlagBytes = kBufferSymbols / 8;

// Code-length symbols 16, 17 and 18: repeat the previous length 3-6 times, zeros 3-10 times,
// zeros 11-138 times.
constexpr int kRepeat3To6 = 16;
constexpr int kZeros3To10 = 17;
constexpr int kZeros11To138 = 18;

// --- Level table -----------------------------------------------------------------------------

struct LevelRow {
  uint16_t shortenAt;   // previous match this long or longer: a quarter of the chain
  uint16_t lazyLimit;   // look for a better match only while the previous one is shorter
  uint16_t chainLimit;  // chain entries examined at most
  uint16_t optionFlags; // ORed into the ZIP general purpose flags (bits 1 and 2)
};
constexpr LevelRow kLevels[10] = {
    {0, 0, 0, 0},  // unused: a level outside 1..9 is taken as 5
    {4, 4, 16, 4},    {6, 8, 16, 0},    {8, 16, 32, 0},    {8, 32, 64, 0},     {8, 64, 128, 0},
    {8, 128, 256, 0}, {8, 128, 512, 0}, {32, 258, 1024, 0}, {32, 258, 4096, 2},
};

// --- State -----------------------------------------------------------------------------------

// A code-tree entry: while the tree is built, the frequency and the parent node; afterwards
// the code (bit-reversed, ready to be sent least significant bit first) and its length.
struct TreeNode {
  uint16_t freqOrCode;
  uint16_t dadOrLen;
};

struct TreeDesc {
  TreeNode* tree;
  const TreeNode* fixed;  // the fixed tree of the same symbols, or none
  const uint8_t* extra;   // extra bits of the symbols from extraBase on
  int extraBase;
  int symbols;
  int maxLength;
  int maxCode;            // largest code with a non-zero frequency, after BuildCodeTree
};

struct State {
  // The twenty memory blocks, in the order they are allocated.
  uint16_t* distanceBuffer;  // distance - 1 of each recorded match
  uint8_t* literalBuffer;    // literal, or match length - 3, of each recorded symbol
  uint8_t* flagBuffer;       // one bit per symbol, 1 for a match
  uint16_t* heap;            // node numbers while a tree is built
  TreeNode* literalTree;
  TreeNode* distanceTree;
  TreeNode* fixedLiteralTree;
  TreeNode* fixedDistanceTree;
  TreeNode* bitLengthTree;
  uint16_t* lengthBase;      // base length - 3 per length code
  uint16_t* distanceBase;    // base distance - 1 per distance code
  uint8_t* lengthCode;       // length - 3 -> length code 0..28
  uint8_t* distanceCode;     // distance - 1 -> code (0-255 direct, 256-511 by (d - 1) >> 7)
  uint16_t* lengthCount;     // codes per length while codes are assigned
  uint8_t* depth;            // height of each node's subtree
  uint8_t* window;
  // For each buffer position (all 65536, so that a link is read without masking the
  // position: one step less in every chain walk), the previous position with its 5-byte key;
  // 0 none.
  uint16_t* hashChain;
  uint16_t* hashHead;   // per 5-byte key, the latest position (the chain's head); 0 none
  uint16_t* hashHead3;  // per 3-byte key, the latest position; 0 none
  uint16_t* hashHead4;  // per 4-byte key, the latest position; 0 none

  // Encoder.
  TreeDesc literalDesc, distanceDesc, bitLengthDesc;
  uint32_t symbolCount;
  uint32_t matchCount;
  uint32_t flagIndex;
  uint8_t flagByte;
  uint8_t flagBit;
  uint32_t dynamicSize;      // bits of the block with its dynamic codes, header included
  uint32_t fixedSize;        // bits of the block with the fixed codes
  // Bits written so far for the member. Kept in 64 bits: a 32-bit count of bits would wrap
  // after 512 MiB of compressed data and report a wrong compressed size.
  uint64_t compressedBits;
  // A block that ends before its last chunk of symbols (SplitBlock): the symbols and matches
  // it keeps, and the input bytes they cover; 0 symbols for a block that ends after its last
  // symbol.
  uint32_t splitSymbols;
  uint32_t splitMatches;
  uint32_t splitBytes;
  // The frequencies of the symbols since the last split check (a chunk of the block), the
  // input bytes they cover, and the bytes the block's symbols before them cover.
  uint16_t chunkLiterals[kLiteralSymbols];
  uint16_t chunkDistances[kDistanceSymbols];
  uint32_t chunkBytes;
  uint32_t bytesBeforeChunk;
  uint8_t textClass;         // 0 not text, 1 text, 2 undecided
  uint8_t level;
  uint64_t bitBuffer;        // pending output bits, least significant first
  uint32_t bitCount;

  // Match finder.
  LevelRow row;
  int32_t position;          // current window position
  int32_t lookahead;         // valid bytes from position on
  int32_t matchStart;
  int32_t blockStart;        // negative once slid out of the window
};
extern thread_local constinit State D;  // one a thread, as the I/O state (zipio.h)

// --- Block encoder (trees.cpp) ----------------------------------------------------------------

void StartTrees();
void ResetBlock();
// Closes the block: bytes is the block's input in the window (none when it has slid out),
// storedLength its length. The member's compressed size in whole bytes so far.
uint32_t EndBlock(const uint8_t* bytes, uint32_t storedLength, bool final);
// The early end of a block, checked every 4096 symbols at levels above 2.
bool EarlyBlockEnd();
// Symbols per chunk of the split check: every kSplitChunk symbols, the block's last chunk is
// weighed against the rest of it.
constexpr uint32_t kSplitChunk = 1024;
// True when the block's last chunk of symbols is coded better in a block of its own: the block
// then ends before that chunk (splitSymbols and the others set), and the chunk begins the next.
bool SplitBlock();
inline void ClearChunk() {
  D.chunkBytes = 0;
  std::memset(D.chunkLiterals, 0, sizeof D.chunkLiterals);
  std::memset(D.chunkDistances, 0, sizeof D.chunkDistances);
}
// Builds the code of a tree from its frequencies: lengths limited to desc.maxLength, canonical
// codes, and the block's sizes (dynamic and fixed) grown by what its symbols cost. Uses the
// heap, the node depths and the length counts of D.
void BuildCodeTree(TreeDesc& desc);

// Records a literal (distance 0) or a match (distance, length - 3). True when the block must
// end. Inline: it runs once per symbol. The state's fields are read into locals first: the
// byte stores may alias anything, and would make every later field be read again.
inline bool RecordSymbol(uint32_t distance, uint32_t value) {
  State& s = D;
  const uint32_t n = s.symbolCount + 1;
  uint32_t matches = s.matchCount;
  uint8_t flagByte = s.flagByte;
  const uint8_t flagBit = s.flagBit;
  uint8_t* const literals = s.literalBuffer;
  TreeNode* const literalTree = s.literalTree;
  if (distance == 0) {
    ++literalTree[value].freqOrCode;
    ++s.chunkLiterals[value];
    ++s.chunkBytes;
  } else {
    --distance;
    const uint32_t lc = kEndOfBlock + 1 + s.lengthCode[value];
    ++literalTree[lc].freqOrCode;
    ++s.chunkLiterals[lc];
    const uint32_t dc =
        distance < 256 ? s.distanceCode[distance] : s.distanceCode[256 + (distance >> 7)];
    ++s.distanceTree[dc].freqOrCode;
    ++s.chunkDistances[dc];
    s.chunkBytes += value + kMinMatch;
    s.distanceBuffer[matches++] = static_cast<uint16_t>(distance);
    flagByte = static_cast<uint8_t>(flagByte | flagBit);
  }
  literals[n - 1] = static_cast<uint8_t>(value);
  s.symbolCount = n;
  s.matchCount = matches;
  if ((n & 7) == 0) {
    s.flagBuffer[s.flagIndex++] = flagByte;
    s.flagByte = 0;
    s.flagBit = 1;
  } else {
    s.flagByte = flagByte;
    s.flagBit = static_cast<uint8_t>(flagBit << 1);
  }
  if ((n & (kSplitChunk - 1)) == 0) {
    if (n >= 2 * kSplitChunk && SplitBlock()) return true;
    s.bytesBeforeChunk += s.chunkBytes;
    ClearChunk();
  }
  if ((n & 0xFFF) == 0 && s.level > 2 && EarlyBlockEnd()) return true;
  return n == kBufferSymbols - 1 || matches == kBufferSymbols;
}

}  // namespace zipdeflate
