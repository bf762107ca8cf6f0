// The compression methods the ZIP engine decodes, one row each: the extraction (and with it
// every integrity test, which extracts) finds a member's decoder here, and quilarc's columns
// its short name.
#pragma once

#include <cstddef>
#include <cstdint>

struct ZipMethod {
  uint16_t method;       // the ZIP method number
  const char* name;      // its short name (quilarc v)
  // Decodes the current member, the I/O state prepared (StartMemberIO) with its source at the
  // member's data and its sink open; the outcome, also in ArchiveStatus (ZipDecodeRun).
  uint16_t (*decode)();
  uint8_t mostVersion;   // the highest "version needed to extract" it takes (and 4.5, Zip64)
  size_t (*workSize)();  // the most work memory it takes beyond the engine's I/O buffers
};

// The row of a method; nullptr for one the engine does not decode.
const ZipMethod* ZipFindMethod(uint16_t method);
