// Constants of the ZIP format and of deflate (RFC 1951), one read-only set for the reader, the
// rewrite, the inflate decoder and the deflate encoder.
#pragma once

#include <cstdint>

// --- Record signatures (little-endian "PK" plus two bytes) ----------------------------------

constexpr uint8_t kZipLocalSig[4] = {0x50, 0x4B, 0x03, 0x04};
constexpr uint8_t kZipCentralSig[4] = {0x50, 0x4B, 0x01, 0x02};
constexpr uint8_t kZipEndSig[4] = {0x50, 0x4B, 0x05, 0x06};
// Optional signature in front of a data descriptor (flag bit 3).
constexpr uint8_t kZipDescriptorSig[4] = {0x50, 0x4B, 0x07, 0x08};
// Zip64: the end record of 64-bit sizes and offsets, and its locator, which lies right in front
// of the ordinary end record. A digital signature record may end the central directory too.
constexpr uint8_t kZip64EndSig[4] = {0x50, 0x4B, 0x06, 0x06};
constexpr uint8_t kZip64LocatorSig[4] = {0x50, 0x4B, 0x06, 0x07};
constexpr uint8_t kZipSignatureSig[4] = {0x50, 0x4B, 0x05, 0x05};

constexpr uint32_t kZipLocalHeaderSize = 30;    // signature + 26 bytes
constexpr uint32_t kZipCentralHeaderSize = 46;  // signature + 42 bytes
constexpr uint32_t kZipEndRecordSize = 18;      // after the signature
constexpr uint32_t kZipMaxName = 79;            // names are held cut to this
// Zip64 end record: signature, its own size (8 bytes), the versions, the disks, the entry
// counts and the central directory's size and offset (8 bytes each); extensible data may
// follow. Its locator: signature, disk, the end record's offset (8 bytes), disk count.
constexpr uint32_t kZip64EndSize = 56;
constexpr uint32_t kZip64LocatorSize = 20;
// A 32-bit size or offset, or a 16-bit disk number, of this value stands for the value that
// the Zip64 extra field (header ID 0x0001) gives, in the order uncompressed size, compressed
// size, local header offset, disk, listing only the fields that hold the escape.
constexpr uint32_t kZip64Escape32 = 0xFFFFFFFF;
constexpr uint16_t kZip64Escape16 = 0xFFFF;
constexpr uint16_t kZipExtraZip64 = 0x0001;
// The fields of a central record whose values a Zip64 block gave (CentralRecord::zip64Escapes).
constexpr uint8_t kZip64HasUncompressed = 1;
constexpr uint8_t kZip64HasCompressed = 2;
constexpr uint8_t kZip64HasOffset = 4;
// A Zip64 data descriptor: signature, CRC-32, then both sizes in 8 bytes each; 20 bytes when
// the signature is left out.
constexpr uint32_t kZip64DescriptorSize = 24;

// General purpose flag bits.
constexpr uint16_t kZipFlagEncrypted = 0x0001;
constexpr uint16_t kZipFlagDescriptor = 0x0008;  // sizes and CRC follow the data
constexpr uint16_t kZipFlagUtf8 = 0x0800;        // the name (and comment) are UTF-8

// Compression methods.
constexpr uint16_t kZipStored = 0;
constexpr uint16_t kZipShrunk = 1;
constexpr uint16_t kZipReduced1 = 2;
constexpr uint16_t kZipReduced4 = 5;
constexpr uint16_t kZipImploded = 6;
constexpr uint16_t kZipTokenized = 7;
constexpr uint16_t kZipDeflated = 8;
constexpr uint16_t kZipDeflate64 =
    9;  // deflate with a 64 KiB window (PKWARE's "enhanced deflating")
constexpr uint16_t kZipBzip2 = 12;

// Highest format version the engine extracts, times ten (the low byte of "version needed").
constexpr uint8_t kZipMaxVersion = 20;
// Version 4.5: Zip64 sizes and offsets, which the directory reader takes in; a member needing
// it is otherwise an ordinary one.
constexpr uint8_t kZipVersionZip64 = 45;
// Deflate64 members need version 2.1, the version that introduced the method.
constexpr uint8_t kZipMaxVersionDeflate64 = 21;
// BZip2 members need version 4.6, the version that introduced the method.
constexpr uint8_t kZipMaxVersionBzip2 = 46;

// --- Deflate (RFC 1951 section 3.2.5) -------------------------------------------------------

// Length symbols 257..285, extended by 286 and 287 which decode as invalid (extra bits 99).
constexpr uint16_t kLengthBase[31] = {3,  4,   5,   6,   7,   8,   9,   10, 11, 13, 15,
                                      17, 19,  23,  27,  31,  35,  43,  51, 59, 67, 83,
                                      99, 115, 131, 163, 195, 227, 258, 0,  0};
constexpr uint8_t kLengthExtra[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                      3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};
// Distance symbols 0..29.
constexpr uint16_t kDistBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// Order in which the code-length code's lengths are sent.
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                          11, 4,  12, 3, 13, 2, 14, 1, 15};
// Extra bits of the code-length symbols: 16 repeats the previous length 3-6 times (2 bits),
// 17 gives 3-10 zeros (3 bits), 18 gives 11-138 zeros (7 bits).
constexpr uint8_t kCodeLengthExtra[19] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
// Entry n holds 2^n - 1.
constexpr uint16_t kBitMask[17] = {0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F,
                                   0x003F, 0x007F, 0x00FF, 0x01FF, 0x03FF, 0x07FF,
                                   0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF, 0xFFFF};

constexpr int kMaxLitLenCodes = 286;  // HLIT limit
constexpr int kMaxDistCodes = 30;     // HDIST limit
constexpr int kFixedLitLenCodes = 288;
constexpr int kWindowSize = 32768;
constexpr int kMaxMatch = 258;

// --- Deflate64 (method 9) ----------------------------------------------------------------------

// The same format with a 64 KiB window: length symbol 285 takes 16 extra bits on base 3 (lengths
// 3..65538) instead of standing for 258, and distance symbols 30 and 31 take 14 extra bits on
// bases 32769 and 49153 (distances up to 65536). Everything else is as in deflate.
constexpr uint16_t kLength64Base[31] = {3,  4,   5,   6,   7,   8,   9,  10, 11, 13, 15,
                                        17, 19,  23,  27,  31,  35,  43, 51, 59, 67, 83,
                                        99, 115, 131, 163, 195, 227, 3,  0,  0};
constexpr uint8_t kLength64Extra[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                        3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16, 99, 99};
constexpr uint16_t kDist64Base[32] = {1,    2,    3,    4,     5,     7,     9,     13,
                                      17,   25,   33,   49,    65,    97,    129,   193,
                                      257,  385,  513,  769,   1025,  1537,  2049,  3073,
                                      4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr uint8_t kDist64Extra[32] = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                      7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
constexpr int kMaxDist64Codes = 32;  // HDIST limit: every 5-bit count is valid
constexpr int kWindow64Size = 65536;
constexpr int kMaxMatch64 = 65538;
