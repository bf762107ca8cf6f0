#include "main/deep.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "arcsupport/arcsupport.h"
#include "door/door.h"
#include "dos/console.h"
#include "dos/dos.h"
#include "main/engines.h"
#include "main/keywords.h"
#include "main/onerun.h"
#include "main/upload.h"
#include "main/strip.h"
#include "main/reason.h"
#include "main/textutil.h"

namespace {

// Only the first 64000 bytes of a member are weighed. The buffer is the module's own, so it is
// always there: no member goes unmeasured for want of memory.
constexpr uint32_t kMeasureBytes = 64000;
// How long an append waits for another run's append to the same log, and how often it looks.
constexpr uint32_t kLogLockWaitMs = 10000;
constexpr uint32_t kLogLockPollMs = 5;
// Each thread weighs its own upload (as the host layer's state is each thread's).
thread_local uint8_t gMeasureBuffer[kMeasureBytes];
// Test hook: every member weighed from a copy on the disk (DeepWeighOnDiskForTests).
bool gWeighOnDisk = false;

[[noreturn]] void MeasureFailed(uint16_t err, DosFile& f) {
  if (f.IsOpen()) DosClose(f);
  DosRunErrorNote(
      err, "MeasureText",
      "A member's copy in " + DosHostPathText(DosFullCurDir()) + ": " + DosErrorWords(err));
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The last part of a stored name (after its last "/" or "\\") in capitals.
std::string LastPartUpper(std::string_view name) {
  const size_t cut = name.find_last_of("/\\");
  std::string last(cut == std::string_view::npos ? name : name.substr(cut + 1));
  for (char& c : last) c = Upper(c);
  return last;
}

}  // namespace

bool IsBoardDescription(std::string_view name) {
  const std::string last = LastPartUpper(name);
  return last == "FILE_ID.DIZ" || last == "DESC.SDI";
}

bool IsDescriptionFile(std::string_view name) {
  if (IsBoardDescription(name)) return true;
  const std::string last = LastPartUpper(name);
  const size_t dot = last.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string ext = last.substr(dot);
  return ext == ".NFO" || ext == ".DIZ" || ext == ".INI";
}

namespace {

constexpr int kNotMeasured = -1;
// A share no member reaches: its signature is never wanted.
constexpr int kNeverLearned = 256;

// What the weighing found for one member.
struct Weighed {
  int share = kNotMeasured;
  bool nameTaken = false;  // passed over: something answered to its copy's name
  bool learned = false;    // sig holds the size and CRC-32 of all of the member's bytes
  bool notPlaced = false;  // a board description whose name in the work directory is no file
  StripSignature sig;
  int score = 0;       // the advertisement words' score of a text member (KEYWORDS)
  bool words = false;  // the score reached the keyword file's threshold
};

}  // namespace

// The board's description file (FILE_ID.DIZ, DESC.SDI) of this upload goes into the work
// directory fresh, whatever an earlier upload left there: a plain file of that name (found the
// DOS way, in any case; one name, not a link) is replaced by the copy in one rename. A
// symbolic link, a directory or anything else there is not touched, and the copy is erased:
// false (the line says so). True when the copy is in place.
bool PlaceDescription(const Text& copy, const Text& target) {
  // Nodes that share the work directory place their uploads' descriptions there too: a name
  // that another run's copy took (or replaced) between the look and the rename is looked at
  // again, so that only a link, a directory or a second name of a file stays refused.
  constexpr int kLooks = 8;
  for (int look = 0; look < kLooks; ++look) {
    if (!NameTaken(target)) {
      if (DosRename(copy, target) == kDosOk) return true;
      continue;
    }
    std::string from, to;
    struct stat st {};
    if (DosHostPath(copy, &from) != kDosOk || DosHostPath(target, &to) != kDosOk) break;
    if (lstat(to.c_str(), &st) != 0) continue;  // gone meanwhile
    if (!S_ISREG(st.st_mode) || st.st_nlink > 1) break;
    if (st.st_nlink == 0) continue;  // being replaced by another run's copy
    if (rename(from.c_str(), to.c_str()) == 0) return true;
    break;
  }
  DosSetAttr(copy, kAttrArchive);
  DosErase(copy);
  return false;
}

namespace {

// The share of a member's weighed bytes (its first 64000) and, with keywords, a text
// member's score (*w). True when its signature is wanted: its share is learnAt or more, or its
// words chose it (with learnAt not kNeverLearned).
bool WeighHead(const uint8_t* bytes, uint32_t have, int learnAt, const KeywordList* keywords,
               Weighed* w, int* share) {
  *share = PrintableShare(bytes, have);
  if (keywords && w && IsTextForWords(bytes, have)) {
    w->score = KeywordScore(*keywords, bytes, have);
    w->words = w->score >= keywords->threshold;
  }
  const bool wordsLearned = w && w->words && learnAt != kNeverLearned;
  return *share >= learnAt || wordsLearned;
}

// Measures the copy (its first 64000 bytes) and erases it. When the share is learnAt or more,
// the rest of the copy is read too, for the size and CRC-32 of all of it (*sig, *learned; a
// read that fails there only leaves the member unlearned).
// With keywords, a text member's weighed bytes are scored too (*w): one whose score reaches the
// threshold is learned whatever its share.
int MeasureAndErase(const Text& path, int learnAt, StripSignature* sig, bool* learned,
                    const KeywordList* keywords = nullptr, Weighed* w = nullptr) {
  DosFile f;
  uint16_t err = DosOpen(f, path, DosMode::ReadOnly);
  if (err != kDosOk) MeasureFailed(err, f);
  uint32_t have = 0;
  while (have < kMeasureBytes) {
    uint32_t got = 0;
    err = DosRead(f, gMeasureBuffer + have, kMeasureBytes - have, &got);
    if (err != kDosOk) MeasureFailed(err, f);
    if (got == 0) break;
    have += got;
  }
  int share = 0;
  if (WeighHead(gMeasureBuffer, have, learnAt, keywords, w, &share) && sig) {
    uint32_t reg = 0xFFFFFFFFu;
    uint64_t total = have;
    Crc32Update(reg, gMeasureBuffer, have);
    for (uint32_t got = have; err == kDosOk && got > 0;) {
      err = DosRead(f, gMeasureBuffer, kMeasureBytes, &got);
      if (err == kDosOk) Crc32Update(reg, gMeasureBuffer, got);
      total += got;
    }
    sig->size = total;
    sig->crc = ~reg;
    *learned = err == kDosOk;
  }
  DosClose(f);
  err = EraseCopy(path);
  if (err != kDosOk) DosRunError(err, "MeasureText", path);
  return share;
}

// A member weighed straight from the decoder's output (a weighing sink): every name but "."
// and "..", which name the pass's directory and the work directory and so never make a copy
// (the member is passed over, "NAME TAKEN"), and a name that holds a NUL byte, which no host
// file takes; those are weighed as ever, from a copy on the disk. A sink writes no file, so no
// name in any directory matters to it.
bool WeighedInMemory(const Text& out) {
  return !gWeighOnDisk && out.view() != "." && out.view() != ".." &&
         out.view().find('\0') == std::string_view::npos;
}

void Crc32Tap(void* reg, const uint8_t* bytes, uint32_t n) {
  Crc32Update(*static_cast<uint32_t*>(reg), bytes, n);
}

// What the decoder wrote of one member, as a weighing sink kept it.
struct SinkWeighing {
  DosWeighing sink;
  uint32_t reg = 0xFFFFFFFFu;  // the CRC-32 register over every byte, when asked for
};

// Extracts the member into a weighing sink (ExtractWithin: the budget counts and cuts what the
// sink takes, as it does a copy's bytes) under its output name; crc32: the CRC-32 of every
// byte is taken on the way. *status is the extraction's.
template <typename Side>
bool ExtractIntoSink(WeighBudget& budget, typename Side::Entry& e, const Text& out, bool crc32,
                     SinkWeighing& s, uint16_t* status) {
  s.sink.head = gMeasureBuffer;
  s.sink.cap = kMeasureBytes;
  s.sink.name = out;
  if (crc32) {
    s.sink.tap = Crc32Tap;
    s.sink.tapCtx = &s.reg;
  }
  DosWeighSinks(&s.sink);
  const bool within = ExtractWithin<Side>(budget, e, ExtractionOptions(OptSinkOutput), status);
  DosWeighSinks(nullptr);
  return within;
}

// Weighs what the sink kept, as MeasureAndErase weighs a copy: the share of its first 64000
// bytes, the words' score, and when wanted the size and CRC-32 of all of it (*w). The CRC-32 is
// the sink's own, or for a format whose directory lists it (kCrc32Listed) the listed one: the
// engine found the bytes to match it when the extraction came out clean, and only a clean one
// is learned (learnAt is kNeverLearned otherwise).
template <typename Side>
int MeasureKept(const SinkWeighing& s, const typename Side::Entry& e, bool crc32, int learnAt,
                const KeywordList* keywords, Weighed* w) {
  int share = 0;
  if (WeighHead(gMeasureBuffer, s.sink.kept, learnAt, keywords, w, &share)) {
    w->sig.size = s.sink.count;
    w->sig.crc = crc32 ? ~s.reg : Side::Crc(e);
    w->learned = crc32 || Side::kCrc32Listed;
  }
  return share;
}

// The log opened to add at its end, or created when missing; never through a link, nor into a
// file with another name elsewhere (a line written there would land outside the board).
uint16_t OpenLog(DosFile& f, const Text& logPath) { return DosOpenOwn(f, logPath); }

// A log that is not a file of its own stops the run with its reason, nothing written into it.
[[noreturn]] void LogFailed(uint16_t err, const Text& logPath) {
  SettleRunBeforeStop();
  const std::string note = err == kDosAccessDenied ? NotOwnFileNote(logPath) : std::string();
  if (!note.empty()) DosRunErrorNote(err, "AppendLog", note);
  DosRunError(err, "AppendLog", logPath);
}

// The log takes the lines of the deletions; it is opened (or created) before anything is
// deleted, so that a log that can't be written stops the run while every member is still there.
void CheckLogWritable(const Text& logPath) {
  DosFile f;
  const uint16_t err = OpenLog(f, logPath);
  if (err != kDosOk) LogFailed(err, logPath);
  const uint16_t closeErr = DosClose(f);
  if (closeErr != kDosOk) {
    SettleRunBeforeStop();
    DosRunError(closeErr, "AppendLog", logPath);
  }
}

// Every member is extracted and weighed on its own, in the archive's order, before the next one
// (so that every share is the member's own: A/README.TXT and B/README.TXT are each weighed from
// their own copy), and a member that can't be extracted (encrypted, an unsupported method, a
// name that makes no file, damaged data) is passed over: the pass goes on with the next.
// Members are weighed from the decoder's output (a weighing sink: WeighedInMemory), no copy
// made. The work directory is scratch space, and what is in it stays as it is: the copies that
// are made (the description files', those of the names a sink does not take) are made in
// a fresh directory of the pass's own inside it, each a new file (never opened through a link or
// over a file), weighed there and erased. No name in the work directory (a file of the board,
// the upload, the log, a copy an earlier run left, a link) keeps a member from being weighed.
// A member whose copy could still not be made new (something appeared under its name in the
// pass's own directory) is passed over with a line that says so. A copy that a failed
// extraction left behind (a CRC mismatch, a damaged stream cut short) is the member's own and is
// weighed. The copies of the description files (spared by name) are moved into the work
// directory, where they stay, unless a file of that name is there already.
// The weighing comes before the deletion, and every member at or above the delete percentage
// goes in one delete, by where the member lies: exactly the members weighed, whatever their
// names, in one rewrite.
// A ZIP upload whose members share bytes is weighed not at all (each record would be one more
// copy of the same data), and the weighing stops at the first member whose copy runs into the
// run's budget; either way the pass deletes nothing and says so once.
template <typename Side>
void DeepArchive(uint8_t deletePercent, uint8_t logPercent, const Text& uploadPath,
                 const Text& workHere, const Text& logPath, WeighBudget& budget,
                 const KeywordList* keywords, RunRewrite& run) {
  Side::Open(uploadPath);
  typename Side::Directory dir;
  Side::Read(dir, true);
  const uint16_t overlap = Side::First(dir) ? Side::Overlap(dir) : 0;
  if (overlap != 0) {
    const bool overlapped = overlap == kStatusBadData;
    Side::Free(dir);
    Side::Close();
    // No verdict (no memory): nothing weighed, as for a directory that can't be read.
    if (!overlapped) return;
    const Text upload = uploadPath, log = logPath;
    run.Say([upload, log] {
      if (!log.empty()) AppendLog(log, DeepStopLogLine(DeepOutcome::Overlapped, upload, Text(), 0));
      DoorWriteLine(DeepResultLine(DeepOutcome::Overlapped, FileNamePart(upload), 0));
    });
    run.Pump();
    return;
  }

  // The lines are said after the commit, from wherever the run is then: a relative log is
  // taken from the work directory now.
  const Text log = logPath.empty() ? Text() : AbsolutePath(logPath);
  const Text learnedPath = LearnedSignaturesPath(log);
  const bool learn = !learnedPath.empty();
  // What the lines, said after the run's commit, need to know: each member's weighing and
  // whether its deletion is in the plan.
  struct State {
    std::vector<Weighed> weighed;
    std::vector<bool> gone;
    bool stopped = false;      // a stop request ended the pass: no line, nothing deleted
    bool cutShort = false;     // the weighing reached its limit: the pass deletes nothing
    bool learnedMade = false;  // the check made the learned file; erased when nothing came in
    bool learnedGrew = false;
  };
  auto state = std::make_shared<State>();
  std::vector<Weighed>& weighed = state->weighed;
  weighed.reserve(dir.count);
  for (typename Side::Entry* e = Side::First(dir); e; e = e->next) weighed.emplace_back();
  // The member at which the budget ran out; the weighing ended before it.
  constexpr size_t kNone = SIZE_MAX;
  size_t stoppedAt = kNone;
  const Text upload = uploadPath;
  const int threshold = keywords ? keywords->threshold : 0;
  // Each member's line is queued as soon as it is weighed, in the archive's order; the line of
  // a member to delete waits for the commit.
  auto queue = [&](size_t i, const Text& name) {
    const Weighed& w = weighed[i];
    if (w.notPlaced) {
      run.Say([state, name] {
        if (!state->stopped) DoorWriteLine(DeepResultLine(DeepOutcome::NotPlaced, name, 0));
      });
    } else if (w.nameTaken) {
      run.Say([state, name] {
        if (!state->stopped) DoorWriteLine(DeepResultLine(DeepOutcome::NameTaken, name, 0));
      });
    } else if (w.share != kNotMeasured && (w.share >= deletePercent || w.words)) {
      run.Hold([=, &run](bool committed) {
        if (state->stopped) return;
        const Weighed& m = state->weighed[i];
        const bool gone = state->gone[i] && committed;
        // A member the engine could not delete was only logged, and its log line says so.
        // Chosen by its words alone (its share below the delete percentage): its own verdict,
        // and the log line gives the score and the threshold.
        const bool byWords = m.words && m.share < deletePercent;
        if (!log.empty()) {
          Text line = DeepLogLine(gone, upload, name, m.share);
          if (byWords)
            line = line + ", advert words " + Text(std::to_string(m.score)) + " of " +
                   Text(std::to_string(threshold));
          AppendLog(log, line);
        }
        if (gone && learn && m.learned) {
          AppendLog(learnedPath,
                    SignatureLine(m.sig, NestedPrefix() + name + " in " + ReportedUpload(upload)));
          state->learnedGrew = true;
        }
        if (byWords)
          DoorWriteLine(ResultLine(name, gone ? "[ADVERT WORDS, DELETED!]"
                                              : "[ADVERT WORDS, NOT DELETED!]"));
        else
          DoorWriteLine(DeepResultLine(gone ? DeepOutcome::Deleted : DeepOutcome::NotDeleted,
                                       name, m.share));
        if (!gone)
          ShowNotDeletedReason(state->cutShort          ? NotDeleted::CutShort
                               : state->gone[i]         ? NotDeleted::RewriteFailed
                                                        : NotDeleted::SharesData,
                               upload, run.Status());
      });
    } else if (w.share != kNotMeasured && w.share > logPercent) {
      const int share = w.share;
      run.Say([state, name, upload, log, share] {
        if (state->stopped) return;
        if (!log.empty()) AppendLog(log, DeepLogLine(false, upload, name, share));
        DoorWriteLine(DeepResultLine(DeepOutcome::Logged, name, share));
      });
    }
  };
  // While the pass has copies in its scratch directory a stop request waits for the loop below,
  // which then ends with the directory cleared.
  DosHoldStops(true);
  const Text scratch = MakeScratchDirectory(workHere);
  if (scratch.empty()) ShowNoScratchReason(workHere);
  if (!scratch.empty() && DosChDir(scratch) == kDosOk) {
    const uint16_t options = ExtractionOptions(OptCreateNew);
    size_t i = 0;
    for (typename Side::Entry* e = Side::First(dir); e && DosStopSignal() == 0; e = e->next, ++i) {
      run.Tick();
      // A member an earlier pass of the run deletes is not weighed.
      if (run.plan.FateOf(Side::Position(*e)) == MemberFate::Drop) continue;
      const Text out = Side::Output(*e);
      if (out.empty()) continue;  // a directory entry: no file, nothing to weigh
      const bool spared = IsDescriptionFile(Side::WholeName(*e));
      // A member to weigh goes into a sink that keeps its first bytes (no copy, no name to
      // look at); a description file's copy is made on the disk, to be placed.
      const bool inMemory = !spared && WeighedInMemory(out);
      const bool crc32 = inMemory && learn && !Side::kCrc32Listed;
      SinkWeighing kept;
      const Text copy = AddBackslash(scratch) + out;
      if (!inMemory && NameTaken(copy)) {
        weighed[i].nameTaken = !spared;
        queue(i, Side::Name(*e));
        continue;
      }
      uint16_t status = 0;
      if (inMemory ? !ExtractIntoSink<Side>(budget, *e, out, crc32, kept, &status)
                   : !ExtractWithin<Side>(budget, *e, options, &status)) {
        // Cut short by the limit: not the member's bytes.
        if (!inMemory && FileExists(copy)) EraseCopy(copy);
        stoppedAt = i;
        const Text name = Side::Name(*e);
        const uint64_t limit = budget.limit;
        run.Say([state, name, upload, log, limit] {
          if (state->stopped) return;
          if (!log.empty())
            AppendLog(log, DeepStopLogLine(DeepOutcome::WeighLimit, upload, name, limit));
          DoorWriteLine(DeepResultLine(DeepOutcome::WeighLimit, name, 0));
        });
        break;
      }
      const bool clean = status == 0;
      if (inMemory) {
        // No copy made, or one the engine erased (not the member's): not weighed.
        if (!kept.sink.opened || kept.sink.erased) continue;
        Weighed& w = weighed[i];
        w.share = MeasureKept<Side>(kept, *e, crc32, learn && clean ? deletePercent : kNeverLearned,
                                    keywords, &w);
        w.learned = w.learned && w.sig.size == Side::WholeSize(*e);
        queue(i, Side::Name(*e));
        continue;
      }
      if (!FileExists(copy)) continue;
      if (!spared) {
        Weighed& w = weighed[i];
        w.share = MeasureAndErase(copy, learn && clean ? deletePercent : kNeverLearned, &w.sig,
                                  &w.learned, keywords, &w);
        w.learned = w.learned && w.sig.size == Side::WholeSize(*e);
      } else if (!NestedPrefix().empty()) {
        EraseCopy(copy);  // an archive's inside the upload: not the board's to keep
      } else if (IsBoardDescription(Side::WholeName(*e))) {
        weighed[i].notPlaced = !PlaceDescription(copy, AddBackslash(workHere) + out);
      } else if (DosRename(copy, AddBackslash(workHere) + out) != kDosOk) {
        DosSetAttr(copy, kAttrArchive);
        DosErase(copy);
      }
      queue(i, Side::Name(*e));
    }
  }
  if (!scratch.empty()) {
    DosChDir(workHere);
    DosRmRunDir(scratch);
  }
  DosHoldStops(false);
  // A run asked to stop ends after the pass without its deletions or lines (the run says why).
  if (DosStopSignal() != 0) {
    state->stopped = true;
    Side::Free(dir);
    Side::Close();
    return;
  }

  std::vector<bool> chosen;
  chosen.reserve(weighed.size());
  for (const Weighed& w : weighed)
    chosen.push_back(w.share != kNotMeasured && (w.share >= deletePercent || w.words));
  // Cut short, the pass deletes nothing: gone stays all false.
  state->gone = stoppedAt == kNone ? chosen : std::vector<bool>(chosen.size(), false);
  state->cutShort = stoppedAt != kNone;
  const std::vector<uint32_t> positions = DeletablePositions<Side>(dir, state->gone, &run.plan);
  Side::Free(dir);
  Side::Close();
  if (!positions.empty()) {
    // The log (and the learned file) take the lines of the deletions: opened before the
    // commit, so that one that can't be written stops the run while every member is there.
    if (!log.empty()) CheckLogWritable(log);
    bool anyLearned = false;
    for (size_t k = 0; k < weighed.size(); ++k)
      anyLearned = anyLearned || (state->gone[k] && weighed[k].learned);
    if (learn && anyLearned) {
      state->learnedMade = !FileExists(learnedPath);
      CheckLogWritable(learnedPath);
    }
    run.plan.drop.insert(run.plan.drop.end(), positions.begin(), positions.end());
    run.plan.Normalise();
  }
  // The learned file, when the check made it, is erased again if no deletion went through.
  run.Hold([state, learnedPath](bool) {
    if (state->learnedMade && !state->learnedGrew) DosErase(learnedPath);
  });
  run.Pump();
}

bool HasDrive(const Text& p) {
  return p.size() >= 2 && p[1] == ':' &&
         ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
}

uint8_t DriveNumber(char letter) {
  return static_cast<uint8_t>((letter >= 'a' ? letter - 'a' : letter - 'A'));
}

}  // namespace

std::string NotOwnFileNote(const Text& path) {
  const std::string what = DosEntryWords(path);
  // A read-only file and a directory are refused with the words they always had.
  if (what == "a regular file" || what == "nothing" || what == "a read-only file" ||
      what == "a directory")
    return std::string();
  return DosHostPathText(path) + ": " + what + ", not a file of its own; nothing is written to it";
}

int PrintableShare(const uint8_t* data, uint32_t n) {
  // Branch-free counts over blocks of a fixed length, which the compiler turns into vector
  // compares and adds at the build's own flags (a loop of a length known to be a multiple of
  // the vector's needs no cost model beyond the cheapest); the tail byte by byte. A byte is
  // printable when b - 0x20 (wrapping) is below 0x5F: 0x20 to 0x7E.
  constexpr uint32_t kBlock = 64;
  uint32_t printable = 0, lineEnds = 0, i = 0;
  for (; n - i >= kBlock; i += kBlock) {
    const uint8_t* block = data + i;
    uint8_t p = 0, ends = 0;  // at most 64 each
    for (uint32_t k = 0; k < kBlock; ++k) {
      const uint8_t b = block[k];
      p = static_cast<uint8_t>(p + (static_cast<uint8_t>(b - 0x20) < 0x5F));
      ends = static_cast<uint8_t>(ends + ((b == '\r') | (b == '\n')));
    }
    printable += p;
    lineEnds += ends;
  }
  for (; i < n; ++i) {
    const uint8_t b = data[i];
    printable += static_cast<uint8_t>(b - 0x20) < 0x5F;
    lineEnds += (b == '\r') | (b == '\n');
  }
  const uint32_t counted = n - lineEnds;
  // Nothing counted (only line ends) is weighed like an empty member: all text.
  if (counted == 0) return 100;
  return static_cast<int>(printable * 100u / counted);
}

void DeepWeighOnDiskForTests(bool onDisk) { gWeighOnDisk = onDisk; }

int MeasureText(const Text& path) { return MeasureAndErase(path, kNeverLearned, nullptr, nullptr); }

uint16_t EraseCopy(const Text& path) {
  uint16_t err = DosErase(path);
  if (err == kDosAccessDenied) {
    // A copy that came out read-only: measuring only read it; erasing needs the bit off.
    uint8_t attr = 0;
    if (DosGetAttr(path, &attr) == kDosOk && (attr & kAttrReadOnly) &&
        DosSetAttr(path, static_cast<uint8_t>(attr & ~kAttrReadOnly)) == kDosOk)
      err = DosErase(path);
  }
  return err;
}

bool NameTaken(const Text& path) {
  uint8_t attr = 0;
  if (DosGetAttr(path, &attr) == kDosOk) return true;
  std::string host;
  if (DosHostPath(path, &host) != kDosOk) return false;
  std::error_code ec;
  const std::filesystem::file_type t = std::filesystem::symlink_status(host, ec).type();
  return t != std::filesystem::file_type::not_found && t != std::filesystem::file_type::none;
}

Text LearnedSignaturesPath(const Text& logPath) {
  int start = 0;
  for (int i = 0; i < logPath.size(); ++i)
    if (logPath[i] == '\\' || logPath[i] == '/' || logPath[i] == ':') start = i + 1;
  if (start == logPath.size()) return Text();  // no file name: no log, no learned file
  const int dot = logPath.rfind('.');
  const Text base = dot >= start ? logPath.first(dot) : logPath;
  if (dot >= start && UpperCase(logPath.sub(dot, Text::kMax)) == ".SIG") return Text();
  return base + ".SIG";
}

void AppendLog(const Text& logPath, const Text& line) {
  DosFile f;
  uint16_t err = OpenLog(f, logPath);
  if (err != kDosOk) LogFailed(err, logPath);
  // Runs on other nodes append to the same log: the look at its end and the write are one step
  // under an exclusive lock. A holder that keeps it past the wait (a hung process) does not
  // stop the run: the line is written all the same, in one write.
  for (uint32_t waited = 0; flock(f.fd, LOCK_EX | LOCK_NB) != 0 && waited < kLogLockWaitMs;
       waited += kLogLockPollMs)
    usleep(kLogLockPollMs * 1000);
  uint32_t size = 0;
  err = DosFileSize(f, &size);
  if (err == kDosOk && size > 0) {
    uint8_t last = 0;
    uint32_t got = 0;
    err = DosSeek(f, size - 1);
    if (err == kDosOk) err = DosRead(f, &last, 1, &got);
    if (err == kDosOk && got == 1 && last == 0x1A) --size;
  }
  if (err == kDosOk) err = DosSeek(f, size);
  // The line and its end in one write, so that no other line lands between them.
  std::string bytes(line.view());
  bytes += "\r\n";
  if (err == kDosOk) err = DosWrite(f, bytes.data(), static_cast<uint32_t>(bytes.size()));
  uint16_t closeErr = DosClose(f);  // the lock goes with the descriptor
  if (err == kDosOk) err = closeErr;
  if (err != kDosOk) {
    SettleRunBeforeStop();
    DosRunError(err, "AppendLog", logPath);
  }
}

// A name is cut to 12 in a log line; a member's path inside a nested archive is not.
static int NestedWidth(const Text& member) {
  return !NestedPrefix().empty() && member.size() > 12 ? member.size() : 12;
}

Text DeepLogLine(bool deleted, const Text& uploadPath, const Text& memberName, int share) {
  // A member inside a nested archive: the upload's own name and the member's path from it.
  const Text member = NestedPrefix() + memberName;
  return ControlsTamed(Text(deleted ? "! " : "? ") +
                       PadText(ReportedUpload(uploadPath), 12, Align::Left) + " " +
                       PadText(member, NestedWidth(member), Align::Left) +
                       " " + NumText(share) + "% Ascii");
}

Text DeepResultLine(DeepOutcome outcome, const Text& memberName, int share) {
  const Text percent = Text("[") + PadText(NumText(share), 3, Align::Right) + "% ASCII, ";
  switch (outcome) {
    case DeepOutcome::Deleted:
      return ResultLine(memberName, percent + "DELETED!]");
    case DeepOutcome::NotDeleted:
      return ResultLine(memberName, percent + "NOT DELETED!]");
    case DeepOutcome::Logged:
      return ResultLine(memberName, percent + "LOGGED!]");
    case DeepOutcome::WeighLimit:
      return ResultLine(memberName, "[WEIGH LIMIT, NOT WEIGHED!]");
    case DeepOutcome::Overlapped:
      return ResultLine(memberName, "[OVERLAPPED, NOT WEIGHED!]");
    case DeepOutcome::NotPlaced:
      return ResultLine(memberName, "[NAME TAKEN, NOT PLACED!]");
    case DeepOutcome::NameTaken:
      break;
  }
  return ResultLine(memberName, "[NAME TAKEN, NOT WEIGHED!]");
}

Text DeepStopLogLine(DeepOutcome outcome, const Text& uploadPath, const Text& memberName,
                     uint64_t limit) {
  const Text bytes(std::to_string(limit));
  const Text why = outcome == DeepOutcome::WeighLimit
                       ? Text("weigh limit of ") + bytes + " bytes reached, nothing deleted"
                       : Text("members overlap, nothing weighed");
  const Text member = NestedPrefix() + memberName;
  return ControlsTamed(Text("? ") + PadText(ReportedUpload(uploadPath), 12, Align::Left) + " " +
                       PadText(member, NestedWidth(member), Align::Left) +
                       " " + why);
}

uint64_t DefaultWeighLimit(uint64_t uploadSize) {
  const uint64_t times =
      uploadSize > UINT64_MAX / kWeighLimitTimes ? UINT64_MAX : uploadSize * kWeighLimitTimes;
  return times > kWeighLimitFloor ? times : kWeighLimitFloor;
}

WeighBudget MakeWeighBudget(uint64_t limit, const Text& uploadPath) {
  if (limit == 0) {
    uint32_t size = 0;
    DosFile f;
    if (DosOpen(f, uploadPath, DosMode::ReadOnly) == kDosOk) {
      if (DosFileSize(f, &size) != kDosOk) size = 0;
      DosClose(f);
    }
    limit = DefaultWeighLimit(size);
  }
  WeighBudget b;
  b.limit = b.left = limit;
  return b;
}

Text StripTrailingBackslash(const Text& t) {
  if (t.size() > 1 && t.back() == '\\' && t[t.size() - 2] != ':') return t.first(t.size() - 1);
  return t;
}

DirState SaveDirs(const Text& target) {
  DirState st;
  st.drive = DosGetDrive();
  st.here = DosFullCurDir();
  // Changing into a directory of another drive moves that drive's current directory too.
  if (HasDrive(target) && DriveNumber(target[0]) != st.drive &&
      DosGetCurDir(static_cast<uint8_t>(DriveNumber(target[0]) + 1), &st.otherDir) == kDosOk) {
    st.other = true;
    st.otherDrive = target.first(2);
  }
  return st;
}

void RestoreDirs(const DirState& st) {
  if (st.other) DosChDir(st.otherDrive + "\\" + st.otherDir);
  DosSetDrive(st.drive);
  DosChDir(st.here);
}

bool DirExists(const Text& dir) {
  // An empty work directory names none (the host layer would take it for the current one).
  const DirState st = SaveDirs(dir);
  const bool ok = !dir.empty() && DosChangeDir(dir) == kDosOk;
  RestoreDirs(st);
  return ok;
}

void ChangeDir(const Text& dir) {
  (void)DosChangeDir(StripTrailingBackslash(dir));
}

bool IsScratchName(std::string_view name) {
  if (name.size() != 11 || name.substr(0, 8) != "QUILLET.") return false;
  for (char c : name.substr(8))
    if (c < '0' || c > '9') return false;
  return true;
}

Text MakeScratchDirectory(const Text& parent) {
  // What killed runs left here goes first, so that their numbers are free again.
  DosRemoveAbandonedRunDirs(parent, IsScratchName);
  for (int n = 0; n < 1000; ++n) {
    const Text dir = AddBackslash(parent) + "QUILLET." + NumText(1000 + n).sub(1, 3);
    const uint16_t err = DosMkRunDir(dir);
    if (err == kDosOk) return dir;
    if (err != kDosAccessDenied) break;  // not an entry of that name in the way
  }
  return Text();
}

void RefuseWorkDirectory(const Text& dir) {
  SettleRunBeforeStop();
  ConWriteLine("** ERROR ** Work-directory doesn't exist");
  ShowDirectoryNote(dir);
  ConFlush();
  DosExit(100);
}

void DeepPass(uint8_t deletePercent, uint8_t logPercent, const Text& uploadPath,
              const Text& workDir, const Text& logPath, WeighBudget* budget,
              const KeywordList* keywords, RunRewrite* runRewrite) {
  PassRewrite run(runRewrite, uploadPath);
  if (keywords && keywords->empty()) keywords = nullptr;
  const Text start = StripTrailingBackslash(DosFullCurDir());
  const Text work = StripTrailingBackslash(workDir);
  if (!DirExists(work)) RefuseWorkDirectory(work);
  WeighBudget own;
  if (!budget) {
    own = MakeWeighBudget(0, uploadPath);
    budget = &own;
  }
  // The start directory is given back (ChangeDir) with the current directory of the work
  // directory's drive, when that is another drive.
  const DirState st = SaveDirs(work);
  ChangeDir(work);
  // The copies are named from the work directory as the host layer gives it once inside, so a
  // relative work directory (which would otherwise be taken again from inside itself) and a
  // drive root both name them right.
  const Text here = DosFullCurDir();
  const Text kind = UploadKind(uploadPath);
  if (kind == "ZIP")
    DeepArchive<ZipSide>(deletePercent, logPercent, uploadPath, here, logPath, *budget, keywords,
                         *run);
  else if (kind == "LHA" || kind == "LZH")
    DeepArchive<LzhSide>(deletePercent, logPercent, uploadPath, here, logPath, *budget, keywords,
                         *run);
  else if (IsArjUpload(uploadPath))
    DeepArchive<ArjSide>(deletePercent, logPercent, uploadPath, here, logPath, *budget, keywords,
                         *run);
  if (st.other) DosChDir(st.otherDrive + "\\" + st.otherDir);
  ChangeDir(start);
}
