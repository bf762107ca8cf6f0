// Steps of the ZIP engine shared between its own source files; not for callers.
#pragma once

#include <cstdint>

#include "dos/text.h"
#include "zip/zip.h"
#include "zip/zipconsts.h"

// Reads exactly n bytes of the archive file; a short read (the archive ends early) is 100.
// Sets ArchiveStatus; true when it is 0.
bool ZipReadArchive(void* buf, uint32_t n);
bool ZipReadArchive(ZipEngine& z, void* buf, uint32_t n);

// A read buffer over the archive file. The end record, the central directory and local
// headers are read through it, so that a directory of N entries costs a few large reads
// instead of several small ones per entry. It keeps its own position; the archive file's
// position is wherever the last block read left it (ZipReaderSync puts it at the reader's).
struct ZipReader {
  ZipEngine* engine = nullptr;  // whose archive file is read
  uint8_t* buf = nullptr;
  uint32_t size = 0;     // bytes of buf
  bool owned = false;    // buf came from TryGetMem (ZipReaderOpen)
  uint32_t start = 0;    // buf holds the file's bytes [start, start + fill)
  uint32_t fill = 0;
  uint32_t pos = 0;      // file offset of the next byte to read
  uint64_t filePos = UINT64_MAX;  // where the archive file is, as far as the reader knows
};
// A reader with a block of work memory at file offset pos; false with 8 when there is none.
bool ZipReaderOpen(ZipReader& r, uint32_t pos);
bool ZipReaderOpen(ZipEngine& z, ZipReader& r, uint32_t pos);
// A reader over a buffer of the caller's, at the archive file's own position.
bool ZipReaderAt(ZipEngine& z, ZipReader& r, uint8_t* buf, uint32_t size);
void ZipReaderClose(ZipReader& r);
// Exactly n bytes; a short read (the archive ends early) is 100. Sets ArchiveStatus only on a
// failure; true on success.
bool ZipReaderRead(ZipReader& r, void* out, uint32_t n);
// Moves the position n bytes on (nothing is read); a position beyond 32 bits is 5.
bool ZipReaderSkip(ZipReader& r, uint32_t n);
inline void ZipReaderSeek(ZipReader& r, uint32_t pos) { r.pos = pos; }
// Puts the archive file at the reader's position; the seek's status.
bool ZipReaderSync(ZipReader& r);

// Leaves the archive file at the compressed data of the member whose central record this is:
// its local header read after the signature, the local name and extra field skipped by their
// own lengths. Sets ArchiveStatus; true when it is 0.
bool ZipSeekMemberData(const CentralRecord& record);
bool ZipSeekMemberData(ZipEngine& z, const CentralRecord& record);

// One central header as read after its signature, before it becomes an entry.
struct CentralParts {
  CentralRecord record;
  char name[kZipMaxName];  // the held name: up to the first NUL, at most 79 characters
  uint8_t nameLength = 0;
  uint8_t* comment = nullptr;
  uint8_t* extra = nullptr;
  uint8_t* fullName = nullptr;
  bool zip64Field = false;  // the extra field holds a Zip64 block
  void Release() {
    FreeMemAndClear(comment, record.commentLength);
    FreeMemAndClear(extra, record.extraLength);
    FreeMemAndClear(fullName, record.nameLength);
  }
};

// Walks the open archive's central directory one record at a time, holding none but the one
// at hand: visit gets each record as read (its local header offset with an unadjusted stub's
// shift added) and may take its buffers, setting the pointers to null; the walk releases what
// is left. The visit may move the archive file; a false from it ends the walk with the status
// it set. Afterwards ArchiveStatus is the walk's (0 when the directory read to its end) and
// the archive file where the read ended.
void ZipWalkDirectory(bool (*visit)(CentralParts& c, void* context), void* context);
// The same over a record's archive, with the option bits given.
void ZipWalkDirectory(ZipEngine& z, uint16_t options, bool (*visit)(CentralParts& c, void* context),
                      void* context);

// The length of the descriptor as it stands in the got bytes read after a member's data, whose
// CRC-32 (and, for the Zip64 forms, whose 8-byte sizes) must be the record's: 24 or 20 for the
// Zip64 form with and without its signature, 16 or 12 for the 32-bit one, 0 when it is not
// recognisable.
uint32_t KnownDescriptor(const uint8_t* d, uint32_t got, const CentralRecord& r);

// Whether the members of the open archive (its end record located) can be copied whole: its
// central directory reads to its end, and every member lies where its central record says,
// inside the file, none sharing a byte with another or with the central directory and end
// record. The records are read one at a time; only the members' spans are held. 0, or the
// verdict ZipCheckArchive gives.
uint16_t CheckLayout(ZipEngine& z);
