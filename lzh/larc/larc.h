// The decoders of LArc's own methods, which LHA's readers take too: "-lz5-", LZSS over a
// 4096-byte ring (a flag byte before every eight items, a literal byte or a 12-bit ring
// position with a 4-bit length of 3 to 18), and "-lzs-", LZSS over a 2048-byte ring (one flag
// bit before every item, a literal byte or an 11-bit ring position with a 4-bit length of 2
// to 17, all bits most significant first). "-lz4-" is LArc's stored method.
#pragma once

#include <cstdint>

#include "lzh/lzhcodec.h"
#include "lzh/lzhconst.h"

constexpr uint32_t kLz5RingSize = 4096;
constexpr uint32_t kLzsRingSize = 2048;

struct LarcWork {
  uint8_t ring[kLz5RingSize];
  uint8_t in[kLzhInputSize];
  uint8_t out[kLzhOutputSize];
};

// The ring as "-lz5-" starts it, and the first positions written (the ring less the longest
// match: 4078 for "-lz5-", 2031 for "-lzs-", whose ring starts as spaces).
void Lz5InitialRing(uint8_t ring[kLz5RingSize]);
constexpr uint32_t kLz5Start = kLz5RingSize - 18;
constexpr uint32_t kLzsStart = kLzsRingSize - 17;

// Decodes unpackedSize bytes of an "-lz5-" (lz5) or "-lzs-" stream from the input, reading no
// more than packedSize bytes, writing with
// LzhWriteOutput; nothing beyond the unpacked size is written. Sets ArchiveStatus: the DOS
// code of a failed read or write (101 for a short write), 100 when the archive file ends
// before the stream does, 9964 when the packed size is used up first or a match runs past the
// unpacked size.
void LarcDecode(LarcWork& work, LzhCodecIn& in, bool lz5, uint32_t packedSize, LzhCodecOut& out,
                uint32_t unpackedSize);
