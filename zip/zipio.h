// The ZIP engine's byte I/O: one engine-wide state shared by the extraction driver, the
// decoders and the compressors. One member is processed at a time.
#pragma once

#include <cstddef>
#include <cstdint>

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
  uint32_t externalAttributes = 0;
  uint32_t localHeaderOffset = 0;
};
constexpr size_t kCentralRecordSize = 42;
void PackCentralRecord(const CentralRecord& r, uint8_t out[kCentralRecordSize]);
void UnpackCentralRecord(const uint8_t in[kCentralRecordSize], CentralRecord& r);

constexpr size_t kZipInputSize = 4096;
constexpr size_t kZipOutputSize = 8193;

// Engine I/O state (one set).
struct ZipIoState {
  uint8_t* input = nullptr;   // input buffer, kZipInputSize bytes
  uint8_t* output = nullptr;  // output buffer, kZipOutputSize bytes
  uint32_t inputIndex = 0;    // 1-based position of the next byte; above inputCount when used up
  uint32_t inputCount = 0;
  int32_t inputRemaining = 0;  // compressed bytes of the member not yet read from the archive
  bool endOfInput = false;
  uint8_t currentByte = 0;
  uint8_t bitsLeft = 0;
  uint32_t outputFill = 0;
  uint32_t outputTotal = 0;  // bytes handed to WriteByte for the current member
  uint32_t crc = 0xFFFFFFFF;  // running CRC-32 register, uncomplemented
  uint32_t archiveWritten = 0;
  CentralRecord member;  // the current member record during an extraction
};
extern ZipIoState ZipIo;

// Files of the engine: the open archive, the new archive of a rewrite, the output file of an
// extraction and the source file of an add.
extern DosFile ZipArchiveFile;
extern DosFile ZipNewArchiveFile;
extern DosFile ZipOutputFile;
extern DosFile ZipSourceFile;

void Crc32Update(uint32_t& reg, const uint8_t* buf, size_t n);

// Extraction side.
void StartMemberIO(uint32_t compressedSize, uint32_t uncompressedSize);
void ReadByte();                // makes the next compressed byte ZipIo.currentByte
uint16_t ReadBits(uint8_t n);   // 1..16 bits, least significant first
void WriteByte(uint8_t b);      // hands one decoded byte to the output writer
void FlushOutput();
void CopyStored();

// Rewrite side.
bool WriteArchive(const uint8_t* buf, uint32_t n);
bool CopyArchiveBytes(uint32_t n);
uint16_t SkipArchive(int32_t n);
uint16_t SkipNewArchive(int32_t n);
