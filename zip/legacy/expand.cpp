// The reduce decoder (methods 2 to 5, compression factor 1 to 4): the bytes are coded against
// follower sets, one per preceding byte, and the byte stream they give is an LZ77 stream in
// which 144 escapes a match (144 0 is a plain 144).
//
// A follower count above 32 does not fit a set of 33 bytes and is never written by a reducer:
// such a member is refused with status 9964 (bad data) before anything is output.
#include "zip/legacy/legacy.h"

#include <cstring>

#include "zip/legacy/legacyconsts.h"
#include "zip/legacy/legacyint.h"

namespace {

// One follower set: its count, then up to 32 followers. Bytes past the count stay 0, so that an
// index beyond the count (possible in damaged data: the index field can address up to 32) reads
// a defined byte of the set.
struct FollowerSet {
  uint8_t count;
  uint8_t follower[kFollowerMax];
};
static_assert(sizeof(FollowerSet) == kFollowerSetSize);

// Bits of a follower index for a set of count followers: the bits of count - 1, at least 1.
inline uint8_t IndexBits(unsigned count) {
  uint8_t k = 1;
  while ((1u << k) < count) ++k;
  return k;
}

enum class ReduceState : uint8_t { Literal, Escaped, LongLength, Distance };

}  // namespace

size_t ZipExpandWorkSize() { return kFollowerSetCount * kFollowerSetSize; }

static void ExpandMember() {
  ZipIoState& io = ZipIo;
  const unsigned factor = static_cast<unsigned>(io.member.method) - (kMethodReducedFirst - 1);
  if (factor < 1 || factor > 4) {
    ArchiveStatus = kStatusUnsupported;
    return;
  }
  LegacyMem mem;
  if (!mem.Get(kFollowerSetCount * kFollowerSetSize)) {
    ArchiveStatus = kStatusNoMemory;
    return;
  }
  FollowerSet* sets = mem.As<FollowerSet>();
  std::memset(sets, 0, kFollowerSetCount * kFollowerSetSize);
  uint8_t indexBits[kFollowerSetCount];

  // The sets are stored from set 255 down to set 0.
  for (int s = static_cast<int>(kFollowerSetCount) - 1; s >= 0; --s) {
    unsigned count = ReadBits(kFollowerCountBits);
    if (count > kFollowerMax) {
      RefuseDamaged();
      return;
    }
    sets[s].count = static_cast<uint8_t>(count);
    for (unsigned i = 0; i < count; ++i) sets[s].follower[i] = static_cast<uint8_t>(ReadBits(8));
    indexBits[s] = IndexBits(count);
  }

  const uint8_t lengthMask = static_cast<uint8_t>(0xFFu >> factor);  // 0x7F ... 0x0F
  const unsigned distanceShift = 8 - factor;
  const unsigned distanceMask = (1u << factor) - 1;
  const uint32_t size = io.member.uncompressedSize;
  uint8_t last = 0;
  ReduceState state = ReduceState::Literal;
  unsigned length = 0;
  uint8_t v = 0;

  while (!io.endOfInput && io.outputTotal < size) {
    const FollowerSet& set = sets[last];
    uint8_t c;
    if (set.count == 0 || ReadBits(1) == 1)
      c = static_cast<uint8_t>(ReadBits(8));
    else
      c = set.follower[ReadBits(indexBits[last])];
    last = c;
    if (io.endOfInput) break;

    switch (state) {
      case ReduceState::Literal:
        if (c == kReduceEscape)
          state = ReduceState::Escaped;
        else
          WriteByte(c);
        break;
      case ReduceState::Escaped:
        if (c == 0) {
          WriteByte(kReduceEscape);
          state = ReduceState::Literal;
        } else {
          v = c;
          length = c & lengthMask;
          state = length == lengthMask ? ReduceState::LongLength : ReduceState::Distance;
        }
        break;
      case ReduceState::LongLength:
        length += c;
        state = ReduceState::Distance;
        break;
      case ReduceState::Distance: {
        uint32_t distance =
            ((static_cast<uint32_t>(v) >> distanceShift) & distanceMask) * 256 + c + 1;
        CopyFromHistory(distance, length + kReduceMinMatch);
        state = ReduceState::Literal;
        break;
      }
    }
  }
}

uint16_t ZipExpand() { return ZipDecodeRun(ExpandMember); }
