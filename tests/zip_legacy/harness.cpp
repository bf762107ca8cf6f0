/*
 * Runs the legacy ZIP decoders directly on corpus or hand-made data, and lists or builds the
 * archives they need. A listed member's record and data offset are what Decode takes: it opens the
 * files, fills the shared ZipIo state, runs the decoder chosen by method and collects status, CRC
 * and output. DecodeBytes joins that path by first writing its bytes to a file. As the state is
 * global, decodes must run one after another.
 */
#include "harness.h"

#include <filesystem>

#include "arcsupport/arcsupport.h"
#include "dos/dos.h"
#include "zip/legacy/legacy.h"

namespace legacytest {

// Output is returned even when unzip fails, so the caller has to look at ok before using it.
Bytes UnzipMember(const std::string& archive, const std::string& member, bool* ok) {
  int rc = 0;
  const std::string b = qt::Sh("unzip -p " + ShellQuote(archive) + " " + ShellQuote(member) + " 2>/dev/null", &rc);
  *ok = rc == 0;
  return Bytes(b.begin(), b.end());
}

namespace {
// Bounds-checked through at(): a read past the end throws. Bytes 50 4B give 0x4B50.
uint16_t Le16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b.at(at) | b.at(at + 1) << 8); }
uint32_t Le32(const Bytes& b, size_t at) { return Le16(b, at) | static_cast<uint32_t>(Le16(b, at + 2)) << 16; }
void Put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
  Put16(b, static_cast<uint16_t>(v));
  Put16(b, static_cast<uint16_t>(v >> 16));
}
}  // namespace

std::vector<Member> ListMembers(const Bytes& a) {
  std::vector<Member> list;
  size_t end = std::string::npos;
  // The end record is 22 bytes plus an optional comment, so the scan walks backwards and takes the
  // match nearest the end.
  for (size_t i = a.size() >= 22 ? a.size() - 22 : 0;; --i) {
    if (a[i] == 0x50 && a[i + 1] == 0x4B && a[i + 2] == 5 && a[i + 3] == 6) {
      end = i;
      break;
    }
    // i is unsigned, so the loop has to leave at 0 before the decrement wraps.
    if (i == 0) break;
  }
  if (end == std::string::npos) return list;
  size_t p = Le32(a, end + 16);
  while (p + 46 <= a.size() && Le32(a, p) == 0x02014B50) {
    Member m;
    UnpackCentralRecord(a.data() + p + 4, m.record);
    m.name.assign(reinterpret_cast<const char*>(a.data() + p + 46), m.record.nameLength);
    size_t lh = m.record.localHeaderOffset;
    // The local header has its own name and extra lengths, which may differ from the central ones.
    // With the header at 0, a 5-byte name and no extra field, data starts at 35.
    m.dataOffset = static_cast<uint32_t>(lh + 30 + Le16(a, lh + 26) + Le16(a, lh + 28));
    list.push_back(m);
    p += 46 + m.record.nameLength + m.record.extraLength + m.record.commentLength;
  }
  return list;
}

// Size and CRC are stored as passed, not computed, so they may disagree with the data.
Bytes MakeZip(const std::string& name, uint16_t method, uint16_t flags, const Bytes& data,
              uint32_t uncompressedSize, uint32_t crc) {
  Bytes z;
  auto common = [&](Bytes& b) {
    Put16(b, 10);  // version needed: 1.0
    Put16(b, flags);
    Put16(b, method);
    Put16(b, 0x6000);  // 12:00
    Put16(b, 0x5821);  // 2024-01-01
    Put32(b, crc);
    Put32(b, static_cast<uint32_t>(data.size()));
    Put32(b, uncompressedSize);
    Put16(b, static_cast<uint16_t>(name.size()));
    Put16(b, 0);
  };
  Put32(z, 0x04034B50);
  common(z);
  z.insert(z.end(), name.begin(), name.end());
  z.insert(z.end(), data.begin(), data.end());
  uint32_t cd = static_cast<uint32_t>(z.size());
  Put32(z, 0x02014B50);
  Put16(z, 10);
  common(z);
  Put16(z, 0);  // comment
  Put16(z, 0);  // disk
  Put16(z, 0);  // internal
  Put32(z, 0);  // external
  Put32(z, 0);  // local header offset
  z.insert(z.end(), name.begin(), name.end());
  // Taken before the end record is appended, which would otherwise be counted in.
  uint32_t cdSize = static_cast<uint32_t>(z.size()) - cd;
  Put32(z, 0x06054B50);
  Put16(z, 0);
  Put16(z, 0);
  Put16(z, 1);
  Put16(z, 1);
  Put32(z, cdSize);
  Put32(z, cd);
  Put16(z, 0);
  return z;
}

void LegacyTest::SetUp() {
  ArchiveStatus = 0;
  DosFailNthAlloc(0);
  DosFailWritesAfter(-1);
}

void LegacyTest::TearDown() {
  DosFailNthAlloc(0);
  DosFailWritesAfter(-1);
}

DecodeResult LegacyTest::Decode(const std::string& archivePath, uint32_t dataOffset, const CentralRecord& rec) {
  DecodeResult r;
  EXPECT_EQ(DosOpen(ZipArchiveFile, Text(archivePath), DosMode::ReadOnly), 0);
  EXPECT_EQ(DosSeek(ZipArchiveFile, dataOffset), 0);
  std::string outPath = Path("OUT.BIN");
  EXPECT_EQ(DosCreate(ZipOutputFile, Text(outPath)), 0);
  ZipIo.input = static_cast<uint8_t*>(DosGetMem(kZipInputSize));
  ZipIo.output = static_cast<uint8_t*>(DosGetMem(kZipOutputSize));
  ZipIo.member = rec;
  StartMemberIO(rec.compressedSize, rec.uncompressedSize);
  // Measured with both buffers already allocated, and again before they are freed, so a difference
  // comes from the decoder alone.
  r.heapBefore = DosHeapInUse();
  // Armed only here, so the buffers above don't use up the count.
  if (failAlloc) DosFailNthAlloc(failAlloc);
  switch (rec.method) {
    case 0: r.status = CopyStored(); break;
    case 1: r.status = ZipUnshrink(); break;
    case 2: case 3: case 4: case 5: r.status = ZipExpand(); break;
    case 6: r.status = ZipExplode(); break;
    default: ADD_FAILURE() << "method " << rec.method; break;
  }
  DosFailNthAlloc(0);
  r.heapAfter = DosHeapInUse();
  if (r.status == 0) {
    EXPECT_EQ(ZipIo.outputFill, 0u) << "the run flushes what the decoder left";
  }
  // ZipIo.crc is the running value; its complement is the finished CRC-32.
  r.crc = ~ZipIo.crc;
  r.total = ZipIo.outputTotal;
  DosClose(ZipOutputFile);
  DosClose(ZipArchiveFile);
  DosFreeMem(ZipIo.input, kZipInputSize);
  DosFreeMem(ZipIo.output, kZipOutputSize);
  ZipIo.input = ZipIo.output = nullptr;
  r.out = ReadFileBytes(outPath);
  std::filesystem::remove(outPath);
  return r;
}

// compressedSize is independent of data.size(): 10 bytes recorded as 20 make the file end inside
// the member.
DecodeResult LegacyTest::DecodeBytes(const Bytes& data, uint16_t method, uint16_t flags, uint32_t uncompressedSize,
                                     uint32_t compressedSize) {
  std::string in = Path("IN.DAT");
  WriteFileBytes(in, data);
  CentralRecord rec;
  rec.method = method;
  rec.flags = flags;
  rec.uncompressedSize = uncompressedSize;
  rec.compressedSize = compressedSize;
  return Decode(in, 0, rec);
}

}  // namespace legacytest
