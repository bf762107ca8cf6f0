// The inflate decoder, for deflate (method 8) and Deflate64 (method 9).
//
// Table driven with a 64-bit bit buffer refilled branch-free eight bytes at a time, decoding
// straight into a linear window: the 32 KiB (Deflate64: 64 KiB) of history sit in front of the
// bytes being decoded, so that a back-reference is a plain copy, and a reference before the
// member's start reads the zeros the window starts with. While the input and the window both
// have room for a whole turn, a fast loop decodes without any bounds check: up to four literals
// per refill, a length with its distance per refill, extra bits taken with their code in one
// shift, matches copied eight bytes at a time. Near either end a careful loop takes one symbol
// at a time, refills from the staged input or past the end of the data with counted zero bytes,
// and slides the window.
//
// Decoded bytes go straight from the window to the engine's output writer, which counts them,
// runs them through the CRC and writes them, a slide's worth (128 KiB) at a time: the same
// bytes, count and CRC as one WriteByte per byte would give, in fewer writes.
#include "zip/inflate/inflate.h"

#include <cstring>

#include "arcsupport/arcsupport.h"
#include "zip/zipconsts.h"
#include "zip/zipio.h"

// On x86-64 the fast loop is compiled a second time for processors with BMI2, chosen at run
// time.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUILLET_INFLATE_BMI2 1
#endif

namespace {

// Bytes decoded between two slides of the window (the history is moved to the front again).
constexpr uint32_t kChunk = 128 * 1024;
// Bytes a match copy may write beyond its end (it writes at least 32).
constexpr uint32_t kCopyOverrun = 32;
// Room behind the slide point for one step that starts just before it: up to four literals, or
// a match of up to 258 bytes with its overrun. Longer Deflate64 matches are copied in pieces
// with slides between them.
constexpr uint32_t kWindowSlack = kMaxMatch + kCopyOverrun;
// Compressed input staged from the archive in blocks of this size.
constexpr uint32_t kInputBytes = 32 * 1024;
// The fast loop runs while this many staged bytes are left: between two checks it refills at
// most three times, each taking up to 7 bytes and loading 8.
constexpr uint32_t kInputMargin = 32;

constexpr uint32_t kLitRootBits = 11;
constexpr uint32_t kDistRootBits = 8;
constexpr uint32_t kCodeLenRootBits = 7;
constexpr uint32_t kLitSpace = DecodeTableSpace(kLitRootBits, kFixedLitLenCodes);
constexpr uint32_t kDistSpace = DecodeTableSpace(kDistRootBits, kMaxDist64Codes);
constexpr uint32_t kCodeLenSpace = 1u << kCodeLenRootBits;  // code-length codes are at most 7 bits

// What tells the two formats apart.
struct Format {
  uint32_t history;  // window bytes kept for back-references
  int distCodes;     // distance symbols with a meaning: the HDIST limit and the fixed code's
  const uint16_t* lengthBase;
  const uint8_t* lengthExtra;
  const uint16_t* distBase;
  const uint8_t* distExtra;
};
constexpr Format kDeflate = {kWindowSize,  kMaxDistCodes, kLengthBase,
                             kLengthExtra, kDistBase,     kDistExtra};
constexpr Format kDeflate64 = {kWindow64Size,  kMaxDist64Codes, kLength64Base,
                               kLength64Extra, kDist64Base,     kDist64Extra};

// The work memory of one member, one allocation; the window follows it.
struct Work {
  uint8_t input[kInputBytes];
  DecodeEntry lit[kLitSpace];
  DecodeEntry dist[kDistSpace];
  DecodeEntry codeLen[kCodeLenSpace];
  uint8_t lengths[kMaxLitLenCodes + kMaxDist64Codes];
};

// Decoder state of the member being decoded (one member at a time on each thread).
struct Inflater {
  Work* w = nullptr;
  uint32_t history = 0;
  uint8_t* window = nullptr;
  uint8_t* out = nullptr;       // next byte to decode into
  uint8_t* emitFrom = nullptr;  // first decoded byte not yet handed to the output writer
  uint8_t* outLimit = nullptr;  // a turn starting here or later first slides the window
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
thread_local constinit Inflater S;

constexpr DecodeEntry MakeEntry(uint32_t kind, uint32_t codeBits, uint32_t extraBits,
                                uint32_t value) {
  return (value << 16) | kind | (codeBits << 8) | (codeBits + extraBits);
}
constexpr DecodeEntry kInvalidEntry = MakeEntry(kEntryInvalid, 0, 0, 0);
inline uint32_t EntryBits(DecodeEntry e) { return e & 0xFF; }
inline uint32_t EntryKind(DecodeEntry e) { return e & kEntryKindMask; }
inline uint32_t EntryValue(DecodeEntry e) { return e >> 16; }
inline uint8_t EntryLiteral(DecodeEntry e) { return static_cast<uint8_t>(e >> 16); }
// The extra bits of a length or distance entry, from the bit buffer as it was before the entry's
// bits were dropped: the entry's bits without its code's.
template <bool kBmi2>
[[gnu::always_inline]] inline uint32_t EntryExtra(uint64_t saved, DecodeEntry e) {
#ifdef QUILLET_INFLATE_BMI2
  if constexpr (kBmi2) {
    uint64_t low;
    __asm__("bzhi %2, %1, %0" : "=r"(low) : "r"(saved), "r"(static_cast<uint64_t>(e)));
    return static_cast<uint32_t>(low >> ((e >> 8) & 63));
  }
#endif
  return static_cast<uint32_t>((saved & ((uint64_t{1} << EntryBits(e)) - 1)) >> ((e >> 8) & 63));
}
// The sub-table entry that a link entry leads to, with the link's bits already dropped.
inline DecodeEntry SubEntry(const DecodeEntry* t, DecodeEntry link, uint64_t bitbuf) {
  return t[EntryValue(link) +
           static_cast<uint32_t>(bitbuf & ((uint64_t{1} << ((link >> 8) & 63)) - 1))];
}

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}
inline void Copy8(uint8_t* d, const uint8_t* s) { std::memcpy(d, s, 8); }

// Copies a match of length bytes from dist bytes back and returns its end. Writes up to
// kCopyOverrun bytes beyond the end; those lie ahead of the output and are overwritten later.
// Eight-byte words are right for overlapping copies too as long as the distance is at least 8:
// each word read was written before.
inline uint8_t* CopyMatch(uint8_t* out, uint32_t dist, uint32_t length) {
  uint8_t* const end = out + length;
  const uint8_t* src = out - dist;
  if (dist >= 8) {
    Copy8(out, src);
    Copy8(out + 8, src + 8);
    Copy8(out + 16, src + 16);
    Copy8(out + 24, src + 24);
    if (length > 32) {
      out += 32;
      src += 32;
      do {
        Copy8(out, src);
        Copy8(out + 8, src + 8);
        out += 16;
        src += 16;
      } while (out < end);
    }
  } else if (dist == 1) {
    uint64_t v = 0x0101010101010101ull * *src;
    std::memcpy(out, &v, 8);
    std::memcpy(out + 8, &v, 8);
    std::memcpy(out + 16, &v, 8);
    std::memcpy(out + 24, &v, 8);
    if (length > 32) {
      out += 32;
      do {
        std::memcpy(out, &v, 8);
        out += 8;
      } while (out < end);
    }
  } else {
    // Distances 2 to 7: byte by byte over the first whole periods that span 8 bytes or more,
    // then words from that many bytes back, which repeat the same pattern.
    static constexpr uint8_t kStep[8] = {0, 0, 8, 9, 8, 10, 12, 14};
    const uint32_t step = kStep[dist];
    for (uint32_t i = 0; i < step; ++i) out[i] = src[i];
    out += step;
    while (out < end) {
      Copy8(out, out - step);
      out += 8;
    }
  }
  return end;
}

// --- Output ------------------------------------------------------------------------------------

// Hands n decoded bytes on: counted, run through the CRC and written in one piece by the
// engine's output writer, as n bytes through its buffer would be.
bool Emit(const uint8_t* p, size_t n) {
  if (n > 0) WriteOutput(p, static_cast<uint32_t>(n));
  return ArchiveStatus == 0;
}

// Emits what was decoded and moves the history to the front of the window.
bool Slide() {
  if (!Emit(S.emitFrom, static_cast<size_t>(S.out - S.emitFrom))) return false;
  std::memmove(S.window, S.out - S.history, S.history);
  S.out = S.window + S.history;
  S.emitFrom = S.out;
  return true;
}

// A match longer than one turn's room (Deflate64 only), copied in pieces with slides between.
bool LongCopy(uint32_t length, uint32_t dist) {
  while (length > 0) {
    if (S.out >= S.outLimit && !Slide()) return false;
    uint32_t n = static_cast<uint32_t>(S.outLimit + kMaxMatch - S.out);
    if (n > length) n = length;
    S.out = CopyMatch(S.out, dist, n);
    length -= n;
  }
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
  uint16_t e = ZipReadPacked(base + keep + avail, want, &got);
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

// Byte values with their bits in reverse order.
struct ReversedBytes {
  uint8_t v[256];
  constexpr ReversedBytes() : v() {
    for (int i = 0; i < 256; ++i) {
      int r = 0;
      for (int b = 0; b < 8; ++b) r |= ((i >> b) & 1) << (7 - b);
      v[i] = static_cast<uint8_t>(r);
    }
  }
};
constexpr ReversedBytes kReversed;

// The first len bits of a code in stream order: the code (most significant bit first) reversed.
inline uint32_t StreamOrder(uint32_t code, uint32_t len) {
  uint32_t r =
      static_cast<uint32_t>(kReversed.v[code & 0xFF]) << 8 | kReversed.v[(code >> 8) & 0xFF];
  return r >> (16 - len);
}

struct FixedTables {
  DecodeEntry lit[1u << kLitRootBits];
  DecodeEntry dist[1u << kDistRootBits];
  uint32_t litBits = 0, distBits = 0;
  bool built = false;
};
FixedTables Fixed[2];  // deflate, Deflate64

const FixedTables* BuildFixedTables(const Format& f) {
  FixedTables& t = Fixed[&f == &kDeflate64 ? 1 : 0];
  if (t.built) return &t;
  uint8_t len[kFixedLitLenCodes];
  for (int i = 0; i < 144; ++i) len[i] = 8;
  for (int i = 144; i < 256; ++i) len[i] = 9;
  for (int i = 256; i < 280; ++i) len[i] = 7;
  for (int i = 280; i < 288; ++i) len[i] = 8;
  t.litBits = kLitRootBits;
  if (BuildDecodeTable(len, kFixedLitLenCodes, 257, f.lengthBase, f.lengthExtra, t.lit,
                       1u << kLitRootBits, t.litBits) != 0)
    return nullptr;
  uint8_t dl[kMaxDist64Codes];
  std::memset(dl, 5, sizeof dl);
  t.distBits = kDistRootBits;
  // Deflate's is incomplete by nature: the patterns of distance symbols 30 and 31 decode as
  // invalid. Deflate64 gives them a meaning.
  if (BuildDecodeTable(dl, f.distCodes, 0, f.distBase, f.distExtra, t.dist, 1u << kDistRootBits,
                       t.distBits) > 1)
    return nullptr;
  t.built = true;
  return &t;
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

// Decodes literals, lengths and distances up to the end of the block. Deflate64 lengths may
// take 16 extra bits: with the distance that is more than one refill holds.
template <bool kD64, bool kBmi2>
[[gnu::always_inline]] inline bool DecodeData(const DecodeEntry* lt, const DecodeEntry* dt) {
  // Every table of a block has the same root bits.
  constexpr uint64_t lmask = (uint64_t{1} << kLitRootBits) - 1;
  constexpr uint64_t dmask = (uint64_t{1} << kDistRootBits) - 1;
  uint64_t bitbuf = S.bitbuf;
  uint32_t bitsleft = S.bitsleft;
  const uint8_t* in = S.in;
  const uint8_t* inEnd = S.inEnd;
  uint32_t overrun = S.overrun;
  uint8_t* out = S.out;
  uint8_t* const outLimit = S.outLimit;
  const uint8_t* const inBase = S.w->input;

#define INFLATE_SAVE() (S.bitbuf = bitbuf, S.bitsleft = bitsleft, S.in = in, S.out = out)
#define INFLATE_LOAD()                                                                        \
  (bitbuf = S.bitbuf, bitsleft = S.bitsleft, in = S.in, inEnd = S.inEnd, overrun = S.overrun, \
   out = S.out)
#define INFLATE_DROP(n) (bitbuf >>= (n), bitsleft -= (n))
#define INFLATE_REFILL() \
  (bitbuf |= Load64(in) << bitsleft, in += (63 - bitsleft) >> 3, bitsleft |= 56)
#define INFLATE_OVERRAN() (overrun != 0 && bitsleft < 8 * overrun)

  for (;;) {
    // Fast loop: every turn starts with kInputMargin staged bytes and the window's slack ahead,
    // at least 56 bits in the buffer and the entry of the next symbol looked up. An entry's
    // bits are dropped before its kind is tested, and the next entry is looked up before the
    // current symbol's bytes are written, so that the table look-ups never wait for a copy.
    const uint8_t* const inFast =
        inEnd - inBase > static_cast<ptrdiff_t>(kInputMargin) ? inEnd - kInputMargin : inBase;
    if (in < inFast && out < outLimit) {
      INFLATE_REFILL();
      DecodeEntry e = lt[bitbuf & lmask];
      do {
        uint64_t saved = bitbuf;
        INFLATE_DROP(EntryBits(e));
        if (e & kEntryLiteral) {
          // Root entries take at most lb (11) bits: four of them and a look-up fit in 56 bits.
          DecodeEntry lit = e;
          e = lt[bitbuf & lmask];
          *out++ = EntryLiteral(lit);
          if (e & kEntryLiteral) {
            INFLATE_DROP(EntryBits(e));
            lit = e;
            e = lt[bitbuf & lmask];
            *out++ = EntryLiteral(lit);
            if (e & kEntryLiteral) {
              INFLATE_DROP(EntryBits(e));
              lit = e;
              e = lt[bitbuf & lmask];
              *out++ = EntryLiteral(lit);
              if (e & kEntryLiteral) {
                INFLATE_DROP(EntryBits(e));
                lit = e;
                e = lt[bitbuf & lmask];
                *out++ = EntryLiteral(lit);
              }
            }
          }
          // A refill only adds bits above those held: the entry looked up stays right.
          INFLATE_REFILL();
          continue;
        }
        if (e & kEntryExceptional) {
          if (EntryKind(e) != kEntrySub) {
            INFLATE_SAVE();
            return EntryKind(e) == kEntryEnd;  // the end of the block, or an invalid code
          }
          e = SubEntry(lt, e, bitbuf);
          saved = bitbuf;
          INFLATE_DROP(EntryBits(e));
          if (e & kEntryLiteral) {
            *out++ = EntryLiteral(e);
            INFLATE_REFILL();
            e = lt[bitbuf & lmask];
            continue;
          }
          if (e & kEntryExceptional) {
            INFLATE_SAVE();
            return EntryKind(e) == kEntryEnd;
          }
        }
        // A length, then its distance.
        const uint32_t length = EntryValue(e) + EntryExtra<kBmi2>(saved, e);
        if (kD64) INFLATE_REFILL();
        e = dt[bitbuf & dmask];
        saved = bitbuf;
        INFLATE_DROP(EntryBits(e));
        if (e & kEntryExceptional) {
          if (EntryKind(e) != kEntrySub) {
            INFLATE_SAVE();
            return false;  // an invalid distance code, or no distance code at all
          }
          e = SubEntry(dt, e, bitbuf);
          saved = bitbuf;
          INFLATE_DROP(EntryBits(e));
          if (e & kEntryExceptional) {
            INFLATE_SAVE();
            return false;
          }
        }
        const uint32_t dist = EntryValue(e) + EntryExtra<kBmi2>(saved, e);
        // The window always holds the history before out, zeros before the member's first byte.
        if (kD64 && length > kMaxMatch) {
          INFLATE_SAVE();
          if (!LongCopy(length, dist)) return false;
          INFLATE_LOAD();
          break;
        }
        INFLATE_REFILL();
        e = lt[bitbuf & lmask];
        out = CopyMatch(out, dist, length);
      } while (in < inFast && out < outLimit);
      continue;
    }

    // Careful loop: one symbol, after making room in the window and in the staged input.
    if (out >= outLimit) {
      INFLATE_SAVE();
      if (!Slide()) return false;
      INFLATE_LOAD();
      continue;
    }
    if (!S.noMoreInput && inEnd - in < static_cast<ptrdiff_t>(kInputMargin)) {
      INFLATE_SAVE();
      StageInput();
      if (ArchiveStatus != 0) return false;
      INFLATE_LOAD();
      if (inEnd - in >= static_cast<ptrdiff_t>(kInputMargin)) continue;
    }
    if (bitsleft < 48) {
      INFLATE_SAVE();
      if (!SlowRefill()) return false;
      INFLATE_LOAD();
    }
    DecodeEntry e = lt[bitbuf & lmask];
    if (EntryKind(e) == kEntrySub) {
      INFLATE_DROP(EntryBits(e));
      e = SubEntry(lt, e, bitbuf);
    }
    if (e & kEntryLiteral) {
      INFLATE_DROP(EntryBits(e));
      if (INFLATE_OVERRAN()) break;
      *out++ = EntryLiteral(e);
      continue;
    }
    if (EntryKind(e) == kEntryEnd) {
      INFLATE_DROP(EntryBits(e));
      if (INFLATE_OVERRAN()) break;
      INFLATE_SAVE();
      return true;
    }
    if (e & kEntryExceptional) break;  // an invalid code
    uint64_t saved = bitbuf;
    INFLATE_DROP(EntryBits(e));
    const uint32_t length = EntryValue(e) + EntryExtra<kBmi2>(saved, e);
    if (kD64 && bitsleft < 32) {
      INFLATE_SAVE();
      if (!SlowRefill()) return false;
      INFLATE_LOAD();
    }
    e = dt[bitbuf & dmask];
    if (EntryKind(e) == kEntrySub) {
      INFLATE_DROP(EntryBits(e));
      e = SubEntry(dt, e, bitbuf);
    }
    if (e & kEntryExceptional) break;  // an invalid distance code, or no distance code at all
    saved = bitbuf;
    INFLATE_DROP(EntryBits(e));
    const uint32_t dist = EntryValue(e) + EntryExtra<kBmi2>(saved, e);
    if (INFLATE_OVERRAN()) break;
    if (kD64 && length > kMaxMatch) {
      INFLATE_SAVE();
      if (!LongCopy(length, dist)) return false;
      INFLATE_LOAD();
      continue;
    }
    out = CopyMatch(out, dist, length);
  }
  INFLATE_SAVE();
#undef INFLATE_SAVE
#undef INFLATE_LOAD
#undef INFLATE_DROP
#undef INFLATE_REFILL
#undef INFLATE_OVERRAN
  return false;
}

template <bool kD64>
bool DecodePlain(const DecodeEntry* lt, const DecodeEntry* dt) {
  return DecodeData<kD64, false>(lt, dt);
}

#ifdef QUILLET_INFLATE_BMI2
// The same loop compiled for processors with BMI2 (shifts by any register without touching
// the flags, and BZHI for the extra bits), chosen at run time.
template <bool kD64>
__attribute__((target("bmi2"))) bool DecodeBmi2(const DecodeEntry* lt, const DecodeEntry* dt) {
  return DecodeData<kD64, true>(lt, dt);
}
// Asked while static objects are built: the detection is run first here, whatever the order.
const bool kHasBmi2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("bmi2") != 0;
}();
#endif

bool Decode(const Format& f, const DecodeEntry* lt, const DecodeEntry* dt) {
  const bool d64 = f.history == kWindow64Size;
#ifdef QUILLET_INFLATE_BMI2
  if (kHasBmi2) return d64 ? DecodeBmi2<true>(lt, dt) : DecodeBmi2<false>(lt, dt);
#endif
  return d64 ? DecodePlain<true>(lt, dt) : DecodePlain<false>(lt, dt);
}

bool FixedBlock(const Format& f) {
  const FixedTables* t = BuildFixedTables(f);
  return t && Decode(f, t->lit, t->dist);
}

bool DynamicBlock(const Format& f) {
  uint32_t hlit, hdist, hclen;
  if (!GetBits(5, hlit) || !GetBits(5, hdist) || !GetBits(4, hclen)) return false;
  hlit += 257;
  hdist += 1;
  hclen += 4;
  if (hlit > kMaxLitLenCodes || hdist > static_cast<uint32_t>(f.distCodes)) return false;

  uint8_t cl[19] = {};
  for (uint32_t i = 0; i < hclen; ++i) {
    uint32_t v;
    if (!GetBits(3, v)) return false;
    cl[kCodeLengthOrder[i]] = static_cast<uint8_t>(v);
  }
  Work& w = *S.w;
  uint32_t cb = kCodeLenRootBits;
  if (BuildDecodeTable(cl, 19, 19, nullptr, nullptr, w.codeLen, kCodeLenSpace, cb) != 0)
    return false;

  uint8_t* len = w.lengths;
  uint32_t total = hlit + hdist;
  uint32_t i = 0;
  uint8_t prev = 0;
  const uint64_t cmask = (1ull << cb) - 1;
  while (i < total) {
    if (S.bitsleft < 14 && !SlowRefill()) return false;
    DecodeEntry e = w.codeLen[S.bitbuf & cmask];
    if (!(e & kEntryLiteral)) return false;  // a pattern with no code-length symbol
    S.bitbuf >>= EntryBits(e);
    S.bitsleft -= EntryBits(e);
    uint32_t sym = EntryLiteral(e);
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
  if (BuildDecodeTable(len, static_cast<int>(hlit), 257, f.lengthBase, f.lengthExtra, w.lit,
                       kLitSpace, lb) != 0)
    return false;
  // An incomplete distance code is refused here, unlike the fixed one.
  if (BuildDecodeTable(len + hlit, static_cast<int>(hdist), 0, f.distBase, f.distExtra, w.dist,
                       kDistSpace, db) != 0)
    return false;
  return Decode(f, w.lit, w.dist);
}

void Inflate(const Format& f) {
  const size_t bytes = sizeof(Work) + f.history + kChunk + kWindowSlack;
  Work* w = nullptr;
  if (!TryGetMem(w, bytes)) {
    ArchiveStatus = kStatusNoMemory;
    return;
  }
  S = Inflater();
  S.w = w;
  S.history = f.history;
  S.window = reinterpret_cast<uint8_t*>(w + 1);
  std::memset(S.window, 0, f.history);
  S.out = S.window + f.history;
  S.emitFrom = S.out;
  S.outLimit = S.out + kChunk;
  S.in = S.inEnd = w->input;

  for (;;) {
    uint32_t final = 0, type = 0;
    bool ok = GetBits(1, final) && GetBits(2, type);
    if (ok) {
      if (type == 0)
        ok = StoredBlock();
      else if (type == 1)
        ok = FixedBlock(f);
      else if (type == 2)
        ok = DynamicBlock(f);
      else
        ok = false;
    }
    if (!ok) {
      // What was decoded before the fault goes out first, so that a write error among those
      // bytes is the status, as it would have been byte by byte.
      if (ArchiveStatus == 0) Emit(S.emitFrom, static_cast<size_t>(S.out - S.emitFrom));
      if (ArchiveStatus == 0)
        ArchiveStatus = S.archiveShort ? uint16_t{kDosReadPastEnd} : uint16_t{kStatusBadData};
      break;
    }
    if (final) {
      Emit(S.emitFrom, static_cast<size_t>(S.out - S.emitFrom));
      break;
    }
  }
  S = Inflater();
  FreeMemAndClear(w, bytes);
}

}  // namespace

int BuildDecodeTable(const uint8_t* lengths, int n, int s, const uint16_t* bases,
                     const uint8_t* extras, DecodeEntry* table, uint32_t space,
                     uint32_t& rootBits) {
  uint16_t count[16] = {};
  for (int i = 0; i < n; ++i) ++count[lengths[i] & 15];
  count[0] = 0;
  uint32_t maxLen = 15;
  while (maxLen > 0 && count[maxLen] == 0) --maxLen;
  uint32_t root = rootBits;
  if (root < 1) root = 1;
  if (root > 15) root = 15;
  rootBits = root;
  const uint32_t rootSize = 1u << root;
  if (rootSize > space) return 2;
  if (maxLen == 0) {
    // No code at all: every pattern is invalid, so any use of the code fails.
    for (uint32_t i = 0; i < rootSize; ++i) table[i] = kInvalidEntry;
    return 0;
  }
  int left = 1;
  for (uint32_t len = 1; len <= 15; ++len) {
    left = (left << 1) - count[len];
    if (left < 0) return 2;
  }
  const uint32_t subBits = maxLen > root ? maxLen - root : 0;
  const uint32_t subSize = 1u << subBits;

  // Canonical codes: shorter codes first, within one length in symbol order.
  uint16_t offs[16];
  uint16_t sorted[kFixedLitLenCodes + kMaxDist64Codes];
  offs[1] = 0;
  for (uint32_t len = 1; len < 15; ++len)
    offs[len + 1] = static_cast<uint16_t>(offs[len] + count[len]);
  for (int sym = 0; sym < n; ++sym)
    if (lengths[sym] & 15) sorted[offs[lengths[sym] & 15]++] = static_cast<uint16_t>(sym);

  // The root table grows by doubling: before the codes of length len are placed, its first
  // 2^(len-1) entries (every shorter code at each of its patterns, invalid elsewhere) are copied
  // behind themselves, so that a code needs one entry at the pattern its own bits give.
  table[0] = kInvalidEntry;
  uint32_t size = 1;
  uint32_t code = 0;  // the canonical code being assigned, most significant bit first
  uint32_t used = rootSize;
  uint32_t prefix = rootSize;  // root bits of the codes of the current sub-table (none yet)
  DecodeEntry* sub = nullptr;
  int placed = 0;
  for (uint32_t len = 1; len <= maxLen; ++len, code <<= 1) {
    if (len <= root) {
      std::memcpy(table + size, table, size * sizeof(DecodeEntry));
      size <<= 1;
    }
    for (uint32_t k = 0; k < count[len]; ++k, ++placed, ++code) {
      const int sym = sorted[placed];
      uint32_t kind, value, extra = 0;
      if (sym < s) {
        kind = sym < 256 ? kEntryLiteral : kEntryEnd;
        value = sym < 256 ? static_cast<uint32_t>(sym) : 0;
      } else if (extras[sym - s] == 99) {
        kind = kEntryInvalid;
        value = 0;
      } else {
        kind = kEntryBase;
        value = bases[sym - s];
        extra = extras[sym - s];
      }
      const uint32_t r = StreamOrder(code, len);
      if (len <= root) {
        table[r] = kind == kEntryInvalid ? kInvalidEntry : MakeEntry(kind, len, extra, value);
        continue;
      }
      // Longer codes in canonical order share their first root bits in runs: one sub-table
      // per run, linked from the root entry of those bits.
      const uint32_t p = r & (rootSize - 1);
      if (p != prefix) {
        if (used + subSize > space) return 2;
        prefix = p;
        sub = table + used;
        // A complete code fills every pattern; only an incomplete one leaves invalid ones.
        if (left != 0)
          for (uint32_t i = 0; i < subSize; ++i) sub[i] = kInvalidEntry;
        table[p] = used << 16 | kEntrySub | subBits << 8 | root;
        used += subSize;
      }
      const uint32_t l2 = len - root;
      const DecodeEntry e =
          kind == kEntryInvalid ? kInvalidEntry : MakeEntry(kind, l2, extra, value);
      for (uint32_t i = r >> root; i < subSize; i += 1u << l2) sub[i] = e;
    }
  }
  for (; size < rootSize; size <<= 1) std::memcpy(table + size, table, size * sizeof(DecodeEntry));
  // A code of a single one-bit symbol counts as complete.
  return left > 0 && maxLen > 1 ? 1 : 0;
}

uint16_t ZipInflate() { return ZipDecodeRun([] { Inflate(kDeflate); }); }

size_t ZipInflateWorkSize() { return sizeof(Work) + kDeflate.history + kChunk + kWindowSlack; }

size_t ZipInflate64WorkSize() { return sizeof(Work) + kDeflate64.history + kChunk + kWindowSlack; }

uint16_t ZipInflate64() { return ZipDecodeRun([] { Inflate(kDeflate64); }); }
