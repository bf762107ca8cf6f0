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
// Bytes 0 to 21 of a base header: size, checksum, method id ... name length (levels 0 and 1);
// the first 22 bytes of every level, which hold its level byte.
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

// Levels 2 and 3 have no name in the base header and no checksum byte. Level 2: bytes 0-1 are
// the size of the whole header (base and extended headers, and a padding byte some writers
// add); level 3: bytes 0-1 are the width of its size fields (4) and bytes 24-27 the whole
// header's size. Both: bytes 15-18 a Unix time (seconds since 1970, UTC), 21-22 the CRC-16 of
// the data, 23 the OS id, then the size of the first extended header (2 bytes at level 2,
// 4 at level 3).
constexpr int kLzhOffUnixTime = 15;
constexpr int kLzhOffDataCrc = 21;
constexpr int kLzhOffOsId = 23;
constexpr int kLzhOffL2FirstExt = 24;
constexpr int kLzhOffL3HeaderSize = 24;
constexpr int kLzhOffL3FirstExt = 28;
constexpr int kLzhLevel2Base = 26;  // base header through the first extended-header size
constexpr int kLzhLevel3Base = 32;
constexpr uint16_t kLzhLevel3WordSize = 4;
// Bytes a level-2 header of OS-9/68k LHA (OS id "K") holds beyond the size it states.
constexpr uint8_t kLzhOsOs968k = 'K';
constexpr uint32_t kLzhOs9Shortfall = 2;

// Extended header types (level 1).
constexpr uint8_t kLzhExtCommon = 0x00;
constexpr uint8_t kLzhExtFileName = 0x01;
constexpr uint8_t kLzhExtDirectory = 0x02;
constexpr uint8_t kLzhExtAttribute = 0x40;
// 64-bit packed and unpacked sizes (8 bytes each), for members of 4 GB and more.
constexpr uint8_t kLzhExtSizes64 = 0x42;
// An extended header is a type byte, its data and the size of the next one (2 bytes at levels
// 1 and 2, 4 at level 3); its size counts all three.
constexpr uint16_t kLzhExtOverhead = 3;
constexpr uint16_t kLzhExtOverhead3 = 5;
// Data bytes of one extended header that the reader looks at; the rest is skipped.
constexpr uint16_t kLzhExtDataMax = 1024;
// Path separator inside a directory extended header.
constexpr uint8_t kLzhDirSeparator = 0xFF;
// Size of the engine's own common header: type, header CRC, next size.
constexpr uint16_t kLzhCommonSize = 5;
// OS id the engine writes at level 1.
constexpr uint8_t kLzhOsMsdos = 'M';

// --- Buffers --------------------------------------------------------------------------------

// Headers are read through a buffer of this size: one read brings a header (and the headers
// of the small members after it), not one read per field.
constexpr uint32_t kLzhHeaderBuffer = 4096;

// Reads from an archive and writes to an output are done 4096 bytes at a time; the output
// buffer has room for a final match that runs past that mark.
constexpr uint32_t kLzhInputSize = 4096;
constexpr uint32_t kLzhOutputSize = 4156;
constexpr uint32_t kLzhOutputFlush = 4096;

// --- lh5 and its family ----------------------------------------------------------------------

// -lh4-, -lh5-, -lh6- and -lh7- are one coding with dictionaries of 4, 8, 32 and 64 KiB; the
// position code has dictionary bits + 1 symbols, its table count 4 bits (lh4, lh5) or 5 bits
// (lh6, lh7). The lh5 constants below are the encoder's too.
constexpr int kLh4DicBits = 12;
constexpr int kLh6DicBits = 15;
constexpr int kLh7DicBits = 16;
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
// The lh5 decoder's work area as allocated (the lh5 ring included); used from its first
// 16-byte boundary. The other methods' areas differ by the size of their rings.
constexpr size_t kLh5WorkAlloc = 33858;
constexpr int kLhMaxNP = kLh7DicBits + 1;       // 17 position bit counts at most
constexpr int kLhWidePBits = 5;                 // lh6, lh7: width of the p-table count

// --- lh1 ------------------------------------------------------------------------------------

constexpr int kLh1RingSize = 4096;
constexpr int kLh1MaxMatch = 60;
constexpr int kLh1Threshold = 2;
constexpr int kLh1Start = kLh1RingSize - kLh1MaxMatch;      // 4036: first write position
constexpr int kLh1NChar = 256 - kLh1Threshold + kLh1MaxMatch;  // 314 symbols
constexpr int kLh1T = kLh1NChar * 2 - 1;                     // 627 tree nodes
constexpr int kLh1Root = kLh1T - 1;                          // 626
constexpr uint16_t kLh1MaxFreq = 0x8000;
