// Rewriting a ZIP archive: a complete new archive is written under a temporary name of the run's
// own next to the archive (marked ".!!!") while the archive itself is only read, then the
// shared rewrite transaction (arcsupport/rewrite.h) puts it in the archive's place in one step,
// or erases it on any failure. The archive's name holds a complete archive at every moment.
#include <algorithm>
#include <cstring>
#include <vector>

#include "arcsupport/plan.h"
#include "arcsupport/rewrite.h"
#include "zip/deflate/deflate.h"
#include "zip/zip.h"
#include "zip/zipconsts.h"
#include "zip/zipint.h"

namespace {

// The input buffer of a rewrite. Kept members do not pass through it (the host copies them,
// see CopyOldBytes); it collects the small writes of the central directory.
constexpr uint32_t kBufferSize = 4096;

struct RewriteState {
  RewriteTxn txn;           // the names, and the new archive's creation
  uint8_t* buffer = nullptr;
  uint32_t bufferSize = 0;
  uint32_t pending = 0;     // bytes collected in buffer for the new archive (central directory)
  // Kept members whose rebuilt local header is byte for byte the old one are not copied one by
  // one: consecutive ones form a run of the old archive that is copied in one piece when
  // something else must be written (see CopyMember). The output is the same.
  uint32_t runFrom = 0;     // offset of the run in the old archive
  uint32_t runLength = 0;   // bytes of the run not yet copied
};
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
  if (ArchiveStatus == 0 && copied < n) ArchiveStatus = kDosReadPastEnd;  // the archive is cut short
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

// The name a member is written under, with its length. A name longer than 79 characters is
// written whole when it was read whole; the record's name length always says what is written.
struct NameOut {
  const uint8_t* bytes;
  uint16_t length;
};
NameOut EntryName(ZipEntry& e, Text& scratch) {
  if (e.fullName) return {e.fullName, e.record.nameLength};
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
  // A closed archive (its open failed, or it was closed since) is opened again by its name:
  // the rewrite works on the archive's name. The transaction's check refuses a file that is
  // not a sound ZIP archive before anything is created.
  if (!ZipArchiveFile.IsOpen()) {
    ArchiveStatus = DosOpenRegular(ZipArchiveFile, ZipArchive.name, DosMode::ReadWrite);
    if (ArchiveStatus != 0) return;
  }
  RewriteBegin(R.txn, NamesOf(ZipArchive.name), ZipNewArchiveFile);
}

// The old archive was only read: it stays open, unchanged, for the next operation.
void AbortRewrite() { RewriteAbort(R.txn); }

// The new archive takes the archive's place and becomes the archive file.
void CommitRewrite() {
  if (!RewriteCommit(R.txn, ZipArchiveFile)) {
    const uint16_t e = ArchiveStatus;
    RewriteAbort(R.txn);
    ArchiveStatus = e;
    return;
  }
  DosClose(ZipArchiveFile);
  ZipArchiveFile = ZipNewArchiveFile;
  ZipNewArchiveFile = DosFile{};
  ZipArchive.endPosition = -1;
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
  uint64_t total = uint64_t{kZipLocalHeaderSize} + oldNameLength + oldExtraLength + r.compressedSize;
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
  ArchiveStatus = DosSeek(ZipArchiveFile, r.localHeaderOffset + kZipLocalHeaderSize + oldNameLength);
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
    if (!e->extra) rec.extraLength = 0;
    if (!e->comment) rec.commentLength = 0;
    if (rec.zip64Escapes != 0) EscapeZip64Fields(rec, e->extra);
    uint8_t packed[kCentralRecordSize];
    PackCentralRecord(rec, packed);
    if (!Put(kZipCentralSig, 4) || !Put(packed, kCentralRecordSize) || !Put(name.bytes, name.length) ||
        !Put(e->extra, rec.extraLength) || !Put(e->comment, rec.commentLength))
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
  if (!Put(kZipEndSig, 4) || !Put(end, kZipEndRecordSize) || !Put(ZipArchive.comment, commentLength))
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
  uint16_t saved = ArchiveOptions;
  SetOptions(OptReadExtras | OptReadComments);
  ZipReadDirectory(dir, all);
  ArchiveOptions = saved;
  return ArchiveStatus == 0;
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
    AbortRewrite();
}

// Which members a delete by name drops: those the mask list matches, or those whose stored
// name equals a name (case ignored). They become the plan's positions once the old directory
// is read.
struct DropRule {
  const FileSpecList* masks = nullptr;
  const Text* exact = nullptr;
  bool Drops(const ZipEntry& e) const {
    if (exact) return UpcaseStr(e.name) == UpcaseStr(*exact);
    return MatchSpecList(e.name, *masks);
  }
};

}  // namespace

// The check opens the file as the engine's archive, so the engine's state is set aside for it
// and given back afterwards, the open archive's comment buffer included.
uint16_t ZipCheckArchive(const Text& path) {
  const ZipArchiveState savedArchive = ZipArchive;
  const DosFile savedFile = ZipArchiveFile;
  const uint16_t savedOptions = ArchiveOptions;
  const uint16_t savedStatus = ArchiveStatus;
  ZipArchive.comment = nullptr;
  ZipArchive.commentSize = 0;
  ZipArchiveFile = DosFile{};
  ClearOptions(OptReadExtras | OptReadComments);

  ZipOpen(path);
  uint16_t verdict = ArchiveStatus;
  if (verdict == 0) verdict = CheckLayout();  // no member at all is no damage
  ZipClose();

  ZipArchive = savedArchive;
  ZipArchiveFile = savedFile;
  ArchiveOptions = savedOptions;
  ArchiveStatus = savedStatus;
  return verdict;
}

void ZipLockArchive(const Text& name, uint32_t waitMs) { RewriteLock(NamesOf(name.first(kZipMaxName)), waitMs); }

void ZipRecoverArchive(const Text& name) { RewriteRecover(NamesOf(name.first(kZipMaxName))); }

// --- The add ---------------------------------------------------------------------------------

namespace {

// The compressors' output buffer and the input buffer; the input buffer also collects the
// central directory at the end, as the delete's copy buffer does.
bool GetAddBuffers() {
  if (!TryGetMem(ZipIo.output, kZipOutputSize)) {
    ArchiveStatus = kStatusNoMemory;
    return false;
  }
  if (!TryGetMem(ZipIo.input, kZipInputSize)) {
    FreeMemAndClear(ZipIo.output, kZipOutputSize);
    ArchiveStatus = kStatusNoMemory;
    return false;
  }
  R.buffer = ZipIo.input;
  R.bufferSize = kZipInputSize;
  R.pending = 0;
  return true;
}

void FreeAddBuffers() {
  FreeMemAndClear(ZipIo.output, kZipOutputSize);
  FreeMemAndClear(ZipIo.input, kZipInputSize);
  R.buffer = nullptr;
  R.bufferSize = 0;
  R.pending = 0;
}

// Two DOS names of one file. Names are compared without case (DOS names are
// case-insensitive, and the scan hands back upper-case names while the archive keeps the name
// it was opened with), and by the host file they stand for, so that the archive is never added
// to itself under another spelling of its path (relative, another drive letter).
bool SameFile(const Text& a, const Text& b) {
  if (UpcaseStr(WithBackslashes(a)) == UpcaseStr(WithBackslashes(b))) return true;
  std::string ha, hb;
  return DosHostPath(a, &ha) == 0 && DosHostPath(b, &hb) == 0 && ha == hb;
}

// A kept member's name as a disk name that may be opened: relative, without a drive, a root or
// a ".." part. Member names come from the uploaded archive, and opening a name such as
// C:\DEV\TTYS1 would touch a device (an open of a serial line waits for its carrier).
bool PlainRelativeName(const Text& name) {
  if (name.empty() || name[0] == '\\' || name.find(':') >= 0) return false;
  int start = 0;
  for (int i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '\\') {
      if (i - start == 2 && name[start] == '.' && name[start + 1] == '.') return false;
      start = i + 1;
    }
  }
  return true;
}

// Copies one kept member of an add. A disk file of the member's name is opened and closed
// again around the copy; only an open that fails in an unexpected way (not 2, 3, 5 or 15)
// stops the add.
bool CarryOver(ZipEntry& e) {
  Text diskName = WithBackslashes(e.name);
  DosFile f;
  // Names that are not plain relative names are not opened: as if no such path existed.
  ArchiveStatus = PlainRelativeName(diskName) ? DosOpenRegular(f, diskName, DosMode::ReadWrite)
                                              : kDosPathNotFound;
  uint16_t rc = ArchiveStatus;
  if (rc != 0 && rc != kDosFileNotFound && rc != kDosPathNotFound && rc != kDosAccessDenied &&
      rc != kDosInvalidDrive) {
    if (f.IsOpen()) DosClose(f);
    return false;
  }
  bool ok = CopyMember(e);
  if (f.IsOpen()) DosClose(f);
  return ok;
}

// One leading ".." (with the separator after it) is removed from a stored name.
Text SanitizeName(const Text& name) {
  if (TestOptions(OptStripDotDot) && name.size() >= 2 && name[0] == '.' && name[1] == '.') {
    int cut = name.size() >= 3 && (name[2] == '\\' || name[2] == '/') ? 3 : 2;
    return name.sub(cut, Text::kMax);
  }
  return name;
}

// Stores the source file: read from its first byte in blocks of the input buffer, through the
// CRC, into the new archive, which is cut off behind the stored data.
void StoreFile() {
  ArchiveStatus = DosSeek(ZipSourceFile, 0);
  if (ArchiveStatus != 0) return;
  ZipIo.crc = 0xFFFFFFFF;
  ZipIo.archiveWritten = 0;
  ZipCompress.bytesRead = 0;
  for (;;) {
    uint32_t got = 0;
    uint16_t rc = DosRead(ZipSourceFile, ZipIo.input, kZipInputSize, &got);
    // A read error fails the member: storing what came before it would record a wrong size.
    if (rc != 0) {
      ArchiveStatus = rc;
      return;
    }
    if (got != 0) {
      Crc32Update(ZipIo.crc, ZipIo.input, got);
      if (!WriteArchive(ZipIo.input, got)) return;
      ZipCompress.bytesRead += got;
    }
    if (got < kZipInputSize) break;
  }
  ZipCompress.method = kZipStored;
  ArchiveStatus = DosTruncate(ZipNewArchiveFile);
}

// Compresses the open source file into a new member at the new archive's position: room for
// the local header, the deflated data (or the stored file when deflating does not make it
// smaller), then the local header written by seeking back. The member takes the file's time
// stamp, or keeps its own (keepStamp: a member packed anew in its place).
bool CompressMember(ZipEntry& entry, bool keepStamp = false) {
  Text scratch;
  NameOut name = EntryName(entry, scratch);
  const uint16_t L = name.length;
  uint32_t headerPosition = 0;
  ArchiveStatus = DosTell(ZipNewArchiveFile, &headerPosition);
  if (ArchiveStatus != 0) return false;
  ArchiveStatus = SkipNewArchive(static_cast<int32_t>(kZipLocalHeaderSize + L));
  if (ArchiveStatus != 0) return false;
  uint32_t sourceSize = 0;
  ArchiveStatus = DosFileSize(ZipSourceFile, &sourceSize);
  if (ArchiveStatus != 0) return false;
  CentralRecord& r = entry.record;
  uint32_t stamp = static_cast<uint32_t>(r.modDate) << 16 | r.modTime;
  if (!keepStamp) DosGetFTime(ZipSourceFile, &stamp);
  r.versionNeeded = 10;
  r.flags = 0;
  r.method = kZipStored;
  r.modTime = static_cast<uint16_t>(stamp);
  r.modDate = static_cast<uint16_t>(stamp >> 16);
  r.crc32 = 0;
  r.compressedSize = 0;
  r.uncompressedSize = sourceSize;
  r.nameLength = L;
  r.extraLength = 0;
  r.localHeaderOffset = 0;

  ZipDeflate(ZipArchive.DeflateLevel);
  if (ArchiveStatus != 0) return false;
  // The member's size is what the compressor read (the file's size, unless it changed while it
  // was read): the record always describes the data written.
  uint32_t size = ZipCompress.bytesRead;
  if (ZipIo.archiveWritten >= size) {
    ArchiveStatus = DosSeek(ZipNewArchiveFile, headerPosition);
    if (ArchiveStatus != 0) return false;
    ArchiveStatus = SkipNewArchive(static_cast<int32_t>(kZipLocalHeaderSize + L));
    if (ArchiveStatus != 0) return false;
    StoreFile();
    if (ArchiveStatus != 0) return false;
    size = ZipCompress.bytesRead;
  }
  uint32_t endPosition = 0;
  ArchiveStatus = DosTell(ZipNewArchiveFile, &endPosition);
  if (ArchiveStatus == 0) ArchiveStatus = DosSeek(ZipNewArchiveFile, headerPosition);
  if (ArchiveStatus != 0) return false;
  const uint16_t m = ZipCompress.method;
  if (m == kZipDeflated) {
    r.versionNeeded = 20;
    r.flags = ZipCompress.flags;
  } else {
    r.flags = 0;
  }
  r.method = ZipIo.archiveWritten == size ? kZipStored : m;
  r.crc32 = ~ZipIo.crc;
  r.compressedSize = ZipIo.archiveWritten;
  r.uncompressedSize = size;
  r.extraLength = 0;
  r.localHeaderOffset = headerPosition;

  uint8_t header[kZipLocalHeaderSize];
  BuildLocalHeader(r, header);
  if (!WriteArchive(header, kZipLocalHeaderSize) || !WriteArchive(name.bytes, L)) return false;
  ArchiveStatus = DosSeek(ZipNewArchiveFile, endPosition);
  return ArchiveStatus == 0;
}

// Adds the files the specification finds, after the old members, in the order found.
bool AddFiles(ZipDirectory& dir, const FileSpecList& addList, FileSpecList& found) {
  ScanSpecFiles(addList, found);
  if (ArchiveStatus != 0) return false;  // 2 when no file matches
  if (!FlushRun()) return false;
  for (const FileSpec* f = found.head; f; f = f->next) {
    if (DosStopSignal() != 0) {
      ArchiveStatus = kStatusStopped;
      return false;
    }
    Text dirPart = HeapText(f->dir);
    // A file without an extension is named without a dot: the member takes the file's name.
    Text file = f->extMask.empty() ? f->nameMask : f->nameMask + "." + f->extMask;
    Text fullName = dirPart + file;
    Text asFound = AddBackslash(dirPart) + file;
    if (SameFile(asFound, ZipArchive.name) || RewriteOwnsFile(R.txn, asFound))
      continue;  // the archive never adds itself, nor its old copy, nor the new archive
    bool present = false;
    for (const ZipEntry* e = dir.head; e && !present; e = e->next)
      present = !e->fullName && WithBackslashes(e->name) == fullName;
    if (present) continue;
    const bool room = dir.count < UINT32_MAX;
    if (!room || !AppendEntry(dir, CentralRecord{}, nullptr, nullptr, nullptr, fullName)) {
      ArchiveStatus = kStatusNoMemory;
      return false;
    }
    ZipEntry& entry = *dir.tail;
    entry.added = true;
    ArchiveStatus = DosOpenRegular(ZipSourceFile, fullName, DosMode::ReadWrite);
    if (ArchiveStatus != 0) return false;
    entry.name = SanitizeName(fullName).first(kZipMaxName);
    bool ok = CompressMember(entry);
    CentralRecord& r = entry.record;
    r.versionMadeBy = 20;
    r.commentLength = 0;
    r.diskNumberStart = 0;
    r.internalAttributes = ZipCompress.textFlag;
    DosClose(ZipSourceFile);
    uint8_t attr = 0;
    DosGetAttr(fullName, &attr);
    r.externalAttributes = attr;
    if (!ok || ArchiveStatus != 0) return false;
  }
  return true;
}

// A stale Zip64 block goes from a replaced member's central extra field (its new sizes and
// offset fit their 32-bit fields); every other block stays as it stands. The buffer is
// allocated anew at the new length, so that the entry frees what it holds.
bool DropZip64Block(ZipEntry& e) {
  if (!e.extra) return true;
  const uint32_t n = e.record.extraLength;
  std::vector<uint8_t> kept;
  uint32_t at = 0;
  while (at + 4 <= n) {
    const uint32_t length = GetLE16(e.extra + at + 2);
    if (length > n - at - 4) break;  // a damaged tail is kept as it stands
    if (GetLE16(e.extra + at) != kZipExtraZip64)
      kept.insert(kept.end(), e.extra + at, e.extra + at + 4 + length);
    at += 4 + length;
  }
  kept.insert(kept.end(), e.extra + at, e.extra + n);
  if (kept.size() == n) return true;
  uint8_t* fresh = nullptr;
  if (!kept.empty() && !TryGetMem(fresh, kept.size())) {
    ArchiveStatus = kStatusNoMemory;
    return false;
  }
  if (fresh) std::memcpy(fresh, kept.data(), kept.size());
  FreeMemAndClear(e.extra, n);
  e.extra = fresh;
  e.record.extraLength = static_cast<uint16_t>(kept.size());
  return true;
}

// Packs the file anew in the member's place, as an add packs it: the member keeps its stored
// name (the whole of it), comment, time stamp, external attributes, version made by and the
// flag of its name's encoding; its sizes, CRC, method, the other flags, the version needed
// and the text flag are the new data's. No data descriptor; the local header has no extra
// field.
bool ReplaceMember(ZipEntry& e, const Text& file) {
  if (!FlushRun() || !DropZip64Block(e)) return false;
  ArchiveStatus = DosOpenRegular(ZipSourceFile, file, DosMode::ReadOnly);
  if (ArchiveStatus != 0) return false;
  const CentralRecord old = e.record;
  bool ok = CompressMember(e, true);
  DosClose(ZipSourceFile);
  CentralRecord& r = e.record;
  r.extraLength = old.extraLength;  // what the central record keeps (the entry holds it)
  r.flags |= old.flags & kZipFlagUtf8;
  const uint16_t textFlag = ZipCompress.textFlag;
  r.internalAttributes = static_cast<uint16_t>((old.internalAttributes & ~1u) | textFlag);
  r.diskNumberStart = 0;
  r.zip64Escapes = 0;
  r.uncompressedHigh = 0;
  return ok && ArchiveStatus == 0;
}

// The steps of the member walk (arcsupport/plan.h) over the old directory.
struct ZipSteps {
  using Member = ZipEntry*;
  ZipDirectory& dir;
  ZipEntry* cursor;
  bool carryOver;  // an add's copy (CarryOver)

  static uint16_t Failed() { return ArchiveStatus != 0 ? ArchiveStatus : uint16_t{kStatusBadData}; }
  bool Next(Member& m, uint16_t&) {
    if (!cursor) return false;
    m = cursor;
    cursor = cursor->next;
    return true;
  }
  uint32_t Position(const Member& m) const { return m->record.localHeaderOffset; }
  uint16_t Copy(Member& m) { return (carryOver ? CarryOver(*m) : CopyMember(*m)) ? 0 : Failed(); }
  uint16_t Replace(Member& m, const Text& file) { return ReplaceMember(*m, file) ? 0 : Failed(); }
  void Dropped(Member& m) { RemoveEntry(dir, m); }
};

// How a rewrite takes its plan beyond the positions and files it gives.
struct PlanOptions {
  const DropRule* rule = nullptr;  // members dropped by name, found in the old directory
  bool strict = false;             // a position that names no member is refused (9964)
};

// Whether every position of the plan names a member of the old directory.
bool PositionsKnown(const RewritePlan& plan, const ZipDirectory& dir) {
  std::vector<uint32_t> at;
  at.reserve(dir.count);
  for (const ZipEntry* e = dir.head; e; e = e->next) at.push_back(e->record.localHeaderOffset);
  std::sort(at.begin(), at.end());
  for (uint32_t p : plan.drop)
    if (!std::binary_search(at.begin(), at.end(), p)) return false;
  for (const ReplacedMember& r : plan.replace)
    if (!std::binary_search(at.begin(), at.end(), r.position)) return false;
  return true;
}

// Adds the files of one add specification (cut to 79 characters, taken as a mask).
bool AddSpecification(ZipDirectory& dir, const Text& spec) {
  FileSpecList list, found;
  InitSpecList(list);
  InitSpecList(found);
  bool ok = AddMaskSpec(spec.first(kZipMaxName), list);
  if (!ok)
    ArchiveStatus = kStatusNoMemory;
  else
    ok = AddFiles(dir, list, found);
  FreeSpecList(found);
  FreeSpecList(list);
  return ok;
}

// Every rewrite of the engine: the old members walked in order, each kept (copied byte for
// byte), dropped or packed anew as the plan says, then the plan's files added, the central
// directory written and the transaction committed; on any failure it is aborted and the
// archive is as it was. The deletes and the add are plans of one kind each.
void RunPlan(RewritePlan plan, const PlanOptions& how) {
  ArchiveStatus = 0;
  if (!ZipRewriteSupported()) return;
  plan.Normalise();
  const bool packs = !plan.replace.empty() || !plan.add.empty();
  R.runLength = 0;
  if (!(packs ? GetAddBuffers() : GetCopyBuffer())) return;
  ZipDirectory dir;
  ZipInitDirectory(dir);
  FileSpecList all;
  InitSpecList(all);
  bool ok = false;
  BeginRewrite();
  if (ArchiveStatus == 0 && ReadOldDirectory(dir, all)) {
    ok = true;
    if (how.rule) {
      for (const ZipEntry* e = dir.head; e; e = e->next)
        if (how.rule->Drops(*e)) plan.drop.push_back(e->record.localHeaderOffset);
      plan.Normalise();
    }
    if (how.strict && !PositionsKnown(plan, dir)) {
      ArchiveStatus = kStatusBadData;  // a caller's fault: nothing is dropped on a guess
      ok = false;
    }
    if (ok) {
      ZipSteps steps{dir, dir.head, !plan.add.empty()};
      const uint16_t walked = WalkMembers(plan, steps);
      if (walked != 0) ArchiveStatus = walked;
      ok = walked == 0;
    }
    for (size_t k = 0; ok && k < plan.add.size(); ++k) ok = AddSpecification(dir, plan.add[k]);
    ok = ok && FlushRun() && WriteCentralDirectory(dir) && ArchiveStatus == 0;
  }
  if (ZipSourceFile.IsOpen()) DosClose(ZipSourceFile);
  if (packs)
    FreeAddBuffers();
  else
    FreeCopyBuffer();
  FinishRewrite(ok, dir, all);
}

}  // namespace

uint16_t ZipRewrite(const RewritePlan& plan) {
  ArchiveStatus = 0;
  if (plan.Empty()) return 0;
  PlanOptions how;
  how.strict = true;
  RunPlan(plan, how);
  return ArchiveStatus;
}

void ZipDeleteMembers(const Text& spec) {
  FileSpecList list;
  InitSpecList(list);
  if (AddMaskSpec(spec.first(kZipMaxName), list)) {
    DropRule rule;
    rule.masks = &list;
    PlanOptions how;
    how.rule = &rule;
    RunPlan(RewritePlan{}, how);
  } else {
    ArchiveStatus = kStatusNoMemory;
  }
  FreeSpecList(list);
}

void ZipDeleteNamedMembers(const Text& name) {
  DropRule rule;
  rule.exact = &name;
  PlanOptions how;
  how.rule = &rule;
  RunPlan(RewritePlan{}, how);
}

// Positions that name no member drop nothing, and no position at all copies every member.
void ZipDeleteEntries(const uint32_t* localHeaderOffsets, size_t count) {
  RewritePlan plan;
  plan.drop.assign(localHeaderOffsets, localHeaderOffsets + count);
  RunPlan(plan, PlanOptions{});
}

void ZipAddMembers(const Text& spec) {
  RewritePlan plan;
  plan.add.push_back(spec);
  RunPlan(plan, PlanOptions{});
}
