// Rewriting an ARJ archive: a complete new archive is written next to it under a name of the
// run's own ("." + the archive's name + ".)J(-" + sixteen hexadecimal digits; D + N + ".)J(" is
// the engine's fixed name, looked at for leftovers) while the archive itself is only
// read; the shared rewrite transaction (arcsupport/rewrite.h) then puts it in the archive's
// place in one step, or erases it on any failure. The main header (with the archive comment)
// and every kept member are copied byte for byte; a program before the main header (a
// self-extractor) is not copied, as on the other engines.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "arcsupport/arcsupport.h"
#include "arcsupport/plan.h"
#include "arcsupport/rewrite.h"
#include "arj/arj.h"
#include "arj/arjconst.h"
#include "arj/arjint.h"
#include "dos/dos.h"
#include "lzh/lh5/lh5enc.h"
#include "lzh/lzhconst.h"
#include "zip/zipio.h"

namespace {

uint16_t Done(uint16_t status) {
  ArchiveStatus = status;
  return status;
}

// D + N of an archive path: up to the first dot after the last separator.
Text RewriteStem(const Text& path) {
  int d = -1;
  for (int i = 0; i < path.size(); ++i)
    if (path[i] == '\\' || path[i] == '/' || path[i] == ':') d = i;
  const int dot = path.find('.', d + 1);
  return dot < 0 ? path : path.first(dot);
}

// The check of a file as an ARJ archive: its main header, every member header and its data
// inside the file, and the end header. complete: only one as this engine writes it, the main
// header at offset 0 and the end header the file's last bytes (an unfinished new archive never
// has that).
uint16_t CheckFile(const Text& path, bool complete) {
  const uint16_t savedStatus = ArchiveStatus;
  ArjEngine* a = nullptr;
  ArjHeader* h = nullptr;
  uint16_t verdict = kStatusNoMemory;
  if (TryGetMem(a, sizeof(ArjEngine)) && TryGetMem(h, sizeof(ArjHeader))) {
    new (a) ArjEngine;
    new (h) ArjHeader;
    verdict = ArjOpen(*a, path);
    if (verdict == 0 && complete && a->mainPos != 0) verdict = kStatusBadData;
    for (uint32_t pos = a->firstMember; verdict == 0;) {
      verdict = ArjReadHeader(*a, pos, *h);
      if (verdict != 0) break;
      if (h->basicSize == 0) {
        if (complete && h->end != a->fileSize) verdict = kStatusBadData;
        break;
      }
      const uint64_t next = static_cast<uint64_t>(h->end) + ArjLe32(h->basic + kArjOffPacked);
      if (next > a->fileSize) verdict = kStatusBadData;
      pos = static_cast<uint32_t>(next);
    }
    ArjClose(*a);
    a->~ArjEngine();
  }
  FreeMemAndClear(a, sizeof(ArjEngine));
  FreeMemAndClear(h, sizeof(ArjHeader));
  ArchiveStatus = savedStatus;
  return verdict;
}

uint16_t CheckSound(const Text& path) { return CheckFile(path, false); }
uint16_t CheckComplete(const Text& path) { return CheckFile(path, true); }

RewriteNames NamesOfPath(const Text& path) {
  const Text cut = path.first(79);
  return ArjNamesOf(UpcaseStr(cut), HostSpelledPath(cut));
}

uint16_t CopyRange(ArjEngine& a, uint32_t from, uint32_t n) {
  uint32_t copied = 0;
  uint16_t rc = DosSeek(a.file, from);
  if (rc == 0) rc = DosCopyRange(a.file, a.newFile, n, &copied);
  if (rc == 0 && copied != n) rc = kDosReadPastEnd;
  return rc;
}

void ReleaseBuffers(ArjEngine& a) { FreeMemAndClear(a.buf, kArjIoSize); }

// Starts the rewrite and writes the main header (copied) to the new archive.
uint16_t Begin(ArjEngine& a) {
  if (a.openStatus != 0) return a.openStatus;
  // One piece of a multi-volume set is not rewritten alone: the set would no longer join.
  if (a.mainFlags & kArjMainVolume) return kStatusMultiVolume;
  // A secured archive's envelope covers the whole archive; any change would break it.
  if (a.mainFlags & (kArjMainSecured | kArjMainOldSecured)) return kStatusUnsupported;
  a.newFile = DosFile{};
  if (!RewriteBegin(a.txn, ArjNamesOf(a.name, a.hostName), a.newFile)) return ArchiveStatus;
  a.rewriting = true;
  if (!TryGetMem(a.buf, kArjIoSize)) return kStatusNoMemory;
  return CopyRange(a, a.mainPos, a.firstMember - a.mainPos);
}

void Abort(ArjEngine& a) {
  if (!a.rewriting) return;
  RewriteAbort(a.txn);
  a.newFile = DosFile{};
  ReleaseBuffers(a);
  a.rewriting = false;
}

// Ends the new archive and puts it in the archive's place; it is the engine's archive then.
uint16_t Commit(ArjEngine& a) {
  const uint8_t end[kArjEndSize] = {kArjId0, kArjId1, 0, 0};
  uint16_t rc = DosWrite(a.newFile, end, kArjEndSize);
  if (rc == 0) rc = DosTruncate(a.newFile);
  if (rc != 0 || !RewriteCommit(a.txn, a.file)) {
    if (rc == 0) rc = ArchiveStatus;
    Abort(a);
    return rc;
  }
  const uint16_t flushed = ArchiveStatus;
  DosClose(a.file);
  a.file = a.newFile;
  a.newFile = DosFile{};
  ReleaseBuffers(a);
  a.rewriting = false;
  a.firstMember -= a.mainPos;
  a.mainPos = 0;
  DosFileSize(a.file, &a.fileSize);
  return flushed;
}

// Finishes a rewrite: commits when rc is 0, else abandons it; the status.
uint16_t Finish(ArjEngine& a, uint16_t rc) {
  if (rc == 0) return Commit(a);
  Abort(a);
  return rc;
}

// --- Adding -----------------------------------------------------------------------------------

// The stored form of a file's path: no drive, no leading separator, "/" for each "\" (ARJ's
// path-symbol flag says so), upper case as DOS gives names.
Text StoredName(const Text& path) {
  Text t = path.size() >= 2 && path[1] == ':' ? path.sub(2, Text::kMax) : path;
  int skip = 0;
  while (skip < t.size() && (t[skip] == '\\' || t[skip] == '/')) ++skip;
  t = UpcaseStr(t.sub(skip, Text::kMax));
  for (int i = 0; i < t.size(); ++i)
    if (t[i] == '\\') t[i] = '/';
  return t;
}

// A member's key for replacing: its held name ("\" separators) in upper case.
Text KeyOf(const Text& held) {
  Text t = StoredName(held);
  for (int i = 0; i < t.size(); ++i)
    if (t[i] == '/') t[i] = '\\';
  return t;
}

Text SpecPath(const FileSpec& f) { return HeapText(f.dir) + f.nameMask + "." + f.extMask; }

// Whether the found file is one of the rewrite's own files (the archive, a leftover under a
// temporary name, or the new archive being written), compared as the host finds them.
bool IsRewriteFile(const ArjEngine& a, const Text& path) { return RewriteOwnsFile(a.txn, path); }

// The fixed part both kinds of header the engine writes share: 30 bytes, version 11 needing 1,
// an MS-DOS host, "\" stored as "/".
void FixedPart(uint8_t* b, uint8_t fileType, uint32_t stamp) {
  std::memset(b, 0, kArjMinFirst);
  b[kArjOffFirstSize] = kArjMinFirst;
  b[kArjOffVersion] = kArjWriteVersion;
  b[kArjOffMinVersion] = kArjWriteMinVersion;
  b[kArjOffHostOs] = kArjHostMsdos;
  b[kArjOffFlags] = kArjPathSym;
  b[kArjOffFileType] = fileType;
  ArjPut32(b + kArjOffTime, stamp);
}

// Ends a header whose fixed part is at out + 4: the name and an empty comment after it, then
// the id, the basic header size, its CRC-32 and no extended header. Its whole length.
uint32_t FinishHeader(uint8_t* out, const Text& name) {
  uint8_t* b = out + 4;
  uint32_t n = kArjMinFirst;
  std::memcpy(b + n, name.s, static_cast<size_t>(name.size()));
  n += static_cast<uint32_t>(name.size());
  b[n++] = 0;  // the name's NUL
  b[n++] = 0;  // an empty comment
  out[0] = kArjId0;
  out[1] = kArjId1;
  ArjPut16(out + 2, n);
  ArjPut32(b + n, ArjCrc32(b, n));
  ArjPut16(b + n + 4, 0);
  return 4 + n + 4 + 2;
}

// A new member's header.
uint32_t BuildMemberHeader(uint8_t* out, const Text& name, uint8_t method, uint32_t stamp, uint32_t packed,
                           uint32_t original, uint32_t crc, uint8_t attr) {
  uint8_t* b = out + 4;
  FixedPart(b, kArjBinary, stamp);
  b[kArjOffMethod] = method;
  ArjPut32(b + kArjOffPacked, packed);
  ArjPut32(b + kArjOffOriginal, original);
  ArjPut32(b + kArjOffCrc, crc);
  int base = 0;
  for (int i = 0; i < name.size(); ++i)
    if (name[i] == '/') base = i + 1;
  ArjPut16(b + kArjOffSpecPos, static_cast<uint32_t>(base));
  ArjPut16(b + kArjOffMode, attr);
  return FinishHeader(out, name);
}

void TakeRead(void* ctx, const uint8_t* p, uint32_t n) { Crc32Update(*static_cast<uint32_t*>(ctx), p, n); }

// Copies the source from its start as stored data; a source that ends early is a read past
// its end (100), never a member shorter than its header says.
uint16_t StoreCopy(ArjEngine& a, DosFile& src, uint32_t size, uint32_t& crc) {
  uint32_t reg = 0xFFFFFFFFu;
  uint16_t rc = DosSeek(src, 0);
  while (rc == 0 && size > 0) {
    const uint32_t chunk = size < kArjIoSize ? size : kArjIoSize;
    uint32_t got = 0;
    rc = DosRead(src, a.buf, chunk, &got);
    if (rc == 0 && got != chunk) rc = kDosReadPastEnd;
    if (rc == 0) {
      Crc32Update(reg, a.buf, chunk);
      uint32_t put = 0;
      rc = DosWrite(a.newFile, a.buf, chunk, &put);
      if (rc == 0 && put != chunk) rc = kDosWriteFault;
    }
    size -= chunk;
  }
  crc = ~reg;
  return rc;
}

// The header of a member packed anew in place of an old one (kept: its header as read): the
// old basic header with the new data's method, sizes and CRC-32, and no extended header (as
// an added member has none). What describes the old data goes: the garbling (its flag and
// password modifier), the volume flags, and where the fixed part is long enough, a continued
// member's starting position and a split file's whole size (0 for a whole file, as arj writes
// them). Its whole length, that of the old basic header + 10.
uint32_t KeptMemberHeader(uint8_t* out, const ArjHeader& kept, uint8_t method, uint32_t packed,
                          uint32_t original, uint32_t crc) {
  uint8_t* b = out + 4;
  const uint32_t n = kept.basicSize;
  std::memcpy(b, kept.basic, n);
  b[kArjOffFlags] &= static_cast<uint8_t>(~(kArjGarbled | kArjVolume | kArjExtFile));
  b[kArjOffPassword] = 0;
  b[kArjOffMethod] = method;
  ArjPut32(b + kArjOffPacked, packed);
  ArjPut32(b + kArjOffOriginal, original);
  ArjPut32(b + kArjOffCrc, crc);
  const uint32_t first = b[kArjOffFirstSize];
  if (first >= kArjOffExtPos + 4u) ArjPut32(b + kArjOffExtPos, 0);
  if (first >= kArjOffVolumeOriginal + 4u) ArjPut32(b + kArjOffVolumeOriginal, 0);
  out[0] = kArjId0;
  out[1] = kArjId1;
  ArjPut16(out + 2, n);
  ArjPut32(b + n, ArjCrc32(b, n));
  ArjPut16(b + n + 4, 0);
  return 4 + n + 4 + 2;
}

// Packs the file at path into the new archive at its current position: method 1, or stored
// for an empty file and when packing does not pay. The position ends after the member. Its
// header is that of an added file (the stored form of path, the file's time stamp and
// attributes), or with kept the old member's it replaces (see KeptMemberHeader).
uint16_t PackFile(ArjEngine& a, const Text& path, const ArjHeader* kept = nullptr) {
  DosFile src;
  uint16_t rc = DosOpen(src, path, DosMode::ReadOnly);
  if (rc != 0) return rc;
  uint8_t* outBuf = nullptr;
  struct Cleanup {
    DosFile& f;
    uint8_t*& out;
    ~Cleanup() {
      Lh5FreeEncodeMem();
      FreeMemAndClear(out, kLzhOutputSize);
      DosClose(f);
    }
  } cleanup{src, outBuf};
  uint32_t size = 0, stamp = 0, start = 0;
  uint8_t attr = 0;
  rc = DosFileSize(src, &size);
  if (rc == 0 && !kept) rc = DosGetFTime(src, &stamp);
  if (rc == 0 && !kept) rc = DosGetAttr(path, &attr);
  if (rc == 0) rc = DosTell(a.newFile, &start);
  if (rc != 0) return rc;
  const Text name = kept ? Text() : StoredName(path);
  uint8_t header[4 + kArjMaxBasic + 6];
  auto build = [&](uint8_t method, uint32_t packed, uint32_t crc) {
    return kept ? KeptMemberHeader(header, *kept, method, packed, size, crc)
                : BuildMemberHeader(header, name, method, stamp, packed, size, crc, attr);
  };
  const uint32_t headerLen = build(kArjStored, 0, 0);
  const uint32_t dataStart = start + headerLen;
  uint32_t crc = 0, packed = 0;
  uint8_t method = kArjStored;
  bool stored = size == 0;
  if (!stored) {
    if (!TryGetMem(outBuf, kLzhOutputSize)) return kStatusNoMemory;
    if (!Lh5GetEncodeMem()) return ArchiveStatus;
    rc = DosSeek(a.newFile, dataStart);
    if (rc != 0) return rc;
    uint32_t reg = 0xFFFFFFFFu;
    Lh5EncodeState& enc = Lh5Enc;
    enc.source = &src;
    enc.sourceLeft = size;
    enc.out = &a.newFile;
    enc.outBuf = outBuf;
    enc.outLen = 0;
    enc.budget = size;
    enc.pBits = kLhWidePBits;  // ARJ's decoders read the position table's count in 5 bits
    enc.onRead = TakeRead;
    enc.readCtx = &reg;
    Lh5Encode();
    if (ArchiveStatus != 0) return ArchiveStatus;
    packed = size - enc.budget;
    if (enc.unpackable || packed >= size) {
      stored = true;
    } else {
      if (!Lh5FlushOutput()) return ArchiveStatus;
      // A source that shrank while it was read is not added short.
      if (enc.bytesRead != size) return kDosReadPastEnd;
      crc = ~reg;
      method = kArjMethodMost;
    }
  }
  if (stored) {
    rc = DosSeek(a.newFile, dataStart);
    if (rc == 0) rc = StoreCopy(a, src, size, crc);
    if (rc != 0) return rc;
    packed = size;
    method = kArjStored;
  }
  build(method, packed, crc);
  rc = DosSeek(a.newFile, start);
  uint32_t put = 0;
  if (rc == 0) rc = DosWrite(a.newFile, header, headerLen, &put);
  if (rc == 0 && put != headerLen) rc = kDosWriteFault;
  if (rc == 0) rc = DosSeek(a.newFile, dataStart + packed);
  return rc;
}

// --- One rewrite ------------------------------------------------------------------------------

// The members a rewrite leaves out by name, beside its plan's positions: those an added file
// replaces (same path, case ignored) and those a delete's specifications match.
struct ByName {
  std::vector<Text> addedKeys;           // sorted
  const FileSpecList* specs = nullptr;   // a delete by name
  bool Any() const { return !addedKeys.empty() || specs; }
  bool Drops(const Text& held) const {
    if (specs && MatchSpecList(held, *specs)) return true;
    return !addedKeys.empty() && std::binary_search(addedKeys.begin(), addedKeys.end(), KeyOf(held));
  }
};

// The steps of the member walk (arcsupport/plan.h) over the open archive: each header read and
// checked, its data inside the file; a kept member copied byte for byte with its extended
// headers, a replaced one packed anew under its old header. Counts the members the plan named.
class Walk {
 public:
  struct Member {
    uint32_t pos = 0;
    uint32_t end = 0;  // after its data
  };
  Walk(ArjEngine& a, ArjHeader& h, const ByName& byName) : a_(a), h_(h), byName_(byName) {}

  bool Next(Member& m, uint16_t& status) {
    status = ArjReadHeader(a_, pos_, h_);
    if (status != 0 || h_.basicSize == 0) return false;
    const uint64_t next = static_cast<uint64_t>(h_.end) + ArjLe32(h_.basic + kArjOffPacked);
    if (next > a_.fileSize) {
      status = kStatusBadData;
      return false;
    }
    m.pos = pos_;
    m.end = static_cast<uint32_t>(next);
    pos_ = m.end;
    return true;
  }
  uint32_t Position(const Member& m) const { return m.pos; }
  uint16_t Copy(Member& m) {
    if (DroppedByName()) return 0;
    return CopyRange(a_, m.pos, m.end - m.pos);
  }
  uint16_t Replace(Member&, const Text& file) {
    ++named_;
    if (DroppedByName()) return 0;
    return PackFile(a_, file, &h_);
  }
  void Dropped(Member&) { ++named_; }
  size_t Named() const { return named_; }

 private:
  // The stored path as the engine holds names ("\" separators, the first 255 bytes).
  bool DroppedByName() const {
    if (!byName_.Any()) return false;
    Text name(std::string_view(reinterpret_cast<const char*>(h_.basic + h_.nameAt),
                               h_.nameLen < 255 ? h_.nameLen : 255));
    for (int i = 0; i < name.size(); ++i)
      if (name[i] == '/') name[i] = '\\';
    return byName_.Drops(name);
  }

  ArjEngine& a_;
  ArjHeader& h_;
  const ByName& byName_;
  uint32_t pos_ = a_.firstMember;
  size_t named_ = 0;
};

// The files one add specification finds, each with its key, in the order the add takes them
// (directories, names, extensions); the rewrite's own files left out. ArchiveStatus is the
// scan's.
uint16_t FindAdded(const ArjEngine& a, const Text& spec, std::vector<Text>& paths) {
  FileSpecList specs, files;
  InitSpecList(specs);
  InitSpecList(files);
  uint16_t rc = AddMaskSpec(spec.first(79), specs) ? 0 : kStatusNoMemory;
  if (rc == 0) {
    ScanSpecFiles(specs, files);
    rc = ArchiveStatus;
  }
  if (rc == 0) {
    SortSpecList(files);
    for (const FileSpec* f = files.head; f; f = f->next) {
      const Text path = SpecPath(*f);
      if (!IsRewriteFile(a, path)) paths.push_back(path);
    }
  }
  FreeSpecList(files);
  FreeSpecList(specs);
  return rc;
}

// One rewrite: the plan (normalised) and the members left out by specs, then the plan's files
// added, each specification as an add takes it: a member of an added file's name is left out
// (the file comes after the kept members), and of files found by two specifications the later
// one's place counts, as two adds in a row would give.
uint16_t RunRewrite(ArjEngine& a, const RewritePlan& plan, const FileSpecList* specs) {
  for (const Text& spec : plan.add)
    if (spec.empty()) return kStatusEmptySpecList;
  uint16_t rc = Begin(a);
  std::vector<Text> added;
  ByName byName;
  byName.specs = specs;
  for (size_t i = 0; i < plan.add.size() && rc == 0; ++i) rc = FindAdded(a, plan.add[i], added);
  if (rc == 0 && !added.empty()) {
    // Later finds of a key win: only the last of each key is added.
    std::vector<Text> keys(added.size());
    for (size_t i = 0; i < added.size(); ++i) keys[i] = KeyOf(added[i]);
    std::vector<Text> last;
    std::vector<Text> seen = keys;
    std::sort(seen.begin(), seen.end());
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    if (seen.size() != added.size()) {
      for (size_t i = 0; i < added.size(); ++i) {
        bool later = false;
        for (size_t j = i + 1; j < added.size() && !later; ++j) later = keys[j] == keys[i];
        if (!later) last.push_back(added[i]);
      }
      added.swap(last);
    }
    byName.addedKeys = std::move(seen);
  }
  ArjHeader* h = nullptr;
  if (rc == 0 && !TryGetMem(h, sizeof(ArjHeader))) rc = kStatusNoMemory;
  if (rc == 0) {
    new (h) ArjHeader;
    Walk walk(a, *h, byName);
    rc = WalkMembers(plan, walk);
    // A position that names no member's header: the plan was made for another archive.
    if (rc == 0 && walk.Named() != plan.drop.size() + plan.replace.size()) rc = kStatusBadData;
  }
  FreeMemAndClear(h, sizeof(ArjHeader));
  for (size_t i = 0; i < added.size() && rc == 0; ++i) {
    if (DosStopSignal() != 0) {
      rc = kStatusStopped;
      break;
    }
    rc = PackFile(a, added[i]);
  }
  return Finish(a, rc);
}

}  // namespace

RewriteNames ArjNamesOf(const Text& dosName, const Text& hostName) {
  RewriteNames n;
  n.archive = hostName;
  n.dosName = dosName;
  n.check = CheckSound;
  n.temps[0] = RewriteStem(dosName) + ".)J(";
  n.tempCheck[0] = CheckComplete;
  n.count = 1;
  n.newIndex = 0;
  return n;
}

uint16_t ArjCheckArchive(const Text& path) { return CheckSound(path); }

void ArjLockArchive(const Text& path, uint32_t waitMs) { RewriteLock(NamesOfPath(path), waitMs); }

void ArjRecoverArchive(const Text& path) { RewriteRecover(NamesOfPath(path)); }

uint16_t ArjRewrite(ArjEngine& a, const RewritePlan& given) {
  RewritePlan plan = given;
  plan.Normalise();
  if (plan.Empty()) return Done(0);
  if (a.openStatus != 0) return Done(a.openStatus);
  return Done(RunRewrite(a, plan, nullptr));
}

uint16_t ArjDeleteMembers(ArjEngine& a, const Text& spec) {
  if (a.openStatus != 0) return Done(a.openStatus);
  FileSpecList specs;
  InitSpecList(specs);
  if (!AddMaskSpec(spec.first(79), specs)) {
    FreeSpecList(specs);
    return Done(kStatusNoMemory);
  }
  const uint16_t rc = RunRewrite(a, RewritePlan{}, &specs);
  FreeSpecList(specs);
  return Done(rc);
}

uint16_t ArjDeleteEntries(ArjEngine& a, const uint32_t* headerPositions, size_t count) {
  RewritePlan plan;
  plan.drop.assign(headerPositions, headerPositions + count);
  return ArjRewrite(a, plan);
}

uint16_t ArjAddMembers(ArjEngine& a, const Text& spec) {
  if (spec.empty()) return Done(kStatusEmptySpecList);
  RewritePlan plan;
  plan.add.push_back(spec);
  return ArjRewrite(a, plan);
}

uint16_t ArjCreateEmpty(const Text& path) {
  uint8_t out[4 + kArjMaxBasic + 10];
  const uint32_t now = DosPackTime(DosNow());
  FixedPart(out + 4, kArjMainFileType, now);  // created
  ArjPut32(out + 4 + kArjOffTime + 4, now);   // modified
  const uint32_t len = FinishHeader(out, BaseName(path));
  out[len] = kArjId0;
  out[len + 1] = kArjId1;
  out[len + 2] = out[len + 3] = 0;
  DosFile f;
  uint16_t rc = DosCreateNew(f, path);
  if (rc != 0) return Done(rc);
  uint32_t put = 0;
  rc = DosWrite(f, out, len + kArjEndSize, &put);
  if (rc == 0 && put != len + kArjEndSize) rc = kDosWriteFault;
  const uint16_t closed = DosClose(f);
  if (rc == 0) rc = closed;
  if (rc != 0) DosErase(path);
  return Done(rc);
}
