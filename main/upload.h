// The run's hold on its upload: one run at a time per upload, and what a killed run left
// finished before the upload is looked at.
#pragma once

#include <cstdint>

#include "dos/text.h"

// How long a run waits for another run on the same upload to finish.
constexpr uint32_t kUploadLockWaitMs = 60000;

// Locks the upload for the rest of the run (a run that is rewriting it keeps it; a second one
// waits up to kUploadLockWaitMs). A second run that still finds it locked then leaves it alone:
// "** ERROR ** Upload is in use by another run" on the local screen, exit code 100. A lock the
// host refuses stops the run with a run-time error at LockUpload. Once locked, an archive
// upload gets back what an interrupted rewrite left next to it (the engines' recovery); its
// outcome goes, like every engine outcome, unreported.
void LockUpload(const Text& uploadPath);

// Whether the passes take the upload for an ARJ archive: its kind (the path's last three
// characters) is "ARJ", or it is none of the others ("ZIP", "LHA", "LZH", "TXT") and the file
// starts with an ARJ main header. A self-extractor under such a name (GAME.EXE) is left alone:
// its rewrite would no longer be a program.
bool IsArjUpload(const Text& uploadPath);
