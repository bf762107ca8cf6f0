#include "main/strip.h"

#include <algorithm>
#include <new>
#include <vector>

#include "arcsupport/arcsupport.h"
#include "door/door.h"
#include "dos/dos.h"
#include "main/deep.h"
#include "main/onerun.h"
#include "main/reason.h"
#include "main/textutil.h"
#include "main/upload.h"

namespace {

// A failed allocation of the program's own is the run-time library's heap overflow.
constexpr uint16_t kHeapOverflow = 203;

// --- The signature sets -------------------------------------------------------------------

// The slot a signature's probe starts at: the 64-bit finaliser of MurmurHash3 over the size
// and the CRC, so that signatures of neighbouring sizes spread over the table.
uint32_t SlotOf(const SignatureSet& set, uint64_t size, uint32_t crc) {
  uint64_t h = size * 0x9E3779B97F4A7C15ull ^ crc;
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  return static_cast<uint32_t>(h) & (set.capacity - 1);
}

bool Contains(const SignatureSet& set, uint64_t size, uint32_t crc) {
  if (set.count == 0) return false;
  for (uint32_t i = SlotOf(set, size, crc);; i = (i + 1) & (set.capacity - 1)) {
    const SignatureSet::Slot& s = set.slots[i];
    if (!s.used) return false;
    if (s.size == size && s.crc == crc) return true;
  }
}

// Puts the signature into a free slot (the set has room and does not hold it).
void Place(SignatureSet& set, uint64_t size, uint32_t crc) {
  uint32_t i = SlotOf(set, size, crc);
  while (set.slots[i].used) i = (i + 1) & (set.capacity - 1);
  set.slots[i] = {size, crc, 1};
  ++set.count;
}

void FreeSet(SignatureSet& set) {
  if (set.slots) DosFreeMem(set.slots, sizeof(SignatureSet::Slot) * set.capacity);
  set = SignatureSet();
}

// Adds the signature unless it is there; the table doubles before it is more than half full.
// False when the heap has no room for the larger table (the set is as it was).
bool Insert(SignatureSet& set, uint64_t size, uint32_t crc) {
  if (Contains(set, size, crc)) return true;
  if ((set.count + 1) * 2 > set.capacity) {
    if (set.capacity >= 0x40000000u) return false;
    SignatureSet bigger;
    bigger.capacity = set.capacity ? set.capacity * 2 : 64;
    const size_t bytes = sizeof(SignatureSet::Slot) * bigger.capacity;
    bigger.slots = static_cast<SignatureSet::Slot*>(DosGetMem(bytes));
    if (!bigger.slots) return false;
    for (uint32_t i = 0; i < bigger.capacity; ++i) bigger.slots[i] = {0, 0, 0};
    for (uint32_t i = 0; i < set.capacity; ++i)
      if (set.slots[i].used) Place(bigger, set.slots[i].size, set.slots[i].crc);
    FreeSet(set);
    set = bigger;
  }
  Place(set, size, crc);
  return true;
}

// --- Signature lines ------------------------------------------------------------------------

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// --- The pass -------------------------------------------------------------------------------

// Copies of LZH members pass through this buffer for their CRC-32. The module's own, so it is
// always there.
constexpr uint32_t kCrcBuffer = 32768;
uint8_t gCrcBuffer[kCrcBuffer];

// A member the list names by its contents, among those not yet unwanted (unwanted[i] for the
// i-th entry). ZIP: the central record gives the size and the CRC-32, and no data is read.
// The index of the member at which the budget ran out, or SIZE_MAX.
template <typename Side>
size_t MarkListedContents(const StripList& list, typename Side::Directory& dir,
                          std::vector<bool>& unwanted, const Text& workDir, const Text& uploadPath,
                          WeighBudget* budget, RunRewrite& run) {
  size_t i = 0;
  size_t stoppedAt = SIZE_MAX;
  if constexpr (Side::kCrc32Listed) {
    (void)workDir;
    (void)uploadPath;
    (void)budget;
    (void)run;
    for (const typename Side::Entry* e = Side::First(dir); e; e = e->next, ++i)
      if (!unwanted[i] && !Side::IsDirectory(*e) &&
          IsUnwantedContent(list, {Side::WholeSize(*e), Side::Crc(*e)}))
        unwanted[i] = true;
  } else {
    // Only the members of a listed size are worth a copy; most uploads have none.
    std::vector<bool> candidate;
    bool any = false;
    for (const typename Side::Entry* e = Side::First(dir); e; e = e->next, ++i) {
      candidate.push_back(!unwanted[i] && !Side::IsDirectory(*e) &&
                          HasSignatureOfSize(list, Side::WholeSize(*e)));
      any = any || candidate.back();
    }
    if (!any || workDir.empty()) return stoppedAt;
    const Text work = AbsolutePath(StripTrailingBackslash(workDir));
    if (!DirExists(work)) return stoppedAt;
    WeighBudget own;
    if (!budget) {
      own = MakeWeighBudget(0, uploadPath);
      budget = &own;
    }
    const Text scratch = MakeScratchDirectory(work);
    if (scratch.empty()) return stoppedAt;
    const DirState st = SaveDirs(scratch);
    if (DosChangeDir(scratch) == kDosOk) {
      const uint16_t options = ExtractionOptions(OptCreateNew);
      i = 0;
      for (typename Side::Entry* e = Side::First(dir); e; e = e->next, ++i) {
        if (!candidate[i]) continue;
        run.Tick();
        const Text out = Side::Output(*e);
        if (out.empty()) continue;
        const Text copy = AddBackslash(scratch) + out;
        if (NameTaken(copy)) continue;  // not ours: never read, never erased
        uint16_t status = 0;
        if (!ExtractWithin<Side>(*budget, *e, options, &status)) {
          if (FileExists(copy)) EraseCopy(copy);
          stoppedAt = i;
          break;
        }
        const bool clean = status == 0;
        if (!FileExists(copy)) continue;
        StripSignature sig;
        if (clean && FileCrc32(copy, gCrcBuffer, kCrcBuffer, &sig.size, &sig.crc) == kDosOk &&
            sig.size == Side::WholeSize(*e) && IsUnwantedContent(list, sig))
          unwanted[i] = true;
        EraseCopy(copy);
      }
    }
    RestoreDirs(st);
    DosRmRunDir(scratch);
  }
  return stoppedAt;
}

// The members whose whole stored names are listed go in one delete, by where they lie: a
// member named *.* or A?.TXT, one sharing its 8.3 form, its name in another case or in
// another directory, or its first 79 characters with others, takes no other member with it,
// and a thousand unwanted members cost one rewrite, not a thousand. A name held cut (longer
// than the entry holds) is longer than any list entry and never matches. The members listed by
// their contents go in the same delete.
template <typename Side>
void StripArchive(const StripList& list, const Text& uploadPath, const Text& workDir,
                  WeighBudget* budget, RunRewrite& run) {
  // The list's names sorted once, so that a long list costs a look-up per member, not a walk of
  // the whole list for every member (the answer is IsUnwanted's).
  // The entries are sorted where they lie, by reference (a Text is 256 bytes).
  std::vector<const Text*> names;
  for (const StripEntry* e = list.head; e; e = e->next) names.push_back(&e->name);
  auto less = [](const Text* a, const Text* b) { return *a < *b; };
  std::sort(names.begin(), names.end(), less);
  auto listed = [&](const Text& name) {
    const Text key = UpperCase(name);
    return std::binary_search(names.begin(), names.end(), &key, less);
  };

  Side::Open(uploadPath);
  typename Side::Directory dir;
  Side::Read(dir);
  std::vector<bool> unwanted, gone;
  unwanted.reserve(dir.count);
  // A member an earlier pass of the run drops is not looked at again.
  for (const typename Side::Entry* e = Side::First(dir); e; e = e->next)
    unwanted.push_back(Side::NameIsWhole(*e) && listed(Side::Name(*e)) &&
                       run.plan.FateOf(Side::Position(*e)) != MemberFate::Drop);
  size_t stoppedAt = SIZE_MAX;
  if (list.signatures.count > 0)
    stoppedAt = MarkListedContents<Side>(list, dir, unwanted, workDir, uploadPath, budget, run);
  gone = unwanted;
  const std::vector<uint32_t> positions = DeletablePositions<Side>(dir, gone, &run.plan);
  // The directory goes before the commit, which reads its own: only the unwanted names stay
  // (and the one at which the weighing budget ran out).
  std::vector<bool> reported = unwanted;
  if (stoppedAt != SIZE_MAX) reported[stoppedAt] = true;
  const std::vector<ReportedMember> named = ReportedMembers<Side>(dir, reported);
  Side::Free(dir);
  Side::Close();
  run.plan.drop.insert(run.plan.drop.end(), positions.begin(), positions.end());
  run.plan.Normalise();
  // Each line after the run's one rewrite, in the archive's order: gone only when committed.
  for (const ReportedMember& m : named) {
    const Text name = m.Name();
    if (unwanted[m.index]) {
      const bool planned = gone[m.index];
      run.Hold([name, planned, uploadPath, &run](bool committed) {
        DoorWriteLine(UnwantedLine(name, planned && committed));
        if (!(planned && committed))
          ShowNotDeletedReason(planned ? NotDeleted::RewriteFailed : NotDeleted::SharesData,
                               uploadPath, run.Status());
      });
    } else {
      run.Say([name] { DoorWriteLine(DeepResultLine(DeepOutcome::WeighLimit, name, 0)); });
    }
  }
  run.Pump();
}

}  // namespace

bool ParseSignatureLine(const Text& line, StripSignature* sig) {
  int i = 0;
  const int n = line.size();
  while (i < n && IsBlank(line[i])) ++i;
  if (i == n || line[i] != '=') return false;
  ++i;
  uint64_t size = 0;
  int digits = 0;
  for (; i < n && line[i] >= '0' && line[i] <= '9'; ++i, ++digits) {
    const uint64_t d = static_cast<uint64_t>(line[i] - '0');
    if (size > (UINT64_MAX - d) / 10) return false;  // beyond 64 bits
    size = size * 10 + d;
  }
  if (digits == 0 || i == n || line[i] != ':') return false;
  ++i;
  uint32_t crc = 0;
  for (int k = 0; k < 8; ++k, ++i) {
    const int h = i < n ? HexDigit(line[i]) : -1;
    if (h < 0) return false;
    crc = crc << 4 | static_cast<uint32_t>(h);
  }
  while (i < n && IsBlank(line[i])) ++i;
  if (i < n && line[i] != ';') return false;
  sig->size = size;
  sig->crc = crc;
  return true;
}

StripList LoadStripList(const Text& path) {
  StripList list;
  if (path.empty()) return list;
  TextFile f;
  uint16_t err = TextOpen(f, path);
  if (err != kDosOk) DosRunError(err, "LoadStripList", path);
  Text line;
  while (TextReadLine(f, line)) {
    void* mem = DosGetMem(sizeof(StripEntry));
    StripSignature sig;
    const bool signature = ParseSignatureLine(line, &sig);
    if (!mem || (signature && !(Insert(list.signatures, sig.size, sig.crc) &&
                                Insert(list.sizes, sig.size, 0)))) {
      if (mem) DosFreeMem(mem, sizeof(StripEntry));
      TextClose(f);
      DosRunError(kHeapOverflow, "LoadStripList", path);
    }
    StripEntry* e = new (mem) StripEntry;
    e->name = UpperCase(line).first(kStripNameMax);
    e->next = list.head;
    list.head = e;
    if (line.size() > 1 && line[0] == '~') {
      void* pm = DosGetMem(sizeof(TextPattern));
      if (!pm) {
        TextClose(f);
        DosRunError(kHeapOverflow, "LoadStripList", path);
      }
      TextPattern* p = new (pm) TextPattern;
      p->text = UpperCase(line.sub(1, Text::kMax));
      p->next = list.patterns;
      list.patterns = p;
    }
  }
  err = f.error;
  TextClose(f);
  if (err != kDosOk) DosRunError(err, "LoadStripList", path);
  return list;
}

void FreeStripList(StripList& list) {
  while (list.head) {
    StripEntry* next = list.head->next;
    list.head->~StripEntry();
    DosFreeMem(list.head, sizeof(StripEntry));
    list.head = next;
  }
  while (list.patterns) {
    TextPattern* next = list.patterns->next;
    list.patterns->~TextPattern();
    DosFreeMem(list.patterns, sizeof(TextPattern));
    list.patterns = next;
  }
  FreeSet(list.signatures);
  FreeSet(list.sizes);
}

bool IsUnwanted(const StripList& list, const Text& memberName) {
  const Text name = UpperCase(memberName);
  bool found = false;
  for (const StripEntry* e = list.head; e; e = e->next) found = found || e->name == name;
  return found;
}

bool IsUnwantedContent(const StripList& list, const StripSignature& sig) {
  return Contains(list.signatures, sig.size, sig.crc);
}

bool HasSignatureOfSize(const StripList& list, uint64_t size) {
  return Contains(list.sizes, size, 0);
}

void StripPass(const StripList& list, const Text& uploadPath, const Text& workDir,
               WeighBudget* budget, RunRewrite* runRewrite) {
  PassRewrite run(runRewrite, uploadPath);
  const Text kind = UploadKind(uploadPath);
  if (kind == "ZIP")
    StripArchive<ZipSide>(list, uploadPath, workDir, budget, *run);
  else if (kind == "LHA" || kind == "LZH")
    StripArchive<LzhSide>(list, uploadPath, workDir, budget, *run);
  else if (IsArjUpload(uploadPath))
    StripArchive<ArjSide>(list, uploadPath, workDir, budget, *run);
}

Text UnwantedLine(const Text& memberName, bool deleted) {
  return ResultLine(FileNamePart(memberName), deleted ? "[UNWANTED!]" : "[UNWANTED, NOT DELETED!]");
}
