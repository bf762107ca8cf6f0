// Rewriting an LZH archive: a complete new archive is written under a temporary name of the
// run's own next to the archive (marked ".)2(") while the archive itself is only read; the
// shared rewrite transaction (arcsupport/rewrite.h) then puts it in the archive's place in one
// step, or erases it on any failure. The archive's name holds a complete archive at every moment.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "arcsupport/arcsupport.h"
#include "arcsupport/rewrite.h"
#include "dos/dos.h"
#include "lzh/crc16.h"
#include "lzh/lh5/lh5enc.h"
#include "lzh/lzh.h"
#include "lzh/lzhconst.h"
#include "lzh/lzhint.h"

LzhRewriteState LzhRw;

namespace {

// D + N for an archive path: D up to and including the last "\", "/" or ":" ("/" counts
// because DOS takes both separators, and a dot in a directory must not be taken for the
// name's), N the rest up to its first dot.
Text RewriteStem(const Text& path) {
  int d = -1;
  for (int i = 0; i < path.size(); ++i)
    if (path[i] == '\\' || path[i] == '/' || path[i] == ':') d = i;
  int dot = path.find('.', d + 1);
  return dot < 0 ? path : path.first(dot);
}

void ReleaseBuffers() {
  FreeMemAndClear(LzhRw.inBuf, kLzhInputSize);
  FreeMemAndClear(LzhRw.outBuf, kLzhOutputSize);
}

// Reads the members of the engine's open archive from its first header to the end, each header
// checked, each member's data inside the file (size bytes). complete: the file must end with an
// end marker as its last byte.
uint16_t CheckMembers(uint32_t size, bool complete) {
  LzhArc.headerPos = LzhArc.firstHeader;
  for (;;) {
    const uint32_t start = LzhArc.headerPos;
    LzhHeader h;
    uint32_t dataPos = 0;
    if (LzhReadHeader(h, dataPos)) {
      if (LzhArc.headerPos > size) return kDosReadPastEnd;  // the member runs past the file's end
      continue;
    }
    if (ArchiveStatus != 0) return ArchiveStatus;
    // The end: the end marker at start, or the end of the file without one.
    if (start >= size) return complete ? uint16_t{kStatusBadData} : kDosOk;
    return complete && start + 1 != size ? uint16_t{kStatusBadData} : kDosOk;
  }
}

// The check of a file as an LZH archive a rewrite can take whole (an empty file or the end
// marker alone included: an archive with no members, as deleting every member leaves it); with
// complete, only one as this engine writes it: members from offset 0 and an end marker as the
// last byte. That is what the new archive must be before it is taken back: an unfinished one
// can read as an archive that ends early (the room kept for the header of a member being
// packed is zeros, the end marker), but never has its end marker last. The engine's open
// archive is set aside for the check and given back.
uint16_t CheckFile(const Text& path, bool complete) {
  const LzhArchiveState saved = LzhArc;
  const uint16_t savedStatus = ArchiveStatus;
  LzhArc = LzhArchiveState{};
  LzhOpen(path);
  uint16_t verdict = ArchiveStatus;
  uint32_t size = 0;
  if (LzhArc.file.IsOpen() && (verdict == 0 || verdict == kStatusNotLzh)) {
    uint16_t e = DosFileSize(LzhArc.file, &size);
    if (e != 0) verdict = e;
  }
  if (verdict == kStatusNotLzh) {
    uint8_t first = 1;
    uint32_t got = 0;
    if (size == 0 && !complete)
      verdict = kDosOk;
    else if (size == 1 && DosSeek(LzhArc.file, 0) == 0 && DosRead(LzhArc.file, &first, 1, &got) == 0 && got == 1 &&
             first == 0)
      verdict = kDosOk;
  } else if (verdict == 0) {
    verdict = complete && LzhArc.firstHeader != 0 ? uint16_t{kStatusBadData} : CheckMembers(size, complete);
  }
  LzhClose();
  LzhArc = saved;
  ArchiveStatus = savedStatus;
  return verdict;
}

uint16_t CheckSound(const Text& path) { return CheckFile(path, false); }
uint16_t CheckComplete(const Text& path) { return CheckFile(path, true); }

// The names of the archive's rewrite: the archive as the host spells it; the older fixed names
// D + N + ".)1(", where the older scheme kept the old archive during a rewrite, and D + N +
// ".)2(", where the new archive was written: its extension marks the run's own temporary names,
// and a new archive must be complete to replace the archive or be taken back.
RewriteNames NamesOf(const Text& name, const Text& hostName) {
  const Text stem = RewriteStem(name);
  RewriteNames n;
  n.archive = hostName;
  n.dosName = name;
  n.check = CheckSound;
  n.temps[0] = stem + ".)1(";
  n.tempCheck[0] = CheckSound;
  n.temps[1] = stem + ".)2(";
  n.tempCheck[1] = CheckComplete;
  n.count = 2;
  n.newIndex = 1;
  return n;
}

// The names for a path given by a caller, as LzhOpen takes it: cut to 79, upper case, the
// host's spelling for the archive itself.
RewriteNames NamesOfPath(const Text& path) {
  const Text cut = path.first(kLzhMaxName);
  return NamesOf(UpcaseStr(cut), HostSpelledPath(cut));
}

}  // namespace

void LzhLockArchive(const Text& path, uint32_t waitMs) { RewriteLock(NamesOfPath(path), waitMs); }

void LzhRecoverArchive(const Text& path) { RewriteRecover(NamesOfPath(path)); }

bool LzhBeginRewrite() {
  LzhRw.newFile = DosFile{};
  LzhRw.inBuf = nullptr;
  LzhRw.outBuf = nullptr;
  if (!RewriteBegin(LzhRw.txn, NamesOf(LzhArc.name, LzhArc.hostName), LzhRw.newFile)) return false;
  LzhRw.active = true;
  if (!TryGetMem(LzhRw.inBuf, kLzhInputSize) || !TryGetMem(LzhRw.outBuf, kLzhOutputSize)) {
    LzhAbortRewrite();
    ArchiveStatus = kStatusNoMemory;
    return false;
  }
  ArchiveStatus = 0;
  return true;
}

void LzhAbortRewrite() {
  RewriteAbort(LzhRw.txn);
  LzhRw.newFile = DosFile{};
  ReleaseBuffers();
  // The operations that follow a failed rewrite (the next delete of a strip pass, say) read the
  // archive, unchanged, from its first header again.
  LzhArc.headerPos = LzhArc.firstHeader;
  LzhRw.active = false;
}

void LzhCommitRewrite() {
  const uint8_t endMarker = 0;
  // The end marker is a write like any other: a full disk here fails the rewrite.
  uint16_t rc = DosWrite(LzhRw.newFile, &endMarker, 1);
  if (rc != 0 || !RewriteCommit(LzhRw.txn, LzhArc.file)) {
    const uint16_t e = rc != 0 ? rc : ArchiveStatus;
    LzhAbortRewrite();
    ArchiveStatus = e;
    return;
  }
  const uint16_t flushed = ArchiveStatus;
  LzhClose();
  LzhArc.file = LzhRw.newFile;
  LzhRw.newFile = DosFile{};
  ReleaseBuffers();
  LzhRw.active = false;
  // Leading data before the first header (a self-extracting stub) was not copied.
  LzhArc.firstHeader = 0;
  LzhArc.headerPos = 0;
  LzhArc.openStatus = 0;
  ArchiveStatus = flushed;
}

bool LzhCopyMember() {
  const uint32_t start = LzhArc.headerPos;
  LzhHeader h;
  uint32_t dataPos = 0;
  if (!LzhReadHeader(h, dataPos)) {
    // No member where one was expected: stopping keeps it from being dropped silently.
    if (ArchiveStatus == 0) ArchiveStatus = kStatusBadData;
    return false;
  }
  // The member is copied byte for byte: base header, every extended header whatever its
  // type and order, and the packed data. Its header was verified just now; copying the bytes
  // (rather than writing the record back) keeps names over 79 characters, extended headers of
  // other archivers' layouts and level-0 headers with extra bytes intact. Kept bytes are never
  // looked at, so the host copies them itself (inside the kernel where it can).
  const uint32_t n = LzhArc.headerPos - start;
  uint32_t copied = 0;
  uint16_t rc = DosSeek(LzhArc.file, start);
  if (rc == 0) rc = DosCopyRange(LzhArc.file, LzhRw.newFile, n, &copied);
  if (rc == 0 && copied != n) rc = kDosReadPastEnd;  // the member runs past the archive's end
  ArchiveStatus = rc;
  return rc == 0;
}

// The one-element list of a delete or an add: the specification cut to 79 characters, as a
// mask. False with ArchiveStatus 8 and the list empty when memory runs out.
bool LzhOneSpecList(const Text& spec, FileSpecList& specs) {
  InitSpecList(specs);
  if (AddMaskSpec(spec.first(kLzhMaxName), specs)) return true;
  ArchiveStatus = kStatusNoMemory;
  FreeSpecList(specs);
  return false;
}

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
bool StoreCopy(DosFile& src, uint32_t size, uint16_t& crc) {
  crc = 0;
  uint16_t rc = DosSeek(src, 0);
  while (rc == 0 && size > 0) {
    const uint32_t chunk = size < kLzhInputSize ? size : kLzhInputSize;
    uint32_t got = 0;
    rc = DosRead(src, LzhRw.inBuf, chunk, &got);
    if (rc == 0 && got != chunk) rc = kDosReadPastEnd;
    if (rc == 0) {
      crc = Crc16(crc, LzhRw.inBuf, chunk);
      uint32_t put = 0;
      rc = DosWrite(LzhRw.newFile, LzhRw.inBuf, chunk, &put);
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

bool LzhPackBody(DosFile& src, uint32_t size, uint32_t lh5Start, uint32_t storeStart,
                 LzhPacked& out) {
  out = LzhPacked{};
  uint16_t rc = 0;
  if (size == 0) {
    out.stored = true;
    rc = DosSeek(LzhRw.newFile, storeStart);
    ArchiveStatus = rc;
    return rc == 0;
  }
  // The encoder's memory is released on every way out.
  struct Cleanup {
    ~Cleanup() { Lh5FreeEncodeMem(); }
  } cleanup;
  if (!Lh5GetEncodeMem()) return false;
  rc = DosSeek(LzhRw.newFile, lh5Start);
  if (rc != 0) {
    ArchiveStatus = rc;
    return false;
  }
  Lh5EncodeState& enc = Lh5Enc;
  enc.source = &src;
  enc.sourceLeft = size;
  enc.out = &LzhRw.newFile;
  enc.outBuf = LzhRw.outBuf;
  enc.outLen = 0;
  enc.budget = size;
  Lh5Encode();
  if (ArchiveStatus != 0) return false;
  const uint32_t packed = size - enc.budget;
  if (enc.unpackable || packed >= size) {
    // Packing does not pay: the file is stored instead. Bytes of the abandoned attempt beyond
    // the stored copy are cut off before the end marker.
    Lh5FreeEncodeMem();
    rc = DosSeek(LzhRw.newFile, storeStart);
    if (rc != 0) {
      ArchiveStatus = rc;
      return false;
    }
    if (!StoreCopy(src, size, out.crc)) return false;
    out.stored = true;
    out.dataSize = size;
    return true;
  }
  if (!Lh5FlushOutput()) return false;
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

bool LzhWriteHeader(LzhHeader& h, uint32_t memberStart) {
  h.checksum = LzhHeaderChecksum(h);
  if (h.level > 0 && h.dirSize != 0) h.headerCrc = LzhHeaderCrc(h);
  uint8_t buf[kLzhMaxNewHeader];
  const uint32_t len = static_cast<uint32_t>(BuildHeader(h, buf));
  uint16_t rc = DosSeek(LzhRw.newFile, memberStart);
  uint32_t put = 0;
  if (rc == 0) rc = DosWrite(LzhRw.newFile, buf, len, &put);
  if (rc == 0 && put != len) rc = kDosWriteFault;
  // On over the data (at level 1 the packed size counts the extended headers too).
  if (rc == 0) rc = DosSeek(LzhRw.newFile, memberStart + h.headerSize + 2u + h.packedSize);
  ArchiveStatus = rc;
  return rc == 0;
}

bool LzhPackLh5(const Text& path) {
  PackSource src;
  if (!src.Open(path)) return false;
  uint32_t start = 0;
  if (uint16_t rc = DosTell(LzhRw.newFile, &start)) {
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
  if (!LzhPackBody(src.file, src.size, lh5Start, storeStart, packed)) return false;
  h.crc = packed.crc;
  if (packed.stored) {
    h.level = 0;
    std::memcpy(h.method, "-lh0-", 5);
    h.name = storedName;
    h.headerSize = static_cast<uint8_t>(storedName.size() + kLzhLevel0Extra);
    h.packedSize = packed.dataSize;
    return LzhWriteHeader(h, start);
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
  return LzhWriteHeader(h, start);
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

bool LzhPackReplacement(uint32_t headerPos, uint32_t dataPos, const Text& path) {
  // The member's header as stored, every byte of it: its name and path, level, time stamp,
  // attributes, OS id and other archivers' extended headers stay as they are.
  const uint32_t len = dataPos - headerPos;
  std::vector<uint8_t> raw(len);
  uint32_t got = 0;
  uint16_t rc = DosSeek(LzhArc.file, headerPos);
  if (rc == 0) rc = DosRead(LzhArc.file, raw.data(), len, &got);
  if (rc == 0 && got != len) rc = kDosReadPastEnd;
  if (rc == 0 && len < static_cast<uint32_t>(kLzhFixedHeader)) rc = kStatusBadData;
  ArchiveStatus = rc;
  if (rc != 0) return false;
  PackSource src;
  if (!src.Open(path)) return false;
  uint32_t start = 0;
  if ((rc = DosTell(LzhRw.newFile, &start)) != 0) {
    ArchiveStatus = rc;
    return false;
  }
  LzhPacked packed;
  if (!LzhPackBody(src.file, src.size, start + len, start + len, packed)) return false;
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
  rc = DosSeek(LzhRw.newFile, start);
  if (rc == 0) rc = DosWrite(LzhRw.newFile, h, len, &put);
  if (rc == 0 && put != len) rc = kDosWriteFault;
  if (rc == 0) rc = DosSeek(LzhRw.newFile, start + len + packed.dataSize);
  ArchiveStatus = rc;
  return rc == 0;
}

void LzhAddMembers(const Text& spec) {
  RewritePlan plan;
  plan.add.push_back(spec);
  LzhRunPlan(plan, nullptr, true);
}
