#include "main/nested.h"

#include <algorithm>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "arcsupport/arcsupport.h"
#include "door/door.h"
#include "dos/dos.h"
#include "main/deep.h"
#include "main/integrity.h"
#include "main/onerun.h"
#include "main/strip.h"
#include "main/textutil.h"

namespace {

// The smallest archive: a ZIP end record alone is 22 bytes.
constexpr uint64_t kSmallestArchive = 22;

// What a run may copy to see which members are archives: this many times the upload's size,
// and never less than the weighing's floor.
constexpr uint64_t kLookTimes = 4;
uint64_t gLookLeft = 0;

// How many archives the run opened, at every level.
int gOpened = 0;

// "ZIP" or "LZH" by the file's first bytes (a ZIP local header or end record; an LZH header:
// its size and sum, then the method "-lh5-", "-lz4-", ...), else empty.
Text KindByBytes(const Text& path) {
  DosFile f;
  if (DosOpen(f, path, DosMode::ReadOnly) != kDosOk) return Text();
  uint8_t b[8] = {};
  uint32_t got = 0;
  const uint16_t err = DosRead(f, b, sizeof b, &got);
  DosClose(f);
  if (err != kDosOk) return Text();
  const bool pk = got >= 4 && b[0] == 'P' && b[1] == 'K';
  if (pk && ((b[2] == 3 && b[3] == 4) || (b[2] == 5 && b[3] == 6)))
    return Text("ZIP");
  if (got >= 7 && b[2] == '-' && b[3] == 'l' && (b[4] == 'h' || b[4] == 'z') && b[6] == '-')
    return Text("LZH");
  return Text();
}

// The member's packed size as its directory gives it.
template <typename Side>
uint64_t PackedSize(const typename Side::Entry& e) {
  if constexpr (std::is_same_v<Side, ZipSide>)
    return e.record.compressedSize;
  else
    return e.header.packedSize;
}

// Whether the member may be an archive: its data packed to no less than a 64th of its size
// (and a few kilobytes). An archive is packed data, which packs little smaller (an archive
// of an archive of zeros, a layered bomb, packs to a 40th or so; deflate's most is about a
// thousandth), so this passes over, without a copy, only what is no archive: a text, a run of
// zeros of gigabytes.
constexpr uint64_t kMostArchiveRatio = 64;
template <typename Side>
bool MayBeArchive(const typename Side::Entry& e) {
  const uint64_t size = Side::WholeSize(e);
  return size >= kSmallestArchive && size <= PackedSize<Side>(e) * kMostArchiveRatio + 4096;
}

struct Candidate {
  uint32_t position;
  std::string name;
};

void Open(const NestedJob& job, const Text& archive, RunRewrite& run, int level);

template <typename Side>
void OpenMembers(const NestedJob& job, const Text& archive, RunRewrite& run, int level) {
  WeighBudget& budget = *job.budget;
  Side::Open(archive);
  typename Side::Directory dir;
  const uint16_t read = Side::Read(dir, true);
  // The members worth a look, by their place: only the ones the plan keeps as they are.
  std::vector<Candidate> found;
  if (read == 0)
    for (typename Side::Entry* e = Side::First(dir); e; e = e->next)
      if (!Side::IsDirectory(*e) && Side::NameIsWhole(*e) && MayBeArchive<Side>(*e) &&
          run.plan.FateOf(Side::Position(*e)) == MemberFate::Keep)
        found.push_back({Side::Position(*e), std::string(Side::Name(*e).view())});
  const Text scratch = found.empty() ? Text() : MakeScratchDirectory(job.work);
  if (scratch.empty()) {
    Side::Free(dir);
    Side::Close();
    return;
  }
  // The inner archives stay here until the run's commit has taken them.
  run.RemoveAtEnd(scratch);
  int serial = 0;
  for (const Candidate& want : found) {
    if (budget.reached || DosStopSignal() != 0) break;
    const Text name(want.name);
    const Text shown = FileNamePart(name);
    if (gOpened >= kMostNestedArchives) {
      run.Say([shown] { DoorWriteLine(ResultLine(shown, "[TOO MANY, NOT OPENED!]")); });
      break;
    }
    typename Side::Entry* e = Side::First(dir);
    while (e && Side::Position(*e) != want.position) e = e->next;
    const Text out = e ? Side::Output(*e) : Text();
    if (out.empty()) continue;
    const DirState st = SaveDirs(scratch);
    if (DosChangeDir(scratch) != kDosOk) {
      RestoreDirs(st);
      break;
    }
    const Text copy = AddBackslash(scratch) + out;
    if (NameTaken(copy)) {
      RestoreDirs(st);
      continue;
    }
    // A member is copied whole to be looked at (an engine erases a copy it stops short), from
    // an allowance of the run's own for that; one larger than what is left of it is passed
    // over. An archive found is then charged to the weighing budget as a weighed copy is.
    const uint64_t size = Side::MostWritten(*e);
    if (size == 0 || size > gLookLeft) {
      RestoreDirs(st);
      continue;
    }
    WeighBudget look;
    look.limit = look.left = size;
    uint16_t status = 0;
    const bool whole = ExtractWithin<Side>(look, *e, ExtractionOptions(OptCreateNew), &status);
    gLookLeft -= size - look.left;
    const Text kind = whole && status == 0 && FileExists(copy) ? KindByBytes(copy) : Text();
    bool within = true;
    if (!kind.empty()) {
      within = budget.left >= size;
      budget.left -= within ? size : budget.left;
      if (!within) budget.reached = true;
    }
    const bool clean = within && status == 0 && FileExists(copy);
    RestoreDirs(st);
    if (!within) {
      // A member that decodes past what the run may write: a bomb. Nothing of the run is made.
      if (FileExists(copy)) EraseCopy(copy);
      run.Refuse();
      run.Say([shown] { DoorWriteLine(ResultLine(shown, "[WEIGH LIMIT, NOT OPENED!]")); });
      break;
    }
    if (kind.empty() || !clean) {
      if (FileExists(copy)) EraseCopy(copy);
      continue;
    }
    // The copy under a name of its kind: the engines and the passes take the kind from it.
    const Text inner =
        AddBackslash(scratch) + "NEST" + NumText(1000 + ++serial).sub(1, 3) + "." + kind;
    if (DosRename(copy, inner) != kDosOk) {
      EraseCopy(copy);
      continue;
    }
    ++gOpened;
    const IntegrityReport health =
        TestUpload(inner, job.work, false, budget.left ? budget.left : 1);
    if (health.health != UploadHealth::Sound) {
      EraseCopy(inner);
      if (health.health == UploadHealth::WeighLimit) {
        run.Refuse();
        run.Say([shown] { DoorWriteLine(ResultLine(shown, "[WEIGH LIMIT, NOT OPENED!]")); });
        break;
      }
      run.Say([shown] { DoorWriteLine(ResultLine(shown, "[DAMAGED, NOT OPENED!]")); });
      continue;
    }
    // The inner archive's own run: its plan committed to the copy here, its lines said with
    // the outer run's.
    auto own = std::make_shared<RunRewrite>();
    // A stop or a failure meanwhile settles the run of the upload, not this one.
    own->Detach();
    own->HoldEveryLine();
    const Text prefix = NestedPrefix() + shown + "\\";
    const Text upload = ReportedUpload(archive);
    {
      NestedNames names(prefix, upload);
      if (job.list) StripPass(*job.list, inner, job.work, &budget, own.get());
      if (job.deep)
        DeepPass(job.deletePercent, job.logPercent, inner, job.work, job.log, &budget,
                 job.keywords, own.get());
      if (level < job.levels) Open(job, inner, *own, level + 1);
    }
    if (budget.reached || own->Refused()) {
      // A bomb further in, or an inner weighing cut short by the limit: nothing is made.
      run.Refuse();
    }
    const bool changed = !own->plan.Empty() && !own->Refused();
    const bool made = changed && !run.Refused() && own->Commit(inner);
    if (made) run.plan.replace.push_back({want.position, inner});
    // The inner lines name the status of the commit that did not go through: the inner one's
    // when it failed, else the outer one's.
    run.Hold([own, prefix, upload, made, changed, &run](bool committed) {
      NestedNames names(prefix, upload);
      own->Finish(changed ? made && committed : committed,
                  changed && !made ? own->Status() : run.Status());
    });
    if (run.Refused()) break;
  }
  Side::Free(dir);
  Side::Close();
  run.plan.Normalise();
}

void Open(const NestedJob& job, const Text& archive, RunRewrite& run, int level) {
  const Text kind = UploadKind(archive);
  if (kind == "ZIP")
    OpenMembers<ZipSide>(job, archive, run, level);
  else if (kind == "LHA" || kind == "LZH")
    OpenMembers<LzhSide>(job, archive, run, level);
}

}  // namespace

void NestedPass(const NestedJob& job, const Text& uploadPath, RunRewrite& run) {
  if (job.levels <= 0 || !job.budget || job.budget->reached) return;
  gOpened = 0;
  {
    uint32_t size = 0;
    DosFile f;
    if (DosOpen(f, uploadPath, DosMode::ReadOnly) == kDosOk) {
      if (DosFileSize(f, &size) != kDosOk) size = 0;
      DosClose(f);
    }
    gLookLeft = std::max<uint64_t>(kWeighLimitFloor, kLookTimes * size);
  }
  run.BeginPass();
  const Text work = StripTrailingBackslash(job.work);
  if (!DirExists(work)) RefuseWorkDirectory(work);
  NestedJob here = job;
  // The scratch directories and the inner archives are named from the work directory as the
  // host layer gives it once inside (a relative work directory too).
  const DirState st = SaveDirs(work);
  ChangeDir(work);
  here.work = DosFullCurDir();
  if (!here.log.empty()) here.log = AbsolutePath(here.log);
  RestoreDirs(st);
  Open(here, uploadPath, run, 1);
  run.EndPass();
  run.Pump();
}
