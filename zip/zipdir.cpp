// ZIP archive state, opening and closing, the end-record search, the central directory reader
// (Zip64 end records and extra fields, archives behind an unadjusted self-extractor stub) and
// the read buffer every header passes through.
#include <cstddef>
#include <cstring>
#include <new>

#include "zip/zip.h"
#include "zip/zipconsts.h"
#include "zip/zipint.h"

namespace {
ZipEngine gDefaultEngine;
}  // namespace
ZipEngine& ZipDefaultEngine() { return gDefaultEngine; }
ZipArchiveState& ZipArchive = gDefaultEngine.archive;
DosFile& ZipArchiveFile = gDefaultEngine.file;

namespace {

// The end record is searched in windows of 64 bytes, each further one 60 bytes before the
// previous one, so that consecutive windows overlap by the 4 bytes of a signature. The windows
// are taken from blocks of the file read backwards.
constexpr uint32_t kSearchWindow = 64;
constexpr uint32_t kSearchStep = 60;
constexpr uint32_t kSearchBlock = 4096;

// The directory reader's block: a central directory of 10,000 entries (about 700 KB) is read
// in a dozen reads.
constexpr uint32_t kReaderBlock = 65536;

void FreeArchiveComment(ZipArchiveState& a) {
  FreeMemAndClear(a.comment, a.commentSize);
  a.commentSize = 0;
}

// Reads n bytes into a new buffer (none for n = 0); false with the status set otherwise.
bool ReadIntoBuffer(ZipReader& r, uint8_t*& buf, uint32_t n) {
  buf = nullptr;
  if (n == 0) return true;
  if (!TryGetMem(buf, n)) {
    ArchiveStatus = kStatusNoMemory;
    return false;
  }
  if (!ZipReaderRead(r, buf, n)) {
    FreeMemAndClear(buf, n);
    return false;
  }
  return true;
}

// Seeks the archive file to pos unless the reader knows it is there.
bool PlaceFile(ZipReader& r, uint32_t pos) {
  if (r.filePos == pos) return true;
  r.filePos = UINT64_MAX;
  ArchiveStatus = DosSeek(r.engine->file, pos);
  if (ArchiveStatus != 0) return false;
  r.filePos = pos;
  return true;
}

// Reads up to n bytes at the reader's position; *got the count. False on a read error.
bool ReadAt(ZipReader& r, uint8_t* into, uint32_t n, uint32_t* got) {
  *got = 0;
  if (!PlaceFile(r, r.pos)) return false;
  uint16_t rc = DosRead(r.engine->file, into, n, got);
  if (rc != 0) {
    r.filePos = UINT64_MAX;
    ArchiveStatus = rc;
    return false;
  }
  r.filePos = uint64_t{r.pos} + *got;
  return true;
}

}  // namespace

// --- The read buffer ---------------------------------------------------------------------------

bool ZipReaderOpen(ZipReader& r, uint32_t pos) { return ZipReaderOpen(gDefaultEngine, r, pos); }

bool ZipReaderOpen(ZipEngine& z, ZipReader& r, uint32_t pos) {
  r = ZipReader{};
  r.engine = &z;
  if (!TryGetMem(r.buf, kReaderBlock)) {
    ArchiveStatus = kStatusNoMemory;
    return false;
  }
  r.size = kReaderBlock;
  r.owned = true;
  r.pos = pos;
  return true;
}

bool ZipReaderAt(ZipEngine& z, ZipReader& r, uint8_t* buf, uint32_t size) {
  r = ZipReader{};
  r.engine = &z;
  r.buf = buf;
  r.size = size;
  uint32_t here = 0;
  ArchiveStatus = DosTell(z.file, &here);
  r.pos = here;
  r.filePos = here;
  return ArchiveStatus == 0;
}

void ZipReaderClose(ZipReader& r) {
  if (r.owned) FreeMemAndClear(r.buf, r.size);
  r = ZipReader{};
}

bool ZipReaderRead(ZipReader& r, void* out, uint32_t n) {
  uint8_t* o = static_cast<uint8_t*>(out);
  while (n > 0) {
    uint64_t end = uint64_t{r.start} + r.fill;
    if (r.pos >= r.start && r.pos < end) {
      uint32_t k = static_cast<uint32_t>(end - r.pos);
      if (k > n) k = n;
      std::memcpy(o, r.buf + (r.pos - r.start), k);
      r.pos += k;
      o += k;
      n -= k;
      continue;
    }
    uint32_t got = 0;
    if (n >= r.size) {
      // More than a block: straight into the caller's memory.
      if (!ReadAt(r, o, n, &got)) return false;
      r.pos += got;
      if (got < n) {
        ArchiveStatus = kDosReadPastEnd;
        return false;
      }
      return true;
    }
    r.fill = 0;
    if (!ReadAt(r, r.buf, r.size, &got)) return false;
    r.start = r.pos;
    r.fill = got;
    if (got == 0) {
      // The archive ends before the record does: a truncated or damaged archive.
      ArchiveStatus = kDosReadPastEnd;
      return false;
    }
  }
  return true;
}

bool ZipReaderSkip(ZipReader& r, uint32_t n) {
  uint64_t to = uint64_t{r.pos} + n;
  if (to > 0xFFFFFFFFu) {
    ArchiveStatus = kDosAccessDenied;  // as a DOS seek past 4 GiB - 1
    return false;
  }
  r.pos = static_cast<uint32_t>(to);
  return true;
}

bool ZipReaderSync(ZipReader& r) { return PlaceFile(r, r.pos); }

// --- Opening ----------------------------------------------------------------------------------

bool ZipReadArchive(void* buf, uint32_t n) { return ZipReadArchive(gDefaultEngine, buf, n); }

bool ZipReadArchive(ZipEngine& z, void* buf, uint32_t n) {
  uint32_t got = 0;
  ArchiveStatus = DosRead(z.file, buf, n, &got);
  // The archive ends before the record does: a truncated or damaged archive.
  if (ArchiveStatus == 0 && got < n) ArchiveStatus = kDosReadPastEnd;
  return ArchiveStatus == 0;
}

namespace {

// The open of both forms; *opened false when the file did not open (nothing changed then).
uint16_t OpenArchive(ZipEngine& z, const Text& name, bool* opened) {
  Text n = name.first(kZipMaxName);
  DosFile f;
  uint16_t e = DosOpenRegular(f, n, DosMode::ReadWrite);
  *opened = e == 0;
  if (e != 0) return ArchiveStatus = e;
  // One archive at a time: a previous one still open is closed, not leaked.
  if (z.file.IsOpen()) DosClose(z.file);
  FreeArchiveComment(z.archive);
  z.file = f;
  z.archive.endPosition = -1;
  z.archive.zip64 = false;
  z.archive.shift = 0;
  LocateEndRecord(z);
  if (ArchiveStatus != 0) DosClose(z.file);
  z.archive.name = n;
  z.archive.DeflateLevel = 5;
  return ArchiveStatus;
}

}  // namespace

// The default engine's open also ends the reading of extra fields that the last directory
// read asked for.
uint16_t ZipOpen(const Text& name) {
  bool opened = false;
  const uint16_t status = OpenArchive(gDefaultEngine, name, &opened);
  if (opened) ClearOptions(OptReadExtras);
  return status;
}

uint16_t ZipOpen(ZipEngine& z, const Text& name) {
  bool opened = false;
  return OpenArchive(z, name, &opened);
}

void ZipClose() { ZipClose(gDefaultEngine); }

void ZipClose(ZipEngine& z) {
  if (z.file.IsOpen()) DosClose(z.file);
  FreeArchiveComment(z.archive);
}

void LocateEndRecord() { LocateEndRecord(gDefaultEngine); }

void LocateEndRecord(ZipEngine& z) {
  if (z.archive.endPosition != -1) {
    ArchiveStatus = DosSeek(z.file, static_cast<uint32_t>(z.archive.endPosition));
    return;
  }
  uint32_t size = 0;
  ArchiveStatus = DosFileSize(z.file, &size);
  if (ArchiveStatus != 0) return;
  // The block holds the file's bytes [blockStart, blockStart + blockLength); a window outside
  // it loads the block that ends where the window ends, so that the next windows, which lie
  // before it, are in the block too.
  uint8_t block[kSearchBlock];
  uint32_t blockStart = 0, blockLength = 0;
  auto window = [&](uint32_t from, uint32_t to, uint32_t* n) -> const uint8_t* {
    if (blockLength == 0 || from < blockStart || to > blockStart + blockLength) {
      blockStart = to > kSearchBlock ? to - kSearchBlock : 0;
      blockLength = 0;
      ArchiveStatus = DosSeek(z.file, blockStart);
      if (ArchiveStatus == 0) ArchiveStatus = DosRead(z.file, block, to - blockStart, &blockLength);
      if (ArchiveStatus != 0) return nullptr;
    }
    // A file that shrinks under the search gives fewer bytes, never bytes that are not there.
    uint32_t held = blockStart + blockLength > from ? blockStart + blockLength - from : 0;
    *n = to - from < held ? to - from : held;
    return block + (from - blockStart);
  };
  uint32_t p = size > kSearchWindow ? size - kSearchWindow : 0;
  uint32_t n = 0;
  const uint8_t* w = window(p, size, &n);
  if (!w) return;
  long i = SearchBytes(w, n, kZipEndSig, 4);
  while (i < 0 && p > 0) {
    uint32_t previous = p;
    p = p > kSearchStep ? p - kSearchStep : 0;
    // The window ends 4 bytes into the previous one, also when it is cut short at offset 0: a
    // signature across the border is found, and no false one is put together from bytes that
    // are not adjacent.
    w = window(p, previous + 4 < size ? previous + 4 : size, &n);
    if (!w) return;
    i = SearchBytes(w, n, kZipEndSig, 4);
  }
  if (i < 0) {
    ArchiveStatus = kStatusNotZip;
    return;
  }
  z.archive.endPosition = static_cast<int32_t>(p + static_cast<uint32_t>(i) + 4);
  ArchiveStatus = DosSeek(z.file, static_cast<uint32_t>(z.archive.endPosition));
}

namespace {

// The central directory as the end records place it: where its first header is (shift
// applied), and the shift that applies to every offset of the archive.
struct ZipDirectoryPlace {
  uint32_t start = 0;
  int64_t shift = 0;
  bool zip64 = false;
};

void ReadEndRecordFrom(ZipReader& r, uint8_t*& comment) {
  comment = nullptr;
  uint8_t rec[kZipEndRecordSize];
  if (!ZipReaderRead(r, rec, kZipEndRecordSize)) return;
  ZipEndRecord& e = r.engine->archive.end;
  e.diskNumber = GetLE16(rec + 0);
  e.directoryDisk = GetLE16(rec + 2);
  e.entriesOnDisk = GetLE16(rec + 4);
  e.totalEntries = GetLE16(rec + 6);
  e.directorySize = GetLE32(rec + 8);
  e.directoryOffset = GetLE32(rec + 12);
  e.commentLength = GetLE16(rec + 16);
  ReadIntoBuffer(r, comment, e.commentLength);
}

// Whether the 4 bytes at pos can start a central directory of the given size: a central
// header, or for an empty directory the end record that follows it. A read that comes up
// short is no start; a read error is a failure.
bool DirectoryStartsAt(ZipReader& r, uint64_t pos, uint64_t size, bool* starts) {
  *starts = false;
  if (pos > 0xFFFFFFFFu - 4) return true;
  uint8_t sig[4];
  ZipReaderSeek(r, static_cast<uint32_t>(pos));
  if (!ZipReaderRead(r, sig, 4)) {
    if (ArchiveStatus != kDosReadPastEnd) return false;
    ArchiveStatus = 0;
    return true;
  }
  *starts = std::memcmp(sig, kZipCentralSig, 4) == 0 ||
            (size == 0 &&
             (std::memcmp(sig, kZipEndSig, 4) == 0 || std::memcmp(sig, kZip64EndSig, 4) == 0));
  return true;
}

// The Zip64 end record, when a locator lies right in front of the end record: where the
// locator says, or, when a program in front of the archive moved everything, right in front
// of the locator (a record without extensible data). *at is its offset; false only on a read
// error.
bool FindZip64End(ZipReader& r, uint32_t endSig, uint8_t (&rec)[kZip64EndSize], bool* found,
                  uint32_t* at) {
  *found = false;
  if (endSig < kZip64LocatorSize) return true;
  uint32_t locator = endSig - kZip64LocatorSize;
  uint8_t loc[kZip64LocatorSize];
  ZipReaderSeek(r, locator);
  if (!ZipReaderRead(r, loc, kZip64LocatorSize)) return false;
  if (std::memcmp(loc, kZip64LocatorSig, 4) != 0) return true;
  uint64_t recorded = GetLE64(loc + 8);
  uint64_t candidates[2] = {recorded,
                            locator >= kZip64EndSize ? locator - kZip64EndSize : UINT64_MAX};
  for (uint64_t c : candidates) {
    if (c > locator || locator - c < kZip64EndSize) continue;
    ZipReaderSeek(r, static_cast<uint32_t>(c));
    if (!ZipReaderRead(r, rec, kZip64EndSize)) return false;
    if (std::memcmp(rec, kZip64EndSig, 4) == 0) {
      *found = true;
      *at = static_cast<uint32_t>(c);
      return true;
    }
  }
  return true;
}

// Reads the end record at the located position, then finds the central directory the way
// unzip does: at the offset the end records give, or, when no directory starts there, where
// it must lie to end where the end records begin; the difference is the shift of every offset.
bool FindDirectory(ZipReader& r, uint8_t*& comment, ZipDirectoryPlace& place) {
  place = ZipDirectoryPlace{};
  const ZipArchiveState& a = r.engine->archive;
  const uint32_t endSig = static_cast<uint32_t>(a.endPosition) - 4;
  // One block read from a little before the end record holds a Zip64 locator and end record
  // in front of it too.
  const uint32_t before = kZip64LocatorSize + kZip64EndSize;
  uint8_t first = 0;
  ZipReaderSeek(r, endSig > before ? endSig - before : 0);
  if (!ZipReaderRead(r, &first, 1)) return false;
  ZipReaderSeek(r, static_cast<uint32_t>(a.endPosition));
  ReadEndRecordFrom(r, comment);
  if (ArchiveStatus != 0) return false;
  uint64_t offset = a.end.directoryOffset;
  uint64_t size = a.end.directorySize;
  uint64_t directoryEnd = endSig;  // where the records that end the directory begin
  uint8_t rec[kZip64EndSize];
  bool zip64 = false;
  uint32_t zip64At = 0;
  if (!FindZip64End(r, endSig, rec, &zip64, &zip64At)) return false;
  if (zip64) {
    place.zip64 = true;
    size = GetLE64(rec + 40);
    offset = GetLE64(rec + 48);
    directoryEnd = zip64At;
  }
  bool starts = false;
  if (!DirectoryStartsAt(r, offset, size, &starts)) return false;
  if (!starts && size <= directoryEnd) {
    uint64_t expected = directoryEnd - size;
    if (!DirectoryStartsAt(r, expected, size, &starts)) return false;
    if (starts) {
      // An escaped offset with no Zip64 record to give it (zip -fz writing to a pipe) says
      // nothing about a shift: the members' own offsets stand.
      if (zip64 || offset != kZip64Escape32) {
        // A recorded offset beyond any file the host can hold gives no shift to believe: the
        // archive is damaged (and a shift of more than 32 bits could not be applied anyway).
        if (offset > 0xFFFFFFFFu) {
          ArchiveStatus = kStatusBadData;
          return false;
        }
        place.shift = static_cast<int64_t>(expected) - static_cast<int64_t>(offset);
      }
      offset = expected;
    }
  }
  if (offset > 0xFFFFFFFFu) {
    ArchiveStatus = kStatusBadData;  // a directory beyond any file the host can hold
    return false;
  }
  place.start = static_cast<uint32_t>(offset);
  return true;
}

// Takes the Zip64 values of the extra field (header ID 0x0001) for the record's fields that
// hold the escape, in the format's order. A value that does not fit 32 bits leaves the escape
// in place (such a member lies beyond the file), except the uncompressed size, whose high half
// goes to uncompressedHigh.
void TakeZip64Fields(CentralRecord& rec, const uint8_t* x, uint32_t n) {
  while (n >= 4) {
    uint16_t id = GetLE16(x);
    uint32_t length = GetLE16(x + 2);
    if (length > n - 4) return;  // a damaged extra field: nothing more is taken from it
    if (id == kZipExtraZip64) {
      const uint8_t* v = x + 4;
      uint32_t left = length;
      auto take = [&](uint64_t* value) {
        if (left < 8) return false;
        *value = GetLE64(v);
        v += 8;
        left -= 8;
        return true;
      };
      uint64_t value = 0;
      if (rec.uncompressedSize == kZip64Escape32) {
        if (!take(&value)) return;
        rec.uncompressedSize = static_cast<uint32_t>(value);
        rec.uncompressedHigh = static_cast<uint32_t>(value >> 32);
        rec.zip64Escapes |= kZip64HasUncompressed;
      }
      if (rec.compressedSize == kZip64Escape32) {
        if (!take(&value)) return;
        if (value <= 0xFFFFFFFFu) rec.compressedSize = static_cast<uint32_t>(value);
        rec.zip64Escapes |= kZip64HasCompressed;
      }
      if (rec.localHeaderOffset == kZip64Escape32) {
        if (!take(&value)) return;
        if (value <= 0xFFFFFFFFu) rec.localHeaderOffset = static_cast<uint32_t>(value);
        rec.zip64Escapes |= kZip64HasOffset;
      }
      return;  // the disk number is not consulted
    }
    x += 4 + length;
    n -= 4 + length;
  }
}

bool HoldsZip64Escape(const CentralRecord& rec) {
  return rec.uncompressedSize == kZip64Escape32 || rec.compressedSize == kZip64Escape32 ||
         rec.localHeaderOffset == kZip64Escape32 || rec.diskNumberStart == kZip64Escape16;
}

// Whether an extra field holds a Zip64 block.
bool HasZip64Field(const uint8_t* x, uint32_t n) {
  while (n >= 4) {
    uint32_t length = GetLE16(x + 2);
    if (length > n - 4) return false;
    if (GetLE16(x) == kZipExtraZip64) return true;
    x += 4 + length;
    n -= 4 + length;
  }
  return false;
}

// Reads one central header after its signature (see ReadCentralEntry).
bool ReadCentral(ZipReader& r, CentralParts& c, uint16_t options) {
  c.comment = c.extra = c.fullName = nullptr;
  c.zip64Field = false;
  uint8_t raw[kCentralRecordSize];
  if (!ZipReaderRead(r, raw, kCentralRecordSize)) return false;
  CentralRecord& rec = c.record;
  UnpackCentralRecord(raw, rec);
  auto fail = [&] {
    c.Release();
    return false;
  };

  // The name. Its first NUL ends it: other archivers put a comment behind it.
  const uint32_t length = rec.nameLength;
  const uint32_t held = length < kZipMaxName ? length : kZipMaxName;
  if (!ZipReaderRead(r, c.name, held)) return false;
  const void* nul = std::memchr(c.name, 0, held);
  c.nameLength = static_cast<uint8_t>(nul ? static_cast<const char*>(nul) - c.name : held);
  bool whole = length > kZipMaxName || nul;  // the held name is not all of the stored one
  if (whole && (options & OptReadExtras)) {
    // The stored name is kept as it stands, so that a rewrite writes the member back under it.
    if (!TryGetMem(c.fullName, length)) {
      ArchiveStatus = kStatusNoMemory;
      return false;
    }
    std::memcpy(c.fullName, c.name, held);
    if (!ZipReaderRead(r, c.fullName + held, length - held)) return fail();
  } else if (!ZipReaderSkip(r, length - held)) {
    return false;
  }

  // The extra field: kept with OptReadExtras, read in any case when a field holds a Zip64
  // escape, whose value it gives.
  const bool escaped = HoldsZip64Escape(rec);
  uint8_t* scratch = nullptr;
  if (options & OptReadExtras) {
    if (!ReadIntoBuffer(r, c.extra, rec.extraLength)) return fail();
  } else if (escaped) {
    if (!ReadIntoBuffer(r, scratch, rec.extraLength)) return fail();
  } else if (!ZipReaderSkip(r, rec.extraLength)) {
    return fail();
  }
  const uint8_t* x = c.extra ? c.extra : scratch;
  if (x) {
    c.zip64Field = HasZip64Field(x, rec.extraLength);
    if (escaped) TakeZip64Fields(rec, x, rec.extraLength);
  }
  FreeMemAndClear(scratch, rec.extraLength);

  if (rec.commentLength != 0) {
    if (options & OptReadComments) {
      if (!ReadIntoBuffer(r, c.comment, rec.commentLength)) return fail();
    } else if (!ZipReaderSkip(r, rec.commentLength)) {
      return fail();
    }
  }
  return true;
}

// The offsets of an archive behind an unadjusted stub lie shift bytes further on. An offset
// the shift would carry outside the file's 32 bits becomes one that no member can have, so
// that reading there fails instead of wrapping round to the wrong place.
uint32_t Shifted(uint32_t offset, int64_t shift) {
  int64_t v = static_cast<int64_t>(offset) + shift;
  return v < 0 || v > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

ZipName& NameOf(ZipEntry& e) { return e.name; }
static_assert(NameEndsEntry<ZipEntry>(offsetof(ZipEntry, name)),
              "the name's characters follow the entry");

// A new entry for dir with room for a name of the given length right behind it.
ZipEntry* NewEntry(ZipDirectory& dir, uint32_t room) {
  bool lone = false;
  ZipEntry* e = NewDirectoryEntry<ZipEntry>(dir.slabs, dir.count, offsetof(ZipEntry, name), room,
                                            NameOf, &lone);
  if (e) e->lone = lone;
  return e;
}

// Links e at the end of dir with the buffers it takes over; false when the record that holds
// them finds no memory (e is then released and the buffers stay the caller's).
bool LinkEntry(ZipDirectory& dir, ZipEntry*& e, const CentralRecord& record, uint8_t* comment,
               uint8_t* extra, uint8_t* fullName) {
  e->record = record;
  if (comment || extra || fullName) {
    void* p = nullptr;
    if (e->lone)
      TryGetMem(p, sizeof(ZipEntryKept));
    else
      p = SlabTake(dir.slabs, sizeof(ZipEntryKept), alignof(ZipEntryKept));
    if (!p) {
      FreeDirectoryEntry(e, e->lone, NameOf);
      return false;
    }
    e->kept = new (p) ZipEntryKept{comment, extra, fullName};
  }
  e->next = nullptr;
  e->selected = true;
  if (dir.tail)
    dir.tail->next = e;
  else
    dir.head = e;
  dir.tail = e;
  ++dir.count;
  return true;
}

// Opens a reader and finds the open archive's central directory; the archive comment goes to
// the record when OptReadExtras is set, else it is released.
bool OpenDirectory(ZipEngine& z, ZipReader& r, ZipDirectoryPlace& place, uint16_t options) {
  LocateEndRecord(z);
  if (ArchiveStatus != 0) return false;
  if (!ZipReaderOpen(z, r, 0)) return false;
  uint8_t* comment = nullptr;
  bool found = FindDirectory(r, comment, place);
  FreeArchiveComment(z.archive);
  if (found && (options & OptReadExtras)) {
    z.archive.comment = comment;
    z.archive.commentSize = z.archive.end.commentLength;
  } else {
    FreeMemAndClear(comment, z.archive.end.commentLength);
  }
  if (!found) {
    ZipReaderClose(r);
    return false;
  }
  z.archive.zip64 = place.zip64;
  z.archive.shift = place.shift;
  ZipReaderSeek(r, place.start);
  return true;
}

// The signature of the next record in the central directory: true for a central header,
// false at the records that end the directory (the end record, the Zip64 end record, a
// digital signature) with the status 0, false with 9964 for anything else.
bool NextIsCentral(ZipReader& r) {
  uint8_t sig[4];
  if (!ZipReaderRead(r, sig, 4)) return false;
  if (std::memcmp(sig, kZipCentralSig, 4) == 0) return true;
  if (std::memcmp(sig, kZipEndSig, 4) != 0 && std::memcmp(sig, kZip64EndSig, 4) != 0 &&
      std::memcmp(sig, kZipSignatureSig, 4) != 0)
    ArchiveStatus = kStatusBadData;
  return false;
}

}  // namespace

void ReadEndRecord(uint8_t*& comment) {
  uint8_t block[512];
  ZipReader r;
  comment = nullptr;
  if (!ZipReaderAt(gDefaultEngine, r, block, sizeof block)) return;
  ReadEndRecordFrom(r, comment);
  uint16_t status = ArchiveStatus;
  ZipReaderSync(r);
  if (status != 0) ArchiveStatus = status;
}

bool ReadCentralEntry(CentralRecord& record, Text& name, uint8_t*& comment, uint8_t*& extra,
                      uint8_t*& fullName) {
  uint8_t block[512];
  ZipReader r;
  CentralParts c;
  comment = extra = fullName = nullptr;
  if (!ZipReaderAt(gDefaultEngine, r, block, sizeof block)) return false;
  bool ok = ReadCentral(r, c, ArchiveOptions);
  uint16_t status = ArchiveStatus;
  if (!ZipReaderSync(r) && ok) {
    c.Release();
    return false;
  }
  ArchiveStatus = status;
  if (!ok) return false;
  record = c.record;
  name = Text(std::string_view(c.name, c.nameLength));
  comment = c.comment;
  extra = c.extra;
  fullName = c.fullName;
  return true;
}

bool ReadLocalHeader(CentralRecord& header, Text& name) {
  uint8_t raw[kCentralRecordSize] = {};
  // The 26 bytes after the local signature have the layout of central bytes 2 to 27.
  if (!ZipReadArchive(raw + 2, 26)) return false;
  UnpackCentralRecord(raw, header);
  char held[kZipMaxName];
  uint32_t n = header.nameLength < kZipMaxName ? header.nameLength : kZipMaxName;
  if (!ZipReadArchive(held, n)) return false;
  const void* nul = std::memchr(held, 0, n);
  name = Text(std::string_view(held, nul ? static_cast<const char*>(nul) - held : n));
  ArchiveStatus =
      SkipArchive(static_cast<int32_t>(header.nameLength - n + uint32_t{header.extraLength}));
  return ArchiveStatus == 0;
}

bool ZipSeekMemberData(const CentralRecord& record) {
  return ZipSeekMemberData(gDefaultEngine, record);
}

bool ZipSeekMemberData(ZipEngine& z, const CentralRecord& record) {
  // Past the local signature, which is not read; the data follows the local name and extra
  // field, by the local header's own lengths.
  uint64_t at = uint64_t{record.localHeaderOffset} + 4;
  uint8_t raw[26];
  if (at > 0xFFFFFFFFu - sizeof raw) {
    ArchiveStatus = kDosReadPastEnd;  // a header that would lie beyond any file the host holds
    return false;
  }
  // One positioned read, then one seek to the data (an extraction of 10,000 members makes
  // 10,000 of each).
  uint32_t got = 0;
  ArchiveStatus = DosReadAt(z.file, at, raw, sizeof raw, &got);
  if (ArchiveStatus == 0 && got < sizeof raw) ArchiveStatus = kDosReadPastEnd;
  if (ArchiveStatus != 0) return false;
  uint64_t data = at + sizeof raw + GetLE16(raw + 22) + GetLE16(raw + 24);
  if (data > 0xFFFFFFFFu) {
    ArchiveStatus = kDosReadPastEnd;
    return false;
  }
  ArchiveStatus = DosSeek(z.file, static_cast<uint32_t>(data));
  return ArchiveStatus == 0;
}

bool AppendEntry(ZipDirectory& dir, const CentralRecord& record, uint8_t* comment, uint8_t* extra,
                 uint8_t* fullName, const Text& name) {
  ZipEntry* e = NewEntry(dir, kZipMaxName);
  if (!e) return false;
  e->name = name;
  return LinkEntry(dir, e, record, comment, extra, fullName);
}

void FreeEntry(ZipEntry*& e) {
  if (!e) return;
  if (ZipEntryKept* k = e->kept) {
    FreeMemAndClear(k->comment, e->record.commentLength);
    FreeMemAndClear(k->extra, e->record.extraLength);
    FreeMemAndClear(k->fullName, e->record.nameLength);
    if (e->lone) FreeMemAndClear(e->kept, sizeof(ZipEntryKept));
  }
  FreeDirectoryEntry(e, e->lone, NameOf);
}

void RemoveEntry(ZipDirectory& dir, ZipEntry* entry) {
  ZipEntry* prev = nullptr;
  ZipEntry* e = dir.head;
  while (e && e != entry) {
    prev = e;
    e = e->next;
  }
  if (!e) return;
  if (prev)
    prev->next = e->next;
  else
    dir.head = e->next;
  if (dir.tail == e) dir.tail = prev;
  --dir.count;
  FreeEntry(e);
}

void ZipInitDirectory(ZipDirectory& dir) {
  dir.head = nullptr;
  dir.tail = nullptr;
  dir.count = 0;
  dir.slabs = nullptr;
}

void ZipFreeDirectory(ZipDirectory& dir) {
  ZipEntry* e = dir.head;
  while (e) {
    ZipEntry* next = e->next;
    FreeEntry(e);
    e = next;
  }
  FreeEntrySlabs(dir.slabs);
  ZipInitDirectory(dir);
}

void ZipWalkDirectory(bool (*visit)(CentralParts& c, void* context), void* context) {
  ZipWalkDirectory(gDefaultEngine, ArchiveOptions, visit, context);
}

void ZipWalkDirectory(ZipEngine& z, uint16_t options, bool (*visit)(CentralParts& c, void* context),
                      void* context) {
  ZipReader r;
  ZipDirectoryPlace place;
  if (!OpenDirectory(z, r, place, options)) return;
  while (NextIsCentral(r)) {
    CentralParts c;
    if (!ReadCentral(r, c, options)) break;
    c.record.localHeaderOffset = Shifted(c.record.localHeaderOffset, place.shift);
    bool go = visit(c, context);
    c.Release();
    if (!go) break;
    r.filePos = UINT64_MAX;  // the visit may have moved the archive file
  }
  uint16_t status = ArchiveStatus;
  ZipReaderSync(r);  // the archive file where the directory read ended
  ZipReaderClose(r);
  ArchiveStatus = status;
}

namespace {

struct DirectoryRead {
  ZipDirectory* dir;
  const FileSpecList* specs;
};

// One record into the directory when its name matches; false with 8 when it finds no memory.
bool TakeMatching(CentralParts& c, void* context) {
  DirectoryRead& d = *static_cast<DirectoryRead*>(context);
  Text name(std::string_view(c.name, c.nameLength));
  if (!MatchSpecList(name, *d.specs)) return true;
  // (The count cannot wrap: each record read took at least 46 bytes of a file below 4 GiB.)
  ZipEntry* e = NewEntry(*d.dir, c.nameLength);
  if (e) e->name = name;
  if (!e || !LinkEntry(*d.dir, e, c.record, c.comment, c.extra, c.fullName)) {
    ArchiveStatus = kStatusNoMemory;
    return false;
  }
  c.comment = c.extra = c.fullName = nullptr;  // the entry's now
  return true;
}

}  // namespace

uint16_t ZipReadDirectory(ZipDirectory& dir, const FileSpecList& specs) {
  return ZipReadDirectory(gDefaultEngine, dir, specs, ArchiveOptions);
}

uint16_t ZipReadDirectory(ZipEngine& z, ZipDirectory& dir, const FileSpecList& specs,
                          uint16_t options) {
  DirectoryRead d{&dir, &specs};
  ZipWalkDirectory(z, options, TakeMatching, &d);
  if (ArchiveStatus == 0 && dir.count == 0) ArchiveStatus = kStatusNoMatch;
  return ArchiveStatus;
}

bool ZipRewriteSupported() { return ZipRewriteSupported(gDefaultEngine); }

bool ZipRewriteSupported(ZipEngine& z) {
  // An archive that is not open is left to the rewrite, which reports it as it always has.
  if (!z.file.IsOpen()) {
    ArchiveStatus = 0;
    return true;
  }
  ZipReader r;
  ZipDirectoryPlace place;
  if (!OpenDirectory(z, r, place, 0)) return false;
  // Every central record must read; Zip64 records and fields are written back as they stand
  // (see WriteCentralDirectory), so they refuse nothing.
  while (NextIsCentral(r)) {
    CentralParts c;
    if (!ReadCentral(r, c, 0)) break;
    c.Release();
  }
  uint16_t status = ArchiveStatus;
  ZipReaderClose(r);
  if (status != 0) {
    ArchiveStatus = status;
    return false;
  }
  ArchiveStatus = 0;
  return true;
}

uint16_t ZipCheckLocalNames(const ZipDirectory& dir) {
  ArchiveStatus = 0;
  // The local header and the start of its name in one positioned read (the usual name fits
  // it whole), the rest of a long name in further ones.
  constexpr uint32_t kHeader = 30;
  uint8_t raw[kHeader + 512];
  for (const ZipEntry* e = dir.head; e; e = e->next) {
    const CentralRecord& r = e->record;
    if (uint64_t{r.localHeaderOffset} > 0xFFFFFFFFu - kHeader)
      return ArchiveStatus = kStatusBadData;
    // The central name's bytes: all of them when the entry keeps the whole name, else what
    // it holds (up to a NUL, at most 79 characters), which the local name starts with.
    const uint8_t* whole = e->fullName();
    const uint8_t* central =
        whole ? whole : reinterpret_cast<const uint8_t*>(e->name.view().data());
    const uint32_t compared = whole ? r.nameLength : static_cast<uint32_t>(e->name.size());
    uint64_t at = r.localHeaderOffset;
    uint32_t want = kHeader + (compared < sizeof raw - kHeader ? compared : sizeof raw - kHeader);
    uint32_t got = 0;
    if (DosReadAt(ZipArchiveFile, at, raw, want, &got) != 0 || got < want ||
        std::memcmp(raw, kZipLocalSig, 4) != 0)
      return ArchiveStatus = kStatusBadData;
    const uint16_t length = GetLE16(raw + 26);
    if (length != r.nameLength) return ArchiveStatus = kStatusBadData;
    const uint8_t* name = raw + kHeader;
    uint32_t chunk = want - kHeader;
    at += want;
    for (uint32_t done = 0;;) {
      if (std::memcmp(name, central + done, chunk) != 0) return ArchiveStatus = kStatusBadData;
      done += chunk;
      if (done == compared) break;
      chunk = compared - done < sizeof raw ? compared - done : sizeof raw;
      name = raw;
      if (DosReadAt(ZipArchiveFile, at, raw, chunk, &got) != 0 || got < chunk)
        return ArchiveStatus = kStatusBadData;
      at += chunk;
    }
  }
  return 0;
}
