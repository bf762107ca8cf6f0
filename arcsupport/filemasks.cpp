// File-specification lists: DOS 8.3 masks ("?" one character or, at the end, none; "*" the
// rest of the name or extension), matching, sorting and the disk scan of an add.
#include <new>

#include "arcsupport/arcsupport.h"
#include "arcsupport/pathsep.h"

namespace {

// Names entering these operations: at most 79 characters, slashes as backslashes, upper case.
Text NormaliseName(const Text& s) { return UpcaseStr(ToBackslashes(s.first(79))); }

// Positions from the first "*" up to width become "?", and the mask is width long.
Text ExpandStar(const Text& mask, int width) {
  int star = mask.find('*');
  if (star < 0) return mask;
  return PadStr(mask.first(star), '?', width);
}

bool AddSpec(const Text& spec, FileSpecList& list, bool exact) {
  SplitPath sp = SplitFileName(NormaliseName(spec));
  HeapStr dir = NewStr(sp.dir);
  if (!dir) {
    ArchiveStatus = kStatusNoMemory;
    return false;
  }
  Text nameMask = sp.name;
  Text extMask = sp.ext.sub(1, 3);  // without the dot; "." alone gives empty
  if (!exact) {
    if (nameMask.empty()) nameMask = "????????";
    if (sp.ext.empty()) extMask = "???";
    nameMask = ExpandStar(nameMask, 8);
    extMask = ExpandStar(extMask, 3);
  }
  FileSpec* fs = nullptr;
  if (!TryGetMem(fs, sizeof(FileSpec))) {
    // The directory string would otherwise be lost with the failed specification.
    DisposeStr(dir);
    return false;
  }
  new (fs) FileSpec;
  fs->dir = dir;
  fs->nameMask = nameMask;
  fs->extMask = extMask;
  fs->next = nullptr;
  if (list.tail)
    list.tail->next = fs;
  else
    list.head = fs;
  list.tail = fs;
  return true;
}

// The masks' positions against a name and extension filled with byte 0 to their widths.
bool MatchMask(const Text& mask, const Text& part, int width) {
  for (int i = 0; i < mask.size() && i < width; ++i) {
    if (mask[i] == '?') continue;
    char c = i < part.size() ? part[i] : '\0';
    if (mask[i] != c) return false;
  }
  return true;
}

}  // namespace

void InitSpecList(FileSpecList& list) {
  list.head = nullptr;
  list.tail = nullptr;
}

bool AddMaskSpec(const Text& spec, FileSpecList& list) { return AddSpec(spec, list, false); }
bool AddExactSpec(const Text& spec, FileSpecList& list) { return AddSpec(spec, list, true); }

bool MatchSpec(const Text& name, const FileSpec& spec) {
  SplitPath sp = SplitFileName(name);
  Text ext = sp.ext.sub(1, 3);
  if (sp.name.size() > spec.nameMask.size() || ext.size() > spec.extMask.size()) return false;
  Text dir = HeapText(spec.dir);
  if (!dir.empty() && !(dir == sp.dir)) return false;
  return MatchMask(spec.nameMask, sp.name, 8) && MatchMask(spec.extMask, ext, 3);
}

bool MatchSpecList(const Text& name, const FileSpecList& list) {
  if (!list.head) return true;
  Text n = NormaliseName(name);
  for (const FileSpec* s = list.head; s; s = s->next)
    if (MatchSpec(n, *s)) return true;
  return false;
}

void FreeSpecList(FileSpecList& list) {
  FileSpec* s = list.head;
  while (s) {
    FileSpec* next = s->next;
    DisposeStr(s->dir);
    s->~FileSpec();
    FreeMemAndClear(s, sizeof(FileSpec));
    s = next;
  }
  InitSpecList(list);
}

void SortSpecList(FileSpecList& list) {
  auto less = [](const FileSpec* a, const FileSpec* b) {
    int c = Compare(HeapText(a->dir), HeapText(b->dir));
    if (c) return c < 0;
    c = Compare(a->nameMask, b->nameMask);
    if (c) return c < 0;
    return Compare(a->extMask, b->extMask) < 0;
  };
  for (FileSpec* pos = list.head; pos; pos = pos->next) {
    FileSpec* min = pos;
    for (FileSpec* s = pos->next; s; s = s->next)
      if (less(s, min)) min = s;
    if (min != pos) {
      std::swap(pos->dir, min->dir);
      std::swap(pos->nameMask, min->nameMask);
      std::swap(pos->extMask, min->extMask);
    }
  }
}

void ScanSpecFiles(const FileSpecList& specs, FileSpecList& found) {
  ArchiveStatus = 0;
  for (const FileSpec* s = specs.head; s; s = s->next) {
    Text dir = HeapText(s->dir);
    bool remembered = false;
    Text home;
    if (!dir.empty()) {
      home = DosFullCurDir();
      remembered = true;
      ArchiveStatus = DosChangeDir(DirectoryPart(dir));
    }
    auto goBack = [&] {
      if (remembered) DosChangeDir(home);  // an error here is ignored
    };
    if (ArchiveStatus != 0) {
      goBack();
      continue;
    }
    DosSearchRec rec;
    Text mask = s->nameMask + '.' + s->extMask;
    uint16_t e = DosFindFirst(mask, kAttrReadOnly | kAttrArchive, rec);
    if (e != 0) {
      ArchiveStatus = kDosFileNotFound;
      goBack();
      return;
    }
    while (e == 0) {
      if (!AddExactSpec(AddBackslash(dir) + rec.name, found)) {
        ArchiveStatus = kStatusNoMemory;
        FreeSpecList(found);
        goBack();
        return;
      }
      e = DosFindNext(rec);
    }
    goBack();
  }
}
