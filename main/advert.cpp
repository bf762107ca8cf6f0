#include "main/advert.h"

#include "arcsupport/arcsupport.h"
#include "door/door.h"
#include "dos/dos.h"
#include "lzh/lzh.h"
#include "main/deep.h"
#include "main/strip.h"
#include "main/textutil.h"
#include "zip/zip.h"

namespace {

uint32_t gSeed = 0;

// The copy of a text upload's advertisement passes through one buffer of this size; a longer
// copy is appended piece by piece, whole.
constexpr uint32_t kAppendBuffer = 64000;
uint8_t gAppendBuffer[kAppendBuffer];

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The template's file name for its copy in the work directory: the part after the last
// backslash, slash or colon, since the host takes "/" as a separator too (D:/ADS/AD.TXT and
// D:AD.TXT both give AD.TXT, where the part after the last backslash alone would be no name).
Text TemplateFileName(const Text& path) {
  int cut = -1;
  for (int i = 0; i < path.size(); ++i)
    if (path[i] == '\\' || path[i] == '/' || path[i] == ':') cut = i;
  return path.sub(cut + 1, Text::kMax);
}

int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The width of a macro: the two characters must read in full as a number, as the run-time
// library's conversion reads them: two digits, a blank or a sign and a digit, or "$" and one
// hexadecimal digit.
bool ReadWidth(char a, char b, int* width) {
  if (a == '$') {
    int h = HexValue(b);
    if (h < 0) return false;
    *width = h;
    return true;
  }
  if (!IsDigit(b)) return false;
  if (IsDigit(a)) {
    *width = (a - '0') * 10 + (b - '0');
    return true;
  }
  if (a == ' ' || a == '+') {
    *width = b - '0';
    return true;
  }
  if (a == '-') {
    *width = -(b - '0');
    return true;
  }
  return false;
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// "WorkDir\Name"; a work directory already ending in a backslash gets no second one.
Text WorkDirCopyName(const Text& workDir, const Text& name) {
  if (!workDir.empty() && workDir.back() == '\\') return workDir + name;
  return workDir + "\\" + name;
}

[[noreturn]] void Fail(uint16_t err, const char* place, TextFile* t = nullptr, DosFile* f = nullptr) {
  if (t) TextClose(*t);
  if (f && f->IsOpen()) DosClose(*f);
  DosRunError(err, place);
}

void AppendToText(const Text& copyPath, const Text& uploadPath) {
  DosFile up;
  uint16_t err = DosOpen(up, uploadPath, DosMode::ReadWrite);
  if (err != kDosOk) Fail(err, "InsertAdvert");
  DosFile copy;
  err = DosOpen(copy, copyPath, DosMode::ReadOnly);
  if (err != kDosOk) Fail(err, "InsertAdvert", nullptr, &up);
  uint32_t size = 0;
  err = DosFileSize(up, &size);
  if (err == kDosOk) err = DosSeek(up, size);
  while (err == kDosOk) {
    uint32_t got = 0;
    err = DosRead(copy, gAppendBuffer, kAppendBuffer, &got);
    if (err != kDosOk || got == 0) break;
    err = DosWrite(up, gAppendBuffer, got);
  }
  DosClose(copy);
  uint16_t closeErr = DosClose(up);
  if (err == kDosOk) err = closeErr;
  if (err != kDosOk) DosRunError(err, "InsertAdvert");
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The upload's path as it names the same file from any current directory: a path from a drive's
// root as it stands, one from the current drive's root with that drive put in front; empty for
// a relative path.
Text RootedPath(const Text& path) {
  const bool drive = path.size() >= 3 && path[1] == ':' && IsSeparator(path[2]);
  if (drive) return path;
  if (!path.empty() && IsSeparator(path[0])) return Text(std::string(1, static_cast<char>('A' + DosGetDrive()))) + ":" + path;
  return Text();
}

// Whether the archive already holds a member stored under the bare name at its top (case and
// the kind of slash ignored, as a DOS extractor would take them).
bool HoldsMemberNamed(bool zip, const Text& archive, const Text& bare) {
  auto same = [&](const Text& stored) {
    Text t = stored;
    for (int i = 0; i < t.size(); ++i)
      if (t[i] == '/') t[i] = '\\';
    return UpperCase(t) == UpperCase(bare);
  };
  bool found = false;
  if (zip) {
    ZipOpen(archive);
    ZipDirectory dir;
    ReadWholeDirectory(dir);
    for (const ZipEntry* e = dir.head; e && !found; e = e->next) found = same(e->name);
    ZipFreeDirectory(dir);
    ZipClose();
  } else {
    LzhOpen(archive);
    LzhDirectory dir;
    ReadWholeDirectory(dir);
    for (const LzhEntry* e = dir.first; e && !found; e = e->next) found = same(e->header.name);
    LzhFreeDirectory(dir);
    LzhClose();
  }
  return found;
}

void AddToArchive(bool zip, const Text& archive, const Text& file) {
  if (zip) {
    ZipOpen(archive);
    ZipAddMembers(file);
    ZipClose();
  } else {
    LzhOpen(archive);
    LzhAddMembers(file);
    LzhClose();
  }
}

// The engines keep the drive and directories of the path they are given in the new member's
// name (D:/WORK/ADVERT.TXT): the board's own layout, as a path from a drive's root, in every
// upload, for every downloader's extractor to follow. The copy is added by its bare name from
// inside its own directory instead, as an archiver run there would store it; only when that
// can't be done (a relative upload path, a directory that can't be entered) the whole path is
// given. The whole path is given too when the upload already holds a member of the bare name:
// the LZH engine would replace the uploader's member with the copy, and the ZIP engine would
// leave the copy out.
void InsertIntoArchive(bool zip, const Text& copyPath, const Text& uploadPath) {
  const Text dir = DirectoryPart(copyPath);
  const Text upload = RootedPath(uploadPath);
  if (!dir.empty() && !upload.empty() && !HoldsMemberNamed(zip, uploadPath, BaseName(copyPath))) {
    const DirState st = SaveDirs(dir);
    if (DosChangeDir(dir) == kDosOk) {
      AddToArchive(zip, upload, BaseName(copyPath));
      RestoreDirs(st);
      return;
    }
    RestoreDirs(st);
  }
  AddToArchive(zip, uploadPath, copyPath);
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
  for (uint32_t part : {uint32_t{t.month}, uint32_t{t.day}, uint32_t{t.hour}, uint32_t{t.minute}, uint32_t{t.second},
                        uint32_t{t.hundredths}})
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
  if (err != kDosOk) Fail(err, "PickAdvert");
  int32_t n = 0;
  err = TextReadNumber(f, &n);
  if (err != kDosOk) Fail(err, "PickAdvert", &f);
  // A count of 0 or less names no entry to draw from.
  if (n <= 0) Fail(kDosInvalidNumber, "PickAdvert", &f);
  // The entry lines there are, up to n; the draw is made below n when all n are there, so a
  // list that keeps its count right is drawn from exactly as its count says.
  uint32_t lines = 0;
  Text line;
  while (lines < static_cast<uint32_t>(n) && TextReadLine(f, line)) ++lines;
  if (f.error) Fail(f.error, "PickAdvert", &f);
  TextClose(f);
  if (lines == 0) DosRunError(kDosReadPastEnd, "PickAdvert");
  const uint32_t r = RandomBelow(lines);

  // Again from the start: the number's line, then entry r + 1.
  err = TextOpen(f, listPath);
  if (err != kDosOk) Fail(err, "PickAdvert");
  err = TextReadNumber(f, &n);
  if (err != kDosOk) Fail(err, "PickAdvert", &f);
  for (uint32_t i = 0; i <= r; ++i)
    if (!TextReadLine(f, line)) Fail(f.error ? f.error : kDosReadPastEnd, "PickAdvert", &f);
  TextClose(f);
  return line;
}

Text RandomAdvertName() {
  Text name;
  for (int i = 0; i < 12; ++i) name += i == 8 ? '.' : static_cast<char>('0' + RandomBelow(10));
  return name;
}

Text BuildAdvert(bool randomNames, const Text& templatePath, const Text& workDir, const MacroTable& macros,
                 const Text& uploadPath) {
  const Text name = randomNames ? RandomAdvertName() : WorkDirCopyName(workDir, TemplateFileName(templatePath));
  TextFile in;
  uint16_t err = TextOpen(in, templatePath);
  if (err != kDosOk) Fail(err, "BuildAdvert");
  // A template kept in the work directory would be its own copy, and an upload lying there
  // under the template's name would be replaced by it: neither is ever written over.
  if (SameFile(name, templatePath) || SameFile(name, uploadPath)) Fail(kDosAccessDenied, "BuildAdvert", &in);
  DosFile out;
  err = DosCreate(out, name);
  if (err != kDosOk) Fail(err, "BuildAdvert", &in);
  Text line;
  while (TextReadLine(in, line)) {
    const Text expanded = ExpandLine(line, macros);
    err = DosWrite(out, expanded.s, static_cast<uint32_t>(expanded.size()));
    if (err == kDosOk) err = DosWrite(out, "\r\n", 2);
    if (err != kDosOk) Fail(err, "BuildAdvert", &in, &out);
  }
  if (in.error) Fail(in.error, "BuildAdvert", &in, &out);
  TextClose(in);
  err = DosClose(out);
  if (err != kDosOk) DosRunError(err, "BuildAdvert");
  return name;
}

Text ExpandLine(const Text& source, const MacroTable& macros) {
  Text line = source;
  int i = 0;
  while (i <= line.size() - 8) {
    int width = 0;
    if (line[i] != '@' || !ReadWidth(line[i + 1], line[i + 2], &width)) {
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

Text AddedLine(const Text& copyPath) {
  return Text("[") + PadText(FileNamePart(copyPath), 12, Align::Left) + "] " + Text::Repeat('.', 48) + " [ADDED!]";
}

void InsertAdvert(const Text& copyPath, const Text& uploadPath) {
  const Text kind = UploadKind(uploadPath);
  if (kind == "ZIP" || kind == "LHA" || kind == "LZH") {
    InsertIntoArchive(kind == "ZIP", copyPath, uploadPath);
  } else if (kind == "TXT") {
    AppendToText(copyPath, uploadPath);
  } else {
    return;
  }
  DoorWriteLine(AddedLine(copyPath));
}
