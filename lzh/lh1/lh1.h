// The "-lh1-" decoder: LZSS over a 4096-byte ring with matches of 3 to 60 bytes, literals and
// lengths in one adaptive Huffman code (the published LZHUF coding), the upper 6 bits of a
// position in a fixed code and its lower 6 bits verbatim.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lzh/lzhcodec.h"
#include "lzh/lzhconst.h"

// The adaptive code and the ring, restored before every member.
struct Lh1Work {
  uint16_t freq[kLh1T + 1];  // node frequencies, a 0xFFFF sentinel after the root
  uint16_t son[kLh1T];       // left child of each node; kLh1T + symbol marks a leaf
  uint16_t prnt[kLh1T + kLh1NChar];  // parent of each node; at kLh1T + symbol, its leaf
  uint8_t ring[kLh1RingSize];
};

// Decodes unpackedSize bytes from the input, through
// the kLzhInputSize input buffer and the kLzhOutputSize output buffer, writing with
// LzhWriteOutput. There is no limit at the member's packed size, and no byte beyond the
// unpacked size is written. Sets ArchiveStatus: the DOS code of a failed read or write, 101
// for a short write, 100 when the stream needs bits from beyond the end of the archive file (a
// member whose data ends early), 9964 for a match that runs past the unpacked size.
void Lh1Decode(Lh1Work& work, LzhCodecIn& in, uint8_t* inBuf, uint8_t* outBuf, LzhCodecOut& out,
               uint32_t unpackedSize);
