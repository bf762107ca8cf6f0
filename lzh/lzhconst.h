// Constants of the LZH archive format and of the engine's buffers, in one place.
#pragma once

#include <cstddef>
#include <cstdint>

// --- Member headers -------------------------------------------------------------------------

// Names and directories kept in a header record, and file names entering an operation.
constexpr int kLzhMaxName = 79;
// The open looks for the first method id within this many bytes (a self-extracting stub
// before the first header is skipped that way).
constexpr uint32_t kLzhSearchSize = 2048;
// Bytes 0 to 21 of a base header: size, checksum, method id ... name length.
constexpr int kLzhFixedHeader = 22;
// Base header size byte for a name of n characters: 22 + n at level 0, 25 + n at level 1
// (CRC-16, OS id and the first extended-header size added).
constexpr int kLzhLevel0Extra = 22;
constexpr int kLzhLevel1Extra = 25;

// Offsets inside a base header.
constexpr int kLzhOffSize = 0;
constexpr int kLzhOffChecksum = 1;
constexpr int kLzhOffMethod = 2;
constexpr int kLzhOffMethodChar = 5;  // "-lh?-": the character that picks the decoder
constexpr int kLzhOffPacked = 7;
constexpr int kLzhOffUnpacked = 11;
constexpr int kLzhOffTime = 15;
constexpr int kLzhOffDate = 17;
constexpr int kLzhOffAttr = 19;
constexpr int kLzhOffLevel = 20;
constexpr int kLzhOffNameLen = 21;
constexpr int kLzhOffName = 22;

// Extended header types (level 1).
constexpr uint8_t kLzhExtCommon = 0x00;
constexpr uint8_t kLzhExtFileName = 0x01;
constexpr uint8_t kLzhExtDirectory = 0x02;
constexpr uint8_t kLzhExtAttribute = 0x40;
// An extended header is a type byte, its data and the 2-byte size of the next one; its size
// counts all three.
constexpr uint16_t kLzhExtOverhead = 3;
// Data bytes of one extended header that the reader looks at; the rest is skipped.
constexpr uint16_t kLzhExtDataMax = 1024;
// Path separator inside a directory extended header.
constexpr uint8_t kLzhDirSeparator = 0xFF;
// Size of the engine's own common header: type, header CRC, next size.
constexpr uint16_t kLzhCommonSize = 5;
// OS id the engine writes at level 1.
constexpr uint8_t kLzhOsMsdos = 'M';

// --- Buffers --------------------------------------------------------------------------------

// Reads from an archive and writes to an output are done 4096 bytes at a time; the output
// buffer has room for a final match that runs past that mark.
constexpr uint32_t kLzhInputSize = 4096;
constexpr uint32_t kLzhOutputSize = 4156;
constexpr uint32_t kLzhOutputFlush = 4096;

// --- lh5 ------------------------------------------------------------------------------------

constexpr int kLh5DicBits = 13;                 // 8192-byte dictionary
constexpr uint32_t kLh5WindowSize = 16384;      // ring the decoder writes out whole
constexpr int kLh5MaxMatch = 256;
constexpr int kLh5Threshold = 3;                // shortest match
constexpr int kLh5NC = 256 + kLh5MaxMatch - kLh5Threshold + 1;  // 510 literal/length symbols
constexpr int kLh5NP = kLh5DicBits + 1;         // 14 position bit counts
constexpr int kLh5NT = 16 + 3;                  // 19 symbols of the code-length code
constexpr int kLh5CBits = 9;                    // width of the c-table count
constexpr int kLh5PBits = 4;                    // width of the p-table count
constexpr int kLh5TBits = 5;                    // width of the t-table count
constexpr int kLh5TSpecial = 3;                 // t-lengths: a zero run follows the third
constexpr int kLh5MaxCodeLen = 16;
constexpr int kLh5CTableBits = 12;
constexpr int kLh5PtTableBits = 8;
constexpr int kLh5NPT = kLh5NT > kLh5NP ? kLh5NT : kLh5NP;
// The decoder's work area as allocated; used from its first 16-byte boundary.
constexpr size_t kLh5WorkAlloc = 33858;

// --- lh1 ------------------------------------------------------------------------------------

constexpr int kLh1RingSize = 4096;
constexpr int kLh1MaxMatch = 60;
constexpr int kLh1Threshold = 2;
constexpr int kLh1Start = kLh1RingSize - kLh1MaxMatch;      // 4036: first write position
constexpr int kLh1NChar = 256 - kLh1Threshold + kLh1MaxMatch;  // 314 symbols
constexpr int kLh1T = kLh1NChar * 2 - 1;                     // 627 tree nodes
constexpr int kLh1Root = kLh1T - 1;                          // 626
constexpr uint16_t kLh1MaxFreq = 0x8000;
