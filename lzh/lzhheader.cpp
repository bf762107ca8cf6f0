// Opening an LZH archive, reading and checking member headers, and the directory list.
#include <cstring>
#include <new>

#include "arcsupport/arcsupport.h"
#include "dos/dos.h"
#include "lzh/lzh.h"
#include "lzh/lzhconst.h"
#include "lzh/lzhint.h"

LzhArchiveState LzhArc;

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
  if (last.empty() || result.size() != cut + 1 + static_cast<int>(last.size())) return UpcaseStr(path);
  return result;
}

}  // namespace

void LzhOpen(const Text& path) {
  // A second open takes over the engine's state; the file of the first is closed.
  if (LzhArc.file.IsOpen()) DosClose(LzhArc.file);
  LzhArc = LzhArchiveState{};
  Text cut = path.first(kLzhMaxName);
  LzhArc.name = UpcaseStr(cut);
  LzhArc.hostName = HostSpelling(cut);
  ArchiveStatus = DosOpen(LzhArc.file, LzhArc.name, DosMode::ReadWrite);
  LzhArc.openStatus = ArchiveStatus;
  if (ArchiveStatus != 0) return;
  uint8_t buf[kLzhSearchSize];
  uint32_t got = 0;
  ArchiveStatus = DosRead(LzhArc.file, buf, kLzhSearchSize, &got);
  LzhArc.openStatus = ArchiveStatus;
  if (ArchiveStatus != 0) return;
  // A method id "-l??-" sits at offset 2 of a header. One at offset 0 or 1 cannot belong to
  // a header (its start would lie before the file), so the search begins at offset 2.
  for (long i = 2; i < static_cast<long>(got) - 5; ++i) {
    if (buf[i] == '-' && buf[i + 1] == 'l' && buf[i + 4] == '-') {
      LzhArc.firstHeader = static_cast<uint32_t>(i - 2);
      LzhArc.headerPos = LzhArc.firstHeader;
      LzhArc.openStatus = 0;
      return;
    }
  }
  ArchiveStatus = kStatusNotLzh;
  LzhArc.openStatus = kStatusNotLzh;
}

void LzhClose() {
  if (LzhArc.file.IsOpen()) DosClose(LzhArc.file);
  LzhArc.file = DosFile{};
  LzhArc.openStatus = kDosFileNotOpen;
}

bool LzhReadHeader(LzhHeader& h, uint32_t& dataPos) {
  h = LzhHeader{};
  const uint32_t start = LzhArc.headerPos;
  ArchiveStatus = DosSeek(LzhArc.file, start);
  if (ArchiveStatus != 0) return false;

  // The base header is at most 255 + 2 bytes.
  uint8_t raw[260];
  uint32_t got = 0;
  uint16_t rc = DosRead(LzhArc.file, raw, kLzhFixedHeader, &got);
  ArchiveStatus = rc;
  if (rc == 0 && (got == 0 || raw[kLzhOffSize] == 0)) return false;  // end of the archive
  // A header cut short by the end of the file is as bad as an unreadable one.
  if (rc != 0 || got < static_cast<uint32_t>(kLzhFixedHeader) || raw[kLzhOffMethod] != '-' ||
      raw[kLzhOffMethod + 4] != '-') {
    ArchiveStatus = kStatusBadData;
    return false;
  }
  const int hs = raw[kLzhOffSize];
  const int level = raw[kLzhOffLevel];
  const int n = raw[kLzhOffNameLen];
  LzhArc.levelFlag = level > 0;
  // Level 2 and above lay their headers out differently (a 16-bit header size in bytes 0
  // and 1): refused here rather than read as garbage that might pass the checksum. A header
  // size too small for its own name is refused as well.
  if (level > 1 || hs < n + (level == 0 ? kLzhLevel0Extra : kLzhLevel1Extra)) {
    ArchiveStatus = kStatusBadData;
    return false;
  }
  // The whole base header, so that the checksum covers it as read. Bytes after the CRC-16
  // that a header size larger than needed announces (level 0), or before the first
  // extended-header size (level 1), are read and summed, not taken as data.
  const int baseLen = hs + 2;
  rc = DosRead(LzhArc.file, raw + kLzhFixedHeader, static_cast<uint32_t>(baseLen - kLzhFixedHeader), &got);
  if (rc != 0 || got != static_cast<uint32_t>(baseLen - kLzhFixedHeader) ||
      SumBytes(raw, 2, baseLen) != raw[kLzhOffChecksum]) {
    ArchiveStatus = kStatusBadData;
    return false;
  }
  h.headerSize = static_cast<uint8_t>(hs);
  h.checksum = raw[kLzhOffChecksum];
  std::memcpy(h.method, raw + kLzhOffMethod, 5);
  h.packedSize = Le32(raw + kLzhOffPacked);
  h.unpackedSize = Le32(raw + kLzhOffUnpacked);
  h.dosTime = Le16(raw + kLzhOffTime);
  h.dosDate = Le16(raw + kLzhOffDate);
  h.attr = raw[kLzhOffAttr];
  h.level = static_cast<uint8_t>(level);
  Text baseName = BytesText(raw + kLzhOffName, n);
  h.crc = Le16(raw + kLzhOffName + n);

  uint32_t extTotal = 0;
  if (level > 0) {
    h.osId = raw[kLzhOffName + n + 2];
    uint16_t s = Le16(raw + hs);
    LzhArc.firstExtSize = s;
    // Each extended header: type, s - 3 data bytes, size of the next. The chain must fit in
    // the packed size, which counts it at level 1; anything else is a broken header. Data
    // beyond the first 1024 bytes of one header is skipped, and names and directories keep
    // their first 79 characters, so no field can overrun.
    uint8_t ext[1 + kLzhExtDataMax + 2];
    while (s != 0) {
      if (s < kLzhExtOverhead || s > h.packedSize - extTotal) {
        ArchiveStatus = kStatusBadData;
        return false;
      }
      extTotal += s;
      const uint32_t dataLen = s - kLzhExtOverhead;
      const uint32_t keep = dataLen < kLzhExtDataMax ? dataLen : kLzhExtDataMax;
      uint32_t want = 1 + keep + (keep == dataLen ? 2 : 0);
      rc = DosRead(LzhArc.file, ext, want, &got);
      if (rc == 0 && got == want && keep != dataLen) {
        rc = DosSeekBy(LzhArc.file, static_cast<int32_t>(dataLen - keep));
        if (rc == 0) rc = DosRead(LzhArc.file, ext + 1 + keep, 2, &got);
        want = 2;
      }
      if (rc != 0 || got != want) {
        ArchiveStatus = kStatusBadData;
        return false;
      }
      const uint8_t type = ext[0];
      const uint8_t* data = ext + 1;
      switch (type) {
        case kLzhExtCommon:
          h.commonSize = s;
          h.commonType = type;
          h.headerCrc = keep >= 2 ? Le16(data) : (keep == 1 ? data[0] : 0);
          break;
        case kLzhExtFileName:
          h.nameSize = s;
          h.nameType = type;
          h.extName = BytesText(data, static_cast<int>(keep));
          break;
        case kLzhExtDirectory: {
          h.dirSize = s;
          h.dirType = type;
          Text d = BytesText(data, static_cast<int>(keep));
          for (int i = 0; i < d.size(); ++i)
            if (d.byte(i) == kLzhDirSeparator) d[i] = '\\';
          h.dir = d;
          break;
        }
        case kLzhExtAttribute:
          h.attrSize = s;
          h.attrType = type;
          h.extAttr = keep >= 2 ? Le16(data) : (keep == 1 ? data[0] : 0);
          break;
        default:
          break;  // read and dropped
      }
      s = Le16(ext + 1 + keep);
    }
    h.nextSize = 0;
  }
  dataPos = start + static_cast<uint32_t>(baseLen) + extTotal;
  // Every header moves the position forward by at least 24 bytes; a packed size that would
  // carry it past 4 GB stops at the top, where the next read finds the end of the file.
  uint64_t next = static_cast<uint64_t>(start) + static_cast<uint64_t>(baseLen) + h.packedSize;
  LzhArc.headerPos = next > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(next);
  h.name = h.dir + baseName;
  h.name.cut(kLzhMaxName);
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
  ArchiveStatus = 0;
}

void LzhReadDirectory(LzhDirectory& d, const FileSpecList& specs) {
  LzhArc.headerPos = LzhArc.firstHeader;
  while (ArchiveStatus == 0) {
    LzhHeader h;
    uint32_t dataPos = 0;
    const uint32_t headerPos = LzhArc.headerPos;
    if (!LzhReadHeader(h, dataPos)) break;
    if (!MatchSpecList(h.name, specs)) continue;
    void* mem = nullptr;
    if (!TryGetMem(mem, sizeof(LzhEntry))) {
      ArchiveStatus = kStatusNoMemory;
      break;
    }
    LzhEntry* e = new (mem) LzhEntry;
    e->header = h;
    e->dataPos = dataPos;
    e->headerPos = headerPos;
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
}

void LzhFreeDirectory(LzhDirectory& d) {
  LzhEntry* e = d.first;
  while (e) {
    LzhEntry* next = e->next;
    e->~LzhEntry();
    FreeMemAndClear(e, sizeof(LzhEntry));
    e = next;
  }
  d.first = nullptr;
  d.last = nullptr;
  d.count = 0;
}
