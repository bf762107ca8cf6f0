/*
 * Finds the board descriptions inside an upload, cleans each one's text and puts the result in the
 * work directory, and on request plans the changed text into the archive as well. DescriptionPass
 * picks the archive engine by the upload's kind, enters the work directory and runs
 * DescribeArchive with that engine. There each description is extracted into a scratch directory,
 * read back, passed through CleanDescription and moved into place. Archive changes are only
 * planned on the shared RunRewrite, so the lines that report them wait for its commit.
 */
#include "main/describe.h"

#include <string>
#include <vector>

#include "arcsupport/arcsupport.h"
#include "door/door.h"
#include "dos/dos.h"
#include "main/deep.h"
#include "main/onerun.h"
#include "main/reason.h"
#include "main/settings/keys.h"
#include "main/textutil.h"
#include "main/upload.h"

namespace {

// Larger than any description a board imports: such a member is not one, and is left alone.
constexpr uint32_t kMaxDescription = 64 * 1024;

// Only a to z change; accented letters and other high bytes stay as they are, so they match only
// byte for byte.
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string TrimmedEnd(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  return s;
}

// False also for a file above kMaxDescription or a short read, so a caller never works on part of
// a text. An empty file succeeds without a read.
bool ReadSmall(const Text& path, std::string* bytes) {
  DosFile f;
  if (DosOpen(f, path, DosMode::ReadOnly) != kDosOk) return false;
  uint32_t size = 0;
  bool ok = DosFileSize(f, &size) == kDosOk && size <= kMaxDescription;
  if (ok) {
    bytes->assign(size, '\0');
    uint32_t got = 0;
    ok = size == 0 || (DosRead(f, bytes->data(), size, &got) == kDosOk && got == size);
  }
  DosClose(f);
  return ok;
}

// The old content is cut off before the write, so a shorter text leaves no old bytes behind it. A
// failed close counts as a failed write.
bool WriteOver(const Text& path, const std::string& bytes) {
  DosFile f;
  if (DosOpen(f, path, DosMode::ReadWrite) != kDosOk) return false;
  bool ok = DosTruncate(f) == kDosOk &&
            DosWrite(f, bytes.data(), static_cast<uint32_t>(bytes.size())) == kDosOk;
  return DosClose(f) == kDosOk && ok;
}

// A new file of the bytes; nothing is written into a file already there.
bool WriteNew(const Text& path, const std::string& bytes) {
  DosFile f;
  if (DosCreateNew(f, path) != kDosOk) return false;
  const bool ok = DosWrite(f, bytes.data(), static_cast<uint32_t>(bytes.size())) == kDosOk;
  if (DosClose(f) == kDosOk && ok) return true;
  // A partly written file must not stay, since its path could otherwise be taken for a whole text.
  DosErase(path);
  return false;
}

template <typename Side>
void DescribeArchive(const StripList* list, const Text& uploadPath, const Text& workHere,
                     const std::string& tag, bool update, WeighBudget& budget, RunRewrite& run) {
  Side::Open(uploadPath);
  typename Side::Directory dir;
  const uint16_t read = Side::Read(dir, true);
  struct Found {
    std::string name;
    uint32_t position;
  };
  // Collected before any directory is made, so an archive without a description leaves the disk
  // alone. A failed read leaves the list empty and takes the same early way out.
  std::vector<Found> found;
  if (read == 0)
    for (typename Side::Entry* e = Side::First(dir); e; e = e->next)
      if (!Side::IsDirectory(*e) && IsBoardDescription(Side::WholeName(*e)) &&
          run.plan.FateOf(Side::Position(*e)) != MemberFate::Drop &&
          Side::NameIsWhole(*e) && Side::WholeSize(*e) <= kMaxDescription)
        found.push_back({std::string(Side::Name(*e).view()), Side::Position(*e)});
  const Text scratch = found.empty() ? Text() : MakeScratchDirectory(workHere);
  if (scratch.empty() || DosChDir(scratch) != kDosOk) {
    if (!scratch.empty()) DosRmRunDir(scratch);
    Side::Free(dir);
    Side::Close();
    return;
  }
  for (const Found& want : found) {
    // The entry is looked up by position, not by name, because two members may carry the same
    // name.
    typename Side::Entry* e = Side::First(dir);
    while (e && Side::Position(*e) != want.position) e = e->next;
    if (!e) continue;
    const Text out = Side::Output(*e);
    const Text copy = AddBackslash(scratch) + out;
    uint16_t status = 0;
    // The current directory is the scratch directory here, which is why the copy is looked for
    // there under its output name.
    const bool within = ExtractWithin<Side>(budget, *e, ExtractionOptions(OptCreateNew), &status);
    std::string text;
    const bool clean = within && status == 0 && ReadSmall(copy, &text);
    if (!clean) {
      if (FileExists(copy)) EraseCopy(copy);
      continue;
    }
    bool changed = false;
    const std::string now = CleanDescription(text, list, tag, &changed);
    if (changed && !WriteOver(copy, now)) {
      EraseCopy(copy);
      continue;
    }
    const Text name = want.name;
    if (changed && update) {
      // The new text goes into the run's one rewrite: a member stored under the bare name is
      // replaced where it stands; one below a directory is dropped and the text added at the
      // root, where boards look for it.
      const Text adds = run.AddDirectory(workHere);
      const Text file = adds.empty() ? Text() : AddBackslash(adds) + out;
      // WriteNew comes last in the chain, so no file is made when the run already adds one of this
      // name.
      const bool planned = !file.empty() && !run.Adds(out) && WriteNew(file, now);
      if (planned && name == out) {
        run.plan.replace.push_back({want.position, file});
      } else if (planned) {
        run.plan.drop.push_back(want.position);
        run.plan.add.push_back(out);
      }
      run.plan.Normalise();
      // The callback may run after this function has returned, so it takes the names and the flag
      // by value; run is held by reference and must outlive it.
      run.Hold([name, planned, uploadPath, workHere, &run](bool committed) {
        DoorWriteLine(ResultLine(name, planned && committed
                                           ? "[DESCRIPTION UPDATED!]"
                                           : "[DESCRIPTION CLEANED, NOT UPDATED!]"));
        if (planned && !committed)
          ShowRewriteReason(uploadPath, run.Status());
        else if (!planned)
          ShowNoScratchReason(workHere);
      });
      // The cleaned copy is placed whether or not the archive update could be planned.
      if (!PlaceDescription(copy, AddBackslash(workHere) + out))
        run.Say([name] { DoorWriteLine(DeepResultLine(DeepOutcome::NotPlaced, name, 0)); });
      // One description is updated a run.
      break;
    }
    if (changed) run.Say([name] { DoorWriteLine(ResultLine(name, "[DESCRIPTION CLEANED!]")); });
    if (!PlaceDescription(copy, AddBackslash(workHere) + out))
      run.Say([name] { DoorWriteLine(DeepResultLine(DeepOutcome::NotPlaced, name, 0)); });
  }
  // The scratch directory has to be left before it can be removed.
  DosChDir(workHere);
  DosRmRunDir(scratch);
  Side::Free(dir);
  Side::Close();
  run.Pump();
}

}  // namespace

std::string CleanDescription(const std::string& text, const StripList* list, const std::string& tag,
                             bool* changed) {
  *changed = false;
  // The text is split at the first 0x1A, so patterns are never looked for behind the mark and the
  // tag lands in front of it.
  std::string body = text, tail;
  const size_t eof = body.find('\x1A');
  if (eof != std::string::npos) {
    tail = body.substr(eof);
    body.resize(eof);
  }
  const size_t firstNl = body.find('\n');
  // The first line break decides for the whole text: "A\nB" keeps LF, while "A\r\nB" or a text
  // without any break gets CR LF. The test for 0 keeps the index from going below the start.
  const std::string end =
      firstNl != std::string::npos && (firstNl == 0 || body[firstNl - 1] != '\r') ? "\n" : "\r\n";
  std::vector<std::string> lines;
  // For "A\r\nB" the first round finds the break at 2, takes "A\r", drops the CR and goes on at 3;
  // the second takes "B" up to the end. A closing line break adds no empty line.
  for (size_t pos = 0; pos < body.size();) {
    size_t nl = body.find('\n', pos);
    if (nl == std::string::npos) nl = body.size();
    std::string line = body.substr(pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    pos = nl + 1;
  }
  std::vector<std::string> kept;
  for (const std::string& l : lines) {
    const std::string up = Upper(l);
    bool drop = false;
    // The line is in capitals but the pattern is used as it stands, so the list has to hold its
    // patterns in capitals.
    for (const TextPattern* p = list ? list->patterns : nullptr; p && !drop; p = p->next)
      drop = up.find(p->text.str()) != std::string::npos;
    if (drop)
      *changed = true;
    else
      kept.push_back(l);
  }
  // Blank lines at the end are no line of the description.
  while (!kept.empty() && TrimmedEnd(kept.back()).empty()) kept.pop_back();
  // Cut first, then trimmed, so a cut that ends in blanks leaves none. A tag of blanks alone
  // counts as no tag.
  const std::string own = TrimmedEnd(tag.substr(0, kDizColumns));
  if (!own.empty()) {
    bool there = false;
    for (const std::string& l : kept) there = there || Upper(TrimmedEnd(l)) == Upper(own);
    // Counted after the removals: ten lines with one dropped leave nine, so the tag becomes the
    // tenth.
    if (!there && kept.size() < kDizLines) {
      kept.push_back(own);
      *changed = true;
    }
  }
  // Blank lines dropped from the end don't count as a change by themselves; the text then goes
  // back byte for byte.
  if (!*changed) return text;
  std::string out;
  for (const std::string& l : kept) out += l + end;
  return out + tail;
}

void DescriptionPass(const StripList* list, const Text& uploadPath, const Text& workDir,
                     const std::string& tag, bool update, WeighBudget* budget,
                     RunRewrite* runRewrite) {
  PassRewrite run(runRewrite, uploadPath);
  const Text kind = UploadKind(uploadPath);
  const bool zip = kind == "ZIP", lzh = kind == "LHA" || kind == "LZH";
  const bool arj = !zip && !lzh && IsArjUpload(uploadPath);
  if (!zip && !lzh && !arj) return;
  const Text work = StripTrailingBackslash(workDir);
  // Checked before anything is changed or opened; RefuseWorkDirectory does not return.
  if (!DirExists(work)) RefuseWorkDirectory(work);
  WeighBudget own;
  if (!budget) {
    own = MakeWeighBudget(0, uploadPath);
    budget = &own;
  }
  const DirState st = SaveDirs(work);
  ChangeDir(work);
  // The full path is needed because DescribeArchive changes into the scratch directory, where a
  // relative one would point elsewhere.
  const Text here = DosFullCurDir();
  if (zip)
    DescribeArchive<ZipSide>(list, uploadPath, here, tag, update, *budget, *run);
  else if (lzh)
    DescribeArchive<LzhSide>(list, uploadPath, here, tag, update, *budget, *run);
  else
    DescribeArchive<ArjSide>(list, uploadPath, here, tag, update, *budget, *run);
  RestoreDirs(st);
}
