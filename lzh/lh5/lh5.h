// The decoder of the lh5 family: "-lh4-", "-lh5-", "-lh6-" and "-lh7-", LZSS over a dictionary
// of 4, 8, 32 or 64 KiB, coded in blocks with static Huffman codes. The window is a ring
// filled with spaces (16384 bytes for lh4 and lh5, twice the dictionary for lh6 and lh7),
// written out whole each time it fills.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dos/dos.h"
#include "lzh/lzhcodec.h"
#include "lzh/lzhconst.h"

// The dictionary bits of a method id of the family ("-lh4-" 12, "-lh5-" 13, "-lh6-" 15,
// "-lh7-" 16), or 0 for any other id.
int Lh5DicBitsOf(const char method[5]);
// Bytes of the decoder's work area for a dictionary of 2^dicBits bytes, as it is allocated
// (kLh5WorkAlloc for lh5).
size_t Lh5WorkSize(int dicBits);

// One member's stream.
struct Lh5Stream {
  int dicBits = kLh5DicBits;
  uint32_t unpackedSize = 0;  // bytes to produce, and never more
  uint32_t packedSize = 0;    // bytes of the member to read at most (zero bytes are fed after)
  uint16_t crc = 0;           // updated over every byte written
  bool overrun = false;       // set when the stream would produce more than unpackedSize
  // Where the packed bytes come from, at its current position.
  DosFile* in = nullptr;
  // When set, every byte written is handed to it (for another format's CRC) and crc stays 0.
  void (*onOutput)(void* ctx, const uint8_t* bytes, uint32_t n) = nullptr;
  void* ctx = nullptr;
};

// Decodes the stream from stream.in at its current position into out. work is the decoder's
// area (Lh5WorkSize bytes, any alignment) and inBuf a
// kLzhInputSize buffer.
// Sets ArchiveStatus: 9964 for a corrupt stream, the end of the archive file inside the packed
// data, or a match that runs past the unpacked size (overrun set; nothing of it is written);
// the DOS code or 101 for a failed write.
// (The form ARJ's decoder calls: from stream.in into the file out.)
void Lh5Decode(void* work, uint8_t* inBuf, DosFile& out, Lh5Stream& stream);
// The same through the codec records: the packed bytes from in, the unpacked ones to out's
// write (its crc and count are not kept: stream.crc, or onOutput, takes the bytes).
void Lh5Decode(void* work, uint8_t* inBuf, LzhCodecIn& in, LzhCodecOut& out, Lh5Stream& stream);
