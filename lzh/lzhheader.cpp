// Opening an LZH archive, reading and checking member headers of levels 0 to 3, and the
// directory list.
#include <cstddef>
#include <cstring>
#include <new>

#include "arcsupport/arcsupport.h"
#include "dos/dos.h"
#include "lzh/crc16.h"
#include "lzh/lzh.h"
#include "lzh/lzhconst.h"
#include "lzh/lzhint.h"


namespace {

inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint8_t SumBytes(const uint8_t* p, int from, int to) {
  unsigned s = 0;
  for (int i = from; i < to; ++i) s += p[i];
  return static_cast<uint8_t>(s);
}

Text BytesText(const uint8_t* p, int n) {
  if (n > kLzhMaxName) n = kLzhMaxName;
  return Text(std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(n)));
}

// The path as given with its last part spelt as the host spells the existing file. The
// rewrite gives the new archive this name, so that an upload the host knows as "game.lzh"
// does not come back as "GAME.LZH" (the host's names are case-sensitive, DOS's are not).
Text HostSpelling(const Text& path) {
  std::string host;
  if (DosHostPath(path, &host) != 0) return UpcaseStr(path);
  size_t slash = host.rfind('/');
  std::string last = slash == std::string::npos ? host : host.substr(slash + 1);
  int cut = -1;
  for (int i = 0; i < path.size(); ++i)
    if (path[i] == '\\' || path[i] == '/' || path[i] == ':') cut = i;
  Text result = path.first(cut + 1);
  result += last;
  // The host's name may be longer than DOS's 79 characters (a long name found by its 8.3
  // form); only a text that cannot hold it falls back to the name as given.
  if (last.empty() || result.size() != cut + 1 + static_cast<int>(last.size()))
    return UpcaseStr(path);
  return result;
}

}  // namespace

uint16_t LzhOpen(LzhEngine& lzh, const Text& path) {
  // A second open takes over the engine's state; the file of the first is closed.
  if (lzh.arc.file.IsOpen()) DosClose(lzh.arc.file);
  lzh.arc = LzhArchiveState{};
  Text cut = path.first(kLzhMaxName);
  lzh.arc.name = UpcaseStr(cut);
  lzh.arc.hostName = HostSpelling(cut);
  ArchiveStatus = DosOpenRegular(lzh.arc.file, lzh.arc.name, DosMode::ReadWrite);
  lzh.arc.openStatus = ArchiveStatus;
  if (ArchiveStatus != 0) return ArchiveStatus;
  // The start of the file goes into the header buffer, where the first headers are then found
  // without another read; the search looks at its first 2048 bytes.
  uint32_t got = 0;
  ArchiveStatus = DosRead(lzh.arc.file, lzh.arc.buf, kLzhHeaderBuffer, &got);
  lzh.arc.openStatus = ArchiveStatus;
  if (ArchiveStatus != 0) return ArchiveStatus;
  lzh.arc.bufPos = 0;
  lzh.arc.bufLen = got;
  const uint8_t* buf = lzh.arc.buf;
  if (got > kLzhSearchSize) got = kLzhSearchSize;
  // A method id "-l??-" sits at offset 2 of a header. One at offset 0 or 1 cannot belong to
  // a header (its start would lie before the file), so the search begins at offset 2.
  for (long i = 2; i < static_cast<long>(got) - 5; ++i) {
    if (buf[i] == '-' && buf[i + 1] == 'l' && buf[i + 4] == '-') {
      lzh.arc.firstHeader = static_cast<uint32_t>(i - 2);
      lzh.arc.headerPos = lzh.arc.firstHeader;
      lzh.arc.openStatus = 0;
      return ArchiveStatus;
    }
  }
  // An empty file, or the end marker alone, is an archive with no members (what deleting
  // every member leaves); its first header is the end.
  if (lzh.arc.bufLen == 0 || (lzh.arc.bufLen == 1 && buf[0] == 0)) {
    lzh.arc.openStatus = 0;
    ArchiveStatus = 0;
    return ArchiveStatus;
  }
  ArchiveStatus = kStatusNotLzh;
  lzh.arc.openStatus = kStatusNotLzh;
  return ArchiveStatus;
}

LzhEngine::~LzhEngine() {
  if (rw.active) LzhAbortRewrite(*this);
  LzhClose(*this);
  Lh5FreeEncodeMem(enc);
}

void LzhClose(LzhEngine& lzh) {
  if (lzh.arc.file.IsOpen()) DosClose(lzh.arc.file);
  lzh.arc.file = DosFile{};
  lzh.arc.openStatus = kDosFileNotOpen;
  // Whatever is opened next (the rewritten archive, the old one under its temporary name) is
  // read afresh.
  lzh.arc.bufPos = 0;
  lzh.arc.bufLen = 0;
}

LzhHeader::LzhHeader(const LzhEntryHeader& kept)
    : headerSize(kept.headerSize),
      packedSize(kept.packedSize),
      unpackedSize(kept.unpackedSize),
      dosTime(kept.dosTime),
      dosDate(kept.dosDate),
      attr(kept.attr),
      level(kept.level),
      name(kept.name),
      crc(kept.crc),
      osId(kept.osId) {
  std::memcpy(method, kept.method, sizeof method);
}

LzhEntryHeader& LzhEntryHeader::operator=(const LzhHeader& read) {
  headerSize = read.headerSize;
  std::memcpy(method, read.method, sizeof method);
  packedSize = read.packedSize;
  unpackedSize = read.unpackedSize;
  dosTime = read.dosTime;
  dosDate = read.dosDate;
  attr = read.attr;
  level = read.level;
  crc = read.crc;
  osId = read.osId;
  name = read.name;
  return *this;
}

namespace {

EntryName& NameOf(LzhEntry& e) { return e.header.name; }
static_assert(NameEndsEntry<LzhEntry>(offsetof(LzhEntry, header) + offsetof(LzhEntryHeader, name)),
              "the name's characters follow the entry");
constexpr size_t kNameAt = offsetof(LzhEntry, header) + offsetof(LzhEntryHeader, name);

}  // namespace

namespace {

// --- The header buffer ------------------------------------------------------------------------

// Makes the header buffer hold the byte at pos (one seek and one read when it does not):
// true when it does; false at the end of the file (rc 0), or with rc the code of a failed seek
// or 9964 for a failed read.
bool Hold(LzhArchiveState& arc, uint32_t pos, uint16_t& rc) {
  rc = 0;
  if (pos >= arc.bufPos &&
      static_cast<uint64_t>(pos) < static_cast<uint64_t>(arc.bufPos) + arc.bufLen)
    return true;
  arc.bufLen = 0;
  rc = DosSeek(arc.file, pos);
  if (rc != 0) return false;
  uint32_t got = 0;
  if (DosRead(arc.file, arc.buf, kLzhHeaderBuffer, &got) != 0) {
    rc = kStatusBadData;
    return false;
  }
  arc.bufPos = pos;
  arc.bufLen = got;
  return got > 0;
}

// One header's bytes in order, through the buffer. While summing, every byte passed enters
// the CRC-16 of the header, as levels 2 and 3 check it.
struct HeaderBytes {
  LzhArchiveState& arc;
  uint32_t pos = 0;      // file offset of the next byte
  bool summing = false;
  uint16_t crc = 0;
  uint16_t rc = 0;       // a failed seek or read; 0 when the file ended

  // Reads up to n bytes into out, or passes over them when out is null; the count read,
  // short only at the end of the file or on a failure. zeroed: the bytes enter the CRC as
  // zeros (the header CRC's own field).
  uint32_t Read(uint8_t* out, uint32_t n, bool zeroed = false) {
    if (!out && !summing) {
      // Passed over unseen; the next read finds out whether the file holds them.
      if (static_cast<uint64_t>(pos) + n > 0xFFFFFFFFull) return 0;
      pos += n;
      return n;
    }
    uint32_t done = 0;
    while (done < n) {
      if (!Hold(arc, pos, rc)) break;
      const uint32_t off = pos - arc.bufPos;
      const uint32_t avail = arc.bufLen - off;
      const uint32_t k = n - done < avail ? n - done : avail;
      const uint8_t* p = arc.buf + off;
      if (summing) {
        if (zeroed) {
          for (uint32_t i = 0; i < k; ++i) crc = kCrc16Table[crc & 0xFF] ^ (crc >> 8);
        } else {
          crc = Crc16(crc, p, k);
        }
      }
      if (out) std::memcpy(out + done, p, k);
      pos += k;
      done += k;
    }
    return done;
  }
  bool Take(uint8_t* out, uint32_t n, bool zeroed = false) { return Read(out, n, zeroed) == n; }
};

// --- Names ------------------------------------------------------------------------------------

// One extended header's data as stored (its first kLzhExtDataMax bytes).
struct StoredPart {
  bool present = false;
  uint32_t len = 0;
  uint8_t bytes[kLzhExtDataMax];
  void Keep(const uint8_t* p, uint32_t n) {
    present = true;
    len = n;
    std::memcpy(bytes, p, n);
  }
};

// What the extended headers hold for the member's name.
struct NameParts {
  StoredPart file;
  StoredPart dir;
};

// A stored name ends at its first NUL: MorphOS LhA keeps a file comment after one.
uint32_t UpToNul(const uint8_t* p, uint32_t n) {
  const void* nul = n ? std::memchr(p, 0, n) : nullptr;
  return nul ? static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - p) : n;
}

// The member's name: directory + file name, at most 79 characters. The file name is the
// base header's, or the file-name extended header's when the base header holds none (levels
// 2 and 3, jlha's long level-1 names) or only its first characters. The directory's 0xFF
// separators become "\", and one is added at its end when the archiver left it out (Amiga
// LhA), so that the directory's last part and the file name stay apart.
void AssembleName(LzhHeader& h, const uint8_t* base, uint32_t baseLen, const NameParts& parts) {
  baseLen = UpToNul(base, baseLen);
  const uint8_t* file = base;
  uint32_t fileLen = baseLen;
  if (parts.file.present) {
    const uint32_t extLen = UpToNul(parts.file.bytes, parts.file.len);
    if (extLen >= baseLen && (baseLen == 0 || std::memcmp(parts.file.bytes, base, baseLen) == 0)) {
      file = parts.file.bytes;
      fileLen = extLen;
    }
  }
  Text name;
  if (parts.dir.present) {
    const uint8_t* dir = parts.dir.bytes;
    const uint32_t n = UpToNul(dir, parts.dir.len);
    for (uint32_t i = 0; i < n && name.size() <= kLzhMaxName; ++i)
      name += dir[i] == kLzhDirSeparator ? '\\' : static_cast<char>(dir[i]);
    const uint8_t last = n ? dir[n - 1] : 0;
    if (n > 0 && last != kLzhDirSeparator && last != '\\' && last != '/') name += '\\';
  }
  name.cut(kLzhMaxName);
  h.dir = name;
  name += BytesText(
      file, static_cast<int>(fileLen < static_cast<uint32_t>(kLzhMaxName) ? fileLen : kLzhMaxName));
  name.cut(kLzhMaxName);
  h.name = name;
}

// --- Extended headers ---------------------------------------------------------------------

uint16_t Size16(uint32_t s) { return s > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(s); }
// A 2-byte field of an extended header's data that may hold fewer bytes.
uint16_t Field16(const uint8_t* data, uint32_t keep) {
  return keep >= 2 ? Le16(data) : (keep == 1 ? data[0] : 0);
}

// Reads the chain of extended headers that starts with one of size first: each a type byte,
// its data and the size of the next (sizeWidth bytes: 2 at levels 1 and 2, 4 at level 3),
// within room bytes. Data beyond the first kLzhExtDataMax bytes of one header is passed over,
// and names and directories keep their first 79 characters, so no field can overrun. Stores
// what the record and the name need; *used becomes the chain's size, *crcSeen whether a common
// header gave a header CRC. False for a broken chain.
bool ReadExtChain(HeaderBytes& in, LzhHeader& h, NameParts& parts, uint32_t first, int sizeWidth,
                  uint64_t room, uint32_t* used, bool* crcSeen) {
  const uint32_t overhead = 1u + static_cast<uint32_t>(sizeWidth);
  uint8_t data[kLzhExtDataMax];
  uint64_t total = 0;
  *crcSeen = false;
  for (uint32_t s = first; s != 0;) {
    if (s < overhead || total + s > room) return false;
    total += s;
    uint8_t type = 0;
    if (!in.Take(&type, 1)) return false;
    const uint32_t dataLen = s - overhead;
    const uint32_t keep = dataLen < kLzhExtDataMax ? dataLen : kLzhExtDataMax;
    // The header CRC's own field enters the header CRC as zeros.
    const uint32_t crcField = type == kLzhExtCommon ? (keep < 2 ? keep : 2) : 0;
    if (!in.Take(data, crcField, true) || !in.Take(data + crcField, keep - crcField) ||
        !in.Take(nullptr, dataLen - keep))
      return false;
    uint8_t nextSize[4];
    if (!in.Take(nextSize, static_cast<uint32_t>(sizeWidth))) return false;
    switch (type) {
      case kLzhExtCommon:
        h.commonSize = Size16(s);
        h.commonType = type;
        h.headerCrc = Field16(data, keep);
        *crcSeen = keep >= 2;
        break;
      case kLzhExtFileName:
        h.nameSize = Size16(s);
        h.nameType = type;
        h.extName = BytesText(data, static_cast<int>(keep));
        parts.file.Keep(data, keep);
        break;
      case kLzhExtDirectory:
        h.dirSize = Size16(s);
        h.dirType = type;
        parts.dir.Keep(data, keep);
        break;
      case kLzhExtAttribute:
        h.attrSize = Size16(s);
        h.attrType = type;
        h.extAttr = Field16(data, keep);
        break;
      case kLzhExtSizes64:
        // A member of 4 GB or more cannot lie in an archive this engine reads: its data
        // could not be found, nor the member after it.
        if (keep >= 16 && (Le32(data + 4) != 0 || Le32(data + 12) != 0)) return false;
        break;
      default:
        break;  // read and dropped
    }
    s = sizeWidth == 2 ? Le16(nextSize) : Le32(nextSize);
  }
  *used = static_cast<uint32_t>(total);
  return true;
}

// --- The levels -----------------------------------------------------------------------------

// Levels 0 and 1: a header-size byte and a checksum byte, the name in the base header; level 1
// adds the OS id and extended headers that the packed size counts. raw holds bytes 0 to 21.
bool ReadLevel01(HeaderBytes& in, LzhHeader& h, uint8_t* raw, NameParts& parts,
                 uint32_t* extTotal) {
  const int hs = raw[kLzhOffSize];
  const int level = raw[kLzhOffLevel];
  const int n = raw[kLzhOffNameLen];
  // A header size too small for its own name is refused.
  if (hs < n + (level == 0 ? kLzhLevel0Extra : kLzhLevel1Extra)) return false;
  // The whole base header, so that the checksum covers it as read. Bytes after the CRC-16
  // that a header size larger than needed announces (level 0), or before the first
  // extended-header size (level 1), are read and summed, not taken as data.
  const int baseLen = hs + 2;
  if (!in.Take(raw + kLzhFixedHeader, static_cast<uint32_t>(baseLen - kLzhFixedHeader)) ||
      SumBytes(raw, 2, baseLen) != raw[kLzhOffChecksum])
    return false;
  h.headerSize = static_cast<uint8_t>(hs);
  h.checksum = raw[kLzhOffChecksum];
  h.dosTime = Le16(raw + kLzhOffTime);
  h.dosDate = Le16(raw + kLzhOffDate);
  h.crc = Le16(raw + kLzhOffName + n);
  *extTotal = 0;
  if (level == 1) {
    h.osId = raw[kLzhOffName + n + 2];
    const uint16_t first = Le16(raw + hs);
    in.arc.firstExtSize = first;
    // The chain must fit in the packed size, which counts it at level 1.
    bool crcSeen = false;
    if (!ReadExtChain(in, h, parts, first, 2, h.packedSize, extTotal, &crcSeen)) return false;
  }
  AssembleName(h, raw + kLzhOffName, static_cast<uint32_t>(n), parts);
  return true;
}

// Levels 2 and 3: the whole header's size in the base header (its bytes 0-1 at level 2,
// 24-27 at level 3), the names in extended headers, and a common header whose CRC-16 covers
// every byte of the header with its own field taken as 0. Bytes between the last extended
// header and the header's end (the padding byte some writers add so that the header's first
// byte is never 0) are part of the header. raw holds bytes 0 to 21.
bool ReadLevel23(HeaderBytes& in, LzhHeader& h, uint8_t* raw, NameParts& parts,
                 uint32_t* headerLen) {
  const int level = raw[kLzhOffLevel];
  const int baseLen = level == 2 ? kLzhLevel2Base : kLzhLevel3Base;
  if (level == 3 && Le16(raw) != kLzhLevel3WordSize) return false;
  in.summing = true;
  in.crc = Crc16(0, raw, kLzhFixedHeader);
  if (!in.Take(raw + kLzhFixedHeader, static_cast<uint32_t>(baseLen - kLzhFixedHeader)))
    return false;
  uint32_t total = level == 2 ? Le16(raw) : Le32(raw + kLzhOffL3HeaderSize);
  const uint32_t first = level == 2 ? Le16(raw + kLzhOffL2FirstExt) : Le32(raw + kLzhOffL3FirstExt);
  if (total < static_cast<uint32_t>(baseLen)) return false;
  const uint32_t stamp = DosStampOfUnixTime(Le32(raw + kLzhOffUnixTime));
  h.dosTime = static_cast<uint16_t>(stamp);
  h.dosDate = static_cast<uint16_t>(stamp >> 16);
  h.crc = Le16(raw + kLzhOffDataCrc);
  h.osId = raw[kLzhOffOsId];
  in.arc.firstExtSize = Size16(first);
  uint32_t used = 0;
  bool crcSeen = false;
  const uint32_t room = total - static_cast<uint32_t>(baseLen);
  // OS-9/68k LHA writes level-2 headers whose size counts 2 bytes fewer than the header holds.
  // Such a header (OS id "K") is taken at its real size only where its extended headers prove
  // it: their chain ends exactly 2 bytes after the stated end (with a header CRC, when there is
  // one, that covers those bytes). Any other chain longer than the stated size is damage.
  const uint32_t slack = level == 2 && h.osId == kLzhOsOs968k ? kLzhOs9Shortfall : 0;
  if (!ReadExtChain(in, h, parts, first, level == 2 ? 2 : 4, room + slack, &used, &crcSeen))
    return false;
  if (used > room) {
    if (used != room + slack) return false;
    total += slack;
  } else if (!in.Take(nullptr, room - used)) {
    return false;
  }
  if (crcSeen && in.crc != h.headerCrc) return false;
  // The attribute header, where there is one, holds the MS-DOS attribute; the base header's
  // byte is a fixed 0x20 at these levels.
  if (h.attrType == kLzhExtAttribute) h.attr = static_cast<uint8_t>(h.extAttr);
  AssembleName(h, nullptr, 0, parts);
  *headerLen = total;
  return true;
}

}  // namespace

bool LzhReadHeader(LzhEngine& lzh, LzhHeader& h, uint32_t& dataPos) {
  h = LzhHeader{};
  const uint32_t start = lzh.arc.headerPos;
  HeaderBytes in{lzh.arc};
  in.pos = start;
  // The longest base header: level 0 or 1 with a header size byte of 255.
  uint8_t raw[255 + 2];
  const uint32_t got = in.Read(raw, kLzhFixedHeader);
  if (got == 0 && in.rc != 0 && in.rc != kStatusBadData) {
    ArchiveStatus = in.rc;  // the header position cannot be reached
    return false;
  }
  // A read at the end of the file, or a 0 byte, ends the archive.
  if (in.rc == 0 && (got == 0 || raw[kLzhOffSize] == 0)) {
    ArchiveStatus = 0;
    return false;
  }
  // A header cut short by the end of the file is as bad as an unreadable one.
  if (got < static_cast<uint32_t>(kLzhFixedHeader) || raw[kLzhOffMethod] != '-' ||
      raw[kLzhOffMethod + 4] != '-') {
    ArchiveStatus = kStatusBadData;
    return false;
  }
  const int level = raw[kLzhOffLevel];
  lzh.arc.levelFlag = level > 0;
  std::memcpy(h.method, raw + kLzhOffMethod, 5);
  h.packedSize = Le32(raw + kLzhOffPacked);
  h.unpackedSize = Le32(raw + kLzhOffUnpacked);
  h.attr = raw[kLzhOffAttr];
  h.level = static_cast<uint8_t>(level);

  NameParts parts;
  uint64_t next = 0;
  bool ok = false;
  if (level <= 1) {
    uint32_t extTotal = 0;
    ok = ReadLevel01(in, h, raw, parts, &extTotal);
    const uint32_t baseLen = static_cast<uint32_t>(h.headerSize) + 2;
    dataPos = start + baseLen + extTotal;
    next = static_cast<uint64_t>(start) + baseLen + h.packedSize;
  } else if (level <= 3) {
    uint32_t headerLen = 0;
    ok = ReadLevel23(in, h, raw, parts, &headerLen);
    dataPos = start + headerLen;
    next = static_cast<uint64_t>(start) + headerLen + h.packedSize;
    // A header that reaches past 4 GB cannot be in the file.
    if (static_cast<uint64_t>(start) + headerLen > 0xFFFFFFFFull) ok = false;
  }
  if (!ok) {
    ArchiveStatus = kStatusBadData;
    return false;
  }
  // Every header moves the position forward by at least 24 bytes; a packed size that would
  // carry it past 4 GB stops at the top, where the next read finds the end of the file.
  lzh.arc.headerPos = next > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(next);
  ArchiveStatus = 0;
  return true;
}

int LzhBuildBaseHeader(const LzhHeader& h, uint8_t* out) {
  const int n = h.name.size();
  out[kLzhOffSize] = h.headerSize;
  out[kLzhOffChecksum] = h.checksum;
  std::memcpy(out + kLzhOffMethod, h.method, 5);
  Put32(out + kLzhOffPacked, h.packedSize);
  Put32(out + kLzhOffUnpacked, h.unpackedSize);
  Put16(out + kLzhOffTime, h.dosTime);
  Put16(out + kLzhOffDate, h.dosDate);
  out[kLzhOffAttr] = h.attr;
  out[kLzhOffLevel] = h.level;
  out[kLzhOffNameLen] = static_cast<uint8_t>(n);
  if (n) std::memcpy(out + kLzhOffName, h.name.s, static_cast<size_t>(n));
  Put16(out + kLzhOffName + n, h.crc);
  if (h.level == 0) return kLzhOffName + n + 2;
  out[kLzhOffName + n + 2] = h.osId;
  Put16(out + kLzhOffName + n + 3, h.dirSize);
  return kLzhOffName + n + 5;
}

uint8_t LzhHeaderChecksum(const LzhHeader& h) {
  uint8_t buf[kLzhOffName + Text::kMax + 5];
  int len = LzhBuildBaseHeader(h, buf);
  return SumBytes(buf, 2, len);
}

void LzhInitDirectory(LzhDirectory& d) {
  d.first = nullptr;
  d.last = nullptr;
  d.count = 0;
  d.slabs = nullptr;
  ArchiveStatus = 0;
}

uint16_t LzhReadDirectory(LzhEngine& lzh, LzhDirectory& d, const FileSpecList& specs) {
  lzh.arc.headerPos = lzh.arc.firstHeader;
  while (ArchiveStatus == 0) {
    LzhHeader h;
    uint32_t dataPos = 0;
    const uint32_t headerPos = lzh.arc.headerPos;
    if (!LzhReadHeader(lzh, h, dataPos)) break;
    if (!MatchSpecList(h.name, specs)) continue;
    // Room for the name as read and no more.
    bool lone = false;
    LzhEntry* e = NewDirectoryEntry<LzhEntry>(d.slabs, d.count, kNameAt,
                                              static_cast<uint32_t>(h.name.size()), NameOf, &lone);
    if (!e) {
      ArchiveStatus = kStatusNoMemory;
      break;
    }
    e->lone = lone;
    e->header = h;
    e->dataPos = dataPos;
    e->headerPos = headerPos;
    e->dataSize = lzh.arc.headerPos >= dataPos ? lzh.arc.headerPos - dataPos : 0;
    e->selected = 1;
    e->next = nullptr;
    if (d.last)
      d.last->next = e;
    else
      d.first = e;
    d.last = e;
    // The count is 16 bits; the list itself has no such limit.
    if (d.count != 0xFFFF) ++d.count;
  }
  if (ArchiveStatus == 0 && d.first == nullptr) ArchiveStatus = kStatusNoMatch;
  return ArchiveStatus;
}

void LzhFreeDirectory(LzhDirectory& d) {
  LzhEntry* e = d.first;
  while (e) {
    LzhEntry* next = e->next;
    FreeDirectoryEntry(e, e->lone, NameOf);
    e = next;
  }
  FreeEntrySlabs(d.slabs);
  d.first = nullptr;
  d.last = nullptr;
  d.count = 0;
}
