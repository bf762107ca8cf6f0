// The ZIP engine's byte I/O: one state a thread shared by the extraction driver, the decoders
// and the compressors. One member is processed at a time on each thread.
//
// The hot operations (ReadByte, ReadBits, WriteByte) are inline: the decoders call them once
// per bit group or byte, and only the block transfers (refill, flush) leave the header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "arcsupport/arcsupport.h"
#include "dos/dos.h"

// The 42 bytes that follow a central directory header's signature, field by field. Bytes 2 to
// 27 have the layout of the 26 bytes after a local header's signature.
struct CentralRecord {
  uint16_t versionMadeBy = 0;
  uint16_t versionNeeded = 0;  // low byte: format version times ten
  uint16_t flags = 0;          // bit 0: encrypted
  uint16_t method = 0;
  uint16_t modTime = 0;  // DOS packed
  uint16_t modDate = 0;  // DOS packed
  uint32_t crc32 = 0;
  uint32_t compressedSize = 0;
  uint32_t uncompressedSize = 0;
  uint16_t nameLength = 0;
  uint16_t extraLength = 0;
  uint16_t commentLength = 0;
  uint16_t diskNumberStart = 0;
  uint16_t internalAttributes = 0;  // bit 0: text
  // Not part of the 42 bytes: which fields held the Zip64 escape and took their values from
  // the extra field's Zip64 block (kZip64Has...), so that a rewrite writes them back the same
  // way, the block as it stands but for the offset, which it updates.
  uint8_t zip64Escapes = 0;
  uint32_t externalAttributes = 0;
  uint32_t localHeaderOffset = 0;
  // Not part of the 42 bytes: the high 32 bits of an uncompressed size that a Zip64 extra
  // field gives beyond 4 GiB - 1 (uncompressedSize then holds the low 32). No host file can
  // take such a member, so extraction refuses it; a listing shows the whole size.
  uint32_t uncompressedHigh = 0;
};
constexpr size_t kCentralRecordSize = 42;
// Little-endian, in the field order above (uncompressedHigh and zip64Escapes are not written;
// unpacking clears them).
void PackCentralRecord(const CentralRecord& r, uint8_t out[kCentralRecordSize]);
void UnpackCentralRecord(const uint8_t in[kCentralRecordSize], CentralRecord& r);

constexpr size_t kZipInputSize = 4096;
constexpr size_t kZipOutputSize = 8193;

// Where a decoder's packed bytes come from and where its unpacked bytes go: the decoders never
// see a host file. The extraction driver points them at its engine's archive file and at the
// member's output file; left unset they stand for the default engine's archive file
// (ZipArchiveFile) and ZipOutputFile, which a caller that drives a decoder by hand sets up.
struct ZipCodecIn {
  // Reads up to n bytes into buf: 0 with *got the count (short only where the source ends),
  // or the host's error.
  uint16_t (*read)(void* ctx, uint8_t* buf, uint32_t n, uint32_t* got) = nullptr;
  void* ctx = nullptr;
};
struct ZipCodecOut {
  // Writes n bytes: 0 with *put the count (short when the disk is full), or the host's error.
  uint16_t (*write)(void* ctx, const uint8_t* buf, uint32_t n, uint32_t* put) = nullptr;
  void* ctx = nullptr;
};
// A source and a sink over a host file of the caller's.
ZipCodecIn ZipFileSource(DosFile& f);
ZipCodecOut ZipFileSink(DosFile& f);

// Engine I/O state (one set).
struct ZipIoState {
  uint8_t* input = nullptr;   // input buffer, kZipInputSize bytes
  uint8_t* output = nullptr;  // output buffer, kZipOutputSize bytes
  uint32_t inputIndex = 0;    // 1-based position of the next byte; above inputCount when used up
  uint32_t inputCount = 0;
  // Compressed bytes of the member not yet read from the archive. The readers take the 32 bits
  // as unsigned, so a member of 2 GiB or more is read whole like any other.
  int32_t inputRemaining = 0;
  bool endOfInput = false;
  uint8_t currentByte = 0;
  uint8_t bitsLeft = 0;
  uint32_t outputFill = 0;
  uint32_t outputTotal = 0;  // bytes handed to WriteByte for the current member
  // Bytes of the current member written to the output file, and the most it may take: an
  // extraction never writes more than the member's declared size (StartMemberIO lifts the
  // limit; the extraction driver sets it). The first byte beyond it is bad data (9964).
  uint32_t outputWritten = 0;
  uint64_t outputLimit = UINT64_MAX;
  uint32_t crc = 0xFFFFFFFF;  // running CRC-32 register, uncomplemented
  uint32_t archiveWritten = 0;
  CentralRecord member;  // the current member record during an extraction
  ZipCodecIn source;     // the member's packed bytes (the decoders' input)
  ZipCodecOut sink;      // the member's unpacked bytes (the output writer's)
};
// One a thread: a member is decoded on the thread that extracts it, whichever engine record it
// comes from, so two threads extract at the same time. Constant-initialized, so that the hot
// paths reach it without a call.
extern thread_local constinit ZipIoState ZipIo;

// Files of the engine: the open archive, the new archive of a rewrite, the output file of an
// extraction and the source file of an add.
extern DosFile& ZipArchiveFile;  // the default engine's (ZipEngine::file, zip.h)
extern DosFile ZipNewArchiveFile;
extern DosFile ZipOutputFile;
extern DosFile ZipSourceFile;

// The standard CRC-32 of the ZIP format (reflected, polynomial 0xEDB88320), over whole blocks.
// The register is kept uncomplemented: start at 0xFFFFFFFF, complement at the end.
void Crc32Update(uint32_t& reg, const uint8_t* buf, size_t n);

// Extraction side.
void StartMemberIO(uint32_t compressedSize, uint32_t uncompressedSize);
inline void ReadByte();         // makes the next compressed byte ZipIo.currentByte
inline uint16_t ReadBits(uint8_t n);  // 1..16 bits, least significant first
inline void WriteByte(uint8_t b);  // hands one decoded byte to the output writer
void FlushOutput();
// Hands n decoded bytes to the output writer in one piece, as n WriteByte calls with their
// flushes would: counted in output total, run through the CRC register, written to the output
// file. For decoders that keep their output elsewhere and leave the output buffer empty.
void WriteOutput(const uint8_t* p, uint32_t n);
// The stored method: the member's bytes copied as they stand; its status.
uint16_t CopyStored();

// One decoder's run over the member at hand, its status returned: the status starts at 0 (the
// first failure of the member is kept, see zipio.cpp), the decoder runs, and what it left in
// the output buffer is flushed. The status is in ArchiveStatus too.
template <class Decode>
inline uint16_t ZipDecodeRun(Decode decode) {
  ArchiveStatus = 0;
  decode();
  if (ZipIo.outputFill > 0 && ArchiveStatus == 0) FlushOutput();
  return ArchiveStatus;
}

// Reads up to n packed bytes of the member from the I/O state's source (ZipCodecIn); for the
// decoders that stage their own input.
uint16_t ZipReadPacked(uint8_t* buf, uint32_t n, uint32_t* got);

// The slow half of ReadByte: the input buffer is used up, so read the next block of the member
// from the archive, or note the end of input.
void RefillInput();

// Rewrite side.
bool WriteArchive(const uint8_t* buf, uint32_t n);
bool CopyArchiveBytes(uint32_t n);
uint16_t SkipArchive(int32_t n);
uint16_t SkipNewArchive(int32_t n);

// --- Inline hot paths ------------------------------------------------------------------------

inline void ReadByte() {
  ZipIoState& io = ZipIo;
  if (io.inputIndex <= io.inputCount) {
    io.currentByte = io.input[io.inputIndex - 1];
    ++io.inputIndex;
    return;
  }
  RefillInput();
}

// Bits come least significant first. Taking a group that ends exactly at a byte's end leaves
// bits left at 0 without touching the next byte, so the end of input is noticed only when a
// bit beyond the member's last byte is really wanted. After the end of input the current byte
// keeps its value and bits left is set to 8 as if a byte had come.
[[gnu::always_inline]] inline uint16_t ReadBits(uint8_t n) {
  ZipIoState& io = ZipIo;
  unsigned left = io.bitsLeft;
  uint32_t cur = io.currentByte;
  if (n < left) {
    io.currentByte = static_cast<uint8_t>(cur >> n);
    io.bitsLeft = static_cast<uint8_t>(left - n);
    return static_cast<uint16_t>(cur & ((1u << n) - 1));
  }
  if (n == left) {
    io.currentByte = 0;
    io.bitsLeft = 0;
    return static_cast<uint16_t>(cur);
  }
  if (io.inputIndex < io.inputCount) {
    // Two more bytes in the buffer hold the rest of any group: take them at once. The state
    // ends as the byte-by-byte steps below leave it.
    const uint8_t* in = io.input + io.inputIndex - 1;
    uint32_t acc = (left ? cur : 0) | static_cast<uint32_t>(in[0]) << left |
                   static_cast<uint32_t>(in[1]) << (left + 8);
    unsigned r = n - left;  // bits taken from the buffer, 1 to 16
    unsigned whole = r >> 3, part = r & 7;
    if (part == 0) {
      io.currentByte = 0;
      io.bitsLeft = 0;
      io.inputIndex += whole;
    } else {
      io.currentByte = static_cast<uint8_t>(in[whole] >> part);
      io.bitsLeft = static_cast<uint8_t>(8 - part);
      io.inputIndex += whole + 1;
    }
    return static_cast<uint16_t>(acc & ((1u << n) - 1));
  }
  if (left == 0) {
    ReadByte();
    io.bitsLeft = 8;
    left = 8;
    cur = io.currentByte;
    if (n < left) {
      io.currentByte = static_cast<uint8_t>(cur >> n);
      io.bitsLeft = static_cast<uint8_t>(left - n);
      return static_cast<uint16_t>(cur & ((1u << n) - 1));
    }
    if (n == left) {
      io.currentByte = 0;
      io.bitsLeft = 0;
      return static_cast<uint16_t>(cur);
    }
  }
  uint32_t result = cur;  // the k bits left are the low bits of the result
  unsigned got = left;
  for (;;) {
    ReadByte();
    cur = io.currentByte;
    unsigned need = n - got;
    if (need < 8) {
      result |= (cur & ((1u << need) - 1)) << got;
      io.currentByte = static_cast<uint8_t>(cur >> need);
      io.bitsLeft = static_cast<uint8_t>(8 - need);
      return static_cast<uint16_t>(result);
    }
    result |= cur << got;
    if (need == 8) {
      io.currentByte = 0;
      io.bitsLeft = 0;
      return static_cast<uint16_t>(result);
    }
    got += 8;
  }
}

inline void WriteByte(uint8_t b) {
  ZipIoState& io = ZipIo;
  io.output[io.outputFill] = b;
  ++io.outputTotal;
  if (++io.outputFill == kZipOutputSize) FlushOutput();
}
