// The ARJ engine's internals shared by its units: reading one header, the CRC-32, the
// little-endian fields.
#pragma once

#include <cstdint>

#include "arj/arj.h"
#include "arj/arjconst.h"
#include "dos/text.h"

inline uint16_t ArjLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t ArjLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline void ArjPut16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void ArjPut32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// CRC-32 (the ZIP polynomial, reflected, preset and final complement) of n bytes.
uint32_t ArjCrc32(const uint8_t* p, uint32_t n);

// One header as read: its basic header's bytes and where the header and what follows it lie.
struct ArjHeader {
  uint32_t pos = 0;        // the header id's offset
  uint32_t basicSize = 0;  // 0 for the end of the archive
  uint32_t end = 0;        // the offset after its extended headers (the member's data)
  uint8_t basic[kArjMaxBasic];
  // The stored name and comment: offsets into basic, lengths without their NULs.
  uint32_t nameAt = 0, nameLen = 0;
  uint32_t commentAt = 0, commentLen = 0;
};

// Reads and checks the header at pos: the id, a basic header of at most 2600 bytes whose
// CRC-32 holds, a first-header size of at least 30 within it, the name and comment each ended
// by a NUL inside it, and every extended header with its CRC-32 inside the file. 0 (basicSize
// 0 at the end of the archive), 9964 for any fault, or the host's error.
uint16_t ArjReadHeader(ArjEngine& arc, uint32_t pos, ArjHeader& h);
// Whether bytes (n of them, from a header id) hold a main header whose CRC-32 holds.
bool ArjMainHeaderAt(const uint8_t* bytes, size_t n);
// The rewrite's names of the archive (its temporary name stem + ".)J(").
RewriteNames ArjNamesOf(const Text& dosName, const Text& hostName);
