#include "main/textutil.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

Text PadText(const Text& text, int width, Align align) {
  if (width <= 0) return Text();
  if (text.size() >= width) return text.first(width);
  Text pad = Text::Repeat(' ', static_cast<size_t>(width - text.size()));
  return align == Align::Left ? text + pad : pad + text;
}

Text FileNamePart(const Text& path) {
  int slash = path.rfind('\\');
  return slash < 0 ? path : path.sub(slash + 1, path.size());
}

namespace {

Text gNestedPrefix, gNestedUpload;

}  // namespace

NestedNames::NestedNames(const Text& prefix, const Text& upload)
    : savedPrefix(gNestedPrefix), savedUpload(gNestedUpload) {
  gNestedPrefix = prefix;
  if (gNestedUpload.empty()) gNestedUpload = upload;
}

NestedNames::~NestedNames() {
  gNestedPrefix = savedPrefix;
  gNestedUpload = savedUpload;
}

const Text& NestedPrefix() { return gNestedPrefix; }

Text ReportedUpload(const Text& uploadPath) {
  return gNestedUpload.empty() ? FileNamePart(uploadPath) : gNestedUpload;
}

Text ResultLine(const Text& name, const Text& verdict) {
  // A member's name never drives a terminal: every control byte (CR and BS included) shows as
  // "?", on the local screen and on the caller's line, as in the log.
  if (!gNestedPrefix.empty()) {
    // Its whole path from the upload, cut only where the line would grow past its width.
    const int room = kResultLineWidth - 4 - verdict.size();
    const Text whole = ControlsTamed(gNestedPrefix + name);
    const int width = whole.size() < 12 ? 12 : (whole.size() < room ? whole.size() : room);
    const Text head = Text("[") + PadText(whole, width, Align::Left) + "] ";
    const int dots = kResultLineWidth - head.size() - 1 - verdict.size();
    return head + Text::Repeat('.', static_cast<size_t>(dots > 0 ? dots : 0)) + " " + verdict;
  }
  const Text head = Text("[") + PadText(ControlsTamed(name), 12, Align::Left) + "] ";
  const int dots = kResultLineWidth - head.size() - 1 - verdict.size();
  return head + Text::Repeat('.', static_cast<size_t>(dots > 0 ? dots : 0)) + " " + verdict;
}

Text ControlsTamed(const Text& text) {
  Text t = text;
  for (int i = 0; i < t.size(); ++i) {
    const uint8_t c = t.byte(i);
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) t[i] = '?';
  }
  return t;
}

Text TwoDigits(int n) {
  Text t = NumText(n);
  return t.size() == 1 ? Text("0") + t : t;
}

Text DateText(const DosDateTime& t) {
  // The year's last two digits: the third and fourth characters of its four-digit text.
  Text year = NumText(t.year);
  return TwoDigits(t.month) + "-" + TwoDigits(t.day) + "-" + year.sub(2, 2);
}

Text TimeText(const DosDateTime& t) {
  return TwoDigits(t.hour) + ":" + TwoDigits(t.minute) + ":" + TwoDigits(t.second);
}

namespace {

bool gKindSet = false;
Text gKindPath;
Text gKind;

}  // namespace

void SetUploadKind(const Text& uploadPath, const Text& kind) {
  gKindSet = true;
  gKindPath = uploadPath;
  gKind = kind;
}

Text UploadKind(const Text& uploadPath) {
  if (gKindSet && uploadPath == gKindPath) return gKind;
  int n = uploadPath.size();
  return n <= 3 ? uploadPath : uploadPath.sub(n - 3, 3);
}

// --- DOS text files -----------------------------------------------------------------------

namespace {

constexpr uint8_t kDosEof = 0x1A;

// The next byte of the text, or -1 at its end; Peek leaves it in place.
int TextPeek(TextFile& t) {
  if (t.atEnd) return -1;
  if (t.pos == t.len) {
    uint32_t got = 0;
    uint16_t e = DosRead(t.file, t.buf, sizeof t.buf, &got);
    if (e != kDosOk) {
      if (t.error == 0) t.error = e;
      t.atEnd = true;
      return -1;
    }
    t.pos = 0;
    t.len = got;
    if (got == 0) {
      t.atEnd = true;
      return -1;
    }
  }
  if (t.buf[t.pos] == kDosEof) {
    t.atEnd = true;
    return -1;
  }
  return t.buf[t.pos];
}

int TextGet(TextFile& t) {
  int c = TextPeek(t);
  if (c >= 0) ++t.pos;
  return c;
}

// Takes the line end at the current position: CR LF, LF, or a lone CR.
void TakeLineEnd(TextFile& t, int c) {
  if (c == '\r' && TextPeek(t) == '\n') TextGet(t);
}

bool IsBlank(int c) { return c == ' ' || c == '\t'; }

}  // namespace

uint16_t TextOpen(TextFile& t, const Text& path) {
  t.pos = t.len = 0;
  t.atEnd = false;
  t.error = 0;
  // An empty name names no file (the host layer would take it for the current directory).
  if (path.empty()) return kDosFileNotFound;
  return DosOpen(t.file, path, DosMode::ReadOnly);
}

void TextClose(TextFile& t) {
  if (t.file.IsOpen()) DosClose(t.file);
}

bool TextReadLine(TextFile& t, Text& line) {
  line = Text();
  int c = TextGet(t);
  if (c < 0) return false;
  while (c >= 0 && c != '\r' && c != '\n') {
    line += static_cast<char>(c);  // the cut at 255 drops the rest of a longer line
    c = TextGet(t);
  }
  TakeLineEnd(t, c);
  return t.error == 0;
}

uint16_t TextReadNumber(TextFile& t, int32_t* value) {
  int c = TextPeek(t);
  while (IsBlank(c) || c == '\r' || c == '\n') {
    TextGet(t);
    c = TextPeek(t);
  }
  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    TextGet(t);
    c = TextPeek(t);
  }
  int64_t v = 0;
  int digits = 0;
  while (c >= '0' && c <= '9') {
    v = v * 10 + (c - '0');
    if (v > INT32_MAX) break;
    ++digits;
    TextGet(t);
    c = TextPeek(t);
  }
  if (t.error) return t.error;
  if (digits == 0 || v > INT32_MAX || !(c < 0 || IsBlank(c) || c == '\r' || c == '\n'))
    return kDosInvalidNumber;
  // The rest of the line is not looked at.
  while (c >= 0 && c != '\r' && c != '\n') {
    TextGet(t);
    c = TextPeek(t);
  }
  if (c >= 0) {
    TextGet(t);
    TakeLineEnd(t, c);
  }
  if (t.error) return t.error;
  *value = static_cast<int32_t>(negative ? -v : v);
  return kDosOk;
}

// --- Paths --------------------------------------------------------------------------------

bool SameFile(const Text& a, const Text& b) {
  std::string ha, hb;
  if (DosHostPath(a, &ha) != kDosOk || DosHostPath(b, &hb) != kDosOk) return false;
  if (ha == hb) return true;
  std::error_code ec;
  return std::filesystem::equivalent(ha, hb, ec) && !ec;
}

Text AbsolutePath(const Text& path) {
  auto separator = [](char c) { return c == '\\' || c == '/'; };
  const bool drive = path.size() >= 2 && path[1] == ':';
  if (drive && path.size() >= 3 && separator(path[2])) return path;
  if (drive) {
    char letter = path[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    Text cur;
    if (letter < 'A' || letter > 'Z' ||
        DosGetCurDir(static_cast<uint8_t>(letter - 'A' + 1), &cur) != kDosOk)
      return path;
    return path.first(2) + "\\" + (cur.empty() ? Text() : cur + "\\") + path.sub(2, Text::kMax);
  }
  const Text here = DosFullCurDir();
  // A host path gets the drive that holds it; a DOS one is on the current drive.
  Text withDrive;
  if (DosDrivePath(path, &withDrive)) return withDrive;
  if (!path.empty() && separator(path[0])) return here.first(2) + path;
  return (here.back() == '\\' ? here : here + "\\") + path;
}
