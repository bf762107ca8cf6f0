// The rewrite transaction of both engines: see rewrite.h.
#include "arcsupport/rewrite.h"

#include <string>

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
  return status == kStatusBadData || status == kStatusNotLzh || status == kStatusNotZip || status == kDosReadPastEnd;
}

bool SameHostFile(const Text& a, const Text& b) {
  std::string ha, hb;
  return DosHostPath(a, &ha) == kDosOk && DosHostPath(b, &hb) == kDosOk && ha == hb;
}

int LastSeparator(const Text& path) {
  int cut = -1;
  for (int i = 0; i < path.size(); ++i)
    if (path[i] == '\\' || path[i] == '/' || path[i] == ':') cut = i;
  return cut;
}

// True when a host entry other than the archive has the archive's 8.3 form: such an entry
// answers to the archive's DOS name (in another case, or by its 8.3 form), so the name does
// not stand for one file.
bool AnotherEntryAnswers(const Text& spelt) {
  const int cut = LastSeparator(spelt);
  SplitPath sp = SplitFileName(UpcaseStr(spelt.sub(cut + 1, Text::kMax)));
  Text mask = spelt.first(cut + 1) + sp.name + (sp.ext.empty() ? Text(".") : sp.ext);
  DosSearchRec rec;
  int entries = 0;
  for (uint16_t e = DosFindEveryEntry(mask, kAttrAnyFile, rec); e == 0 && entries < 2; e = DosFindNext(rec))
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

// Erases every leftover but the one at index keep (-1: all). A sound archive holds the name
// when this runs. 0, or the first failure.
uint16_t EraseLeftovers(const RewriteNames& n, int keep) {
  for (int i = 0; i < n.count; ++i) {
    if (i == keep || DosEntryKind(n.temps[i]) != DosEntry::File) continue;
    uint16_t e = Step("erase a leftover", [&] { return DosErase(n.temps[i]); });
    if (e) return e;
  }
  return kDosOk;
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
  txn.names = names;
  txn.file = &newFile;
  txn.created = false;
  const RewriteNames& n = txn.names;
  auto fail = [](uint16_t e) {
    ArchiveStatus = e;
    return false;
  };
  if (IsOwnTemporary(n) || AnotherEntryAnswers(n.archive)) return fail(kDosAccessDenied);
  // A symbolic link is not the archive: its rewrite would replace the link with a file.
  const DosEntry kind = DosEntryKind(n.archive);
  if (kind != DosEntry::File) return fail(kind == DosEntry::None ? kDosFileNotFound : kDosAccessDenied);
  for (int i = 0; i < n.count; ++i)
    if (DosEntryKind(n.temps[i]) == DosEntry::Other) return fail(kDosAccessDenied);
  uint16_t e = n.check(n.dosName);
  if (e) return fail(e);
  e = EraseLeftovers(n, -1);
  if (e) return fail(e);
  e = Step("create the new archive", [&] { return DosCreateNew(newFile, n.temps[n.newIndex], 0600); });
  if (e) return fail(e);
  txn.created = true;
  ArchiveStatus = kDosOk;
  return true;
}

bool RewriteCommit(RewriteTxn& txn, DosFile& oldFile) {
  const RewriteNames& n = txn.names;
  DosFile& f = *txn.file;
  const Text& temp = n.temps[n.newIndex];
  // The new archive must pass what a leftover of its name would have to pass to be taken
  // back: a sound archive is never replaced by one that is not.
  uint16_t e = n.tempCheck[n.newIndex](temp);
  if (e == 0)
    e = Step("give the new archive the old one's owner and mode", [&] { return DosCopyOwnerAndMode(oldFile, f); });
  if (e == 0) e = Step("flush the new archive", [&] { return DosFlush(f); });
  // The lock goes with the upload: a run waiting for it must find the new archive locked too,
  // before that can take the name.
  const bool locked = e == 0 && DosLockHeld(oldFile);
  if (e == 0 && locked) e = Step("lock the new archive", [&] { return DosLockAlso(f); });
  if (e == 0) e = Step("put the new archive in place", [&] { return DosReplaceWith(f, temp, n.archive); });
  if (e) {
    if (locked) DosLockDrop(f);
    ArchiveStatus = e;
    return false;
  }
  txn.created = false;
  if (locked) DosLockDropUnnamed();
  ArchiveStatus = Step("flush the directory", [&] { return DosFlushDirectory(n.archive); });
  return true;
}

void RewriteAbort(RewriteTxn& txn) {
  if (!txn.file) return;
  DosFile& f = *txn.file;
  if (txn.created && f.IsOpen()) {
    const Text& temp = txn.names.temps[txn.names.newIndex];
    // Should this fail, the next rewrite or recovery erases the leftover.
    Step("erase the new archive", [&] { return DosEraseOwn(f, temp); });
  }
  if (f.IsOpen()) DosClose(f);
  txn.created = false;
}

void RewriteRecover(const RewriteNames& n) {
  ArchiveStatus = kDosOk;
  DosEntry kinds[2] = {DosEntry::None, DosEntry::None};
  bool any = false;
  for (int i = 0; i < n.count; ++i) {
    kinds[i] = DosEntryKind(n.temps[i]);
    any = any || kinds[i] != DosEntry::None;
  }
  if (!any) return;
  const DosEntry archive = DosEntryKind(n.archive);
  if (IsOwnTemporary(n) || archive == DosEntry::Other || kinds[0] == DosEntry::Other ||
      kinds[1] == DosEntry::Other) {
    ArchiveStatus = kDosAccessDenied;
    return;
  }
  uint16_t verdict = kDosFileNotFound;
  if (archive == DosEntry::File) {
    verdict = n.check(n.dosName);
    if (verdict == 0) {
      ArchiveStatus = EraseLeftovers(n, -1);
      return;
    }
    if (!IsDamage(verdict)) {
      ArchiveStatus = verdict;
      return;
    }
  }
  // The name holds no sound archive: the first leftover that is one takes it back.
  int chosen = -1;
  for (int i = 0; i < n.count && chosen < 0; ++i) {
    if (kinds[i] != DosEntry::File) continue;
    const uint16_t w = n.tempCheck[i](n.temps[i]);
    if (w == 0) {
      chosen = i;
    } else if (!IsDamage(w)) {
      ArchiveStatus = w;
      return;
    }
  }
  if (chosen < 0) {
    ArchiveStatus = verdict;  // nothing is whole: everything stays for the sysop
    return;
  }
  DosFile c;
  uint16_t e = DosOpen(c, n.temps[chosen], DosMode::ReadOnly);
  if (e) {
    ArchiveStatus = e;
    return;
  }
  // As in a commit, the run's lock must be on the file before it takes the upload's name.
  const bool lockedBefore = DosLockHeld(c);
  const bool lock = DosLocksHeld() > 0 && !lockedBefore;
  if (lock) e = Step("lock the leftover", [&] { return DosLockAlso(c); });
  if (e == 0) e = Step("take the leftover back", [&] { return DosReplaceWith(c, n.temps[chosen], n.archive); });
  if (e && lock) DosLockDrop(c);
  DosClose(c);
  if (e) {
    ArchiveStatus = e;
    return;
  }
  DosLockDropUnnamed();
  e = Step("flush the directory", [&] { return DosFlushDirectory(n.archive); });
  const uint16_t erased = EraseLeftovers(n, chosen);
  DosLockDropUnnamed();
  ArchiveStatus = e ? e : erased;
}

void RewriteLock(const RewriteNames& names, uint32_t waitMs) {
  ArchiveStatus = DosLockUpload(names.archive, names.temps, names.count, waitMs);
}

void RewriteFailStep(uint32_t n) {
  gFailAt = n;
  gSteps = 0;
  gFailed = nullptr;
}

const char* RewriteFailedStep() { return gFailed; }
