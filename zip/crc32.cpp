// CRC-32 of the ZIP format: reflected, polynomial 0xEDB88320. Computed slicing-by-16: sixteen
// tables of 256 entries, table 0 being the standard byte table, so that sixteen input bytes
// cost sixteen independent look-ups and one loop-carried step. The tables (16 KiB) are built at
// compile time.
//
// On x86-64 processors with carry-less multiplication (PCLMULQDQ, every one since about 2010)
// whole 16-byte blocks are folded instead, 64 bytes per step in four independent lanes, and the
// last 128 bits reduced to the 32-bit register by Barrett reduction: the same register, some
// ten times faster than the tables. The rest, and every run on other processors, goes through
// the tables.
#include <array>
#include <cstring>

#include "zip/zipio.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QUILLET_CRC_CLMUL 1
#endif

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

#ifdef QUILLET_CRC_CLMUL

// Folding constants of the polynomial, each the 32-bit remainder of a power of x, bit-reversed
// and shifted left by one (as the reflected products come out one bit low): x^(N+32) and
// x^(N-32) move a 128-bit lane N bits on (its first and its second half), x^64 folds 64 bits
// into 32. Then Barrett reduction with floor(x^64 / P) and P itself, both reversed (33 bits).
constexpr long long kFold1024Lo = 0x1e88ef372, kFold1024Hi = 0x14a7fe880;
constexpr long long kFold512Lo = 0x154442bd4, kFold512Hi = 0x1c6e41596;
constexpr long long kFold256Lo = 0x0f1da05aa, kFold256Hi = 0x15a546366;
constexpr long long kFold128Lo = 0x1751997d0, kFold128Hi = 0x0ccaa009e;
constexpr long long kFold64 = 0x163cd6124;
constexpr long long kPoly = 0x1db710641, kMu = 0x1f7011641;

#define QUILLET_CLMUL __attribute__((target("pclmul,sse4.1")))
#define QUILLET_WIDE_CLMUL __attribute__((target("vpclmulqdq,avx2,pclmul,sse4.1")))

QUILLET_CLMUL inline __m128i Load128(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// x moved on by the constants' distance, added to next.
QUILLET_CLMUL inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(
      _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

// The 16-byte blocks left after the lanes were joined into x, then 128 bits to 64, to 32 (with
// 32 zero bits behind) and the remainder: the register.
QUILLET_CLMUL inline uint32_t Finish(__m128i x, const uint8_t* p, size_t n) {
  const __m128i k128 = _mm_set_epi64x(kFold128Hi, kFold128Lo);
  for (; n >= 16; p += 16, n -= 16) x = Fold(x, k128, Load128(p));
  const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
  x = _mm_xor_si128(_mm_srli_si128(x, 8), _mm_clmulepi64_si128(x, k128, 0x10));
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, low32), _mm_set_epi64x(0, kFold64), 0x00);
  x = _mm_xor_si128(_mm_srli_si128(x, 4), t);
  const __m128i barrett = _mm_set_epi64x(kMu, kPoly);
  t = _mm_clmulepi64_si128(_mm_and_si128(x, low32), barrett, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), barrett, 0x00);
  return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x, t), 1));
}

// The register after n bytes, n a multiple of 16 and at least 64: four 128-bit lanes.
QUILLET_CLMUL uint32_t CrcFolded(uint32_t c, const uint8_t* p, size_t n) {
  const __m128i k512 = _mm_set_epi64x(kFold512Hi, kFold512Lo);
  const __m128i k128 = _mm_set_epi64x(kFold128Hi, kFold128Lo);
  // The register joins the first four bytes: the CRC of (register, data) is the remainder of
  // the data with the register added to its first 32 bits.
  __m128i x0 = _mm_xor_si128(Load128(p), _mm_cvtsi32_si128(static_cast<int>(c)));
  __m128i x1 = Load128(p + 16), x2 = Load128(p + 32), x3 = Load128(p + 48);
  for (p += 64, n -= 64; n >= 64; p += 64, n -= 64) {
    x0 = Fold(x0, k512, Load128(p));
    x1 = Fold(x1, k512, Load128(p + 16));
    x2 = Fold(x2, k512, Load128(p + 32));
    x3 = Fold(x3, k512, Load128(p + 48));
  }
  return Finish(Fold(Fold(Fold(x0, k128, x1), k128, x2), k128, x3), p, n);
}

// The same with 256-bit registers (VPCLMULQDQ: two 128-bit lanes per multiplication), 128 bytes
// a step, for n a multiple of 16 and at least 128.
QUILLET_WIDE_CLMUL inline __m256i Load256(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
QUILLET_WIDE_CLMUL inline __m256i Fold(__m256i x, __m256i k, __m256i next) {
  return _mm256_xor_si256(
      _mm256_xor_si256(_mm256_clmulepi64_epi128(x, k, 0x00), _mm256_clmulepi64_epi128(x, k, 0x11)),
      next);
}
QUILLET_WIDE_CLMUL uint32_t CrcFoldedWide(uint32_t c, const uint8_t* p, size_t n) {
  const __m256i k1024 = _mm256_set_epi64x(kFold1024Hi, kFold1024Lo, kFold1024Hi, kFold1024Lo);
  const __m256i k256 = _mm256_set_epi64x(kFold256Hi, kFold256Lo, kFold256Hi, kFold256Lo);
  __m256i y0 =
      _mm256_xor_si256(Load256(p), _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(c))));
  __m256i y1 = Load256(p + 32), y2 = Load256(p + 64), y3 = Load256(p + 96);
  for (p += 128, n -= 128; n >= 128; p += 128, n -= 128) {
    y0 = Fold(y0, k1024, Load256(p));
    y1 = Fold(y1, k1024, Load256(p + 32));
    y2 = Fold(y2, k1024, Load256(p + 64));
    y3 = Fold(y3, k1024, Load256(p + 96));
  }
  y3 = Fold(Fold(Fold(y0, k256, y1), k256, y2), k256, y3);
  // The first 128-bit lane folded onto the second.
  const __m128i k128 = _mm_set_epi64x(kFold128Hi, kFold128Lo);
  return Finish(Fold(_mm256_castsi256_si128(y3), k128, _mm256_extracti128_si256(y3, 1)), p, n);
}

// Asked while static objects are built: the detection is run first here, whatever the order.
const bool kHasClmul = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}();
const bool kHasWideClmul = [] {
  __builtin_cpu_init();
  return kHasClmul && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("vpclmulqdq");
}();

#endif

}  // namespace

void Crc32Update(uint32_t& reg, const uint8_t* buf, size_t n) {
#ifdef QUILLET_CRC_CLMUL
  if (n >= 64 && kHasClmul) {
    const size_t whole = n & ~size_t{15};
    reg =
        whole >= 128 && kHasWideClmul ? CrcFoldedWide(reg, buf, whole) : CrcFolded(reg, buf, whole);
    buf += whole;
    n -= whole;
  }
#endif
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
