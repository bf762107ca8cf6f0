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

namespace {

// The one-element list of a delete or an add: the specification cut to 79 characters, as a
// mask. False with ArchiveStatus 8 and the list empty when memory runs out.
bool OneSpecList(const Text& spec, FileSpecList& specs) {
  InitSpecList(specs);
  if (AddMaskSpec(spec.first(kLzhMaxName), specs)) return true;
  ArchiveStatus = kStatusNoMemory;
  FreeSpecList(specs);
  return false;
}

// The rewrite of a delete: every member is copied but those to drop, which are the members
// whose headers start at one of the sorted positions or, with exact, the members whose stored
// name equals it with case ignored.
void RunLzhDelete(const std::vector<uint32_t>* positions, const Text* exact) {
  if (!LzhBeginRewrite()) return;
  const Text exactKey = exact ? UpcaseStr(*exact) : Text();
  ArchiveStatus = DosSeek(LzhArc.file, LzhArc.firstHeader);
  LzhArc.headerPos = LzhArc.firstHeader;
  while (ArchiveStatus == 0) {
    if (DosStopSignal() != 0) {
      ArchiveStatus = kStatusStopped;
      break;
    }
    const uint32_t start = LzhArc.headerPos;
    LzhHeader h;
    uint32_t dataPos = 0;
    if (!LzhReadHeader(h, dataPos)) break;  // end of the archive, or a bad header
    if (exact ? UpcaseStr(h.name) == exactKey
              : std::binary_search(positions->begin(), positions->end(), start))
      continue;
    LzhArc.headerPos = start;
    if (!LzhCopyMember()) break;
  }
  if (ArchiveStatus == 0)
    LzhCommitRewrite();
  else
    LzhAbortRewrite();
}

}  // namespace

void LzhDeleteMembers(const Text& spec) {
  // A file that did not open as an archive is not rewritten: its members cannot be found,
  // and "keeping every member" of it would leave one 0 byte of a file that was something
  // else. The open's status is given again.
  if (LzhArc.openStatus != 0) {
    ArchiveStatus = LzhArc.openStatus;
    return;
  }
  ArchiveStatus = 0;
  FileSpecList specs;
  if (!OneSpecList(spec, specs)) return;
  // The members to drop, by where their headers lie. A listing that matched nothing still
  // leads to a rewrite that keeps every member; one cut short by a memory shortage would drop
  // only some of the matches while reporting success, so it ends the delete with 8 instead.
  LzhDirectory drop;
  LzhInitDirectory(drop);
  LzhReadDirectory(drop, specs);
  if (ArchiveStatus != kStatusNoMemory) {
    std::vector<uint32_t> positions;
    for (const LzhEntry* e = drop.first; e; e = e->next) positions.push_back(e->headerPos);
    std::sort(positions.begin(), positions.end());
    RunLzhDelete(&positions, nullptr);
  }
  LzhFreeDirectory(drop);
  FreeSpecList(specs);
}

void LzhDeleteNamedMembers(const Text& name) {
  if (LzhArc.openStatus != 0) {
    ArchiveStatus = LzhArc.openStatus;
    return;
  }
  ArchiveStatus = 0;
  RunLzhDelete(nullptr, &name);
}

void LzhDeleteEntries(const uint32_t* headerPositions, size_t count) {
  if (LzhArc.openStatus != 0) {
    ArchiveStatus = LzhArc.openStatus;
    return;
  }
  ArchiveStatus = 0;
  std::vector<uint32_t> positions(headerPositions, headerPositions + count);
  std::sort(positions.begin(), positions.end());
  RunLzhDelete(&positions, nullptr);
}

// --- Adding members ---------------------------------------------------------------------------

namespace {

// A drive letter and colon at the front of a path go: stored names never carry a drive.
Text WithoutDrive(const Text& path) {
  return path.size() >= 2 && path[1] == ':' ? path.sub(2, Text::kMax) : path;
}

// A stored name in the form file paths take after a scan: "\" separators, upper case. DOS
// names are case-insensitive, so "ad.txt" from another archiver is the file AD.TXT.
Text MemberKey(const Text& name) {
  Text t = name;
  for (int i = 0; i < t.size(); ++i)
    if (t[i] == '/') t[i] = '\\';
  return UpcaseStr(t);
}

// The path of a found file: directory + name + "." + extension.
Text SpecPath(const FileSpec& f) { return HeapText(f.dir) + f.nameMask + "." + f.extMask; }

// Whether the found file is one of the rewrite's own files (the archive, a leftover under a
// temporary name, or the new archive being written), compared as the host finds them.
bool IsRewriteFile(const Text& path) { return RewriteOwnsFile(LzhRw.txn, path); }

// Whether file a goes before member e in the merge: by directory, then name, then extension,
// drives removed, the member's extension without its dot.
bool FileGoesFirst(const FileSpec& a, const LzhEntry& e) {
  const SplitPath m = SplitFileName(MemberKey(e.header.name));
  int c = Compare(WithoutDrive(HeapText(a.dir)), WithoutDrive(m.dir));
  if (c != 0) return c < 0;
  c = Compare(a.nameMask, m.name);
  if (c != 0) return c < 0;
  return Compare(a.extMask, m.ext.sub(1, 3)) <= 0;
}

inline void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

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

}  // namespace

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
  LzhHeader h;
  DosFile src;
  uint16_t rc = DosOpenRegular(src, path, DosMode::ReadOnly);
  if (rc != 0) {
    ArchiveStatus = rc;
    return false;
  }
  // The source is closed and the encoder's memory released on every way out.
  struct Cleanup {
    DosFile& f;
    ~Cleanup() {
      Lh5FreeEncodeMem();
      DosClose(f);
    }
  } cleanup{src};

  uint32_t size = 0, stamp = 0, start = 0;
  uint8_t attr = 0;
  rc = DosFileSize(src, &size);
  if (rc == 0) rc = DosGetFTime(src, &stamp);
  if (rc == 0) rc = DosGetAttr(path, &attr);
  if (rc == 0) rc = DosTell(LzhRw.newFile, &start);
  if (rc != 0) {
    ArchiveStatus = rc;
    return false;
  }
  h.unpackedSize = size;
  h.dosTime = static_cast<uint16_t>(stamp);
  h.dosDate = static_cast<uint16_t>(stamp >> 16);
  h.attr = attr;
  const Text base = BaseName(path);
  const Text dir = WithoutDrive(AddBackslash(DirectoryPart(path)));

  // Stored members (empty files, and files packing does not shrink) have a level-0 header
  // whose name carries the directory.
  auto makeStored = [&] {
    h.level = 0;
    std::memcpy(h.method, "-lh0-", 5);
    h.name = dir + base;
    h.name.cut(kLzhMaxName);
    h.headerSize = static_cast<uint8_t>(h.name.size() + kLzhLevel0Extra);
    h.osId = 0;
    h.dirSize = h.dirType = 0;
    h.dir = Text();
    h.commonSize = h.commonType = 0;
    h.headerCrc = 0;
  };
  if (size == 0) {
    makeStored();
    h.packedSize = 0;
    h.crc = 0;
    return LzhWriteHeader(h, start);
  }

  h.level = 1;
  std::memcpy(h.method, "-lh5-", 5);
  h.name = base;
  h.headerSize = static_cast<uint8_t>(base.size() + kLzhLevel1Extra);
  h.osId = kLzhOsMsdos;
  uint32_t extSize = 0;
  if (!dir.empty()) {
    h.dir = dir;
    h.dirType = kLzhExtDirectory;
    h.dirSize = static_cast<uint16_t>(dir.size() + kLzhExtOverhead);
    h.commonType = kLzhExtCommon;
    h.commonSize = kLzhCommonSize;
    extSize = h.dirSize + kLzhCommonSize;
  }
  if (!Lh5GetEncodeMem()) return false;
  rc = DosSeek(LzhRw.newFile, start + h.headerSize + 2u + extSize);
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
    // Packing does not pay: the file is stored right after a level-0 header instead. Bytes of
    // the abandoned attempt beyond the stored copy are cut off before the end marker.
    Lh5FreeEncodeMem();
    makeStored();
    rc = DosSeek(LzhRw.newFile, start + h.headerSize + 2u);
    if (rc != 0) {
      ArchiveStatus = rc;
      return false;
    }
    if (!StoreCopy(src, size, h.crc)) return false;
    h.packedSize = size;
    return LzhWriteHeader(h, start);
  }
  if (!Lh5FlushOutput()) return false;
  // A source that ended before its size (it shrank while it was read) is not added as a
  // member whose data is shorter than its header says.
  if (enc.bytesRead != size) {
    ArchiveStatus = kDosReadPastEnd;
    return false;
  }
  h.crc = enc.crc;
  h.packedSize = packed + extSize;
  return LzhWriteHeader(h, start);
}

void LzhAddMembers(const Text& spec) {
  // An empty specification names no file (as a mask it would take every file of the current
  // directory): the add is given nothing.
  if (spec.empty()) {
    ArchiveStatus = kStatusEmptySpecList;
    return;
  }
  FileSpecList specs;
  if (!OneSpecList(spec, specs)) return;
  // An archive holding no member (the end marker alone, or an empty file: what deleting every
  // member leaves) has no method id to be found by, so its open reported 9965; adding to it
  // is adding to an empty archive. Any other file that did not open as an archive is not
  // rewritten, since its contents would be lost: the open's status is given again.
  if (LzhArc.openStatus == kStatusNotLzh) {
    uint32_t size = 2;
    uint8_t first = 1;
    uint32_t got = 0;
    if (DosFileSize(LzhArc.file, &size) == 0 && size <= 1 &&
        (size == 0 || (DosSeek(LzhArc.file, 0) == 0 && DosRead(LzhArc.file, &first, 1, &got) == 0 &&
                       got == 1 && first == 0))) {
      LzhArc.openStatus = 0;
      LzhArc.firstHeader = 0;
      LzhArc.headerPos = 0;
    }
  }
  if (LzhArc.openStatus != 0) {
    ArchiveStatus = LzhArc.openStatus;
    FreeSpecList(specs);
    return;
  }
  ArchiveStatus = 0;
  FileSpecList files;
  InitSpecList(files);
  LzhDirectory members;
  LzhInitDirectory(members);
  if (!LzhBeginRewrite()) {
    FreeSpecList(specs);
    return;
  }
  bool ok = true;
  ScanSpecFiles(specs, files);
  ok = ArchiveStatus == 0;
  if (ok) {
    SortSpecList(files);
    FileSpecList everything;  // an empty list matches every member
    InitSpecList(everything);
    LzhReadDirectory(members, everything);
    // An archive of no members is no failure here: the new files make up the new archive.
    if (ArchiveStatus == kStatusNoMatch) ArchiveStatus = 0;
    if (ArchiveStatus != 0 && ArchiveStatus != kStatusNoMemory) ArchiveStatus = kStatusBadData;
    ok = ArchiveStatus == 0;
  }
  if (ok) {
    ArchiveStatus = DosSeek(LzhArc.file, LzhArc.firstHeader);
    ok = ArchiveStatus == 0;
  }
  // A member is replaced by a new one of its name wherever it lies in the archive, not only
  // where the merge meets it, so that an unsorted archive does not end up with two members of
  // one name (an extraction would let the old one win). Should the add fail, the rewrite is
  // abandoned, so every file of the list counts as added here.
  auto replaced = [&](const LzhEntry& m) {
    const Text key = MemberKey(m.header.name);
    for (const FileSpec* f = files.head; f; f = f->next) {
      const Text path = SpecPath(*f);
      if (WithoutDrive(path) == key && !IsRewriteFile(path)) return true;
    }
    return false;
  };
  const FileSpec* a = files.head;
  const LzhEntry* e = members.first;
  while (ok && (a || e)) {
    if (DosStopSignal() != 0) {
      ArchiveStatus = kStatusStopped;
      ok = false;
    } else if (a && (!e || FileGoesFirst(*a, *e))) {
      const Text path = SpecPath(*a);
      if (!IsRewriteFile(path)) ok = LzhPackLh5(path);
      a = a->next;
    } else {
      if (!replaced(*e)) {
        LzhArc.headerPos = e->headerPos;
        ok = LzhCopyMember();
      }
      e = e->next;
    }
  }
  if (ok) {
    // Cuts off what an abandoned packing attempt may have left beyond the last member.
    ArchiveStatus = DosTruncate(LzhRw.newFile);
    ok = ArchiveStatus == 0;
  }
  if (ok)
    LzhCommitRewrite();
  else
    LzhAbortRewrite();
  LzhFreeDirectory(members);
  FreeSpecList(files);
  FreeSpecList(specs);
}
