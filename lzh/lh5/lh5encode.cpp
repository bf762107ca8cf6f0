// "-lh5-" encoding.
//
// Match finder: a tree of the dictionary's positions. Each of the 256 roots stands for one first
// byte; internal nodes stand for a common prefix of the positions below them and record its
// length (the depth) and the most recent position that passed through them; leaves are the
// positions themselves (depth 256, the longest match). A child of node q starting with byte c
// is found in hash chain (q + 32 c) mod 8192. Inserting the current position walks down from
// its root comparing text, splits the edge where the text differs, and reports the longest
// match with the most recent position among equally long ones. After a match of 4 bytes or
// more the next insertion starts from the leaf that follows the match position instead of the
// root, one byte less deep.
//
// Node numbers: 0 is "none", 1 to 8191 internal nodes (kept on a free list), 8192 + c the root
// of byte c, and 8192 + (position mod 8192) the leaf of a position. Positions in the text
// buffer run from 8192 to 16383; when the current position reaches 16384 the buffer moves
// down by 8192, so a recorded position at or beyond the current one stands for itself - 8192.
// Leaves and roots share numbers 8192 to 8447, but never an array: roots have no parent, prev
// or next link, leaves no depth, position or child count.
//
// Layout: an internal node's parent link, position, depth and child count lie together in one
// 6-byte record (the walks up and down the tree read them together, so one cache line serves
// a step); the leaves' parent links are an array of their own. A root's depth is always 1 and
// is not stored; its position and child count are never read, so they are not kept either.
#include <cstdint>
#include <cstring>

#include "arcsupport/arcsupport.h"
#include "dos/dos.h"
#include "lzh/crc16.h"
#include "lzh/lh5/lh5enc.h"
#include "lzh/lzhconst.h"

Lh5EncodeState Lh5Enc;

namespace {

constexpr int kDicSize = 1 << kLh5DicBits;                  // 8192
constexpr int kTextSize = 2 * kDicSize + kLh5MaxMatch;       // 16640
constexpr int kFirstPos = kDicSize + kLh5MaxMatch;           // 8448: the first byte read
constexpr int kHashBase = 2 * kDicSize;                      // chain heads follow the nodes in next[]
constexpr uint16_t kNil = 0;
constexpr int kLenCode = 256 - kLh5Threshold;                // c-code of a match: length + 253
constexpr int kGroup = 8;                                    // tokens per flag byte

// The window area: text buffer, code tables and Huffman work.
struct Window {
  uint8_t text[kTextSize];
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

template <typename T>
T* Aligned(void* p) {
  return reinterpret_cast<T*>((reinterpret_cast<uintptr_t>(p) + 15) & ~uintptr_t{15});
}

// An internal node of the tree.
struct Node {
  uint16_t parent;
  uint16_t position;  // the most recent position below it
  uint8_t level;      // depth in bytes
  uint8_t childCount;
};
static_assert(sizeof(Node) == 6, "a node record takes 6 bytes");
static_assert(sizeof(Node) * kDicSize <= kLh5ParentArea, "the node records fit their area");
static_assert(sizeof(uint16_t) * 3 * kDicSize <= kLh5PrevArea, "prev and leaf parent links fit their area");

// Everything one encoding works on; lives on the stack of Lh5Encode.
struct Enc {
  Window* w;
  uint8_t* text;
  uint16_t* next;      // [kHashBase + kDicSize]
  Node* node;          // [kDicSize]: internal nodes (0, none, is the chain search's sentinel)
  uint16_t* leafParent;  // [kDicSize]: parent link of leaf kDicSize + i
  uint16_t* prev;      // [2 * kDicSize]
  uint16_t avail;      // head of the free list of internal nodes

  int pos;
  int remainder;       // bytes from pos to the end of the input
  int matchLen;
  int matchPos;

  uint8_t* buf;        // block buffer
  uint32_t bufSize;
  uint32_t bufPos;
  uint32_t flagPos;
  unsigned flagMask;

  uint32_t bits;       // pending output bits, the last bitCount of them valid
  int bitCount;
  bool stop;           // unpackable, or a read or write failed
};

// --- Input and output -------------------------------------------------------------------------

// Reads up to n bytes of the source (no more than it was opened with); counts them and updates
// the CRC. 0 at the end or on an error (which stops the encoding).
int ReadSource(Enc& e, uint8_t* dst, uint32_t n) {
  Lh5EncodeState& s = Lh5Enc;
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

bool WriteOut(uint32_t n) {
  Lh5EncodeState& s = Lh5Enc;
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
  Lh5EncodeState& s = Lh5Enc;
  if (e.stop) return;
  if (s.budget == 0) {
    // Packing does not pay: the caller stores the file instead.
    s.unpackable = true;
    e.stop = true;
    return;
  }
  --s.budget;
  s.outBuf[s.outLen++] = b;
  if (s.outLen == kLzhOutputFlush && !WriteOut(kLzhOutputFlush)) e.stop = true;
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
  for (int i = kLh5MaxCodeLen; i > 0; --i) cum += static_cast<uint32_t>(w.lenCount[i]) << (kLh5MaxCodeLen - i);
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
    for (int c = w.lenCount[i]; c > 0 && k < leaves; --c) len[w.order[k++]] = static_cast<uint8_t>(i);
}

// Canonical codes: by length, and within one length in symbol order.
void MakeCodes(int n, const uint8_t* len, uint16_t* code) {
  uint16_t count[kLh5MaxCodeLen + 1] = {};
  for (int i = 0; i < n; ++i) ++count[len[i]];
  uint16_t start[kLh5MaxCodeLen + 2];
  start[1] = 0;
  for (int i = 1; i <= kLh5MaxCodeLen; ++i) start[i + 1] = static_cast<uint16_t>((start[i] + count[i]) << 1);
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
    WritePtLen(e, kLh5NP, Lh5Enc.pBits, -1);
  } else {
    PutBits(e, Lh5Enc.pBits, 0);
    PutBits(e, Lh5Enc.pBits, static_cast<unsigned>(root));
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

// --- The tree ----------------------------------------------------------------------------------

inline int Hash(int q, int c) { return kHashBase + ((q + (c << 5)) & (kDicSize - 1)); }

// The parent link of node r (internal node or leaf).
inline uint16_t& Parent(Enc& e, int r) {
  // A select of addresses rather than a branch: chains mix leaves and internal nodes.
  uint16_t* const inner = &e.node[r & (kDicSize - 1)].parent;
  uint16_t* const leaf = &e.leafParent[r & (kDicSize - 1)];
  return *(r < kDicSize ? inner : leaf);
}

// The child of q whose edge starts with byte c, or none.
inline uint16_t Child(Enc& e, int q, int c) {
  uint16_t r = e.next[Hash(q, c)];
  e.node[kNil].parent = static_cast<uint16_t>(q);  // the chain's end stops the search
  while (Parent(e, r) != q) r = e.next[r];
  return r;
}

inline void MakeChild(Enc& e, int q, int c, int r) {
  const int h = Hash(q, c);
  const uint16_t t = e.next[h];
  e.next[h] = static_cast<uint16_t>(r);
  e.next[r] = t;
  e.prev[t] = static_cast<uint16_t>(r);
  e.prev[r] = static_cast<uint16_t>(h);
  Parent(e, r) = static_cast<uint16_t>(q);
  if (q < kDicSize) ++e.node[q].childCount;
}

// The text at pos differs from old's after matchLen bytes: a new internal node of that depth
// takes old's place, with old and the new leaf as its children.
void Split(Enc& e, int old) {
  const uint16_t n = e.avail;
  e.avail = e.next[n];
  Node& nn = e.node[n];
  nn.childCount = 0;
  uint16_t t = e.prev[old];
  e.prev[n] = t;
  e.next[t] = n;
  t = e.next[old];
  e.next[n] = t;
  e.prev[t] = n;
  nn.parent = Parent(e, old);
  nn.level = static_cast<uint8_t>(e.matchLen);
  nn.position = static_cast<uint16_t>(e.pos);
  MakeChild(e, n, e.text[e.matchPos + e.matchLen], old);
  MakeChild(e, n, e.text[e.pos + e.matchLen], e.pos);
}

// Inserts pos and sets matchLen and matchPos to its longest match (the most recent position
// among equally long ones). Every node passed records pos, up to the root, so that a node's
// position is always the most recent one below it: no position waits to be percolated upwards
// on a later deletion, and a tie always goes to the nearest occurrence.
void InsertNode(Enc& e) {
  int q, r;
  if (e.matchLen >= 4) {
    // The previous match continues one byte shorter from the position after it.
    --e.matchLen;
    r = (e.matchPos + 1) | kDicSize;
    while ((q = e.leafParent[r - kDicSize]) == kNil) r = e.next[r];  // a leaf replaced by a newer equal one
    // Roots (depth 1) end the climb: the match length is at least 3 here.
    while (q < kDicSize && e.node[q].level >= e.matchLen) {
      r = q;
      q = e.node[q].parent;
    }
    for (int t = q; t < kDicSize; t = e.node[t].parent) e.node[t].position = static_cast<uint16_t>(e.pos);
  } else {
    q = e.text[e.pos] + kDicSize;
    const int c = e.text[e.pos + 1];
    r = Child(e, q, c);
    if (r == kNil) {
      MakeChild(e, q, c, e.pos);
      e.matchLen = 1;
      return;
    }
    e.matchLen = 2;
  }
  for (;;) {
    int j;
    if (r >= kDicSize) {
      j = kLh5MaxMatch;
      e.matchPos = r;
    } else {
      j = e.node[r].level;
      e.matchPos = e.node[r].position;
    }
    if (e.matchPos >= e.pos) e.matchPos -= kDicSize;
    const uint8_t* t1 = e.text + e.pos;
    const uint8_t* t2 = e.text + e.matchPos;
    int len = e.matchLen;
    while (len < j && t1[len] == t2[len]) ++len;
    e.matchLen = len;
    if (len < j) {
      Split(e, r);
      return;
    }
    if (len >= kLh5MaxMatch) break;
    e.node[r].position = static_cast<uint16_t>(e.pos);
    q = r;
    r = Child(e, q, t1[len]);
    if (r == kNil) {
      MakeChild(e, q, t1[len], e.pos);
      return;
    }
    ++e.matchLen;
  }
  // A full-length match: the new leaf takes the old one's place, and the old one keeps a link to
  // it for an insertion that starts from it.
  uint16_t t = e.prev[r];
  e.prev[e.pos] = t;
  e.next[t] = static_cast<uint16_t>(e.pos);
  t = e.next[r];
  e.next[e.pos] = t;
  e.prev[t] = static_cast<uint16_t>(e.pos);
  e.leafParent[e.pos - kDicSize] = static_cast<uint16_t>(q);
  e.leafParent[r - kDicSize] = kNil;
  e.next[r] = static_cast<uint16_t>(e.pos);
}

// Removes the leaf numbered pos (the position 8192 back, leaving the dictionary). An internal
// node left with one child goes, the child taking its place. The node's recorded position is
// its most recent one, never the oldest that just left, so it lies below the remaining child.
// No ancestor's position changes: none of them could have the oldest position as its newest.
void DeleteNode(Enc& e) {
  const int p = e.pos;
  if (e.leafParent[p - kDicSize] == kNil) return;
  uint16_t r = e.prev[p];
  uint16_t s = e.next[p];
  e.next[r] = s;
  e.prev[s] = r;
  r = e.leafParent[p - kDicSize];
  e.leafParent[p - kDicSize] = kNil;
  if (r >= kDicSize || --e.node[r].childCount > 1) return;
  // The remaining child is found climbing from the leaf of r's recorded position, the most
  // recent one below r: that leaf is in the tree (a newer equal leaf replacing it would have
  // passed r and been recorded instead). Cheaper than a chain search: mostly one step.
  s = e.node[r].position;
  for (uint16_t u; (u = Parent(e, s)) != r;) s = u;
  uint16_t a = e.prev[s];
  uint16_t b = e.next[s];
  e.next[a] = b;
  e.prev[b] = a;
  a = e.prev[r];
  e.next[a] = s;
  e.prev[s] = a;
  a = e.next[r];
  e.prev[a] = s;
  e.next[s] = a;
  Parent(e, s) = e.node[r].parent;
  e.node[r].parent = kNil;
  e.next[r] = e.avail;
  e.avail = r;
}

// Advances one position: slides the buffer when it reaches twice the dictionary, then the
// position leaving the dictionary goes and the new one is inserted.
// Flattened: the deletion, the insertion and their look-ups are the encoder's inner loop, and
// compiled as one body they keep the state in registers.
[[gnu::flatten]] void NextMatch(Enc& e) {
  --e.remainder;
  if (++e.pos == 2 * kDicSize) {
    std::memmove(e.text, e.text + kDicSize, kDicSize + kLh5MaxMatch);
    e.remainder += ReadSource(e, e.text + kFirstPos, kDicSize);
    e.pos = kDicSize;
  }
  DeleteNode(e);
  InsertNode(e);
}

void InitTree(Enc& e) {
  std::memset(e.next, 0, sizeof(uint16_t) * (kHashBase + kDicSize));
  std::memset(e.node, 0, sizeof(Node) * kDicSize);
  std::memset(e.leafParent, 0, sizeof(uint16_t) * kDicSize);
  std::memset(e.prev, 0, sizeof(uint16_t) * 2 * kDicSize);
  e.avail = 1;
  for (int i = 1; i < kDicSize - 1; ++i) e.next[i] = static_cast<uint16_t>(i + 1);
  e.next[kDicSize - 1] = kNil;
}

}  // namespace

uint32_t Lh5BlockBufferSize(size_t freeBytes) {
  uint32_t size = kLh5BlockStep;
  if (freeBytes < kLh5TreeNeed + size) return 0;
  while (size + kLh5BlockStep < kLh5BlockLimit && kLh5TreeNeed + size + kLh5BlockStep < freeBytes)
    size += kLh5BlockStep;
  return size;
}

bool Lh5GetEncodeMem() {
  Lh5EncodeState& s = Lh5Enc;
  Lh5FreeEncodeMem();
  bool ok = TryGetMem(s.window, kLh5WorkAlloc);
  // The block buffer is sized from what is left once the window area is held.
  if (ok) s.blockSize = Lh5BlockBufferSize(DosMaxAvail());
  ok = ok && s.blockSize != 0 && TryGetMem(s.nextArea, kLh5NextArea + kLh5AreaSlack) &&
       TryGetMem(s.parentArea, kLh5ParentArea + kLh5AreaSlack) &&
       TryGetMem(s.prevArea, kLh5PrevArea + kLh5AreaSlack) && TryGetMem(s.block, s.blockSize);
  if (!ok) {
    Lh5FreeEncodeMem();
    ArchiveStatus = kStatusNoMemory;
  }
  return ok;
}

void Lh5FreeEncodeMem() {
  Lh5EncodeState& s = Lh5Enc;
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

bool Lh5FlushOutput() { return Lh5Enc.outLen == 0 || WriteOut(Lh5Enc.outLen); }

void Lh5Encode() {
  Lh5EncodeState& s = Lh5Enc;
  ArchiveStatus = 0;
  s.unpackable = false;
  s.crc = 0;
  s.bytesRead = 0;
  s.outLen = 0;

  Enc e{};
  e.w = Aligned<Window>(s.window);
  e.text = e.w->text;
  e.next = Aligned<uint16_t>(s.nextArea);
  e.node = Aligned<Node>(s.parentArea);
  e.prev = Aligned<uint16_t>(s.prevArea);
  e.leafParent = e.prev + 2 * kDicSize;
  e.buf = s.block;
  e.bufSize = s.blockSize;

  InitTree(e);
  // Bytes beyond the input are compared by the match finder (and then cut off); they start as
  // zeros so that the output depends on the input alone.
  std::memset(e.text, 0, kTextSize);
  std::memset(e.w->cFreq, 0, sizeof(e.w->cFreq));
  std::memset(e.w->pFreq, 0, sizeof(e.w->pFreq));

  e.pos = kFirstPos;
  e.remainder = ReadSource(e, e.text + kFirstPos, kDicSize);
  if (e.stop || e.remainder == 0) return;
  e.matchLen = 0;
  InsertNode(e);
  if (e.matchLen > e.remainder) e.matchLen = e.remainder;
  while (e.remainder > 0 && !e.stop) {
    const int lastLen = e.matchLen;
    const int lastPos = e.matchPos;
    NextMatch(e);
    if (e.matchLen > e.remainder) e.matchLen = e.remainder;
    if (e.matchLen > lastLen || lastLen < kLh5Threshold) {
      StoreToken(e, e.text[e.pos - 1], 0);
    } else {
      // The match began one position back: its distance less one is pos - lastPos - 2.
      StoreToken(e, lastLen + kLenCode, static_cast<unsigned>(e.pos - lastPos - 2) & (kDicSize - 1));
      for (int k = lastLen - 1; k > 0 && !e.stop; --k) NextMatch(e);
      if (e.matchLen > e.remainder) e.matchLen = e.remainder;
    }
  }
  if (e.stop) return;
  SendBlock(e);
  PutBits(e, 7, 0);  // completes the last byte
}
