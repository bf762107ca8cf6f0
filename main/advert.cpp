#include "main/advert.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "arcsupport/arcsupport.h"
#include "door/door.h"
#include "dos/dos.h"
#include "main/adpattern.h"
#include "main/deep.h"
#include "main/engines.h"
#include "main/onerun.h"
#include "main/reason.h"
#include "main/upload.h"
#include "main/textutil.h"

namespace {

uint32_t gSeed = 0;

// The copy of a text upload's advertisement passes through one buffer of this size; a longer
// copy is appended piece by piece, whole.
constexpr uint32_t kAppendBuffer = 64000;
uint8_t gAppendBuffer[kAppendBuffer];

// The byte that ends a DOS text.
constexpr uint8_t kTextEnd = 0x1A;

// The template's file name for its copy in the work directory: the part after the last
// backslash, slash or colon, since the host takes "/" as a separator too (D:/ADS/AD.TXT and
// D:AD.TXT both give AD.TXT, where the part after the last backslash alone would be no name).
Text TemplateFileName(const Text& path) {
  int cut = -1;
  for (int i = 0; i < path.size(); ++i)
    if (path[i] == '\\' || path[i] == '/' || path[i] == ':') cut = i;
  return path.sub(cut + 1, Text::kMax);
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// "WorkDir\Name"; a work directory already ending in a backslash gets no second one.
Text WorkDirCopyName(const Text& workDir, const Text& name) {
  if (!workDir.empty() && workDir.back() == '\\') return workDir + name;
  return workDir + "\\" + name;
}

// The directory that holds the file, without the separator ("D:\WORK\AD.TXT" gives
// "D:\WORK"), however long the path (DirectoryPart holds 67 characters).
Text ParentOf(const Text& path) {
  int cut = -1;
  for (int i = 0; i < path.size(); ++i)
    if (path[i] == '\\' || path[i] == '/') cut = i;
  return cut < 0 ? DirectoryPart(path) : path.first(cut);
}

// The report names the file (path) as the host sees it; note, when given, says instead what
// is wrong with it.
[[noreturn]] void Fail(uint16_t err, const char* place, const Text& path, TextFile* t = nullptr,
                       DosFile* f = nullptr, const std::string& note = std::string()) {
  if (t) TextClose(*t);
  // What the passes before decided is on the disk, and said, before the report.
  SettleRunBeforeStop();
  if (f && f->IsOpen()) DosClose(*f);
  if (!note.empty()) DosRunErrorNote(err, place, note);
  DosRunError(err, place, path);
}

// What is wrong with the advertisement list's first line, when it is not a number.
std::string CountLineNote(uint16_t err, const Text& listPath) {
  if (err != kDosInvalidNumber) return std::string();
  return "Advertisement list " + DosHostPathText(listPath) +
         ": its first line is not a number (the count of template lines that follow)";
}

// The text upload's advertisement goes at the end of the text, before the 0x1A bytes that end
// it (TYPE and most viewers stop at the first of them: an advertisement after one is never
// seen), which stay the last bytes, and it starts on a line of its own. A write that fails
// gives the upload back as it was (its text and its end bytes) before the run stops.
// n bytes 0x1A at the file's position.
uint16_t WriteTextEnd(DosFile& f, uint32_t n) {
  uint8_t ends[512];
  std::memset(ends, kTextEnd, sizeof ends);
  uint16_t err = kDosOk;
  while (err == kDosOk && n > 0) {
    const uint32_t k = n < sizeof ends ? n : static_cast<uint32_t>(sizeof ends);
    err = DosWrite(f, ends, k);
    n -= k;
  }
  return err;
}

// The longest copy any of the patterns gives.
size_t LongestCopy(const std::vector<AdvertPattern>& patterns) {
  size_t n = 0;
  for (const AdvertPattern& p : patterns) n = std::max(n, p.longest);
  return n;
}

// Whether the text before textEnd already ends with a copy one of the patterns gives (an
// earlier run's advertisement). Only as many bytes as the longest copy are read.
bool TextEndsWithCopy(DosFile& up, uint32_t textEnd, const std::vector<AdvertPattern>& patterns) {
  const size_t longest = LongestCopy(patterns);
  const uint32_t n = static_cast<uint32_t>(std::min<size_t>(textEnd, longest));
  if (n == 0) return false;
  std::string tail(n, '\0');
  uint32_t got = 0;
  if (DosSeek(up, textEnd - n) != kDosOk || DosRead(up, tail.data(), n, &got) != kDosOk || got != n)
    return false;
  for (const AdvertPattern& p : patterns) {
    const size_t at = AdvertAtTextEnd(p, tail);
    // A copy that fills the bytes read must start the text or follow a line end before them.
    if (at == std::string::npos) continue;
    if (at > 0 || n == textEnd) return true;
    uint8_t before = 0;
    if (DosSeek(up, textEnd - n - 1) == kDosOk && DosRead(up, &before, 1, &got) == kDosOk &&
        got == 1 && before == '\n')
      return true;
  }
  return false;
}

// Appends the copy; false (nothing written) when the text already ends with a copy.
bool AppendToText(const Text& copyPath, const Text& uploadPath,
                  const std::vector<AdvertPattern>& patterns) {
  DosFile up;
  uint16_t err = DosOpen(up, uploadPath, DosMode::ReadWrite);
  if (err != kDosOk) Fail(err, "InsertAdvert", uploadPath);
  DosFile copy;
  err = DosOpen(copy, copyPath, DosMode::ReadOnly);
  if (err != kDosOk) Fail(err, "InsertAdvert", copyPath, nullptr, &up);
  uint32_t size = 0;
  err = DosFileSize(up, &size);
  // The text ends where the run of 0x1A bytes at the end of the file starts.
  uint32_t textEnd = size;
  uint8_t before = '\n';  // the text's last byte; none counts as a line end
  while (err == kDosOk && textEnd > 0) {
    const uint32_t n = textEnd < kAppendBuffer ? textEnd : kAppendBuffer;
    uint32_t got = 0;
    err = DosSeek(up, textEnd - n);
    if (err == kDosOk) err = DosRead(up, gAppendBuffer, n, &got);
    if (err == kDosOk && got != n) err = kDosReadPastEnd;
    if (err != kDosOk) break;
    uint32_t k = n;
    while (k > 0 && gAppendBuffer[k - 1] == kTextEnd) --k;
    textEnd -= n - k;
    if (k > 0) {
      before = gAppendBuffer[k - 1];
      break;
    }
  }
  const uint32_t endBytes = size - textEnd;
  if (err == kDosOk && TextEndsWithCopy(up, textEnd, patterns)) {
    DosClose(copy);
    DosClose(up);
    return false;
  }
  if (err == kDosOk) err = DosSeek(up, textEnd);
  if (err == kDosOk && before != '\n') err = DosWrite(up, "\r\n", 2);
  while (err == kDosOk) {
    uint32_t got = 0;
    err = DosRead(copy, gAppendBuffer, kAppendBuffer, &got);
    if (err != kDosOk || got == 0) break;
    err = DosWrite(up, gAppendBuffer, got);
  }
  if (err == kDosOk) err = WriteTextEnd(up, endBytes);
  if (err != kDosOk && DosSeek(up, textEnd) == kDosOk && DosTruncate(up) == kDosOk)
    WriteTextEnd(up, endBytes);
  DosClose(copy);
  uint16_t closeErr = DosClose(up);
  if (err == kDosOk) err = closeErr;
  if (err != kDosOk) DosRunError(err, "InsertAdvert", uploadPath);
  return true;
}

// --- The copy into an archive ----------------------------------------------------------------

// The copy's bytes as an archive member would hold them: their number and the member's CRC.
struct CopyFacts {
  uint32_t size = 0;
  uint32_t crc = 0;
};

template <typename Side>
bool ReadCopyFacts(const Text& copyPath, CopyFacts* facts) {
  DosFile f;
  if (DosOpen(f, copyPath, DosMode::ReadOnly) != kDosOk) return false;
  uint32_t crc = Side::CrcStart(), size = 0;
  uint16_t err = kDosOk;
  for (;;) {
    uint32_t got = 0;
    err = DosRead(f, gAppendBuffer, kAppendBuffer, &got);
    if (err != kDosOk || got == 0) break;
    Side::CrcUpdate(crc, gAppendBuffer, got);
    size += got;
  }
  DosClose(f);
  facts->size = size;
  facts->crc = Side::CrcEnd(crc);
  return err == kDosOk;
}

// A copy of the file under a new name; nothing is ever written into a file already there.
bool CopyFileTo(const Text& from, const Text& to) {
  DosFile in, out;
  if (DosOpen(in, from, DosMode::ReadOnly) != kDosOk) return false;
  uint16_t err = DosCreateNew(out, to);
  if (err != kDosOk) {
    DosClose(in);
    return false;
  }
  while (err == kDosOk) {
    uint32_t got = 0;
    err = DosRead(in, gAppendBuffer, kAppendBuffer, &got);
    if (err != kDosOk || got == 0) break;
    err = DosWrite(out, gAppendBuffer, got);
  }
  DosClose(in);
  const uint16_t closeErr = DosClose(out);
  if (err == kDosOk) err = closeErr;
  if (err != kDosOk) DosErase(to);
  return err == kDosOk;
}

// A member's name as DOS archivers and extractors take it, for comparing names: backslashes,
// capitals, no leading separators.
Text NameKey(const Text& stored) {
  Text t = stored;
  for (int i = 0; i < t.size(); ++i)
    if (t[i] == '/') t[i] = '\\';
  int lead = 0;
  while (lead < t.size() && t[lead] == '\\') ++lead;
  return UpperCase(t.sub(lead, Text::kMax));
}

// The name the engines store for the copy: its file name as the disk scan finds it, the 8.3
// form in capitals (an add by a long name stores that form).
Text StoredCopyName(const Text& copyPath) {
  const SplitPath sp = SplitFileName(TemplateFileName(copyPath));
  return UpperCase(sp.ext.size() > 1 ? sp.name + sp.ext : sp.name);
}

// The names the copy may take, in the order they are tried: its own, then NAME~1.EXT to
// NAME~9.EXT, then NAM~10.EXT to NAM~99.EXT (the name part cut so that the whole stays an 8.3
// name).
std::vector<Text> CopyNameRow(const Text& name) {
  std::vector<Text> row{name};
  const SplitPath sp = SplitFileName(name);
  for (int k = 1; k <= 99; ++k) {
    const Text suffix = Text("~") + NumText(k);
    row.push_back(sp.name.first(8 - suffix.size()) + suffix +
                  (sp.ext.size() > 1 ? sp.ext : Text()));
  }
  return row;
}

// The file's bytes, when it holds at most most of them.
bool ReadSmallFile(const Text& path, size_t most, std::string* bytes) {
  DosFile f;
  if (DosOpen(f, path, DosMode::ReadOnly) != kDosOk) return false;
  bytes->clear();
  uint16_t err = kDosOk;
  for (;;) {
    uint32_t got = 0;
    err = DosRead(f, gAppendBuffer, kAppendBuffer, &got);
    if (err != kDosOk || got == 0) break;
    if (bytes->size() + got > most) {
      err = kDosReadPastEnd;
      break;
    }
    bytes->append(reinterpret_cast<const char*>(gAppendBuffer), got);
  }
  DosClose(f);
  return err == kDosOk;
}

// Whether a member of this size may be a copy of one of the patterns.
bool SizeFits(const std::vector<AdvertPattern>& patterns, uint64_t size) {
  for (const AdvertPattern& p : patterns)
    if (size >= p.shortest && size <= p.longest) return true;
  return false;
}

// Extracts the member into the scratch directory (the current directory) and compares it with
// the patterns (the copy's very bytes, and each template with its macro fields masked); the
// extracted file is erased again.
template <typename Side>
bool MemberHoldsACopy(typename Side::Entry& e, const std::vector<AdvertPattern>& patterns) {
  const Text out = Side::Output(e);
  if (out.empty()) return false;
  const uint16_t status = Side::ExtractOne(e, ExtractionOptions(OptCreateNew));
  std::string bytes;
  bool same = status == 0 && ReadSmallFile(out, LongestCopy(patterns), &bytes);
  if (same) {
    same = false;
    for (const AdvertPattern& p : patterns) same = same || MatchesAdvertPattern(p, bytes);
  }
  if (FileExists(out)) DosErase(out);
  return same;
}

// Whether the archive holds a member of that name and size; *status is the read's.
template <typename Side>
bool HoldsMember(const Text& archive, const Text& name, uint32_t size, uint16_t* status) {
  Side::Open(archive);
  typename Side::Directory dir;
  *status = Side::Read(dir);
  bool found = false;
  for (const typename Side::Entry* e = Side::First(dir); e && !found; e = e->next)
    found = NameKey(Side::Name(*e)) == name && Side::Size(*e) == size;
  Side::Free(dir);
  Side::Close();
  return found;
}

struct InsertResult {
  AddOutcome outcome = AddOutcome::NotAdded;
  Text name;  // the member that holds the advertisement (or would have)
};

// The copy goes into the archive as a member of its bare name, never with the drive and the
// directories of the board (the engines store the path they are given, D:/WORK/ADVERT.TXT or
// \WORK\ADVERT.TXT). A member that already holds the copy's bytes (an earlier pass's copy) is
// left as it is and nothing is added; a member of the uploader's under the copy's name stays
// too, and the copy takes the first free name of the ~1 to ~99 row. The add is made from a
// scratch directory of its own, the copy in it under the name chosen, and it counts as done
// only when the engine reported no failure and the archive then holds the member.
template <typename Side>
void InsertIntoArchive(const Text& copyPath, const Text& uploadPath,
                       const std::vector<AdvertPattern>& patterns, RunRewrite& run) {
  InsertResult r;
  r.name = StoredCopyName(copyPath);
  const Text copy = AbsolutePath(copyPath);
  const Text upload = AbsolutePath(uploadPath);
  CopyFacts facts;
  // Not added before any rewrite was tried: no engine status to name.
  auto sayNow = [&run, upload](const InsertResult& result) {
    run.Say([result, upload] {
      DoorWriteLine(AddedLine(result.name, result.outcome));
      if (result.outcome == AddOutcome::NotAdded) ShowRewriteReason(upload, 0);
    });
  };
  if (!ReadCopyFacts<Side>(copy, &facts)) return sayNow(r);
  // The run's directory of added files beside the copy (made first, while the current
  // directory is still the run's), and members are extracted to be compared in a directory of
  // the pass's own.
  const Text adds = run.AddDirectory(ParentOf(copy));
  const Text scratch = MakeScratchDirectory(ParentOf(copy));
  if (scratch.empty()) return sayNow(r);
  const DirState st = SaveDirs(scratch);
  bool planned = false;
  if (DosChangeDir(scratch) == kDosOk) {
    // Only the row of names the copy may take is held, with whether a member has each: the
    // members' own names, thousands of them, are not kept. The archive is read as the run's
    // plan leaves it: a member an earlier pass drops is no member, a name an earlier pass adds
    // is taken, and a member an earlier pass replaces no longer holds what it held.
    const std::vector<Text> row = CopyNameRow(r.name);
    std::vector<bool> taken(row.size());
    for (size_t i = 0; i < row.size(); ++i) taken[i] = run.Adds(row[i]);
    Text same;
    Side::Open(upload);
    typename Side::Directory dir;
    Side::Read(dir);
    for (typename Side::Entry* e = Side::First(dir); e; e = e->next) {
      const MemberFate fate = run.plan.FateOf(Side::Position(*e));
      if (fate == MemberFate::Drop) continue;
      const Text key = NameKey(Side::Name(*e));
      for (size_t i = 0; i < row.size(); ++i)
        if (row[i] == key) taken[i] = true;
      if (same.empty() && fate == MemberFate::Keep && !Side::IsDirectory(*e) &&
          SizeFits(patterns, Side::WholeSize(*e)) && MemberHoldsACopy<Side>(*e, patterns))
        same = Side::Name(*e);
    }
    Side::Free(dir);
    Side::Close();
    if (!same.empty()) {
      r.outcome = AddOutcome::AlreadyThere;
      r.name = same;
    } else {
      // The first name of the row that no member holds; empty when all of them are taken.
      const size_t free =
          static_cast<size_t>(std::find(taken.begin(), taken.end(), false) - taken.begin());
      r.name = free < row.size() ? row[free] : Text();
      // The add is made from the run's directory of added files, the copy in it under the
      // name chosen, so that nothing else on the disk is found by the engine's scan.
      if (!r.name.empty() && !adds.empty() && CopyFileTo(copy, AddBackslash(adds) + r.name)) {
        run.plan.add.push_back(r.name);
        planned = true;
      }
      if (r.name.empty()) r.name = StoredCopyName(copyPath);
    }
  }
  RestoreDirs(st);
  DosRmRunDir(scratch);
  if (!planned) return sayNow(r);
  // Added only when the rewrite went through and the archive then holds the member.
  const Text name = r.name;
  const uint32_t size = facts.size;
  // The reason names the failed rewrite's status, or, after one that went through, the status
  // of the look for the member.
  run.Hold([name, upload, size, &run](bool committed) {
    uint16_t status = run.Status();
    const bool added = committed && HoldsMember<Side>(upload, name, size, &status);
    DoorWriteLine(AddedLine(name, added ? AddOutcome::Added : AddOutcome::NotAdded));
    if (!added) ShowRewriteReason(upload, status);
  });
}

}  // namespace

// The seed is scrambled first (the finaliser of MurmurHash3): clock readings a second apart
// differ in a few middle bits only, and the generator's first draws would follow them closely.
void SeedRandom(uint32_t seed) {
  seed ^= seed >> 16;
  seed *= 0x85EBCA6Bu;
  seed ^= seed >> 13;
  seed *= 0xC2B2AE35u;
  seed ^= seed >> 16;
  gSeed = seed;
}

void SeedRandomFromClock() {
  const DosDateTime t = DosNow();
  uint32_t s = t.year;
  for (uint32_t part : {uint32_t{t.month}, uint32_t{t.day}, uint32_t{t.hour}, uint32_t{t.minute},
                        uint32_t{t.second}, uint32_t{t.hundredths}})
    s = s * 100u + part;  // wraps; only the mixture matters
  SeedRandom(s);
}

uint32_t RandomBelow(uint32_t n) {
  gSeed = gSeed * 134775813u + 1u;
  return static_cast<uint32_t>((static_cast<uint64_t>(gSeed) * n) >> 32);
}

Text PickAdvert(const Text& listPath) {
  TextFile f;
  uint16_t err = TextOpen(f, listPath);
  if (err != kDosOk) Fail(err, "PickAdvert", listPath);
  int32_t n = 0;
  err = TextReadNumber(f, &n);
  if (err != kDosOk) Fail(err, "PickAdvert", listPath, &f, nullptr, CountLineNote(err, listPath));
  // A count of 0 or less names no entry to draw from.
  if (n <= 0)
    Fail(kDosInvalidNumber, "PickAdvert", listPath, &f, nullptr,
         "Advertisement list " + DosHostPathText(listPath) + ": the count line says " +
             std::to_string(n) + "; it is the number of template lines that follow, 1 or more");
  // The entry lines there are, up to n; the draw is made below n when all n are there, so a
  // list that keeps its count right is drawn from exactly as its count says.
  uint32_t lines = 0;
  Text line;
  while (lines < static_cast<uint32_t>(n) && TextReadLine(f, line)) ++lines;
  if (f.error) Fail(f.error, "PickAdvert", listPath, &f);
  TextClose(f);
  if (lines == 0) {
    SettleRunBeforeStop();
    DosRunErrorNote(kDosReadPastEnd, "PickAdvert",
                    "Advertisement list " + DosHostPathText(listPath) +
                        ": no template line after the count line");
  }
  const uint32_t r = RandomBelow(lines);

  // Again from the start: the number's line, then entry r + 1.
  err = TextOpen(f, listPath);
  if (err != kDosOk) Fail(err, "PickAdvert", listPath);
  err = TextReadNumber(f, &n);
  if (err != kDosOk) Fail(err, "PickAdvert", listPath, &f, nullptr, CountLineNote(err, listPath));
  for (uint32_t i = 0; i <= r; ++i)
    if (!TextReadLine(f, line))
      Fail(f.error ? f.error : kDosReadPastEnd, "PickAdvert", listPath, &f);
  TextClose(f);
  return line;
}

Text RandomAdvertName() {
  Text name;
  for (int i = 0; i < 12; ++i) name += i == 8 ? '.' : static_cast<char>('0' + RandomBelow(10));
  return name;
}

Text BuildAdvert(bool randomNames, const Text& templatePath, const Text& workDir,
                 const MacroTable& macros, const Text& uploadPath) {
  // Without a work directory the copy would be written at the drive's root: refused as the deep
  // pass refuses it.
  if (!randomNames && workDir.empty()) RefuseWorkDirectory(workDir);
  const Text dir = randomNames ? DosFullCurDir() : workDir;
  const Text fileName = randomNames ? RandomAdvertName() : TemplateFileName(templatePath);
  const Text place = randomNames ? fileName : WorkDirCopyName(workDir, fileName);
  TextFile in;
  uint16_t err = TextOpen(in, templatePath);
  if (err != kDosOk) Fail(err, "BuildAdvert", templatePath);
  // A template kept in the work directory would be its own copy, and an upload lying there
  // under the template's name would be replaced by it: neither is ever written over.
  if (SameFile(place, templatePath))
    Fail(kDosAccessDenied, "BuildAdvert", place, &in, nullptr,
         "Template " + DosHostPathText(templatePath) +
             " lies in the work directory: its copy would be written over it (switch random names "
             "on, or move it)");
  if (SameFile(place, uploadPath))
    Fail(kDosAccessDenied, "BuildAdvert", place, &in, nullptr,
         "The template's copy " + DosHostPathText(place) + " would be written over the upload");
  // The copy the board keeps takes the place of a file of its own kind only: a link (which
  // would carry the uploader's name and location to its target), a second name of a file
  // elsewhere, a directory or a device there stops the run before anything is written.
  const std::string note = NotOwnFileNote(place);
  if (!note.empty()) Fail(kDosAccessDenied, "BuildAdvert", place, &in, nullptr, note);
  const std::string what = DosEntryWords(place);
  if (what == "a read-only file" || what == "a directory")
    Fail(kDosAccessDenied, "BuildAdvert", place, &in);
  if (!DirExists(StripTrailingBackslash(dir))) Fail(kDosPathNotFound, "BuildAdvert", place, &in);
  // The run's own copy is made new in a scratch directory of its own beside that place, so
  // that runs of other nodes sharing the directory never write into it or read it: the copy
  // added to this upload is this run's.
  const Text scratch = MakeScratchDirectory(dir);
  if (scratch.empty()) Fail(kDosAccessDenied, "BuildAdvert", place, &in);
  const Text copy = scratch + "\\" + fileName;
  DosFile out;
  err = DosCreateNew(out, copy);
  if (err != kDosOk) {
    DosRmRunDir(scratch);
    Fail(err, "BuildAdvert", place, &in);
  }
  Text line;
  while (err == kDosOk && TextReadLine(in, line)) {
    const Text expanded = ExpandLine(line, macros);
    err = DosWrite(out, expanded.s, static_cast<uint32_t>(expanded.size()));
    if (err == kDosOk) err = DosWrite(out, "\r\n", 2);
  }
  const uint16_t readErr = in.error;
  TextClose(in);
  const uint16_t closeErr = DosClose(out);
  if (err == kDosOk && readErr == kDosOk) err = closeErr;
  if (err != kDosOk || readErr != kDosOk) {
    DosRmRunDir(scratch);
    SettleRunBeforeStop();
    if (err != kDosOk) DosRunError(err, "BuildAdvert", place);
    DosRunError(readErr, "BuildAdvert", templatePath);
  }
  return copy;
}

Text LeaveAdvert(const Text& copyPath) {
  const int cut = copyPath.rfind('\\');
  const Text scratch = copyPath.first(cut);
  const Text place = scratch.first(scratch.rfind('\\') + 1) + copyPath.sub(cut + 1, Text::kMax);
  // The place was looked at before the copy was built; a link put there since is refused all
  // the same (a rename never writes through one, it would only take its name).
  std::string note = NotOwnFileNote(place);
  DosFile f;
  uint16_t err = note.empty() ? DosOpen(f, copyPath, DosMode::ReadOnly) : kDosAccessDenied;
  if (err == kDosOk) {
    // One step: the place names the board's earlier copy (or another node's) or this one, never
    // a part of either.
    err = DosReplaceWith(f, copyPath, place);
    DosClose(f);
    if (err == kDosAccessDenied) note = NotOwnFileNote(place);
  }
  DosRmRunDir(scratch);
  if (err != kDosOk && !note.empty()) DosRunErrorNote(err, "BuildAdvert", note);
  if (err != kDosOk) DosRunError(err, "BuildAdvert", place);
  return place;
}

Text ExpandLine(const Text& source, const MacroTable& macros) {
  Text line = source;
  int i = 0;
  while (i <= line.size() - 8) {
    int width = 0;
    if (line[i] != '@' || !ReadMacroWidth(line[i + 1], line[i + 2], &width)) {
      ++i;
      continue;
    }
    for (int k = i + 1; k <= i + 7; ++k) line[k] = Upper(line[k]);
    const Align align = line[i + 3] == 'L' ? Align::Left : Align::Right;
    const Text* value = FindMacro(macros, line.sub(i + 4, 4));
    if (!value || value->empty()) {
      ++i;
      continue;
    }
    const Text inserted = PadText(*value, width, align);
    line = line.first(i) + inserted + line.sub(i + 8, Text::kMax);
    i += inserted.size();
  }
  return line;
}

Text AddedLine(const Text& name, AddOutcome outcome) {
  const char* verdict = outcome == AddOutcome::Added        ? "[ADDED!]"
                        : outcome == AddOutcome::AlreadyThere ? "[ALREADY ADDED!]"
                                                              : "[NOT ADDED!]";
  return ResultLine(FileNamePart(name), verdict);
}

std::vector<Text> AdvertTemplates(const Text& listPath) {
  std::vector<Text> paths;
  TextFile f;
  if (TextOpen(f, listPath) != kDosOk) return paths;
  int32_t n = 0;
  Text line;
  if (TextReadNumber(f, &n) == kDosOk)
    while (static_cast<int32_t>(paths.size()) < n && TextReadLine(f, line)) paths.push_back(line);
  TextClose(f);
  return paths;
}

void InsertAdvert(const Text& copyPath, const Text& uploadPath,
                  const std::vector<Text>& templates, RunRewrite* runRewrite) {
  PassRewrite run(runRewrite, uploadPath);
  const Text kind = UploadKind(uploadPath);
  const bool arj = kind != "ZIP" && kind != "LHA" && kind != "LZH" && IsArjUpload(uploadPath);
  if (kind != "ZIP" && kind != "LHA" && kind != "LZH" && kind != "TXT" && !arj) return;
  // What an earlier run's copy may look like: this copy's very bytes, and each template's
  // lines with the macro fields masked (read now, from the directory the paths are taken from).
  std::vector<AdvertPattern> patterns;
  std::string bytes;
  if (ReadSmallFile(copyPath, SIZE_MAX, &bytes)) patterns.push_back(LiteralPattern(bytes));
  for (const Text& t : templates) {
    AdvertPattern p;
    if (LoadAdvertPattern(t, &p)) patterns.push_back(std::move(p));
  }
  if (kind == "ZIP") {
    InsertIntoArchive<ZipSide>(copyPath, uploadPath, patterns, *run);
  } else if (kind == "LHA" || kind == "LZH") {
    InsertIntoArchive<LzhSide>(copyPath, uploadPath, patterns, *run);
  } else if (arj) {
    InsertIntoArchive<ArjSide>(copyPath, uploadPath, patterns, *run);
  } else {
    // A text upload is no archive: the copy is appended now, and the line says what is done.
    const bool added = AppendToText(copyPath, uploadPath, patterns);
    const Text name = copyPath;
    run->Say([name, added] {
      DoorWriteLine(AddedLine(name, added ? AddOutcome::Added : AddOutcome::AlreadyThere));
    });
  }
  run->Pump();
}
