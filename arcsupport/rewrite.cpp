// The rewrite transaction of both engines: see rewrite.h.
#include "arcsupport/rewrite.h"

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "arcsupport/pathsep.h"

namespace {

// The test hook: the step that is to fail, the steps counted since it was set, the one failed.
uint32_t gFailAt = 0;
uint32_t gSteps = 0;
const char* gFailed = nullptr;

// One step of a transaction that touches the disk: op's result, or 152 (drive not ready) when
// the test hook fails this step.
template <typename Op>
uint16_t Step(const char* name, Op op) {
  if (gFailAt != 0 && ++gSteps == gFailAt) {
    gFailed = name;
    return kDosDriveNotReady;
  }
  return op();
}

// The verdicts of a check that say the file is not a complete archive. Anything else (memory,
// a host error) decides nothing: no leftover is erased or taken back on it.
bool IsDamage(uint16_t status) {
  return status == kStatusBadData || status == kStatusNotLzh || status == kStatusNotZip ||
         status == kDosReadPastEnd;
}

bool SameHostFile(const Text& a, const Text& b) {
  std::string ha, hb;
  return DosHostPath(a, &ha) == kDosOk && DosHostPath(b, &hb) == kDosOk && ha == hb;
}

int LastSeparator(const Text& path) { return LastPathMark(path); }

// True when a host entry other than the archive has the archive's 8.3 form: such an entry
// answers to the archive's DOS name (in another case, or by its 8.3 form), so the name does
// not stand for one file.
bool AnotherEntryAnswers(const Text& spelt) {
  const int cut = LastSeparator(spelt);
  SplitPath sp = SplitFileName(UpcaseStr(spelt.sub(cut + 1, Text::kMax)));
  Text mask = spelt.first(cut + 1) + sp.name + (sp.ext.empty() ? Text(".") : sp.ext);
  DosSearchRec rec;
  int entries = 0;
  for (uint16_t e = DosFindEveryEntry(mask, kAttrAnyFile, rec); e == 0 && entries < 2;
       e = DosFindNext(rec))
    ++entries;
  return entries > 1;
}

// Whether the archive's name is one of its own temporary names (directly, or found by its 8.3
// form): its leftovers would be the archive itself.
bool IsOwnTemporary(const RewriteNames& n) {
  for (int i = 0; i < n.count; ++i)
    if (SameHostFile(n.archive, n.temps[i])) return true;
  return false;
}

// --- The run's own temporary names and their side records -----------------------------------

constexpr char kRecordSuffix[] = ".tie";
constexpr char kRecordHead[] = "quillet rewrite record 1\n";
// The old archive's bytes at its end that the record keeps a CRC-32 of: a ZIP archive's end
// record and (most often all of) its central directory, an LZH archive's last headers and end
// marker.
constexpr uint32_t kTailBytes = 64 * 1024;

uint32_t Crc32(uint32_t crc, const uint8_t* p, size_t n) {
  static uint32_t table[256];
  static bool made = false;
  if (!made) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
    made = true;
  }
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// The archive's last part as the host spells it, and the directory part in front of it.
std::string LastPart(const Text& path) {
  return path.sub(LastSeparator(path) + 1, Text::kMax).str();
}
Text DirectoryOf(const Text& path) { return path.first(LastSeparator(path) + 1); }

// "." + the archive's name + "." + the engine's mark + "-": what every temporary name of the
// run's kind begins with.
std::string OwnPrefix(const RewriteNames& n) {
  const std::string older = LastPart(n.temps[n.newIndex]);
  const size_t dot = older.rfind('.');
  const std::string mark = dot == std::string::npos ? older : older.substr(dot + 1);
  return "." + LastPart(n.archive) + "." + mark + "-";
}

bool EndsWith(const std::string& s, const char* tail) {
  const size_t k = std::char_traits<char>::length(tail);
  return s.size() >= k && s.compare(s.size() - k, k, tail) == 0;
}

// A name next to the archive as a DOS path, or false when it does not fit one.
bool NextToArchive(const RewriteNames& n, const std::string& name, Text* path) {
  const Text dir = DirectoryOf(n.archive);
  if (static_cast<size_t>(dir.size()) + name.size() > static_cast<size_t>(Text::kMax)) return false;
  *path = dir + Text(name);
  return true;
}

// The regular files next to the archive under the run's kind of names: new archives, and side
// records (temps and records, as DOS paths). Anything else there is not the engines' to touch.
struct OwnLeftovers {
  std::vector<Text> temps;
  std::vector<Text> records;
};
OwnLeftovers FindOwnLeftovers(const RewriteNames& n) {
  OwnLeftovers own;
  std::vector<std::string> names;
  if (DosNamesBeginningWith(n.archive, OwnPrefix(n), &names) != kDosOk) return own;
  for (const std::string& name : names) {
    Text path;
    if (!NextToArchive(n, name, &path) || DosEntryKindExact(path) != DosEntry::File) continue;
    (EndsWith(name, kRecordSuffix) ? own.records : own.temps).push_back(path);
  }
  return own;
}

// Erases every leftover of the archive (the older fixed names, the run's kind of names) but
// keep, as far as it can: a sound archive holds the name when this runs, so none of them is
// the only copy, and one that cannot be erased is in nobody's way. 0, or the first failure.
uint16_t EraseLeftovers(const RewriteNames& n, const Text* keep) {
  uint16_t first = kDosOk;
  auto erase = [&](const Text& path) {
    if (keep && SameHostFile(path, *keep)) return;
    uint16_t e = Step("erase a leftover", [&] { return DosErase(path); });
    if (e && !first) first = e;
  };
  for (int i = 0; i < n.count; ++i)
    if (DosEntryKind(n.temps[i]) == DosEntry::File) erase(n.temps[i]);
  const OwnLeftovers own = FindOwnLeftovers(n);
  for (const Text& t : own.temps) erase(t);
  for (const Text& r : own.records) erase(r);
  return first;
}

// What ties a new archive to the upload it was made of.
struct Tie {
  std::string archive;      // the archive's name, as the host spells it
  std::string temp;         // the new archive's own name
  DosFileFacts directory;   // the directory both are in (its device and inode)
  DosFileFacts old;         // the old archive when the new one was finished
  uint32_t oldTailCrc = 0;  // CRC-32 of the old archive's last kTailBytes
  uint64_t newSize = 0;     // the new archive's size
};

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string h;
  for (unsigned char c : bytes) {
    h += digits[c >> 4];
    h += digits[c & 15];
  }
  return h;
}

// The record's text: a head line, one field a line (names in hexadecimal, so that any byte of
// a host name fits), and a CRC-32 of everything before it.
std::string RenderTie(const Tie& t) {
  std::string s = kRecordHead;
  s += "archive " + Hex(t.archive) + "\n";
  s += "temp " + Hex(t.temp) + "\n";
  s +=
      "directory " + std::to_string(t.directory.dev) + " " + std::to_string(t.directory.ino) + "\n";
  s += "old " + std::to_string(t.old.size) + " " + std::to_string(t.old.mtimeSec) + " " +
       std::to_string(t.old.mtimeNsec) + " " + std::to_string(t.old.dev) + " " +
       std::to_string(t.old.ino) + " " + std::to_string(t.oldTailCrc) + "\n";
  s += "new " + std::to_string(t.newSize) + "\n";
  const uint32_t crc = Crc32(0, reinterpret_cast<const uint8_t*>(s.data()), s.size());
  return s + "check " + std::to_string(crc) + "\n";
}

// The CRC-32 of the file's last kTailBytes (all of it when shorter).
uint16_t TailCrc(DosFile& f, uint64_t size, uint32_t* crc) {
  std::vector<uint8_t> buf(size < kTailBytes ? size : kTailBytes);
  uint32_t got = 0;
  uint16_t e = DosReadAt(f, size - buf.size(), buf.data(), static_cast<uint32_t>(buf.size()), &got);
  if (e) return e;
  if (got != buf.size()) return kDosReadPastEnd;
  *crc = Crc32(0, buf.data(), buf.size());
  return kDosOk;
}

// The facts of the file at path and the CRC-32 of its end.
uint16_t FactsAt(const Text& path, DosFileFacts* facts, uint32_t* tailCrc) {
  DosFile f;
  uint16_t e = DosOpen(f, path, DosMode::ReadOnly);
  if (e) return e;
  e = DosFactsOf(f, facts);
  if (e == 0) e = TailCrc(f, facts->size, tailCrc);
  DosClose(f);
  return e;
}

bool SameFacts(const DosFileFacts& a, const DosFileFacts& b) {
  return a.size == b.size && a.mtimeSec == b.mtimeSec && a.mtimeNsec == b.mtimeNsec &&
         a.dev == b.dev && a.ino == b.ino;
}

// The text of the record at path, up to a size no record reaches.
bool ReadRecord(const Text& path, std::string* text) {
  if (DosEntryKindExact(path) != DosEntry::File) return false;
  DosFile f;
  if (DosOpen(f, path, DosMode::ReadOnly) != kDosOk) return false;
  char buf[2048];
  uint32_t got = 0;
  const bool ok = DosRead(f, buf, sizeof buf, &got) == kDosOk && got < sizeof buf;
  DosClose(f);
  text->assign(buf, got);
  return ok;
}

// Whether the leftover temp, with its record, is the new archive of this upload: see
// RewriteRecover. archiveFacts is null when the archive's name is missing.
bool TiedToThisUpload(const RewriteNames& n, const Text& temp, const DosFileFacts* archiveFacts,
                      uint32_t archiveTailCrc) {
  std::string text;
  if (!ReadRecord(temp + kRecordSuffix, &text)) return false;
  const size_t check = text.rfind("check ");
  if (check == std::string::npos || text.compare(0, sizeof kRecordHead - 1, kRecordHead) != 0)
    return false;
  Tie t;
  t.archive = LastPart(n.archive);
  t.temp = LastPart(temp);
  if (DosDirectoryFacts(n.archive, &t.directory) != kDosOk) return false;
  DosFile f;
  if (DosOpen(f, temp, DosMode::ReadOnly) != kDosOk) return false;
  DosFileFacts tempFacts;
  const uint16_t e = DosFactsOf(f, &tempFacts);
  DosClose(f);
  if (e) return false;
  t.newSize = tempFacts.size;
  // The old archive's facts come from the record itself; what they must match is checked below.
  const size_t oldAt = text.find("\nold ");
  if (oldAt == std::string::npos) return false;
  unsigned long long v[6];
  if (std::sscanf(text.c_str() + oldAt + 5, "%llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2],
                  &v[3], &v[4], &v[5]) != 6)
    return false;
  t.old.size = v[0];
  t.old.mtimeSec = static_cast<int64_t>(v[1]);
  t.old.mtimeNsec = static_cast<int64_t>(v[2]);
  t.old.dev = v[3];
  t.old.ino = v[4];
  t.oldTailCrc = static_cast<uint32_t>(v[5]);
  // The whole record must be exactly what this temp, this archive and this directory give.
  if (RenderTie(t) != text) return false;
  if (archiveFacts && (!SameFacts(*archiveFacts, t.old) || archiveTailCrc != t.oldTailCrc))
    return false;
  return n.tempCheck[n.newIndex](temp) == 0;
}

// The leftovers of the run's kind that would take the archive's name back.
std::vector<Text> TiedLeftovers(const RewriteNames& n, const DosFileFacts* archiveFacts,
                                uint32_t archiveTailCrc) {
  std::vector<Text> tied;
  for (const Text& t : FindOwnLeftovers(n).temps)
    if (TiedToThisUpload(n, t, archiveFacts, archiveTailCrc)) tied.push_back(t);
  return tied;
}

// Writes the side record of the transaction's new archive, flushed.
uint16_t WriteRecord(RewriteTxn& txn, DosFile& oldFile, DosFile& newFile) {
  const RewriteNames& n = txn.names;
  Tie t;
  t.archive = LastPart(n.archive);
  t.temp = LastPart(txn.temp);
  uint16_t e = DosDirectoryFacts(n.archive, &t.directory);
  if (e == 0) e = DosFactsOf(oldFile, &t.old);
  if (e == 0) e = TailCrc(oldFile, t.old.size, &t.oldTailCrc);
  DosFileFacts facts;
  if (e == 0) e = DosFactsOf(newFile, &facts);
  if (e) return e;
  t.newSize = facts.size;
  const std::string text = RenderTie(t);
  DosFile r;
  e = DosCreateNewExact(r, txn.record, 0600);
  if (e) return e;
  txn.recorded = true;
  e = DosWrite(r, text.data(), static_cast<uint32_t>(text.size()));
  if (e == 0) e = DosFlush(r);
  const uint16_t closed = DosClose(r);
  return e ? e : closed;
}

void ReleaseStops(RewriteTxn& txn) {
  if (!txn.holding) return;
  txn.holding = false;
  DosHoldStops(false);
}

// A new temporary name of the run's own, with its record's name.
void NewOwnNames(RewriteTxn& txn, std::mt19937& random) {
  char id[48];
  const unsigned high = static_cast<unsigned>(random());
  std::snprintf(id, sizeof id, "%08x%08x", high, static_cast<unsigned>(random()));
  const std::string name = OwnPrefix(txn.names) + id;
  if (!NextToArchive(txn.names, name + kRecordSuffix, &txn.record) ||
      !NextToArchive(txn.names, name, &txn.temp)) {
    txn.temp = Text();
    txn.record = Text();
  }
}

}  // namespace

Text HostSpelledPath(const Text& path) {
  std::string host;
  if (DosHostPath(path, &host) != kDosOk) return path;
  size_t slash = host.rfind('/');
  std::string last = slash == std::string::npos ? host : host.substr(slash + 1);
  const int cut = LastSeparator(path);
  Text spelt = path.first(cut + 1) + last;
  // The host's name may be longer than DOS's 79 characters; only a text that cannot hold it
  // falls back to the name as given.
  if (last.empty() || spelt.size() != cut + 1 + static_cast<int>(last.size())) return path;
  return spelt;
}

bool RewriteBegin(RewriteTxn& txn, const RewriteNames& names, DosFile& newFile) {
  ReleaseStops(txn);
  txn.names = names;
  txn.file = &newFile;
  txn.created = false;
  txn.recorded = false;
  txn.temp = Text();
  txn.record = Text();
  const RewriteNames& n = txn.names;
  auto fail = [](uint16_t e) {
    ArchiveStatus = e;
    return false;
  };
  if (DosStopSignal() != 0) return fail(kStatusStopped);
  if (IsOwnTemporary(n) || AnotherEntryAnswers(n.archive)) return fail(kDosAccessDenied);
  // A symbolic link is not the archive: its rewrite would replace the link with a file.
  const DosEntry kind = DosEntryKind(n.archive);
  if (kind != DosEntry::File)
    return fail(kind == DosEntry::None ? kDosFileNotFound : kDosAccessDenied);
  uint16_t e = n.check(n.dosName);
  if (e) return fail(e);
  EraseLeftovers(n, nullptr);
  // A name of the run's own: when something already answers to it (planted, or a leftover that
  // could not be erased), another is drawn.
  std::random_device seed;
  std::mt19937 random(seed());
  // From here to the commit's or the abort's end a stop request waits for a safe point.
  DosHoldStops(true);
  txn.holding = true;
  constexpr int kTries = 8;
  for (int tries = 1;; ++tries) {
    NewOwnNames(txn, random);
    if (txn.temp.empty()) {
      e = kDosPathNotFound;  // the names do not fit a DOS path
      break;
    }
    if (DosEntryKindExact(txn.temp) != DosEntry::None ||
        DosEntryKindExact(txn.record) != DosEntry::None) {
      if (tries < kTries) continue;
      e = kDosAccessDenied;
      break;
    }
    e = Step("create the new archive", [&] { return DosCreateNewExact(newFile, txn.temp, 0600); });
    if (e != 0 && tries < kTries && DosEntryKindExact(txn.temp) != DosEntry::None)
      continue;  // taken meanwhile
    break;
  }
  if (e) {
    ReleaseStops(txn);
    return fail(e);
  }
  txn.created = true;
  ArchiveStatus = kDosOk;
  return true;
}

bool RewriteCommit(RewriteTxn& txn, DosFile& oldFile) {
  const RewriteNames& n = txn.names;
  DosFile& f = *txn.file;
  const Text& temp = txn.temp;
  // The new archive must pass what a leftover must pass to be taken back: a sound archive is
  // never replaced by one that is not.
  uint16_t e = DosStopSignal() != 0 ? uint16_t{kStatusStopped} : n.tempCheck[n.newIndex](temp);
  if (e == 0)
    e = Step("give the new archive the old one's owner and mode",
             [&] { return DosCopyOwnerAndMode(oldFile, f); });
  if (e == 0) e = Step("flush the new archive", [&] { return DosFlush(f); });
  if (e == 0) e = Step("write the side record", [&] { return WriteRecord(txn, oldFile, f); });
  // The last moment at which giving up is safe: from the lock on, the new archive goes in.
  if (e == 0 && DosStopSignal() != 0) e = kStatusStopped;
  // The lock goes with the upload: a run waiting for it must find the new archive locked too,
  // before that can take the name.
  const bool locked = e == 0 && DosLockHeld(oldFile);
  if (e == 0 && locked) e = Step("lock the new archive", [&] { return DosLockAlso(f); });
  if (e == 0)
    e = Step("put the new archive in place", [&] { return DosReplaceWith(f, temp, n.archive); });
  if (e) {
    if (locked) DosLockDrop(f);
    ArchiveStatus = e;
    return false;
  }
  txn.created = false;
  if (locked) DosLockDropUnnamed();
  ArchiveStatus = Step("flush the directory", [&] { return DosFlushDirectory(n.archive); });
  // The record now ties to nothing (its new archive has a name of its own no more); one that
  // stays is erased by the next rewrite or recovery.
  if (Step("erase the side record", [&] { return DosErase(txn.record); }) == 0)
    txn.recorded = false;
  ReleaseStops(txn);
  return true;
}

void RewriteAbort(RewriteTxn& txn) {
  if (!txn.file) return;
  DosFile& f = *txn.file;
  // Should an erase fail, the next rewrite or recovery erases the leftover.
  if (txn.recorded && Step("erase the side record", [&] { return DosErase(txn.record); }) == 0)
    txn.recorded = false;
  if (txn.created && f.IsOpen())
    Step("erase the new archive", [&] { return DosEraseOwn(f, txn.temp); });
  if (f.IsOpen()) DosClose(f);
  txn.created = false;
  ReleaseStops(txn);
}

void RewriteRecover(const RewriteNames& n) {
  ArchiveStatus = kDosOk;
  bool any = false;
  for (int i = 0; i < n.count; ++i) any = any || DosEntryKind(n.temps[i]) == DosEntry::File;
  const OwnLeftovers own = FindOwnLeftovers(n);
  any = any || !own.temps.empty() || !own.records.empty();
  if (!any) return;
  const DosEntry archive = DosEntryKind(n.archive);
  if (IsOwnTemporary(n) || archive == DosEntry::Other) {
    ArchiveStatus = kDosAccessDenied;
    return;
  }
  uint16_t verdict = kDosFileNotFound;
  DosFileFacts facts;
  uint32_t tailCrc = 0;
  if (archive == DosEntry::File) {
    verdict = n.check(n.dosName);
    if (verdict == 0) {
      ArchiveStatus = EraseLeftovers(n, nullptr);
      return;
    }
    if (!IsDamage(verdict)) {
      ArchiveStatus = verdict;
      return;
    }
    const uint16_t e = FactsAt(n.archive, &facts, &tailCrc);
    if (e) {
      ArchiveStatus = e;
      return;
    }
  }
  // The name holds no sound archive: a new archive tied to this very upload takes it back, when
  // exactly one is; anything else stays for the sysop.
  const std::vector<Text> tied =
      TiedLeftovers(n, archive == DosEntry::File ? &facts : nullptr, tailCrc);
  if (tied.size() != 1) {
    ArchiveStatus = verdict;
    return;
  }
  const Text& chosen = tied[0];
  DosFile c;
  uint16_t e = DosOpen(c, chosen, DosMode::ReadOnly);
  if (e) {
    ArchiveStatus = e;
    return;
  }
  // As in a commit, the run's lock must be on the file before it takes the upload's name.
  const bool lockedBefore = DosLockHeld(c);
  const bool lock = DosLocksHeld() > 0 && !lockedBefore;
  if (lock) e = Step("lock the leftover", [&] { return DosLockAlso(c); });
  if (e == 0)
    e = Step("take the leftover back", [&] { return DosReplaceWith(c, chosen, n.archive); });
  if (e && lock) DosLockDrop(c);
  DosClose(c);
  if (e) {
    ArchiveStatus = e;
    return;
  }
  DosLockDropUnnamed();
  e = Step("flush the directory", [&] { return DosFlushDirectory(n.archive); });
  const uint16_t erased = EraseLeftovers(n, nullptr);
  DosLockDropUnnamed();
  ArchiveStatus = e ? e : erased;
}

void RewriteLock(const RewriteNames& names, uint32_t waitMs) {
  std::vector<Text> standIns;
  if (DosEntryKind(names.archive) == DosEntry::None) standIns = TiedLeftovers(names, nullptr, 0);
  ArchiveStatus =
      DosLockUpload(names.archive, standIns.data(), static_cast<int>(standIns.size()), waitMs);
}

bool RewriteOwnsFile(const RewriteTxn& txn, const Text& path) {
  const RewriteNames& n = txn.names;
  if (n.archive.empty()) return false;
  std::string host, own;
  if (DosHostPath(path, &host) == kDosOk) {
    if (DosHostPath(n.archive, &own) == kDosOk && own == host) return true;
    for (int i = 0; i < n.count; ++i)
      if (DosHostPath(n.temps[i], &own) == kDosOk && own == host) return true;
    // Any name of the run's kind next to the archive: this run's new archive, or a leftover
    // that could not be erased.
    if (DosHostPath(n.archive, &own) == kDosOk) {
      const std::string prefix = own.substr(0, own.rfind('/') + 1) + OwnPrefix(n);
      if (host.compare(0, prefix.size(), prefix) == 0) return true;
    }
  }
  // Names of the run's kind all have one 8.3 form ("." and the first three characters after
  // the leading dot): with two of them there (the new archive and a leftover that could not be
  // erased) that form answers to neither, and a search that found it found them.
  const std::string prefix = OwnPrefix(n);
  const Text form = UpcaseStr(Text("." + prefix.substr(1, 3)));
  return UpcaseStr(Text(LastPart(path))) == form && DosEntryKind(path) == DosEntry::None;
}

void RewriteFailStep(uint32_t n) {
  gFailAt = n;
  gSteps = 0;
  gFailed = nullptr;
}

const char* RewriteFailedStep() { return gFailed; }
