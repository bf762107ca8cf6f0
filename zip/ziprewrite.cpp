// Rewriting a ZIP archive: a complete new archive is written under a temporary name of the run's
// own next to the archive (marked ".!!!") while the archive itself is only read, then the
// shared rewrite transaction (arcsupport/rewrite.h) puts it in the archive's place in one step,
// or erases it on any failure. The archive's name holds a complete archive at every moment.
// This file: the copy of kept members, the central directory and the transaction's steps;
// the operations are in zipplan.cpp (the walk), zipdelete.cpp, zipadd.cpp, zipcheck.cpp and
// ziprecover.cpp.
#include <algorithm>
#include <cstring>
#include <vector>

#include "arcsupport/rewritesteps.h"
#include "zip/ziprewriteint.h"

namespace zipw {

RewriteState R;

Text WithBackslashes(Text n) {
  for (int i = 0; i < n.size(); ++i)
    if (n[i] == '/') n[i] = '\\';
  return n;
}

// The archive's directory and name part with the extension ".!!!". Slashes separate as well
// as backslashes in a DOS path, so they are taken as separators for the split. The directory
// is taken whole: a host directory may be longer than DOS's 67 characters, and a cut one would
// put the new archive (and the erase of a leftover) into another directory.
Text TempName(const Text& archive) {
  Text n = WithBackslashes(archive);
  int last = -1;
  for (int i = 0; i < n.size(); ++i)
    if (n[i] == '\\' || n[i] == ':') last = i;
  Text t = n.first(last + 1) + SplitFileName(n).name + ".!!!";
  t.cut(kZipMaxName);
  return t;
}

bool GetCopyBuffer() {
  R.bufferSize = kBufferSize;
  if (TryGetMem(R.buffer, R.bufferSize)) return true;
  R.bufferSize = 0;
  ArchiveStatus = kStatusNoMemory;
  return false;
}

void FreeCopyBuffer() {
  FreeMemAndClear(R.buffer, R.bufferSize);
  R.bufferSize = 0;
  R.pending = 0;
}

// Copies n bytes from the old archive's current position to the new archive. Kept members are
// never decoded, so the host copies them itself (inside the kernel where it can).
bool CopyOldBytes(uint32_t n) {
  uint32_t copied = 0;
  ArchiveStatus = DosCopyRange(ZipArchiveFile, ZipNewArchiveFile, n, &copied);
  ZipIo.archiveWritten += copied;
  if (ArchiveStatus == 0 && copied < n)
    ArchiveStatus = kDosReadPastEnd;  // the archive is cut short
  return ArchiveStatus == 0;
}

// Collects small writes (the central directory) into the copy buffer.
bool Put(const void* p, uint32_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  while (n > 0) {
    if (R.pending == R.bufferSize) {
      if (!WriteArchive(R.buffer, R.pending)) return false;
      R.pending = 0;
    }
    uint32_t room = R.bufferSize - R.pending;
    uint32_t k = n < room ? n : room;
    std::memcpy(R.buffer + R.pending, b, k);
    R.pending += k;
    b += k;
    n -= k;
  }
  return true;
}

bool PutFlush() {
  bool ok = R.pending == 0 || WriteArchive(R.buffer, R.pending);
  R.pending = 0;
  return ok;
}

// Where the next byte of the new archive goes, the pending run included.
bool NewArchivePosition(uint32_t* pos) {
  ArchiveStatus = DosTell(ZipNewArchiveFile, pos);
  *pos += R.runLength;
  return ArchiveStatus == 0;
}

// Copies the pending run of the old archive; the old archive's position is left after it.
bool FlushRun() {
  if (R.runLength == 0) return true;
  ArchiveStatus = DosSeek(ZipArchiveFile, R.runFrom);
  if (ArchiveStatus != 0) return false;
  uint32_t n = R.runLength;
  R.runLength = 0;
  return CopyOldBytes(n);
}

NameOut EntryName(ZipEntry& e, Text& scratch) {
  if (e.fullName()) return {e.fullName(), e.record.nameLength};
  scratch = e.name;
  if (e.added)
    for (int i = 0; i < scratch.size(); ++i)
      if (scratch[i] == '\\') scratch[i] = '/';
  e.record.nameLength = static_cast<uint16_t>(scratch.size());
  return {reinterpret_cast<const uint8_t*>(scratch.s), static_cast<uint16_t>(scratch.size())};
}

// The names of the archive's rewrite: the archive as the host spells it, and ".!!!", the older
// fixed name (where the older scheme kept the old archive, and older versions wrote the new
// one), whose extension marks the run's own temporary names; a new archive is checked like the
// archive itself.
RewriteNames NamesOf(const Text& archive) {
  RewriteNames n;
  n.archive = HostSpelledPath(archive);
  n.dosName = archive;
  n.check = ZipCheckArchive;
  n.temps[0] = TempName(archive);
  n.tempCheck[0] = ZipCheckArchive;
  n.count = 1;
  n.newIndex = 0;
  return n;
}

void BeginRewrite() {
  BeginEngineRewrite(R.txn, NamesOf(ZipArchive.name), {ZipArchiveFile, ZipNewArchiveFile});
}

// The new archive takes the archive's place and becomes the archive file; the end record is
// looked for again in it.
void CommitRewrite() {
  if (CommitEngineRewrite(R.txn, {ZipArchiveFile, ZipNewArchiveFile})) ZipArchive.endPosition = -1;
}

// The data descriptor that follows the data of a member with flag bit 3: 12 bytes (CRC and
// sizes), or 16 with its optional signature in front, or the Zip64 form of 8-byte sizes (20
// or 24 bytes). Copied as it stands when it is one of these; otherwise a correct one is
// written from the central record, so that the member stays readable by every reader.
bool CopyDescriptor(const CentralRecord& r) {
  uint8_t d[kZip64DescriptorSize];
  uint32_t got = 0;
  uint16_t e = DosRead(ZipArchiveFile, d, sizeof d, &got);
  if (e != 0) {
    ArchiveStatus = e;
    return false;
  }
  if (uint32_t known = KnownDescriptor(d, got, r)) return WriteArchive(d, known);
  std::memcpy(d, kZipDescriptorSig, 4);
  PutLE32(d + 4, r.crc32);
  PutLE32(d + 8, r.compressedSize);
  PutLE32(d + 12, r.uncompressedSize);
  return WriteArchive(d, 16);
}

// A local header from a central record: the signature, then bytes 2 to 27 of the record
// (version needed to the extra field length), which have the local header's layout.
void BuildLocalHeader(const CentralRecord& r, uint8_t (&header)[kZipLocalHeaderSize]) {
  uint8_t packed[kCentralRecordSize];
  PackCentralRecord(r, packed);
  std::memcpy(header, kZipLocalSig, 4);
  std::memcpy(header + 4, packed + 2, 26);
}

// Copies one kept member. The member is found at its recorded local header offset, and its
// data behind the old local header's own name and extra lengths, so that members that do not
// lie back to back, local extra fields that differ from the central ones (Info-ZIP's time
// stamps do) and data descriptors are all copied correctly. The new local header is built from
// the central record; it keeps the old local extra field.
bool CopyMember(ZipEntry& entry) {
  CentralRecord& r = entry.record;
  uint32_t newOffset = 0;
  if (!NewArchivePosition(&newOffset)) return false;
  ArchiveStatus = DosSeek(ZipArchiveFile, r.localHeaderOffset);
  if (ArchiveStatus != 0) return false;
  uint8_t old[kZipLocalHeaderSize];
  if (!ZipReadArchive(old, kZipLocalHeaderSize)) return false;
  if (std::memcmp(old, kZipLocalSig, 4) != 0) {
    ArchiveStatus = kStatusBadData;
    return false;
  }
  uint16_t oldNameLength = GetLE16(old + 26);
  uint16_t oldExtraLength = GetLE16(old + 28);

  Text scratch;
  NameOut name = EntryName(entry, scratch);
  CentralRecord local = r;
  local.extraLength = oldExtraLength;
  // A Zip64 member's local header gives its sizes in the local Zip64 block, which is copied
  // with the local extra field: the escapes that send readers there stay.
  if ((r.versionNeeded & 0xFF) >= kZipVersionZip64 || r.zip64Escapes != 0) {
    if (GetLE32(old + 18) == kZip64Escape32) local.compressedSize = kZip64Escape32;
    if (GetLE32(old + 22) == kZip64Escape32) local.uncompressedSize = kZip64Escape32;
  }
  uint8_t header[kZipLocalHeaderSize];
  BuildLocalHeader(local, header);

  // The usual member: the rebuilt header and name are the old ones, no descriptor follows.
  // It joins the pending run instead of being copied on its own.
  uint64_t total =
      uint64_t{kZipLocalHeaderSize} + oldNameLength + oldExtraLength + r.compressedSize;
  uint8_t oldName[256];
  if (!(r.flags & kZipFlagDescriptor) && std::memcmp(header, old, kZipLocalHeaderSize) == 0 &&
      oldNameLength == name.length && name.length <= sizeof oldName &&
      r.localHeaderOffset + total <= 0xFFFFFFFFu) {
    if (!ZipReadArchive(oldName, oldNameLength)) return false;
    if (std::memcmp(oldName, name.bytes, name.length) == 0) {
      if (R.runLength == 0 || R.runFrom + R.runLength != r.localHeaderOffset) {
        if (!FlushRun()) return false;
        R.runFrom = r.localHeaderOffset;
      }
      R.runLength += static_cast<uint32_t>(total);
      r.localHeaderOffset = newOffset;
      return true;
    }
  }

  if (!FlushRun()) return false;
  ArchiveStatus =
      DosSeek(ZipArchiveFile, r.localHeaderOffset + kZipLocalHeaderSize + oldNameLength);
  if (ArchiveStatus != 0) return false;
  if (!WriteArchive(header, kZipLocalHeaderSize)) return false;
  if (!WriteArchive(name.bytes, name.length)) return false;
  // The local extra field and the compressed data lie back to back. They are copied one after
  // the other: a damaged size near 4 GiB must not wrap round when the two are added.
  if (!CopyOldBytes(oldExtraLength) || !CopyOldBytes(r.compressedSize)) return false;
  if ((r.flags & kZipFlagDescriptor) && !CopyDescriptor(r)) return false;
  r.localHeaderOffset = newOffset;
  return true;
}

// A kept record whose fields took their values from a Zip64 block is written back the same
// way: those fields hold the escape again, and the block, kept as it stands, gets the member's
// new local header offset in its place (the sizes do not change). Peers read a Zip64 block
// only for the fields that hold the escape, so the record says exactly what it said before.
void EscapeZip64Fields(CentralRecord& rec, uint8_t* extra) {
  uint8_t* x = extra;
  uint32_t n = extra ? rec.extraLength : 0;
  while (n >= 4) {
    const uint32_t length = GetLE16(x + 2);
    if (length > n - 4) return;
    if (GetLE16(x) == kZipExtraZip64) {
      // The reader set a field's bit only when the block held its value.
      uint8_t* v = x + 4;
      if (rec.zip64Escapes & kZip64HasUncompressed) {
        rec.uncompressedSize = kZip64Escape32;
        v += 8;
      }
      if (rec.zip64Escapes & kZip64HasCompressed) {
        rec.compressedSize = kZip64Escape32;
        v += 8;
      }
      if (rec.zip64Escapes & kZip64HasOffset) {
        PutLE64(v, rec.localHeaderOffset);
        rec.localHeaderOffset = kZip64Escape32;
      }
      return;
    }
    x += 4 + length;
    n -= 4 + length;
  }
}

// The Zip64 end record (56 bytes) and its locator (20 bytes), for a directory whose entry
// count does not fit the end record's 16 bits: what they give, the end record gives as 0xFFFF.
bool PutZip64End(uint32_t count, uint32_t size, uint32_t start, uint32_t at) {
  uint8_t rec[kZip64EndSize] = {};
  std::memcpy(rec, kZip64EndSig, 4);
  PutLE64(rec + 4, kZip64EndSize - 12);  // the size of the rest of the record
  PutLE16(rec + 12, kZipVersionZip64);   // made by (MS-DOS) and needed: 4.5
  PutLE16(rec + 14, kZipVersionZip64);
  PutLE64(rec + 24, count);              // after this disk's and the directory's disk (0)
  PutLE64(rec + 32, count);
  PutLE64(rec + 40, size);
  PutLE64(rec + 48, start);
  uint8_t locator[kZip64LocatorSize] = {};
  std::memcpy(locator, kZip64LocatorSig, 4);
  PutLE64(locator + 8, at);
  PutLE32(locator + 16, 1);  // disks in all
  return Put(rec, sizeof rec) && Put(locator, sizeof locator);
}

// The central directory and the end record. The directory size is summed in 32 bits, so that
// the end record is right for a directory of any size. A directory of more than 65,535 entries
// gets a Zip64 end record and locator in front of the end record; any other keeps the 32-bit
// end record alone.
bool WriteCentralDirectory(ZipDirectory& dir) {
  uint32_t start = 0;
  if (!NewArchivePosition(&start)) return false;
  uint32_t size = 0;
  uint32_t count = 0;
  R.pending = 0;
  for (ZipEntry* e = dir.head; e; e = e->next) {
    Text scratch;
    NameOut name = EntryName(*e, scratch);
    CentralRecord rec = e->record;
    // Only what is held is written, and the lengths say so.
    if (!e->extra()) rec.extraLength = 0;
    if (!e->comment()) rec.commentLength = 0;
    if (rec.zip64Escapes != 0) EscapeZip64Fields(rec, e->extra());
    uint8_t packed[kCentralRecordSize];
    PackCentralRecord(rec, packed);
    if (!Put(kZipCentralSig, 4) || !Put(packed, kCentralRecordSize) ||
        !Put(name.bytes, name.length) || !Put(e->extra(), rec.extraLength) ||
        !Put(e->comment(), rec.commentLength))
      return false;
    size += kZipCentralHeaderSize + name.length + rec.extraLength + rec.commentLength;
    ++count;
  }
  const bool zip64 = count > 0xFFFF;
  // (The new archive is below 4 GiB, as every file the host holds: its directory's size and
  // offset always fit their 32 bits.)
  if (zip64 && !PutZip64End(count, size, start, start + size)) return false;
  const uint16_t entries = zip64 ? kZip64Escape16 : static_cast<uint16_t>(count);
  uint16_t commentLength = ZipArchive.comment ? ZipArchive.end.commentLength : 0;
  uint8_t end[kZipEndRecordSize] = {};
  PutLE16(end + 4, entries);
  PutLE16(end + 6, entries);
  PutLE32(end + 8, size);
  PutLE32(end + 12, start);
  PutLE16(end + 16, commentLength);
  if (!Put(kZipEndSig, 4) || !Put(end, kZipEndRecordSize) ||
      !Put(ZipArchive.comment, commentLength))
    return false;
  return PutFlush();
}

// Reads the old archive's whole directory ("*.*", into all) with every member's extra field
// and comment and the archive comment, all of which the rewrite writes back. An archive
// without members fails here with 19906.
bool ReadOldDirectory(ZipDirectory& dir, FileSpecList& all) {
  if (!AddMaskSpec("*.*", all)) {
    ArchiveStatus = kStatusNoMemory;
    return false;
  }
  return ZipReadDirectory(ZipDefaultEngine(), dir, all, OptReadExtras | OptReadComments) == 0;
}

// The end of a delete or an add, its buffers released: the directory, the "*.*" list and the
// archive comment (held for this rewrite only) go, then the rewrite is committed or aborted.
void FinishRewrite(bool ok, ZipDirectory& dir, FileSpecList& all) {
  ZipFreeDirectory(dir);
  FreeSpecList(all);
  FreeMemAndClear(ZipArchive.comment, ZipArchive.commentSize);
  ZipArchive.commentSize = 0;
  if (ok)
    CommitRewrite();
  else
    AbortEngineRewrite(R.txn);
}

}  // namespace zipw
