// ARJ's decoders: stored data, methods 1 to 3 (the lh5 family's block coding, through its
// decoder), and method 4, ARJ's own fast coding.
#include <cstring>

#include "arcsupport/arcsupport.h"
#include "arj/arjcodec.h"
#include "arj/arjconst.h"
#include "dos/dos.h"
#include "lzh/lh5/lh5.h"
#include "zip/zipio.h"

namespace {

// Writes n bytes of the output and takes them into the CRC-32. 0 or the host's error.
uint16_t Put(ArjStream& s, const uint8_t* p, uint32_t n) {
  Crc32Update(s.crcReg, p, n);
  s.produced += n;
  uint32_t put = 0;
  uint16_t rc = DosWrite(*s.out, p, n, &put);
  if (rc == 0 && put != n) rc = kDosWriteFault;
  return rc;
}

void TakeOutput(void* ctx, const uint8_t* p, uint32_t n) {
  ArjStream& s = *static_cast<ArjStream*>(ctx);
  Crc32Update(s.crcReg, p, n);
  s.produced += n;
}

size_t LhWorkSize() { return Lh5WorkSize(kArjLhDicBits); }
size_t NoWork() { return 0; }

const ArjCodec kCodecs[] = {
    {0, "stored", ArjDecodeStored, NoWork},
    {1, "method1", ArjDecodeLh, LhWorkSize},
    {2, "method2", ArjDecodeLh, LhWorkSize},
    {3, "method3", ArjDecodeLh, LhWorkSize},
    {4, "method4", ArjDecodeFast, ArjFastWorkSize},
};

// Method 4's bits, most significant first, from the member's packed bytes. Past them zero
// bytes are fed for the look-ahead; a code that takes any of those bits is damage.
struct BitIn {
  ArjStream& s;
  uint8_t* buf;
  uint32_t pos = 0, len = 0;
  uint32_t left;       // packed bytes not yet read from the file
  uint64_t bits = 0;   // the bc valid bits at the bottom
  int bc = 0;
  int padBits = 0;     // of those, the zero bits fed past the packed bytes (the lowest)
  uint16_t rc = 0;

  BitIn(ArjStream& st, uint8_t* b) : s(st), buf(b), left(st.packedSize) {}

  void Feed() {
    while (bc <= 56) {
      if (pos == len) {
        if (left == 0 || rc != 0) {
          bits <<= 8;
          bc += 8;
          padBits += 8;
          continue;
        }
        const uint32_t want = left < kArjIoSize ? left : kArjIoSize;
        uint32_t got = 0;
        rc = DosRead(*s.in, buf, want, &got);
        if (rc == 0 && got != want) rc = kStatusBadData;  // the file ends inside the data
        if (rc != 0) continue;
        left -= got;
        pos = 0;
        len = got;
      }
      bits = bits << 8 | buf[pos++];
      bc += 8;
    }
  }
  // n from 0 to 16 bits; false once a bit past the packed bytes has been taken.
  bool Take(int n, uint32_t& v) {
    if (bc < n) Feed();
    v = n ? static_cast<uint32_t>(bits >> (bc - n)) & ((1u << n) - 1) : 0;
    bc -= n;
    return padBits <= bc;
  }
  // The next 32 bits, without taking them.
  uint32_t Peek32() {
    if (bc < 32) Feed();
    return static_cast<uint32_t>(bits >> (bc - 32));
  }
};

// A unary prefix of at most stop - start one bits, each widening the value field by one bit
// from start bits, then the field; the value is the field plus the widths passed. The prefix is
// counted in one step from the next 32 bits (it and its field take at most 4 + 1 + 13).
bool TakeGamma(BitIn& in, int start, int stop, uint32_t& v) {
  const uint32_t top = in.Peek32();
  const int most = stop - start;
  int ones = __builtin_clz(~top | 1u);
  if (ones > most) ones = most;
  const int prefix = ones < most ? ones + 1 : ones;  // the 0 that ends a shorter prefix
  uint32_t skipped = 0;
  if (!in.Take(prefix, skipped)) return false;
  const int width = start + ones;
  uint32_t field = 0;
  if (width != 0 && !in.Take(width, field)) return false;
  v = field + (((1u << ones) - 1) << start);
  return true;
}

}  // namespace

const ArjCodec* ArjCodecOf(uint8_t method) {
  for (const ArjCodec& c : kCodecs)
    if (c.method == method) return &c;
  return nullptr;
}

size_t ArjFastWorkSize() { return kArjFastRing; }

uint16_t ArjDecodeStored(ArjStream& s, void*, uint8_t* inBuf) {
  // Stored data is the file itself: sizes that differ are a damaged header.
  if (s.packedSize != s.originalSize) {
    s.overrun = s.packedSize > s.originalSize;
    return kStatusBadData;
  }
  for (uint32_t left = s.originalSize; left > 0;) {
    const uint32_t chunk = left < kArjIoSize ? left : kArjIoSize;
    uint32_t got = 0;
    uint16_t rc = DosRead(*s.in, inBuf, chunk, &got);
    if (rc == 0 && got != chunk) rc = kStatusBadData;
    if (rc == 0) rc = Put(s, inBuf, chunk);
    if (rc != 0) return rc;
    left -= chunk;
  }
  return 0;
}

uint16_t ArjDecodeLh(ArjStream& s, void* work, uint8_t* inBuf) {
  Lh5Stream st;
  st.dicBits = kArjLhDicBits;
  st.unpackedSize = s.originalSize;
  st.packedSize = s.packedSize;
  st.in = s.in;
  st.onOutput = TakeOutput;
  st.ctx = &s;
  Lh5Decode(work, inBuf, *s.out, st);
  s.overrun = st.overrun;
  const uint16_t rc = ArchiveStatus;
  // The decoder reads through a buffer of its own size; a stream that stops short of the
  // member's size is damage as well.
  if (rc == 0 && s.produced != s.originalSize) return kStatusBadData;
  return rc;
}

uint16_t ArjDecodeFast(ArjStream& s, void* work, uint8_t* inBuf) {
  uint8_t* ring = static_cast<uint8_t*>(work);
  std::memset(ring, 0, kArjFastRing);
  constexpr uint32_t kMask = kArjFastRing - 1;
  BitIn in(s, inBuf);
  uint32_t r = 0;
  uint32_t left = s.originalSize;
  uint16_t rc = 0;
  auto flush = [&](uint32_t n) {
    if (rc == 0) rc = Put(s, ring, n);
  };
  while (left > 0 && rc == 0) {
    uint32_t len = 0;
    if (!TakeGamma(in, kArjFastLenStart, kArjFastLenStop, len)) break;
    if (len == 0) {
      uint32_t c = 0;
      if (!in.Take(8, c)) break;
      ring[r++] = static_cast<uint8_t>(c);
      --left;
      if (r == kArjFastRing) {
        flush(kArjFastRing);
        r = 0;
      }
      continue;
    }
    len += kArjThreshold - 1;
    uint32_t back = 0;
    if (!TakeGamma(in, kArjFastPosStart, kArjFastPosStop, back)) break;
    if (len > left) {
      // A match beyond the member's size: none of it is written.
      s.overrun = true;
      rc = kStatusBadData;
      break;
    }
    left -= len;
    uint32_t from = (r - back - 1) & kMask;
    if (r + len < kArjFastRing && from + len <= kArjFastRing) {
      // Neither side wraps: a plain forward copy, byte by byte (a source just behind the
      // destination repeats bytes).
      uint8_t* d = ring + r;
      const uint8_t* f = ring + from;
      for (uint32_t k = 0; k < len; ++k) d[k] = f[k];
      r += len;
      continue;
    }
    while (len-- > 0) {
      ring[r++] = ring[from];
      from = (from + 1) & kMask;
      if (r == kArjFastRing) {
        flush(kArjFastRing);
        r = 0;
        if (rc != 0) break;
      }
    }
  }
  if (rc == 0 && in.rc != 0) rc = in.rc;
  if (rc == 0 && left > 0) rc = kStatusBadData;  // a code took bits past the packed data
  if (r > 0 && rc == 0) flush(r);
  return rc;
}
