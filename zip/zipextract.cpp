// ZIP member extraction: the loop over a directory, the output names, the checks that refuse a
// member, and the per-member driver around the decoders.
#include "zip/zip.h"
#include "zip/zipconsts.h"
#include "zip/zipint.h"
#include "zip/zipmethods.h"

Text OutputName(const Text& storedName) {
  // A stored name ends at its first NUL.
  int nul = storedName.find('\0');
  Text n = storedName.first(nul >= 0 && nul < static_cast<int>(kZipMaxName) ? nul : kZipMaxName);
  for (int i = 0; i < n.size(); ++i)
    if (n[i] == '/') n[i] = '\\';
  // Only the last part of the name: nothing is ever written outside the current directory.
  return BaseName(n);
}

namespace {

// The format versions the engine reads: up to the method's own (2.0; Deflate64 2.1, BZip2
// 4.6), and 4.5, whose Zip64 sizes and offsets the directory reader has taken into the record.
bool VersionKnown(uint16_t versionNeeded, const ZipMethod& m) {
  uint8_t v = static_cast<uint8_t>(versionNeeded & 0xFF);
  return v <= m.mostVersion || v == kZipVersionZip64;
}

void ExtractEntry(ZipEngine& z, const CentralRecord& record, const Text& outputName,
                  uint16_t options = ArchiveOptions) {
  Text name = outputName.first(kZipMaxName);
  ArchiveStatus = 0;
  // A directory entry (a stored name ending in a slash) has no file part: it is skipped with
  // status 0 and nothing is created, since extraction makes no directories.
  if (name.empty()) return;
  ZipIo.member = record;
  StartMemberIO(record.compressedSize, record.uncompressedSize);
  // A member larger than 4 GiB - 1 (a Zip64 size) cannot become a host file: refused whole
  // rather than cut short.
  const ZipMethod* method = ZipFindMethod(record.method);
  if (!method || !VersionKnown(record.versionNeeded, *method) || record.uncompressedHigh != 0) {
    ArchiveStatus = kStatusUnsupported;
    return;
  }
  if (record.flags & kZipFlagEncrypted) {
    ArchiveStatus = kStatusEncrypted;
    return;
  }
  uint8_t* output = nullptr;
  uint8_t* input = nullptr;
  DosFile out;  // the member's output file
  auto release = [&] {
    FreeMemAndClear(input, kZipInputSize);
    FreeMemAndClear(output, kZipOutputSize);
    ZipIo.input = nullptr;
    ZipIo.output = nullptr;
    ZipIo.source = ZipCodecIn{};
    ZipIo.sink = ZipCodecOut{};
  };
  if (!TryGetMem(output, kZipOutputSize) || !TryGetMem(input, kZipInputSize)) {
    ArchiveStatus = kStatusNoMemory;
    release();
    return;
  }
  ZipIo.output = output;
  ZipIo.input = input;
  // The decoders read the engine's archive and write the member's file through these alone.
  ZipIo.source = ZipFileSource(z.file);
  ZipIo.sink = ZipFileSink(out);

  uint32_t remembered = 0;
  ArchiveStatus = DosTell(z.file, &remembered);
  if (ArchiveStatus != 0 || !ZipSeekMemberData(z, record)) {
    release();
    return;
  }
  ArchiveStatus = CreateOutputFile(out, name, options);
  if (ArchiveStatus != 0) {
    uint16_t e = ArchiveStatus;
    if (e != kDosPathNotFound && e != kDosInvalidDrive && e != kDosWriteFault &&
        e != kDosDriveNotReady)
      ArchiveStatus = kStatusCannotCreate;
    DosSeek(z.file, remembered);
    release();
    return;
  }
  // Nothing beyond the declared size is ever written: more data is a damaged member.
  ZipIo.outputLimit = record.uncompressedSize;
  method->decode();
  if (ZipIo.outputFill > 0 && ArchiveStatus == 0) FlushOutput();
  DosSetFTime(out, (static_cast<uint32_t>(record.modDate) << 16) | record.modTime);
  uint16_t closed = DosClose(out);
  if (ArchiveStatus == 0) ArchiveStatus = closed;
  if (ArchiveStatus != 0) DosErase(name);
  uint16_t back = DosSeek(z.file, remembered);
  if (ArchiveStatus == 0) ArchiveStatus = back;
  if (ArchiveStatus == 0 && ~ZipIo.crc != record.crc32) ArchiveStatus = kStatusCrc;
  release();
}

}  // namespace

uint16_t ZipExtractEntry(const CentralRecord& record, const Text& outputName) {
  return ZipExtractEntry(ZipDefaultEngine(), record, outputName);
}

uint16_t ZipExtractEntry(ZipEngine& z, const CentralRecord& record, const Text& outputName) {
  ExtractEntry(z, record, outputName);
  return ArchiveStatus;
}

uint16_t ZipExtractEntry(const CentralRecord& record, const Text& outputName, uint16_t options) {
  ExtractEntry(ZipDefaultEngine(), record, outputName, options);
  return ArchiveStatus;
}

uint16_t ZipExtractMembers(const ZipDirectory& dir) {
  return ZipExtractMembers(ZipDefaultEngine(), dir);
}

uint16_t ZipExtractMembers(ZipEngine& z, const ZipDirectory& dir) {
  ArchiveStatus = 0;
  for (const ZipEntry* e = dir.head; e && ArchiveStatus == 0; e = e->next) {
    if (!e->selected) continue;
    ExtractEntry(z, e->record, OutputName(e->name));
  }
  return ArchiveStatus;
}
