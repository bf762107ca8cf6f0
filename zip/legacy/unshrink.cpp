// The unshrink decoder (method 1): LZW with codes of 9 to 13 bits. Code 256 is a control code:
// 256 1 makes the codes one bit longer, 256 2 frees every leaf code (partial clearing), after
// which new codes fill the freed slots from the lowest one. The decoder ends with the input.
//
// Damaged members are refused with status 9964 (bad data), so that no table is ever indexed
// beyond its 8193 entries and every code ends:
// - a 256 1 that would make codes longer than 13 bits (they would address codes past the
//   tables);
// - a code whose prefix chain does not reach a literal before the 8193-byte stack is full (it
//   runs through a freed code or returns to itself; no valid string is that long).
#include "zip/legacy/legacy.h"

#include <cstring>

#include "zip/legacy/legacyconsts.h"
#include "zip/legacy/legacyint.h"

namespace {

struct ShrinkTables {
  uint16_t* prefix;  // kShrinkFreeMark: code not defined
  uint8_t* suffix;
  uint8_t* stack;
};

// Frees every code from 257 up to nextFree that is no other such code's prefix: the leaves of
// the code tree. The stack, empty between codes, holds the marks.
void PartialClear(const ShrinkTables& t, uint16_t nextFree) {
  uint8_t* mark = t.stack;
  const uint32_t span = nextFree > kShrinkFirstFree ? nextFree - kShrinkFirstFree : 0;
  for (uint32_t c = kShrinkFirstFree; c < nextFree; ++c) mark[c] = 1;
  // The prefixes are scattered: without branches, a prefix outside the range clears the spare
  // mark at index 8192, which is no code.
  for (uint32_t c = kShrinkFirstFree; c < nextFree; ++c) {
    uint32_t p = t.prefix[c];
    mark[p - kShrinkFirstFree < span ? p : kShrinkCodeLimit] = 0;
  }
  for (uint32_t c = kShrinkFirstFree; c < nextFree; ++c)
    t.prefix[c] = mark[c] ? kShrinkFreeMark : t.prefix[c];
}

// The lowest free code from `from` on, below 8192; 8192 when there is none.
uint16_t NextFreeCode(const ShrinkTables& t, uint32_t from) {
  while (from < kShrinkCodeLimit && t.prefix[from] != kShrinkFreeMark) ++from;
  return static_cast<uint16_t>(from);
}

}  // namespace

size_t ZipUnshrinkWorkSize() { return kShrinkTableEntries * (sizeof(uint16_t) + 2); }

static void UnshrinkMember() {
  ZipIoState& io = ZipIo;
  LegacyMem prefixMem, suffixMem, stackMem;
  if (!prefixMem.Get(kShrinkTableEntries * sizeof(uint16_t)) ||
      !suffixMem.Get(kShrinkTableEntries) || !stackMem.Get(kShrinkTableEntries)) {
    ArchiveStatus = kStatusNoMemory;
    return;
  }
  const ShrinkTables t{prefixMem.As<uint16_t>(), suffixMem.As<uint8_t>(), stackMem.As<uint8_t>()};
  for (size_t c = 0; c < kShrinkTableEntries; ++c) t.prefix[c] = kShrinkFreeMark;
  std::memset(t.suffix, 0, kShrinkTableEntries);
  for (unsigned c = 0; c < 256; ++c) {
    t.prefix[c] = 0;
    t.suffix[c] = static_cast<uint8_t>(c);
  }
  uint8_t codeSize = kShrinkMinCodeSize;
  uint16_t nextFree = kShrinkFirstFree;

  uint16_t old = ReadBits(kShrinkMinCodeSize);
  if (io.endOfInput) return;
  uint8_t first = static_cast<uint8_t>(old);
  WriteByte(first);

  uint8_t* const stack = t.stack;
  while (!io.endOfInput) {
    uint16_t code = ReadBits(codeSize);
    while (code == kShrinkControlCode && !io.endOfInput) {
      uint16_t sub = ReadBits(codeSize);
      if (io.endOfInput) break;  // a control pair cut short changes nothing any more
      if (sub == kShrinkSubGrow) {
        if (codeSize == kShrinkMaxCodeSize) {
          RefuseDamaged();
          return;
        }
        ++codeSize;
      } else if (sub == kShrinkSubClear) {
        PartialClear(t, nextFree);
        nextFree = NextFreeCode(t, kShrinkFirstFree);
      }
      code = ReadBits(codeSize);
    }
    if (io.endOfInput) break;

    // Walk the prefix chain from the code to its literal, pushing the string's bytes last
    // first. A code not defined (the next free one: the string just added by the encoder) is
    // the previous string plus its first byte.
    const uint16_t incoming = code;
    uint32_t sp = 0;
    uint32_t cur = code;
    if (t.prefix[cur] == kShrinkFreeMark) {
      stack[sp++] = first;
      cur = old;
    }
    while (cur >= kShrinkFirstFree) {
      if (sp == kShrinkTableEntries) {
        RefuseDamaged();
        return;
      }
      if (t.prefix[cur] == kShrinkFreeMark) {
        stack[sp++] = first;
        cur = old;
      } else {
        stack[sp++] = t.suffix[cur];
        cur = t.prefix[cur];
      }
    }
    first = t.suffix[cur];
    WriteByte(first);
    // Hand the stacked bytes straight into the output buffer while they fit before its end.
    while (sp != 0) {
      uint32_t room = static_cast<uint32_t>(kZipOutputSize) - io.outputFill;
      if (sp < room) {
        uint8_t* out = io.output + io.outputFill;
        io.outputFill += sp;
        io.outputTotal += sp;
        while (sp != 0) *out++ = stack[--sp];
      } else {
        WriteByte(stack[--sp]);
      }
    }

    if (nextFree < kShrinkCodeLimit) {
      t.prefix[nextFree] = old;
      t.suffix[nextFree] = first;
      nextFree = NextFreeCode(t, nextFree + 1u);
    }
    old = incoming;
  }
}

uint16_t ZipUnshrink() { return ZipDecodeRun(UnshrinkMember); }
