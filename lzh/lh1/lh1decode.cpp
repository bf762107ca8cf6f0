// "-lh1-" decoding. The code tree changes after every symbol, so symbols are found by walking
// the tree one bit per level; the bits come from a 64-bit buffer refilled several bytes at a
// time, and the output goes straight into the output buffer.
#include "lzh/lh1/lh1.h"

#include <array>
#include <cstring>

#include "arcsupport/arcsupport.h"
#include "dos/dos.h"

namespace {

constexpr int T = kLh1T;
constexpr int R = kLh1Root;
constexpr int NChar = kLh1NChar;

struct InitialTree {
  uint16_t freq[T + 1];
  uint16_t son[T];
  uint16_t prnt[T + NChar];
};

// The code state every member starts from: each symbol frequency 1, nodes joined in pairs.
constexpr InitialTree MakeInitialTree() {
  InitialTree t{};
  for (int i = 0; i < NChar; ++i) {
    t.freq[i] = 1;
    t.son[i] = static_cast<uint16_t>(i + T);
    t.prnt[i + T] = static_cast<uint16_t>(i);
  }
  for (int i = 0, j = NChar; j <= R; i += 2, ++j) {
    t.freq[j] = static_cast<uint16_t>(t.freq[i] + t.freq[i + 1]);
    t.son[j] = static_cast<uint16_t>(i);
    t.prnt[i] = t.prnt[i + 1] = static_cast<uint16_t>(j);
  }
  t.freq[T] = 0xFFFF;
  t.prnt[R] = 0;
  return t;
}
constexpr InitialTree kInitialTree = MakeInitialTree();

// The fixed code of a position's upper 6 bits, indexed by the next 8 stream bits: the upper
// bits, and how many bits beyond those 8 belong to the position (code length + 6 - 8).
// Code lengths: 3 bits for 0, 4 for 1-3, 5 for 4-11, 6 for 12-23, 7 for 24-47, 8 for 48-63,
// assigned canonically in increasing order.
struct PositionTables {
  uint8_t upper[256];
  uint8_t extra[256];
};
constexpr PositionTables MakePositionTables() {
  PositionTables p{};
  int index = 0;
  const int groups[][2] = {{3, 1}, {4, 3}, {5, 8}, {6, 12}, {7, 24}, {8, 16}};  // length, count
  int u = 0;
  for (const auto& g : groups) {
    const int len = g[0];
    for (int k = 0; k < g[1]; ++k, ++u) {
      const int span = 1 << (8 - len);
      for (int s = 0; s < span; ++s, ++index) {
        p.upper[index] = static_cast<uint8_t>(u);
        p.extra[index] = static_cast<uint8_t>(len - 2);
      }
    }
  }
  return p;
}
constexpr PositionTables kPosition = MakePositionTables();
static_assert(kPosition.upper[0x20] == 1 && kPosition.upper[0x50] == 4 &&
              kPosition.upper[0xFF] == 63);

// Halves the frequencies and builds the internal nodes again.
void Rebuild(Lh1Work& w) {
  int j = 0;
  for (int i = 0; i < T; ++i) {
    if (w.son[i] >= T) {
      w.freq[j] = static_cast<uint16_t>((w.freq[i] + 1) / 2);
      w.son[j] = w.son[i];
      ++j;
    }
  }
  for (int i = 0, n = NChar; n < T; i += 2, ++n) {
    const uint16_t f = static_cast<uint16_t>(w.freq[i] + w.freq[i + 1]);
    int k = n - 1;
    while (f < w.freq[k]) --k;
    ++k;
    const size_t moved = static_cast<size_t>(n - k) * sizeof(uint16_t);
    std::memmove(&w.freq[k + 1], &w.freq[k], moved);
    w.freq[k] = f;
    std::memmove(&w.son[k + 1], &w.son[k], moved);
    w.son[k] = static_cast<uint16_t>(i);
  }
  for (int i = 0; i < T; ++i) {
    const int k = w.son[i];
    if (k >= T)
      w.prnt[k] = static_cast<uint16_t>(i);
    else
      w.prnt[k] = w.prnt[k + 1] = static_cast<uint16_t>(i);
  }
}

// Counts one more occurrence of symbol c and restores the order of the frequencies.
inline void Update(Lh1Work& w, int c) {
  if (w.freq[R] == kLh1MaxFreq) Rebuild(w);
  c = w.prnt[c + T];
  do {
    const uint16_t k = ++w.freq[c];
    int l = c + 1;
    if (k > w.freq[l]) {
      while (k > w.freq[++l]) {
      }
      --l;
      w.freq[c] = w.freq[l];
      w.freq[l] = k;
      const int i = w.son[c];
      w.prnt[i] = static_cast<uint16_t>(l);
      if (i < T) w.prnt[i + 1] = static_cast<uint16_t>(l);
      const int j = w.son[l];
      w.son[l] = static_cast<uint16_t>(i);
      w.prnt[j] = static_cast<uint16_t>(c);
      if (j < T) w.prnt[j + 1] = static_cast<uint16_t>(c);
      w.son[c] = static_cast<uint16_t>(j);
      c = l;
    }
    c = w.prnt[c];
  } while (c != 0);
}

}  // namespace

void Lh1Decode(Lh1Work& w, LzhCodecIn& in, uint8_t* inBuf, uint8_t* outBuf, LzhCodecOut& out,
               uint32_t unpackedSize) {
  std::memcpy(w.freq, kInitialTree.freq, sizeof w.freq);
  std::memcpy(w.son, kInitialTree.son, sizeof w.son);
  std::memcpy(w.prnt, kInitialTree.prnt, sizeof w.prnt);
  std::memset(w.ring, ' ', kLh1Start);
  // The last 60 bytes are written before any match can reach them in a sound stream; a
  // broken one finds zeros there, never leftovers of an earlier member.
  std::memset(w.ring + kLh1Start, 0, kLh1RingSize - kLh1Start);
  ArchiveStatus = 0;

  // bb holds bc valid bits, most significant first. Past the end of the archive file the
  // buffer is padded with zero bits; realBits counts the file's own bits still in it.
  uint64_t bb = 0;
  int bc = 0;
  const uint8_t* ip = inBuf;
  const uint8_t* iend = inBuf;
  bool fileEnded = false;
  bool padded = false;
  long realBits = 0;
  bool failed = false;

  auto refill = [&]() {
    if (padded) {
      realBits -= 64 - bc;
      if (realBits < 0) {
        // The member's data ends early in the archive: a read past the end.
        failed = true;
        ArchiveStatus = kDosReadPastEnd;
      }
      bc = 64;
      return;
    }
    for (;;) {
      const size_t avail = static_cast<size_t>(iend - ip);
      if (avail >= 8) {
        uint64_t v;
        std::memcpy(&v, ip, 8);
        v = __builtin_bswap64(v);
        bb |= v >> bc;
        const int take = (63 - bc) >> 3;
        ip += take;
        bc += take * 8;
        return;
      }
      while (ip < iend && bc <= 56) {
        bb |= static_cast<uint64_t>(*ip++) << (56 - bc);
        bc += 8;
      }
      if (bc > 56) return;
      if (fileEnded) {
        padded = true;
        realBits = bc;
        bc = 64;
        return;
      }
      uint32_t got = 0;
      const uint16_t rc = in.read(in.ctx, inBuf, kLzhInputSize, &got);
      if (rc != 0) {
        failed = true;
        ArchiveStatus = rc;
        bc = 64;
        return;
      }
      ip = inBuf;
      iend = inBuf + got;
      if (got < kLzhInputSize) fileEnded = true;
    }
  };

  uint32_t op = 0;
  uint32_t r = kLh1Start;
  int64_t remaining = unpackedSize;
  while (remaining > 0) {
    if (bc < 40) {
      refill();
      if (failed) break;
    }
    // Walk from the root, one bit per level (0 left, 1 right), to a leaf.
    unsigned c = w.son[R];
    while (c < static_cast<unsigned>(T)) {
      if (bc == 0) {
        refill();
        if (failed) break;
      }
      c = w.son[c + static_cast<unsigned>(bb >> 63)];
      bb <<= 1;
      --bc;
    }
    if (failed) break;
    c -= T;
    Update(w, static_cast<int>(c));
    if (c < 256) {
      w.ring[r] = static_cast<uint8_t>(c);
      r = (r + 1) & (kLh1RingSize - 1);
      outBuf[op++] = static_cast<uint8_t>(c);
      --remaining;
    } else {
      const uint32_t len = c - (256 - kLh1Threshold - 1);  // symbol - 253
      if (bc < 14) {
        refill();
        if (failed) break;
      }
      const unsigned first = static_cast<unsigned>(bb >> 56);
      const int bits = 8 + kPosition.extra[first];
      const uint32_t pos = (static_cast<uint32_t>(kPosition.upper[first]) << 6) |
                           (static_cast<uint32_t>(bb >> (64 - bits)) & 0x3F);
      bb <<= bits;
      bc -= bits;
      // A sound stream ends exactly at the unpacked size: a match that runs past it is
      // damage, and none of it is written.
      if (len > remaining) {
        failed = true;
        ArchiveStatus = kStatusBadData;
        break;
      }
      uint32_t src = (r - pos - 1) & (kLh1RingSize - 1);
      for (uint32_t k = 0; k < len; ++k) {
        const uint8_t b = w.ring[src];
        src = (src + 1) & (kLh1RingSize - 1);
        w.ring[r] = b;
        r = (r + 1) & (kLh1RingSize - 1);
        outBuf[op + k] = b;
      }
      op += len;
      remaining -= len;
    }
    // A match can take the buffer up to 59 bytes past the mark.
    if (op >= kLzhOutputFlush) {
      if (!LzhWriteOutput(out, outBuf, op)) {
        failed = true;
        break;
      }
      op = 0;
    }
  }
  if (!failed && padded) refill();
  if (!failed && op > 0) LzhWriteOutput(out, outBuf, op);
}
