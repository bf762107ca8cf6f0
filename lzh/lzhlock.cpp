// The names of an LZH archive's rewrite (its older fixed temporary names and the checks they
// must pass), and the lock and the recovery that work on those names alone, before the archive
// is opened.
#include "arcsupport/arcsupport.h"
#include "arcsupport/rewrite.h"
#include "dos/dos.h"
#include "lzh/lzh.h"
#include "lzh/lzhconst.h"
#include "lzh/lzhint.h"

namespace {

// D + N for an archive path: D up to and including the last "\", "/" or ":" ("/" counts
// because DOS takes both separators, and a dot in a directory must not be taken for the
// name's), N the rest up to its first dot.
Text RewriteStem(const Text& path) {
  int d = -1;
  for (int i = 0; i < path.size(); ++i)
    if (path[i] == '\\' || path[i] == '/' || path[i] == ':') d = i;
  int dot = path.find('.', d + 1);
  return dot < 0 ? path : path.first(dot);
}

}  // namespace

// The names of the archive's rewrite: the archive as the host spells it; the older fixed names
// D + N + ".)1(", where the older scheme kept the old archive during a rewrite, and D + N +
// ".)2(", where the new archive was written: its extension marks the run's own temporary names,
// and a new archive must be complete to replace the archive or be taken back.
RewriteNames LzhRewriteNames(const Text& name, const Text& hostName) {
  const Text stem = RewriteStem(name);
  RewriteNames n;
  n.archive = hostName;
  n.dosName = name;
  n.check = LzhCheckSound;
  n.temps[0] = stem + ".)1(";
  n.tempCheck[0] = LzhCheckSound;
  n.temps[1] = stem + ".)2(";
  n.tempCheck[1] = LzhCheckComplete;
  n.count = 2;
  n.newIndex = 1;
  return n;
}

namespace {

// The names for a path given by a caller, as LzhOpen takes it: cut to 79, upper case, the
// host's spelling for the archive itself.
RewriteNames NamesOfPath(const Text& path) {
  const Text cut = path.first(kLzhMaxName);
  return LzhRewriteNames(UpcaseStr(cut), HostSpelledPath(cut));
}

}  // namespace

uint16_t LzhLockArchive(const Text& path, uint32_t waitMs) {
  RewriteLock(NamesOfPath(path), waitMs);
  return ArchiveStatus;
}

uint16_t LzhRecoverArchive(const Text& path) {
  RewriteRecover(NamesOfPath(path));
  return ArchiveStatus;
}
