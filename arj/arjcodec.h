// The ARJ engine's decoders behind one interface, listed in one table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dos/dos.h"

// One member's packed stream and its output.
struct ArjStream {
  DosFile* in = nullptr;      // at the member's first packed byte
  uint32_t packedSize = 0;    // bytes of the member to read at most
  uint32_t originalSize = 0;  // bytes to produce, and never more
  DosFile* out = nullptr;
  uint32_t crcReg = 0xFFFFFFFFu;  // CRC-32 register over every byte written (uncomplemented)
  uint32_t produced = 0;
  bool overrun = false;       // the stream would have produced more than originalSize
};

// Decodes a stream with work (workSize bytes) and an input buffer of kArjIoSize bytes. 0, 9964
// for a damaged stream (one that needs bytes beyond its packed size included), or the host's
// error of a failed read or write.
using ArjDecodeFn = uint16_t (*)(ArjStream& s, void* work, uint8_t* inBuf);

struct ArjCodec {
  uint8_t method;
  const char* name;  // as quilarc shows it
  ArjDecodeFn decode;
  size_t (*workSize)();
};

// The codec of a method, or none for a method the engine does not decode.
const ArjCodec* ArjCodecOf(uint8_t method);

// The decoders, for the table and the fuzz targets.
uint16_t ArjDecodeStored(ArjStream& s, void* work, uint8_t* inBuf);
uint16_t ArjDecodeLh(ArjStream& s, void* work, uint8_t* inBuf);
uint16_t ArjDecodeFast(ArjStream& s, void* work, uint8_t* inBuf);
// Bytes of method 4's work area: its ring.
size_t ArjFastWorkSize();
