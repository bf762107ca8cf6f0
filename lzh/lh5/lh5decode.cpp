// Decoding of the lh5 family. Bits are taken most significant first from a 64-bit buffer
// refilled several bytes at a time; codes are looked up in tables (12 bits for the
// literal/length code, 8 bits for the code-length and position codes) with child arrays for
// longer codes. The methods differ only in the dictionary size, the number of position codes
// and the width of their table count.
#include <cstdint>
#include <cstring>

#include "arcsupport/arcsupport.h"
#include "dos/dos.h"
#include "lzh/crc16.h"
#include "lzh/lh5/lh5.h"
#include "lzh/lzhconst.h"
#include "lzh/lzhcodec.h"

namespace {

// A table entry is a leaf, (length << 11) | symbol, where length is the code length (0 for
// the single-symbol form, which takes no bits), or a node of the child arrays, kNode | node.
constexpr uint16_t kNode = 0x0400;
constexpr uint16_t kIndexMask = 0x03FF;
constexpr int kLenShift = 11;
constexpr uint16_t kEmpty = 0xFFFF;
constexpr int kMaxNodes = 2 * kLh5NC - 1;  // node numbers run from the symbol count upwards

// The tables; the ring follows them in the work area.
struct Lh5Work {
  uint16_t cTable[1 << kLh5CTableBits];
  uint16_t ptTable[1 << kLh5PtTableBits];
  uint16_t left[kMaxNodes];
  uint16_t right[kMaxNodes];
  uint8_t cLen[kLh5NC];
  uint8_t ptLen[kLh5NPT + 1];
};
static_assert(kLh5NPT >= kLhMaxNP, "the pt-length table holds every position code");
constexpr size_t kTablesSize = (sizeof(Lh5Work) + 15) & ~size_t{15};
static_assert(kTablesSize + 15 + kLh5WindowSize <= kLh5WorkAlloc, "the lh5 area holds its work");

// The ring: 16384 bytes, or twice the dictionary when that is larger.
uint32_t RingSize(int dicBits) {
  const uint32_t twice = 2u << dicBits;
  return twice > kLh5WindowSize ? twice : kLh5WindowSize;
}

// Builds the lookup table of a canonical code from its lengths. False when a length exceeds
// 16 or the lengths do not fill the code space exactly.
bool MakeTable(Lh5Work& w, int nchar, const uint8_t* bitLen, int tableBits, uint16_t* table) {
  uint32_t count[kLh5MaxCodeLen + 1] = {};
  for (int i = 0; i < nchar; ++i) {
    if (bitLen[i] > kLh5MaxCodeLen) return false;
    ++count[bitLen[i]];
  }
  uint32_t start[kLh5MaxCodeLen + 2];
  start[1] = 0;
  for (int i = 1; i <= kLh5MaxCodeLen; ++i)
    start[i + 1] = start[i] + (count[i] << (kLh5MaxCodeLen - i));
  if (start[kLh5MaxCodeLen + 1] != (1u << kLh5MaxCodeLen)) return false;

  const int jut = kLh5MaxCodeLen - tableBits;
  std::memset(table, 0, sizeof(uint16_t) << tableBits);
  int avail = nchar;
  for (int ch = 0; ch < nchar; ++ch) {
    const int len = bitLen[ch];
    if (len == 0) continue;
    const uint32_t code = start[len];
    start[len] += 1u << (kLh5MaxCodeLen - len);
    if (len <= tableBits) {
      const uint32_t first = code >> jut;
      const uint32_t n = 1u << (tableBits - len);
      const uint16_t leaf = static_cast<uint16_t>((len << kLenShift) | ch);
      for (uint32_t k = 0; k < n; ++k) table[first + k] = leaf;
      continue;
    }
    // Longer codes: the table entry of the first tableBits bits leads into the child
    // arrays, one further bit per level. A complete canonical code never meets a leaf on
    // the way; the checks keep a broken one from building a broken tree.
    uint16_t* p = &table[code >> jut];
    if (avail + (len - tableBits) > kMaxNodes) return false;
    if (*p == 0) {
      w.left[avail] = w.right[avail] = kEmpty;
      *p = static_cast<uint16_t>(kNode | avail++);
    } else if (!(*p & kNode)) {
      return false;
    }
    uint16_t node = *p & kIndexMask;
    int pos = jut - 1;  // bit of the 16-bit code taken at this level
    for (int bits = len - tableBits;; --pos) {
      uint16_t* slot = (code >> pos) & 1 ? &w.right[node] : &w.left[node];
      if (--bits == 0) {
        if (*slot != kEmpty) return false;
        *slot = static_cast<uint16_t>(ch);
        break;
      }
      if (*slot == kEmpty) {
        w.left[avail] = w.right[avail] = kEmpty;
        *slot = static_cast<uint16_t>(avail++);
      } else if (*slot < nchar) {
        return false;
      }
      node = *slot;
    }
  }
  return true;
}

void FillSingle(uint16_t* table, int tableBits, int symbol) {
  const uint16_t leaf = static_cast<uint16_t>(symbol);
  for (int i = 0; i < (1 << tableBits); ++i) table[i] = leaf;
}

// The bit input as the code-length readers take it: the decoder's own buffer and its need,
// take and fail steps (inlined as the decoder's own lambdas are).
template <typename Need, typename Take, typename Fail>
struct BitSource {
  uint64_t& bb;
  int& bc;
  bool& failed;
  Need& need;
  Take& take;
  Fail& fail;
};

// Reads the t- or p-code lengths (3 bits each, 7 extended by a run of 1 bits) of nn symbols,
// the count nbit bits wide, a 2-bit run of zeros after the special-th, and builds the table.
template <typename Bits>
inline bool ReadPtLen(Bits& in, Lh5Work& w, int nn, int nbit, int special) {
  in.need(nbit);
  int n = static_cast<int>(in.take(nbit));
  if (n == 0) {
    in.need(nbit);
    int c = static_cast<int>(in.take(nbit));
    std::memset(w.ptLen, 0, sizeof(w.ptLen));
    FillSingle(w.ptTable, kLh5PtTableBits, c);
    return !in.failed;
  }
  if (n > nn) {
    in.fail();
    return false;
  }
  int i = 0;
  while (i < n) {
    in.need(32);
    int c = static_cast<int>(in.bb >> 61);
    if (c == 7) {
      uint64_t mask = uint64_t{1} << 60;
      while (in.bb & mask) {
        mask >>= 1;
        if (++c > kLh5MaxCodeLen) {  // no code is longer than 16 bits
          in.fail();
          return false;
        }
      }
    }
    const int used = c < 7 ? 3 : c - 3;
    in.bb <<= used;
    in.bc -= used;
    w.ptLen[i++] = static_cast<uint8_t>(c);
    if (i == special) {
      in.need(2);
      int z = static_cast<int>(in.take(2));
      while (z-- > 0 && i < nn) w.ptLen[i++] = 0;
    }
  }
  while (i < nn) w.ptLen[i++] = 0;
  if (in.failed || !MakeTable(w, nn, w.ptLen, kLh5PtTableBits, w.ptTable)) {
    if (!in.failed) in.fail();
    return false;
  }
  return true;
}

// Reads the c-code lengths through the t-code, and builds the c-table.
template <typename Bits, typename Decode>
inline bool ReadCLen(Bits& in, Lh5Work& w, Decode& decode) {
  in.need(kLh5CBits);
  int n = static_cast<int>(in.take(kLh5CBits));
  if (n == 0) {
    in.need(kLh5CBits);
    int c = static_cast<int>(in.take(kLh5CBits));
    std::memset(w.cLen, 0, sizeof(w.cLen));
    FillSingle(w.cTable, kLh5CTableBits, c);
    return !in.failed;
  }
  if (n > kLh5NC) {
    in.fail();
    return false;
  }
  int i = 0;
  while (i < n) {
    in.need(32);
    int c = decode(w.ptTable, kLh5PtTableBits, w.ptLen, kLh5NT);
    if (c <= 2) {
      int run;
      if (c == 0)
        run = 1;
      else if (c == 1)
        run = static_cast<int>(in.take(4)) + 3;
      else
        run = static_cast<int>(in.take(9)) + 20;
      if (i + run > n) {
        in.fail();
        return false;
      }
      std::memset(w.cLen + i, 0, static_cast<size_t>(run));
      i += run;
    } else {
      w.cLen[i++] = static_cast<uint8_t>(c - 2);
    }
    if (in.failed) return false;
  }
  std::memset(w.cLen + i, 0, static_cast<size_t>(kLh5NC - i));
  if (!MakeTable(w, kLh5NC, w.cLen, kLh5CTableBits, w.cTable)) {
    in.fail();
    return false;
  }
  return true;
}

}  // namespace

int Lh5DicBitsOf(const char method[5]) {
  if (std::memcmp(method, "-lh", 3) != 0 || method[4] != '-') return 0;
  switch (method[3]) {
    case '4': return kLh4DicBits;
    case '5': return kLh5DicBits;
    case '6': return kLh6DicBits;
    case '7': return kLh7DicBits;
    default: return 0;
  }
}

size_t Lh5WorkSize(int dicBits) { return kLh5WorkAlloc - kLh5WindowSize + RingSize(dicBits); }

void Lh5Decode(void* area, uint8_t* inBuf, DosFile& out, Lh5Stream& stream) {
  LzhCodecIn in;
  in.read = [](void* ctx, uint8_t* buf, uint32_t n, uint32_t* got) {
    return DosRead(*static_cast<DosFile*>(ctx), buf, n, got);
  };
  in.ctx = stream.in;
  LzhCodecOut to;
  to.write = [](void* ctx, const uint8_t* bytes, uint32_t n) {
    uint32_t put = 0;
    uint16_t rc = DosWrite(*static_cast<DosFile*>(ctx), bytes, n, &put);
    return rc == 0 && put != n ? uint16_t{kDosWriteFault} : rc;
  };
  to.ctx = &out;
  Lh5Decode(area, inBuf, in, to, stream);
}

void Lh5Decode(void* area, uint8_t* inBuf, LzhCodecIn& in, LzhCodecOut& out, Lh5Stream& stream) {
  uint8_t* base =
      reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(area) + 15) & ~uintptr_t{15});
  Lh5Work& w = *reinterpret_cast<Lh5Work*>(base);
  uint8_t* const window = base + kTablesSize;
  const uint32_t ringSize = RingSize(stream.dicBits);
  const int np = stream.dicBits + 1;
  const int pBits = stream.dicBits > kLh5DicBits ? kLhWidePBits : kLh5PBits;
  uint16_t& crc = stream.crc;
  ArchiveStatus = 0;

  // --- Bit input --------------------------------------------------------------------------
  // bb holds bc valid bits, most significant first; the bits below them are zero.
  uint64_t bb = 0;
  int bc = 0;
  const uint8_t* ip = inBuf;
  const uint8_t* iend = inBuf;
  uint32_t packedLeft = stream.packedSize;  // bytes of the member not yet taken from the archive
  bool fileEnded = false;            // the last read came up short
  // Past the end of the archive file the buffer is padded with zero bits; realBits counts the
  // file's own bits still in it, and a stream that uses more than those is cut short.
  bool padded = false;
  long realBits = 0;
  bool failed = false;

  auto refill = [&]() {
    if (padded) {
      realBits -= 64 - bc;
      if (realBits < 0) {
        failed = true;
        ArchiveStatus = kStatusBadData;
      }
      bc = 64;
      return;
    }
    for (;;) {
      uint32_t avail = static_cast<uint32_t>(iend - ip);
      if (avail > packedLeft) avail = packedLeft;
      if (avail >= 8) {
        uint64_t v;
        std::memcpy(&v, ip, 8);
        v = __builtin_bswap64(v);
        bb |= v >> bc;
        const int take = (63 - bc) >> 3;
        ip += take;
        packedLeft -= static_cast<uint32_t>(take);
        bc += take * 8;
        return;
      }
      while (avail > 0 && bc <= 56) {
        bb |= static_cast<uint64_t>(*ip++) << (56 - bc);
        bc += 8;
        --packedLeft;
        --avail;
      }
      if (bc > 56) return;
      if (packedLeft == 0) {
        // The member's bytes are used up: zero bytes from here on.
        bc = 64;
        return;
      }
      if (fileEnded) {
        padded = true;
        realBits = bc;
        bc = 64;
        return;
      }
      uint32_t got = 0;
      uint16_t rc = in.read(in.ctx, inBuf, kLzhInputSize, &got);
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
  auto need = [&](int n) {
    if (bc < n) refill();
  };
  // n from 1 to 16 after need(n); a position's extra bits after the 48 bits a code is given
  // may be up to 30 (a single position code of 31, which lh6 and lh7 can state).
  auto take = [&](int n) -> uint32_t {
    uint32_t v = static_cast<uint32_t>(bb >> (64 - n));
    bb <<= n;
    bc -= n;
    return v;
  };
  auto fail = [&]() {
    failed = true;
    ArchiveStatus = kStatusBadData;
  };

  // --- Output -------------------------------------------------------------------------------
  uint32_t wp = 0;
  auto flush = [&](uint32_t n) {
    if (stream.onOutput)
      stream.onOutput(stream.ctx, window, n);
    else
      crc = Crc16(crc, window, n);
    const uint16_t rc = out.write(out.ctx, window, n);
    if (rc != 0) {
      failed = true;
      ArchiveStatus = rc;
    }
  };

  // --- Tables -------------------------------------------------------------------------------
  // Decodes one symbol of a code held in table (tableBits wide) and the child arrays; the
  // caller has made sure 16 bits are in the buffer.
  auto decode = [&](const uint16_t* table, int tableBits, const uint8_t* lens, int nchar) -> int {
    uint16_t e = table[bb >> (64 - tableBits)];
    int sym, len;
    if (e & kNode) {
      uint16_t j = e & kIndexMask;
      uint64_t mask = uint64_t{1} << (63 - tableBits);
      do {
        j = (bb & mask) ? w.right[j] : w.left[j];
        mask >>= 1;
      } while (j >= nchar);
      sym = j;
      len = lens[j];
    } else {
      sym = e & kIndexMask;
      len = e >> kLenShift;
    }
    bb <<= len;
    bc -= len;
    return sym;
  };

  BitSource<decltype(need), decltype(take), decltype(fail)> bits{bb, bc, failed, need, take, fail};

  // --- Decoding -----------------------------------------------------------------------------
  std::memset(window, ' ', ringSize);
  const uint32_t kMask = ringSize - 1;
  // Before each code one byte is counted off; a match counts off the rest of its length.
  int64_t remaining = stream.unpackedSize;
  uint32_t blockLeft = 0;
  while (remaining > 0) {
    --remaining;
    if (blockLeft == 0) {
      need(16);
      blockLeft = take(16);
      if (blockLeft == 0) blockLeft = 65536;  // the 16-bit count wraps
      if (failed || !ReadPtLen(bits, w, kLh5NT, kLh5TBits, kLh5TSpecial) ||
          !ReadCLen(bits, w, decode) || !ReadPtLen(bits, w, np, pBits, -1))
        break;
    }
    --blockLeft;
    if (bc < 48) {
      refill();
      if (failed) break;
    }
    const int c = decode(w.cTable, kLh5CTableBits, w.cLen, kLh5NC);
    if (c < 256) {
      window[wp++] = static_cast<uint8_t>(c);
      if (wp == ringSize) {
        flush(ringSize);
        wp = 0;
        if (failed) break;
      }
      continue;
    }
    const uint32_t len = static_cast<uint32_t>(c - (256 - kLh5Threshold));
    const int j = decode(w.ptTable, kLh5PtTableBits, w.ptLen, np);
    uint32_t d = static_cast<uint32_t>(j);
    if (j > 1) d = (1u << (j - 1)) + take(j - 1);
    // A sound stream ends exactly at the unpacked size; a match that runs past it is damage,
    // and none of it is written.
    if (static_cast<int64_t>(len) - 1 > remaining) {
      stream.overrun = true;
      fail();
      break;
    }
    remaining -= static_cast<int64_t>(len) - 1;
    uint32_t src = (wp - d - 1) & kMask;
    if (wp + len < ringSize && src + len <= ringSize) {
      // Neither side wraps. The copy is byte by byte from the front (a source just behind
      // the destination repeats bytes); a source at or ahead of it (a distance beyond the
      // dictionary in a broken stream) only moves bytes forward.
      uint8_t* dst = window + wp;
      const uint8_t* from = window + src;
      if (src >= wp) {
        std::memmove(dst, from, len);
      } else if (wp - src >= len) {
        std::memcpy(dst, from, len);
      } else if (wp - src == 1) {
        std::memset(dst, *from, len);
      } else {
        for (uint32_t k = 0; k < len; ++k) dst[k] = from[k];
      }
      wp += len;
    } else {
      for (uint32_t k = 0; k < len; ++k) {
        window[wp++] = window[src];
        src = (src + 1) & kMask;
        if (wp == ringSize) {
          flush(ringSize);
          wp = 0;
          if (failed) break;
        }
      }
      if (failed) break;
    }
  }
  // A stream that took bits from beyond the end of the file is cut short.
  if (!failed && padded) refill();
  if (!failed && wp > 0) flush(wp);
  if (failed && ArchiveStatus == 0) ArchiveStatus = kStatusBadData;
}
