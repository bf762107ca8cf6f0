// CRC-32 of the ZIP format: reflected, polynomial 0xEDB88320. Computed slicing-by-16: sixteen
// tables of 256 entries, table 0 being the standard byte table, so that sixteen input bytes
// cost sixteen independent look-ups and one loop-carried step. The tables (16 KiB) are built at
// compile time.
#include <array>
#include <cstring>

#include "zip/zipio.h"

namespace {

constexpr uint32_t kCrcPolynomial = 0xEDB88320u;

using CrcTables = std::array<std::array<uint32_t, 256>, 16>;

constexpr CrcTables MakeCrcTables() {
  CrcTables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kCrcPolynomial : c >> 1;
    t[0][i] = c;
  }
  // Table k advances the register by k further zero bytes after the byte.
  for (uint32_t i = 0; i < 256; ++i)
    for (int k = 1; k < 16; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}

constexpr CrcTables kCrc = MakeCrcTables();

// Little-endian load whatever the host's order, without alignment demands.
inline uint32_t Load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

void Crc32Update(uint32_t& reg, const uint8_t* buf, size_t n) {
  uint32_t c = reg;
  while (n >= 16) {
    uint32_t a = Load32(buf) ^ c;
    uint32_t b = Load32(buf + 4);
    uint32_t d = Load32(buf + 8);
    uint32_t e = Load32(buf + 12);
    c = kCrc[15][a & 0xFF] ^ kCrc[14][(a >> 8) & 0xFF] ^ kCrc[13][(a >> 16) & 0xFF] ^
        kCrc[12][a >> 24] ^ kCrc[11][b & 0xFF] ^ kCrc[10][(b >> 8) & 0xFF] ^
        kCrc[9][(b >> 16) & 0xFF] ^ kCrc[8][b >> 24] ^ kCrc[7][d & 0xFF] ^
        kCrc[6][(d >> 8) & 0xFF] ^ kCrc[5][(d >> 16) & 0xFF] ^ kCrc[4][d >> 24] ^
        kCrc[3][e & 0xFF] ^ kCrc[2][(e >> 8) & 0xFF] ^ kCrc[1][(e >> 16) & 0xFF] ^
        kCrc[0][e >> 24];
    buf += 16;
    n -= 16;
  }
  while (n--) c = kCrc[0][(c ^ *buf++) & 0xFF] ^ (c >> 8);
  reg = c;
}
