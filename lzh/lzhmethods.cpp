// The table of the LZH methods the engine reads, each with its decoder behind the codec
// interface (lzh/lzhcodec.h) and the size of its work area.
#include <cstring>
#include <new>

#include "arcsupport/arcsupport.h"
#include "lzh/crc16.h"
#include "lzh/larc/larc.h"
#include "lzh/lh1/lh1.h"
#include "lzh/lh5/lh5.h"
#include "lzh/lzhcodec.h"
#include "lzh/lzhconst.h"

namespace {

// Stored data ("-lh0-", LArc's "-lz4-"): the unpacked size copied through the input buffer.
uint16_t DecodeStored(LzhDecodeJob& job) {
  uint32_t left = job.unpackedSize;
  while (left > 0) {
    const uint32_t chunk = left < kLzhInputSize ? left : kLzhInputSize;
    uint32_t got = 0;
    uint16_t rc = job.in.read(job.in.ctx, job.inBuf, chunk, &got);
    if (rc == 0 && got != chunk) rc = kDosReadPastEnd;
    if (rc != 0) return ArchiveStatus = rc;
    if (!LzhWriteOutput(job.out, job.inBuf, chunk)) return ArchiveStatus;
    left -= chunk;
  }
  return ArchiveStatus = 0;
}

uint16_t DecodeLh1(LzhDecodeJob& job) {
  Lh1Work* w = new (job.work) Lh1Work;
  Lh1Decode(*w, job.in, job.inBuf, job.outBuf, job.out, job.unpackedSize);
  return ArchiveStatus;
}

uint16_t DecodeLarc(LzhDecodeJob& job, bool lz5) {
  LarcWork* w = new (job.work) LarcWork;
  LarcDecode(*w, job.in, lz5, job.packedSize, job.out, job.unpackedSize);
  return ArchiveStatus;
}
uint16_t DecodeLz5(LzhDecodeJob& job) { return DecodeLarc(job, true); }
uint16_t DecodeLzs(LzhDecodeJob& job) { return DecodeLarc(job, false); }

// The lh5 family keeps the CRC-16 itself (the ring is written out whole); the output record
// gets it and the count afterwards.
uint16_t DecodeLh5(LzhDecodeJob& job) {
  Lh5Stream stream;
  stream.dicBits = job.dicBits;
  stream.unpackedSize = job.unpackedSize;
  stream.packedSize = job.packedSize;
  Lh5Decode(job.work, job.inBuf, job.in, job.out, stream);
  job.out.crc = stream.crc;
  job.overrun = stream.overrun;
  return ArchiveStatus;
}

// The lh5 family's work area: the tables and a ring of 16384 bytes, or of twice the dictionary
// when that is larger (Lh5WorkSize).
constexpr size_t Lh5Area(int dicBits) {
  const size_t ring = size_t{2} << dicBits;
  return kLh5WorkAlloc - kLh5WindowSize + (ring > kLh5WindowSize ? ring : kLh5WindowSize);
}

// Method id, name, how the extraction takes it, decoder, work area, dictionary bits, whether
// the work area holds the buffers.
constexpr LzhMethod kMethods[] = {
    {"-lh0-", "stored", LzhCodecKind::Stream, DecodeStored, 0, 0, false},
    {"-lh1-", "LZHUF, 4 KiB, adaptive Huffman", LzhCodecKind::Stream, DecodeLh1,
     sizeof(Lh1Work), 0, false},
    {"-lh4-", "LZSS, 4 KiB, static Huffman", LzhCodecKind::Lh5Family, DecodeLh5,
     Lh5Area(kLh4DicBits), kLh4DicBits, false},
    {"-lh5-", "LZSS, 8 KiB, static Huffman", LzhCodecKind::Lh5Family, DecodeLh5,
     Lh5Area(kLh5DicBits), kLh5DicBits, false},
    {"-lh6-", "LZSS, 32 KiB, static Huffman", LzhCodecKind::Lh5Family, DecodeLh5,
     Lh5Area(kLh6DicBits), kLh6DicBits, false},
    {"-lh7-", "LZSS, 64 KiB, static Huffman", LzhCodecKind::Lh5Family, DecodeLh5,
     Lh5Area(kLh7DicBits), kLh7DicBits, false},
    {"-lhd-", "directory", LzhCodecKind::Directory, nullptr, 0, 0, false},
    {"-lz4-", "LArc stored", LzhCodecKind::Stream, DecodeStored, 0, 0, false},
    {"-lz5-", "LArc LZSS, 4 KiB", LzhCodecKind::Stream, DecodeLz5, sizeof(LarcWork), 0, true},
    {"-lzs-", "LArc LZSS, 2 KiB", LzhCodecKind::Stream, DecodeLzs, sizeof(LarcWork), 0, true},
};

}  // namespace

const LzhMethod* LzhFindMethod(const char method[5]) {
  for (const LzhMethod& m : kMethods)
    if (std::memcmp(m.id, method, 5) == 0) return &m;
  return nullptr;
}

const LzhMethod* LzhMethods(size_t* count) {
  *count = sizeof kMethods / sizeof kMethods[0];
  return kMethods;
}
