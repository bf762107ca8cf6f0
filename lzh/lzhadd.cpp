// Packing files into an LZH archive being rewritten: the new member's header (level 1 with
// "-lh5-", level 0 when stored), the data packed or stored, a replaced member's own header
// given the new data's fields, and the add (a plan of one specification).
#include <cstring>
#include <vector>

#include "arcsupport/arcsupport.h"
#include "arcsupport/rewrite.h"
#include "dos/dos.h"
#include "lzh/crc16.h"
#include "lzh/lh5/lh5enc.h"
#include "lzh/lzh.h"
#include "lzh/lzhconst.h"
#include "lzh/lzhint.h"

// --- Packing members -------------------------------------------------------------------------

Text LzhWithoutDrive(const Text& path) {
  return path.size() >= 2 && path[1] == ':' ? path.sub(2, Text::kMax) : path;
}

Text LzhNewMemberName(const Text& path) {
  Text name = LzhWithoutDrive(AddBackslash(DirectoryPart(path))) + BaseName(path);
  name.cut(kLzhMaxName);
  return name;
}

namespace {

inline void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint32_t Le16(const uint8_t* p) { return static_cast<uint32_t>(p[0] | p[1] << 8); }
inline uint32_t Le32(const uint8_t* p) { return Le16(p) | Le16(p + 2) << 16; }

// Lays out a new member's whole header: the base header and, at level 1 with a directory,
// the directory header (type 2, the path with 0xFF separators, next size 5) and the common
// header (type 0, header CRC, next size 0). Returns its length.
int BuildHeader(const LzhHeader& h, uint8_t* out) {
  int len = LzhBuildBaseHeader(h, out);
  if (h.level == 0 || h.dirSize == 0) return len;
  out[len++] = kLzhExtDirectory;
  for (int i = 0; i < h.dir.size(); ++i)
    out[len++] = h.dir[i] == '\\' ? kLzhDirSeparator : static_cast<uint8_t>(h.dir[i]);
  Put16(out + len, h.commonSize);
  len += 2;
  out[len++] = kLzhExtCommon;
  Put16(out + len, h.headerCrc);
  len += 2;
  Put16(out + len, 0);
  return len + 2;
}

// Largest header a new member can have: a level-0 name of 79 characters (101 bytes), or a
// level-1 base header with a 64-character name and a 79-character directory (91 + 82 + 5).
constexpr int kLzhMaxNewHeader = 256;

// Copies the source from its start into the new archive as stored data, recomputing the
// CRC-16; a source that ends before its size is a read past the end (100), not a member
// shorter than its header says.
bool StoreCopy(LzhEngine& lzh, DosFile& src, uint32_t size, uint16_t& crc) {
  crc = 0;
  uint16_t rc = DosSeek(src, 0);
  while (rc == 0 && size > 0) {
    const uint32_t chunk = size < kLzhInputSize ? size : kLzhInputSize;
    uint32_t got = 0;
    rc = DosRead(src, lzh.rw.inBuf, chunk, &got);
    if (rc == 0 && got != chunk) rc = kDosReadPastEnd;
    if (rc == 0) {
      crc = Crc16(crc, lzh.rw.inBuf, chunk);
      uint32_t put = 0;
      rc = DosWrite(lzh.rw.newFile, lzh.rw.inBuf, chunk, &put);
      if (rc == 0 && put != chunk) rc = kDosWriteFault;
    }
    size -= chunk;
  }
  ArchiveStatus = rc;
  return rc == 0;
}

// The source file of a new member, open for reading, with what its header takes from it;
// closed when the record goes.
struct PackSource {
  DosFile file;
  uint32_t size = 0;
  uint32_t stamp = 0;  // DOS time low, date high
  uint8_t attr = 0;
  ~PackSource() { DosClose(file); }
  // False with ArchiveStatus set when the file cannot be opened or looked at.
  bool Open(const Text& path) {
    uint16_t rc = DosOpenRegular(file, path, DosMode::ReadOnly);
    if (rc == 0) rc = DosFileSize(file, &size);
    if (rc == 0) rc = DosGetFTime(file, &stamp);
    if (rc == 0) rc = DosGetAttr(path, &attr);
    ArchiveStatus = rc;
    return rc == 0;
  }
};

}  // namespace

bool LzhPackBody(LzhEngine& lzh, DosFile& src, uint32_t size, uint32_t lh5Start,
                 uint32_t storeStart, LzhPacked& out) {
  out = LzhPacked{};
  uint16_t rc = 0;
  if (size == 0) {
    out.stored = true;
    rc = DosSeek(lzh.rw.newFile, storeStart);
    ArchiveStatus = rc;
    return rc == 0;
  }
  // The encoder's memory is released on every way out.
  struct Cleanup {
    Lh5EncodeState& enc;
    ~Cleanup() { Lh5FreeEncodeMem(enc); }
  } cleanup{lzh.enc};
  if (!Lh5GetEncodeMem(lzh.enc)) return false;
  rc = DosSeek(lzh.rw.newFile, lh5Start);
  if (rc != 0) {
    ArchiveStatus = rc;
    return false;
  }
  Lh5EncodeState& enc = lzh.enc;
  enc.source = &src;
  enc.sourceLeft = size;
  enc.out = &lzh.rw.newFile;
  enc.outBuf = lzh.rw.outBuf;
  enc.outLen = 0;
  enc.budget = size;
  if (Lh5Encode(enc) != 0) return false;
  const uint32_t packed = size - enc.budget;
  if (enc.unpackable || packed >= size) {
    // Packing does not pay: the file is stored instead. Bytes of the abandoned attempt beyond
    // the stored copy are cut off before the end marker.
    Lh5FreeEncodeMem(enc);
    rc = DosSeek(lzh.rw.newFile, storeStart);
    if (rc != 0) {
      ArchiveStatus = rc;
      return false;
    }
    if (!StoreCopy(lzh, src, size, out.crc)) return false;
    out.stored = true;
    out.dataSize = size;
    return true;
  }
  if (!Lh5FlushOutput(enc)) return false;
  // A source that ended before its size (it shrank while it was read) is not added as a
  // member whose data is shorter than its header says.
  if (enc.bytesRead != size) {
    ArchiveStatus = kDosReadPastEnd;
    return false;
  }
  out.crc = enc.crc;
  out.dataSize = packed;
  return true;
}

uint16_t LzhHeaderCrc(const LzhHeader& header) {
  LzhHeader h = header;
  h.headerCrc = 0;
  uint8_t buf[kLzhMaxNewHeader];
  const int len = BuildHeader(h, buf);
  return Crc16(0, buf, static_cast<size_t>(len));
}

bool LzhWriteHeader(LzhEngine& lzh, LzhHeader& h, uint32_t memberStart) {
  h.checksum = LzhHeaderChecksum(h);
  if (h.level > 0 && h.dirSize != 0) h.headerCrc = LzhHeaderCrc(h);
  uint8_t buf[kLzhMaxNewHeader];
  const uint32_t len = static_cast<uint32_t>(BuildHeader(h, buf));
  uint16_t rc = DosSeek(lzh.rw.newFile, memberStart);
  uint32_t put = 0;
  if (rc == 0) rc = DosWrite(lzh.rw.newFile, buf, len, &put);
  if (rc == 0 && put != len) rc = kDosWriteFault;
  // On over the data (at level 1 the packed size counts the extended headers too).
  if (rc == 0) rc = DosSeek(lzh.rw.newFile, memberStart + h.headerSize + 2u + h.packedSize);
  ArchiveStatus = rc;
  return rc == 0;
}

bool LzhPackLh5(LzhEngine& lzh, const Text& path) {
  PackSource src;
  if (!src.Open(path)) return false;
  uint32_t start = 0;
  if (uint16_t rc = DosTell(lzh.rw.newFile, &start)) {
    ArchiveStatus = rc;
    return false;
  }
  LzhHeader h;
  h.unpackedSize = src.size;
  h.dosTime = static_cast<uint16_t>(src.stamp);
  h.dosDate = static_cast<uint16_t>(src.stamp >> 16);
  h.attr = src.attr;
  const Text base = BaseName(path);
  const Text dir = LzhWithoutDrive(AddBackslash(DirectoryPart(path)));
  // Stored members (empty files, and files packing does not shrink) have a level-0 header
  // whose name carries the directory.
  const Text storedName = LzhNewMemberName(path);
  const uint32_t storeStart =
      start + static_cast<uint32_t>(storedName.size() + kLzhLevel0Extra) + 2u;
  // Packed members have a level-1 header named by the base name, with a directory header and
  // a common header when the path has a directory.
  uint32_t extSize = 0;
  if (!dir.empty()) extSize = dir.size() + kLzhExtOverhead + kLzhCommonSize;
  const uint32_t lh5Start =
      start + static_cast<uint32_t>(base.size() + kLzhLevel1Extra) + 2u + extSize;
  LzhPacked packed;
  if (!LzhPackBody(lzh, src.file, src.size, lh5Start, storeStart, packed)) return false;
  h.crc = packed.crc;
  if (packed.stored) {
    h.level = 0;
    std::memcpy(h.method, "-lh0-", 5);
    h.name = storedName;
    h.headerSize = static_cast<uint8_t>(storedName.size() + kLzhLevel0Extra);
    h.packedSize = packed.dataSize;
    return LzhWriteHeader(lzh, h, start);
  }
  h.level = 1;
  std::memcpy(h.method, "-lh5-", 5);
  h.name = base;
  h.headerSize = static_cast<uint8_t>(base.size() + kLzhLevel1Extra);
  h.osId = kLzhOsMsdos;
  if (!dir.empty()) {
    h.dir = dir;
    h.dirType = kLzhExtDirectory;
    h.dirSize = static_cast<uint16_t>(dir.size() + kLzhExtOverhead);
    h.commonType = kLzhExtCommon;
    h.commonSize = kLzhCommonSize;
  }
  h.packedSize = packed.dataSize + extSize;
  return LzhWriteHeader(lzh, h, start);
}

namespace {

// The extended headers of a header as stored (raw, len bytes): for each one its offset in the
// header, its size and type. The chain starts after the base header (level 1: its last two
// bytes give the first size; level 2 likewise at offset 24; level 3 four bytes at 28). False
// for a chain that leaves the header.
template <typename Visit>
bool VisitExtHeaders(uint8_t* raw, uint32_t len, Visit visit) {
  const uint8_t level = raw[kLzhOffLevel];
  uint32_t at = 0, width = 2, size = 0;
  if (level == 0) return true;
  if (level == 1) {
    at = raw[kLzhOffSize] + 2u;
    size = Le16(raw + at - 2);
  } else if (level == 2) {
    at = kLzhLevel2Base;
    size = Le16(raw + kLzhOffL2FirstExt);
  } else {
    at = kLzhLevel3Base;
    width = 4;
    size = Le32(raw + kLzhOffL3FirstExt);
  }
  while (size != 0) {
    if (size < 1 + width || at > len || size > len - at) return false;
    visit(raw + at, size - 1 - width);
    at += size;
    size = width == 2 ? Le16(raw + at - 2) : Le32(raw + at - 4);
  }
  return true;
}

}  // namespace

bool LzhPackReplacement(LzhEngine& lzh, uint32_t headerPos, uint32_t dataPos, const Text& path) {
  // The member's header as stored, every byte of it: its name and path, level, time stamp,
  // attributes, OS id and other archivers' extended headers stay as they are.
  const uint32_t len = dataPos - headerPos;
  std::vector<uint8_t> raw(len);
  uint32_t got = 0;
  uint16_t rc = DosSeek(lzh.arc.file, headerPos);
  if (rc == 0) rc = DosRead(lzh.arc.file, raw.data(), len, &got);
  if (rc == 0 && got != len) rc = kDosReadPastEnd;
  if (rc == 0 && len < static_cast<uint32_t>(kLzhFixedHeader)) rc = kStatusBadData;
  ArchiveStatus = rc;
  if (rc != 0) return false;
  PackSource src;
  if (!src.Open(path)) return false;
  uint32_t start = 0;
  if ((rc = DosTell(lzh.rw.newFile, &start)) != 0) {
    ArchiveStatus = rc;
    return false;
  }
  LzhPacked packed;
  if (!LzhPackBody(lzh, src.file, src.size, start + len, start + len, packed)) return false;
  // The fields of the new data: method, sizes, the data's CRC-16.
  uint8_t* h = raw.data();
  const uint8_t level = h[kLzhOffLevel];
  std::memcpy(h + kLzhOffMethod, packed.stored ? "-lh0-" : "-lh5-", 5);
  const uint32_t baseLen = level <= 1 ? h[kLzhOffSize] + 2u : len;
  // At level 1 the packed size counts the extended headers too.
  const uint32_t packedField = packed.dataSize + (level == 1 ? len - baseLen : 0);
  Put32(h + kLzhOffPacked, packedField);
  Put32(h + kLzhOffUnpacked, src.size);
  if (level <= 1)
    Put16(h + kLzhOffName + h[kLzhOffNameLen], packed.crc);
  else
    Put16(h + kLzhOffDataCrc, packed.crc);
  uint8_t* crcField = nullptr;
  const bool chainOk = VisitExtHeaders(h, len, [&](uint8_t* ext, uint32_t dataLen) {
    if (ext[0] == kLzhExtCommon && dataLen >= 2) crcField = ext + 1;
    if (ext[0] == kLzhExtSizes64 && dataLen >= 16) {
      Put32(ext + 1, packedField);
      Put32(ext + 5, 0);
      Put32(ext + 9, src.size);
      Put32(ext + 13, 0);
    }
  });
  if (!chainOk) {
    ArchiveStatus = kStatusBadData;
    return false;
  }
  if (level <= 1) {
    unsigned sum = 0;
    for (uint32_t i = 2; i < baseLen; ++i) sum += h[i];
    h[kLzhOffChecksum] = static_cast<uint8_t>(sum);
  }
  // The header CRC covers every byte of the header, its own field taken as 0.
  if (crcField) {
    Put16(crcField, 0);
    Put16(crcField, Crc16(0, h, len));
  }
  uint32_t put = 0;
  rc = DosSeek(lzh.rw.newFile, start);
  if (rc == 0) rc = DosWrite(lzh.rw.newFile, h, len, &put);
  if (rc == 0 && put != len) rc = kDosWriteFault;
  if (rc == 0) rc = DosSeek(lzh.rw.newFile, start + len + packed.dataSize);
  ArchiveStatus = rc;
  return rc == 0;
}

uint16_t LzhAddMembers(LzhEngine& lzh, const Text& spec) {
  RewritePlan plan;
  plan.add.push_back(spec);
  return LzhRunPlan(lzh, plan, nullptr, true);
}

