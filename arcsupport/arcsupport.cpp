// Archive support library: status word and options, heap helpers, strings and paths.
#include "arcsupport/arcsupport.h"

#include <cstring>

thread_local uint16_t ArchiveStatus = 0;
uint16_t ArchiveOptions = OptStripDotDot;

void SetOptions(uint16_t bits) { ArchiveOptions = static_cast<uint16_t>(ArchiveOptions | bits); }
void ClearOptions(uint16_t bits) { ArchiveOptions = static_cast<uint16_t>(ArchiveOptions & ~bits); }
bool TestOptions(uint16_t bits) { return (ArchiveOptions & bits) == bits; }

// --- Memory ---------------------------------------------------------------------------------

// The host layer's heap already answers a shortage with none instead of ending the program.
bool TryGetMem(void*& p, size_t size) {
  p = DosGetMem(size);
  return p != nullptr;
}

void FreeMemAndClear(void*& p, size_t size) {
  if (p) DosFreeMem(p, size);
  p = nullptr;
}

HeapStr NewStr(const Text& s) {
  size_t n = static_cast<size_t>(s.size()) + 1;
  if (DosMaxAvail() < n) return nullptr;
  auto* p = static_cast<uint8_t*>(DosGetMem(n));
  if (!p) return nullptr;
  p[0] = static_cast<uint8_t>(s.size());
  if (s.size()) std::memcpy(p + 1, s.s, static_cast<size_t>(s.size()));
  return p;
}

void DisposeStr(HeapStr& p) {
  if (p) DosFreeMem(p, static_cast<size_t>(p[0]) + 1);
  p = nullptr;
}

Text HeapText(const uint8_t* p) { return p ? Text::FromRecord(p) : Text(); }

// --- Strings and paths ----------------------------------------------------------------------

namespace {

bool IsDirMark(char c) { return c == '\\' || c == ':'; }

// 0-based index of the last separator or drive mark, or -1.
int LastDirMark(const Text& s) {
  for (int i = s.size() - 1; i >= 0; --i)
    if (IsDirMark(s[i])) return i;
  return -1;
}

}  // namespace

Text UpcaseStr(const Text& s) {
  Text t = s;
  for (int i = 0; i < t.size(); ++i)
    if (t[i] >= 'a' && t[i] <= 'z') t[i] = static_cast<char>(t[i] - 'a' + 'A');
  return t;
}

Text PadStr(const Text& s, char ch, int width) {
  Text t = s;
  while (t.size() < width && t.size() < Text::kMax) t += ch;
  return t;
}

Text AddBackslash(const Text& s) {
  if (s.empty() || IsDirMark(s.back())) return s;
  return s + '\\';
}

Text DirectoryPart(const Text& path) {
  int i = LastDirMark(path);  // 0-based
  if (i < 0) return Text();
  if (i == 0) return path.first(1);
  if (path[i] == ':' || path[i - 1] == ':') return path.first(i + 1);
  return path.first(i);
}

Text BaseName(const Text& path) {
  int i = LastDirMark(path);
  return path.sub(i + 1, 64);
}

long SearchBytes(const uint8_t* buffer, long n, const uint8_t* pattern, long m) {
  if (m <= 0) return n >= 0 ? 0 : -1;
  if (n < m) return -1;
  const uint8_t first = pattern[0];
  for (long i = 0; i <= n - m; ++i) {
    const void* hit = std::memchr(buffer + i, first, static_cast<size_t>(n - m - i + 1));
    if (!hit) return -1;
    i = static_cast<const uint8_t*>(hit) - buffer;
    if (std::memcmp(buffer + i, pattern, static_cast<size_t>(m)) == 0) return i;
  }
  return -1;
}

SplitPath SplitFileName(const Text& path) {
  SplitPath sp;
  int i = LastDirMark(path);
  sp.dir = path.first(i + 1);
  sp.dir.cut(67);
  Text file = path.sub(i + 1, Text::kMax);
  int dot = file.find('.');
  if (dot < 0) {
    sp.name = file.first(8);
  } else {
    sp.name = file.first(dot).first(8);
    sp.ext = file.sub(dot, 4);
  }
  return sp;
}

// --- Output file of an extraction -----------------------------------------------------------

uint16_t CreateOutputFile(DosFile& f, const Text& name, uint16_t options) {
  const Text path = name.first(79);
  if (options & OptSinkOutput) return DosOpenSink(f);
  return (options & OptCreateNew) ? DosCreateNew(f, path) : DosCreate(f, path);
}

void CreateOutputFile(DosFile& f, const Text& name) {
  ArchiveStatus = CreateOutputFile(f, name, ArchiveOptions);
}
