// The deflate compressor's front half: ZipDeflate and the LZ77 match finder. Input comes from
// the source file of an add into a buffer of two 32 KiB windows; matches are found through hash
// chains of 5-byte keys, at most 32506 bytes back, with tables of the latest position per 4-byte
// and per 3-byte key for the short matches, and lazy evaluation at every level; each literal or
// match goes to the block encoder (trees.cpp).
#include "zip/deflate/deflate.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "arcsupport/arcsupport.h"
#include "zip/deflate/deflateint.h"
#include "zip/zipio.h"

thread_local constinit ZipCompressState ZipCompress;

namespace zipdeflate {

thread_local constinit State D{};

namespace {

// The twenty blocks in the order they are allocated, with their sizes in bytes.
struct Block {
  void** p;
  uint32_t size;
};
constexpr int kBlocks = 20;
void TableOf(State& s, Block (&b)[kBlocks]) {
  b[0] = {reinterpret_cast<void**>(&s.distanceBuffer), kBufferSymbols * 2};
  b[1] = {reinterpret_cast<void**>(&s.literalBuffer), kBufferSymbols};
  b[2] = {reinterpret_cast<void**>(&s.flagBuffer), kFlagBytes};
  b[3] = {reinterpret_cast<void**>(&s.heap), kLiteralNodes * 2};
  b[4] = {reinterpret_cast<void**>(&s.literalTree), kLiteralNodes * sizeof(TreeNode)};
  b[5] = {reinterpret_cast<void**>(&s.distanceTree), kDistanceNodes * sizeof(TreeNode)};
  b[6] = {reinterpret_cast<void**>(&s.fixedLiteralTree), kFixedLiteralSymbols * sizeof(TreeNode)};
  b[7] = {reinterpret_cast<void**>(&s.fixedDistanceTree), kDistanceSymbols * sizeof(TreeNode)};
  b[8] = {reinterpret_cast<void**>(&s.bitLengthTree), kBitLengthNodes * sizeof(TreeNode)};
  b[9] = {reinterpret_cast<void**>(&s.lengthBase), kLengthCodes * 2};
  b[10] = {reinterpret_cast<void**>(&s.distanceBase), kDistanceSymbols * 2};
  b[11] = {reinterpret_cast<void**>(&s.lengthCode), 256};
  b[12] = {reinterpret_cast<void**>(&s.distanceCode), 512};
  b[13] = {reinterpret_cast<void**>(&s.lengthCount), (kMaxBits + 1) * 2};
  b[14] = {reinterpret_cast<void**>(&s.depth), kLiteralNodes};
  b[15] = {reinterpret_cast<void**>(&s.window), kWindowBuffer + kWindowSlack};
  b[16] = {reinterpret_cast<void**>(&s.hashChain), kWindowBuffer * 2};
  b[17] = {reinterpret_cast<void**>(&s.hashHead), kHashSize * 2};
  b[18] = {reinterpret_cast<void**>(&s.hashHead3), kShortHashSize * 2};
  b[19] = {reinterpret_cast<void**>(&s.hashHead4), kShortHashSize * 2};
}

bool AllocateAll() {
  Block b[kBlocks];
  TableOf(D, b);
  for (Block& k : b) *k.p = nullptr;
  for (Block& k : b) {
    if (!TryGetMem(*k.p, k.size)) return false;
    std::memset(*k.p, 0, k.size);
  }
  return true;
}

void ReleaseAll() {
  Block b[kBlocks];
  TableOf(D, b);
  for (Block& k : b) FreeMemAndClear(*k.p, k.size);
}

inline uint32_t Load32Raw(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
// The 8 bytes at p as a little-endian number, so that the keys (and so the output) are the
// same on every host.
inline uint64_t Load64Le(const uint8_t* p) {
  const uint64_t v = Load64(p);
  if constexpr (std::endian::native == std::endian::little)
    return v;
  else
    return __builtin_bswap64(v);
}

// Multiplicative hashing: the top bits of the product mix all the bytes taken. bytes holds the
// bytes from the position, the first in its lowest 8 bits.
constexpr uint64_t kHashMultiplier = 0x9E3779B97F4A7C15;
inline uint32_t KeyOf(uint64_t bytes, int count, uint32_t bits) {
  return static_cast<uint32_t>(((bytes << (64 - 8 * count)) * kHashMultiplier) >> (64 - bits));
}

// Reads up to size bytes of the source file into buffer, through the CRC. An I/O error sets
// ArchiveStatus and the bytes are dropped; the end of input is a read that gives nothing.
uint32_t ReadInput(uint8_t* buffer, uint32_t size) {
  uint32_t got = 0;
  uint16_t rc = DosRead(ZipSourceFile, buffer, size, &got);
  if (rc != 0) {
    ArchiveStatus = rc;
    got = 0;
  }
  ZipIo.endOfInput = got == 0;
  Crc32Update(ZipIo.crc, buffer, got);
  ZipCompress.bytesRead += got;
  return got;
}

// Slides the upper window down when the position has passed into it far enough, then reads
// into the free space. A slide keeps the 32506 bytes a match may reach back to; the positions
// in the tables move down with the bytes, and those that fall out of the buffer become 0 (they
// lie farther back than any match may reach).
void RefillWindow() {
  State& s = D;
  uint32_t space =
      kWindowBuffer - static_cast<uint32_t>(s.lookahead) - static_cast<uint32_t>(s.position);
  if (s.position >= static_cast<int32_t>(kWindowSize) + kMaxDistance) {
    std::memcpy(s.window, s.window + kWindowSize, kWindowSize);
    s.matchStart -= kWindowSize;
    s.position -= kWindowSize;
    s.blockStart -= kWindowSize;
    auto down = [](uint16_t v) {
      return static_cast<uint16_t>(v >= kWindowSize ? v - kWindowSize : 0);
    };
    for (uint32_t i = 0; i < kHashSize; ++i) s.hashHead[i] = down(s.hashHead[i]);
    for (uint32_t i = 0; i < kShortHashSize; ++i) s.hashHead4[i] = down(s.hashHead4[i]);
    for (uint32_t i = 0; i < kShortHashSize; ++i) s.hashHead3[i] = down(s.hashHead3[i]);
    // The links of the upper window's positions move down with them; the upper window's
    // entries are written again as its positions are inserted.
    for (uint32_t i = 0; i < kWindowSize; ++i) s.hashChain[i] = down(s.hashChain[kWindowSize + i]);
    space += kWindowSize;
  }
  // space is never 0 here: below the slide point the lookahead (under 262 bytes) leaves room.
  const uint32_t n = ReadInput(s.window + s.position + s.lookahead, space);
  if (ArchiveStatus != 0) return;
  s.lookahead += static_cast<int32_t>(n);
  if (ZipIo.endOfInput) {
    // The bytes after the input, as far as a search or a key may look.
    const uint32_t end = static_cast<uint32_t>(s.position + s.lookahead);
    const uint32_t room = kWindowBuffer + kWindowSlack - end;
    std::memset(s.window + end, 0, std::min<uint32_t>(kMaxMatchLen + 8, room));
  }
}

void FillLookahead() {
  while (D.lookahead < kMinLookahead && !ZipIo.endOfInput && ArchiveStatus == 0) RefillWindow();
}

void StartMatcher(uint8_t level) {
  State& s = D;
  if (level < 1 || level > 9) level = 5;
  s.level = level;
  s.row = kLevels[level];
  ZipCompress.flags = static_cast<uint16_t>(ZipCompress.flags | s.row.optionFlags);
  s.position = 0;
  s.blockStart = 0;
  s.matchStart = 0;
  s.lookahead = 0;
  FillLookahead();
}

// The candidates of an insertion: the previous position with the same 5-byte key (the head of
// the chain to search) and the latest ones with the same 4-byte and 3-byte keys.
struct Candidates {
  uint32_t chain, four, three;
};

// Inserts position p into the chain of its 5-byte key and the tables of its 4- and 3-byte keys.
inline Candidates Insert(State& s, uint32_t p) {
  const uint64_t bytes = Load64Le(s.window + p);
  const uint32_t key = KeyOf(bytes, 5, kHashBits);
  const uint32_t key4 = KeyOf(bytes, 4, kShortHashBits), key3 = KeyOf(bytes, 3, kShortHashBits);
  const Candidates c{s.hashHead[key], s.hashHead4[key4], s.hashHead3[key3]};
  s.hashHead[key] = static_cast<uint16_t>(p);
  s.hashChain[p] = static_cast<uint16_t>(c.chain);
  s.hashHead4[key4] = static_cast<uint16_t>(p);
  s.hashHead3[key3] = static_cast<uint16_t>(p);
  return c;
}

// Equal leading bytes of the strings at a and b, at most 258, compared 8 at a time. The first
// differing byte is the lowest one of the loaded word on a little-endian host, the highest on a
// big-endian one.
inline int32_t MatchLength(const uint8_t* a, const uint8_t* b) {
  int32_t len = 0;
  while (len < kMaxMatchLen) {
    uint64_t x = Load64(a + len) ^ Load64(b + len);
    if (x != 0) {
      if constexpr (std::endian::native == std::endian::little)
        len += __builtin_ctzll(x) >> 3;
      else
        len += __builtin_clzll(x) >> 3;
      return len < kMaxMatchLen ? len : kMaxMatchLen;
    }
    len += 8;
  }
  return kMaxMatchLen;
}

// Searches the hash chain from candidate for a match at pos longer than prevLength; sets the
// match start (0 when none is longer) and returns the best length. A candidate is compared in
// full only when its first 4 bytes and its 4 bytes at the end of the best length so far agree.
// Kept out of line: the chain walk then has the registers to itself.
[[gnu::noinline]] int32_t FindLongestMatch(const State& s, uint32_t pos, uint32_t candidate,
                                           int32_t prevLength, int32_t& matchStart) {
  const uint8_t* w = s.window;
  const uint16_t* chainOf = s.hashChain;
  const uint32_t limit = pos > static_cast<uint32_t>(kMaxDistance) ? pos - kMaxDistance : 0;
  int32_t best = prevLength;
  uint32_t chain = s.row.chainLimit;
  if (prevLength >= s.row.shortenAt) chain >>= 2;
  const uint8_t* scan = w + pos;
  const uint32_t scanStart = Load32Raw(scan);
  // The window as seen from the last 4 bytes of the best match so far: candidate c is compared
  // there first, as that is where most candidates differ. Below 4 bytes the first 4 bytes are
  // those last ones (any candidate that agrees there is longer than the best).
  int32_t tail = best > 3 ? best - 3 : 0;
  uint32_t scanEnd = Load32Raw(scan + tail);
  const uint8_t* end = w + tail;
  uint32_t start = 0;
  for (;;) {
    if (Load32Raw(end + candidate) == scanEnd && Load32Raw(w + candidate) == scanStart) {
      int32_t len = MatchLength(w + candidate, scan);
      if (len > best) {
        start = candidate;
        best = len;
        if (best >= kMaxMatchLen) break;
        tail = best - 3;
        scanEnd = Load32Raw(scan + tail);
        end = w + tail;
      }
    }
    candidate = chainOf[candidate];
    if (candidate <= limit || --chain == 0) break;
  }
  matchStart = static_cast<int32_t>(start);
  return best;
}

// A block that the split check ends before its last chunk covers the bytes up to that chunk,
// and the next block starts there; any other block covers the bytes up to the position.
// The last block first writes the part of it that a split check asked to end.
inline uint32_t EndBlockHere(State& s, bool final) {
  if (s.splitSymbols != 0) {
    const uint8_t* bytes = s.blockStart >= 0 ? s.window + s.blockStart : nullptr;
    const uint32_t length = s.splitBytes;
    const uint32_t size = EndBlock(bytes, length, false);
    s.blockStart += static_cast<int32_t>(length);
    if (!final || ArchiveStatus != 0) return size;
  }
  const uint8_t* bytes = s.blockStart >= 0 ? s.window + s.blockStart : nullptr;
  const uint32_t size = EndBlock(bytes, static_cast<uint32_t>(s.position - s.blockStart), final);
  s.blockStart = s.position;
  return size;
}

// The main loop with lazy evaluation: a match found at one position is held back for one step
// and taken only when the next position finds nothing longer. The member's compressed size.
// The position, the lookahead and the match start live in locals here and go back to the state
// only for the steps that read or change them there (the block end and its early check, the
// refill).
uint32_t Compress() {
  State& s = D;
  const uint8_t* w = s.window;
  const LevelRow row = s.row;
  int32_t matchLength = kMinMatch - 1;
  bool pending = false;
  int32_t prevMatch = 0;
  int32_t pos = s.position, lookahead = s.lookahead, matchStart = s.matchStart;
  auto endBlock = [&](bool final) {
    s.position = pos;
    return EndBlockHere(s, final);
  };
  while (lookahead != 0) {
    const Candidates c = Insert(s, static_cast<uint32_t>(pos));
    const int32_t prevLength = matchLength;
    prevMatch = matchStart;
    matchLength = kMinMatch - 1;
    if (prevLength < row.lazyLimit) {
      // The chain first; a match must be longer than the one held. Then, while nothing of 4
      // bytes is known, the latest string with the same 4 bytes, and while nothing of 3, the
      // latest with the same 3 (the nearest such strings: the cheapest distances).
      int32_t best = prevLength;
      int32_t start = 0;
      if (c.chain != 0 && pos - static_cast<int32_t>(c.chain) <= kMaxDistance)
        best = FindLongestMatch(s, static_cast<uint32_t>(pos), c.chain, prevLength, start);
      if (best < 4 && c.four != 0 && pos - static_cast<int32_t>(c.four) <= kMaxDistance &&
          Load32Raw(w + c.four) == Load32Raw(w + pos)) {
        const int32_t len = MatchLength(w + c.four, w + pos);
        if (len > best) {
          best = len;
          start = static_cast<int32_t>(c.four);
        }
      }
      if (best < kMinMatch && c.three != 0 && pos - static_cast<int32_t>(c.three) <= kTooFar &&
          ((Load64Le(w + c.three) ^ Load64Le(w + pos)) & 0xFFFFFF) == 0) {
        best = MatchLength(w + c.three, w + pos);
        start = static_cast<int32_t>(c.three);
      }
      if (start != 0) {
        matchLength = best;
        matchStart = start;
      }
      if (matchLength > lookahead) matchLength = lookahead;
      if (matchLength == kMinMatch && pos - matchStart > kTooFar) matchLength = kMinMatch - 1;
    }
    if (prevLength >= kMinMatch && matchLength <= prevLength) {
      s.position = pos;  // the early block end weighs the block's input
      const bool end = RecordSymbol(static_cast<uint32_t>(pos - 1 - prevMatch),
                                    static_cast<uint32_t>(prevLength - kMinMatch));
      lookahead -= prevLength - 1;
      for (int32_t n = prevLength - 2; n > 0; --n) Insert(s, static_cast<uint32_t>(++pos));
      pending = false;
      matchLength = kMinMatch - 1;
      ++pos;
      if (end) endBlock(false);
    } else if (pending) {
      s.position = pos;
      if (RecordSymbol(0, w[pos - 1])) endBlock(false);
      --lookahead;
      ++pos;
    } else {
      pending = true;
      --lookahead;
      ++pos;
    }
    if (ArchiveStatus != 0) return 0;
    if (lookahead < kMinLookahead) {
      s.position = pos;
      s.lookahead = lookahead;
      s.matchStart = matchStart;
      FillLookahead();
      if (ArchiveStatus != 0) return 0;
      pos = s.position;
      lookahead = s.lookahead;
      matchStart = s.matchStart;
    }
  }
  if (pending) {
    s.position = pos;
    RecordSymbol(0, w[pos - 1]);  // a request to end the block is moot here
  }
  s.position = pos;
  return EndBlockHere(s, true);
}

}  // namespace

}  // namespace zipdeflate

uint32_t ZipDeflateMemory() {
  using namespace zipdeflate;
  Block b[kBlocks];
  TableOf(D, b);
  uint32_t total = 0;
  for (const Block& k : b) total += k.size;
  return total;
}

uint16_t ZipDeflate(uint8_t level) {
  using namespace zipdeflate;
  ArchiveStatus = 0;
  State& s = D;
  s.textClass = 2;
  ZipCompress.flags = 0;
  ZipCompress.method = kZipDeflated;
  ZipCompress.bytesRead = 0;
  ZipIo.archiveWritten = 0;
  ZipIo.endOfInput = false;
  ZipIo.crc = 0xFFFFFFFF;
  ZipIo.outputFill = 0;
  std::memset(ZipIo.output, 0, kZipOutputSize);
  s.bitBuffer = 0;
  s.bitCount = 0;
  if (!AllocateAll()) {
    ArchiveStatus = kStatusNoMemory;
  } else {
    StartTrees();
    StartMatcher(level);
    if (ArchiveStatus == 0) {
      uint32_t size = Compress();
      if (ArchiveStatus == 0) ZipIo.archiveWritten = size;
    }
  }
  ZipCompress.textFlag = s.textClass == 1 ? 1 : 0;
  ReleaseAll();
  return ArchiveStatus;
}
