// ZIP member extraction: the loop over a directory, the output names, the checks that refuse a
// member, and the per-member driver around the decoders.
#include "zip/inflate/inflate.h"
#include "zip/legacy/legacy.h"
#include "zip/zip.h"
#include "zip/zipconsts.h"
#include "zip/zipint.h"

Text OutputName(const Text& storedName) {
  Text n = storedName.first(kZipMaxName);
  for (int i = 0; i < n.size(); ++i)
    if (n[i] == '/') n[i] = '\\';
  // Only the last part of the name: nothing is ever written outside the current directory.
  return BaseName(n);
}

namespace {

void RunDecoder(uint16_t method) {
  switch (method) {
    case kZipStored:
      CopyStored();
      break;
    case kZipShrunk:
      ZipUnshrink();
      break;
    case kZipImploded:
      ZipExplode();
      break;
    case kZipDeflated:
      ZipInflate();
      break;
    case kZipDeflate64:
      ZipInflate64();
      break;
    default:  // 2 to 5, reduced; the others were refused before
      ZipExpand();
      break;
  }
}

}  // namespace

void ZipExtractEntry(const CentralRecord& record, const Text& outputName) {
  Text name = outputName.first(kZipMaxName);
  ArchiveStatus = 0;
  // A directory entry (a stored name ending in a slash) has no file part: it is skipped with
  // status 0 and nothing is created, since extraction makes no directories.
  if (name.empty()) return;
  ZipIo.member = record;
  StartMemberIO(record.compressedSize, record.uncompressedSize);
  const uint8_t maxVersion = record.method == kZipDeflate64 ? kZipMaxVersionDeflate64 : kZipMaxVersion;
  if ((record.versionNeeded & 0xFF) > maxVersion || record.method == kZipTokenized ||
      record.method > kZipDeflate64) {
    ArchiveStatus = kStatusUnsupported;
    return;
  }
  if (record.flags & kZipFlagEncrypted) {
    ArchiveStatus = kStatusEncrypted;
    return;
  }
  uint8_t* output = nullptr;
  uint8_t* input = nullptr;
  auto release = [&] {
    FreeMemAndClear(input, kZipInputSize);
    FreeMemAndClear(output, kZipOutputSize);
    ZipIo.input = nullptr;
    ZipIo.output = nullptr;
  };
  if (!TryGetMem(output, kZipOutputSize) || !TryGetMem(input, kZipInputSize)) {
    ArchiveStatus = kStatusNoMemory;
    release();
    return;
  }
  ZipIo.output = output;
  ZipIo.input = input;

  uint32_t remembered = 0;
  ArchiveStatus = DosTell(ZipArchiveFile, &remembered);
  if (ArchiveStatus == 0) ArchiveStatus = DosSeek(ZipArchiveFile, record.localHeaderOffset + 4);
  CentralRecord local;
  Text localName;
  if (ArchiveStatus != 0 || !ReadLocalHeader(local, localName)) {
    release();
    return;
  }
  CreateOutputFile(ZipOutputFile, name);
  if (ArchiveStatus != 0) {
    uint16_t e = ArchiveStatus;
    if (e != kDosPathNotFound && e != kDosInvalidDrive && e != kDosWriteFault && e != kDosDriveNotReady)
      ArchiveStatus = kStatusCannotCreate;
    DosSeek(ZipArchiveFile, remembered);
    release();
    return;
  }
  RunDecoder(record.method);
  if (ZipIo.outputFill > 0 && ArchiveStatus == 0) FlushOutput();
  DosSetFTime(ZipOutputFile, (static_cast<uint32_t>(record.modDate) << 16) | record.modTime);
  uint16_t closed = DosClose(ZipOutputFile);
  if (ArchiveStatus == 0) ArchiveStatus = closed;
  if (ArchiveStatus != 0) DosErase(name);
  uint16_t back = DosSeek(ZipArchiveFile, remembered);
  if (ArchiveStatus == 0) ArchiveStatus = back;
  if (ArchiveStatus == 0 && ~ZipIo.crc != record.crc32) ArchiveStatus = kStatusCrc;
  release();
}

void ZipExtractMembers(const ZipDirectory& dir) {
  ArchiveStatus = 0;
  for (const ZipEntry* e = dir.head; e && ArchiveStatus == 0; e = e->next) {
    if (!e->selected) continue;
    ZipExtractEntry(e->record, OutputName(e->name));
  }
}
