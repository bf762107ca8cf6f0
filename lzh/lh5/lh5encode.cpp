// "-lh5-" encoding.
//
// Match finder: hash chains. Every position is put at the head of the chain of its first four
// bytes' hash (head[] holds each chain's newest position, link[] each position's next older
// one, by position mod 8192) and becomes the entry of its first three bytes' hash in near[];
// a search tries the near[] entry for a 3-byte match, then walks a bounded number of chain
// entries newest first, and keeps the longest match, the nearest of equally long ones.
// Positions are those of the text buffer, 8192 to 16383 for the current one; when it reaches
// 16384 the buffer moves down by 8192 and so does every position in the tables, those falling
// below 0 becoming the empty link 0 (position 0 is never in the dictionary: the current
// position is 8192 or more).
//
// Choice of tokens: lazy evaluation weighed in bits (lh5enc.h): a match is taken unless the
// next position has a longer one that pays, and one of kLh5LazyLength bytes or more without
// looking; bits are estimated with the codes of the last block sent. Positions inside a match
// taken are only inserted, not searched. The third work area is held but not used.
#include <bit>
#include <cstdint>
#include <cstring>

#include "arcsupport/arcsupport.h"
#include "dos/dos.h"
#include "lzh/crc16.h"
#include "lzh/lh5/lh5enc.h"
#include "lzh/lzhconst.h"

// The state of the callers that keep one encoder for the process (ARJ's add).
Lh5EncodeState Lh5Enc;

namespace {

constexpr int kDicSize = 1 << kLh5DicBits;                  // 8192
constexpr int kTextSize = 2 * kDicSize + kLh5MaxMatch;       // 16640
constexpr int kTextTail = 8;                                 // read beyond by the 8-byte compare
constexpr int kFirstPos = kDicSize + kLh5MaxMatch;           // 8448: the first byte read
constexpr int kLenCode = 256 - kLh5Threshold;                // c-code of a match: length + 253
constexpr int kGroup = 8;                                    // tokens per flag byte

// The window area: text buffer, code tables and Huffman work.
struct Window {
  uint8_t text[kTextSize + kTextTail];
  uint16_t cFreq[2 * kLh5NC - 1];  // internal nodes of the code trees follow the symbols
  uint16_t pFreq[2 * kLh5NP - 1];
  uint16_t tFreq[2 * kLh5NT - 1];
  uint16_t cCode[kLh5NC];
  uint16_t ptCode[kLh5NPT];
  uint8_t cLen[kLh5NC];
  uint8_t ptLen[kLh5NPT];
  // Huffman construction: heap (1-based), children of the internal nodes, leaves in the order
  // they leave the heap, a stack for the depth count, the count of leaves per depth.
  uint16_t heap[kLh5NC + 1];
  uint16_t left[2 * kLh5NC - 1];
  uint16_t right[2 * kLh5NC - 1];
  uint16_t order[kLh5NC];
  uint16_t stack[2 * kLh5NC];
  uint8_t stackDepth[2 * kLh5NC];
  uint16_t lenCount[kLh5MaxCodeLen + 1];
};
static_assert(sizeof(Window) + 15 <= kLh5WorkAlloc, "the window area holds the encoder's tables");
static_assert(sizeof(uint16_t) * ((1 << kLh5HashBits) + (1 << kLh5NearBits)) <= kLh5NextArea,
              "the chain heads and the 3-byte list fit their area");
static_assert(sizeof(uint16_t) * kDicSize <= kLh5ParentArea, "the links fit their area");

template <typename T>
T* Aligned(void* p) {
  return reinterpret_cast<T*>((reinterpret_cast<uintptr_t>(p) + 15) & ~uintptr_t{15});
}

// Everything one encoding works on; lives on the stack of Lh5Encode.
struct Enc {
  Lh5EncodeState* s;   // the caller's state: input, output, results
  // The output as the caller gave it, kept here while the encoding runs (every byte written
  // passes through them) and given back at the end.
  uint8_t* outBuf;
  uint32_t outLen;
  uint32_t budget;
  bool unpackable;
  Window* w;
  uint8_t* text;
  uint16_t* head;      // [1 << kLh5HashBits]: newest position of each chain, 0 for none
  uint16_t* near;      // [1 << kLh5NearBits]: newest position of each 3-byte hash, 0 for none
  uint16_t* link;      // [kDicSize]: the next older position of a chain, by position mod 8192

  int pos;
  int remainder;       // bytes from pos to the end of the input
  int matchLen;
  int matchPos;

  uint8_t* buf;        // block buffer
  uint32_t bufSize;
  uint32_t bufPos;
  uint32_t flagPos;
  unsigned flagMask;

  // Bits a token costs with the last block's codes: a literal, a 3-byte match's c-code, and a
  // distance's p-code and extra bits by its bit count.
  uint8_t litBits[256];
  uint8_t lenBits[kLh5NC - 256];
  uint8_t distBits[kLh5NP];

  uint32_t bits;       // pending output bits, the last bitCount of them valid
  int bitCount;
  bool stop;           // unpackable, or a read or write failed
};

// --- Input and output -------------------------------------------------------------------------

// Reads up to n bytes of the source (no more than it was opened with); counts them and updates
// the CRC. 0 at the end or on an error (which stops the encoding).
int ReadSource(Enc& e, uint8_t* dst, uint32_t n) {
  Lh5EncodeState& s = *e.s;
  if (n > s.sourceLeft) n = s.sourceLeft;
  if (n == 0) return 0;
  uint32_t got = 0;
  uint16_t rc = DosRead(*s.source, dst, n, &got);
  if (rc != 0) {
    ArchiveStatus = rc;
    e.stop = true;
    return 0;
  }
  s.crc = Crc16(s.crc, dst, got);
  if (s.onRead) s.onRead(s.readCtx, dst, got);
  s.bytesRead += got;
  s.sourceLeft -= got;
  return static_cast<int>(got);
}

bool WriteOut(Lh5EncodeState& s, uint32_t n) {
  uint32_t put = 0;
  uint16_t rc = DosWrite(*s.out, s.outBuf, n, &put);
  if (rc == 0 && put != n) rc = kDosWriteFault;
  if (rc != 0) {
    ArchiveStatus = rc;
    return false;
  }
  s.outLen = 0;
  return true;
}

inline void EmitByte(Enc& e, uint8_t b) {
  if (e.stop) return;
  if (e.budget == 0) {
    // Packing does not pay: the caller stores the file instead.
    e.unpackable = true;
    e.stop = true;
    return;
  }
  --e.budget;
  e.outBuf[e.outLen++] = b;
  if (e.outLen == kLzhOutputFlush) {
    if (WriteOut(*e.s, kLzhOutputFlush))
      e.outLen = 0;
    else
      e.stop = true;
  }
}

// Writes the low n bits of x (n at most 16), most significant first.
inline void PutBits(Enc& e, int n, unsigned x) {
  e.bits = (e.bits << n) | x;
  e.bitCount += n;
  while (e.bitCount >= 8) {
    e.bitCount -= 8;
    EmitByte(e, static_cast<uint8_t>(e.bits >> e.bitCount));
  }
  e.bits &= (1u << e.bitCount) - 1;
}

// --- Huffman codes ------------------------------------------------------------------------------

void DownHeap(Window& w, const uint16_t* freq, int heapSize, int i) {
  const uint16_t k = w.heap[i];
  int j;
  while ((j = 2 * i) <= heapSize) {
    // The smaller child; the left one when both are equal.
    if (j < heapSize && freq[w.heap[j]] > freq[w.heap[j + 1]]) ++j;
    if (freq[k] <= freq[w.heap[j]]) break;
    w.heap[i] = w.heap[j];
    i = j;
  }
  w.heap[i] = k;
}

// Code lengths of at most 16 bits for the leaves below root, in the order they left the heap
// (the first taken, the least frequent, get the longest codes).
void MakeLengths(Window& w, int n, int root, int leaves, uint8_t* len) {
  for (int i = 0; i <= kLh5MaxCodeLen; ++i) w.lenCount[i] = 0;
  int sp = 0;
  w.stack[sp] = static_cast<uint16_t>(root);
  w.stackDepth[sp++] = 0;
  while (sp > 0) {
    --sp;
    const int node = w.stack[sp];
    const int depth = w.stackDepth[sp];
    if (node < n) {
      ++w.lenCount[depth < kLh5MaxCodeLen ? depth : kLh5MaxCodeLen];
    } else {
      const uint8_t d = static_cast<uint8_t>(depth < kLh5MaxCodeLen ? depth + 1 : kLh5MaxCodeLen);
      w.stack[sp] = w.left[node];
      w.stackDepth[sp++] = d;
      w.stack[sp] = w.right[node];
      w.stackDepth[sp++] = d;
    }
  }
  // Depths beyond 16 were counted as 16, which overfills the 16-bit code space: each unit of
  // excess takes one code away from length 16 and moves one code from the deepest shorter
  // length that has one a level down (one fewer there, two more below).
  uint32_t cum = 0;
  for (int i = kLh5MaxCodeLen; i > 0; --i)
    cum += static_cast<uint32_t>(w.lenCount[i]) << (kLh5MaxCodeLen - i);
  while (cum > (1u << kLh5MaxCodeLen)) {
    --w.lenCount[kLh5MaxCodeLen];
    for (int i = kLh5MaxCodeLen - 1; i > 0; --i) {
      if (w.lenCount[i] != 0) {
        --w.lenCount[i];
        w.lenCount[i + 1] = static_cast<uint16_t>(w.lenCount[i + 1] + 2);
        break;
      }
    }
    --cum;
  }
  int k = 0;
  for (int i = kLh5MaxCodeLen; i > 0; --i)
    for (int c = w.lenCount[i]; c > 0 && k < leaves; --c)
      len[w.order[k++]] = static_cast<uint8_t>(i);
}

// Canonical codes: by length, and within one length in symbol order.
void MakeCodes(int n, const uint8_t* len, uint16_t* code) {
  uint16_t count[kLh5MaxCodeLen + 1] = {};
  for (int i = 0; i < n; ++i) ++count[len[i]];
  uint16_t start[kLh5MaxCodeLen + 2];
  start[1] = 0;
  for (int i = 1; i <= kLh5MaxCodeLen; ++i)
    start[i + 1] = static_cast<uint16_t>((start[i] + count[i]) << 1);
  for (int i = 0; i < n; ++i)
    if (len[i]) code[i] = start[len[i]]++;
}

// Builds the code of n symbols from their frequencies (freq holds room for the n - 1 internal
// nodes after them). Returns the root: a symbol (below n) when fewer than two symbols occur,
// with every length 0, or an internal node (n or more).
int MakeTree(Window& w, int n, uint16_t* freq, uint8_t* len, uint16_t* code) {
  int heapSize = 0;
  w.heap[1] = 0;
  for (int i = 0; i < n; ++i) {
    len[i] = 0;
    if (freq[i]) w.heap[++heapSize] = static_cast<uint16_t>(i);
  }
  if (heapSize < 2) {
    code[w.heap[1]] = 0;
    return w.heap[1];
  }
  const int leaves = heapSize;
  for (int i = heapSize / 2; i >= 1; --i) DownHeap(w, freq, heapSize, i);
  int taken = 0;
  int avail = n;
  int k;
  do {
    const int i = w.heap[1];
    if (i < n) w.order[taken++] = static_cast<uint16_t>(i);
    w.heap[1] = w.heap[heapSize--];
    DownHeap(w, freq, heapSize, 1);
    const int j = w.heap[1];
    if (j < n) w.order[taken++] = static_cast<uint16_t>(j);
    k = avail++;
    freq[k] = static_cast<uint16_t>(freq[i] + freq[j]);
    w.heap[1] = static_cast<uint16_t>(k);
    DownHeap(w, freq, heapSize, 1);
    w.left[k] = static_cast<uint16_t>(i);
    w.right[k] = static_cast<uint16_t>(j);
  } while (heapSize > 1);
  MakeLengths(w, n, k, leaves, len);
  MakeCodes(n, len, code);
  return k;
}

// --- Block output --------------------------------------------------------------------------------

// Number of c-lengths that are written: trailing zero lengths are dropped.
int CLenCount(const Window& w) {
  int n = kLh5NC;
  while (n > 0 && w.cLen[n - 1] == 0) --n;
  return n;
}

// The c-lengths as t-symbols, each passed to put(symbol, extra bit count, extra bits): a run of
// 1 or 2 zero lengths is that many t-symbols 0; 3 to 18 zeros t-symbol 1 and 4 bits of
// count - 3; 19 zeros t-symbol 0 and t-symbol 1 with 4 bits of 15; 20 or more t-symbol 2 and
// 9 bits of count - 20; a length k is t-symbol k + 2. Counting the t-frequencies and writing
// the c-lengths walk the same symbols.
template <typename Put>
void ForEachTSymbol(const Window& w, Put put) {
  const int n = CLenCount(w);
  int i = 0;
  while (i < n) {
    const int k = w.cLen[i++];
    if (k != 0) {
      put(k + 2, 0, 0u);
      continue;
    }
    int count = 1;
    while (i < n && w.cLen[i] == 0) {
      ++i;
      ++count;
    }
    if (count <= 2) {
      for (int z = 0; z < count; ++z) put(0, 0, 0u);
    } else if (count <= 18) {
      put(1, 4, static_cast<unsigned>(count - 3));
    } else if (count == 19) {
      put(0, 0, 0u);
      put(1, 4, 15u);
    } else {
      put(2, kLh5CBits, static_cast<unsigned>(count - 20));
    }
  }
}

void CountTFreq(Window& w) {
  for (int i = 0; i < kLh5NT; ++i) w.tFreq[i] = 0;
  ForEachTSymbol(w, [&](int sym, int, unsigned) { ++w.tFreq[sym]; });
}

// t- or p-lengths: a count of nbit bits, then each length in 3 bits, or 7 and more as k - 4
// one bits and a zero; after entry `special` (the t-table's third) the number of zero lengths
// among the next three follows in 2 bits and those are skipped.
void WritePtLen(Enc& e, int n, int nbit, int special) {
  const uint8_t* len = e.w->ptLen;
  while (n > 0 && len[n - 1] == 0) --n;
  PutBits(e, nbit, static_cast<unsigned>(n));
  int i = 0;
  while (i < n) {
    const int k = len[i++];
    if (k <= 6)
      PutBits(e, 3, static_cast<unsigned>(k));
    else
      PutBits(e, k - 3, (1u << (k - 3)) - 2);
    if (i == special) {
      while (i < 6 && len[i] == 0) ++i;
      PutBits(e, 2, static_cast<unsigned>((i - 3) & 3));
    }
  }
}

void WriteCLen(Enc& e) {
  const Window& w = *e.w;
  PutBits(e, kLh5CBits, static_cast<unsigned>(CLenCount(w)));
  ForEachTSymbol(w, [&](int sym, int extraBits, unsigned extra) {
    PutBits(e, w.ptLen[sym], w.ptCode[sym]);
    if (extraBits) PutBits(e, extraBits, extra);
  });
}

// Bit count of a distance: 0 for 0, else the position of its highest 1 bit plus 1 (at most 13).
inline int DistanceBits(unsigned d) { return d ? 32 - __builtin_clz(d) : 0; }

// The bits of a token with the codes just sent (the c-lengths, and the p-lengths, which the
// p-code was built into last), for the tokens of the next block.
void TakeCosts(Enc& e) {
  const Window& w = *e.w;
  auto bits = [](int len) { return static_cast<uint8_t>(len ? len : kLh5AbsentBits); };
  for (int i = 0; i < 256; ++i) e.litBits[i] = bits(w.cLen[i]);
  for (int i = 256; i < kLh5NC; ++i) e.lenBits[i - 256] = bits(w.cLen[i]);
  for (int j = 0; j < kLh5NP; ++j)
    e.distBits[j] = static_cast<uint8_t>(bits(w.ptLen[j]) + (j > 1 ? j - 1 : 0));
}

void FirstCosts(Enc& e) {
  std::memset(e.litBits, kLh5FirstCLen, sizeof e.litBits);
  std::memset(e.lenBits, kLh5FirstCLen, sizeof e.lenBits);
  for (int j = 0; j < kLh5NP; ++j)
    e.distBits[j] = static_cast<uint8_t>(kLh5FirstPLen + (j > 1 ? j - 1 : 0));
}

// The bits of a match of len bytes whose distance less one is d.
inline int MatchBits(const Enc& e, int len, unsigned d) {
  return e.lenBits[len - kLh5Threshold] + e.distBits[DistanceBits(d)];
}

void SendBlock(Enc& e) {
  Window& w = *e.w;
  int root = MakeTree(w, kLh5NC, w.cFreq, w.cLen, w.cCode);
  const unsigned size = w.cFreq[root];
  PutBits(e, 16, size);
  if (root >= kLh5NC) {
    CountTFreq(w);
    root = MakeTree(w, kLh5NT, w.tFreq, w.ptLen, w.ptCode);
    if (root >= kLh5NT) {
      WritePtLen(e, kLh5NT, kLh5TBits, kLh5TSpecial);
    } else {
      PutBits(e, kLh5TBits, 0);
      PutBits(e, kLh5TBits, static_cast<unsigned>(root));
    }
    WriteCLen(e);
  } else {
    // A single c-symbol: empty t- and c-tables, then the symbol every code stands for.
    PutBits(e, kLh5TBits, 0);
    PutBits(e, kLh5TBits, 0);
    PutBits(e, kLh5CBits, 0);
    PutBits(e, kLh5CBits, static_cast<unsigned>(root));
  }
  root = MakeTree(w, kLh5NP, w.pFreq, w.ptLen, w.ptCode);
  if (root >= kLh5NP) {
    WritePtLen(e, kLh5NP, e.s->pBits, -1);
  } else {
    PutBits(e, e.s->pBits, 0);
    PutBits(e, e.s->pBits, static_cast<unsigned>(root));
  }
  uint32_t p = 0;
  unsigned flags = 0;
  for (unsigned i = 0; i < size && !e.stop; ++i) {
    if (i % kGroup == 0)
      flags = e.buf[p++];
    else
      flags <<= 1;
    if (flags & 0x80) {
      const int c = e.buf[p++] + 256;
      PutBits(e, w.cLen[c], w.cCode[c]);
      const unsigned d = static_cast<unsigned>(e.buf[p] << 8 | e.buf[p + 1]);
      p += 2;
      const int j = DistanceBits(d);
      PutBits(e, w.ptLen[j], w.ptCode[j]);
      if (j > 1) PutBits(e, j - 1, d & ((1u << (j - 1)) - 1));
    } else {
      const int c = e.buf[p++];
      PutBits(e, w.cLen[c], w.cCode[c]);
    }
  }
  TakeCosts(e);
  std::memset(w.cFreq, 0, sizeof(uint16_t) * kLh5NC);
  std::memset(w.pFreq, 0, sizeof(uint16_t) * kLh5NP);
}

// Stores a token: a literal (c below 256) or a match (c = length + 253, d the distance less
// one). A new group of eight starts with its flag byte; the block goes out first when the
// buffer has no room left for a whole group.
void StoreToken(Enc& e, int c, unsigned d) {
  e.flagMask >>= 1;
  if (e.flagMask == 0) {
    e.flagMask = 0x80;
    if (e.bufPos >= e.bufSize - kLh5BlockSlack) {
      SendBlock(e);
      if (e.stop) return;
      e.bufPos = 0;
    }
    e.flagPos = e.bufPos++;
    e.buf[e.flagPos] = 0;
  }
  e.buf[e.bufPos++] = static_cast<uint8_t>(c);
  ++e.w->cFreq[c];
  if (c >= 256) {
    e.buf[e.flagPos] = static_cast<uint8_t>(e.buf[e.flagPos] | e.flagMask);
    e.buf[e.bufPos++] = static_cast<uint8_t>(d >> 8);
    e.buf[e.bufPos++] = static_cast<uint8_t>(d);
    ++e.w->pFreq[DistanceBits(d)];
  }
}

// --- The match finder ----------------------------------------------------------------------------

constexpr int kHashSize = 1 << kLh5HashBits;
constexpr int kNearSize = 1 << kLh5NearBits;
constexpr int kLinkMask = kDicSize - 1;

inline unsigned HashAt(const uint8_t* p) { return Lh5ChainHash(p[0], p[1], p[2], p[3]); }
inline unsigned Hash3At(const uint8_t* p) { return Lh5NearHash(p[0], p[1], p[2]); }

// Puts pos at the head of its chain and into the 3-byte table.
inline void Insert(Enc& e) {
  const unsigned h = HashAt(e.text + e.pos);
  e.link[e.pos & kLinkMask] = e.head[h];
  e.head[h] = static_cast<uint16_t>(e.pos);
  e.near[Hash3At(e.text + e.pos)] = static_cast<uint16_t>(e.pos);
}

// The number of equal bytes at a and b, at most maxLen; compares 8 bytes at a time and so
// reads up to 7 bytes beyond a + maxLen (the text buffer's tail room).
inline int CommonLength(const uint8_t* a, const uint8_t* b, int maxLen) {
  int n = 0;
  while (n < maxLen) {
    uint64_t x, y;
    std::memcpy(&x, a + n, 8);
    std::memcpy(&y, b + n, 8);
    if (x != y) {
      const uint64_t d = x ^ y;
      if constexpr (std::endian::native == std::endian::little)
        n += __builtin_ctzll(d) >> 3;
      else
        n += __builtin_clzll(d) >> 3;
      return n < maxLen ? n : maxLen;
    }
    n += 8;
  }
  return maxLen;
}

// Whether a 3-byte match at cand costs fewer bits than the three literals at cur.
inline bool Pays3(const Enc& e, const uint8_t* cur, int cand) {
  return MatchBits(e, kLh5Threshold, static_cast<unsigned>(e.pos - cand - 1)) <
         e.litBits[cur[0]] + e.litBits[cur[1]] + e.litBits[cur[2]];
}

// Inserts pos and looks for a match longer than floor (2 or more) that lies in the dictionary:
// with floor 2 the 3-byte table's position first, then the first `depth` positions of the
// chain (when 4 bytes or more are left). matchLen and matchPos are the longest found, the
// first found of equally long ones (the table's, then the chain's newest first), or matchLen
// is 0. A 3-byte match counts only when it pays (Pays3). The search ends at a match of
// kLh5NiceLength bytes; the length is cut to the bytes left.
// Flattened: the chain walk is the encoder's inner loop and keeps its state in registers.
[[gnu::flatten]] void FindMatch(Enc& e, int floor, int depth) {
  const uint8_t* const cur = e.text + e.pos;
  const unsigned h = HashAt(cur);
  const unsigned h3 = Hash3At(cur);
  int cand = e.head[h];
  const int near = e.near[h3];
  e.link[e.pos & kLinkMask] = static_cast<uint16_t>(cand);
  e.head[h] = static_cast<uint16_t>(e.pos);
  e.near[h3] = static_cast<uint16_t>(e.pos);
  e.matchLen = 0;
  const int maxLen = e.remainder < kLh5MaxMatch ? e.remainder : kLh5MaxMatch;
  if (maxLen <= floor) return;
  // A position at limit or below is 8192 or more bytes back (0, the empty link, always is).
  const int limit = e.pos - kDicSize;
  int best = floor;
  int bestPos = 0;
  // The newest position of the 3-byte hash: the nearest 3-byte match, and the only one looked
  // for (the chains hold positions by four bytes).
  if (floor < kLh5Threshold && near > limit) {
    const int len = CommonLength(cur, e.text + near, maxLen);
    if (len > kLh5Threshold || (len == kLh5Threshold && Pays3(e, cur, near))) {
      best = len;
      bestPos = near;
    }
  }
  if (maxLen > kLh5Threshold && best < kLh5NiceLength) {
    for (; cand > limit && depth > 0; --depth, cand = e.link[cand & kLinkMask]) {
      const uint8_t* const m = e.text + cand;
      // Only a candidate that agrees at the byte after the best length can be longer.
      if (m[best] != cur[best]) continue;
      const int len = CommonLength(cur, m, maxLen);
      if (len <= best) continue;
      if (len == kLh5Threshold && !Pays3(e, cur, cand)) continue;
      best = len;
      bestPos = cand;
      if (len >= kLh5NiceLength) break;
    }
  }
  if (best > floor) {
    e.matchLen = best;
    e.matchPos = bestPos;
  }
}

// Moves down the text by one dictionary when pos reaches twice its size, reads up to 8192
// more bytes behind the 8448 moved, and moves the chains' positions with it (those that fall
// below the buffer become the empty link).
void Slide(Enc& e) {
  std::memmove(e.text, e.text + kDicSize, kDicSize + kLh5MaxMatch);
  e.remainder += ReadSource(e, e.text + kFirstPos, kDicSize);
  e.pos -= kDicSize;
  auto down = [](uint16_t* v, int n) {
    for (int i = 0; i < n; ++i)
      v[i] = static_cast<uint16_t>(v[i] >= kDicSize ? v[i] - kDicSize : 0);
  };
  down(e.head, kHashSize);
  down(e.near, kNearSize);
  down(e.link, kDicSize);
}

// Advances one position (without inserting it).
inline void Advance(Enc& e) {
  --e.remainder;
  if (++e.pos == 2 * kDicSize) Slide(e);
}

}  // namespace


uint32_t Lh5BlockBufferSize(size_t freeBytes) {
  uint32_t size = kLh5BlockStep;
  if (freeBytes < kLh5TreeNeed + size) return 0;
  while (size + kLh5BlockStep < kLh5BlockLimit && kLh5TreeNeed + size + kLh5BlockStep < freeBytes)
    size += kLh5BlockStep;
  return size;
}

bool Lh5GetEncodeMem(Lh5EncodeState& s) {
  Lh5FreeEncodeMem(s);
  bool ok = TryGetMem(s.window, kLh5WorkAlloc);
  // The block buffer is sized from what is left once the window area is held.
  if (ok) s.blockSize = Lh5BlockBufferSize(DosMaxAvail());
  ok = ok && s.blockSize != 0 && TryGetMem(s.nextArea, kLh5NextArea + kLh5AreaSlack) &&
       TryGetMem(s.parentArea, kLh5ParentArea + kLh5AreaSlack) &&
       TryGetMem(s.prevArea, kLh5PrevArea + kLh5AreaSlack) && TryGetMem(s.block, s.blockSize);
  if (!ok) {
    Lh5FreeEncodeMem(s);
    ArchiveStatus = kStatusNoMemory;
  }
  return ok;
}

void Lh5FreeEncodeMem(Lh5EncodeState& s) {
  FreeMemAndClear(s.window, kLh5WorkAlloc);
  FreeMemAndClear(s.nextArea, kLh5NextArea + kLh5AreaSlack);
  FreeMemAndClear(s.parentArea, kLh5ParentArea + kLh5AreaSlack);
  FreeMemAndClear(s.prevArea, kLh5PrevArea + kLh5AreaSlack);
  FreeMemAndClear(s.block, s.blockSize);
  s.blockSize = 0;
  s.pBits = kLh5PBits;
  s.onRead = nullptr;
  s.readCtx = nullptr;
}

bool Lh5CodeLengths(const uint16_t* freq, int n, uint8_t* len) {
  void* mem = nullptr;
  if (n < 1 || n > kLh5NC || !TryGetMem(mem, kLh5WorkAlloc)) return false;
  Window& w = *Aligned<Window>(mem);
  std::memcpy(w.cFreq, freq, sizeof(uint16_t) * static_cast<size_t>(n));
  MakeTree(w, n, w.cFreq, w.cLen, w.cCode);
  std::memcpy(len, w.cLen, static_cast<size_t>(n));
  FreeMemAndClear(mem, kLh5WorkAlloc);
  return true;
}

bool Lh5FlushOutput(Lh5EncodeState& s) { return s.outLen == 0 || WriteOut(s, s.outLen); }

uint16_t Lh5Encode(Lh5EncodeState& s) {
  ArchiveStatus = 0;
  s.unpackable = false;
  s.crc = 0;
  s.bytesRead = 0;
  s.outLen = 0;

  Enc e{};
  e.s = &s;
  e.outBuf = s.outBuf;
  e.outLen = 0;
  e.budget = s.budget;
  e.unpackable = false;
  // The output's place, budget and verdict go back to the caller's state on every way out.
  struct GiveBack {
    Enc& e;
    ~GiveBack() {
      e.s->outLen = e.outLen;
      e.s->budget = e.budget;
      e.s->unpackable = e.unpackable;
    }
  } giveBack{e};
  e.w = Aligned<Window>(s.window);
  e.text = e.w->text;
  e.head = Aligned<uint16_t>(s.nextArea);
  e.near = e.head + kHashSize;
  e.link = Aligned<uint16_t>(s.parentArea);
  e.buf = s.block;
  e.bufSize = s.blockSize;

  std::memset(e.head, 0, sizeof(uint16_t) * kHashSize);
  std::memset(e.near, 0, sizeof(uint16_t) * kNearSize);
  std::memset(e.link, 0, sizeof(uint16_t) * kDicSize);
  // Bytes beyond the input are hashed and read by the compare (which cuts its length to the
  // input); they start as zeros so that the output depends on the input alone.
  std::memset(e.text, 0, kTextSize + kTextTail);
  std::memset(e.w->cFreq, 0, sizeof(e.w->cFreq));
  std::memset(e.w->pFreq, 0, sizeof(e.w->pFreq));

  FirstCosts(e);
  e.pos = kFirstPos;
  e.remainder = ReadSource(e, e.text + kFirstPos, kDicSize);
  if (e.stop || e.remainder == 0) return ArchiveStatus;
  FindMatch(e, kLh5Threshold - 1, kLh5ChainDepth);
  while (e.remainder > 0 && !e.stop) {
    const int lastLen = e.matchLen;
    const int lastPos = e.matchPos;
    int covered;  // positions after pos that the match stored covers
    if (lastLen >= kLh5LazyLength) {
      StoreToken(e, lastLen + kLenCode, static_cast<unsigned>(e.pos - lastPos - 1));
      covered = lastLen - 1;
    } else {
      Advance(e);
      const int floor = lastLen > kLh5Threshold - 1 ? lastLen : kLh5Threshold - 1;
      FindMatch(e, floor, lastLen >= kLh5GoodLength ? kLh5ChainDepth / 4 : kLh5ChainDepth);
      // The match began one position back: its distance less one is pos - lastPos - 2, taken
      // mod 8192 for a match found before the buffer moved down.
      const unsigned lastDist = static_cast<unsigned>(e.pos - lastPos - 2) & (kDicSize - 1);
      bool literal = lastLen < kLh5Threshold;
      if (!literal && e.matchLen > 0) {
        const int keep =
            MatchBits(e, lastLen, lastDist) + (e.matchLen + 1 - lastLen) * kLh5ByteBits;
        const int defer = e.litBits[e.text[e.pos - 1]] +
                          MatchBits(e, e.matchLen, static_cast<unsigned>(e.pos - e.matchPos - 1));
        literal = defer < keep;
      }
      if (literal) {
        StoreToken(e, e.text[e.pos - 1], 0);
        continue;
      }
      StoreToken(e, lastLen + kLenCode, lastDist);
      covered = lastLen - 2;
    }
    for (; covered > 0; --covered) {
      Advance(e);
      Insert(e);
    }
    Advance(e);
    FindMatch(e, kLh5Threshold - 1, kLh5ChainDepth);
  }
  if (e.stop) return ArchiveStatus;
  SendBlock(e);
  PutBits(e, 7, 0);  // completes the last byte
  return ArchiveStatus;
}
