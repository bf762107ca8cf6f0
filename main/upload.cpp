#include "main/upload.h"

#include <signal.h>

#include <cstdlib>
#include <string>

#include "arcsupport/arcsupport.h"
#include "arj/arj.h"
#include "dos/console.h"
#include "dos/dos.h"
#include "lzh/lzh.h"
#include "main/textutil.h"
#include "zip/zip.h"

void CheckUploadIsAFile(const Text& uploadPath) {
  if (!DosRegularOrMissing(uploadPath))
    DosRunError(kDosAccessDenied, "LoadBbsContext.Upload", uploadPath);
}

namespace {
bool gInUse = false;
}  // namespace

bool UploadInUse() { return gInUse; }

void LockUpload(const Text& uploadPath, uint32_t waitMs) {
  CheckUploadIsAFile(uploadPath);
  const Text kind = UploadKind(uploadPath);
  const bool zip = kind == "ZIP";
  const bool lzh = kind == "LHA" || kind == "LZH";
  const bool arj = IsArjUpload(uploadPath);
  uint16_t status = 0;
  if (arj) {
    status = ArjLockArchive(uploadPath, waitMs);
  } else if (zip) {
    status = ZipLockArchive(uploadPath, waitMs);
  } else if (lzh) {
    status = LzhLockArchive(uploadPath, waitMs);
  } else {
    status = DosLockUpload(uploadPath, nullptr, 0, waitMs);
  }
  // A stop asked for while the lock was awaited ends the wait: nothing is locked or changed.
  EndRunIfStopped(uploadPath);
  if (status == kDosSharingViolation) {
    ConWriteLine("** ERROR ** Upload is in use by another run");
    // The second line says which upload, as the host names it, and what to do about it.
    const std::string held = waitMs == kUploadLockWaitMs
                                 ? std::string("a minute")
                                 : std::to_string((waitMs + 999) / 1000) + " seconds";
    ConWriteLine("  " + DosHostPathText(uploadPath) + ": another run held it for " + held +
                 "; it is left as it is");
    gInUse = true;
    ConFlush();
    DosExit(100);
  }
  if (status != kDosOk) DosRunError(status, "LockUpload", uploadPath);
  if (zip) ZipRecoverArchive(uploadPath);
  if (lzh) LzhRecoverArchive(uploadPath);
  if (arj) ArjRecoverArchive(uploadPath);
}

bool IsArjUpload(const Text& uploadPath) {
  const Text kind = UploadKind(uploadPath);
  if (kind == "ARJ") return true;
  if (kind == "ZIP" || kind == "LHA" || kind == "LZH" || kind == "TXT") return false;
  // Only a file that starts with the archive: a program with an archive behind it (an .EXE
  // self-extractor) stays a program, since a rewrite would write the archive without it.
  ArjEngine arc;
  const bool found = ArjOpen(arc, uploadPath) == 0 && arc.mainPos == 0;
  ArjClose(arc);
  return found;
}

void EndRunIfStopped(const Text& uploadPath) {
  const int sig = DosStopSignal();
  if (sig == 0) return;
  const char* name = sig == SIGTERM  ? "SIGTERM"
                     : sig == SIGINT ? "SIGINT"
                     : sig == SIGHUP ? "SIGHUP"
                                     : "a signal";
  ConWriteLine(std::string("** ERROR ** Run stopped by ") + name);
  if (!uploadPath.empty())
    ConWriteLine("  " + DosHostPathText(uploadPath) +
                 ": whole; no rewrite of it is left unfinished");
  ConFlush();
  std::exit(128 + sig);
}
