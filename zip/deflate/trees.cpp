// The deflate block and Huffman encoder: buffers the match finder's symbols with their
// frequencies, decides where a block ends, builds the block's codes, picks the smallest of a
// stored, a fixed-code and a dynamic-code block by their exact sizes, and writes the bits
// through the engine's output buffer into the new archive. Bit layout: RFC 1951.
//
// Bits are collected in a 64-bit buffer and moved to the output buffer 32 at a time. The byte
// stream is the same as with a 16-bit buffer: bits go out least significant first in both, and
// an alignment pads the last byte with zeros.
#include <algorithm>
#include <bit>
#include <cmath>

#include "arcsupport/arcsupport.h"
#include "zip/deflate/deflateint.h"
#include "zip/zipio.h"

namespace zipdeflate {

namespace {

constexpr int kHeapSize = kLiteralNodes;  // 573: room for the largest tree with its nodes

// Block types of the 2-bit field after the final flag.
constexpr uint32_t kStoredBlock = 0;
constexpr uint32_t kFixedBlock = 1;
constexpr uint32_t kDynamicBlock = 2;

inline void Store32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

inline uint16_t Reverse(uint32_t code, int len) {
  uint32_t r = 0;
  for (int i = 0; i < len; ++i) {
    r = (r << 1) | (code & 1);
    code >>= 1;
  }
  return static_cast<uint16_t>(r);
}

// --- Output ------------------------------------------------------------------------------------

// Writes what the output buffer holds to the new archive. Once ArchiveStatus is set nothing is
// written any more (WriteArchive would clear the status first).
void WriteOutputBuffer() {
  if (ZipIo.outputFill != 0 && ArchiveStatus == 0) WriteArchive(ZipIo.output, ZipIo.outputFill);
  ZipIo.outputFill = 0;
}

inline void PutByte(uint8_t b) {
  if (ZipIo.outputFill >= kZipOutputSize) WriteOutputBuffer();
  ZipIo.output[ZipIo.outputFill++] = b;
}

// The bit writer keeps fewer than 32 bits pending between calls, so up to 32 bits fit at once.
inline void SendBits(uint32_t value, uint32_t count) {
  State& s = D;
  s.bitBuffer |= static_cast<uint64_t>(value) << s.bitCount;
  s.bitCount += count;
  if (s.bitCount >= 32) {
    if (ZipIo.outputFill + 4 > kZipOutputSize) WriteOutputBuffer();
    Store32(ZipIo.output + ZipIo.outputFill, static_cast<uint32_t>(s.bitBuffer));
    ZipIo.outputFill += 4;
    s.bitBuffer >>= 32;
    s.bitCount -= 32;
  }
}

// The pending bits as whole bytes (the last one padded with zeros), into the output buffer.
void AlignBits() {
  State& s = D;
  while (s.bitCount > 0) {
    PutByte(static_cast<uint8_t>(s.bitBuffer));
    s.bitBuffer >>= 8;
    s.bitCount = s.bitCount > 8 ? s.bitCount - 8 : 0;
  }
  s.bitBuffer = 0;
}

void AlignOutput() {
  AlignBits();
  WriteOutputBuffer();
}

// A stored block's body: aligned, LEN and its ones' complement, then the bytes straight from
// the match window to the archive.
void WriteStoredBlock(const uint8_t* bytes, uint32_t length) {
  AlignBits();
  PutByte(static_cast<uint8_t>(length));
  PutByte(static_cast<uint8_t>(length >> 8));
  PutByte(static_cast<uint8_t>(~length));
  PutByte(static_cast<uint8_t>(~length >> 8));
  WriteOutputBuffer();
  if (ArchiveStatus == 0) WriteArchive(bytes, length);
}

// --- Trees -------------------------------------------------------------------------------------

// Heap order: lower frequency first, and at equal frequency the subtree that is not deeper.
// A node's key is its frequency above its subtree's height (below 256), so that one compare of
// keys decides: key(n) <= key(m) when n goes before m.
inline uint32_t HeapKey(uint32_t freq, uint32_t depth) { return freq << 8 | depth; }

// Restores the heap order below position k (1-based heap, smallest on top).
void DownHeap(const uint32_t* key, int k, int heapLength) {
  uint16_t* heap = D.heap;
  const int v = heap[k];
  const uint32_t kv = key[v];
  int j = k << 1;
  while (j <= heapLength) {
    if (j < heapLength && key[heap[j + 1]] <= key[heap[j]]) ++j;
    if (kv <= key[heap[j]]) break;
    heap[k] = heap[j];
    k = j;
    j <<= 1;
  }
  heap[k] = static_cast<uint16_t>(v);
}

// Code lengths from the built tree (the nodes in heap[heapMax..kHeapSize-1], root first),
// limited to the tree's maximum with the counts repaired, and the block's sizes.
void GenBitLengths(TreeDesc& desc, int heapMax) {
  State& s = D;
  TreeNode* tree = desc.tree;
  const int maxLength = desc.maxLength;
  uint16_t* count = s.lengthCount;
  for (int bits = 0; bits <= kMaxBits; ++bits) count[bits] = 0;
  tree[s.heap[heapMax]].dadOrLen = 0;  // the root
  int overflow = 0;
  int h;
  for (h = heapMax + 1; h < kHeapSize; ++h) {
    int n = s.heap[h];
    int bits = tree[tree[n].dadOrLen].dadOrLen + 1;
    if (bits > maxLength) {
      bits = maxLength;
      ++overflow;
    }
    tree[n].dadOrLen = static_cast<uint16_t>(bits);
    if (n > desc.maxCode) continue;  // an internal node
    ++count[bits];
    uint32_t xbits = n >= desc.extraBase ? desc.extra[n - desc.extraBase] : 0;
    uint32_t f = tree[n].freqOrCode;
    s.dynamicSize += f * (static_cast<uint32_t>(bits) + xbits);
    if (desc.fixed) s.fixedSize += f * (desc.fixed[n].dadOrLen + xbits);
  }
  if (overflow == 0) return;
  // Move leaves down from the longest length below the limit that has codes, two overflowing
  // codes at a time.
  do {
    int bits = maxLength - 1;
    while (count[bits] == 0) --bits;
    --count[bits];
    count[bits + 1] = static_cast<uint16_t>(count[bits + 1] + 2);
    --count[maxLength];
    overflow -= 2;
  } while (overflow > 0);
  // Hand the lengths out anew, the least frequent leaves getting the longest codes.
  h = kHeapSize;
  for (int bits = maxLength; bits != 0; --bits) {
    int n = count[bits];
    while (n != 0) {
      int m = s.heap[--h];
      if (m > desc.maxCode) continue;
      if (tree[m].dadOrLen != bits) {
        s.dynamicSize += static_cast<uint32_t>((bits - static_cast<int>(tree[m].dadOrLen)) *
                                               static_cast<int>(tree[m].freqOrCode));
        tree[m].dadOrLen = static_cast<uint16_t>(bits);
      }
      --n;
    }
  }
}

// Canonical codes from the lengths and the counts per length, stored bit-reversed.
void GenCodes(TreeNode* tree, int maxCode) {
  uint16_t next[kMaxBits + 1];
  uint32_t code = 0;
  for (int bits = 1; bits <= kMaxBits; ++bits) {
    code = (code + D.lengthCount[bits - 1]) << 1;
    next[bits] = static_cast<uint16_t>(code);
  }
  for (int n = 0; n <= maxCode; ++n) {
    int len = tree[n].dadOrLen;
    if (len == 0) continue;
    tree[n].freqOrCode = Reverse(next[len]++, len);
  }
}

}  // namespace

void BuildCodeTree(TreeDesc& desc) {
  State& s = D;
  TreeNode* tree = desc.tree;
  uint16_t* heap = s.heap;
  const int elems = desc.symbols;
  int heapLength = 0;
  int heapMax = kHeapSize;
  int maxCode = -1;
  for (int n = 0; n < elems; ++n) {
    if (tree[n].freqOrCode != 0) {
      heap[++heapLength] = static_cast<uint16_t>(n);
      maxCode = n;
      s.depth[n] = 0;
    } else {
      tree[n].dadOrLen = 0;
    }
  }
  // A code needs two symbols: the added ones cost nothing in the sizes.
  while (heapLength < 2) {
    int added = maxCode < 2 ? ++maxCode : 0;
    heap[++heapLength] = static_cast<uint16_t>(added);
    tree[added].freqOrCode = 1;
    s.depth[added] = 0;
    --s.dynamicSize;
    if (desc.fixed) s.fixedSize -= desc.fixed[added].dadOrLen;
  }
  desc.maxCode = maxCode;
  uint32_t key[kHeapSize];
  for (int h = 1; h <= heapLength; ++h) key[heap[h]] = HeapKey(tree[heap[h]].freqOrCode, 0);
  for (int n = heapLength / 2; n >= 1; --n) DownHeap(key, n, heapLength);
  int node = elems;
  do {
    int n = heap[1];
    heap[1] = heap[heapLength--];
    DownHeap(key, 1, heapLength);
    int m = heap[1];
    heap[--heapMax] = static_cast<uint16_t>(n);
    heap[--heapMax] = static_cast<uint16_t>(m);
    tree[node].freqOrCode = static_cast<uint16_t>(tree[n].freqOrCode + tree[m].freqOrCode);
    s.depth[node] = static_cast<uint8_t>(std::max(s.depth[n], s.depth[m]) + 1);
    key[node] = HeapKey(tree[node].freqOrCode, s.depth[node]);
    tree[n].dadOrLen = tree[m].dadOrLen = static_cast<uint16_t>(node);
    heap[1] = static_cast<uint16_t>(node++);
    DownHeap(key, 1, heapLength);
  } while (heapLength >= 2);
  heap[--heapMax] = heap[1];
  GenBitLengths(desc, heapMax);
  GenCodes(tree, maxCode);
}

namespace {

// The run-length coding of a tree's code lengths (symbols 0 to maxCode): hands each
// code-length symbol to put(symbol, extra bits, extra value), in the order they are sent. A run
// of a non-zero length that differs from the previous run's starts with that length once; a
// continued run is symbol 16 alone (3-6 copies); zeros go as 17 (3-10) or 18 (11-138); runs
// shorter than that go out as plain lengths. A guard length after the largest code ends the
// last run. Counting the symbols and sending them both walk the lengths here, so the header
// sent is always the one whose size was counted.
template <typename Put>
void ForEachLengthCode(TreeNode* tree, int maxCode, Put put) {
  int prevLen = -1;
  int nextLen = tree[0].dadOrLen;
  int count = 0;
  int maxCount = 7, minCount = 4;
  if (nextLen == 0) maxCount = 138, minCount = 3;
  tree[maxCode + 1].dadOrLen = 0xFFFF;
  for (int n = 0; n <= maxCode; ++n) {
    int curLen = nextLen;
    nextLen = tree[n + 1].dadOrLen;
    if (++count < maxCount && curLen == nextLen) continue;
    if (count < minCount) {
      do put(curLen, 0, 0);
      while (--count != 0);
    } else if (curLen != 0) {
      if (curLen != prevLen) {
        put(curLen, 0, 0);
        --count;
      }
      put(kRepeat3To6, 2, count - 3);
    } else if (count <= 10) {
      put(kZeros3To10, 3, count - 3);
    } else {
      put(kZeros11To138, 7, count - 11);
    }
    count = 0;
    prevLen = curLen;
    if (nextLen == 0)
      maxCount = 138, minCount = 3;
    else if (curLen == nextLen)
      maxCount = 6, minCount = 3;
    else
      maxCount = 7, minCount = 4;
  }
}

// Counts a tree's code-length symbols in the bit-length tree's frequencies.
void ScanTree(TreeNode* tree, int maxCode) {
  TreeNode* bl = D.bitLengthTree;
  ForEachLengthCode(tree, maxCode, [bl](int symbol, int, int) { ++bl[symbol].freqOrCode; });
}

inline void SendCode(const TreeNode* tree, int symbol) {
  SendBits(tree[symbol].freqOrCode, tree[symbol].dadOrLen);
}

// Sends a tree's code lengths with the bit-length code.
void SendTree(TreeNode* tree, int maxCode) {
  const TreeNode* bl = D.bitLengthTree;
  ForEachLengthCode(tree, maxCode, [bl](int symbol, int extraBits, int extra) {
    SendCode(bl, symbol);
    if (extraBits != 0) SendBits(static_cast<uint32_t>(extra), static_cast<uint32_t>(extraBits));
  });
}

// The bit-length tree; the index of the last code-length code (in the sending order) to send.
int BuildBitLengthTree() {
  State& s = D;
  ScanTree(s.literalTree, s.literalDesc.maxCode);
  ScanTree(s.distanceTree, s.distanceDesc.maxCode);
  BuildCodeTree(s.bitLengthDesc);
  int maxIndex;
  for (maxIndex = kBitLengthSymbols - 1; maxIndex >= 3; --maxIndex)
    if (s.bitLengthTree[kCodeLengthOrder[maxIndex]].dadOrLen != 0) break;
  s.dynamicSize += 3 * (static_cast<uint32_t>(maxIndex) + 1) + 5 + 5 + 4;
  return maxIndex;
}

void WriteTreeHeader(int literalCodes, int distanceCodes, int bitLengthCodes) {
  State& s = D;
  SendBits(static_cast<uint32_t>(literalCodes - 257), 5);
  SendBits(static_cast<uint32_t>(distanceCodes - 1), 5);
  SendBits(static_cast<uint32_t>(bitLengthCodes - 4), 4);
  for (int rank = 0; rank < bitLengthCodes; ++rank)
    SendBits(s.bitLengthTree[kCodeLengthOrder[rank]].dadOrLen, 3);
  SendTree(s.literalTree, literalCodes - 1);
  SendTree(s.distanceTree, distanceCodes - 1);
}

// The block's symbols with the given codes, then the end-of-block code. The bit buffer is held
// in locals here: this loop writes every bit of the compressed data.
void EmitSymbols(const TreeNode* lit, const TreeNode* dist) {
  State& s = D;
  uint64_t bb = s.bitBuffer;
  uint32_t bc = s.bitCount;
  uint8_t* out = ZipIo.output;
  uint32_t fill = ZipIo.outputFill;
  auto drain = [&] {
    if (bc >= 32) {
      if (fill + 4 > kZipOutputSize) {
        ZipIo.outputFill = fill;
        WriteOutputBuffer();
        fill = 0;
      }
      Store32(out + fill, static_cast<uint32_t>(bb));
      fill += 4;
      bb >>= 32;
      bc -= 32;
    }
  };
  // The tables in locals too: the output goes through a byte pointer, which may alias anything,
  // so the state's pointers would be read again after every store.
  const uint8_t* litBuf = s.literalBuffer;
  const uint16_t* distBuf = s.distanceBuffer;
  const uint8_t* flags = s.flagBuffer;
  const uint8_t* lengthCode = s.lengthCode;
  const uint16_t* lengthBase = s.lengthBase;
  const uint8_t* distanceCode = s.distanceCode;
  const uint16_t* distanceBase = s.distanceBase;
  const uint32_t symbols = s.symbolCount;
  uint32_t dx = 0;
  uint32_t flag = 0;
  for (uint32_t lx = 0; lx < symbols; ++lx) {
    if ((lx & 7) == 0) {
      flag = flags[lx >> 3];
      if (ArchiveStatus != 0) break;
    }
    uint32_t lc = litBuf[lx];
    if ((flag & 1) == 0) {
      bb |= static_cast<uint64_t>(lit[lc].freqOrCode) << bc;
      bc += lit[lc].dadOrLen;
      drain();
    } else {
      uint32_t code = lengthCode[lc];
      const TreeNode& lsym = lit[code + kEndOfBlock + 1];
      bb |= static_cast<uint64_t>(lsym.freqOrCode) << bc;
      bc += lsym.dadOrLen;
      uint32_t extra = kLengthExtra[code];
      bb |= static_cast<uint64_t>(lc - lengthBase[code]) << bc;  // 0 bits when extra is 0
      bc += extra;
      drain();
      uint32_t d = distBuf[dx++];
      code = d < 256 ? distanceCode[d] : distanceCode[256 + (d >> 7)];
      bb |= static_cast<uint64_t>(dist[code].freqOrCode) << bc;
      bc += dist[code].dadOrLen;
      extra = kDistExtra[code];
      bb |= static_cast<uint64_t>(d - distanceBase[code]) << bc;
      bc += extra;
      drain();
    }
    flag >>= 1;
  }
  s.bitBuffer = bb;
  s.bitCount = bc;
  ZipIo.outputFill = fill;
  SendCode(lit, kEndOfBlock);
}

// Text when the printable and control bytes 7-127 outnumber the others (0-6, 128-255) at least
// four to one, judged on the first block's literals.
void Classify() {
  const TreeNode* t = D.literalTree;
  uint32_t binary = 0, text = 0;
  int n = 0;
  for (; n < 7; ++n) binary += t[n].freqOrCode;
  for (; n < 128; ++n) text += t[n].freqOrCode;
  for (; n < 256; ++n) binary += t[n].freqOrCode;
  D.textClass = (text >> 2) >= binary ? 1 : 0;
}

}  // namespace

void StartTrees() {
  State& s = D;
  // Length codes: length - 3 -> code; 258 (255) takes code 28, the one without extra bits.
  for (int code = 0; code < kLengthCodes; ++code)
    s.lengthBase[code] = static_cast<uint16_t>(kLengthBase[code] - 3);
  for (int code = 0, len = 0; code < kLengthCodes - 1; ++code)
    for (int n = 0; n < (1 << kLengthExtra[code]); ++n)
      s.lengthCode[len++] = static_cast<uint8_t>(code);
  s.lengthCode[255] = kLengthCodes - 1;
  // Distance codes: distances 1-256 directly, longer ones by (distance - 1) >> 7.
  for (int code = 0; code < kDistanceSymbols; ++code)
    s.distanceBase[code] = static_cast<uint16_t>(kDistBase[code] - 1);
  int dist = 0, code = 0;
  for (; code < 16; ++code)
    for (int n = 0; n < (1 << kDistExtra[code]); ++n)
      s.distanceCode[dist++] = static_cast<uint8_t>(code);
  dist >>= 7;
  for (; code < kDistanceSymbols; ++code)
    for (int n = 0; n < (1 << (kDistExtra[code] - 7)); ++n)
      s.distanceCode[256 + dist++] = static_cast<uint8_t>(code);
  // The fixed codes of RFC 1951, assigned canonically.
  for (int bits = 0; bits <= kMaxBits; ++bits) s.lengthCount[bits] = 0;
  for (int n = 0; n < kFixedLiteralSymbols; ++n) {
    int len = n < 144 ? 8 : n < 256 ? 9 : n < 280 ? 7 : 8;
    s.fixedLiteralTree[n].dadOrLen = static_cast<uint16_t>(len);
    ++s.lengthCount[len];
  }
  GenCodes(s.fixedLiteralTree, kFixedLiteralSymbols - 1);
  for (int n = 0; n < kDistanceSymbols; ++n) {
    s.fixedDistanceTree[n].dadOrLen = 5;
    s.fixedDistanceTree[n].freqOrCode = Reverse(static_cast<uint32_t>(n), 5);
  }
  s.literalDesc = {s.literalTree,
                   s.fixedLiteralTree,
                   kLengthExtra,
                   kEndOfBlock + 1,
                   kLiteralSymbols,
                   kMaxBits,
                   0};
  s.distanceDesc = {
      s.distanceTree, s.fixedDistanceTree, kDistExtra, 0, kDistanceSymbols, kMaxBits, 0};
  s.bitLengthDesc = {s.bitLengthTree,   nullptr, kCodeLengthExtra, 0, kBitLengthSymbols,
                     kMaxBitLengthBits, 0};
  s.compressedBits = 0;
  s.bitBuffer = 0;
  s.bitCount = 0;
  s.splitSymbols = 0;
  ClearChunk();
  ResetBlock();
}

void ResetBlock() {
  State& s = D;
  for (int n = 0; n < kLiteralSymbols; ++n) s.literalTree[n].freqOrCode = 0;
  for (int n = 0; n < kDistanceSymbols; ++n) s.distanceTree[n].freqOrCode = 0;
  for (int n = 0; n < kBitLengthSymbols; ++n) s.bitLengthTree[n].freqOrCode = 0;
  s.literalTree[kEndOfBlock].freqOrCode = 1;
  s.dynamicSize = 0;
  s.fixedSize = 0;
  s.symbolCount = 0;
  s.matchCount = 0;
  s.flagIndex = 0;
  s.flagByte = 0;
  s.flagBit = 1;
  s.bytesBeforeChunk = 0;  // the chunk is cleared by the caller, or begins the block
}

bool EarlyBlockEnd() {
  State& s = D;
  uint32_t estimate = s.symbolCount * 8;
  for (int code = 0; code < kDistanceSymbols; ++code)
    estimate += s.distanceTree[code].freqOrCode * (5u + kDistExtra[code]);
  estimate >>= 3;
  uint32_t inputLength = static_cast<uint32_t>(s.position - s.blockStart);
  return s.matchCount < s.symbolCount / 2 && estimate < inputLength / 2;
}

namespace {

// f log2 f for the frequencies a block can hold (up to 16384 symbols), in 1/4096 bits, for the
// code-size estimates of the split check: n symbols of frequencies f take about
// n log2 n - sum f log2 f bits in a code built from those frequencies. Whole numbers, so that the
// check decides alike on every host. Worked out once per process (64 KiB).
constexpr uint32_t kMaxFrequency = kBufferSymbols;
constexpr int kFreqLogShift = 12;  // 4096 units per bit
const uint32_t* FreqLog() {
  static const uint32_t* table = [] {
    static uint32_t t[kMaxFrequency + 1];
    t[0] = 0;
    for (uint32_t f = 1; f <= kMaxFrequency; ++f)
      t[f] = static_cast<uint32_t>(std::llround(f * std::log2(static_cast<double>(f)) * 4096.0));
    return t;
  }();
  return table;
}

// Estimated code bits of one alphabet for the whole block (all), its part before the last
// chunk (all - chunk) and the chunk, summed into the three; the chunk's used symbols counted.
void AddCodeBits(const uint32_t* fl, const TreeNode* all, const uint16_t* chunk, int symbols,
                 uint64_t& whole, uint64_t& before, uint64_t& last, uint32_t& used) {
  uint32_t nAll = 0, nChunk = 0;
  uint64_t sAll = 0, sBefore = 0, sChunk = 0;
  for (int k = 0; k < symbols; ++k) {
    const uint32_t f = all[k].freqOrCode;
    if (f == 0) continue;
    const uint32_t c = chunk[k];
    nAll += f;
    nChunk += c;
    sAll += fl[f];
    sBefore += fl[f - c];
    sChunk += fl[c];
    used += c != 0;
  }
  whole += fl[nAll] - sAll;
  before += fl[nAll - nChunk] - sBefore;
  last += fl[nChunk] - sChunk;
}

}  // namespace

bool SplitBlock() {
  State& s = D;
  const uint32_t n = s.symbolCount;
  const uint32_t first = n - kSplitChunk;
  const uint8_t* flags = s.flagBuffer;
  uint32_t chunkMatches = 0;
  for (uint32_t i = first / 8; i < n / 8; ++i)
    chunkMatches += static_cast<uint32_t>(std::popcount(flags[i]));
  const uint16_t* lit = s.chunkLiterals;
  const uint16_t* dist = s.chunkDistances;
  const uint32_t* fl = FreqLog();
  uint64_t whole = 0, before = 0, last = 0;
  uint32_t used = 0;
  AddCodeBits(fl, s.literalTree, lit, kLiteralSymbols, whole, before, last, used);
  AddCodeBits(fl, s.distanceTree, dist, kDistanceSymbols, whole, before, last, used);
  // The chunk's own code fits its few symbols better than it would fit what follows, and a new
  // block costs its code's header: a split must gain more than both. 4 bits per symbol the
  // chunk uses came out best on text and executables alike.
  const int64_t gain =
      static_cast<int64_t>(whole) - static_cast<int64_t>(before) - static_cast<int64_t>(last);
  if (gain <= (int64_t{4} * used) << kFreqLogShift) return false;
  s.splitSymbols = first;
  s.splitMatches = s.matchCount - chunkMatches;
  s.splitBytes = s.bytesBeforeChunk;
  return true;
}

uint32_t EndBlock(const uint8_t* bytes, uint32_t storedLength, bool final) {
  State& s = D;
  const uint32_t split = s.splitSymbols, splitMatches = s.splitMatches;
  const uint32_t chunkMatches = s.matchCount - splitMatches;
  if (split != 0) {
    // The block keeps its symbols before the last chunk, with their frequencies.
    for (int k = 0; k < kLiteralSymbols; ++k) s.literalTree[k].freqOrCode -= s.chunkLiterals[k];
    for (int k = 0; k < kDistanceSymbols; ++k) s.distanceTree[k].freqOrCode -= s.chunkDistances[k];
    s.symbolCount = split;
    s.matchCount = splitMatches;
  }
  s.flagBuffer[s.flagIndex] = s.flagByte;
  if (s.textClass == 2) Classify();
  BuildCodeTree(s.literalDesc);
  BuildCodeTree(s.distanceDesc);
  int maxIndex = BuildBitLengthTree();
  uint32_t dynamicBytes = (s.dynamicSize + 3 + 7) >> 3;
  uint32_t fixedBytes = (s.fixedSize + 3 + 7) >> 3;
  if (fixedBytes <= dynamicBytes) dynamicBytes = fixedBytes;
  uint32_t last = final ? 1 : 0;
  // A stored block's LEN has 16 bits. A block in the buffer may cover up to 65536 bytes, but one
  // of more than 65535 has at least 4 bytes per symbol and always codes smaller; the test keeps
  // LEN right without that argument.
  if (storedLength + 4 <= dynamicBytes && bytes && storedLength <= 0xFFFF) {
    SendBits((kStoredBlock << 1) + last, 3);
    s.compressedBits =
        ((s.compressedBits + 3 + 7) & ~uint64_t{7}) + (uint64_t{storedLength} + 4) * 8;
    WriteStoredBlock(bytes, storedLength);
  } else if (fixedBytes == dynamicBytes) {
    SendBits((kFixedBlock << 1) + last, 3);
    EmitSymbols(s.fixedLiteralTree, s.fixedDistanceTree);
    s.compressedBits += 3 + s.fixedSize;
  } else {
    SendBits((kDynamicBlock << 1) + last, 3);
    WriteTreeHeader(s.literalDesc.maxCode + 1, s.distanceDesc.maxCode + 1, maxIndex + 1);
    EmitSymbols(s.literalTree, s.distanceTree);
    s.compressedBits += 3 + s.dynamicSize;
  }
  ResetBlock();
  if (split != 0) {
    // The last chunk begins the next block (it starts on a whole flag byte).
    std::memmove(s.literalBuffer, s.literalBuffer + split, kSplitChunk);
    std::memmove(s.distanceBuffer, s.distanceBuffer + splitMatches, chunkMatches * 2);
    std::memmove(s.flagBuffer, s.flagBuffer + split / 8, kSplitChunk / 8);
    for (int k = 0; k < kLiteralSymbols; ++k) s.literalTree[k].freqOrCode += s.chunkLiterals[k];
    for (int k = 0; k < kDistanceSymbols; ++k) s.distanceTree[k].freqOrCode += s.chunkDistances[k];
    s.symbolCount = kSplitChunk;
    s.matchCount = chunkMatches;
    s.flagIndex = kSplitChunk / 8;
    s.splitSymbols = 0;
    s.bytesBeforeChunk = s.chunkBytes;
  }
  ClearChunk();
  if (final) {
    AlignOutput();
    s.compressedBits += 7;
  }
  uint64_t bytesSoFar = s.compressedBits >> 3;
  // Past 4 GiB the size cannot be held; the add then stores the file (it is not smaller).
  return bytesSoFar > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(bytesSoFar);
}

}  // namespace zipdeflate
