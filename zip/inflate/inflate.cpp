// The inflate decoder. Table driven with a 64-bit bit buffer refilled eight bytes at a time,
// decoding straight into a linear window: the 32 KiB of history sit in front of the bytes being
// decoded, so that a back-reference is a plain copy and a reference before the member's start
// reads the zeros the window starts with. Decoded bytes go out to the engine's 8193-byte output
// buffer in order, flushed whenever it is full, exactly as one WriteByte per byte would.
#include "zip/inflate/inflate.h"

#include <cstring>

#include "arcsupport/arcsupport.h"
#include "zip/zipconsts.h"
#include "zip/zipio.h"

namespace {

// Bytes decoded between two slides of the window (the history is moved to the front again).
constexpr uint32_t kChunk = 64 * 1024;
// Room behind the slide point: one symbol writes at most 258 bytes, and a copy moves 8 bytes
// at a time, at least 24 and then 16 per step, so it may write up to 23 bytes beyond its end.
constexpr uint32_t kWindowSlack = kMaxMatch + 32;
constexpr uint32_t kWindowBytes = kWindowSize + kChunk + kWindowSlack;
// Compressed input staged from the archive in blocks of this size.
constexpr uint32_t kInputBytes = 16 * 1024;

constexpr uint32_t kLitRootBits = 10;
constexpr uint32_t kDistRootBits = 10;
constexpr uint32_t kCodeLenRootBits = 7;
constexpr uint32_t kLitSpace = DecodeTableSpace(kLitRootBits, kFixedLitLenCodes);
constexpr uint32_t kDistSpace = DecodeTableSpace(kDistRootBits, 32);
constexpr uint32_t kCodeLenSpace = 1u << kCodeLenRootBits;  // code-length codes are at most 7 bits

// The work memory of one member, one allocation.
struct Work {
  uint8_t window[kWindowBytes];
  uint8_t input[kInputBytes];
  DecodeEntry lit[kLitSpace];
  DecodeEntry dist[kDistSpace];
  DecodeEntry codeLen[kCodeLenSpace];
  uint8_t lengths[kMaxLitLenCodes + kMaxDistCodes];
};

// Decoder state of the member being decoded (one member at a time).
struct Inflater {
  Work* w = nullptr;
  uint8_t* out = nullptr;       // next byte to decode into
  uint8_t* emitFrom = nullptr;  // first decoded byte not yet handed to the output buffer
  uint8_t* outLimit = nullptr;  // a symbol starting here or later first slides the window
  const uint8_t* in = nullptr;
  const uint8_t* inEnd = nullptr;
  uint64_t bitbuf = 0;
  uint32_t bitsleft = 0;
  // Zero bytes put into the bit buffer after the member's data ran out. Decoding that takes any
  // of their bits has run past the end of the compressed data and fails: otherwise a code that
  // zeros decode to could be repeated for ever.
  uint32_t overrun = 0;
  bool noMoreInput = false;
  bool archiveShort = false;  // the archive file ended before the member's compressed size
};
Inflater S;

inline DecodeEntry MakeEntry(uint32_t kind, uint32_t bits, uint32_t value) {
  return (value << 16) | (kind << 8) | bits;
}
inline uint32_t EntryBits(DecodeEntry e) { return e & 0xFF; }
inline uint32_t EntryKind(DecodeEntry e) { return (e >> 8) & 0xFF; }
inline uint32_t EntryValue(DecodeEntry e) { return e >> 16; }

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

// --- Output ------------------------------------------------------------------------------------

// Hands n decoded bytes to the output buffer, flushing it each time it holds 8193 bytes.
bool Emit(const uint8_t* p, size_t n) {
  ZipIoState& io = ZipIo;
  while (n > 0) {
    size_t k = kZipOutputSize - io.outputFill;
    if (k > n) k = n;
    std::memcpy(io.output + io.outputFill, p, k);
    io.outputFill += static_cast<uint32_t>(k);
    io.outputTotal += static_cast<uint32_t>(k);
    p += k;
    n -= k;
    if (io.outputFill == kZipOutputSize) {
      FlushOutput();
      if (ArchiveStatus != 0) return false;
    }
  }
  return true;
}

// Emits what was decoded and moves the last 32 KiB to the front of the window.
bool Slide() {
  if (!Emit(S.emitFrom, static_cast<size_t>(S.out - S.emitFrom))) return false;
  std::memmove(S.w->window, S.out - kWindowSize, kWindowSize);
  S.out = S.w->window + kWindowSize;
  S.emitFrom = S.out;
  return true;
}

// --- Input -------------------------------------------------------------------------------------

// Reads the next block of the member's compressed data behind what is left unread, keeping the
// 8 bytes before the read position, which the bit buffer may have to give back.
void StageInput() {
  if (S.noMoreInput) return;
  uint8_t* base = S.w->input;
  size_t keep = static_cast<size_t>(S.in - base);
  if (keep > 8) keep = 8;
  size_t avail = static_cast<size_t>(S.inEnd - S.in);
  std::memmove(base, S.in - keep, keep + avail);
  S.in = base + keep;
  S.inEnd = S.in + avail;
  uint32_t remaining = static_cast<uint32_t>(ZipIo.inputRemaining);
  uint32_t room = kInputBytes - static_cast<uint32_t>(keep + avail);
  uint32_t want = remaining < room ? remaining : room;
  if (want == 0) {
    if (remaining == 0) {
      S.noMoreInput = true;
      ZipIo.endOfInput = true;
    }
    return;
  }
  uint32_t got = 0;
  uint16_t e = DosRead(ZipArchiveFile, base + keep + avail, want, &got);
  if (e != 0) {
    ArchiveStatus = e;
    S.noMoreInput = true;
    ZipIo.endOfInput = true;
    return;
  }
  S.inEnd += got;
  ZipIo.inputRemaining = static_cast<int32_t>(remaining - got);
  if (got < want) {
    S.archiveShort = true;
    S.noMoreInput = true;
  }
}

// Fills the bit buffer to at least 56 bits; past the end of the data with zero bytes, counted in
// overrun. False on a read error.
bool SlowRefill() {
  if (S.inEnd - S.in < 8 && !S.noMoreInput) {
    StageInput();
    if (ArchiveStatus != 0) return false;
  }
  if (S.inEnd - S.in >= 8) {
    S.bitbuf |= Load64(S.in) << S.bitsleft;
    S.in += (63 - S.bitsleft) >> 3;
    S.bitsleft |= 56;
    return true;
  }
  while (S.bitsleft < 56) {
    if (S.in < S.inEnd)
      S.bitbuf |= static_cast<uint64_t>(*S.in++) << S.bitsleft;
    else
      ++S.overrun;
    S.bitsleft += 8;
  }
  return true;
}

// True while every bit taken so far was a real one.
inline bool WithinData() { return S.overrun == 0 || S.bitsleft >= 8 * S.overrun; }

// The next n bits (n at most 32), least significant first.
bool GetBits(uint32_t n, uint32_t& v) {
  if (S.bitsleft < n && !SlowRefill()) return false;
  v = static_cast<uint32_t>(S.bitbuf & ((1ull << n) - 1));
  S.bitbuf >>= n;
  S.bitsleft -= n;
  return WithinData();
}

// --- Tables ------------------------------------------------------------------------------------

DecodeEntry FixedLit[1u << 9];
DecodeEntry FixedDist[1u << 5];
uint32_t FixedLitBits = 0, FixedDistBits = 0;
bool FixedBuilt = false;

bool BuildFixedTables() {
  if (FixedBuilt) return true;
  uint8_t len[kFixedLitLenCodes];
  for (int i = 0; i < 144; ++i) len[i] = 8;
  for (int i = 144; i < 256; ++i) len[i] = 9;
  for (int i = 256; i < 280; ++i) len[i] = 7;
  for (int i = 280; i < 288; ++i) len[i] = 8;
  FixedLitBits = 9;
  if (BuildDecodeTable(len, kFixedLitLenCodes, 257, kLengthBase, kLengthExtra, FixedLit, 1u << 9, FixedLitBits) != 0)
    return false;
  uint8_t dl[kMaxDistCodes];
  std::memset(dl, 5, sizeof dl);
  FixedDistBits = 5;
  // Incomplete by nature: the patterns of distance symbols 30 and 31 decode as invalid.
  if (BuildDecodeTable(dl, kMaxDistCodes, 0, kDistBase, kDistExtra, FixedDist, 1u << 5, FixedDistBits) > 1)
    return false;
  FixedBuilt = true;
  return true;
}

// --- Blocks ------------------------------------------------------------------------------------

bool StoredBlock() {
  // To a byte boundary, then the bytes still held in the bit buffer go back to the input.
  S.bitbuf >>= S.bitsleft & 7;
  S.bitsleft &= ~7u;
  uint32_t whole = S.bitsleft >> 3;
  if (whole < S.overrun) return false;
  S.in -= whole - S.overrun;
  S.bitbuf = 0;
  S.bitsleft = 0;
  S.overrun = 0;
  if (S.inEnd - S.in < 4) {
    StageInput();
    if (ArchiveStatus != 0 || S.inEnd - S.in < 4) return false;
  }
  uint32_t len = S.in[0] | (S.in[1] << 8);
  uint32_t nlen = S.in[2] | (S.in[3] << 8);
  S.in += 4;
  if ((len ^ 0xFFFF) != nlen) return false;
  while (len > 0) {
    if (S.out >= S.outLimit && !Slide()) return false;
    if (S.in == S.inEnd) {
      StageInput();
      if (ArchiveStatus != 0 || S.in == S.inEnd) return false;
    }
    size_t k = static_cast<size_t>(S.inEnd - S.in);
    size_t room = static_cast<size_t>(S.outLimit + kMaxMatch - S.out);
    if (k > room) k = room;
    if (k > len) k = len;
    std::memcpy(S.out, S.in, k);
    S.out += k;
    S.in += k;
    len -= static_cast<uint32_t>(k);
  }
  return true;
}

// Decodes literals, lengths and distances up to the end of the block.
bool DecodeData(const DecodeEntry* lt, uint32_t lb, const DecodeEntry* dt, uint32_t db) {
  const uint64_t lmask = (1ull << lb) - 1;
  const uint64_t dmask = (1ull << db) - 1;
  uint64_t bitbuf = S.bitbuf;
  uint32_t bitsleft = S.bitsleft;
  const uint8_t* in = S.in;
  const uint8_t* inEnd = S.inEnd;
  uint32_t overrun = S.overrun;
  uint8_t* out = S.out;
  uint8_t* const outLimit = S.outLimit;
  bool ok = false;

#define INFLATE_SAVE() (S.bitbuf = bitbuf, S.bitsleft = bitsleft, S.in = in, S.out = out)
#define INFLATE_LOAD() \
  (bitbuf = S.bitbuf, bitsleft = S.bitsleft, in = S.in, inEnd = S.inEnd, overrun = S.overrun, out = S.out)
#define INFLATE_DROP(n) (bitbuf >>= (n), bitsleft -= (n))

  for (;;) {
    if (out >= outLimit) {
      INFLATE_SAVE();
      if (!Slide()) return false;
      INFLATE_LOAD();
    }
    if (inEnd - in >= 8) {
      bitbuf |= Load64(in) << bitsleft;
      in += (63 - bitsleft) >> 3;
      bitsleft |= 56;
    } else {
      INFLATE_SAVE();
      if (!SlowRefill()) return false;
      INFLATE_LOAD();
    }
    // At least 56 bits are held: enough for three literals, or one length with its distance
    // (15 + 5 + 15 + 13 bits).
    DecodeEntry e = lt[bitbuf & lmask];
    if ((e & 0xFF00) == 0) {  // a literal
      INFLATE_DROP(EntryBits(e));
      *out++ = static_cast<uint8_t>(EntryValue(e));
      e = lt[bitbuf & lmask];
      if ((e & 0xFF00) == 0) {
        INFLATE_DROP(EntryBits(e));
        *out++ = static_cast<uint8_t>(EntryValue(e));
        e = lt[bitbuf & lmask];
        if ((e & 0xFF00) == 0) {
          INFLATE_DROP(EntryBits(e));
          *out++ = static_cast<uint8_t>(EntryValue(e));
        }
      }
      if (overrun && bitsleft < 8 * overrun) break;
      continue;
    }
    if (EntryKind(e) & kEntrySub) {
      INFLATE_DROP(lb);
      e = lt[EntryValue(e) + (bitbuf & ((1u << (EntryKind(e) & 15)) - 1))];
      if (EntryKind(e) == kEntryLiteral) {
        INFLATE_DROP(EntryBits(e));
        *out++ = static_cast<uint8_t>(EntryValue(e));
        if (overrun && bitsleft < 8 * overrun) break;
        continue;
      }
    }
    uint32_t kind = EntryKind(e);
    if (kind & kEntryBase) {
      INFLATE_DROP(EntryBits(e));
      uint32_t extra = kind & 15;
      uint32_t length = EntryValue(e) + static_cast<uint32_t>(bitbuf & ((1u << extra) - 1));
      INFLATE_DROP(extra);
      e = dt[bitbuf & dmask];
      if (EntryKind(e) & kEntrySub) {
        INFLATE_DROP(db);
        e = dt[EntryValue(e) + (bitbuf & ((1u << (EntryKind(e) & 15)) - 1))];
      }
      kind = EntryKind(e);
      if (!(kind & kEntryBase)) break;  // an invalid distance code, or no distance code at all
      INFLATE_DROP(EntryBits(e));
      extra = kind & 15;
      uint32_t distance = EntryValue(e) + static_cast<uint32_t>(bitbuf & ((1u << extra) - 1));
      INFLATE_DROP(extra);
      if (overrun && bitsleft < 8 * overrun) break;
      // The window always holds 32 KiB before out, zeros before the member's first byte.
      const uint8_t* src = out - distance;
      if (distance >= 8) {
        // Eight bytes at a time is right for overlapping copies too: each word read was
        // written at least one word earlier.
        uint8_t* end = out + length;
        std::memcpy(out, src, 8);
        std::memcpy(out + 8, src + 8, 8);
        std::memcpy(out + 16, src + 16, 8);
        if (length > 24) {
          out += 24;
          src += 24;
          do {
            std::memcpy(out, src, 8);
            std::memcpy(out + 8, src + 8, 8);
            out += 16;
            src += 16;
          } while (out < end);
        }
        out = end;
      } else if (distance == 1) {
        std::memset(out, *src, length);
        out += length;
      } else {
        for (uint32_t i = 0; i < length; ++i) out[i] = src[i];
        out += length;
      }
      continue;
    }
    if (kind == kEntryEnd) {
      INFLATE_DROP(EntryBits(e));
      ok = !(overrun && bitsleft < 8 * overrun);
      break;
    }
    break;  // an invalid code
  }
  INFLATE_SAVE();
#undef INFLATE_SAVE
#undef INFLATE_LOAD
#undef INFLATE_DROP
  return ok;
}

bool FixedBlock() {
  if (!BuildFixedTables()) return false;
  return DecodeData(FixedLit, FixedLitBits, FixedDist, FixedDistBits);
}

bool DynamicBlock() {
  uint32_t hlit, hdist, hclen;
  if (!GetBits(5, hlit) || !GetBits(5, hdist) || !GetBits(4, hclen)) return false;
  hlit += 257;
  hdist += 1;
  hclen += 4;
  if (hlit > kMaxLitLenCodes || hdist > kMaxDistCodes) return false;

  uint8_t cl[19] = {};
  for (uint32_t i = 0; i < hclen; ++i) {
    uint32_t v;
    if (!GetBits(3, v)) return false;
    cl[kCodeLengthOrder[i]] = static_cast<uint8_t>(v);
  }
  Work& w = *S.w;
  uint32_t cb = kCodeLenRootBits;
  if (BuildDecodeTable(cl, 19, 19, nullptr, nullptr, w.codeLen, kCodeLenSpace, cb) != 0) return false;

  uint8_t* len = w.lengths;
  uint32_t total = hlit + hdist;
  uint32_t i = 0;
  uint8_t prev = 0;
  const uint64_t cmask = (1ull << cb) - 1;
  while (i < total) {
    if (S.bitsleft < 14 && !SlowRefill()) return false;
    DecodeEntry e = w.codeLen[S.bitbuf & cmask];
    if (EntryKind(e) != kEntryLiteral) return false;  // a pattern with no code-length symbol
    S.bitbuf >>= EntryBits(e);
    S.bitsleft -= EntryBits(e);
    uint32_t sym = EntryValue(e);
    uint32_t v = 0, repeat = 0;
    uint8_t fill = 0;
    if (sym < 16) {
      if (!WithinData()) return false;
      len[i++] = prev = static_cast<uint8_t>(sym);
      continue;
    }
    if (sym == 16) {
      if (!GetBits(2, v)) return false;
      repeat = 3 + v;
      fill = prev;
    } else if (sym == 17) {
      if (!GetBits(3, v)) return false;
      repeat = 3 + v;
      prev = 0;
    } else {
      if (!GetBits(7, v)) return false;
      repeat = 11 + v;
      prev = 0;
    }
    if (i + repeat > total) return false;
    std::memset(len + i, fill, repeat);
    i += repeat;
  }

  uint32_t lb = kLitRootBits, db = kDistRootBits;
  if (BuildDecodeTable(len, static_cast<int>(hlit), 257, kLengthBase, kLengthExtra, w.lit, kLitSpace, lb) != 0)
    return false;
  // An incomplete distance code is refused here, unlike the fixed one.
  if (BuildDecodeTable(len + hlit, static_cast<int>(hdist), 0, kDistBase, kDistExtra, w.dist, kDistSpace, db) != 0)
    return false;
  return DecodeData(w.lit, lb, w.dist, db);
}

}  // namespace

int BuildDecodeTable(const uint8_t* lengths, int n, int s, const uint16_t* bases, const uint8_t* extras,
                     DecodeEntry* table, uint32_t space, uint32_t& rootBits) {
  uint16_t count[16] = {};
  for (int i = 0; i < n; ++i) ++count[lengths[i] & 15];
  count[0] = 0;
  uint32_t maxLen = 15;
  while (maxLen > 0 && count[maxLen] == 0) --maxLen;
  const DecodeEntry invalid = MakeEntry(kEntryInvalid, 0, 0);
  if (maxLen == 0) {
    // No code at all: every pattern is invalid, so any use of the code fails.
    rootBits = 1;
    table[0] = table[1] = invalid;
    return 0;
  }
  int left = 1;
  for (uint32_t len = 1; len <= 15; ++len) {
    left = (left << 1) - count[len];
    if (left < 0) return 2;
  }
  uint32_t root = rootBits;
  if (root > maxLen) root = maxLen;
  if (root < 1) root = 1;
  rootBits = root;
  const uint32_t rootSize = 1u << root;
  const uint32_t subBits = maxLen > root ? maxLen - root : 0;
  const uint32_t subSize = 1u << subBits;
  if (rootSize > space) return 2;
  for (uint32_t i = 0; i < rootSize; ++i) table[i] = invalid;

  // Canonical codes: shorter codes first, within one length in symbol order.
  uint16_t offs[16];
  uint16_t sorted[kFixedLitLenCodes + 32];
  offs[1] = 0;
  for (uint32_t len = 1; len < 15; ++len) offs[len + 1] = static_cast<uint16_t>(offs[len] + count[len]);
  for (int sym = 0; sym < n; ++sym)
    if (lengths[sym]) sorted[offs[lengths[sym] & 15]++] = static_cast<uint16_t>(sym);
  uint32_t next[16];
  next[1] = 0;
  for (uint32_t len = 2; len <= 15; ++len) next[len] = (next[len - 1] + count[len - 1]) << 1;

  uint32_t used = rootSize;
  int placed = 0;
  for (uint32_t len = 1; len <= maxLen; ++len) {
    for (uint32_t k = 0; k < count[len]; ++k, ++placed) {
      int sym = sorted[placed];
      uint32_t c = next[len]++;
      // Stream order: the code's first bit is the least significant bit of the index.
      uint32_t r = 0;
      for (uint32_t b = 0; b < len; ++b) r |= ((c >> (len - 1 - b)) & 1u) << b;
      uint32_t kind, value;
      if (sym < s) {
        kind = sym < 256 ? kEntryLiteral : kEntryEnd;
        value = sym < 256 ? static_cast<uint32_t>(sym) : 0;
      } else if (extras[sym - s] == 99) {
        kind = kEntryInvalid;
        value = 0;
      } else {
        kind = kEntryBase | extras[sym - s];
        value = bases[sym - s];
      }
      if (len <= root) {
        DecodeEntry e = MakeEntry(kind, len, value);
        for (uint32_t i = r; i < rootSize; i += 1u << len) table[i] = e;
        continue;
      }
      uint32_t prefix = r & (rootSize - 1);
      if (!(EntryKind(table[prefix]) & kEntrySub)) {
        if (used + subSize > space) return 2;
        for (uint32_t i = 0; i < subSize; ++i) table[used + i] = invalid;
        table[prefix] = MakeEntry(kEntrySub | subBits, root, used);
        used += subSize;
      }
      DecodeEntry* sub = table + EntryValue(table[prefix]);
      uint32_t l2 = len - root;
      DecodeEntry e = MakeEntry(kind, l2, value);
      for (uint32_t i = r >> root; i < subSize; i += 1u << l2) sub[i] = e;
    }
  }
  // A code of a single one-bit symbol counts as complete.
  return left > 0 && maxLen > 1 ? 1 : 0;
}

void ZipInflate() {
  Work* w = nullptr;
  if (!TryGetMem(w, sizeof(Work))) {
    ArchiveStatus = kStatusNoMemory;
    return;
  }
  std::memset(w->window, 0, kWindowSize);
  S = Inflater();
  S.w = w;
  S.out = w->window + kWindowSize;
  S.emitFrom = S.out;
  S.outLimit = w->window + kWindowSize + kChunk;
  S.in = S.inEnd = w->input;

  for (;;) {
    uint32_t final = 0, type = 0;
    bool ok = GetBits(1, final) && GetBits(2, type);
    if (ok) {
      if (type == 0)
        ok = StoredBlock();
      else if (type == 1)
        ok = FixedBlock();
      else if (type == 2)
        ok = DynamicBlock();
      else
        ok = false;
    }
    if (!ok) {
      // What was decoded before the fault goes out first, so that a write error among those
      // bytes is the status, as it would have been byte by byte.
      if (ArchiveStatus == 0) Emit(S.emitFrom, static_cast<size_t>(S.out - S.emitFrom));
      if (ArchiveStatus == 0) ArchiveStatus = S.archiveShort ? uint16_t{kDosReadPastEnd} : uint16_t{kStatusBadData};
      break;
    }
    if (final) {
      Emit(S.emitFrom, static_cast<size_t>(S.out - S.emitFrom));
      break;
    }
  }
  S.w = nullptr;
  FreeMemAndClear(w, sizeof(Work));
}
