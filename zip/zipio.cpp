// The ZIP engine's buffered readers and writers: member input, the output writer, the stored
// copy, and the archive writer, copy and skips of a rewrite.
//
// A short read: the archive file may end before a member's recorded compressed size. The
// readers then treat the member's input as over: input remaining becomes 0 and ArchiveStatus
// 100 (read past end). ReadByte hands out the bytes that did arrive and sets the end of input
// when they are used up (at once when none arrived), so a decoder stops instead of asking for
// the same bytes again; CopyStored writes what arrived and stops; CopyArchiveBytes gives false.
// A read error is handled the same way with the error's own code. The first failure of a
// member is the one kept: a later flush or read that succeeds does not clear it.
//
// The output limit: an extraction sets the member's declared size as the most its output may
// take. The writer and the stored copy write up to it and no further; a byte beyond it makes
// the member bad data (9964), which ends the member like any other failure.
#include "zip/zipio.h"

#include "arcsupport/arcsupport.h"

thread_local constinit ZipIoState ZipIo;

DosFile ZipNewArchiveFile;
DosFile ZipOutputFile;
DosFile ZipSourceFile;

namespace {

inline void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
  Put16(p, static_cast<uint16_t>(v));
  Put16(p + 2, static_cast<uint16_t>(v >> 16));
}
inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(Get16(p)) | static_cast<uint32_t>(Get16(p + 2)) << 16;
}

// Input remaining as the unsigned count it stands for.
inline uint32_t Remaining() { return static_cast<uint32_t>(ZipIo.inputRemaining); }

inline uint32_t InputChunk() {
  uint32_t r = Remaining();
  return r < kZipInputSize ? r : static_cast<uint32_t>(kZipInputSize);
}

inline void FailOnce(uint16_t code) {
  if (ArchiveStatus == 0) ArchiveStatus = code;
}

uint16_t FileRead(void* ctx, uint8_t* buf, uint32_t n, uint32_t* got) {
  return DosRead(*static_cast<DosFile*>(ctx), buf, n, got);
}
uint16_t FileWrite(void* ctx, const uint8_t* buf, uint32_t n, uint32_t* put) {
  return DosWrite(*static_cast<DosFile*>(ctx), buf, n, put);
}

// The member's output through the I/O state's sink (ZipOutputFile when none is set).
inline uint16_t WriteUnpacked(const uint8_t* p, uint32_t n, uint32_t* put) {
  const ZipCodecOut& s = ZipIo.sink;
  return s.write ? s.write(s.ctx, p, n, put) : DosWrite(ZipOutputFile, p, n, put);
}

// How many of n more bytes the output may still take under the member's limit.
inline uint32_t OutputRoom(uint32_t n) {
  uint64_t room = ZipIo.outputLimit - ZipIo.outputWritten;
  return room < n ? static_cast<uint32_t>(room) : n;
}

// Writes n bytes of the member's output through the CRC, at most up to the member's limit;
// bytes beyond it make the member bad data. The first failure is kept.
void PutOutput(const uint8_t* p, uint32_t n) {
  ZipIoState& io = ZipIo;
  uint32_t k = OutputRoom(n);
  Crc32Update(io.crc, p, k);
  uint32_t put = 0;
  uint16_t rc = k ? WriteUnpacked(p, k, &put) : 0;
  if (rc == 0 && put < k) rc = kDosWriteFault;
  io.outputWritten += put;
  FailOnce(rc);
  // The data decodes to more than the member's declared size: it is damaged, and nothing
  // beyond that size ever reaches the disk.
  if (k < n) FailOnce(kStatusBadData);
}

}  // namespace

ZipCodecIn ZipFileSource(DosFile& f) {
  ZipCodecIn in;
  in.read = FileRead;
  in.ctx = &f;
  return in;
}

ZipCodecOut ZipFileSink(DosFile& f) {
  ZipCodecOut out;
  out.write = FileWrite;
  out.ctx = &f;
  return out;
}

uint16_t ZipReadPacked(uint8_t* buf, uint32_t n, uint32_t* got) {
  const ZipCodecIn& s = ZipIo.source;
  return s.read ? s.read(s.ctx, buf, n, got) : DosRead(ZipArchiveFile, buf, n, got);
}

void PackCentralRecord(const CentralRecord& r, uint8_t out[kCentralRecordSize]) {
  Put16(out + 0, r.versionMadeBy);
  Put16(out + 2, r.versionNeeded);
  Put16(out + 4, r.flags);
  Put16(out + 6, r.method);
  Put16(out + 8, r.modTime);
  Put16(out + 10, r.modDate);
  Put32(out + 12, r.crc32);
  Put32(out + 16, r.compressedSize);
  Put32(out + 20, r.uncompressedSize);
  Put16(out + 24, r.nameLength);
  Put16(out + 26, r.extraLength);
  Put16(out + 28, r.commentLength);
  Put16(out + 30, r.diskNumberStart);
  Put16(out + 32, r.internalAttributes);
  Put32(out + 34, r.externalAttributes);
  Put32(out + 38, r.localHeaderOffset);
}

void UnpackCentralRecord(const uint8_t in[kCentralRecordSize], CentralRecord& r) {
  r.versionMadeBy = Get16(in + 0);
  r.versionNeeded = Get16(in + 2);
  r.flags = Get16(in + 4);
  r.method = Get16(in + 6);
  r.modTime = Get16(in + 8);
  r.modDate = Get16(in + 10);
  r.crc32 = Get32(in + 12);
  r.compressedSize = Get32(in + 16);
  r.uncompressedSize = Get32(in + 20);
  r.nameLength = Get16(in + 24);
  r.extraLength = Get16(in + 26);
  r.commentLength = Get16(in + 28);
  r.diskNumberStart = Get16(in + 30);
  r.internalAttributes = Get16(in + 32);
  r.externalAttributes = Get32(in + 34);
  r.localHeaderOffset = Get32(in + 38);
  r.uncompressedHigh = 0;
  r.zip64Escapes = 0;
}

// --- Extraction side -------------------------------------------------------------------------

void StartMemberIO(uint32_t compressedSize, uint32_t /*uncompressedSize*/) {
  // The decoders take the uncompressed size from the current member record.
  ZipIo.inputIndex = kZipInputSize + 1;
  ZipIo.inputCount = 0;
  ZipIo.inputRemaining = static_cast<int32_t>(compressedSize);
  ZipIo.endOfInput = false;
  ZipIo.currentByte = 0;
  ZipIo.bitsLeft = 0;
  ZipIo.outputFill = 0;
  ZipIo.outputTotal = 0;
  ZipIo.outputWritten = 0;
  ZipIo.outputLimit = UINT64_MAX;
  ZipIo.crc = 0xFFFFFFFF;
}

void RefillInput() {
  ZipIoState& io = ZipIo;
  if (io.inputRemaining == 0) {
    io.endOfInput = true;
    io.inputIndex = io.inputCount + 1;
    return;  // the current byte keeps its value
  }
  uint32_t want = InputChunk();
  uint32_t got = 0;
  uint16_t rc = ZipReadPacked(io.input, want, &got);
  if (rc != 0 || got == 0) {
    // Nothing came: a read error, or the archive file ends before the member does.
    FailOnce(rc != 0 ? rc : static_cast<uint16_t>(kDosReadPastEnd));
    io.inputCount = 0;
    io.inputIndex = 1;
    io.inputRemaining = 0;
    io.endOfInput = true;
    return;
  }
  io.inputCount = got;
  if (got < want) {
    // The archive file ended inside the member: hand out what came, then the end of input.
    FailOnce(kDosReadPastEnd);
    io.inputRemaining = 0;
  } else {
    io.inputRemaining = static_cast<int32_t>(Remaining() - got);
  }
  io.currentByte = io.input[0];
  io.inputIndex = 2;
}

namespace {

// CRC, write, the member's size limit and error handling of a block of decoded bytes, for both
// output paths.
void WriteDecoded(const uint8_t* p, uint32_t n) {
  ZipIoState& io = ZipIo;
  PutOutput(p, n);
  if (ArchiveStatus != 0) {
    // Cut the input off so that every decoder runs out and stops: nothing more is read, and
    // what the input buffer still holds is dropped too.
    io.inputRemaining = 0;
    io.inputIndex = io.inputCount + 1;
  }
}

}  // namespace

void FlushOutput() {
  ZipIoState& io = ZipIo;
  const uint32_t n = io.outputFill;
  io.outputFill = 0;
  WriteDecoded(io.output, n);
}

void WriteOutput(const uint8_t* p, uint32_t n) {
  ZipIo.outputTotal += n;
  WriteDecoded(p, n);
}

namespace {

void CopyStoredBytes() {
  ZipIoState& io = ZipIo;
  while (Remaining() != 0 && ArchiveStatus == 0) {
    uint32_t want = InputChunk();
    uint32_t got = 0;
    uint16_t rc = ZipReadPacked(io.input, want, &got);
    if (rc != 0) {
      FailOnce(rc);
      break;
    }
    if (got != 0) {
      PutOutput(io.input, got);
      io.outputTotal += got;
      io.inputRemaining = static_cast<int32_t>(Remaining() - got);
    }
    if (got < want) {
      // The archive file ended inside the member.
      FailOnce(kDosReadPastEnd);
      io.inputRemaining = 0;
    }
  }
  io.outputFill = 0;
}

}  // namespace

uint16_t CopyStored() { return ZipDecodeRun(CopyStoredBytes); }

// --- Rewrite side ----------------------------------------------------------------------------

bool WriteArchive(const uint8_t* buf, uint32_t n) {
  ArchiveStatus = 0;
  if (n == 0) return true;
  uint32_t put = 0;
  uint16_t rc = DosWrite(ZipNewArchiveFile, buf, n, &put);
  if (rc == 0 && put < n) rc = kDosWriteFault;
  ArchiveStatus = rc;
  ZipIo.archiveWritten += put;
  return ArchiveStatus == 0;
}

bool CopyArchiveBytes(uint32_t n) {
  while (n > 0) {
    uint32_t chunk = n < kZipInputSize ? n : static_cast<uint32_t>(kZipInputSize);
    uint32_t got = 0;
    uint16_t rc = DosRead(ZipArchiveFile, ZipIo.input, chunk, &got);
    if (rc != 0) {
      ArchiveStatus = rc;
      return false;
    }
    if (!WriteArchive(ZipIo.input, got)) return false;
    if (got < chunk) {
      // The old archive ends before the bytes it is supposed to hold: the copy cannot be
      // completed, and a shorter copy would be a damaged archive.
      ArchiveStatus = kDosReadPastEnd;
      return false;
    }
    n -= chunk;
  }
  return true;
}

uint16_t SkipArchive(int32_t n) { return n > 0 ? DosSeekBy(ZipArchiveFile, n) : 0; }

uint16_t SkipNewArchive(int32_t n) { return n > 0 ? DosSeekBy(ZipNewArchiveFile, n) : 0; }
