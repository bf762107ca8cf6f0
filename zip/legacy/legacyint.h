// What the older decoders share: their work memory and the copy of a match out of the history
// that the output buffer holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "arcsupport/arcsupport.h"
#include "zip/zipio.h"

// One block of work memory from the engine heap, released on every way out of the decoder.
struct LegacyMem {
  void* p = nullptr;
  size_t size = 0;
  LegacyMem() = default;
  LegacyMem(const LegacyMem&) = delete;
  LegacyMem& operator=(const LegacyMem&) = delete;
  ~LegacyMem() { FreeMemAndClear(p, size); }
  bool Get(size_t n) {
    size = n;
    return TryGetMem(p, n);
  }
  template <typename T>
  T* As() const {
    return static_cast<T*>(p);
  }
};

// Outputs length bytes of the member's history, starting distance bytes back from the next
// output position (distance 1 is the byte last written). The history is the output buffer
// itself: the byte at member position p lies at index p mod 8193, because WriteByte flushes
// exactly at 8193 bytes and a flush leaves the bytes in place; the output fill is therefore the
// index of the next position. A position before the member's start gives 0. Bytes are copied
// one at a time in order, so a match longer than its distance repeats the bytes it has just
// written.
inline void CopyFromHistory(uint32_t distance, uint32_t length) {
  ZipIoState& io = ZipIo;
  while (length != 0 && distance > io.outputTotal) {
    WriteByte(0);
    --length;
  }
  if (length == 0) return;
  uint8_t* const out = io.output;
  uint32_t fill = io.outputFill;
  // The formats' distances are at most 8192, below the buffer's size; a longer one would wrap.
  uint32_t back = distance < kZipOutputSize ? distance : distance % kZipOutputSize;
  uint32_t src = fill >= back ? fill - back : fill + static_cast<uint32_t>(kZipOutputSize) - back;
  while (length != 0) {
    uint32_t n = length;
    if (n > kZipOutputSize - fill) n = static_cast<uint32_t>(kZipOutputSize) - fill;
    if (n > kZipOutputSize - src) n = static_cast<uint32_t>(kZipOutputSize) - src;
    if (src + n <= fill || fill + n <= src) {
      std::memcpy(out + fill, out + src, n);
    } else {
      // Overlapping: the match repeats what it has just written, byte by byte.
      for (uint32_t i = 0; i < n; ++i) out[fill + i] = out[src + i];
    }
    length -= n;
    fill += n;
    src += n;
    io.outputTotal += n;
    if (src == kZipOutputSize) src = 0;
    if (fill == kZipOutputSize) {
      io.outputFill = fill;
      FlushOutput();
      fill = 0;
    }
  }
  io.outputFill = fill;
}

// A member whose data no encoder writes: bad data, unless a read already failed (the archive
// ending inside the member makes the rest of it look damaged; the read's status is the cause).
inline void RefuseDamaged() {
  if (ArchiveStatus == 0) ArchiveStatus = kStatusBadData;
}
