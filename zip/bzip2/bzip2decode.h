// The BZip2 decoder: ZIP compression method 12 (the bzip2 stream format, written by
// "zip -Z bzip2", PKZIP, WinZip and Python's zipfile).
#pragma once

#include <cstddef>
#include <cstdint>

// Decodes the current member: one or more bzip2 streams ("BZh1" to "BZh9", their blocks, the
// end-of-stream mark with the combined CRC), back to back, filling the member's compressed
// size; returns its status (ZipDecodeRun). Called by the extraction driver with the I/O state
// prepared by StartMemberIO, its source at the member's data and its sink open; every decoded byte
// goes to the output writer (WriteOutput), which stops at the member's declared size. Work memory
// (the block's vector, 4 bytes per byte of block size: 3.6 MB for "BZh9") comes from TryGetMem.
// ArchiveStatus: 0, 8 (no memory), 9964 (bad or truncated data, a CRC of a block or stream
// that differs, more output than the member's size), 19960 (a randomised block, which no
// bzip2 since 0.9.5 writes), 100 (the archive file ends before the member's compressed size)
// or the file system's code of a failed read or write.
uint16_t ZipBzip2();
// The most work memory it takes: its tables and the vector of a "BZh9" block.
size_t ZipBzip2WorkSize();

// The CRC-32 of bzip2 blocks (polynomial 0x04C11DB7, most significant bit first), for the
// tests: the register starts at 0xFFFFFFFF and is complemented at the end.
uint32_t Bzip2CrcUpdate(uint32_t reg, const uint8_t* p, size_t n);
