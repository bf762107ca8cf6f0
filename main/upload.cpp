#include "main/upload.h"

#include <cstdlib>

#include "arcsupport/arcsupport.h"
#include "dos/console.h"
#include "dos/dos.h"
#include "lzh/lzh.h"
#include "main/textutil.h"
#include "zip/zip.h"

void LockUpload(const Text& uploadPath) {
  const Text kind = UploadKind(uploadPath);
  const bool zip = kind == "ZIP";
  const bool lzh = kind == "LHA" || kind == "LZH";
  uint16_t status = 0;
  if (zip) {
    ZipLockArchive(uploadPath, kUploadLockWaitMs);
    status = ArchiveStatus;
  } else if (lzh) {
    LzhLockArchive(uploadPath, kUploadLockWaitMs);
    status = ArchiveStatus;
  } else {
    status = DosLockUpload(uploadPath, nullptr, 0, kUploadLockWaitMs);
  }
  if (status == kDosSharingViolation) {
    ConWriteLine("** ERROR ** Upload is in use by another run");
    // The second line says which upload, as the host names it, and what to do about it.
    ConWriteLine("  " + DosHostPathText(uploadPath) + ": another run held it for a minute; it is left as it is");
    ConFlush();
    DosExit(100);
  }
  if (status != kDosOk) DosRunError(status, "LockUpload", uploadPath);
  if (zip) ZipRecoverArchive(uploadPath);
  if (lzh) LzhRecoverArchive(uploadPath);
  ArchiveStatus = 0;
}
