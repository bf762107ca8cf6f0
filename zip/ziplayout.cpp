// Where the members of the open archive lie, and whether any two of them share a byte. A
// rewrite checks it before it copies members whole; every reader of member data (a test, an
// extraction, a pass that weighs members) checks it before it decodes any. Central records
// that point into one member's bytes make a ZIP bomb: one stored megabyte under a thousand
// central records comes out as a gigabyte, a copy of the same bytes for every record. Such an
// archive is damaged (9964), as Info-ZIP's unzip counts overlapped components.
#include <algorithm>
#include <cstring>

#include "zip/zip.h"
#include "zip/zipconsts.h"
#include "zip/zipint.h"

uint32_t KnownDescriptor(const uint8_t* d, uint32_t got, const CentralRecord& r) {
  // The Zip64 forms first: the first 16 bytes of one with its signature read as a 32-bit one.
  // Their 8-byte sizes must be the record's, which a 32-bit descriptor followed by anything
  // else cannot give (its uncompressed size would be 0 and the next 8 bytes must be 0 too).
  const uint64_t packed = r.compressedSize;
  const uint64_t whole = uint64_t{r.uncompressedHigh} << 32 | r.uncompressedSize;
  auto zip64At = [&](const uint8_t* p) { return GetLE64(p) == packed && GetLE64(p + 8) == whole; };
  const bool signature = got >= 4 && std::memcmp(d, kZipDescriptorSig, 4) == 0;
  if (signature && got >= 24 && GetLE32(d + 4) == r.crc32 && zip64At(d + 8)) return 24;
  if (got >= 20 && GetLE32(d) == r.crc32 && zip64At(d + 4)) return 20;
  if (signature && got >= 16 && GetLE32(d + 4) == r.crc32) return 16;
  if (got >= 12 && GetLE32(d) == r.crc32) return 12;
  return 0;
}

namespace {

// A member's bytes [from, to). Offsets of a file the host holds fit 32 bits; an end beyond
// that (a data descriptor or comment past 4 GiB - 1) is held as 4 GiB - 1, which no member
// that could start after it can start at or beyond, so that 8 bytes a member say the same.
struct Span {
  Span() = default;
  Span(uint64_t f, uint64_t t) : from(Narrow(f)), to(Narrow(t)) {}
  static uint32_t Narrow(uint64_t v) {
    return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
  }
  uint32_t from = 0;
  uint32_t to = 0;
};

// Which bytes of a member count.
enum class SpanRule {
  // What a rewrite copies (CopyMember): the local header, which must be there with its
  // signature, the local name and extra field, the data, which must lie inside the file, and a
  // data descriptor that is recognisable.
  Copy,
  // What an extraction reads: the local header's 30 bytes (their signature is not looked at),
  // the local name and extra field by the local lengths, and the data up to the end of the
  // file. Whatever else is wrong with the member, its extraction reports itself.
  Read,
};

// The member's span. 0; else 9964 (no local header there) or 100 (beyond the file's end), or
// the host's error. Under the read rule only a local header that cannot be read at all (which
// no extraction gets past either) gives no span.
uint16_t MemberSpan(ZipEngine& z, const CentralRecord& r, uint32_t fileSize, SpanRule rule,
                    Span* span) {
  uint8_t h[kZipLocalHeaderSize];
  uint32_t got = 0;
  ArchiveStatus = DosReadAt(z.file, r.localHeaderOffset, h, kZipLocalHeaderSize, &got);
  // The archive ends before the header does: a truncated or damaged archive.
  if (ArchiveStatus == 0 && got < kZipLocalHeaderSize) ArchiveStatus = kDosReadPastEnd;
  if (ArchiveStatus != 0) return ArchiveStatus;
  if (rule == SpanRule::Copy && std::memcmp(h, kZipLocalSig, 4) != 0) return kStatusBadData;
  uint64_t end = uint64_t{r.localHeaderOffset} + kZipLocalHeaderSize + GetLE16(h + 26) +
                 GetLE16(h + 28) + r.compressedSize;
  if (rule == SpanRule::Read) {
    *span = {r.localHeaderOffset, std::min<uint64_t>(end, fileSize)};
    return kDosOk;
  }
  if (end > fileSize) return kDosReadPastEnd;
  if (r.flags & kZipFlagDescriptor) {
    uint8_t d[kZip64DescriptorSize];
    uint32_t got = 0;
    uint16_t e = DosSeek(z.file, static_cast<uint32_t>(end));
    if (e == 0) e = DosRead(z.file, d, sizeof d, &got);
    if (e != 0) return e;
    end += KnownDescriptor(d, got, r);
  }
  *span = {r.localHeaderOffset, end};
  return kDosOk;
}

// The spans of a check, in work memory: 8 bytes a member, never a directory of entries.
struct SpanList {
  Span* at = nullptr;
  size_t count = 0;
  size_t room = 0;
  ZipEngine* engine = nullptr;  // whose archive (the check's walk)
  size_t firstRoom = 0;     // what the first allocation takes
  uint32_t fileSize = 0;
  uint16_t firstError = 0;  // the first member whose span could not be taken, in directory order
  void Release() {
    FreeMemAndClear(at, room * sizeof(Span));
    count = room = 0;
  }
  // Room for one more span: firstRoom at first, twice as much when a directory holds more
  // records than it says.
  bool Push(const Span& s) {
    if (count == room) {
      size_t want = room ? 2 * room : firstRoom + 2;
      Span* more = nullptr;
      if (!TryGetMem(more, want * sizeof(Span))) return false;
      if (count) std::memcpy(more, at, count * sizeof(Span));
      FreeMemAndClear(at, room * sizeof(Span));
      at = more;
      room = want;
    }
    at[count++] = s;
    return true;
  }
};

// One central record of the rewrite's check: its member's span, read from its local header. A
// span that cannot be taken is kept as the verdict, unless the rest of the directory fails to
// read (that failure comes first, as when the directory was read whole before any member).
bool TakeSpan(CentralParts& c, void* context) {
  SpanList& l = *static_cast<SpanList*>(context);
  if (l.firstError != 0) return true;
  Span s{};
  uint16_t e = MemberSpan(*l.engine, c.record, l.fileSize, SpanRule::Copy, &s);
  ArchiveStatus = 0;  // the walk's own status: the directory reads on
  if (e != 0) {
    l.firstError = e;
    return true;
  }
  if (l.Push(s)) return true;
  ArchiveStatus = kStatusNoMemory;
  return false;
}

// The central directory up to the end of the end record and its comment joins the spans, then
// they are sorted by where they start (once: the check stays linear but for the sort at 65,535
// members) and any two that share a byte make the verdict 9964. 0, 9964 or 8 (no memory).
uint16_t SharedBytes(const ZipArchiveState& a, SpanList& l) {
  const uint64_t endRecord = static_cast<uint32_t>(a.endPosition) - 4u;
  // (Behind an unadjusted stub the directory lies shift bytes after its recorded offset, as
  // the members' offsets do.)
  const int64_t recorded = static_cast<int64_t>(a.end.directoryOffset) + a.shift;
  const uint64_t centralFrom =
      std::min<uint64_t>(recorded < 0 ? 0 : static_cast<uint64_t>(recorded), endRecord);
  const uint64_t centralTo = endRecord + 4 + kZipEndRecordSize + a.end.commentLength;
  if (!l.Push({centralFrom, centralTo})) return kStatusNoMemory;
  std::sort(l.at, l.at + l.count, [](const Span& x, const Span& y) { return x.from < y.from; });
  for (size_t i = 1; i < l.count; ++i)
    if (l.at[i].from < l.at[i - 1].to) return kStatusBadData;
  return 0;
}

}  // namespace

uint16_t CheckLayout(ZipEngine& z) {
  SpanList l;
  l.engine = &z;
  l.firstRoom = z.archive.end.totalEntries;
  uint16_t e = DosFileSize(z.file, &l.fileSize);
  if (e != 0) return e;
  ZipWalkDirectory(z, 0, TakeSpan, &l);
  uint16_t verdict = ArchiveStatus != 0 ? ArchiveStatus : l.firstError;
  if (verdict == 0) verdict = SharedBytes(z.archive, l);
  l.Release();
  return verdict;
}

uint16_t ZipCheckOverlap(const ZipDirectory& dir) {
  return ZipCheckOverlap(ZipDefaultEngine(), dir);
}

uint16_t ZipCheckOverlap(ZipEngine& z, const ZipDirectory& dir) {
  ArchiveStatus = 0;
  if (dir.count == 0) return 0;
  SpanList l;
  l.firstRoom = dir.count;
  uint16_t verdict = DosFileSize(z.file, &l.fileSize);
  for (const ZipEntry* e = dir.head; e && verdict == 0; e = e->next) {
    Span s{};
    const bool spanned = MemberSpan(z, e->record, l.fileSize, SpanRule::Read, &s) == kDosOk;
    if (spanned && !l.Push(s)) verdict = kStatusNoMemory;
  }
  if (verdict == 0) verdict = SharedBytes(z.archive, l);
  l.Release();
  ArchiveStatus = verdict;
  return verdict;
}
