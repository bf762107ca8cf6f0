// One rewrite of an LZH archive by plan: the old members walked in archive order (kept ones
// copied byte for byte, dropped ones left out, replaced ones packed anew under their own
// headers), the files of each add specification merged in as an add merges them, then the end
// marker and the commit. The deletes and the add are plans of their own, so the copy-or-drop
// loop is written once.
#include <algorithm>
#include <string>
#include <vector>

#include "arcsupport/arcsupport.h"
#include "arcsupport/plan.h"
#include "arcsupport/rewrite.h"
#include "dos/dos.h"
#include "lzh/lzh.h"
#include "lzh/lzhconst.h"
#include "lzh/lzhint.h"

namespace {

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

// Whether file a goes before the member of this name in the merge: by directory, then name,
// then extension, drives removed, the member's extension without its dot.
bool FileGoesFirst(const FileSpec& a, const Text& memberName) {
  const SplitPath m = SplitFileName(MemberKey(memberName));
  int c = Compare(LzhWithoutDrive(HeapText(a.dir)), LzhWithoutDrive(m.dir));
  if (c != 0) return c < 0;
  c = Compare(a.nameMask, m.name);
  if (c != 0) return c < 0;
  return Compare(a.extMask, m.ext.sub(1, 3)) <= 0;
}

// One add specification's files, sorted, merged into what comes before them.
struct AddStage {
  FileSpecList specs;
  FileSpecList files;
  const FileSpec* next = nullptr;  // the first file not yet placed
  // The found files as member keys (drive removed), the rewrite's own files left out, sorted:
  // a member of one of these names is replaced.
  std::vector<std::string> keys;

  bool Replaces(const Text& memberName) const {
    return std::binary_search(keys.begin(), keys.end(), std::string(MemberKey(memberName).view()));
  }
};

// The rewrite's walk: the old members (WalkMembers's steps) and the files of the add stages,
// each item passed through the stages in turn (stage k places its files that go before the
// item, then keeps the item unless one of its files replaces it), then written.
struct PlanWalk {
  struct Member {
    uint32_t start = 0, dataPos = 0, end = 0;
    LzhHeader h;
  };
  // One item of the new archive: an old member copied (file null) or packed anew from file,
  // or (member null) a file an add found.
  struct Item {
    const Text* name;  // as a directory lists it
    const Member* member;
    const Text* file;
  };

  std::vector<AddStage>* stages = nullptr;
  const Text* exactName = nullptr;
  Text exactKey;
  size_t planned = 0;  // members the plan dropped or replaced

  bool Next(Member& m, uint16_t& status) {
    m.start = LzhArc.headerPos;
    if (!LzhReadHeader(m.h, m.dataPos)) {
      // An add takes only an archive it can read to the end: a header it cannot read, for
      // whatever reason, is damage.
      status = ArchiveStatus != 0 && !stages->empty() ? uint16_t{kStatusBadData} : ArchiveStatus;
      return false;
    }
    m.end = LzhArc.headerPos;
    return true;
  }
  uint32_t Position(const Member& m) const { return m.start; }
  uint16_t Copy(Member& m) {
    if (exactName && UpcaseStr(m.h.name) == exactKey) return 0;
    return Feed(0, Item{&m.h.name, &m, nullptr});
  }
  uint16_t Replace(Member& m, const Text& file) {
    ++planned;
    return Feed(0, Item{&m.h.name, &m, &file});
  }
  void Dropped(Member&) { ++planned; }

  uint16_t Feed(size_t k, const Item& item) {
    if (k == stages->size()) return Write(item);
    AddStage& s = (*stages)[k];
    while (s.next && FileGoesFirst(*s.next, *item.name))
      if (uint16_t status = FeedNextFile(k)) return status;
    if (s.Replaces(*item.name)) return 0;
    return Feed(k + 1, item);
  }
  // The next file of stage k, on to the stages after it.
  uint16_t FeedNextFile(size_t k) {
    AddStage& s = (*stages)[k];
    const FileSpec* f = s.next;
    s.next = f->next;
    const Text path = SpecPath(*f);
    if (IsRewriteFile(path)) return 0;
    const Text name = LzhNewMemberName(path);
    return Feed(k + 1, Item{&name, nullptr, &path});
  }
  // Every file of the stages not placed yet, stage by stage.
  uint16_t Finish() {
    for (size_t k = 0; k < stages->size(); ++k)
      while ((*stages)[k].next)
        if (uint16_t status = FeedNextFile(k)) return status;
    return 0;
  }

  uint16_t Write(const Item& item) {
    if (!item.member) {
      if (DosStopSignal() != 0) return kStatusStopped;
      return LzhPackLh5(*item.file) ? 0 : ArchiveStatus;
    }
    const Member& m = *item.member;
    if (item.file) return LzhPackReplacement(m.start, m.dataPos, *item.file) ? 0 : ArchiveStatus;
    // A kept member is copied byte for byte: base header, every extended header whatever its
    // type and order, and the packed data. Its header was verified as it was read; copying
    // the bytes (rather than writing the record back) keeps names over 79 characters,
    // extended headers of other archivers' layouts and level-0 headers with extra bytes
    // intact. The host copies them itself (inside the kernel where it can).
    const uint32_t n = m.end - m.start;
    uint32_t copied = 0;
    uint16_t rc = DosSeek(LzhArc.file, m.start);
    if (rc == 0) rc = DosCopyRange(LzhArc.file, LzhRw.newFile, n, &copied);
    if (rc == 0 && copied != n) rc = kDosReadPastEnd;  // the member runs past the archive's end
    return rc;
  }
};

void FreeStages(std::vector<AddStage>& stages) {
  for (AddStage& s : stages) {
    FreeSpecList(s.files);
    FreeSpecList(s.specs);
  }
  stages.clear();
}

// Whether the archive's file is an empty archive that did not open as one: 0 bytes, or the
// end marker alone.
bool HoldsNoMember(DosFile& file) {
  uint32_t size = 2;
  uint8_t first = 1;
  uint32_t got = 0;
  return DosFileSize(file, &size) == 0 && size <= 1 &&
         (size == 0 || (DosSeek(file, 0) == 0 && DosRead(file, &first, 1, &got) == 0 &&
                        got == 1 && first == 0));
}

}  // namespace

uint16_t LzhRunPlan(const RewritePlan& given, const Text* exactName, bool whenEmpty) {
  auto done = [](uint16_t status) {
    ArchiveStatus = status;
    return status;
  };
  RewritePlan plan = given;
  plan.Normalise();
  // An empty specification names no file (as a mask it would take every file of the current
  // directory): the add is given nothing.
  for (const Text& spec : plan.add)
    if (spec.empty()) return done(kStatusEmptySpecList);
  if (plan.Empty() && !exactName && !whenEmpty) return done(0);
  std::vector<AddStage> stages(plan.add.size());
  for (size_t k = 0; k < stages.size(); ++k) {
    InitSpecList(stages[k].files);
    if (!LzhOneSpecList(plan.add[k], stages[k].specs)) {
      stages.resize(k);
      FreeStages(stages);
      return done(kStatusNoMemory);
    }
  }
  // An archive holding no member (the end marker alone, or an empty file: what deleting every
  // member leaves) has no method id to be found by; adding to it is adding to an empty archive.
  // Any other file that did not open as an archive is not rewritten: its members cannot be
  // found, and its contents would be lost. The open's status is given again.
  if (!stages.empty() && LzhArc.openStatus == kStatusNotLzh && HoldsNoMember(LzhArc.file)) {
    LzhArc.openStatus = 0;
    LzhArc.firstHeader = 0;
    LzhArc.headerPos = 0;
  }
  if (LzhArc.openStatus != 0) {
    FreeStages(stages);
    return done(LzhArc.openStatus);
  }
  ArchiveStatus = 0;
  if (!LzhBeginRewrite()) {
    FreeStages(stages);
    return ArchiveStatus;
  }
  uint16_t status = 0;
  for (AddStage& s : stages) {
    ScanSpecFiles(s.specs, s.files);
    status = ArchiveStatus;
    if (status != 0) break;
    SortSpecList(s.files);
    s.next = s.files.head;
    for (const FileSpec* f = s.files.head; f; f = f->next) {
      const Text path = SpecPath(*f);
      if (!IsRewriteFile(path)) s.keys.emplace_back(LzhWithoutDrive(path).view());
    }
    std::sort(s.keys.begin(), s.keys.end());
  }
  PlanWalk walk;
  walk.stages = &stages;
  walk.exactName = exactName;
  if (exactName) walk.exactKey = UpcaseStr(*exactName);
  if (status == 0) status = DosSeek(LzhArc.file, LzhArc.firstHeader);
  if (status == 0) {
    LzhArc.headerPos = LzhArc.firstHeader;
    status = WalkMembers(plan, walk);
  }
  if (status == 0) status = walk.Finish();
  // A position that names no member's header: the plan was made for another archive.
  if (status == 0 && walk.planned != plan.drop.size() + plan.replace.size())
    status = kStatusBadData;
  // Cuts off what an abandoned packing attempt may have left beyond the last member.
  if (status == 0 && (!stages.empty() || !plan.replace.empty()))
    status = DosTruncate(LzhRw.newFile);
  ArchiveStatus = status;
  if (status == 0)
    LzhCommitRewrite();
  else
    LzhAbortRewrite();
  FreeStages(stages);
  return ArchiveStatus;
}

uint16_t LzhRewrite(const RewritePlan& plan) { return LzhRunPlan(plan, nullptr, false); }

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
  if (!LzhOneSpecList(spec, specs)) return;
  // The members to drop, by where their headers lie. A listing that matched nothing still
  // leads to a rewrite that keeps every member; one cut short by a memory shortage would drop
  // only some of the matches while reporting success, so it ends the delete with 8 instead.
  LzhDirectory drop;
  LzhInitDirectory(drop);
  LzhReadDirectory(drop, specs);
  if (ArchiveStatus != kStatusNoMemory) {
    RewritePlan plan;
    for (const LzhEntry* e = drop.first; e; e = e->next) plan.drop.push_back(e->headerPos);
    LzhRunPlan(plan, nullptr, true);
  }
  LzhFreeDirectory(drop);
  FreeSpecList(specs);
}

void LzhDeleteNamedMembers(const Text& name) { LzhRunPlan(RewritePlan{}, &name, true); }

void LzhDeleteEntries(const uint32_t* headerPositions, size_t count) {
  RewritePlan plan;
  plan.drop.assign(headerPositions, headerPositions + count);
  LzhRunPlan(plan, nullptr, true);
}
