// Decoders of the older ZIP compression methods: shrink (1), reduce (2 to 5) and implode (6).
// Each is called by the extraction driver in place of inflate, with the engine's I/O state
// prepared by StartMemberIO and its source and sink set, and returns its status (ZipDecodeRun).
// They read with ReadBits, hand every byte to WriteByte and read earlier output back from the
// 8193-byte output buffer.
#pragma once

#include <cstddef>
#include <cstdint>

uint16_t ZipUnshrink();
uint16_t ZipExpand();
uint16_t ZipExplode();
// The most work memory each takes from the engine heap beyond the engine's I/O buffers.
size_t ZipUnshrinkWorkSize();
size_t ZipExpandWorkSize();
size_t ZipExplodeWorkSize();
