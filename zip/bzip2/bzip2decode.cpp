// The BZip2 decoder. A stream is "BZh" and the block size in 100,000s; each block is the
// 48-bit mark 0x314159265359, its CRC, the randomised bit, the BWT origin (24 bits), the map
// of byte values in use (16 bits, then 16 for each set one), 2 to 6 Huffman tables chosen per
// 50 symbols by MTF-coded selectors, and the symbols: RUNA and RUNB spelling run lengths of
// the front byte in bijective base 2, MTF positions, end of block. The symbols give the BWT
// of the block; its inverse gives the run-length coded bytes, where four equal bytes are
// followed by a count of 0 to 255 more. The stream ends with the 48-bit mark 0x177245385090
// and the combined CRC (rotated left one bit and XORed with each block's CRC in turn), then
// padding to a byte boundary. All fields are read most significant bit first.
//
// Huffman codes are canonical; a 10-bit table gives the symbol of every code up to 10 bits in
// one look-up, longer codes (up to 20 bits) are found from the first code of each length. The
// inverse BWT runs over one vector of 32-bit words (the byte in the low 8 bits, the link in the
// upper 24) and writes straight into the output buffer.
#include "zip/bzip2/bzip2decode.h"

#include <cstring>

#include "arcsupport/arcsupport.h"
#include "zip/zipio.h"

namespace {

constexpr uint32_t kBlockUnit = 100000;
constexpr int kMaxGroups = 6;
constexpr int kMinGroups = 2;
constexpr int kMaxAlpha = 258;  // RUNA, RUNB, 255 MTF positions, end of block
constexpr int kMaxCodeLen = 20;
constexpr int kGroupSize = 50;  // symbols per selector
// bzip2 writes at most 18,002 selectors (900,000 / 50 + 2); a stream may state up to 32,767,
// and those beyond what its symbols can use are read and dropped.
constexpr int kMaxSelectors = 18002;
constexpr int kTableBits = 10;
constexpr uint64_t kBlockMagic = 0x314159265359ull;
constexpr uint64_t kEndMagic = 0x177245385090ull;
constexpr uint32_t kInputBytes = 32 * 1024;
constexpr uint32_t kOutputBytes = 64 * 1024;
constexpr uint32_t kLongestStep = 256;  // one step of the run decoder writes at most 255 bytes

struct CrcTable {
  uint32_t t[256];
  constexpr CrcTable() : t() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i << 24;
      for (int k = 0; k < 8; ++k) c = c & 0x80000000u ? (c << 1) ^ 0x04C11DB7u : c << 1;
      t[i] = c;
    }
  }
};
constexpr CrcTable kCrc;

struct Table {
  uint16_t fast[1 << kTableBits];  // symbol | length << 9; 0 for a longer (or no) code
  uint32_t first[kMaxCodeLen + 2];  // first code of each length
  uint16_t count[kMaxCodeLen + 1];
  uint16_t offset[kMaxCodeLen + 1];  // index in sorted of the first symbol of each length
  uint16_t sorted[kMaxAlpha];
  int minLen = 0, maxLen = 0;
};

struct Work {
  uint8_t input[kInputBytes];
  uint8_t output[kOutputBytes];
  Table tables[kMaxGroups];
  uint8_t selectors[kMaxSelectors];
  uint32_t counts[256];
};

// Decoder state of the member being decoded (one member at a time on each thread).
struct Decoder {
  Work* w = nullptr;
  uint32_t* tt = nullptr;  // the block's vector, capacity words
  uint32_t capacity = 0;
  // Input: bb holds bc bits, most significant first; past the end of the data zero bytes are
  // added and counted, so that a stream cut short is found where it is used.
  uint64_t bb = 0;
  int bc = 0;
  const uint8_t* in = nullptr;
  const uint8_t* inEnd = nullptr;
  uint64_t padBits = 0;
  bool noMoreInput = false;
  bool archiveShort = false;
  uint32_t outFill = 0;
  uint32_t crcFrom = 0;   // first byte of the output buffer not yet in the block CRC
  uint32_t blockCrc = 0;
};
thread_local constinit Decoder D;

void Stage() {
  if (D.noMoreInput) return;
  const uint32_t remaining = static_cast<uint32_t>(ZipIo.inputRemaining);
  const uint32_t want = remaining < kInputBytes ? remaining : kInputBytes;
  if (want == 0) {
    D.noMoreInput = true;
    ZipIo.endOfInput = true;
    return;
  }
  uint32_t got = 0;
  const uint16_t e = ZipReadPacked(D.w->input, want, &got);
  if (e != 0) {
    if (ArchiveStatus == 0) ArchiveStatus = e;
    D.noMoreInput = true;
    return;
  }
  ZipIo.inputRemaining = static_cast<int32_t>(remaining - got);
  D.in = D.w->input;
  D.inEnd = D.in + got;
  if (got < want) {
    D.archiveShort = true;
    D.noMoreInput = true;
  }
}

// Fills the bit buffer to more than 56 bits.
inline void Refill() {
  while (D.bc <= 56) {
    if (D.in == D.inEnd) {
      Stage();
      if (D.in == D.inEnd) {
        D.bc += 8;
        D.padBits += 8;
        continue;
      }
    }
    D.bb |= static_cast<uint64_t>(*D.in++) << (56 - D.bc);
    D.bc += 8;
  }
}

// Whether bits beyond the member's data have been taken.
inline bool Overread() { return D.padBits > static_cast<uint64_t>(D.bc); }

inline uint32_t Bits(int n) {  // 1 to 32 bits
  if (D.bc < n) Refill();
  const uint32_t v = static_cast<uint32_t>(D.bb >> (64 - n));
  D.bb <<= n;
  D.bc -= n;
  return v;
}
inline uint64_t Bits48() {
  const uint64_t hi = Bits(24);
  return hi << 24 | Bits(24);
}

// Builds the decode table of one group's code lengths; false for an over-subscribed code.
bool BuildTable(Table& t, const uint8_t* len, int n) {
  std::memset(t.count, 0, sizeof t.count);
  for (int i = 0; i < n; ++i) ++t.count[len[i]];
  t.minLen = kMaxCodeLen;
  t.maxLen = 0;
  uint32_t code = 0;
  uint16_t at = 0;
  for (int l = 1; l <= kMaxCodeLen; ++l) {
    if (t.count[l]) {
      if (l < t.minLen) t.minLen = l;
      t.maxLen = l;
    }
    t.first[l] = code;
    t.offset[l] = at;
    at = static_cast<uint16_t>(at + t.count[l]);
    code += t.count[l];
    if (code > (1u << l)) return false;
    code <<= 1;
  }
  uint16_t next[kMaxCodeLen + 1];
  std::memcpy(next, t.offset, sizeof next);
  for (int i = 0; i < n; ++i) t.sorted[next[len[i]]++] = static_cast<uint16_t>(i);
  std::memset(t.fast, 0, sizeof t.fast);
  for (int l = 1; l <= kTableBits; ++l) {
    for (uint32_t k = 0; k < t.count[l]; ++k) {
      const uint32_t c = t.first[l] + k;
      const uint16_t entry = static_cast<uint16_t>(t.sorted[t.offset[l] + k] | l << 9);
      const uint32_t from = c << (kTableBits - l), span = 1u << (kTableBits - l);
      for (uint32_t j = 0; j < span; ++j) t.fast[from + j] = entry;
    }
  }
  return true;
}

// One symbol; -1 for a bit pattern no code has.
inline int Decode(const Table& t) {
  if (D.bc < kMaxCodeLen) Refill();
  const uint16_t e = t.fast[D.bb >> (64 - kTableBits)];
  if (e) {
    const int l = e >> 9;
    D.bb <<= l;
    D.bc -= l;
    return e & 0x1FF;
  }
  for (int l = kTableBits + 1; l <= t.maxLen; ++l) {
    const uint32_t c = static_cast<uint32_t>(D.bb >> (64 - l));
    if (c - t.first[l] < t.count[l]) {
      D.bb <<= l;
      D.bc -= l;
      return t.sorted[t.offset[l] + c - t.first[l]];
    }
  }
  return -1;
}

bool Flush() {
  Work& w = *D.w;
  D.blockCrc = Bzip2CrcUpdate(D.blockCrc, w.output + D.crcFrom, D.outFill - D.crcFrom);
  if (D.outFill) WriteOutput(w.output, D.outFill);
  D.outFill = 0;
  D.crcFrom = 0;
  return ArchiveStatus == 0;
}

// One block after its mark, up to the inverse BWT's output. False on damage (or a failed
// write, ArchiveStatus set); *crc is the block's CRC as stored.
bool Block(uint32_t blockMax, uint32_t* crc) {
  Work& w = *D.w;
  *crc = Bits(32);
  if (Bits(1)) {
    ArchiveStatus = kStatusUnsupported;  // randomised
    return false;
  }
  const uint32_t origPtr = Bits(24);
  // The byte values in use, in order.
  uint8_t seqToUnseq[256];
  int inUse = 0;
  const uint32_t ranges = Bits(16);
  for (int i = 0; i < 16; ++i) {
    if (!(ranges >> (15 - i) & 1)) continue;
    const uint32_t bits = Bits(16);
    for (int j = 0; j < 16; ++j)
      if (bits >> (15 - j) & 1) seqToUnseq[inUse++] = static_cast<uint8_t>(i * 16 + j);
  }
  if (inUse == 0) return false;
  const int alpha = inUse + 2;
  const int groups = static_cast<int>(Bits(3));
  if (groups < kMinGroups || groups > kMaxGroups) return false;
  const int stated = static_cast<int>(Bits(15));
  if (stated == 0) return false;
  uint8_t mtfGroups[kMaxGroups];
  for (int i = 0; i < groups; ++i) mtfGroups[i] = static_cast<uint8_t>(i);
  const int selectors = stated < kMaxSelectors ? stated : kMaxSelectors;
  for (int i = 0; i < stated; ++i) {
    int j = 0;
    while (Bits(1)) {
      if (++j >= groups) return false;
    }
    if (Overread()) return false;
    if (i >= selectors) continue;
    const uint8_t g = mtfGroups[j];
    for (; j > 0; --j) mtfGroups[j] = mtfGroups[j - 1];
    mtfGroups[0] = g;
    w.selectors[i] = g;
  }
  for (int g = 0; g < groups; ++g) {
    uint8_t len[kMaxAlpha];
    int cur = static_cast<int>(Bits(5));
    for (int s = 0; s < alpha; ++s) {
      for (;;) {
        if (cur < 1 || cur > kMaxCodeLen) return false;
        if (!Bits(1)) break;
        cur += Bits(1) ? -1 : 1;
      }
      len[s] = static_cast<uint8_t>(cur);
    }
    if (Overread() || !BuildTable(w.tables[g], len, alpha)) return false;
  }

  // The symbols: MTF positions and runs into the vector's low bytes.
  uint8_t mtf[256];
  for (int i = 0; i < 256; ++i) mtf[i] = static_cast<uint8_t>(i);
  std::memset(w.counts, 0, sizeof w.counts);
  uint32_t* tt = D.tt;
  uint32_t n = 0;
  const int eob = inUse + 1;
  int sel = 0, left = 0;
  const Table* t = nullptr;
  uint32_t run = 0, weight = 1;
  for (;;) {
    if (left == 0) {
      if (sel >= selectors) return false;
      t = &w.tables[w.selectors[sel++]];
      left = kGroupSize;
    }
    --left;
    const int s = Decode(*t);
    if (s < 0 || s >= alpha) return false;
    if (s <= 1) {
      // RUNA adds the weight, RUNB twice the weight; the weight doubles with each symbol.
      if (weight > blockMax) return false;
      run += weight << s;
      weight <<= 1;
      if (run > blockMax) return false;
      continue;
    }
    if (run) {
      if (run > blockMax - n) return false;
      const uint8_t b = seqToUnseq[mtf[0]];
      w.counts[b] += run;
      for (uint32_t k = 0; k < run; ++k) tt[n + k] = b;
      n += run;
      run = 0;
      weight = 1;
    }
    if (s == eob) break;
    // MTF position s - 1 comes to the front.
    if (n >= blockMax) return false;
    const int p = s - 1;
    const uint8_t v = mtf[p];
    std::memmove(mtf + 1, mtf, static_cast<size_t>(p));
    mtf[0] = v;
    const uint8_t b = seqToUnseq[v];
    ++w.counts[b];
    tt[n++] = b;
  }
  if (Overread() || origPtr >= n) return false;

  // The inverse BWT: the link of every position goes into the upper 24 bits.
  uint32_t start[256];
  uint32_t sum = 0;
  for (int i = 0; i < 256; ++i) {
    start[i] = sum;
    sum += w.counts[i];
  }
  for (uint32_t i = 0; i < n; ++i) tt[start[tt[i] & 0xFF]++] |= i << 8;

  // Undoing the first run-length stage while walking the links.
  D.blockCrc = 0xFFFFFFFFu;
  D.crcFrom = D.outFill;
  uint8_t* out = w.output;
  uint32_t fill = D.outFill;
  uint32_t pos = tt[origPtr] >> 8;
  int prev = -1, same = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t e = tt[pos];
    pos = e >> 8;
    const uint8_t b = static_cast<uint8_t>(e);
    if (fill > kOutputBytes - kLongestStep) {
      D.outFill = fill;
      if (!Flush()) return false;
      fill = 0;
    }
    if (same == 4) {
      std::memset(out + fill, prev, b);
      fill += b;
      same = 0;
      continue;
    }
    if (b == prev) {
      ++same;
    } else {
      prev = b;
      same = 1;
    }
    out[fill++] = b;
  }
  D.outFill = fill;
  D.blockCrc = Bzip2CrcUpdate(D.blockCrc, out + D.crcFrom, fill - D.crcFrom);
  D.crcFrom = fill;
  D.blockCrc = ~D.blockCrc;
  return true;
}

// Makes the vector hold a block of this many bytes.
bool Reserve(uint32_t words) {
  if (words <= D.capacity) return true;
  FreeMemAndClear(D.tt, static_cast<size_t>(D.capacity) * 4);
  D.capacity = 0;
  if (!TryGetMem(D.tt, static_cast<size_t>(words) * 4)) {
    ArchiveStatus = kStatusNoMemory;
    return false;
  }
  D.capacity = words;
  return true;
}

// One stream after its "BZh"; false on damage or a failure.
bool Stream(uint32_t level) {
  const uint32_t blockMax = level * kBlockUnit;
  if (!Reserve(blockMax)) return false;
  uint32_t combined = 0;
  for (;;) {
    const uint64_t magic = Bits48();
    if (Overread()) return false;
    if (magic == kEndMagic) {
      const uint32_t stored = Bits(32);
      if (Overread() || stored != combined) return false;
      // The padding to the next byte.
      if (const int pad = D.bc & 7) Bits(pad);
      return true;
    }
    if (magic != kBlockMagic) return false;
    uint32_t crc = 0;
    if (!Block(blockMax, &crc)) return false;
    if (D.blockCrc != crc) return false;
    combined = (combined << 1 | combined >> 31) ^ crc;
  }
}

void Run() {
  bool any = false;
  for (;;) {
    // Another stream follows while the member's data goes on.
    if (any && D.bc - static_cast<int64_t>(D.padBits) <= 0 && D.in == D.inEnd) {
      Stage();
      if (D.in == D.inEnd) return;
    }
    const uint32_t b = Bits(8), z = Bits(8), h = Bits(8), level = Bits(8);
    if (Overread() || b != 'B' || z != 'Z' || h != 'h' || level < '1' || level > '9') break;
    if (!Stream(level - '0')) break;
    any = true;
    if (!Flush()) return;
  }
  if (ArchiveStatus == 0) {
    // What was decoded before the fault goes out first, so that a write error among those
    // bytes is the status.
    D.crcFrom = D.outFill;
    Flush();
  }
  if (ArchiveStatus == 0)
    ArchiveStatus =
        D.archiveShort && Overread() ? uint16_t{kDosReadPastEnd} : uint16_t{kStatusBadData};
}

}  // namespace

uint32_t Bzip2CrcUpdate(uint32_t reg, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) reg = reg << 8 ^ kCrc.t[(reg >> 24) ^ p[i]];
  return reg;
}

size_t ZipBzip2WorkSize() { return sizeof(Work) + size_t{9} * kBlockUnit * 4; }

static void Bzip2Member() {
  Work* w = nullptr;
  if (!TryGetMem(w, sizeof(Work))) {
    ArchiveStatus = kStatusNoMemory;
    return;
  }
  D = Decoder();
  D.w = w;
  D.in = D.inEnd = w->input;
  Run();
  FreeMemAndClear(D.tt, static_cast<size_t>(D.capacity) * 4);
  D = Decoder();
  FreeMemAndClear(w, sizeof(Work));
}

uint16_t ZipBzip2() { return ZipDecodeRun(Bzip2Member); }
