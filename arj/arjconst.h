// Constants of the ARJ archive format and of the engine's buffers, in one place.
#pragma once

#include <cstddef>
#include <cstdint>

// --- Headers --------------------------------------------------------------------------------

// Every header (main, member, end) starts with these two bytes, then a 2-byte basic header
// size; 0 marks the end of the archive.
constexpr uint8_t kArjId0 = 0x60;
constexpr uint8_t kArjId1 = 0xEA;
// The basic header (from its first-header-size byte through the comment's NUL) is at most this
// long; its CRC-32 follows it.
constexpr uint32_t kArjMaxBasic = 2600;
// The fixed part of a basic header (first-header-size byte through the chapter bytes of a
// member, through the spare bytes of the main header less the last four) is at least 30 bytes.
constexpr int kArjMinFirst = 30;
// An archive's end: id and a basic header size of 0.
constexpr uint32_t kArjEndSize = 4;

// Offsets inside a basic header (after the id and the size).
constexpr int kArjOffFirstSize = 0;
constexpr int kArjOffVersion = 1;
constexpr int kArjOffMinVersion = 2;
constexpr int kArjOffHostOs = 3;
constexpr int kArjOffFlags = 4;
constexpr int kArjOffMethod = 5;     // member header; the main header's security version
constexpr int kArjOffFileType = 6;
constexpr int kArjOffPassword = 7;   // member: garble password modifier
constexpr int kArjOffTime = 8;       // DOS time (low word) and date (high word)
constexpr int kArjOffPacked = 12;
constexpr int kArjOffOriginal = 16;
constexpr int kArjOffCrc = 20;       // CRC-32 of the original file
constexpr int kArjOffSpecPos = 24;   // offset of the file's own name in the stored path
constexpr int kArjOffMode = 26;      // DOS attributes (MS-DOS host) or the Unix mode
constexpr int kArjOffChapter1 = 28;
constexpr int kArjOffChapter2 = 29;
// Beyond the 30 bytes, where the first-header size reaches them: a continued member's starting
// position in its original file, then the times of last access and creation, then the size of
// the whole file a member split across volumes belongs to (0 in a whole member).
constexpr int kArjOffExtPos = 30;
constexpr int kArjOffVolumeOriginal = 42;

// Main-header flags.
constexpr uint8_t kArjMainGarbled = 0x01;
constexpr uint8_t kArjMainOldSecured = 0x02;
constexpr uint8_t kArjMainVolume = 0x04;   // one piece of a multi-volume set
constexpr uint8_t kArjMainSecured = 0x40;
// Member flags.
constexpr uint8_t kArjGarbled = 0x01;      // encrypted with a password
constexpr uint8_t kArjVolume = 0x04;       // continued in the next volume
constexpr uint8_t kArjExtFile = 0x08;      // continues a member of the previous volume
constexpr uint8_t kArjPathSym = 0x10;      // "\" in the path was stored as "/"

// The main header's file type.
constexpr uint8_t kArjMainFileType = 2;
// Member file types.
constexpr uint8_t kArjBinary = 0;
constexpr uint8_t kArjText = 1;
constexpr uint8_t kArjDirectory = 3;
constexpr uint8_t kArjLabel = 4;
constexpr uint8_t kArjChapter = 5;

// Host systems.
constexpr uint8_t kArjHostMsdos = 0;
constexpr uint8_t kArjHostUnix = 2;
constexpr uint8_t kArjHostNext = 8;
constexpr uint8_t kArjHostWin95 = 10;
constexpr uint8_t kArjHostWin32 = 11;

// What the engine writes: ARJ 2.x's header layout (version 11 readers and later take it), and
// that no more than version 1 is needed to extract.
constexpr uint8_t kArjWriteVersion = 11;
constexpr uint8_t kArjWriteMinVersion = 1;

// Names kept in a directory entry: the stored path's first characters.
constexpr int kArjMaxName = 255;
// A self-extracting program is looked through for the main header this far.
constexpr uint32_t kArjSearchLimit = 1u << 20;

// --- Methods --------------------------------------------------------------------------------

constexpr uint8_t kArjStored = 0;
constexpr uint8_t kArjMethodMost = 1;
constexpr uint8_t kArjMethodFastest = 4;
// Methods 1 to 3 share one stream: the lh5 family's block coding with 17 position codes whose
// table count is 5 bits wide, the layout of "-lh7-" (dictionary bits 16); ARJ's 26,624-byte
// dictionary lies within it.
constexpr int kArjLhDicBits = 16;
constexpr uint32_t kArjDictionary = 26624;
// Method 4: a length as a unary prefix of up to 7 bits and that many bits more, a position
// as a unary prefix of up to 4 bits and 9 to 13 bits more; a 32 KiB ring holds every distance.
constexpr int kArjFastLenStart = 0;
constexpr int kArjFastLenStop = 7;
constexpr int kArjFastPosStart = 9;
constexpr int kArjFastPosStop = 13;
constexpr int kArjThreshold = 3;
constexpr uint32_t kArjFastRing = 32768;

// --- Buffers --------------------------------------------------------------------------------

// Reads from an archive and writes to an output go this many bytes at a time.
constexpr uint32_t kArjIoSize = 16384;
