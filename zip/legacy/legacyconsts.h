// Constants of the three older ZIP compression methods: shrink (1), reduce (2 to 5) and
// implode (6), and the limits of their decoders' tables.
#pragma once

#include <cstddef>
#include <cstdint>

// Compression methods.
constexpr uint16_t kMethodShrunk = 1;
constexpr uint16_t kMethodReducedFirst = 2;  // factor 1 ... method 5: factor 4
constexpr uint16_t kMethodReducedLast = 5;
constexpr uint16_t kMethodImploded = 6;

// --- Shrink: LZW with codes of 9 to 13 bits and partial clearing ------------------------------
constexpr unsigned kShrinkMinCodeSize = 9;
constexpr unsigned kShrinkMaxCodeSize = 13;
constexpr uint16_t kShrinkControlCode = 256;  // followed by 1 (code size + 1) or 2 (partial clear)
constexpr uint16_t kShrinkSubGrow = 1;
constexpr uint16_t kShrinkSubClear = 2;
constexpr uint16_t kShrinkFirstFree = 257;
constexpr uint16_t kShrinkCodeLimit = 8192;      // 2^13: no code is ever defined at or above it
constexpr size_t kShrinkTableEntries = 8193;     // prefix, suffix and stack entries
constexpr uint16_t kShrinkFreeMark = 0xFFFF;     // prefix of a code that is not defined

// --- Reduce: probabilistic follower sets, then a 144-escaped LZ77 ------------------------------
constexpr size_t kFollowerSetCount = 256;
constexpr size_t kFollowerSetSize = 33;      // a count byte and up to 32 followers
constexpr unsigned kFollowerMax = 32;
constexpr unsigned kFollowerCountBits = 6;   // the count field can say up to 63
constexpr uint8_t kReduceEscape = 144;       // DLE: a match follows unless the next byte is 0
constexpr unsigned kReduceMinMatch = 3;

// --- Implode: LZ77 with Shannon-Fano coded literals, lengths and distances ---------------------
constexpr uint16_t kImplodeFlag8K = 0x0002;         // 8 KiB dictionary: 7 low distance bits
constexpr uint16_t kImplodeFlagLiteralTree = 0x0004;  // literal tree present; minimum match 3
constexpr unsigned kImplodeLowBits4K = 6;
constexpr unsigned kImplodeLowBits8K = 7;
constexpr unsigned kImplodeLiteralSymbols = 256;
constexpr unsigned kImplodeLengthSymbols = 64;
constexpr unsigned kImplodeDistanceSymbols = 64;
constexpr unsigned kImplodeLongLength = 63;  // this length symbol takes 8 more bits
constexpr unsigned kShannonFanoMaxLength = 16;
// Tree records as allocated: 4 bytes of head, 4 per entry, rounded up to the paragraph.
constexpr size_t kSmallTreeBytes = 264;
constexpr size_t kLiteralTreeBytes = 1032;
// The look-up table of a tree indexes this many of its next bits at most.
constexpr unsigned kShannonFanoTableBits = 12;
