// The add: files found on disk packed (deflated, or stored when that is not smaller) into new
// members behind the kept ones.
#include <algorithm>
#include <cstring>
#include <vector>

#include "zip/deflate/deflate.h"
#include "zip/ziprewriteint.h"

namespace zipw {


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
bool CompressMember(ZipEntry& entry, bool keepStamp) {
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

  if (ZipDeflate(ZipArchive.DeflateLevel) != 0) return false;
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
      present = !e->fullName() && WithBackslashes(e->name) == fullName;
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

}  // namespace zipw

uint16_t ZipAddMembers(const Text& spec) {
  RewritePlan plan;
  plan.add.push_back(spec);
  zipw::RunPlan(plan, zipw::PlanOptions{});
  return ArchiveStatus;
}
