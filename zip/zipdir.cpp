// ZIP archive state, opening and closing, the end-record search and the central directory
// reader.
#include <cstring>
#include <new>

#include "zip/zip.h"
#include "zip/zipconsts.h"
#include "zip/zipint.h"

ZipArchiveState ZipArchive;

namespace {

// The end record is searched in windows of 64 bytes, each further one 60 bytes before the
// previous one, so that consecutive windows overlap by the 4 bytes of a signature.
constexpr uint32_t kSearchWindow = 64;
constexpr uint32_t kSearchStep = 60;

void FreeArchiveComment() {
  FreeMemAndClear(ZipArchive.comment, ZipArchive.commentSize);
  ZipArchive.commentSize = 0;
}

// Reads n bytes into a new buffer (none for n = 0); false with the status set otherwise.
bool ReadIntoBuffer(uint8_t*& buf, uint32_t n) {
  buf = nullptr;
  if (n == 0) return true;
  if (!TryGetMem(buf, n)) {
    ArchiveStatus = kStatusNoMemory;
    return false;
  }
  if (!ZipReadArchive(buf, n)) {
    FreeMemAndClear(buf, n);
    return false;
  }
  return true;
}

bool Skip(uint32_t n) {
  ArchiveStatus = SkipArchive(static_cast<int32_t>(n));
  return ArchiveStatus == 0;
}

}  // namespace

bool ZipReadArchive(void* buf, uint32_t n) {
  uint32_t got = 0;
  ArchiveStatus = DosRead(ZipArchiveFile, buf, n, &got);
  // The archive ends before the record does: a truncated or damaged archive.
  if (ArchiveStatus == 0 && got < n) ArchiveStatus = kDosReadPastEnd;
  return ArchiveStatus == 0;
}

void ZipOpen(const Text& name) {
  Text n = name.first(kZipMaxName);
  DosFile f;
  uint16_t e = DosOpen(f, n, DosMode::ReadWrite);
  if (e != 0) {
    ArchiveStatus = e;
    return;
  }
  // One archive at a time: a previous one still open is closed, not leaked.
  if (ZipArchiveFile.IsOpen()) DosClose(ZipArchiveFile);
  FreeArchiveComment();
  ZipArchiveFile = f;
  ZipArchive.endPosition = -1;
  LocateEndRecord();
  if (ArchiveStatus != 0) DosClose(ZipArchiveFile);
  ZipArchive.name = n;
  ClearOptions(OptReadExtras);
  ZipArchive.DeflateLevel = 5;
}

void ZipClose() {
  if (ZipArchiveFile.IsOpen()) DosClose(ZipArchiveFile);
  FreeArchiveComment();
}

void LocateEndRecord() {
  if (ZipArchive.endPosition != -1) {
    ArchiveStatus = DosSeek(ZipArchiveFile, static_cast<uint32_t>(ZipArchive.endPosition));
    return;
  }
  uint32_t size = 0;
  ArchiveStatus = DosFileSize(ZipArchiveFile, &size);
  if (ArchiveStatus != 0) return;
  uint8_t buf[kSearchWindow];
  uint32_t p = size > kSearchWindow ? size - kSearchWindow : 0;
  uint32_t n = 0;
  ArchiveStatus = DosSeek(ZipArchiveFile, p);
  if (ArchiveStatus == 0) ArchiveStatus = DosRead(ZipArchiveFile, buf, kSearchWindow, &n);
  if (ArchiveStatus != 0) return;
  long i = SearchBytes(buf, n, kZipEndSig, 4);
  while (i < 0 && p > 0) {
    uint8_t kept[4];
    std::memcpy(kept, buf, 4);
    uint32_t previous = p;
    p = p > kSearchStep ? p - kSearchStep : 0;
    // The window ends where the previous one starts, also when it is cut short at offset 0:
    // the 4 kept bytes must be the ones that follow it in the file, or a signature across the
    // border is missed and a false one can be put together from bytes that are not adjacent.
    ArchiveStatus = DosSeek(ZipArchiveFile, p);
    if (ArchiveStatus == 0) ArchiveStatus = DosRead(ZipArchiveFile, buf, previous - p, &n);
    if (ArchiveStatus != 0) return;
    std::memcpy(buf + n, kept, 4);
    if (n > 0) i = SearchBytes(buf, n + 4, kZipEndSig, 4);
  }
  if (i < 0) {
    ArchiveStatus = kStatusNotZip;
    return;
  }
  ZipArchive.endPosition = static_cast<int32_t>(p + static_cast<uint32_t>(i) + 4);
  ArchiveStatus = DosSeek(ZipArchiveFile, static_cast<uint32_t>(ZipArchive.endPosition));
}

void ReadEndRecord(uint8_t*& comment) {
  comment = nullptr;
  uint8_t rec[kZipEndRecordSize];
  if (!ZipReadArchive(rec, kZipEndRecordSize)) return;
  ZipEndRecord& e = ZipArchive.end;
  e.diskNumber = GetLE16(rec + 0);
  e.directoryDisk = GetLE16(rec + 2);
  e.entriesOnDisk = GetLE16(rec + 4);
  e.totalEntries = GetLE16(rec + 6);
  e.directorySize = GetLE32(rec + 8);
  e.directoryOffset = GetLE32(rec + 12);
  e.commentLength = GetLE16(rec + 16);
  ReadIntoBuffer(comment, e.commentLength);
}

bool ReadCentralEntry(CentralRecord& record, Text& name, uint8_t*& comment, uint8_t*& extra,
                      uint8_t*& fullName) {
  comment = nullptr;
  extra = nullptr;
  fullName = nullptr;
  auto fail = [&] {
    FreeMemAndClear(comment, record.commentLength);
    FreeMemAndClear(extra, record.extraLength);
    FreeMemAndClear(fullName, record.nameLength);
    return false;
  };
  uint8_t raw[kCentralRecordSize];
  if (!ZipReadArchive(raw, kCentralRecordSize)) return false;
  UnpackCentralRecord(raw, record);
  if (!ZipReadName(record.nameLength, name, TestOptions(OptReadExtras) ? &fullName : nullptr)) return fail();
  if (TestOptions(OptReadExtras)) {
    if (!ReadIntoBuffer(extra, record.extraLength)) return fail();
  } else if (!Skip(record.extraLength)) {
    return fail();
  }
  if (record.commentLength != 0) {
    if (TestOptions(OptReadComments)) {
      if (!ReadIntoBuffer(comment, record.commentLength)) return fail();
    } else if (!Skip(record.commentLength)) {
      return fail();
    }
  }
  return true;
}

bool ZipReadName(uint16_t length, Text& name, uint8_t** fullName) {
  char buf[kZipMaxName];
  uint32_t held = length < kZipMaxName ? length : kZipMaxName;
  if (!ZipReadArchive(buf, held)) return false;
  name = Text(std::string_view(buf, held));
  if (length <= kZipMaxName) return true;
  uint32_t rest = length - kZipMaxName;
  if (!fullName) return Skip(rest);
  // The whole name is kept so that a rewrite can write the member back under it.
  if (!TryGetMem(*fullName, length)) {
    ArchiveStatus = kStatusNoMemory;
    return false;
  }
  std::memcpy(*fullName, buf, held);
  if (!ZipReadArchive(*fullName + held, rest)) {
    FreeMemAndClear(*fullName, length);
    return false;
  }
  return true;
}

bool ReadLocalHeader(CentralRecord& header, Text& name) {
  uint8_t raw[kCentralRecordSize] = {};
  // The 26 bytes after the local signature have the layout of central bytes 2 to 27.
  if (!ZipReadArchive(raw + 2, 26)) return false;
  UnpackCentralRecord(raw, header);
  if (!ZipReadName(header.nameLength, name, nullptr)) return false;
  return Skip(header.extraLength);
}

bool AppendEntry(ZipDirectory& dir, const CentralRecord& record, uint8_t* comment, uint8_t* extra,
                 uint8_t* fullName, const Text& name) {
  ZipEntry* e = nullptr;
  if (!TryGetMem(e, sizeof(ZipEntry))) return false;
  new (e) ZipEntry;
  e->record = record;
  e->name = name;
  e->comment = comment;
  e->extra = extra;
  e->fullName = fullName;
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

void FreeEntry(ZipEntry*& e) {
  if (!e) return;
  FreeMemAndClear(e->comment, e->record.commentLength);
  FreeMemAndClear(e->extra, e->record.extraLength);
  FreeMemAndClear(e->fullName, e->record.nameLength);
  e->~ZipEntry();
  FreeMemAndClear(e, sizeof(ZipEntry));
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
}

void ZipFreeDirectory(ZipDirectory& dir) {
  ZipEntry* e = dir.head;
  while (e) {
    ZipEntry* next = e->next;
    FreeEntry(e);
    e = next;
  }
  ZipInitDirectory(dir);
}

void ZipReadDirectory(ZipDirectory& dir, const FileSpecList& specs) {
  LocateEndRecord();
  if (ArchiveStatus != 0) return;
  uint8_t* comment = nullptr;
  ReadEndRecord(comment);
  if (ArchiveStatus != 0) return;
  FreeArchiveComment();
  if (TestOptions(OptReadExtras)) {
    ZipArchive.comment = comment;
    ZipArchive.commentSize = ZipArchive.end.commentLength;
  } else {
    FreeMemAndClear(comment, ZipArchive.end.commentLength);
  }
  ArchiveStatus = DosSeek(ZipArchiveFile, ZipArchive.end.directoryOffset);
  if (ArchiveStatus != 0) return;
  for (;;) {
    uint8_t sig[4];
    if (!ZipReadArchive(sig, 4)) break;
    if (std::memcmp(sig, kZipEndSig, 4) == 0) break;
    if (std::memcmp(sig, kZipCentralSig, 4) != 0) {
      ArchiveStatus = kStatusBadData;
      break;
    }
    CentralRecord rec;
    Text name;
    uint8_t *cmt = nullptr, *extra = nullptr, *full = nullptr;
    if (!ReadCentralEntry(rec, name, cmt, extra, full)) break;
    if (!MatchSpecList(name, specs)) {
      FreeMemAndClear(cmt, rec.commentLength);
      FreeMemAndClear(extra, rec.extraLength);
      FreeMemAndClear(full, rec.nameLength);
      continue;
    }
    // The count is 16 bits wide: a directory that would overflow it is refused as too large
    // to hold, like any other entry that finds no memory.
    if (dir.count == 0xFFFF || !AppendEntry(dir, rec, cmt, extra, full, name)) {
      FreeMemAndClear(cmt, rec.commentLength);
      FreeMemAndClear(extra, rec.extraLength);
      FreeMemAndClear(full, rec.nameLength);
      ArchiveStatus = kStatusNoMemory;
      break;
    }
  }
  if (ArchiveStatus == 0 && dir.count == 0) ArchiveStatus = kStatusNoMatch;
}
