#include "main/strip.h"

#include <new>

#include "arcsupport/arcsupport.h"
#include "door/door.h"
#include "dos/dos.h"
#include "main/textutil.h"

namespace {

// A failed allocation of the program's own is the run-time library's heap overflow.
constexpr uint16_t kHeapOverflow = 203;

// A member goes by its whole stored name (case ignored), never as a mask: one named *.* or
// A?.TXT, or one that shares its 8.3 form or its name in another directory with others,
// takes no other member with it.
void StripZip(const StripList& list, const Text& uploadPath) {
  ZipOpen(uploadPath);
  ZipDirectory dir;
  ReadWholeDirectory(dir);
  for (const ZipEntry* e = dir.head; e; e = e->next) {
    if (!IsUnwanted(list, e->name)) continue;
    DoorWriteLine(UnwantedLine(e->name));
    ZipDeleteNamedMembers(e->name);
  }
  ZipFreeDirectory(dir);
  ZipClose();
}

void StripLzh(const StripList& list, const Text& uploadPath) {
  LzhOpen(uploadPath);
  LzhDirectory dir;
  ReadWholeDirectory(dir);
  for (const LzhEntry* e = dir.first; e; e = e->next) {
    if (!IsUnwanted(list, e->header.name)) continue;
    DoorWriteLine(UnwantedLine(e->header.name));
    LzhDeleteNamedMembers(e->header.name);
  }
  LzhFreeDirectory(dir);
  LzhClose();
}

}  // namespace

StripList LoadStripList(const Text& path) {
  StripList list;
  if (path.empty()) return list;
  TextFile f;
  uint16_t err = TextOpen(f, path);
  if (err != kDosOk) DosRunError(err, "LoadStripList");
  Text line;
  while (TextReadLine(f, line)) {
    void* mem = DosGetMem(sizeof(StripEntry));
    if (!mem) {
      TextClose(f);
      DosRunError(kHeapOverflow, "LoadStripList");
    }
    StripEntry* e = new (mem) StripEntry;
    e->name = UpperCase(line).first(kStripNameMax);
    e->next = list.head;
    list.head = e;
  }
  err = f.error;
  TextClose(f);
  if (err != kDosOk) DosRunError(err, "LoadStripList");
  return list;
}

void FreeStripList(StripList& list) {
  while (list.head) {
    StripEntry* next = list.head->next;
    list.head->~StripEntry();
    DosFreeMem(list.head, sizeof(StripEntry));
    list.head = next;
  }
}

bool IsUnwanted(const StripList& list, const Text& memberName) {
  const Text name = UpperCase(memberName);
  bool found = false;
  for (const StripEntry* e = list.head; e; e = e->next) found = found || e->name == name;
  return found;
}

void StripPass(const StripList& list, const Text& uploadPath) {
  const Text kind = UploadKind(uploadPath);
  if (kind == "ZIP")
    StripZip(list, uploadPath);
  else if (kind == "LHA" || kind == "LZH")
    StripLzh(list, uploadPath);
}

Text UnwantedLine(const Text& memberName) {
  return Text("[") + PadText(FileNamePart(memberName), 12, Align::Left) + "] " + Text::Repeat('.', 45) +
         " [UNWANTED!]";
}

void ReadWholeDirectory(ZipDirectory& dir) {
  ZipInitDirectory(dir);
  FileSpecList all;
  InitSpecList(all);
  AddMaskSpec("*.*", all);
  ZipReadDirectory(dir, all);
  FreeSpecList(all);
}

void ReadWholeDirectory(LzhDirectory& dir) {
  LzhInitDirectory(dir);
  FileSpecList all;
  InitSpecList(all);
  AddMaskSpec("*.*", all);
  LzhReadDirectory(dir, all);
  FreeSpecList(all);
}
