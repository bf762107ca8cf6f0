// The ZIP engine's byte I/O: CRC-32 against zlib, the member reader and bit reader against a
// reference bit model, the output writer's flush points, the stored copy, the archive writer,
// and the failures (short archive, full disk).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "arcsupport/arcsupport.h"
#include "dos/dos.h"
#include "support/tempdir.h"
#include "zip/zipint.h"
#include "zip/zipio.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

uint32_t ZlibCrc(const Bytes& b) {
  return static_cast<uint32_t>(crc32(0L, b.data(), static_cast<uInt>(b.size())));
}

uint32_t OurCrc(const uint8_t* p, size_t n) {
  uint32_t reg = 0xFFFFFFFF;
  Crc32Update(reg, p, n);
  return ~reg;
}

// A fresh temporary directory with the engine's buffers allocated and no file open.
class ZipIoTest : public testing::Test {
 protected:
  qt::TempDir dir;

  void SetUp() override {
    ArchiveStatus = 0;
    DosFailWritesAfter(-1);
    ZipIo.input = static_cast<uint8_t*>(DosGetMem(kZipInputSize));
    ZipIo.output = static_cast<uint8_t*>(DosGetMem(kZipOutputSize));
    ASSERT_TRUE(ZipIo.input && ZipIo.output);
  }

  void TearDown() override {
    DosFailWritesAfter(-1);
    for (DosFile* f : {&ZipArchiveFile, &ZipNewArchiveFile, &ZipOutputFile, &ZipSourceFile})
      if (f->IsOpen()) DosClose(*f);
    DosFreeMem(ZipIo.input, kZipInputSize);
    DosFreeMem(ZipIo.output, kZipOutputSize);
    ZipIo.input = ZipIo.output = nullptr;
  }

  std::string Path(const char* name) const { return dir / name; }
  void WriteHostFile(const char* name, const Bytes& b) { qt::WriteFile(Path(name), b); }
  Bytes ReadHostFile(const char* name) { return qt::ReadFileBytes(Path(name)); }

  // Opens bytes as the archive file, positioned at offset 0.
  void OpenArchive(const Bytes& b) {
    WriteHostFile("ARC.ZIP", b);
    ASSERT_EQ(DosOpen(ZipArchiveFile, Text(Path("ARC.ZIP")), DosMode::ReadOnly), 0);
  }

  void CreateOutput() { ASSERT_EQ(DosCreate(ZipOutputFile, Text(Path("OUT.BIN"))), 0); }

  void CloseOutput() { ASSERT_EQ(DosClose(ZipOutputFile), 0); }

  uint32_t ArchivePos() {
    uint32_t pos = 0;
    EXPECT_EQ(DosTell(ZipArchiveFile, &pos), 0);
    return pos;
  }
};

// --- CRC-32 -----------------------------------------------------------------------------------

TEST(Crc32, CheckValueOfTheStandard) {
  const char* s = "123456789";
  EXPECT_EQ(OurCrc(reinterpret_cast<const uint8_t*>(s), 9), 0xCBF43926u);
  EXPECT_EQ(OurCrc(nullptr, 0), 0u);
}

// Every length from 0 to 300 (all tails of the 8-byte loop), and large blocks, each fed whole
// and in uneven pieces, against zlib.
TEST(Crc32, MatchesZlibOnRandomDataWholeAndInPieces) {
  std::vector<size_t> sizes;
  for (size_t n = 0; n <= 300; ++n) sizes.push_back(n);
  for (size_t n : {4096u, 8193u, 65537u, 1u << 20}) sizes.push_back(n);
  uint32_t seed = 1;
  for (size_t n : sizes) {
    Bytes b = RandomBytes(n, seed++);
    uint32_t want = ZlibCrc(b);
    ASSERT_EQ(OurCrc(b.data(), b.size()), want) << "length " << n;
    // Pieces of 1, 2, 3, ... bytes: the register carries across calls at any alignment.
    uint32_t reg = 0xFFFFFFFF;
    size_t pos = 0;
    for (size_t piece = 1; pos < n; ++piece) {
      size_t k = std::min(piece % 13 + 1, n - pos);
      Crc32Update(reg, b.data() + pos, k);
      pos += k;
    }
    ASSERT_EQ(~reg, want) << "pieces, length " << n;
  }
}

// Blocks of every length up to 600 bytes starting at every offset into a 64-byte window: the
// folded 16-byte blocks (128- and 256-bit), the joining of their lanes and the table tail, for
// data that does not start on a register boundary, with a register that does not start at
// 0xFFFFFFFF.
TEST(Crc32, MatchesZlibAtEveryAlignment) {
  Bytes b = RandomBytes(700, 77);
  for (size_t off = 0; off < 64; ++off) {
    for (size_t n = 0; n <= 600; n += (n < 300 ? 1 : 37)) {
      uint32_t reg = 0xFFFFFFFF;
      Crc32Update(reg, b.data(), off);
      Crc32Update(reg, b.data() + off, n);
      ASSERT_EQ(~reg, static_cast<uint32_t>(crc32(0L, b.data(), static_cast<uInt>(off + n)))) << off << " + " << n;
    }
  }
}

// --- Central record layout ---------------------------------------------------------------------

TEST(CentralRecordLayout, PacksLittleEndianAtTheRecordOffsets) {
  CentralRecord r;
  r.versionMadeBy = 0x0B14;
  r.versionNeeded = 0x0014;
  r.flags = 0x0006;
  r.method = 6;
  r.modTime = 0x7A3C;
  r.modDate = 0x1E21;
  r.crc32 = 0xDEADBEEF;
  r.compressedSize = 0x00012345;
  r.uncompressedSize = 0x89ABCDEF;
  r.nameLength = 12;
  r.extraLength = 0x0102;
  r.commentLength = 0x0304;
  r.diskNumberStart = 0x0506;
  r.internalAttributes = 1;
  r.externalAttributes = 0x81A40020;
  r.localHeaderOffset = 0x76543210;
  uint8_t b[kCentralRecordSize];
  std::memset(b, 0xAA, sizeof b);
  PackCentralRecord(r, b);
  const Bytes want = {0x14, 0x0B, 0x14, 0x00, 0x06, 0x00, 0x06, 0x00, 0x3C, 0x7A, 0x21, 0x1E,
                      0xEF, 0xBE, 0xAD, 0xDE, 0x45, 0x23, 0x01, 0x00, 0xEF, 0xCD, 0xAB, 0x89,
                      0x0C, 0x00, 0x02, 0x01, 0x04, 0x03, 0x06, 0x05, 0x01, 0x00, 0x20, 0x00,
                      0xA4, 0x81, 0x10, 0x32, 0x54, 0x76};
  ASSERT_EQ(want.size(), kCentralRecordSize);
  EXPECT_EQ(Bytes(b, b + kCentralRecordSize), want);

  CentralRecord back;
  UnpackCentralRecord(want.data(), back);
  uint8_t again[kCentralRecordSize];
  PackCentralRecord(back, again);
  EXPECT_EQ(Bytes(again, again + kCentralRecordSize), want);
  EXPECT_EQ(back.uncompressedSize, 0x89ABCDEFu);
  EXPECT_EQ(back.localHeaderOffset, 0x76543210u);
  EXPECT_EQ(back.extraLength, 0x0102);
}

// --- Member input and the bit reader -----------------------------------------------------------

// Bits of data from bit position pos, least significant first: the model ReadBits must follow.
uint32_t ModelBits(const Bytes& d, size_t& pos, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i, ++pos) v |= static_cast<uint32_t>((d[pos >> 3] >> (pos & 7)) & 1) << i;
  return v;
}

TEST_F(ZipIoTest, ReadBitsFollowsTheBitModelAcrossBytesAndBlocks) {
  // 10000 bytes: three input blocks (4096, 4096, 1808); random group sizes 1 to 16, with many
  // sequences so that the block ends meet every bit offset and group size.
  Bytes data = RandomBytes(10000, 7);
  OpenArchive(data);
  const size_t total = data.size() * 8;
  for (uint32_t seq = 0; seq < 40; ++seq) {
    ASSERT_EQ(DosSeek(ZipArchiveFile, 0), 0);
    StartMemberIO(static_cast<uint32_t>(data.size()), 0);
    std::mt19937 rng(11 + seq);
    size_t pos = 0;
    while (true) {
      int n = static_cast<int>(rng() % 16) + 1;
      if (pos + static_cast<size_t>(n) > total) break;
      size_t at = pos;
      uint32_t want = ModelBits(data, pos, n);
      ASSERT_EQ(ReadBits(static_cast<uint8_t>(n)), want) << "at bit " << at << ", " << n << " bits";
      ASSERT_FALSE(ZipIo.endOfInput);
    }
    // Take the rest exactly: still no end of input; one bit more sets it.
    while (pos < total) {
      int n = static_cast<int>(std::min<size_t>(16, total - pos));
      uint32_t want = ModelBits(data, pos, n);
      ASSERT_EQ(ReadBits(static_cast<uint8_t>(n)), want);
    }
    EXPECT_FALSE(ZipIo.endOfInput);
    EXPECT_EQ(ZipIo.bitsLeft, 0);
    ReadBits(1);
    EXPECT_TRUE(ZipIo.endOfInput);
    EXPECT_EQ(ArchiveStatus, 0);
  }
}

TEST_F(ZipIoTest, ReadBitsTwelveWithThreeLeftTakesThemAsLowBits) {
  OpenArchive({0xB5, 0xC3, 0x5A});  // 1011'0101 1100'0011 0101'1010
  StartMemberIO(3, 0);
  EXPECT_EQ(ReadBits(5), 0x15);  // low five bits of 0xB5
  ASSERT_EQ(ZipIo.bitsLeft, 3);
  // The three bits 101, then the eight bits of 0xC3, then bit 0 of 0x5A (0).
  EXPECT_EQ(ReadBits(12), (0xC3 << 3) | 0x5);
  EXPECT_EQ(ZipIo.bitsLeft, 7);
  EXPECT_EQ(ReadBits(7), 0x5A >> 1);
  EXPECT_FALSE(ZipIo.endOfInput);
}

TEST_F(ZipIoTest, EmptyMemberSetsEndOfInputWithoutReading) {
  OpenArchive(RandomBytes(100, 3));
  StartMemberIO(0, 0);
  ReadByte();
  EXPECT_TRUE(ZipIo.endOfInput);
  EXPECT_EQ(ArchivePos(), 0u);
  EXPECT_EQ(ArchiveStatus, 0);
}

// A member of exactly one input block is read with one read; the byte after it is the end of
// input and is not read, although the archive file goes on.
TEST_F(ZipIoTest, MemberOfOneBlockIsReadOnce) {
  Bytes data = RandomBytes(5000, 4);
  OpenArchive(data);
  StartMemberIO(4096, 0);
  for (size_t i = 0; i < 4096; ++i) {
    ReadByte();
    ASSERT_EQ(ZipIo.currentByte, data[i]);
    ASSERT_EQ(ArchivePos(), 4096u);
  }
  EXPECT_FALSE(ZipIo.endOfInput);
  ReadByte();
  EXPECT_TRUE(ZipIo.endOfInput);
  EXPECT_EQ(ZipIo.currentByte, data[4095]);  // keeps its value
  EXPECT_EQ(ArchivePos(), 4096u);
  EXPECT_EQ(ArchiveStatus, 0);
}

// The archive file ends before the member's compressed size: what arrived is handed out, then
// the end of input with status 100; the reader never reads the same place again.
struct ShortCase {
  size_t fileSize;
  uint32_t memberSize;
};
class ShortArchive : public ZipIoTest, public testing::WithParamInterface<ShortCase> {};

TEST_P(ShortArchive, HandsOutWhatArrivedThenEndOfInputAnd100) {
  const ShortCase c = GetParam();
  Bytes data = RandomBytes(c.fileSize, 5);
  OpenArchive(data);
  StartMemberIO(c.memberSize, 0);
  size_t got = 0;
  for (size_t calls = 0; calls < c.memberSize + 10; ++calls) {
    ReadByte();
    if (ZipIo.endOfInput) break;
    ASSERT_LT(got, data.size());
    ASSERT_EQ(ZipIo.currentByte, data[got]);
    ++got;
  }
  EXPECT_TRUE(ZipIo.endOfInput);
  EXPECT_EQ(got, c.fileSize);
  EXPECT_EQ(ArchiveStatus, kDosReadPastEnd);
  EXPECT_EQ(ZipIo.inputRemaining, 0);
  // Asking again changes nothing.
  ReadBits(16);
  EXPECT_TRUE(ZipIo.endOfInput);
  EXPECT_EQ(ArchivePos(), c.fileSize);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ShortArchive,
                         testing::Values(ShortCase{0, 10}, ShortCase{100, 5000},
                                         ShortCase{4096, 4097}, ShortCase{5000, 9000}));

TEST_F(ZipIoTest, ReadErrorSetsItsCodeAndEndOfInput) {
  // The archive file is not open: the read fails with 103.
  StartMemberIO(50, 0);
  ReadByte();
  EXPECT_TRUE(ZipIo.endOfInput);
  EXPECT_EQ(ArchiveStatus, kDosFileNotOpen);
}

// --- Output writer -----------------------------------------------------------------------------

// The buffer is written exactly when it holds 8193 bytes; the final flush writes the rest. The
// bytes stay in the buffer after a flush, where the decoders read them back.
TEST_F(ZipIoTest, WriteByteFlushesAtExactly8193) {
  CreateOutput();
  StartMemberIO(0, 0);
  Bytes data = RandomBytes(8194, 6);
  std::string out = Path("OUT.BIN");
  for (size_t i = 0; i < 8192; ++i) WriteByte(data[i]);
  EXPECT_EQ(std::filesystem::file_size(out), 0u);
  WriteByte(data[8192]);
  EXPECT_EQ(std::filesystem::file_size(out), 8193u);
  EXPECT_EQ(ZipIo.outputFill, 0u);
  EXPECT_EQ(ZipIo.output[0], data[0]);
  EXPECT_EQ(ZipIo.output[8192], data[8192]);
  WriteByte(data[8193]);
  EXPECT_EQ(ZipIo.outputFill, 1u);
  EXPECT_EQ(ZipIo.output[1], data[1]);  // the byte at position 8194 overwrote only index 0
  FlushOutput();
  CloseOutput();
  EXPECT_EQ(ReadHostFile("OUT.BIN"), data);
  EXPECT_EQ(ZipIo.outputTotal, 8194u);
  EXPECT_EQ(~ZipIo.crc, ZlibCrc(data));
  EXPECT_EQ(ArchiveStatus, 0);
}

// A full disk: 101, the input is cut off so that a decoder reading on stops, and a later
// successful flush does not clear the failure.
TEST_F(ZipIoTest, ShortWriteGives101AndCutsTheInputOff) {
  Bytes input = RandomBytes(20000, 8);
  OpenArchive(input);
  CreateOutput();
  StartMemberIO(static_cast<uint32_t>(input.size()), 0);
  ReadByte();  // one block in the buffer
  DosFailWritesAfter(100);
  for (int i = 0; i < 8193; ++i) WriteByte(static_cast<uint8_t>(i));
  EXPECT_EQ(ArchiveStatus, kDosWriteFault);
  EXPECT_EQ(ZipIo.inputRemaining, 0);
  ReadByte();
  EXPECT_TRUE(ZipIo.endOfInput);
  EXPECT_EQ(ArchivePos(), 4096u);  // nothing more was read
  DosFailWritesAfter(-1);
  WriteByte(1);
  FlushOutput();
  EXPECT_EQ(ArchiveStatus, kDosWriteFault);
}

// --- Stored copy -------------------------------------------------------------------------------

class StoredCopy : public ZipIoTest, public testing::WithParamInterface<size_t> {};

TEST_P(StoredCopy, CopiesTheMemberAndItsCrc) {
  const size_t n = GetParam();
  Bytes data = RandomBytes(n, static_cast<uint32_t>(n) + 1);
  Bytes file = data;
  Bytes tail = RandomBytes(300, 9);  // the archive goes on after the member
  file.insert(file.end(), tail.begin(), tail.end());
  OpenArchive(file);
  CreateOutput();
  StartMemberIO(static_cast<uint32_t>(n), static_cast<uint32_t>(n));
  CopyStored();
  CloseOutput();
  EXPECT_EQ(ArchiveStatus, 0);
  EXPECT_EQ(ReadHostFile("OUT.BIN"), data);
  EXPECT_EQ(~ZipIo.crc, ZlibCrc(data));
  EXPECT_EQ(ZipIo.outputTotal, n);
  EXPECT_EQ(ZipIo.inputRemaining, 0);
  EXPECT_EQ(ArchivePos(), n);
}

INSTANTIATE_TEST_SUITE_P(Sizes, StoredCopy, testing::Values(0, 1, 4095, 4096, 4097, 12289));

TEST_F(ZipIoTest, StoredCopyOfATruncatedMemberStopsWith100) {
  Bytes data = RandomBytes(6000, 10);
  OpenArchive(data);
  CreateOutput();
  StartMemberIO(10000, 10000);
  CopyStored();
  CloseOutput();
  EXPECT_EQ(ArchiveStatus, kDosReadPastEnd);
  EXPECT_EQ(ReadHostFile("OUT.BIN"), data);
}

TEST_F(ZipIoTest, StoredCopyOnAFullDiskStopsWith101) {
  Bytes data = RandomBytes(20000, 12);
  OpenArchive(data);
  CreateOutput();
  StartMemberIO(20000, 20000);
  DosFailWritesAfter(5000);
  CopyStored();
  DosFailWritesAfter(-1);
  CloseOutput();
  EXPECT_EQ(ArchiveStatus, kDosWriteFault);
  EXPECT_EQ(ArchivePos(), 8192u);  // the second block was the short one; no third read
  EXPECT_EQ(ReadHostFile("OUT.BIN").size(), 5000u);
}

// --- The output limit ------------------------------------------------------------------------

// An extraction never writes more than the member's declared size: the writer and the stored
// copy write up to the limit, then give 9964 and cut the input off. DosFailWritesAfter at the
// limit proves that no byte beyond it was even offered to the disk (that would be 101).
class OutputLimit : public ZipIoTest, public testing::WithParamInterface<uint32_t> {};

TEST_P(OutputLimit, WriterStopsAtTheDeclaredSize) {
  const uint32_t limit = GetParam();
  Bytes data = RandomBytes(20000, 21);
  CreateOutput();
  StartMemberIO(0, 0);
  ZipIo.outputLimit = limit;
  DosFailWritesAfter(limit);
  for (uint8_t b : data) WriteByte(b);
  FlushOutput();
  DosFailWritesAfter(-1);
  CloseOutput();
  EXPECT_EQ(ArchiveStatus, limit < data.size() ? kStatusBadData : 0);
  Bytes want(data.begin(), data.begin() + std::min<size_t>(limit, data.size()));
  EXPECT_EQ(ReadHostFile("OUT.BIN"), want);
  EXPECT_EQ(ZipIo.outputWritten, want.size());
  EXPECT_EQ(~ZipIo.crc, ZlibCrc(want));
}

TEST_P(OutputLimit, StoredCopyStopsAtTheDeclaredSize) {
  const uint32_t limit = GetParam();
  Bytes data = RandomBytes(20000, 22);
  OpenArchive(data);
  CreateOutput();
  StartMemberIO(static_cast<uint32_t>(data.size()), limit);
  ZipIo.outputLimit = limit;
  DosFailWritesAfter(limit);
  CopyStored();
  DosFailWritesAfter(-1);
  CloseOutput();
  EXPECT_EQ(ArchiveStatus, limit < data.size() ? kStatusBadData : 0);
  Bytes want(data.begin(), data.begin() + std::min<size_t>(limit, data.size()));
  EXPECT_EQ(ReadHostFile("OUT.BIN"), want);
  // Nothing is read after the block that went past the limit.
  EXPECT_LE(ArchivePos(), std::min<uint32_t>(static_cast<uint32_t>(data.size()), (limit / 4096 + 1) * 4096));
}

INSTANTIATE_TEST_SUITE_P(Limits, OutputLimit, testing::Values(0u, 1u, 4096u, 8193u, 8194u, 19999u, 20000u));

// StartMemberIO lifts the limit of the member before.
TEST_F(ZipIoTest, EveryMemberStartsWithoutALimit) {
  CreateOutput();
  StartMemberIO(0, 0);
  ZipIo.outputLimit = 1;
  StartMemberIO(0, 0);
  for (int i = 0; i < 9000; ++i) WriteByte(static_cast<uint8_t>(i));
  FlushOutput();
  CloseOutput();
  EXPECT_EQ(ArchiveStatus, 0);
  EXPECT_EQ(ReadHostFile("OUT.BIN").size(), 9000u);
}

// --- The read buffer ---------------------------------------------------------------------------

// Reads through the buffer give the file's bytes wherever they lie (inside a block, across
// blocks, larger than a block, after skips and seeks back), a read past the end gives 100 and
// a skip past 4 GiB - 1 gives 5.
TEST_F(ZipIoTest, ReadBufferGivesTheFilesBytes) {
  Bytes data = RandomBytes(300000, 23);
  OpenArchive(data);
  ZipReader r;
  ASSERT_TRUE(ZipReaderOpen(r, 0));
  struct Step {
    uint32_t seek;  // UINT32_MAX: no seek
    uint32_t skip, read;
  } steps[] = {{0, 0, 46},          {UINT32_MAX, 10, 79},    {UINT32_MAX, 0, 65536}, {UINT32_MAX, 3, 100000},
               {1000, 0, 5},        {65530, 0, 12},          {UINT32_MAX, 70000, 1}, {299990, 0, 10},
               {12, 0, 65535},      {UINT32_MAX, 0, 65537}};
  for (const Step& st : steps) {
    if (st.seek != UINT32_MAX) ZipReaderSeek(r, st.seek);
    ASSERT_TRUE(ZipReaderSkip(r, st.skip));
    uint32_t at = r.pos;
    Bytes got(st.read);
    ASSERT_TRUE(ZipReaderRead(r, got.data(), st.read)) << at;
    EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin() + at)) << at;
    EXPECT_EQ(r.pos, at + st.read);
  }
  EXPECT_EQ(ArchiveStatus, 0);
  ASSERT_TRUE(ZipReaderSync(r));
  EXPECT_EQ(ArchivePos(), r.pos);
  ZipReaderSeek(r, 299995);
  uint8_t tail[10];
  EXPECT_FALSE(ZipReaderRead(r, tail, 10));
  EXPECT_EQ(ArchiveStatus, kDosReadPastEnd);
  ArchiveStatus = 0;
  ZipReaderSeek(r, 0xFFFFFFF0u);
  EXPECT_FALSE(ZipReaderSkip(r, 0x20));
  EXPECT_EQ(ArchiveStatus, kDosAccessDenied);
  ZipReaderClose(r);
}

// Reading a file in small pieces reads each 64 KiB block of it once, in order.
TEST_F(ZipIoTest, ReadBufferReadsEachBlockOnce) {
  Bytes data = RandomBytes(200000, 24);
  OpenArchive(data);
  ZipReader r;
  ASSERT_TRUE(ZipReaderOpen(r, 0));
  Bytes got(data.size());
  std::vector<uint32_t> blocks;
  for (size_t i = 0; i < data.size(); i += 50) {
    ASSERT_TRUE(ZipReaderRead(r, got.data() + i, 50));
    if (blocks.empty() || blocks.back() != r.start) blocks.push_back(r.start);
  }
  EXPECT_TRUE(got == data);
  EXPECT_EQ(blocks, (std::vector<uint32_t>{0, 65536, 131072, 196608}));
  EXPECT_EQ(ArchivePos(), data.size());  // the file stands after the last block
  ZipReaderClose(r);
}

// --- Archive writer, copy and skips ------------------------------------------------------------

TEST_F(ZipIoTest, WriteArchiveCountsTheBytesWritten) {
  ASSERT_EQ(DosCreate(ZipNewArchiveFile, Text(Path("NEW.ZIP"))), 0);
  ZipIo.archiveWritten = 0;
  Bytes a = RandomBytes(1000, 13);
  ArchiveStatus = 77;
  EXPECT_TRUE(WriteArchive(a.data(), 0));
  EXPECT_EQ(ArchiveStatus, 0);
  EXPECT_TRUE(WriteArchive(a.data(), 1000));
  EXPECT_EQ(ZipIo.archiveWritten, 1000u);
  DosFailWritesAfter(300);
  EXPECT_FALSE(WriteArchive(a.data(), 1000));
  DosFailWritesAfter(-1);
  EXPECT_EQ(ArchiveStatus, kDosWriteFault);
  EXPECT_EQ(ZipIo.archiveWritten, 1300u);
  DosClose(ZipNewArchiveFile);
  EXPECT_EQ(ReadHostFile("NEW.ZIP").size(), 1300u);
}

TEST_F(ZipIoTest, CopyArchiveBytesAndSkips) {
  Bytes old = RandomBytes(10000, 14);
  OpenArchive(old);
  ASSERT_EQ(DosCreate(ZipNewArchiveFile, Text(Path("NEW.ZIP"))), 0);
  ZipIo.archiveWritten = 0;
  EXPECT_EQ(SkipArchive(100), 0);
  EXPECT_EQ(SkipArchive(0), 0);
  EXPECT_EQ(SkipArchive(-5), 0);  // nothing happens
  EXPECT_EQ(ArchivePos(), 100u);
  EXPECT_TRUE(CopyArchiveBytes(0));
  EXPECT_TRUE(CopyArchiveBytes(5000));  // two chunks
  EXPECT_EQ(SkipNewArchive(30), 0);     // a gap, filled with zeros by the next write
  EXPECT_TRUE(CopyArchiveBytes(10));
  EXPECT_EQ(ZipIo.archiveWritten, 5010u);
  // The old archive has 4890 bytes left: a copy of more fails with 100, not a shorter copy.
  EXPECT_FALSE(CopyArchiveBytes(6000));
  EXPECT_EQ(ArchiveStatus, kDosReadPastEnd);
  DosClose(ZipNewArchiveFile);
  Bytes got = ReadHostFile("NEW.ZIP");
  ASSERT_GE(got.size(), 5040u);
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 5000), Bytes(old.begin() + 100, old.begin() + 5100));
  EXPECT_EQ(Bytes(got.begin() + 5000, got.begin() + 5030), Bytes(30, 0));
  EXPECT_EQ(Bytes(got.begin() + 5030, got.begin() + 5040), Bytes(old.begin() + 5100, old.begin() + 5110));
}

}  // namespace
