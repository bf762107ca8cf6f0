// Steps of the ZIP engine shared between its own source files; not for callers.
#pragma once

#include <cstdint>

#include "dos/text.h"
#include "zip/zip.h"

// Reads exactly n bytes of the archive file; a short read (the archive ends early) is 100.
// Sets ArchiveStatus; true when it is 0.
bool ZipReadArchive(void* buf, uint32_t n);
// Reads a stored name of length bytes: the first 79 into name, the rest skipped, or, with
// fullName, the whole name into a new buffer of length bytes (only when longer than 79).
bool ZipReadName(uint16_t length, Text& name, uint8_t** fullName);
