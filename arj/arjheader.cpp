// Opening an ARJ archive (behind a self-extracting program too), reading and checking its
// headers, and the directory list.
#include <cstddef>
#include <cstring>
#include <new>

#include "arcsupport/arcsupport.h"
#include "arcsupport/entryname.h"
#include "arcsupport/pathsep.h"
#include "arj/arj.h"
#include "arj/arjconst.h"
#include "arj/arjint.h"
#include "dos/dos.h"
#include "zip/zipio.h"

uint32_t ArjCrc32(const uint8_t* p, uint32_t n) {
  uint32_t reg = 0xFFFFFFFFu;
  Crc32Update(reg, p, n);
  return ~reg;
}

namespace {

uint16_t Done(uint16_t status) {
  ArchiveStatus = status;
  return status;
}

// Reads n bytes at pos, all of them inside the file: 9964 when the file ends before them.
uint16_t ReadAt(ArjEngine& arc, uint32_t pos, void* out, uint32_t n) {
  if (static_cast<uint64_t>(pos) + n > arc.fileSize) return kStatusBadData;
  uint16_t rc = DosSeek(arc.file, pos);
  uint32_t got = 0;
  if (rc == 0) rc = DosRead(arc.file, out, n, &got);
  if (rc == 0 && got != n) rc = kStatusBadData;
  return rc;
}

// The offset of the first NUL in p[from, to), or to.
uint32_t NulAt(const uint8_t* p, uint32_t from, uint32_t to) {
  for (uint32_t i = from; i < to; ++i)
    if (p[i] == 0) return i;
  return to;
}

// Whether a basic header's bytes (size of them) hold a fixed part of at least 30 bytes and a
// name and comment ended by NULs; sets their places.
bool SplitBasic(ArjHeader& h) {
  const uint32_t first = h.basic[kArjOffFirstSize];
  if (first < static_cast<uint32_t>(kArjMinFirst) || first > h.basicSize) return false;
  const uint32_t nameEnd = NulAt(h.basic, first, h.basicSize);
  if (nameEnd >= h.basicSize) return false;
  const uint32_t commentEnd = NulAt(h.basic, nameEnd + 1, h.basicSize);
  if (commentEnd >= h.basicSize) return false;
  h.nameAt = first;
  h.nameLen = nameEnd - first;
  h.commentAt = nameEnd + 1;
  h.commentLen = commentEnd - nameEnd - 1;
  return true;
}

Text BytesText(const uint8_t* p, uint32_t n) {
  if (n > static_cast<uint32_t>(Text::kMax)) n = Text::kMax;
  return Text(std::string_view(reinterpret_cast<const char*>(p), n));
}

// The stored path in the form the engine holds names: "\" for each "/" (ARJ stores "\" as "/"
// and says so with a flag; DOS takes both anyway).
Text HeldName(const ArjHeader& h) {
  return ToBackslashes(BytesText(h.basic + h.nameAt, h.nameLen));
}

bool UnixHost(uint8_t hostOs) { return hostOs == kArjHostUnix || hostOs == kArjHostNext; }

// A member's time as a DOS stamp: Unix hosts store seconds since 1970 (UTC), the others the
// DOS date and time.
uint32_t StampOf(uint8_t hostOs, uint32_t stored) {
  return UnixHost(hostOs) ? DosStampOfUnixTime(stored) : stored;
}

// The DOS attribute byte of a member's stored mode: Unix hosts store a Unix mode (no write
// permission for the owner is read-only); the others the DOS attributes themselves.
uint8_t DosAttrOf(uint8_t hostOs, uint16_t mode, uint8_t fileType) {
  if (UnixHost(hostOs)) {
    uint8_t a = fileType == kArjDirectory ? kAttrDirectory : kAttrArchive;
    if (!(mode & 0x80)) a |= kAttrReadOnly;
    return a;
  }
  return static_cast<uint8_t>(mode & 0x3F);
}

// The path with its last part spelt as the host spells the existing file, for the rewrite.
Text HostSpelling(const Text& path) { return HostSpelledPath(path); }

EntryName& NameOf(ArjEntry& e) { return e.name; }
static_assert(NameEndsEntry<ArjEntry>(offsetof(ArjEntry, name)),
              "the name's characters follow the entry");

}  // namespace

bool ArjMainHeaderAt(const uint8_t* b, size_t n) {
  if (n < 8 || b[0] != kArjId0 || b[1] != kArjId1) return false;
  const uint32_t size = ArjLe16(b + 2);
  if (size == 0 || size > kArjMaxBasic || n < size + 8u) return false;
  const uint8_t* basic = b + 4;
  if (basic[kArjOffFirstSize] < kArjMinFirst || basic[kArjOffFirstSize] > size ||
      basic[kArjOffFileType] != kArjMainFileType)
    return false;
  return ArjCrc32(basic, size) == ArjLe32(basic + size);
}

uint16_t ArjReadHeader(ArjEngine& arc, uint32_t pos, ArjHeader& h) {
  h.pos = pos;
  h.basicSize = 0;
  uint8_t head[4];
  uint16_t rc = ReadAt(arc, pos, head, 4);
  if (rc != 0) return rc;
  if (head[0] != kArjId0 || head[1] != kArjId1) return kStatusBadData;
  h.basicSize = ArjLe16(head + 2);
  if (h.basicSize == 0) {
    h.end = pos + kArjEndSize;
    return 0;
  }
  if (h.basicSize > kArjMaxBasic) return kStatusBadData;
  uint8_t crc[4];
  rc = ReadAt(arc, pos + 4, h.basic, h.basicSize);
  if (rc == 0) rc = ReadAt(arc, pos + 4 + h.basicSize, crc, 4);
  if (rc != 0) return rc;
  if (ArjCrc32(h.basic, h.basicSize) != ArjLe32(crc) || !SplitBasic(h)) return kStatusBadData;
  // The extended headers: a 2-byte size (0 ends them), the data, its CRC-32. None is used;
  // each is checked, so that a damaged one is found before a rewrite copies it.
  uint32_t p = pos + 4 + h.basicSize + 4;
  uint8_t chunk[4096];
  for (;;) {
    uint8_t sz[2];
    rc = ReadAt(arc, p, sz, 2);
    if (rc != 0) return rc;
    p += 2;
    const uint32_t n = ArjLe16(sz);
    if (n == 0) break;
    uint32_t reg = 0xFFFFFFFFu;
    for (uint32_t done = 0; done < n;) {
      const uint32_t k = n - done < sizeof chunk ? n - done : static_cast<uint32_t>(sizeof chunk);
      rc = ReadAt(arc, p + done, chunk, k);
      if (rc != 0) return rc;
      Crc32Update(reg, chunk, k);
      done += k;
    }
    rc = ReadAt(arc, p + n, crc, 4);
    if (rc != 0) return rc;
    if (~reg != ArjLe32(crc)) return kStatusBadData;
    p += n + 4;
  }
  h.end = p;
  return 0;
}

uint16_t ArjOpen(ArjEngine& arc, const Text& path) {
  ArjClose(arc);
  const Text cut = path.first(79);
  arc.name = UpcaseStr(cut);
  arc.hostName = HostSpelling(cut);
  arc.mainPos = arc.firstMember = arc.fileSize = 0;
  arc.mainFlags = arc.hostOs = 0;
  arc.archiveName = arc.comment = Text();
  uint16_t rc = DosOpen(arc.file, arc.name, DosMode::ReadWrite);
  if (rc == 0) rc = DosFileSize(arc.file, &arc.fileSize);
  arc.openStatus = rc;
  if (rc != 0) return Done(rc);
  // The main header at the start, or the first one behind a program (a self-extractor):
  // an id whose basic header's CRC-32 holds and whose file type is the main header's.
  const uint32_t limit = arc.fileSize < kArjSearchLimit ? arc.fileSize : kArjSearchLimit;
  constexpr uint32_t kChunk = 65536;
  constexpr uint32_t kCandidate = 4 + kArjMaxBasic + 4;
  uint8_t* buf = nullptr;
  if (!TryGetMem(buf, kChunk + kCandidate)) {
    arc.openStatus = kStatusNoMemory;
    return Done(kStatusNoMemory);
  }
  bool found = false;
  for (uint32_t at = 0; at < limit && !found && rc == 0; at += kChunk) {
    const uint32_t want =
        arc.fileSize - at < kChunk + kCandidate ? arc.fileSize - at : kChunk + kCandidate;
    rc = ReadAt(arc, at, buf, want);
    const uint32_t scan = want < kChunk ? want : kChunk;
    for (uint32_t i = 0; i < scan && rc == 0; ++i) {
      if (buf[i] != kArjId0 || i + 1 >= want || buf[i + 1] != kArjId1) continue;
      if (at + i >= limit) break;
      if (ArjMainHeaderAt(buf + i, want - i)) {
        arc.mainPos = at + i;
        found = true;
        break;
      }
    }
  }
  FreeMemAndClear(buf, kChunk + kCandidate);
  if (rc != 0) {
    arc.openStatus = rc;
    return Done(rc);
  }
  if (!found) {
    arc.openStatus = kStatusNotLzh;
    return Done(kStatusNotLzh);
  }
  ArjHeader* h = nullptr;
  if (!TryGetMem(h, sizeof(ArjHeader))) {
    arc.openStatus = kStatusNoMemory;
    return Done(kStatusNoMemory);
  }
  new (h) ArjHeader;
  rc = ArjReadHeader(arc, arc.mainPos, *h);
  if (rc == 0 && h->basicSize == 0) rc = kStatusBadData;
  if (rc == 0) {
    arc.firstMember = h->end;
    arc.mainFlags = h->basic[kArjOffFlags];
    arc.hostOs = h->basic[kArjOffHostOs];
    arc.archiveName = BytesText(h->basic + h->nameAt, h->nameLen);
    arc.comment = BytesText(h->basic + h->commentAt, h->commentLen);
  }
  FreeMemAndClear(h, sizeof(ArjHeader));
  arc.openStatus = rc;
  return Done(rc);
}

void ArjClose(ArjEngine& arc) {
  if (arc.file.IsOpen()) DosClose(arc.file);
  arc.file = DosFile{};
  arc.openStatus = kDosFileNotOpen;
}

uint16_t ArjReadDirectory(ArjEngine& arc, ArjDirectory& dir, const FileSpecList& specs) {
  if (arc.openStatus != 0) return Done(arc.openStatus);
  ArjHeader* h = nullptr;
  if (!TryGetMem(h, sizeof(ArjHeader))) return Done(kStatusNoMemory);
  new (h) ArjHeader;
  uint16_t rc = 0;
  bool any = false;
  for (uint32_t pos = arc.firstMember;;) {
    rc = ArjReadHeader(arc, pos, *h);
    if (rc != 0 || h->basicSize == 0) break;
    const uint8_t* b = h->basic;
    const uint32_t packed = ArjLe32(b + kArjOffPacked);
    // The member's data must lie inside the file: the next header follows it.
    if (static_cast<uint64_t>(h->end) + packed > arc.fileSize) {
      rc = kStatusBadData;
      break;
    }
    const uint32_t next = h->end + packed;
    const Text name = HeldName(*h);
    if (MatchSpecList(name, specs)) {
      any = true;
      ArjEntry* e = NewNamedEntry<ArjEntry>(static_cast<uint32_t>(name.size()), NameOf);
      if (!e) {
        rc = kStatusNoMemory;
        break;
      }
      e->headerPos = pos;
      e->dataPos = h->end;
      e->packedSize = packed;
      e->originalSize = ArjLe32(b + kArjOffOriginal);
      e->crc = ArjLe32(b + kArjOffCrc);
      e->stamp = StampOf(b[kArjOffHostOs], ArjLe32(b + kArjOffTime));
      e->mode = ArjLe16(b + kArjOffMode);
      e->nameLength = static_cast<uint16_t>(h->nameLen);
      e->method = b[kArjOffMethod];
      e->flags = b[kArjOffFlags];
      e->fileType = b[kArjOffFileType];
      e->hostOs = b[kArjOffHostOs];
      e->version = b[kArjOffVersion];
      e->attr = DosAttrOf(e->hostOs, e->mode, e->fileType);
      e->selected = 1;
      e->name = name;
      if (dir.last)
        dir.last->next = e;
      else
        dir.first = e;
      dir.last = e;
      ++dir.count;
    }
    pos = next;
  }
  FreeMemAndClear(h, sizeof(ArjHeader));
  if (rc == 0 && !any) rc = kStatusNoMatch;
  return Done(rc);
}

void ArjFreeDirectory(ArjDirectory& dir) {
  for (ArjEntry* e = dir.first; e;) {
    ArjEntry* next = e->next;
    FreeNamedEntry(e, NameOf);
    e = next;
  }
  dir = ArjDirectory{};
}

bool ArjLooksLikeArchive(const uint8_t* bytes, size_t n) { return ArjMainHeaderAt(bytes, n); }
