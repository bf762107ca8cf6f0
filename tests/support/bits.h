// A bit writer for hand-made compressed streams that are read least significant bit first
// (deflate, and shrink, reduce and implode of the older ZIP methods). Header-only.
#pragma once

#include <cstdint>

namespace qt {

// Bytes: std::string or std::vector<uint8_t>.
template <typename Bytes>
struct LsbBitWriter {
  Bytes bytes;       // the whole bytes written so far
  uint64_t acc = 0;  // the bits not yet in bytes, first bit lowest
  unsigned n = 0;    // how many; below 8 between calls

  // The low `bits` bits of v (up to 32), least significant first.
  void Put(uint32_t v, unsigned bits) {
    acc |= (static_cast<uint64_t>(v) & ((uint64_t{1} << bits) - 1)) << n;
    n += bits;
    while (n >= 8) {
      bytes.push_back(static_cast<typename Bytes::value_type>(acc & 0xFF));
      acc >>= 8;
      n -= 8;
    }
  }
  // A prefix code (Huffman, Shannon-Fano): its bits go out most significant first.
  void PutCode(uint32_t code, unsigned len) {
    for (unsigned i = len; i-- > 0;) Put((code >> i) & 1u, 1);
  }
  // What was written, the last byte filled up with zero bits; the writer stays as it is.
  Bytes Finish() const {
    Bytes b = bytes;
    if (n) b.push_back(static_cast<typename Bytes::value_type>(acc & 0xFF));
    return b;
  }
};

}  // namespace qt
