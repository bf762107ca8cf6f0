// CRC-16 of the LZH format (CRC-16/ARC): reflected polynomial 0xA001, initial value 0, no
// final inversion. Covers the unpacked data of a member and, for the engine's own level-1
// headers, the header itself.
#pragma once

#include <cstddef>
#include <cstdint>

// The byte-at-a-time table: crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8).
extern const uint16_t kCrc16Table[256];

// Updates a running CRC-16 over n bytes and returns it. Start a new CRC with 0.
uint16_t Crc16(uint16_t crc, const void* bytes, size_t n);
