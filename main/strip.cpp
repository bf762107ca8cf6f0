#include "main/strip.h"

#include <algorithm>
#include <new>
#include <vector>

#include "arcsupport/arcsupport.h"
#include "door/door.h"
#include "dos/dos.h"
#include "main/textutil.h"

namespace {

// A failed allocation of the program's own is the run-time library's heap overflow.
constexpr uint16_t kHeapOverflow = 203;

// The members whose whole stored names are listed go in one delete, by where they lie: a
// member named *.* or A?.TXT, one sharing its 8.3 form, its name in another case or in
// another directory, or its first 79 characters with others, takes no other member with it,
// and a thousand unwanted members cost one rewrite, not a thousand. A name held cut (longer
// than the entry holds) is longer than any list entry and never matches.
template <typename Side>
void StripArchive(const StripList& list, const Text& uploadPath) {
  // The list's names sorted once, so that a long list costs a look-up per member, not a walk of
  // the whole list for every member (the answer is IsUnwanted's).
  std::vector<Text> names;
  for (const StripEntry* e = list.head; e; e = e->next) names.push_back(e->name);
  std::sort(names.begin(), names.end());
  auto listed = [&](const Text& name) { return std::binary_search(names.begin(), names.end(), UpperCase(name)); };

  Side::Open(uploadPath);
  typename Side::Directory dir;
  Side::Read(dir);
  std::vector<bool> unwanted, gone;
  for (const typename Side::Entry* e = Side::First(dir); e; e = e->next)
    unwanted.push_back(Side::NameIsWhole(*e) && listed(Side::Name(*e)));
  gone = unwanted;
  const std::vector<uint32_t> positions = DeletablePositions<Side>(dir, gone);
  if (!positions.empty()) {
    Side::DeleteEntries(positions);
    if (ArchiveStatus != 0) gone.assign(gone.size(), false);
  }
  size_t i = 0;
  for (const typename Side::Entry* e = Side::First(dir); e; e = e->next, ++i)
    if (unwanted[i]) DoorWriteLine(UnwantedLine(Side::Name(*e), gone[i]));
  Side::Free(dir);
  Side::Close();
}

}  // namespace

StripList LoadStripList(const Text& path) {
  StripList list;
  if (path.empty()) return list;
  TextFile f;
  uint16_t err = TextOpen(f, path);
  if (err != kDosOk) DosRunError(err, "LoadStripList", path);
  Text line;
  while (TextReadLine(f, line)) {
    void* mem = DosGetMem(sizeof(StripEntry));
    if (!mem) {
      TextClose(f);
      DosRunError(kHeapOverflow, "LoadStripList", path);
    }
    StripEntry* e = new (mem) StripEntry;
    e->name = UpperCase(line).first(kStripNameMax);
    e->next = list.head;
    list.head = e;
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
    StripArchive<ZipSide>(list, uploadPath);
  else if (kind == "LHA" || kind == "LZH")
    StripArchive<LzhSide>(list, uploadPath);
}

Text UnwantedLine(const Text& memberName, bool deleted) {
  return ResultLine(FileNamePart(memberName), deleted ? "[UNWANTED!]" : "[UNWANTED, NOT DELETED!]");
}
