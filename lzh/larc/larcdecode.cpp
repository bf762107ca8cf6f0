// LArc's "-lz5-" and "-lzs-" decoders (see larc.h). Both read the member's packed bytes
// through one input buffer, never past the packed size, and write 4096 bytes at a time.
#include <cstring>

#include "arcsupport/arcsupport.h"
#include "dos/dos.h"
#include "lzh/larc/larc.h"

namespace {

// The "-lz5-" ring before the first byte: 13 copies of every byte value 0 to 255 in turn
// (3328 bytes), the values 0 to 255 once (256), 255 down to 0 (256), 128 zeros and then 110
// spaces, which brings the fill to the first write position 4078; the last 18 bytes are
// zeros. An encoder may refer to any of it before the data has filled the ring.
constexpr uint32_t kRunCopies = 13;
constexpr uint32_t kZeroRun = 128;
constexpr uint32_t kSpaceRun = 110;

// The member's packed bytes in order, read kLzhInputSize at a time.
struct Input {
  LarcWork& w;
  LzhCodecIn& src;        // the packed data
  uint32_t left;          // packed bytes not yet read from the file
  uint32_t at = 0, end = 0;
  bool failed = false;
  bool fileEnded = false;
  // Bits of "-lzs-", most significant first.
  uint32_t bits = 0;
  int count = 0;

  bool Refill() {
    if (failed) return false;
    if (left == 0) {
      failed = true;
      // The file ended before the packed size: a member cut short; otherwise the stream asks
      // for more than its packed size holds.
      ArchiveStatus = fileEnded ? uint16_t{kDosReadPastEnd} : uint16_t{kStatusBadData};
      return false;
    }
    const uint32_t want = left < kLzhInputSize ? left : kLzhInputSize;
    uint32_t got = 0;
    const uint16_t rc = src.read(src.ctx, w.in, want, &got);
    if (rc != 0) {
      failed = true;
      ArchiveStatus = rc;
      return false;
    }
    if (got < want) {
      fileEnded = true;
      left = 0;
    } else {
      left -= got;
    }
    at = 0;
    end = got;
    if (got == 0) return Refill();
    return true;
  }
  bool Byte(uint32_t& v) {
    if (at == end && !Refill()) return false;
    v = w.in[at++];
    return true;
  }
  bool Bits(int n, uint32_t& v) {
    while (count < n) {
      uint32_t b = 0;
      if (!Byte(b)) return false;
      bits = bits << 8 | b;
      count += 8;
    }
    count -= n;
    v = (bits >> count) & ((1u << n) - 1);
    return true;
  }
};

}  // namespace

void Lz5InitialRing(uint8_t ring[kLz5RingSize]) {
  uint8_t* p = ring;
  for (uint32_t v = 0; v < 256; ++v) {
    std::memset(p, static_cast<int>(v), kRunCopies);
    p += kRunCopies;
  }
  for (uint32_t v = 0; v < 256; ++v) *p++ = static_cast<uint8_t>(v);
  for (uint32_t v = 0; v < 256; ++v) *p++ = static_cast<uint8_t>(255 - v);
  std::memset(p, 0, kZeroRun);
  p += kZeroRun;
  std::memset(p, ' ', kSpaceRun);
  p += kSpaceRun;
  std::memset(p, 0, static_cast<size_t>(ring + kLz5RingSize - p));
}

void LarcDecode(LarcWork& w, LzhCodecIn& file, bool lz5, uint32_t packedSize, LzhCodecOut& out,
                uint32_t unpackedSize) {
  ArchiveStatus = 0;
  const uint32_t mask = (lz5 ? kLz5RingSize : kLzsRingSize) - 1;
  uint32_t r = lz5 ? kLz5Start : kLzsStart;
  if (lz5)
    Lz5InitialRing(w.ring);
  else
    std::memset(w.ring, ' ', kLzsRingSize);  // "-lzs-" starts with spaces only
  Input in{w, file, packedSize};
  uint32_t op = 0;
  uint32_t remaining = unpackedSize;
  uint32_t flags = 0;  // "-lz5-": the flag byte's bits not yet used, above a 1 bit
  while (remaining > 0) {
    bool literal = false;
    uint32_t v = 0;
    if (lz5) {
      if (flags <= 1) {
        if (!in.Byte(flags)) break;
        flags |= 0x100;
      }
      literal = flags & 1;
      flags >>= 1;
    } else {
      if (!in.Bits(1, v)) break;
      literal = v != 0;
    }
    if (literal) {
      if (!(lz5 ? in.Byte(v) : in.Bits(8, v))) break;
      w.ring[r] = static_cast<uint8_t>(v);
      r = (r + 1) & mask;
      w.out[op++] = static_cast<uint8_t>(v);
      --remaining;
    } else {
      uint32_t pos = 0, len = 0;
      if (lz5) {
        uint32_t lo = 0, hi = 0;
        if (!in.Byte(lo) || !in.Byte(hi)) break;
        pos = lo | (hi & 0xF0) << 4;
        len = (hi & 0x0F) + 3;
      } else {
        if (!in.Bits(11, pos) || !in.Bits(4, len)) break;
        len += 2;
      }
      // A sound stream ends exactly at the unpacked size.
      if (len > remaining) {
        ArchiveStatus = kStatusBadData;
        in.failed = true;
        break;
      }
      for (uint32_t k = 0; k < len; ++k) {
        const uint8_t b = w.ring[(pos + k) & mask];
        w.ring[r] = b;
        r = (r + 1) & mask;
        w.out[op++] = b;
      }
      remaining -= len;
    }
    if (op >= kLzhOutputFlush) {
      if (!LzhWriteOutput(out, w.out, op)) return;
      op = 0;
    }
  }
  if (in.failed) return;
  if (op > 0) LzhWriteOutput(out, w.out, op);
}
