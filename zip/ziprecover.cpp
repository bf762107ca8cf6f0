// The lock of an archive for the rest of the run and the recovery of what a killed rewrite
// left next to it, through the shared transaction (arcsupport/rewrite.h).
#include "zip/ziprewriteint.h"

using zipw::NamesOf;

uint16_t ZipLockArchive(const Text& name, uint32_t waitMs) {
  RewriteLock(NamesOf(name.first(kZipMaxName)), waitMs);
  return ArchiveStatus;
}

uint16_t ZipRecoverArchive(const Text& name) {
  RewriteRecover(NamesOf(name.first(kZipMaxName)));
  return ArchiveStatus;
}
