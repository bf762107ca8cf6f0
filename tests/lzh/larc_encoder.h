// A small LArc encoder for the tests only: "-lz5-" and "-lzs-" streams made greedily, each
// match searched over the whole ring (the initial fill included), so that streams refer to
// every region of the ring the decoders start with.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "lzh/larc/larc.h"

namespace larcenc {

class Encoder {
 public:
  explicit Encoder(bool lz5) : lz5_(lz5) {}

  std::string Encode(const std::string& data) {
    const uint32_t size = lz5_ ? kLz5RingSize : kLzsRingSize;
    const uint32_t mask = size - 1;
    const uint32_t minLen = lz5_ ? 3 : 2, maxLen = lz5_ ? 18 : 17;
    std::vector<uint8_t> ring(size, ' ');
    if (lz5_) Lz5InitialRing(ring.data());
    uint32_t r = lz5_ ? kLz5Start : kLzsStart;
    size_t i = 0;
    while (i < data.size()) {
      // The longest match: the copy reads the ring as the decoder would, bytes written by the
      // match itself included.
      uint32_t bestLen = 0, bestPos = 0;
      const uint32_t limit = static_cast<uint32_t>(std::min<size_t>(maxLen, data.size() - i));
      for (uint32_t pos = 0; pos < size; ++pos) {
        uint32_t len = 0;
        while (len < limit) {
          // A ring position the match itself has written by now holds its own earlier byte.
          const uint32_t d = (pos + len - r) & mask;
          const uint8_t b = d < len ? static_cast<uint8_t>(data[i + d]) : ring[(pos + len) & mask];
          if (b != static_cast<uint8_t>(data[i + len])) break;
          ++len;
        }
        if (len > bestLen) {
          bestLen = len;
          bestPos = pos;
          if (len == limit) break;
        }
      }
      if (bestLen >= minLen) {
        Match(bestPos, bestLen);
      } else {
        bestLen = 1;
        Literal(static_cast<uint8_t>(data[i]));
      }
      for (uint32_t k = 0; k < bestLen; ++k) {
        ring[r] = static_cast<uint8_t>(data[i + k]);
        r = (r + 1) & mask;
      }
      i += bestLen;
    }
    return Done();
  }

  // Items by hand, for streams no encoder would make.
  void Literal(uint8_t c) {
    if (lz5_) {
      Flag(true);
      group_.push_back(static_cast<char>(c));
    } else {
      Bits(1, 1);
      Bits(c, 8);
    }
  }
  void Match(uint32_t pos, uint32_t len) {
    if (lz5_) {
      Flag(false);
      group_.push_back(static_cast<char>(pos & 0xFF));
      group_.push_back(static_cast<char>((pos >> 4 & 0xF0) | (len - 3)));
    } else {
      Bits(0, 1);
      Bits(pos, 11);
      Bits(len - 2, 4);
    }
  }
  std::string Done() {
    if (lz5_) {
      if (flagCount_) out_ += static_cast<char>(flags_) + group_;
      flags_ = flagCount_ = 0;
      group_.clear();
    } else if (bitCount_) {
      out_ += static_cast<char>(acc_ << (8 - bitCount_));
      acc_ = bitCount_ = 0;
    }
    std::string s;
    s.swap(out_);
    return s;
  }

 private:
  void Flag(bool literal) {
    if (flagCount_ == 8) {
      out_ += static_cast<char>(flags_) + group_;
      flags_ = flagCount_ = 0;
      group_.clear();
    }
    if (literal) flags_ |= 1u << flagCount_;
    ++flagCount_;
  }
  void Bits(uint32_t v, int n) {
    for (int k = n - 1; k >= 0; --k) {
      acc_ = acc_ << 1 | (v >> k & 1);
      if (++bitCount_ == 8) {
        out_ += static_cast<char>(acc_);
        acc_ = bitCount_ = 0;
      }
    }
  }

  bool lz5_;
  std::string out_;
  uint32_t flags_ = 0, flagCount_ = 0;
  std::string group_;
  uint32_t acc_ = 0, bitCount_ = 0;
};

}  // namespace larcenc
