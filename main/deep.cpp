#include "main/deep.h"

#include <cstdlib>
#include <vector>

#include "arcsupport/arcsupport.h"
#include "door/door.h"
#include "dos/console.h"
#include "dos/dos.h"
#include "lzh/lzh.h"
#include "main/strip.h"
#include "main/textutil.h"
#include "zip/zip.h"

namespace {

// Only the first 64000 bytes of a member are weighed. The buffer is the module's own, so it is
// always there: no member goes unmeasured for want of memory.
constexpr uint32_t kMeasureBytes = 64000;
uint8_t gMeasureBuffer[kMeasureBytes];

[[noreturn]] void MeasureFailed(uint16_t err, DosFile& f) {
  if (f.IsOpen()) DosClose(f);
  DosRunError(err, "MeasureText");
}

bool IsDescriptionFile(const Text& name) {
  return name.contains("NFO") || name.contains("DIZ") || name.contains("INI");
}

// The two engines as the deep pass drives them.
struct ZipSide {
  using Directory = ZipDirectory;
  using Entry = ZipEntry;
  static void Open(const Text& path) { ZipOpen(path); }
  static void Close() { ZipClose(); }
  static void Free(Directory& d) { ZipFreeDirectory(d); }
  static Entry* First(Directory& d) { return d.head; }
  static Text Name(const Entry& e) { return e.name; }
  static Text Output(const Entry& e) { return OutputName(e.name); }
  static void Extract(Directory& d) { ZipExtractMembers(d); }
  static void Delete(const Text& name) { ZipDeleteNamedMembers(name); }
  static Directory Only(Entry& e) {
    Directory d;
    d.head = d.tail = &e;
    d.count = 1;
    return d;
  }
};

struct LzhSide {
  using Directory = LzhDirectory;
  using Entry = LzhEntry;
  static void Open(const Text& path) { LzhOpen(path); }
  static void Close() { LzhClose(); }
  static void Free(Directory& d) { LzhFreeDirectory(d); }
  static Entry* First(Directory& d) { return d.first; }
  static const Text& Name(const Entry& e) { return e.header.name; }
  static Text Output(const Entry& e) { return LzhOutputPath(e.header.name); }
  static void Extract(Directory& d) { LzhExtractMembers(d); }
  static void Delete(const Text& name) { LzhDeleteNamedMembers(name); }
  static Directory Only(Entry& e) {
    Directory d;
    d.first = d.last = &e;
    d.count = 1;
    return d;
  }
};

// Extracts one member through the engine's own extraction loop, over a directory that holds
// only that entry (its link is cut for the call and put back).
template <typename Side>
void ExtractOne(typename Side::Entry& e) {
  typename Side::Directory one = Side::Only(e);
  typename Side::Entry* next = e.next;
  e.next = nullptr;
  Side::Extract(one);
  e.next = next;
}

constexpr int kNotMeasured = -1;

// The members are extracted in the directory's order, and the first one that fails ends the
// extraction, as in the engine's own loop; but each is extracted and weighed on its own, before
// the next one, so that every share is the member's own:
// - two members with the same last name part (A/README.TXT, B/README.TXT) are weighed each
//   from its own copy, not both from the later one;
// - a copy that an extraction did not write (a failed member, the ones after it, a member
//   refused as a directory or an unsupported method) is not measured; a file of that name
//   already in the work directory is neither taken for it nor erased. Such a member stays in
//   the archive and gets no line;
// - a member whose copy would be written over the upload itself or over the log file (the
//   work directory may be the upload's own) is not extracted, so neither file is ever
//   replaced; it stays in the archive unmeasured.
// The weighing comes before the first deletion, because every deletion rewrites the archive
// and the directory read at the start no longer locates the members' data after it.
template <typename Side>
void DeepArchive(uint8_t deletePercent, uint8_t logPercent, const Text& uploadPath, const Text& workHere,
                 const Text& logPath) {
  Side::Open(uploadPath);
  typename Side::Directory dir;
  ReadWholeDirectory(dir);

  std::vector<int> shares;
  bool extracting = true;
  for (typename Side::Entry* e = Side::First(dir); e; e = e->next) {
    shares.push_back(kNotMeasured);
    if (!extracting) continue;
    const Text out = Side::Output(*e);
    const Text copy = AddBackslash(workHere) + out;
    if (!out.empty() && (SameFile(copy, uploadPath) || (!logPath.empty() && SameFile(copy, logPath)))) continue;
    const bool existed = !out.empty() && FileExists(copy);
    ExtractOne<Side>(*e);
    const bool extracted = ArchiveStatus == 0;
    if (!extracted) extracting = false;
    // Spared by name: the copy stays in the work directory.
    if (IsDescriptionFile(Side::Name(*e)) || out.empty()) continue;
    // A copy left by a failed extraction (a CRC mismatch, a damaged stream cut short) is the
    // member's own only when no file of that name was there before.
    if (FileExists(copy) && (extracted || !existed)) shares.back() = MeasureText(copy);
  }

  size_t i = 0;
  for (typename Side::Entry* e = Side::First(dir); e; e = e->next, ++i) {
    const int share = shares[i];
    if (share == kNotMeasured) continue;
    const Text& name = Side::Name(*e);
    if (share >= deletePercent) {
      if (!logPath.empty()) AppendLog(logPath, DeepLogLine(true, uploadPath, name, share));
      Side::Delete(name);
      DoorWriteLine(DeepResultLine(true, name, share));
    } else if (share > logPercent) {
      if (!logPath.empty()) AppendLog(logPath, DeepLogLine(false, uploadPath, name, share));
      DoorWriteLine(DeepResultLine(false, name, share));
    }
  }
  Side::Free(dir);
  Side::Close();
}

bool HasDrive(const Text& p) {
  return p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
}

uint8_t DriveNumber(char letter) {
  return static_cast<uint8_t>((letter >= 'a' ? letter - 'a' : letter - 'A'));
}

}  // namespace

int PrintableShare(const uint8_t* data, uint32_t n) {
  uint32_t printable = 0, counted = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t b = data[i];
    if (b == '\r' || b == '\n') continue;
    ++counted;
    if (b >= 0x20 && b <= 0x7E) ++printable;
  }
  // Nothing counted (only line ends) is weighed like an empty member: all text.
  if (counted == 0) return 100;
  return static_cast<int>(printable * 100u / counted);
}

int MeasureText(const Text& path) {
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
  DosClose(f);
  const int share = PrintableShare(gMeasureBuffer, have);
  err = DosErase(path);
  if (err == kDosAccessDenied) {
    // A copy that came out read-only: measuring only read it; erasing needs the bit off.
    uint8_t attr = 0;
    if (DosGetAttr(path, &attr) == kDosOk && (attr & kAttrReadOnly) &&
        DosSetAttr(path, static_cast<uint8_t>(attr & ~kAttrReadOnly)) == kDosOk)
      err = DosErase(path);
  }
  if (err != kDosOk) DosRunError(err, "MeasureText");
  return share;
}

void AppendLog(const Text& logPath, const Text& line) {
  DosFile f;
  uint16_t err = FileExists(logPath) ? DosOpen(f, logPath, DosMode::ReadWrite) : DosCreate(f, logPath);
  if (err != kDosOk) DosRunError(err, "AppendLog");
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
  // The line end is written on its own, so a line of 254 or 255 characters keeps it.
  if (err == kDosOk) err = DosWrite(f, line.s, static_cast<uint32_t>(line.size()));
  if (err == kDosOk) err = DosWrite(f, "\r\n", 2);
  uint16_t closeErr = DosClose(f);
  if (err == kDosOk) err = closeErr;
  if (err != kDosOk) DosRunError(err, "AppendLog");
}

Text DeepLogLine(bool deleted, const Text& uploadPath, const Text& memberName, int share) {
  return Text(deleted ? "! " : "? ") + PadText(FileNamePart(uploadPath), 12, Align::Left) + " " +
         PadText(memberName, 12, Align::Left) + " " + NumText(share) + "% Ascii";
}

Text DeepResultLine(bool deleted, const Text& memberName, int share) {
  const Text head = Text("[") + PadText(memberName, 12, Align::Left) + "] " + Text::Repeat('.', deleted ? 34 : 35) +
                    " [" + PadText(NumText(share), 3, Align::Right);
  return head + (deleted ? "% ASCII, DELETED!]" : "% ASCII, LOGGED!]");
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

void DeepPass(uint8_t deletePercent, uint8_t logPercent, const Text& uploadPath, const Text& workDir,
              const Text& logPath) {
  const Text start = StripTrailingBackslash(DosFullCurDir());
  const Text work = StripTrailingBackslash(workDir);
  if (!DirExists(work)) {
    ConWriteLine("** ERROR ** Work-directory doesn't exist");
    ConFlush();
    std::exit(100);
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
    DeepArchive<ZipSide>(deletePercent, logPercent, uploadPath, here, logPath);
  else if (kind == "LHA" || kind == "LZH")
    DeepArchive<LzhSide>(deletePercent, logPercent, uploadPath, here, logPath);
  if (st.other) DosChDir(st.otherDrive + "\\" + st.otherDir);
  ChangeDir(start);
}
