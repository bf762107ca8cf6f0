// The explode decoder (method 6): LZ77 over a 4 KiB or 8 KiB dictionary, with literals,
// match lengths and the high distance bits coded by Shannon-Fano trees sent in front of the
// data (literal tree only when flag bit 2 is set).
//
// Decoding a symbol is defined bit by bit: take one more bit, skip the entries shorter than the
// bits taken, compare the entries of exactly that length; the first equal one (in the order by
// length, then value) is the symbol, and when the entries run out the symbol is 0. That walk is
// kept as it is for the few symbols read across an input block boundary or at the end of the
// input; every other symbol is looked up in a table built from the same rule: an entry of
// length L matches the bit patterns whose low L bits equal its code, the earliest matching
// entry wins, and a pattern no entry matches gives 0 after the longest length's bits. Each
// table (4096 16-bit entries) is work memory of the member like its tree record.
//
// A tree description that gives more code lengths than the tree has entries (64 or 256), or
// fewer, is damaged: the member is refused with status 9964 (bad data) before any output, and
// nothing is written past the tree.
#include "zip/legacy/legacy.h"

#include <bit>
#include <cstring>

#include "zip/legacy/legacyconsts.h"
#include "zip/legacy/legacyint.h"

namespace {

// One entry of a tree record: the code with its 16 bits reversed (so that the bits as they
// arrive, first bit lowest, compare with it directly), the symbol and its code length.
struct ShannonFanoEntry {
  uint16_t code;
  uint8_t value;
  uint8_t length;
};
static_assert(sizeof(ShannonFanoEntry) == 4);

// The record head; count entries follow it in the same block.
struct ShannonFanoTree {
  uint16_t count;
  uint16_t maxLength;
};
static_assert(sizeof(ShannonFanoTree) == 4);

inline ShannonFanoEntry* Entries(ShannonFanoTree* t) {
  return reinterpret_cast<ShannonFanoEntry*>(reinterpret_cast<uint8_t*>(t) +
                                             sizeof(ShannonFanoTree));
}

// A look-up table entry: the symbol in the low byte, the bits it takes in the high byte; 0 in
// the high byte sends the pattern to the entries longer than the table's bits.
constexpr uint16_t kLongPattern = 0;

struct TreeDecoder {
  ShannonFanoTree* tree;
  ShannonFanoEntry* entry;
  uint16_t* table;       // 2^tableBits entries
  unsigned tableBits;    // min(longest length, kShannonFanoTableBits)
  unsigned firstLong;    // index of the first entry longer than tableBits
};

inline uint64_t LittleEndian64(uint64_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

inline uint16_t Reverse16(uint16_t v) {
  v = static_cast<uint16_t>(((v >> 1) & 0x5555) | ((v & 0x5555) << 1));
  v = static_cast<uint16_t>(((v >> 2) & 0x3333) | ((v & 0x3333) << 2));
  v = static_cast<uint16_t>(((v >> 4) & 0x0F0F) | ((v & 0x0F0F) << 4));
  return static_cast<uint16_t>((v >> 8) | (v << 8));
}

// Reads a tree description of `symbols` entries into the record: a byte count minus one, then
// bytes of (repeat - 1) << 4 | (length - 1); symbol values are the positions. Then the entries
// are ordered by length, ties by value, and get their codes. False when the description does
// not give exactly `symbols` lengths.
bool ReadTree(ShannonFanoTree* t, unsigned symbols) {
  uint8_t lengthOf[kImplodeLiteralSymbols];
  unsigned bytes = ReadBits(8) + 1u;
  unsigned n = 0;
  for (unsigned i = 0; i < bytes; ++i) {
    unsigned b = ReadBits(8);
    unsigned length = (b & 0x0F) + 1;
    unsigned repeat = (b >> 4) + 1;
    if (repeat > symbols - n) return false;
    std::memset(lengthOf + n, static_cast<int>(length), repeat);
    n += repeat;
  }
  if (n != symbols) return false;

  // Order by length, then value: a counting sort over the lengths keeps the values ascending.
  unsigned start[kShannonFanoMaxLength + 2] = {};
  for (unsigned s = 0; s < symbols; ++s) ++start[lengthOf[s] + 1];
  for (unsigned l = 1; l <= kShannonFanoMaxLength + 1; ++l) start[l] += start[l - 1];
  ShannonFanoEntry* e = Entries(t);
  for (unsigned s = 0; s < symbols; ++s) {
    ShannonFanoEntry& x = e[start[lengthOf[s]]++];
    x.value = static_cast<uint8_t>(s);
    x.length = lengthOf[s];
  }
  t->count = static_cast<uint16_t>(symbols);
  t->maxLength = e[symbols - 1].length;

  // Codes from the last entry to the first: each adds the increment of the length before it,
  // in 16-bit arithmetic (a damaged, over-full tree wraps, as the format's code does).
  uint16_t code = 0;
  uint16_t increment = 0;
  unsigned lastLength = 0;
  for (int i = static_cast<int>(symbols) - 1; i >= 0; --i) {
    code = static_cast<uint16_t>(code + increment);
    if (e[i].length != lastLength) {
      lastLength = e[i].length;
      increment = static_cast<uint16_t>(1u << (16 - lastLength));
    }
    e[i].code = Reverse16(code);
  }
  return true;
}

void BuildTable(TreeDecoder& d) {
  const ShannonFanoEntry* e = d.entry;
  const unsigned count = d.tree->count;
  const unsigned maxLength = d.tree->maxLength;
  d.tableBits = maxLength < kShannonFanoTableBits ? maxLength : kShannonFanoTableBits;
  const uint32_t size = 1u << d.tableBits;
  // When no entry is longer than the table, a pattern nothing matches is symbol 0 after the
  // longest length's bits; otherwise it is left to the walk over the long entries.
  const uint16_t none =
      maxLength <= d.tableBits ? static_cast<uint16_t>(maxLength << 8) : kLongPattern;
  for (uint32_t p = 0; p < size; ++p) d.table[p] = none;
  unsigned k = 0;
  while (k < count && e[k].length <= d.tableBits) ++k;
  d.firstLong = k;
  // Later entries first, so that the earliest matching entry is the one left in a slot.
  for (int i = static_cast<int>(k) - 1; i >= 0; --i) {
    const unsigned length = e[i].length;
    const uint32_t code = e[i].code;
    if (code >> length) continue;  // bits above the length set: it equals no pattern
    const uint16_t v = static_cast<uint16_t>(length << 8 | e[i].value);
    for (uint32_t p = code; p < size; p += 1u << length) d.table[p] = v;
  }
}

// The next n bits (n <= 16) without taking them, when they are all in the current byte and the
// input buffer; false when a refill (or the end of input) would be needed.
inline bool PeekBits(unsigned n, uint32_t& v) {
  const ZipIoState& io = ZipIo;
  unsigned have = io.bitsLeft;
  uint32_t acc = have ? io.currentByte : 0;
  uint32_t idx = io.inputIndex;
  while (have < n) {
    if (idx > io.inputCount) return false;
    acc |= static_cast<uint32_t>(io.input[idx - 1]) << have;
    ++idx;
    have += 8;
  }
  v = acc & ((1u << n) - 1);
  return true;
}

// The defining walk, one bit at a time.
uint8_t DecodeBitByBit(const TreeDecoder& d) {
  const ShannonFanoEntry* e = d.entry;
  const unsigned count = d.tree->count;
  uint32_t acc = 0;
  unsigned bits = 0;
  unsigned cur = 0;
  for (;;) {
    acc |= static_cast<uint32_t>(ReadBits(1)) << bits;
    ++bits;
    while (e[cur].length < bits)
      if (++cur >= count) return 0;
    while (e[cur].length == bits) {
      if (e[cur].code == acc) return e[cur].value;
      if (++cur >= count) return 0;
    }
  }
}

inline uint8_t DecodeSymbol(const TreeDecoder& d) {
  uint32_t bits;
  if (PeekBits(d.tableBits, bits)) {
    const uint16_t t = d.table[bits];
    if (t != kLongPattern) {
      ReadBits(static_cast<uint8_t>(t >> 8));
      return static_cast<uint8_t>(t);
    }
    const unsigned maxLength = d.tree->maxLength;
    if (PeekBits(maxLength, bits)) {
      const ShannonFanoEntry* e = d.entry;
      for (unsigned i = d.firstLong; i < d.tree->count; ++i) {
        if (e[i].code == (bits & ((1u << e[i].length) - 1))) {
          ReadBits(e[i].length);
          return e[i].value;
        }
      }
      ReadBits(static_cast<uint8_t>(maxLength));
      return 0;
    }
  }
  return DecodeBitByBit(d);
}

// The next 56 or more bits of the member as one number, first bit lowest: the current byte's
// bits left, then 7 bytes of the input buffer (the caller makes sure 8 are there). Close moves
// the bit reader past the bits taken exactly as ReadBits would have: a byte is taken from the
// buffer only when one of its bits is used, and one used up to its last bit leaves bits left 0.
struct BitWindow {
  uint64_t bits;
  unsigned used;
  unsigned have;  // bits left in the current byte when the window was opened

  uint32_t Take(unsigned n) {
    uint32_t v = static_cast<uint32_t>(bits >> used) & ((1u << n) - 1);
    used += n;
    return v;
  }

  uint8_t Symbol(const TreeDecoder& d) {
    const uint32_t ahead = static_cast<uint32_t>(bits >> used);
    const uint16_t t = d.table[ahead & ((1u << d.tableBits) - 1)];
    if (t != kLongPattern) {
      used += t >> 8;
      return static_cast<uint8_t>(t);
    }
    const unsigned maxLength = d.tree->maxLength;
    const uint32_t pattern = ahead & ((1u << maxLength) - 1);
    const ShannonFanoEntry* e = d.entry;
    for (unsigned i = d.firstLong; i < d.tree->count; ++i) {
      if (e[i].code == (pattern & ((1u << e[i].length) - 1))) {
        used += e[i].length;
        return e[i].value;
      }
    }
    used += maxLength;
    return 0;
  }

  void Close() const {
    ZipIoState& io = ZipIo;
    if (used < have) {
      io.currentByte = static_cast<uint8_t>(io.currentByte >> used);
      io.bitsLeft = static_cast<uint8_t>(have - used);
      return;
    }
    const unsigned r = used - have;  // bits taken from the buffer's bytes
    const unsigned whole = r >> 3, part = r & 7;
    if (part == 0) {
      io.currentByte = 0;
      io.bitsLeft = 0;
      io.inputIndex += whole;
    } else {
      io.currentByte = static_cast<uint8_t>(io.input[io.inputIndex - 1 + whole] >> part);
      io.bitsLeft = static_cast<uint8_t>(8 - part);
      io.inputIndex += whole + 1;
    }
  }
};

inline BitWindow OpenWindow() {
  const ZipIoState& io = ZipIo;
  uint64_t next;
  std::memcpy(&next, io.input + io.inputIndex - 1, sizeof next);
  next = LittleEndian64(next) & 0x00FFFFFFFFFFFFFFull;
  BitWindow w;
  w.have = io.bitsLeft;
  w.bits = (w.have ? io.currentByte : 0) | next << w.have;
  w.used = 0;
  return w;
}

struct TreeMem {
  LegacyMem record;
  LegacyMem table;
};

bool GetTree(TreeMem& m, size_t recordBytes) {
  return m.record.Get(recordBytes) &&
         m.table.Get((size_t{1} << kShannonFanoTableBits) * sizeof(uint16_t));
}

TreeDecoder DecoderOf(const TreeMem& m) {
  TreeDecoder d{};
  d.tree = m.record.As<ShannonFanoTree>();
  d.entry = Entries(d.tree);
  d.table = m.table.As<uint16_t>();
  return d;
}

}  // namespace

size_t ZipExplodeWorkSize() {
  const size_t table = (size_t{1} << kShannonFanoTableBits) * sizeof(uint16_t);
  return kLiteralTreeBytes + 2 * kSmallTreeBytes + 3 * table;
}

static void ExplodeMember() {
  ZipIoState& io = ZipIo;
  const uint16_t flags = io.member.flags;
  const unsigned lowBits = (flags & kImplodeFlag8K) ? kImplodeLowBits8K : kImplodeLowBits4K;
  const bool hasLiteralTree = (flags & kImplodeFlagLiteralTree) != 0;
  const unsigned minMatch = hasLiteralTree ? 3 : 2;

  TreeMem literalMem, lengthMem, distanceMem;
  if ((hasLiteralTree && !GetTree(literalMem, kLiteralTreeBytes)) ||
      !GetTree(lengthMem, kSmallTreeBytes) || !GetTree(distanceMem, kSmallTreeBytes)) {
    ArchiveStatus = kStatusNoMemory;
    return;
  }
  TreeDecoder literal = hasLiteralTree ? DecoderOf(literalMem) : TreeDecoder{};
  TreeDecoder length = DecoderOf(lengthMem);
  TreeDecoder distance = DecoderOf(distanceMem);
  if ((hasLiteralTree && !ReadTree(literal.tree, kImplodeLiteralSymbols)) ||
      !ReadTree(length.tree, kImplodeLengthSymbols) ||
      !ReadTree(distance.tree, kImplodeDistanceSymbols)) {
    RefuseDamaged();
    return;
  }
  if (hasLiteralTree) BuildTable(literal);
  BuildTable(length);
  BuildTable(distance);

  const uint32_t size = io.member.uncompressedSize;
  const uint8_t lowCount = static_cast<uint8_t>(lowBits);
  while (!io.endOfInput && io.outputTotal < size) {
    if (io.inputCount + 1 >= io.inputIndex + 8) {
      // At least 8 more bytes in the input buffer: a whole literal or match (at most 1 + 7 +
      // 16 + 16 + 8 = 48 bits) is there, so it is decoded from one 56-bit window without the
      // bit reader, and the reader's state is then moved past the bits used.
      BitWindow w = OpenWindow();
      if (w.Take(1) == 1) {
        WriteByte(hasLiteralTree ? w.Symbol(literal) : static_cast<uint8_t>(w.Take(8)));
      } else {
        uint32_t low = w.Take(lowBits);
        uint32_t high = w.Symbol(distance);
        uint32_t len = w.Symbol(length);
        if (len == kImplodeLongLength) len += w.Take(8);
        len += minMatch;
        w.Close();
        CopyFromHistory(((high << lowBits) | low) + 1, len);
        continue;
      }
      w.Close();
      continue;
    }
    if (ReadBits(1) == 1) {
      WriteByte(hasLiteralTree ? DecodeSymbol(literal) : static_cast<uint8_t>(ReadBits(8)));
    } else {
      uint32_t low = ReadBits(lowCount);
      uint32_t high = DecodeSymbol(distance);
      uint32_t len = DecodeSymbol(length);
      if (len == kImplodeLongLength) len += ReadBits(8);
      len += minMatch;
      CopyFromHistory(((high << lowBits) | low) + 1, len);
    }
  }
}

uint16_t ZipExplode() { return ZipDecodeRun(ExplodeMember); }
