// The LZH decoders behind one interface: each reads the member's packed bytes through an input
// record and hands the unpacked bytes to an output record, and never sees a host file. One
// table lists the methods the engine reads, as lhasa lists its decoders: the method id, a
// name, the decoder and the size of its work area; the extraction (and through it the deep
// pass and the integrity test) finds a member's decoder there.
#pragma once

#include <cstddef>
#include <cstdint>

// Where a decoder's packed bytes come from, at the member's data.
struct LzhCodecIn {
  // Reads up to n bytes into buf: 0 with *got the count (short only at the end of the
  // source), or the host's error.
  uint16_t (*read)(void* ctx, uint8_t* buf, uint32_t n, uint32_t* got) = nullptr;
  void* ctx = nullptr;
};

// Where a decoder's unpacked bytes go, through LzhWriteOutput, which counts them and keeps
// their CRC-16.
struct LzhCodecOut {
  // Takes n bytes: 0, or the error (101 for a short write).
  uint16_t (*write)(void* ctx, const uint8_t* bytes, uint32_t n) = nullptr;
  void* ctx = nullptr;
  uint16_t crc = 0;
  uint32_t produced = 0;
};

// Updates the CRC over the bytes, counts them and hands them on. False with ArchiveStatus set
// when the output fails.
bool LzhWriteOutput(LzhCodecOut& out, const uint8_t* bytes, uint32_t n);

// One member's decoding: the work area (the method's workSize bytes), the input and output
// buffers (kLzhInputSize and kLzhOutputSize bytes, for the methods that use them), the
// records, and the member's sizes.
struct LzhDecodeJob {
  void* work = nullptr;
  uint8_t* inBuf = nullptr;
  uint8_t* outBuf = nullptr;
  LzhCodecIn in;
  LzhCodecOut out;
  uint32_t packedSize = 0;
  uint32_t unpackedSize = 0;
  int dicBits = 0;       // the lh5 family's dictionary bits
  bool overrun = false;  // set when the stream would produce more than unpackedSize
};
// Decodes the job's member; its status (ArchiveStatus too): 0, the input's or the output's
// error, 100 when the source ends inside the data, 9964 for damaged data.
using LzhDecodeFn = uint16_t (*)(LzhDecodeJob& job);

// How the extraction treats a method's members.
enum class LzhCodecKind : uint8_t {
  Directory,  // no data: passed over
  Stream,     // stored, -lh1-, LArc's: byte streams through the output buffer
  Lh5Family,  // the lh5 family: a ring written out whole
};

struct LzhMethod {
  char id[6];          // "-lh5-" and so on
  const char* name;
  LzhCodecKind kind;
  LzhDecodeFn decode;  // null for a directory
  size_t workSize;     // the decoder's work area as allocated; 0 for none
  int dicBits;         // the dictionary bits of the lh5 family; else 0
  bool ownBuffers;     // its work area holds its input and output buffers (LArc's)
};

// The method of this id, or null for one the engine does not read.
const LzhMethod* LzhFindMethod(const char method[5]);
// Every method, in the table's order, and their count.
const LzhMethod* LzhMethods(size_t* count);
