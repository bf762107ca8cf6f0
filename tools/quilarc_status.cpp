#include "tools/quilarc_status.h"

#include "arcsupport/arcsupport.h"
#include "dos/dos.h"

const QuilarcStatusWords kQuilarcStatusWords[] = {
    {kDosFileNotFound, "file not found"},
    {kDosPathNotFound, "path not found"},
    {kDosTooManyOpenFiles, "too many open files"},
    {kDosAccessDenied, "access denied"},
    {kDosInvalidHandle, "invalid handle"},
    {kDosOutOfMemory, "not enough memory"},
    {kDosInvalidDrive, "invalid drive (no DOSDRIVE_<L> for it)"},
    {kDosCurrentDirectory, "cannot remove the current directory"},
    {kDosNotSameDevice, "not the same drive"},
    {kDosNoMoreFiles, "no more files"},
    {kDosSharingViolation, "in use by another run (locked)"},
    {kDosReadPastEnd, "read past the end (file cut short)"},
    {kDosWriteFault, "write failed (disk full)"},
    {kDosFileNotOpen, "file not open"},
    {kDosInvalidNumber, "invalid number"},
    {kDosDriveNotReady, "drive not ready (device error)"},
    {kStatusLzhNotLh5, "not an lh5 member"},
    {kStatusLzhCrc, "CRC error (lh5)"},
    {kStatusBadData, "damaged archive or data"},
    {kStatusNotLzh, "not an LZH archive (no header in the first 2048 bytes)"},
    {kStatusNotZip, "not a ZIP archive (no end record)"},
    {kStatusEmptySpecList, "empty file specification"},
    {kStatusNoMatch, "no member matches"},
    {kStatusUnsupported, "unsupported method"},
    {kStatusEncrypted, "encrypted member"},
    {kStatusCrc, "CRC error"},
    {kStatusCannotCreate, "output file cannot be created"},
    {kStatusMultiVolume, "part of a multi-volume archive"},
    {kStatusStopped, "stopped by a signal (nothing changed)"},
};
const int kQuilarcStatusWordCount = sizeof kQuilarcStatusWords / sizeof kQuilarcStatusWords[0];

const char* QuilarcStatusText(unsigned status) {
  for (const QuilarcStatusWords& w : kQuilarcStatusWords)
    if (w.status == status) return w.words;
  return nullptr;
}

Text QuilarcStatusLine(unsigned status) {
  Text line = Text("status ") + NumText(status);
  if (const char* words = QuilarcStatusText(status)) line += Text(": ") + words;
  return line + "\n";
}
