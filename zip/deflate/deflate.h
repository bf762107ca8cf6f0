// The deflate compressor (RFC 1951): ZIP compression method 8, used by the add.
#pragma once

#include <cstdint>

// What a compressor leaves for the add path besides the data it wrote, the archive written
// counter and the CRC register (zipio.h). StoreFile sets the method too and leaves the text
// flag as deflate judged it.
struct ZipCompressState {
  uint16_t method = 8;   // 8 after deflate, 0 after storing
  uint16_t flags = 0;    // general purpose flag bits of the method (deflate: the level's bits)
  uint8_t textFlag = 0;  // 1 when the data looks like text; becomes the internal attributes
  // Bytes the compressor read from the source file. The add records this as the member's
  // size, so that a file that changes while it is added never gets a size its data lacks.
  uint32_t bytesRead = 0;
};
extern thread_local constinit ZipCompressState ZipCompress;  // one a thread

// Compresses the whole source file (ZipSourceFile, open at its first byte) into the new archive
// (ZipNewArchiveFile) at its current position, through the output buffer ZipIo.output
// (kZipOutputSize bytes, allocated by the caller). On return: ZipIo.archiveWritten is the
// compressed size in bytes, ZipIo.crc the uncomplemented CRC-32 of the input, ZipCompress the
// method (8), flags and text flag, ArchiveStatus 0 or the failure (8 no memory, 101 a short
// write, or the file system's code), which is also returned; the status starts at 0. A level
// outside 1..9 is taken as 5; the engine uses 5.
uint16_t ZipDeflate(uint8_t level);

// Heap bytes ZipDeflate takes while it runs (its twenty blocks), for the tests.
uint32_t ZipDeflateMemory();
