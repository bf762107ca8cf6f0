// The "-lh5-" decoder: LZSS over an 8192-byte dictionary, coded in blocks with static Huffman
// codes. The window is a 16384-byte ring filled with spaces, written out whole each time it
// fills.
#pragma once

#include <cstdint>

#include "dos/dos.h"

// Decodes unpackedSize bytes from the engine's open archive at its current position into
// out, reading at most packedSize bytes of it (zero bytes are fed after those). work is the
// decoder's area (kLh5WorkAlloc bytes, any alignment) and inBuf a kLzhInputSize buffer.
// crc is updated over every byte written. Sets ArchiveStatus: 9964 for a corrupt stream or
// the end of the archive file inside the packed data, the DOS code or 101 for a failed write.
void Lh5Decode(void* work, uint8_t* inBuf, DosFile& out, uint32_t unpackedSize,
               uint32_t packedSize, uint16_t& crc);
