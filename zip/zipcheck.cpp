// The check a rewrite's transaction runs on an archive (and on a leftover that would take its
// name back): the file opened on an engine record of its own and its layout checked.
#include "zip/ziprewriteint.h"

// The check works on a record of its own: the engine's archive, and a rewrite under way on
// it, are not touched. Only the global status word is given back as it was.
uint16_t ZipCheckArchive(const Text& path) {
  const uint16_t savedStatus = ArchiveStatus;
  ZipEngine check;
  uint16_t verdict = ZipOpen(check, path);
  if (verdict == 0) verdict = CheckLayout(check);  // no member at all is no damage
  ZipClose(check);
  ArchiveStatus = savedStatus;
  return verdict;
}
