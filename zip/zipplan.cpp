// One rewrite by plan: the old members walked in order (arcsupport/plan.h), each kept, dropped
// or packed anew from a file, then the plan's files added. The deletes and the add are plans
// too, so the copy-or-drop loop is this one.
#include <algorithm>
#include <cstring>
#include <vector>

#include "zip/deflate/deflate.h"
#include "zip/ziprewriteint.h"

namespace zipw {

// A stale Zip64 block goes from a replaced member's central extra field (its new sizes and
// offset fit their 32-bit fields); every other block stays as it stands. The buffer is
// allocated anew at the new length, so that the entry frees what it holds.
bool DropZip64Block(ZipEntry& e) {
  if (!e.extra()) return true;
  const uint32_t n = e.record.extraLength;
  std::vector<uint8_t> kept;
  uint32_t at = 0;
  while (at + 4 <= n) {
    const uint32_t length = GetLE16(e.kept->extra + at + 2);
    if (length > n - at - 4) break;  // a damaged tail is kept as it stands
    if (GetLE16(e.kept->extra + at) != kZipExtraZip64)
      kept.insert(kept.end(), e.kept->extra + at, e.kept->extra + at + 4 + length);
    at += 4 + length;
  }
  kept.insert(kept.end(), e.kept->extra + at, e.kept->extra + n);
  if (kept.size() == n) return true;
  uint8_t* fresh = nullptr;
  if (!kept.empty() && !TryGetMem(fresh, kept.size())) {
    ArchiveStatus = kStatusNoMemory;
    return false;
  }
  if (fresh) std::memcpy(fresh, kept.data(), kept.size());
  FreeMemAndClear(e.kept->extra, n);
  e.kept->extra = fresh;
  e.record.extraLength = static_cast<uint16_t>(kept.size());
  return true;
}

// Packs the file anew in the member's place, as an add packs it: the member keeps its stored
// name (the whole of it), comment, time stamp, external attributes, version made by and the
// flag of its name's encoding; its sizes, CRC, method, the other flags, the version needed
// and the text flag are the new data's. No data descriptor; the local header has no extra
// field.
bool ReplaceMember(ZipEntry& e, const Text& file) {
  if (!FlushRun() || !DropZip64Block(e)) return false;
  ArchiveStatus = DosOpenRegular(ZipSourceFile, file, DosMode::ReadOnly);
  if (ArchiveStatus != 0) return false;
  const CentralRecord old = e.record;
  bool ok = CompressMember(e, true);
  DosClose(ZipSourceFile);
  CentralRecord& r = e.record;
  r.extraLength = old.extraLength;  // what the central record keeps (the entry holds it)
  r.flags |= old.flags & kZipFlagUtf8;
  const uint16_t textFlag = ZipCompress.textFlag;
  r.internalAttributes = static_cast<uint16_t>((old.internalAttributes & ~1u) | textFlag);
  r.diskNumberStart = 0;
  r.zip64Escapes = 0;
  r.uncompressedHigh = 0;
  return ok && ArchiveStatus == 0;
}

// The steps of the member walk (arcsupport/plan.h) over the old directory.
struct ZipSteps {
  using Member = ZipEntry*;
  ZipDirectory& dir;
  ZipEntry* cursor;
  bool carryOver;  // an add's copy (CarryOver)

  static uint16_t Failed() { return ArchiveStatus != 0 ? ArchiveStatus : uint16_t{kStatusBadData}; }
  bool Next(Member& m, uint16_t&) {
    if (!cursor) return false;
    m = cursor;
    cursor = cursor->next;
    return true;
  }
  uint32_t Position(const Member& m) const { return m->record.localHeaderOffset; }
  uint16_t Copy(Member& m) { return (carryOver ? CarryOver(*m) : CopyMember(*m)) ? 0 : Failed(); }
  uint16_t Replace(Member& m, const Text& file) { return ReplaceMember(*m, file) ? 0 : Failed(); }
  void Dropped(Member& m) { RemoveEntry(dir, m); }
};


// Whether every position of the plan names a member of the old directory.
bool PositionsKnown(const RewritePlan& plan, const ZipDirectory& dir) {
  std::vector<uint32_t> at;
  at.reserve(dir.count);
  for (const ZipEntry* e = dir.head; e; e = e->next) at.push_back(e->record.localHeaderOffset);
  std::sort(at.begin(), at.end());
  for (uint32_t p : plan.drop)
    if (!std::binary_search(at.begin(), at.end(), p)) return false;
  for (const ReplacedMember& r : plan.replace)
    if (!std::binary_search(at.begin(), at.end(), r.position)) return false;
  return true;
}

// Adds the files of one add specification (cut to 79 characters, taken as a mask).
bool AddSpecification(ZipDirectory& dir, const Text& spec) {
  FileSpecList list, found;
  InitSpecList(list);
  InitSpecList(found);
  bool ok = AddMaskSpec(spec.first(kZipMaxName), list);
  if (!ok)
    ArchiveStatus = kStatusNoMemory;
  else
    ok = AddFiles(dir, list, found);
  FreeSpecList(found);
  FreeSpecList(list);
  return ok;
}

// Every rewrite of the engine: the old members walked in order, each kept (copied byte for
// byte), dropped or packed anew as the plan says, then the plan's files added, the central
// directory written and the transaction committed; on any failure it is aborted and the
// archive is as it was. The deletes and the add are plans of one kind each.
void RunPlan(RewritePlan plan, const PlanOptions& how) {
  ArchiveStatus = 0;
  if (!ZipRewriteSupported()) return;
  plan.Normalise();
  const bool packs = !plan.replace.empty() || !plan.add.empty();
  R.runLength = 0;
  if (!(packs ? GetAddBuffers() : GetCopyBuffer())) return;
  ZipDirectory dir;
  ZipInitDirectory(dir);
  FileSpecList all;
  InitSpecList(all);
  bool ok = false;
  BeginRewrite();
  if (ArchiveStatus == 0 && ReadOldDirectory(dir, all)) {
    ok = true;
    if (how.rule) {
      for (const ZipEntry* e = dir.head; e; e = e->next)
        if (how.rule->Drops(*e)) plan.drop.push_back(e->record.localHeaderOffset);
      plan.Normalise();
    }
    if (how.strict && !PositionsKnown(plan, dir)) {
      ArchiveStatus = kStatusBadData;  // a caller's fault: nothing is dropped on a guess
      ok = false;
    }
    if (ok) {
      ZipSteps steps{dir, dir.head, !plan.add.empty()};
      const uint16_t walked = WalkMembers(plan, steps);
      if (walked != 0) ArchiveStatus = walked;
      ok = walked == 0;
    }
    for (size_t k = 0; ok && k < plan.add.size(); ++k) ok = AddSpecification(dir, plan.add[k]);
    ok = ok && FlushRun() && WriteCentralDirectory(dir) && ArchiveStatus == 0;
  }
  if (ZipSourceFile.IsOpen()) DosClose(ZipSourceFile);
  if (packs)
    FreeAddBuffers();
  else
    FreeCopyBuffer();
  FinishRewrite(ok, dir, all);
}

}  // namespace zipw

using zipw::PlanOptions;

uint16_t ZipRewrite(const RewritePlan& plan) {
  ArchiveStatus = 0;
  if (plan.Empty()) return 0;
  PlanOptions how;
  how.strict = true;
  zipw::RunPlan(plan, how);
  return ArchiveStatus;
}
